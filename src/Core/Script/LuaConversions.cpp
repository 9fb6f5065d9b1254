/*
 * Decides from the Lua type code alone whether a value yields a new marker object, which the
 * caller then owns through the out pointer.
 */
#include "Core/Script/LuaConversions.h"

template <>
bool KETypeFromLuaObjImpl<ke::LuaNil>(void*& out, const ke::lua::Reference& value)
{
    const int type = value.Type();
    if (type != LUA_TNIL && type != LUA_TNONE)
        return kelogerr("Type Mismatch - KETypeFromLuaObjImpl for LuaNil");
    out = new ke::LuaNil();
    return true;
}

template <>
bool KETypeFromLuaObjImpl<ke::LuaTable>(void*& out, const ke::lua::Reference& value)
{
    const int type = value.Type();
    // Light userdata has a type code of its own and is refused.
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
        return kelogerr("Type Mismatch - KETypeFromLuaObjImpl for LuaTable");
    out = new ke::LuaTable();
    return true;
}
