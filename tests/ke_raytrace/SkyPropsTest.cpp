/*
 * Checks the sky's light from bitmap to lookup: a source image becomes a pyramid of eight
 * half-float levels, Sample reads it by direction, and DebugSavePyramid draws it into an image
 * file. Load picks the size of level 0 from the image and builds through GenHDRPyramid, which some
 * tests call directly to choose that size themselves. The Source helper owns the pixels and must
 * outlive the calls which read them; the Pyramid helper frees the levels at the end of a test. The
 * saved images are judged by external tools, so those tests need these installed.
 */
#include "ke_raytrace/SkyProps.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using SkyProps = _KERaytrace::_SkyProps;

// A source image over a buffer of exactly its bytes, so that AddressSanitizer
// sees any read past them.
struct Source
{
    std::unique_ptr<uint8_t[]> bytes;
    TBitmap8 image;

    // byteCount replaces the computed buffer size, which gives an image whose rows claim more
    // bytes than it has. With 0 the buffer fits exactly.
    Source(int32_t pixelWidth, int32_t height, int32_t bytesPerPixel, uint32_t code, uint64_t byteCount = 0)
    {
        const int32_t rowBytes = pixelWidth * std::max(3, bytesPerPixel);
        const uint64_t size = byteCount ? byteCount : static_cast<uint64_t>(rowBytes) * height;
        // A size of 0 still allocates one byte. The array form of make_unique sets the bytes to
        // zero, so pixels that a test does not write are black.
        bytes = std::make_unique<uint8_t[]>(size ? size : 1);
        // The bitmap's width is given in bytes, not pixels: 4 pixels of 12 bytes make 48.
        image.Init(rowBytes, height, false, bytes.get());
        image.size = size;
        // The pixel stride lies in five bits from bit 19, and Pixel() reads it from there. Both
        // places raise it to at least 3, so their addresses agree even for a smaller stride.
        image.flags |= static_cast<uint32_t>(bytesPerPixel) << 19;
        image.SetTypeCode(code);
    }
    uint8_t* Pixel(int32_t x, int32_t y) { return image.Row(y) + x * std::max(3, (int)((image.flags >> 19) & 0x1F)); }
};

// A record that releases its levels before it goes.
struct Pyramid : SkyProps
{
    ~Pyramid() { Reset(); }
};

float Channel(const Pyramid& sky, int level, int x, int y, int c)
{
    const KvHalfRGB& t = sky.levels[level].At(x, y);
    return (c == 0 ? t.r : c == 1 ? t.g : t.b).ToFloat();
}

