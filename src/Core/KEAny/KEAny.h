#pragma once

// ke::KEAny holds one value of any registered type without knowing its native
// type: the object and the type's registry record. Everything it does (make,
// copy, free, write and read as XFile bytes or as an XNode tree, hand to and
// take from Lua, report memory and referenced assets, show as text) goes
// through the operation slots of that record.
//
// A value is either empty or holds both an object and its record; an
// operation of the type that produces no object leaves the value empty.
// The value owns its object and frees it exactly once through the record's
// Destroy. No lock: one thread uses a value at a time, and Lua conversions run
// on the thread of the Lua state.
//
// Binary form: a u16 type id, then the type's payload; id 0 is "no value" and
// has no payload. Tree form: the node's attribute "type" names the type, and
// the type's XSer fills the rest of the node.

#include "Core/KEType/KEType.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ke::lua
{
class Reference;
using Object = Reference;
} // namespace ke::lua

namespace ke
{
class KEAny
{
public:
    KEAny() noexcept = default;
    ~KEAny() { Destroy(); }
    // A copy is made by the type's Copy; without one the copy is empty.
    KEAny(const KEAny& other);
    KEAny& operator=(const KEAny& other);
    // Moving leaves the source empty.
    KEAny(KEAny&& other) noexcept;
    KEAny& operator=(KEAny&& other) noexcept;

    // Frees the object and leaves the value empty.
    void Destroy() noexcept;

    // Replaces the value with the default value of the type; false (and
    // empty) when the id has no record or the type has no Create. An id of
    // 1300 or more is logged by the registry.
    bool Create(KEType id);

    // Replaces the value with a copy of `value`, typed by the id bound to T.
    // A std::shared_ptr<X> is held as the shared value of X's id. Throws the
    // registry's texts when T's id is not registered, and when T's form (a
    // shared pointer or a plain value) does not match the record's.
    template <typename T>
    void Set(T value);

    bool IsEmpty() const { return obj == nullptr; }
    // The object (null when empty); its form is the type's business.
    void* GetObject() const { return obj; }
    // The type's record; null when empty.
    const KETypeInfo* GetInfo() const { return info; }
    // The type id; 0 when empty.
    KEType GetType() const { return info ? info->id : 0; }
    // Whether the type's name is `typeName`; an empty value is "Invalid".
    bool IsType(std::string_view typeName) const;
    // A copy of the held AssetLink (type 136, a plain value). Throws
    // "Type mismatch - no value" when empty, "Type mismatch - invalid value"
    // for a value of id 0, "Type mismatch - no copy op, use AsRef() instead."
    // for a shared object and "Type mismatch" for any other type. Defined
    // with the links, in Core/Asset/AssetLink.cpp; callers include
    // Core/Asset/AssetLink.h.
    AssetLink AsAssetLink() const;
    // The held integer of any of the eight integer types (ids 3 to 10:
    // int8, int16, int32, int64, then uint8 to uint64), sign- or
    // zero-extended; a uint64 above the int64 range wraps. Throws "Type
    // mismatch - no value" when empty and "Type mismatch" for any other type.
    int64_t AsInt64() const;

    // Appends the type id and the payload; 00 00 when the value is empty or
    // its type has no binary form.
    void SaveXFile(XFile& file) const;
    // Reads a type id and its payload at the read position and replaces the
    // value. Id 0 gives the empty value. An id whose type cannot load a
    // payload is refused as a whole: the value is emptied and
    // std::runtime_error is thrown, since the payload's length is unknown
    // and nothing after it could be read. Short data throws "XFile: File
    // data load failed." (the value emptied as well). A payload may hold
    // values in turn (a map of maps); bytes from outside can nest them past
    // any stack, so a value standing inside kMaxLoadNesting others is refused
    // with kLoadNestingError.
    void LoadXFile(XFile& file);
    static constexpr size_t kMaxLoadNesting = 256;
    static constexpr const char* kLoadNestingError = "KEAny::LoadXFile: values nested deeper than 256";
    // Reads the payload of a type known in advance (no id in the bytes).
    // False, with the value unchanged, when the type cannot load one.
    bool LoadXFileAs(XFile& file, KEType id);

    // Saves into the node, or loads from it, by the node's direction.
    // Loading takes the type from the node's "type" (the old names
    // "ResResource" and "Vector_ResResource" are read as "AssetLink" and
    // "BufAssetLink"); a missing or unknown type gives the empty value.
    void XSer(XNode& node);
    // The value as a whole XML file: under the root "kelvora", one element
    // named after the type with the attribute "type".
    bool SaveXMLFile(const std::string& utf8Path) const;
    // Loads the XML text, or the file at the path when the text is empty;
    // the type comes from the path's extension.
    bool LoadXMLFile(const std::string& text, const std::string& utf8Path);

    // The Lua conversions are defined with the script runtime, in
    // Core/Script/LuaKEAny.cpp, and callers include Core/Script/Bind/LuaBind.h.
    // The Lua value made by the type's ToLua; nil (an empty reference) when
    // the value is empty or the type has none.
    ke::lua::Reference ToLuaObj(lua_State* L) const;
    // Replaces the value with the conversion of a Lua value, typed by
    // ke::Lua::GetTypeFromSolObj. Never raises: a value that cannot be
    // converted logs and gives false, leaving this value unchanged.
    bool FromLuaObj(const ke::lua::Object& value);
    // The conversion of script variables (defined with them, in
    // Core/Script/ScriptVars.cpp). A table whose "ketype" field is an
    // integer converts as a whole by FromLuaObj; otherwise a table with a
    // string key becomes a new shared VarTable (618) of its fields, and one
    // whose element 1 is not nil a new shared VarList (619) whose template
    // is that element; an empty table and every other value go to
    // FromLuaObj. Tables nested deeper than a script can mean (or nested in
    // themselves) are refused with an error line and false.
    bool FromLuaObjNested(const ke::lua::Object& value);

    // The type's estimate of the memory the value holds; 0 without one.
    size_t GetMemorySize() const;
    // GetMemorySize plus the 16 bytes of the value itself.
    size_t GetTotalMemorySize() const;
    // Adds the asset links the value refers to.
    void GetReferencedAssets(AssetLinkSet& links) const;
    // Gives a freshly loaded value its name, when the type takes one.
    void SetName(const std::string& name);

    // Display text: booleans, int64, float, strings and the float and int
    // vectors as their values, Mat4 and Quat by name, "Unknown" otherwise.
    std::string ToString() const;

private:
    // Takes a new object of the record (null leaves the value empty).
    void Adopt(void* object, KETypeInfo* record) noexcept;
    static void CheckSetForm(KEType id, const KETypeInfo* record, bool shared, bool enumValue);

    void* obj = nullptr;
    KETypeInfo* info = nullptr;
};

namespace keany::detail
{
template <typename T>
struct SharedTarget
{
    using type = void;
};
template <typename X>
struct SharedTarget<std::shared_ptr<X>>
{
    using type = X;
};
} // namespace keany::detail

template <typename T>
void KEAny::Set(T value)
{
    using Target = typename keany::detail::SharedTarget<T>::type;
    constexpr bool kShared = !std::is_void_v<Target>;
    using Native = std::conditional_t<kShared, Target, T>;
    const KEType id = KETypeOf<Native>();
    KETypeInfo* record = KETypeTryGetInfo(id);
    CheckSetForm(id, record, kShared, std::is_enum_v<T>);
    Adopt(new T(std::move(value)), record);
}
} // namespace ke
