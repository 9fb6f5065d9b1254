// The Lua class "Material": scripts ask whether a uniform exists, read
// persisted Vec3 and Vec4 uniforms and set run-time values. Not
// constructible from scripts; materials reach Lua through the type
// registry's to-Lua operation of 902, sharing ownership.

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Renderer/Material.h"

#include <stdexcept>

namespace ke::renderer::detail
{
// A Vec4 userdata itself: only one sets four components; a Color (whose
// base is Vec4) is refused by SetPropertyVec4 and stored by SetProperty as
// three, as a Vec3 is.
struct ExactVec4
{
    TVector4<float> value;
};
} // namespace ke::renderer::detail

namespace ke::lua
{
template <>
struct Stack<renderer::detail::ExactVec4>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        detail::UserdataBlock* block = nullptr;
        const detail::ClassInfo* info = detail::ClassOf(L, index, &block);
        if (info != nullptr && info->type == detail::TypeIndexOf<TVector4<float>>())
            return true;
        if (failure != nullptr)
            *failure = {LUA_TUSERDATA, lua_type(L, index), "expected Vec4"};
        return false;
    }
    static renderer::detail::ExactVec4 Get(lua_State* L, int index)
    {
        return {Stack<TVector4<float>>::Get(L, index)};
    }
};
} // namespace ke::lua

namespace ke::renderer
{
namespace
{
// The persisted uniform as a T of type `id` held by value; the zero vector
// when the material has none of that name.
template <typename T>
T PersistedByValue(const Material& material, const std::string& name, KEType id)
{
    const KEAny* value = material.FindUniform(name);
    if (value == nullptr)
        return T{};
    if (value->GetObject() == nullptr)
        throw std::runtime_error("Type mismatch - no value");
    if (value->GetType() == 0)
        throw std::runtime_error("Type mismatch - invalid value");
    if (value->GetType() == id && (value->GetInfo()->flags & 1) == 0)
        return *static_cast<const T*>(value->GetObject());
    if (value->GetInfo()->flags & 1)
        throw std::runtime_error("Type mismatch - no copy op, use AsRef() instead.");
    throw std::runtime_error("Type mismatch");
}
} // namespace

void Material::LuaReg(lua::StateView lua)
{
    LuaRegisterTypedClass<Material>(lua, "Material")
        .Function("HasProperty", [](const Material& self, const std::string& name) { return self.HasProperty(name); })
        .Function("GetPropertyVec3",
                  [](const Material& self, const std::string& name) {
                      return PersistedByValue<TVector3<float>>(self, name, CoreTypeId::Vec3f);
                  })
        .Function("GetPropertyVec4",
                  [](const Material& self, const std::string& name) {
                      return PersistedByValue<TVector4<float>>(self, name, CoreTypeId::Vec4f);
                  })
        .Function("SetPropertyVec3", [](Material& self, const std::string& name,
                                        const TVector3<float>& vec) { self.SetProperty(name, vec); })
        .Function("SetPropertyVec4", [](Material& self, const std::string& name,
                                        detail::ExactVec4 vec) { self.SetProperty(name, vec.value); })
        // A Vec4 keeps its four components; whatever else reads as a Vec3
        // stores three.
        .Function(
            "SetProperty",
            [](Material& self, const std::string& name, detail::ExactVec4 vec) { self.SetProperty(name, vec.value); },
            [](Material& self, const std::string& name, const TVector3<float>& vec) { self.SetProperty(name, vec); });

    LuaDocClass doc("Material", true, true);
    doc.AddFunctions({
        {"HasProperty", {"name : string"}, {"boolean"}, ""},
        {"GetPropertyVec3", {"name : string"}, {"Vec3"}, ""},
        {"SetPropertyVec3", {"name : string", "vec:Vec3"}, {}, ""},
        {"GetPropertyVec4", {"name : string"}, {"Vec4"}, ""},
        {"SetPropertyVec4", {"name : string", "vec:Vec4"}, {}, ""},
        {"SetProperty", {"name : string", "vec : Vec3 | Vec4"}, {}, ""},
    });
    doc.PushToLua(lua);
}
} // namespace ke::renderer
