/*
 * Checks how a light probe's texel cube is filled, from packing a colour into 32 bits to releasing
 * the probe references a segment holds. The compiler tests put a recording tracer in place of a
 * real one, trace the outer shell of a cube, rebuild the inner shells from it and then derive a
 * diffuse cube, comparing texels at each stage. Texels start out with a marker value, so a skipped
 * texel can be told from a written one. The tracer slot, the once-only messages and the probe
 * table are shared by the process, so tests reset what they depend on.
 */
#include "kvRendKEVV/KEVVLightProbeCompiler.h"

#include "Support/EglEtc2.h"
#include "kvRendKEVV/KEVVLightProbeLUT.h"
#include "kvRendKEVV/KEVVLightProbeTestSupport.h"
#include "kvRendKEVV/KEVVLightProbeTracer.h"
#include "kvRendKEVV/KEVVVram.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/tSampleAttrTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
// Colours every ray by its direction (or a constant) and keeps the rays it saw.
class RecordingTracer : public IRayTracer
{
public:
    bool byDirection = false;
    float colour[3] = {0.4f, 0.6f, 0.8f};
    // Holds the last batch only, since each Trace call replaces it; the tests that count rays rely
    // on a whole shell arriving in one batch.
    std::vector<_KERaytraceRay> seen;

    int32_t Trace(_KERaytraceRay* rays, int32_t count, const void*) override
    {
        // The copy must come before the loop: the colour is handed back in the ray's origin, which
        // overwrites the start position the tests want to inspect.
        seen.assign(rays, rays + count);
        for (int32_t i = 0; i < count; ++i)
        {
            // By direction: red from above, green from below, well below the cap after a cosine sum.
            const float up = rays[i].dir[1];
            // For a unit direction red and green stay within 0.1 to 0.5, so even multiplied by
            // pi/2 the brightest is about 0.79 and no channel saturates.
            const float lit[3] = {0.3f + 0.2f * up, 0.3f - 0.2f * up, 0.3f};
            for (int32_t k = 0; k < 3; ++k)
                rays[i].origin[k] = byDirection ? lit[k] : colour[k];
        }
        return 0;
    }
};

// GoogleTest builds a new fixture for each test, so the tracer starts with the constant colour and
// no recorded rays, while the sample lookup table is built once for the suite.
class KEVVLightProbeCompilerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The guard lives until this function returns, so the directions are filled and the table
        // is built while it is held.
        kvtest::HUSetEntriesGuard guard;
        kvtest::FillSpiralDirections();
        _LProbeSampleLUT::Get().Build(false);
    }
    void SetUp() override
    {
        // The tracer has to be installed before a test traces, and the message state cleared,
        // because warnings are printed once and a test comparing exact output would otherwise
        // depend on which tests ran earlier.
        _KERaytrace::Install(&tracer);
        _KERaytrace::ResetMessagesForTest();
        _LProbeCompiler::ResetWarningsForTest();
    }
    // The installed pointer refers to a member of this fixture, so it is withdrawn before the
    // fixture is destroyed.
    void TearDown() override { _KERaytrace::Install(nullptr); }

    // Returns a cube in which only the traced shell is written; interior texels still hold the
    // marker until ReconstructSpecLProbe runs.
    std::vector<uint32_t> Trace(int32_t res, const int32_t position[3] = kHigh)
    {
        std::vector<uint32_t> texels(res * res * res, kUntouched);
        _LProbeCompiler::RaytraceLProbe(position, 13, texels.data(), res, 0, nullptr);
        return texels;
    }

    // Its low two bits are 3, while traced texels carry alpha 0 in those bits, so a traced colour
    // cannot be mistaken for the marker.
    static constexpr uint32_t kUntouched = 0xDEADBEEF;
    // About a million units up, so that a ray going straight down still starts far above the
    // height floor of 512 and is not raised.
    static constexpr int32_t kHigh[3] = {0, 1 << 20, 0};
    RecordingTracer tracer;
};

// Tells whether texel i lies on the surface of a centred cube of edge shell inside a cube of edge
// n. With n = 7 and shell = 5, lo is 1 and hi is 5. Index 178 splits into x = 3, y = 4, z = 3,
// which is inside that cube but on none of its faces, so the result is false.
bool OnShell(int32_t n, int32_t shell, int32_t i)
{
    const int32_t lo = (n - shell) / 2, hi = lo + shell - 1;
    const int32_t x = i % n, y = i / n % n, z = i / (n * n);
    const bool inside = x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi;
    return inside && (x == lo || x == hi || y == lo || y == hi || z == lo || z == hi);
}

