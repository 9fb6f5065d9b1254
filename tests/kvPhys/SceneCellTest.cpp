#include "kvPhys/SceneCell.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace
{
using CellLink = SceneCell::CellLink;

// A tree over [0, 256)^3 (level 8) that gives everything back at the end;
// the pools' budget is restored too.
struct Octree
{
    SceneCell* root = SceneCell::CreateRoot({0, 0, 0, 256, 256, 256});

    Octree() = default;
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;
    ~Octree()
    {
        kvphys::SetPoolTakeBudget(-1);
        SceneCell::Destroy(root, true, true);
    }

    // Subdivides and links as a placement that ends with these children.
    int Split(SceneCell* cell)
    {
        if (SceneCell::Subdivide(cell) != 0)
            return -1;
        SceneCell::LinkChildren(cell);
        SceneCell::RepointFinerNeighbours(cell);
        return 0;
    }
};

void AllCells(SceneCell* cell, std::vector<SceneCell*>& out)
{
    out.push_back(cell);
    if (!cell->IsLeaf())
        for (SceneCell* child : cell->children)
            AllCells(child, out);
}

// The descent from the root towards the point, stopping at the level or at
// a leaf.
SceneCell* DescendTo(SceneCell* root, const int32_t point[3], int level)
{
    SceneCell* at = root;
    while (!at->IsLeaf() && at->Level() > level)
    {
        int k = 0;
        for (int a = 0; a < 3; ++a)
            if (point[a] - (&at->box.minX)[a] >= 1 << (at->Level() - 1))
                k |= 1 << a;
        at = at->children[k];
    }
    return at;
}

// The cell the face link should name: the descent towards the point just
// across the face, stopping at the cell's level or at a leaf.
SceneCell* ExpectedNeighbour(SceneCell* root, const SceneCell& cell, int face)
{
    int64_t p[3] = {cell.box.minX, cell.box.minY, cell.box.minZ};
    const int a = face >> 1;
    p[a] = (face & 1) ? int64_t((&cell.box.maxX)[a]) : p[a] - 1;
    for (int i = 0; i < 3; ++i)
        if (p[i] < (&root->box.minX)[i] || p[i] >= (&root->box.maxX)[i])
            return nullptr;
    const int32_t q[3] = {int32_t(p[0]), int32_t(p[1]), int32_t(p[2])};
    return DescendTo(root, q, cell.Level());
}

void ExpectNeighbourInvariant(SceneCell* root)
{
    std::vector<SceneCell*> cells;
    AllCells(root, cells);
    for (SceneCell* cell : cells)
        for (int face = 0; face < 6; ++face)
            ASSERT_EQ(cell->neighbours[face], ExpectedNeighbour(root, *cell, face))
                << "cell at " << cell->box.minX << " " << cell->box.minY << " " << cell->box.minZ << " level "
                << cell->Level() << " face " << face;
}

std::vector<SceneCell*> Cells(const CellLink* chain)
{
    std::vector<SceneCell*> out;
    for (; chain; chain = chain->next)
        out.push_back(chain->value);
    return out;
}

int EntryCount(const SceneCell& cell, const _QvObj2_* object)
{
    int n = 0;
    for (const SceneCell::EntryLink* e = cell.entries; e; e = e->next)
        n += e->value == object;
    return n;
}

// Test objects: only cellPlacement is read, the box test reads the box below.
struct BoxObject
{
    _QvObj2_ object{};
    AABB3i box{};
};
const AABB3i* g_objectBox = nullptr;
bool OverlapsBox(const _QvObj2_&, const SceneCell& cell)
{
    const AABB3i& b = *g_objectBox;
    return b.minX < cell.box.maxX && b.maxX > cell.box.minX && b.minY < cell.box.maxY && b.maxY > cell.box.minY &&
           b.minZ < cell.box.maxZ && b.maxZ > cell.box.minZ;
}
} // namespace