TEST(SkyPropsTest, LevelsHalveAndTheLowAndMidLevelsAreNearest64And4096Texels)
{
    struct Case
    {
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> sizes;
        int32_t low, mid;
    };
    // The last two numbers are the levels whose texel count is nearest to 64 and to 4096. For 512
    // x 64, level 5 has 32 texels and level 4 has 128, so 5 wins by 32 against 64; level 2 with
    // 2048 beats level 1 with 8192 in the same way. A side that has reached 1 stays 1, and a sky
    // smaller than both targets uses level 0 for both.
    const Case cases[] = {
        {512, 64, {{512, 64}, {256, 32}, {128, 16}, {64, 8}, {32, 4}, {16, 2}, {8, 1}, {4, 1}}, 5, 2},
        {1024, 256, {{1024, 256}, {512, 128}, {256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}}, 6, 3},
        {1, 8, {{1, 8}, {1, 4}, {1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0, 0},
    };
    // Loaded again for each case, while the other pyramid is new each time. Both must end up the
    // same, so nothing of an earlier and larger sky may survive a load.
    Pyramid reused;
    for (const Case& c : cases)
    {
        Source source(c.width, c.height, 3, 0);
        Pyramid fresh;
        for (Pyramid* sky : {&fresh, &reused})
        {
            ASSERT_EQ(sky->Load(&source.image, SkyProps::DOME, 1.0f, 2.2f, 100.0f, nullptr), 0);
            for (int n = 0; n < SkyProps::kLevelCount; ++n)
            {
                EXPECT_EQ(sky->levels[n].width, c.sizes[n].first) << c.width << " level " << n;
                EXPECT_EQ(sky->levels[n].height, c.sizes[n].second) << c.width << " level " << n;
            }
            EXPECT_EQ(sky->lowResLevel, c.low) << c.width;
            EXPECT_EQ(sky->midResLevel, c.mid) << c.width;
            EXPECT_EQ(sky->level0Size[0], c.width);
            EXPECT_EQ(sky->level7Size[0], c.sizes[7].first);
            EXPECT_EQ(sky->level7Size[1], c.sizes[7].second);
            EXPECT_TRUE(sky->isSetUp);
            EXPECT_FALSE(sky->spherical);
        }
    }
}

TEST(SkyPropsTest, SourcePixelsReadByTheirElementCodeThroughGainAndGamma)
{
    struct Case
    {
        uint32_t code;
        int32_t bytesPerPixel;
        float premultiplier, gamma;
        float expected[3];
    };
    // Bytes are scaled so that 255 becomes 1, while halves and floats keep their value. The gain
    // multiplies (1.5 * 2 = 3) and the gamma is an exponent (1.5 squared = 2.25). No case uses
    // both at once, so their order is not covered here. Code 6 reads as black although the first
    // byte is 255.
    const Case cases[] = {
        {0, 3, 1.0f, 2.2f, {1.0f, 0.0f, 0.0f}},   // bytes 255, 0, 0
        {0, 4, 10.0f, 1.0f, {10.0f, 0.0f, 0.0f}}, // 4 bytes per pixel
        {6, 3, 1.0f, 1.0f, {0.0f, 0.0f, 0.0f}},
        {13, 3, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f}},
        {10, 6, 2.0f, 1.0f, {3.0f, 1.0f, 0.5f}},  // halves 1.5, 0.5, 0.25
        {11, 12, 1.0f, 2.0f, {2.25f, 0.25f, 0.0625f}},
    };
    for (const Case& c : cases)
    {
        Source source(2, 2, c.bytesPerPixel, c.code);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                uint8_t* p = source.Pixel(x, y);
                if (c.code == 10)
                {
                    // The bit patterns of 1.5, 0.5 and 0.25 as halves.
                    const uint16_t h[3] = {0x3E00, 0x3800, 0x3400};
                    std::memcpy(p, h, 6);
                }
                else if (c.code == 11)
                {
                    const float f[3] = {1.5f, 0.5f, 0.25f};
                    std::memcpy(p, f, 12);
                }
                else
                    p[0] = 255;
            }
        Pyramid sky;
        const int32_t size[2] = {2, 2};
        // Level 0 has the size of the source and the four pixels are alike, so interpolation
        // cannot change the values compared below.
        ASSERT_EQ(sky.GenHDRPyramid(size, &source.image, SkyProps::SPHERICAL, c.premultiplier, c.gamma, 50.0f), 0);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_FLOAT_EQ(Channel(sky, 0, 1, 1, ch), c.expected[ch]) << "code " << c.code << " channel " << ch;
        EXPECT_TRUE(sky.spherical);
        EXPECT_EQ(sky.amplitudeLimit, 50.0f);
    }
}

