#pragma once

// The few registry types the KEAny tests need, with operations of the
// registry's contracts: the scalars float, double, int32, int64, bool and
// string, Vec3f and Vec3i under the ids the program gives them, and some test
// types under ids that the program's id table leaves unnamed. Each id is
// registered once per process, and only while its record is free, so a fuller
// registration that ran first is used as it is.
//
// BindTestVec3 binds the Lua class "Vec3" with its type metadata and a
// constructor from three numbers.
//
// RegisterTestScriptVarTypes adds what the AnyVar and script-variable tests
// hold: the Lua markers LuaTable and LuaNil, Asset, ServerObject,
// ServerComponent, AnyVar and the containers VarTable, VarList and VarEnum,
// with their lifetime operations (and the markers' Lua conversion).

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/Math/Vector.h"
#include "Core/Math/ServerRef.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XNode/XNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace ke::test
{
using Vec3 = TVector3<float>;

// A shared type: the value is a holder of a std::shared_ptr (flag 1). No
// binary form, no Lua conversion.
struct SharedCounter
{
    int count = 0;
};
inline constexpr KEType kSharedCounterId = 1260;

// Saves a payload but cannot load one.
struct SaveOnly
{
    int32_t value = 0;
};
inline constexpr KEType kSaveOnlyId = 1261;

// Its Create and XFileLoad produce no object.
struct Hollow
{
};
inline constexpr KEType kHollowId = 1262;

// Takes a name and reports a memory size.
struct Named
{
    std::string name;
};
inline constexpr KEType kNamedId = 1263;

// A free id that no test registers.
inline constexpr KEType kUnregisteredId = 1269;

namespace detail
{
using ke::ketype::detail::CopyValue;
using ke::ketype::detail::CreateValue;
using ke::ketype::detail::DestroyValue;
using ke::ketype::detail::LoadRaw;
using ke::ketype::detail::LoadString;
using ke::ketype::detail::SaveRaw;
using ke::ketype::detail::SaveString;
using ke::ketype::detail::XSerScalar;

inline void XSerVec3(XNode& node, void* object)
{
    Vec3& v = *static_cast<Vec3*>(object);
    float* components[] = {&v.x, &v.y, &v.z};
    const char* names[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i)
    {
        if (!node.loading)
            node.AddChild(names[i]).value.SetDouble(*components[i]);
        else if (XNode* child = node.FindChild(names[i]))
            *components[i] = static_cast<float>(child->value.GetDouble());
    }
}

inline void SaveOnlySave(const void* object, ke::XFile& file)
{
    file.WriteUInt32(static_cast<uint32_t>(static_cast<const SaveOnly*>(object)->value));
}
inline void HollowCreate(void*& out)
{
    out = nullptr;
}
inline void HollowLoad(void*& out, ke::XFile&)
{
    out = nullptr;
}
inline void SharedCreate(void*& out)
{
    out = new std::shared_ptr<SharedCounter>(std::make_shared<SharedCounter>());
}
template <typename T>
void CreateShared(void*& out)
{
    out = new std::shared_ptr<T>(std::make_shared<T>());
}
inline void NamedSetName(void* object, const std::string& name)
{
    static_cast<Named*>(object)->name = name;
}
inline size_t NamedMemorySize(const void* object)
{
    return static_cast<const Named*>(object)->name.size();
}
} // namespace detail

// A record without any operation.
inline bool HasNoOperation(const KETypeInfo& info)
{
    return !info.Create && !info.Destroy && !info.Copy && !info.XFileSave && !info.XFileLoad && !info.XSer &&
           !info.ToLua && !info.FromLua && !info.ReferencedAssets && !info.SetName && !info.MemorySize;
}

// Registers T under the id unless the record is taken, with the operations
// every test type has; the caller fills the rest of a fresh record. Tests of
// the Lua classes register some ids bare (T bound to the id, no operation
// at all): such a record is completed like a free one.
template <typename T>
KETypeInfo* RegisterIfFree(KEType id, uint16_t flags, bool& fresh)
{
    KETypeInfo* info = KETypeTryGetInfo(id);
    const bool bare = info->id == id && info->flags == flags && KETypeOf<T>() == id && HasNoOperation(*info);
    fresh = info->id == 0 || bare;
    if (!fresh)
        return info;
    if (!bare)
        info = KETypeRegister<T>(id, flags);
    if (flags == 0)
    {
        info->Create = &detail::CreateValue<T>;
        info->Destroy = &detail::DestroyValue<T>;
        info->Copy = &detail::CopyValue<T>;
    }
    return info;
}

template <typename T>
void RegisterScalar(KEType id)
{
    bool fresh = false;
    KETypeInfo* info = RegisterIfFree<T>(id, 0, fresh);
    if (!fresh)
        return;
    if constexpr (std::is_same_v<T, std::string>)
    {
        info->XFileSave = &detail::SaveString;
        info->XFileLoad = &detail::LoadString;
    }
    else
    {
        info->XFileSave = &detail::SaveRaw<T>;
        info->XFileLoad = &detail::LoadRaw<T>;
    }
    info->XSer = &detail::XSerScalar<T>;
    info->ToLua = &KETypeToLuaObjImpl<T>;
    info->FromLua = &KETypeFromLuaObjImpl<T>;
}

inline void RegisterTestAnyTypes()
{
    static const bool done = [] {
        KETypeInitNameMaps();
        RegisterScalar<float>(1);
        RegisterScalar<double>(2);
        RegisterScalar<int8_t>(3);
        RegisterScalar<int16_t>(4);
        RegisterScalar<int32_t>(5);
        RegisterScalar<int64_t>(6);
        RegisterScalar<uint8_t>(7);
        RegisterScalar<uint16_t>(8);
        RegisterScalar<uint32_t>(9);
        RegisterScalar<uint64_t>(10);
        RegisterScalar<bool>(11);
        RegisterScalar<std::string>(12);

        bool fresh = false;
        if (KETypeInfo* info = RegisterIfFree<Vec3>(109, 0, fresh); fresh)
        {
            info->XFileSave = &detail::SaveRaw<Vec3>;
            info->XFileLoad = &detail::LoadRaw<Vec3>;
            info->XSer = &detail::XSerVec3;
            info->ToLua = &KETypeToLuaObjImpl<Vec3>;
            info->FromLua = &KETypeFromLuaObjImpl<Vec3>;
        }
        RegisterIfFree<TVector3<int>>(107, 0, fresh);

        if (KETypeInfo* info = RegisterIfFree<SharedCounter>(kSharedCounterId, 1, fresh); fresh)
        {
            info->Create = &detail::SharedCreate;
            info->Destroy = &detail::DestroyValue<std::shared_ptr<SharedCounter>>;
            info->Copy = &detail::CopyValue<std::shared_ptr<SharedCounter>>;
        }
        if (KETypeInfo* info = RegisterIfFree<SaveOnly>(kSaveOnlyId, 0, fresh); fresh)
            info->XFileSave = &detail::SaveOnlySave;
        if (KETypeInfo* info = RegisterIfFree<Hollow>(kHollowId, 0, fresh); fresh)
        {
            info->Create = &detail::HollowCreate;
            info->XFileLoad = &detail::HollowLoad;
        }
        if (KETypeInfo* info = RegisterIfFree<Named>(kNamedId, 0, fresh); fresh)
        {
            info->Copy = nullptr;
            info->SetName = &detail::NamedSetName;
            info->MemorySize = &detail::NamedMemorySize;
        }
        return true;
    }();
    (void)done;
}

// A plain value type with its lifetime operations.
template <typename T>
void RegisterValueIfFree(KEType id)
{
    bool fresh = false;
    RegisterIfFree<T>(id, 0, fresh);
}

// A shared type: the value holds a std::shared_ptr<T>, and copies share it.
template <typename T>
void RegisterSharedIfFree(KEType id)
{
    bool fresh = false;
    if (KETypeInfo* info = RegisterIfFree<T>(id, 1, fresh); fresh)
    {
        info->Create = &detail::CreateShared<T>;
        info->Destroy = &detail::DestroyValue<std::shared_ptr<T>>;
        info->Copy = &detail::CopyValue<std::shared_ptr<T>>;
    }
}

inline void RegisterTestScriptVarTypes()
{
    static const bool done = [] {
        RegisterTestAnyTypes();
        bool fresh = false;
        if (KETypeInfo* info = RegisterIfFree<ke::LuaTable>(133, 0, fresh); fresh)
            info->FromLua = &KETypeFromLuaObjImpl<ke::LuaTable>;
        if (KETypeInfo* info = RegisterIfFree<ke::LuaNil>(135, 0, fresh); fresh)
            info->FromLua = &KETypeFromLuaObjImpl<ke::LuaNil>;
        RegisterSharedIfFree<ke::Asset>(119);
        RegisterValueIfFree<ke::ServerObject>(154);
        RegisterValueIfFree<ke::ServerComponent>(155);
        RegisterValueIfFree<ke::AnyVar>(318);
        RegisterSharedIfFree<ke::scene::VarTable>(618);
        RegisterSharedIfFree<ke::scene::VarList>(619);
        RegisterSharedIfFree<ke::scene::VarEnum>(620);
        return true;
    }();
    (void)done;
}

inline void BindTestVec3(ke::lua::StateView state)
{
    LuaRegisterTypedClass<Vec3>(state, "Vec3")
        .Constructors([](float x, float y, float z) { return Vec3{x, y, z}; })
        .Property("x", &Vec3::x)
        .Property("y", &Vec3::y)
        .Property("z", &Vec3::z);
}
} // namespace ke::test
