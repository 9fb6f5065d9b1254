/*
 * Checks what a server renderer queues for its clients and how it remembers what each of them has
 * been sent. Masks on sources and entities carry one bit per client slot: a set bit means the
 * client still needs the item, and a successful append clears it. Source info goes ahead of entity
 * info, and both go ahead of transforms or node data. Per-client mark tables mirror what the
 * client holds, and they change only when the action was queued. The tests read the queued actions
 * back by type, order and payload offset.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// A server renderer with its own camera in slot 0 and clients in slots 1
// and 4, one entity of one source.
class KEVVServerQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        // Removals are announced to clients only while this flag is set;
        // RemovingOnAServerTellsTheClients switches it off to show the difference.
        m_renderer.Streaming().isServerRenderer = 1;
        m_renderer.Clock().SetManualUs(0);
        m_source = m_renderer.SourceMan().CreateSource();
        m_renderer.GetSource(m_source)->streamInfo.minLevel = 1;
        m_renderer.GetSource(m_source)->streamInfo.maxLevel = 5;
        m_entity = m_renderer.CreateEntity(m_source, -1);
        const int32_t slots[3] = {0, 1, 4};
        const int64_t gids[3] = {-3, 100, 200};
        m_renderer.SetCameras(slots, gids, 3, nullptr);
        // Cleared by hand after SetCameras, so each test starts with no camera flagged as new.
        m_renderer.Cameras().newCamMask = 0;
    }
    void TearDown() override { m_renderer.RemoveAll(); }

    // Returns the action types in queue order, so one comparison checks both what was queued and
    // in which order.
    std::vector<int32_t> Types(int32_t slot) const
    {
        std::vector<int32_t> types;
        for (int32_t i = 0; i < m_renderer.Streaming().GetClientListCount(slot); ++i)
            types.push_back(m_renderer.Streaming().GetClientListItem(slot, i)->type);
        return types;
    }
    void ClearLists()
    {
        // These are the three slots set up above. Only the lists are emptied here; dirty bits and
        // mark tables stay as they are, so a cleared action is not queued again by itself.
        for (int32_t slot : {0, 1, 4})
            m_renderer.Streaming().RemoveFirstActions(slot, 1 << 20);
    }
    // Valid only while m_entity is live: after its removal GetLiveEntity gives null, which must
    // not be dereferenced.
    Renderer::_Entity& Entity() { return *m_renderer.GetLiveEntity(m_entity); }
    const ClientRecord& Client(int32_t slot) const { return m_renderer.Streaming().GetClientRec(slot); }

    Renderer m_renderer;
    int32_t m_source = -1;
    int32_t m_entity = -1;
};

TEST_F(KEVVServerQueueTest, InfosGoFirstThenTransformsAndDynamics)
{
    // Even a punch-through pass sends a client that lacks the entity its
    // infos and the normal transform.
    m_renderer.QueuePendingTransforms(true);
    const std::vector<int32_t> first = {kActionSourceInfo, kActionEntityInfo, kActionTransform};
    EXPECT_EQ(Types(1), first);
    EXPECT_EQ(Types(4), first);
    EXPECT_TRUE(Types(0).empty()) << "a local camera gets nothing";
    // 0b10010 has bits 1 and 4 set, the two client slots.
    EXPECT_EQ(Entity().transformDirtyMask & 0b10010, 0u);
    EXPECT_EQ(Entity().propsDirtyMask & 0b10010, 0u);
    const ClientAction* transform = m_renderer.Streaming().GetClientListItem(1, 2);
    int32_t index = -1;
    // The payload starts with the four-byte entity index, and the transform follows at offset 4.
    std::memcpy(&index, transform->payload, 4);
    EXPECT_EQ(index, m_entity);
    EXPECT_EQ(std::memcmp(transform->payload + 4, &Entity().transform, sizeof(KvTransform)), 0);
    ClearLists();

    // A known entity: punch-through (6) leaves the bit, the normal pass sends 5.
    Entity().transformDirtyMask = ~uint64_t{0};
    m_renderer.QueuePendingTransforms(true);
    EXPECT_EQ(Types(1), std::vector<int32_t>{kActionTransformPT});
    // The bit must survive the punch-through pass, or the normal pass below would have nothing to
    // send and the client would get no normal transform.
    EXPECT_NE(Entity().transformDirtyMask & 0b10, 0u);
    m_renderer.QueuePendingTransforms(false);
    EXPECT_EQ(Types(1), (std::vector<int32_t>{kActionTransformPT, kActionTransform}));
    EXPECT_EQ(Entity().transformDirtyMask & 0b10, 0u);
    m_renderer.QueuePendingTransforms(false);
    EXPECT_EQ(Types(1).size(), 2u) << "nothing left to send";
    ClearLists();

    // A value other than the default makes the payload comparison below meaningful. The dynamics
    // bits are still set from creation, so both passes find something to send.
    Entity().motionState.velocity[0] = 3.5f;
    m_renderer.QueuePendingDynamics(true);
    m_renderer.QueuePendingDynamics(false);
    EXPECT_EQ(Types(4), (std::vector<int32_t>{kActionDynamicsPT, kActionDynamics}));
    const ClientAction* dynamics = m_renderer.Streaming().GetClientListItem(4, 1);
    EXPECT_EQ(std::memcmp(dynamics->payload + 8, &Entity().motionState, sizeof(Entity().motionState)), 0);
}

TEST_F(KEVVServerQueueTest, PendingInfosAndRemovals)
{
    // The client lacks the source too, so this call queues the source info by itself and clears
    // that bit as well; the two calls after it add nothing.
    m_renderer.QueuePendingEntityInfos();
    EXPECT_EQ(Types(1), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo}));
    m_renderer.QueuePendingSources();
    m_renderer.QueuePendingEntityInfos();
    EXPECT_EQ(Types(1).size(), 2u) << "each bit sends once";
    ClearLists();

    // changeStamp works as a mask of client slots here, and all ones make every client due for the
    // source info again.
    m_renderer.GetSource(m_source)->changeStamp = ~uint64_t{0};
    m_renderer.QueuePendingSources();
    EXPECT_EQ(Types(4), std::vector<int32_t>{kActionSourceInfo});
    ClearLists();

    m_renderer.QueueEntityRemoved(m_entity);
    m_renderer.QueueSourceRemoved(m_source);
    EXPECT_EQ(Types(1), (std::vector<int32_t>{kActionEntityRemoved, kActionSourceRemoved}));
    const ClientAction* removed = m_renderer.Streaming().GetClientListItem(1, 1);
    // A removed source is told by filler values: 0xFF, then -1, then six box values of -1 in bytes
    // 4 to 27, with the source index at 28. A removed entity has its index at offset 60.
    EXPECT_EQ(removed->payload[0], 0xFF);
    EXPECT_EQ(int8_t(removed->payload[1]), -1);
    int32_t box[6], index = -1;
    std::memcpy(box, removed->payload + 4, sizeof(box));
    std::memcpy(&index, removed->payload + 28, 4);
    for (int32_t v : box)
        EXPECT_EQ(v, -1);
    EXPECT_EQ(index, m_source);
    std::memcpy(&index, m_renderer.Streaming().GetClientListItem(1, 0)->payload + 60, 4);
    EXPECT_EQ(index, m_entity);
}

TEST_F(KEVVServerQueueTest, RemovingOnAServerTellsTheClients)
{
    const int32_t owned = m_renderer.SourceMan().CreateSource();
    const int32_t other = m_renderer.CreateEntity(owned, -1);
    ClearLists();
    // Neither client has been sent this entity's info, yet the removal is still announced.
    m_renderer.RemoveEntity(m_entity);
    m_renderer.RemoveSource(owned);
    EXPECT_EQ(Types(4), (std::vector<int32_t>{kActionEntityRemoved, kActionSourceRemoved}));
    ClearLists();

    // A node that client 4 holds is forgotten while the client still knows
    // its entity: the removal comes last.
    const int32_t held = m_renderer.CreateEntity(m_source, -1);
    Renderer::_Entity& entity = *m_renderer.GetLiveEntity(held);
    // Clearing bit 4 makes client 4 count as knowing the entity, and the node mask below makes it
    // count as holding that node. The forget action depends on this state.
    entity.propsDirtyMask &= ~(uint64_t{1} << 4);
    entity.rootSlots[0].node->streamedToClientMask = uint64_t{1} << 4;
    ClearLists();
    m_renderer.RemoveEntity(held);
    EXPECT_EQ(Types(4), (std::vector<int32_t>{kActionForgetNode, kActionEntityRemoved}));
    m_renderer.Streaming().isServerRenderer = 0;
    ClearLists();
    m_renderer.RemoveEntity(other);
    EXPECT_TRUE(Types(4).empty()) << "a client renderer tells nobody";
}

TEST_F(KEVVServerQueueTest, FailedAppendsKeepTheDirtyBits)
{
    // With no capacity each append fails. The bits must stay set so that a later pass tries again,
    // as the end of this test does.
    m_renderer.Streaming().SetActionCapacityLimitForTest(0);
    m_renderer.QueuePendingSources();
    m_renderer.QueuePendingEntityInfos();
    m_renderer.QueuePendingTransforms(false);
    m_renderer.QueuePendingDynamics(false);
    m_renderer.QueueEntityRemoved(m_entity);
    EXPECT_EQ(m_renderer.GetSource(m_source)->changeStamp, ~uint64_t{0});
    EXPECT_EQ(Entity().propsDirtyMask, ~uint64_t{0});
    EXPECT_EQ(Entity().transformDirtyMask, ~uint64_t{0});
    EXPECT_EQ(Entity().dynamicsDirtyMask, ~uint64_t{0});
    const int32_t cell[3] = {1, 2, 3};
    // Code 0x5555 holds the value 1, EMPTY, for all eight children, so a mirror updated too early
    // would show eight marks instead of none.
    EXPECT_EQ(m_renderer.QueueNodeData(1, cell, 4, m_entity, 1, 0x5555), -1);
    EXPECT_EQ(Client(1).emptyMarks.GetEntryCount(), 0u) << "no mirror change without the action";

    m_renderer.Streaming().SetActionCapacityLimitForTest(UINT32_MAX);
    m_renderer.QueuePendingTransforms(false);
    EXPECT_EQ(Types(1), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo, kActionTransform}));
}

// The mirror keys the marks as the client does: by the time pair (0, 1) that
// the RA data message carries, whatever range the node's state has.
TEST_F(KEVVServerQueueTest, NodeDataSetsTheChildMarksOfItsCode)
{
    // The pair packs its first value in the low 32 bits and its second in the high 32, so (0, 1)
    // is 1 << 32.
    constexpr uint64_t kWirePair = uint64_t{1} << 32;
    constexpr uint64_t kStateRange = uint64_t{0x7FFFFFFF} << 32;
    const int32_t cell[3] = {1, -2, 3};
    // The level 4 cell (1, -2, 3) spans 2^17, so its children of 2^16 start at (2, -4, 6). One
    // step up in z, 7, is octant 4; one step in x, 3, is octant 1.
    const int32_t staleDc[3] = {2 << 16, -4 << 16, 7 << 16}; // octant 4 of the cell at level 3
    const int32_t nodeDc[3] = {1 << 17, -2 << 17, 3 << 17};
    m_renderer.Streaming().GetClientRec(1).emptyMarks.Insert(_RAtomTimePos(m_entity, staleDc, 16, kWirePair));
    // The client forgets the node's own mark before it takes the data.
    m_renderer.Streaming().GetClientRec(1).nosurfMarks.Insert(_RAtomTimePos(m_entity, nodeDc, 17, kWirePair));

    // Code 9: octant 0 EMPTY, octant 1 NOSURF, the others unknown.
    ASSERT_EQ(m_renderer.QueueNodeData(1, cell, 4, m_entity, kStateRange, 9), 0);
    EXPECT_EQ(Types(1), (std::vector<int32_t>{kActionSourceInfo, kActionEntityInfo, kActionNodeData}));
    const ClientAction* data = m_renderer.Streaming().GetClientListItem(1, 2);
    _RAtomTimePos key;
    std::memcpy(&key, data->payload, sizeof(key));
    EXPECT_EQ(key.x, 1);
    EXPECT_EQ(key.y, -2);
    EXPECT_EQ(key.GetLevel(), 4);
    EXPECT_EQ(key.GetEntityId(), m_entity);
    EXPECT_EQ(key.key, kStateRange) << "the action names the state it sends";
    uint16_t code = 0;
    std::memcpy(&code, data->payload + 24, 2);
    EXPECT_EQ(code, 9);

    const int32_t dc0[3] = {2 << 16, -4 << 16, 6 << 16}, dc1[3] = {3 << 16, -4 << 16, 6 << 16};
    EXPECT_NE(Client(1).emptyMarks.Find(_RAtomTimePos(m_entity, dc0, 16, kWirePair)), nullptr);
    EXPECT_NE(Client(1).nosurfMarks.Find(_RAtomTimePos(m_entity, dc1, 16, kWirePair)), nullptr);
    EXPECT_EQ(Client(1).emptyMarks.GetEntryCount(), 1u) << "the stale octant-4 mark is gone";
    EXPECT_EQ(Client(1).nosurfMarks.GetEntryCount(), 1u) << "the node's own mark is gone";
    EXPECT_EQ(Client(4).emptyMarks.GetEntryCount(), 0u) << "other clients' mirrors stay";
}

TEST_F(KEVVServerQueueTest, EntityInfoCodes)
{
    struct Case
    {
        const char* name;
        float prediction, detail, radius, length;
        uint8_t predictionCode;
        int8_t detailCode, radiusCode;
        uint8_t lengthCode;
    };
    // A scale of 20 fits both detail values: 0.15 gives 3, and -7 gives -140, held at -128. Radius
    // and length fit tenths of 8192: 4096 gives 5, while 327680 gives 400, held at 255.
    const Case cases[] = {
        {"clamped", 1.0f, -7.0f, -8192.0f, 327680.0f, 15, -128, -10, 255},
        {"mid values", 0.5f, 0.15f, 4096.0f, 8192.0f, 8, 3, 5, 10},
    };
    for (const Case& c : cases)
    {
        Entity().predictionCf = c.prediction;
        Entity().detailDelta = c.detail;
        Entity().lightOccluder[3] = 1.0f;
        Entity().lightOccluder[6] = c.length;
        Entity().lightOccluder[7] = c.radius;
        // Each case starts from an empty list, so item 0 is its own info action.
        ClearLists();
        ASSERT_EQ(m_renderer.QueueEntityInfo(1, m_entity, Entity(), true), 0);
        const ClientAction* info = m_renderer.Streaming().GetClientListItem(1, 0);
        // The prediction code sits above the two low bits of the byte, hence the shift.
        EXPECT_EQ(info->payload[0] >> 2, c.predictionCode) << c.name;
        EXPECT_EQ(int8_t(info->payload[3]), c.detailCode) << c.name;
        EXPECT_EQ(int8_t(info->payload[51]), c.radiusCode) << c.name;
        EXPECT_EQ(info->payload[52], c.lengthCode) << c.name;
    }
}
} // namespace
} // namespace KERendVolume
