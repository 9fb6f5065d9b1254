// TranscodeDXT1ToPBR0 on the BC1 blocks of a 1024 x 1024 picture next to
// libsquish's DecompressImage of the same blocks (the ratio of their texel
// rates is the transcoder's cost over a bare decode), and the VRAM data
// consumer's batching of 64 x 64 DXT1 TSegms and 1024-gelm gchunk pieces
// next to a bare copy of the same bytes.

#include "BC1/BC1.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kvRendScene/RAtomTSegmMan.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using KERendVolume::VRAMMultiDataConsumer;
constexpr int kSide = 1024;

std::vector<uint8_t> Blocks()
{
    std::vector<uint32_t> pixels(size_t(kSide) * kSide);
    uint32_t noise = 4242;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            noise = noise * 1664525u + 1013904223u;
            const uint32_t alpha = (noise >> 24) < 16 ? 0 : 255;
            pixels[size_t(y) * kSide + x] = ((x / 4) & 255) | ((y / 4) & 255) << 8 | (((x + y) / 8) & 255) << 16 |
                                            alpha << 24;
        }
    std::vector<uint8_t> blocks(size_t(kSide / 4) * (kSide / 4) * 8);
    ke::EncodeBC1Image(blocks.data(), pixels.data(), kSide, kSide, -1, 0);
    return blocks;
}

void BM_TranscodeDXT1ToPBR0(benchmark::State& state)
{
    const auto blocks = Blocks();
    std::vector<uint32_t> words(size_t(kSide) * kSide);
    for (auto _ : state)
    {
        KERendVolume::TranscodeDXT1ToPBR0(words.data(), blocks.data(), kSide, kSide, 1.0f, 0);
        benchmark::DoNotOptimize(words.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_SquishDecompressImage(benchmark::State& state)
{
    const auto blocks = Blocks();
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
    for (auto _ : state)
    {
        squish::DecompressImage(rgba.data(), kSide, kSide, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(rgba.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// A consumer whose flushes only empty the batches.
class EmptyingConsumer : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ClearGChunkBatch();
        return 0;
    }
};

// 256 TSegms of 2048 bytes (a quarter of a 1024 x 1024 DXT1 texture) per
// iteration; bytes processed in the output.
void BM_ConsumerPushTSegm(benchmark::State& state)
{
    const auto blocks = Blocks();
    auto consumer = std::make_unique<EmptyingConsumer>();
    for (auto _ : state)
        for (int i = 0; i < 256; ++i)
            consumer->PushTSegm(0, i % 16 * 64, i / 16 * 64, 64, 64,
                                KERendVolume::_RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA, blocks.data() + i * 2048);
    state.SetBytesProcessed(int64_t(state.iterations()) * 256 * 2048);
}

void BM_ConsumerPushGChunk(benchmark::State& state)
{
    const auto gelms = Blocks();
    auto consumer = std::make_unique<EmptyingConsumer>();
    for (auto _ : state)
        for (int i = 0; i < 64; ++i)
            consumer->PushGChunk(0, i * 1024, 1024, gelms.data() + i * 8192);
    state.SetBytesProcessed(int64_t(state.iterations()) * 64 * 8192);
}

void BM_BareCopy(benchmark::State& state)
{
    const auto bytes = Blocks();
    std::vector<uint8_t> block(65536);
    for (auto _ : state)
        for (size_t at = 0; at < 512 * 1024; at += block.size())
        {
            std::memcpy(block.data(), bytes.data() + at, block.size());
            benchmark::DoNotOptimize(block.data());
        }
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 1024);
}

BENCHMARK(BM_TranscodeDXT1ToPBR0);
BENCHMARK(BM_SquishDecompressImage);
BENCHMARK(BM_ConsumerPushTSegm);
BENCHMARK(BM_ConsumerPushGChunk);
BENCHMARK(BM_BareCopy);
} // namespace