TEST(SkyPropsTest, LevelZeroInterpolatesWrappedTapsAndMipmapsSumAsTruncatedHalves)
{
    // One row of floats 0.1, 0.2, 0.3, 0.7: level 0 of 8 x 1 lands between
    // them and wraps from the last tap to the first.
    Source source(4, 1, 12, 11);
    const float values[4] = {0.1f, 0.2f, 0.3f, 0.7f};
    for (int x = 0; x < 4; ++x)
    {
        const float rgb[3] = {values[x], values[x], values[x]};
        std::memcpy(source.Pixel(x, 0), rgb, 12);
    }
    Pyramid sky;
    // Twice the source's width: texel x reads at x / 2. Texel 1 lies midway between the first two
    // taps and gives 0.15; texel 7 lies midway between the last tap and the first and gives 0.4.
    const int32_t size[2] = {8, 1};
    ASSERT_EQ(sky.GenHDRPyramid(size, &source.image, SkyProps::DOME, 1.0f, 1.0f, 100.0f), 0);
    // Converts to a half and back, so that the expected values lose the same digits as the stored
    // ones and can be compared exactly.
    const auto half = [](float f) { return KvHalf::FromFloat(f).ToFloat(); };
    EXPECT_EQ(Channel(sky, 0, 1, 0, 0), half(0.5f * 0.1f + 0.5f * 0.2f));
    EXPECT_EQ(Channel(sky, 0, 7, 0, 0), half(0.5f * 0.7f + 0.5f * 0.1f));
    // Level 1 (4 x 1) clamps the single row: a, b, a, b.
    const float a = Channel(sky, 0, 2, 0, 1), b = Channel(sky, 0, 3, 0, 1);
    // Each partial sum is cut to a half before the next texel is added. The order of the additions
    // is therefore part of the result and must be the same here as in the code under test.
    const float sum = half(half(half(a + b) + a) + b);
    EXPECT_EQ(Channel(sky, 1, 1, 0, 1), half(sum * 0.25f));
}

TEST(SkyPropsTest, BrokenAndOverbrightTexelsLeaveOnlyFiniteLightInEveryLevel)
{
    // An HDR sphere of floats holding a NaN, a negative channel (NaN under a
    // fractional gamma), an infinity and light near the largest half, whose
    // half sums overflow in the coarser levels.
    Source source(4, 4, 12, 11);
    const float values[4] = {NAN, -2.0f, INFINITY, 60000.0f};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const float v = x == 0 && y == 0 ? values[0] : y == 0 ? values[x] : 60000.0f;
            const float rgb[3] = {v, v, v};
            std::memcpy(source.Pixel(x, y), rgb, 12);
        }
    Pyramid sky;
    // The limit of 1e6 lies above the largest half, 65504, so it cannot hide a value that the
    // conversion itself should have caught.
    ASSERT_EQ(sky.Load(&source.image, SkyProps::SPHERICAL, 1.0f, 1.5f, 1e6f, nullptr), 0);
    EXPECT_EQ(Channel(sky, 0, 0, 0, 0), 0.0f) << "NaN";
    EXPECT_EQ(Channel(sky, 0, 1, 0, 0), 0.0f) << "negative";
    // An infinity becomes the largest finite half rather than black.
    EXPECT_EQ(Channel(sky, 0, 2, 0, 0), 65504.0f) << "infinity";
    // 60000 to the power of 1.5 is about 14.7 million, so those texels already hold 65504 in level
    // 0. Adding just two of them leaves the range of a half, and each coarser level has to catch
    // that again.
    for (int n = 0; n < SkyProps::kLevelCount; ++n)
        for (int y = 0; y < sky.levels[n].height; ++y)
            for (int x = 0; x < sky.levels[n].width; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    const float v = Channel(sky, n, x, y, c);
                    EXPECT_TRUE(std::isfinite(v) && v >= 0.0f) << "level " << n << " (" << x << ", " << y << ")";
                }
    // Every direction, at every level, sees finite light.
    for (int n = 0; n < SkyProps::kLevelCount; ++n)
        for (const KvVec3f& d : {KvVec3f{1, 0, 0}, KvVec3f{0.6f, -0.8f, 0}, KvVec3f{-1, 0.2f, 0.1f}, KvVec3f{0, 1, 0}})
        {
            const KvVec3f light = sky.Sample(d, n, 0);
            // One check for three channels: a NaN or an infinity in any of them makes the sum
            // non-finite.
            EXPECT_TRUE(std::isfinite(light.x + light.y + light.z)) << "level " << n;
        }
}

