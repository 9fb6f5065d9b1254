// The renderable voxel object's frame: its limits by option, the limiter
// report's periods on the application clock, the run condition, the stop
// without an entity, the render-flags line and the prerender.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderGlobals.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/TextSearch.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVPasses.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using ke::studio::FirstScene;
using ke::studio::FrameLimits;
using ke::studio::VPuzzleObject;

using ke::test::Occurrences;

TEST(FrameLimitsTest, LimitsByOption)
{
    struct Case
    {
        const char* options;
        FrameLimits expected;
    };
    const Case cases[] = {
        {"", {50000, 8000, 50, 1000}},
        {"--ra-compile-ms 30", {30000, 8000, 50, 1000}},
        {"--ra-prepare-ms 0 --ra-compile-ms 30", {0, 8000, 50, 1000}},
        {"--ra-prepare-ms 20 --ra-prepare-dyn-cam-ms 4 --ra-compile-nodes-max 7 --kevv-load-nodes-max 9",
         {20000, 4000, 7, 9}},
    };
    for (const Case& c : cases)
    {
        const ke::CommandLine options(c.options, "kelvora");
        EXPECT_EQ(ke::studio::ReadFrameLimits(&options), c.expected) << c.options;
    }
    EXPECT_EQ(ke::studio::ReadFrameLimits(nullptr), FrameLimits{});
}

TEST(FrameLimitsTest, LimiterReportPeriods)
{
    EXPECT_EQ(ke::studio::LimiterReportPeriodMs(false, true, 10), 60000.0);
    EXPECT_EQ(ke::studio::LimiterReportPeriodMs(false, false, 11), 66000.0);
    EXPECT_EQ(ke::studio::LimiterReportPeriodMs(true, true, 10), 8000.0);
    EXPECT_EQ(ke::studio::LimiterReportPeriodMs(true, false, 12), 2400.0);
}

class VPuzzleObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        ke::test::RendererFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        m_options.emplace("--client-vram-mb 128", "kelvora");
        ke::studio::GetContext().SetCommandLine(&*m_options);
        ke::FrameBudget::Get().appTime = 1.0;
        ASSERT_TRUE(MakeRenderer());
        // Render modes known from the start, as a command line giving both sets them.
        KERendVolume::_KEVVRendContext::Get().pbrMode = 0;
        KERendVolume::_KEVVRendContext::Get().raGroupingMode = 0;
        m_scene.emplace(true, false);
        m_scene->AllocVRAMResources(false);
        ASSERT_NE(m_scene->GetVPuzzleObject(), nullptr);
    }
    void TearDown() override
    {
        m_scene.reset();
        KERendVolume::_KEVVRendContext::Get().pbrMode = -1;
        KERendVolume::_KEVVRendContext::Get().raGroupingMode = -1;
        ke::FrameBudget::Get().appTime = 0.0;
        ke::FrameBudget::Get().appFrame = 0;
        ke::studio::GetContext().SetAppDataPath({});
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::RendererFixture::TearDown();
    }
    VPuzzleObject& Object() { return *m_scene->GetVPuzzleObject(); }
    static void AddEntity()
    {
        KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
        ASSERT_GE(renderer.CreateEntity(renderer.SourceMan().CreateSource(), 20), 0);
    }

    std::optional<ke::CommandLine> m_options;
    std::optional<FirstScene> m_scene;
};

TEST_F(VPuzzleObjectTest, AFrameThatMayNotRunDoesNothing)
{
    AddEntity();
    kvtest::KvOutCapture capture;
    Object().EarlyUpdate(false);
    EXPECT_TRUE(Object().Update(0, false));
    EXPECT_EQ(Object().GetSkipMarker(), 256);
    EXPECT_FALSE(Object().IsPrerenderDone());
    EXPECT_EQ(CountLogged("Node limiter"), 0u);
    // The program's client has no streaming client yet: its frames do not run.
    EXPECT_FALSE(m_scene->IsStreamingClientRunning());
}

TEST_F(VPuzzleObjectTest, WithoutAnEntityOrForAnotherEyeTheUpdateStopsEarly)
{
    Object().EarlyUpdate(true);
    EXPECT_TRUE(Object().Update(0, true));
    EXPECT_EQ(Object().GetSkipMarker(), 0);
    EXPECT_EQ(m_scene->GetRendEntityCount(), 0);
    AddEntity();
    EXPECT_EQ(m_scene->GetRendEntityCount(), 1);
    EXPECT_TRUE(Object().Update(1, true));
    EXPECT_EQ(CountLogged("Node limiter"), 0u);
    EXPECT_FALSE(Object().IsPrerenderDone());
}

