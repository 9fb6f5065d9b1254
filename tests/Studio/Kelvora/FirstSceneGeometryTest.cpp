// The voxel scene's geometry binding: KEVV streams bound as sources (a new
// source per binding or one shared), their entities' transforms and
// playback, and the terrain's collection bound as a database source that
// replaces the collection's earlier ones; bindings without a source or a
// collection are refused.

#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/OutputCapture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::studio::FirstScene;
using KERendVolume::_KEVVRenderer;

class FirstSceneGeometryTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        // The streams' records live in pools that go before the table.
        _KEVVRenderer::Get().RemoveAll();
        _KEVVRenderer::Get().SetFrameIndex(0);
        KERendVolume::CoderMan::Get().DestroyAllStreams();
        ke::studio::GetContext().SetAppDataPath({});
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    // A flat KEVV plane opened by the scene, scaled by 2^potScale: its spec.
    FirstScene::Spec OpenPlane(FirstScene& scene, int32_t potScale = 0)
    {
        const std::string path = (m_dir.Path() / "plane.kevv").string();
        EXPECT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 64 --flat 4 >/dev/null 2>&1",
                                                   KE_KEVVTOOL_PATH, path))
                      .status,
                  0);
        FirstScene::Spec spec;
        spec.pathname = path;
        spec.fileGeometryPoTScale = potScale;
        FirstScene::SpecList specs;
        EXPECT_EQ(scene.LoadKEVVFromDisk(spec, specs), 0);
        EXPECT_EQ(specs.size(), 1u);
        return specs.empty() ? spec : specs.front();
    }
    static int32_t SourcesNamed(const std::string& path)
    {
        _KEVVRenderer& volume = _KEVVRenderer::Get();
        int32_t count = 0;
        for (int32_t id = 0; id < volume.Sources().GetHighWaterMark(); ++id)
            if (const auto* source = volume.GetSource(id); source && source->pathName == path)
                ++count;
        return count;
    }
    ke::test::TempDir m_dir;
};

TEST_F(FirstSceneGeometryTest, AStreamBoundTwiceGetsTwoSourcesOrShares)
{
    FirstScene scene(false, false);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    FirstScene::Spec spec = OpenPlane(scene);
    ASSERT_GE(spec.kevvStreamIndex, 0);
    int first = -1, second = -1, third = -1;
    kvtest::KvOutCapture capture;
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &first), 0);
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &second), 0);
    EXPECT_NE(capture.Text().find("already exists, but creating another one for another entity"), std::string::npos);
    EXPECT_EQ(SourcesNamed(spec.pathname), 2);
    EXPECT_NE(volume.GetLiveEntity(first)->sourceId, volume.GetLiveEntity(second)->sourceId);
    // Each binding made its own encoder slot for the clients.
    EXPECT_GE(volume.GetSource(volume.GetLiveEntity(first)->sourceId)->outStreamIdx, 0);

    spec.createNewSource = false;
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &third), 0);
    EXPECT_EQ(SourcesNamed(spec.pathname), 2);
    EXPECT_EQ(volume.GetLiveEntity(third)->sourceId, volume.GetLiveEntity(first)->sourceId);
    EXPECT_TRUE(volume.GetLiveEntity(third)->entityFlags & _KEVVRenderer::kEntitySharesSource);
    EXPECT_FALSE(volume.GetLiveEntity(first)->entityFlags & _KEVVRenderer::kEntitySharesSource);

    // Sharing needs a source of the same file.
    spec.pathname = (m_dir.Path() / "other.kevv").string();
    EXPECT_EQ(scene.BindKEVVGeometrySource(spec), -1);
}

// The file's PoT scale moves every RAtom level of the stream, so its box
// grows by that power of two; the file's read counters follow the header.
TEST_F(FirstSceneGeometryTest, AStreamOpenedWithAPoTScaleIsScaled)
{
    using Manag = KERendVolume::_PrecompiledRAtomManag;
    FirstScene scene(false, false);
    KERendVolume::CoderMan& streams = KERendVolume::CoderMan::Get();
    const FirstScene::Spec plain = OpenPlane(scene);
    kvtest::KvOutCapture capture;
    const FirstScene::Spec scaled = OpenPlane(scene, 2);
    EXPECT_NE(capture.Text().find("Read ops:"), std::string::npos);
    ASSERT_GE(plain.kevvStreamIndex, 0);
    ASSERT_GE(scaled.kevvStreamIndex, 0);
    Manag::StreamRootInfo before, after;
    streams.GetStream(plain.kevvStreamIndex)->CalcStreamRootInfo(before);
    streams.GetStream(scaled.kevvStreamIndex)->CalcStreamRootInfo(after);
    EXPECT_EQ(after.minLevel, before.minLevel + 2);
    EXPECT_EQ(after.maxLevel, before.maxLevel + 2);
    EXPECT_EQ(int64_t(after.boxDC.maxX) - after.boxDC.minX, 4 * (int64_t(before.boxDC.maxX) - before.boxDC.minX));
}