TEST(SkyPropsTest, UnreadableSourcesAndKindsAreRefusedAndAnEarlierPyramidStays)
{
    struct Case
    {
        const char* what;
        int32_t width, height, bytesPerPixel;
        uint32_t code, kind;
        uint64_t byteCount;
        const char* message;
    };
    // The strides are too small for their element codes: three halves need 6 bytes and three
    // floats 12. In the last case four rows of 12 bytes need 48, but the buffer has 40.
    const Case cases[] = {
        {"kind 2", 4, 4, 3, 0, 2, 0, "Wrong source image type - can load DOME and SPHERICAL maps only.\n"},
        {"0 px wide", 0, 4, 3, 0, 0, 0, "Unreadable sky image (0x4 px"},
        {"0 px high", 4, 0, 3, 0, 0, 0, "Unreadable sky image (4x0 px"},
        {"halves in 3 bytes", 4, 4, 3, 10, 0, 0, "pixel stride 3, element code 10)"},
        {"floats in 8 bytes", 4, 4, 8, 11, 0, 0, "pixel stride 8, element code 11)"},
        {"rows beyond the buffer", 4, 4, 3, 0, 0, 40, "Unreadable sky image (4x4 px"},
    };
    for (const Case& c : cases)
    {
        Source good(8, 4, 3, 0);
        Source bad(c.width, c.height, c.bytesPerPixel, c.code, c.byteCount);
        // Each refusal is tried on an empty record and on one that already has a sky. In the
        // second case the old levels must stay usable, so the source has to be checked before
        // anything is released.
        for (bool earlier : {false, true})
        {
            Pyramid sky;
            if (earlier)
            {
                ASSERT_EQ(sky.Load(&good.image, SkyProps::DOME, 1.0f, 1.0f, 100.0f, nullptr), 0);
            }
            // Capturing starts after the good load; its own success message would otherwise fail
            // the check further down.
            const kvtest::KvOutCapture output;
            EXPECT_EQ(sky.Load(&bad.image, c.kind, 1.0f, 1.0f, 100.0f, nullptr), -1) << c.what;
            EXPECT_NE(output.Text().find(c.message), std::string::npos) << c.what << ": " << output.Text();
            EXPECT_NE(output.Text().find("Error: _KERaytrace::_SkyProps::Load: Failed to load skybox!\n"),
                      std::string::npos)
                << c.what;
            EXPECT_EQ(output.Text().find("Skybox loaded."), std::string::npos) << c.what;
            EXPECT_EQ(sky.isSetUp, earlier) << c.what;
            EXPECT_EQ(sky.levels[0].width, earlier ? 8 : 0) << c.what;
        }
    }
}

TEST(SkyPropsTest, LoadReportsAndClearsTheSkyBoxReferences)
{
    Source source(32, 4, 3, 0);
    Pyramid sky;
    // Both references are set here so that clearing them can be seen. Load takes its image from
    // the argument.
    sky.skyboxObjectId = 3;
    sky.sourceBitmap = &source.image;
    const kvtest::KvOutCapture output;
    ASSERT_EQ(sky.Load(&source.image, SkyProps::DOME, 1.0f, 1.0f, 100.0f, nullptr), 0);
    EXPECT_EQ(sky.skyboxObjectId, -1);
    EXPECT_EQ(sky.sourceBitmap, nullptr);
    EXPECT_EQ(output.Text(), "_KERaytrace::_SkyProps::GenHDRPyramid: SkyBox HDR pyramid generated with 16x4 mipmap #1 "
                             "resolution=16x2.\n_KERaytrace::_SkyProps::Load: Skybox loaded.\n");
    // Without an image and without a source bitmap nothing is built.
    const int32_t size[2] = {4, 4};
    // This relies on the load above having cleared sourceBitmap; otherwise there would still be an
    // image to build from.
    EXPECT_EQ(sky.GenHDRPyramid(size, nullptr, SkyProps::DOME, 1.0f, 1.0f, 100.0f), -1);
    sky.Reset();
    EXPECT_FALSE(sky.isSetUp);
    // After a reset the levels hold no memory and count as external, meaning that they own nothing
    // to free.
    EXPECT_EQ(sky.levels[0].data, nullptr);
    EXPECT_TRUE(sky.levels[0].IsExternal());
    EXPECT_EQ(sky.amplitudeLimit, 100.0f);
}

