#pragma once

// KEType: the process-wide registry of value types. Every value that travels
// without its native type (a KEAny, a configuration value, a script variable,
// an asset's content, a value handed to or from Lua) is tagged with a 16-bit
// id. Binary data stores the id and tree data (XML, JSON) stores the type's
// name, so the id-to-name table is part of every stored file and message.
//
// The registry is filled once at start-up on the main thread, before any Lua
// state or worker thread reads it; afterwards it is read-only and may be read
// from any thread without a lock. Records never move, so callers on hot paths
// keep record pointers.

#include "Core/KEType/DataFwd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct lua_State;

namespace ke::lua
{
class Reference;
} // namespace ke::lua

namespace ke
{
class AssetLink;
using AssetLinkSet = std::set<AssetLink>;
} // namespace ke

using KEType = uint16_t;

// Valid ids are 1 to kKETypeCount - 1; id 0 means "no type".
inline constexpr KEType kKETypeCount = 1300;

// The record of one id. All fields are zero until the id is registered; a
// free record has id 0 and an empty name. Every operation slot may be empty,
// and every caller tests it before calling.
struct KETypeInfo
{
    uint16_t id = 0;
    // 1 for shared-object types (the value holds a std::shared_ptr) and for
    // every enum type, 0 for plain value types.
    uint16_t flags = 0;
    std::string name;

    // Enum types only.
    std::unordered_map<std::string, int64_t> enumValueByName;
    std::unordered_map<int64_t, std::string> enumNameByValue;
    std::vector<int64_t> enumValues; // in registration order, repeats kept

    // Allocates a default value.
    void (*Create)(void*& out) = nullptr;
    // Frees a value made by this type.
    void (*Destroy)(void* object) = nullptr;
    // Allocates a copy of the source.
    void (*Copy)(void*& out, const void* source) = nullptr;
    // Appends the value's binary payload.
    void (*XFileSave)(const void* object, ke::XFile& file) = nullptr;
    // Allocates a value read from the payload at the file's read position.
    void (*XFileLoad)(void*& out, ke::XFile& file) = nullptr;
    // Loads or saves the value, by the node's direction.
    void (*XSer)(XNode& node, void* object) = nullptr;
    // Makes the Lua value of the object into `out` and returns it.
    ke::lua::Reference& (*ToLua)(ke::lua::Reference& out, const void* object, lua_State* state) = nullptr;
    // Allocates a value from a Lua object; false when the object does not fit.
    bool (*FromLua)(void*& out, const ke::lua::Reference& value) = nullptr;
    // Adds the assets the value refers to.
    void (*ReferencedAssets)(const ke::KEAny& value, ke::AssetLinkSet& links) = nullptr;
    // Gives a freshly loaded value a name.
    void (*SetName)(void* object, const std::string& name) = nullptr;
    // Memory held by the value, in bytes.
    size_t (*MemorySize)(const void* object) = nullptr;
};

// The record of an id below kKETypeCount, registered or not. Larger ids log
// "KETypeGetInfo - Invalid Type" and give null.
KETypeInfo* KETypeGetInfo(KEType id);
// The same lookup without the log line.
KETypeInfo* KETypeTryGetInfo(const KEType& id);
// The name the enum id gives the value; "" when the id or the value has none
// (also before the id is registered).
const std::string& KETypeEnumValueName(KEType id, int64_t value);

// Claims the free record of the id for registration. Throws
// std::runtime_error when the id is out of range or already taken. The record
// stays free until the caller stores the id.
KETypeInfo* KETypeRegType(KEType id);

// Throws unless the id's record is registered and named.
void KETypeCheckRegistered(KEType id);

// Names. KETypeToName reads the static id-to-name table, whether or not the
// id is registered, and gives "Invalid" for an id the table lacks.
const char* KETypeToName(KEType id);
// Builds the name maps used by KETypeFromName and KETypeFromExtension; the
// start-up registration runs it first.
void KETypeInitNameMaps();
// Exact, case-sensitive; 0 when no type has the name. The text form takes
// every byte as part of the name, so a name with a zero byte inside (from a
// script or a file) names no type rather than the type of its first part.
KEType KETypeFromName(const char* name);
KEType KETypeFromName(std::string_view name);
// The type of a file extension, with or without its dot, in any case: the
// type names behind "ke" (".keScene" is Scene) first, then the table of
// foreign extensions (".png" is Image). 0 when unknown.
KEType KETypeFromExtension(std::string_view extension);

// True for the component types that scene objects take: Prefab, Camera and
// Script to RigidBody (the base Component and Transform are not).
bool KETypeIsComponent(KEType id);

