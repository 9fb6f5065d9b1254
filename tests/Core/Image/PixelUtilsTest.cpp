/*
 * Checks the resampling of images under 3x3 transforms, through TransformPixels2D on raw buffers
 * and Image::Resample on images. Small hand-computed cases fix the coordinate rules, the wrap
 * modes and the refusals. The last test then compares every layout, wrap mode and filter byte for
 * byte with a plain per-pixel loop over ImageSampler, so faster paths may differ in method but not
 * in result.
 */
#include "Core/Image/PixelUtils.h"

#include "Core/Image/Image.h"
#include "Core/Image/ImageSampler.h"
#include "Core/Math/Matrix.h"
#include "kv_t/Geometry.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFilter;
using ke::PixelFormat;
using ke::PixelWrap;
using Bytes = std::vector<uint8_t>;

// Row-vector layout: elements 6 and 7 hold the translation.
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// A w x h one-byte source whose pixel (x, y) is 1 + x + 10 y.
Bytes Numbered(int w, int h)
{
    // Values start at 1, so a 0 in a result can only come from the border.
    Bytes pixels(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] = uint8_t(1 + x + 10 * y);
    return pixels;
}

Bytes Transform(const Bytes& source, int w, int h, uint32_t dw, uint32_t dh, const float (&m)[9], PixelWrap wrap,
                PixelFilter filter = PixelFilter::Nearest)
{
    // Filled with 0xEE so that a pixel left unwritten shows up in the comparison. A8 is one byte
    // per pixel, which is why the widths serve as pitches.
    Bytes out(size_t(dw) * dh, 0xEE);
    EXPECT_TRUE(ke::TransformPixels2D(out.data(), dw, dh, dw, source.data(), w, h, uint64_t(w), PixelFormat::A8, m,
                                      wrap, filter));
    return out;
}

