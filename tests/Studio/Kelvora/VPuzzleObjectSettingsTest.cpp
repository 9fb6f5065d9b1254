// The renderer settings of the settings view: what each key's change does,
// with the flag rules, truncations and the keys that are only shown.

#include "Core/Math/CommandLine.h"
#include "Core/Math/Quaternion.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderGlobals.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "VR/Backends.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <functional>
#include <optional>

namespace
{
using KERendVolume::_KEVVRendContext;
using KERendVolume::_KEVVRenderer;

// Fixture for tests that drive one process-wide renderer, settings registry and studio context.
// SetUp copies the records the tests alter, then builds a scene; TearDown puts records and keys
// back, so a key or field touched by a new test must be restored there or in that test.
class VPuzzleObjectSettingsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        ke::test::RendererFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        // The context is given a pointer to this member, so the options have to outlive its use of
        // them. The 40 ms given here is what the first test expects to read back, as 40 in the key
        // and 40000 microseconds in the frame limits.
        m_options.emplace("--client-vram-mb 128 --ra-prepare-ms 40", "kelvora");
        ke::studio::GetContext().SetCommandLine(&*m_options);
        ke::FrameBudget::Get().appTime = 1.0;
        ASSERT_TRUE(MakeRenderer());
        // The copies are taken once the renderer exists and before the scene is built, so they
        // hold none of the changes made by the scene or by a test.
        m_camera = _KEVVRendContext::Get().GetViewCamera();
        m_foveation = _KEVVRendContext::Get().GetFoveation();
        m_volume = _KvRendVolumeSettings::Get();
        m_scene.emplace(true, false);
        m_scene->AllocVRAMResources(false);
        ASSERT_NE(m_scene->GetVPuzzleObject(), nullptr);
    }
    void TearDown() override
    {
        // The process-wide records and the keys that show them, as they were.
        _KEVVRendContext::Get().GetViewCamera() = m_camera;
        _KEVVRendContext::Get().GetFoveation() = m_foveation;
        _KvRendVolumeSettings::Get() = m_volume;
        _KEVVRenderer& renderer = _KEVVRenderer::Get();
        renderer.lodDebugMode = 0;
        renderer.Debug().debugMask = 0;
        renderer.showNodePrioListSizes = 0;
        renderer.depthBucketAffinityColor = 0;
        renderer.showShadowSubpassRAIndex = -1;
        renderer.showShadowMapsFrustums = 0;
        renderer.collisionDebugFlags = 0;
        renderer.Streaming().isServerRenderer = 0;
        // The mask keeps the index in 0 to 3. The record comes from the saved copy, so the keys
        // below match what was just put back.
        const _KEVVRendContext::FoveationModeParams& record = m_foveation.params[m_foveation.mode & 3];
        // Each value is converted to the unit its key uses: distances are divided by 8192, so 4096
        // shows as 0.5. Shift binds tighter than &, so the blur mode is bits 4 and 5 of the
        // record's flags. The debug key is only on or off, 1 when one or more of the three low
        // bits are set.
        const std::pair<const char*, float> shown[] = {
            {"DevRend/Z-Near", m_camera.nearDist / 8192.0f},
            {"DevRend/Z-Far", m_camera.farDist / 8192.0f},
            {"Dev/RendVol/Detail Level", m_volume.detailLevel},
            {"Dev/RendVol/LOD debug mode", 0.0f},
            {"Dev/RendVol/Quad Const Col Dim", float(m_volume.quadConstColDim)},
            {"DevRend/KEVV/Debug Mask", 0.0f},
            {"Dev/RAPrep/ShowShadowSubpassRAIndex", -1.0f},
            {"Dev/RAPrep/ShowNodePrioListSizes", 0.0f},
            {"Dev/RAPrep/DepthBucketAffinityColor", 0.0f},
            {"Dev/RAPrep/ShowShadowMapsFrustums", 0.0f},
            {"Dev/Collisions/VVCDDebugLines", 0.0f},
            {"Dev/Collisions/PrintVVCDResult", 0.0f},
            {"DevRend/Fove/Predef", float(m_foveation.mode)},
            {"DevRend/Fove/Mode", float(record.flags & 3u)},
            {"DevRend/Fove/Blur Mode", float(record.flags >> 4 & 3u)},
            {"DevRend/Fove/Periphery d-LOD", record.values[2]},
            {"DevRend/Fove/Debug Mode", (m_foveation.flags & 7u) != 0 ? 1.0f : 0.0f},
        };
        for (const auto& [key, value] : shown)
            KELog::Get().SetValue(key, value);
        // The scene is destroyed here because a fixture's members otherwise live until after
        // TearDown, when the base fixture has already taken its renderer down.
        m_scene.reset();
        ke::FrameBudget::Get().appTime = 0.0;
        ke::studio::GetContext().SetAppDataPath({});
        // Drops the context's pointer before m_options is destroyed with the fixture.
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::RendererFixture::TearDown();
    }
    // The reference belongs to the current scene. Replacing m_scene ends its life, so call this
    // again rather than keep the result.
    ke::studio::VPuzzleObject& Object() { return *m_scene->GetVPuzzleObject(); }

    std::optional<ke::CommandLine> m_options;
    std::optional<ke::studio::FirstScene> m_scene;
    _KEVVRendContext::ViewCamera m_camera;
    _KEVVRendContext::FoveationRecord m_foveation{};
    _KvRendVolumeSettings m_volume;
};