TEST(KEVVLightProbeTexelTest, EncodingKeepsChannelsInTheirBits)
{
    EXPECT_EQ(LProbeEncodeTexel({1.0f, 0.0f, 0.0f, 0.0f}), 1023u << 22);
    EXPECT_EQ(LProbeEncodeTexel({0.0f, 1.0f, 0.0f, 0.0f}), 1023u << 12);
    EXPECT_EQ(LProbeEncodeTexel({0.0f, 0.0f, 1.0f, 1.0f}), (1023u << 2) | 3u);
    // Out of range, negative and NaN colours stay inside their channel.
    EXPECT_EQ(LProbeEncodeTexel({7.0f, -1.0f, std::nanf(""), 0.5f}), (1023u << 22) | 2u);
    // The tolerance of half a step demands rounding: 0.25 scales to 255.75, and cutting that to
    // 255 would miss by three quarters of a step. Alpha 1/3 is exactly level 1 of 3, so it must
    // come back unchanged.
    const LProbeColour c = LProbeDecodeTexel(LProbeEncodeTexel({0.25f, 0.5f, 0.75f, 1.0f / 3}));
    EXPECT_NEAR(c.r, 0.25f, 0.5f / 1023);
    EXPECT_NEAR(c.g, 0.5f, 0.5f / 1023);
    EXPECT_NEAR(c.b, 0.75f, 0.5f / 1023);
    EXPECT_FLOAT_EQ(c.a, 1.0f / 3);
}

// Cross-checks the packing against an independent reader, so an encoder and decoder that agreed on
// a wrong layout would still be caught.
TEST(KEVVLightProbeTexelTest, MesaReadsTheTexelsAsRgb10A2)
{
    const ke::test::EglEtc2Decoder gl;
    if (!gl.Ready())
        FAIL() << "needs EGL surfaceless with Mesa's llvmpipe (packages libegl-dev, libgl-dev)";
    const std::vector<LProbeColour> colours = {
        {1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.4f, 0.6f, 0.8f, 1.0f / 3}};
    std::vector<uint32_t> texels;
    for (const LProbeColour& c : colours)
        texels.push_back(LProbeEncodeTexel(c));
    const auto read = gl.ReadRgb10A2(texels);
    ASSERT_TRUE(read.has_value());
    for (size_t i = 0; i < colours.size(); ++i)
    {
        EXPECT_NEAR((*read)[i * 4 + 0], colours[i].r, 1.0f / 1023) << i;
        EXPECT_NEAR((*read)[i * 4 + 1], colours[i].g, 1.0f / 1023) << i;
        EXPECT_NEAR((*read)[i * 4 + 2], colours[i].b, 1.0f / 1023) << i;
        // Two alpha bits give the levels 0, 1/3, 2/3 and 1, so half a step is 1/6.
        EXPECT_NEAR((*read)[i * 4 + 3], colours[i].a, 1.0f / 6) << i;
    }
}

// Uses no fixture, so it clears the message state and removes the tracer itself. With no tracer
// installed a bad count still gives the range message, which shows that the count is checked
// first.
TEST(KEVVLightProbeTracerTest, BatchLimitsAndMissingTracer)
{
    _KERaytrace::ResetMessagesForTest();
    _KERaytrace::Install(nullptr);
    _KERaytraceRay ray{};
    kvtest::KvOutCapture out;
    EXPECT_EQ(_KERaytrace::TraceRaysGlobal(&ray, 0, nullptr), -1);
    EXPECT_EQ(_KERaytrace::TraceRaysGlobal(&ray, 1025, nullptr), -1);
    // Both calls fail but only the first is reported; the call with 1025 rays adds nothing to the
    // output.
    EXPECT_EQ(out.Text(), "Error: Raytrace started with 0 rays (must be within <1, 1024>), job_size=53808B.. \n");
    out.Clear();
    // Clearing the capture does not rearm the range message. The missing tracer has a once-only
    // message of its own, so two failing calls give one line.
    EXPECT_EQ(_KERaytrace::TraceRaysGlobal(&ray, 1, nullptr), -1);
    EXPECT_EQ(_KERaytrace::TraceRaysGlobal(&ray, 1, nullptr), -1);
    EXPECT_EQ(out.Text(), "Error: _KERaytrace::TraceRaysGlobal: No ray tracer installed.\n");
}

