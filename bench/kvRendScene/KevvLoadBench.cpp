// State loads from a KEVV file held in a memory copy, per encoding, next to
// decoding the same stored parts with zstd and liblzma alone (and a memcpy for
// raw parts): the ratio is what the file record, the buffer and the element
// lists add to the decoder.

#include "Core/File/LzmaBlock.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{

// The 64 x 4 = 256 states must stay a multiple of 32, because the constructor below writes them in
// blocks of 32 references at a time (8 blocks here).
constexpr int32_t kTimelines = 64;
constexpr int32_t kStatesPerTimeline = 4;

// One stored blob, either a state's TSegm or its geometry: offset counts from the start of the
// file, stored is the length on disk and size the length once decoded.
struct Part
{
    uint32_t encoding;
    size_t offset, stored, size;
};

// A written file of 256 states (64 x 64 TSegms of 32-bit texels and 500
// gelms each), opened for reading with a memory copy and its index loaded.
struct LoadedFile
{
    // The stream below is obtained from this manager and is not deleted separately, so both stay
    // together for the life of the struct.
    CoderMan coders;
    Manag* stream = nullptr;
    // A second copy of the file, separate from the stream's own, so that the decoders alone can
    // read parts without going through the stream.
    std::vector<uint8_t> bytes;
    std::vector<Part> parts;

    // Writes the file with one manager, then reads it back with another, so the loaded states come
    // from the file and not from the writer's lists.
    explicit LoadedFile(uint32_t encoding)
    {
        const auto path = std::filesystem::temp_directory_path() / ("kevv-bench-" + std::to_string(encoding) + ".kevv");
        {
            CoderMan writerCoders;
            Manag* writer = writerCoders.GetStream(writerCoders.CreateStream());
            std::vector<Manag::StateRef> refs;
            for (int32_t t = 0; t < kTimelines; ++t)
            {
                // Each t gives a distinct position and therefore its own timeline; the read-back
                // further down relies on the indices running from 0 to 63.
                const int32_t line = writer->GetTimelineMan().GetOrAlloc(t, t, t, 0, kStatesPerTimeline);
                for (int32_t s = 0; s < kStatesPerTimeline; ++s)
                {
                    Manag::_RAtomStateRec rec;
                    rec.Reset(s, s + 1);
                    rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
                    rec.tsegms.header.bitsPerSample = 32;
                    rec.geom.header.gelmSize = 8;
                    rec.geom.header.gelmsPerGChunk = 256;
                    // The header is added first and the payload then goes into the timeline's own
                    // record, not into the local rec.
                    const int32_t index = writer->AddRAtomStateHeader(255, line, rec);
                    auto& state = writer->GetTimelineMan().GetTimeline(line).states[index];
                    std::vector<uint8_t> texels(64 * 64 * 4);
                    // All four bytes of a texel are equal: column ^ row ^ t. For i = 1030 and t =
                    // 3 the column is 1, the row 4 and the byte 6.
                    for (size_t i = 0; i < texels.size(); ++i)
                        texels[i] = static_cast<uint8_t>((i / 4 % 64) ^ (i / 256) ^ t);
                    std::vector<uint64_t> gelms(500);
                    // The product wraps modulo 2^64 before the shift, which leaves the upper 20
                    // bits of each gelm zero.
                    for (size_t i = 0; i < gelms.size(); ++i)
                        gelms[i] = i * 0x9E3779B97F4A7C15ull >> 20;
                    state.tsegms.AddTSegmsFromBuffer(writer->GetSizedElmMan(state.tsegms.GetTSegmSize()), texels.data(),
                                                     static_cast<int32_t>(texels.size()), true);
                    state.geom.AppendGElms(writer->GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(), 500);
                    refs.push_back({line, index});
                }
            }
            writer->OpenFile(path.c_str(), Manag::PLACEMENT_INDEX_FIRST, Manag::kOptionRewrite, 255);
            for (size_t i = 0; i < refs.size(); i += 32)
                writer->_WriteFileRAtomStatesBlock(0, &refs[i], 32, encoding);
            writer->_WriteFileRAtomTimelines(0, true);
        }
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        stream = coders.GetStream(coders.CreateStream());
        stream->OpenFile(path.c_str(), Manag::STREAM_IN_FILE, Manag::kOptionRAMCopy, 255);
        stream->_LoadFileHeader(false, 0);
        // The file can go now: the stream was opened with a memory copy, and bytes holds the
        // other.
        std::filesystem::remove(path);
        for (int32_t t = 0; t < kTimelines; ++t)
            for (int32_t s = 0; s < kStatesPerTimeline; ++s)
            {
                const auto& state = stream->GetTimelineMan().GetTimeline(t).states[s];
                // Raw parts take their length from dataSize, encoded ones from storedSize. The
                // geometry directly follows the TSegm, so this length also gives its offset: a raw
                // 64 x 64 TSegm of 4-byte texels puts it 16384 bytes after dataOffset.
                const size_t tsegmStored = encoding ? static_cast<size_t>(state.tsegms.header.storedSize)
                                                    : static_cast<size_t>(state.tsegms.header.dataSize);
                parts.push_back({encoding, state.dataOffset, tsegmStored, static_cast<size_t>(state.tsegms.header.dataSize)});
                parts.push_back({encoding, state.dataOffset + tsegmStored,
                                 encoding ? static_cast<size_t>(state.geom.header.storedSize)
                                          : static_cast<size_t>(state.geom.dataSize),
                                 static_cast<size_t>(state.geom.dataSize)});
            }
    }
};

