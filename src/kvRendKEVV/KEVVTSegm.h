#pragma once

// The VRAM data consumer of the load phase and the TSegm texel transcoders.
//
// VRAMMultiDataConsumer batches what the load phase uploads, so that the
// derived consumer (the program's VRAM data loader) sends few large writes:
// - TSegms of one texture, size and format, up to 16 entries whose data lie
//   at i x bytes-per-entry of one 65,536-byte block;
// - gchunk pieces of one buffer, up to 8 pieces of at most 1024 gelms of
//   8 bytes, piece i at i x 8192 of another 65,536-byte block, zero-padded.
// A push that does not fit the batch (another texture, size, format or
// buffer, or no room) calls the derived consumer's flush, which uploads and
// empties the batch (ClearTSegmBatch, ClearGChunkBatch), and is queued
// again; it returns -1 when the flush fails (the base flushes always fail)
// or the push does not fit an empty batch, and the caller then uploads it
// directly.
// Command pairs (a derived consumer's draw ranges: first element, count)
// queue up to 32 while a pass value is selected (SelectCommandPass, not
// negative); a full batch, or no pass, calls the derived consumer's
// FlushCommands and the pair is queued again, -1 when it still does not
// fit, and the caller then issues it on its own.
//
// PushTSegm transcodes a TSegm whose format differs from the target format
// on the calling thread: DXT1 to RGBA, RGBA to DXT1 (cluster fit; alpha
// below 0x77 becomes transparent), RGBA or DXT1 to ETC2 with punch-through
// alpha. Each such fallback prints its warning once per process (type 14):
//   "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded
//   transcoding (potentially slow fallback!) from " S " to " T "!\n"
// ("(a very slow fallback!)" for ETC2), with the formats' full names. A
// transcoding that is not provided prints, every time (type 12),
//   "Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from " S " to " T
//   " required but not implemented as a (slow!) fallback!\n"
// and the TSegm is queued with format -1 and no data, which no consumer
// uploads. A TSegm to transcode must be whole 4 x 4 blocks of at most
// 64 x 64 texels; any other is refused (-1). Targets PBR_FMT0 and NOT_SET
// take every TSegm as it comes.
//
// TranscodeDXT1ToPBR0 turns BC1 blocks into PBR_FMT0 material words: the
// BC1 decoder's palette (end colours without bit repetition, mixes of 3/4
// and 1/4), then EncodeDielectricMatWord's word with normal index 0 and
// level int(p x 7 + 0.5) clamped to 0..7; transparent texels give 0.
//
// _TSegmMethodData::_ShaderSharedData holds what the volume material shaders
// share: the HU normal set with its subset maps and the nominal number of
// normals in their uniform block. Its messages are those of
// _LoadHUNormalsLUT below.
//
// Renderer thread only; the once-per-process flags are unguarded statics.

#include <cstdint>

namespace KERendVolume
{

class VRAMMultiDataConsumer
{
public:
    static constexpr uint32_t kBlockBytes = 65536;
    static constexpr uint32_t kTSegmCapacity = 16;
    static constexpr int32_t kGelmsPerPiece = 1024;
    static constexpr uint32_t kGelmBytes = 8;
    static constexpr uint32_t kPieceBytes = kGelmsPerPiece * kGelmBytes;
    static constexpr uint32_t kMaxPieces = kBlockBytes / kPieceBytes;
    static constexpr int32_t kMaxTranscodedSide = 64;
    static constexpr int32_t kDefaultEtc2Effort = 10;
    static constexpr uint32_t kCommandCapacity = 32;

    struct TSegmEntry
    {
        int32_t x, y;
        uint32_t w, h;
    };
    struct TSegmBatch
    {
        int32_t texture = -1;
        int32_t format = -1;
        uint32_t w = 0, h = 0;
        uint32_t bytesPerEntry = 0;
        uint32_t count = 0;
        TSegmEntry entries[kTSegmCapacity] = {};
    };
    struct GChunkPiece
    {
        int32_t elementOffset, gelmCount;
    };
    struct GChunkBatch
    {
        int32_t buffer = -1;
        uint32_t count = 0;
        GChunkPiece pieces[kMaxPieces] = {};
    };

    struct CommandBatch
    {
        // The selected pass value; negative turns batching off.
        int32_t pass = -1;
        uint32_t count = 0;
        int32_t pairs[kCommandCapacity][2] = {};
    };

    VRAMMultiDataConsumer() = default;
    virtual ~VRAMMultiDataConsumer() = default;
    VRAMMultiDataConsumer(const VRAMMultiDataConsumer&) = delete;
    VRAMMultiDataConsumer& operator=(const VRAMMultiDataConsumer&) = delete;

