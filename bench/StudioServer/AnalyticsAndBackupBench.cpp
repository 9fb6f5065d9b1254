// The server's file and report paths next to yardsticks: one analytics
// event of 64 property values from its Lua table to the event's JSON next
// to RapidJSON's Writer writing the same values, and a backup of a Corvane
// of 500 files next to std::filesystem::copy of the same tree.

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/Server/AnalyticsJson.h"
#include "Studio/Server/Server.h"
#include "Support/NullServerStream.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
namespace fs = std::filesystem;

// 64 values: 16 integers, 16 doubles, 16 strings and 16 booleans.
const char* kProperties = R"(
    local t = {}
    for i = 1, 16 do
        t['int' .. i] = i * 1000
        t['real' .. i] = i + 0.25
        t['text' .. i] = 'value number ' .. i
        t['flag' .. i] = i % 2 == 0
    end
    return t)";

// The Lua script runs once, before the timed loop, so building the table is not measured. Each
// iteration pays for two steps: the table becomes JSON text in propertiesJson, then the whole
// event is turned into JSON around it.
void BM_AnalyticsEventToJson(benchmark::State& state)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    // Declared after the Lua state, so the reference is destroyed before the state it points into.
    const ke::lua::Reference table = lua.Run(kProperties).values.at(0);
    lua_State* L = lua.Lua();
    ke::studio::AnalyticsEvent event{"0123456789abcdef0123456789abcdef", "level_complete", "p-7", {}};
    for (auto _ : state)
    {
        // Push leaves the table on top of the stack, where index -1 finds it. The pop afterwards
        // balances the push; without it the stack would grow by one slot per iteration.
        table.Push(L);
        event.propertiesJson = ke::studio::PropertiesToJson(L, -1);
        lua_pop(L, 1);
        benchmark::DoNotOptimize(ke::studio::AnalyticsEventToJson(event));
    }
}
BENCHMARK(BM_AnalyticsEventToJson)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonWriterSameValues(benchmark::State& state)
{
    for (auto _ : state)
    {
        // A fresh buffer and writer per iteration, so the yardstick's time includes growing the
        // output from nothing.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("source_event_id");
        writer.String("0123456789abcdef0123456789abcdef");
        writer.Key("name");
        writer.String("level_complete");
        writer.Key("presence_id");
        writer.String("p-7");
        writer.Key("properties");
        writer.StartObject();
        for (int i = 1; i <= 16; ++i)
        {
            // The names and texts are put together inside the timed loop and count towards the
            // yardstick. For i = 3 the four members are int3: 3000, real3: 3.25, text3: "value
            // number 3" and flag3: false, the same values the Lua script makes.
            const std::string n = std::to_string(i);
            writer.Key(("int" + n).c_str());
            writer.Int64(i * 1000);
            writer.Key(("real" + n).c_str());
            writer.Double(i + 0.25);
            writer.Key(("text" + n).c_str());
            writer.String(("value number " + n).c_str());
            writer.Key(("flag" + n).c_str());
            writer.Bool(i % 2 == 0);
        }
        writer.EndObject();
        writer.EndObject();
        benchmark::DoNotOptimize(buffer.GetString());
    }
}
BENCHMARK(BM_RapidJsonWriterSameValues)->Unit(benchmark::kMicrosecond);

// A persist folder whose Corvane holds 500 files of 4 KiB in 10 folders.
struct BackupWorld
{
    BackupWorld()
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        // The process id keeps two runs at the same time out of each other's folder; remove_all
        // clears what an earlier process with the same id may have left.
        base = fs::temp_directory_path() / ("AnalyticsAndBackupBench-" + std::to_string(getpid()));
        fs::remove_all(base);
        const std::string bytes(4096, 'b');
        for (int folder = 0; folder < 10; ++folder)
            for (int file = 0; file < 50; ++file)
            {
                const fs::path path =
                    base / "persist/Corvane" / ("Folder" + std::to_string(folder)) / ("f" + std::to_string(file));
                // Runs for each file but makes a folder only for the first of its 50. The
                // temporary stream below closes at the end of its statement, so each file is
                // complete before the next one starts.
                fs::create_directories(path.parent_path());
                std::ofstream(path, std::ios::binary) << bytes;
            }
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath(base / "app");
        context.SetPersistFolder(base / "persist");
        // The context is handed the address of a member, so this world must stay in place until
        // its destructor has put the old pointer back.
        context.SetCommandLine(&commandLine);
    }
    // The context outlives this world: later benchmarks of the process must
    // not read its command line or folders once they are gone.
    ~BackupWorld()
    {
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetCommandLine(previous.commandLine);
        context.SetAppDataPath(previous.appData);
        context.SetPersistFolder(previous.persist);
        fs::remove_all(base);
    }

    // Empties the persist folder of everything but Corvane, the source of the next iteration, so
    // no backup's name has to be known here.
    void RemoveBackups() const
    {
        for (const auto& entry : fs::directory_iterator(base / "persist"))
            if (entry.path().filename() != "Corvane")
                fs::remove_all(entry.path());
    }

    // The member initializers run before the constructor's body, so this holds the context's
    // settings from before the body replaces them.
    struct Saved
    {
        const ke::CommandLine* commandLine = ke::studio::GetContext().GetCommandLine();
        ke::FilePath appData = ke::studio::GetContext().GetAppDataPath();
        ke::FilePath persist = ke::studio::GetContext().GetPersistFolder();
    } previous;
    ke::CommandLine commandLine;
    fs::path base;
};

void BM_BackupCorvane500Files(benchmark::State& state)
{
    // Declared before the server, so the server is destroyed first, while the context still points
    // to this world's folders and command line.
    BackupWorld world;
    ke::studio::Server server;
    // Start-up makes no network stream of its own when it has one.
    server.SetStream(std::make_unique<ke::bench::NullServerStream>());
    server.Init();
    for (auto _ : state)
    {
        server.BackupCorvane();
        // Deleting the backup stays out of the measured time, and each iteration starts with
        // Corvane alone in the persist folder.
        state.PauseTiming();
        world.RemoveBackups();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BackupCorvane500Files)->Unit(benchmark::kMillisecond);

void BM_FilesystemCopySameTree(benchmark::State& state)
{
    BackupWorld world;
    for (auto _ : state)
    {
        // The copy lands beside Corvane, where RemoveBackups finds it. It has to be gone before
        // the next iteration: without an overwrite or skip option, fs::copy throws on files that
        // already exist.
        fs::copy(world.base / "persist/Corvane", world.base / "persist/Copy", fs::copy_options::recursive);
        state.PauseTiming();
        world.RemoveBackups();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FilesystemCopySameTree)->Unit(benchmark::kMillisecond);
} // namespace
