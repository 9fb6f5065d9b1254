#pragma once

// The yardstick of the RPC benchmarks: a Lua table P whose method Ping(n)
// adds n to its count, called as a bare lua_pcall with the argument 1, so
// that the client's and the server's RPC figures stand beside the same call.

#include <lauxlib.h>
#include <lua.h>

namespace ke::bench
{
inline void DefineBarePing(lua_State* L)
{
    luaL_dostring(L, "P = { count = 0 } function P:Ping(n) self.count = self.count + n end");
}

inline void BarePingCalls(lua_State* L, int count)
{
    for (int i = 0; i < count; ++i)
    {
        lua_getglobal(L, "P");
        lua_getfield(L, -1, "Ping");
        lua_insert(L, -2);
        lua_pushinteger(L, 1);
        if (lua_pcall(L, 2, 0, 0) != LUA_OK)
            lua_pop(L, 1);
    }
}
} // namespace ke::bench
