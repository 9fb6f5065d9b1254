/*
 * Feeds a client renderer with transforms and motion states under server entity numbers, and
 * collects the transforms it sends back. The entity map leads from number to entity, and
 * kRenderExtrapolate decides the direction: an entity with the flag takes received transforms, one
 * without it is moved by the client and reported to the server. Time comes from a manual clock,
 * which makes the offsets between sender and receiver exact.
 */
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace KERendVolume
{
namespace
{
// Element 12 is the only one that differs from the identity, so reading it back tells whether a
// transform was applied.
KvTransform Moved(float x)
{
    KvTransform transform;
    transform.SetIdentity();
    transform.matrix[12] = x;
    return transform;
}

// A client renderer with entities 0 and 1 (server entities 40 and 41) of
// one source; entity 1 is moved by the client itself (no extrapolation).
class KEVVRendererReceivedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        renderer.Clock().SetManualUs(0);
        renderer.Streaming().isClientRenderer = 1;
        source = renderer.CreateSource();
        for (int i = 0; i < 2; ++i)
        {
            entities[i] = renderer.CreateEntity(source, -1);
            renderer.SetServerEntityMap(40 + i, entities[i]);
        }
        Entity(1).renderFlags &= ~_KEVVRenderer::kRenderExtrapolate;
    }
    void TearDown() override { renderer.RemoveAll(); }
    _KEVVRenderer::_Entity& Entity(int i) { return *renderer.GetLiveEntity(entities[i]); }

    _KEVVRenderer renderer;
    int32_t source = -1;
    int32_t entities[2] = {-1, -1};
};
} // namespace

TEST_F(KEVVRendererReceivedTest, TransformsApplyToMappedEntitiesTheClientExtrapolates)
{
    // The expected result and the x of both entities after the call.
    struct Case
    {
        uint32_t id;
        bool punchThrough;
        int want;
        float x0;
        float x1;
    };
    // The rows run in order on the same entities, so x0 stays 5 after the first row has applied
    // it. An entity that the client moves still returns 0, as ignoring the transform is no
    // failure.
    const Case cases[] = {
        {40, false, 0, 5.0f, 0.0f},  // applied
        {41, false, 0, 5.0f, 0.0f},  // the client moves it: unchanged
        {42, false, -1, 5.0f, 0.0f}, // not mapped
        {42, true, -1, 5.0f, 0.0f},
        {40, true, 0, 5.0f, 0.0f},
    };
    // Cleared first, so that a bit found after the loop could only come from receiving.
    Entity(0).transformDirtyMask = 0;
    for (const Case& c : cases)
    {
        EXPECT_EQ(renderer.ReceiveEntityTransform(c.id, Moved(5.0f), c.punchThrough), c.want) << c.id;
        EXPECT_EQ(Entity(0).transform.matrix[12], c.x0);
        EXPECT_EQ(Entity(1).transform.matrix[12], c.x1);
    }
    EXPECT_EQ(Entity(0).transformDirtyMask, 0u) << "a client does not send received transforms on";

    // A mapped entity that is gone: refused, a punch-through only noted.
    renderer.SetServerEntityMap(43, 200);
    // The map leads to index 200, where no entity lives. Here the punch-through flag turns the
    // refusal into 0, whereas an unmapped number such as 42 gives -1 with or without it.
    EXPECT_EQ(renderer.ReceiveEntityTransform(43, Moved(1.0f), false), -1);
    EXPECT_EQ(renderer.ReceiveEntityTransform(43, Moved(1.0f), true), 0);

    // A server names its own entities and marks a change for every client.
    renderer.Streaming().isClientRenderer = 0;
    // The number is now taken as the renderer's own index, without the map. The transform is
    // applied although this entity's kRenderExtrapolate is cleared, as that flag holds back only a
    // client.
    EXPECT_EQ(renderer.ReceiveEntityTransform(static_cast<uint32_t>(entities[1]), Moved(7.0f), false), 0);
    EXPECT_EQ(Entity(1).transform.matrix[12], 7.0f);
    EXPECT_EQ(Entity(1).transformDirtyMask, ~uint64_t{0});
    // An unknown entity gives 0 on a server, not the -1 that a client returns.
    EXPECT_EQ(renderer.ReceiveEntityTransform(999, Moved(7.0f), false), 0);
}

