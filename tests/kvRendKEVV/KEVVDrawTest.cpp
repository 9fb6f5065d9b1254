#include "kvRendKEVV/KEVVNodeDataTestSupport.h"
#include "kv_t/Bitmap.h"

namespace KERendVolume
{
namespace
{
using namespace kevvtest;
using KEVVDrawTest = KEVVNodeDataFixture;

TEST_F(KEVVDrawTest, GroupingBindsOncePerSharedMaterialWithTheSameGelms)
{
    PrepareDrawing();
    LoadChildren();
    m_renderer.RenderStart();

    RecordingTarget single;
    m_renderer.DrawCollectedRAs(0, &single);
    EXPECT_EQ(single.binds, 8);
    EXPECT_EQ(single.ranges, 8);
    EXPECT_EQ(single.gelms, uint64_t(8 * 100 + 28));
    EXPECT_EQ(m_renderer.DrawStats().raCnt, 8u);

    // Children of one parent that share a material and a buffer: one
    // binding each, constants at the group's origin.
    m_renderer.Params().raGroupingMode = 1;
    RecordingTarget grouped;
    m_renderer.DrawCollectedRAs(0, &grouped);
    // The children hold three (material, buffer) pairs: four TSegms fill
    // material 0, three chunks buffer 0.
    EXPECT_EQ(grouped.binds, 3);
    EXPECT_EQ(grouped.gelms, single.gelms);
    for (const std::vector<int32_t>& p : grouped.positions)
        EXPECT_EQ(p, (std::vector<int32_t>{0, 0, 0, 19}));
    // Every node was drawn with a group: a second walk draws nothing.
    RecordingTarget again;
    m_renderer.DrawCollectedRAs(0, &again);
    EXPECT_EQ(again.gelms, 0u);
}

// Behind 16 shadow maps the colour pass has no bit in the nodes' pass
// masks: grouped drawing must still draw every RA, one by one.
TEST_F(KEVVDrawTest, GroupingPassesPastTheMaskBitsDrawEveryRA)
{
    PrepareDrawing();
    m_renderer.RenderPasses().Reset();
    ASSERT_EQ(m_renderer.RenderPasses().SetShadowPassCount(16), 0);
    ASSERT_EQ(m_renderer.RenderPasses().SetColorPassCount(1), 16);
    LoadChildren();
    m_renderer.RenderStart();
    m_renderer.Params().raGroupingMode = 2;
    RecordingTarget target;
    m_renderer.DrawCollectedRAs(16, &target);
    EXPECT_EQ(target.ranges, 8);
    EXPECT_EQ(target.gelms, uint64_t(8 * 100 + 28));
}

// The scan starts a frame: its draws count from zero and bind their first
// material again.
TEST_F(KEVVDrawTest, TheScanClearsTheDrawCountersAndTheMaterialCache)
{
    PrepareDrawing();
    LoadChildren();
    m_renderer.RenderStart();
    RecordingTarget target;
    m_renderer.DrawCollectedRAs(0, &target);
    ASSERT_GT(m_renderer.DrawStats().raCnt, 0u);
    ASSERT_GE(m_renderer.Vram()->currentMaterial, 0);
    m_renderer.ScanPhase(1.0f / 60);
    EXPECT_EQ(m_renderer.DrawStats().raCnt, 0u);
    EXPECT_EQ(m_renderer.DrawStats().bindMaterialCnt, 0u);
    EXPECT_EQ(m_renderer.DrawStats().gelmCnt, 0u);
    EXPECT_EQ(m_renderer.Vram()->currentMaterial, -1);
}

TEST_F(KEVVDrawTest, LegacyPathDrawsTheSameAndConsumesItsChains)
{
    PrepareDrawing();
    LoadChildren();
    m_renderer.RenderPasses().passesEnabled = 0;
    m_renderer.framePassCount = 1;
    m_renderer.currentPassIdx = 0;
    m_renderer.RenderStart();
    RecordingTarget target;
    m_renderer.DrawCollectedRAs(0, &target);
    EXPECT_EQ(target.gelms, uint64_t(8 * 100 + 28));
    EXPECT_EQ(target.ranges, 8);
    RecordingTarget after;
    m_renderer.DrawCollectedRAs(0, &after);
    EXPECT_EQ(after.gelms, 0u);
}

TEST_F(KEVVDrawTest, UndrawnSceneStillConsumesWhatItCollectedWithinItsGuard)
{
    PrepareDrawing();
    LoadChildren();
    m_renderer.RenderPasses().passesEnabled = 0;
    m_renderer.framePassCount = 1;
    m_renderer.currentPassIdx = 0;
    kvtest::KvOutCapture out;
    // 150 ms between clock readings: the collect and its draw are slow.
    m_renderer.Clock().SetManualUs(1'000'000, 150'000);
    const _Stats before = m_renderer.Stats();
    m_renderer.RenderStartWithoutTarget();
    EXPECT_EQ(m_renderer.DrawStats().gelmCnt, uint64_t(8 * 100 + 28));
    // A start, a pass and an end, as a drawn frame counts them.
    const _Stats& after = m_renderer.Stats();
    EXPECT_EQ(std::vector<uint64_t>({after.renderStartCnt - before.renderStartCnt,
                                     after.renderPassCnt - before.renderPassCnt,
                                     after.renderEndCnt - before.renderEndCnt}),
              std::vector<uint64_t>({1, 1, 1}));
    EXPECT_EQ(Count(out.Text(), "info: Render file:"), 1) << out.Text();
    RecordingTarget drawnAfter;
    m_renderer.DrawCollectedRAs(0, &drawnAfter);
    EXPECT_EQ(drawnAfter.gelms, 0u);
}

TEST_F(KEVVDrawTest, TintReplacesTheColoursAndNoTargetStillCounts)
{
    PrepareDrawing();
    LoadChildren();
    Entity().colorTint = 0xFF0000FFu; // opaque red
    m_renderer.RenderStart();
    RecordingTarget target;
    m_renderer.DrawCollectedRAs(0, &target);
    EXPECT_EQ(target.lastMultiplicative, 0u);
    EXPECT_EQ(target.lastAdditive, 0xFF0000FFu);
    m_renderer.ResetDrawStats();
    m_renderer.DrawCollectedRAs(0, nullptr);
    EXPECT_EQ(m_renderer.DrawStats().gelmCnt, uint64_t(8 * 100 + 28));
}

TEST_F(KEVVDrawTest, BitZeroOfTheEntitysAltMaterialWordReachesTheTarget)
{
    PrepareDrawing();
    LoadChildren();
    for (const uint32_t word : {0u, 1u, 2u, 3u})
    {
        Entity().useAltMaterial = word;
        m_renderer.RenderStart();
        RecordingTarget target;
        m_renderer.DrawCollectedRAs(0, &target);
        ASSERT_FALSE(target.altMaterials.empty());
        for (const bool alt : target.altMaterials)
            EXPECT_EQ(alt, (word & 1) != 0) << word;
    }
}

// The binding's note is the process's, kept in the tiled surface host: it
// prints while the host's flag is set and clears it; a renderer that binds
// again with the flag clear prints nothing.
TEST_F(KEVVDrawTest, TheMaterialBindingNotePrintsWhileTheHostsFlagIsSet)
{
    const char* note = "_KEVVRenderer::_LoadTSegmMaterial: This code can be speed up";
    kvTiledSurfaceHost.materialBindingFlag = 1;
    kvtest::KvOutCapture out;
    PrepareDrawing();
    LoadChildren();
    for (const int32_t flag : {-1, 0, 1})
    {
        SCOPED_TRACE(flag);
        if (flag >= 0)
            kvTiledSurfaceHost.materialBindingFlag = flag;
        m_renderer.ScanPhase(1.0f / 60); // forgets the bound material
        m_renderer.RenderStart();
        RecordingTarget target;
        m_renderer.DrawCollectedRAs(0, &target);
        ASSERT_GT(target.binds, 0);
        EXPECT_EQ(Count(out.Text(), note), flag == 1 ? 2 : 1) << out.Text();
        EXPECT_EQ(kvTiledSurfaceHost.materialBindingFlag, 0);
    }
}

} // namespace
} // namespace KERendVolume