namespace ke::ketype::detail
{
// One distinct address per native type keys the native type map.
template <typename T>
inline constexpr char kNativeTypeKey = 0;

template <typename T>
constexpr const void* NativeTypeKeyOf()
{
    return &kNativeTypeKey<std::remove_cv_t<std::remove_reference_t<T>>>;
}

KETypeInfo* RegisterNativeType(KEType id, uint16_t flags, const void* nativeKey);
KEType NativeTypeToId(const void* nativeKey);
void AddEnumValue(KETypeInfo& info, std::string name, int64_t value);

} // namespace ke::ketype::detail

namespace ke
{
// The value of an enum or integer as the registry stores enum values: signed
// values keep their sign, unsigned ones are zero-extended.
template <typename V>
int64_t WidenEnumValue(V value)
{
    if constexpr (std::is_enum_v<V>)
        return static_cast<int64_t>(static_cast<std::underlying_type_t<V>>(value));
    else
    {
        static_assert(std::is_integral_v<V>, "enum values are enums or integers");
        return static_cast<int64_t>(value);
    }
}
} // namespace ke

// Registers the id for values held by the native type T: claims the record,
// binds T to the id, stores the id and the flags and names the record from
// the id-to-name table. The caller then fills the slots it needs.
template <typename T>
KETypeInfo* KETypeRegister(KEType id, uint16_t flags)
{
    return ke::ketype::detail::RegisterNativeType(id, flags, ke::ketype::detail::NativeTypeKeyOf<T>());
}

// KETypeRegister for a type the registry holds as a std::shared_ptr<T>:
// Create makes a new T, Destroy drops the holder and Copy shares the object.
// The caller adds the stored forms and the Lua operations.
template <typename T>
KETypeInfo* KETypeRegisterShared(KEType id, uint16_t flags)
{
    KETypeInfo* info = KETypeRegister<T>(id, flags);
    info->Create = [](void*& out) { out = new std::shared_ptr<T>(std::make_shared<T>()); };
    info->Destroy = [](void* object) { delete static_cast<std::shared_ptr<T>*>(object); };
    info->Copy = [](void*& out, const void* source) {
        out = new std::shared_ptr<T>(*static_cast<const std::shared_ptr<T>*>(source));
    };
    return info;
}

// The id bound to the native type T; 0 when T was never registered.
template <typename T>
KEType KETypeOf()
{
    return ke::ketype::detail::NativeTypeToId(ke::ketype::detail::NativeTypeKeyOf<T>());
}

// Adds value names to an enum's record: name 1, value 1, name 2, value 2 and
// so on. A later name for the same value replaces the earlier one in
// enumNameByValue; a later value for the same name replaces it in
// enumValueByName; enumValues lists every value given.
inline void KETypeRegEnumValues(KETypeInfo*) {}

template <typename Name, typename Value, typename... Rest>
void KETypeRegEnumValues(KETypeInfo* info, Name&& name, Value value, Rest&&... rest)
{
    static_assert(sizeof...(Rest) % 2 == 0, "enum values come in name and value pairs");
    ke::ketype::detail::AddEnumValue(*info, std::string(std::forward<Name>(name)), ke::WidenEnumValue(value));
    KETypeRegEnumValues(info, std::forward<Rest>(rest)...);
}

// Claims the id for the enum E (every registered enum has flags 1) and adds
// its value names, given as name and value pairs.
template <typename E, typename... Names>
KETypeInfo* KETypeRegisterEnum(KEType id, Names&&... namesAndValues)
{
    KETypeInfo* info = KETypeRegister<E>(id, 1);
    KETypeRegEnumValues(info, std::forward<Names>(namesAndValues)...);
    return info;
}

// An enum numbered 0 to count - 1, value v named nameOf(E(v)).
template <typename E, typename NameOf>
KETypeInfo* KETypeRegisterCountingEnum(KEType id, uint32_t count, NameOf nameOf)
{
    KETypeInfo* info = KETypeRegister<E>(id, 1);
    for (uint32_t value = 0; value < count; ++value)
        KETypeRegEnumValues(info, nameOf(static_cast<E>(value)), static_cast<E>(value));
    return info;
}

// The same with the names in order in an array.
template <typename E, size_t N>
KETypeInfo* KETypeRegisterCountingEnum(KEType id, const char* const (&names)[N])
{
    return KETypeRegisterCountingEnum<E>(id, static_cast<uint32_t>(N),
                                         [&names](E value) { return names[static_cast<size_t>(value)]; });
}
