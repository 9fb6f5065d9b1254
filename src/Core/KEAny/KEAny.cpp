/*
 * Runs each operation on a held value through the function slots of its type's record, so the code
 * here names native types just for integers, bool, float, strings and vector components. The
 * object and its record are set together and cleared together, which is why a non-null object is
 * enough to use the record unchecked. A slot may be null, so it is tested before the call, and the
 * operation then does nothing, reports failure or throws. Creating and binary loading build the
 * object in a local pointer and hand it to Adopt last, so a throw on the way leaves the value
 * empty, not half set.
 */
#include "Core/KEAny/KEAny.h"

#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace
{
// The components of a vector object, which is its components in order and
// nothing else; copied out bytewise, so no vector class is needed here.
template <typename C, size_t N>
std::string VectorText(const char* prefix, const void* object, const char* format)
{
    // The object must span at least N components of type C, so each caller pairs the type id with
    // the matching C and N.
    C components[N];
    std::memcpy(components, object, sizeof components);
    std::string text = prefix;
    text += '(';
    for (size_t i = 0; i < N; ++i)
    {
        if (i != 0)
            text += ", ";
        // The format is known only at run time, hence fmt::runtime. Floats 1 and 2 with prefix
        // "Vec2" and "{:f}" give "Vec2(1.000000, 2.000000)".
        text += fmt::format(fmt::runtime(format), components[i]);
    }
    text += ')';
    return text;
}

// Names that older files use for today's types.
std::string CurrentTypeName(const std::string& name)
{
    if (name == "ResResource")
        return "AssetLink";
    if (name == "Vector_ResResource")
        return "BufAssetLink";
    return name;
}

// The type of a file by its extension; 0 for a path that is not UTF-8.
KEType TypeOfPath(const std::string& utf8Path)
{
    try
    {
        return KETypeFromExtension(ke::GetPathExtension(ke::Utf8ToGenericPath(utf8Path)));
    }
    catch (const std::exception&)
    {
        // LoadXMLFile takes 0 as no type and returns false, so a bad path does not throw out of
        // it.
        return 0;
    }
}
// How many binary loads of values stand open on this thread, each inside the
// payload of the one before.
thread_local size_t t_loadNesting = 0;

class LoadNestingScope
{
public:
    LoadNestingScope()
    {
        // Tested before the increment, because a constructor that throws gets no destructor call
        // and a raised count would stay raised. With 256 loads open the count is 256, and the next
        // one throws.
        if (t_loadNesting >= ke::KEAny::kMaxLoadNesting)
            throw std::runtime_error(ke::KEAny::kLoadNestingError);
        ++t_loadNesting;
    }
    ~LoadNestingScope() { --t_loadNesting; }
    LoadNestingScope(const LoadNestingScope&) = delete;
    LoadNestingScope& operator=(const LoadNestingScope&) = delete;
};
} // namespace