TEST(SkyPropsSampleTest, DirectionsMapToTheLevelByAzimuthAndElevation)
{
    // A 4 x 2 sphere of floats: texel (x, y) = (x, y, 10 x + y).
    Source source(4, 2, 12, 11);
    // The values grow evenly with x and y, so a result shows directly which column and row were
    // read, and a half step between columns shows as 2.5.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const float rgb[3] = {float(x), float(y), float(10 * x + y)};
            std::memcpy(source.Pixel(x, y), rgb, 12);
        }
    Pyramid sky;
    ASSERT_EQ(sky.Load(&source.image, SkyProps::SPHERICAL, 1.0f, 1.0f, 100.0f, nullptr), 0);
    const float pi = 3.14159265358979f;
    // Reads the sky by reference, so each call sees the yaw and the limit set just before it.
    // Level and job are 0.
    const auto expect = [&](const KvVec3f& direction, const KvVec3f& colour, const char* what)
    {
        const KvVec3f got = sky.Sample(direction, 0, 0);
        EXPECT_NEAR(got.x, colour.x, 1e-4f) << what;
        EXPECT_NEAR(got.y, colour.y, 1e-4f) << what;
        EXPECT_NEAR(got.z, colour.z, 1e-4f) << what;
    };
    // Yaw 0: (1, 0, 0) has azimuth 0, so u = 0.5, column 2; the horizon of
    // a sphere is v = 0.5, row 1.
    expect({1.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 21.0f}, "along x");
    // Azimuth pi/4: u = 0.625, halfway between columns 2 and 3.
    expect({0.70710678f, 0.0f, 0.70710678f}, {2.5f, 1.0f, 26.0f}, "between columns");
    // Straight down: v = 0, row 0; azimuth atan2(0, 0) = 0.
    expect({0.0f, -1.0f, 0.0f}, {2.0f, 0.0f, 20.0f}, "nadir");
    // Half a turn moves u by 0.5, from the middle of the image to its edge, where column 0 follows
    // the last one.
    sky.yaw = pi;
    expect({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, "yaw pi wraps to column 0");
    sky.yaw = -3.0f * pi;
    expect({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, "a negative u wraps");
    // So many turns that no float keeps their fraction: column 0.
    sky.yaw = 1e30f;
    expect({1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 1.0f}, "a yaw of countless turns");
    sky.yaw = 0.0f;
    // Each channel is cut on its own, not the colour scaled as a whole: (2, 1, 21) becomes (2, 1,
    // 5).
    sky.amplitudeLimit = 5.0f;
    expect({1.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 5.0f}, "clamped to the amplitude limit");
    // A limit below 0 (a script's setting) lets no light through.
    sky.amplitudeLimit = -5.0f;
    expect({1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, "a negative limit");
    sky.amplitudeLimit = 5.0f;
    // A direction holding a NaN gives black; without a check it would lead to a NaN texel
    // position.
    expect({NAN, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, "not a direction");
    // A coarser level: level 1 is 2 x 1.
    const KvVec3f coarse = sky.Sample({1.0f, 0.0f, 0.0f}, 1, 0);
    EXPECT_EQ(coarse.x, sky.levels[1].At(1, 0).r.ToFloat());
    // A level beyond the last is taken as the last, 7, which has shrunk to a single texel here.
    EXPECT_EQ(sky.Sample({1.0f, 0.0f, 0.0f}, 9, 0).x, sky.levels[7].At(0, 0).r.ToFloat());

    // A dome: its first row is the horizon, and below it the ground colour.
    ASSERT_EQ(sky.Load(&source.image, SkyProps::DOME, 1.0f, 1.0f, 100.0f, nullptr), 0);
    expect({1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 20.0f}, "dome horizon");
    expect({1.0f, -0.1f, 0.0f}, {0.1f, 0.1f, 0.1f}, "below the dome");

    sky.Reset();
    // Without levels the last argument, the job number, picks a fixed colour instead of light.
    expect({1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.5f}, "no pyramid, job 0");
    EXPECT_EQ(sky.Sample({1.0f, 0.0f, 0.0f}, 0, 17).x, 1.0f); // entry 8, magenta
}

// Each test builds its sky with Build and saves it into a temporary directory of its own, m_temp,
// where the external tools then read the result.
class SkyPropsDebugImageTest : public ::testing::Test
{
protected:
    // A 64 x 16 dome whose rows and columns differ (red by row, green by
    // column) with a black texel at (0, 0).
    void Build(int32_t width, int32_t height)
    {
        // A second call in the same test replaces the source and loads over the earlier pyramid.
        m_source = std::make_unique<Source>(width, height, 3, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* p = m_source->Pixel(x, y);
                // With up to 16 rows and 64 columns both products fit a byte (at most 240 and
                // 252). In wider images the green repeats every 64 columns.
                p[0] = static_cast<uint8_t>(y * 16);
                p[1] = static_cast<uint8_t>(x * 4);
                p[2] = static_cast<uint8_t>(x == 0 && y == 0 ? 0 : 40);
            }
        // ASSERT_EQ returns from the function around it on failure, which is why Build has to
        // return void.
        ASSERT_EQ(m_sky.Load(&m_source->image, SkyProps::DOME, 1.0f, 1.0f, 100.0f, nullptr), 0);
    }

    const ke::test::TempDir m_temp;
    std::unique_ptr<Source> m_source;
    Pyramid m_sky;
};

TEST_F(SkyPropsDebugImageTest, ThePngShowsLevelZeroUpsideDownOnGrey)
{
    Build(64, 16);
    const std::string png = (m_temp / "pyramid.png").string();
    ASSERT_EQ(m_sky.DebugSavePyramid(png.c_str(), 1.0f, 1.0f), 0);
    const std::string raw = (m_temp / "source.rgb").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the script opens it. It holds the source's plain pixels, 64 * 16 * 3 = 3072 bytes,
    // for comparison with the PNG.
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(m_source->bytes.get()), 64 * 16 * 3);
    // The script must print exactly "ok". If it cannot be run, value_or puts a readable message
    // into the failed comparison.
    EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_RAYTRACE_CHECKS + " pyramid " +
                                ke::test::ShellQuote(png) + " 64 16 " + ke::test::ShellQuote(raw))
                  .value_or("python3 or Pillow failed"),
              "ok\n");
    EXPECT_TRUE(ke::test::RunTool("pngcheck -q " + ke::test::ShellQuote(png)).has_value());
    // No temporary file may stay behind beside the finished image.
    EXPECT_FALSE(std::filesystem::exists(m_temp / ".pyramid.png.ke.tmp"));
}

