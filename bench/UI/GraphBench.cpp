// A Graph of 160 bars, as a frame-time display uses it: each frame one
// sample is pushed (the oldest drops off) and the bars are drawn again into
// the window's draw list, with one threshold line.

#include "Core/Lua/CoreTypes.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIDrawList.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/UITypes.h"
#include "UI/Widget/Graph.h"
#include "UI/Window.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kBars = 160;

void BM_GraphOf160BarsPushedAndDrawn(benchmark::State& state)
{
    RegisterCoreTypes();
    ke::ui::RegisterUITypes();
    ke::ui::UI ui(nullptr);
    ui.Init();
    // No atlas asset: the bars find their glyph among the UI fonts.
    ke::ui::Atlas atlas;
    ke::ui::UIGlyph& solid = *atlas.AddGlyph();
    solid.name = "solid";
    solid.size = {4, 4};
    atlas.size = {256, 256};
    atlas.Prepare();
    ke::ui::SetUIFonts({nullptr, nullptr, nullptr, &solid});

    auto window = std::make_shared<ke::ui::Window>(&ui, nullptr);
    window->mSharedPtr = window;
    auto* graph = static_cast<ke::ui::Graph*>(window->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
    graph->mFrame.rect = {0, 0, 480, 100};
    graph->AddThreshold(0.5F, ke::ui::Graph::kDefaultThresholdColor);
    for (int i = 0; i < kBars; ++i)
        graph->Push(static_cast<float>(i % 17) / 16, {80, 200, 120, 255});
    ke::ui::UIDrawList& list = *window->mDrawList;
    list.EnsureClipTable();
    float sample = 0;
    for (auto _ : state)
    {
        sample = sample > 1 ? 0 : sample + 0.01F;
        graph->Push(sample, {80, 200, 120, 255});
        list.Clear();
        graph->DrawCustom(*window, graph->mFrame);
        benchmark::DoNotOptimize(list.positions.data());
    }
    state.counters["quads"] = static_cast<double>(list.positions.size() / 4);
    window->mDestroyed = true;
    window->Destroy();
    ke::ui::SetUIFonts({});
}
BENCHMARK(BM_GraphOf160BarsPushedAndDrawn)->Unit(benchmark::kMicrosecond);
} // namespace