// The first state's offset is the smallest; a later, slower one is moved
// back by its extra delay.
TEST_F(KEVVRendererReceivedTest, DynamicsStatesMoveOntoTheLocalClock)
{
    // Packs a motion state into raw bytes as it would arrive. The 48-byte buffer must be at least
    // as large as MotionState, since the copy takes sizeof s bytes.
    auto state = [](uint64_t stamp) {
        _KEVVRenderer::_Entity::MotionState s{};
        s.flags = 1;
        s.appliedTime = 3.0f;
        s.senderTimeUs = stamp;
        s.velocity[1] = 2.5f;
        std::vector<uint8_t> bytes(48);
        std::memcpy(bytes.data(), &s, sizeof s);
        return bytes;
    };
    renderer.Clock().SetManualUs(1000000);
    renderer.TickStreamClock();
    // The offset is 1000000 - 400000 = 600000, so the sender's stamp lands exactly on the local
    // time. The sender's appliedTime of 3 is reset to 0, while the velocity is kept.
    ASSERT_EQ(renderer.ReceiveEntityDynamics(40, state(400000).data(), false), 0);
    EXPECT_EQ(Entity(0).motionState.stateTimeUs, 1000000);
    EXPECT_EQ(Entity(0).motionState.appliedTime, 0.0f);
    EXPECT_EQ(Entity(0).motionState.velocity[1], 2.5f);
    renderer.Clock().SetManualUs(1100000);
    renderer.TickStreamClock();
    ASSERT_EQ(renderer.ReceiveEntityDynamics(40, state(450000).data(), false), 0);
    // This state's own offset is 1100000 - 450000 = 650000, but the smallest one, 600000, is
    // applied: 450000 + 600000 = 1050000, which is 50000 before the current time.
    EXPECT_EQ(renderer.GetStreamClock().lastOffsetUs, 650000);
    EXPECT_EQ(renderer.GetStreamClock().smallestOffsetUs, 600000);
    EXPECT_EQ(Entity(0).motionState.stateTimeUs, 1050000);
    EXPECT_EQ(renderer.ReceiveEntityDynamics(42, state(1).data(), true), -1);
    EXPECT_EQ(renderer.ReceiveEntityDynamics(42, state(1).data(), false), -1);
}

TEST_F(KEVVRendererReceivedTest, OwnEntitiesSendChangedTransformsOnceMapped)
{
    // With the flag cleared, the missing server number is the only thing that keeps this entity
    // from being sent.
    const int32_t unmapped = renderer.CreateEntity(source, -1);
    renderer.GetLiveEntity(unmapped)->renderFlags &= ~_KEVVRenderer::kRenderExtrapolate;
    for (int32_t e : {entities[0], entities[1], unmapped})
        renderer.GetLiveEntity(e)->transformDirtyMask = 1;
    Entity(1).transform = Moved(3.0f);

    std::vector<ke::kvstreaming::EntityTransfRecord> records;
    renderer.StreamClientEntitiesTransf(records);
    ASSERT_EQ(records.size(), 1u) << "only the entity the client moves, named as the server knows it";
    EXPECT_EQ(records[0].serverEntityId, 41u);
    EXPECT_EQ(records[0].transform.matrix[12], 3.0f);
    EXPECT_EQ(Entity(1).transformDirtyMask, 0u);
    EXPECT_EQ(renderer.GetLiveEntity(unmapped)->transformDirtyMask, 1u) << "tried again once mapped";
    // Entity 0 is extrapolated and so not the client's to send; its dirty bit stays set.
    EXPECT_EQ(Entity(0).transformDirtyMask, 1u);

    records.clear();
    renderer.SetServerEntityMap(77, unmapped);
    renderer.StreamClientEntitiesTransf(records);
    // Entity 1 is not sent twice, because its mask was cleared by the first pass.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serverEntityId, 77u);
}
} // namespace KERendVolume
