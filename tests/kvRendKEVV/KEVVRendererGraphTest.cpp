/*
 * Checks the renderer's node graph: making child nodes, choosing their first status, keeping
 * camera records in step with the camera masks, and taking subtrees down again. The fixture makes
 * one entity with its root nodes, and the tests grow it through _CreateChildNode, mostly by way of
 * Child or ChainTo. _UpdateNodeCameraRecord then files nodes in usage lists, and _CleanupNode
 * takes them out and unlinks them. After a fixture test the pool's count must be back at the
 * reading taken before the entity was made, so a node left behind fails the test.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/TextCount.h"
#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// The count comes from a static pool record that is not tied to one renderer, so tests compare it
// with an earlier reading instead of 0.
uint32_t UsedNodes()
{
    return TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
}

using kevvtest::CountOf;

// An entity with node SDP range 14..18 and root nodes of SDP 20; the one in
// root slot 0 lies at the origin and is wanted by cameras 0 and 2.
class KEVVRendererGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_baseNodes = UsedNodes();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        m_sourceId = m_renderer.SourceMan().CreateSource();
        m_source = m_renderer.GetSource(m_sourceId);
        m_source->streamInfo.minLevel = 1;
        m_source->streamInfo.maxLevel = 5;
        m_entityId = m_renderer.CreateEntity(m_sourceId, -1);
        m_entity = m_renderer.GetLiveEntity(m_entityId);
        // The mask is set directly, without SetCameras, and must be in place before
        // _UpdateSupernodeCameraRecords gives the root its cameras. Children can then only take
        // cameras 0 and 2.
        m_renderer.Cameras().active_cam_mask = 0b101;
        m_root = m_entity->rootSlots[0].node;
        ASSERT_NE(m_root, nullptr);
        ASSERT_EQ(m_root->pos[0], 0);
        ASSERT_EQ(m_root->GetSdp(), 20u);
        m_renderer._UpdateSupernodeCameraRecords(m_root);
    }
    void TearDown() override
    {
        // RemoveAll comes before the counts are compared, so a test may leave its nodes in the
        // graph.
        m_renderer.RemoveAll();
        EXPECT_EQ(UsedNodes(), m_baseNodes);
        EXPECT_EQ(m_renderer.GetNodesInUse(), 0);
    }

    // Child octant i of parent at its place, without a timeline.
    _RendKEVVGraphNode* Child(_RendKEVVGraphNode* parent, uint32_t octant, uint64_t camMask = ~uint64_t{0},
                              uint32_t emptyMask = 0)
    {
        // Octant bits 0, 1 and 2 choose the upper half in x, y and z. Octant 6 (0b110) under the
        // SDP 20 root has half = 524288 and so lies at (0, 524288, 524288).
        const int32_t half = 1 << (parent->GetSdp() - 1);
        const int32_t pos[3] = {parent->pos[0] + int32_t(octant & 1) * half,
                                parent->pos[1] + int32_t(octant >> 1 & 1) * half,
                                parent->pos[2] + int32_t(octant >> 2 & 1) * half};
        _RendKEVVGraphNode* child = nullptr;
        EXPECT_EQ(m_renderer._CreateChildNode(*m_entity, *m_source, parent, octant, pos, -1, -1, -1, -1, emptyMask,
                                              camMask, &child),
                  0);
        return child;
    }
    // The chain of children in octant 7 down to the given SDP, made where
    // missing.
    _RendKEVVGraphNode* ChainTo(uint32_t sdp)
    {
        // An existing child 7 is reused, so a later call for a smaller SDP extends the same chain:
        // ChainTo(18) makes the nodes of SDP 19 and 18, and a following ChainTo(14) adds 17 to 14.
        // The loop also ends if a child could not be made.
        _RendKEVVGraphNode* node = m_root;
        while (node && node->GetSdp() > sdp)
            node = node->child[7] ? node->child[7] : Child(node, 7);
        return node;
    }

    Renderer m_renderer;
    int32_t m_sourceId = -1;
    Renderer::_Source* m_source = nullptr;
    int32_t m_entityId = -1;
    Renderer::_Entity* m_entity = nullptr;
    _RendKEVVGraphNode* m_root = nullptr;
    uint32_t m_baseNodes = 0;
};

TEST(KEVVGraphNodeTest, StatusNamesAndMaskWalk)
{
    EXPECT_STREQ(GetNodeStatusName(NODE_STATUS_NEW, false), "NODE_STATUS_NEW");
    EXPECT_STREQ(GetNodeStatusName(NODE_STATUS_NON_TERM_DATA, true), "NON-TERMDT");
    EXPECT_STREQ(GetNodeStatusName(NODE_STATUS_DATA, false), "NODE_STATUS_DATA");
    EXPECT_STREQ(GetNodeStatusName(9, false), "unknown");
    EXPECT_STREQ(GetNodeStatusName(15, true), "unknown");
    EXPECT_EQ(BitMask64FindFirst(0), -1);
    EXPECT_EQ(BitMask64FindFirst(uint64_t{1} << 63), 63);
    // Bits 1, 2 and 4 are set, so a search from 3 finds 4 and one from 5 finds nothing. A start of
    // 64 must give -1 as well, and it cannot be handled by a plain shift, since shifting a 64-bit
    // value by 64 is undefined.
    EXPECT_EQ(BitMask64FindNext(0b10110, 3), 4);
    EXPECT_EQ(BitMask64FindNext(0b10110, 5), -1);
    EXPECT_EQ(BitMask64FindNext(~uint64_t{0}, 64), -1);
}

TEST(KEVVRendererNodeTest, NodeIdsStartAtMinusOneAfterAReset)
{
    _KEVVRenderer renderer;
    _RendKEVVGraphNode* first = renderer._AllocNode();
    _RendKEVVGraphNode* second = renderer._AllocNode();
    EXPECT_EQ(first->id, -1);
    EXPECT_EQ(second->id, 0);
    EXPECT_EQ(first->entityIdx, -1);
    // A fresh node holds -2 here, which differs from the -1 passed for a child without a timeline.
    EXPECT_EQ(first->eidx, -2);
    EXPECT_EQ(first->ratlIdx, -2);
    EXPECT_EQ(first->rastTimeBegin, -1);
    EXPECT_EQ(first->GetStatus(), NODE_STATUS_NEW);
    EXPECT_EQ(first->GetMinUsageListIdEP(), 255u);
    EXPECT_EQ(renderer.Stats().nodeAllocCnt, 2u);
    EXPECT_STREQ(TContPool<_RendKEVVGraphNode>::Record()->GetDisplayName(), "RendKEVVGraphNode");
    // The first flag removes the node and the second returns it to the pool at once instead of
    // deferring that. These nodes sit in no root slot, so none is passed.
    renderer._CleanupNode(first, true, true, nullptr);
    renderer._CleanupNode(second, true, true, nullptr);
    EXPECT_EQ(renderer.GetNodesInUse(), 0);
}

TEST_F(KEVVRendererGraphTest, ChildTakesItsPlaceUnderItsParent)
{
    // Of the cameras asked for, only those of the parent remain: 0b100 and the root's 0b101 give
    // 0b100. SDP 19 is above the data range 14..18, so this child is a supernode too.
    _RendKEVVGraphNode* child = Child(m_root, 6, 0b100);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(m_root->child[6], child);
    EXPECT_EQ(child->parent, m_root);
    EXPECT_EQ(child->GetSdp(), 19u);
    EXPECT_EQ(child->GetDepth(), 1u);
    EXPECT_EQ(child->pos[0], 0);
    EXPECT_EQ(child->pos[1], 1 << 19);
    EXPECT_EQ(child->pos[2], 1 << 19);
    EXPECT_EQ(child->entityIdx, m_entityId);
    EXPECT_EQ(child->GetStatus(), NODE_STATUS_SUPERNODE);
    EXPECT_EQ(child->belongsToCamMask, 0b100u);
    EXPECT_EQ(child->GetMinUsageListIdRaw(), 255u);
    EXPECT_EQ(m_entity->GetNodeCount(), 513u);

    // A parent without cameras, or no camera asked, gives none.
    EXPECT_EQ(Child(child, 0, 0)->belongsToCamMask, 0u);
    EXPECT_EQ(Child(m_root, 1, ~uint64_t{0})->belongsToCamMask, 0b101u);
}

TEST_F(KEVVRendererGraphTest, ChildStatusByRoleAndMarks)
{
    // Data range 14..18; a child of 18 is invalidated, one at 14 is terminal-sized.
    _RendKEVVGraphNode* top = ChainTo(18);
    EXPECT_EQ(top->GetStatus(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(top->GetOctEmpty(), 0u);
    // SDP 14 is the finest of the range, so all eight octants are marked empty from the start.
    _RendKEVVGraphNode* bottom = ChainTo(14);
    EXPECT_EQ(bottom->GetOctEmpty(), 0xFFu);

    // On a client a NOSURF mark needs no load.
    _RendKEVVGraphNode* parent = bottom->parent;
    // The mark must be stored before the child is made, because it decides the first status. It
    // gives TERM_DATA at SDP 14 and DATA at SDP 17, where finer nodes are still possible. Octant 0
    // is free since the chain runs through octant 7.
    ASSERT_EQ(m_source->nosurfMarks.Insert(Renderer::ChildMarkKey(*parent, 0)), 1);
    EXPECT_EQ(Child(parent, 0)->GetStatus(), NODE_STATUS_TERM_DATA);
    ASSERT_EQ(m_source->nosurfMarks.Insert(Renderer::ChildMarkKey(*top, 0)), 1);
    EXPECT_EQ(Child(top, 0)->GetStatus(), NODE_STATUS_DATA);
    // The server ignores received marks.
    m_renderer.Streaming().isServerRenderer = 1;
    ASSERT_EQ(m_source->nosurfMarks.Insert(Renderer::ChildMarkKey(*top, 1)), 1);
    EXPECT_EQ(Child(top, 1)->GetStatus(), NODE_STATUS_INVALIDATED);
}

TEST_F(KEVVRendererGraphTest, ServerChildWaitsOnStandbyForItsFirstState)
{
    m_renderer.Streaming().isServerRenderer = 1;
    _PrecompiledRAtomManag stream(&CoderMan::Get());
    m_source->inStream = &stream;
    const int32_t withStates = stream.GetTimelineMan().AllocTimeline(0, 0, 0, 5);
    // This one state makes the difference: a child on this timeline that finds no state for its
    // time has to wait, while on the empty timeline the child is invalidated right away.
    ASSERT_GE(stream.GetTimelineMan().GetTimeline(withStates).InsertAndGet(10, 20), 0);
    const int32_t without = stream.GetTimelineMan().AllocTimeline(1, 0, 0, 5);
    _RendKEVVGraphNode* parent = ChainTo(19);
    const int32_t pos[3] = {0, 0, 0};

    struct Case
    {
        const char* name;
        int32_t ratl;
        int32_t rast;
        uint32_t status;
    };
    const Case cases[] = {
        {"no state at the time", withStates, -1, NODE_STATUS_STANDBY},
        {"state found", withStates, 0, NODE_STATUS_INVALIDATED},
        {"timeline without states", without, -1, NODE_STATUS_INVALIDATED},
        {"no timeline", -1, -1, NODE_STATUS_INVALIDATED},
        {"timeline not allocated", 99, -1, NODE_STATUS_INVALIDATED},
    };
    for (uint32_t i = 0; i < std::size(cases); ++i)
    {
        _RendKEVVGraphNode* child = nullptr;
        ASSERT_EQ(m_renderer._CreateChildNode(*m_entity, *m_source, parent, i, pos, cases[i].ratl, cases[i].rast, -1,
                                              -1, 0, ~uint64_t{0}, &child),
                  0);
        EXPECT_EQ(child->GetStatus(), cases[i].status) << cases[i].name;
    }
    // The stream is a local object and is gone before TearDown runs, so the graph is removed here,
    // while the pointer in inStream still leads to a live stream.
    m_renderer.RemoveAll();
    stream.ReleaseAllTimelines();
}

TEST_F(KEVVRendererGraphTest, DatabaseChildTakesItsEmptyOctants)
{
    _RendKEVVGraphNode* parent = ChainTo(19);
    _RendKEVVGraphNode* child = Child(parent, 0, ~uint64_t{0}, 0b10010001);
    EXPECT_EQ(child->GetOctEmpty(), 0b10010001u);
    // 0x101 names octant 0 and a bit 8 that belongs to no octant. Only 0x01 comes back; octant 0
    // loses its mark, while 4 and 7 keep theirs.
    EXPECT_EQ(m_renderer._SetChildEmptyMarks(child, 0x101, false, false), 0x01u);
    EXPECT_EQ(child->GetOctEmpty(), 0b10010000u);
}

TEST_F(KEVVRendererGraphTest, ExhaustedPoolCountsAndCreatesNoChild)
{
    m_renderer.SetNodeLimitForTest(m_renderer.GetNodesInUse());
    const int32_t pos[3] = {0, 0, 0};
    // The pointer starts non-null, so the null expected after the call shows that the output is
    // written on failure too.
    _RendKEVVGraphNode* child = m_root;
    EXPECT_EQ(m_renderer._CreateChildNode(*m_entity, *m_source, m_root, 0, pos, -1, -1, -1, -1, 0, ~uint64_t{0},
                                          &child),
              -1);
    EXPECT_EQ(child, nullptr);
    EXPECT_EQ(m_root->child[0], nullptr);
    EXPECT_EQ(m_entity->GetNodeCount(), 512u);
    EXPECT_EQ(m_renderer.Stats().nodeAllocFailCnt, 1u);
    // -1 lifts the limit. The failed call left octant 0 free, so the same child can be made now.
    m_renderer.SetNodeLimitForTest(-1);
    EXPECT_NE(Child(m_root, 0), nullptr);
}

TEST_F(KEVVRendererGraphTest, CameraRecordFollowsTheDecision)
{
    _RendKEVVGraphNode* node = Child(m_root, 0);
    _NodeMan& man = m_renderer.NodeMan();
    // After the camera come the verdict, the usage list and the raw priority. Verdicts 1 and 0
    // keep a record in the given list, and 2 removes it.
    m_renderer._UpdateNodeCameraRecord(node, 0, 1, 30, 100);
    ASSERT_NE(man.GetNodeCameraRecord(node, 0), nullptr);
    EXPECT_EQ(node->belongsToCamMask & 1, 1u);
    EXPECT_EQ(man.GetUsageList(30).head->node, node);

    // Moving lists unlinks from the old one.
    m_renderer._UpdateNodeCameraRecord(node, 0, 0, 12, 7);
    EXPECT_EQ(man.GetUsageList(30).count, 0);
    EXPECT_EQ(man.GetNodeCameraRecord(node, 0)->GetListId(), 12u);
    EXPECT_EQ(man.GetNodeCameraRecord(node, 0)->GetRawPriority(), 7u);

    // Too small: bit and record go.
    m_renderer._UpdateNodeCameraRecord(node, 0, 2, 12, 7);
    EXPECT_EQ(node->belongsToCamMask & 1, 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(node, 0), nullptr);
    EXPECT_EQ(man.GetUsageList(12).count, 0);

    // A camera the parent lacks is refused whatever the decision.
    m_renderer._UpdateNodeCameraRecord(node, 1, 1, 12, 7);
    // The root holds cameras 0 and 2 only, so camera 1 gets neither bit nor record even with
    // verdict 1.
    EXPECT_EQ(node->belongsToCamMask & 2, 0u);
    EXPECT_EQ(man.GetNodeCameraRecord(node, 1), nullptr);
}

TEST_F(KEVVRendererGraphTest, RootRecordKeepsItsListAndPriority)
{
    _NodeMan& man = m_renderer.NodeMan();
    // List 40 and priority 90 have no effect on a root: its record stays in list 0 with priority
    // 0.
    m_renderer._UpdateNodeCameraRecord(m_root, 0, 1, 40, 90);
    const NodeCameraRecord* record = man.GetNodeCameraRecord(m_root, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetListId(), 0u);
    EXPECT_EQ(record->GetRawPriority(), 0u);
}

TEST_F(KEVVRendererGraphTest, SupernodeFollowsTheActiveCameras)
{
    _NodeMan& man = m_renderer.NodeMan();
    EXPECT_EQ(m_root->belongsToCamMask, 0b101u);
    EXPECT_NE(man.GetNodeCameraRecord(m_root, 2), nullptr);
    // Going from 0b101 to 0b011 keeps camera 0, drops the record of camera 2 and adds one for
    // camera 1. List 0 then holds two entries for the same node, one for each camera.
    m_renderer.Cameras().active_cam_mask = 0b011;
    m_renderer._UpdateSupernodeCameraRecords(m_root);
    EXPECT_EQ(m_root->belongsToCamMask, 0b011u);
    EXPECT_EQ(man.GetNodeCameraRecord(m_root, 2), nullptr);
    EXPECT_NE(man.GetNodeCameraRecord(m_root, 1), nullptr);
    EXPECT_EQ(man.GetUsageList(0).count, 2);
}

TEST_F(KEVVRendererGraphTest, CleanupDetachesTheSubtreeDeepestFirst)
{
    _RendKEVVGraphNode* a = Child(m_root, 3);
    _RendKEVVGraphNode* b = Child(a, 1);
    Child(b, 2);
    Child(a, 4);
    m_renderer._UpdateNodeCameraRecord(a, 0, 1, 5, 5);
    m_renderer._UpdateNodeCameraRecord(b, 0, 1, 5, 5);
    ASSERT_EQ(m_entity->GetNodeCount(), 516u);
    const uint32_t inUse = UsedNodes();

    // With the first flag off the node is reset in place: it loses its cameras and becomes
    // invalidated, but stays under the root, and the entity still counts 516 nodes.
    m_renderer._CleanupNode(a, false, true, nullptr);
    EXPECT_EQ(a->GetStatus(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(a->belongsToCamMask, 0u);
    EXPECT_EQ(m_root->child[3], a);
    EXPECT_EQ(m_entity->GetNodeCount(), 516u);

    m_renderer._CleanupNode(a, true, false, nullptr);
    EXPECT_EQ(m_root->child[3], nullptr);
    EXPECT_EQ(m_entity->GetNodeCount(), 512u);
    EXPECT_EQ(m_renderer.NodeMan().GetUsageList(5).count, 0);
    // The one entry left for camera 0 is the root's own.
    EXPECT_EQ(m_renderer.NodeMan().GetCameraTable(0).GetEntryCount(), 1u);
    // Deferred: still the pool's, until the freed nodes are released.
    EXPECT_EQ(UsedNodes(), inUse);
    m_renderer._ReleaseFreedNodes();
    EXPECT_EQ(UsedNodes(), inUse - 4);

    // A root hangs in a slot and not under a parent, so the slot is passed to be emptied. Its box
    // is turned inside out, with minX above maxX, so that it covers nothing.
    m_renderer._CleanupNode(m_root, true, true, &m_entity->rootSlots[0]);
    EXPECT_EQ(m_entity->rootSlots[0].node, nullptr);
    EXPECT_GT(m_entity->rootSlots[0].box.minX, m_entity->rootSlots[0].box.maxX);
    EXPECT_EQ(m_entity->GetNodeCount(), 511u);
}

TEST_F(KEVVRendererGraphTest, CleanupReportsRecordDiscrepanciesAtMostEveryThreeSeconds)
{
    m_renderer.Clock().SetManualUs(1000000);
    kvtest::KvOutCapture out;
    const std::string line = "discrepancy between node_man.GetNodeCameraRecord and node.belongsToCamMask (";
    const auto broken = [this] {
        // Octant 0 can be used on each call because the clean-up before it has unlinked the
        // earlier child.
        _RendKEVVGraphNode* node = Child(m_root, 0);
        node->belongsToCamMask = 0b10; // a bit without a record
        return node;
    };
    m_renderer._CleanupNode(broken(), true, true, nullptr);
    // The renderer's first clean-up (in the fixture) showed the note once.
    EXPECT_EQ(CountOf(out.Text(), "NOTE: _KEVVRenderer::_CleanupNode:"), 0u);
    EXPECT_NE(out.Text().find(line + "1 occurences so far)\n\n"), std::string::npos);
    out.Clear();
    // At 2.999 s after the first warning the second case is counted but not printed. One more
    // millisecond reaches the 3 s, and the third case reports a total of 3.
    m_renderer.Clock().StepUs(2999000);
    m_renderer._CleanupNode(broken(), true, true, nullptr);
    EXPECT_EQ(out.Text(), "");
    m_renderer.Clock().StepUs(1000);
    m_renderer._CleanupNode(broken(), true, true, nullptr);
    EXPECT_EQ(out.Text(), "\nWarning: _KEVVRenderer::_CleanupNode: " + line + "3 occurences so far)\n\n");
}

TEST_F(KEVVRendererGraphTest, RemoveEntityReturnsItsNodes)
{
    // Two nested children show that removing the entity takes whole subtrees along, not just the
    // roots. rootKillCnt ends at 1 although the entity began with 512 nodes.
    Child(Child(m_root, 0), 0);
    m_renderer.RemoveEntity(m_entityId);
    EXPECT_EQ(m_renderer.GetNodesInUse(), 0);
    EXPECT_EQ(m_renderer.NodeMan().GetUsageList(0).count, 0);
    EXPECT_EQ(m_renderer.Stats().rootKillCnt, 1u);
}
} // namespace
} // namespace KERendVolume
