// The voxel scene's renderer-entity operations over the volume renderer's
// entity table: server indices translated to this side's entities, the
// flags the scene's voxel step writes, transforms placed about the entity's
// box, and the client scene moving an entity with its object.

#include "Studio/Kelvora/FirstScene.h"

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Support/LoggerFixture.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <gtest/gtest.h>

namespace
{
using KERendVolume::_KEVVRenderer;
using ke::studio::FirstScene;

// Checks FirstScene's entity calls by making one streamed entity directly in the renderer and
// comparing what the scene returns with the renderer's own record. The entity can be reached by
// its own index or through the server index below, which SetUp enters in the streaming map. That
// map and the server role flag belong to the shared renderer, so TearDown restores both. Tests
// clear a dirty mask before the call under test, so that set bits can only come from that call.
constexpr int32_t kServerIndex = 5;

class FirstSceneRendEntitiesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        _KEVVRenderer& renderer = _KEVVRenderer::Get();
        m_streamSource = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = renderer.GetSource(m_streamSource);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        // The source keeps the bare address of a fixture member, so it must not be read from once
        // the fixture is gone.
        source->inStream = &m_stream;
        m_entity = renderer.CreateEntity(m_streamSource, -1);
        // A failure here leaves SetUp before a negative index can enter the map, and the test body
        // does not run.
        ASSERT_GE(m_entity, 0);
        renderer.Streaming().entityMap.Set(kServerIndex, m_entity);
    }
    void TearDown() override
    {
        _KEVVRenderer::Get().Streaming().entityMap.Clear();
        // A fatal assertion inside the index test's loop would skip its own reset, so the role is
        // put back here too.
        _KEVVRenderer::Get().Streaming().isServerRenderer = 0;
        LoggerFixture::TearDown();
    }
    // Looked up afresh on each call and dereferenced unchecked, so it may be used only while the
    // entity is alive.
    _KEVVRenderer::_Entity& Entity() { return *_KEVVRenderer::Get().GetLiveEntity(m_entity); }

    // Declared before the scene and therefore destroyed after it.
    KERendVolume::_PrecompiledRAtomManag m_stream{&KERendVolume::CoderMan::Get()};
    FirstScene m_voxels{false, false};
    int32_t m_streamSource = -1;
    int32_t m_entity = -1;
};

TEST_F(FirstSceneRendEntitiesTest, ServerIndicesReachTheirClientEntity)
{
    // An unmapped or negative server index answers -1. A renderer in the server role answers -2
    // even for a mapped one, since it has no client entities to translate to. The marker -3 is
    // neither of these answers.
    const struct
    {
        int serverIndex;
        bool serving;
        int clientIndex; // -3: the entity made in SetUp
    } cases[] = {{kServerIndex, false, -3}, {-1, false, -1}, {kServerIndex + 1, false, -1}, {kServerIndex, true, -2}};
    for (const auto& c : cases)
    {
        _KEVVRenderer::Get().Streaming().isServerRenderer = c.serving ? 1 : 0;
        const int expected = c.clientIndex == -3 ? m_entity : c.clientIndex;
        EXPECT_EQ(m_voxels.GetClientRendEntityIndex(c.serverIndex), expected) << c.serverIndex << c.serving;
        ke::scene::IRendEntity* entity = m_voxels.GetRendEntityByServerIndex(c.serverIndex);
        // Both negative answers become a null entity here. The check is fatal so that a wrong
        // result ends the test at once.
        ASSERT_EQ(entity != nullptr, expected >= 0) << c.serverIndex << c.serving;
        if (entity)
        {
            EXPECT_EQ(entity->GetIndex(), uint32_t(m_entity));
        }
    }
    // The last case leaves the server role on, and the lookup below would then return null and be
    // dereferenced.
    _KEVVRenderer::Get().Streaming().isServerRenderer = 0;

    // The step's flags land in the renderer's record.
    ke::scene::IRendEntity& view = *m_voxels.GetRendEntityByServerIndex(kServerIndex);
    // Each setter has its own place in the record: active is the local visibility bit, selected is
    // bit 0 of useAltMaterial, and receiving transforms is the extrapolate bit.
    view.SetActive(false);
    view.SetSelected(true);
    view.SetReceiveTransform(false);
    EXPECT_EQ(Entity().renderFlags & _KEVVRenderer::kRenderLocallyVisible, 0);
    EXPECT_NE(Entity().renderFlags & _KEVVRenderer::kRenderGloballyVisible, 0) << "left alone";
    EXPECT_FALSE(view.GetReceiveTransform());
    EXPECT_EQ(Entity().useAltMaterial & 1u, 1u);
    view.SetActive(true);
    view.SetSelected(false);
    view.SetReceiveTransform(true);
    EXPECT_NE(Entity().renderFlags & _KEVVRenderer::kRenderLocallyVisible, 0);
    EXPECT_NE(Entity().renderFlags & _KEVVRenderer::kRenderExtrapolate, 0);
    EXPECT_EQ(Entity().useAltMaterial & 1u, 0u);
}

