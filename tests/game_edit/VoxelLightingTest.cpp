// Voxel lighting: lights in order until the first disabled one, normals
// facing away, alternate colours, shadow cascades, ambient, fog, the final
// clamp, and the random draws each light consumes.

#include "game_edit/VoxelLighting.h"

#include "kv_t/RandTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{
using Pen = _KvVPlotterHead::Pen;

KvLight Light(KvVec3f colour, KvVec3f direction = {0, -1, 0})
{
    KvLight l;
    l.flags = KvLight::kEnabled;
    l.color = colour;
    l.direction = direction;
    return l;
}

struct Scene
{
    std::vector<KvLight> lights;
    KvLightSet set;
    Pen pen;
    KvVec3f Shade(const KvVec3f& base, KvLightRandom& random, bool normals, bool shadows, KvVec3i at = {0, 0, 0})
    {
        set.count = int32_t(lights.size());
        set.lights = lights.data();
        return ShadeVoxel(pen, set, base, at, at, {0, 1, 0}, {0, 1, 0}, random, normals, shadows, 0.0f);
    }
};

void ExpectColour(const KvVec3f& got, const KvVec3f& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}
} // namespace

TEST(VoxelLightingTest, LightsAddInOrderUntilTheFirstDisabledOne)
{
    Scene s;
    s.lights = {Light({0.5f, 0.25f, 0.1f}), Light({0.2f, 0.2f, 0.2f}), Light({1, 1, 1})};
    s.lights[0].ambient = {0.1f, 0.1f, 0.1f};
    s.lights[1].flags = 0;
    KvLightRandom random;
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, false), {0.3f, 0.175f, 0.1f}, "flat");
    // One light reached the draws: two of them.
    EXPECT_EQ(random.cursor, 2);
    EXPECT_EQ(random.period, 4007);

    // Facing away: nothing added, the draws still made.
    s.lights[1].flags = KvLight::kEnabled;
    s.lights[1].direction = {0, 1, 0};
    KvLightRandom r2;
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, r2, true, false), {0.3f + 0.5f, 0.175f + 0.5f, 0.1f + 0.5f}, "normals");
    EXPECT_EQ(r2.cursor, 6);

    // Alternate colours: only lights that have one, in it, and only they draw.
    s.pen.useAltLightColors = 1;
    s.lights[2].flags |= KvLight::kHasAltColor;
    s.lights[2].altColor = {0, 0.4f, 0};
    KvLightRandom r3;
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, r3, false, false), {0.05f, 0.05f + 0.2f, 0.05f}, "alternate");
    EXPECT_EQ(r3.cursor, 2);
}

TEST(VoxelLightingTest, RandomDrawsWalkTheTableAndWrap)
{
    KvLightRandom r;
    EXPECT_EQ(r.Draw(), kvRandTable[0]);
    EXPECT_EQ(r.Draw(), kvRandTable[1]);
    r.cursor = 4006;
    EXPECT_EQ(r.Draw(), kvRandTable[4006]);
    EXPECT_EQ(r.Draw(), kvRandTable[0]);
    EXPECT_EQ(r.cursor, 1);
}

TEST(VoxelLightingTest, ShadowCascadesAndTheirGaps)
{
    // A 4 x 4 map over DC x and z in 0 .. 1024 (256 DC per texel), depth y.
    std::vector<int16_t> samples(16, 100);
    KvShadowMap map{};
    map.projection[0][0] = 1.0f / 256; // u = x / 256 texels
    map.projection[2][1] = 1.0f / 256; // v = z / 256
    map.projection[1][2] = 1.0f;       // depth = y
    map.width = map.height = 4;
    map.pitch = 4;
    map.samples = samples.data();
    Scene s;
    s.lights = {Light({1, 1, 1})};
    s.lights[0].cascades[0] = map;
    s.lights[0].cascadeCount = 1;
    KvLightRandom random;
    // Above the stored depth: in shadow; below: lit; off the map: lit.
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, true, {300, 150, 300}), {0, 0, 0}, "shadowed");
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, true, {300, 50, 300}), {0.5f, 0.5f, 0.5f}, "lit");
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, true, {5000, 150, 300}), {0.5f, 0.5f, 0.5f}, "off");
    // At the edge of the voxel space the blended sample point rounds to 2^31
    // as a float: it still lies off the map.
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, true, {INT32_MAX, 150, INT32_MIN}), {0.5f, 0.5f, 0.5f},
                 "edge");
    // A cascade without samples is passed over: the light is full.
    s.lights[0].cascades[0].samples = nullptr;
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, true, {300, 150, 300}), {0.5f, 0.5f, 0.5f}, "none");
}

TEST(VoxelLightingTest, FogAndTheFinalClamp)
{
    Scene s;
    s.lights = {Light({3, 1, 0})};
    KvLightRandom random;
    // Black stays black; a channel above 1 is clamped.
    ExpectColour(s.Shade({0, 0, 0}, random, false, false), {0, 0, 0}, "black");
    ExpectColour(s.Shade({0.5f, 0.5f, 0.5f}, random, false, false), {1, 0.5f, 0}, "clamped");
    // Strength 0 leaves the colour; strength 1 far from the centre is the fog.
    s.set.fog.color = {0.2f, 0.3f, 0.4f};
    s.set.fog.params = {{0, 0, 0}, {0.01f, 0.01f, 0.01f}, 2.0f, 0.0f};
    ExpectColour(s.Shade({0.2f, 0.2f, 0.2f}, random, false, false, {500, 0, 0}), {0.6f, 0.2f, 0}, "no fog");
    s.set.fog.params.strength = 1.0f;
    ExpectColour(s.Shade({0.2f, 0.2f, 0.2f}, random, false, false, {500, 0, 0}), {0.2f, 0.3f, 0.4f}, "fog");
    // Half way at the exponent 2: the distance's square.
    ExpectColour(s.Shade({0.2f, 0.2f, 0.2f}, random, false, false, {50, 0, 0}),
                 {0.6f * 0.75f + 0.2f * 0.25f, 0.2f * 0.75f + 0.3f * 0.25f, 0.4f * 0.25f}, "half");
}
