/*
 * Drives the studio's developer render settings through the process-wide KELog registry and checks
 * what arrives in the renderer, the shader globals and the light record. Fixture tests write
 * values with Set, call an apply function or ComputeMainProjection, and read the outcome from the
 * fixture's own fields or from the renderer's globals. Those fields carry state from one call to
 * the next, so the order of steps inside a test matters. SetUp and TearDown put the registry back
 * between tests. The last test stands apart: it parses command lines into the start-up render
 * modes.
 */
#include "Studio/App/DevRenderSettings.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Renderer/Light.h"
#include "Renderer/LightData.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>

namespace
{
using ke::studio::detail::ShadowFields;

// Holds each registry name that the fixture's tests set. A test that sets a further name must add
// it here, or its value carries over into the next test in the same process.
constexpr const char* kNames[] = {"Dev/EnableShadows", "Dev/ShadowQuality",   "Dev/ShadowIntensity",
                                  "Dev/SunAzimuth",    "Dev/SunAltitude",     "Dev/Fog/Density",
                                  "Dev/Fog/HeightOffset", "Dev/Fog/HeightFalloff", "DevRend/Z-Force",
                                  "DevRend/Z-Near",    "DevRend/Z-Far"};

class DevRenderSettingsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        for (const char* name : kNames)
            KELog::Get().SetValue(name, 0.0f);
        // The one value that starts above zero; it comes back as the fourth entry of the light
        // record's intervals.
        KELog::Get().SetValue("Dev/ShadowIntensity", 0.93f);
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use the
        // renderer without checking it.
        ASSERT_TRUE(MakeRenderer());
    }
    void TearDown() override
    {
        // The fixture and the renderer's global each own a share of the target. Both let go before
        // the base class tears down; the global share would otherwise outlive the fixture and show
        // up in the next test.
        target.reset();
        ke::renderer::CascadeShadowMapTarget().reset();
        for (const char* name : kNames)
            KELog::Get().SetValue(name, 0.0f);
        RendererFixture::TearDown();
    }

    // Refers to the fixture's members instead of copying them, so whatever an apply function
    // writes can be read from applied, cascades, size and target afterwards.
    ShadowFields Fields() { return {applied, cascades, size, voxelsPerTexel, target}; }
    void Apply() { ke::studio::detail::ApplyDevRenderSettings(*renderer, Fields(), ibl, background, modes); }
    static void Set(const char* name, float value) { KELog::Get().SetValue(name, value); }

    // Starts below the lowest level, 0, so that even level 0 counts as new and gets its target
    // made.
    int32_t applied = -1;
    int32_t cascades = 1;
    int32_t size = 2048;
    float voxelsPerTexel = 2.0f;
    std::shared_ptr<ke::renderer::RenderTarget> target;
    bool ibl = false;
    // Doubles as the fog colour: 255 / 255 gives 1.0 for red and 51 / 255 gives 0.2 for blue.
    std::array<uint8_t, 4> background{255, 0, 51, 255};
    ke::studio::VoxelRenderModes modes;
};

