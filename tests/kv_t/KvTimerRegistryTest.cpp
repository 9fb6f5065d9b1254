/*
 * Registers pool-allocated timers and checks that ReleaseAll returns both the timers and their
 * name slots, using the reuse order of the pools as evidence.
 */
#include "kv_t/KvTimerRegistry.h"

#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"

#include <gtest/gtest.h>

#include <new>

TEST(KvTimerRegistryTest, ReleaseAllGivesTimersAndNamesBack)
{
    TContTypeRecord* pool = TContTypeRecord::GetKvTimer();
    ASSERT_NE(pool, nullptr);
    // The pool is shared by the process, so counts are compared with this starting value.
    const uint32_t usedBefore = pool->CountUsedElms();
    KvTimerRegistry registry;
    _KvTimer* timers[3];
    for (int i = 0; i < 3; ++i)
    {
        // The timer is built in place in a pool element; ReleaseAll hands it back, so the test
        // must not free it.
        timers[i] = new (pool->AllocElm()) _KvTimer;
        ASSERT_EQ(registry.Add(timers[i]), i);
    }
    ASSERT_EQ(timers[1]->m_name.Assign("physics step"), 0);
    // The slot number is kept because its reuse below shows that the name was released.
    const int32_t nameSlot = timers[1]->m_name.GetIndex();
    EXPECT_EQ(registry.Get(1), timers[1]);
    EXPECT_EQ(registry.Get(3), nullptr);
    EXPECT_EQ(registry.Add(nullptr), -1);
    EXPECT_EQ(registry.Add(timers[2]), -1) << "a second registration would free the timer twice";
    EXPECT_EQ(pool->CountUsedElms(), usedBefore + 3);

    registry.ReleaseAll();
    EXPECT_EQ(registry.CountRegistered(), 0);
    EXPECT_EQ(registry.Get(0), nullptr);
    EXPECT_EQ(pool->CountUsedElms(), usedBefore);
    // Highest index first: timer 0 went back last, so it is handed out first.
    EXPECT_EQ(pool->AllocElm(), timers[0]);
    pool->FreeElm(timers[0]);
    // The name's slot went back to the string table.
    TStrHandle next;
    next.Assign("x");
    EXPECT_EQ(next.GetIndex(), nameSlot);
}
