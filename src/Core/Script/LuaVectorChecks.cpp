/*
 * Reads one vector-like class as another by testing the value's class in turn and copying
 * components out. The Is functions answer with a bool and may report a mismatch to a handler, the
 * Get functions convert or throw, and the TryGet functions ask the former before calling the
 * latter. The Stack checks at the end send bound values through the same tests.
 */
#include "Core/Script/LuaVectorChecks.h"

#include <stdexcept>

namespace ke
{
namespace
{
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;

constexpr const char* kNotVec3Like = "expected Vec3, Vec4 or Color";
constexpr const char* kNotColorLike = "expected Color, Vec4 or Vec3";

// The plain class tests (the class, or a class declaring it as a base).
bool IsVec3(lua_State* L, int index)
{
    // Must name UsertypeStack, not Stack: Stack's Check for this type calls LuaIsVec3Like, which
    // comes back here, so the two would recurse without end.
    return lua::UsertypeStack<Vec3>::Check(L, index, nullptr);
}
bool IsVec4(lua_State* L, int index)
{
    return lua::UsertypeStack<Vec4>::Check(L, index, nullptr);
}
bool IsColor(lua_State* L, int index)
{
    return lua::UsertypeStack<Colorf>::Check(L, index, nullptr);
}

// Its constant false lets it close an `||` chain, where it runs only after the class tests before
// it have failed. A null handler keeps the mismatch silent.
bool Report(lua_State* L, int index, lua::ArgHandler handler, const char* message)
{
    if (handler)
        handler(L, index, LUA_TUSERDATA, lua_type(L, index), message);
    return false;
}

// Repeats the class check with a CheckFailure to fill, since the earlier tests passed null and
// kept no details for the message.
[[noreturn]] void ThrowClassError(lua_State* L, int index, bool wantedVec3)
{
    lua::CheckFailure failure;
    if (wantedVec3)
        lua::UsertypeStack<Vec3>::Check(L, index, &failure);
    else
        lua::UsertypeStack<Colorf>::Check(L, index, &failure);
    throw std::runtime_error(lua::DescribeFailure(L, index, failure));
}
} // namespace

bool LuaIsVec3Like(lua_State* L, int index, lua::ArgHandler handler)
{
    return IsVec3(L, index) || IsVec4(L, index) || Report(L, index, handler, kNotVec3Like);
}

bool LuaCheckVec3Like(lua_State* L, int index, lua::ArgHandler handler)
{
    return LuaIsVec3Like(L, index, handler);
}

Vec3 LuaGetVec3Like(lua_State* L, int index)
{
    if (IsVec3(L, index))
        return lua::UsertypeStack<Vec3>::Get(L, index);
    if (IsColor(L, index))
    {
        const Colorf color = lua::UsertypeStack<Colorf>::Get(L, index);
        return {color.r, color.g, color.b};
    }
    if (IsVec4(L, index))
    {
        const Vec4 vector = lua::UsertypeStack<Vec4>::Get(L, index);
        return {vector.x, vector.y, vector.z};
    }
    ThrowClassError(L, index, true);
}

std::optional<Vec3> LuaTryGetVec3Like(lua_State* L, int index)
{
    if (!LuaIsVec3Like(L, index, nullptr))
        return std::nullopt;
    return LuaGetVec3Like(L, index);
}

bool LuaIsColorLike(lua_State* L, int index, lua::ArgHandler handler)
{
    return IsColor(L, index) || IsVec4(L, index) || IsVec3(L, index) || Report(L, index, handler, kNotColorLike);
}

bool LuaCheckColorLike(lua_State* L, int index, lua::ArgHandler handler)
{
    return LuaIsColorLike(L, index, handler);
}

Colorf LuaGetColorLike(lua_State* L, int index)
{
    if (IsColor(L, index))
        return lua::UsertypeStack<Colorf>::Get(L, index);
    if (IsVec4(L, index))
    {
        const Vec4 vector = lua::UsertypeStack<Vec4>::Get(L, index);
        // w becomes alpha as it stands, neither scaled nor clamped: (1, 0, 0, 0) reads as a red
        // with alpha 0, while the Vec3 (1, 0, 0) gets alpha 1.
        return {vector.x, vector.y, vector.z, vector.w};
    }
    if (IsVec3(L, index))
    {
        const Vec3 vector = lua::UsertypeStack<Vec3>::Get(L, index);
        return {vector.x, vector.y, vector.z, 1.0f};
    }
    ThrowClassError(L, index, false);
}

std::optional<Colorf> LuaTryGetColorLike(lua_State* L, int index, lua::ArgHandler handler)
{
    if (!LuaIsColorLike(L, index, handler))
        return std::nullopt;
    return LuaGetColorLike(L, index);
}
} // namespace ke

namespace ke::lua
{
bool Stack<TVector3<float>>::Check(lua_State* L, int index, CheckFailure* failure)
{
    // No handler is passed because a mismatch is recorded through `failure` instead, and only once
    // the class tests have failed.
    return ke::LuaIsVec3Like(L, index, nullptr) ||
           detail::Fail(failure, L, index, LUA_TUSERDATA, ke::kNotVec3Like);
}

bool Stack<ke::Colorf>::Check(lua_State* L, int index, CheckFailure* failure)
{
    return ke::LuaIsColorLike(L, index, nullptr) ||
           detail::Fail(failure, L, index, LUA_TUSERDATA, ke::kNotColorLike);
}
} // namespace ke::lua