namespace ke
{
KEAny::KEAny(const KEAny& other)
{
    if (other.obj && other.info->Copy)
    {
        void* copy = nullptr;
        other.info->Copy(copy, other.obj);
        Adopt(copy, other.info);
    }
}

KEAny& KEAny::operator=(const KEAny& other)
{
    if (this != &other)
    {
        // The copy is finished before the old value is freed, so a Copy that throws leaves this
        // value as it was.
        KEAny copy(other);
        *this = std::move(copy);
    }
    return *this;
}

KEAny::KEAny(KEAny&& other) noexcept : obj(std::exchange(other.obj, nullptr)), info(std::exchange(other.info, nullptr))
{
}

KEAny& KEAny::operator=(KEAny&& other) noexcept
{
    if (this != &other)
    {
        // The old object is freed before its pointer is overwritten; without the self test above,
        // a self-move would free the value it is meant to keep.
        Destroy();
        obj = std::exchange(other.obj, nullptr);
        info = std::exchange(other.info, nullptr);
    }
    return *this;
}

void KEAny::Destroy() noexcept
{
    if (obj && info && info->Destroy)
        info->Destroy(obj);
    // Cleared so that a second call, such as the destructor's after an explicit Destroy, frees
    // nothing.
    obj = nullptr;
    info = nullptr;
}

void KEAny::Adopt(void* object, KETypeInfo* record) noexcept
{
    // The held object goes first, so the incoming one must not be the object already held.
    Destroy();
    if (object && record)
    {
        obj = object;
        info = record;
    }
}

void KEAny::CheckSetForm(KEType id, const KETypeInfo* record, bool shared, bool enumValue)
{
    // Set calls this before it allocates or replaces anything, so a throw here leaves the old
    // value in place. The record is dereferenced below on the strength of this check.
    KETypeCheckRegistered(id);
    // A record frees its objects in one form: holders of a shared pointer for
    // the shared types (flag 1), the value itself for the plain ones. Enums
    // carry flag 1 as well but are held as plain values.
    const bool sharedRecord = (record->flags & 1) != 0;
    // A mismatch would later hand Destroy a pointer to the wrong kind of object. A shared_ptr
    // given for a plain type throws, as does a plain value for a shared one.
    if (!enumValue && shared != sharedRecord)
        throw std::runtime_error("KEAny::Set: value form does not match type " + record->name);
    if (!record->Destroy)
        throw std::runtime_error("KEAny::Set: type without Destroy: " + record->name);
}

bool KEAny::Create(KEType id)
{
    Destroy();
    KETypeInfo* record = KETypeGetInfo(id);
    if (!record || !record->Create)
        return false;
    void* object = nullptr;
    record->Create(object);
    Adopt(object, record);
    return obj != nullptr;
}

bool KEAny::IsType(std::string_view typeName) const
{
    return (info ? std::string_view(info->name) : std::string_view("Invalid")) == typeName;
}

void KEAny::SaveXFile(XFile& file) const
{
    // An id without a payload would make LoadXFile read the following bytes as that payload, so a
    // type with no save slot is written as 0.
    if (obj && info->XFileSave)
    {
        file.WriteUInt16(info->id);
        info->XFileSave(obj, file);
    }
    else
        file.WriteUInt16(0);
}

void KEAny::LoadXFile(XFile& file)
{
    const KEType id = file.ReadUInt16();
    Destroy();
    if (id == 0)
        return;
    KETypeInfo* record = KETypeTryGetInfo(id);
    if (!record || !record->XFileLoad)
        throw std::runtime_error(fmt::format("KEAny::LoadXFile: no binary form for type {} ({})", id, KETypeToName(id)));
    // Must stay alive across XFileLoad, which can come back into LoadXFile for values inside the
    // payload; leaving by an exception lowers the count too.
    const LoadNestingScope nesting;
    void* object = nullptr;
    record->XFileLoad(object, file);
    Adopt(object, record);
}

bool KEAny::LoadXFileAs(XFile& file, KEType id)
{
    KETypeInfo* record = KETypeGetInfo(id);
    if (!record || !record->XFileLoad)
        return false;
    // Past this point the old value is gone, and a load that throws leaves the value empty.
    Destroy();
    void* object = nullptr;
    record->XFileLoad(object, file);
    Adopt(object, record);
    return obj != nullptr;
}

void KEAny::XSer(XNode& node)
{
    if (!node.loading)
    {
        if (obj && info->XSer)
        {
            node.SetAttribute("type", info->name);
            info->XSer(node, obj);
        }
        return;
    }
    const std::string name = CurrentTypeName(node.GetTypeAttribute());
    // Create empties the value first, so an unknown name cannot leave the old one behind. A type
    // without XSer keeps its default value.
    if (Create(KETypeFromName(name)) && info->XSer)
        info->XSer(node, obj);
}

bool KEAny::SaveXMLFile(const std::string& utf8Path) const
{
    if (!obj || !info->XSer || utf8Path.empty())
        return false;
    XNode tree;
    tree.Clear(false);
    tree.name = info->name;
    tree.SetAttribute("type", info->name);
    info->XSer(tree, obj);
    return tree.SaveXMLFile(utf8Path, std::string());
}

bool KEAny::LoadXMLFile(const std::string& text, const std::string& utf8Path)
{
    const KEType id = TypeOfPath(utf8Path);
    if (id == 0 || id >= kKETypeCount)
        return false;
    const KETypeInfo* record = KETypeGetInfo(id);
    if (!record || !record->XSer)
        return false;
    XNode tree;
    if (!tree.LoadXMLFileStr(text, utf8Path))
        return false;
    XNode* node = tree.FindTypedNode(record->name);
    // Text with no node typed by the record's name is read from the root itself.
    if (!node)
        node = &tree.GetRoot();
    // The old value survives until here, so an unknown extension or text that fails to parse does
    // not disturb it.
    if (!Create(id))
        return false;
    info->XSer(*node, obj);
    return true;
}

size_t KEAny::GetMemorySize() const
{
    return obj && info->MemorySize ? info->MemorySize(obj) : 0;
}

size_t KEAny::GetTotalMemorySize() const
{
    return GetMemorySize() + 16;
}

void KEAny::GetReferencedAssets(AssetLinkSet& links) const
{
    if (obj && info->ReferencedAssets)
        info->ReferencedAssets(*this, links);
}

void KEAny::SetName(const std::string& name)
{
    if (obj && info->SetName)
        info->SetName(obj, name);
}

int64_t KEAny::AsInt64() const
{
    if (!obj)
        throw std::runtime_error("Type mismatch - no value");
    // Each cast must match the native type of its id, since the width read and the sign extension
    // depend on it: an int8 of -1 gives -1, a uint8 of 255 gives 255.
    switch (info->id)
    {
    case CoreTypeId::Int8:
        return *static_cast<const int8_t*>(obj);
    case CoreTypeId::Int16:
        return *static_cast<const int16_t*>(obj);
    case CoreTypeId::Int32:
        return *static_cast<const int32_t*>(obj);
    case CoreTypeId::Int64:
        return *static_cast<const int64_t*>(obj);
    case CoreTypeId::UInt8:
        return *static_cast<const uint8_t*>(obj);
    case CoreTypeId::UInt16:
        return *static_cast<const uint16_t*>(obj);
    case CoreTypeId::UInt32:
        return *static_cast<const uint32_t*>(obj);
    case CoreTypeId::UInt64:
        // The largest uint64 comes out as -1.
        return static_cast<int64_t>(*static_cast<const uint64_t*>(obj));
    default:
        throw std::runtime_error("Type mismatch");
    }
}

std::string KEAny::ToString() const
{
    if (!obj)
        return "Unknown";
    // VectorText reads components straight from the object, which is valid only when the object is
    // the vector itself and not a holder of a shared pointer.
    const bool plain = info->flags == 0;
    switch (info->id)
    {
    case CoreTypeId::Bool:
        return *static_cast<const bool*>(obj) ? "true" : "false";
    case CoreTypeId::Int64:
        return std::to_string(*static_cast<const int64_t*>(obj));
    case CoreTypeId::Float:
        return fmt::format("{:f}", *static_cast<const float*>(obj));
    case CoreTypeId::String:
        return *static_cast<const std::string*>(obj);
    case CoreTypeId::Vec2f:
        return plain ? VectorText<float, 2>("Vec2", obj, "{:f}") : "Unknown";
    case CoreTypeId::Vec3f:
        return plain ? VectorText<float, 3>("Vec3", obj, "{:f}") : "Unknown";
    case CoreTypeId::Vec4f:
        return plain ? VectorText<float, 4>("Vec4", obj, "{:f}") : "Unknown";
    case CoreTypeId::Vec2i:
        return plain ? VectorText<int32_t, 2>("Vec2", obj, "{}") : "Unknown";
    case CoreTypeId::Vec3i:
        return plain ? VectorText<int32_t, 3>("Vec3", obj, "{}") : "Unknown";
    case CoreTypeId::Mat4:
        return plain ? "Mat4f" : "Unknown";
    case CoreTypeId::Quat:
        return plain ? "Quat" : "Unknown";
    default:
        return "Unknown";
    }
}
} // namespace ke
