#pragma once

// The transform loops of PixelTransformJob, for the files that instantiate
// them: 20 layouts x 4 wraps x 2 filters make 160 loops, spread over the
// PixelTransformLoops files so that no one file compiles all of them. Those
// files, like PixelUtils.cpp, are compiled with -ffp-contract=off
// (src/CMakeLists.txt), so that the sampler's grouping of products and sums
// is what the machine computes.

#include "Core/Image/PixelTransformLoops.h"
#include "Core/Image/PixelUtils.h"

#include "Core/Image/Image.h"
#include "Core/Math/Matrix.h"
#include "Core/System/Log.h"
#include "kv_t/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ke
{
namespace
{
// Columns whose addressing one block of the axis-aligned path works out at
// once: enough for the rows of most images, so that the destination is
// written row after row, not in strips down the image.
constexpr uint32_t kColumnBlock = 2048;

bool IsNegativeZero(float v)
{
    return v == 0.0f && std::signbit(v);
}

// Where a tap index lands along one axis of n pixels under the mode, as the
// sampler's Tap resolves it: `inside` false only for ClampToBorder outside.
template <PixelWrap kMode>
struct AxisTap
{
    int64_t index = 0;
    bool inside = true;

    AxisTap(int32_t i, int32_t n)
    {
        if constexpr (kMode == PixelWrap::ClampToBorder)
        {
            inside = static_cast<uint32_t>(i) < static_cast<uint32_t>(n);
            index = i;
        }
        else if constexpr (kMode == PixelWrap::ClampToEdge)
            index = detail::WrapEdge(i, n);
        else if constexpr (kMode == PixelWrap::Repeat)
            index = detail::WrapRepeat(i, n);
        else
            index = detail::WrapMirrored(i, n);
    }
};

// One destination column of the axis-aligned path: its position's floor and
// fraction as Sample takes them, and the byte offsets of its two taps
// (negative: the border pixel).
struct ColumnTaps
{
    int64_t offset[2] = {-1, -1};
    float fx = 0.0f;
    float wx = 1.0f;
    float x = 0.0f;
    // 16 fx, whole where the block blends in sixteenths.
    uint16_t sixteenths = 0;
    bool addressable = false;
};

// The horizontal blends of two source rows (null: the border row) over a
// column block, kept for the destination rows that blend the same ones.
template <class Lane>
struct LinePair
{
    std::unique_ptr<Lane[]> lines[2];
    const uint8_t* rows[2] = {nullptr, nullptr};
    bool made[2] = {false, false};

    explicit LinePair(size_t lanes) : lines{std::make_unique<Lane[]>(lanes), std::make_unique<Lane[]>(lanes)} {}

    // For the next block.
    void Forget()
    {
        made[0] = made[1] = false;
    }

    // The blends of `row`, made by make(row, line) unless kept; into the
    // slot that `other` does not hold.
    template <class Make>
    const Lane* Of(const uint8_t* row, const uint8_t* other, const Make& make)
    {
        for (int l = 0; l < 2; ++l)
            if (made[l] && rows[l] == row)
                return lines[l].get();
        const int l = made[0] && rows[0] == other ? 1 : 0;
        make(row, lines[l].get());
        rows[l] = row;
        made[l] = true;
        return lines[l].get();
    }
};

// A scale without rotation or shear maps each destination column to one
// source position and each row to another, so the addressing is worked out
// once per column block and once per row, not per pixel. The positions come
// from the same repeated additions as the general loop, and each pixel is
// the same tap or the same blend of the same taps, so the bytes are the
// general loop's.
template <class Layout, PixelWrap kMode, PixelFilter kFilter>
void ScaleRows(const ImageSampler<Layout, kMode>& sampler, const PixelTransformJob& job, const float (&inverse)[9])
{
    using Sampler = ImageSampler<Layout, kMode>;
    constexpr bool kBilinear = kFilter == PixelFilter::Bilinear;
    const uint32_t block = std::min(kColumnBlock, job.dstWidth);
    const auto columns = std::make_unique<ColumnTaps[]>(block);
    // The horizontal blends, in floats and in sixteenths (lanes in byte
    // order).
    LinePair<float[4]> lines(kBilinear ? block : 0);
    LinePair<uint16_t> wholeLines(kBilinear && Sampler::kByteChannels ? size_t(block) * Layout::kBytes : 0);
    float blockX = inverse[6];
    for (uint32_t first = 0; first < job.dstWidth; first += kColumnBlock)
    {
        const uint32_t count = std::min(kColumnBlock, job.dstWidth - first);
        // Whether every tap of the block is inside the source (every tap is
        // but under ClampToBorder): then no pixel needs a border check.
        bool blockInside = kMode != PixelWrap::ClampToBorder;
        // Whether a Bilinear block of byte channels has every tap addressable
        // and every fx a whole number of sixteenths (a 2x scale's are 0 and
        // 8): then its rows whose fy is one too blend in integers.
        bool wholeColumns = kBilinear && Sampler::kByteChannels;
        for (uint32_t c = 0; c < count; ++c, blockX += inverse[0])
        {
            ColumnTaps& column = columns[c];
            column = ColumnTaps{};
            column.x = blockX;
            column.addressable = detail::IsAddressable(blockX);
            blockInside = blockInside && column.addressable;
            wholeColumns = wholeColumns && column.addressable;
            if (!column.addressable)
                continue;
            const int32_t i = detail::Floor(blockX);
            column.fx = blockX - static_cast<float>(i);
            column.wx = 1.0f - column.fx;
            const float sixteenths = column.fx * 16.0f;
            column.sixteenths = static_cast<uint16_t>(sixteenths);
            wholeColumns = wholeColumns && static_cast<float>(column.sixteenths) == sixteenths;
            for (int t = 0; t < 2; ++t)
                if (const AxisTap<kMode> tap(i + t, sampler.width); tap.inside)
                    column.offset[t] = tap.index * Layout::kBytes;
        }
        // A Nearest block of four-byte pixels that doubles consecutive source
        // pixels (a 2x upscale) copies four of them into eight at a time.
#if defined(__SSE2__)
        bool doubles = false;
        if constexpr (kFilter == PixelFilter::Nearest && Layout::kBytes == 4)
        {
            doubles = blockInside && count % 8 == 0;
            for (uint32_t c = 0; doubles && c < count; ++c)
                doubles = columns[c].offset[0] == columns[0].offset[0] + int64_t(c / 2) * Layout::kBytes;
        }
#endif
        // Nearest: the last row written from which source row.
        const uint8_t* copiedRow = nullptr;
        const uint8_t* copiedFrom = nullptr;
        lines.Forget();
        wholeLines.Forget();
        const auto makeLine = [&](const uint8_t* row, float (*line)[4]) {
            for (uint32_t c = 0; c < count; ++c)
            {
                const ColumnTaps& column = columns[c];
                if (!column.addressable)
                    continue;
                const auto tap = [&](int64_t offset) {
                    return row != nullptr && offset >= 0 ? row + offset : sampler.border;
                };
                sampler.BlendRow(tap(column.offset[0]), tap(column.offset[1]), column.fx, column.wx, line[c]);
            }
        };
        const auto makeWholeLine = [&](const uint8_t* row, uint16_t* line) {
            if constexpr (Sampler::kByteChannels)
            {
                if (row != nullptr && blockInside)
                {
                    for (uint32_t c = 0; c < count; ++c)
                        Sampler::BlendRowSixteenths(row + columns[c].offset[0], row + columns[c].offset[1],
                                                    columns[c].sixteenths, line + size_t(c) * Layout::kBytes);
                    return;
                }
                const auto tap = [&](int64_t offset) {
                    return row != nullptr && offset >= 0 ? row + offset : sampler.border;
                };
                for (uint32_t c = 0; c < count; ++c)
                    Sampler::BlendRowSixteenths(tap(columns[c].offset[0]), tap(columns[c].offset[1]),
                                                columns[c].sixteenths, line + size_t(c) * Layout::kBytes);
            }
        };
        float rowY = inverse[7];
        for (uint32_t r = 0; r < job.dstHeight; ++r, rowY += inverse[4])
        {
            uint8_t* out = job.dstData + r * job.dstPitch + uint64_t(first) * Layout::kBytes;
            // The general loop's y is rowY at the first pixel and rowY + i1
            // after it: they differ only for -0 + +0.
            const bool rowAddressable = detail::IsAddressable(rowY);
            if (!rowAddressable || (IsNegativeZero(rowY) && !IsNegativeZero(inverse[1])))
            {
                for (uint32_t c = 0; c < count; ++c, out += Layout::kBytes)
                {
                    const float y = c + first == 0 ? rowY : rowY + inverse[1];
                    if constexpr (kFilter == PixelFilter::Nearest)
                        std::memcpy(out, sampler.NearestAt(columns[c].x, y), Layout::kBytes);
                    else
                    {
                        typename Layout::Out channels[4];
                        sampler.Sample(columns[c].x, y, channels);
                        Layout::Write(out, channels);
                    }
                }
                continue;
            }
            const int32_t j = detail::Floor(rowY);
            const uint8_t* rows[2] = {nullptr, nullptr};
            for (int t = 0; t < 2; ++t)
                if (const AxisTap<kMode> tap(j + t, sampler.height); tap.inside)
                    rows[t] = sampler.data + tap.index * sampler.rowPitch;
            const auto at = [&](int row, int64_t offset) {
                return rows[row] != nullptr && offset >= 0 ? rows[row] + offset : sampler.border;
            };
            if constexpr (kFilter == PixelFilter::Nearest)
            {
                // The same source row gives the same bytes as the row before.
                if (copiedRow != nullptr && copiedFrom == rows[0])
                    std::memcpy(out, copiedRow, size_t(count) * Layout::kBytes);
#if defined(__SSE2__)
                else if (doubles)
                {
                    const uint8_t* from = rows[0] + columns[0].offset[0];
                    for (uint32_t k = 0; k < count / 8; ++k)
                    {
                        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k), _mm_unpacklo_epi32(four, four));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * k + 16),
                                         _mm_unpackhi_epi32(four, four));
                    }
                }
#endif
                else if (blockInside)
                    for (uint32_t c = 0; c < count; ++c)
                        std::memcpy(out + size_t(c) * Layout::kBytes, rows[0] + columns[c].offset[0],
                                    Layout::kBytes);
                else
                    for (uint32_t c = 0; c < count; ++c)
                        std::memcpy(out + size_t(c) * Layout::kBytes,
                                    columns[c].addressable ? at(0, columns[c].offset[0]) : sampler.border,
                                    Layout::kBytes);
                copiedRow = out;
                copiedFrom = rows[0];
            }
            else
            {
                const float fy = rowY - static_cast<float>(j);
                const float wy = 1.0f - fy;
                if constexpr (Sampler::kByteChannels)
                {
                    const float sixteenths = fy * 16.0f;
                    const auto wholeFy = static_cast<uint16_t>(sixteenths);
                    if (wholeColumns && static_cast<float>(wholeFy) == sixteenths)
                    {
                        const uint16_t* top = wholeLines.Of(rows[0], rows[1], makeWholeLine);
                        const uint16_t* bottom = wholeLines.Of(rows[1], rows[0], makeWholeLine);
                        Sampler::BlendColumnsSixteenthsInto(top, bottom, wholeFy, count * Layout::kBytes, out);
                        continue;
                    }
                }
                const float(*top)[4] = lines.Of(rows[0], rows[1], makeLine);
                const float(*bottom)[4] = lines.Of(rows[1], rows[0], makeLine);
                if (blockInside)
                {
                    sampler.BlendColumnsInto(top, bottom, fy, wy, count, out);
                    continue;
                }
                for (uint32_t c = 0; c < count; ++c, out += Layout::kBytes)
                {
                    typename Layout::Out channels[4];
                    if (columns[c].addressable)
                        sampler.BlendColumn(top[c], bottom[c], fy, wy, channels);
                    else
                        sampler.Sample(columns[c].x, rowY, channels);
                    Layout::Write(out, channels);
                }
            }
        }
    }
}
} // namespace

