/*
 * Checks the life of entities and sources through the renderer's own calls: ids are handed out,
 * removed, held back for a delay and then reused. The fixture binds one source, and tests that
 * depend on time set the clock by hand. A removed entity drops out of live lookups at once but
 * keeps its slot until its release. Entity pool counts are compared with a baseline from SetUp,
 * and TearDown empties the renderer before it compares.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <vector>

#include <string>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// The pool is reached through a static Record(), so the figure isn't limited to one renderer.
uint32_t UsedEntities()
{
    return TContPool<Renderer::_Entity>::Record()->CountUsedElms();
}
uint32_t UsedDelayedRecords()
{
    return TContPool<Renderer::DelayedEntityRec>::Record()->CountUsedElms();
}

// A renderer set up as the voxel scene does, with one source of RAST mSDP
// range (-3, 4).
class KEVVRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_baseEntities = UsedEntities();
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        m_source = m_renderer.SourceMan().CreateSource();
        ASSERT_EQ(m_source, 0);
        // EntityDefaultsAndBinding expects the node range right after CreateEntity, so the levels
        // must be set before any entity is made.
        m_renderer.GetSource(m_source)->streamInfo.minLevel = -3;
        m_renderer.GetSource(m_source)->streamInfo.maxLevel = 4;
    }
    void TearDown() override
    {
        // This also frees removed entities still waiting for their delay; otherwise they would
        // count as leaks in the next check.
        m_renderer.RemoveAll();
        EXPECT_EQ(UsedEntities(), m_baseEntities);
    }
    // Steps the entity manager's clock as the load phase does, then releases
    // what is due.
    void Advance(int32_t frame, int64_t ms)
    {
        // The clock goes first, because a release judged before it would use the previous step's
        // time.
        m_renderer.Entities().SetFrameTime(frame, ms);
        m_renderer.Entities().ReleaseDue();
    }

    Renderer m_renderer;
    int32_t m_source = -1;
    uint32_t m_baseEntities = 0;
};

TEST_F(KEVVRendererTest, RemovedIdWaitsFiveFramesAndTenSeconds)
{
    Advance(100, 50000);
    for (int32_t expected : {0, 1, 2})
        EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), expected);
    m_renderer.RemoveEntity(1);
    EXPECT_EQ(m_renderer.GetLiveEntity(1), nullptr);
    // Id 1 is gone for lookups but still reserved, so creation moves on to 3.
    EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), 3);

    struct Step
    {
        int32_t frame;
        int64_t ms;
        bool released;
    };
    // Both delays must have passed; either alone keeps the id reserved.
    const Step steps[] = {{104, 70000, false}, {200, 59999, false}, {105, 60000, true}};
    // Measured from the removal at frame 100 and 50000 ms, the steps are 4 frames with 20000 ms,
    // 100 frames with 9999 ms, and exactly 5 frames with 10000 ms. Meeting both limits exactly is
    // enough.
    for (const Step& step : steps)
    {
        Advance(step.frame, step.ms);
        EXPECT_EQ(m_renderer.Entities().IsPending(1), !step.released) << step.frame << " " << step.ms;
    }
    EXPECT_EQ(m_renderer.Entities().GetQueuedCount(), 0);
    EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), 1);
}

TEST_F(KEVVRendererTest, DelayedReleaseTimesDoNotWrapAfterTwentyFiveDays)
{
    // 24.86 days in milliseconds passes 2^31.
    const int64_t removal = (int64_t{1} << 31) - 5000;
    // The removal is at 2147478648 ms and the release falls due at 2147488648, beyond the int32_t
    // maximum of 2147483647, so a 32-bit due time would wrap to a negative number.
    Advance(0, removal);
    ASSERT_EQ(m_renderer.CreateEntity(m_source, -1), 0);
    m_renderer.RemoveEntity(0);
    // Frame 10 already meets the five-frame delay, so the one missing millisecond alone keeps the
    // id pending.
    Advance(10, removal + 9999);
    EXPECT_TRUE(m_renderer.Entities().IsPending(0));
    Advance(11, removal + 10000);
    EXPECT_FALSE(m_renderer.Entities().IsPending(0));
}

TEST_F(KEVVRendererTest, ReleaseOrderIsRemovalOrder)
{
    Advance(0, 0);
    for (int i = 0; i < 3; ++i)
        m_renderer.CreateEntity(m_source, -1);
    m_renderer.RemoveEntity(2);
    Advance(1, 1000);
    m_renderer.RemoveEntity(0);
    // Id 2 was removed at frame 0 and 0 ms, so it is just due; id 0 has waited only 4 frames and
    // 9000 ms.
    Advance(5, 10000);
    EXPECT_FALSE(m_renderer.Entities().IsPending(2));
    EXPECT_TRUE(m_renderer.Entities().IsPending(0));
    // Last released first.
    EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), 2);
    // The record left is id 0's. No baseline is subtracted, so the pool must hold no delayed
    // records from elsewhere.
    EXPECT_EQ(UsedDelayedRecords(), 1u);
}

TEST_F(KEVVRendererTest, NoDelayReleasesAtOnce)
{
    // Both delays must be zeroed, since either one alone would hold the id back.
    m_renderer.Entities().releaseDelayMs = 0;
    m_renderer.Entities().releaseDelayFrames = 0;
    ASSERT_EQ(m_renderer.CreateEntity(m_source, -1), 0);
    m_renderer.RemoveEntity(0);
    EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), 0);
}

TEST_F(KEVVRendererTest, RemoveAllEmptiesEveryPool)
{
    const uint32_t baseDelayed = UsedDelayedRecords();
    // 260 entities outgrow the first table block, as the footprint test below shows, so RemoveAll
    // meets a grown table.
    for (int i = 0; i < 260; ++i)
        m_renderer.CreateEntity(m_source, -1);
    // Two entities are left pending, one with the last id, to show that RemoveAll doesn't wait for
    // release delays.
    m_renderer.RemoveEntity(7);
    m_renderer.RemoveEntity(259);
    EXPECT_EQ(UsedDelayedRecords(), baseDelayed + 2);
    m_renderer.RemoveAll();
    EXPECT_EQ(UsedEntities(), m_baseEntities);
    EXPECT_EQ(UsedDelayedRecords(), baseDelayed);
    EXPECT_EQ(m_renderer.Sources().GetUsedCount(), 0);
    EXPECT_EQ(m_renderer.SourceMan().CreateSource(), 0);
    EXPECT_EQ(m_renderer.CreateEntity(0, -1), 0);
    ASSERT_NE(TContPool<Renderer::_Entity>::Record(), nullptr);
    EXPECT_STREQ(TContPool<Renderer::_Entity>::Record()->GetDisplayName(), "_KEVVRenderer::Entity");
}

// The memory watch's figures: entities holding a slot (a removed one until
// its delayed release) and a footprint that follows the tables' growth.
TEST_F(KEVVRendererTest, EntityCountAndFootprintFollowTheTables)
{
    Advance(0, 0);
    // One growth step adds at least kTableGrowth slots of eight bytes. The checks use this as a
    // lower bound, so other memory may grow too.
    const uint64_t slotBytes = Renderer::kTableGrowth * sizeof(uint64_t);
    const uint64_t withSources = m_renderer.GetMemoryUsage();
    EXPECT_EQ(m_renderer.GetEntityCount(), 0);
    m_renderer.CreateEntity(m_source, -1);
    const uint64_t oneBlock = m_renderer.GetMemoryUsage();
    EXPECT_GE(oneBlock, withSources + slotBytes);
    for (int i = 1; i < 260; ++i)
        m_renderer.CreateEntity(m_source, -1);
    EXPECT_EQ(m_renderer.GetEntityCount(), 260);
    EXPECT_GE(m_renderer.GetMemoryUsage(), oneBlock + slotBytes);

    m_renderer.RemoveEntity(7);
    EXPECT_EQ(m_renderer.GetEntityCount(), 260) << "a removed entity keeps its slot until released";
    Advance(5, 10000);
    EXPECT_EQ(m_renderer.GetEntityCount(), 259);

    m_renderer.RemoveAll();
    EXPECT_EQ(m_renderer.GetEntityCount(), 0);
    // withSources was taken with a source table but before the first entity, so ending a whole
    // block below it means the source table went as well.
    EXPECT_LE(m_renderer.GetMemoryUsage() + slotBytes, withSources) << "both tables were given back";
}

TEST_F(KEVVRendererTest, EntityDefaultsAndBinding)
{
    const int32_t id = m_renderer.CreateEntity(m_source, -1);
    const Renderer::_Entity* entity = m_renderer.GetLiveEntity(id);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->entityId, id);
    EXPECT_EQ(entity->sourceId, m_source);
    // The source's levels 4 and -3 plus 13 make 17 and 10; index 0 holds the upper end.
    EXPECT_EQ(entity->nodeSdpRange[0], 17);
    EXPECT_EQ(entity->nodeSdpRange[1], 10);
    EXPECT_EQ(entity->GetCollectionIdx(), -1);
    EXPECT_EQ(entity->transform.id, -1);
    EXPECT_EQ(entity->transform.kind, kvTransformIdentity);
    EXPECT_EQ(entity->renderFlags, 0x0E);
    EXPECT_EQ(entity->colorTint, 255u);
    // With all 64 bits set, every client slot counts as not yet told about the entity.
    EXPECT_EQ(entity->propsDirtyMask, ~uint64_t{0});
    EXPECT_EQ(entity->playback.speed, 1.0f);
    EXPECT_EQ(entity->playback.start, -1);
    EXPECT_EQ(entity->lightOccluder[7], -8192.0f);
    // Eight root cells of 2^23 DC each way around the origin.
    EXPECT_EQ(entity->rootNodeSdp, 23);
    // The box runs from -33554432 to 33554432 on an axis, 8 cells of 2^23, which gives the 8 * 8 *
    // 8 = 512 nodes below.
    EXPECT_EQ(entity->rootAABB.minX, -4 << 23);
    EXPECT_EQ(entity->rootAABB.maxZ, 4 << 23);
    EXPECT_EQ(entity->GetNodeCount(), 512u);
    for (const Renderer::RootSlot& slot : entity->rootSlots)
    {
        ASSERT_NE(slot.node, nullptr);
        ASSERT_EQ(slot.node->GetStatus(), NODE_STATUS_SUPERNODE);
        ASSERT_EQ(slot.node->GetSdp(), 23u);
        ASSERT_EQ(slot.node->pos[0], slot.box.minX);
    }
}

// The world box: the database box of a kind-2 descriptor, else the render
// box, else the unit cube of 8192 DC, each carried by the entity transform.
TEST_F(KEVVRendererTest, TheWorldBoxOfAnEntity)
{
    const int32_t id = m_renderer.CreateEntity(m_source, -1);
    Renderer::_Entity* entity = m_renderer.GetLiveEntity(id);
    ASSERT_NE(entity, nullptr);
    // Turned a quarter about y (x to -z) and moved by (100, 200, 300).
    const float turn[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 100, 200, 300, 1};
    // Elements 0-2, 4-6 and 8-10 are the images of the x, y and z axes, and 12-14 the translation.
    entity->transform.SetMatrix(turn);
    float box[12];
    // The twelve floats are a corner followed by three edge vectors. The default cube's x edge
    // (8192, 0, 0) turns into (0, 0, -8192).
    ASSERT_TRUE(m_renderer.GetWorldBox(id, box));
    EXPECT_EQ(std::vector<float>(box, box + 12),
              (std::vector<float>{100, 200, 300, 0, 0, -8192, 0, 8192, 0, 8192, 0, 0}));
    // Corner (10, 20, 30) turns into (30, 20, -10) and moves to (130, 220, 290); the extents
    // 14-10, 25-20 and 36-30 give edge lengths 4, 5 and 6.
    entity->renderBox = {10, 20, 30, 14, 25, 36};
    ASSERT_TRUE(m_renderer.GetWorldBox(id, box));
    EXPECT_EQ(std::vector<float>(box, box + 12),
              (std::vector<float>{130, 220, 290, 0, 0, -4, 0, 5, 0, 6, 0, 0}));
    // Setting this box is not enough: it is used only once the descriptor kind is 2. Its corner
    // (1, 2, 3) ends at (103, 202, 299).
    Renderer::SetDBAABB(*entity, {1, 2, 3, 2, 4, 6});
    entity->entityDesc[0] = 2;
    ASSERT_TRUE(m_renderer.GetWorldBox(id, box));
    EXPECT_EQ(std::vector<float>(box, box + 12), (std::vector<float>{103, 202, 299, 0, 0, -1, 0, 2, 0, 3, 0, 0}));
    // Another kind keeps the render box.
    entity->entityDesc[0] = 1;
    ASSERT_TRUE(m_renderer.GetWorldBox(id, box));
    // Index 5 is the z part of the x edge, -4 for the render box but -1 for the database box, so
    // it tells which was used.
    EXPECT_EQ(box[3 + 2], -4.0f);
    EXPECT_FALSE(m_renderer.GetWorldBox(id + 1, box));
}

TEST_F(KEVVRendererTest, InvalidIdsAreReportedAndChangeNothing)
{
    kvtest::KvOutCapture out;
    // The entity is created despite the bad source: its id is returned, SetEntity reports the
    // error, and the entity stays unbound.
    const int32_t id = m_renderer.CreateEntity(42, -1);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetEntity: Invalid source_id == 42!\n");
    EXPECT_EQ(m_renderer.GetLiveEntity(id)->sourceId, -1);
    out.Clear();

    m_renderer.SetEntity(id, m_source, -1);
    ASSERT_EQ(m_renderer.GetLiveEntity(id)->sourceId, m_source);
    out.Clear();
    for (int32_t bad : {-1, 1, 1000000})
    {
        m_renderer.SetEntity(bad, m_source, -1);
        EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetEntity: Invalid entity_id == " + std::to_string(bad) + "!\n");
        out.Clear();
    }
    // A pending id still holds its slot, yet SetEntity rejects it like an id that was never handed
    // out.
    m_renderer.RemoveEntity(id);
    m_renderer.SetEntity(id, m_source, -1);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetEntity: Invalid entity_id == 0!\n");
    out.Clear();

    // Removals and lookups of bad ids are silent.
    for (int32_t bad : {-1, 0, 5, 1 << 30})
    {
        // Id 0 is already pending here, so the loop also covers removing the same entity twice.
        m_renderer.RemoveEntity(bad);
        EXPECT_EQ(m_renderer.GetLiveEntity(bad), nullptr);
    }
    for (int32_t bad : {-1, 1, 300, 1 << 30})
    {
        m_renderer.RemoveSource(bad);
        EXPECT_EQ(m_renderer.GetSource(bad), nullptr);
    }
    EXPECT_EQ(out.Text(), "");
    EXPECT_NE(m_renderer.GetSource(m_source), nullptr);
}

// Setting an entity up again resets its record, root slots included: the
// node graph it had goes back to the pool rather than being orphaned.
TEST_F(KEVVRendererTest, SettingAnEntityUpAgainGivesItsNodesBack)
{
    const int32_t id = m_renderer.CreateEntity(m_source, -1);
    ASSERT_NE(m_renderer.GetLiveEntity(id)->rootSlots[0].node, nullptr);
    const uint32_t nodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
    // The valid source frees 512 old root nodes and takes 512 new ones, so the count stands still;
    // source 42 frees them and builds none.
    for (const int32_t source : {m_source, 42})
    {
        kvtest::KvOutCapture out;
        m_renderer.SetEntity(id, source, -1);
        EXPECT_EQ(m_renderer.GetLiveEntity(id)->rootSlots[0].node != nullptr, source == m_source);
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), source == m_source ? nodes : nodes - 512)
            << source;
    }
}

TEST_F(KEVVRendererTest, EntityIdsStopAtTheLimit)
{
    // The limit is the highest id, not a count, so 2 allows three entities.
    m_renderer.SetMaxEntityIdForTest(2);
    for (int32_t expected : {0, 1, 2})
        EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), expected);
    kvtest::KvOutCapture out;
    EXPECT_EQ(m_renderer.CreateEntity(m_source, -1), -1);
    EXPECT_NE(out.Text().find("Error: _KEVVRenderer::CreateEntity: "), std::string::npos);
    // The refused creation must leave neither a table slot nor a pool record behind.
    EXPECT_EQ(m_renderer.Entities().table.GetUsedCount(), 3);
    EXPECT_EQ(UsedEntities(), m_baseEntities + 3);
}

TEST_F(KEVVRendererTest, OwnedSourceGoesWithItsEntity)
{
    const int32_t shared = m_renderer.CreateEntity(m_source, -1);
    const int32_t ownSource = m_renderer.SourceMan().CreateSource();
    const int32_t owner = m_renderer.CreateEntity(ownSource, -1);
    // Ownership is marked on the entity, and OR leaves the field's other bits alone. The source
    // then goes at removal, without waiting for the entity's delayed release.
    m_renderer.GetLiveEntity(owner)->entityFlags |= Renderer::kEntityOwnsSource;

    m_renderer.RemoveEntity(owner);
    EXPECT_EQ(m_renderer.GetSource(ownSource), nullptr);
    m_renderer.RemoveEntity(shared);
    EXPECT_NE(m_renderer.GetSource(m_source), nullptr);
}

TEST_F(KEVVRendererTest, RemovedSourceUnbindsItsEntities)
{
    const int32_t other = m_renderer.SourceMan().CreateSource();
    const int32_t a = m_renderer.CreateEntity(m_source, -1);
    const int32_t b = m_renderer.CreateEntity(other, -1);
    // If a kept the old id, it would silently end up on the unrelated source that takes over this
    // slot below.
    m_renderer.RemoveSource(m_source);
    EXPECT_EQ(m_renderer.GetLiveEntity(a)->sourceId, -1);
    EXPECT_EQ(m_renderer.GetLiveEntity(b)->sourceId, other);
    // The freed slot goes to the next source, which a stays clear of.
    EXPECT_EQ(m_renderer.SourceMan().CreateSource(), m_source);
    EXPECT_EQ(m_renderer.GetLiveEntity(a)->sourceId, -1);
}

TEST_F(KEVVRendererTest, SourceLookups)
{
    const int32_t second = m_renderer.SourceMan().CreateSource();
    const int32_t third = m_renderer.SourceMan().CreateSource();
    m_renderer.GetSource(second)->pathName = "T.kevv";
    m_renderer.GetSource(third)->pathName = "T.kevv";
    m_renderer.GetSource(third)->shared = 1;
    // Two sources share the name and the lower id wins; the shorter "T.kev" shows that a prefix is
    // no match.
    EXPECT_EQ(m_renderer.FindByPathName("T.kevv"), second);
    EXPECT_EQ(m_renderer.FindByPathName("T.kev"), -1);
    EXPECT_EQ(m_renderer.FindByPathName(""), -1);
    EXPECT_EQ(m_renderer.FindSharedSource(), third);
    m_renderer.RemoveSource(second);
    EXPECT_EQ(m_renderer.FindByPathName("T.kevv"), third);
}

TEST_F(KEVVRendererTest, FindByTransformIdSkipsPendingEntities)
{
    for (int i = 0; i < 3; ++i)
        m_renderer.CreateEntity(m_source, -1);
    m_renderer.GetLiveEntity(0)->transform.id = 77;
    m_renderer.GetLiveEntity(2)->transform.id = 77;
    // Ids 0 and 2 both carry 77, and the lowest live id is returned.
    EXPECT_EQ(m_renderer.FindByTransformId(77), 0);
    m_renderer.RemoveEntity(0);
    EXPECT_EQ(m_renderer.FindByTransformId(77), 2);
    EXPECT_EQ(m_renderer.FindByTransformId(5), -1);
}

TEST(KEVVRendererInitTest, InitPrintsTheEntitySize)
{
    Renderer renderer;
    _KEVVRendContext context;
    // The capture must exist before Init runs, since Init itself prints the line.
    kvtest::KvOutCapture out;
    renderer.Init(&context);
    EXPECT_EQ(renderer.GetContext(), &context);
    EXPECT_EQ(out.Text(), "Entity size=" + std::to_string(sizeof(Renderer::_Entity)) + "B\n");
}
} // namespace
} // namespace KERendVolume
