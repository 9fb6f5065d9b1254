/*
 * Checks how the renderer sizes, places and moves an entity's grid of 8 x 8 x 8 root nodes. The
 * first tests turn a bounding box and a level range, or an atlas element's LOD byte, into a root
 * SDP, with -1 meaning that none could be derived. The later ones create entities on the fixture's
 * source, move them by a point and watch slots, node counts, statistics and printed text. The
 * tests share a fixture whose clock is set by hand, so that time-limited messages are repeatable,
 * and whose teardown fails if a node is still in use.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// Set up as the voxel scene does: root hints (18, 23).
class KEVVRendererRootsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        // Time stands still until a test steps it, so the once-a-second message limit does not
        // depend on how fast the tests run.
        m_renderer.Clock().SetManualUs(0);
        m_source = m_renderer.SourceMan().CreateSource();
        // Levels count from SDP 13, where a cell is 8192 DC or 1 m wide, so -3..2 stands for SDP
        // 10..15.
        m_renderer.GetSource(m_source)->streamInfo.minLevel = -3;
        m_renderer.GetSource(m_source)->streamInfo.maxLevel = 2;
    }
    void TearDown() override
    {
        m_renderer.RemoveAll();
        // Runs after each test, so a root or child node that a move, a refusal or a failed
        // allocation loses track of fails the test that lost it.
        EXPECT_EQ(m_renderer.GetNodesInUse(), 0);
    }

    Renderer m_renderer;
    int32_t m_source = -1;
};

// The result is the smallest SDP at which the box touches at most eight cells per axis, raised to
// one above the highest level of the range and then capped by the upper root hint. For the first
// box, 81920 DC is ten cells at SDP 13 but five at SDP 14, and 14 is already above 10 + 1, so 14
// stands.
TEST_F(KEVVRendererRootsTest, RootSdpFromTheBox)
{
    struct Case
    {
        const char* name;
        AABB3i box;
        int32_t lo, hi;
        int32_t expected;
    };
    // The other bounds show in single rows: a top level of 14 lifts the result to 15, and the tiny
    // box gets 10 + 1 = 11 although far smaller cells would hold it. The box of 1 << 28 would need
    // SDP 25 for eight cells and is cut to 23. In the last row adding one to INT32_MAX must not
    // wrap, or the cap would not be reached.
    const Case cases[] = {
        {"10 x 2 x 2 m", {0, 0, 0, 81920, 16384, 16384}, 7, 10, 14},
        {"RAST above the box", {0, 0, 0, 81920, 16384, 16384}, 7, 14, 15},
        // 8 m fits eight 1 m cells: one level finer than safe.
        {"8 m cube", {0, 0, 0, 65536, 65536, 65536}, 7, 10, 13},
        // Off the grid by one DC the same box needs nine cells.
        {"8 m cube shifted", {1, 0, 0, 65537, 65536, 65536}, 7, 10, 14},
        {"capped by the hint", {0, 0, 0, 1 << 28, 1 << 28, 1 << 28}, 7, 10, 23},
        {"tiny", {0, 0, 0, 3, 3, 3}, 7, 10, 11},
        {"negative corner", {-81920, -16384, -16384, 0, 0, 0}, 7, 10, 14},
        // A broken stream's range: the hint still caps it.
        {"RAST range at the int32 limits", {0, 0, 0, 81920, 16384, 16384}, INT32_MIN, INT32_MAX, 23},
    };
    for (const Case& c : cases)
    {
        const int32_t range[2] = {c.lo, c.hi};
        EXPECT_EQ(m_renderer.CalculateOptimalRootNodeSdpFromAABB(c.box, range, false), c.expected) << c.name;
    }
}

TEST_F(KEVVRendererRootsTest, EmptyBoxGivesMinusOneAndTheDefaultRoot)
{
    AABB3i empty;
    empty.InitEmpty(true);
    const int32_t range[2] = {7, 10};
    kvtest::KvOutCapture out;
    // The box calculation reports an empty box through its result alone; the warning comes from
    // the stream-level call below.
    EXPECT_EQ(m_renderer.CalculateOptimalRootNodeSdpFromAABB(empty, range, false), -1);
    EXPECT_EQ(out.Text(), "");
    m_renderer.GetSource(m_source)->streamInfo.boxDC = empty;
    const int32_t hint = m_renderer.CalculateOptimalVVEntityRootNodeSdp(m_source, nullptr);
    EXPECT_EQ(hint, -1);
    EXPECT_NE(out.Text().find("Warning: CalculateOptimalVVEntityRootNodeSdp: Cannot calculate optimal entity root node "
                              "size because AABB is not valid\n"),
              std::string::npos);
    // The -1 can be passed straight on to CreateEntity, which takes it as no choice and uses the
    // upper root hint, 23.
    const int32_t entity = m_renderer.CreateEntity(m_source, hint);
    EXPECT_EQ(m_renderer.GetLiveEntity(entity)->rootNodeSdp, 23);
    // A stream without states has no box and its levels at the int32 limits.
    const _PrecompiledRAtomManag::StreamRootInfo none;
    EXPECT_EQ(m_renderer.CalculateOptimalVVEntityRootNodeSdp(m_source, &none), -1);
}

// The printed levels are SDPs less 13: the hints 5..10 are SDP 18..23 and the result 1 is SDP 14.
// That result lies below the lower hint, so the lower hint does not raise a root size derived from
// a box. The text is compared whole, so a change to the wording or spacing fails here.
TEST_F(KEVVRendererRootsTest, VerboseBlock)
{
    m_renderer.GetSource(m_source)->streamInfo.boxDC = {0, 0, 0, 81920, 16384, 16384};
    m_renderer.GetSource(m_source)->streamInfo.minLevel = -6;
    m_renderer.GetSource(m_source)->streamInfo.maxLevel = -3;
    kvtest::KvOutCapture out;
    EXPECT_EQ(m_renderer.CalculateOptimalVVEntityRootNodeSdp(m_source, nullptr), 14);
    EXPECT_EQ(out.Text(), "CalculateOptimalVVEntityRootNodeSdp: Calculating optimal entity root node size for stream "
                          "entity (source #0, coder #-1) ...\n"
                          "CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated based on AABB as "
                          "follows:\n"
                          "    in: geomSize=81920 RAST-mSDP-range=-6..-3 root-mSDP-hints=5..10\n"
                          "   out: safe->better->optimal mSDP: 1 -> 1 -> 1\n");
}

// An atlas element's root: one above a BT of the level four finer than its
// whole root BT element's LOD byte; a level the collection lacks gives -1.
TEST(KEVVAtlasRootTest, RootSdpFromTheWholeRootBtElement)
{
    const std::vector<int32_t> voxelSdps = {7, 8, 9, 10};
    kvtest::KvOutCapture out;
    // LOD byte 6 less 4 gives index 2, and voxelSdps[2] is 9. Four levels up is the BT at SDP 13,
    // and one more gives the root at 14. The box prints in metres, 8192 DC each, as 1.00, 0.50 and
    // 2.50.
    EXPECT_EQ(_KEVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(3, 6, voxelSdps, {0, 0, 0, 8192, 4096, 20480},
                                                                    true),
              14);
    EXPECT_EQ(out.Text(), "CalculateOptimalAtlasEntityRootNodeSdp: tightGeometryAABBDc size[m]=(1.00,0.50,2.50) "
                          "elm_entry_sdp=3 wholeRootBTElmLodI=2 wholeRootBTElmVxSdp=9 wholeRootBTElmSdp=13 "
                          "safeEntryDataNodeSdp=13 safeRootSupernodeSdp=14\n");
    const AABB3i empty{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    // An empty box does not stop the calculation and only prints as invalid: byte 7 gives index 3,
    // voxel SDP 10, and 10 + 4 + 1 = 15.
    EXPECT_EQ(_KEVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(3, 7, voxelSdps, empty, true), 15);
    EXPECT_NE(out.Text().find("size[m]=invalid elm_entry_sdp=3"), std::string::npos);
    // Bytes 3 and 8 give the indices -1 and 4, one before and one past the four entries.
    for (const int32_t lodByte : {3, 8})
        EXPECT_EQ(_KEVVRenderer::CalculateOptimalAtlasEntityRootNodeSdp(3, lodByte, voxelSdps, empty, false), -1)
            << lodByte;
}

TEST_F(KEVVRendererRootsTest, PrepareRootHintsAndRefusals)
{
    const int32_t a = m_renderer.CreateEntity(m_source, -1);
    EXPECT_EQ(m_renderer.GetLiveEntity(a)->rootNodeSdp, 23);
    EXPECT_EQ(m_renderer.Stats().rootPrepareCnt, 1u);
    // An explicit size is taken as it is, even below the lower hint. Eight cells centred on the
    // origin run from -4 to 4 on each axis, hence the corner at -4 << 16.
    const int32_t b = m_renderer.CreateEntity(m_source, 16);
    EXPECT_EQ(m_renderer.GetLiveEntity(b)->rootNodeSdp, 16);
    EXPECT_EQ(m_renderer.GetLiveEntity(b)->rootAABB.minY, -4 << 16);

    kvtest::KvOutCapture out;
    // The values lie on either side of the accepted sizes; 28, used below, is still accepted. A
    // refused size also drops the roots the entity already had, so its node count goes from 512 to
    // 0 instead of keeping the old grid.
    for (int32_t bad : {0, 29, 200})
    {
        const int32_t point[3] = {0, 0, 0};
        m_renderer._PrepareRoot(b, point, bad);
        EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::_PrepareRoot: Invalid root node SDP " + std::to_string(bad) +
                                  " for entity #1!\n");
        // Each pass compares the whole captured text, so the previous error line has to go first.
        out.Clear();
        EXPECT_EQ(m_renderer.GetLiveEntity(b)->GetNodeCount(), 0u);
    }
    // A point near the end of the DC range keeps every corner inside it.
    const int32_t far[3] = {INT32_MAX - 5, INT32_MIN + 5, 0};
    // Eight cells of 2^28 DC span 2^31, half of the int32 range, so a grid centred on this point
    // would run past INT32_MAX in x and below INT32_MIN in y.
    m_renderer._PrepareRoot(b, far, 28);
    EXPECT_EQ(m_renderer.GetLiveEntity(b)->GetNodeCount(), 512u);
    EXPECT_EQ(m_renderer.GetLiveEntity(b)->rootAABB.maxX, INT32_MAX);
}

TEST_F(KEVVRendererRootsTest, ExhaustedPoolLeavesNoRootsUntilTheNextTry)
{
    // A grid needs 8 x 8 x 8 = 512 nodes. With only 300 to be had, the entity is still created,
    // but the nodes already taken are given back, so it has all its roots or none.
    m_renderer.SetNodeLimitForTest(300);
    const int32_t entity = m_renderer.CreateEntity(m_source, -1);
    const Renderer::_Entity* e = m_renderer.GetLiveEntity(entity);
    EXPECT_EQ(e->GetNodeCount(), 0u);
    EXPECT_EQ(m_renderer.GetNodesInUse(), 0);
    for (const Renderer::RootSlot& slot : e->rootSlots)
        ASSERT_EQ(slot.node, nullptr);
    EXPECT_GE(m_renderer.Stats().nodeAllocFailCnt, 1u);
    m_renderer.SetNodeLimitForTest(-1);
    const int32_t origin[3] = {0, 0, 0};
    m_renderer._PrepareRoot(entity, origin, -1);
    EXPECT_EQ(e->GetNodeCount(), 512u);

    // A move that finds no nodes for the wrapping plane leaves those slots
    // to the next walk, even on the fast path.
    m_renderer.SetNodeLimitForTest(m_renderer.GetNodesInUse() - 64);
    const int32_t oneCell[3] = {1 << 23, 0, 0};
    m_renderer.UpdateEntityRootPosByPoint(entity, oneCell, false);
    EXPECT_EQ(e->GetNodeCount(), 448u);
    m_renderer.SetNodeLimitForTest(-1);
    kvtest::KvOutCapture out;
    // The box already moved in the failed attempt, so this walk only fills the empty slots and
    // reports the box as NOT changed.
    m_renderer.UpdateEntityRootPosByPoint(entity, oneCell, true);
    EXPECT_EQ(e->GetNodeCount(), 512u);
    // Slots are addressed modulo 8, so cell 4 takes the slot that cell -4 held before the move.
    const _RendKEVVGraphNode* wrapped = e->rootSlots[Renderer::RootSlotIndex(4, 0, 0)].node;
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->pos[0], 4 << 23);
    EXPECT_EQ(out.Text(), "UpdateEntityRootPosByPoint: inconsistency found in entity #" + std::to_string(entity) +
                              " (root aabb NOT changed)\n");
}

TEST_F(KEVVRendererRootsTest, MovingOneCellRebuildsOnlyTheWrappingPlane)
{
    const int32_t entity = m_renderer.CreateEntity(m_source, 20);
    Renderer::_Entity* e = m_renderer.GetLiveEntity(entity);
    m_renderer.Cameras().active_cam_mask = 1;
    // A subtree in a slot that stays and one in a slot that wraps.
    _RendKEVVGraphNode* staying = e->rootSlots[Renderer::RootSlotIndex(0, 0, 0)].node;
    _RendKEVVGraphNode* wrapping = e->rootSlots[Renderer::RootSlotIndex(-4, 0, 0)].node;
    ASSERT_EQ(wrapping->pos[0], -4 << 20);
    // Gives the node that is about to be replaced a camera record, so the usage list check after
    // the move can tell whether the record went with its node.
    m_renderer._UpdateSupernodeCameraRecords(wrapping);
    const int32_t pos[3] = {0, 0, 0};
    _RendKEVVGraphNode* child = nullptr;
    ASSERT_EQ(m_renderer._CreateChildNode(*e, *m_renderer.GetSource(m_source), staying, 0, pos, -1, -1, -1, -1, 0, 1,
                                          &child),
              0);

    const uint64_t allocs = m_renderer.Stats().nodeAllocCnt;
    const int32_t oneCell[3] = {1 << 20, 0, 0};
    m_renderer.UpdateEntityRootPosByPoint(entity, oneCell, false);
    // One plane of 8 x 8 roots is rebuilt; the other 448 keep their nodes and the subtrees under
    // them, such as the child created above.
    EXPECT_EQ(m_renderer.Stats().nodeAllocCnt - allocs, 64u);
    EXPECT_EQ(staying->child[0], child);
    EXPECT_EQ(e->rootSlots[Renderer::RootSlotIndex(4, 0, 0)].node->pos[0], 4 << 20);
    EXPECT_EQ(e->rootAABB.minX, -3 << 20);
    EXPECT_EQ(e->rootAABB.maxX, 5 << 20);
    EXPECT_EQ(m_renderer.NodeMan().GetUsageList(0).count, 0);
    // The 512 roots plus the one child, which the move must neither drop nor count twice.
    EXPECT_EQ(e->GetNodeCount(), 513u);

    // Still nearest to the same grid line: nothing moves.
    const int32_t nearby[3] = {(1 << 20) + (1 << 19) - 1, -(1 << 19), 5};
    m_renderer.UpdateEntityRootPosByPoint(entity, nearby, false);
    EXPECT_EQ(m_renderer.Stats().nodeAllocCnt - allocs, 64u);
    // The test itself makes two calls and one real move; creating the entity accounts for the
    // remaining one of each.
    EXPECT_EQ(m_renderer.Stats().rootPosUpdatedCnt, 2u);
    EXPECT_EQ(m_renderer.Stats().rootPosCallCnt, 3u);
}

TEST_F(KEVVRendererRootsTest, FastPathSkipsAPositionedGridAndReportsSurprises)
{
    const int32_t entity = m_renderer.CreateEntity(m_source, 20);
    Renderer::_Entity* e = m_renderer.GetLiveEntity(entity);
    const int32_t moved[3] = {3 << 20, 0, 0};
    kvtest::KvOutCapture out;
    // With the last argument true, a grid marked as positioned is left alone without looking at
    // the point. The box therefore stays at -4 << 20 although the point is three cells away.
    m_renderer.UpdateEntityRootPosByPoint(entity, moved, true);
    EXPECT_EQ(m_renderer.Stats().rootPosSkippedCnt, 1u);
    EXPECT_EQ(m_renderer.Stats().rootPosUpdateSkipCnt, 1u);
    EXPECT_EQ(e->rootAABB.minX, -4 << 20);
    EXPECT_EQ(out.Text(), "");

    // Once a setter clears the mark, the fast walk moves the grid and says so
    // at most once a second.
    Renderer::SetTermDataLODIndex(*e, 1);
    m_renderer.UpdateEntityRootPosByPoint(entity, moved, true);
    EXPECT_EQ(out.Text(), "UpdateEntityRootPosByPoint: inconsistency found in entity #0 (root aabb  changed)\n");
    out.Clear();
    const int32_t back[3] = {0, 0, 0};
    Renderer::SetTermDataLODIndex(*e, 2);
    // The grid does move back here, but only 999,000 us have passed since the line was printed, so
    // no text appears.
    m_renderer.Clock().StepUs(999000);
    m_renderer.UpdateEntityRootPosByPoint(entity, back, true);
    EXPECT_EQ(out.Text(), "");
    Renderer::SetTermDataLODIndex(*e, 3);
    // This makes a full second since the last printed line. The limit counts from that line and
    // not from the silent move 1000 us ago.
    m_renderer.Clock().StepUs(1000);
    m_renderer.UpdateEntityRootPosByPoint(entity, moved, true);
    EXPECT_EQ(out.Text(), "UpdateEntityRootPosByPoint: inconsistency found in entity #0 (root aabb  changed)\n");
    EXPECT_EQ(m_renderer.Stats().rootPosSkippedCnt, 1u);

    // Off, the fast path always walks.
    m_renderer.Params().fastEntityRootScan = 0;
    m_renderer.UpdateEntityRootPosByPoint(entity, moved, true);
    EXPECT_EQ(m_renderer.Stats().rootPosSkippedCnt, 1u);
}
} // namespace
} // namespace KERendVolume