TEST(SceneCell, NeighbourLinksHoldAfterRandomSplitsFailuresAndUndos)
{
    std::mt19937 rng(116);
    for (int round = 0; round < 4; ++round)
    {
        Octree tree;
        const uint32_t cellsBefore = kvphys::PoolUsed<SceneCell>();
        for (int step = 0; step < 60; ++step)
        {
            std::vector<SceneCell*> cells;
            AllCells(tree.root, cells);
            std::vector<SceneCell*> leaves;
            for (SceneCell* c : cells)
                if (c->IsLeaf() && c->Level() > 2)
                    leaves.push_back(c);
            if (leaves.empty())
                break;
            SceneCell* leaf = leaves[rng() % leaves.size()];
            const uint32_t used = kvphys::PoolUsed<SceneCell>();
            switch (rng() % 4)
            {
            case 0: // the pool runs dry part way: nothing is left behind
                kvphys::SetPoolTakeBudget(rng() % 8);
                EXPECT_EQ(SceneCell::Subdivide(leaf), -1);
                kvphys::SetPoolTakeBudget(-1);
                EXPECT_TRUE(leaf->IsLeaf());
                EXPECT_EQ(kvphys::PoolUsed<SceneCell>(), used);
                break;
            case 1: // a placement that fails below the new children
                ASSERT_EQ(tree.Split(leaf), 0);
                SceneCell::UndoSubdivide(leaf);
                EXPECT_TRUE(leaf->IsLeaf());
                EXPECT_EQ(kvphys::PoolUsed<SceneCell>(), used);
                break;
            default:
                ASSERT_EQ(tree.Split(leaf), 0);
                EXPECT_EQ(kvphys::PoolUsed<SceneCell>(), used + 8);
            }
            ExpectNeighbourInvariant(tree.root);
            if (HasFatalFailure())
                return;
        }
        EXPECT_GT(kvphys::PoolUsed<SceneCell>(), cellsBefore);
    }
}

TEST(SceneCell, NewLeavesLinkedOneByOneKeepTheInvariant)
{
    Octree tree;
    ASSERT_EQ(tree.Split(tree.root), 0);
    ASSERT_EQ(tree.Split(tree.root->children[1]), 0);
    // Child 0 subdivided with its children linked leaf by leaf.
    SceneCell* cell = tree.root->children[0];
    ASSERT_EQ(SceneCell::Subdivide(cell), 0);
    SceneCell::LinkChildren(cell);
    for (SceneCell* child : cell->children)
        SceneCell::LinkNewLeaf(child);
    ExpectNeighbourInvariant(tree.root);
    EXPECT_EQ(cell->children[1]->neighbours[1], tree.root->children[1]->children[0]);
    EXPECT_EQ(tree.root->children[1]->children[0]->neighbours[0], cell->children[1]);
}

TEST(SceneCell, QueriesReturnEveryTouchedCellOnce)
{
    Octree tree;
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i)
    {
        std::vector<SceneCell*> cells;
        AllCells(tree.root, cells);
        std::vector<SceneCell*> leaves;
        for (SceneCell* c : cells)
            if (c->IsLeaf() && c->Level() > 1)
                leaves.push_back(c);
        ASSERT_EQ(tree.Split(leaves[rng() % leaves.size()]), 0);
    }
    std::vector<SceneCell*> cells;
    AllCells(tree.root, cells);
    std::uniform_int_distribution<int> coord(-40, 300), radius(0, 60);
    for (int q = 0; q < 200; ++q)
    {
        const int32_t sphere[4] = {coord(rng), coord(rng), coord(rng), radius(rng)};
        std::set<SceneCell*> expected;
        for (SceneCell* c : cells)
        {
            float dSq = 0;
            for (int a = 0; a < 3; ++a)
            {
                const float v = float(sphere[a]), lo = float((&c->box.minX)[a]), hi = float((&c->box.maxX)[a]);
                const float d = v < lo ? lo - v : (v > hi ? v - hi : 0.0f);
                dSq += d * d;
            }
            if (dSq <= float(sphere[3]) * float(sphere[3]))
                expected.insert(c);
        }
        CellLink* chain = nullptr;
        ASSERT_EQ(SceneCell::CollectSphere(tree.root, sphere, &chain), 0);
        const std::vector<SceneCell*> found = Cells(chain);
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_EQ(std::set<SceneCell*>(found.begin(), found.end()), expected);
        // The float sphere finds the same cells.
        const float spheref[4] = {float(sphere[0]), float(sphere[1]), float(sphere[2]), float(sphere[3])};
        CellLink* chainf = nullptr;
        ASSERT_EQ(SceneCell::CollectSpheref(tree.root, spheref, &chainf), 0);
        EXPECT_EQ(Cells(chainf), found);
        SceneCell::ReleaseChain(chain);
        SceneCell::ReleaseChain(chainf);
    }
}

