/*
 * Checks what happens to records as they are handed out and given back, for the slot table of car
 * properties and for the mesh pool. The table hands a released slot out again with its bytes
 * cleared. The pool holds releases in a cache of the releasing thread and passes them on 64 at a
 * time or when the thread ends, so the tests release from short-lived threads and watch the shared
 * free count.
 */
#include "kvPhys/CarProps.h"

#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
uint32_t MeshFreeCount()
{
    return TContPool<_QvMesh_>::Record()->GetFreeCount();
}

TEST(CarProps, TheTableGrowsSixteenAtATimeAndHandsOutZeroedRecords)
{
    KvPhysWorld& world = KvPhysWorld::Get();
    KvSlotTable<KvPhysCarProps>& table = world.carProps;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(world.AcquireCarProps(), i);
    EXPECT_EQ(table.GetCapacity(), 16u);
    EXPECT_EQ(world.AcquireCarProps(), 16);
    EXPECT_EQ(table.GetCapacity(), 32u);

    // The record is made dirty first; otherwise the zero check would pass even if nothing were
    // cleared on reuse.
    table.Get(3)->wheels[15].suspensionScalar = 2.0f;
    table.Get(3)->articulations[3].rates[1] = 9.0f;
    table.Release(3);
    ASSERT_EQ(world.AcquireCarProps(), 3);
    const KvPhysCarProps* record = table.Get(3);
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    bool zero = true;
    for (size_t i = 0; i < sizeof(KvPhysCarProps); ++i)
        zero = zero && bytes[i] == 0;
    EXPECT_TRUE(zero);
    // The world is shared by the process, and this test relies on slot 0 being handed out first,
    // so it leaves no slots behind.
    KvPhysWorld::TearDown();
}

// On a fresh thread, so that its cache starts empty.
TEST(MeshPool, ReleasesReachThePoolSixtyFourAtATime)
{
    std::vector<uint32_t> counts;
    std::thread([&counts] {
        std::vector<_QvMesh_*> meshes;
        for (int i = 0; i < 128; ++i)
            meshes.push_back(kvphys::PoolTakeZeroed<_QvMesh_>());
        // This is read after all the takes, so only releases can move the count from here on.
        const uint32_t before = MeshFreeCount();
        for (int i = 0; i < 63; ++i)
            kvphys::PoolGive(meshes[size_t(i)]);
        counts.push_back(MeshFreeCount() - before);
        kvphys::PoolGive(meshes[63]);
        counts.push_back(MeshFreeCount() - before);
        for (int i = 64; i < 128; ++i)
            kvphys::PoolGive(meshes[size_t(i)]);
    }).join();
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 64}));

    // A thread that ends holding ten releases hands them back; its other
    // records go back afterwards from this thread.
    uint32_t atEnd = 0;
    std::vector<_QvMesh_*> kept;
    std::thread([&atEnd, &kept] {
        for (int i = 0; i < 64; ++i)
            kept.push_back(kvphys::PoolTakeZeroed<_QvMesh_>());
        for (int i = 0; i < 10; ++i)
            kvphys::PoolGive(kept[size_t(i)]);
        // These ten are already released, and keeping them in the list would release them a second
        // time below.
        kept.erase(kept.begin(), kept.begin() + 10);
        atEnd = MeshFreeCount();
    }).join();
    // atEnd was read while the ten were still in the thread's cache. The join makes sure the
    // thread has ended before the count is read again.
    EXPECT_EQ(MeshFreeCount() - atEnd, 10u);
    for (_QvMesh_* mesh : kept)
        kvphys::PoolGive(mesh);
}
} // namespace
