// The per-state registration next to a bare Lua state with the standard
// libraries; a reload of the client's Lua state; enum lookups both ways
// next to a std::unordered_map of the same pairs.

#include "Core/Asset/Assets.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/LogSetup.h"
#include "Studio/App/Context.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Client/Client.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Errors only on the console, and the program's types.
void Prepare()
{
    ke::SetLogLevel(ke::CoreMessageLevel::Error);
    // Benchmark functions can be entered several times in a process, so this registration is
    // repeated and has to tolerate it.
    ke::studio::RegisterCoreTypes();
}

// Lua reports its heap in two parts, whole KiB and the remaining bytes below 1024: 23 and 512 give
// 23.5.
double HeapKiB(lua_State* L)
{
    return lua_gc(L, LUA_GCCOUNT) + lua_gc(L, LUA_GCCOUNTB) / 1024.0;
}

// The baseline for BM_LuaRegStudio: creating, opening the libraries and closing are all timed.
void BM_BareLuaState(benchmark::State& state)
{
    double heap = 0.0;
    for (auto _ : state)
    {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        // Read before lua_close, while the state still exists; the counter shows the last
        // iteration's value.
        heap = HeapKiB(L);
        lua_close(L);
    }
    state.counters["LuaHeapKiB"] = heap;
}
BENCHMARK(BM_BareLuaState);

void BM_LuaRegStudio(benchmark::State& state)
{
    Prepare();
    // Argument 1 registers for the client and 0 for the other side; the two flags passed below are
    // always opposites.
    const bool client = state.range(0) != 0;
    double heap = 0.0;
    for (auto _ : state)
    {
        // Destroyed at the end of each iteration, so closing the state is timed here as in the
        // bare benchmark.
        ke::lua::State lua;
        luaL_openlibs(lua.Lua());
        ke::studio::LuaReg_Studio(lua, client, !client);
        heap = HeapKiB(lua.Lua());
    }
    state.counters["LuaHeapKiB"] = heap;
}
BENCHMARK(BM_LuaRegStudio)->Arg(1)->Arg(0)->ArgName("client");

// A client over folders of its own below the temporary folder, with the
// system scripts and a Corvane of a few script files.
void BM_ReloadClientLua(benchmark::State& state)
{
    Prepare();
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "ke-reload-bench";
    // The folder name is fixed, so an interrupted run may have left files behind, and copy_file
    // fails on a target that already exists. Two processes running this at once would disturb each
    // other.
    fs::remove_all(root);
    fs::create_directories(root / "app/Studio/Script/ke");
    fs::create_directories(root / "user");
    for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
        fs::copy_file(fs::path(KE_SYSTEM_SCRIPT_ROOT) / "ke" / name, root / "app/Studio/Script/ke" / name);
    ke::studio::Context& context = ke::studio::GetContext();
    context.SetAppDataPath((root / "app").string());
    context.SetUserDataPath((root / "user").string());
    ke::Assets::AddSource((root / "app").string(), "AppData bench", false, false, true, true);
    ke::studio::Client::SetLuaRegistration(&ke::studio::LuaReg_Studio);
    {
        // The inner scope destroys the client before its folders are deleted.
        ke::studio::Client client;
        // The first start is done before the loop, so only reloads are timed.
        client.Init(false);
        for (auto _ : state)
            client.ReloadClientLua();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ReloadClientLua)->Unit(benchmark::kMillisecond);

// The 51 names of the vertex component formats, both ways.
struct Pairs
{
    // names and values run in parallel: the same index holds one pair, in the registry's order.
    std::vector<std::string> names;
    std::vector<int64_t> values;
    std::unordered_map<std::string, int64_t> byName;
    std::unordered_map<int64_t, std::string> byValue;
};

// Built once, on the first call, and kept until the program ends, so the reference stays valid.
// Prepare has to come first, because the lookup of type 1036 needs the registered types.
const Pairs& FormatPairs()
{
    static const Pairs pairs = [] {
        Prepare();
        Pairs made;
        const KETypeInfo* info = KETypeGetInfo(1036);
        for (const int64_t value : info->enumValues)
        {
            // Throws if a listed value has no name, so a gap in the registry shows up before
            // anything is timed.
            const std::string& name = info->enumNameByValue.at(value);
            made.names.push_back(name);
            made.values.push_back(value);
            made.byName.emplace(name, value);
            made.byValue.emplace(value, name);
        }
        return made;
    }();
    return pairs;
}

// The type lookup sits inside the loop on purpose of measurement: each name pays for finding the
// type and then the name, while the plain map pays for the name alone. The result of find is used
// unchecked, which relies on the registry's two maps holding the same pairs.
void BM_EnumNameToValueRegistry(benchmark::State& state)
{
    const Pairs& pairs = FormatPairs();
    int64_t sum = 0;
    for (auto _ : state)
        for (const std::string& name : pairs.names)
            sum += KETypeGetInfo(1036)->enumValueByName.find(name)->second;
    // Using the sum keeps the compiler from dropping the lookups.
    benchmark::DoNotOptimize(sum);
    // Counts single lookups, so the reported rate is per name and not per pass over the list.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.names.size()));
}
BENCHMARK(BM_EnumNameToValueRegistry);

void BM_EnumNameToValueUnorderedMap(benchmark::State& state)
{
    const Pairs& pairs = FormatPairs();
    int64_t sum = 0;
    for (auto _ : state)
        for (const std::string& name : pairs.names)
            sum += pairs.byName.find(name)->second;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.names.size()));
}
BENCHMARK(BM_EnumNameToValueUnorderedMap);

void BM_EnumValueToNameRegistry(benchmark::State& state)
{
    const Pairs& pairs = FormatPairs();
    size_t length = 0;
    // Adding up lengths uses each returned name without this loop storing it.
    for (auto _ : state)
        for (const int64_t value : pairs.values)
            length += KETypeEnumValueName(1036, value).size();
    benchmark::DoNotOptimize(length);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.values.size()));
}
BENCHMARK(BM_EnumValueToNameRegistry);

// Only the length of the string held in the map is read, so no string is copied here.
void BM_EnumValueToNameUnorderedMap(benchmark::State& state)
{
    const Pairs& pairs = FormatPairs();
    size_t length = 0;
    for (auto _ : state)
        for (const int64_t value : pairs.values)
            length += pairs.byValue.find(value)->second.size();
    benchmark::DoNotOptimize(length);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pairs.values.size()));
}
BENCHMARK(BM_EnumValueToNameUnorderedMap);
} // namespace
