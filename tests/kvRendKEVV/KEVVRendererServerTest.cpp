/*
 * Checks which actions a server renderer queues for its clients and what it remembers about each
 * of them. The tests call the renderer's methods directly and read back two things: a slot's
 * action list, which a consumer drains, and its client record, whose mark tables outlive the
 * drained list. A slot number is also a bit number in the 64-bit masks, so slot 5 is 1 << 5. The
 * first action about an entity pulls the source and entity info in front of it, which is why many
 * expected lists begin with those two.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// A server renderer with its own camera in slot 0 and clients in slots 2
// and 5, one entity of one source.
class KEVVRendererServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        m_renderer.Streaming().isServerRenderer = 1;
        // With the clock held at 0 a measured duration prints as exactly 0.00s, which the log
        // comparison for new clients relies on.
        m_renderer.Clock().SetManualUs(0);
        m_source = m_renderer.SourceMan().CreateSource();
        m_renderer.GetSource(m_source)->streamInfo.minLevel = 1;
        m_renderer.GetSource(m_source)->streamInfo.maxLevel = 5;
        m_entity = m_renderer.CreateEntity(m_source, -1);
        Connect({0, 2, 5}, {-3, 100, 200});
        // Connecting leaves the slots flagged as new; without this reset ReviewClientsMarksSyncing
        // would take 2 and 5 for newcomers as well and have no older client to copy from.
        m_renderer.Cameras().newCamMask = 0;
        m_key = Renderer::NodeMarkKey(*Root());
    }
    void TearDown() override { m_renderer.RemoveAll(); }

    // Adds to the connected clients: slots missing from the call stay connected, so Connect({7,
    // 9}) keeps 2 and 5.
    void Connect(const std::vector<int32_t>& slots, const std::vector<int64_t>& gids)
    {
        m_renderer.SetCameras(slots.data(), gids.data(), int32_t(slots.size()), nullptr);
    }
    _RendKEVVGraphNode* Root() { return m_renderer.GetLiveEntity(m_entity)->rootSlots[0].node; }
    std::vector<int32_t> Types(int32_t slot) const
    {
        std::vector<int32_t> types;
        for (int32_t i = 0; i < m_renderer.Streaming().GetClientListCount(slot); ++i)
            types.push_back(m_renderer.Streaming().GetClientListItem(slot, i)->type);
        return types;
    }
    // Drops the queued actions but neither the mark tables nor the knowledge that source and
    // entity info went out, so the next list shows just what the next call adds.
    void ClearLists()
    {
        for (int32_t slot : {0, 2, 5, 7, 9})
            m_renderer.Streaming().RemoveFirstActions(slot, 1 << 20);
    }
    const ClientRecord& Client(int32_t slot) const { return m_renderer.Streaming().GetClientRec(slot); }

    Renderer m_renderer;
    int32_t m_source = -1;
    int32_t m_entity = -1;
    _RAtomTimePos m_key;
};

TEST_F(KEVVRendererServerTest, MarksGoOnlyWhereTheyChange)
{
    m_renderer.SetClientEmptyMark(m_key, true, nullptr);
    // The first action about the entity brings its source and its info first.
    const std::vector<int32_t> first = {kActionSourceInfo, kActionEntityInfo, kActionSetEmpty};
    EXPECT_EQ(Types(2), first);
    EXPECT_EQ(Types(5), first);
    EXPECT_EQ(Types(0), std::vector<int32_t>{});
    ASSERT_NE(Client(2).emptyMarks.Find(m_key), nullptr);
    ClearLists();

    // Setting a mark that is already set, or clearing one that was never set, leaves the tables
    // unchanged and queues nothing.
    m_renderer.SetClientEmptyMark(m_key, true, nullptr);
    m_renderer.SetClientNosurfMark(m_key, false, nullptr);
    EXPECT_TRUE(Types(2).empty());
    const uint64_t onlyFive = 1u << 5;
    m_renderer.SetClientEmptyMark(m_key, false, &onlyFive);
    EXPECT_TRUE(Types(2).empty());
    // The info actions are not repeated, because slot 5 got them with its first action and nothing
    // has made them stale since.
    EXPECT_EQ(Types(5), std::vector<int32_t>{kActionClearEmpty});
    EXPECT_EQ(Client(5).emptyMarks.Find(m_key), nullptr);
    const ClientAction* action = m_renderer.Streaming().GetClientListItem(5, 0);
    EXPECT_EQ(std::memcmp(action->payload, &m_key, sizeof(m_key)), 0);
}

TEST_F(KEVVRendererServerTest, ForgetGoesToTheClientsThatGotTheNode)
{
    const uint64_t onlyFive = 1u << 5;
    m_renderer.SetClientEmptyMark(m_key, true, &onlyFive);
    ClearLists();
    // Slot 2 is told to forget the node because its bit is in sent. Slot 5 never got the node but
    // holds an empty mark under the same key, so it gets a clear instead. Slot 2 has had no action
    // about this entity yet, hence the two infos in front.
    uint64_t sent = 1u << 2;
    m_renderer.ForgetNodeOnClients(m_key, sent);
    EXPECT_EQ(Types(2), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo, kActionForgetNode}));
    EXPECT_EQ(Types(5), std::vector<int32_t>{kActionClearEmpty});
    // The mask is passed by reference and loses a slot's bit once the action for that slot is
    // queued.
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(Client(5).emptyMarks.Find(m_key), nullptr);
}

// A node taken out of the graph takes with it the clients' marks of its
// octants, which no child of it can clear any more.
TEST_F(KEVVRendererServerTest, CleanUpClearsTheMarksOfTheNodesOctants)
{
    _RendKEVVGraphNode* root = Root();
    // The marks sit under the keys of octants 3 and 6, not under the root's own key, so a cleanup
    // that looked up just the node's key would leave them behind.
    const _RAtomTimePos empty = Renderer::ChildMarkKey(*root, 3);
    const _RAtomTimePos nosurf = Renderer::ChildMarkKey(*root, 6);
    m_renderer._SetChildEmptyMarks(root, 1u << 3, true, true);
    m_renderer.SetClientNosurfMark(nosurf, true, nullptr);
    ASSERT_NE(Client(2).emptyMarks.Find(empty), nullptr);
    ClearLists();
    m_renderer._CleanupNode(root, true, true, &m_renderer.GetLiveEntity(m_entity)->rootSlots[0]);
    for (int32_t slot : {2, 5})
    {
        EXPECT_EQ(Client(slot).emptyMarks.Find(empty), nullptr) << slot;
        EXPECT_EQ(Client(slot).nosurfMarks.Find(nosurf), nullptr) << slot;
        EXPECT_EQ(Types(slot), (std::vector<int32_t>{kActionClearEmpty, kActionClearNosurf})) << slot;
    }
}

TEST_F(KEVVRendererServerTest, FailedAppendKeepsTheStateForTheNextTry)
{
    // A limit of 0 makes the appends fail. No mark may then be recorded, the sent bit has to stay
    // and the dirty masks have to remain full; otherwise the retry below would find nothing to do
    // and the client would miss the action.
    m_renderer.Streaming().SetActionCapacityLimitForTest(0);
    m_renderer.SetClientEmptyMark(m_key, true, nullptr);
    uint64_t sent = 1u << 2;
    m_renderer.ForgetNodeOnClients(m_key, sent);
    EXPECT_EQ(Client(2).emptyMarks.Find(m_key), nullptr);
    EXPECT_EQ(sent, 1u << 2);
    EXPECT_EQ(m_renderer.GetLiveEntity(m_entity)->propsDirtyMask, ~uint64_t{0});
    EXPECT_EQ(m_renderer.GetSource(m_source)->changeStamp, ~uint64_t{0});

    m_renderer.Streaming().SetActionCapacityLimitForTest(UINT32_MAX);
    m_renderer.SetClientEmptyMark(m_key, true, nullptr);
    EXPECT_EQ(Types(2), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo, kActionSetEmpty}));
    m_renderer.ForgetNodeOnClients(m_key, sent);
    EXPECT_EQ(Types(2).back(), kActionForgetNode);
    EXPECT_EQ(sent, 0u);
}

TEST_F(KEVVRendererServerTest, NewClientsGetTheMarksOfAnOlderOne)
{
    const _RAtomTimePos child = Renderer::ChildMarkKey(*Root(), 3);
    const uint64_t onlyTwo = 1u << 2;
    m_renderer.SetClientEmptyMark(m_key, true, &onlyTwo);
    m_renderer.SetClientNosurfMark(child, true, &onlyTwo);
    ClearLists();
    Connect({7, 9}, {300, 400});
    kvtest::KvOutCapture out;
    m_renderer.ReviewClientsMarksSyncing();
    EXPECT_NE(Client(7).emptyMarks.Find(m_key), nullptr);
    EXPECT_NE(Client(9).nosurfMarks.Find(child), nullptr);
    EXPECT_EQ(Types(9), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo, kActionSetEmpty, kActionSetNosurf}));
    EXPECT_TRUE(Types(5).empty());
    EXPECT_EQ(out.Text(), "ReviewClientsMarksSyncing: Syncing marks to client #7 (GID=300) from older client #2 (GID=100)\n"
                          "ReviewClientsMarksSyncing: Syncing marks to client #9 (GID=400) from older client #2 (GID=100)\n"
                          "ReviewClientsMarksSyncing: Updating 2 new client(s) with (total) 2 marks took 0.00s\n");
    // The review clears the new-camera mask when it is done, so the second call finds no newcomers
    // and prints nothing.
    EXPECT_EQ(m_renderer.Cameras().newCamMask, 0u);
    out.Clear();
    m_renderer.ReviewClientsMarksSyncing();
    EXPECT_EQ(out.Text(), "");
}

TEST_F(KEVVRendererServerTest, FirstClientHasNoOlderOne)
{
    const int32_t gone[2] = {2, 5};
    // Slot 0 is still connected after this, but the server's own camera does not count as an older
    // client.
    m_renderer.RemoveClients(gone, 2);
    Connect({4}, {500});
    kvtest::KvOutCapture out;
    m_renderer.ReviewClientsMarksSyncing();
    EXPECT_NE(out.Text().find("Note: _KEVVRenderer::ReviewClientsMarksSyncing: Not updating new clients with an older "
                              "client's marks because there's no such older client"),
              std::string::npos);
    EXPECT_NE(out.Text().find("Updating 1 new client(s) with (total) 0 marks"), std::string::npos);
}

TEST_F(KEVVRendererServerTest, RemovedClientLeavesEveryNodeAndMarksEverything)
{
    Renderer::_Entity* e = m_renderer.GetLiveEntity(m_entity);
    _RendKEVVGraphNode* root = Root();
    m_renderer._UpdateSupernodeCameraRecords(root);
    // 0b100100 holds slots 2 and 5, 0b100000 just slot 5. Removing slot 5 leaves 0b100 in the
    // first mask and 0 in the second, and the emptied mask must also drop the too-large flag.
    root->streamedToClientMask = 0b100100;
    root->tooLargeCamMask = 0b100000;
    e->propsDirtyMask = e->transformDirtyMask = e->dynamicsDirtyMask = 0;
    m_renderer.GetSource(m_source)->changeStamp = 0;
    m_renderer.SetClientEmptyMark(m_key, true, nullptr);

    const int32_t gone = 5;
    m_renderer.RemoveClients(&gone, 1);
    EXPECT_EQ(root->belongsToCamMask, 0b101u);
    EXPECT_EQ(root->streamedToClientMask, 0b100u);
    EXPECT_EQ(root->tooLargeCamMask, 0u);
    EXPECT_FALSE(root->GetTooLargeForSome());
    EXPECT_EQ(m_renderer.NodeMan().GetNodeCameraRecord(root, 5), nullptr);
    // A client that later takes slot 5 knows nothing yet, so each of these masks must owe that
    // slot its data again.
    EXPECT_EQ(e->propsDirtyMask & (1u << 5), 1u << 5);
    EXPECT_EQ(e->transformDirtyMask, 1u << 5);
    EXPECT_EQ(e->dynamicsDirtyMask, 1u << 5);
    EXPECT_EQ(m_renderer.GetSource(m_source)->changeStamp & (1u << 5), 1u << 5);
    EXPECT_FALSE(Client(5).HoldsRealClient());
    EXPECT_EQ(Client(5).count, 0);
    EXPECT_EQ(Client(5).emptyMarks.GetEntryCount(), 0u);
    EXPECT_EQ(m_renderer.Cameras().cameras[5].valid, 0);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0b101u);
    m_renderer.RemoveClients(nullptr, 0);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0b101u);
}

TEST_F(KEVVRendererServerTest, FrameCompletedForFlowingClients)
{
    // These settings leave slot 5 stalled, as AllClientsStalled confirms below, so it gets no
    // frame notice while slot 2 does.
    m_renderer.SetClientFlowControl(5, 3, 1.0f, 0);
    m_renderer.NotifyClients(true);
    EXPECT_EQ(Types(2), std::vector<int32_t>{kActionFrameCompleted});
    EXPECT_TRUE(Types(5).empty());
    EXPECT_TRUE(Types(0).empty());
    m_renderer.NotifyClients(false);
    m_renderer.Streaming().isServerRenderer = 0;
    m_renderer.NotifyClients(true);
    // Still the one action from before: neither a false argument nor a renderer that is no longer
    // a server adds another.
    EXPECT_EQ(Types(2).size(), 1u);
    EXPECT_TRUE(m_renderer.Streaming().AllClientsStalled(1u << 5));
    m_renderer.ClearPendingCounts();
    EXPECT_TRUE(Types(2).empty());
}

TEST_F(KEVVRendererServerTest, InfoPayloads)
{
    Renderer::_Source* source = m_renderer.GetSource(m_source);
    source->streamInfo.boxDC = {1, 2, 3, 4, 5, 6};
    const ClientAction sourceInfo = Renderer::SourceInfoAction(*source, 9);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&sourceInfo);
    int32_t word;
    // Offsets count from the start of the whole action, not from its payload. Bytes 9 and 10 are
    // the level range 1..5. The box starts at 12 with its first value 1, and six 32-bit values end
    // at 12 + 24 = 36, where the second argument, 9, follows.
    EXPECT_EQ(b[8], 13);
    EXPECT_EQ(int8_t(b[9]), 1);
    EXPECT_EQ(int8_t(b[10]), 5);
    std::memcpy(&word, b + 12, 4);
    EXPECT_EQ(word, 1);
    std::memcpy(&word, b + 36, 4);
    EXPECT_EQ(word, 9);

    Renderer::_Entity* e = m_renderer.GetLiveEntity(m_entity);
    Renderer::SetPredictionCf(*e, 0.5f);
    Renderer::SetDetailDelta(*e, -1.5f);
    Renderer::SetCollectionIdx(*e, 0);
    const float occluder[8] = {0, 0, 0, 0, 0, 1, 16384, 4096};
    std::memcpy(e->lightOccluder, occluder, sizeof(occluder));
    const ClientAction info = Renderer::EntityInfoAction(*e);
    b = reinterpret_cast<const uint8_t*>(&info);
    EXPECT_EQ(info.type, kActionEntityInfo);
    EXPECT_EQ(b[8], 1 | 2 | 8 << 2);
    EXPECT_EQ(b[10], 20);
    // The detail delta travels as a signed byte in steps of 1/20, so -1.5 becomes -30.
    EXPECT_EQ(int8_t(b[11]), -30);
    EXPECT_EQ(int8_t(b[16]), 1);
    EXPECT_EQ(int8_t(b[17]), 5);
    // The occluder is sent by its midpoint: start z 0 plus half of the length 16384 along
    // direction z 1 gives 8192.
    std::memcpy(&word, b + 44 + 8, 4); // midpoint z
    EXPECT_EQ(word, 8192);
    EXPECT_EQ(int8_t(b[58]), 126);
    EXPECT_EQ(int8_t(b[59]), 5);
    EXPECT_EQ(b[60], 20);
    std::memcpy(&word, b + 64, 4);
    EXPECT_EQ(word, m_source);
    std::memcpy(&word, b + 68, 4);
    EXPECT_EQ(word, m_entity);
}
} // namespace
} // namespace KERendVolume