TEST_F(FirstSceneRendEntitiesTest, OperationsAnswerByIndex)
{
    // An index well past the one entity made here, which separates "no such entity" from a
    // negative index.
    const int missing = m_entity + 40;
    // Activation tells the two failures apart, -1 for a negative index and -2 for a missing
    // entity, whereas the detail and transform calls answer -1 for a missing one.
    EXPECT_EQ(m_voxels.SetRendEntityActive(-1, false), -1);
    EXPECT_EQ(m_voxels.SetRendEntityActive(missing, false), -2);
    EXPECT_EQ(m_voxels.SetRendEntityActive(m_entity, false), 0);
    EXPECT_EQ(Entity().renderFlags & _KEVVRenderer::kRenderLocallyVisible, 0);
    EXPECT_EQ(m_voxels.SetRendEntityGlobalVisibility(m_entity, false), 0);
    EXPECT_EQ(Entity().renderFlags & _KEVVRenderer::kRenderGloballyVisible, 0);

    EXPECT_EQ(m_voxels.SetRendEntityDetailDelta(missing, 1.0f), -1);
    EXPECT_EQ(m_voxels.SetRendEntityDetailDelta(m_entity, 0.5f), 0);
    // Setting the value already held returns 1 and not 0, so callers can tell a change from a
    // repeat.
    EXPECT_EQ(m_voxels.SetRendEntityDetailDelta(m_entity, 0.5f), 1);
    EXPECT_EQ(m_voxels.SetRendEntityPredictionCf(m_entity, 0.25f), 0);
    EXPECT_EQ(m_voxels.SetRendEntityPredictionCf(m_entity, 0.25f), 1);

    Entity().transformDirtyMask = 0;
    EXPECT_EQ(m_voxels.MarkRendEntityTransformChanged(missing), -1);
    EXPECT_EQ(m_voxels.MarkRendEntityTransformChanged(m_entity), 0);
    EXPECT_EQ(Entity().transformDirtyMask, ~uint64_t{0});

    const AABB3i box{-8192, 0, 4096, 8192, 4096, 8192};
    m_voxels.SetRendEntityBox(m_entity, box);
    const AABB3i back = m_voxels.GetRendEntityBox(m_entity);
    EXPECT_EQ(std::vector<int32_t>({back.minX, back.minY, back.minZ, back.maxX, back.maxY, back.maxZ}),
              std::vector<int32_t>({box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}));
    // A missing entity yields an inverted box, with its minimum x above its maximum, and no error
    // code.
    EXPECT_GT(m_voxels.GetRendEntityBox(missing).minX, m_voxels.GetRendEntityBox(missing).maxX);

    EXPECT_EQ(m_voxels.ListStreamRendEntities(), std::vector<int>{m_entity});
    EXPECT_TRUE(m_voxels.ListCommonRendEntities().empty());
    EXPECT_EQ(m_voxels.GetRendEntity(m_entity), &Entity());
    EXPECT_EQ(m_voxels.RemoveRendEntity(-1), -1);
    EXPECT_EQ(m_voxels.RemoveRendEntity(m_entity), 0);
    EXPECT_EQ(m_voxels.GetRendEntity(m_entity), nullptr);
    // The test never touches the map entry itself, yet the server index must not lead to the
    // removed entity.
    EXPECT_EQ(m_voxels.GetRendEntityByServerIndex(kServerIndex), nullptr);
}

TEST_F(FirstSceneRendEntitiesTest, TheSourceBoxIsValidWhileItsMaximumXIsNotBelowItsMinimum)
{
    _KEVVRenderer::_Source& source = *_KEVVRenderer::Get().GetSource(m_streamSource);
    // Only x decides. The second box is valid with equal x values although its y and z are
    // inverted; the third fails because 8 is above 7.
    const struct
    {
        AABB3i box;
        bool valid;
    } cases[] = {{{-4096, 0, 8, 4096, 16, 24}, true}, {{7, 1, 2, 7, 0, 0}, true}, {{8, 0, 0, 7, 16, 16}, false}};
    for (const auto& c : cases)
    {
        _KEVVRenderer::SetSourceBox(source, c.box);
        AABB3i box;
        EXPECT_EQ(m_voxels.GetRendEntitySourceBox(m_entity, box), c.valid) << c.box.minX << ".." << c.box.maxX;
        // The box is handed out unchanged even when the call returns false, so callers must look
        // at the result and not at whether the box was filled.
        EXPECT_EQ(std::vector<int32_t>({box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}),
                  std::vector<int32_t>({c.box.minX, c.box.minY, c.box.minZ, c.box.maxX, c.box.maxY, c.box.maxZ}));
    }
    // No entity, or an entity without source: invalid, whatever the source
    // box of another entity holds.
    _KEVVRenderer::SetSourceBox(source, {0, 0, 0, 64, 64, 64});
    const int sourceless = _KEVVRenderer::Get().CreateEntity(-1, -1);
    ASSERT_GE(sourceless, 0);
    for (const int index : {-1, m_entity + 40, sourceless})
    {
        // Starts as a valid box, so the inverted one found afterwards proves that the call
        // overwrote it.
        AABB3i box{1, 2, 3, 4, 5, 6};
        EXPECT_FALSE(m_voxels.GetRendEntitySourceBox(index, box)) << index;
        EXPECT_GT(box.minX, box.maxX) << index;
    }
    // TearDown does not remove this extra entity, so the test does it.
    _KEVVRenderer::Get().RemoveEntity(sourceless);
}