TEST_F(VPuzzleObjectTest, TheLimiterReportsAtTheFirstUpdateThenAfterGrowingPeriods)
{
    AddEntity();
    const std::string line =
        "Node limiter: RA Prepare Time Window=50ms (dyn=8ms)  RA compiled<=50  VV nodes<=1000 (flow=OK)";
    kvtest::KvOutCapture capture;
    // No connected client: periods of 6000 ms, 10 of them, then 11.
    const double steps[] = {0.0, 59.9, 0.2, 65.9, 0.2};
    const size_t expected[] = {1, 1, 2, 2, 3};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        ke::FrameBudget::Get().appTime += steps[i];
        ke::FrameBudget::Get().appFrame = i + 1;
        Object().EarlyUpdate(true);
        EXPECT_TRUE(Object().Update(0, true));
        EXPECT_TRUE(Object().IsPrerenderDone());
        EXPECT_EQ(Occurrences(capture.Text(), line + "\n"), expected[i]) << "step " << i;
    }
    EXPECT_EQ(CountLogged("PBR and RA grouping rend flags status are/changed to 'Known'"), 1u);
}

// The view camera the scan measures detail by carries the settings'
// detail level: the start value, then what the settings view asks. The
// scene started the renderer's own detail, which cameras without a view
// of their own take, at 400 as well.
TEST_F(VPuzzleObjectTest, TheViewCameraCarriesTheDetailLevel)
{
    EXPECT_FLOAT_EQ(KERendVolume::_KEVVRendContext::Get().GetDetailF(), 400.0f);
    AddEntity();
    const KERendVolume::CameraRecord& camera = KERendVolume::_KEVVRenderer::Get().Cameras().cameras[0];
    for (const float asked : {0.0f, 1234.0f, 50.0f})
    {
        if (asked > 0.0f)
            KELog::Get().SetValue("Dev/RendVol/Detail Level", asked);
        ke::FrameBudget::Get().appFrame += 1;
        Object().EarlyUpdate(true);
        EXPECT_TRUE(Object().Update(0, true));
        ASSERT_TRUE(Object().IsPrerenderDone());
        EXPECT_FLOAT_EQ(camera.detail, asked > 0.0f ? asked : _KvRendVolumeSettings::Get().detailLevel) << asked;
    }
}

// The view camera foveates only while the selected record has a mode and a
// periphery LOD shift above 0; the records start without a mode.
TEST_F(VPuzzleObjectTest, TheViewCameraFoveatesOnlyWithAModeAndAPeripheryShift)
{
    AddEntity();
    const KERendVolume::CameraRecord& camera = KERendVolume::_KEVVRenderer::Get().Cameras().cameras[0];
    struct Case
    {
        const char* key;
        float value;
        uint8_t foveated;
    };
    const Case cases[] = {
        {nullptr, 0.0f, 0},
        {"DevRend/Fove/Mode", 1.0f, 1},
        {"DevRend/Fove/Periphery d-LOD", 0.0f, 0},
        {"DevRend/Fove/Periphery d-LOD", 1.5f, 1},
        {"DevRend/Fove/Mode", 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        if (c.key)
            KELog::Get().SetValue(c.key, c.value);
        ke::FrameBudget::Get().appFrame += 1;
        Object().EarlyUpdate(true);
        EXPECT_TRUE(Object().Update(0, true));
        ASSERT_TRUE(Object().IsPrerenderDone());
        EXPECT_EQ(camera.foveated, c.foveated) << (c.key ? c.key : "start") << " " << c.value;
    }
    // The view's own camera carries the client's id on a client.
    EXPECT_EQ(camera.localB, 1);
    EXPECT_EQ(camera.localA, 0);
}
} // namespace

namespace
{
// A client whose command line gave no render modes draws nothing until its
// server's modes arrive.
TEST_F(VPuzzleObjectTest, WithoutRenderModesTheFrameWaitsForTheServers)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    renderer.Params().pbrMode = -1;
    renderer.SetRAGroupingMode(-1);
    AddEntity();
    kvtest::KvOutCapture capture;
    ke::FrameBudget::Get().appFrame = 1;
    Object().EarlyUpdate(true);
    EXPECT_TRUE(Object().Update(0, true));
    EXPECT_FALSE(Object().IsPrerenderDone());
    EXPECT_EQ(CountLogged("PBR and RA grouping rend flags status are/changed to 'Not known'"), 1u);