template <class Layout, PixelWrap kMode, PixelFilter kFilter>
void PixelTransformJob::TransformRows() const
{
    float inverse[9];
    KvMat3Inverse(transform, inverse);
    ImageSampler<Layout, kMode> sampler;
    sampler.width = srcWidth;
    sampler.height = srcHeight;
    sampler.rowPitch = static_cast<int64_t>(srcPitch);
    sampler.data = srcData;
    float rowX = inverse[6];
    float rowY = inverse[7];
    // Rows all start at the same x unless -0 + +0 turns it into +0.
    if (inverse[1] == 0.0f && inverse[3] == 0.0f && !IsNegativeZero(rowX))
    {
        ScaleRows<Layout, kMode, kFilter>(sampler, *this, inverse);
        return;
    }
    for (uint32_t r = 0; r < dstHeight; ++r)
    {
        uint8_t* out = dstData + r * dstPitch;
        float x = rowX;
        float y = rowY;
        for (uint32_t c = 0; c < dstWidth; ++c, out += Layout::kBytes)
        {
            if constexpr (kFilter == PixelFilter::Nearest)
                std::memcpy(out, sampler.NearestAt(x, y), Layout::kBytes);
            else
            {
                typename Layout::Out channels[4];
                sampler.Sample(x, y, channels);
                Layout::Write(out, channels);
            }
            x += inverse[0];
            y += inverse[1];
        }
        rowX += inverse[3];
        rowY += inverse[4];
    }
}

namespace pixeltransform
{
// The eight loops of a layout, in the order wrap mode * 2 + filter.
template <class Layout>
constexpr std::array<Loop, 8> LoopsOf()
{
    using W = PixelWrap;
    using F = PixelFilter;
    return {&PixelTransformJob::TransformRows<Layout, W::ClampToBorder, F::Nearest>,
            &PixelTransformJob::TransformRows<Layout, W::ClampToBorder, F::Bilinear>,
            &PixelTransformJob::TransformRows<Layout, W::ClampToEdge, F::Nearest>,
            &PixelTransformJob::TransformRows<Layout, W::ClampToEdge, F::Bilinear>,
            &PixelTransformJob::TransformRows<Layout, W::Repeat, F::Nearest>,
            &PixelTransformJob::TransformRows<Layout, W::Repeat, F::Bilinear>,
            &PixelTransformJob::TransformRows<Layout, W::MirroredRepeat, F::Nearest>,
            &PixelTransformJob::TransformRows<Layout, W::MirroredRepeat, F::Bilinear>};
}
} // namespace pixeltransform
} // namespace ke
