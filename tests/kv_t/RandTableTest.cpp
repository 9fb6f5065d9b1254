/*
 * Pins the stored random number table and what is built on it: the per-channel read cursors, the
 * table of unit directions and the octave settings for noise. Cursors and direction table are
 * process-wide state that outlives a test, so the cursor test first sets positions by passing an
 * index. A non-negative index is wrapped to the table and moves the cursor, while -1 reads the
 * next entry.
 */
#include "kv_t/RandTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(KvRandTable, StoredValues)
{
    const float first[8] = {0.71687f, 0.90726f, 0.62857f, 0.6347f, 0.59256f, 0.26519f, 0.53039f, 0.15604f};
    const float last[8] = {0.53304f, 0.41135f, 0.56391f, 0.55469f, 0.76839f, 0.55016f, 0.29142f, 0.25659f};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(kvRandTable[i], first[i]) << i;
        EXPECT_EQ(kvRandTable[kvRandTableSize - 8 + i], last[i]) << i;
    }
    double sum = 0;
    // The start values lie beyond the expected extremes, so the loop replaces both.
    float lowest = 1, highest = 0;
    for (float v : kvRandTable)
    {
        sum += v;
        lowest = std::fmin(lowest, v);
        highest = std::fmax(highest, v);
    }
    EXPECT_EQ(lowest, 0.00011f);
    EXPECT_EQ(highest, 0.99917f);
    EXPECT_NEAR(sum / kvRandTableSize, 0.5047, 0.001);
}

TEST(KvRandTable, CursorsPerChannel)
{
    // Index 0 puts the cursor of channel 1 where a fresh run has it.
    EXPECT_EQ(kvRandTableNext(1, 0), kvRandTable[0]);
    EXPECT_EQ(kvRandTableNext(17, -1), kvRandTable[1]) << "channel 17 is channel 1";
    EXPECT_EQ(kvRandTableNext(1, -1), kvRandTable[2]);

    // 4097 wraps to entry 1 of the 4096, so the following -1 reads entry 2.
    EXPECT_EQ(kvRandTableNext(0, 4097), kvRandTable[1]);
    EXPECT_EQ(kvRandTableNext(0, -1), kvRandTable[2]) << "the index became the cursor";
    EXPECT_EQ(kvRandTableNext(0, 4095), kvRandTable[4095]);
    EXPECT_EQ(kvRandTableNext(0, -1), kvRandTable[0]) << "the cursor wraps";
    // Channel 1 last read entry 2 and goes on with 3, untouched by the jumps of channel 0.
    EXPECT_EQ(kvRandTableNext(1, -1), kvRandTable[3]) << "channels are independent";
}

TEST(KvRandTable, DirectionTable)
{
    EXPECT_TRUE(kvRandDirTable.done);
    EXPECT_EQ(kvRandDirTable.count, kvRandTableSize);
    const KvVec3f d0 = kvRandTableDirection(0);
    EXPECT_NEAR(d0.x, 0.45277f, 1e-5f);
    EXPECT_NEAR(d0.y, 0.85026f, 1e-5f);
    EXPECT_NEAR(d0.z, 0.26842f, 1e-5f);
    const KvVec3f d1 = kvRandTableDirection(1);
    EXPECT_NEAR(d1.x, 0.47083f, 1e-5f);
    EXPECT_NEAR(d1.y, 0.32354f, 1e-5f);
    EXPECT_NEAR(d1.z, -0.82076f, 1e-5f);
    EXPECT_EQ(kvRandTableDirection(4096), d0);
    for (int i = 0; i < kvRandTableSize; ++i)
        ASSERT_NEAR(KvLength(kvRandTableDirection(i)), 1.0f, 1e-5f) << i;

    // The table was already filled when the test began, so this call must return early; the read
    // position would show a fill that ran again.
    const uint16_t position = kvRandDirTable.readPosition;
    kvRandDirTableFill();
    EXPECT_EQ(kvRandDirTable.readPosition, position) << "a second fill does nothing";
}

TEST(KvNoiseOctaves, AmplitudesAndFrequencies)
{
    KvNoiseOctaves octaves;
    // Amplitudes shrink by the factor 0.5, so entry 3 is 0.5 * 0.5 * 0.5 = 0.125. Frequencies
    // multiply up by 1.93, 1.97, 2.05 and then 2.3, the same in the four lanes.
    octaves.Init(1, 0.5f, 2.3f, 1.93f, 1.97f, 2.05f);
    EXPECT_EQ(octaves.octaveCount, 1);
    EXPECT_EQ(octaves.amplitude[0], 1.0f);
    EXPECT_EQ(octaves.amplitude[3], 0.125f);
    for (int lane = 0; lane < 4; ++lane)
    {
        EXPECT_EQ(octaves.frequency[0][lane], 1.0f);
        EXPECT_EQ(octaves.frequency[1][lane], 1.93f);
        EXPECT_EQ(octaves.frequency[2][lane], 1.93f * 1.97f);
        EXPECT_EQ(octaves.frequency[4][lane], 1.93f * 1.97f * 2.05f * 2.3f);
    }
    // One octave was asked for, yet the entries past octaveCount must hold values too.
    EXPECT_GT(octaves.frequency[15][0], 0.0f) << "all sixteen entries are filled";
    for (uint32_t mask : octaves.wrap)
        EXPECT_EQ(mask, 0u);
}
} // namespace
