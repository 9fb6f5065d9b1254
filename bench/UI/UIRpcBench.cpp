// The UI RPC payload of a 10,000-entry table (each entry {id, name,
// price}) next to lua-cjson on the same table in the same state:
// "encode_vs_cjson" is cjson.encode's time over our encode, and
// "decode_vs_cjson" cjson.decode's time over our decode (above 1: ours is
// faster).

#include "Core/File/XFile.h"
#include "Core/Script/Bind/LuaBind.h"
#include "UI/UIRpc.h"

#include "Support/Ratio.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

extern "C" int luaopen_cjson(lua_State* L);

namespace
{
using ke::bench::Ratio;

// A state with the standard libraries and cjson; the table on top of its
// stack at index 1, cjson.encode at 2 and cjson.decode at 3.
struct Side
{
    Side()
    {
        L = lua.Lua();
        luaL_openlibs(L);
        luaL_requiref(L, "cjson", &luaopen_cjson, 1);
        lua_pop(L, 1);
        luaL_dostring(L, "local t = {} for i = 1, 10000 do t[i] = {id = i, name = 'item' .. i, price = i * 0.5} end "
                         "return t");
        lua_getglobal(L, "cjson");
        lua_getfield(L, -1, "encode");
        lua_getfield(L, -2, "decode");
        lua_remove(L, -3);
    }
    ke::lua::State lua;
    lua_State* L = nullptr;
};

void BM_EncodeTableRatioToCjson(benchmark::State& state)
{
    Side side;
    lua_State* L = side.L;
    std::string payload;
    size_t json = 0;
    Ratio(
        state, "encode_vs_cjson",
        [&] {
            payload.clear();
            // The table alone as the call's arguments.
            lua_pushvalue(L, 1);
            ke::ui::EncodeRpcArgs(L, 3, payload);
            lua_pop(L, 1);
        },
        [&] {
            lua_pushvalue(L, 2);
            lua_pushvalue(L, 1);
            lua_pcall(L, 1, 1, 0);
            lua_tolstring(L, -1, &json);
            lua_pop(L, 1);
        });
    state.counters["bytes"] = static_cast<double>(payload.size());
    state.counters["json_bytes"] = static_cast<double>(json);
}
BENCHMARK(BM_EncodeTableRatioToCjson)->Unit(benchmark::kMillisecond);

void BM_DecodeTableRatioToCjson(benchmark::State& state)
{
    Side side;
    lua_State* L = side.L;
    lua_pushvalue(L, 1);
    std::string payload;
    ke::ui::EncodeRpcArgs(L, 3, payload);
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 1);
    lua_pcall(L, 1, 1, 0);
    const int json = lua_gettop(L);
    Ratio(
        state, "decode_vs_cjson",
        [&] {
            std::vector<ke::lua::Reference> values;
            ke::XFile in(payload.data(), payload.size());
            ke::ui::DecodeRpcArgs(L, in, values);
            benchmark::DoNotOptimize(values.data());
        },
        [&] {
            lua_pushvalue(L, 3);
            lua_pushvalue(L, json);
            lua_pcall(L, 1, 1, 0);
            lua_pop(L, 1);
        });
    lua_settop(L, 0);
}
BENCHMARK(BM_DecodeTableRatioToCjson)->Unit(benchmark::kMillisecond);
} // namespace