TEST(PixelUtilsTest, NearestWalksIdentityTranslationAndScale)
{
    const Bytes source = Numbered(3, 2);
    // The destination is one column and one row larger than the source, and the excess takes the
    // border value 0.
    EXPECT_EQ(Transform(source, 3, 2, 4, 3, kIdentity, PixelWrap::ClampToBorder),
              (Bytes{1, 2, 3, 0, 11, 12, 13, 0, 0, 0, 0, 0}));
    // The matrix maps source to destination, so each destination pixel reads through the inverse.
    // With a shift of (1, -1), pixel (1, 0) reads source (0, 1), which is 11, and the second row
    // reads y = 2, outside the source.
    const float shift[9] = {1, 0, 0, 0, 1, 0, 1, -1, 1};
    EXPECT_EQ(Transform(source, 3, 2, 3, 2, shift, PixelWrap::ClampToBorder), (Bytes{0, 11, 12, 0, 0, 0}));
    // Columns read x = 0, 0.5, 1, 1.5, 2, 2.5 and give 1, 1, 2, 2, 3, 3: coordinates are rounded
    // down, and no half-pixel centre is added.
    const float scale[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    EXPECT_EQ(Transform(source, 3, 2, 6, 2, scale, PixelWrap::ClampToBorder),
              (Bytes{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3}));
}

TEST(PixelUtilsTest, NearestAtMinusHalfAndAtTheWidth)
{
    const Bytes source = Numbered(4, 1);
    const float minusHalf[9] = {1, 0, 0, 0, 1, 0, -0.5f, 0, 1};
    const float atWidth[9] = {1, 0, 0, 0, 1, 0, 4, 0, 1};
    // At -0.5 the index is -1, not 0: the border mode gives 0, the edge and mirrored modes read
    // pixel 0, and Repeat reads pixel 3, whose value is 4. At 4, one past the last index, Repeat
    // returns to pixel 0 while the edge and mirrored modes read pixel 3.
    const struct
    {
        PixelWrap wrap;
        uint8_t minusHalf, atWidth;
    } cases[] = {{PixelWrap::ClampToBorder, 0, 0},
                 {PixelWrap::ClampToEdge, 1, 4},
                 {PixelWrap::Repeat, 4, 1},
                 {PixelWrap::MirroredRepeat, 1, 4}};
    for (const auto& c : cases)
    {
        // The inverse of a translation by t samples at -t.
        const float back[9] = {1, 0, 0, 0, 1, 0, -minusHalf[6], 0, 1};
        const float forward[9] = {1, 0, 0, 0, 1, 0, -atWidth[6], 0, 1};
        EXPECT_EQ(Transform(source, 4, 1, 1, 1, back, c.wrap)[0], c.minusHalf) << int(c.wrap);
        EXPECT_EQ(Transform(source, 4, 1, 1, 1, forward, c.wrap)[0], c.atWidth) << int(c.wrap);
    }
}

class TransformFailureTest : public ke::test::LoggerFixture
{
};

TEST_F(TransformFailureTest, UnmatchedArgumentsWriteNothing)
{
    const Bytes source(64, 7);
    // The first three cases have a format the function cannot sample; the others pair a good
    // format with a wrap outside 0 to 3 or a filter outside 0 to 1. All must be refused before the
    // first write.
    const struct
    {
        PixelFormat format;
        int32_t wrap;
        int filter;
    } cases[] = {{PixelFormat::RGBA16f, 0, 0}, {PixelFormat::DXT1, 1, 1}, {PixelFormat::Unknown, 0, 1},
                 {PixelFormat::RGBA8888, 4, 0}, {PixelFormat::RGBA8888, 0, 2}, {PixelFormat::RGBA8888, -1, 1}};
    for (const auto& c : cases)
    {
        Bytes out(16, 0xEE);
        EXPECT_FALSE(ke::TransformPixels2D(out.data(), 2, 2, 8, source.data(), 2, 2, 8, c.format, kIdentity,
                                           static_cast<PixelWrap>(c.wrap), static_cast<PixelFilter>(c.filter)));
        EXPECT_EQ(out, Bytes(16, 0xEE));
    }
    // The logger folds repeats of one line: one line for the six calls.
    EXPECT_EQ(CountLogged("Unsupported pixel format"), 1u);
    // An empty destination is a success with nothing to do, unlike the refusals above.
    Bytes out(16, 0xEE);
    EXPECT_TRUE(ke::TransformPixels2D(out.data(), 0, 2, 8, source.data(), 2, 2, 8, PixelFormat::RGBA8888, kIdentity,
                                      PixelWrap::Repeat, PixelFilter::Bilinear));
    EXPECT_TRUE(ke::TransformPixels2D(out.data(), 2, 0, 8, source.data(), 2, 2, 8, PixelFormat::RGBA8888, kIdentity,
                                      PixelWrap::Repeat, PixelFilter::Bilinear));
    EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST_F(TransformFailureTest, ResampleRefusalsGiveAnInvalidImage)
{
    Image half({4, 4}, PixelFormat::RGBA16f);
    const TMatrix3<float> identity;
    EXPECT_FALSE(half.Resample(identity, PixelWrap::ClampToBorder, PixelFilter::Bilinear, 8, 8).IsValid());
    EXPECT_TRUE(Logged("Unsupported pixel format"));

    Image rgba({4, 4}, PixelFormat::RGBA8888);
    EXPECT_FALSE(rgba.Resample(identity, static_cast<PixelWrap>(4), PixelFilter::Nearest, 8, 8).IsValid());
    EXPECT_FALSE(rgba.Resample(identity, PixelWrap::Repeat, static_cast<PixelFilter>(2), 8, 8).IsValid());
    // Has a level and a format but no pixel data left.
    Image released = rgba;
    released.ReleaseData();
    const Image empty({0, 3}, PixelFormat::RGBA8888);
    const Image noLevels;
    // 16 bytes under a level of 2^30 x 2^30 RGBA32f pixels: the rows the
    // level claims end exactly 2^64 bytes in, a sum that wraps to 0.
    const Bytes sixteen(16, 1);
    const Image wrapsPast64Bits({1 << 30, 1 << 30}, sixteen.data(), 16, PixelFormat::RGBA32f);
    // The cast gives the list one element type: &released is a pointer to non-const, the others
    // point to const, and the braces allow no mixture.
    for (const Image* source : {static_cast<const Image*>(&released), &empty, &noLevels, &wrapsPast64Bits})
    {
        const Image result = source->Resample(identity, PixelWrap::Repeat, PixelFilter::Bilinear, 8, 8);
        EXPECT_FALSE(result.IsValid());
        EXPECT_TRUE(result.data.empty());
    }
}

TEST(PixelUtilsTest, ResampleSurvivesSingularAndFarTransforms)
{
    Image source({5, 3}, PixelFormat::RGBA8888);
    // Source bytes run from 1 to 60, so the zeros expected below cannot be copied pixels.
    for (size_t i = 0; i < source.data.size(); ++i)
        source.data[i] = uint8_t(i + 1);
    // An all-zero matrix has no inverse to sample through.
    TMatrix3<float> singular(0.0f);
    TMatrix3<float> far;
    // This offset sends the samples far beyond the range of any integer pixel index.
    far(2, 0) = 1e20f;
    far(2, 1) = -1e20f;
    for (const auto* m : {&singular, &far})
        for (int wrap = 0; wrap < 4; ++wrap)
            for (const PixelFilter filter : {PixelFilter::Nearest, PixelFilter::Bilinear})
            {
                // The result is still a valid image of the requested size, filled with zeros in
                // every wrap mode, even those that normally clamp or repeat into the source.
                const Image result = source.Resample(*m, static_cast<PixelWrap>(wrap), filter, 6, 4);
                ASSERT_TRUE(result.IsValid());
                EXPECT_EQ(result.data, Bytes(6 * 4 * 4, 0)) << wrap;
            }
}

TEST(PixelUtilsTest, SrgbLayoutsGiveTheBytesOfTheLinearOnes)
{
    std::mt19937 random(11);
    Image linear({7, 5}, PixelFormat::RGBA8888);
    for (uint8_t& byte : linear.data)
        byte = uint8_t(random());
    Image srgb = linear;
    // Same bytes under an sRGB label. Equal results mean that blending works on the stored values,
    // without converting them to linear light.
    srgb.format = PixelFormat::SRGB888A8;
    TMatrix3<float> m;
    m(0, 0) = 1.7f;
    m(0, 1) = 0.3f;
    m(1, 0) = -0.4f;
    m(1, 1) = 1.3f;
    m(2, 0) = 0.25f;
    for (const PixelFilter filter : {PixelFilter::Nearest, PixelFilter::Bilinear})
        EXPECT_EQ(linear.Resample(m, PixelWrap::MirroredRepeat, filter, 13, 9).data,
                  srgb.Resample(m, PixelWrap::MirroredRepeat, filter, 13, 9).data);
}

// BGRA8888: every byte is interpolated in its own place.
TEST(PixelUtilsTest, BilinearKeepsEachByteInPlace)
{
    const Bytes source = {10, 20, 30, 40, 50, 60, 70, 80};
    // Moves the image by -0.5, so the one destination pixel samples x = 0.5 and averages both
    // source pixels: (10 + 50) / 2 = 30. Channel order plays no part, so both formats give the
    // same bytes.
    const float half[9] = {1, 0, 0, 0, 1, 0, -0.5f, 0, 1};
    for (const PixelFormat format : {PixelFormat::BGRA8888, PixelFormat::RGBA8888})
    {
        Bytes out(4);
        ASSERT_TRUE(ke::TransformPixels2D(out.data(), 1, 1, 4, source.data(), 2, 1, 8, format, half,
                                          PixelWrap::ClampToEdge, PixelFilter::Bilinear));
        EXPECT_EQ(out, (Bytes{30, 40, 50, 60}));
    }
}

// The resampling loop written out per pixel with the sampler, as the header
// defines it: the reference that every transform's bytes must equal.
template <class Layout, PixelWrap kMode>
Bytes SampledPerPixel(const Bytes& source, int w, int h, uint64_t pitch, uint32_t dw, uint32_t dh,
                      const float (&m)[9], PixelFilter filter)
{
    // Destination pixels are mapped back into the source, so everything below uses the inverse.
    // Only its affine elements are read; there is no perspective division.
    float inverse[9];
    KvMat3Inverse(m, inverse);
    ke::ImageSampler<Layout, kMode> sampler;
    sampler.width = w;
    sampler.height = h;
    sampler.rowPitch = int64_t(pitch);
    sampler.data = source.data();
    Bytes out(size_t(dw) * dh * Layout::kBytes);
    // Coordinates are built by repeated addition, along the row and from row to row. Computing
    // them as column times step would round differently and could select other pixels or weights
    // on long rows, so the byte comparison depends on this form.
    float rowX = inverse[6];
    float rowY = inverse[7];
    for (uint32_t r = 0; r < dh; ++r)
    {
        float x = rowX;
        float y = rowY;
        for (uint32_t c = 0; c < dw; ++c)
        {
            uint8_t* at = out.data() + (size_t(r) * dw + c) * Layout::kBytes;
            // Nearest copies the stored pixel without unpacking it; only the bilinear branch goes
            // through channels.
            if (filter == PixelFilter::Nearest)
                std::memcpy(at, sampler.NearestAt(x, y), Layout::kBytes);
            else
            {
                typename Layout::Out channels[4];
                sampler.Sample(x, y, channels);
                Layout::Write(at, channels);
            }
            x += inverse[0];
            y += inverse[1];
        }
        rowX += inverse[3];
        rowY += inverse[4];
    }
    return out;
}

// Scales, flips, far and signed-zero offsets (the integer path of an
// axis-aligned scale), scales and offsets in whole sixteenths (the integer
// blends of byte channels) beside ones in thirty-seconds or with only one
// axis in sixteenths (the float blends), and a rotation (the general loop)
// in every layout, mode and filter, over destinations wider than one column
// block: each gives the per-pixel sampler's bytes exactly.
TEST(PixelUtilsTest, EveryTransformGivesThePerPixelSamplersBytes)
{
    namespace L = ke::pixellayout;
    // What counts is the inverse step. A scale of 2 steps by 8/16 and 4 by 4/16, while 32 steps by
    // 1/32, half a sixteenth; 4 beside 0.37 has sixteenths on x only. Offsets of 3e9 exceed the
    // 32-bit signed range of about 2.1e9. The last row has off-diagonal terms, so x and y both
    // change along a destination row.
    const float transforms[][9] = {
        {2, 0, 0, 0, 2, 0, 0, 0, 1},
        {0.37f, 0, 0, 0, 0.61f, 0, 0, 0, 1},
        {-1.5f, 0, 0, 0, 2.25f, 0, 13.3f, -4.7f, 1},
        {2, 0, 0, 0, 2, 0, -0.0f, -0.0f, 1},
        {-2, 0, 0, 0, -2, 0, 0, 0, 1},
        {1, 0, 0, 0, 1, 0, 3e9f, 0, 1},
        {1, 0, 0, 0, 1, 0, 0, -3e9f, 1},
        {3.1f, 0, 0, 0, 0.5f, 0, -2.5f, 1.25f, 1},
        {16.0f / 3, 0, 0, 0, 16.0f / 5, 0, 0.5f, -0.25f, 1},
        {4, 0, 0, 0, 0.37f, 0, 0, 0, 1},
        {32, 0, 0, 0, 32, 0, 0, 0, 1},
        {0.8f, 0.6f, 0, -0.6f, 0.8f, 0, 1, 2, 1},
    };
    // One generator feeds all the checks in turn, so adding or moving a check changes the source
    // bytes of those after it.
    std::mt19937 random(49);
    // The second argument only carries the layout type. It must describe the same pixels as
    // `format`, which picks the code under test, while the type picks the reference.
    const auto check = [&]<class Layout>(PixelFormat format, Layout) {
        // Sources that the wide destinations stay inside under the 2x scale;
        // the widest only for the destination wider than a block.
        using Size = std::pair<uint32_t, uint32_t>;
        const Size narrow[] = {{37, 23}, {300, 3}};
        const Size wide[] = {{2100, 1}};
        // Doubled widths of 320 and 2120 just cover the destinations of 300 and 2100.
        for (const auto& size : {std::pair{11, 7}, std::pair{160, 4}, std::pair{1060, 2}})
        {
            // Plain names: clang 14 cannot capture a structured binding in the lambda below.
            const int w = size.first;
            const int h = size.second;
            const std::span<const Size> destinations = w > 1000 ? std::span<const Size>(wide) : narrow;
            // Five spare bytes per row mean that rows are neither tightly packed nor aligned to
            // the pixel size, so code relying on either gives wrong bytes or reads the wrong row.
            const uint64_t pitch = uint64_t(w) * Layout::kBytes + 5;
            Bytes source(pitch * h);
            for (uint8_t& byte : source)
                byte = uint8_t(random());
            if constexpr (std::is_same_v<typename Layout::Out, float>)
                for (size_t at = 0; at + 4 <= source.size(); at += 4)
                {
                    const float value = float(int(random() % 2001) - 1000) / 7.0f;
                    std::memcpy(source.data() + at, &value, 4);
                }
            // The wrap mode is a template argument of the sampler, so it has to be known at
            // compile time and cannot be a loop variable like the filter.
            const auto inMode = [&]<PixelWrap kMode>() {
                for (const auto& m : transforms)
                    for (const PixelFilter filter : {PixelFilter::Nearest, PixelFilter::Bilinear})
                        for (const auto& [dw, dh] : destinations)
                        {
                            // Names the failing combination; elements 0 and 6 are usually enough
                            // to find the transform in the table.
                            SCOPED_TRACE(::testing::Message() << "format " << int(format) << " mode " << int(kMode)
                                                              << " filter " << int(filter) << " m0 " << m[0] << " m6 "
                                                              << m[6] << " width " << dw);
                            Bytes out(size_t(dw) * dh * Layout::kBytes);
                            ASSERT_TRUE(ke::TransformPixels2D(out.data(), dw, dh, uint64_t(dw) * Layout::kBytes,
                                                              source.data(), w, h, pitch, format, m, kMode, filter));
                            // Exact equality, for float layouts too: no tolerance is allowed
                            // between the fast paths and the reference.
                            EXPECT_EQ(out, (SampledPerPixel<Layout, kMode>(source, w, h, pitch, dw, dh, m, filter)));
                        }
            };
            // The explicit template keyword is needed because inMode depends on the Layout
            // parameter of the enclosing generic lambda.
            inMode.template operator()<PixelWrap::ClampToBorder>();
            inMode.template operator()<PixelWrap::ClampToEdge>();
            inMode.template operator()<PixelWrap::Repeat>();
            inMode.template operator()<PixelWrap::MirroredRepeat>();
        }
    };
    check(PixelFormat::RGB888, L::RGB888{});
    check(PixelFormat::RGBA8888, L::RGBA8888{});
    check(PixelFormat::BGR888, L::BGR888{});
    check(PixelFormat::BGRA8888, L::BGRA8888{});
    check(PixelFormat::RGB565, L::RGB565{});
    check(PixelFormat::RGBA5551, L::RGBA5551{});
    check(PixelFormat::RGBA4444, L::RGBA4444{});
    check(PixelFormat::RGB10A2, L::RGB10A2{});
    // A8 is checked through OneByte, the one pair here whose names differ.
    check(PixelFormat::A8, L::OneByte{});
    check(PixelFormat::LA88, L::LA88{});
    check(PixelFormat::RGB16U, L::RGB16U{});
    check(PixelFormat::RGBA16U, L::RGBA16U{});
    check(PixelFormat::Int8, L::Int8{});
    check(PixelFormat::Int16, L::Int16{});
    check(PixelFormat::UInt16, L::UInt16{});
    check(PixelFormat::Int32, L::Int32{});
    check(PixelFormat::UInt32, L::UInt32{});
    check(PixelFormat::R32f, L::R32f{});
    check(PixelFormat::RGB32f, L::RGB32f{});
    check(PixelFormat::RGBA32f, L::RGBA32f{});
}
} // namespace
