/*
 * Checks the octree of SceneCell and the world queries built on it: objects are inserted and
 * removed, and cells or objects are collected for spheres, segments and capsules. The fixture puts
 * a fresh root into the QvObjWorld singleton, because the queries start from world.cellRoot, and
 * puts the old root back at the end. Query results are chains of pool links that the caller has to
 * give back, which Collect and Cells do while copying them out. Several tests compare pool counts
 * before and after, and cap the pool to make an insert or a query fail part way.
 */
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/SceneCell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
uint32_t Placement(int kind, int storeLevel, int subdivisionLevel)
{
    // Kind takes bits 0 to 2, the store level bits 3 to 7, and the subdivision level the bits from
    // 8 up. Placement(1, 6, 6) is 1 + 48 + 1536 = 1585. Nothing is masked, so a kind above 7 or a
    // store level above 31 would spill into the next field.
    return uint32_t(kind) | uint32_t(storeLevel) << 3 | uint32_t(subdivisionLevel) << 8;
}

// The object world's octree over [0, 4096)^3 for one test, in place of the
// world's own root, which comes back afterwards.
class SceneCellQuery : public ::testing::Test
{
protected:
    QvObjWorld& world = QvObjWorld::Get();
    SceneCell* worldRoot = nullptr;
    // The octree keeps pointers to these objects, so they are held in a deque, whose emplace_back
    // leaves references to earlier elements valid.
    std::deque<_QvObj2_> objects;

    void SetUp() override
    {
        worldRoot = std::exchange(world.cellRoot, SceneCell::CreateRoot({0, 0, 0, 4096, 4096, 4096}));
    }
    void TearDown() override
    {
        // The pool limit is lifted first, in case a test ended while it was set. The test's tree
        // must be destroyed while world.cellRoot still points to it; only then does the saved root
        // go back.
        kvphys::SetPoolTakeBudget(-1);
        SceneCell::Destroy(world.cellRoot, true, true);
        world.cellRoot = worldRoot;
        world.minCellLevel = 0;
    }

    _QvObj2_& Object(int x, int y, int z, int radius, uint32_t placement)
    {
        _QvObj2_& o = objects.emplace_back();
        o.position[0] = x;
        o.position[1] = y;
        o.position[2] = z;
        o.radius = radius;
        o.cellPlacement = placement;
        return o;
    }

    std::set<_QvObj2_*> Collect(SceneCell::CellLink* cells, size_t* count)
    {
        // The set drops duplicates and the count does not, so a difference between them shows an
        // object that was collected twice. Each next pointer is read before its link goes back to
        // the pool.
        SceneCell::EntryLink* chain = SceneCell::CollectObjChain(cells, true);
        std::set<_QvObj2_*> out;
        *count = 0;
        for (SceneCell::EntryLink* e = chain; e;)
        {
            out.insert(e->value);
            ++*count;
            SceneCell::EntryLink* next = e->next;
            kvphys::PoolGive(e);
            e = next;
        }
        return out;
    }

    int EntriesOf(const _QvObj2_* object, SceneCell* cell = nullptr) const
    {
        // Null means the root, so the recursion relies on a cell that is not a leaf having all its
        // children.
        if (!cell)
            cell = world.cellRoot;
        int n = 0;
        for (const SceneCell::EntryLink* e = cell->entries; e; e = e->next)
            n += e->value == object;
        if (!cell->IsLeaf())
            for (SceneCell* child : cell->children)
                n += EntriesOf(object, child);
        return n;
    }
};

bool SpheresMeet(const _QvObj2_& o, const int32_t s[4])
{
    const double dx = o.position[0] - s[0], dy = o.position[1] - s[1], dz = o.position[2] - s[2];
    const double r = o.radius + s[3];
    // Strict, so spheres that only touch do not meet: at distance 30 with radii 10 and 20, 900 <
    // 900 is false.
    return dx * dx + dy * dy + dz * dz < r * r;
}