TEST_F(SkyPropsDebugImageTest, TheBmpHas24BitsPerPixelAlsoWhenItsRowsNeedPadding)
{
    // The image is 13 pixels wider than the sky. 77 pixels make rows of 231 bytes and 4097 pixels
    // rows of 12291; BMP rows must be multiples of 4, so both need one byte of padding.
    for (int32_t width : {64, 4084})
    {
        Build(width, 4);
        const std::string bmp = (m_temp / ("pyramid" + std::to_string(width) + ".bmp")).string();
        ASSERT_EQ(m_sky.DebugSavePyramid(bmp.c_str(), 10.0f, 0.45454544f), 0);
        const std::string quoted = ke::test::ShellQuote(bmp);
        EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_RAYTRACE_CHECKS + " bmp " + quoted + " " +
                                    std::to_string(width + 13) + " 9")
                      .value_or("python3 or Pillow failed"),
                  "ok\n");
        // The file tool prints the colour depth after the size, which confirms the 24 bits
        // independently of the script.
        EXPECT_NE(ke::test::RunTool("file -b " + quoted).value_or("").find(" x 24,"), std::string::npos);
    }
}

// Any other extension gives a JPEG of the PNG's size, as ImageMagick reads it.
TEST_F(SkyPropsDebugImageTest, OtherExtensionsGiveAJpegOfTheSameSize)
{
    Build(40, 6);
    const std::string png = (m_temp / "pyramid.png").string();
    ASSERT_EQ(m_sky.DebugSavePyramid(png.c_str(), 1.0f, 1.0f), 0);
    // The PNG's size serves as the reference, so this test need not know how the levels are laid
    // out.
    const std::string size = ke::test::RunTool("identify -format '%w %h' " + ke::test::ShellQuote(png)).value_or("");
    ASSERT_FALSE(size.empty());
    // The extension is compared with its case: "mixed.Png" is not taken as PNG and gets a JPEG, as
    // does a name without an extension.
    for (const char* name : {"skybox_pyramid.jpg", "mixed.Png", "none"})
    {
        const std::string path = (m_temp / name).string();
        ASSERT_EQ(m_sky.DebugSavePyramid(path.c_str(), 1.0f, 1.0f), 0) << name;
        EXPECT_EQ(ke::test::RunTool("identify -format '%m %w %h' " + ke::test::ShellQuote(path)).value_or(""),
                  "JPEG " + size)
            << name;
        EXPECT_TRUE(ke::test::RunTool("jpeginfo -c " + ke::test::ShellQuote(path)).has_value()) << name;
    }
}