// Runs a table of changes through the exchange, one key at a time. State carries over from row to
// row, so the rows depend on their order.
TEST_F(VPuzzleObjectSettingsTest, EachChangeReachesItsTargetByItsRule)
{
    KELog& log = KELog::Get();
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    _KEVVRendContext& context = _KEVVRendContext::Get();
    _KvRendVolumeSettings& volume = _KvRendVolumeSettings::Get();
    // The first exchange publishes what is in use; the bounds and the
    // shadow sub-pass index came with construction.
    EXPECT_EQ(log.GetValue("Dev/RAPrep/ShowShadowSubpassRAIndex", 0.0f), -1.0f);
    EXPECT_EQ(log.GetValue("Dev/Phys/Phys/ShowCDPrimitivesDetail", 0.0f), 1.0f);
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(log.GetValue("Dev/RendVol/Detail Level", -1.0f), volume.detailLevel);
    EXPECT_EQ(log.GetValue("DevRend/Z-Near", -1.0f), context.GetViewCamera().nearDist / 8192.0f);
    EXPECT_EQ(log.GetValue("DevRend/RAPrepareMs", -1.0f), 40.0f);
    EXPECT_EQ(Object().GetFrameLimits().prepareWindowUs, 40000);

    // One change to a key: took is evaluated after the first exchange that sees it, stored is
    // compared after a second one.
    struct Case
    {
        const char* key;
        float shown;
        std::function<bool()> took;
        float stored; // what the key reads afterwards
    };
    // Later rows rely on earlier ones: the NaN row expects the 2 left by 2.9, the infinity row the
    // 250.75 set before, and 0x79 is the 0x39 of the row above plus 0x40. Truncation may or may
    // not show in the key: 2.9 is rewritten as 2, while 20.6 ms acts as 20000 microseconds and
    // still reads 20.6. The same 0.5 is off for a flag that needs exactly 1 and on for one that
    // needs not 0. The last limit is multiplied in 64 bits, since INT32_MAX * 1000 does not fit in
    // 32.
    const Case cases[] = {
        {"DevRend/Z-Near", 0.5f, [&] { return context.GetViewCamera().nearDist == 4096.0f; }, 0.5f},
        {"DevRend/Z-Far", 2000.0f, [&] { return context.GetViewCamera().farDist == 2000.0f * 8192.0f; }, 2000.0f},
        {"Dev/RendVol/Detail Level", 250.75f,
         [&] { return volume.detailLevel == 250.75f && volume.detailLevelInt == 250; }, 250.75f},
        {"Dev/RendVol/LOD debug mode", 2.9f, [&] { return renderer.lodDebugMode == 2; }, 2.0f},
        {"Dev/RendVol/Quad Const Col Dim", 4.0f, [&] { return volume.quadConstColDim == 4; }, 4.0f},
        {"DevRend/RAPrepareMs", 20.6f, [&] { return Object().GetFrameLimits().prepareWindowUs == 20000; }, 20.6f},
        {"DevRend/RACompileNodesMax", 7.0f, [&] { return Object().GetFrameLimits().raCompiledLimit == 7; }, 7.0f},
        {"DevRend/KEVV/Debug Mask", 4.0f, [&] { return renderer.Debug().debugMask == 4u; }, 4.0f},
        {"Dev/RAPrep/ShowShadowSubpassRAIndex", 3.0f, [&] { return renderer.showShadowSubpassRAIndex == 3; }, 3.0f},
        // Flags on when exactly 1.
        {"Dev/RAPrep/ShowNodePrioListSizes", 0.5f, [&] { return renderer.showNodePrioListSizes == 0; }, 0.0f},
        {"Dev/RAPrep/DepthBucketAffinityColor", 1.0f, [&] { return renderer.depthBucketAffinityColor == 1; },
         1.0f},
        {"Dev/RAPrep/ShowShadowMapsFrustums", 1.0f, [&] { return renderer.showShadowMapsFrustums == 1; }, 1.0f},
        // Read, on when not 0: the self-tests' collision debug flags.
        {"Dev/Collisions/VVCDDebugLines", 0.5f, [&] { return renderer.collisionDebugFlags == 0x39u; }, 0.5f},
        {"Dev/Collisions/PrintVVCDResult", 2.0f, [&] { return renderer.collisionDebugFlags == 0x79u; }, 2.0f},
        // Shown only: a change stays in the registry and does nothing.
        {"Dev/RendVol/Quailty Predef", 5.0f, [] { return true; }, 5.0f},
        {"DevRend/KEVV/Playback speed", 50.0f, [] { return true; }, 50.0f},
        // A script's value that is not a finite number is refused; one past
        // the int range is held to it.
        {"Dev/RendVol/Detail Level", std::numeric_limits<float>::infinity(),
         [&] { return volume.detailLevel == 250.75f && volume.detailLevelInt == 250; }, 250.75f},
        {"Dev/RendVol/LOD debug mode", std::numeric_limits<float>::quiet_NaN(),
         [&] { return renderer.lodDebugMode == 2; }, 2.0f},
        {"Dev/RendVol/Detail Level", 1e30f, [&] { return volume.detailLevelInt == INT32_MAX; }, 1e30f},
        {"DevRend/RACompileNodesMax", -1e30f, [&] { return Object().GetFrameLimits().raCompiledLimit == INT32_MIN; },
         -1e30f},
        {"DevRend/RAPrepareMs", 1e30f,
         [&] { return Object().GetFrameLimits().prepareWindowUs == int64_t{INT32_MAX} * 1000; }, 1e30f},
    };
    // Two exchanges per row: the first must carry the value to its target, and the second shows
    // that the key settles on the expected reading instead of drifting or reverting.
    for (const Case& c : cases)
    {
        log.SetValue(c.key, c.shown);
        Object().UpdateSettingsFromUi();
        EXPECT_TRUE(c.took()) << c.key;
        Object().UpdateSettingsFromUi();
        EXPECT_EQ(log.GetValue(c.key, -1.0f), c.stored) << c.key;
    }
}

