// A windowless client studio run in this process on the null back end
// (without its refresh-rate pacing): how long start-up takes until the first
// frame begins, and what one frame of the empty frame loop costs.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
// User data of the runs goes to a folder of its own, not the user's.
void UseOwnDataFolder()
{
    static const bool done = [] {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvora-bench";
        std::filesystem::create_directories(folder);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        return true;
    }();
    static_cast<void>(done);
}

void RunClient(const std::string& options)
{
    UseOwnDataFolder();
    ke::studio::Context& context = ke::studio::GetContext();
    context.Reset();
    context.SetFlavour(ke::studio::Flavour::Client);
    const ke::CommandLine commandLine("--windowless 1 --render-device-refreshrate 0 " + options,
                                      "/proc/self/exe");
    ke::studio::RunStudio(commandLine);
}

// The auto-exit timer fires after the first frame, so the run has two; the
// second frame's start copies the first one's timer to "SUF/Frame".
void BM_StartUpToFirstFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        const double begin = ke::SecondsSinceStartup();
        RunClient("--auto-exit-after 0");
        double firstFrame = begin;
        for (const KELog::TimerEntry& timer : KELog::Get().GetTimesWithPrefix("SUF/Frame"))
            if (timer.name == "SUF/Frame")
                firstFrame = timer.start;
        state.SetIterationTime(firstFrame - begin);
    }
}
BENCHMARK(BM_StartUpToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The mean time from one frame's start to the next over a 0.5 s run.
void BM_EmptyFrameLoop(benchmark::State& state)
{
    double frames = 0.0;
    for (auto _ : state)
    {
        const ke::FrameBudget& clock = ke::FrameBudget::Get();
        const uint64_t firstFrame = clock.appFrame;
        const double firstTime = clock.appTime;
        RunClient("--auto-exit-after 0.5");
        const double count = static_cast<double>(clock.appFrame - firstFrame);
        frames += count;
        state.SetIterationTime(count > 0.0 ? (clock.appTime - firstTime) / count : 0.0);
    }
    state.counters["frames per run"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmptyFrameLoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);
} // namespace
