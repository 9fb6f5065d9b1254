/*
 * Checks bilinear sampling of raw pixel bytes in many layouts and four wrap modes, first against
 * values worked out by hand, then against a numpy model. Byte vectors are wrapped in a sampler
 * that points at them, and blends are compared exactly, so the rounding is pinned down too. The
 * last test writes random images, positions and the sampler's results to a binary file for a
 * Python script beside this source. The order of writes here and of reads there must change
 * together.
 */
#include "Core/Image/ImageSampler.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
namespace L = ke::pixellayout;
using ke::ImageSampler;
using W = ke::PixelWrap;

// The sampler holds a bare pointer, so the vector must outlive it. The pitch is the byte count
// split over the rows: 16 bytes in 2 rows give 8, and height must not be zero.
template <class Layout, W kMode>
ImageSampler<Layout, kMode> View(const std::vector<uint8_t>& pixels, int32_t width, int32_t height)
{
    ImageSampler<Layout, kMode> sampler;
    sampler.width = width;
    sampler.height = height;
    sampler.rowPitch = int64_t(pixels.size()) / height;
    sampler.data = pixels.data();
    return sampler;
}

// Widening to int lets one vector comparison serve signed and unsigned channels. Full-range UInt32
// and float results would be altered by it, so those layouts call SampleBilinear directly.
template <class Layout, W kMode>
std::vector<int> Sample(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, float x, float y)
{
    typename Layout::Out c[4];
    View<Layout, kMode>(pixels, width, height).SampleBilinear(x, y, c[0], c[1], c[2], c[3]);
    return {int(c[0]), int(c[1]), int(c[2]), int(c[3])};
}

TEST(ImageSamplerTest, AddressingOfColumns)
{
    const std::vector<uint8_t> row = {0, 1, 2, 3};
    const auto repeat = View<L::OneByte, W::Repeat>(row, 4, 1);
    const auto mirrored = View<L::OneByte, W::MirroredRepeat>(row, 4, 1);
    const auto edge = View<L::OneByte, W::ClampToEdge>(row, 4, 1);
    const auto border = View<L::OneByte, W::ClampToBorder>(row, 4, 1);
    // A pixel's value is its own column, so the value read names the column reached. Under Repeat,
    // -5 modulo 4 is 3. Under MirroredRepeat, -5 becomes 4, which reflects to 7 - 4 = 3.
    const struct
    {
        int32_t column;
        int repeat, mirrored, edge, border; // -1: the border pixel
    } cases[] = {{-1, 3, 0, 0, -1}, {-2, 2, 1, 0, -1}, {-3, 1, 2, 0, -1}, {-5, 3, 3, 0, -1},
                 {4, 0, 3, 3, -1},  {5, 1, 2, 3, -1},  {7, 3, 0, 3, -1},  {8, 0, 0, 3, -1},
                 {2, 2, 2, 2, 2}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(*repeat.PixelAt(c.column, 0), c.repeat) << c.column;
        EXPECT_EQ(*mirrored.PixelAt(c.column, 0), c.mirrored) << c.column;
        EXPECT_EQ(*edge.Tap(c.column, 0), c.edge) << c.column;
        // The border is recognised by its address, since a border value of 0 would look like
        // column 0.
        const uint8_t* tap = border.Tap(c.column, 0);
        EXPECT_EQ(tap == border.border ? -1 : int(*tap), c.border) << c.column;
    }
    // Row -k reads row k - 1 under MirroredRepeat.
    const std::vector<uint8_t> column = {10, 11, 12};
    const auto tall = View<L::OneByte, W::MirroredRepeat>(column, 1, 3);
    EXPECT_EQ(*tall.PixelAt(0, -1), 10);
    EXPECT_EQ(*tall.PixelAt(0, -3), 12);
}

