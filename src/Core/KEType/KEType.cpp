/*
 * Holds the registry: an array of records indexed by id and a map from native type keys to ids.
 * Registration claims a free record, binds the native type and fills in id, flags and name;
 * lookups then read the same two stores without a lock, so registration must be finished before
 * other threads read.
 */
#include "Core/KEType/KEType.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"

#include <array>
#include <stdexcept>

namespace
{
// Records never move: the array lives for the whole process.
std::array<KETypeInfo, kKETypeCount>& Records()
{
    static std::array<KETypeInfo, kKETypeCount> records;
    return records;
}

std::unordered_map<const void*, KEType>& NativeTypes()
{
    static std::unordered_map<const void*, KEType> nativeTypes;
    return nativeTypes;
}
} // namespace

KETypeInfo* KETypeGetInfo(KEType id)
{
    // Id 0 passes this test and gives a record, not null.
    if (id >= kKETypeCount)
    {
        kelogerr("KETypeGetInfo - Invalid Type");
        return nullptr;
    }
    return &Records()[id];
}

KETypeInfo* KETypeTryGetInfo(const KEType& id)
{
    return id < kKETypeCount ? &Records()[id] : nullptr;
}

const std::string& KETypeEnumValueName(KEType id, int64_t value)
{
    // Static because the function returns a reference, which must outlive the call.
    static const std::string kNoName;
    const KETypeInfo* info = id != 0 ? KETypeTryGetInfo(id) : nullptr;
    if (!info || info->id == 0)
        return kNoName;
    const auto found = info->enumNameByValue.find(value);
    return found == info->enumNameByValue.end() ? kNoName : found->second;
}

KETypeInfo* KETypeRegType(KEType id)
{
    KETypeInfo* info = KETypeGetInfo(id);
    if (!info)
        throw std::runtime_error("KETypeRegType: KEType out of range");
    if (info->id != 0)
        throw std::runtime_error("KETypeRegType: KEType already registered: " + info->name);
    // Catches a second registration of id 0, whose record keeps id 0 but is named "Unknown".
    if (!info->name.empty())
        throw std::runtime_error("KETypeRegType: KEType already registered with name: " + info->name);
    return info;
}

void KETypeCheckRegistered(KEType id)
{
    const KETypeInfo* info = KETypeTryGetInfo(id);
    if (!info)
        throw std::runtime_error("KEType out of range");
    if (info->id == 0)
        throw std::runtime_error("KEType is Invalid. Forgot to register this type?");
    if (info->name.empty())
        throw std::runtime_error("KEType not registered! Forgot to register this type?");
}

bool KETypeIsComponent(KEType id)
{
    namespace Id = ke::CoreTypeId;
    return id == Id::Prefab || id == Id::Camera || (id >= Id::Script && id <= Id::RigidBody);
}

namespace ke::ketype::detail
{
KETypeInfo* RegisterNativeType(KEType id, uint16_t flags, const void* nativeKey)
{
    KETypeInfo* info = KETypeRegType(id);
    // Comes after the claim, so a throw there leaves the map unchanged. Registering one native
    // type under two ids leaves the later id here.
    NativeTypes()[nativeKey] = id;
    info->id = id;
    info->flags = flags;
    info->name = KETypeToName(id);
    return info;
}

KEType NativeTypeToId(const void* nativeKey)
{
    const auto& nativeTypes = NativeTypes();
    const auto found = nativeTypes.find(nativeKey);
    return found == nativeTypes.end() ? KEType{0} : found->second;
}

void AddEnumValue(KETypeInfo& info, std::string name, int64_t value)
{
    info.enumValues.push_back(value);
    // Copies the name before the next line moves it away.
    info.enumNameByValue[value] = name;
    info.enumValueByName[std::move(name)] = value;
}
} // namespace ke::ketype::detail
