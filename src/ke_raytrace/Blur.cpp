/*
 * Blurs a rectangle of an image in place, first along the rows and then along the columns, with
 * one set of weights. The public entry points differ only in the step F they hand to Blur, which
 * clips the rectangle, returns early when there is nothing to do and picks the full or the
 * subsampled path. Both paths build a Workspace and test it before the first write, so a failed
 * allocation leaves the image as it was. Each row or column is gathered in the line buffer and
 * stored only once complete, because its later pixels still need the old values.
 */
#include "ke_raytrace/Blur.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

namespace
{
// The probabilities of the unit-wide bins of a standard normal distribution
// centred on -5 .. 5, padded by one entry at each end for the spline.
constexpr float kBins[13] = {0.000003f, 0.000003f, 0.000229f, 0.005977f, 0.060598f, 0.241730f, 0.382925f,
                             0.241730f, 0.060598f, 0.005977f, 0.000229f, 0.000003f, 0.000003f};

constexpr int32_t kStackRadius = 1024;
constexpr int32_t kStackLine = 4096;

// The kernel and the line buffer of one blur: on the stack for ordinary
// sizes, else allocated.
class Workspace
{
public:
    Workspace(int32_t r, int32_t line)
    {
        if (r > kStackRadius)
            m_kernelHeap.reset(new (std::nothrow) float[2 * static_cast<size_t>(r) + 1]);
        if (line > kStackLine)
            m_lineHeap.reset(new (std::nothrow) KvVec3f[static_cast<size_t>(line)]());
        // The choice goes by size and not by whether the heap pointer is set: after a failed
        // allocation that pointer is null and Ok() turns false, whereas falling back to the stack
        // array would overrun it.
        m_kernel = r > kStackRadius ? m_kernelHeap.get() : m_kernelStack.data();
        m_line = line > kStackLine ? m_lineHeap.get() : m_lineStack.data();
        if (m_kernel)
            _KERaytrace::_BuildBlurKernel(m_kernel, r);
    }
    bool Ok() const { return m_kernel && m_line; }
    const float* Kernel() const { return m_kernel; }
    KvVec3f* Line() const { return m_line; }

private:
    // Both arrays are part of the object and take about 57 KB of stack even when the heap is used.
    // m_kernel and m_line may point into them, so a Workspace must stay where it was built.
    std::array<float, 2 * kStackRadius + 1> m_kernelStack;
    std::array<KvVec3f, kStackLine> m_lineStack;
    std::unique_ptr<float[]> m_kernelHeap;
    std::unique_ptr<KvVec3f[]> m_lineHeap;
    float* m_kernel = nullptr;
    KvVec3f* m_line = nullptr;
};

// The clipped rectangle; empty when it holds no pixel of the image.
struct ClippedRect
{
    int32_t x0, y0, xe, ye;
    bool Empty() const { return xe < x0 || ye < y0; }
};

// The upper ends are inclusive and so stop at width - 1 and height - 1. With a width of 100, x1 =
// 150 becomes 99, while x0 = 200 stays 200 and lies beyond xe = 99, which Empty() reports.
ClippedRect Clip(const KvRGBFloatBitmap& image, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {std::max(0, x0), std::max(0, y0), std::min(image.width - 1, x1), std::min(image.height - 1, y1)};
}

// With f = 4, v = 5 gives 8 / 4 * 4 = 8, and v = 8 gives 11 / 4 * 4 = 8.
int32_t RoundUp(int32_t v, int32_t f)
{
    return (v + f - 1) / f * f;
}

// Division truncates towards zero, so this rounds down only for v >= 0, which a clipped rectangle
// that is not empty guarantees.
int32_t RoundDown(int32_t v, int32_t f)
{
    return v / f * f;
}

int BlurFull(KvRGBFloatBitmap& image, int32_t r, const ClippedRect& rect)
{
    // The line buffer is indexed by absolute x and later by absolute y, so it needs the longer
    // side of the image, not of the rectangle.
    Workspace work(r, std::max(image.width, image.height));
    if (!work.Ok())
        return -1;
    const float* kernel = work.Kernel() + r; // kernel[k] for k in -r .. r
    KvVec3f* line = work.Line();
    const int32_t w = image.width, h = image.height;
    for (int32_t y = rect.y0; y <= rect.ye; ++y)
    {
        const KvVec3f* row = image.Row(y);
        for (int32_t x = rect.x0; x <= rect.xe; ++x)
        {
            KvVec3f sum{0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            // Only taps inside the row are visited: with r = 5 and x = 2 in a wide image, k runs
            // from -2 to 5, 8 of the 11 weights. Dividing by their total keeps the edge from
            // darkening.
            for (int32_t k = std::max(-r, -x); k <= std::min(r, w - 1 - x); ++k)
            {
                sum += row[x + k] * kernel[k];
                total += kernel[k];
            }
            line[x] = sum / total;
        }
        std::copy(line + rect.x0, line + rect.xe + 1, image.Row(y) + rect.x0);
    }
    for (int32_t x = rect.x0; x <= rect.xe; ++x)
    {
        for (int32_t y = rect.y0; y <= rect.ye; ++y)
        {
            KvVec3f sum{0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            for (int32_t k = std::max(-r, -y); k <= std::min(r, h - 1 - y); ++k)
            {
                sum += image.At(x, y + k) * kernel[k];
                total += kernel[k];
            }
            line[y] = total != 0.0f ? sum / total : image.At(x, y);
        }
        for (int32_t y = rect.y0; y <= rect.ye; ++y)
            image.At(x, y) = line[y];
    }
    return 0;
}

// The image itself stores the coarse result: blurred values land on the pixels whose x and y are
// multiples of f, and the last step fills in the pixels between them. The grid starts at the
// image's origin, not at the rectangle's corner.
int BlurSubsampled(KvRGBFloatBitmap& image, int32_t r, const ClippedRect& rect, int32_t f)
{
    const int32_t gx0 = RoundUp(rect.x0, f), gy0 = RoundUp(rect.y0, f);
    const int32_t gx1 = RoundDown(rect.xe, f), gy1 = RoundDown(rect.ye, f);
    // Without a grid point there is nothing to interpolate from.
    if (gx0 > gx1 || gy0 > gy1)
        return 0;
    Workspace work(r, std::max(image.width, image.height));
    if (!work.Ok())
        return -1;
    const float* kernel = work.Kernel() + r;
    KvVec3f* line = work.Line();
    const int32_t w = image.width, h = image.height;

    // Horizontal on the grid rows, each the mean of the F rows around it.
    for (int32_t y = gy0; y <= rect.ye; y += f)
    {
        for (int32_t x = gx0; x <= rect.xe; x += f)
        {
            KvVec3f sum{0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            for (int32_t k = std::max(-r, -x); k <= std::min(r, w - 1 - x); ++k)
            {
                // For F = 4 and y = 8 this adds rows 6 to 9, and the next grid row, 12, adds rows
                // 10 to 13. The windows do not overlap, so no grid row reads one that was already
                // blurred.
                KvVec3f column{0.0f, 0.0f, 0.0f};
                for (int32_t j = y - f / 2; j <= y + f / 2 - 1; ++j)
                    column += image.At(x + k, std::clamp(j, 0, h - 1));
                sum += column * kernel[k];
                total += kernel[k];
            }
            line[x] = sum / (static_cast<float>(f) * total);
        }
        for (int32_t x = gx0; x <= rect.xe; x += f)
            image.At(x, y) = line[x];
    }
    // Vertical on the grid columns, through the grid rows only.
    for (int32_t x = gx0; x <= rect.xe; x += f)
    {
        for (int32_t y = gy0; y <= rect.ye; y += f)
        {
            KvVec3f sum{0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            // y is a grid row, so the taps that land on grid rows are the
            // multiples of F; the first one at or after max(-r, -y) <= 0.
            for (int32_t k = -(std::min(r, y) / f) * f; k <= std::min(r, h - 1 - y); k += f)
            {
                // With r = 10, y = 8 and F = 4 in a tall image, k takes -8, -4, 0, 4 and 8. These
                // are five of the 21 weights, and dividing by their total makes up for the skipped
                // ones.
                sum += image.At(x, y + k) * kernel[k];
                total += kernel[k];
            }
            line[y] = total != 0.0f ? sum / total : image.At(x, y);
        }
        for (int32_t y = gy0; y <= rect.ye; y += f)
            image.At(x, y) = line[y];
    }
    // Back to full resolution: each block from the 4 x 4 grid points around
    // it, clamped to the grid.
    const float step = 1.0f / static_cast<float>(f);
    for (int32_t by = RoundDown(rect.y0, f); by <= rect.ye; by += f)
        for (int32_t bx = RoundDown(rect.x0, f); bx <= rect.xe; bx += f)
        {
            // With x0 = 3 and F = 4 the first block starts at 0 but gx0 is 4, so the columns -4,
            // 0, 4 and 8 become 4, 4, 4 and 8, provided that gx1 is at least 8.
            KvVec3f p[4][4];
            for (int32_t j = 0; j < 4; ++j)
                for (int32_t i = 0; i < 4; ++i)
                    p[j][i] = image.At(std::clamp(bx + (i - 1) * f, gx0, gx1), std::clamp(by + (j - 1) * f, gy0, gy1));
            for (int32_t l = 0; l < f; ++l)
            {
                const int32_t y = by + l;
                if (y < rect.y0 || y > rect.ye)
                    continue;
                const float ty = static_cast<float>(l) * step;
                for (int32_t m = 0; m < f; ++m)
                {
                    const int32_t x = bx + m;
                    if (x < rect.x0 || x > rect.xe)
                        continue;
                    const float tx = static_cast<float>(m) * step;
                    KvVec3f rows[4];
                    for (int32_t j = 0; j < 4; ++j)
                        rows[j] = KvCatmullRom(p[j][0], p[j][1], p[j][2], p[j][3], tx);
                    // At tx = ty = 0 the spline returns p[1][1], so a grid point is rewritten with
                    // its own value and later blocks still read the blurred grid.
                    image.At(x, y) = KvCatmullRom(rows[0], rows[1], rows[2], rows[3], ty);
                }
            }
        }
    return 0;
}

// Having nothing to do counts as success and gives 0, so -1 stands only for a failed allocation.
int Blur(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t f)
{
    const ClippedRect rect = Clip(image, x0, y0, x1, y1);
    if (!image.data || rect.Empty() || r < 1)
        return 0;
    return f == 1 ? BlurFull(image, r, rect) : BlurSubsampled(image, r, rect, f);
}
} // namespace

// The buffer must hold 2r + 1 floats, or one when r <= 0. The final division by the sum makes the
// weights add up to 1.
void _KERaytrace::_BuildBlurKernel(float* weights, int32_t r)
{
    if (r <= 0)
    {
        weights[0] = 1.0f;
        return;
    }
    float sum = 0.0f;
    for (int32_t i = 0; i <= 2 * r; ++i)
    {
        // Maps i = 0 .. 2r to positions 1 .. 11 in kBins. The middle, i = r, gives 1 / 2 * 10 + 1
        // = 6, the largest bin.
        const float p = static_cast<float>(i) / static_cast<float>(2 * r) * 10.0f + 1.0f;
        // The last sample has p = 11. Holding k at 10 makes it the end of the last segment (t =
        // 1), so kBins[k + 2] stays within the 13 entries.
        const int32_t k = std::clamp(static_cast<int32_t>(p), 1, 10);
        weights[i] = KvCatmullRom(kBins[k - 1], kBins[k], kBins[k + 1], kBins[k + 2], p - static_cast<float>(k));
        sum += weights[i];
    }
    for (int32_t i = 0; i <= 2 * r; ++i)
        weights[i] /= sum;
}

int KvBlurRGB1(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Blur(image, r, x0, y0, x1, y1, 1);
}

// A step above 1 must be even: the row window spans f / 2 rows before the grid row and f / 2 from
// it on, and its sum is divided by f.
int KvBlurRGB2(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Blur(image, r, x0, y0, x1, y1, 2);
}

int KvBlurRGB4(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Blur(image, r, x0, y0, x1, y1, 4);
}

int KvBlurRGB8(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Blur(image, r, x0, y0, x1, y1, 8);
}

int KvBlurRGB16(KvRGBFloatBitmap& image, int32_t r, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Blur(image, r, x0, y0, x1, y1, 16);
}
