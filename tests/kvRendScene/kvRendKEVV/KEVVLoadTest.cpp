#include "kvRendScene/kvRendKEVV/KEVVNodeDataTestSupport.h"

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

} // namespace
} // namespace KERendVolume
