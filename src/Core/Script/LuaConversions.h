#pragma once

// The Lua operations of the type registry. A FromLua operation turns one Lua
// value into a newly allocated value of its type. A value that does not fit
// is never an error towards Lua: the operation logs one error line and
// returns false, leaving `out` untouched. The ToLua operation pushes the
// value as the binding layer pushes its type. Called on the thread that owns
// the Lua state; the stack is left as it was found.

#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"

#include <memory>

namespace ke
{
// The Lua marker types: they hold nothing and only carry their type.
struct LuaNil
{
};
struct LuaTable
{
};
struct LuaTableRef
{
};
} // namespace ke

namespace ke::script::detail
{
// Reads the referenced value as T into a new object when it passes T's check.
template <typename T>
bool FromLuaChecked(void*& out, const ke::lua::Reference& value)
{
    lua_State* L = value.Lua();
    if (!L || !value.Valid())
        return false;
    const int top = lua_gettop(L);
    value.Push(L);
    if (!ke::lua::Check<T>(L, top + 1))
    {
        lua_settop(L, top);
        return false;
    }
    try
    {
        auto object = std::make_unique<T>();
        *object = ke::lua::Read<T>(L, top + 1);
        lua_settop(L, top);
        out = object.release();
        return true;
    }
    catch (...)
    {
        lua_settop(L, top);
        throw;
    }
}
} // namespace ke::script::detail

// The operation of the value types: numbers (any Lua number), integers
// (Lua integers only, keeping their low bits), booleans, strings (every
// byte), bound classes by copy (a userdata of the class or of a class that
// declares it as a base), Vec3 and Color by their interchange rules (with
// Core/Script/LuaVectorChecks.h included where it is instantiated).
template <typename T>
bool KETypeFromLuaObjImpl(void*& out, const ke::lua::Reference& value)
{
    if (ke::script::detail::FromLuaChecked<T>(out, value))
        return true;
    return kelogerr("Type Mismatch - KETypeFromLuaObjImpl");
}

// Nil, or an empty reference.
template <>
bool KETypeFromLuaObjImpl<ke::LuaNil>(void*& out, const ke::lua::Reference& value);
// A table or any full userdata; the contents are not copied.
template <>
bool KETypeFromLuaObjImpl<ke::LuaTable>(void*& out, const ke::lua::Reference& value);

namespace ke::script::detail
{
// A userdata that holds a shared pointer to an object of exactly T gives
// another shared pointer to that object (the value is a std::shared_ptr<T>);
// anything else gives no value and logs nothing.
template <typename T>
bool SharedFromLua(void*& out, const ke::lua::Reference& value)
{
    lua_State* L = value.Lua();
    if (!L || !value.Valid())
        return false;
    const int top = lua_gettop(L);
    value.Push(L);
    auto shared = std::make_unique<std::shared_ptr<T>>();
    const bool fits = ke::lua::ReadExactShared<T>(L, top + 1, *shared);
    lua_settop(L, top);
    if (!fits)
        return false;
    out = shared.release();
    return true;
}
} // namespace ke::script::detail

// The operation of the shared types (see detail::SharedFromLua).
template <typename T>
bool KETypeFromLuaObjSharedImpl(void*& out, const ke::lua::Reference& value)
{
    if (ke::script::detail::SharedFromLua<T>(out, value))
        return true;
    return kelogerr("Type Mismatch - KETypeFromLuaObjSharedImpl");
}

// The ToLua operation of every type the binding layer pushes as it is: a
// number, a string, a copy of a bound class, or a shared object (nil for a
// null pointer). A class the state has not bound raises a Lua error.
template <typename T>
ke::lua::Reference& KETypeToLuaObjImpl(ke::lua::Reference& out, const void* object, lua_State* L)
{
    ke::lua::StackGuard top(L);
    ke::lua::Push(L, *static_cast<const T*>(object));
    out = ke::lua::Reference(L, -1);
    return out;
}
