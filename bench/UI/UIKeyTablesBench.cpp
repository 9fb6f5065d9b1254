// A `UI.Key.A` read from a window script next to a hand-written
// lua_CFunction that does the same lookup (SDL's key name to a keycode,
// then the held set) on a bare userdata: counter "key_vs_cfunction", their
// time over ours (above 1: ours is faster).

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/UITypes.h"

#include "Support/Ratio.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <string>

namespace
{
// The loop runs inside Lua, which spreads the cost of entering Lua from C++ over this many reads.
constexpr int kReads = 10000;

// Serves as __index: the userdata is at stack index 1 and the key name at 2. For "A" SDL gives the
// keycode of the lower-case letter, 97, which is then looked up in the held set. An unknown name
// raises a Lua error, and luaL_error does not return.
int RawKeyIndex(lua_State* L)
{
    const SDL_Keycode code = SDL_GetKeyFromName(lua_tostring(L, 2));
    if (code == SDLK_UNKNOWN)
        return luaL_error(L, "Unknown key name: %s", lua_tostring(L, 2));
    lua_pushboolean(L, ke::Input::Instance().RoutedKeysHeld().contains(static_cast<uint32_t>(code)));
    return 1;
}

void BM_KeyRead(benchmark::State& state)
{
    RegisterCoreTypes();
    ke::ui::RegisterUITypes();
    const ke::FilePath root(KE_SYSTEM_SCRIPT_ROOT);
    ke::Assets::AddSource(ke::PathToUtf8(root), "System Scripts", false, false, true, true);
    ke::LuaState lua(false, nullptr);
    lua.OpenLua(root, root);
    const ke::lua::StateView view(lua.state->Lua());
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(view, false);
    ke::ui::UI::LuaReg(view, true);
    lua.InitLua();
    {
        // The inner scope ends the manager's life, and that of the two function handles, before
        // CloseLua.
        ke::ui::UI ui(&lua);
        ui.Init();
        view.Set("UI", &ui);
        lua_State* L = lua.state->Lua();
        // One byte with no user values: the block exists to carry the metatable. The calls below
        // pop what they push, so the stack ends as it began.
        lua_newuserdatauv(L, 1, 0);
        lua_newtable(L);
        lua_pushcfunction(L, &RawKeyIndex);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_setglobal(L, "RawKey");
        // Each chunk returns a closure, so compiling stays outside the timing. The first "end"
        // added below closes the loop, the second the function.
        const std::string loop = "return function() for i = 1, " + std::to_string(kReads) + " do local held = ";
        const auto ours = lua.DoScript(loop + "UI.Key.A end end").values.front().As<ke::lua::Function>();
        const auto theirs = lua.DoScript(loop + "RawKey.A end end").values.front().As<ke::lua::Function>();
        // UI.Key.A takes one index step more than RawKey.A, as Key is itself read from UI.
        ke::bench::Ratio(state, "key_vs_cfunction", [&] { ours.Call(); }, [&] { theirs.Call(); });
        state.SetItemsProcessed(int64_t(state.iterations()) * kReads);
        ui.ResetLuaState();
    }
    lua.CloseLua();
}
BENCHMARK(BM_KeyRead)->Unit(benchmark::kMillisecond);
} // namespace
