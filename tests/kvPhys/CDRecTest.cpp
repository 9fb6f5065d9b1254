/*
 * Checks the record that collision queries write into: what a reset leaves, how contacts are
 * listed and accepted, and how its normals are counted. A record owns the nodes of its contact
 * list, so the pool's usage is measured around its lifetime. The sphere contact tests also fill
 * the shared CDScratch first, because the depth is taken from there and not worked out from the
 * spheres passed in. The last test checks that records are made on one thread only.
 */
#include "kvPhys/CDRec.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// The pool is shared, so callers compare this with a count taken beforehand instead of expecting
// absolute numbers.
uint32_t NodesInUse()
{
    return TContPool<QvCDContactNode>::Record()->CountUsedElms();
}

// Returns the keys in chain order, which lets a test check the sorting as well as the contents.
std::vector<float> Depths(const QvCDRec& rec)
{
    std::vector<float> depths;
    for (const QvCDContactNode* node = rec.contactList.hitChain; node; node = node->next)
        depths.push_back(node->value.key);
    return depths;
}
} // namespace

// The integer swell is cut towards zero, 2.75 to 2 and -3.5 to -3, while the swell left starts no
// lower than 0. A reset also drops the debug shapes and the list size, so both have to be set
// after it.
TEST(QvCDRec, InitClearsAndDerivesTheSwells)
{
    QvCDRec rec;
    QvCDDebugShapes shapes;
    rec.count = 5;
    rec.debugShapes = &shapes;
    rec.Init(2.75f, 0.0f);
    EXPECT_EQ(rec.count, 0);
    EXPECT_EQ(rec.debugShapes, nullptr);
    EXPECT_EQ(rec.hitT, 1e38f);
    EXPECT_EQ(rec.limit, 100000);
    EXPECT_EQ(rec.contactList.maxHits, 0);
    EXPECT_EQ(rec.normalHistogram.enabled, 0);
    EXPECT_EQ(rec.swellInt, 2);
    EXPECT_EQ(rec.swellLeft, 2);
    EXPECT_EQ(rec.reach[1], 2.75f);
    EXPECT_EQ(rec.AddContact({0, 0, 0}, {0, 0, 1}, 9.0f), nullptr) << "no list after Init";
    rec.Init(-3.5f, 0.0f);
    EXPECT_EQ(rec.swellInt, -3);
    EXPECT_EQ(rec.swellLeft, 0);
}

TEST(QvCDRec, DebugShapesKeepTheirKindStyleAndCorners)
{
    QvCDDebugShapes shapes;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const int32_t sphere[4] = {-7, 8, 9, 10};
    // Only the lowest bit of the flags is kept, so 3 is stored as 1. The return value is the index
    // of the new shape.
    EXPECT_EQ(shapes.AddSphere(sphere, colour, -1, 3), 0);
    EXPECT_EQ(shapes.AddSphere(sphere, colour, 5, 0), 1);
    const int32_t min[3] = {-64, 0, 32}, max[3] = {64, 128, 96};
    EXPECT_EQ(shapes.AddBox(min, max, colour), 2);
    const std::vector<QvCDDebugShape>& s = shapes.shapes;
    EXPECT_EQ(s[0].kind, 1);
    EXPECT_EQ(s[0].style, 3) << "style -1 is the default";
    EXPECT_EQ(s[0].flags, 1) << "only the caller's bit";
    EXPECT_EQ(std::vector<float>(s[0].shape, s[0].shape + 4), std::vector<float>({-7, 8, 9, 10}));
    EXPECT_EQ(s[1].style, 5);
    EXPECT_EQ(s[1].flags, 0);
    EXPECT_EQ(s[2].kind, 3);
    EXPECT_EQ(s[2].style, 1);
    EXPECT_EQ(s[2].flags, 1);
    EXPECT_EQ(std::vector<float>(s[2].shape, s[2].shape + 6), std::vector<float>({-64, 0, 32, 64, 128, 96}));
    EXPECT_EQ(std::vector<float>(s[2].colour, s[2].colour + 4), std::vector<float>(colour, colour + 4));
}

TEST(QvCDRec, ContactListKeepsTheDeepestAndGoesBackToItsPoolWithTheRecord)
{
    // Taken before the record exists, so that the last check covers the nodes its destructor
    // returns.
    const uint32_t before = NodesInUse();
    {
        QvCDRec rec;
        rec.contactList.maxHits = 2;
        for (const float depth : {3.0f, 5.0f, 4.0f})
            EXPECT_NE(rec.AddContact({0, 0, 0}, {0, 0, 1}, depth), nullptr) << depth;
        // A size of 2 does not trim the chain to two nodes. It sets the threshold to the second
        // deepest key, 4 here, and later contacts have to be deeper than that: another 4 is
        // refused, 6 is taken.
        EXPECT_EQ(Depths(rec), (std::vector<float>{5, 4, 3}));
        EXPECT_EQ(rec.contactList.thresholdKey, 4.0f);
        EXPECT_EQ(rec.AddContact({0, 0, 0}, {0, 0, 1}, 4.0f), nullptr);
        EXPECT_NE(rec.AddContact({0, 0, 0}, {0, 0, 1}, 6.0f), nullptr);
        EXPECT_EQ(Depths(rec).front(), 6.0f);
        EXPECT_EQ(NodesInUse(), before + 4);
        // The reset hands all four nodes back. It also sets the list size to 0, so the size is set
        // again before the next contact, which is left for the destructor to return.
        rec.Init(0, 0);
        EXPECT_EQ(NodesInUse(), before);
        rec.contactList.maxHits = 1;
        rec.AddContact({0, 0, 0}, {0, 0, 1}, 1.0f);
    }
    EXPECT_EQ(NodesInUse(), before);
}

