// The memory watch: the detector's frame step when nothing is due next to one
// read of the clock it uses (the ratio is its cost over the bare read), one
// measurement over the process's pools, and one GetLogCounters into a Lua
// table.

#include "Core/Script/Bind/LuaBind.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/Scene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;

double ClockSeconds()
{
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ClockRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ClockSeconds());
}
BENCHMARK(BM_ClockRead);

void BM_DetectorUpdateNothingDue(benchmark::State& state)
{
    Detector detector(1.0, 1.0, &ClockSeconds);
    detector.mEarlyState.mTriggerTimestampS = -1.0;
    detector.mLateState.mTriggerTimestampS = -1.0;
    for (auto _ : state)
        detector.Update();
}
BENCHMARK(BM_DetectorUpdateNothingDue);

void BM_Measure(benchmark::State& state)
{
    Detector::Measurement measurement(-1.0);
    for (auto _ : state)
    {
        measurement.Measure(0.0);
        benchmark::DoNotOptimize(measurement.mRecs.data());
    }
    state.counters["pools"] = static_cast<double>(measurement.mRecs.size());
}
BENCHMARK(BM_Measure);

void BM_GetLogCounters(benchmark::State& state)
{
    ke::lua::State lua;
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.GetLogCounters(lua.Lua()));
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_GetLogCounters);
} // namespace