TEST_F(SkyPropsDebugImageTest, MissingPyramidsAndUnwritablePathsFail)
{
    Pyramid empty;
    kvtest::KvOutCapture output;
    // The path is writable here, so the refusal comes from the missing levels.
    EXPECT_EQ(empty.DebugSavePyramid((m_temp / "a.png").c_str(), 1.0f, 1.0f), -1);
    EXPECT_NE(output.Text().find("Pyramid not set up properly!"), std::string::npos);
    EXPECT_EQ(empty.DebugSavePyramid(nullptr, 1.0f, 1.0f), -1);
    Build(8, 2);
    // The directory "missing" does not exist, so the file cannot be created. Both the JPEG and the
    // PNG way have to report this with the full path and return -1.
    for (const char* name : {"missing/skybox_pyramid.jpg", "missing/a.png"})
    {
        const std::string path = (m_temp / name).string();
        // Drops the text of the earlier steps, so that the message found below belongs to this
        // path.
        output.Clear();
        EXPECT_EQ(m_sky.DebugSavePyramid(path.c_str(), 1.0f, 1.0f), -1) << name;
        EXPECT_NE(output.Text().find("Failed to save output bitmap as '" + path + "'!\n"), std::string::npos) << name;
        EXPECT_FALSE(std::filesystem::exists(path)) << name;
    }
}

TEST_F(SkyPropsDebugImageTest, ASkyOnePixelWideOrHighFitsTheImage)
{
    // At a width of 1 each level is one texel wide, and at a height of 1 one texel high. The
    // layout and the scaling must cope with both, and the second save replaces the first file.
    Build(1, 4);
    EXPECT_EQ(m_sky.DebugSavePyramid((m_temp / "narrow.png").c_str(), 1.0f, 1.0f), 0);
    Build(4, 1);
    EXPECT_EQ(m_sky.DebugSavePyramid((m_temp / "narrow.png").c_str(), 1.0f, 1.0f), 0);
}
} // namespace
