// The saved forms of an object: the node body of the scene file and the
// binary record with its transform, components and children, with the
// conversions of the retired component types that older files hold.

#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ke::scene
{
namespace
{
constexpr uint16_t kObjectTag = 600;
// Records of version 2 and later carry the transform right after the prefab id. Older ones hold it
// as an entry in the component list, so ReadRecord accepts both places.
constexpr uint16_t kObjectVersion = 2;

// No name that the scripts could not have given: valid UTF-8 without
// control characters.
bool IsStorableName(std::string_view name)
{
    // The loop header has no step because both paths in the body advance i, by one byte or by a
    // whole sequence. An empty name passes.
    for (size_t i = 0; i < name.size();)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) // printable ASCII, as most names are all through
        {
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(name, i);
        // Control characters are well-formed one-byte UTF-8, so the length alone would let them
        // through. In "A\n" the 'A' takes the short path, and the newline is refused here by c <
        // 0x20.
        if (length == 0 || c < 0x20 || c == 0x7F)
            return false;
        i += length;
    }
    return true;
}

// What the retired renderer entries held, gathered while the component list is read. It can't be
// applied at once, since the VoxelData or Mesh it belongs to may come later in the list. The
// defaults stand in for keys a node lacks.
struct RetiredValues
{
    bool voxelRendererSeen = false;
    bool outline = false;
    bool sync = true;
    float lodBias = 0.0f;
    // Empty means that no MeshRenderer entry was read, so the Mesh keeps its own flags. A plain
    // number could not tell that from flags of 0.
    std::optional<int32_t> meshFlags;
};

// Looks at the next tag without moving file.pos, because the reader chosen by the tag consumes the
// tag itself. The copy by memcpy allows any alignment of pos.
uint16_t PeekTag(const XFile& file)
{
    if (file.Remaining() < 2)
        throw std::runtime_error("XFile: File data load failed.");
    uint16_t tag = 0;
    std::memcpy(&tag, file.data.data() + file.pos, sizeof tag);
    return tag;
}

// Retired static voxel entries are read into the component already there, so several of them in
// one object end up in a single VoxelData.
VoxelData& FirstVoxelData(Object& object)
{
    if (auto found = object.FindComponent(TypeId::VoxelData))
        return static_cast<VoxelData&>(*found);
    return static_cast<VoxelData&>(*object.AddComponentRaw(TypeId::VoxelData));
}

// Runs after the whole component list and overrides what the component read for itself. It adds no
// component: without a matching VoxelData or Mesh the retired values are dropped.
void ApplyRetired(Object& object, const RetiredValues& retired)
{
    if (retired.voxelRendererSeen)
        if (auto found = object.FindComponent(TypeId::VoxelData))
        {
            auto& data = static_cast<VoxelData&>(*found);
            data.outline = retired.outline;
            data.syncToClients = retired.sync;
            data.lodBias = retired.lodBias;
        }
    if (retired.meshFlags)
        if (auto found = object.FindComponent(TypeId::Mesh))
            static_cast<Mesh&>(*found).flags = *retired.meshFlags;
}

// A loaded document's nodes lie one after the other in the order of its
// text, so an object's item and the nodes of its fields follow it: asked for
// while the object before it is read, they are in the cache when read.
void PrefetchNodesFrom(const XNode* item)
{
    constexpr size_t kBytes = 2048; // a plain object's fields and transform
    const char* const start = reinterpret_cast<const char*>(item);
    // One request for each 64 bytes, 32 in all. A prefetch is only a hint and does not fault, so
    // running past the end of the node's memory does no harm.
    for (size_t offset = 0; offset < kBytes; offset += 64)
        __builtin_prefetch(start + offset);
}

// Inline, so that the find compares the key at its known size.
[[gnu::always_inline]] inline void ReadBoolKey(XNode& node, const char* key, bool& value)
{
    // A missing key leaves the value as the caller set it, so defaults and values already held
    // survive.
    if (XNode* child = node.FindChild(key))
        value = child->value.GetBool();
}
} // namespace

