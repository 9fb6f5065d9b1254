// The client's receive path for script RPCs next to its yardstick: one sync
// message of 1,000 RPC records into a script's Lua function (read, looked
// up, arguments decoded, called through the script's safe caller), next to
// 1,000 bare lua_pcall calls of a Lua function with the same argument in
// the same state.

#include "Core/File/XFile.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Script/ScriptVars.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/SyncApplier.h"
#include "Support/ScriptSide.h"

#include <benchmark/benchmark.h>
#include <lua.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kRecords = 1000;

constexpr const char* kPinger = "local P = {}\n"
                                "function P:Ping(n) Pings = (Pings or 0) + n end\n"
                                "return P\n";

// A client's Lua state and scene with one script component made by the
// server's add-script record, as the client applies it.
struct ClientSide : ke::bench::ScriptSide
{
    ClientSide()
        : ScriptSide("ke-client-sync-bench-" + std::to_string(getpid()), false, {{"pinger.lua", kPinger}})
    {
        sync = std::make_unique<ke::scene::SyncApplier>(*scene, ke::scene::SyncApplier::Side::Client);

        ke::XFile add = Header();
        add.WriteUInt16(static_cast<uint16_t>(ke::SyncRecordType::AddScriptComponent));
        component.SaveXFile(add.data);
        add.WritePackedString("pinger.lua");
        add.WriteUInt32(1);
        ke::Guid::Generate().SaveXFile(add.data);
        add.WritePackedString("Pinger");
        ke::XFile vars;
        ke::scene::VarTable().SaveXFile(vars);
        add.WriteString(vars.data);
        sync->ApplyMessage(add);
        sync->Flush();
    }

    static ke::XFile Header()
    {
        ke::XFile message;
        message.WriteUInt32(ke::kSyncMessageTag);
        message.WriteUInt32(0);
        message.WriteUInt32(0);
        return message;
    }

    // Goes before the scene it syncs into.
    std::unique_ptr<ke::scene::SyncApplier> sync;
    ke::Guid component = ke::Guid::Generate();
};

void SetRate(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["ns per call"] = benchmark::Counter(static_cast<double>(state.iterations() * kRecords),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Client1000RpcRecordsInOnePass(benchmark::State& state)
{
    ClientSide side;
    // One argument: the integer 1 in the script-RPC argument encoding.
    ke::XFile args;
    args.WriteUInt8(1);
    args.WriteUInt16(6);
    args.WriteUInt64(1);
    ke::XFile message = ClientSide::Header();
    for (int i = 0; i < kRecords; ++i)
    {
        message.WriteUInt16(static_cast<uint16_t>(ke::SyncRecordType::Rpc));
        side.component.SaveXFile(message.data);
        message.WritePackedString("Ping");
        message.WriteUInt8(1);
        message.WriteString(args.data);
    }
    for (auto _ : state)
    {
        message.pos = 0;
        side.sync->ApplyMessage(message);
    }
    SetRate(state);
    // Every record reached the script.
    lua_State* L = side.lua->state->Lua();
    lua_getglobal(L, "Pings");
    if (lua_tointeger(L, -1) != static_cast<lua_Integer>(state.iterations()) * kRecords)
        state.SkipWithError("not every RPC record reached the script");
    lua_pop(L, 1);
}
BENCHMARK(BM_Client1000RpcRecordsInOnePass)->Unit(benchmark::kMicrosecond);

void BM_Bare1000LuaPcalls(benchmark::State& state)
{
    ClientSide side;
    lua_State* L = side.lua->state->Lua();
    luaL_dostring(L, "P = { count = 0 } function P:Ping(n) self.count = self.count + n end");
    for (auto _ : state)
        for (int i = 0; i < kRecords; ++i)
        {
            lua_getglobal(L, "P");
            lua_getfield(L, -1, "Ping");
            lua_insert(L, -2);
            lua_pushinteger(L, 1);
            if (lua_pcall(L, 2, 0, 0) != LUA_OK)
                lua_pop(L, 1);
        }
    SetRate(state);
}
BENCHMARK(BM_Bare1000LuaPcalls)->Unit(benchmark::kMicrosecond);
} // namespace