TEST_F(SceneCellQuery, QueriesFindEveryOverlappingObjectOnce)
{
    std::mt19937 rng(108);
    std::uniform_int_distribution<int> coord(0, 4095), radius(5, 200);
    for (int i = 0; i < 300; ++i)
    {
        const bool point = i % 4 == 0;
        _QvObj2_& o = Object(coord(rng), coord(rng), coord(rng), point ? 0 : radius(rng),
                             point ? Placement(0, 5, 5) : Placement(1, 6, 6 + i % 3));
        ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &o, false), 0) << i;
    }
    for (int q = 0; q < 100; ++q)
    {
        const int32_t sphere[4] = {coord(rng), coord(rng), coord(rng), radius(rng)};
        size_t count = 0;
        const std::set<_QvObj2_*> found = Collect(world.CellsForSphere(sphere), &count);
        EXPECT_EQ(count, found.size()); // once each
        // Checked in one direction only: the query works by cell, so it may also return objects
        // near the sphere that do not meet it.
        for (_QvObj2_& o : objects)
        {
            if (SpheresMeet(o, sphere))
            {
                EXPECT_TRUE(found.count(&o)) << q;
            }
        }
        for (_QvObj2_& o : objects)
            EXPECT_EQ(o.flags & kQvObjCollectionMark, 0u);
    }
    // Removing every object leaves no entry.
    const uint32_t before = kvphys::PoolUsed<SceneCell::EntryLink>();
    // An object that reaches into several cells has an entry in each, so the entries are added up
    // and not the objects.
    int entries = 0;
    for (_QvObj2_& o : objects)
        entries += EntriesOf(&o);
    for (_QvObj2_& o : objects)
    {
        if ((o.cellPlacement & 7u) == 0)
        {
            ASSERT_EQ(SceneCell::RemoveObject(world.cellRoot, &o, o.position, true), 0);
        }
        else
        {
            ASSERT_EQ(SceneCell::RemoveObject(world.cellRoot, &o, o.position, false), 0);
        }
        EXPECT_EQ(EntriesOf(&o), 0);
    }
    EXPECT_EQ(kvphys::PoolUsed<SceneCell::EntryLink>(), before - uint32_t(entries));
}

TEST_F(SceneCellQuery, RefusedInsertsChangeNothing)
{
    const uint32_t cells = kvphys::PoolUsed<SceneCell>();
    const uint32_t entries = kvphys::PoolUsed<SceneCell::EntryLink>();
    // One DC past the cube, and unplaceable kinds.
    EXPECT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(4096, 10, 10, 5, Placement(1, 6, 6)), false), -1);
    EXPECT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(-1, 10, 10, 5, Placement(0, 6, 6)), false), -1);
    for (int kind = 5; kind <= 7; ++kind)
        EXPECT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(100, 100, 100, 5, Placement(kind, 6, 6)), true), -1);
    // A world whose root cell the pool could not give has no octree at all.
    _QvObj2_& homeless = Object(100, 100, 100, 5, Placement(1, 6, 6));
    for (const bool trusted : {false, true})
    {
        EXPECT_EQ(SceneCell::InsertObject(nullptr, &homeless, trusted), -1);
        EXPECT_EQ(SceneCell::RemoveObject(nullptr, &homeless, homeless.position, trusted), -1);
    }
    EXPECT_EQ(kvphys::PoolUsed<SceneCell::EntryLink>(), entries);

    // A pool cap part way: -1 and no entry of the object anywhere.
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(2000, 2000, 2000, 100, Placement(1, 7, 7)), false), 0);
    // Each round allows one more pool take than the last, so the insert can fail at a later step
    // until it succeeds and the loop ends. The sphere around 2040 with radius 300 crosses the
    // cube's centre at 2048 and needs entries in several cells; a failed insert must take back
    // those already made.
    for (int budget = 0; budget < 40; ++budget)
    {
        _QvObj2_& o = Object(2040, 2040, 2040, 300, Placement(1, 6, 5));
        const uint32_t before = kvphys::PoolUsed<SceneCell::EntryLink>();
        kvphys::SetPoolTakeBudget(budget);
        const int result = SceneCell::InsertObject(world.cellRoot, &o, false);
        kvphys::SetPoolTakeBudget(-1);
        if (result == 0)
            break;
        EXPECT_EQ(EntriesOf(&o), 0) << budget;
        EXPECT_EQ(kvphys::PoolUsed<SceneCell::EntryLink>(), before) << budget;
    }
    // Cells are compared loosely: a failed insert may leave cells that it subdivided, and only the
    // entries must return to their old number.
    EXPECT_GE(kvphys::PoolUsed<SceneCell>(), cells);
}

