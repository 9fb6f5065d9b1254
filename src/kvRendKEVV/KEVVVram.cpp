/*
 * Keeps the records that tie a render node to its video memory, and gives back what a record owns
 * when it is released. An acquired record starts with an empty TSegm chain and no transform; a
 * load then hangs slots and gchunks on it, and the release takes these chains apart before the
 * record's own slot becomes free. The remaining functions tell where a record's data lie and how
 * much room is left.
 */
#include "kvRendKEVV/KEVVVram.h"

#include "kvRendKEVV/KEVVLightProbeCompiler.h"
#include "kv_t/ElmPool.h"

#include <cstring>

namespace KERendVolume
{

KEVVVram::~KEVVVram()
{
    // The records go first, because releasing them still gives chunks back to m_buffers, whose
    // table is freed after the loop.
    for (int32_t i = m_eis.GetHighWaterMark() - 1; i >= 0; --i)
        if (m_eis.IsUsed(i))
            ReleaseEi(i);
    m_buffers.FreeTable();
}

int32_t KEVVVram::AddMaterial(int32_t texture, int32_t format, int32_t width, int32_t height, int32_t cell)
{
    const float size[3] = {static_cast<float>(width), static_cast<float>(height), 1.0f};
    const int32_t tsegm[3] = {cell, cell, 1};
    return m_tsegms.AddMat(texture, format, size, tsegm);
}

int32_t KEVVVram::AddBuffer(uint64_t gpuHandle, int32_t gelms)
{
    const int32_t index = m_buffers.AcquireBuffer();
    if (index < 0)
        return -1;
    _CompiledQuadBuffer* buffer = m_buffers.GetBuffer(index);
    constexpr uint64_t kGelmBytes = 8;
    if (gelms < kGelmsPerChunk ||
        buffer->Setup(index, _CompiledQuadBufferMan::kGeometryAttributeMask, uint64_t(gelms) * kGelmBytes, false,
                      false) != 0)
        return -1;
    // The upload looks for the handle at this index and refuses a buffer that has 0 there.
    buffer->videoMemory[9].handle = gpuHandle;
    // The search for a buffer with room walks the active list, so the new buffer has to be entered
    // there.
    m_buffers.RebuildActiveList();
    return index;
}

int32_t KEVVVram::AcquireEi()
{
    const int32_t slot = m_eis.Acquire(true);
    if (slot < 0)
        return -1;
    _RAtomExtendedInfo& ei = *m_eis.Get(slot);
    ei.lastTSegmPlus1 = 0;
    ei.transform = nullptr;
    InitSegmLFInfo(ei.lfInfo);
    return slot;
}

void KEVVVram::ReleaseEi(int32_t slot)
{
    _RAtomExtendedInfo* ei = GetEi(slot);
    if (!ei)
        return;
    for (int32_t tsegm = ei->lastTSegmPlus1 - 1; tsegm >= 0;)
    {
        const _RAtomTSegm* record = m_tsegms.GetTSegm(tsegm);
        if (!record)
            break;
        // The link is read before the slot is given back, after which the record no longer belongs
        // to this chain.
        const int32_t previous = record->previous;
        m_tsegms.ReleaseTSegm(tsegm);
        tsegm = previous;
    }
    ei->lastTSegmPlus1 = 0;
    if (ei->chunks)
        m_buffers.ReleaseChunks(m_eis, slot);
    if (ei->lfInfo.kind != 0)
        _LProbeCompiler::CleanupSegmLFInfo(ei->lfInfo);
    if (ei->transform)
    {
        TContPool<KEVolume::_AtlasGraph::_TransfRec>::FreeCached(ei->transform);
        ei->transform = nullptr;
    }
    m_eis.Release(slot);
}

int32_t KEVVVram::MaterialOfEi(const _RAtomExtendedInfo& ei) const
{
    const _RAtomTSegm* tsegm = ei.lastTSegmPlus1 > 0 ? m_tsegms.GetTSegm(ei.lastTSegmPlus1 - 1) : nullptr;
    return tsegm ? tsegm->GetMaterial() : -1;
}

int32_t KEVVVram::BufferOfEi(const _RAtomExtendedInfo& ei)
{
    // The buffer index lies in bits 1 to 20: a word0 of 0x0B gives buffer 5.
    return ei.chunks ? static_cast<int32_t>(ei.chunks->value.word0 >> 1 & 0xFFFFF) : -1;
}

int32_t KEVVVram::FreeTSegms(int32_t material) const
{
    const _RAtomTSegmMan::_Mat* mat = m_tsegms.GetMat(material);
    return mat ? mat->total - mat->used : 0;
}

bool KEVVVram::BufferFits(int32_t buffer, int32_t n) const
{
    const _CompiledQuadBuffer* record = buffer >= 0 ? m_buffers.GetBuffer(buffer) : nullptr;
    return record && (record->flags & _CompiledQuadBuffer::kActive) && record->freeCount >= n;
}

} // namespace KERendVolume