void BM_KevvStateLoad(benchmark::State& bench)
{
    LoadedFile file(static_cast<uint32_t>(bench.range(0)));
    for (auto _ : bench)
        for (int32_t t = 0; t < kTimelines; ++t)
            for (int32_t s = 0; s < kStatesPerTimeline; ++s)
            {
                if (file.stream->_SeekAndLoadRAtomStateData(0, static_cast<uint32_t>(t), static_cast<uint32_t>(s), false,
                                                            0) != 0)
                    bench.SkipWithError("state load failed");
                // Releasing the data makes the next iteration load and decode this state again
                // instead of finding it in memory.
                file.stream->_ReleaseRAtomStateStorableData(t, s, false);
            }
    bench.SetItemsProcessed(bench.iterations() * kTimelines * kStatesPerTimeline);
}
// The argument is the encoding: 0 for raw, 1 for LZMA, 2 for zstd, as the branches of the decode
// benchmark show.
BENCHMARK(BM_KevvStateLoad)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"encoding"});

void BM_KevvDecodeAlone(benchmark::State& bench)
{
    LoadedFile file(static_cast<uint32_t>(bench.range(0)));
    std::vector<uint8_t> out(64 * 64 * 4 + 8);
    // One context serves every part, which keeps its creation out of the timed loop.
    ZSTD_DCtx* zstd = ZSTD_createDCtx();
    for (auto _ : bench)
        for (const Part& part : file.parts)
        {
            const uint8_t* in = file.bytes.data() + part.offset;
            if (part.encoding == 0)
                std::memcpy(out.data(), in, part.size);
            else if (part.encoding == 1)
                ke::LzmaDecodeBlock(in, part.stored, out.data(), part.size);
            else
                ZSTD_decompressDCtx(zstd, out.data(), part.size, in, part.stored);
            benchmark::DoNotOptimize(out.data());
        }
    ZSTD_freeDCtx(zstd);
    // Counts states, not parts (two per state), so the rate compares directly with that of the
    // full load.
    bench.SetItemsProcessed(bench.iterations() * kTimelines * kStatesPerTimeline);
}
BENCHMARK(BM_KevvDecodeAlone)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"encoding"});

} // namespace
