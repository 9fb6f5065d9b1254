// The BC1 decoder and fast encoder on a 1024 x 1024 picture next to
// libsquish's DecompressImage and CompressImage (kDxt1 with its fastest
// colour fit, kColourRangeFit, and its default cluster fit).

#include "BC1/BC1.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr int kSide = 1024;

// The noise starts from a fixed seed, so each benchmark gets exactly the same pixels.
std::vector<uint32_t> Picture()
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    uint32_t noise = 4242;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            // The unsigned product wraps at 32 bits by design. The low bits of such a generator
            // repeat quickly, so the jitter takes the top four, giving 0 to 15.
            noise = noise * 1664525u + 1013904223u;
            const uint32_t jitter = noise >> 28;
            // Red lies in the lowest byte and alpha in the highest, which on a little-endian
            // machine is the RGBA byte order libsquish reads. For x = 100, y = 40 and jitter 5,
            // red is 30, green 15 and blue 17, so the pixel is 0xFF110F1E.
            pixels[size_t(y) * kSide + x] = ((x / 4 + jitter) & 255) | ((y / 4 + jitter) & 255) << 8 |
                                            (((x + y) / 8) & 255) << 16 | 0xFFu << 24;
        }
    return pixels;
}

// Mode 0 fast, 1 libsquish, 2 | option << 32 the fitting encoder; items are
// texels (megatexels per second in the output).
void EncodeBC1(benchmark::State& state, uint64_t mode)
{
    const auto pixels = Picture();
    // BC1 stores each 4 x 4 block in 8 bytes, so 256 x 256 blocks take 524,288 bytes, an eighth of
    // the pixels.
    std::vector<uint8_t> blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    for (auto _ : state)
    {
        ke::EncodeBC1Image(blocks.data(), pixels.data(), kSide, kSide, -1, mode);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_EncodeBC1Fast(benchmark::State& state)
{
    EncodeBC1(state, 0);
}

void BM_EncodeBC1Mode1(benchmark::State& state)
{
    EncodeBC1(state, 1);
}

void BM_EncodeBC1Mode2Box(benchmark::State& state)
{
    EncodeBC1(state, 2);
}

void BM_EncodeBC1Mode2Cluster(benchmark::State& state)
{
    // The option goes into the upper half, giving 0x200000002. It must be widened before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    EncodeBC1(state, 2 | uint64_t(2) << 32);
}

void SquishCompress(benchmark::State& state, int fit)
{
    const auto pixels = Picture();
    std::vector<uint8_t> blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    for (auto _ : state)
    {
        // The block format and the fit share one flags argument, so the caller's fit is combined
        // with kDxt1.
        squish::CompressImage(reinterpret_cast<const squish::u8*>(pixels.data()), kSide, kSide, blocks.data(),
                              squish::kDxt1 | fit);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_SquishCompressRangeFit(benchmark::State& state)
{
    SquishCompress(state, squish::kColourRangeFit);
}
void BM_SquishCompressClusterFit(benchmark::State& state)
{
    SquishCompress(state, squish::kColourClusterFit);
}

void BM_DecodeBC1(benchmark::State& state)
{
    const auto pixels = Picture();
    std::vector<uint8_t> blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    // Encoded once, outside the timing. BM_SquishDecompress makes its blocks with the same call,
    // so both decoders work on the same input.
    ke::EncodeBC1Image(blocks.data(), pixels.data(), kSide, kSide, -1, 0);
    std::vector<uint8_t> decoded(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        // The last argument is the length of an output row in bytes, 4096 here.
        ke::DecodeBC1Image(blocks.data(), kSide, kSide, decoded.data(), kSide * 4);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_SquishDecompress(benchmark::State& state)
{
    const auto pixels = Picture();
    std::vector<uint8_t> blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    ke::EncodeBC1Image(blocks.data(), pixels.data(), kSide, kSide, -1, 0);
    std::vector<uint8_t> decoded(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        squish::DecompressImage(decoded.data(), kSide, kSide, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// Benchmarks run in the order of registration, which puts each group's results next to each other.
BENCHMARK(BM_DecodeBC1);
BENCHMARK(BM_SquishDecompress);
BENCHMARK(BM_EncodeBC1Fast);
BENCHMARK(BM_EncodeBC1Mode1);
BENCHMARK(BM_EncodeBC1Mode2Box);
BENCHMARK(BM_EncodeBC1Mode2Cluster);
BENCHMARK(BM_SquishCompressRangeFit);
BENCHMARK(BM_SquishCompressClusterFit);
} // namespace