void Object::XSer(XNode& node, const char* childName)
{
    if (!node.loading)
    {
        XSer(node.AddChild(childName));
        return;
    }
    // A missing child is logged but not thrown, and the object stays unchanged. A caller that must
    // tell the cases apart has to look for the child first, as Prefab::LoadFile does.
    XNode* child = node.FindChild(childName);
    if (!child)
    {
        KE_LOG_ERROR("Object XSer failed, node is not valid: {}", childName);
        return;
    }
    XSer(*child);
}

void Object::XSer(XNode& node)
{
    if (!node.loading)
    {
        node.AddChild("Name").value.SetText(m_name);
        node.AddChild("Active").value.SetBool(m_active);
        node.AddChild("Save").value.SetBool(m_save);
        // An empty prefab id is left out, and on reading a missing key changes nothing. The
        // object's own uid is not written in this form at all, unlike in the binary record.
        if (m_prefab != Guid{})
            node.AddChild("Prefab").value.SetText(m_prefab.ToHexString());
        if (m_transform)
            m_transform->XSer(node.AddChild("Transform"));
        XNode& components = node.AddChild("Components");
        components.value.SetArray();
        for (const auto& component : m_components)
            component->XSer(components.AddArrayItem());
        XNode& children = node.AddChild("ChildObjects");
        children.value.SetArray();
        // A child not marked for saving is left out together with everything below it, even
        // descendants that are marked.
        for (const auto& child : Children())
            if (child->m_save)
                child->XSer(children.AddArrayItem());
        return;
    }
    ReadNode(node, false);
}

// Reads straight into this object: missing keys keep their values, while components and children
// are replaced. An exception leaves it half read, so Prefab::XSer hands in a fresh object that it
// can throw away.
void Object::ReadNode(XNode& node, bool releaseRead)
{
    if (XNode* key = node.FindChild("Name"))
    {
        m_name = key->value.GetText();
        if (!IsStorableName(m_name))
            throw std::runtime_error("Object Name holds a control character or invalid UTF-8: " + EscapePeerText(m_name));
    }
    ReadBoolKey(node, "Active", m_active);
    ReadBoolKey(node, "Save", m_save);
    if (XNode* key = node.FindChild("Prefab"))
        m_prefab = Guid::FromHexString(key->value.GetText());
    if (XNode* key = node.FindChild("Transform"))
    {
        EnsureTransform();
        m_transform->XSer(*key);
    }
    m_components.clear();
    // Both caches go together with the component list, as they could otherwise still refer to a
    // component of the old one.
    m_voxelDataCache.reset();
    m_rigidBodyCache.reset();
    RetiredValues retired;
    if (XNode* list = node.FindChild("Components"))
        for (const auto& item : list->children)
        {
            // "Prefab" and "Transform" entries set the object's own fields, and the retired types
            // are converted. A type for which AddComponentRaw yields nothing is skipped, which
            // works here because each entry is a node of its own. The binary form can't skip and
            // throws instead.
            const std::string type = item->GetTypeAttribute();
            if (type == "Prefab")
            {
                if (XNode* id = item->FindChild("mId"))
                    m_prefab = Guid::FromHexString(id->value.GetText());
            }
            else if (type == "Transform")
            {
                EnsureTransform();
                m_transform->XSer(*item);
            }
            else if (type == "VoxelRenderer")
            {
                retired.voxelRendererSeen = true;
                ReadBoolKey(*item, "Outline", retired.outline);
                ReadBoolKey(*item, "Sync", retired.sync);
                if (XNode* bias = item->FindChild("LodBias"))
                    retired.lodBias = ReadFiniteFloat(*bias, "LodBias");
            }
            else if (type == "MeshRenderer")
                retired.meshFlags = XSerLegacyMeshRendererFlags(*item);
            else if (type == "StaticVoxelData")
                FirstVoxelData(*this).XSerLegacyStatic(*item);
            else if (auto component = AddComponentRaw(KETypeFromName(type)))
                component->XSer(*item);
        }
    ApplyRetired(*this, retired);
    ClearChildren();
    if (XNode* list = node.FindChild("ChildObjects"))
    {
        const auto& items = list->children;
        m_children.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
        {
            if (i + 1 < items.size())
                PrefetchNodesFrom(items[i + 1].get());
            CreateChildForLoad().ReadNode(*items[i], releaseRead);
        }
        // Frees the nodes of children that are now objects. It has to wait until the loop ends,
        // since items refers to this same list.
        if (releaseRead)
            list->children.clear();
    }
    // Each nested ReadNode has already ended with its own recount, so the children are counted
    // before their parent.
    RecountSubtreeMeshes(false);
}