TEST(ImageSamplerTest, ExactBlendsOfTheLayouts)
{
    // 2 x 2 of the same value everywhere.
    const std::vector<uint8_t> white(2 * 2 * 4, 255);
    // The weights are not exact in float, so four equal taps blend to just under 255 and dropping
    // the fraction leaves 254. Rounding to nearest would give 255.
    EXPECT_EQ((Sample<L::RGBA8888, W::ClampToEdge>(white, 2, 2, 0.01f, 0.04f)), (std::vector<int>{254, 254, 254, 254}));
    // Left column 0, right column 255.
    const std::vector<uint8_t> ramp = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    EXPECT_EQ((Sample<L::RGBA8888, W::ClampToEdge>(ramp, 2, 2, 0.5f, 0.5f)), (std::vector<int>{127, 127, 127, 127}));
    const std::vector<uint8_t> tenEleven = {10, 11};
    EXPECT_EQ((Sample<L::OneByte, W::ClampToEdge>(tenEleven, 2, 1, 0.5f, 0.0f)), (std::vector<int>{10, 0, 0, 255}));
    const std::vector<uint8_t> signedTaps = {uint8_t(-3), uint8_t(-4)};
    // -3.5 is cut towards zero to -3; rounding down would give -4. Absent green and blue read 0,
    // and absent alpha is the type's maximum, 127.
    EXPECT_EQ((Sample<L::Int8, W::ClampToEdge>(signedTaps, 2, 1, 0.5f, 0.0f)), (std::vector<int>{-3, 0, 0, 127}));
    // RGB565: red field 31 next to 0 gives the field value 15.
    const std::vector<uint8_t> red565 = {0x00, 0xF8, 0x00, 0x00};
    // The little-endian value 0xF800 has its top five bits set. 15.5 is cut to 15, and the field
    // is not stretched to 0 to 255.
    EXPECT_EQ((Sample<L::RGB565, W::ClampToEdge>(red565, 2, 1, 0.5f, 0.0f)), (std::vector<int>{15, 0, 0, 255}));
    // RGBA5551: alpha 1 on the top row, 0 below, at (0.5, 0.5).
    const std::vector<uint8_t> alpha5551 = {1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ((Sample<L::RGBA5551, W::ClampToEdge>(alpha5551, 2, 2, 0.5f, 0.5f))[3], 0);
    const std::vector<uint8_t> bgra = {1, 2, 3, 4};
    EXPECT_EQ((Sample<L::BGRA8888, W::ClampToEdge>(bgra, 1, 1, 0.0f, 0.0f)), (std::vector<int>{3, 2, 1, 4}));
}

TEST(ImageSamplerTest, EdgeAndBorderAtTheLastColumn)
{
    const std::vector<uint8_t> row = {8, 16, 32, 64};
    // The taps are columns 3 and 4, half each. Clamping reads 64 twice; with a border, column 4
    // gives 0 and the result is 64 / 2 = 32.
    EXPECT_EQ((Sample<L::OneByte, W::ClampToEdge>(row, 4, 1, 3.5f, 0.0f))[0], 64);
    EXPECT_EQ((Sample<L::OneByte, W::ClampToBorder>(row, 4, 1, 3.5f, 0.0f))[0], 32);
    EXPECT_EQ((Sample<L::OneByte, W::ClampToBorder>(row, 4, 1, -0.5f, 0.0f))[0], 4);
    EXPECT_EQ((Sample<L::OneByte, W::ClampToBorder>(row, 4, 1, 1.0f, -0.5f))[0], 8);
    // Positions without a pixel read the border in every mode.
    for (const float bad : {NAN, INFINITY, -1e20f, 3e9f})
    {
        // These values have no int32 column, and converting them in C++ is undefined. They must
        // give the border's 0 even in modes that otherwise map columns back into the image.
        EXPECT_EQ((Sample<L::OneByte, W::Repeat>(row, 4, 1, bad, 0.0f))[0], 0) << bad;
        EXPECT_EQ((Sample<L::OneByte, W::MirroredRepeat>(row, 4, 1, 0.0f, bad))[0], 0) << bad;
    }
}

TEST(ImageSamplerTest, WideAndFloatLayouts)
{
    std::vector<uint8_t> big(8);
    // As a float, 4294967295 rounds up to 4294967296, which a uint32 cannot hold, so the result
    // has to be limited. INT32_MAX below has the same edge.
    const uint32_t top = 4294967295u;
    std::memcpy(big.data(), &top, 4);
    std::memcpy(big.data() + 4, &top, 4);
    typename L::UInt32::Out u[4];
    View<L::UInt32, W::ClampToEdge>(big, 2, 1).SampleBilinear(0.5f, 0.0f, u[0], u[1], u[2], u[3]);
    EXPECT_EQ(u[0], 4294967295u) << "past the range stores the maximum";
    int32_t i[4];
    const int32_t most = INT32_MAX;
    std::memcpy(big.data(), &most, 4);
    std::memcpy(big.data() + 4, &most, 4);
    View<L::Int32, W::ClampToEdge>(big, 2, 1).SampleBilinear(0.25f, 0.0f, i[0], i[1], i[2], i[3]);
    EXPECT_EQ(i[0], INT32_MAX);

    const float rgb[3] = {0.5f, -2.0f, 1e30f};
    std::vector<uint8_t> floats(12);
    std::memcpy(floats.data(), rgb, 12);
    float f[4];
    View<L::RGB32f, W::Repeat>(floats, 1, 1).SampleBilinear(0.0f, 0.0f, f[0], f[1], f[2], f[3]);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[1], -2.0f);
    EXPECT_EQ(f[2], 1e30f);
    EXPECT_EQ(f[3], FLT_MAX);
    // f still holds -2 and 1e30 from the previous call, so the zeros show that absent channels are
    // written, not skipped.
    View<L::R32f, W::Repeat>(floats, 1, 1).SampleBilinear(0.0f, 0.0f, f[0], f[1], f[2], f[3]);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[2], 0.0f);
}
// Cases for the numpy model: random pixels (finite floats for the float
// layouts) and random positions, in every layout and mode.
template <class Layout>
void AppendCases(std::vector<uint8_t>& file, uint8_t layoutIndex, std::mt19937& random)
{
    const auto append = [&](const void* bytes, size_t count) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        file.insert(file.end(), p, p + count);
    };
    const int32_t width = 5, height = 4;
    // Rows a few bytes longer than the pixels (whole floats for the float
    // layouts).
    const int64_t pitch = width * Layout::kBytes + (std::is_same_v<typename Layout::Out, float> ? 4 : 3);
    std::vector<uint8_t> pixels(size_t(pitch) * height);
    for (uint8_t& byte : pixels)
        byte = uint8_t(random());
    // Random bytes read as floats could be NaN or infinity and spoil an exact comparison, so they
    // are replaced with finite values.
    if constexpr (std::is_same_v<typename Layout::Out, float>)
    {
        std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
        for (size_t at = 0; at + 4 <= pixels.size(); at += 4)
        {
            const float f = value(random);
            std::memcpy(pixels.data() + at, &f, 4);
        }
    }
    // The range goes more than one image size past both ends of the 5 x 4 image, so repeated and
    // mirrored copies are reached. The 48 numbers form 24 pairs, some with a whole-number x.
    std::uniform_real_distribution<float> place(-7.0f, 12.0f);
    std::vector<float> positions;
    for (int n = 0; n < 48; ++n)
        positions.push_back(n % 8 == 0 ? std::floor(place(random)) : place(random));
    // One call writes a complete record for one mode: a header, the pixels, the positions, then
    // the sampled channels. There is no padding, and the channel width depends on the layout, so
    // the reader needs the layout index to find the next record.
    const auto sampleAll = [&]<ke::PixelWrap kMode>() {
        ImageSampler<Layout, kMode> sampler;
        sampler.width = width;
        sampler.height = height;
        sampler.rowPitch = pitch;
        sampler.data = pixels.data();
        const uint8_t mode = uint8_t(kMode);
        const uint32_t count = uint32_t(pixels.size());
        const uint32_t pairs = uint32_t(positions.size() / 2);
        append(&layoutIndex, 1);
        append(&mode, 1);
        append(&width, 4);
        append(&height, 4);
        append(&pitch, 8);
        append(&count, 4);
        append(pixels.data(), pixels.size());
        append(&pairs, 4);
        append(positions.data(), positions.size() * 4);
        for (uint32_t p = 0; p < pairs; ++p)
        {
            typename Layout::Out out[4];
            sampler.SampleBilinear(positions[2 * p], positions[2 * p + 1], out[0], out[1], out[2], out[3]);
            append(out, sizeof out);
        }
    };
    sampleAll.template operator()<W::ClampToBorder>();
    sampleAll.template operator()<W::ClampToEdge>();
    sampleAll.template operator()<W::Repeat>();
    sampleAll.template operator()<W::MirroredRepeat>();
}