// Predef selects one of the foveation records and the other keys edit that record, except Debug
// Mode, which lands in flags shared by the whole foveation state.
TEST_F(VPuzzleObjectSettingsTest, TheFoveationKeysActOnTheSelectedRecord)
{
    KELog& log = KELog::Get();
    _KEVVRendContext::FoveationRecord& foveation = _KEVVRendContext::Get().GetFoveation();
    Object().UpdateSettingsFromUi();
    // The selection gets an exchange of its own, so the edits that follow surely meet record 2 and
    // its flags can be noted first.
    log.SetValue("DevRend/Fove/Predef", 2.0f);
    Object().UpdateSettingsFromUi();
    ASSERT_EQ(foveation.mode, 2);
    const uint32_t before = foveation.params[2].flags;
    log.SetValue("DevRend/Fove/Mode", 3.0f);
    // 6 is binary 110, and its two low bits leave 2.
    log.SetValue("DevRend/Fove/Blur Mode", 6.0f); // only two bits fit
    log.SetValue("DevRend/Fove/Periphery d-LOD", 1.5f);
    // 13 is binary 1101, and its three low bits leave 5. The key later reads 1, because it shows
    // only whether a debug bit is set.
    log.SetValue("DevRend/Fove/Debug Mode", 13.0f); // the three low bits are taken
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(foveation.params[2].flags & 0x3u, 3u);
    EXPECT_EQ(foveation.params[2].flags >> 4 & 0x3u, 2u);
    // 0x33 covers the mode in bits 0 and 1 and the blur mode in bits 4 and 5. The bits between
    // them hold the gaze ray direction and must survive both edits, as must those above.
    EXPECT_EQ(foveation.params[2].flags & ~0x33u, before & ~0x33u);
    EXPECT_EQ(foveation.params[2].values[2], 1.5f);
    EXPECT_EQ(foveation.flags & 7u, 5u);
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(log.GetValue("DevRend/Fove/Debug Mode", -1.0f), 1.0f);
    EXPECT_EQ(log.GetValue("DevRend/Fove/Blur Mode", -1.0f), 2.0f);

    // A record that does not exist keeps the selection, and the view shows it.
    log.SetValue("DevRend/Fove/Predef", 9.0f);
    // 9 is refused, not masked: 9 & 3 would have selected record 1.
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(foveation.mode, 2);
    EXPECT_EQ(log.GetValue("DevRend/Fove/Predef", -1.0f), 2.0f);
}

