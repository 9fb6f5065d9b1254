/*
 * Checks the scan phase from stream time to the node graph. The first tests follow playback: a
 * clock gives elapsed microseconds, these become stream ticks, and a loop mode maps the ticks into
 * the stream's time range. The fixture tests then scan one database entity with near, far, moving
 * and non-finite cameras. After a frame CheckGraph walks the graph and compares the nodes it
 * reaches with the renderer's node counts, camera tables and usage lists, so a lost or leftover
 * record shows up as a difference in totals.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>
#include <string>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// Mode 1 clamps the offset to 0..9 before adding the start 5, so 99 gives 14. Mode 2 wraps it, so
// 23 becomes 3 and gives 8, and -1 becomes 9 and gives 14. Mode 3 runs back and forth over 20
// steps, first downwards: 0 gives 14, 9 and 10 both give 5, 19 gives 14 again, and -1 counts as
// 19. The unknown mode 7 answers the start of the range.
TEST(KEVVScanTimeTest, LoopModesKeepTheTimeInsideTheRange)
{
    struct Case
    {
        int64_t raw;
        uint8_t mode;
        int32_t expected;
    };
    // Range [5, 15): L = 10.
    const Case cases[] = {
        {7, 0, 0},  {-3, 1, 5},  {4, 1, 9},   {10, 1, 14}, {99, 1, 14}, {-10, 2, 5}, {-1, 2, 14},
        {23, 2, 8}, {10, 2, 5},  {0, 3, 14},  {9, 3, 5},   {10, 3, 5},  {19, 3, 14}, {-1, 3, 14},
        {3, 7, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::StreamTimeInRange(c.raw, 5, 15, c.mode), c.expected)
            << "raw " << c.raw << " mode " << int(c.mode);
    // An empty range counts as one time step.
    EXPECT_EQ(Renderer::StreamTimeInRange(12, 4, 4, 2), 4);
}

TEST(KEVVScanTimeTest, PlaybackClocksMoveBySpeedAndHoldWhilePaused)
{
    struct Case
    {
        const char* name;
        uint8_t kind;
        float speed;
        bool paused;
        int64_t expectedUs; // play head after frames 1..10, a frame 20,000 us
        int64_t resumedStepUs; // what frame 11 adds once resumed
    };
    // Frames count 40 ms of stream time each.
    const Case cases[] = {
        {"frames", 3, 1.0f, false, 400000, 40000},
        {"frames at half speed", 3, 0.5f, false, 200000, 0},
        {"frames backwards", 3, -1.0f, false, -400000, -40000},
        {"frames paused", 3, 1.0f, true, 0, 40000},
        {"microseconds", 2, 1.0f, false, 200000, 20000},
        {"microseconds doubled", 2, 2.0f, false, 400000, 40000},
        {"seconds", 1, 1.0f, false, 200000, 20000},
        {"seconds paused", 1, 1.0f, true, 0, 20000},
        {"no clock", 0, 1.0f, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        KEVVRenderParam clock;
        clock.Reset();
        if (c.kind == 1)
            clock.InitSeconds(0.0);
        else if (c.kind == 2)
            clock.InitMilliseconds(0);
        else if (c.kind == 3)
            clock.InitFrames(0);
        clock.speed = c.speed;
        if (c.paused)
            clock.Pause();
        // Advance is called on a paused clock too. It has to keep up with the current frame and
        // time, or the first step after resuming would add the whole pause.
        for (uint64_t frame = 1; frame <= 10; ++frame)
            clock.Advance(frame, frame * 20000);
        EXPECT_EQ(clock.ElapsedUs(40000), c.expectedUs) << c.name;
        // Resuming goes on from where the clock stood: no jump.
        clock.Resume();
        clock.Advance(11, 11 * 20000);
        EXPECT_EQ(clock.ElapsedUs(40000) - c.expectedUs, c.resumedStepUs) << c.name;
    }
}

// Mode 0 divides by the frame time and drops the remainder, so 39,999 us is still tick 0; a frame
// time of -1 counts as 40,000. Mode 1 gives milliseconds and mode 2 microseconds, while 3 and the
// unknown 9 give 0.
TEST(KEVVScanTimeTest, StreamTicksFollowTheTimingMode)
{
    struct Case
    {
        int64_t elapsedUs;
        int32_t mode;
        int64_t frameUs;
        int64_t expected;
    };
    const Case cases[] = {
        {400000, 0, 40000, 10}, {39999, 0, 40000, 0}, {400000, 0, -1, 10}, {-80000, 0, 40000, -2},
        {400000, 1, 40000, 400}, {400000, 2, 40000, 400000}, {400000, 3, 40000, 0}, {400000, 9, 40000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::StreamTicks(c.elapsedUs, c.mode, c.frameUs), c.expected)
            << c.elapsedUs << " us, mode " << c.mode;
}

// A stream entity played on the frame clock walks through the stream's
// time range [0, 10) one time step per frame and wraps.
TEST(KEVVScanTimeTest, AStreamEntityPlaysThroughItsTimeRange)
{
    // Declared before the renderer, so it is destroyed after it; the renderer's source is given a
    // pointer to this stream.
    _PrecompiledRAtomManag stream{&CoderMan::Get()};
    const int32_t line = stream.GetTimelineMan().AllocTimeline(0, 0, 0, 3);
    ASSERT_GE(stream.GetTimelineMan().GetTimeline(line).InsertAndGet(0, 10), 0);
    Renderer renderer;
    {
        kvtest::KvOutCapture quiet;
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        const int32_t source = renderer.SourceMan().CreateSource();
        ASSERT_EQ(renderer.SetSource(source, &stream, 0, 3, 0), 0);
        const int32_t entity = renderer.CreateEntity(source, 19);
        ASSERT_GE(entity, 0);
        KEVVRenderParam& playback = renderer.GetLiveEntity(entity)->playback;
        playback.InitFrames(0);
        // Loop mode 2 wraps: frame 9 shows time 9 and frame 10 shows time 0, which gives the
        // sequence expected at the end.
        playback.mode = 2;
    }
    std::vector<int32_t> times;
    {
        kvtest::KvOutCapture quiet;
        for (uint64_t frame = 1; frame <= 12; ++frame)
        {
            // The frame number drives this entity. The 16,667 us per frame do not enter the
            // result, since its clock was started with InitFrames.
            renderer.StartFrame(frame, frame * 16667);
            renderer.ScanPhase(0.016f);
            times.push_back(renderer.GetLiveEntity(0)->streamTime);
        }
    }
    EXPECT_EQ(times, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2}));
    // The renderer is emptied while the stream and its timelines still exist.
    renderer.RemoveAll();
    stream.ReleaseAllTimelines();
}

// Totals of one walk over the graph. lowListRecords counts the camera records whose usage list is
// 1..127; list 0 and the lists from 128 up are left out.
struct Walk
{
    int64_t nodes = 0;
    int64_t records = 0;
    int64_t lowListRecords = 0;
};

// A database entity of 256 x 32 x 256 m, node SDPs 10..18 and root nodes of
// SDP 19, scanned as the voxel scene does, with a stand-in load phase that
// gives every invalidated node its data.
class KEVVRendererScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The node pool is shared by the whole process, so the teardown compares with this count
        // and not with zero.
        m_baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        {
            kvtest::KvOutCapture quiet;
            m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        }
        m_renderer.Clock().SetManualUs(0);
        const int32_t source = m_renderer.SourceMan().CreateSource();
        const int32_t range[2] = {-3, 5};
        AABB3i none;
        none.InitEmpty(true);
        // Only the address is handed on; static storage keeps it valid after SetUp returns.
        static const int kCollection = 0;
        m_renderer.SetDBSource(source, 1, &kCollection, range, 0, none);
        m_entity = m_renderer.CreateEntity(source, 19);
        uint8_t desc[32] = {2, 18};
        // At 8192 DC to the metre, 1 << 21 is 256 m and 1 << 18 is 32 m. The six 4-byte corner
        // values fill bytes 8..31, the rest of the descriptor.
        const AABB3i box{0, 0, 0, 1 << 21, 1 << 18, 1 << 21};
        std::memcpy(desc + 8, &box, sizeof(box));
        const int32_t placement[4] = {0, 0, 0, 1};
        m_renderer.UpdateEntity(m_entity, -1, placement, desc, 0, 10, 19, false);
    }
    void TearDown() override
    {
        m_renderer.RemoveAll();
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), m_baseNodes);
    }

    // The position goes into both the pose and the sphere centre, so that the two agree. The near
    // and far distances are 1 m and 1000 m in DC.
    CameraRecord Camera(float x, float y, float z) const
    {
        CameraRecord camera;
        camera.valid = 1;
        camera.pose[12] = x;
        camera.pose[13] = y;
        camera.pose[14] = z;
        camera.hFov = 1.7453293f;
        camera.vFov = 1.1f;
        camera.nearDist = 8192;
        camera.farDist = 8192000;
        camera.viewport[0] = 1920;
        camera.viewport[1] = 1080;
        camera.sphere[0] = x;
        camera.sphere[1] = y;
        camera.sphere[2] = z;
        return camera;
    }
    void SetCamera(int32_t slot, int64_t gid, const CameraRecord& camera)
    {
        m_renderer.SetCameras(&slot, &gid, 1, &camera);
    }
    // One scan as the renderer runs it, followed by the data that a load would bring. Nodes the
    // scan has freed are given back before anything is counted, since CheckGraph expects the nodes
    // in use to equal the nodes it can reach. The status changes only after the scan, so new nodes
    // first count as loaded in the next frame.
    void Frame()
    {
        m_renderer.ScanPhase(0.016f);
        m_renderer._ReleaseFreedNodes();
        ForEachNode([](_RendKEVVGraphNode* node) {
            if (node->GetStatus() == NODE_STATUS_INVALIDATED)
                node->SetStatus(NODE_STATUS_DATA);
        });
    }
    // Calls f for a node before its children, root slots in order. The children are read from the
    // node after f returns, so f may change a node but must not free it.
    template <class F>
    void ForEachNode(F f)
    {
        // A lambda has no name inside its own body, so it is handed itself as the first argument
        // in order to recurse.
        const auto walk = [&](const auto& self, _RendKEVVGraphNode* node) -> void {
            f(node);
            for (_RendKEVVGraphNode* child : node->child)
                if (child)
                    self(self, child);
        };
        for (Renderer::RootSlot& slot : m_renderer.GetLiveEntity(m_entity)->rootSlots)
            if (slot.node)
                walk(walk, slot.node);
    }
    // Walks the graph checking what must hold after every scan.
    Walk CheckGraph()
    {
        Walk w;
        const Renderer::_Entity* entity = m_renderer.GetLiveEntity(m_entity);
        const auto walk = [&](const auto& self, const _RendKEVVGraphNode* node, uint32_t depth) -> void {
            ++w.nodes;
            EXPECT_EQ(node->GetDepth(), depth);
            EXPECT_EQ(node->entityIdx, m_entity);
            for (uint32_t c = 0; c < 64; ++c)
            {
                const NodeCameraRecord* record = m_renderer.NodeMan().GetNodeCameraRecord(node, c);
                const bool bit = (node->belongsToCamMask >> c & 1) != 0;
                // Bit c of the mask and a record for camera c must go together, in both
                // directions. ASSERT_EQ needs a function that returns void, which the lambda is
                // and CheckGraph is not; a failure here ends only the visit to this node.
                ASSERT_EQ(record != nullptr, bit) << "node " << node->id << " camera " << c;
                if (record)
                {
                    ++w.records;
                    EXPECT_EQ(record->node, node);
                    EXPECT_EQ(record->GetCamera(), c);
                    if (record->GetListId() >= 1 && record->GetListId() < 128)
                        ++w.lowListRecords;
                }
            }
            if (node->parent)
            {
                // A camera may be set on a child only if its parent has it too, so a walk for one
                // camera can stop at the first node without its bit.
                EXPECT_EQ(node->belongsToCamMask & ~node->parent->belongsToCamMask, 0u);
            }
            for (uint32_t i = 0; i < 8; ++i)
            {
                const _RendKEVVGraphNode* child = node->child[i];
                if (!child)
                    continue;
                EXPECT_EQ(child->parent, node);
                EXPECT_EQ(child->GetSdp() + 1, node->GetSdp());
                // A child is half as wide as its parent, and bits 0, 1 and 2 of its index choose
                // the upper half in x, y and z. Child 5, binary 101, is shifted in x and z but not
                // in y.
                const int32_t half = 1 << child->GetSdp();
                EXPECT_EQ(child->pos[0], node->pos[0] + int32_t(i & 1) * half);
                EXPECT_EQ(child->pos[1], node->pos[1] + int32_t(i >> 1 & 1) * half);
                EXPECT_EQ(child->pos[2], node->pos[2] + int32_t(i >> 2 & 1) * half);
                self(self, child, depth + 1);
            }
        };
        for (const Renderer::RootSlot& slot : entity->rootSlots)
            if (slot.node)
                walk(walk, slot.node, 0);
        // There is one entity, so its own count and the renderer's must both equal the walk. A
        // node that was unlinked but not given back would make them larger.
        EXPECT_EQ(int64_t(entity->GetNodeCount()), w.nodes);
        EXPECT_EQ(m_renderer.GetNodesInUse(), w.nodes);
        int64_t tableEntries = 0;
        // The walk finds records by way of their nodes, and this sum counts the table entries
        // directly, so an entry left behind by a removed node shows up here.
        for (uint32_t c = 0; c < 64; ++c)
            tableEntries += m_renderer.NodeMan().GetCameraTable(c).GetEntryCount();
        EXPECT_EQ(tableEntries, w.records);
        int64_t listed = 0;
        // The same total once more from the usage lists 0..254: a record that is in no list, or is
        // still counted after its removal, breaks the match.
        for (uint32_t l = 0; l < 255; ++l)
            listed += m_renderer.NodeMan().GetUsageList(l).count;
        EXPECT_EQ(listed, w.records);
        return w;
    }

    Renderer m_renderer;
    int32_t m_entity = -1;
    uint32_t m_baseNodes = 0;
};

TEST_F(KEVVRendererScanTest, NodesGrowNearTheCameraAndShrinkAsItLeaves)
{
    kvtest::KvOutCapture out;
    // The camera is 1 m above the middle of the box's top face, where the nodes should become
    // finest.
    SetCamera(0, -3, Camera(1 << 20, (1 << 18) + 8192, 1 << 20));
    // Nodes get their data only at the end of a frame, so the graph can need several frames to
    // settle. Twelve is more than the nine levels between the roots at SDP 19 and the finest nodes
    // at SDP 10.
    for (int i = 0; i < 12; ++i)
        Frame();
    const Walk near = CheckGraph();
    EXPECT_GT(near.nodes, 2000);
    EXPECT_GT(near.lowListRecords, 300);

    // About 4,900 m up, well past the camera's far distance of 1000 m. Both totals must drop below
    // a third, which shows that fine nodes are taken away again and not just left unvisited.
    SetCamera(0, -3, Camera(1 << 20, 40000000, 1 << 20));
    for (int i = 0; i < 12; ++i)
        Frame();
    const Walk far = CheckGraph();
    EXPECT_LT(far.nodes * 3, near.nodes);
    EXPECT_LT(far.lowListRecords * 3, near.lowListRecords);
    EXPECT_EQ(out.Text().find("discrepancy between node_man.GetNodeCameraRecord"), std::string::npos);
    EXPECT_GT(m_renderer.Stats().nodeScanCnt, 0u);
}

// An entity whose source has lost its geometry is skipped with a line that
// tells the source's kind.
// A camera at NaN or past the integer range (a script's or a peer's) maps
// to 0 or saturates in entity space, and the walk keeps its invariants.
TEST_F(KEVVRendererScanTest, NaNAndFarCamerasSaturate)
{
    kvtest::KvOutCapture out;
    SetCamera(0, -3, Camera(NAN, NAN, NAN));
    // 3e9 is beyond the int32 limit of 2,147,483,647 in both directions, so one camera tests both
    // ends.
    SetCamera(1, -3, Camera(3e9f, -3e9f, 0.0f));
    Frame();
    const EntityCameraRecord* records = m_renderer.GetLiveEntity(m_entity)->cameraRecords;
    EXPECT_EQ(records[0].camPos[0], 0);
    EXPECT_EQ(records[0].camSphere[0], 0);
    EXPECT_EQ(records[1].camPos[0], INT32_MAX);
    EXPECT_EQ(records[1].camPos[1], INT32_MIN);
    CheckGraph();
}

TEST_F(KEVVRendererScanTest, ASourceWithoutGeometryIsReportedAndSkipped)
{
    Renderer::_Source* source = m_renderer.GetSource(m_renderer.GetLiveEntity(m_entity)->sourceId);
    // Takes away the collection that SetUp gave the source, while the entity goes on referring to
    // that source.
    source->dbCollection = nullptr;
    source->shared = 1;
    kvtest::KvOutCapture out;
    Frame();
    const std::string text = out.Text();
    EXPECT_NE(text.find(" of entity #" + std::to_string(m_entity) + " is not in a good shape"), std::string::npos)
        << text;
    // The match ends at lman= and leaves out the value printed after it.
    EXPECT_NE(text.find(" collection=1 is_atlas=Yes vscheme=Invalid lman="), std::string::npos) << text;
}

// A server scanned with clients, marks and bubbles gives every pooled
// record back when it is emptied.
TEST_F(KEVVRendererScanTest, RemoveAllEmptiesEveryPool)
{
    // Counts the used elements of the six pools that scenes draw from. The pools are process-wide,
    // so only a comparison of two counts says something about this renderer.
    const auto used = [] {
        return std::vector<uint32_t>{TContPool<Renderer::_Entity>::Record()->CountUsedElms(),
                                     TContPool<Renderer::DelayedEntityRec>::Record()->CountUsedElms(),
                                     TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(),
                                     TContPool<NodeCameraRecord>::Record()->CountUsedElms(),
                                     TContPool<HTEntry>::Record()->CountUsedElms(),
                                     TContPool<HTElm>::Record()->CountUsedElms()};
    };
    // The fixture has already built a scene, so it is emptied before the base is taken, and the
    // second SetUp builds a new one to measure.
    m_renderer.RemoveAll();
    const std::vector<uint32_t> base = used();
    SetUp();
    kvtest::KvOutCapture out;
    m_renderer.Streaming().isServerRenderer = 1;
    SetCamera(1, 500, Camera(1 << 20, (1 << 18) + 8192, 1 << 20));
    SetCamera(2, 501, Camera(1 << 19, (1 << 18) + 8192, 1 << 19));
    for (int i = 0; i < 4; ++i)
        Frame();
    // The key is read from a live root node, so this has to come before the entity is removed.
    const _RAtomTimePos key = Renderer::NodeMarkKey(*m_renderer.GetLiveEntity(m_entity)->rootSlots[9].node);
    m_renderer.SetClientEmptyMark(key, true, nullptr);
    m_renderer.RemoveEntity(m_entity);
    // Shows that something is still held after the entity is removed; otherwise the equality after
    // RemoveAll would prove nothing.
    EXPECT_NE(used(), base);
    m_renderer.RemoveAll();
    EXPECT_EQ(used(), base);
    // Builds the scene again, so that TearDown finds the renderer as it does after the other
    // tests.
    SetUp();
}

TEST_F(KEVVRendererScanTest, GraphInvariantsHoldForMovingCameras)
{
    kvtest::KvOutCapture out;
    m_renderer.Streaming().isServerRenderer = 1;
    // The fixed seed makes the generator give the same numbers on every run, so a failing frame
    // can be reached again.
    std::mt19937 random(57);
    // The box covers 0..2,097,152 DC across and 0..262,144 in height, so cameras land inside it,
    // beyond its sides, below it and far above it.
    std::uniform_real_distribution<float> across(-2e5f, 2.3e6f);
    std::uniform_real_distribution<float> height(-1e5f, 3e6f);
    const int64_t gids[3] = {-3, 1001, 1002};
    for (int frame = 0; frame < 40; ++frame)
    {
        // Frame 0 places all three cameras; after that each one jumps with a chance of one in
        // three, so scans meet both moved and unmoved cameras.
        for (int32_t slot = 0; slot < 3; ++slot)
            if (frame == 0 || random() % 3 == 0)
                SetCamera(slot, gids[slot], Camera(across(random), height(random), across(random)));
        // The removal comes between the camera updates and the scan, so this frame's check already
        // covers what it leaves behind. Later frames can set slot 2 again, which also covers a
        // return.
        if (frame == 25)
        {
            const int32_t gone = 2;
            m_renderer.RemoveClients(&gone, 1);
        }
        Frame();
        const Walk w = CheckGraph();
        // A failed ASSERT inside CheckGraph only leaves its lambda, so the test has to look for it
        // here to stop at the first bad frame.
        ASSERT_FALSE(HasFatalFailure()) << "frame " << frame;
        EXPECT_GT(w.nodes, 0);
    }
    EXPECT_EQ(out.Text().find("discrepancy between node_man.GetNodeCameraRecord"), std::string::npos);
}
} // namespace
} // namespace KERendVolume