TEST(ImageSamplerTest, NumpyModelAgreesBitForBitInEveryLayout)
{
    // Debian's interpreter, where python3-numpy installs.
    const std::string python = ke::test::Python3();
    if (!ke::test::RunTool(python + " -c 'import numpy' 2>/dev/null"))
        FAIL() << "needs python3-numpy (package python3-numpy)";
    std::mt19937 random(2024);
    std::vector<uint8_t> file;
    uint8_t index = 0;
    // The comma fold runs left to right, so index is the layout's place in this tuple, and the
    // script must number layouts alike. The generator is shared, so moving a layout also changes
    // the random data after it.
    std::apply([&](auto... layouts) { (AppendCases<decltype(layouts)>(file, index++, random), ...); },
               std::tuple<L::RGB888, L::RGBA8888, L::BGR888, L::BGRA8888, L::RGB565, L::RGBA5551, L::RGBA4444,
                          L::RGB10A2, L::OneByte, L::LA88, L::RGB16U, L::RGBA16U, L::Int8, L::Int16, L::UInt16,
                          L::Int32, L::UInt32, L::R32f, L::RGB32f, L::RGBA32f>());
    ke::test::TempDir dir;
    const auto cases = dir / "cases.bin";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(cases, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    const auto model = std::filesystem::path(__FILE__).parent_path() / "bilinear_model.py";
    // Error output is merged in and the exit status forced to success, so a failing script's
    // message reaches the comparison below.
    const auto output = ke::test::RunTool(python + " " + ke::test::ShellQuote(model.string()) + " " +
                                          ke::test::ShellQuote(cases.string()) + " 2>&1 || true");
    ASSERT_TRUE(output.has_value());
    // 20 layouts, 4 modes and 24 positions make 1920 samples; adding a layout means changing this
    // product.
    EXPECT_EQ(*output, "ok " + std::to_string(20 * 4 * 24) + "\n");
}
} // namespace