// A transform within 0.001 of the identity leaves the entity's own; one
// further off places it, its translation in DC. Playback starts at the
// spec's position and counts from the renderer's clocks at the binding,
// however long the renderer has run.
TEST_F(FirstSceneGeometryTest, TransformsAndPlayback)
{
    FirstScene scene(false, false);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    FirstScene::Spec spec = OpenPlane(scene);
    volume.StartFrame(0, 7'000'123);
    volume.SetFrameIndex(500);
    int near = -1, moved = -1;
    spec.geometryTransform[12] = 0.0009f;
    spec.startFrame = 0;
    spec.startMs = 0;
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &near), 0);
    EXPECT_NE(volume.GetLiveEntity(near)->transform.kind, kvTransformMatrix);
    // Both starts set: the playback counts time.
    KERendVolume::KEVVRenderParam timed = volume.GetLiveEntity(near)->playback;
    EXPECT_EQ(timed.kind, 2);
    timed.Advance(501, 7'100'000);
    EXPECT_EQ(timed.ElapsedUs(0), 100'000) << "0.1 s after the binding's whole millisecond";
    spec.geometryTransform[12] = 2.0f;
    spec.startMs = -1;
    spec.startFrame = 12;
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &moved), 0);
    KERendVolume::KEVVRenderParam counted = volume.GetLiveEntity(moved)->playback;
    EXPECT_EQ(counted.kind, 3);
    counted.Advance(503, 0);
    EXPECT_EQ(counted.ElapsedUs(1000), (12 + 3) * 1000) << "frame 12 and three frames on";
    spec.playbackPaused = true;
    ASSERT_EQ(scene.BindKEVVGeometrySource(spec, &moved), 0);
    const auto& entity = *volume.GetLiveEntity(moved);
    ASSERT_EQ(entity.transform.kind, kvTransformMatrix);
    EXPECT_FLOAT_EQ(entity.transform.matrix[12], 2.0f * 8192);
    EXPECT_EQ(entity.playback.kind, 3);
    EXPECT_TRUE(entity.playback.flags & 1);
}

// Loading the terrain again replaces its database source and entity; the
// entity's root has the size a client accepts.
TEST_F(FirstSceneGeometryTest, TheTerrainCollectionIsBoundAndReplaced)
{
    FirstScene scene(false, false);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    const std::string terrain = KE_BUILD_DATA_FOLDER "/Sdk/Corvane/Voxels/Terrain/InitScene Terrain.kv";
    for (int round = 0; round < 2; ++round)
    {
        kvtest::KvOutCapture capture;
        ASSERT_TRUE(scene.LoadVoxelDBFromDisk(terrain, ke::studio::kCollectionCommon, nullptr));
        EXPECT_NE(capture.Text().find("Approximate geometry AABB of collection (voxel DB) is "), std::string::npos);
        int32_t live = 0;
        for (int32_t id = 0; id < volume.Entities().table.GetHighWaterMark(); ++id)
            live += volume.GetLiveEntity(id) != nullptr;
        EXPECT_EQ(live, 1) << round;
    }
    int32_t found = -1;
    for (int32_t id = 0; id < volume.Entities().table.GetHighWaterMark(); ++id)
        if (volume.GetLiveEntity(id))
            found = id;
    ASSERT_GE(found, 0);
    const auto& entity = *volume.GetLiveEntity(found);
    const auto* source = volume.GetSource(entity.sourceId);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->dbCollectionIdx, ke::studio::kCollectionCommon);
    EXPECT_GE(source->outStreamIdx, 0);
    EXPECT_EQ(entity.GetCollectionIdx(), 0);
    EXPECT_TRUE(entity.entityFlags & _KEVVRenderer::kEntityOwnsSource);
    EXPECT_EQ(entity.nodeSdpRange[0], source->streamInfo.maxLevel + 13);
    // The server's terrain entity has its root at the upper end of the root
    // size hints (16 m at 100 degrees: 2^23 DC); a client refuses an entity
    // info without a root size.
    EXPECT_EQ(entity.rootNodeSdp, 23);
    EXPECT_EQ(volume.Params().rootHintMax, 23);
}

TEST_F(FirstSceneGeometryTest, BindingsWithoutCollectionOrSourceAreRefused)
{
    FirstScene scene(false, false);
    struct Case
    {
        int collection;
        bool newSource;
        int atlasElement;
    };
    // Collection 2 is never loaded here; collection 0 has no levels before
    // a terrain loads either way the binding has nothing to bind.
    for (const Case c : {Case{7, true, -1}, Case{-1, true, -1}})
    {
        FirstScene::Spec spec;
        spec.collection = c.collection;
        spec.createNewSource = c.newSource;
        spec.atlasElement = c.atlasElement;
        EXPECT_EQ(scene.BindVoxelDBGeometrySource(spec), -1) << c.collection;
    }
    EXPECT_TRUE(Logged("BindVoxelDBGeometrySource: Failed to fetch collection #7"));
}
} // namespace
