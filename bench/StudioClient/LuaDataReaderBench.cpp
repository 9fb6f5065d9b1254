// The client's data-only reader of a link's table text next to its
// yardstick: Lua's own compiler running the same constructor as a text chunk
// in an empty environment (nothing to call), each leaving the table on the
// stack of one state. Compare the two times as a ratio.

#include "Studio/Client/LuaDataReader.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <string>

namespace
{
// About 1 KiB of fields of every kind the reader takes.
std::string FieldsText()
{
    std::string text;
    for (int i = 0; i < 16; ++i)
        text += "k" + std::to_string(i) + " = 'value " + std::to_string(i) + "', [" + std::to_string(i) +
                "] = {x = 1.5, y = -2, on = true}, ";
    return text;
}

void BM_ReadLuaDataFields(benchmark::State& state)
{
    const std::string text = FieldsText();
    lua_State* L = luaL_newstate();
    for (auto _ : state)
    {
        const ke::studio::LuaDataReadResult read = ke::studio::ReadLuaDataFields(text);
        ke::studio::PushLuaDataTable(L, *read.table);
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLuaDataFields);

void BM_LuaLoadInEmptyEnvironment(benchmark::State& state)
{
    const std::string chunk = "return {" + FieldsText() + "}";
    lua_State* L = luaL_newstate();
    for (auto _ : state)
    {
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=fragment", "t") != LUA_OK)
        {
            state.SkipWithError("the constructor did not compile");
            break;
        }
        lua_newtable(L);
        lua_setupvalue(L, -2, 1); // _ENV: nothing to reach
        lua_call(L, 0, 1);
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_LuaLoadInEmptyEnvironment);
} // namespace
