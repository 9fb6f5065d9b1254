#pragma once

// The legacy table of GL texture records that the light-probe volume
// texture registers in, when it is given one (KEVVLightProbeTexture.h:
// SetUp, CreateVolumeTexture, LoadBRDFIntegrationMap). Slots are handed out
// lowest first from a free chain that grows by 512 slots (and the presence
// bitmap by 16 words); a record's id is its slot. Records come from the
// "ChOGLTextureRec" element pool and are found by id through 1,024 lookup
// buckets (id & 0x3FF), whose nodes come from a second pool. The GL texture layer behind a record reports success without
// making a device texture, so a record's glName stays 0 unless a caller sets
// it. Main thread only.
//
// ChOGLTextureRec::desc: bits 8-11 the format code, 12 a flag, 13-14 the
// dimensionality (3 less one for a depth below 2, less one for a height
// below 2), 15-17 set where the axis's mode is 0, 18 and 19 the sampling
// flag, 20-22 the sampling mode; other bits keep their values.

#include "kv_t/Bitmap.h"
#include "kv_t/StrHandle.h"

#include <cstdint>
#include <vector>

namespace KERendVolume
{

struct ChOGLTextureRec
{
    uint32_t desc = 0;
    int32_t id = -1;
    TStrHandle name;
    TStrHandle path;
    uint32_t glName = 0;
    int32_t width = 0, height = 0, depth = 0;
    int32_t descChange = 0; // reset by every description change
    // A 2-D image of the texture's width x height: the resampled BRDF map.
    Bitmap bitmap;

    ~ChOGLTextureRec() { bitmap.Init(0, 0, false); }

    // A negative size component keeps the record's value.
    void SetDesc(uint32_t format, bool flag, const int32_t size[3], const int32_t modes[3]);
    void SetSampling(bool flag, uint32_t mode);
};

class ChOGLTextureTable
{
public:
    static constexpr int32_t kSlotGrowth = 512;
    static constexpr int32_t kBuckets = 1024;

    ChOGLTextureTable() = default;
    ~ChOGLTextureTable() { Reset(); }
    ChOGLTextureTable(const ChOGLTextureTable&) = delete;
    ChOGLTextureTable& operator=(const ChOGLTextureTable&) = delete;

    // The process's table, which the legacy object table empties with its
    // objects (ClearProcess: Reset).
    static ChOGLTextureTable& Process();
    static void ClearProcess();

    // The new slot, or -1 when the table or a pool cannot grow.
    int32_t AllocTexture();
    // 0, or -1 when no bucket holds a record of the id.
    int32_t FreeTexture(int32_t id);
    // Every record released; the slots stay, chained as free.
    void FreeAll();
    // Every record released and the table back to its empty state: no
    // slots, no buckets, counts 0.
    void Reset();
    // The record of a slot below the high-water mark marked present, else null.
    ChOGLTextureRec* Get(int32_t id) const;
    int32_t UsedCount() const { return m_used; }
    // Records reachable through the buckets.
    int32_t BucketCount() const { return m_bucketCount; }
    // One past the highest slot ever used.
    int32_t HighWater() const { return m_highWater; }

private:
    struct Node
    {
        ChOGLTextureRec* rec;
        Node* next;
    };
    // A slot holds its record while present, else the next free slot.
    struct Slot
    {
        ChOGLTextureRec* rec = nullptr;
        int32_t nextFree = -1;
    };

    bool Present(int32_t slot) const { return (m_present[size_t(slot) / 32] >> (slot % 32) & 1u) != 0; }
    void ReleaseSlot(int32_t slot);

    Node* m_buckets[kBuckets] = {};
    int32_t m_bucketCount = 0;
    int32_t m_freeHead = -1;
    int32_t m_used = 0;
    int32_t m_highWater = 0;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_present;
};

} // namespace KERendVolume
