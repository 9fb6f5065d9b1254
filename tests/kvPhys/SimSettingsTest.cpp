/*
 * Checks the LegacyPhysics setting calls by comparing what the getters return with the fields held
 * in the KvPhysWorld singleton. Values go in through a setter or straight into the world, and come
 * out through a getter or the field itself. Because that world is shared, the fixture tears it
 * down after each test, and the gravity and pause tests count on starting without a gravity record
 * or a timer.
 */
#include "kvPhys/SimSettings.h"

#include "kvPhys/PhysWorld.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <gtest/gtest.h>

#include <limits>
#include <new>

namespace
{
class SimSettingsTest : public ::testing::Test
{
protected:
    void TearDown() override { KvPhysWorld::TearDown(); }

    // Registers a started simulation timer in the world; the registry gives
    // it back to its pool at exit.
    static _KvTimer& AddTimer()
    {
        // Built in place in storage taken from the timer pool, since that pool is where the
        // registry later returns it.
        _KvTimer* timer = new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer;
        timer->Measure();
        KvPhysWorld::Get().simulationTimer = kvTimerRegistry.Add(timer);
        return *timer;
    }
};

TEST_F(SimSettingsTest, GravityNeedsItsRecord)
{
    const float down[3] = {0.0f, -9.81f, 0.0f};
    // Starts at ones, so the zeros expected below prove that GetGravity writes its output even
    // without a record.
    float got[3] = {1, 1, 1};
    LegacyPhysics::SetGravity(down);
    LegacyPhysics::GetGravity(got);
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 0.0f);
    EXPECT_EQ(got[2], 0.0f);
    EXPECT_FALSE(KvPhysWorld::Get().gravity.has_value());

    KvPhysWorld::Get().gravity = KvPhysGravity{{0, 0, 0}, 0};
    LegacyPhysics::SetGravity(down);
    LegacyPhysics::GetGravity(got);
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], -9.81f);
    EXPECT_EQ(got[2], 0.0f);
    EXPECT_FLOAT_EQ(KvPhysWorld::Get().gravity->magnitude, 9.81f);
    // A 3-4-5 triangle: sqrt(9 + 16) = 5, so a magnitude taken from the y component alone would
    // give 4 and fail.
    const float slanted[3] = {3.0f, -4.0f, 0.0f};
    LegacyPhysics::SetGravity(slanted);
    EXPECT_FLOAT_EQ(KvPhysWorld::Get().gravity->magnitude, 5.0f);
}

TEST_F(SimSettingsTest, SpeedIsStoredUnclampedAndGateOpensAboveZero)
{
    LegacyPhysics::SetSimulationSpeed(7.0f);
    EXPECT_EQ(LegacyPhysics::GetSimulationSpeed(), 7.0f);
    LegacyPhysics::SetSimulationSpeed(-1.0f);
    EXPECT_EQ(LegacyPhysics::GetSimulationSpeed(), -1.0f);
    // Values that are not finite are refused, and the -1 stored just before stays in place.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()})
    {
        LegacyPhysics::SetSimulationSpeed(bad);
        EXPECT_EQ(LegacyPhysics::GetSimulationSpeed(), -1.0f) << bad;
    }

    const struct
    {
        int64_t gate;
        bool active;
    } cases[] = {{0, false}, {-1, false}, {1, true}, {INT64_MAX, true}};
    for (const auto& c : cases)
    {
        KvPhysWorld::Get().stepGate = c.gate;
        EXPECT_EQ(LegacyPhysics::IsSimulationActive(), c.active) << c.gate;
    }
}

TEST_F(SimSettingsTest, PausingTwiceStopsOnceAndResumingLeavesThePauseOut)
{
    // Without a timer nothing is paused and nothing breaks.
    LegacyPhysics::SetSimulationPaused(true);
    EXPECT_FALSE(LegacyPhysics::IsSimulationPaused());

    _KvTimer& clock = AddTimer();
    LegacyPhysics::SetSimulationPaused(true);
    ASSERT_TRUE(LegacyPhysics::IsSimulationPaused());
    const uint64_t frozen = clock.m_frozen;
    // A second pause must not refreeze the clock: make a refreeze visible.
    clock.m_start -= 3600ull * 1000000000ull;
    // With the start moved back by an hour in nanoseconds, freezing again here would raise
    // m_frozen by about that hour.
    LegacyPhysics::SetSimulationPaused(true);
    EXPECT_EQ(clock.m_frozen, frozen);
    EXPECT_TRUE(LegacyPhysics::IsSimulationPaused());

    LegacyPhysics::SetSimulationPaused(false);
    EXPECT_FALSE(LegacyPhysics::IsSimulationPaused());
    clock.Measure();
    // The hour that passed "while paused" is not counted.
    EXPECT_GE(uint64_t(clock.m_elapsed), frozen);
    EXPECT_LT(uint64_t(clock.m_elapsed), frozen + 3600ull * 1000000000ull);
}
} // namespace