    renderer.UpdateRenderFlags(1, 2, true, false, "_KvStreaming::UseInitialServerInfoMessage: ");
    ke::FrameBudget::Get().appFrame = 2;
    Object().EarlyUpdate(true);
    EXPECT_TRUE(Object().Update(0, true));
    EXPECT_TRUE(Object().IsPrerenderDone());
    EXPECT_EQ(CountLogged("PBR and RA grouping rend flags status are/changed to 'Known'"), 1u);
}

// Without an entity the render phase draws nothing and Render still
// answers true; a second RenderStart in a frame only notes it.
TEST_F(VPuzzleObjectTest, TheRenderPhaseWithAndWithoutEntities)
{
    KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
    EXPECT_TRUE(Object().Render());
    EXPECT_FALSE(Object().IsRenderStarted());
    AddEntity();
    Object().SetupRenderPasses();
    EXPECT_FALSE(Object().IsRenderStarted());
    Object().RenderStart();
    EXPECT_TRUE(Object().IsRenderStarted());
    Object().RenderStart();
    Object().RenderStart();
    EXPECT_EQ(CountLogged("VPuzzleObject::RenderStart: executed again in frame"), 1u);
    EXPECT_TRUE(Object().RenderPass(0));
    Object().RenderEnd();
    EXPECT_EQ(volume.DrawStats().raCnt, 0u);
    // The next update's set-up starts the frame's collect again.
    Object().SetupRenderPasses();
    EXPECT_FALSE(Object().IsRenderStarted());
}

// Shadows on with three cascades written: passes 0 to 2 are shadow passes,
// 3 the colour pass; shadows off: the colour pass alone.
TEST_F(VPuzzleObjectTest, RenderPassesFromTheCascades)
{
    AddEntity();
    KERendVolume::RenderPassArr& passes = KERendVolume::_KEVVRenderer::Get().RenderPasses();
    renderer->shadowContexts.resize(3);
    for (size_t i = 0; i < 3; ++i)
        Object().SetShadowCascadeView(7, i, TMatrix4<float>::Ortho(-10, 10, -10, 10, 1, 50), 1024, 1024, 1.0f);
    ASSERT_EQ(Object().GetViewRecords().size(), 3u);
    EXPECT_EQ(Object().GetViewRecords()[2].frame, 7u);
    struct Case
    {
        bool shadows;
        int32_t passCount, shadowPasses, colourPass;
    };
    for (const Case c : {Case{true, 4, 3, 3}, Case{false, 1, 0, 0}})
    {
        renderer->SetFlagsTo(uint64_t(ke::renderer::RendererStateFlags::Shadows), c.shadows);
        Object().SetupRenderPasses();
        EXPECT_EQ(Object().GetPassCount(), c.passCount) << c.shadows;
        EXPECT_EQ(passes.GetShadowPassCount(), c.shadowPasses);
        EXPECT_EQ(passes.GetFirstColorPass(), c.colourPass);
        EXPECT_EQ(passes.GetPass(c.colourPass)->purpose, KERendVolume::COLOR);
        if (c.shadows)
        {
            EXPECT_EQ(passes.GetShadowPass(2)->purpose, KERendVolume::SHADOW);
        }
    }
    renderer->ClearFlags(uint64_t(ke::renderer::RendererStateFlags::Shadows));
    renderer->shadowContexts.clear();
}

// With the channel view on, pass i draws entity i alone while its channel's
// opacity is visible.
TEST_F(VPuzzleObjectTest, ChannelViewPassesDrawOneEntityEach)
{
    AddEntity();
    AddEntity();
    KELog::Get().SetValue("alpha-channel-2", 0.5f);
    KELog::Get().SetValue("alpha-channel-3", 0.0f);
    ke::studio::GetContext().SetChannelView(2);
    Object().SetupRenderPasses();
    ke::studio::GetContext().SetChannelView(0);
    EXPECT_EQ(Object().GetPassCount(), 2);
    KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
    EXPECT_EQ(volume.framePassCount, 2);
    EXPECT_EQ(volume.GetLiveEntity(0)->entityPassMask, 1u);
    EXPECT_EQ(volume.GetLiveEntity(1)->entityPassMask, 0u);
    // Without the view every entity is in every pass again.
    Object().SetupRenderPasses();
    EXPECT_EQ(volume.GetLiveEntity(1)->entityPassMask, ~uint64_t{0});
}