TEST_F(DevRenderSettingsTest, ShadowQualityRemakesTheTargetOnlyForANewValidLevel)
{
    Set("Dev/ShadowQuality", 3.0f);
    ke::studio::detail::ApplyShadowQuality(*renderer, Fields());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->name, "cascade_shadowmap_3");
    EXPECT_EQ(ke::renderer::CascadeShadowMapTarget(), target);
    // Keeps the level-3 target alive, so its address cannot be reused and the later comparison of
    // the two pointers means something. The renderer's list must drop the target even though this
    // reference remains.
    const auto first = target;

    Set("Dev/ShadowQuality", 4.7f); // truncated to 4
    ke::studio::detail::ApplyShadowQuality(*renderer, Fields());
    ASSERT_TRUE(target);
    EXPECT_EQ(target->name, "cascade_shadowmap_4");
    EXPECT_EQ(target->width, 4096u);
    EXPECT_EQ(target->height, 4096u);
    EXPECT_EQ(target->layerTargets.size(), 3u);
    EXPECT_EQ(applied, 4);
    EXPECT_EQ(cascades, 3);
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(voxelsPerTexel, 2.0f);
    ASSERT_EQ(renderer->renderTargets.size(), 1u); // the level-3 target is gone
    EXPECT_EQ(renderer->renderTargets[0], target);
    EXPECT_NE(first, target);
    EXPECT_EQ(ke::studio::GetShadowSummary().quality, 4);
    EXPECT_EQ(ke::studio::GetShadowSummary().mapSize, 4096);

    const auto kept = target;
    // 6 is the first value past the last level, 5. NaN, the infinities and 1e10 have no int32_t
    // value, and converting them would be undefined in C++, so the range has to be checked on the
    // float. Each of them must leave level 4 and its target in place.
    for (const float invalid : {7.0f, -1.0f, 6.0f, std::numeric_limits<float>::quiet_NaN(), 1e10f, -1e10f,
                                std::numeric_limits<float>::infinity()})
    {
        Set("Dev/ShadowQuality", invalid);
        ke::studio::detail::ApplyShadowQuality(*renderer, Fields());
        EXPECT_EQ(target, kept) << invalid;
        EXPECT_EQ(applied, 4) << invalid;
        EXPECT_EQ(cascades, 3) << invalid;
        EXPECT_EQ(size, 4096) << invalid;
    }

    // The table's rows.
    const std::array<std::array<float, 3>, 6> rows{
        {{1, 1024, 2}, {1, 1024, 1}, {2, 2048, 2}, {3, 2048, 1}, {3, 4096, 2}, {3, 4096, 1}}};
    // Columns are cascades, map size and voxels per texel. Row 4, {3, 4096, 2}, is the one applied
    // above.
    for (int32_t level = 0; level < 6; ++level)
    {
        const auto* row = ke::studio::FindShadowQualityLevel(level);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(static_cast<float>(row->cascades), rows[level][0]);
        EXPECT_EQ(static_cast<float>(row->mapSize), rows[level][1]);
        EXPECT_EQ(row->voxelsPerTexel, rows[level][2]);
    }
}

