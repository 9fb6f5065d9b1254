// The dither source of dithered 5:6:5 colours: extremes and clamping, the
// spread of a value between two codes, and one cursor shared by threads.

#include "kvRendScene/kvRendVolumeSettings.h"

#include "Core/Thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace
{
TEST(KvDitherSourceTest, TheDitherSourceSpreadsRoundingOverTheTable)
{
    KvDitherSource dither;
    EXPECT_EQ(dither.PackVec3_5_6_5_Dithered({1, 1, 1}, 1), 0xFFFF);
    EXPECT_EQ(dither.PackVec3_5_6_5_Dithered({0, 0, 0}, 1), 1);
    EXPECT_EQ(dither.PackVec3_5_6_5_Dithered({2, -1, 0}, 0), 31) << "clamped";
    EXPECT_EQ(dither.cursor, 9);
    // A value between two codes reaches each about as often as it is near.
    double sum = 0;
    for (int n = 0; n < 1365; ++n)
        sum += double(dither.PackVec3_5_6_5_Dithered({10.25f / 31, 40.5f / 63, 0.7f / 31}, 0) & 0x1F);
    EXPECT_NEAR(sum / 1365, 10.25, 0.05);
    // Threads advance one cursor together without losing a step.
    auto* pools = new ke::ThreadPools(false);
    KvDitherSource shared;
    std::vector<std::future<int>> jobs;
    for (int j = 0; j < 8; ++j)
        jobs.push_back(pools->GetPool(false).TaskWithResultAndArguments([&shared] {
            for (int n = 0; n < 1000; ++n)
                shared.PackVec3_5_6_5_Dithered({0.5f, 0.5f, 0.5f}, 1);
            return 0;
        }));
    for (auto& job : jobs)
        job.get();
    pools->StopAll(false);
    pools->Release();
    EXPECT_EQ(shared.cursor, uint16_t(24000));
}
} // namespace