TEST_F(SceneCellQuery, PointObjectsAndOverlapRules)
{
    // A point object stays removable after its cell is subdivided.
    _QvObj2_& dot = Object(1000, 1000, 1000, 0, Placement(0, 9, 9));
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &dot, false), 0);
    EXPECT_EQ(EntriesOf(&dot), 1);
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(1010, 1010, 1010, 3, Placement(1, 4, 4)), false), 0);
    EXPECT_EQ(SceneCell::RemoveObject(world.cellRoot, &dot, dot.position, true), 0);
    EXPECT_EQ(EntriesOf(&dot), 0);
    // So it does when the step removes it: stored in a leaf above its store
    // level, which a later insert subdivides.
    _QvObj2_& low = Object(3000, 1000, 1000, 0, Placement(0, 5, 9));
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &low, false), 0);
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(3010, 1010, 1010, 3, Placement(1, 4, 4)), false), 0);
    EXPECT_EQ(SceneCell::RemoveObject(world.cellRoot, &low, low.position, false), 0);
    EXPECT_EQ(EntriesOf(&low), 0);
    EXPECT_EQ(SceneCell::RemoveObject(world.cellRoot, &low, low.position, false), -1);
    const int32_t outside[3] = {5000, 1000, 1000};
    EXPECT_EQ(SceneCell::RemoveObject(world.cellRoot, &low, outside, false), -1);

    // A combined-sphere object is tested with its own bounding sphere.
    _QvObj2_& combi = Object(3000, 3000, 3000, 50, Placement(1, 8, 8));
    combi.flags = V_BSPHERE_COMBI << kQvObjSimpleTypeShift;
    EXPECT_TRUE(combi.OverlapsCell({2960, 2960, 2960, 3072, 3072, 3072}));
    EXPECT_FALSE(combi.OverlapsCell({0, 0, 0, 256, 256, 256}));
    // Touching the lower x face overlaps, the upper one does not.
    _QvObj2_& ball = Object(100, 50, 50, 10, Placement(1, 8, 8));
    // The ball's x range is 90 to 110. It meets this box at 110, the box's lower face, and the
    // next one at 90, that box's upper face.
    EXPECT_TRUE(ball.OverlapsCell({110, 0, 0, 200, 100, 100}));
    EXPECT_FALSE(ball.OverlapsCell({0, 0, 0, 90, 100, 100}));
    // Kinds 3 and up with a complex volume never overlap.
    _QvObj2_& complex = Object(100, 50, 50, 10, Placement(3, 8, 8));
    complex.flags = V_COMPLEX_HO << kQvObjComplexTypeShift;
    EXPECT_FALSE(complex.OverlapsCell({0, 0, 0, 200, 100, 100}));
}

TEST_F(SceneCellQuery, PathQueriesAndCapsules)
{
    world.minCellLevel = 8;
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &Object(300, 300, 300, 20, Placement(1, 8, 8)), false), 0);
    // Inside one level-8 cell: the path, deepest cell first, root last.
    const int32_t sphere[4] = {300, 300, 300, 10};
    SceneCell::CellLink* path = world.CellsForSphere(sphere);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->value->Level(), 8);
    const SceneCell::CellLink* last = path;
    while (last->next)
        last = last->next;
    EXPECT_EQ(last->value, world.cellRoot);
    SceneCell::ReleaseChain(path);
    world.minCellLevel = 0;

    _QvObj2_& nearBall = Object(1000, 1000, 1000, 20, Placement(1, 6, 6));
    _QvObj2_& farBall = Object(1000, 1031, 1000, 20, Placement(1, 6, 6)); // 1 DC beyond 10 + 20
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &nearBall, false), 0);
    ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &farBall, false), 0);
    const float origin[3] = {900, 1000, 1000}, dir[3] = {1, 0, 0};
    int cellCount = 0;
    // The capsule runs along y = 1000 from x = 900 to 1100. Its radius of 10.7 and a ball's 20 add
    // up to 30.7, which is short of the 31 by which farBall lies off the axis.
    SceneCell::EntryLink* found = world.ObjectsForCapsule(origin, dir, 200, 10.7f, &cellCount);
    std::set<_QvObj2_*> got;
    for (SceneCell::EntryLink* e = found; e;)
    {
        got.insert(e->value);
        EXPECT_EQ(e->value->flags & kQvObjCollectionMark, 0u);
        SceneCell::EntryLink* next = e->next;
        kvphys::PoolGive(e);
        e = next;
    }
    EXPECT_EQ(got, std::set<_QvObj2_*>{&nearBall});
    EXPECT_GT(cellCount, 0);

    const float segOrigin[3] = {900, 1000, 1000};
    size_t count = 0;
    // The segment query returns cells, so farBall may be collected here as well; only nearBall is
    // required.
    EXPECT_EQ(Collect(world.CellsForSegment(segOrigin, dir, 200), &count).count(&nearBall), 1u);
}