TEST(SceneCell, PathsCapsulesAndFailedChains)
{
    Octree tree;
    ASSERT_EQ(tree.Split(tree.root), 0);
    ASSERT_EQ(tree.Split(tree.root->children[7]), 0);
    const int32_t point[3] = {250, 250, 250};
    CellLink* chain = nullptr;
    ASSERT_EQ(SceneCell::CollectPath(tree.root, point, &chain), 0);
    // Newest first: the deepest cell heads the chain, the root ends it.
    const std::vector<SceneCell*> path = Cells(chain);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0], tree.root->children[7]->children[7]);
    EXPECT_EQ(path[2], tree.root);
    // A store level below the start cell's descends to the leaf, whatever
    // its level; at or above it, the start cell is the answer.
    const struct
    {
        int storeLevel;
        SceneCell* expected;
    } lookups[] = {{0, path[0]}, {6, path[0]}, {7, path[0]}, {8, tree.root}, {20, tree.root}};
    for (const auto& lookup : lookups)
    {
        EXPECT_EQ(SceneCell::FindDeepest(tree.root, point, lookup.storeLevel), lookup.expected) << lookup.storeLevel;
        EXPECT_EQ(SceneCell::FindCell(tree.root, point, lookup.storeLevel), lookup.expected) << lookup.storeLevel;
    }
    const int32_t outside[3] = {256, 0, 0};
    EXPECT_EQ(SceneCell::FindCell(tree.root, outside, 0), nullptr);
    SceneCell::ReleaseChain(chain);

    // A segment towards the bottom x edge meets the cells whose spheres it reaches.
    const float origin[3] = {-10, 1, 1}, dir[3] = {1, 0, 0};
    ASSERT_EQ(SceneCell::CollectCapsule(tree.root, origin, dir, 0.0f, 30.0f, &chain), 0);
    EXPECT_FALSE(Cells(chain).empty());
    SceneCell::ReleaseChain(chain);
    const float far[3] = {1000, 1000, 1000};
    ASSERT_EQ(SceneCell::CollectCapsule(tree.root, far, dir, 1.0f, 5.0f, &chain), 0);
    EXPECT_EQ(chain, nullptr);

    // A link that cannot be taken empties the chain.
    const uint32_t links = kvphys::PoolUsed<CellLink>();
    const int32_t everything[4] = {128, 128, 128, 1000};
    kvphys::SetPoolTakeBudget(5);
    EXPECT_EQ(SceneCell::CollectSphere(tree.root, everything, &chain), -1);
    EXPECT_EQ(chain, nullptr);
    kvphys::SetPoolTakeBudget(1);
    EXPECT_EQ(SceneCell::CollectPath(tree.root, point, &chain), -1);
    EXPECT_EQ(chain, nullptr);
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(kvphys::PoolUsed<CellLink>(), links);
}

// Every cell's subtree count is its own entries plus its children's counts,
// and its child bits mark the children counted non-empty, those holding
// entries and those with such children: the picking walk reads them instead
// of the children. The subtree's entries.
uint32_t ExpectSubtreeCounts(const SceneCell& cell)
{
    uint32_t entries = 0;
    for (const SceneCell::EntryLink* e = cell.entries; e; e = e->next)
        ++entries;
    uint8_t occupied = 0, holding = 0, deep = 0;
    if (!cell.IsLeaf())
        for (int k = 0; k < 8; ++k)
        {
            const SceneCell& child = *cell.children[k];
            if (const uint32_t below = ExpectSubtreeCounts(child); below != 0)
            {
                entries += below;
                occupied = uint8_t(occupied | 1u << k);
            }
            if (child.entries)
                holding = uint8_t(holding | 1u << k);
            if (child.occupiedChildren != 0)
                deep = uint8_t(deep | 1u << k);
        }
    EXPECT_EQ(cell.subtreeEntries, entries) << "level " << cell.Level();
    EXPECT_EQ(cell.occupiedChildren, occupied) << "level " << cell.Level();
    EXPECT_EQ(cell.entryChildren, holding) << "level " << cell.Level();
    EXPECT_EQ(cell.deepChildren, deep) << "level " << cell.Level();
    return entries;
}

