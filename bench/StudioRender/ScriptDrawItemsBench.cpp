// The atlas billboards' per-view work on the null back end: the update of
// 10,000 billboards (distances to the eye, the far-to-near sort and the
// upload of the 48-byte records) next to std::sort of the same records by
// distances already known. Both start every iteration from the same
// shuffled copy; the ratio is what the distances and the upload add to the
// sort.
//
//   build/release/bin/StudioRenderBench --benchmark_filter=Billboard --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Renderer/Renderer.h"
#include "Studio/Render/ScriptDrawItems.h"
#include "Support/BenchRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int kBillboards = 10000;

using ke::bench::NullRenderer;

// The billboards in a fixed random order, distances from the origin filled.
const std::vector<ke::studio::BillboardInstance>& Shuffled()
{
    static const std::vector<ke::studio::BillboardInstance> entries = [] {
        std::mt19937 random(78);
        std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
        ke::studio::BillboardObject maker;
        for (int i = 0; i < kBillboards; ++i)
            maker.AddBillboard(i % 16, coordinate(random), coordinate(random), coordinate(random), 1, 1, 1, 1, 1, 0);
        for (ke::studio::BillboardInstance& entry : maker.entries)
            entry.distanceSquared = entry.position[0] * entry.position[0] + entry.position[1] * entry.position[1] +
                                    entry.position[2] * entry.position[2];
        return maker.entries;
    }();
    return entries;
}

void BillboardSortAndUpload(benchmark::State& state)
{
    if (NullRenderer() == nullptr)
    {
        state.SkipWithError("the null back end did not start");
        return;
    }
    const std::vector<ke::studio::BillboardInstance>& source = Shuffled();
    ke::studio::BillboardObject object;
    for (auto _ : state)
    {
        object.entries = source;
        benchmark::DoNotOptimize(object.UpdateViewport(0));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBillboards);
}

void BillboardStdSort(benchmark::State& state)
{
    const std::vector<ke::studio::BillboardInstance>& source = Shuffled();
    std::vector<ke::studio::BillboardInstance> entries;
    for (auto _ : state)
    {
        entries = source;
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.distanceSquared > b.distanceSquared; });
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBillboards);
}
} // namespace

BENCHMARK(BillboardSortAndUpload);
BENCHMARK(BillboardStdSort);
