// Pixel conversions, resampling and ETC2 encoding next to their peers:
// ke::pixelformat::ConvertPixels of 1920 x 1080 rows for RGBA8888 <-> BGRA8888,
// RGB888 -> RGBA8888 and RGBA8888 -> RGB565 against libyuv's converters of the
// same byte work (ABGRToARGB, RGB24ToARGB, ARGBToRGB565: libyuv names
// channels by the little-endian word, and its 565 rounding truncates where
// ours rescales); ke::TransformPixels2D scaling 960 x 540 RGBA8888 by 2 with
// Nearest and Bilinear against libyuv's ARGBScale (kFilterNone,
// kFilterBilinear); EncodeETC2Block blocks per second at quality 5, 50 and
// 100 (no packaged peer).

#include "Core/Image/ETC2Encoder.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Image/PixelUtils.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

namespace
{
using ke::PixelFormat;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The bytes come from a 32-bit linear congruential generator with a fixed seed, so two calls with
// the same count give equal buffers, and a converter and its peer work on identical input.
Bytes Noise(size_t count)
{
    Bytes bytes(count);
    uint32_t state = 987654321u;
    for (uint8_t& byte : bytes)
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The next line takes the top byte
        // because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

// Both buffers are filled and sized before the timed loop, so only the conversion is measured.
// Rows are packed without padding: an RGB888 row takes 1920 * 3 = 5760 bytes and an RGBA8888 row
// 7680. The byte counts must match the formats passed beside them, as strides and buffer sizes
// derive from them.
void Convert(benchmark::State& state, PixelFormat to, int toBytes, PixelFormat from, int fromBytes)
{
    const Bytes source = Noise(size_t(kWidth) * kHeight * fromBytes);
    Bytes destination(size_t(kWidth) * kHeight * toBytes);
    for (auto _ : state)
    {
        ke::pixelformat::ConvertPixels(destination.data(), to, uint64_t(kWidth) * toBytes,
                                       destination.size(), source.data(), from, uint64_t(kWidth) * fromBytes,
                                       source.size(), uint64_t(kWidth) * fromBytes, kHeight, 1);
        benchmark::DoNotOptimize(destination.data());
    }
    // The rate counts source bytes here and in ConvertPeer, which keeps the pairs comparable.
    // RGB888 to RGBA8888 thus counts 6,220,800 bytes per frame, not the 8,294,400 written.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

// The peer is called as source, source stride, destination, destination stride, width, height, the
// order that libyuv's converters share, so their addresses can be passed directly.
template <class Peer>
void ConvertPeer(benchmark::State& state, int toBytes, int fromBytes, Peer peer)
{
    const Bytes source = Noise(size_t(kWidth) * kHeight * fromBytes);
    Bytes destination(size_t(kWidth) * kHeight * toBytes);
    for (auto _ : state)
    {
        peer(source.data(), kWidth * fromBytes, destination.data(), kWidth * toBytes, kWidth, kHeight);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

void BM_ConvertRGBAToBGRA(benchmark::State& state)
{
    Convert(state, PixelFormat::BGRA8888, 4, PixelFormat::RGBA8888, 4);
}
// libyuv's ABGR lies in memory as R, G, B, A and its ARGB as B, G, R, A, so this is the byte swap
// of RGBA8888 to BGRA8888.
void BM_LibyuvABGRToARGB(benchmark::State& state)
{
    ConvertPeer(state, 4, 4, &libyuv::ABGRToARGB);
}
void BM_ConvertBGRAToRGBA(benchmark::State& state)
{
    Convert(state, PixelFormat::RGBA8888, 4, PixelFormat::BGRA8888, 4);
}
void BM_LibyuvARGBToABGR(benchmark::State& state)
{
    ConvertPeer(state, 4, 4, &libyuv::ARGBToABGR);
}
void BM_ConvertRGBToRGBA(benchmark::State& state)
{
    Convert(state, PixelFormat::RGBA8888, 4, PixelFormat::RGB888, 3);
}
void BM_LibyuvRGB24ToARGB(benchmark::State& state)
{
    ConvertPeer(state, 4, 3, &libyuv::RGB24ToARGB);
}
void BM_ConvertRGBAToRGB565(benchmark::State& state)
{
    Convert(state, PixelFormat::RGB565, 2, PixelFormat::RGBA8888, 4);
}
// The two 565 results can differ: an 8-bit value of 7 truncates to 0 in five bits, while exact
// rescaling gives 7 * 31 / 255, about 0.85. Compare the times, not the pixels.
void BM_LibyuvARGBToRGB565(benchmark::State& state)
{
    ConvertPeer(state, 2, 4, &libyuv::ARGBToRGB565);
}
// Benchmarks run in the order of registration, so each converter is reported directly before its
// peer.
BENCHMARK(BM_ConvertRGBAToBGRA);
BENCHMARK(BM_LibyuvABGRToARGB);
BENCHMARK(BM_ConvertBGRAToRGBA);
BENCHMARK(BM_LibyuvARGBToABGR);
BENCHMARK(BM_ConvertRGBToRGBA);
BENCHMARK(BM_LibyuvRGB24ToARGB);
BENCHMARK(BM_ConvertRGBAToRGB565);
BENCHMARK(BM_LibyuvARGBToRGB565);

constexpr int kScaleWidth = 960;
constexpr int kScaleHeight = 540;

void Scale(benchmark::State& state, ke::PixelFilter filter)
{
    const Bytes source = Noise(size_t(kScaleWidth) * kScaleHeight * 4);
    // Doubling both sides gives four times the pixels at 4 bytes each, hence 16 bytes per source
    // pixel.
    Bytes destination(size_t(kScaleWidth) * kScaleHeight * 16);
    // A 3x3 matrix that doubles x and y with no translation; being diagonal, it reads the same by
    // rows or by columns. Its factor must agree with the destination size passed below, 1920 x
    // 1080.
    const float twice[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
    for (auto _ : state)
    {
        ke::TransformPixels2D(destination.data(), 2 * kScaleWidth, 2 * kScaleHeight, 8 * kScaleWidth, source.data(),
                              kScaleWidth, kScaleHeight, 4 * kScaleWidth, PixelFormat::RGBA8888, twice,
                              ke::PixelWrap::ClampToEdge, filter);
        benchmark::DoNotOptimize(destination.data());
    }
    // Items are destination pixels, 4 * 960 * 540 = 2,073,600 per iteration. The leading int64_t
    // keeps the whole product in 64 bits.
    state.SetItemsProcessed(int64_t(state.iterations()) * 4 * kScaleWidth * kScaleHeight);
}

void ScalePeer(benchmark::State& state, libyuv::FilterMode filter)
{
    const Bytes source = Noise(size_t(kScaleWidth) * kScaleHeight * 4);
    Bytes destination(size_t(kScaleWidth) * kScaleHeight * 16);
    for (auto _ : state)
    {
        libyuv::ARGBScale(source.data(), 4 * kScaleWidth, kScaleWidth, kScaleHeight, destination.data(),
                          8 * kScaleWidth, 2 * kScaleWidth, 2 * kScaleHeight, filter);
        benchmark::DoNotOptimize(destination.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 4 * kScaleWidth * kScaleHeight);
}

void BM_TransformScale2Nearest(benchmark::State& state)
{
    Scale(state, ke::PixelFilter::Nearest);
}
void BM_LibyuvARGBScale2None(benchmark::State& state)
{
    ScalePeer(state, libyuv::kFilterNone);
}
void BM_TransformScale2Bilinear(benchmark::State& state)
{
    Scale(state, ke::PixelFilter::Bilinear);
}
void BM_LibyuvARGBScale2Bilinear(benchmark::State& state)
{
    ScalePeer(state, libyuv::kFilterBilinear);
}
BENCHMARK(BM_TransformScale2Nearest);
BENCHMARK(BM_LibyuvARGBScale2None);
BENCHMARK(BM_TransformScale2Bilinear);
BENCHMARK(BM_LibyuvARGBScale2Bilinear);

// 256 blocks of a noisy gradient with a few hidden pixels.
void BM_EncodeETC2Blocks(benchmark::State& state)
{
    // Four noise bytes per pixel, one for each channel, for 256 blocks of 4 x 4 pixels.
    const Bytes noise = Noise(256 * 16 * 4);
    std::vector<uint32_t> pixels(256 * 16);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
        // The ramp restarts with every block and runs from 0 to 180 over its 16 pixels.
        const uint32_t ramp = uint32_t(i % 16) * 12;
        // At i = 5 the ramp is 60, so the lowest byte is 60 to 75, the second 30 to 61 and the
        // third pure noise from 0 to 63. The top byte is alpha: 0 where the noise byte is below 8,
        // about one pixel in 32, and otherwise 255. The sums peak at 195 and 121, so no channel
        // spills into the next.
        pixels[i] = ((ramp + (noise[4 * i] & 15)) & 255) | ((ramp / 2 + (noise[4 * i + 1] & 31)) & 255) << 8 |
                    uint32_t(noise[4 * i + 2] & 63) << 16 | (noise[4 * i + 3] < 8 ? 0u : 255u) << 24;
    }
    const int quality = int(state.range(0));
    for (auto _ : state)
        for (size_t b = 0; b < 256; ++b)
        {
            // Block b owns the 16 consecutive pixels from b * 16, so block 3 starts at pixel 48.
            ke::ETC2BlockResult result;
            benchmark::DoNotOptimize(ke::EncodeETC2Block(&pixels[b * 16], quality, result));
        }
    // One iteration encodes all 256 blocks, so the item rate is blocks per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_EncodeETC2Blocks)->Arg(5)->Arg(50)->Arg(100);
} // namespace
