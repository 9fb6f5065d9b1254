/*
 * Builds a small node tree in a server renderer, invalidates boxes, capsules or everything, and
 * compares node statuses, empty octant bits and the forget actions queued for each client. A
 * region is first filtered by source collection, then walked down the tree. Untransformed boxes
 * are tested against the node cubes, while capsules and boxes under a transform meet the cubes'
 * bounding spheres and so reach further. Tests that run several regions on one tree put the
 * statuses back in between, because an invalidated node stays invalidated.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/TextCount.h"
#include "kvPhys/CDRec.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// Half the root cube's edge, and so the x of the face between octants 0 and 1.
constexpr int32_t kHalf = 1 << 19;
// Bit n of the mask selects database collection n; bit 1 matches the dbCollectionIdx given to the
// source in SetUp.
const Renderer::SourceMask kCollection1{uint64_t{1} << 1, 0};

using kevvtest::CountOf;

// Counts the lines drawn and ignores where they go. The renderer takes ownership of the sink, so
// the count lives outside it, where the test can still read it.
class LineCounter : public KEVVDebugDrawSink
{
public:
    explicit LineCounter(int* lines) : m_lines(lines) {}
    void DrawLine(const float*, const float*, const float*, const float*, float, int32_t) override { ++*m_lines; }

private:
    int* m_lines;
};

// A server with clients in slots 2 and 5 and one entity of database
// collection 1, whose root node in slot 0 (SDP 20, the cube [0, 2^20]) has
// data children of SDP 19 in octants 0 and 1, each with a data child of SDP
// 18 in its octant 0; octant 2 of the root is marked empty.
class KEVVInvalidateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        // Invalidation does nothing in a renderer that is not a server, so every test here depends
        // on this flag.
        m_renderer.Streaming().isServerRenderer = 1;
        m_renderer.Clock().SetManualUs(0);
        m_sourceId = m_renderer.SourceMan().CreateSource();
        Renderer::_Source* source = m_renderer.GetSource(m_sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->dbCollectionIdx = 1;
        m_entityId = m_renderer.CreateEntity(m_sourceId, -1);
        m_entity = m_renderer.GetLiveEntity(m_entityId);
        m_root = m_entity->rootSlots[0].node;
        ASSERT_NE(m_root, nullptr);
        ASSERT_EQ(m_root->GetSdp(), 20u);
        const std::vector<int32_t> slots = {2, 5};
        const std::vector<int64_t> gids = {100, 200};
        m_renderer.SetCameras(slots.data(), gids.data(), 2, nullptr);
        for (uint32_t octant : {0u, 1u})
        {
            _RendKEVVGraphNode* child = Child(m_root, octant);
            child->SetStatus(NODE_STATUS_DATA);
            Child(child, 0)->SetStatus(NODE_STATUS_TERM_DATA);
        }
        m_root->SetOctEmpty(1u << 2);
        // Drops whatever the set-up queued, so that Forgets sees just the actions of the test
        // itself.
        ClearLists();
    }
    void TearDown() override
    {
        // The nodes must go back to the pool before the count is compared with the one taken in
        // SetUp.
        m_renderer.RemoveAll();
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), m_baseNodes);
    }

    // Octant bits 0, 1 and 2 choose the upper half on x, y and z. Octant 1 of the root thus starts
    // at (2^19, 0, 0), and its octant 0 at the same corner with half the edge.
    _RendKEVVGraphNode* Child(_RendKEVVGraphNode* parent, uint32_t octant)
    {
        const int32_t half = 1 << (parent->GetSdp() - 1);
        const int32_t pos[3] = {parent->pos[0] + int32_t(octant & 1) * half,
                                parent->pos[1] + int32_t(octant >> 1 & 1) * half,
                                parent->pos[2] + int32_t(octant >> 2 & 1) * half};
        _RendKEVVGraphNode* child = nullptr;
        EXPECT_EQ(m_renderer._CreateChildNode(*m_entity, *m_renderer.GetSource(m_sourceId), parent, octant, pos, -1,
                                              -1, -1, -1, 0, ~uint64_t{0}, &child),
                  0);
        return child;
    }
    void ClearLists()
    {
        // A count far above what these tests queue, so that the whole list goes.
        for (int32_t slot : {2, 5})
            m_renderer.Streaming().RemoveFirstActions(slot, 1 << 20);
    }
    // The keys of the forget actions queued for the slot.
    std::vector<_RAtomTimePos> Forgets(int32_t slot) const
    {
        std::vector<_RAtomTimePos> keys;
        for (int32_t i = 0; i < m_renderer.Streaming().GetClientListCount(slot); ++i)
        {
            const ClientAction* action = m_renderer.Streaming().GetClientListItem(slot, i);
            if (action->type != kActionForgetNode)
                continue;
            _RAtomTimePos key;
            // The payload is raw bytes that begin with the node's key, hence the copy instead of a
            // cast.
            std::memcpy(&key, action->payload, sizeof(key));
            keys.push_back(key);
        }
        return keys;
    }
    // Statuses of octant 0's child, its child, octant 1's child and its child.
    std::vector<uint32_t> Statuses() const
    {
        return {m_root->child[0]->GetStatus(), m_root->child[0]->child[0]->GetStatus(),
                m_root->child[1]->GetStatus(), m_root->child[1]->child[0]->GetStatus()};
    }
    // Flag 1 invalidates data nodes, flag 2 also reopens empty octants; local = 1 takes the box in
    // the entity's own space. The capture keeps the printed summaries out of the test log.
    void Invalidate(const AABB3i& box, int32_t dilation = 0, int32_t flags = 1, int32_t local = 0)
    {
        kvtest::KvOutCapture quiet;
        m_renderer.InvalidateBox(box, dilation, kCollection1, flags, local);
    }

    Renderer m_renderer;
    int32_t m_sourceId = -1;
    int32_t m_entityId = -1;
    Renderer::_Entity* m_entity = nullptr;
    _RendKEVVGraphNode* m_root = nullptr;
    uint32_t m_baseNodes = 0;
};

constexpr uint32_t D = NODE_STATUS_DATA, T = NODE_STATUS_TERM_DATA, I = NODE_STATUS_INVALIDATED;

TEST_F(KEVVInvalidateTest, BoxesTouchStrictlyAndGrowByTheChildrensVoxels)
{
    struct Case
    {
        const char* name;
        AABB3i box;
        int32_t dilation;
        std::vector<uint32_t> statuses;
    };
    // Octant 1's child is [2^19, 2^20] on x; its own child [2^19, 2^19 + 2^18].
    const int32_t q = kHalf / 2;
    // Comparison is strict: a box that starts at x = 2^19 shares a face with octant 0's child,
    // which ends there, and leaves it alone. The box beside the grandchild starts at 2^19 + 2^18 +
    // 10, past the grandchild's end at 2^19 + 2^18, so only its parent changes.
    const Case cases[] = {
        {"inside octant 1's grandchild", {kHalf + 10, 10, 10, kHalf + 20, 20, 20}, 0, {D, T, I, I}},
        {"shares octant 0's face only", {kHalf, 10, 10, kHalf + 20, 20, 20}, 0, {D, T, I, I}},
        // A voxel of the children's grid: 2^13 DC under the root reaches back over
        // the face, 2^12 DC under octant 0's child does not reach its child.
        {"one voxel of margin", {kHalf, 10, 10, kHalf + 20, 20, 20}, 1, {I, T, I, I}},
        {"in octant 1 beside the grandchild", {kHalf + q + 10, 10, 10, kHalf + q + 20, 20, 20}, 0, {D, T, I, T}},
        {"outside the data box", {-100, -100, -100, -10, -10, -10}, 0, {D, T, D, T}},
        {"all of it", {-1, -1, -1, 1 << 21, 1 << 21, 1 << 21}, 0, {I, I, I, I}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // All cases share one tree, and the previous one may have left nodes invalidated.
        for (uint32_t octant : {0u, 1u})
        {
            m_root->child[octant]->SetStatus(D);
            m_root->child[octant]->child[0]->SetStatus(T);
        }
        Invalidate(c.box, c.dilation);
        EXPECT_EQ(Statuses(), c.statuses);
    }
}

TEST_F(KEVVInvalidateTest, EveryClientForgetsTheDataNodesAndSupernodesStay)
{
    // Only slot 2 is marked as having received the node, yet slot 5 gets the forget as well: the
    // mask does not choose the receivers, it is just cleared.
    m_root->child[1]->streamedToClientMask = 1u << 2;
    Invalidate({kHalf + 10, 10, 10, kHalf + 20, 20, 20});
    EXPECT_EQ(m_root->GetStatus(), NODE_STATUS_SUPERNODE);
    // Children are queued before their parent, so the grandchild's key comes first.
    const std::vector<_RAtomTimePos> expected = {Renderer::NodeMarkKey(*m_root->child[1]->child[0]),
                                                 Renderer::NodeMarkKey(*m_root->child[1])};
    for (int32_t slot : {2, 5})
    {
        const std::vector<_RAtomTimePos> keys = Forgets(slot);
        ASSERT_EQ(keys.size(), expected.size()) << "slot " << slot;
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(std::memcmp(&keys[i], &expected[i], sizeof(keys[i])), 0) << "slot " << slot << " " << i;
    }
    EXPECT_EQ(m_root->child[1]->streamedToClientMask, 0u);

    // Invalidated and new nodes have nothing to drop: no second forget.
    ClearLists();
    Invalidate({kHalf + 10, 10, 10, kHalf + 20, 20, 20});
    EXPECT_TRUE(Forgets(2).empty());
}

TEST_F(KEVVInvalidateTest, InvalidatedNodesForgetTheirCachedStates)
{
    // What the load phase cached of the streams' timelines and states: after
    // an edit it must be looked up again, while a node outside the region
    // keeps its own.
    for (_RendKEVVGraphNode* node : {m_root->child[0], m_root->child[1]})
    {
        node->ratlIdx = 3;
        node->rastIdx = 1;
        node->rastTimeBegin = 0;
        node->rastTimeEnd = 1;
    }
    Invalidate({kHalf + 10, 10, 10, kHalf + 20, 20, 20});
    const _RendKEVVGraphNode& edited = *m_root->child[1];
    EXPECT_EQ(edited.GetStatus(), I);
    // The indices return to -2 and the time range to -1, -1. Zero would not do as a reset value,
    // since it is a usable begin time, as the kept node shows.
    EXPECT_EQ(std::vector<int32_t>({edited.ratlIdx, edited.rastIdx, edited.rastTimeBegin, edited.rastTimeEnd}),
              std::vector<int32_t>({-2, -2, -1, -1}));
    const _RendKEVVGraphNode& kept = *m_root->child[0];
    EXPECT_EQ(std::vector<int32_t>({kept.ratlIdx, kept.rastIdx, kept.rastTimeBegin, kept.rastTimeEnd}),
              std::vector<int32_t>({3, 1, 0, 1}));
}

TEST_F(KEVVInvalidateTest, EmptyOctantsReopenOnlyWithFlagTwo)
{
    // Only y lies in the upper half, which is octant 2, the one marked empty in SetUp.
    const AABB3i inOctant2{10, kHalf + 10, 10, 20, kHalf + 20, 20};
    Invalidate(inOctant2, 0, 1);
    EXPECT_EQ(m_root->GetOctEmpty(), 1u << 2);
    EXPECT_TRUE(Forgets(2).empty());
    // 3 is both flags. The octant has no node, so the key to forget is built from the parent and
    // the octant number.
    Invalidate(inOctant2, 0, 3);
    EXPECT_EQ(m_root->GetOctEmpty(), 0u);
    const std::vector<_RAtomTimePos> keys = Forgets(5);
    ASSERT_EQ(keys.size(), 1u);
    const _RAtomTimePos child = Renderer::ChildMarkKey(*m_root, 2);
    EXPECT_EQ(std::memcmp(&keys[0], &child, sizeof(child)), 0);
    // A mark key's level is the SDP less 13: the child of the SDP 20 root has SDP 19, hence level
    // 6.
    EXPECT_EQ(keys[0].GetLevel(), 19 - 13);
}

TEST_F(KEVVInvalidateTest, SourcesClientsAndLocalRegionsSelectWhatIsWalked)
{
    const AABB3i box{kHalf + 10, 10, 10, kHalf + 20, 20, 20};
    {
        kvtest::KvOutCapture quiet;
        // Every collection bit is set except bit 1, the one of this source, so the walk passes it
        // by.
        m_renderer.InvalidateBox(box, 0, {~uint64_t{0} ^ 2, ~uint64_t{0}}, 1, 0);
    }
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{D, T, D, T}));

    m_renderer.Streaming().isServerRenderer = 0;
    {
        kvtest::KvOutCapture capture;
        m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
        m_renderer.InvalidateAllNodes();
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{D, T, D, T}));
    m_renderer.Streaming().isServerRenderer = 1;

    // Entity-local, the box lies in octant 1's child beside its own child.
    const int32_t q = kHalf / 2;
    // On y and z the box starts 1,000 beyond the grandchild's end at 2^18. That margin also
    // matters for the sphere test below: the grandchild's sphere has radius 2^17 x 1.732 =
    // 227,023, and the box stays about 228,170 from its centre.
    const AABB3i local{kHalf + 10, q + 1000, q + 1000, kHalf + 20, q + 1010, q + 1010};
    // The same box shifted by 2^19 on x, the distance by which the entity is moved below.
    const AABB3i world{2 * kHalf + 10, q + 1000, q + 1000, 2 * kHalf + 20, q + 1010, q + 1010};
    Invalidate(local, 0, 1, 1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{D, T, I, T}));
    m_root->child[1]->SetStatus(D);
    // A moved entity: a local region ignores the transform; a world one is
    // mapped, and the bounding sphere of octant 0's child reaches it.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(kHalf), 0, 0, 1};
    Renderer::SetTransformMatrix(*m_entity, -1, moved, false);
    // Read as local, this box starts at x = 2^20 + 10, just past the data box, and touches
    // nothing.
    Invalidate(world, 0, 1, 1);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{D, T, D, T}));
    // Mapped back, the box starts at x = 2^19 + 10. Octant 0's child has its centre at 2^18 on
    // each axis and a sphere of radius 454,047; the box is about 262,156 away, so the child is hit
    // although its cube is not.
    Invalidate(world, 0, 1, 0);
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{I, T, I, T}));

    for (uint32_t octant : {0u, 1u})
    {
        m_root->child[octant]->SetStatus(D);
        m_root->child[octant]->child[0]->SetStatus(T);
    }
    // Needs no region or flags: it takes all data nodes and reopens the empty octant too.
    m_renderer.InvalidateAllNodes();
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{I, I, I, I}));
    EXPECT_EQ(m_root->GetOctEmpty(), 0u);
}

TEST_F(KEVVInvalidateTest, CapsulesTestTheCubesBoundingSpheres)
{
    KvCapsule capsule;
    capsule.origin = {float(kHalf) + 1000.0f, float(kHalf / 2) - 20000.0f, float(kHalf / 2) - 20000.0f};
    capsule.direction = {0.0f, 1.0f, 0.0f};
    capsule.length = 1000.0f;
    capsule.radius = 10.0f;
    const int32_t testsBefore = CDStats[kCDStatCapsPoint];
    // A point off the capsule's axis, so that the checks below fail if no sphere test writes a new
    // one.
    CDScratch.axisPoint = {-1.0f, -1.0f, -1.0f};
    {
        kvtest::KvOutCapture quiet;
        m_renderer.InvalidateCapsule(capsule, 0, kCollection1, 1, 0);
    }
    // Inside octant 1's grandchild; the sphere of octant 0's child reaches past its face.
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{I, T, I, I}));
    // The collision statistics count every sphere test, whose closest axis
    // point stays behind on the capsule's axis.
    EXPECT_GT(CDStatSpent(CDStats[kCDStatCapsPoint], testsBefore), 8);
    // The axis runs along +y, so the closest point may differ from the origin on y alone, by 0 to
    // the capsule's length.
    const KvVec3f onAxis = CDScratch.axisPoint - capsule.origin;
    EXPECT_EQ(onAxis.x, 0.0f);
    EXPECT_EQ(onAxis.z, 0.0f);
    EXPECT_GE(onAxis.y, 0.0f);
    EXPECT_LE(onAxis.y, capsule.length);
    for (uint32_t octant : {0u, 1u})
    {
        m_root->child[octant]->SetStatus(D);
        m_root->child[octant]->child[0]->SetStatus(T);
    }
    // Now 2^19 + 1,000 = 525,288 from the centre of octant 0's child on x, beyond its radius of
    // 454,047. Octant 1's child is hit, but its own child's centre is 392,216 away on y, against a
    // radius of 227,023.
    capsule.origin = {float(kHalf + kHalf / 2) + 1000.0f, float(kHalf) - 1000.0f, 100.0f};
    {
        kvtest::KvOutCapture quiet;
        m_renderer.InvalidateCapsule(capsule, 0, kCollection1, 1, 0);
    }
    EXPECT_EQ(Statuses(), (std::vector<uint32_t>{D, T, I, T}));
}

TEST_F(KEVVInvalidateTest, SummariesPrintOncePerFrameAndEntryPointOutsideTheSkipWindow)
{
    const AABB3i box{10, 10, 10, 20, 20, 20};
    KvCapsule capsule;
    capsule.origin = {15.0f, 15.0f, 15.0f};
    capsule.direction = {1.0f, 0.0f, 0.0f};
    capsule.length = 1.0f;
    capsule.radius = 1.0f;
    kvtest::KvOutCapture capture;
    m_renderer.StartFrame(0, 0);
    m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
    m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
    m_renderer.InvalidateCapsule(capsule, 0, kCollection1, 1, 0);
    std::string text = capture.Text();
    // Three calls, two summaries: the second box falls in the same frame as the first, while the
    // capsule entry point keeps its own record.
    EXPECT_EQ(CountOf(text, "Frm 0 Entity #0 node hierarchy stats after invalidate:\n  Node stats - totals:\n"), 2u);

    capture.Clear();
    m_renderer.StartFrame(1, 1000);
    m_renderer.StartFrame(2, 2000);
    m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
    m_renderer.StartFrame(3, 3000);
    m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
    text = capture.Text();
    // Frames 2 and 3 both fall in the window, but the notice is printed once.
    EXPECT_EQ(CountOf(text, "Skipping debug Entity node hierarchy stats for frames (2,18921600000)\n"), 1u);
    EXPECT_EQ(CountOf(text, "node hierarchy stats after invalidate"), 0u);

    // Ends the window at frame 3, so frame 4 prints its summary again.
    m_renderer.Debug().hierStatsSkipEndFrame = 3;
    capture.Clear();
    m_renderer.StartFrame(4, 4000);
    m_renderer.InvalidateBox(box, 0, kCollection1, 1, 0);
    EXPECT_EQ(CountOf(capture.Text(), "Frm 4 Entity #0 node hierarchy stats after invalidate:\n"), 1u);
}

TEST_F(KEVVInvalidateTest, DebugMaskDrawsEachInvalidatedNode)
{
    int lines = 0;
    m_renderer.SetDebugDrawSink(std::make_unique<LineCounter>(&lines));
    Invalidate({kHalf + 10, 10, 10, kHalf + 20, 20, 20});
    EXPECT_EQ(lines, 0);
    // Only this node can be invalidated again; its child still is from the first call. One node
    // gives 12 lines, the edges of its cube.
    m_root->child[1]->SetStatus(D);
    m_renderer.Debug().debugMask = 4;
    Invalidate({kHalf + 10, 10, 10, kHalf + 20, 20, 20});
    EXPECT_EQ(lines, 12);
}

} // namespace
} // namespace KERendVolume
