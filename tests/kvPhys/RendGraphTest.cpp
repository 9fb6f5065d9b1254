/*
 * Drives a _VRendGraph through construction, box invalidation and teardown, and checks the state
 * that each leaves behind. The level-window tests write marks with Touch and then ask Invalidated
 * and Untouched which sides lost them. The EntityWalk tests build a two-node tree by hand, walk it
 * with InvalidateBox and judge the walk by the visit counter, the node states and the free pages.
 * Their TearDown shuts the graph down and compares the shared pools with the counts taken before
 * the tree was built.
 */
#include "kvPhys/RendGraph.h"

#include "ProgramSlot.h"
#include "kv_t/OutputCapture.h"
#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace rend_graph_test
{
using namespace KE_GLSL_SHADERS;

// Moves every level window of a side somewhere and marks its cells found.
void Touch(_VRendGraph::Side& side)
{
    // Origin 8 and level 3 are the marks that Untouched looks for; both differ from the reset
    // values INT_MAX and -1. With entriesReset at 0, Invalidated can compare it directly with the
    // cell count.
    for (KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
    {
        level.originX = level.originY = level.originZ = 8;
        for (int32_t i = 0; i < level.CellCount(); ++i)
            level.entries[i] = QvLodCell{0, 3, 16};
        level.entriesReset = 0;
    }
}

// A side passes only when each window has lost its origin on all three axes, its entriesReset
// equals its cell count, and each cell is back at level -1 and kind 0. One cell left over is
// enough to fail.
bool Invalidated(const _VRendGraph::Side& side)
{
    for (const KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
    {
        if (level.originX != INT_MAX || level.originY != INT_MAX || level.originZ != INT_MAX ||
            level.entriesReset != uint64_t(level.CellCount()))
            return false;
        for (int32_t i = 0; i < level.CellCount(); ++i)
            if (level.entries[i].level != -1 || level.entries[i].kind != 0)
                return false;
    }
    return true;
}

bool Untouched(const _VRendGraph::Side& side)
{
    for (const KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
        if (level.originX != 8 || level.entriesReset != 0 || level.entries[0].level != 3)
            return false;
    return true;
}

TEST(VRendGraph, ConstructionGivesBothSidesEveryLevelWindow)
{
    _VRendGraph graph;
    for (const _VRendGraph::Side& side : graph.sides)
    {
        EXPECT_EQ(side.sideId, 0);
        for (const KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
        {
            ASSERT_NE(level.entries, nullptr);
            EXPECT_EQ(level.CellCount(), 128);
            EXPECT_EQ(level.originX, INT_MAX);
        }
    }
    EXPECT_EQ(graph.resources[0].materialIndex, -1);
}

// The Has methods report without allocating, while PageLooks, PageWords and Pages allocate on
// first use. The test relies on that difference: it asks the Has methods first, then uses one side
// and looks at the other.
TEST(VRendGraph, PageRecordsCostNothingUntilUsedAndTeardownFreesTheirPixels)
{
    kvtest::KvOutCapture capture;
    _VRendGraph graph;
    for (const _VRendGraph::Side& side : graph.sides)
    {
        EXPECT_FALSE(side.HasPages());
        EXPECT_FALSE(side.HasPageWords());
        EXPECT_FALSE(side.HasPageLooks());
    }
    for (const KvMatrix4& view : graph.viewRecords)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(view.m[i], i % 5 == 0 ? 1.0f : 0.0f);

    _VRendGraph::Side& side = graph.sides[0];
    _VRendGraph::PageLook* looks = side.PageLooks();
    ASSERT_NE(looks, nullptr);
    for (int32_t p : {0, _VRendGraph::kPages - 1})
        EXPECT_EQ(std::vector<float>(looks[p].values, looks[p].values + 8),
                  std::vector<float>({0.2f, 0.2f, 0.2f, 0, 0, 0, 0.5f, 1.0f}));
    uint32_t* words = side.PageWords();
    _VRendGraph::Page* pages = side.Pages();
    ASSERT_TRUE(words && pages);
    EXPECT_EQ(words[_VRendGraph::kPages - 1], 0u);
    EXPECT_EQ(pages[_VRendGraph::kPages - 1].words[1], 0u);
    EXPECT_EQ(pages[0].images[9].data, nullptr);
    EXPECT_FALSE(graph.sides[1].HasPages()) << "the other side stays unallocated";

    ASSERT_EQ(pages[7].images[3].Init(4, 4, true), 0);
    ASSERT_EQ(pages[_VRendGraph::kPages - 1].images[9].Init(2, 2, true), 0);
    words[5] = 9;
    side.slots[15] = 3;
    side.pageFlag = 1;
    looks[3].values[0] = 0.7f;
    graph.Shutdown(nullptr, 0);
    EXPECT_EQ(capture.Text(), "") << "no image is left owning pixels";
    EXPECT_FALSE(side.HasPages());
    EXPECT_FALSE(side.HasPageWords());
    EXPECT_EQ(side.slots[15], 0u);
    EXPECT_EQ(side.pageFlag, 0);
    // The looks are set once and not touched by resets.
    ASSERT_TRUE(side.HasPageLooks());
    EXPECT_EQ(side.PageLooks()[3].values[0], 0.7f);
    // PageWords allocates again here, since Shutdown dropped the array; word 5 reads 0 and not the
    // 9 written earlier.
    EXPECT_EQ(side.PageWords()[5], 0u);
}

TEST(VRendGraph, InvalidationResetsOnlyTheSelectedSides)
{
    // A side is reset when the mask has the bit numbered by its sideId. With ids 0 and 1, mask 2
    // has only bit 1, so the second side alone is reset; mask 4 has bit 2, which neither side
    // owns. Id 63 uses the top bit, so the shift must be done in 64 bits.
    const struct
    {
        int32_t sideIds[2];
        uint64_t mask;
        bool first, second;
    } cases[] = {
        {{0, 0}, 1, true, true},   // both sides answer to bit 0 after construction
        {{0, 1}, 2, false, true},  // the second side alone
        {{0, 1}, 3, true, true},   //
        {{0, 1}, 4, false, false}, // no side's bit: nothing
        {{5, 63}, uint64_t(1) << 63, false, true},
        {{0, 1}, 0, false, false},
    };
    _VRendGraph graph;
    for (const auto& c : cases)
    {
        // The graph is shared by all cases, so ids and marks are written again each time;
        // otherwise an earlier reset would still show.
        for (int s = 0; s < 2; ++s)
        {
            graph.sides[s].sideId = c.sideIds[s];
            Touch(graph.sides[s]);
        }
        graph.InvalidateBox(AABB3i{-4, -4, -4, 4, 4, 4}, c.mask, 0);
        // Both helpers are asked because a partly reset side satisfies neither.
        EXPECT_EQ(Invalidated(graph.sides[0]), c.first) << c.mask;
        EXPECT_EQ(Untouched(graph.sides[0]), !c.first) << c.mask;
        EXPECT_EQ(Invalidated(graph.sides[1]), c.second) << c.mask;
        EXPECT_EQ(Untouched(graph.sides[1]), !c.second) << c.mask;
    }
}

std::vector<uint32_t> g_deleted;
bool RecordDeletion(uint32_t name)
{
    g_deleted.push_back(name);
    return true;
}

struct TeardownCase
{
    // An index into the two materials of the test: 1 is valid, -1 means none, and 2 is one past
    // the end, where teardown must leave the program alone.
    int32_t materialIndex;
    bool withDeleter;
    bool removes;
};

TEST(VRendGraph, TeardownRemovesTheFirstSidesMaterialProgramOnce)
{
    for (const TeardownCase& c : {TeardownCase{1, true, true}, TeardownCase{1, false, true},
                                  TeardownCase{-1, true, false}, TeardownCase{2, true, false}})
    {
        _Program* program = NewProgram();
        program->glProgram = 77;
        program->useCount = 5;
        const int32_t id = PutProgram(program);
        std::vector<QvObjMaterial> materials(2);
        // The first entry of kind 2 wins over an earlier one of kind 1.
        materials[1].slots.pairs[0][0] = 1;
        materials[1].slots.pairs[0][1] = -1;
        materials[1].slots.pairs[1][0] = 2;
        materials[1].slots.pairs[1][1] = id;
        g_deleted.clear();

        _VRendGraph graph;
        graph.resources[0].materialIndex = c.materialIndex;
        graph.deleteGlProgram = c.withDeleter ? &RecordDeletion : nullptr;
        kvtest::KvOutCapture capture;
        graph.Shutdown(materials.data(), 2);

        EXPECT_EQ(capture.Text(), c.removes ? "TODO: _VResource: Remove the material properly.\n" : "");
        EXPECT_EQ(g_deleted, (c.removes && c.withDeleter ? std::vector<uint32_t>{77} : std::vector<uint32_t>{}));
        EXPECT_EQ(g_Programs.IsUsed(id), !c.removes);
        EXPECT_EQ(graph.resources[0].materialIndex, -1);
        for (const _VRendGraph::Side& side : graph.sides)
            for (const KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
                EXPECT_EQ(level.entries, nullptr);
        // Teardown left the program registered in these cases, so the test removes it itself. The
        // name 77 belongs to no real GL program and is cleared first.
        if (!c.removes)
        {
            EXPECT_EQ(program->useCount, 5u);
            program->glProgram = 0;
            RemoveProgram(id, false);
        }
        // Invalidation after teardown finds no cells.
        graph.InvalidateBox(AABB3i{0, 0, 0, 1, 1, 1}, ~uint64_t(0), 0);
    }
}

// An entity of side 0 with one root over (0..1024)^3 widened by 16: the
// root in state 2 holds page 7 and a segment; child 0 (margin shift 3) in
// state 4 holds page 9; child 1 may hold data but does not exist.
struct EntityWalk : ::testing::Test
{
    // The pool counts are taken before the tree is built, since the pools are shared and may
    // already be in use. A clipFlag of -1 keeps the clip box out of the walk, and rootShift 4
    // gives the widening, 1 << 4 = 16.
    void SetUp() override
    {
        nodesBefore = kvphys::PoolUsed<_VRendGraphNode>();
        segmentsBefore = kvphys::PoolUsed<_VRendGraphNode::_VSegm>();
        index = graph.entities.Acquire(true);
        entity = graph.entities.Get(index);
        entity->sideIndex = 0;
        entity->clipFlag = -1;
        entity->transform.SetIdentity();
        entity->bounds = {0, 0, 0, 1024, 1024, 1024};
        entity->rootShift = 4;
        root = NewNode(2, 7, 0, 10);
        root->segment = kvphys::PoolTakeZeroed<_VRendGraphNode::_VSegm>();
        root->flags |= (1u << 24) | (1u << 25);
        child = NewNode(4, 9, 3u << 6, 9);
        child->parent = root;
        root->children[0] = child;
        entity->roots[0] = {{0, 0, 0, 1024, 1024, 1024}, root};
    }
    // Shutdown is called by hand because the graph member is destroyed only after TearDown, too
    // late for these counts.
    void TearDown() override
    {
        graph.Shutdown(nullptr, 0);
        EXPECT_EQ(kvphys::PoolUsed<_VRendGraphNode>(), nodesBefore);
        EXPECT_EQ(kvphys::PoolUsed<_VRendGraphNode::_VSegm>(), segmentsBefore);
        EXPECT_EQ(graph.entities.GetUsedCount(), 0);
    }
    // Packs state, level and list number into flags, with the state in the low four bits, and
    // stores the page shifted by 8, so page 7 gives slot 1792. The node starts on no list.
    static _VRendGraphNode* NewNode(uint32_t state, int32_t page, uint32_t margin, uint32_t level)
    {
        auto* node = kvphys::PoolTakeZeroed<_VRendGraphNode>();
        node->flags = state | level << _VRendGraphNode::kLevelShift |
                      _VRendGraphNode::kNoList << _VRendGraphNode::kListShift;
        node->slot = page << 8;
        node->margin = margin;
        return node;
    }
    // The pages side 0 got back, latest first.
    std::vector<int32_t> FreePages() const
    {
        std::vector<int32_t> pages;
        const _VRendGraph::Resources& r = graph.resources[0];
        for (int32_t page = r.pageHead; page >= 0 && pages.size() < 8; page = r.pageNext[size_t(page)])
            pages.push_back(page);
        return pages;
    }

    _VRendGraph graph;
    int32_t index = -1;
    _VRendGraph::_Entity* entity = nullptr;
    _VRendGraphNode* root = nullptr;
    _VRendGraphNode* child = nullptr;
    uint32_t nodesBefore = 0;
    uint32_t segmentsBefore = 0;
};

TEST_F(EntityWalk, AReachedNodeBecomesStateOneAndGivesBackItsPageAndSegment)
{
    graph.debugFlags = _VRendGraph::kDebugInvalidatedBoxes;
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 2u);
    EXPECT_EQ(root->State(), 1u);
    EXPECT_EQ(child->State(), 1u);
    EXPECT_EQ(root->slot, -1);
    EXPECT_EQ(root->segment, nullptr);
    // A returned page goes to the head of the free list, so 9 before 7 means that the root gave
    // back its page before the child did.
    EXPECT_EQ(FreePages(), (std::vector<int32_t>{9, 7}));
    EXPECT_EQ(graph.resources[0].pageFree, 2);
    // Child 1's octant, widened by the root's 16, lies beyond x = 100.
    EXPECT_NE(root->flags & (1u << 25), 0u);
    ASSERT_EQ(graph.debugBoxes.size(), 2u);
    EXPECT_FLOAT_EQ(graph.debugBoxes[0].maxX, 1024 * 0.95f);
    EXPECT_FLOAT_EQ(graph.debugBoxes[1].maxX, 512 * 0.95f);

    // Reached again: state 1 is left alone.
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    // The counter adds up over calls, 2 + 2 = 4, while the free count stays at 2 because no page
    // may be given back twice.
    EXPECT_EQ(graph.nodesVisited, 4u);
    EXPECT_EQ(graph.resources[0].pageFree, 2);
}

TEST_F(EntityWalk, AMissingChildTheRegionReachesLeavesTheChildMask)
{
    // Child 1 begins at x = 512, or at 496 with the root's widening, so a region from 505 to 510
    // reaches it although the pointer is null. Only bit 25 is cleared; child 0 exists and keeps
    // bit 24.
    graph.InvalidateBox(AABB3i{505, 0, 0, 510, 10, 10}, 1, 0);
    EXPECT_EQ(root->flags & (1u << 25), 0u);
    EXPECT_NE(root->flags & (1u << 24), 0u);
}

TEST_F(EntityWalk, TheWidenedMarginIsReachedButAFaceContactIsNot)
{
    // The widened root spans -16 to 1040 and the comparison is strict, so a region that begins at
    // 1040 or ends at -16 misses it. The region ending at -15 meets the root alone, because child
    // 0 is widened by only 1 << 3 = 8.
    struct Case
    {
        AABB3i region;
        uint64_t visited;
    } const cases[] = {
        {{1030, 0, 0, 1100, 10, 10}, 1},   // inside the widening only
        {{1040, 0, 0, 1100, 10, 10}, 0},   // touching the widened face
        {{-100, -100, -100, -16, 5, 5}, 0}, // touching the lower face
        {{-100, -100, -100, -15, 5, 5}, 1},
    };
    for (const Case& c : cases)
    {
        graph.nodesVisited = 0;
        graph.InvalidateBox(c.region, 1, 0);
        EXPECT_EQ(graph.nodesVisited, c.visited) << c.region.minX << " " << c.region.maxX;
    }
}

TEST_F(EntityWalk, StatesThreeAndSevenAreWalkedThroughButKept)
{
    for (uint32_t state : {3u, 7u})
    {
        // Only the low four bits are replaced, so level, list number and child mask stay as SetUp
        // made them.
        root->flags = (root->flags & ~0xfu) | state;
        graph.nodesVisited = 0;
        graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
        EXPECT_EQ(graph.nodesVisited, 2u);
        EXPECT_EQ(root->State(), state);
        EXPECT_EQ(root->slot, 7 << 8);
        EXPECT_NE(root->segment, nullptr);
    }
}

TEST_F(EntityWalk, SkippedByMaskClipBoxBoundsAndTableSlot)
{
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 2, 0);
    EXPECT_EQ(graph.nodesVisited, 0u) << "side 0 does not answer to bit 1";
    entity->clipFlag = 0;
    entity->clipBox = {1024, 0, 0, 2048, 1024, 1024};
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 0u) << "the clip box only touches the root";
    entity->clipFlag = -1;
    entity->bounds.InitEmpty(true);
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 0u) << "empty bounds";
    entity->bounds = {0, 0, 0, 1, 1, 1};

    // Only the first 24 entities are looked at: move this one to slot 24.
    std::vector<int32_t> fillers;
    while (graph.entities.GetHighWaterMark() < 25)
        fillers.push_back(graph.entities.Acquire(true));
    _VRendGraph::_Entity* late = graph.entities.Get(24);
    *late = *entity;
    // The tree must have one owner: with the root pointer left in both entities, teardown would
    // reach the same nodes twice.
    entity->roots[0].node = nullptr;
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 0u);
    // Slot 24 keeps side 0 because it now holds the tree that TearDown expects to be released; the
    // empty fillers are taken off the sides.
    for (int32_t filler : fillers)
        if (filler != 24)
            graph.entities.Get(filler)->sideIndex = -1;
}

TEST_F(EntityWalk, ATransformedEntityIsWalkedWhereItsMappedSpheresTouch)
{
    // Element 12 is the translation along x, here 100000. Bounds and root box stay in local
    // coordinates, so a region at the origin misses, and the same region moved by 100000 reaches
    // both nodes.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100000, 0, 0, 1};
    entity->transform.SetMatrix(m);
    graph.InvalidateBox(AABB3i{0, 0, 0, 100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 0u);
    graph.InvalidateBox(AABB3i{100000, 0, 0, 100100, 100, 100}, 1, 0);
    EXPECT_EQ(graph.nodesVisited, 2u);
    EXPECT_EQ(child->State(), 1u);
}

TEST_F(EntityWalk, ReleasingNodesUnlinksThemAndEmptiesTheEntity)
{
    graph.LinkNode(root, 3);
    graph.LinkNode(child, 3);
    EXPECT_EQ(graph.nodeLists[3].count, 2);
    child->position[0] = 0;
    graph.ReleaseNode(child, false);
    EXPECT_EQ(graph.nodeLists[3].first, root);
    EXPECT_EQ(graph.nodeLists[3].count, 1);
    EXPECT_EQ(child->ListNumber(), _VRendGraphNode::kNoList);
    EXPECT_EQ(child->released, -1);
    EXPECT_EQ(root->children[0], child) << "kept without releaseSelf";
    EXPECT_EQ(graph.nodesReset, 1u);

    graph.ReleaseEntityNodes(index);
    EXPECT_EQ(graph.nodesReleased, 2u);
    EXPECT_EQ(graph.entitiesReleased, 1u);
    EXPECT_EQ(graph.nodeLists[3].count, 0);
    EXPECT_EQ(graph.nodeLists[3].first, nullptr);
    EXPECT_EQ(entity->roots[0].node, nullptr);
    EXPECT_EQ(entity->roots[0].box.minX, INT_MAX);
    EXPECT_GT(entity->bounds.minX, entity->bounds.maxX);
    // Page 9 came back when the child was reset and 7 followed with the root, so 7 is at the head.
    // Releasing the child now must not return 9 again.
    EXPECT_EQ(FreePages(), (std::vector<int32_t>{7, 9}));
    graph.ReleaseEntityNodes(index);
    EXPECT_EQ(graph.entitiesReleased, 1u) << "nothing left to release";
}

TEST_F(EntityWalk, TeardownReleasesTheTreesAndTheEntities)
{
    // TearDown checks that every node, segment and entity went back.
    EXPECT_EQ(kvphys::PoolUsed<_VRendGraphNode>(), nodesBefore + 2);
}
} // namespace rend_graph_test