TEST_F(KEVVLightProbeCompilerTest, TracesOneRayPerSurfaceTexel)
{
    // The count is res cubed less the interior (res - 2) cubed: for 7 that is 343 - 125 = 218, for
    // 8 it is 512 - 216 = 296.
    const int32_t rays[4][2] = {{3, 26}, {4, 56}, {7, 218}, {8, 296}};
    for (const auto& [res, count] : rays)
    {
        const std::vector<uint32_t> texels = Trace(res);
        ASSERT_EQ(static_cast<int32_t>(tracer.seen.size()), count) << res;
        const uint32_t expected = LProbeEncodeTexel({0.4f, 0.6f, 0.8f, 0.0f});
        for (int32_t i = 0; i < res * res * res; ++i)
            EXPECT_EQ(texels[i], OnShell(res, res, i) ? expected : kUntouched) << res << ": " << i;
        for (const _KERaytraceRay& ray : tracer.seen)
        {
            EXPECT_NEAR(ray.dir[0] * ray.dir[0] + ray.dir[1] * ray.dir[1] + ray.dir[2] * ray.dir[2], 1.0f, 1e-6f);
            EXPECT_EQ(ray.maxDist, 327680.0f);
            EXPECT_EQ(ray.start, 4096.0f);
        }
    }
    // Shell order: the first ray goes to texel (0, 0, 0), offset 0.1 texel spacing along its direction.
    Trace(7);
    const float spacing = 8192.0f / 7;
    // The corner lies three texels from the centre on each axis, so its offset is 3 x 0.1 x
    // 1170.3, about 351 units. The height gets a wider tolerance because floats just below 2^20
    // are 1/16 apart.
    EXPECT_NEAR(tracer.seen[0].origin[0], -0.3f * spacing, 1e-3f);
    EXPECT_NEAR(tracer.seen[0].origin[1], (1 << 20) - 0.3f * spacing, 1e-1f);
}

TEST_F(KEVVLightProbeCompilerTest, RaysStartingBelowTheHeightFloorAreRaised)
{
    const int32_t high[3] = {100, 1 << 20, 200};
    Trace(3, high);
    // A copy is needed, as the next trace replaces the recorded rays.
    const std::vector<_KERaytraceRay> unraised = tracer.seen;
    // Low enough that each ray needs raising: the one pointing straight up starts near -5000 + 273
    // + 4096 = -631, still below 512.
    const int32_t low[3] = {100, -5000, 200};
    Trace(3, low);
    for (size_t r = 0; r < tracer.seen.size(); ++r)
    {
        const _KERaytraceRay& ray = tracer.seen[r];
        // The start point sits on the floor (512 DC), the ray parallel to the unraised one.
        EXPECT_NEAR(ray.origin[1] + ray.dir[1] * ray.start, 512.0f, 1e-2f) << r;
        // Raising moves a ray vertically only, so its x origin and its direction must match the
        // unraised ray exactly.
        EXPECT_EQ(ray.origin[0], unraised[r].origin[0]);
        EXPECT_EQ(ray.dir[1], unraised[r].dir[1]);
    }
}

// Passing false as the third argument resamples the inner shells from the traced one. Resampling a
// constant must give the same constant, with one step of slack for rounding in the 10-bit
// channels.
TEST_F(KEVVLightProbeCompilerTest, AConstantProbeWithADiffusePartnerKeepsItsColourEverywhere)
{
    const uint32_t expected = LProbeEncodeTexel({0.4f, 0.6f, 0.8f, 0.0f});
    for (int32_t res : {3, 7, 8})
    {
        std::vector<uint32_t> texels = Trace(res);
        _LProbeCompiler::ReconstructSpecLProbe(texels.data(), res, false, 0);
        for (int32_t i = 0; i < res * res * res; ++i)
        {
            const LProbeColour got = LProbeDecodeTexel(texels[i]);
            EXPECT_NEAR(got.r, 0.4f, 1.0f / 1023) << res << ": " << i;
            EXPECT_NEAR(got.g, 0.6f, 1.0f / 1023) << res << ": " << i;
            EXPECT_NEAR(got.b, 0.8f, 1.0f / 1023) << res << ": " << i;
            EXPECT_EQ(texels[i] & 3, 0u);
        }
        // The corner belongs to the traced shell, which reconstruction leaves alone, so it is
        // compared without tolerance.
        EXPECT_EQ(texels[0], expected);
    }
    // A 4^3 probe has no inner shell to rebuild.
    std::vector<uint32_t> four = Trace(4);
    _LProbeCompiler::ReconstructSpecLProbe(four.data(), 4, false, 0);
    // Texels (1, 1, 1) and (2, 2, 2) are opposite corners of the 2^3 interior, which keeps the
    // marker.
    EXPECT_EQ(four[1 + 4 + 16], kUntouched);
    EXPECT_EQ(four[2 + 8 + 32], kUntouched);
}