// A runtime whose eye tracker looks along +x.
class GazeVR final : public ke::studio::NoRuntimeVR
{
public:
    GazeVR()
    {
        initialised = true;
        m_gaze.valid = true;
        // A quarter turn about y that carries -z onto +x, the direction the gaze test expects from
        // the tracker.
        m_gaze.worldRotation = ke::Quatf{0.0f, -0.70710678f, 0.0f, 0.70710678f};
    }
    bool IsFeatureSupported(int32_t feature) const override
    {
        return feature == static_cast<int32_t>(ke::studio::VRFeature::EyeTracking);
    }
    // Points into this object, so the pose is valid only as long as the runtime lives.
    const ke::studio::VRPose* GetEyeGazePose() const override { return &m_gaze; }

private:
    ke::studio::VRPose m_gaze;
};

// While a VR runtime runs and the selected record foveates, each exchange
// takes the frame's gaze: the view's centre ray, or for "Gaze/Mouse" the
// eye tracker's; "Mouse" is not handled and takes the centre ray too.
TEST_F(VPuzzleObjectSettingsTest, TheFoveationTakesTheGazeOfTheFrame)
{
    KELog& log = KELog::Get();
    _KEVVRendContext& context = _KEVVRendContext::Get();
    const _KEVVRendContext::FoveationRecord& foveation = context.GetFoveation();
    // Points at the live view camera, so the copy below changes the view that the next exchange
    // reads.
    float* pose = context.GetViewCamera().pose;
    // Four floats per axis, then the position. The centre ray is the third axis negated and scaled
    // to length one: (0, 2, 0) gives (0, -1, 0). Its length of 2 makes a missing normalisation
    // show, and the position's 300 is checked as the gaze origin.
    const float looking[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 2, 0, 0, 100, 200, 300, 1};
    std::copy(std::begin(looking), std::end(looking), pose);
    // Reads the record by reference, so each call sees the latest exchange. The tolerance absorbs
    // the rounding of the quaternion's decimals.
    const auto gazeIs = [&](float x, float y, float z) {
        return std::abs(foveation.gazeDirection[0] - x) < 1e-4f && std::abs(foveation.gazeDirection[1] - y) < 1e-4f &&
               std::abs(foveation.gazeDirection[2] - z) < 1e-4f;
    };
    log.SetValue("DevRend/Fove/Mode", 1.0f);
    log.SetValue("DevRend/Fove/Gaze Ray Dir", 2.0f);
    // Without a runtime the record keeps its gaze.
    Object().UpdateSettingsFromUi();
    EXPECT_FALSE(gazeIs(0, -1, 0));

    // The backend must be registered under its name before EnableVR can ask for it.
    ke::studio::VR::RegisterBackend("gaze-test", [] { return std::make_unique<GazeVR>(); });
    ASSERT_TRUE(ke::studio::GetContext().EnableVR("gaze-test"));
    Object().UpdateSettingsFromUi();
    EXPECT_TRUE(gazeIs(1, 0, 0));
    EXPECT_EQ(foveation.gazeOrigin[2], 300.0f);
    // The first round has to bring the gaze back from the tracker's (1, 0, 0), so a gaze that was
    // merely left alone would fail.
    for (const float direction : {0.0f, 1.0f})
    {
        log.SetValue("DevRend/Fove/Gaze Ray Dir", direction);
        Object().UpdateSettingsFromUi();
        EXPECT_TRUE(gazeIs(0, -1, 0)) << direction;
    }
    // A record that does not foveate takes no gaze.
    log.SetValue("DevRend/Fove/Gaze Ray Dir", 2.0f);
    // With the direction back at 2, an exchange that still took the gaze would give (1, 0, 0).
    // Finding (0, -1, 0) proves the record was left alone.
    log.SetValue("DevRend/Fove/Mode", 0.0f);
    Object().UpdateSettingsFromUi();
    EXPECT_TRUE(gazeIs(0, -1, 0));
    ke::studio::GetContext().DisableVR();
    // TearDown does not restore this key, so it is put back here from bits 2 and 3 of the saved
    // record's flags.
    log.SetValue("DevRend/Fove/Gaze Ray Dir", float(m_foveation.params[m_foveation.mode & 3].flags >> 2 & 3u));
}

