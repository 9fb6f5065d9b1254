#pragma once

// Material: which effect draws something and which values the effect's
// uniforms receive. "Material", type 902, held shared: copying a value
// shares the material, only Clone copies it. Material assets are loaded once
// by the asset database and shared by every user (Find hands out that
// instance).
//
// A uniform's value comes, in this order, from the run-time `values` (set
// with SetProperty, never persisted, never cloned), the effect's property
// defaults, and the persisted `uniforms` (KEAny values, read and written
// under "uniforms" in the tree form). FindValue answers the first two,
// FindUniform the third; the constant provider decides between them.
// Names are compared byte for byte.
//
// Tree form: the child "effect" (the asset-link form) and the child
// "uniforms" with one child per entry holding "key" (the name) and "val"
// (the KEAny form). Loading keeps the current link or map when its child is
// missing; otherwise the map is rebuilt: a missing "key" gives the empty
// name, a missing "val" the empty value, and a repeated name keeps the
// later value. `name` is not stored. The binary form is empty.
//
// GetEffect resolves the link at every call (the link caches its asset) and
// initialises the effect once; a link to nothing usable reports
// "AssetsReworkError: material has invalid effect asset link" followed by
// the material's name and gives null. Main dispatcher thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Renderer/ShaderConstantValue.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class XNode;

namespace ke::lua
{
class StateView;
}

namespace ke::renderer
{
class Effect;

inline constexpr uint16_t kMaterialTypeId = CoreTypeId::Material;

class Material
{
public:
    // No name, an effect link of type Effect pointing nowhere, no values.
    Material();
    Material(const AssetLink& effectLink, std::string materialName);

    // A new material with the effect link and copies of the persisted
    // uniforms; no run-time values.
    std::unique_ptr<Material> Clone(const std::string& cloneName) const;
    // The loaded material asset whose legacy id is `name` + ".Material";
    // empty when there is none or it is no material.
    static std::shared_ptr<Material> Find(const std::string& materialName);

    Effect* GetEffect() const;
    bool HasProperty(const std::string& uniform) const;
    // The run-time value, else the effect's default; null for neither.
    const ShaderConstantValue* FindValue(const std::string& uniform) const;
    // The persisted value; null when absent.
    const KEAny* FindUniform(const std::string& uniform) const;
    void SetProperty(const std::string& uniform, const ShaderConstantValue& value);
    // Stored as the integer 0 or 1. Only a bool itself comes here: floats,
    // integers and pointers go to their own alternatives.
    template <std::same_as<bool> B>
    void SetProperty(const std::string& uniform, B value)
    {
        SetProperty(uniform, ShaderConstantValue(std::in_place_type<int32_t>, value ? 1 : 0));
    }

    void XSer(XNode& node);
    // The script class "Material" (LuaMaterial.cpp): HasProperty, the
    // persisted Vec3 and Vec4 getters and the run-time setters; not
    // constructible. Throws the registry's check text when 902 is not
    // registered.
    static void LuaReg(lua::StateView lua);
    // The object, the name's reserved capacity and 48 bytes per persisted
    // uniform.
    uint64_t GetMemoryUsage() const;

    // GetEffect's last answer and the stamp of the asset value it was found
    // in. The answer stands while the link's asset holds a value of that
    // stamp (a stamp is never handed out twice, so another asset, or a new
    // value of this one, never matches), as long as the effect stays named
    // and initialised; the draw path reads it inline.
    struct FoundEffect
    {
        uint64_t valueStamp = 0;
        Effect* effect = nullptr;
    };
    const FoundEffect& LastFoundEffect() const { return foundEffect; }

    std::string name;
    // The link caches the asset it resolves to, also from const lookups.
    mutable AssetLink effect;
    std::unordered_map<std::string, KEAny> uniforms;
    std::unordered_map<std::string, ShaderConstantValue> values;

private:
    mutable FoundEffect foundEffect;
};

void RegisterMaterialType();
} // namespace ke::renderer
