#pragma once

// Wherever the Lua API takes a Vec3 or a Color, a Vec3, a Vec4 and a Color
// stand in for each other: a Vec3 read as a Color gets alpha 1.0, a Color
// read as a Vec3 loses its alpha, a Vec4 gives its four or first three
// components. These rules replace the plain class checks of TVector3<float>
// and ke::Colorf, so every bound function argument, property value and
// table field read as one of them (by value or const reference) follows
// them. A non-const reference or pointer still takes the class itself.

#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Script/Bind/LuaBind.h"

#include <optional>

namespace ke
{
// True for a Vec3, a Vec4 or a Color userdata; otherwise the handler gets
// "expected Vec3, Vec4 or Color".
bool LuaIsVec3Like(lua_State* L, int index, lua::ArgHandler handler = lua::NoPanic);
bool LuaCheckVec3Like(lua_State* L, int index, lua::ArgHandler handler);
// The value after a passed check: a Vec3 as it is, a Color's r, g, b, a
// Vec4's x, y, z. Throws the plain Vec3 class error for anything else.
TVector3<float> LuaGetVec3Like(lua_State* L, int index);
// Empty, without a message, for a value that is not Vec3-like.
std::optional<TVector3<float>> LuaTryGetVec3Like(lua_State* L, int index);

// True for a Color, a Vec4 or a Vec3 userdata; otherwise the handler gets
// "expected Color, Vec4 or Vec3".
bool LuaIsColorLike(lua_State* L, int index, lua::ArgHandler handler = lua::NoPanic);
bool LuaCheckColorLike(lua_State* L, int index, lua::ArgHandler handler);
// A Color as it is, a Vec4 as (x, y, z, w), a Vec3 as (x, y, z, 1.0).
ke::Colorf LuaGetColorLike(lua_State* L, int index);
// Empty after calling the handler when the value is not Color-like.
std::optional<ke::Colorf> LuaTryGetColorLike(lua_State* L, int index, lua::ArgHandler handler = lua::NoPanic);
} // namespace ke

namespace ke::lua
{
template <>
struct Stack<TVector3<float>> : UsertypeStack<TVector3<float>>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure);
    static TVector3<float> Get(lua_State* L, int index) { return ke::LuaGetVec3Like(L, index); }
};

template <>
struct Stack<ke::Colorf> : UsertypeStack<ke::Colorf>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure);
    static ke::Colorf Get(lua_State* L, int index) { return ke::LuaGetColorLike(L, index); }
};
} // namespace ke::lua
