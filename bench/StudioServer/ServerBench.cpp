// The server session's hot paths next to yardsticks: a frame with 32
// clients sending 60 messages a second each; one client RPC record
// through the receive path (sync message to the script's Lua function) next
// to a bare lua_pcall of a Lua function with the same argument; composing
// the LuaScripts chunk of 64 scripts of 4 KiB next to ZSTD_compress at level
// 5 on the same bytes; and the server program from its start to "Fully
// started, loaded and running" on the shipped demo Corvane.

#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Time/Clock.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"
#include "Support/BarePing.h"
#include "Support/NullServerStream.h"
#include "Studio/Server/ServerScriptSync.h"

#include <benchmark/benchmark.h>
#include <lua.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A server over a Corvane of one synced script and `scripts` more script
// files, loaded as the server app loads it.
struct ServerWorld
{
    explicit ServerWorld(int scripts)
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        base = fs::temp_directory_path() / ("ServerBench-" + std::to_string(getpid()) + "-" + std::to_string(scripts));
        fs::remove_all(base);
        const fs::path data = base / "Data";
        const fs::path corvane = data / "Sdk/Corvane";
        WriteText(data / "Studio/Script/ke/errorHandler.lua",
                  "errHandler = {}\nfunction __callSafely(f, ...) return f(...) end\n");
        WriteText(corvane / "Scripts/bench.lua",
                  "local B = {}\nB.count = 0\nfunction B:Ping(n) self.count = self.count + n end\nreturn B\n");
        std::string filler(4096, '-');
        for (int i = 0; i < scripts; ++i)
            WriteText(corvane / ("Scripts/file" + std::to_string(i) + ".lua"),
                      "-- " + std::to_string(i) + "\n--[[" + filler + "]]\nreturn {}\n");
        WriteText(corvane / "Scenes/InitScene.keScene",
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<kelvora><Scene><Objects><Name>Root</Name>"
                  "<Active>true</Active><Save>true</Save><Components/><ChildObjects><v><Name>Bench</Name>"
                  "<Active>true</Active><Save>true</Save><Components><v type=\"Script\"><active>true</active>"
                  "<Name>bench</Name><Priority>0</Priority><Sync>true</Sync><File>Scripts/bench.lua</File></v>"
                  "</Components><ChildObjects/></v></ChildObjects></Objects></Scene></kelvora>\n");
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath(data);
        context.SetCommandLine(&commandLine);
        ke::Assets::AddSource(data.generic_string(), "App Data", false, true, true, false);
        server = std::make_unique<ke::studio::Server>();
        server->CreateScene(nullptr);
        server->RegisterLua();
        server->ScheduleLoadCorvane();
        server->CheckLoadScene();
        server->GetScene()->OnUpdate();
        for (const auto& object : server->GetScene()->GetRoot()->GetChildren())
            for (const auto& component : object->GetComponents())
                if (component->GetType() == 703)
                    script = component->GetUid();
        auto stream = std::make_unique<ke::bench::NullServerStream>();
        for (uint64_t id = 1; id <= kProbes; ++id)
            stream->clients.push_back(id);
        server->SetStream(std::move(stream));
        for (uint64_t id = 1; id <= kProbes; ++id)
            server->OnServerStateChanged({id, "", ke::network::IKvServer::StateSignal::ClientConnected, {}});
        server->CheckProcessConnections();
        // What every new client owes goes out once, before the measurements.
        server->SendMessages();
    }

    static constexpr uint32_t kProbes = 32;
    ~ServerWorld()
    {
        server.reset();
        fs::remove_all(base);
    }

    ke::CommandLine commandLine;
    fs::path base;
    std::unique_ptr<ke::studio::Server> server;
    ke::Guid script;
};

// One per process: the asset database keeps its sources.
ServerWorld& World()
{
    static ServerWorld world(64);
    return world;
}

constexpr int kRecords = 256;

