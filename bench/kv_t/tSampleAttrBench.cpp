// The hyperuniform normal set: how long generating it takes (what a run
// without the set file pays at start-up), and how fast 16-bit normal codes
// decode.

#include "kv_t/tSampleAttr.h"
#include "kv_t/tSampleAttrInternal.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using namespace KE_SAMPLE_ATTR;

// All nine levels (65,535 directions) and their quantisation into entries.
void BM_HUSetGeneration(benchmark::State& state)
{
    for (auto _ : state)
    {
        _DirSetHelper helper;
        if (helper.PrepareSet(kvHUSetMinPow, kvHUSetMaxPow, 0) != 0)
        {
            state.SkipWithError("generation failed");
            break;
        }
        _HUSet::QuantizeFromHelper(helper);
        benchmark::DoNotOptimize(_HUSet::entries[kvHUSetEntries - 1]);
    }
}
BENCHMARK(BM_HUSetGeneration)->Unit(benchmark::kSecond)->Iterations(1);

// The first level alone (255 directions), for a quick comparison between runs.
void BM_HUSetFirstLevel(benchmark::State& state)
{
    for (auto _ : state)
    {
        _DirSetHelper helper;
        benchmark::DoNotOptimize(helper.PrepareSet(kvHUSetMinPow, kvHUSetMinPow, 0));
    }
}
BENCHMARK(BM_HUSetFirstLevel)->Unit(benchmark::kMillisecond);

// Every 16-bit code once per iteration; items are decoded normals.
void BM_N16DecodeNormal(benchmark::State& state)
{
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (uint32_t code = 0; code < 0x10000; ++code)
        {
            const KvVec3f n = _N16Sample::DecodeNormal(static_cast<uint16_t>(code));
            sum += n.x + n.y + n.z;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_N16DecodeNormal);
} // namespace