    // w x h texels of the given format at (x, y) of the texture; 0 queued,
    // -1 as above.
    virtual int32_t PushTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t format,
                              const void* data);
    virtual int32_t FlushTSegms() { return -1; }
    virtual int32_t QueryTSegms() { return 0; }
    // gelmCount gelms (0..1024; others -1) for the buffer's elements from
    // elementOffset on.
    virtual int32_t PushGChunk(int32_t buffer, int32_t elementOffset, int32_t gelmCount, const void* data);
    virtual int32_t FlushGChunks() { return -1; }
    virtual int32_t QueryGChunks() { return 0; }

    virtual int32_t PushCommandPair(int32_t a, int32_t b);
    virtual int32_t FlushCommands() { return -1; }
    virtual int32_t QueryCommands() { return 0; }

    // The effort is kept only for TEXTURE_ETC2_PTALPHA.
    void SetTargetFormat(int32_t format, int32_t effort);
    int32_t GetTargetFormat() const { return m_targetFormat; }
    int32_t GetEtc2Effort() const { return m_etc2Effort; }

    const TSegmBatch& GetTSegmBatch() const { return m_tsegms; }
    const GChunkBatch& GetGChunkBatch() const { return m_gchunks; }
    const CommandBatch& GetCommandBatch() const { return m_commands; }
    const uint8_t* TSegmBatchData(uint32_t i) const { return m_tsegmData + i * m_tsegms.bytesPerEntry; }
    const uint8_t* GChunkBatchData(uint32_t i) const { return m_gchunkData + i * kPieceBytes; }

    // Test-only: the once-per-process warnings print again.
    static void ResetNotesForTest();

protected:
    void ClearTSegmBatch();
    void ClearGChunkBatch();
    // Empties the command batch and keeps its pass.
    void ClearCommandBatch() { m_commands.count = 0; }
    void SelectCommandPass(int32_t pass) { m_commands.pass = pass; }

private:
    bool QueueTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t format,
                    const void* data);
    bool QueueGChunk(int32_t buffer, int32_t elementOffset, int32_t gelmCount, const void* data);
    bool QueueCommandPair(int32_t a, int32_t b);
    // The TSegm in the target format (or format -1), in the scratch when it
    // had to be transcoded; false when it cannot be transcoded at all.
    bool Transcode(uint32_t w, uint32_t h, int32_t& format, const void*& data);

    TSegmBatch m_tsegms;
    GChunkBatch m_gchunks;
    CommandBatch m_commands;
    int32_t m_targetFormat = -1;
    int32_t m_etc2Effort = kDefaultEtc2Effort;
    // Fixed blocks: a push never allocates.
    alignas(16) uint8_t m_tsegmData[kBlockBytes];
    alignas(16) uint8_t m_gchunkData[kBlockBytes];
    uint32_t m_rgbaScratch[kMaxTranscodedSide * kMaxTranscodedSide];
    alignas(8) uint8_t m_blockScratch[kMaxTranscodedSide * kMaxTranscodedSide / 2];
};

// BC1 blocks of w x h texels (multiples of 4; nothing for h < 4) into
// PBR_FMT0 words, destination rows pitchBytes apart (w words when 0).
void TranscodeDXT1ToPBR0(uint32_t* destination, const uint8_t* blocks, int32_t w, int32_t h, float p,
                         int32_t pitchBytes);

// The index of the highest set bit (0..31); 32 for 0.
int32_t FloorLog2Byte(uint32_t value);

struct _TSegmMethodData
{
    struct _ShaderSharedData
    {
        static int32_t uniformBlockBytes;
        static int32_t nominalHUNormalCount;
        static int32_t nominalHUNormalLog2;

        // Makes the HU normal set ready from its file (loaded, or generated
        // and saved) and builds the subset maps that the materials use:
        // n = min(uniform block bytes / 4, 16384) normals nominally, b =
        // FloorLog2Byte(n), count 2^(b mod 32); maps for min(b, k) with k =
        // 14 (metallic), 13 (dielectric), 10, 11 and 12 (debugging). 0, or
        // -1 after one of the lines (type 12):
        //   "Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT:
        //   Failed to init the HU normal set!\n"
        //   "Error: ...: Failed to init HU normal subset map for metallic
        //   materials 2^" k " normals!\n" (and "for dielectric mateirals",
        //   "for debugging purposes" likewise).
        // verbose prints "Nominally UBO would contain " count " HU normals
        // (the actual number may be smaller if reduced-size debug-normals-
        // array is used)\n".
        static int _LoadHUNormalsLUT(const char* path, bool verbose);
    };
};

} // namespace KERendVolume
