// Running an object script asset: through the state's compiled wrapper
// (parsed once per state) against compiling it for every use.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaState.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace
{
// An object script of typical size: a table of state and a few functions.
const char* const kObjectScript = R"(local Door = {}
Door.__index = Door
local door = setmetatable({
    opened = false,
    angle = 0,
    speed = 90,
    sounds = {open = "door_open", close = "door_close"},
}, Door)

function Door:Open()
    self.opened = true
end

function Door:Close()
    self.opened = false
end

function Door:Update(dt)
    local target = self.opened and 90 or 0
    if self.angle < target then
        self.angle = math.min(target, self.angle + self.speed * dt)
    elseif self.angle > target then
        self.angle = math.max(target, self.angle - self.speed * dt)
    end
end

function Door:OnInteract(player)
    if self.opened then self:Close() else self:Open() end
    return self.opened
end

return door
)";

class ScriptState
{
public:
    ScriptState()
    {
        ke::Assets::AddSource(ke::PathToUtf8(kSystemRoot), "System Scripts", false, false, true, true);
        Open();
    }
    ~ScriptState() { ke::asset::detail::ResetDatabase(); }

    void Open()
    {
        lua.CloseLua();
        lua.OpenLua(std::filesystem::temp_directory_path(), kSystemRoot);
        lua.InitLua();
        lua.DoFile("ke/bootstrap.lua");
        lua.ExitSystemScriptMode();
    }

    ke::LuaState lua{true, nullptr};

private:
    const std::filesystem::path kSystemRoot{KE_SYSTEM_SCRIPT_ROOT};
};

// An asset whose text is already read, so no file is touched.
ke::Asset MakeAsset(const std::string& filepath)
{
    ke::Asset asset("objects/door.lua", filepath, ke::Guid{}, "");
    asset.text = kObjectScript;
    return asset;
}

void BM_ScriptAssetCached(benchmark::State& state)
{
    ScriptState script;
    ke::Asset asset = MakeAsset("/bench/objects/door.lua");
    ke::lua::Object table;
    script.lua.DoFileAsset(&asset, table, "");
    for (auto _ : state)
    {
        bool ok = script.lua.DoFileAsset(&asset, table, "");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ScriptAssetCached);

void BM_ScriptAssetUncached(benchmark::State& state)
{
    ScriptState script;
    ke::lua::Object table;
    int64_t count = 0;
    for (auto _ : state)
    {
        // Every use names another file, so each one compiles the text.
        state.PauseTiming();
        if (++count % 2000 == 0)
            script.Open();
        ke::Asset asset = MakeAsset("/bench/objects/door" + std::to_string(count) + ".lua");
        state.ResumeTiming();
        bool ok = script.lua.DoFileAsset(&asset, table, "");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ScriptAssetUncached);
} // namespace
