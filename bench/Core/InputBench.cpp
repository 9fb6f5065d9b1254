// One input frame with 1,000 events: recorded from the poll, walked by the
// routing pass into the game-side state, and read back, natively the way
// the script API's event list reads the records, and by a client script
// through Input:GetEvents.

#include "Core/Lua/CoreTypes.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputRouting.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
constexpr int kEventsPerFrame = 1000;

// A busy frame: mostly mouse motion, with key and button presses and their
// releases, and some wheel steps; every press is released in the frame.
std::vector<SDL_Event> BusyFrame()
{
    std::vector<SDL_Event> events;
    for (int i = 0; static_cast<int>(events.size()) < kEventsPerFrame; ++i)
    {
        SDL_Event event;
        std::memset(&event, 0, sizeof event);
        switch (i % 10)
        {
        case 0:
        case 1:
            event.type = i % 10 == 0 ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.keysym.scancode = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (i / 10) % 26);
            event.key.keysym.sym = SDLK_a + (i / 10) % 26;
            break;
        case 2:
        case 3:
            event.type = i % 10 == 2 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.button = static_cast<uint8_t>(1 + (i / 10) % 3);
            event.button.x = i % 1280;
            event.button.y = i % 720;
            break;
        case 4:
            event.type = SDL_MOUSEWHEEL;
            event.wheel.y = 1;
            break;
        default:
            event.type = SDL_MOUSEMOTION;
            event.motion.x = i % 1280;
            event.motion.y = i % 720;
            event.motion.xrel = 1;
            event.motion.yrel = -1;
            break;
        }
        events.push_back(event);
    }
    return events;
}

void BM_InputFrameRecordRouteAndRead(benchmark::State& state)
{
    const std::vector<SDL_Event> frame = BusyFrame();
    ke::Input input;
    ke::InputRouter router(input);
    for (auto _ : state)
    {
        input.SetWindowSize(1280, 720);
        input.BeginFrame();
        for (const SDL_Event& event : frame)
            input.RecordEvent(event);
        router.RouteEvents(ke::Recti{}, {});

        int64_t seen = 0;
        for (const auto& record : input.Events())
            seen += static_cast<int64_t>(record->event.type) + (record->gameFocused ? 1 : 0);
        benchmark::DoNotOptimize(seen);
    }
    benchmark::DoNotOptimize(input.MouseWheel());
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}
BENCHMARK(BM_InputFrameRecordRouteAndRead)->Unit(benchmark::kMicrosecond);

// What a client script does with the frame's list: every event table, its
// kind and the fields of its kind.
const char* const kReadEvents = R"(return function()
    local keys, buttons, moved = 0, 0, 0
    for _, e in ipairs(Input:GetEvents()) do
        local kind = e.event
        if kind == "KeyDown" or kind == "KeyUp" then
            if e.key == "A" then keys = keys + 1 end
        elseif kind == "MouseButtonDown" or kind == "MouseButtonUp" then
            buttons = buttons + e.button
        elseif kind == "MouseMove" then
            moved = moved + e.percPos.x
        end
    end
    return keys + buttons + moved
end)";

void BM_InputFrameReadByScriptThroughGetEvents(benchmark::State& state)
{
    RegisterCoreTypes();
    const std::vector<SDL_Event> frame = BusyFrame();
    ke::Input input;
    ke::InputRouter router(input);
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(ke::lua::StateView(lua.Lua()), true);
    lua.Set("Input", &input);
    ke::lua::ProtectedResult compiled = lua.Run(kReadEvents);
    if (!compiled.ok || compiled.values.empty())
    {
        state.SkipWithError(compiled.error.c_str());
        return;
    }
    const auto readEvents = compiled.values.front().As<ke::lua::Function>();
    for (auto _ : state)
    {
        input.SetWindowSize(1280, 720);
        input.BeginFrame();
        for (const SDL_Event& event : frame)
            input.RecordEvent(event);
        router.RouteEvents(ke::Recti{}, {});
        ke::lua::ProtectedResult result = readEvents.Call();
        if (!result.ok)
        {
            state.SkipWithError(result.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kEventsPerFrame);
}
BENCHMARK(BM_InputFrameReadByScriptThroughGetEvents)->Unit(benchmark::kMicrosecond);
} // namespace