void BM_RpcRecordDispatch(benchmark::State& state)
{
    ServerWorld& world = World();
    ke::XFile message;
    message.WriteUInt32(ke::kSyncMessageTag);
    message.WriteUInt32(0);
    message.WriteUInt32(world.server->GetLuaStateCounter());
    for (int i = 0; i < kRecords; ++i)
    {
        message.WriteUInt16(5);
        world.script.SaveXFile(message.data);
        message.WritePackedString("Ping");
        message.WriteUInt8(1);
        ke::XFile args;
        args.WriteUInt8(1);
        args.WriteUInt16(6);
        args.WriteUInt64(1);
        message.WriteString(args.data);
    }
    for (auto _ : state)
    {
        message.pos = 0;
        const uint32_t applied = ke::studio::ReceiveSyncMessage(*world.server->GetScene(), world.server->GetLua(), 1, message);
        benchmark::DoNotOptimize(applied);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["ns per record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_RpcRecordDispatch)->Unit(benchmark::kMicrosecond);

void BM_BareLuaPcall(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ke::bench::DefineBarePing(L);
    for (auto _ : state)
        ke::bench::BarePingCalls(L, kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.counters["ns per record"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRecords), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
    lua_close(L);
}
BENCHMARK(BM_BareLuaPcall)->Unit(benchmark::kMicrosecond);

void BM_LuaScriptsComposition(benchmark::State& state)
{
    ServerWorld& world = World();
    const std::shared_ptr<ke::studio::ClientContext> context = world.server->FindClientContext(1);
    size_t bytes = 0;
    for (auto _ : state)
    {
        // Only the scripts chunk is due: the Hello went with the join.
        context->SendAllScriptsWithoutHello();
        ke::XFile message;
        context->GetMessageToSend(message);
        bytes = message.data.size();
        benchmark::DoNotOptimize(message.data.data());
    }
    state.counters["message bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LuaScriptsComposition)->Unit(benchmark::kMillisecond);

void BM_ZstdLevel5SameBytes(benchmark::State& state)
{
    ServerWorld& world = World();
    // The scratch bytes the chunk compresses: each file's meta record, path
    // and text.
    std::string scratch;
    for (const auto& asset : ke::Assets::ListFolderByExtension(world.server->GetCorvaneFolderText(), "lua"))
    {
        asset->meta.XSave(scratch);
        ke::XFile part;
        part.WritePackedString(asset->relpath);
        part.WritePackedString(asset->GetText());
        scratch += part.data;
    }
    std::string out(ZSTD_compressBound(scratch.size()), '\0');
    for (auto _ : state)
    {
        const size_t size = ZSTD_compress(out.data(), out.size(), scratch.data(), scratch.size(), 5);
        benchmark::DoNotOptimize(size);
    }
    state.counters["input bytes"] = static_cast<double>(scratch.size());
}
BENCHMARK(BM_ZstdLevel5SameBytes)->Unit(benchmark::kMillisecond);

// One server frame with 32 clients that each send 60 UI messages a second
// at 60 frames a second: one message per client per frame (a
// ProductAnalytics chunk), received, delivered in order and answered by the
// late update's send (pings and the per-client updates included).
void BM_FrameWith32Clients(benchmark::State& state)
{
    ServerWorld& world = World();
    ke::studio::Server& server = *world.server;
    std::vector<uint32_t> next(ServerWorld::kProbes + 1, 0);
    for (uint64_t id = 1; id <= ServerWorld::kProbes; ++id)
        next[id] = server.FindClientContext(id)->GetExpectedMessageId();
    for (auto _ : state)
    {
        for (uint64_t id = 1; id <= ServerWorld::kProbes; ++id)
        {
            ke::XFile message;
            message.WriteUInt32(ke::studio::kUIMessageTag);
            message.WriteUInt32(next[id]++);
            message.WriteUInt16(3);
            message.WriteUInt32(1);
            message.WriteUInt32(2);
            server.OnServerMessage(id, ke::NetMsgType::Normal, {}, message);
        }
        server.EarlyUpdate();
        server.Update();
        server.LateUpdate();
    }
}
BENCHMARK(BM_FrameWith32Clients)->Unit(benchmark::kMicrosecond);

// The program, from its start until the load is done, on a copy of the
// build's demo Corvane; the exit follows with the auto-exit timer.
void BM_ServerStartToFullyLoaded(benchmark::State& state)
{
    const fs::path program = fs::path(KE_KELVORA_SERVER_PATH);
    const fs::path demo = program.parent_path() / "Data/Sdk/Corvane";
    for (auto _ : state)
    {
        const fs::path work = fs::temp_directory_path() / ("ServerBenchStart-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "empty");
        fs::copy(demo, work / "Corvane", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& entry : fs::recursive_directory_iterator(work / "Corvane"))
            if (entry.is_symlink())
            {
                const fs::path target = fs::read_symlink(entry.path());
                fs::remove(entry.path());
                fs::copy_file(target, entry.path());
            }
        const std::string command = "cd '" + work.string() + "' && XDG_DATA_HOME='" + work.string() +
                                    "/xdg' '" + program.string() + "' --windowless 1 --force-stdout-logsink 1" +
                                    " --use-persist-folder '" + work.string() + "' --server-port 47700" +
                                    " --common-assets-path '" + work.string() + "/empty' --auto-exit-after 1";
        const double start = ke::SecondsSinceStartup();
        FILE* pipe = popen(command.c_str(), "r");
        char line[4096];
        double loaded = 0.0;
        while (pipe && fgets(line, sizeof line, pipe))
            if (loaded == 0.0 && std::string(line).find("Server::CheckLoadScene - Done") != std::string::npos)
                loaded = ke::SecondsSinceStartup() - start;
        if (pipe)
            pclose(pipe);
        state.SetIterationTime(loaded);
        fs::remove_all(work);
    }
}
BENCHMARK(BM_ServerStartToFullyLoaded)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace
