#include "kvRendKEVV/KEVVNodeDataTestSupport.h"

#include "Core/System/KELog.h"
#include "kv_t/OutputCapture.h"

#include <string>

namespace KERendVolume
{
namespace
{
using namespace kevvtest;
using KEVVLoadTest = KEVVNodeDataFixture;

TEST_F(KEVVLoadTest, BudgetDefersAllButForcedLists)
{
    LoadBudget& budget = m_context.GetLoadBudget();
    budget.SetUseCaps(1);
    budget.SetCap(1, 2);
    budget.Update(0.0);
    ASSERT_EQ(budget.GetLimit(1), 2);
    // Records enter a usage list at its head.
    _RendKEVVGraphNode* second = Child(1, 5);
    _RendKEVVGraphNode* first = Child(2, 5);
    _RendKEVVGraphNode* forced = Child(3, 1);
    for (_RendKEVVGraphNode* node : {first, second, forced})
        AddState(node, {.tsegms = 1, .gelms = 8});
    // Refinement of the root asked for the children.
    m_root->SetTooLargeForSome(true);
    // A second camera's record of the same node asks for nothing more.
    ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(first, 1, 6, 0), 0);
    first->belongsToCamMask |= 2;

    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(forced->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_EQ(first->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_EQ(second->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_LT(second->eidx, 0);
    EXPECT_EQ(m_renderer.GetLoadRequests().size(), 3u);
    const auto& counters = m_renderer.GetLoadCounters();
    EXPECT_EQ(counters.streamRequested, 3);
    EXPECT_EQ(counters.streamWithin, 2);
    // Lists 1 and 5 (twice) and 6 weigh in, each by its urgency.
    EXPECT_EQ(counters.streamWeight, uint64_t(1019 + 2 * 1003));

    // The next frame loads the deferred node.
    for (_RendKEVVGraphNode* node : {first, second, forced})
        node->SetLoadPhaseSeen(false);
    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(second->GetStatus(), uint32_t(NODE_STATUS_DATA));

    // Emptying the renderer leaves no request naming a freed node.
    m_renderer.RemoveAll();
    EXPECT_TRUE(m_renderer.GetLoadRequests().empty());
}

// The phase's guards run on the renderer's clock: a test clock that moves on
// at every reading makes the phase and its loading loop take that long.
TEST_F(KEVVLoadTest, SlowPhasesAreReportedOncePerIntervalUnderTheirNames)
{
    AddState(Child(1, 1), {.tsegms = 1, .gelms = 8});
    const auto reportsOf = [](const std::string& text, const char* scope) {
        size_t count = 0;
        const std::string needle = std::string("info: ") + scope + " file:";
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    };
    m_renderer.StartFrame(41, 0);
    m_renderer.StartFrame(42, 0);
    kvtest::KvOutCapture out;
    KELog::Get().ResetTime("NEW/KEVVRenderer - Load Phase");

    // Quick readings: under both limits, nothing to say.
    m_renderer.Clock().SetManualUs(10'000'000, 1000);
    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(out.Text().find("Execution time anomaly"), std::string::npos) << out.Text();
    // The named timer ran around the phase.
    const auto timers = KELog::Get().GetTimesWithPrefix("NEW/KEVVRenderer - Load Phase");
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_GT(timers[0].duration, 0.0);

    // 100 ms between readings: both scopes are slow, in frame 42.
    m_renderer.Clock().SetManualUs(20'000'000, 100'000);
    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(reportsOf(out.Text(), "Update"), 1u) << out.Text();
    EXPECT_EQ(reportsOf(out.Text(), "LoadRenderData"), 1u);
    EXPECT_NE(out.Text().find("Execution time anomaly in frame 42 of scope"), std::string::npos);

    // Within the intervals (5 s and 3 s) the next slow phases stay silent;
    // after 3.5 s only the loading loop's report is due again.
    m_renderer.LoadPhase(m_consumer);
    m_renderer.Clock().StepUs(3'500'000);
    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(reportsOf(out.Text(), "Update"), 1u);
    EXPECT_EQ(reportsOf(out.Text(), "LoadRenderData"), 2u);
    m_renderer.Clock().StepUs(5'000'000);
    m_renderer.LoadPhase(m_consumer);
    EXPECT_EQ(reportsOf(out.Text(), "Update"), 2u);
}

TEST_F(KEVVLoadTest, EntryNodesRunSmallestRawPriorityFirst)
{
    for (uint32_t raw : {5u, 1u, 3u})
    {
        _RendKEVVGraphNode* node = Child(raw, 2);
        m_renderer.NodeMan().GetNodeCameraRecord(node, 0)->SetRawPriority(raw);
    }
    m_renderer.LoadPhase(m_consumer);
    std::vector<uint32_t> order;
    for (const NodeCameraRecord* r = m_renderer.NodeMan().GetUsageList(2).head; r; r = r->next)
        order.push_back(r->GetRawPriority());
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 5}));
    EXPECT_EQ(m_renderer.NodeMan().GetUsageList(2).count, 3);
}

TEST_F(KEVVLoadTest, ServerStreamsAtLeastTheClientsMinimum)
{
    m_renderer.Streaming().isServerRenderer = 1;
    m_renderer.printFrameNodePrepStats = 1;
    const int32_t slot = 2;
    const int64_t gid = 100;
    m_renderer.SetCameras(&slot, &gid, 1, nullptr);
    ClientRecord& client = m_renderer.Streaming().GetClientRec(slot);
    client.minRastsPerFrame = 3;
    client.maxBytesPerFrame = 0;
    m_root->SetTooLargeForSome(true);
    ASSERT_GE(Vram().AddBuffer(kGpuBuffer + 1, 8 * 1024), 0);
    std::vector<_RendKEVVGraphNode*> nodes;
    for (uint32_t i = 0; i < 5; ++i)
    {
        _RendKEVVGraphNode* node = Child(i, 10);
        // The records are the client's.
        m_renderer.NodeMan().RemoveNodeCameraRecord(m_renderer.NodeMan().GetNodeCameraRecord(node, 0));
        ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(node, uint32_t(slot), 10, 0), 0);
        node->belongsToCamMask = 1u << slot;
        AddState(node, {.gelms = 8});
        nodes.push_back(node);
    }
    kvtest::KvOutCapture out;
    m_renderer.LoadPhase(m_consumer);
    int32_t streamed = 0;
    for (_RendKEVVGraphNode* node : nodes)
    {
        EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_DATA));
        streamed += int32_t(node->streamedToClientMask >> slot & 1);
    }
    EXPECT_EQ(streamed, 3);
    EXPECT_NE(out.Text().find("((cl#2 -> "), std::string::npos) << out.Text();
    EXPECT_NE(out.Text().find(" / 3 RASTS of 3)) \n"), std::string::npos) << out.Text();
    EXPECT_NE(out.Text().find("DB RAs: 0 RAs, 0 ge/RA 0 gch, (0.0/RA) 0 ts, (0.0/RA)  VV RAs: 5 RAs, 8 ge/RA 5 gch, "
                              "(1.0/RA) 0 ts, (0.0/RA), Node Deprio/all:0.00\n"),
              std::string::npos)
        << out.Text();
    // The client's list: its entity's info, then node data.
    const _Streaming& streaming = m_renderer.Streaming();
    int32_t nodeData = 0;
    for (int32_t i = 0; i < streaming.GetClientListCount(slot); ++i)
        nodeData += streaming.GetClientListItem(slot, i)->type == 0;
    EXPECT_EQ(nodeData, 3);

    // The next frame sends the other two, and nothing twice.
    for (_RendKEVVGraphNode* node : nodes)
        node->SetLoadPhaseSeen(false);
    m_renderer.LoadPhase(m_consumer);
    for (_RendKEVVGraphNode* node : nodes)
        EXPECT_TRUE(node->streamedToClientMask >> slot & 1);
}

// A state's expected message size, which the clients' byte budgets count:
// its gelms and TSegm bytes, shrunk by the factor of its geometry encoding.
TEST_F(KEVVLoadTest, StreamedNodesWeighTheirEncodedStatesCompressedSize)
{
    struct Case
    {
        int32_t tsegms, gelms;
        uint8_t encoding;
        uint64_t size;
    };
    // A TSegm of 64 x 64 samples of 32 bits is 16,384 bytes; a gelm 8.
    const Case cases[] = {
        {0, 100, 0x00, 200},  {1, 100, 0x00, 4296}, {1, 100, 0x01, 2233},
        {1, 100, 0x40, 7389}, {0, 7, 0x00, 14},
    };
    for (uint32_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        _RendKEVVGraphNode* node = Child(i, 10);
        StateRec& state = AddState(node, {.tsegms = c.tsegms, .gelms = c.gelms});
        state.geom.header.flags = c.encoding;
        _RAtomTimePos key;
        uint64_t size = 0;
        EXPECT_TRUE(m_renderer._PrepareToStreamVVNode(2, node, key, size));
        EXPECT_EQ(size, c.size);
    }
}

// A stream node whose state has nothing to draw is marked NOSURF for the
// clients under the key they look nodes up by, the time pair (0, 1), while
// the key handed out keeps the state's range (0, 10).
TEST_F(KEVVLoadTest, ANodeWithoutSurfaceIsMarkedUnderTheClientsKey)
{
    m_renderer.Streaming().isServerRenderer = 1;
    const int32_t slot = 2;
    const int64_t gid = 100;
    m_renderer.SetCameras(&slot, &gid, 1, nullptr);
    _RendKEVVGraphNode* node = Child(0, 10);
    AddState(node, {.tsegms = 0, .gelms = 0});
    _RAtomTimePos key;
    uint64_t size = 0;
    EXPECT_FALSE(m_renderer._PrepareToStreamVVNode(slot, node, key, size));
    EXPECT_EQ(key.key, uint64_t{10} << 32);
    EXPECT_TRUE(node->streamedToClientMask >> slot & 1);
    const _RAtomTimePos marked = Renderer::NodeMarkKey(*node);
    EXPECT_NE(m_renderer.Streaming().GetClientRec(slot).nosurfMarks.Find(marked), nullptr);
    const _Streaming& streaming = m_renderer.Streaming();
    const ClientAction* last = streaming.GetClientListItem(slot, streaming.GetClientListCount(slot) - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->type, kActionSetNosurf);
    _RAtomTimePos sent;
    std::memcpy(&sent, last->payload, sizeof(sent));
    EXPECT_EQ(sent.key, marked.key);
}

// An encoder that writes a state of a chosen gelm count per node (by the
// node's octant bits at SDP 19) into the out-stream, and counts its calls.
class CountingEncoder final : public KEVVDBNodeEncoder
{
public:
    explicit CountingEncoder(std::vector<int32_t> gelmsByOctant) : m_gelms(std::move(gelmsByOctant)) {}
    int32_t EncodeNode(const void*, _PrecompiledRAtomManag& stream, const int32_t pos[3], uint32_t sdp, bool finest,
                       uint8_t format) override
    {
        ++calls;
        if (clock)
            clock->StepUs(stepUs);
        lastFinest = finest;
        lastFormat = format;
        const uint32_t octant = uint32_t(pos[0] >> 19 & 1) | uint32_t(pos[1] >> 19 & 1) << 1 | uint32_t(pos[2] >> 19 & 1) << 2;
        const int32_t gelms = m_gelms[octant];
        if (gelms == 0)
            return 0;
        const int32_t line = stream.GetTimelineMan().GetOrAlloc(pos[0] >> sdp, pos[1] >> sdp, pos[2] >> sdp,
                                                                int8_t(int32_t(sdp) - 13), 1);
        // A compile replaces the node's state.
        stream._ReleaseRAtomStateStorableData(line, 0, true);
        stream.GetTimelineMan().GetTimeline(line).count = 0;
        StateRec rec;
        rec.Reset(0, 1);
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 256;
        rec.geom.header.uShift = 32;
        rec.geom.header.uWidth = 13;
        rec.geom.header.vShift = 45;
        rec.geom.header.vWidth = 13;
        StateRec& written = stream.GetTimelineMan().GetTimeline(line).states[stream.AddRAtomStateHeader(255, line, rec)];
        std::vector<uint8_t> texels(64 * 64 * 4, 0x7F);
        std::vector<uint64_t> words(size_t(gelms), Gelm(0, 1, 2));
        written.tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(written.tsegms.GetTSegmSize()), texels.data(),
                                           int32_t(texels.size()), true);
        written.geom.AppendGElms(stream.GetSizedElmMan(written.geom.GetGChunkSize()), words.data(), gelms);
        written.loaded = 1;
        return gelms;
    }
    uint32_t ProbeChildEmptyOctants(const void*, const int32_t[3], uint32_t) override { return 0; }

    int32_t calls = 0;
    // Each compile takes this long on the clock, when one is given.
    KEVVClock* clock = nullptr;
    int64_t stepUs = 0;
    bool lastFinest = true;
    uint8_t lastFormat = 0xFF;

private:
    std::vector<int32_t> m_gelms;
};

// A server over a database source: nodes in the frame's budget are compiled
// into the out-stream and streamed as their state; 63 clients asking for
// them change nothing of how many a frame compiles; an invalidated node is
// compiled again and reaches its client anew.
TEST_F(KEVVLoadTest, DatabaseNodesCompileWithinTheBudgetAndStreamTheirState)
{
    static const int kCollection = 0;
    Source().inStream = nullptr;
    Source().dbCollection = &kCollection;
    Source().dbCollectionIdx = 0;
    Source().outStream = m_stream;
    auto owned = std::make_unique<CountingEncoder>(std::vector<int32_t>{12, 0, 5, 7, 3, 4, 9, 2});
    CountingEncoder& encoder = *owned;
    m_renderer.SetDBNodeEncoder(std::move(owned));
    m_renderer.Streaming().isServerRenderer = 1;
    // A standing clock: the compiles take no time, so only the item cap
    // bounds a frame here, however slowly the machine runs them.
    m_renderer.Clock().SetManualUs(1'000'000);
    LoadBudget& budget = m_context.GetLoadBudget();
    budget.SetUseCaps(1);
    budget.SetCap(0, 2);
    budget.Update(0.0);
    ASSERT_EQ(budget.GetLimit(0), 2);

    std::vector<int32_t> slots;
    std::vector<int64_t> gids;
    for (int32_t c = 1; c < 64; ++c)
    {
        slots.push_back(c);
        gids.push_back(100 + c);
    }
    m_renderer.SetCameras(slots.data(), gids.data(), int32_t(slots.size()), nullptr);
    m_root->SetTooLargeForSome(true);
    std::vector<_RendKEVVGraphNode*> nodes;
    for (uint32_t i = 0; i < 8; ++i)
    {
        _RendKEVVGraphNode* node = Child(i, i == 4 ? 1 : 10);
        m_renderer.NodeMan().RemoveNodeCameraRecord(m_renderer.NodeMan().GetNodeCameraRecord(node, 0));
        node->belongsToCamMask = 0;
        for (int32_t c : slots)
        {
            ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(node, uint32_t(c), i == 4 ? 1 : 10, 0), 0);
            node->belongsToCamMask |= uint64_t{1} << c;
        }
        nodes.push_back(node);
    }
    kvtest::KvOutCapture out;
    const auto frame = [&] {
        for (_RendKEVVGraphNode* node : nodes)
            node->SetLoadPhaseSeen(false);
        const int32_t before = encoder.calls;
        m_renderer.LoadPhase(m_consumer);
        return encoder.calls - before;
    };
    // The forced node counts against the budget like the others.
    EXPECT_EQ(frame(), 2);
    EXPECT_EQ(nodes[4]->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_FALSE(encoder.lastFinest);
    EXPECT_EQ(encoder.lastFormat, StateRec::_TSegmData::FORMAT_R8G8B8A8);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(frame(), 2);
    EXPECT_EQ(frame(), 0);
    const std::vector<int32_t> want{12, 0, 5, 7, 3, 4, 9, 2};
    for (uint32_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(nodes[i]->GetStatus(), uint32_t(NODE_STATUS_DATA));
        // Every client got the node: its data, or for octant 1 its NOSURF mark.
        EXPECT_EQ(nodes[i]->streamedToClientMask, ~uint64_t{1});
        if (want[i] == 0)
        {
            EXPECT_LT(nodes[i]->eidx, 0);
        }
        else
        {
            EXPECT_EQ(Ei(nodes[i])->gelmCount, want[i]);
        }
    }
    EXPECT_EQ(out.Text().find("cannot calculate RAST size"), std::string::npos) << out.Text();
    EXPECT_TRUE(m_renderer.Streaming().GetClientRec(5).nosurfMarks.Find(Renderer::NodeMarkKey(*nodes[1])));
    EXPECT_FALSE(m_renderer.Streaming().GetClientRec(5).nosurfMarks.Find(Renderer::NodeMarkKey(*nodes[0])));
    int32_t nodeData = 0;
    for (int32_t i = 0; i < m_renderer.Streaming().GetClientListCount(5); ++i)
        nodeData += m_renderer.Streaming().GetClientListItem(5, i)->type == 0;
    EXPECT_EQ(nodeData, 7);

    // An edit over octant 0 sends it to every client again, compiled anew.
    const KvCapsule capsule{{1000.0f, 1000.0f, 1000.0f}, {1.0f, 0.0f, 0.0f}, 10.0f, 100.0f};
    m_renderer.InvalidateCapsule(capsule, 0, {~uint64_t{0}, 0}, 3, 1);
    EXPECT_EQ(nodes[0]->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(nodes[0]->streamedToClientMask, ~uint64_t{1});
    nodeData = 0;
    for (int32_t i = 0; i < m_renderer.Streaming().GetClientListCount(5); ++i)
        nodeData += m_renderer.Streaming().GetClientListItem(5, i)->type == 0;
    EXPECT_EQ(nodeData, 8);
}

// A compiled node that leaves the graph, or that every camera finds too
// fine, frees its state in the out-stream: what the server holds follows
// the nodes it has, not every node it ever compiled.
TEST_F(KEVVLoadTest, DatabaseNodesThatGoFreeTheirOutStreamStates)
{
    static const int kCollection = 0;
    Source().inStream = nullptr;
    Source().dbCollection = &kCollection;
    Source().dbCollectionIdx = 0;
    Source().outStream = m_stream;
    m_renderer.SetDBNodeEncoder(std::make_unique<CountingEncoder>(std::vector<int32_t>(8, 6)));
    m_renderer.Streaming().isServerRenderer = 1;
    // A standing clock: the compiles take no time, so the first frame
    // compiles all three nodes however slowly the machine runs them.
    m_renderer.Clock().SetManualUs(1'000'000);
    m_root->SetTooLargeForSome(true);
    _RendKEVVGraphNode* gone = Child(0, 1);
    _RendKEVVGraphNode* tooFine = Child(1, 1);
    _RendKEVVGraphNode* kept = Child(2, 1);
    kvtest::KvOutCapture out;
    m_renderer.LoadPhase(m_consumer);
    const auto state = [&](const _RendKEVVGraphNode* node) -> const StateRec& {
        const uint32_t sdp = node->GetSdp();
        const auto& timelines = m_stream->GetTimelineMan();
        const int32_t line = timelines.FindTimeline(node->pos[0] >> sdp, node->pos[1] >> sdp, node->pos[2] >> sdp,
                                                    int8_t(int32_t(sdp) - 13));
        EXPECT_GE(line, 0);
        return timelines.GetTimeline(line).states[0];
    };
    for (const _RendKEVVGraphNode* node : {gone, tooFine, kept})
        ASSERT_TRUE(state(node).IsLoaded() && state(node).geom.dataSize > 0);
    const StateRec& goneState = state(gone);
    const StateRec& tooFineState = state(tooFine);

    m_renderer._CleanupNode(gone, true, true, nullptr);
    // With no camera left every node is too fine.
    m_renderer.Cameras().active_cam_mask = 0;
    const int32_t e = 1 << tooFine->GetSdp();
    const AABB3i box{tooFine->pos[0], tooFine->pos[1], tooFine->pos[2],
                     tooFine->pos[0] + e, tooFine->pos[1] + e, tooFine->pos[2] + e};
    const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvOBB obb;
    obb.Set({float(box.minX), float(box.minY), float(box.minZ)}, axes, {float(e), float(e), float(e)});
    m_renderer._HandleCleanupAction(tooFine, box, obb, Entity(), Source(), 0);
    EXPECT_EQ(tooFine->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    for (const StateRec* released : {&goneState, &tooFineState})
    {
        EXPECT_FALSE(released->IsLoaded());
        EXPECT_EQ(released->geom.dataSize, 0);
        EXPECT_EQ(released->tsegms.header.dataSize, 0);
        EXPECT_EQ(released->geom.list, nullptr);
    }
    EXPECT_TRUE(state(kept).IsLoaded());
    EXPECT_GT(state(kept).geom.dataSize, 0);
}

// Compiles that take longer than the frame's time budget: the first frame
// stops after the one that spent it, and the budget, having measured a
// compile, lets the next frames compile what fits (at least one) where the
// item limit alone would allow all eight.
TEST_F(KEVVLoadTest, DatabaseCompilesStayWithinTheFramesTime)
{
    static const int kCollection = 0;
    Source().inStream = nullptr;
    Source().dbCollection = &kCollection;
    Source().dbCollectionIdx = 0;
    Source().outStream = m_stream;
    auto owned = std::make_unique<CountingEncoder>(std::vector<int32_t>(8, 3));
    CountingEncoder& encoder = *owned;
    m_renderer.SetDBNodeEncoder(std::move(owned));
    m_renderer.Streaming().isServerRenderer = 1;
    m_renderer.Clock().SetManualUs(1'000'000);
    encoder.clock = &m_renderer.Clock();
    LoadBudget& budget = m_context.GetLoadBudget();
    budget.SetUseCaps(1);
    budget.SetCap(0, 8);
    budget.SetBudgets(20'000.0, 20'000.0);
    double now = 0.0;
    budget.Update(now);
    m_root->SetTooLargeForSome(true);
    std::vector<_RendKEVVGraphNode*> nodes;
    for (uint32_t i = 0; i < 8; ++i)
        nodes.push_back(Child(i, 1));
    kvtest::KvOutCapture out;
    const auto frame = [&](int64_t compileUs) {
        encoder.stepUs = compileUs;
        for (_RendKEVVGraphNode* node : nodes)
            node->SetLoadPhaseSeen(false);
        const int32_t before = encoder.calls;
        m_renderer.LoadPhase(m_consumer);
        budget.Update(now += 0.033);
        return encoder.calls - before;
    };
    EXPECT_EQ(frame(15'000), 2);
    EXPECT_EQ(budget.GetLimit(0), 1);
    EXPECT_EQ(frame(15'000), 1);
    EXPECT_EQ(frame(15'000), 1);
}

} // namespace
} // namespace KERendVolume
