#pragma once

// The Lua classes of the scene: "Component" with the classes of the
// concrete components, "Object" and "Scene", each with its documentation
// record. Registered once per Lua state after the core classes (Vec3, Quat);
// the scene's type ids must be registered (RegisterSceneTypes). Every member
// that takes an object checks it first and raises "Nil Object passed.",
// "Object is destroyed already." or "Object is being destroyed."; members of
// a destroyed component raise "Component is destroyed".

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"

#include <memory>
#include <string>

namespace ke::scene
{
class Component;
class Script;

// The class "Script" with the members of the component base; its own
// members are added by LuaRegScripting.
ke::lua::Usertype<Script> LuaBindScriptComponent(ke::lua::StateView lua);
// The component's Lua value (nil for none), held by a reference.
ke::lua::Reference ComponentValue(lua_State* L, const std::shared_ptr<Component>& component);
// Whether the registered type of that name allows one component per object
// only (VoxelData and RigidBody).
bool IsOnePerObjectTypeName(const std::string& typeName);

void LuaRegComponents(ke::lua::StateView lua);
void LuaRegObject(ke::lua::StateView lua);
void LuaRegScene(ke::lua::StateView lua);
// The class VoxelDataResource: a resource's flags and statistics, read
// only; its constructors answer nil.
void LuaRegVoxelDataResource(ke::lua::StateView lua);
// The enum table SkyTextureType (once its type is registered), all three,
// in that order, then the classes VoxelDataResource and VoxelInspectData:
// the scene's classes for a state without the program's registration.
void LuaRegSceneClasses(ke::lua::StateView lua);
} // namespace ke::scene