// While an object thumbnail is captured only its entity is in the passes.
TEST_F(VPuzzleObjectTest, AnObjectThumbnailDrawsItsEntityAlone)
{
    AddEntity();
    AddEntity();
    AddEntity();
    ke::studio::ObjectThumbnails& thumbnails = ke::studio::GetContext().GetObjectThumbnails();
    ke::studio::ObjectThumbnailRequest request;
    request.entity = 1;
    ASSERT_TRUE(thumbnails.Submit(request));
    Object().SetupRenderPasses();
    thumbnails.Clear();
    KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
    EXPECT_EQ(volume.GetLiveEntity(0)->entityPassMask, 0u);
    EXPECT_EQ(volume.GetLiveEntity(1)->entityPassMask, ~uint64_t{0});
    EXPECT_EQ(volume.GetLiveEntity(2)->entityPassMask, 0u);
    Object().SetupRenderPasses();
    EXPECT_EQ(volume.GetLiveEntity(0)->entityPassMask, ~uint64_t{0});
}

// With the null adapter the dummy camera is used: 1280 x 720 at the dummy
// pose; the preset option puts it at the preset pose, 20 m below.
TEST_F(VPuzzleObjectTest, TheViewCameraByOption)
{
    KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
    EXPECT_TRUE(Object().UsesDummyCamera());
    EXPECT_TRUE(Logged("Dummy kevv_rend camera used because Null-renderer used"));
    Object().ChooseViewCamera();
    EXPECT_EQ(context.GetViewport()[0], 1280);
    EXPECT_EQ(context.GetViewport()[1], 720);
    EXPECT_FLOAT_EQ(context.GetViewCamera().pose[13], 0.0f);
    EXPECT_FLOAT_EQ(context.GetViewCamera().nearDist, 819.2f);
    EXPECT_FLOAT_EQ(context.GetViewCamera().farDist, 8388608.0f);

    ke::CommandLine preset("--dummy-kevvrend-cam-preset 1", "kelvora");
    VPuzzleObject presetObject(renderer.get(), &preset);
    presetObject.ChooseViewCamera();
    EXPECT_FLOAT_EQ(context.GetViewCamera().pose[13], -163840.0f);

    // The context camera even on the null adapter: the view's pose in DC.
    ke::CommandLine enforced("--enforce-use-context-cam", "kelvora");
    VPuzzleObject contextObject(renderer.get(), &enforced);
    EXPECT_FALSE(contextObject.UsesDummyCamera());
    renderer->SetViewContext(0, ke::renderer::Context({0, 0, 64, 64}, TMatrix4<float>::Translation({1, 2, 3}),
                                                      TMatrix4<float>::Perspective(60.0f, 1.0f, 0.5f, 100.0f),
                                                      TMatrix4<float>()));
    contextObject.SetOutputSize(64, 64, 1.5f);
    contextObject.ChooseViewCamera();
    EXPECT_FLOAT_EQ(context.GetViewCamera().pose[12], 8192.0f);
    EXPECT_FLOAT_EQ(context.GetViewCamera().pose[14], 3 * 8192.0f);
    EXPECT_NEAR(context.GetViewCamera().farDist, 100 * 8192.0f, 10.0f);
    EXPECT_EQ(contextObject.GetPixelScaleCode(), 3223093u);
}
} // namespace

namespace
{
// The settings view switches the entities' collision display: the flags
// only at exactly 1, the detail as an integer.
TEST_F(VPuzzleObjectTest, TheCollisionDisplayFollowsTheSettingsView)
{
    KELog& log = KELog::Get();
    const VPuzzleObject::CollisionDisplay& display = Object().GetCollisionDisplay();
    struct Case
    {
        float showPrimitives;
        float detail;
        float showDescription;
        uint8_t expectedShow;
        int32_t expectedDetail;
        uint8_t expectedDescription;
    };
    const Case cases[] = {
        {1.0f, 3.0f, 1.0f, 1, 3, 1},
        {0.5f, 2.7f, 2.0f, 0, 2, 0},
        {1.0f, -1.0f, 0.0f, 1, -1, 0},
    };
    for (const Case& c : cases)
    {
        log.SetValue("Dev/Phys/ShowCDPrimitives", c.showPrimitives);
        log.SetValue("Dev/Phys/ShowCDPrimitivesDetail", c.detail);
        log.SetValue("Dev/Phys/ShowObjDescription", c.showDescription);
        m_scene->PreUpdate();
        EXPECT_EQ(display.showPrimitives, c.expectedShow) << c.showPrimitives;
        EXPECT_EQ(display.detail, c.expectedDetail) << c.detail;
        EXPECT_EQ(display.showDescription, c.expectedDescription) << c.showDescription;
        // The view shows what is in use.
        EXPECT_EQ(log.GetValue("Dev/Phys/ShowCDPrimitives", -1.0f), float(c.expectedShow));
    }
}
} // namespace

