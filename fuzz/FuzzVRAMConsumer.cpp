// Sequences of TSegm and gchunk pushes with fuzzed sizes, formats, targets
// and flush outcomes through the VRAM data consumer. Nothing may read or
// write outside the batches, and every batch must stay within its 64 KiB
// block and its entry limits with entries of one texture, size and format.

#include "FuzzCheck.h"

#include "kvRendKEVV/KEVVTSegm.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using KERendVolume::VRAMMultiDataConsumer;

// The framework texture formats that the consumer transcodes between.
constexpr int32_t kRgba = 0, kDxt1 = 1, kEtc2 = 3;

// Flushes succeed or fail as the input says, and empty the batch when they
// succeed.
class FuzzConsumer : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        if (failNext)
            return -1;
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        if (failNext)
            return -1;
        ClearGChunkBatch();
        return 0;
    }
    bool failNext = false;
};

void CheckBatches(const FuzzConsumer& consumer)
{
    const auto& t = consumer.GetTSegmBatch();
    KE_FUZZ_CHECK(t.count <= VRAMMultiDataConsumer::kTSegmCapacity);
    KE_FUZZ_CHECK(uint64_t{t.count} * t.bytesPerEntry <= VRAMMultiDataConsumer::kBlockBytes);
    for (uint32_t i = 0; i < t.count; ++i)
        KE_FUZZ_CHECK(t.entries[i].w == t.w && t.entries[i].h == t.h);
    const auto& g = consumer.GetGChunkBatch();
    KE_FUZZ_CHECK(g.count <= VRAMMultiDataConsumer::kMaxPieces);
    for (uint32_t i = 0; i < g.count; ++i)
        KE_FUZZ_CHECK(g.pieces[i].gelmCount >= 0 && g.pieces[i].gelmCount <= VRAMMultiDataConsumer::kGelmsPerPiece);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Source texels of the largest push that can be queued: 65,536 bytes,
    // filled from the input.
    static std::vector<uint8_t> source(2 * VRAMMultiDataConsumer::kBlockBytes);
    // The input over and over (byte i is data[i % size]), copied in
    // doubling runs: a loop over every byte costs more than the pushes.
    if (size == 0)
        std::fill(source.begin(), source.end(), uint8_t{0});
    else
    {
        size_t filled = std::min(size, source.size());
        std::memcpy(source.data(), data, filled);
        for (; filled < source.size(); filled *= 2)
            std::memcpy(source.data() + filled, source.data(), std::min(filled, source.size() - filled));
    }
    FuzzConsumer consumer;
    const uint32_t sides[8] = {4, 8, 16, 32, 64, 128, 66, 0};
    uint32_t bc1Budget = 256, etc2Budget = 64;
    for (size_t at = 0; at + 4 <= size; at += 4)
    {
        const uint8_t op = data[at], a = data[at + 1], b = data[at + 2], c = data[at + 3];
        consumer.failNext = (op & 0x80) != 0;
        switch (op & 3)
        {
        case 0:
            // Efforts up to 20: the higher ones only search longer.
            consumer.SetTargetFormat(int32_t(a % 6) - 1, b % 21);
            break;
        case 1:
        {
            const uint32_t w = sides[a & 7], h = sides[a >> 3 & 7];
            const int32_t format = int32_t(b % 6) - 1;
            // The encoders' searches cost far more than the batches they
            // feed: an input has BC1 code 256 blocks (one 64 x 64 TSegm, as
            // many as the scratch holds) and ETC2, whose search is longer,
            // 64 (one 64 x 16) at most, and leaves out the pushes that would
            // code more.
            const int32_t target = consumer.GetTargetFormat();
            if ((target == kDxt1 || target == kEtc2) && format != target && (format == kRgba || format == kDxt1) &&
                w <= 64 && h <= 64)
            {
                uint32_t& budget = target == kEtc2 ? etc2Budget : bc1Budget;
                const uint32_t blocks = w / 4 * (h / 4);
                if (blocks > budget)
                    break;
                budget -= blocks;
            }
            // Only pushes whose data the source holds: at most 128 x 128 x 4 bytes.
            consumer.PushTSegm(c & 3, 0, 0, w, h, format, source.data());
            break;
        }
        default:
        {
            const int32_t count = (int32_t(a) << 8 | b) % 1100 - 8;
            consumer.PushGChunk(c & 3, 0, count, source.data());
            break;
        }
        }
        CheckBatches(consumer);
    }
    return 0;
}