TEST_F(DevRenderSettingsTest, FlagsFogAndShadowCascadesFollowTheValues)
{
    const uint64_t shadowsBit = 0x1, fogBit = 0x2;
    // The registry takes the renderer's state when it holds nothing else.
    Apply();
    EXPECT_FALSE(renderer->HasFlags(shadowsBit));
    EXPECT_EQ(KELog::Get().GetValue("Dev/EnableShadows", -1.0f), 0.0f);

    // Fog is still off at 0.001 and on at 0.002, so a density above zero is not enough by itself.
    Set("Dev/Fog/Density", 0.001f);
    Apply();
    EXPECT_FALSE(renderer->HasFlags(fogBit));
    Set("Dev/Fog/Density", 0.002f);
    Set("Dev/Fog/HeightOffset", 3.0f);
    Set("Dev/Fog/HeightFalloff", 0.5f);
    Apply();
    EXPECT_TRUE(renderer->HasFlags(fogBit));
    const ke::renderer::ShaderGlobals& globals = ke::renderer::GetShaderGlobals();
    // The shader's order is density, falloff, offset, which differs from the order in which the
    // values were set.
    EXPECT_EQ(globals.fogParams, (std::array<float, 3>{0.002f, 0.5f, 3.0f}));
    EXPECT_FLOAT_EQ(globals.fogColor[0], 1.0f);
    EXPECT_FLOAT_EQ(globals.fogColor[2], 0.2f);

    // One cascade: the shaders get three depths of 1. The sun's position
    // reaches the shaders' light record with its cascades.
    ke::renderer::DirectionalLight& sun = ke::renderer::GetDirectionalLight();
    // The sun is shared by the whole process, so its position is saved here and restored right
    // after Apply, before an ASSERT could leave the test. The light record still holds {1, 2, 3}
    // afterwards because it has its own copy.
    const TVector3<float> sunPosition = sun.position;
    sun.position = {1.0f, 2.0f, 3.0f};
    Set("Dev/EnableShadows", 1.0f);
    // At 90 degrees the sun stands straight overhead and its light points down, hence a direction
    // with y = -1.
    Set("Dev/SunAltitude", 90.0f);
    Apply();
    sun.position = sunPosition;
    EXPECT_TRUE(renderer->HasFlags(shadowsBit));
    // The quality is still 0 from SetUp, which selects the row {1, 1024, 2}: one shadow context
    // with a 1024 x 1024 viewport.
    EXPECT_EQ(target->name, "cascade_shadowmap_0");
    ASSERT_EQ(renderer->shadowContexts.size(), 1u);
    EXPECT_EQ(renderer->shadowContexts[0].viewport, (ke::renderer::Context::Viewport{0, 0, 1024, 1024}));
    // A reference, not a copy: the two-cascade checks further down read the values of the later
    // Apply through it.
    const auto& light = ke::renderer::GetLightData();
    EXPECT_EQ(light.intervals, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.93f}));
    EXPECT_NEAR(light.lightDir.y, -1.0f, 1e-6f);
    EXPECT_EQ(light.lightPos, (TVector3<float>{1.0f, 2.0f, 3.0f}));

    // Two cascades: the second depth becomes 1 and a third 1 follows.
    const TMatrix4<float> identity;
    // Gives the current view a real perspective, near 0.5 and far 2000, so that the first of two
    // cascades ends short of the far plane and its split falls below 1.
    renderer->contextStack.back()[0] =
        ke::renderer::Context({0, 0, 800, 600}, identity, ke::CameraProjection(0.5f, 2000.0f, 60.0f, 1.0f).GetMatrix(),
                              identity);
    Set("Dev/ShadowQuality", 2.0f);
    Apply();
    ASSERT_EQ(renderer->shadowContexts.size(), 2u);
    ASSERT_EQ(light.cascadeSplits.size(), 3u);
    EXPECT_LT(light.cascadeSplits[0], 1.0f);
    EXPECT_EQ(light.cascadeSplits[1], 1.0f);
    EXPECT_EQ(light.cascadeSplits[2], 1.0f);

    // A value of 0.2 counts as off, and the flag set by the earlier Apply is taken away again.
    Set("Dev/EnableShadows", 0.2f);
    Apply();
    EXPECT_FALSE(renderer->HasFlags(shadowsBit));
}

TEST_F(DevRenderSettingsTest, StartUpModesSetTheirFlagsAndNeverClearThem)
{
    struct Case
    {
        int32_t pbr;
        int32_t grouping;
        bool ibl;
        uint64_t flags;
    };
    // PBR alone gives 0x18, and image-based lighting adds 0x20 only together with PBR. Grouping 1
    // and 2 both give 0x80; an unset mode, -1, gives nothing.
    for (const Case& c : {Case{0, 0, true, 0x0}, Case{1, 0, false, 0x18}, Case{1, 0, true, 0x38},
                          Case{0, 1, false, 0x80}, Case{0, 2, true, 0x80}, Case{-1, -1, true, 0x0}})
    {
        // Cleared by hand, so that no case sees the flags of the one before it.
        renderer->stateFlags = 0;
        modes = {c.pbr, c.grouping};
        ibl = c.ibl;
        Apply();
        // 0xB8 is 0x18, 0x20 and 0x80 together; the mask keeps the shadow and fog bits out of the
        // comparison.
        EXPECT_EQ(renderer->stateFlags & 0xB8, c.flags) << c.pbr << " " << c.grouping;
    }
}