namespace
{
// The settings view's input colour reaches the voxel shaders every update,
// each with its default while its key is absent.
TEST_F(VPuzzleObjectTest, TheInputColourReachesTheShaders)
{
    AddEntity();
    ke::renderer::ShaderGlobals& globals = ke::renderer::GetShaderGlobals();
    struct Case
    {
        const char* key;
        float* target;
        float byDefault;
    };
    const Case cases[] = {
        {"Dev/RendVol/Brightness", &globals.brightness, 0.0f},
        {"Dev/RendVol/Contrast", &globals.contrast, 1.0f},
        {"Dev/RendVol/InputSaturation", &globals.inputSaturation, 0.0f},
        {"Dev/RendVol/InputGamma", &globals.inputGamma, 1.0f},
        {"Dev/RendVol/InputContrast", &globals.inputContrast, 1.0f},
        {"Dev/RendVol/InputBrightness", &globals.inputBrightness, 0.0f},
    };
    for (const Case& c : cases)
        *c.target = -7.0f;
    Object().EarlyUpdate(true);
    Object().Update(0, true);
    for (const Case& c : cases)
        EXPECT_EQ(*c.target, c.byDefault) << c.key;
    for (const Case& c : cases)
        KELog::Get().SetValue(c.key, 0.25f);
    Object().Update(0, true);
    for (const Case& c : cases)
        EXPECT_EQ(*c.target, 0.25f) << c.key;
}

// The renderer's statistics count from the renderer's reset: the frames
// print them and leave them counting, so the periodic print and the
// streaming summary see every frame since.
TEST_F(VPuzzleObjectTest, TheRenderersStatisticsCountOnAcrossFrames)
{
    AddEntity();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    renderer.Stats().nodeAllocFailCnt = 7;
    renderer.Stats().dbRaStreamCnt = 3;
    kvtest::KvOutCapture capture;
    for (int frame = 0; frame < 2; ++frame)
    {
        ke::FrameBudget::Get().appTime += 0.1;
        Object().EarlyUpdate(true);
        EXPECT_TRUE(Object().Update(0, true));
        ASSERT_TRUE(Object().IsPrerenderDone());
    }
    EXPECT_EQ(renderer.Stats().nodeAllocFailCnt, 7u);
    EXPECT_EQ(renderer.Stats().dbRaStreamCnt, 3u);
}

// The render atoms per sibling group at the first update and then every
// 30 s of the frame timer.
TEST_F(VPuzzleObjectTest, TheGroupsLineEveryThirtySeconds)
{
    AddEntity();
    kvtest::KvOutCapture capture;
    const double steps[] = {0.0, 29.9, 0.2, 29.9, 0.2};
    const size_t expected[] = {1, 1, 2, 2, 3};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        ke::FrameBudget::Get().appTime += steps[i];
        Object().EarlyUpdate(true);
        Object().Update(0, true);
        EXPECT_EQ(Occurrences(capture.Text(), "RAs/Sib groups: 0.00 (RAs/SibGrps/DrawCalls: 0 / 0 / 0)\n"), expected[i])
            << i;
    }
}

// The process's next scene counts its frames from 0 as the first one did:
// the volume renderer takes that for a sound start, not for an anomaly.
TEST_F(VPuzzleObjectTest, ASecondSceneStartsTheRenderersFramesAfresh)
{
    for (int frame = 0; frame < 3; ++frame)
    {
        Object().EarlyUpdate(true);
        Object().EndFrame();
    }
    m_scene.reset();
    m_scene.emplace(true, false);
    m_scene->AllocVRAMResources(false);
    ASSERT_NE(m_scene->GetVPuzzleObject(), nullptr);
    kvtest::KvOutCapture capture;
    Object().EarlyUpdate(true);
    EXPECT_EQ(Occurrences(capture.Text(), "_KEVVRenderer::StartFrame: Possible anomaly"), 0u) << capture.Text();
    EXPECT_EQ(KERendVolume::_KEVVRenderer::Get().GetFrameInfo().lastFrameIndex, 0);
}
} // namespace
