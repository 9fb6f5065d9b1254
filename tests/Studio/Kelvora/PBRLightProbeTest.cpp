/*
 * Tests the light probe agent in two layers: free functions first (when a sky reloads, the texel
 * conversion, the texture id, the default sky's formula), then an agent with a probe texture
 * supplied by the fixture. Much of the agent's work is visible only in what it prints, so the
 * output is collected in one global string and messages are counted in it. Most agent tests call
 * Generate, whose result tells whether the probes have to be prepared again. The clock matters
 * too, as a repeated reminder is spaced by application time.
 */
#include "Studio/Kelvora/PBRLightProbe.h"

#include "Core/KEAny/Guid.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include "Core/Image/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tinyexr.h>

#include <filesystem>
#include <limits>
#include <string>

namespace
{
using ke::studio::LightprobeAgent;
using ke::studio::LightprobeMapType;

// Global because the output callback is a plain function and can't carry a pointer to the fixture.
// Text is appended, so a message printed in several pieces can still be found as a whole.
std::string g_printed;
void Capture(const char* text) { g_printed.append(text); }

size_t CountPrinted(const std::string& text)
{
    size_t count = 0;
    for (size_t at = g_printed.find(text); at != std::string::npos; at = g_printed.find(text, at + 1))
        ++count;
    return count;
}

TEST(PBRLightProbeRules, SkyImageReloadsForAnotherPathGammaOrKindOfMap)
{
    using T = LightprobeMapType;
    // Sphere and Dome count as the same kind of map, so going from one to the other keeps the
    // image. Cube and None each differ from them and force a load, as does another path or gamma.
    struct Case
    {
        std::string path;
        T type;
        float gamma;
        bool reload;
    };
    // Against a sky "a.jpg" loaded as Sphere with gamma 2.2.
    const Case cases[] = {
        {"a.jpg", T::Sphere, 2.2f, false}, {"a.jpg", T::Dome, 2.2f, false}, {"a.jpg", T::Cube, 2.2f, true},
        {"b.jpg", T::Sphere, 2.2f, true},  {"a.jpg", T::Sphere, 1.0f, true}, {"a.jpg", T::None, 2.2f, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::studio::SkyImageNeedsReload("a.jpg", T::Sphere, 2.2f, c.path, c.type, c.gamma), c.reload)
            << c.path << " " << int(c.type) << " " << c.gamma;
    // The first load always happens: the agent starts without a map.
    EXPECT_TRUE(ke::studio::SkyImageNeedsReload("", T::None, 2.2f, "", T::Sphere, 2.2f));
    // The loaded map is a Cube this time: the change of kind counts in this direction too.
    EXPECT_TRUE(ke::studio::SkyImageNeedsReload("a.jpg", T::Cube, 2.2f, "a.jpg", T::Dome, 2.2f));
}

TEST(PBRLightProbeRules, ProbeTexelsKeepTheTopEightBitsOfEachChannelAndTheAlphaBits)
{
    struct Case
    {
        // The probe texel holds red in its top 10 bits, then green, then blue, with 2 bits of
        // alpha at the bottom. The texture texel has red in the lowest byte and the alpha bits at
        // the very top.
        uint32_t probe;
        uint32_t texture;
    };
    // In the last case each channel is 0x200 of 10 bits; shifted down by 2 that is 0x80. Alpha is
    // binary 10, which lands in bits 31 and 30 and gives 0x80 as the top byte.
    const Case cases[] = {
        {0x00000000u, 0x00000000u},
        {0xFFFFFFFFu, 0xC0FFFFFFu},
        {0xFFC00000u, 0x000000FFu}, // red only
        {0x003FF000u, 0x0000FF00u}, // green only
        {0x00000FFCu, 0x00FF0000u}, // blue only
        {0x00000003u, 0xC0000000u}, // alpha only
        {0x00C0300Fu, 0xC0000000u}, // the low 2 bits of each channel are dropped
        {0x80200802u, 0x80808080u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::studio::LProbeTexelToTextureTexel(c.probe), c.texture) << std::hex << c.probe;
}

TEST(PBRLightProbeRules, TheProbeTextureIdReadsInEitherCaseWithHyphens)
{
    const ke::Guid id = ke::Guid::ParseHexString(ke::studio::kLightProbeTextureGuidText);
    ASSERT_NE(id, ke::Guid{});
    // The first 16 digits form hi and the other 16 form lo, in reading order.
    EXPECT_EQ(id.hi, 0x0cbd9cc7b5c0f083ull);
    EXPECT_EQ(id.lo, 0x0c915f54339fe871ull);
    EXPECT_EQ(ke::Guid::ParseHexString("0CBD9CC7-B5C0-F083-0C91-5F54339FE871"), id);
    // Characters after the 32nd digit are ignored. With fewer than 32, or with a character that is
    // neither a digit nor a hyphen before the 32nd, the result is the empty id rather than a
    // partial one.
    EXPECT_EQ(ke::Guid::ParseHexString("0cbd9cc7b5c0f0830c915f54339fe871zz"), id);
    EXPECT_EQ(ke::Guid::ParseHexString("0cbd9cc7b5c0f0830c915f54339fe87"), ke::Guid{});
    EXPECT_EQ(ke::Guid::ParseHexString("0cbd9cc7b5c0f0830c915f54339fe87}1"), ke::Guid{});
    EXPECT_EQ(ke::Guid::ParseHexString("0cbd9cc7b5c0f0830c915f54339fe8x1"), ke::Guid{});
}

TEST(PBRLightProbeRules, TheDefaultSkyFollowsItsFormula)
{
    TBitmap8 sky;
    ke::studio::GenerateDefaultSkyImage(sky);
    ASSERT_NE(sky.data, nullptr);
    // The width counts samples, not pixels: 512 pixels of 3 bytes each. Code that needs pixels has
    // to go through SourcePixelWidth.
    EXPECT_EQ(sky.width, 1536);
    EXPECT_EQ(sky.height, 64);
    EXPECT_EQ(_KERaytrace::_SkyProps::SourcePixelWidth(sky), 512);
    struct Case
    {
        int row, pixel;
        uint8_t rgb[3];
    };
    // Evaluated apart from this code, in double precision.
    const Case cases[] = {
        {0, 0, {127, 82, 71}},     {0, 64, {202, 154, 99}}, {0, 256, {20, 28, 59}},  {20, 64, {255, 255, 255}},
        {10, 30, {217, 185, 139}}, {50, 128, {61, 55, 62}}, {5, 20, {171, 125, 82}}, {63, 300, {21, 28, 59}},
    };
    // One row is 1536 bytes, so row 20, pixel 64 starts at 20 * 1536 + 64 * 3 = 30912.
    for (const Case& c : cases)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(sky.data[c.row * 1536 + c.pixel * 3 + channel], c.rgb[channel])
                << "row " << c.row << " pixel " << c.pixel << " channel " << channel;
    sky.Init(0, 0, true);
}

// Gives each test an agent that has loaded nothing yet, a texture it can use, and an empty print
// record with the clock at 0. The output callback is removed afterwards, so later suites don't
// write into the record.
class LightprobeAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        ke::FrameBudget::Get().appTime = 0.0;
        texture.sizeX = texture.sizeY = texture.sizeZ = 32;
        texture.pixelFormat = ke::PixelFormat::RGBA8888;
        // The lookup reads the fixture's members when it is called, not when it is set.
        agent.SetTextureLookup([this] { return present ? &texture : nullptr; });
        // The probe compiler's direction set, from the build's data folder.
        const std::string set = std::string(KE_BUILD_DATA_FOLDER "/") + KE_SAMPLE_ATTR::kvHUSetDataPath;
        // Nonzero means the set was not loaded; the assertion then ends SetUp, and the test body
        // doesn't run.
        ASSERT_EQ(KE_SAMPLE_ATTR::_HUSet::Init(set.c_str(), 0), 0);
    }
    void TearDown() override { kvOut.SetOutputCallback(nullptr); }

    // Fixes what the tests don't vary: premultiply 1, gamma 2.2 and yaw 0. The limit lpMax is the
    // value the agent later shows as Sky().amplitudeLimit.
    bool Generate(const std::string& path, LightprobeMapType type = LightprobeMapType::Sphere, float lpMax = 100.0f)
    {
        return agent.GenerateLFDataFromImage(path, type, 1.0f, 2.2f, 0.2f, 0.2f, lpMax, 0.0f);
    }

    // Declared before the agent and so destroyed after it, as the agent reaches the texture
    // through a pointer.
    ke::renderer::LightProbeTexture texture;
    bool present = true;
    LightprobeAgent agent{ke::PixelFormat::RGBA8888};
};

TEST_F(LightprobeAgentTest, TheGeneratedSkyLoadsOnceAndEachChangePreparesTheProbesAgain)
{
    const std::string sky = ke::studio::kGeneratedSkyImagePath;
    EXPECT_TRUE(Generate(sky));
    EXPECT_EQ(CountPrinted("Generating a default sky dome image \"PREDEF:GENERATE_DEFAULT\".. done; 512x64 pixels "
                           "with 3bypp\n"),
              1u);
    EXPECT_EQ(CountPrinted("Setting up light probes management; Queried light probe texture is 32x32x32 of RGBA8888 "
                           "texels.\n"),
              1u);
    EXPECT_TRUE(agent.IsManagementSetUp());
    EXPECT_TRUE(agent.Sky().isSetUp);
    EXPECT_EQ(agent.Pathname(), sky);

    // Nothing changed: no probes.
    EXPECT_FALSE(Generate(sky));
    // Dome for a sphere map: the probes again, the image not.
    EXPECT_TRUE(Generate(sky, LightprobeMapType::Dome));
    // The count stays at 1 although the call returned true: preparing the probes and loading the
    // image are decided separately.
    EXPECT_EQ(CountPrinted("Generating a default sky"), 1u);
    // A new amplitude limit: the probes again.
    EXPECT_TRUE(Generate(sky, LightprobeMapType::Dome, 50.0f));
    EXPECT_EQ(agent.Sky().amplitudeLimit, 50.0f);
    // Cube reloads.
    EXPECT_TRUE(Generate(sky, LightprobeMapType::Cube, 50.0f));
    EXPECT_EQ(CountPrinted("Generating a default sky"), 2u);
    // Set up once; the reminder that it is comes again only after 20 s, then 40 s.
    EXPECT_EQ(CountPrinted("Setting up light probes management"), 1u);
    // Four calls have followed the set-up, all at time 0, and only the first of them printed the
    // reminder.
    EXPECT_EQ(CountPrinted("Lightprobe texture already initialized"), 1u);
    ke::FrameBudget::Get().appTime = 19.0;
    Generate(sky, LightprobeMapType::Cube, 50.0f);
    EXPECT_EQ(CountPrinted("Lightprobe texture already initialized"), 1u);
    // 20 s after the first reminder it is due again, while 19 s was too early. It is printed even
    // though these calls change nothing about the sky.
    ke::FrameBudget::Get().appTime = 20.0;
    Generate(sky, LightprobeMapType::Cube, 50.0f);
    EXPECT_EQ(CountPrinted("Lightprobe texture already initialized"), 2u);
    // The wait has doubled and counts from the last reminder at 20 s: 39 s are too few, and at 60
    // s the 40 s are full.
    ke::FrameBudget::Get().appTime = 59.0;
    Generate(sky, LightprobeMapType::Cube, 50.0f);
    EXPECT_EQ(CountPrinted("Lightprobe texture already initialized"), 2u);
    ke::FrameBudget::Get().appTime = 60.0;
    Generate(sky, LightprobeMapType::Cube, 50.0f);
    EXPECT_EQ(CountPrinted("Lightprobe texture already initialized"), 3u);
}

// The values come from settings that scripts write: one that is not a
// finite number keeps the value in use, so the sky is not loaded and the
// probes not traced again at every call.
TEST_F(LightprobeAgentTest, ValuesThatAreNotNumbersKeepTheOnesInUse)
{
    const std::string sky = ke::studio::kGeneratedSkyImagePath;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(Generate(sky));
    // Twice, because a stored NaN would do its harm at the next call: it is unequal to itself, so
    // each comparison with the value in use would report a change.
    for (int call = 0; call < 2; ++call)
    {
        EXPECT_FALSE(agent.GenerateLFDataFromImage(sky, LightprobeMapType::Sphere, nan, nan, inf, nan, -inf, nan));
        EXPECT_EQ(CountPrinted("Generating a default sky"), 1u);
        EXPECT_EQ(agent.Gamma(), 2.2f);
        EXPECT_EQ(agent.Premultiply(), 1.0f);
        EXPECT_EQ(agent.Sky().amplitudeLimit, 100.0f);
        EXPECT_EQ(agent.Sky().yaw, 0.0f);
    }
}

TEST_F(LightprobeAgentTest, TheDebugPyramidImagesArePNGsAndAnEXRSkyLoads)
{
    ke::test::TempDir dir;
    // Has to be set before Generate, which writes the images while it builds the sky.
    agent.SetDebugPyramidFolder(dir.Path().string());
    ASSERT_TRUE(Generate(ke::studio::kGeneratedSkyImagePath));
    for (const char* name : {"skyboxpyramid_1x.png", "skyboxpyramid_1x_degamma.png"})
    {
        const std::filesystem::path png = dir / name;
        ASSERT_TRUE(std::filesystem::exists(png)) << name;
        // The outside check runs only where the tool is installed; the decoding below is done in
        // any case.
        if (ke::test::HaveTool("pngcheck"))
        {
            EXPECT_TRUE(ke::test::RunTool("pngcheck -q " + ke::test::ShellQuote(png.string())).has_value()) << name;
        }
        // The samples as they are (divisor 1): the sun's texels reach full
        // brightness, as a tenth of them would not.
        ke::Image image;
        ASSERT_TRUE(image.LoadFromFile(png)) << name;
        uint8_t brightest = 0;
        // Four bytes a pixel. Alpha is left out of the maximum, since an opaque image would
        // otherwise reach 255 with any colours.
        for (size_t i = 0; i + 3 < image.data.size(); i += 4)
            brightest = std::max({brightest, image.data[i], image.data[i + 1], image.data[i + 2]});
        EXPECT_EQ(brightest, 255) << name;
    }

    // A 4 x 2 sky, bright in its top row, written as an EXR of float samples.
    const std::string exr = (dir / "sky.exr").string();
    std::vector<float> plane = {1, 1, 1, 1, 0.25f, 0.25f, 0.25f, 0.25f};
    // The same plane serves all three channels, which makes the sky grey.
    const float* planes[3] = {plane.data(), plane.data(), plane.data()};
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    // Zeroed, so setting the first character of each name leaves a terminated string. The order B,
    // G, R is the alphabetical one that EXR files use for their channels.
    EXRChannelInfo channels[3] = {};
    int types[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    for (int c = 0; c < 3; ++c)
        channels[c].name[0] = "BGR"[c];
    header.num_channels = 3;
    // Header and image only borrow these local arrays. They must live until the file is saved, and
    // must not be handed to the library's free functions.
    header.channels = channels;
    header.pixel_types = types;
    header.requested_pixel_types = types;
    image.num_channels = 3;
    image.width = 4;
    image.height = 2;
    // The library takes the planes as byte pointers whatever the sample type is; pixel_types tells
    // it to read floats.
    image.images = reinterpret_cast<unsigned char**>(const_cast<float**>(planes));
    const char* error = nullptr;
    ASSERT_EQ(SaveEXRImageToFile(&image, &header, exr.c_str(), &error), TINYEXR_SUCCESS);
    if (ke::test::HaveTool("exrheader"))
    {
        EXPECT_TRUE(ke::test::RunTool("exrheader " + ke::test::ShellQuote(exr)).has_value());
    }

    // Drops the messages of the generated sky, so the count and the failure text cover the EXR
    // load alone.
    g_printed.clear();
    EXPECT_TRUE(Generate(exr));
    EXPECT_EQ(CountPrinted("Loading .exr image \"" + exr +
                           "\" done with code 0 with 4x2 pixels; UCharsPerPixel=3 FmtSrcBits=8 TrueComponentC=3\n"),
              1u)
        << g_printed;
    EXPECT_EQ(agent.Pathname(), exr);
    EXPECT_TRUE(agent.Sky().isSetUp);
}

TEST_F(LightprobeAgentTest, AMissingSkyImageKeepsThePreviousSkyAndStillPreparesTheProbes)
{
    // A good sky has to be in place first, or there would be nothing to keep.
    ASSERT_TRUE(Generate(ke::studio::kGeneratedSkyImagePath));
    const std::string missing = (std::filesystem::temp_directory_path() / "no-such-sky-r86.jpg").string();
    EXPECT_TRUE(Generate(missing));
    EXPECT_EQ(CountPrinted("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"" + missing +
                           "\"!\n"),
              1u);
    // The path stays with the image really in use, not with the one last asked for.
    EXPECT_EQ(agent.Pathname(), ke::studio::kGeneratedSkyImagePath);
    EXPECT_TRUE(agent.Sky().isSetUp);
}

TEST_F(LightprobeAgentTest, AnUnsuitableOrMissingProbeTextureStopsTheLighting)
{
    struct Case
    {
        bool present;
        int32_t size;
        ke::PixelFormat format;
        std::string line;
    };
    const Case cases[] = {
        {true, 2, ke::PixelFormat::RGBA8888,
         "Error: Invalid or unsuitable light probe texture pre-initialized with 2x2x2 of RGBA8888 texels.\n"},
        {true, 32, ke::PixelFormat::RGB16f,
         "Error: Invalid or unsuitable light probe texture pre-initialized with 32x32x32 of *unsuitable_format* "
         "texels.\n"},
        {false, 32, ke::PixelFormat::RGBA8888, "Light probe texture not pre-initialized, cannot continue.\n"},
    };
    // Each case needs a new agent, because one that had been set up with a good texture would not
    // examine the next.
    for (const Case& c : cases)
    {
        g_printed.clear();
        LightprobeAgent fresh{ke::PixelFormat::RGBA8888};
        ke::renderer::LightProbeTexture bad;
        bad.sizeX = bad.sizeY = bad.sizeZ = c.size;
        bad.pixelFormat = c.format;
        fresh.SetTextureLookup([&] { return c.present ? &bad : nullptr; });
        // False although the sky has loaded: without a usable texture there is nowhere to put the
        // probes.
        EXPECT_FALSE(fresh.GenerateLFDataFromImage(ke::studio::kGeneratedSkyImagePath, LightprobeMapType::Sphere, 1.0f,
                                                   2.2f, 0.2f, 0.2f, 100.0f, 0.0f))
            << c.line;
        EXPECT_EQ(CountPrinted(c.line), 1u) << g_printed;
        EXPECT_FALSE(fresh.IsManagementSetUp());
        // The sky itself loaded: a working texture later needs no reload.
        EXPECT_TRUE(fresh.Sky().isSetUp);
    }
}

TEST_F(LightprobeAgentTest, OnlyProbesOfThreeFourSevenAndEightTexelsAreUploaded)
{
    ASSERT_EQ(agent.SetUpLightprobeManagement(), 0);
    // Enough texels for a resolution of 9, which is 729. Resolution 10 would need 1000, so a size
    // has to be refused before its texels are read.
    std::vector<uint32_t> texels(9 * 9 * 9, 0xFFFFFFFFu);
    for (const int32_t res : {5, 6, 9, 2, 10})
        EXPECT_FALSE(agent.UploadLProbeToTexture(agent.Block(), 0, texels.data(), res)) << res;
    EXPECT_EQ(CountPrinted("Error: LightprobeAgent::UploadLProbeToTexture: Can't upload a LP with lpRes=5 to "
                           "texture.\n"),
              1u);
    // Reported the first time only.
    EXPECT_EQ(CountPrinted("Can't upload a LP"), 1u);
    // 7 is an accepted size, so here it is the null pointer that is refused.
    EXPECT_FALSE(agent.UploadLProbeToTexture(agent.Block(), 0, nullptr, 7));
    // Refused uploads are not counted.
    EXPECT_EQ(agent.UploadCount(), 0);
}
} // namespace