TEST_F(KEVVLightProbeCompilerTest, WithoutADiffusePartnerTheInnermostShellIsACosineSumOfPassZero)
{
    tracer.byDirection = true;
    std::vector<uint32_t> texels = Trace(7);
    // True selects the cosine sum for the 3-shell; the second cube, rebuilt with false, is the
    // baseline to compare against.
    _LProbeCompiler::ReconstructSpecLProbe(texels.data(), 7, true, 0);
    std::vector<uint32_t> resampled = Trace(7);
    _LProbeCompiler::ReconstructSpecLProbe(resampled.data(), 7, false, 0);
    // The 5-shell is resampled either way; the 3-shell differs.
    int32_t differing = 0;
    for (int32_t i = 0; i < 343; ++i)
    {
        if (OnShell(7, 5, i))
        {
            EXPECT_EQ(texels[i], resampled[i]) << i;
        }
        if (OnShell(7, 3, i) && texels[i] != resampled[i])
            ++differing;
        EXPECT_NE(texels[i], kUntouched) << i;
    }
    // 27 texels less the centre: the whole 3-shell must differ from the resampled version.
    EXPECT_EQ(differing, 26);
    // Up is brighter than down, and the cosine sum keeps that.
    EXPECT_GT(LProbeDecodeTexel(texels[3 + 7 * 4 + 49 * 3]).r, LProbeDecodeTexel(texels[3 + 7 * 2 + 49 * 3]).r);

    // Darkening and pass 1 rebuild the 5-shell and the centre, not the 3-shell.
    const std::vector<uint32_t> before = texels;
    _LProbeCompiler::DarkenSpecLProbeBottom(texels.data(), 7, 0.0f, 1.0f);
    // Pass 1 has to follow the darkening to carry it inwards, while the 3-shell must keep the
    // light that pass 0 gathered before it.
    _LProbeCompiler::ReconstructSpecLProbe(texels.data(), 7, true, 1);
    int32_t changed5 = 0;
    for (int32_t i = 0; i < 343; ++i)
    {
        if (OnShell(7, 3, i))
        {
            EXPECT_EQ(texels[i], before[i]) << i;
        }
        if (OnShell(7, 5, i) && texels[i] != before[i])
            ++changed5;
    }
    // Only some texels of the 5-shell need to change, as the darkening touches the bottom face
    // alone.
    EXPECT_GT(changed5, 0);
}

// The diffuse cube is gathered from a finished specular cube, so the specular one is traced and
// reconstructed first. Only the surface of the diffuse cube is written; the centre of a 3^3 cube
// and the 2^3 interior of a 4^3 one keep the marker.
TEST_F(KEVVLightProbeCompilerTest, DiffuseProbesWriteEverySurfaceTexelOnce)
{
    for (int32_t diffRes : {3, 4})
    {
        std::vector<uint32_t> spec = Trace(7);
        _LProbeCompiler::ReconstructSpecLProbe(spec.data(), 7, false, 0);
        std::vector<uint32_t> diff(diffRes * diffRes * diffRes, kUntouched);
        _LProbeCompiler::ReconstructDiffLProbe(diff.data(), diffRes, spec.data(), 7);
        const int32_t cube = diffRes * diffRes * diffRes;
        for (int32_t i = 0; i < cube; ++i)
        {
            if (!OnShell(diffRes, diffRes, i))
            {
                EXPECT_EQ(diff[i], kUntouched) << diffRes << ": " << i;
                continue;
            }
            ASSERT_NE(diff[i], kUntouched) << diffRes << ": " << i;
            // A constant sky gives opposite texels the same light, the cosine sum's pi/2 of it.
            EXPECT_NEAR(LProbeDecodeTexel(diff[i]).g, LProbeDecodeTexel(diff[cube - 1 - i]).g, 2.0f / 1023);
            // Red should come to about 0.63. Blue would reach 0.8 x 1.57 = 1.26, beyond what a
            // channel can hold, so it cannot be used for this check.
            EXPECT_NEAR(LProbeDecodeTexel(diff[i]).r, 0.4f * 1.5708f, 0.1f) << diffRes << ": " << i;
        }
    }
    tracer.byDirection = true;
    std::vector<uint32_t> spec = Trace(8);
    _LProbeCompiler::ReconstructSpecLProbe(spec.data(), 8, false, 0);
    std::vector<uint32_t> diff(27, kUntouched);
    _LProbeCompiler::ReconstructDiffLProbe(diff.data(), 3, spec.data(), 8);
    // Compares the middle of the top face, (1, 2, 1), with the middle of the bottom face, (1, 0,
    // 1).
    EXPECT_GT(LProbeDecodeTexel(diff[1 + 3 * 2 + 9]).r, LProbeDecodeTexel(diff[1 + 9]).r);
}

