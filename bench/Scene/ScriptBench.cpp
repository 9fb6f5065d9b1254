// Script components next to yardsticks: the Update pass over 1,000 scripts
// with an empty Update next to 1,000 bare lua_pcall calls of an empty
// function; RPC encode and decode of a 100-entry nested table next to
// lua-cjson encoding and decoding the same table in the same state.

#include "Core/File/XFile.h"
#include "Core/Script/LuaState.h"
#include "Scene/LuaScene.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Support/ScriptSide.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" int luaopen_cjson(lua_State* L);

namespace
{
// One server side whose Corvane folder holds a script with an empty Update.
struct Side : ke::bench::ScriptSide
{
    Side() : ScriptSide("ke-script-bench", true, {{"empty.lua", "local E = {} function E:Update() end return E"}}) {}
};

void BM_UpdatePass1000EmptyScripts(benchmark::State& state)
{
    Side side;
    for (int i = 0; i < 1000; ++i)
    {
        auto object = side.scene->CreateObject(nullptr, "S");
        auto script = side.scene->AddScriptComponent(object.get());
        script->SetFile("empty.lua");
        script->Compile();
    }
    side.scene->OnUpdate();
    for (auto _ : state)
        side.scene->Update();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_UpdatePass1000EmptyScripts)->Unit(benchmark::kMicrosecond);

void BM_Bare1000Pcalls(benchmark::State& state)
{
    Side side;
    lua_State* L = side.lua->state->Lua();
    luaL_loadstring(L, "return function(self, dt) end");
    lua_call(L, 0, 1);
    lua_newtable(L);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
        {
            lua_pushvalue(L, -2);
            lua_pushvalue(L, -2);
            lua_pushnumber(L, 1.0 / 60.0);
            lua_pcall(L, 2, 0, 0);
        }
    lua_settop(L, 0);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Bare1000Pcalls)->Unit(benchmark::kMicrosecond);

// A table of 100 entries: ten records of nine fields (numbers, strings, a
// flag) under string keys.
constexpr const char* kNestedTable = R"lua(
local t = {}
for i = 1, 10 do
    t["item" .. i] = { id = i, name = "name" .. i, x = i * 0.5, y = i * 1.5, z = -i,
                       hp = 100 - i, tag = "t", alive = true, score = i * 1000 }
end
return t
)lua";

void PushNestedTable(lua_State* L)
{
    luaL_loadstring(L, kNestedTable);
    lua_call(L, 0, 1);
}

void BM_RpcEncodeNestedTable(benchmark::State& state)
{
    Side side;
    lua_State* L = side.lua->state->Lua();
    PushNestedTable(L);
    std::string bytes;
    for (auto _ : state)
    {
        bytes.clear();
        ke::scene::Script::LuaArgsToBuffer(L, 1, 1, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    lua_settop(L, 0);
}
BENCHMARK(BM_RpcEncodeNestedTable)->Unit(benchmark::kMicrosecond);

void BM_RpcDecodeNestedTable(benchmark::State& state)
{
    Side side;
    lua_State* L = side.lua->state->Lua();
    PushNestedTable(L);
    std::string bytes;
    ke::scene::Script::LuaArgsToBuffer(L, 1, 1, bytes);
    lua_settop(L, 0);
    for (auto _ : state)
    {
        std::vector<ke::lua::Reference> values;
        ke::XFile in(bytes.data(), bytes.size());
        ke::scene::Script::LuaArgsFromBuffer(L, values, in, side.scene.get());
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_RpcDecodeNestedTable)->Unit(benchmark::kMicrosecond);

// lua-cjson as a module of the same state: cjson.encode and cjson.decode.
void OpenCjson(lua_State* L)
{
    luaL_requiref(L, "cjson", &luaopen_cjson, 1);
    lua_pop(L, 1);
}

void BM_CjsonEncodeNestedTable(benchmark::State& state)
{
    Side side;
    lua_State* L = side.lua->state->Lua();
    OpenCjson(L);
    lua_getglobal(L, "cjson");
    lua_getfield(L, -1, "encode");
    PushNestedTable(L);
    size_t length = 0;
    for (auto _ : state)
    {
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        lua_pcall(L, 1, 1, 0);
        lua_tolstring(L, -1, &length);
        lua_pop(L, 1);
    }
    state.counters["bytes"] = static_cast<double>(length);
    lua_settop(L, 0);
}
BENCHMARK(BM_CjsonEncodeNestedTable)->Unit(benchmark::kMicrosecond);

void BM_CjsonDecodeNestedTable(benchmark::State& state)
{
    Side side;
    lua_State* L = side.lua->state->Lua();
    OpenCjson(L);
    lua_getglobal(L, "cjson");
    lua_getfield(L, -1, "decode");
    lua_getfield(L, -2, "encode");
    PushNestedTable(L);
    lua_pcall(L, 1, 1, 0);
    for (auto _ : state)
    {
        lua_pushvalue(L, -2);
        lua_pushvalue(L, -2);
        lua_pcall(L, 1, 1, 0);
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
}
BENCHMARK(BM_CjsonDecodeNestedTable)->Unit(benchmark::kMicrosecond);
} // namespace
