#pragma once

// The legacy table of GL texture records that the light-probe volume
// texture registers in, when it is given one (KEVVLightProbeTexture.h:
// SetUp, CreateVolumeTexture, LoadBRDFIntegrationMap). Slots are handed out
// lowest first from a free chain that grows by 512 slots; a record's id is
// its slot. The GL texture layer behind a record reports success without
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
#include <memory>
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

    // The process's table, which the legacy object table clears with its
    // objects (ClearProcess).
    static ChOGLTextureTable& Process();
    static void ClearProcess();

    // The new slot, or -1 when the table cannot grow.
    int32_t AllocTexture();
    // 0, or -1 when no record has the id.
    int32_t FreeTexture(int32_t id);
    void FreeAll();
    // The record of a slot in use, else null.
    ChOGLTextureRec* Get(int32_t id) const;
    int32_t UsedCount() const { return m_used; }

private:
    struct Slot
    {
        std::unique_ptr<ChOGLTextureRec> rec;
        int32_t nextFree = -1;
    };

    std::vector<Slot> m_slots;
    int32_t m_freeHead = -1;
    int32_t m_used = 0;
};

} // namespace KERendVolume
