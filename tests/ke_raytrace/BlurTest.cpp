/*
 * Checks the RGB blur and its kernel, with one blur function for each subsampling factor from 1 to
 * 16. The kernel is checked first, because the reference for the full-resolution blur is built
 * from its weights. The full-resolution blur then serves as the measure for the subsampled ones.
 * Each blur works in place on an inclusive pixel rectangle, so the tests fill an image from a
 * position function and compare the result with that same function.
 */
#include "ke_raytrace/Blur.h"

#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using BlurFn = int (*)(KvRGBFloatBitmap&, int32_t, int32_t, int32_t, int32_t, int32_t);

struct Member
{
    int32_t factor;
    BlurFn blur;
};
// Pairs each factor with its function, so that loops can derive radii and margins from the factor
// and name it in failure messages.
const Member kMembers[] = {{1, KvBlurRGB1}, {2, KvBlurRGB2}, {4, KvBlurRGB4}, {8, KvBlurRGB8}, {16, KvBlurRGB16}};

// Radius r needs 2 r + 1 weights, with the centre at index r. The kernel builder writes into
// memory the caller has sized; r = 0 leaves the single weight 1.
std::vector<float> Kernel(int32_t r)
{
    std::vector<float> weights(2 * r + 1);
    _KERaytrace::_BuildBlurKernel(weights.data(), r);
    return weights;
}

// An image that releases its pixels, filled by a function of the position.
struct Image : KvRGBFloatBitmap
{
    // The pixels must be allocated by Init before At may write to them.
    template <class Fill>
    Image(int32_t w, int32_t h, Fill fill)
    {
        Init(w, h, true);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                At(x, y) = fill(x, y);
    }
    // Initialising to 0 by 0 gives the pixels back; the loops below build many images and rely on
    // it.
    ~Image() { Init(0, 0, true); }
};

TEST(BlurTest, TheKernelSamplesNormalBinsAndSumsToOne)
{
    EXPECT_EQ(Kernel(0), std::vector<float>{1.0f});
    const std::vector<float> three = Kernel(1);
    const float raw[3] = {0.000003f, 0.382925f, 0.000003f};
    // The raw bins sum to 0.382931, so after normalising the centre is about 0.99998 and each side
    // about 0.000008.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(three[i], raw[i] / (raw[0] + raw[1] + raw[2]), 1e-7f) << i;
    for (int32_t r : {1, 2, 5, 40, 1000, 1500})
    {
        const std::vector<float> weights = Kernel(r);
        EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 1.0, 1e-5) << r;
        for (int32_t i = 0; i < r; ++i)
            EXPECT_NEAR(weights[i], weights[2 * r - i], 1e-9f) << r << " " << i;
        // max_element returns the first maximum, so this also fails if a weight before the centre
        // equals the peak.
        EXPECT_EQ(std::max_element(weights.begin(), weights.end()) - weights.begin(), r);
    }
    std::string arguments;
    for (float w : Kernel(5))
        arguments += " " + std::to_string(w);
    EXPECT_EQ(
        ke::test::RunTool(ke::test::Python3() + " " + KE_RAYTRACE_CHECKS + " bins" + arguments).value_or("failed"),
        "ok\n");
}

TEST(BlurTest, FullResolutionIsTheSeparableKernelRenormalisedAtTheEdges)
{
    // The second channel is twice the first and the third is constant, so one scalar reference can
    // predict the others. At (2, 3) the sum 14 + 39 = 53 leaves 2 modulo 17, giving (2, 4, 1).
    const auto fill = [](int32_t x, int32_t y) {
        const float v = static_cast<float>((x * 7 + y * 13) % 17);
        return KvVec3f{v, 2.0f * v, 1.0f};
    };
    const int32_t w = 23, h = 17, r = 3;
    Image image(w, h, fill);
    // The right bound 30 lies past the last column 22 and must be clipped, while rows 10 to 16
    // stay outside the rectangle.
    ASSERT_EQ(KvBlurRGB1(image, r, 2, 0, 30, 9), 0);
    const std::vector<float> k = Kernel(r);
    // The reference: horizontal inside the rectangle, then vertical through
    // the partly blurred columns.
    std::vector<double> horizontal(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double sum = 0.0, total = 0.0;
            // Taps outside the image are dropped and the rest divided by their own total. At x = 2
            // the tap t = -3 would read column -1, so six of the seven weights count.
            for (int32_t t = -r; t <= r; ++t)
                if (x + t >= 0 && x + t < w)
                {
                    sum += k[t + r] * fill(x + t, y).x;
                    total += k[t + r];
                }
            horizontal[y * w + x] = x >= 2 && y <= 9 ? sum / total : fill(x, y).x;
        }
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            double expected = fill(x, y).x;
            if (x >= 2 && y <= 9)
            {
                // The vertical pass may read rows below the rectangle: row 9 uses rows 6 to 12, of
                // which 10 to 12 were never blurred horizontally. Reading blurred values there
                // would give a different result.
                double sum = 0.0, total = 0.0;
                for (int32_t t = -r; t <= r; ++t)
                    if (y + t >= 0 && y + t < h)
                    {
                        sum += k[t + r] * horizontal[(y + t) * w + x];
                        total += k[t + r];
                    }
                expected = sum / total;
            }
            EXPECT_NEAR(image.At(x, y).x, expected, 1e-4) << x << ", " << y;
            // Blurring is linear, so the doubled channel must come out doubled, and its tolerance
            // doubles too.
            EXPECT_NEAR(image.At(x, y).y, 2.0 * expected, 2e-4) << x << ", " << y;
        }
}

