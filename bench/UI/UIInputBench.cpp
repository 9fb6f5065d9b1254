// Input routing of the UI manager: one mouse motion handed to OnSDLEvent
// over 50 windows of 20 boxes each, the pointer moving from box to box
// (hit test through the stacking order, hover end and begin, cursor
// request) and, for comparison, staying over one box.

#include "UI/UI.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include "Core/Lua/CoreTypes.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr TVector2<float> kScreen{1920, 1080};

class Box : public ke::ui::Widget
{
public:
    using Widget::Widget;
};

// Ten windows a row, five rows, each 150 x 200 units of 20 boxes, 30 x 20
// units, flowing in lines of five.
struct Windows
{
    Windows()
    {
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        ui.Init();
        ui.Update(kScreen);
        ui.SetScale(1);
        ui.SetInputActive(true);
        for (int w = 0; w < 50; ++w)
        {
            ke::ui::Window* window = ui.AddWindow("Window " + std::to_string(w));
            window->SetHeader(false);
            window->mFrame.SetPos({static_cast<float>(w % 10) * 190, static_cast<float>(w / 10) * 210});
            window->mFrame.SetSizeAndSizing({150, 200}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
            for (int i = 0; i < 20; ++i)
            {
                auto box = std::make_shared<Box>(window);
                box->mSharedPtr = box;
                window->AddExisting(box.get(), nullptr, false, true);
                box->mFrame.SetSizeAndSizing({30, 20}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
            }
        }
        ui.Update(kScreen);
        for (const auto& window : ui.mWindows)
            for (const auto& box : window->mChildren)
            {
                const auto& r = box->mFrame.rect;
                points.push_back({(r[0] + r[2]) / 2, (r[1] + r[3]) / 2});
            }
    }

    static SDL_Event Motion(TVector2<float> p)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(p.x);
        event.motion.y = static_cast<Sint32>(p.y);
        return event;
    }

    ke::ui::UI ui{nullptr};
    std::vector<TVector2<float>> points;
};

void BM_MouseMotionOverFiftyWindows(benchmark::State& state)
{
    Windows setup;
    std::vector<SDL_Event> events;
    for (const TVector2<float>& p : setup.points)
        events.push_back(Windows::Motion(p));
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(setup.ui.OnSDLEvent(events[next]));
        next = (next + 7) % events.size();
    }
    state.counters["windows"] = 50;
    state.counters["boxes"] = static_cast<double>(events.size());
}
BENCHMARK(BM_MouseMotionOverFiftyWindows)->Unit(benchmark::kMicrosecond);

void BM_MouseMotionOverOneBox(benchmark::State& state)
{
    Windows setup;
    const SDL_Event event = Windows::Motion(setup.points.front());
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.ui.OnSDLEvent(event));
    state.counters["windows"] = 50;
}
BENCHMARK(BM_MouseMotionOverOneBox)->Unit(benchmark::kMicrosecond);
} // namespace