namespace
{
// A record of that swell that takes contacts against `object`, and the
// scratch depth and distance that a sphere pair 10 apart leaves.
void ReadyForSphereContacts(QvCDRec& rec, float swell, int& object, float depth)
{
    // The reset comes first, since it would clear a flag or a contact partner set before it.
    rec.Init(swell, 0.0f);
    rec.SetFlag(1);
    // The integer only lends its address as an identity to compare with; it is no real object.
    rec.collidee = reinterpret_cast<_QvObj2_*>(&object);
    CDScratch.depth = depth;
    CDScratch.distance = 10.0f;
}
} // namespace

TEST(QvCDRec, AddSphereContactAcceptsOnlyDeeperContacts)
{
    QvCDRec rec;
    int object = 0;
    ReadyForSphereContacts(rec, 3.0f, object, 2.5f);
    // The radii 6 and 6.5 at distance 10 overlap by 2.5. Side 0 ends at z = 6 and side 1 begins at
    // 10 - 6.5 = 3.5, the normal points from side 0 to side 1, and the histogram counts the
    // opposite direction.
    rec.AddSphereContact({0, 0, 0}, 6.0f, {0, 0, 10}, 6.5f, 0);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.depth, 2.5f);
    EXPECT_EQ(rec.lastDepth, 2.5f);
    EXPECT_EQ(rec.swellLeft, 1);
    EXPECT_EQ(rec.normal, (KvVec3f{0, 0, 1}));
    EXPECT_EQ(rec.sidePoint[0], (KvVec3f{0, 0, 6}));
    EXPECT_EQ(rec.sidePoint[1], (KvVec3f{0, 0, 3.5f}));
    EXPECT_EQ(rec.normalSum, (KvVec3f{0, 0, 2.5f}));
    EXPECT_EQ(rec.bestCollidee, rec.collidee);
    EXPECT_EQ(rec.normalHistogram.cells.total, 1u);
    EXPECT_EQ(rec.normalHistogram.cells.counters[KvDirHistogram27::CellOf({0, 0, -1})], 1);

    // As deep again, from the other side: only the histogram counts it.
    rec.AddSphereContact({0, 0, 10}, 6.5f, {0, 0, 0}, 6.0f, 1);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.normalSum, (KvVec3f{0, 0, 2.5f}));
    EXPECT_EQ(rec.normalHistogram.cells.total, 2u);

    // orie 1: the first sphere is the collidee, side 0 the second.
    CDScratch.depth = 4.0f;
    // The spheres are the same as before. Only the scratch depth of 4, greater than the recorded
    // 2.5, gets this contact accepted.
    rec.AddSphereContact({0, 0, 10}, 6.5f, {0, 0, 0}, 6.0f, 1);
    EXPECT_EQ(rec.count, 2);
    EXPECT_EQ(rec.normal, (KvVec3f{0, 0, 1}));
    EXPECT_EQ(rec.sideSphere[0].centre, (KvVec3f{0, 0, 0}));
    EXPECT_EQ(rec.sideSphere[1].radius, 6.5f);
}

// A contact deeper than the i32 range leaves no swell, also of a record
// whose own swell is negative: the difference does not wrap around.
TEST(QvCDRec, AHugeDepthLeavesNoSwell)
{
    QvCDRec rec;
    int object = 0;
    // A depth of 3e9 exceeds the int32_t maximum of 2147483647. Taking even that maximum from -500
    // would wrap to a large positive swell.
    ReadyForSphereContacts(rec, -500.0f, object, 3e9f);
    rec.AddSphereContact({0, 0, 0}, 6.0f, {0, 0, 10}, 6.5f, 0);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.swellLeft, 0);
}

TEST(QvCDRec, HistogramCellsSaturate)
{
    KvDirHistogram27 histogram;
    EXPECT_EQ(KvDirHistogram27::CellOf({0, 0, 1}), 22);
    // A byte that wrapped would read 300 - 256 = 44. The cell stops at 255 while the total goes on
    // counting.
    for (int i = 0; i < 300; ++i)
        histogram.Add({0, 0, 1});
    EXPECT_EQ(histogram.counters[22], 255);
    EXPECT_EQ(histogram.total, 300u);
}

TEST(QvCDRecDeathTest, QueriesRunOnOneThread)
{
    QvCDRec first; // this thread runs the process's collision queries
    EXPECT_TRUE(KvCDOnCollisionThread());
#ifndef NDEBUG
    // The record made on the second thread must trip the assertion. Builds with NDEBUG have no
    // assertion to trip and leave this check out.
    EXPECT_DEATH(std::thread([] { QvCDRec other; }).join(), "Assertion failed: KvCDOnCollisionThread");
#endif
}