TEST(SceneCell, EntriesAtLevelAndPointEntries)
{
    Octree tree;
    ASSERT_EQ(tree.Split(tree.root), 0);
    ASSERT_EQ(tree.Split(tree.root->children[0]), 0);
    BoxObject body;
    body.box = {60, 10, 10, 70, 20, 20}; // across the x = 64 boundary inside child 0
    body.object.cellPlacement = 6u << 3;  // store level 6
    g_objectBox = &body.box;
    ASSERT_EQ(SceneCell::AddEntryAtLevel(tree.root, &body.object, true, OverlapsBox), 0);
    SceneCell* c0 = tree.root->children[0];
    EXPECT_EQ(EntryCount(*c0->children[0], &body.object), 1);
    EXPECT_EQ(EntryCount(*c0->children[1], &body.object), 1);
    EXPECT_EQ(EntryCount(*c0->children[2], &body.object), 0);
    EXPECT_EQ(EntryCount(*c0, &body.object), 0);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 2u);

    // The pool running dry on the second cell: -1, and the first cell keeps
    // its entry for the placement to clear.
    const uint32_t entries = kvphys::PoolUsed<SceneCell::EntryLink>();
    BoxObject other;
    other.box = body.box;
    other.object.cellPlacement = 6u << 3;
    kvphys::SetPoolTakeBudget(1);
    EXPECT_EQ(SceneCell::AddEntryAtLevel(tree.root, &other.object, true, OverlapsBox), -1);
    kvphys::SetPoolTakeBudget(-1);
    EXPECT_EQ(EntryCount(*c0->children[0], &other.object), 1);
    EXPECT_EQ(EntryCount(*c0->children[1], &other.object), 0);
    EXPECT_EQ(kvphys::PoolUsed<SceneCell::EntryLink>(), entries + 1);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 3u);
    ASSERT_EQ(SceneCell::RemoveEntry(c0->children[0], &other.object), 0);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 2u);

    ASSERT_EQ(SceneCell::RemoveEntryAtLevel(tree.root, &body.object, true, OverlapsBox), 0);
    EXPECT_EQ(EntryCount(*c0->children[0], &body.object), 0);
    EXPECT_EQ(SceneCell::RemoveEntryAtLevel(tree.root, &body.object, true, OverlapsBox), -1);

    // Twice added, once removed, one left.
    ASSERT_EQ(SceneCell::AddEntry(c0, &body.object), 0);
    ASSERT_EQ(SceneCell::AddEntry(c0, &body.object), 0);
    ASSERT_EQ(SceneCell::RemoveEntry(c0, &body.object), 0);
    EXPECT_EQ(EntryCount(*c0, &body.object), 1);
    ASSERT_EQ(SceneCell::RemoveEntry(c0, &body.object), 0);

    // A point object whose cell is subdivided later is still found.
    BoxObject dot;
    const int32_t p[3] = {200, 200, 200};
    ASSERT_EQ(SceneCell::AddPointEntry(tree.root, &dot.object, p), 0);
    EXPECT_EQ(EntryCount(*tree.root->children[7], &dot.object), 1);
    ASSERT_EQ(tree.Split(tree.root->children[7]), 0);
    EXPECT_EQ(SceneCell::RemovePointEntry(tree.root, &dot.object, p), 0);
    EXPECT_EQ(EntryCount(*tree.root->children[7], &dot.object), 0);
    EXPECT_EQ(SceneCell::RemovePointEntry(tree.root, &dot.object, p), -1);
    EXPECT_EQ(kvphys::PoolUsed<SceneCell::EntryLink>(), entries - 2);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 0u);

    // Entries below a subdivision that is undone leave the counts above it.
    ASSERT_EQ(SceneCell::AddEntry(c0->children[3], &dot.object), 0);
    ASSERT_EQ(SceneCell::AddEntry(c0, &dot.object), 0);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 2u);
    SceneCell::UndoSubdivide(c0);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 1u);
    ASSERT_EQ(SceneCell::RemoveEntry(c0, &dot.object), 0);
    EXPECT_EQ(ExpectSubtreeCounts(*tree.root), 0u);
}