// Writes tag, version, name, uid, the two flags, prefab id, transform, the components and a
// closing 0. ReadRecord reads in just this order, and a change here needs a new version there.
// Since 0 ends the list, no component may use it as its tag.
void Object::WriteOwnRecord(XFile& file) const
{
    file.SaveTypeVer(kObjectTag, kObjectVersion);
    file.WritePackedString(m_name);
    m_uid.SaveXFile(file.data);
    file.WriteBool(m_active);
    file.WriteBool(m_save);
    m_prefab.SaveXFile(file.data);
    // An object without transform (the root) is written with the identity,
    // so that its record reads back like any other.
    if (m_transform)
        m_transform->XSave(file);
    else
        Transform().XSave(file);
    for (const auto& component : m_components)
        component->XSave(file);
    file.WriteUInt16(0);
}

// Leaves out the children and also the 0 that ends their list, so ReadRecord can't read these
// bytes alone.
void Object::XSaveOwn(XFile& file) const
{
    WriteOwnRecord(file);
}

// The filter applies to the children at every level but not to the object it is called on, which
// is written in either case.
void Object::XSave(XFile& file, bool savedOnly) const
{
    WriteOwnRecord(file);
    for (const auto& child : Children())
        if (!savedOnly || child->m_save)
            child->XSave(file, savedOnly);
    file.WriteUInt16(0);
}

// The result is detached and holds itself, so the caller must link it into a tree or call
// ReleaseDetached. It carries the uid of its source, because the record does.
std::shared_ptr<Object> Object::Clone() const
{
    auto copy = std::make_shared<Object>();
    try
    {
        CopyInto(copy);
    }
    catch (...)
    {
        // The refused copy holds itself until released.
        copy->ReleaseDetached();
        throw;
    }
    return copy;
}

void Object::CopyInto(const std::shared_ptr<Object>& target) const
{
    // Copying goes through the binary record, so whatever a record doesn't hold is not copied.
    // Passing false includes children that are not marked for saving.
    XFile bytes;
    XSave(bytes, false);
    target->SetSelf(target);
    target->XLoad(bytes);
}

namespace
{
// Reads a whole record into a fresh, detached object.
void ReadRecord(Object& object, XFile& file, int depth);
} // namespace

// The record is read into a new object first and taken over only when it was
// read completely, so a damaged record leaves this object as it was.
void Object::XLoad(XFile& file)
{
    auto fresh = std::make_shared<Object>();
    // From here the object keeps itself alive. Each way out must break that loop: ReleaseDetached
    // on failure, the reset of m_self on success.
    fresh->m_self = fresh;
    try
    {
        ReadRecord(*fresh, file, 0);
    }
    catch (...)
    {
        fresh->ReleaseDetached();
        throw;
    }
    m_name = std::move(fresh->m_name);
    m_uid = fresh->m_uid;
    m_active = fresh->m_active;
    m_save = fresh->m_save;
    m_prefab = fresh->m_prefab;
    if (fresh->m_transform)
    {
        // The values are copied into the transform this object already has, so pointers to it stay
        // good. An old record without a transform leaves the present one untouched.
        EnsureTransform();
        m_transform->CopyLocal(*fresh->m_transform);
    }
    m_components = std::move(fresh->m_components);
    m_children = std::move(fresh->m_children);
    m_childHoles = 0;
    // A moved-from container need not be empty, so both lists are emptied explicitly before fresh
    // goes away.
    fresh->m_components.clear();
    fresh->ClearChildren();
    m_voxelDataCache.reset();
    m_rigidBodyCache.reset();
    fresh->m_self.reset();
    RecountSubtreeMeshes(true);
}

