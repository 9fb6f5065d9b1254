#pragma once

// A scene for the pair walk and the collider dispatch: the object world's
// octree replaced by one over [0, 2^20)^3 DC, physics classes 1 and 2 (class
// 1 touches class 1 only, class 2 touches nothing), objects kept by the
// fixture with world volume structures pointing at its own primitives, and
// the report limiters' clock moved on by 1000 s per test.

#include "kvPhys/CDRec.h"
#include "kvPhys/CDTypeReport.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/SceneCell.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace kvtest
{
inline double g_cdNow = 0.0;
inline double CDFakeClock()
{
    return g_cdNow;
}

class CDSceneFixture : public ::testing::Test
{
protected:
    static constexpr int32_t kEdge = 1 << 20;

    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    SceneCell* worldRoot = nullptr;
    std::deque<_QvObj2_> objects;
    std::vector<int32_t> volumes;

    void SetUp() override
    {
        g_cdNow += 1000.0;
        kvphys::SetCDClock(&CDFakeClock);
        worldRoot = std::exchange(world.cellRoot, SceneCell::CreateRoot({0, 0, 0, kEdge, kEdge, kEdge}));
        for (int32_t row : {-1, 0, 1})
        {
            const int32_t slot = physics.classes.Acquire(true);
            ASSERT_GE(slot, 0);
            physics.classes.Get(slot)->interactionRow = row;
        }
        physics.interactionShift = 1;
        physics.interactionMatrix = {1, 0, 0, 0};
    }
    void TearDown() override
    {
        kvphys::SetPoolTakeBudget(-1);
        kvphys::SetCDClock(nullptr);
        SceneCell::Destroy(world.cellRoot, true, true);
        world.cellRoot = worldRoot;
        for (int32_t v : volumes)
        {
            *world.cdVolumes.Get(v) = {};
            world.ReleaseCDVolume(v);
        }
        for (_QvObj2_& o : objects)
        {
            o.name.Assign(nullptr);
            o.path.Assign(nullptr);
        }
        KvPhysWorld::TearDown();
    }

    // A static object of class 1 whose simple and complex types are
    // declared, registered by its bounding sphere at level 12.
    _QvObj2_& Object(int32_t x, int32_t y, int32_t z, int32_t r, uint32_t simpleType = 0,
                     uint32_t complexType = 0, bool insert = true)
    {
        _QvObj2_& o = objects.emplace_back();
        o.index = int32_t(objects.size()) - 1;
        o.flags = simpleType << kQvObjSimpleTypeShift | complexType << kQvObjComplexTypeShift;
        o.position[0] = x;
        o.position[1] = y;
        o.position[2] = z;
        o.radius = r;
        o.classIndex = 1;
        o.volumeIndex = o.worldVolumeIndex = -1;
        o.cellPlacement = 1u | 12u << 3 | 12u << 8;
        if (insert)
        {
            EXPECT_EQ(SceneCell::InsertObject(world.cellRoot, &o, true), 0);
        }
        return o;
    }

    // Gives the object a world volume structure of these kinds and volumes.
    _KvCDVolumeStruc& Volumes(_QvObj2_& o, uint32_t simpleKind, void* simple, uint32_t complexKind = 0,
                              void* complex = nullptr)
    {
        const int32_t slot = world.AllocLegacyCDVolume();
        EXPECT_GE(slot, 0);
        volumes.push_back(slot);
        _KvCDVolumeStruc& vs = *world.cdVolumes.Get(slot);
        vs = {simpleKind | complexKind << 3, simple, complex};
        o.worldVolumeIndex = slot;
        return vs;
    }

    // The objects of the record's contact list, one entry per contact.
    static std::multiset<const _QvObj2_*> Touched(const QvCDRec& rec)
    {
        std::multiset<const _QvObj2_*> out;
        for (const QvCDContactNode* n = rec.contactList.hitChain; n; n = n->next)
            out.insert(static_cast<const _QvObj2_*>(n->value.other));
        return out;
    }

    // A record that keeps every contact.
    static void Listing(QvCDRec& rec)
    {
        rec.Init(0.0f, 0.0f);
        rec.contactList.maxHits = 100000;
    }
};

// A chain of the candidates in order, for the walks to consume.
inline SceneCell::EntryLink* Chain(std::initializer_list<_QvObj2_*> candidates)
{
    SceneCell::EntryLink* head = nullptr;
    SceneCell::EntryLink** tail = &head;
    for (_QvObj2_* o : candidates)
    {
        auto* link = kvphys::PoolTake<SceneCell::EntryLink>();
        link->value = o;
        link->next = nullptr;
        *tail = link;
        tail = &link->next;
    }
    return head;
}
} // namespace kvtest