// The cells of a chain in its order, the links given back.
std::vector<SceneCell*> Cells(SceneCell::CellLink* chain)
{
    std::vector<SceneCell*> cells;
    while (chain)
    {
        cells.push_back(chain->value);
        SceneCell::CellLink* next = chain->next;
        kvphys::PoolGive(chain);
        chain = next;
    }
    return cells;
}

TEST_F(SceneCellQuery, EntryCellsOfASegmentAreItsCellsThatHoldEntriesInItsOrder)
{
    std::mt19937 rng(116);
    std::uniform_int_distribution<int> coord(0, 4095), radius(5, 200);
    for (int i = 0; i < 300; ++i)
    {
        _QvObj2_& o = Object(coord(rng), coord(rng), coord(rng), radius(rng), Placement(1, 4 + i % 4, 4 + i % 4));
        ASSERT_EQ(SceneCell::InsertObject(world.cellRoot, &o, false), 0) << i;
    }
    std::uniform_real_distribution<float> place(-100.0f, 4200.0f), unit(-1.0f, 1.0f), reach(1.0f, 8000.0f);
    for (int q = 0; q < 300; ++q)
    {
        float origin[3] = {place(rng), place(rng), place(rng)};
        float dir[3] = {unit(rng), unit(rng), unit(rng)};
        if (q % 3 == 0)
        {
            // Along an axis, from a cell corner: ties between children.
            for (int a = 0; a < 3; ++a)
            {
                // Masking with ~255 rounds the origin down to a multiple of 256, also below zero,
                // where -50 becomes -256. The axis is q / 3 % 3 and an odd q turns it negative, so
                // q = 3 gives -y.
                origin[a] = float(int(origin[a]) & ~255);
                dir[a] = a == q / 3 % 3 ? (q % 2 ? -1.0f : 1.0f) : 0.0f;
            }
        }
        const float norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        if (norm == 0.0f)
            continue;
        for (float& d : dir)
            d /= norm;
        const float length = reach(rng);
        std::vector<SceneCell*> expected;
        // The general query, filtered by entries, gives the reference. Vectors are compared, so
        // the order must match too, not just the set of cells.
        for (SceneCell* cell : Cells(world.CellsForSegment(origin, dir, length)))
            if (cell->entries)
                expected.push_back(cell);
        EXPECT_EQ(Cells(world.EntryCellsForSegment(origin, dir, length)), expected) << q;
    }
    // A pool that runs dry part of the way: no chain, no link kept.
    const float origin[3] = {0, 0, 0}, dir[3] = {0.577350f, 0.577350f, 0.577350f};
    const uint32_t before = kvphys::PoolUsed<SceneCell::CellLink>();
    // Three takes are too few for a line of 7000 along the diagonal, which covers about 4041 on
    // each axis. The query then has to give back the links it had already taken.
    kvphys::SetPoolTakeBudget(3);
    EXPECT_EQ(world.EntryCellsForSegment(origin, dir, 7000.0f), nullptr);
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(kvphys::PoolUsed<SceneCell::CellLink>(), before);
}
} // namespace
