/*
 * Keeps a table of GL texture records and fills one record's bitmap with a picture resampled to
 * the texture's size. The table reaches a record in two ways: Get reads the slot directly after
 * testing its presence bit, while FreeTexture walks the bucket chain, so allocating and freeing
 * must keep slot, bit, node and counters in step. CreateVolumeTexture has to run before
 * LoadBRDFIntegrationMap, because it sets the texture_id and size that the load works from.
 * Failures come back as negative results.
 */
#include "kvRendKEVV/KEVVLightProbeDevice.h"

#include "kvImport2D/kvImport2D.h"
#include "kv_t/ElmPool.h"
#include "kvRendKEVV/KEVVLightProbeTexture.h"
#include "kvRendScene/ConsoleLines.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace KERendVolume
{
namespace
{
constexpr uint32_t kGlRgba = 0x1908;
constexpr uint32_t kFormatRgba = 12;
constexpr uint32_t kFormatOther = 14;

// Four channels in 0..1; a 3-byte pixel is opaque unless it is black.
void ReadPixel(const uint8_t* pixel, int32_t bytes, float out[4])
{
    for (int32_t k = 0; k < 3; ++k)
        out[k] = pixel[k] / 255.0f;
    out[3] = bytes == 4 ? pixel[3] / 255.0f : (pixel[0] | pixel[1] | pixel[2]) != 0 ? 1.0f : 0.0f;
}

// Source coordinate of target index i on an axis; a 1-wide axis takes its one texel.
float SourceAt(int32_t i, int32_t source, int32_t target)
{
    // The ends of the target land on the ends of the source: with source 5 and target 3, indices
    // 0, 1, 2 give 0, 2, 4.
    return target > 1 ? static_cast<float>(source - 1) * static_cast<float>(i) / static_cast<float>(target - 1) : 0.0f;
}
} // namespace

void ChOGLTextureRec::SetDesc(uint32_t format, bool flag, const int32_t size[3], const int32_t modes[3])
{
    int32_t* dims[3] = {&width, &height, &depth};
    for (int32_t k = 0; k < 3; ++k)
        if (size[k] >= 0)
            *dims[k] = size[k];
    // Taken from the members after the update, so a kept height or depth counts too: 64 x 64 x 1
    // gives 2.
    const uint32_t dimensionality = 3u - (depth < 2 ? 1u : 0u) - (height < 2 ? 1u : 0u);
    // The fields are cleared first because they are ORed in below; a stale bit would otherwise
    // survive a second description.
    desc &= ~((0xFu << 8) | (1u << 12) | (3u << 13) | (7u << 15));
    desc |= (format & 0xF) << 8 | (flag ? 1u << 12 : 0u) | dimensionality << 13;
    for (int32_t k = 0; k < 3; ++k)
        if (modes[k] == 0)
            desc |= 1u << (15 + k);
    descChange = 0;
}

void ChOGLTextureRec::SetSampling(bool flag, uint32_t mode)
{
    // The one flag drives bits 18 and 19 together, so they are cleared and set as a pair.
    desc &= ~((3u << 18) | (7u << 20));
    desc |= (flag ? 3u << 18 : 0u) | (mode & 7) << 20;
}

int32_t ChOGLTextureTable::AllocTexture()
{
    // Growth happens only when the free chain is empty, so replacing the head below loses no free
    // slot.
    if (m_freeHead < 0)
    {
        const auto first = static_cast<int32_t>(m_slots.size());
        try
        {
            m_slots.resize(m_slots.size() + kSlotGrowth);
            m_present.resize(m_present.size() + kSlotGrowth / 32, 0u);
        }
        catch (const std::bad_alloc&)
        {
            // If the bitmap could not grow, the slots shrink back, so each slot keeps having a
            // presence bit and a later call can try again.
            m_slots.resize(size_t(first));
            return -1;
        }
        // Chains the new slots in ascending order and ends with -1: the first growth gives 0, 1,
        // ... 511, -1.
        for (int32_t i = first; i < first + kSlotGrowth; ++i)
            m_slots[size_t(i)].nextFree = i + 1 < first + kSlotGrowth ? i + 1 : -1;
        m_freeHead = first;
    }
    // Both blocks are obtained before the chain is touched, so a failure only has to return the
    // record's memory and the slot stays free.
    void* recMemory = TContPool<ChOGLTextureRec>::Alloc();
    void* nodeMemory = recMemory ? TContPool<Node>::Alloc() : nullptr;
    if (!nodeMemory)
    {
        if (recMemory)
            TContPool<ChOGLTextureRec>::Free(recMemory);
        return -1;
    }
    const int32_t slot = m_freeHead;
    auto* rec = new (recMemory) ChOGLTextureRec;
    rec->id = slot;
    Slot& entry = m_slots[size_t(slot)];
    // The next free slot must be read before the entry is overwritten on the next line, or the
    // rest of the chain is lost.
    m_freeHead = entry.nextFree;
    entry = {rec, -1};
    m_present[size_t(slot) / 32] |= 1u << (slot % 32);
    // The node goes to the front of its bucket. Ids 1,024 apart share one: slots 5 and 1029 both
    // land in bucket 5.
    Node*& bucket = m_buckets[slot & (kBuckets - 1)];
    bucket = new (nodeMemory) Node{rec, bucket};
    ++m_bucketCount;
    ++m_used;
    m_highWater = std::max(m_highWater, slot + 1);
    return slot;
}

ChOGLTextureRec* ChOGLTextureTable::Get(int32_t id) const
{
    // The range test must come first, since Present indexes the bitmap with the id unchecked; the
    // high-water mark never exceeds the slot count.
    return id >= 0 && id < m_highWater && Present(id) ? m_slots[size_t(id)].rec : nullptr;
}

// Expects a present slot whose bucket node is already unlinked. The record was built by placement
// new, so its destructor is called by hand before the memory returns to the pool. The slot becomes
// the chain's head and is the next one handed out.
void ChOGLTextureTable::ReleaseSlot(int32_t slot)
{
    ChOGLTextureRec* rec = m_slots[size_t(slot)].rec;
    rec->glName = 0;
    rec->~ChOGLTextureRec();
    TContPool<ChOGLTextureRec>::Free(rec);
    m_slots[size_t(slot)] = {nullptr, m_freeHead};
    m_freeHead = slot;
    m_present[size_t(slot) / 32] &= ~(1u << (slot % 32));
    --m_used;
}

int32_t ChOGLTextureTable::FreeTexture(int32_t id)
{
    // Walks the links rather than the nodes, so unlinking the first node needs no special case.
    // Ids are compared because a bucket can hold several; a negative id still masks to a valid
    // bucket and finds nothing.
    for (Node** link = &m_buckets[id & (kBuckets - 1)]; *link; link = &(*link)->next)
    {
        Node* node = *link;
        if (node->rec->id != id)
            continue;
        *link = node->next;
        TContPool<Node>::Free(node);
        --m_bucketCount;
        ReleaseSlot(id);
        return 0;
    }
    return -1;
}

void ChOGLTextureTable::FreeAll()
{
    // Freeing leaves the high-water mark alone, so the loop's bound holds while records go.
    for (int32_t slot = 0; slot < m_highWater; ++slot)
        if (Present(slot))
            FreeTexture(slot);
}

void ChOGLTextureTable::Reset()
{
    // Must come before the vectors are cleared: it finds the records through their slots and
    // presence bits.
    FreeAll();
    std::fill(std::begin(m_buckets), std::end(m_buckets), nullptr);
    m_bucketCount = m_used = m_highWater = 0;
    m_freeHead = -1;
    m_slots.clear();
    m_present.clear();
}

ChOGLTextureTable& ChOGLTextureTable::Process()
{
    static ChOGLTextureTable table;
    return table;
}

void ChOGLTextureTable::ClearProcess()
{
    Process().Reset();
}

int32_t _LProbeTexture::CreateVolumeTexture(ChOGLTextureTable* table, const int32_t textureSize[3], uint32_t glFormat)
{
    const int32_t slot = table->AllocTexture();
    if (slot < 0)
    {
        PrintError("Error: Failed to initialize light probe volume texture.");
        return slot;
    }
    // Set only on success; after a failed allocation texture_id and size keep their former values.
    texture_id = slot;
    std::copy(textureSize, textureSize + 3, size);
    ChOGLTextureRec& rec = *table->Get(slot);
    rec.name.Assign("Light probe volume texture");
    const int32_t modes[3] = {0, 0, 0};
    rec.SetDesc(glFormat == kGlRgba ? kFormatRgba : kFormatOther, false, size, modes);
    rec.SetSampling(false, 3);
    // The GL texture layer reports success without making a device texture.
    return 0;
}

int32_t _LProbeTexture::LoadBRDFIntegrationMap(ChOGLTextureTable* table, const char* path)
{
    ChOGLTextureRec* rec = table->Get(texture_id);
    // CreateVolumeTexture leaves glName at 0, so a load is refused until a caller has given the
    // record a name.
    if (!rec || rec->glName == 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _LProbeTexture::LoadBRDFIntegrationMap: No texture to load map to (texture_id=")
            .WriteInt(texture_id)
            .WriteStr(", GL texture name=");
        if (rec)
            kvOut.WriteUInt(rec->glName);
        else
            kvOut.WriteStr("?");
        kvOut.WriteStr(").\n").SetMsgType(kvMsgGrey);
        return -1;
    }
    TBitmap8 map;
    if (ke::KvImportImage(map, path) != 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _LProbeTexture::LoadBRDFIntegrationMap: Failed to load BRDF integration map from \"")
            .WriteStr(path)
            .WriteStr("\".\n")
            .SetMsgType(kvMsgGrey);
        map.Init(0, 0, false);
        return -1;
    }
    const auto bytes = static_cast<int32_t>((map.flags >> 19) & 0x1F);
    if (bytes != 3 && bytes != 4)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _LProbeTexture::LoadBRDFIntegrationMap: Integration map \"")
            .WriteStr(path)
            .WriteStr("\" has unknown components - should be a 24bit or 32bit pic, but is ")
            .WriteInt(8 * bytes)
            .WriteStr("bit pic instead.\n")
            .SetMsgType(kvMsgGrey);
        map.Init(0, 0, false);
        return -1;
    }
    // The map's width counts bytes, not pixels: 768 at 3 bytes a pixel is 256 pixels.
    const int32_t ws = map.width / bytes, hs = map.height, wt = size[0], ht = size[1];
    Bitmap resampled;
    if (ws < 1 || hs < 1 || resampled.Alloc(wt, ht, true) != 0)
    {
        map.Init(0, 0, false);
        return -1;
    }
    const auto pixelAt = [&](int32_t u, int32_t v, float out[4]) {
        ReadPixel(map.data + static_cast<size_t>(v) * map.stride + static_cast<size_t>(u) * bytes, bytes, out);
    };
    for (int32_t y = 0; y < ht; ++y)
        for (int32_t x = 0; x < wt; ++x)
        {
            // Bilinear sampling: the whole part picks the texel, the fraction the blend. With ws 5
            // and wt 4, x = 1 gives 1.333, so texels 1 and 2 are mixed one third of the way.
            const float sx = SourceAt(x, ws, wt), sy = SourceAt(y, hs, ht);
            const auto u = static_cast<int32_t>(sx), v = static_cast<int32_t>(sy);
            const float fx = sx - u, fy = sy - v;
            // On the last column or row the neighbour would lie outside the map, so it is clamped
            // to the edge texel.
            const int32_t u1 = std::min(u + 1, ws - 1), v1 = std::min(v + 1, hs - 1);
            float p00[4], p10[4], p01[4], p11[4];
            pixelAt(u, v, p00);
            pixelAt(u1, v, p10);
            pixelAt(u, v1, p01);
            pixelAt(u1, v1, p11);
            uint32_t pixel = 0;
            float largest = 0.0f;
            for (int32_t k = 0; k < 4; ++k)
            {
                const float top = p00[k] + (p10[k] - p00[k]) * fx, bottom = p01[k] + (p11[k] - p01[k]) * fx;
                const float c = top + (bottom - top) * fy;
                // Remembers the value before rounding: 0.001 becomes byte 0 but still counts as
                // light in the test after the loop.
                largest = std::max(largest, c);
                // Rounds to the nearest step, so 0.5 gives 128; channel k fills bits 8k to 8k + 7.
                const auto byte = static_cast<uint32_t>(std::clamp(std::floor(c * 255.0f + 0.5f), 0.0f, 255.0f));
                pixel |= byte << (8 * k);
            }
            // A pixel that carries any light never becomes black.
            if (pixel == 0 && largest > 0.0f)
                pixel = 1;
            resampled.data[static_cast<size_t>(y) * wt + x] = pixel;
        }
    map.Init(0, 0, false);
    // The record's bitmap is touched only once the whole picture is ready, so the earlier failures
    // leave it as it was.
    const int result = rec->bitmap.Alloc(wt, ht, true);
    if (result == 0)
        std::copy(resampled.data, resampled.data + static_cast<size_t>(wt) * ht, rec->bitmap.data);
    resampled.Init(0, 0, false);
    return result == 0 ? 0 : -1;
}

} // namespace KERendVolume
