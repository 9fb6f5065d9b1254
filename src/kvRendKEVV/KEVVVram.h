#pragma once

// What the volume renderer holds in video memory, held by the render
// context: the TSegm materials (_RAtomTSegmMan), the compiled gchunk buffers
// (_CompiledQuadBufferMan) and the slot table of _RAtomExtendedInfo records
// ("ei"), one per render node whose data is in video memory. The renderer's
// node loading (KEVVNodeData.cpp) and VRAM operations (KEVVVramAlloc.cpp)
// fill them; the draw reads them.
//
// An ei owns a chain of TSegm slots (each slot links to the one taken
// before it for the same ei; the head is lastTSegm + 1, 0 for none) and a
// chain of gchunks of one buffer. Releasing it gives all of them back.
//
// Main thread only; nothing here locks.

#include "kvRendKEVV/KEVVSegmLFInfo.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kvRendScene/kvRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"
#include "kv_t/Transform.h"

#include <cstdint>
#include <vector>

// The transform of a transformed entity, copied into its eis (id -1); a
// pooled record, its pool shown as "_RAtomExtendedInfo::TransfRec".
namespace KEVolume::_AtlasGraph
{
struct _TransfRec
{
    KvTransform transform;
};
} // namespace KEVolume::_AtlasGraph

namespace KERendVolume
{

struct _RAtomExtendedInfo
{
    // Word 0 (flags): bits 0-4 level above the source's minimum RAST level,
    // 5-10 TSegms loaded, 11-22 geometry uploaded (17-22 cleared when the
    // buffer takes the chunks back), 23-28 use class of the chunks, 29-31
    // state (2 TSegms loaded, 1 geometry only).
    uint32_t flags;
    // Word 1 (useWord): bits 0-4 the node's SDP, 5-26 the last-use stamp of
    // the chunks, 27-28 cleared by a geometry upload.
    uint32_t useWord;
    int32_t lastTSegmPlus1;
    int32_t gelmCount;
    int16_t tsegmCount;
    QuadChunkLink* chunks;
    int32_t pos[3];
    KEVolume::_AtlasGraph::_TransfRec* transform;
    SegmLFInfo lfInfo;

    static constexpr uint32_t kTSegmBits = 0x3Fu << 5;
    static constexpr uint32_t kGeometryBits = 0xFFFu << 11;
    static constexpr uint32_t kStateShift = 29;

    uint32_t GetState() const { return flags >> kStateShift; }
};

// The room that one load may take: a material with its free TSegm slots
// and a gchunk buffer with its free chunks (-1: none).
struct VRAMRoom
{
    int32_t material = -1;
    int32_t freeTSegms = 0;
    int32_t buffer = -1;
    int32_t freeChunks = 0;
};

class KEVVVram
{
public:
    // The positions table of one gchunk upload: no state may use more TSegms.
    static constexpr int32_t kMaxTSegmsPerState = 6144;
    static constexpr int32_t kGelmsPerChunk = _CompiledQuadChunk::kVertices;
    // A stream gchunk is decoded through a scratch of this many gelms.
    static constexpr int32_t kMaxGelmsPerStreamGChunk = 4096;

    KEVVVram() = default;
    ~KEVVVram();
    KEVVVram(const KEVVVram&) = delete;
    KEVVVram& operator=(const KEVVVram&) = delete;

    // One material of the format: a texture (or texture-array layer) of
    // width x height texels cut into cells of cell x cell; its index or -1.
    int32_t AddMaterial(int32_t texture, int32_t format, int32_t width, int32_t height, int32_t cell);
    // One gchunk buffer of the given number of gelms (a multiple of 1024)
    // whose GPU buffer has the handle; its index or -1.
    int32_t AddBuffer(uint64_t gpuHandle, int32_t gelms);

    // A fresh ei (zeroed, no TSegms, no transform) or -1.
    int32_t AcquireEi();
    _RAtomExtendedInfo* GetEi(int32_t slot) const { return m_eis.IsUsed(slot) ? m_eis.Get(slot) : nullptr; }
    // Gives back the ei's TSegm slots, gchunks and transform, then the ei.
    void ReleaseEi(int32_t slot);
    // The material of the ei's last TSegm slot, or -1.
    int32_t MaterialOfEi(const _RAtomExtendedInfo& ei) const;
    // The buffer of the ei's first gchunk, or -1.
    static int32_t BufferOfEi(const _RAtomExtendedInfo& ei);

    _RAtomTSegmMan& TSegms() { return m_tsegms; }
    const _RAtomTSegmMan& TSegms() const { return m_tsegms; }
    _CompiledQuadBufferMan& Buffers() { return m_buffers; }
    const _CompiledQuadBufferMan& Buffers() const { return m_buffers; }
    KvSlotTable<_RAtomExtendedInfo>& Eis() { return m_eis; }
    int32_t GetEiCount() const { return m_eis.GetUsedCount(); }
    // A buffer exists for new grants.
    bool HasUsableBuffer() const { return m_buffers.GetActiveCount() > 0; }

    // Free slots of a material (0 for none).
    int32_t FreeTSegms(int32_t material) const;
    // A buffer that takes new grants and has at least n free chunks.
    bool BufferFits(int32_t buffer, int32_t n) const;

    // The material bound for the next TSegm uploads.
    int32_t currentMaterial = -1;
    // The gelms of one upload; keeps its capacity across loads.
    std::vector<_CompiledQuadBuffer::_PtRendVertex> gelms;
    // The atlas origins of one state's TSegms (x low, y high 32 bits).
    uint64_t positions[kMaxTSegmsPerState];

private:
    KvSlotTable<_RAtomExtendedInfo> m_eis{1024, 32};
    _RAtomTSegmMan m_tsegms;
    _CompiledQuadBufferMan m_buffers;
};

} // namespace KERendVolume
