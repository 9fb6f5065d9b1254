// The core Lua registration runs for every new Lua state, and scripts
// reload by opening a new state: a bare state against one with the core
// classes, as a client state (with the Input class) and as a server state.

#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaState.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace
{
const std::filesystem::path kSystemRoot{KE_SYSTEM_SCRIPT_ROOT};

void OpenState(benchmark::State& state, bool registerCore, bool client)
{
    RegisterCoreTypes();
    for (auto _ : state)
    {
        ke::LuaState lua(!client, nullptr);
        lua.OpenLua(std::filesystem::temp_directory_path(), kSystemRoot);
        if (registerCore)
        {
            ke::LuaDocClass::LuaDocBegin();
            ke::LuaReg_Core(lua, client);
        }
        benchmark::DoNotOptimize(lua.state);
        lua.CloseLua();
    }
}

void BM_OpenBareState(benchmark::State& state)
{
    OpenState(state, false, false);
}
BENCHMARK(BM_OpenBareState);

void BM_OpenStateWithCoreRegistration_Client(benchmark::State& state)
{
    OpenState(state, true, true);
}
BENCHMARK(BM_OpenStateWithCoreRegistration_Client);

void BM_OpenStateWithCoreRegistration_Server(benchmark::State& state)
{
    OpenState(state, true, false);
}
BENCHMARK(BM_OpenStateWithCoreRegistration_Server);
} // namespace