TEST_F(KEVVLightProbeCompilerTest, DarkeningScalesOnlyTheBottomFace)
{
    std::vector<uint32_t> texels(343, (1023u << 22) | (1023u << 12) | (1000u << 2) | 2u);
    _LProbeCompiler::DarkenSpecLProbeBottom(texels.data(), 7, 1.0f, 1.0f);
    // With both factors at 1 the cube must stay uniform. This compares it with one of its own
    // texels; the loop below pins the actual values.
    EXPECT_EQ(texels, std::vector<uint32_t>(343, texels[100]));
    _LProbeCompiler::DarkenSpecLProbeBottom(texels.data(), 7, 0.0f, 1.0f);
    for (int32_t i = 0; i < 343; ++i)
    {
        // Index i has y = i / 7 % 7, so the bottom face is the layer with y = 0 across all x and
        // z.
        const bool bottom = i / 7 % 7 == 0;
        const uint32_t red = texels[i] >> 22, blue = (texels[i] >> 2) & 1023;
        EXPECT_EQ(red, bottom ? 631u : 1023u) << i;  // 1023 x 0.61713
        EXPECT_EQ(blue, bottom ? 617u : 1000u) << i; // 1000 x 0.61713
        EXPECT_EQ(texels[i] & 3u, 2u) << i;
    }
}

// Each of the five calls passes a resolution of 5 somewhere and must return before touching a
// buffer; diff holds just 27 texels, too few for a 5^3 result. The second round proves that each
// warning appears once, and the expected text follows the order of the calls.
TEST_F(KEVVLightProbeCompilerTest, UnsupportedResolutionsWarnOnce)
{
    kvtest::KvOutCapture out;
    std::vector<uint32_t> texels(125, kUntouched);
    std::vector<uint32_t> diff(27, kUntouched);
    for (int32_t round = 0; round < 2; ++round)
    {
        _LProbeCompiler::RaytraceLProbe(kHigh, 13, texels.data(), 5, 0, nullptr);
        _LProbeCompiler::ReconstructSpecLProbe(texels.data(), 5, false, 0);
        _LProbeCompiler::ReconstructDiffLProbe(diff.data(), 5, texels.data(), 7);
        _LProbeCompiler::DarkenSpecLProbeBottom(texels.data(), 5, 0.0f, 1.0f);
        _LProbeCompiler::ReconstructDiffLProbe(diff.data(), 3, texels.data(), 5);
    }
    EXPECT_EQ(out.Text(),
              "Warning: _LProbeCompiler::RaytraceLProbe: Cannot raytrace LP with spec_lprobe_res=5\n"
              "Warning: _LProbeCompiler::ReconstructSpecLProbe: Cannot reconstruct spec LP with spec_lprobe_res=5\n"
              "Warning: _LProbeCompiler::ReconstructDiffLProbe: Cannot reconstruct diff LP with diff_lprobe_res=5\n"
              "Warning: _LProbeCompiler::DarkenSpecLProbeBottom: Cannot darken spec LP with specLProbeRes=5\n"
              "Warning: ReconstructDiffuseSubprobeMDR called with a src_probe_res=5 which is not supported.\n");
    EXPECT_TRUE(tracer.seen.empty());
    EXPECT_EQ(texels, std::vector<uint32_t>(125, kUntouched));
    EXPECT_EQ(diff, std::vector<uint32_t>(27, kUntouched));
}