// The key works as a button: setting it to 1 triggers one invalidation and the same exchange
// returns it to 0.
TEST_F(VPuzzleObjectSettingsTest, ReloadGeometryInvalidatesOnceAndReadsZeroAgain)
{
    KELog& log = KELog::Get();
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    // A serving renderer with one entity that has a root box: the
    // invalidation prints its node statistics.
    renderer.Streaming().isServerRenderer = 1;
    const int32_t source = renderer.SourceMan().CreateSource();
    renderer.GetSource(source)->dbCollectionIdx = 0;
    const int32_t entity = renderer.CreateEntity(source, 20);
    ASSERT_GE(entity, 0);
    renderer.GetEntity(entity)->rootAABB = {-8192, -8192, -8192, 8192, 8192, 8192};
    // A data node 128 m to 256 m from the origin on every axis is inside
    // the world box of 1024 m about the origin that is reloaded.
    KERendVolume::_RendKEVVGraphNode* far = nullptr;
    // The node is found by the lower corner of its box: 1 << 20 units at 8192 to the metre is 128
    // m.
    for (const _KEVVRenderer::RootSlot& slot : renderer.GetEntity(entity)->rootSlots)
        if (slot.box.minX == 1 << 20 && slot.box.minY == 1 << 20 && slot.box.minZ == 1 << 20)
            far = slot.node;
    ASSERT_NE(far, nullptr);
    // Gives the node a status that the invalidation has to change; the check below looks for that
    // change.
    far->SetStatus(KERendVolume::NODE_STATUS_DATA);
    // This exchange comes before the capture, so nothing it prints is counted.
    Object().UpdateSettingsFromUi();
    kvtest::KvOutCapture capture;
    log.SetValue("DevRend/Reload Geometry", 1.0f);
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(log.GetValue("DevRend/Reload Geometry", -1.0f), 0.0f);
    EXPECT_EQ(far->GetStatus(), KERendVolume::NODE_STATUS_INVALIDATED);
    EXPECT_TRUE(renderer.Params().reloadGeometryRequest);
    // The request is cleared by hand. The three idle exchanges after it would print the statistics
    // again if the key had stayed at 1.
    renderer.Params().reloadGeometryRequest = false;
    for (int frame = 0; frame < 3; ++frame)
        Object().UpdateSettingsFromUi();
    const std::string printed = capture.Text();
    size_t count = 0;
    // Searching on from at + 1 steps past the match just found; starting at the same position
    // would find it forever.
    for (size_t at = printed.find("node hierarchy stats after invalidate"); at != std::string::npos;
         at = printed.find("node hierarchy stats after invalidate", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    renderer.Streaming().isServerRenderer = 0;
}

TEST_F(VPuzzleObjectSettingsTest, TheShadowSummaryIsStoredAtMostEveryThreeTenthsOfASecond)
{
    ke::studio::ShadowSummary shadows;
    shadows.enabled = true;
    shadows.quality = 3;
    shadows.cascades = 3;
    shadows.voxelsPerTexel = 1.0f;
    shadows.mapSize = 2048;
    EXPECT_EQ(ke::studio::ShadowSummaryText(shadows),
              "Shadows:\nEnabled:1\nQuality:3\nMaps:3\nVoxel/Texel:1.00\nMap Size:2048");

    KELog& log = KELog::Get();
    // Stores the summary at app time 1.0, from which the interval is measured.
    Object().UpdateSettingsFromUi();
    const std::string first = log.GetString("Renderer/Shadows/Summary");
    EXPECT_EQ(first.rfind("Shadows:\nEnabled:", 0), 0u) << first;
    // Replacing the text makes the next store visible. At 1.2 the replacement must still stand,
    // and at 1.3 the summary must be back.
    log.SetString("Renderer/Shadows/Summary", "");
    ke::FrameBudget::Get().appTime += 0.2;
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(log.GetString("Renderer/Shadows/Summary"), "");
    ke::FrameBudget::Get().appTime += 0.1;
    Object().UpdateSettingsFromUi();
    EXPECT_EQ(log.GetString("Renderer/Shadows/Summary"), first);
}

TEST(LProbeParamsTest, TheProbeRecordAndItsText)
{
    // The first four fields are passed on in order and the fifth is left out. 65535 must stay
    // positive, where a signed 16-bit step would turn it into -1.
    const KERendVolume::_LProbeDesc desc{300, 7, 65535, 7, 0xFF};
    const std::array<int32_t, 4> params = ke::studio::LProbeShaderParams(desc);
    EXPECT_EQ(params, (std::array<int32_t, 4>{300, 7, 65535, 7}));
    EXPECT_EQ(ke::studio::LProbeParamText(params, false), "(300,7,65535,7)");
    EXPECT_EQ(ke::studio::LProbeParamText(params, true), "(300,7,65535,7)\n");
}

TEST_F(VPuzzleObjectSettingsTest, TheDefaultProbesFillEverySlotAndTheFirstCallPrintsThem)
{
    auto& params = ke::renderer::GetShaderGlobals().lightProbeParams;
    // Cleared so that a zero afterwards shows that the call wrote nothing. The globals are
    // process-wide, hence the second clearing at the end.
    params = {};
    // No lighting yet: nothing is written.
    Object().SetDefaultLProbeParams();
    EXPECT_EQ(params[0][3], 0.0f);

    // The fixture's scene was built with false as second argument; this one needs the light probe
    // agent. References into the old scene end here.
    m_scene.reset();
    m_scene.emplace(true, true);
    m_scene->AllocVRAMResources(false);
    ASSERT_NE(m_scene->GetLightprobeAgent(), nullptr);
    KERendVolume::_LProbeTexture& block = m_scene->GetLightprobeAgent()->Block();
    const int32_t size[3] = {32, 32, 32};
    ASSERT_GE(block.SetUp(nullptr, size, 0, nullptr), 0);
    ASSERT_GE(block.AllocDefaultProbes().spec, 0);
    const std::array<int32_t, 4> spec = ke::studio::LProbeShaderParams(block.SpecDesc());
    const std::array<int32_t, 4> diff = ke::studio::LProbeShaderParams(block.DiffDesc());
    // Were the two records equal, the slot check below could not tell a swapped pair from a
    // correct one.
    ASSERT_NE(spec, diff);

    kvtest::KvOutCapture capture;
    // Both calls fall inside the capture, and the text expected below holds the message once, so
    // the second call must print nothing.
    Object().SetDefaultLProbeParams();
    Object().SetDefaultLProbeParams();
    // Even slots hold the spec record and odd slots the diff record, with the integers stored as
    // floats.
    for (size_t slot = 0; slot < params.size(); ++slot)
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(params[slot][i], float(slot % 2 == 0 ? spec[i] : diff[i])) << slot << " " << i;
    EXPECT_EQ(capture.Text(), "VPuzzleObject::SetDefaultLProbeParams: (pos, res) \tspec: " +
                                  ke::studio::LProbeParamText(spec, false) +
                                  "\n\tdiff: " + ke::studio::LProbeParamText(diff, true));
    params = {};
}
} // namespace