namespace
{
void ReadRecord(Object& object, XFile& file, int depth)
{
    // The outermost record has depth 0, so a depth equal to kMaxTreeDepth is still read and the
    // next one throws. This bounds the recursion whatever the file holds.
    if (static_cast<size_t>(depth) > Object::kMaxTreeDepth)
        throw std::runtime_error("Object XLoad failed");
    const uint16_t version = file.LoadTypeVer(kObjectTag, kObjectVersion);
    std::string name;
    file.ReadPackedString(name);
    object.SetName(std::move(name));
    Guid uid;
    uid.LoadXFile(file);
    object.SetUid(uid);
    object.SetActive(file.ReadBool());
    object.SetSaved(file.ReadBool());
    Guid prefab;
    prefab.LoadXFile(file);
    object.SetPrefab(prefab);
    const auto loadTransform = [&] {
        if (!object.GetTransform())
            object.SetTransform(Transform::Create());
        object.GetTransform()->XLoad(file);
    };
    if (version >= 2)
        loadTransform();
    RetiredValues retired;
    for (uint16_t tag = PeekTag(file); tag != 0; tag = PeekTag(file))
    {
        switch (tag)
        {
        case TypeId::Transform:
            loadTransform();
            break;
        case TypeId::VoxelRenderer:
        {
            // Steps over the tag and version, then over the common component header. The Camera
            // exists only to lend its LoadHeader, and what it reads is dropped.
            file.ReadUInt16();
            file.ReadUInt16();
            Camera header;
            header.LoadHeader(file);
            retired.voxelRendererSeen = true;
            retired.outline = file.ReadBool();
            retired.sync = file.ReadBool();
            retired.lodBias = file.ReadFloat();
            break;
        }
        case TypeId::MeshRenderer:
            retired.meshFlags = ReadLegacyMeshRendererFlags(file);
            break;
        case TypeId::StaticVoxelData:
            FirstVoxelData(object).XLoadLegacyStatic(file);
            break;
        default:
        {
            const auto component = object.AddComponentRaw(tag);
            // Records carry no length, so the end of an unknown one can't be found and reading has
            // to stop.
            if (!component)
                throw std::runtime_error("Object XLoad failed, unknown component type");
            component->XLoad(file);
        }
        }
    }
    // PeekTag left the closing 0 in place. It must be consumed here, or the child loop below would
    // take it for its own end.
    file.ReadUInt16();
    ApplyRetired(object, retired);
    for (uint16_t tag = PeekTag(file); tag != 0; tag = PeekTag(file))
    {
        if (tag != kObjectTag)
            throw std::runtime_error("Object XLoad failed");
        ReadRecord(object.CreateChildForLoad(), file, depth + 1);
    }
    file.ReadUInt16();
}
} // namespace

// Covers the object's own record only: a change in a child does not alter it, while a different
// uid does.
uint64_t Object::GetFingerprint() const
{
    XFile own;
    XSaveOwn(own);
    uint64_t h = 0x14650FB0739D0383ull;
    for (const char byte : own.data)
    {
        // Xor first and multiply after, as FNV-1a does. The cast matters where char is signed:
        // byte 0xFF would otherwise widen to all ones and change the upper bits of h too.
        h ^= static_cast<uint8_t>(byte);
        h *= 0x100000001B3ull;
    }
    return h;
}
} // namespace ke::scene