// A segment's light-field info drops the probe references of its kind's
// extent: those inside the probe table lower their counts, others fail (the
// first and every hundredth failure reported), and the record is emptied.
TEST(KEVVSegmLFInfoTest, CleanupDropsTheReferencesOfItsExtent)
{
    struct Case
    {
        uint8_t kind;
        int32_t used; // x y z
    };
    // Kinds 0 and 9 have an empty extent: their probe slots are filled like the others, yet no
    // count may drop.
    const Case cases[] = {{0, 0}, {1, 8}, {2, 1}, {4, 4}, {5, 4}, {6, 4}, {7, 8}, {8, 27}, {9, 0}};
    std::vector<LProbeEntry>& entries = _LProbeCompiler::ProbeEntries();
    // 27 entries cover the largest extent, and starting at 50 lets a missed or doubled release
    // show up as a number other than 49.
    entries.assign(27, LProbeEntry{50});
    for (const Case& c : cases)
    {
        SegmLFInfo info;
        InitSegmLFInfo(info);
        info.kind = c.kind;
        for (int32_t i = 0; i < 27; ++i)
            info.probes[i] = i;
        info.values[3] = 7;
        info.entries[2][1] = 9;
        _LProbeCompiler::CleanupSegmLFInfo(info);
        for (int32_t i = 0; i < 27; ++i)
        {
            EXPECT_EQ(entries[size_t(i)].refCount, i < c.used ? 49 : 50) << int(c.kind) << " probe " << i;
            EXPECT_EQ(info.probes[i], -1);
            EXPECT_EQ(info.values[i], 0x80);
        }
        EXPECT_EQ(info.kind, 0);
        EXPECT_EQ(info.entries[2][1], 0u);
        // The counts are restored so that the next kind is judged on its own.
        entries.assign(27, LProbeEntry{50});
    }

    // 101 references outside the table: reported twice.
    kvtest::KvOutCapture capture;
    entries.clear();
    for (int round = 0; round < 4; ++round)
    {
        SegmLFInfo info;
        InitSegmLFInfo(info);
        info.kind = 8;
        // Three rounds of 27 and a last one of 20 (i from 0 to 19) make 101 failing references.
        for (int32_t i = 0; i < 27; ++i)
            info.probes[i] = round == 3 && i > 19 ? -1 : 1000 + i;
        _LProbeCompiler::CleanupSegmLFInfo(info);
    }
    const std::string text = capture.Text();
    size_t reports = 0;
    for (size_t at = text.find("Error: _LProbeCompiler::CleanupSegmLFInfo: Failed "); at != std::string::npos;
         at = text.find("Error: _LProbeCompiler::CleanupSegmLFInfo: Failed ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << text;

    // A reference to an entry that nobody holds any more is a failure too:
    // its count stays 0 rather than wrapping, beside one that is released.
    entries.assign(2, LProbeEntry{0});
    // Entry 0 is already at 0 and is referenced twice, while entry 1 has one holder; the failures
    // on the first must not stop the second from being released.
    entries[1].refCount = 1;
    SegmLFInfo twice;
    InitSegmLFInfo(twice);
    twice.kind = 4; // 1 x 2 x 2
    twice.probes[0] = 0;
    twice.probes[1] = 1;
    twice.probes[2] = 0;
    _LProbeCompiler::CleanupSegmLFInfo(twice);
    EXPECT_EQ(entries[0].refCount, 0);
    EXPECT_EQ(entries[1].refCount, 0);
    // The table is shared by the process, so it is left empty for other tests.
    entries.clear();
}

// An ei starts with an empty light-field info and gives its references
// back when it is released.
TEST(KEVVSegmLFInfoTest, AReleasedEiDropsItsProbeReferences)
{
    std::vector<LProbeEntry>& entries = _LProbeCompiler::ProbeEntries();
    entries.assign(4, LProbeEntry{3});
    KEVVVram vram;
    const int32_t slot = vram.AcquireEi();
    ASSERT_GE(slot, 0);
    // The reference points into the slot's own record, so it is not read after the release; the
    // probe table shows the effect instead.
    SegmLFInfo& info = vram.GetEi(slot)->lfInfo;
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.probes[26], -1);
    EXPECT_EQ(info.values[0], 0x80);
    // Kind 2 covers a single probe, so only slot 0 counts: entry 3 goes from 3 to 2.
    info.kind = 2;
    info.probes[0] = 3;
    vram.ReleaseEi(slot);
    EXPECT_EQ(entries[3].refCount, 2);
    entries.clear();
}

} // namespace
} // namespace KERendVolume
