// The client's receive path for script RPCs next to its yardstick: one sync
// message of 1,000 RPC records into a script's Lua function (read, looked
// up, arguments decoded, called through the script's safe caller), next to
// 1,000 bare lua_pcall calls of a Lua function with the same argument in
// the same state.
//
// This machine's speed drifts by up to twice over seconds, for both
// workloads alike, so the two benchmarks' ratio moves with the moments each
// one happened to run in; the paired benchmark gives it from the same
// moments.

#include "Core/File/XFile.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Script/ScriptVars.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/SyncApplier.h"
#include "Support/BarePing.h"
#include "Support/Ratio.h"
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
        sync->FlushPendingScripts();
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

// kRecords RPC records of Ping with one argument, the integer 1 in the
// script-RPC argument encoding, to the side's script.
ke::XFile PingMessage(const ClientSide& side)
{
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
    return message;
}

// Every record of `passes` passes reached the script.
void CheckPings(benchmark::State& state, const ClientSide& side, int64_t passes)
{
    lua_State* L = side.lua->state->Lua();
    lua_getglobal(L, "Pings");
    if (lua_tointeger(L, -1) != static_cast<lua_Integer>(passes) * kRecords)
        state.SkipWithError("not every RPC record reached the script");
    lua_pop(L, 1);
}

void BM_Client1000RpcRecordsInOnePass(benchmark::State& state)
{
    ClientSide side;
    ke::XFile message = PingMessage(side);
    for (auto _ : state)
    {
        message.pos = 0;
        side.sync->ApplyMessage(message);
    }
    SetRate(state);
    CheckPings(state, side, state.iterations());
}
BENCHMARK(BM_Client1000RpcRecordsInOnePass)->Unit(benchmark::kMicrosecond);

void BM_Bare1000LuaPcalls(benchmark::State& state)
{
    ClientSide side;
    lua_State* L = side.lua->state->Lua();
    ke::bench::DefineBarePing(L);
    for (auto _ : state)
        ke::bench::BarePingCalls(L, kRecords);
    SetRate(state);
}
BENCHMARK(BM_Bare1000LuaPcalls)->Unit(benchmark::kMicrosecond);

// Both of the above in one state, a pass of each per iteration:
// "bare_over_records" is the bare calls' time over the records'.
void BM_Client1000RpcRecordsNextToBarePcalls(benchmark::State& state)
{
    ClientSide side;
    ke::XFile message = PingMessage(side);
    lua_State* L = side.lua->state->Lua();
    ke::bench::DefineBarePing(L);
    int64_t passes = 0;
    ke::bench::Ratio(
        state, "bare_over_records",
        [&] {
            message.pos = 0;
            side.sync->ApplyMessage(message);
            ++passes;
        },
        [L] { ke::bench::BarePingCalls(L, kRecords); });
    CheckPings(state, side, passes);
}
BENCHMARK(BM_Client1000RpcRecordsNextToBarePcalls)->Unit(benchmark::kMicrosecond);
} // namespace