TEST_F(FirstSceneRendEntitiesTest, TransformsArePlacedAboutTheBoxAndSentOnlyWhenChanged)
{
    // A box starting at the origin has its centre away from it, so a placement that ignored the
    // centre would show.
    m_voxels.SetRendEntityBox(m_entity, {0, 0, 0, 8192, 4096, 2048});
    ke::scene::Mat4 matrix;
    matrix(0, 0) = 2.0f; // scale reaches the entity unchanged
    matrix(3, 0) = 100.0f;
    matrix(3, 1) = 200.0f;
    matrix(3, 2) = 300.0f;
    EXPECT_EQ(m_voxels.SetRendEntityTransform(m_entity + 40, matrix), -1);
    Entity().transformDirtyMask = 0;
    EXPECT_EQ(m_voxels.SetRendEntityTransform(m_entity, matrix), 0);
    EXPECT_EQ(Entity().transformDirtyMask, ~uint64_t{0});
    ke::scene::Mat4 placed;
    ASSERT_TRUE(m_voxels.GetRendEntityTransform(m_entity, placed));
    // The box centre (4096, 2048, 1024) maps to the translation.
    EXPECT_FLOAT_EQ(placed(0, 0), 2.0f);
    // The centre is scaled before it is subtracted: 100 - 2 * 4096 = -8092. The other axes have
    // scale 1, giving 200 - 2048 = -1848 and 300 - 1024 = -724.
    EXPECT_FLOAT_EQ(placed(3, 0), 100.0f - 2.0f * 4096.0f);
    EXPECT_FLOAT_EQ(placed(3, 1), 200.0f - 2048.0f);
    EXPECT_FLOAT_EQ(placed(3, 2), 300.0f - 1024.0f);

    Entity().transformDirtyMask = 0;
    // The repeat still returns 0, unlike the detail setter, so only the clear mask shows that
    // nothing is sent.
    EXPECT_EQ(m_voxels.SetRendEntityTransform(m_entity, matrix), 0);
    EXPECT_EQ(Entity().transformDirtyMask, 0u) << "unchanged: not sent again";
}

TEST_F(FirstSceneRendEntitiesTest, TheClientSceneMovesTheEntityWithItsObjectInTheSameFrame)
{
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    client.SetVoxelScene(&m_voxels);
    // Centred on the origin, so the centre correction is zero and the placed translation is just
    // the object's position times 8192.
    m_voxels.SetRendEntityBox(m_entity, {-4096, -4096, -4096, 4096, 4096, 4096});
    auto crate = client.CreateObject(nullptr, "Crate");
    // The object holds the server's index, not m_entity, so the update has to go through the map.
    crate->mEntityId = kServerIndex;
    crate->SetOwnerId(3);
    auto data = client.AddVoxelDataComponent(crate.get(), false);
    // While this is false the object drives the entity, and the update also resets the owner id
    // from 3 to 0.
    data->receiveTransform = false;
    data->outline = true;
    crate->GetTransform()->SetLocalPosition({1.0f, 2.0f, -0.5f});
    client.Update();
    ke::scene::Mat4 placed;
    ASSERT_TRUE(m_voxels.GetRendEntityTransform(m_entity, placed));
    EXPECT_FLOAT_EQ(placed(3, 0), 8192.0f);
    EXPECT_FLOAT_EQ(placed(3, 1), 2.0f * 8192.0f);
    EXPECT_FLOAT_EQ(placed(3, 2), -0.5f * 8192.0f);
    EXPECT_EQ(crate->GetOwnerId(), 0);
    EXPECT_EQ(Entity().useAltMaterial & 1u, 1u);
    EXPECT_EQ(Entity().renderFlags & _KEVVRenderer::kRenderExtrapolate, 0);

    // Streamed transforms are kept: the object's move does not reach it.
    data->receiveTransform = true;
    crate->GetTransform()->SetLocalPosition({5.0f, 5.0f, 5.0f});
    client.Update();
    ASSERT_TRUE(m_voxels.GetRendEntityTransform(m_entity, placed));
    EXPECT_FLOAT_EQ(placed(3, 0), 8192.0f);
    EXPECT_NE(Entity().renderFlags & _KEVVRenderer::kRenderExtrapolate, 0);
    // The object is unlinked from the entity before it is destroyed, and the voxel scene is
    // detached only after that.
    crate->mEntityId = -1;
    client.ForceDestroyAllObjects();
    client.SetVoxelScene(nullptr);
}
} // namespace