TEST(BlurTest, EveryMemberKeepsAConstantAndTouchesOnlyItsRectangle)
{
    for (const Member& m : kMembers)
        for (int32_t r : {1, 7, 60, 1100})
        {
            Image image(70, 50, [](int32_t, int32_t) { return KvVec3f{0.5f, 1.0f, 2.0f}; });
            ASSERT_EQ(m.blur(image, r, 5, 3, 64, 46), 0);
            for (int32_t y = 0; y < 50; ++y)
                for (int32_t x = 0; x < 70; ++x)
                {
                    const KvVec3f v = image.At(x, y);
                    ASSERT_NEAR(v.x, 0.5f, 1e-5f) << "F " << m.factor << " r " << r << " at " << x << ", " << y;
                    ASSERT_NEAR(v.z, 2.0f, 4e-5f) << "F " << m.factor << " r " << r << " at " << x << ", " << y;
                }
        }
    // A ramp shows what was written: outside the rectangle nothing.
    for (const Member& m : kMembers)
    {
        const auto ramp = [](int32_t x, int32_t y) { return KvVec3f{float(x * x), float(y), float(x + y)}; };
        Image image(70, 50, ramp);
        ASSERT_EQ(m.blur(image, 9, 5, 3, 64, 46), 0);
        for (int32_t y = 0; y < 50; ++y)
            for (int32_t x = 0; x < 70; ++x)
                if (x < 5 || x > 64 || y < 3 || y > 46)
                {
                    // Exact equality is meant: pixels outside the rectangle must not even be
                    // rewritten with a rounded value.
                    ASSERT_EQ(image.At(x, y), ramp(x, y)) << "F " << m.factor << " at " << x << ", " << y;
                }
    }
}

TEST(BlurTest, SubsampledMembersFollowTheFullBlurAtTheRadiiTheyServe)
{
    // The tone mapping takes factor F for radii from 20 F up to 40 F.
    const auto smooth = [](int32_t x, int32_t y) {
        const float v = 1.0f + std::sin(x * 0.05f) * std::cos(y * 0.04f);
        return KvVec3f{v, v, v};
    };
    for (const Member& m : kMembers)
    {
        // This is the low end of each factor's range: 20, 40, 80, 160 and 320. For factor 1 both
        // images come from the same function.
        const int32_t r = 20 * m.factor;
        Image full(256, 192, smooth);
        ASSERT_EQ(KvBlurRGB1(full, r, 0, 0, 255, 191), 0);
        Image image(256, 192, smooth);
        ASSERT_EQ(m.blur(image, r, 0, 0, 255, 191), 0);
        // At the image's edge the grid is clamped: compare inside it. The
        // rows a grid row averages centre half a pixel above it, which is
        // worth up to half the image's slope (0.05 per pixel here).
        float worst = 0.0f;
        for (int32_t y = 2 * m.factor; y < 192 - 2 * m.factor; ++y)
            for (int32_t x = 2 * m.factor; x < 256 - 2 * m.factor; ++x)
                worst = std::max(worst, std::fabs(image.At(x, y).x - full.At(x, y).x));
        // Half a pixel at slope 0.05 is 0.025, so the limit leaves little room for further error
        // from the subsampling.
        EXPECT_LT(worst, 0.03f) << "F " << m.factor;
    }
}

TEST(BlurTest, RectanglesWithoutPixelsOrGridPointsChangeNothing)
{
    const auto ramp = [](int32_t x, int32_t y) { return KvVec3f{float(x), float(y), 1.0f}; };
    struct Case
    {
        BlurFn blur;
        int32_t x0, y0, x1, y1;
    };
    const Case cases[] = {
        {KvBlurRGB1, 5, 5, 4, 9},      // x1 < x0
        {KvBlurRGB1, 40, 0, 50, 9},    // right of the image
        {KvBlurRGB16, 1, 1, 14, 14},   // no multiple of 16 inside
        {KvBlurRGB8, 9, 0, 15, 31},    // no grid column
    };
    for (const Case& c : cases)
    {
        Image image(32, 32, ramp);
        // An empty rectangle is a success, not an error. One axis without grid points is enough:
        // columns 9 to 15 miss every multiple of 8, although the rows contain several.
        EXPECT_EQ(c.blur(image, 5, c.x0, c.y0, c.x1, c.y1), 0);
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 32; ++x)
                ASSERT_EQ(image.At(x, y), ramp(x, y));
    }
}
} // namespace