TEST_F(DevRenderSettingsTest, TheMainProjectionsPlanes)
{
    using ke::studio::detail::ComputeMainProjection;
    ke::studio::detail::MainProjectionInput input;
    input.viewportWidth = 1600.0f;
    input.viewportHeight = 800.0f;
    ke::CameraProjection projection = ComputeMainProjection(input);
    EXPECT_EQ(projection.GetNear(), 0.5f);
    EXPECT_EQ(projection.GetFar(), 2000.0f);
    EXPECT_EQ(projection.GetFovY(), 60.0f);
    EXPECT_EQ(projection.GetAspectRatio(), 2.0f);

    // A voxel range (grid units, 2^13 per metre) pulls the near plane in
    // and the far plane out, never beyond 2000 m.
    input.depthLower = 8192.0f;         // 1 m: near 0.25
    input.depthUpper = 8192.0f * 1.0e5f; // far 150 km
    projection = ComputeMainProjection(input);
    EXPECT_EQ(projection.GetNear(), 0.25f);
    EXPECT_EQ(projection.GetFar(), 2000.0f);

    // Forced planes win over the voxel range, which is still set in the input, and are taken as
    // given.
    Set("DevRend/Z-Force", 1.0f);
    Set("DevRend/Z-Near", 0.1f);
    Set("DevRend/Z-Far", 100.0f);
    projection = ComputeMainProjection(input);
    EXPECT_EQ(projection.GetNear(), 0.1f);
    EXPECT_EQ(projection.GetFar(), 100.0f);

    ke::CameraProjection thumbnail(2.0f, 50.0f, 30.0f, 1.0f);
    // The input stores only a pointer, so the matrix needs a name and must live until the call is
    // done.
    const TMatrix4<float> matrix = thumbnail.GetMatrix();
    input.thumbnailProjection = &matrix;
    projection = ComputeMainProjection(input);
    // The thumbnail wins although Z-Force is still 1. Its planes are worked back out of the
    // matrix, so they match only within a tolerance.
    EXPECT_NEAR(projection.GetNear(), 2.0f, 1e-3f);
    EXPECT_NEAR(projection.GetFar(), 50.0f, 0.1f);

    // Without a usable view the main camera's projection is kept.
    input.thumbnailProjection = nullptr;
    // Undoes the earlier overrides; a forced range left in the registry would hide the camera's
    // own planes.
    Set("DevRend/Z-Force", 0.0f);
    input.depthUpper = 0.0f;
    input.mainCamera = ke::CameraProjection(1.0f, 500.0f, 45.0f, 1.5f);
    input.viewportWidth = 0.0f;
    projection = ComputeMainProjection(input);
    EXPECT_EQ(projection.GetFar(), 500.0f);
    EXPECT_EQ(projection.GetAspectRatio(), 1.5f);
    // The render size alone would give 1000 / 500 = 2.0, so 0.75 shows that the scene camera's
    // ratio takes precedence.
    input.useUIViewRect = false;
    input.renderWidth = 1000.0f;
    input.renderHeight = 500.0f;
    const ke::CameraProjection scene(0.3f, 900.0f, 70.0f, 0.75f);
    input.sceneCamera = &scene;
    projection = ComputeMainProjection(input);
    EXPECT_EQ(projection.GetAspectRatio(), 0.75f); // the scene camera's own
    EXPECT_EQ(projection.GetFar(), 900.0f);
}
} // namespace

// A server always has both modes (absent: 0); a client only those its
// command line gives, the others stay unset (-1) for its server's.
TEST(VoxelRenderModesTest, StartUpReadsTheCommandLineBySide)
{
    using ke::studio::VoxelRenderModes;
    // The expected pair is PBR mode, then grouping. A bare --pbr reads as 1, so on a client it
    // gives {1, -1}.
    const struct
    {
        const char* options;
        bool server;
        VoxelRenderModes expected;
    } cases[] = {
        {"", true, {0, 0}},
        {"--pbr --kevvrend-ra-sibling-grouping 2", true, {1, 2}},
        {"--kevvrend-ra-sibling-grouping 1", true, {0, 1}},
        {"", false, {-1, -1}},
        {"--pbr", false, {1, -1}},
        {"--kevvrend-ra-sibling-grouping 2", false, {-1, 2}},
    };
    for (const auto& c : cases)
    {
        const ke::CommandLine options(c.options, "kelvora");
        const VoxelRenderModes modes = ke::studio::ReadVoxelRenderModes(options, c.server);
        EXPECT_EQ(modes.pbrMode, c.expected.pbrMode) << c.options << " " << c.server;
        EXPECT_EQ(modes.raSiblingGrouping, c.expected.raSiblingGrouping) << c.options << " " << c.server;
    }
}
