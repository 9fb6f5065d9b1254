// The server's voxel benchmark: the shell runs it once, in the frame after
// the fifteenth completed one, and only when the program was started with
// "run-voxel-server-benchmark".

#include "Core/KEType/KEType.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The frames the server's pre-update had seen each time the benchmark ran.
std::vector<int> RunServer(const std::string& extra)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    int frames = 0;
    std::vector<int> runs;
    hooks.serverPreUpdate = [&] {
        if (++frames == 20)
            ke::studio::GetContext().RequestExitApp("frames done");
    };
    hooks.serverRunVoxelBenchmark = [&] { runs.push_back(frames); };
    EXPECT_FALSE(studio.Run("kelvora-server",
                            "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30 " + extra));
    EXPECT_EQ(frames, 20);
    return runs;
}

// The frame count is the process's: one run per process.
bool FreshProcess()
{
    return KETypeOf<float>() == 0 && ke::FrameBudget::Get().appFrame == 0;
}

TEST(VoxelBenchmarkFrameTest, RunsOnceAfterTheFifteenthFrameWithItsOption)
{
    if (!FreshProcess())
        GTEST_SKIP() << "an earlier studio ran in this process";
    EXPECT_EQ(RunServer("--run-voxel-server-benchmark 1"), std::vector<int>{15});
}

TEST(VoxelBenchmarkFrameTest, NeverRunsWithoutItsOption)
{
    if (!FreshProcess())
        GTEST_SKIP() << "an earlier studio ran in this process";
    EXPECT_EQ(RunServer(""), std::vector<int>{});
}
} // namespace
