/*
 * Checks the objects that the process holds from its start. One test reads the member initialisers
 * of a newly made record, the other fills the process's own slot table until it takes no more
 * keys. The second works on shared state, so it expects an unused table and leaves an unused one
 * behind.
 */
#include "Studio/App/ProcessObjects.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using ke::studio::GetProcessObjects;

// What the first frame of a run sees: the process's objects are made with
// these member initialisers. A fresh record is checked, as other tests of
// this executable change the process's own.
TEST(ProcessObjectsTest, ObjectsHoldTheirStartValuesBeforeTheEntry)
{
    static const ke::studio::ProcessObjects fresh;
    const ke::studio::CaptureState& capture = fresh.capture;
    EXPECT_EQ(capture.countdownStart, 5);
    EXPECT_EQ(capture.countdown, 0);
    EXPECT_EQ(capture.overridePosition[0], 0.0f);
    EXPECT_EQ(capture.overridePosition[1], 150.0f);
    EXPECT_EQ(capture.overridePosition[2], 0.0f);
    EXPECT_EQ(capture.overrideRotation[0], 0.0f);
    EXPECT_EQ(capture.overrideRotation[1], -90.0f);
    EXPECT_EQ(capture.overrideRotation[2], 0.0f);
    EXPECT_FALSE(capture.capture);
    EXPECT_FALSE(capture.keepCamera);

    const ke::studio::DirectionalLight& light = fresh.directionalLight;
    EXPECT_EQ(light.name, "directionallight");
    EXPECT_EQ(light.intensity, 1.0f);
    for (const float extent : light.shadowBoxExtent)
        EXPECT_EQ(extent, 0.0f);

    for (const ke::studio::KvProjInstanceSlot& slot : fresh.instanceSlots)
    {
        EXPECT_EQ(slot.key[0], -1);
        EXPECT_EQ(slot.value, -100000000);
        EXPECT_EQ(slot.secondVector[2], 1.0f);
        EXPECT_EQ(slot.factor0, 0.15f);
        EXPECT_EQ(slot.flags[1], 1);
    }
}

TEST(ProcessObjectsTest, TheSlotTableGivesSlotZeroFirstAndNoneForThe129thKey)
{
    auto& slots = GetProcessObjects().instanceSlots;
    EXPECT_EQ(ke::studio::KvProjFindInstanceSlot(7, 3), &slots[0]);
    EXPECT_EQ(ke::studio::KvProjFindInstanceSlot(7, 3), &slots[0]);
    EXPECT_EQ(ke::studio::KvProjFindInstanceSlot(7, 4), &slots[1]);
    std::set<const void*> distinct;
    // Keys (7, 3) and (7, 4) already hold two slots, so 126 new keys bring the table to 128; the
    // set shows that each new key got a slot of its own.
    for (int key = 0; key < 126; ++key)
        distinct.insert(ke::studio::KvProjFindInstanceSlot(100 + key, 0));
    EXPECT_EQ(distinct.size(), 126u);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    // The 129th key gets no slot, while a key that already has one is still found in the full
    // table.
    EXPECT_EQ(ke::studio::KvProjFindInstanceSlot(1000, 0), nullptr);
    EXPECT_EQ(ke::studio::KvProjFindInstanceSlot(7, 4), &slots[1]);
    // The table outlives the test, so it goes back to fresh slots for whatever runs next.
    slots.fill({});
}
} // namespace
