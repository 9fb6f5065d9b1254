#pragma once

// The bookkeeping of the light-probe volume texture: many small probe cubes
// packed side by side in one 3-D texture. A probe of resolution res takes
// res^3 consecutive texels (x fastest, then y, then z; y up), each a u32
// R10G10B10A2 with red in bits 22-31, green 12-21, blue 2-11 and alpha 0-1.
//
// _LProbeTexture keeps the texture's size, one growable array of probe
// records addressed by index, three free and three in-use lists (list k of
// both sets has the same resolution) and the two default probes, which
// belong to no list. SetUp fills the texture with as many 3^3 probes (list 0)
// and 7^3 probes (list 1) as fit.
//
// Given a texture table, SetUp also registers the texture there
// ("Light probe volume texture", texture_id its slot) and can load the BRDF
// integration map, a 24- or 32-bit image resampled bilinearly to the
// texture's width x height into the record's bitmap; its failures print
// their "Error: _LProbeTexture::LoadBRDFIntegrationMap: " line and answer -1.
//
// Failures are results, never exceptions: SetUp answers -1 for a texture
// whose width or height is below 11 texels (no probe fits) or whose size is
// negative or above 32767 on an axis (beyond a 16-bit position); CreateProbeList
// answers 0 created and prints "Warning: Failed to create new list for probes
// based on requested probe resolution.\n" for a fourth resolution, and stops
// before a probe would pass the texture's depth; AllocDefaultProbes answers
// -1, -1 after "Error: Failed to allocate default " "diff"|"spec" " LP.\n".
// Errors print on kvOut in the error message type. Main thread only.

#include "kv_t/Geometry.h"

#include <cstdint>
#include <memory>

namespace KERendVolume
{

class ChOGLTextureTable;

struct _LProbeRec
{
    uint32_t tag;
    int16_t x, y, z;
    uint8_t res;
    uint8_t filler; // always 0xFF
    // Bits 0-2 the resolution list's index, bit 3 set while in an in-use list.
    uint8_t flags;
    uint32_t stamp, stamp2;
    int32_t next, prev;
};

constexpr uint8_t kLProbeListIndexMask = 0x07;
constexpr uint8_t kLProbeInUseFlag = 0x08;

struct _LProbeList
{
    int32_t last;
    int32_t first;
    int32_t count;
    int32_t res; // 0: the list is not in use
    uint8_t inUse;

    void Clear(uint8_t inUseValue);
    // Appends at the end and copies inUse into the record's bit 3.
    void Append(_LProbeRec* records, int32_t index);
    void Remove(_LProbeRec* records, int32_t index);
};

struct _LProbeDesc
{
    uint16_t x, y, z;
    uint8_t res;
    uint8_t filler; // always 0xFF
};

struct _LProbeDefaults
{
    int32_t spec;
    int32_t diff;
};

class _LProbeTexture
{
public:
    static constexpr int32_t kListCount = 3;
    // The largest texture axis that the records' 16-bit positions address.
    static constexpr int32_t kMaxTextureAxis = 32767;

    int32_t texture_id = -1;
    int32_t size[3] = {};

    void Init();

    // Stores the size and creates the 3^3 and 7^3 probes; prints "Created "
    // made3 " (3^3 samples) out of requested " count3 " and " made7 " (7^3
    // samples) out of requested " count7 " light probes.\n". A negative
    // result of the texture's registration or map loading is returned at
    // once. table and brdfMapPath may be null.
    int32_t SetUp(ChOGLTextureTable* table, const int32_t textureSize[3], uint32_t glFormat,
                  const char* brdfMapPath);
    int32_t CreateVolumeTexture(ChOGLTextureTable* table, const int32_t textureSize[3], uint32_t glFormat);
    // The texture's record must carry a GL texture name.
    int32_t LoadBRDFIntegrationMap(ChOGLTextureTable* table, const char* path);

    int32_t CreateProbeList(int32_t res, int32_t n);
    // The last free record of the first list with res >= minRes; an empty
    // list with res > maxRes ends the search. With mayReuse, the oldest
    // in-use record of such a list unless its stamp2 is above stampLimit.
    int32_t AllocProbe(int32_t minRes, int32_t maxRes, bool mayReuse, uint32_t stampLimit, uint32_t stamp);
    _LProbeDefaults AllocDefaultProbes();
    // The texels of every listed probe; the maximum is the first texel past them.
    AABB3i GetProbesBox() const;

    uint32_t Count() const { return m_count; }
    const _LProbeRec& Probe(int32_t index) const { return m_records[index]; }
    const _LProbeList& FreeList(int32_t k) const { return m_free[k]; }
    const _LProbeList& InUseList(int32_t k) const { return m_inUse[k]; }
    int32_t DefaultDiff() const { return m_defaultDiff; }
    int32_t DefaultSpec() const { return m_defaultSpec; }
    const _LProbeDesc& SpecDesc() const { return m_specDesc; }
    const _LProbeDesc& DiffDesc() const { return m_diffDesc; }

private:
    bool Grow();
    int32_t AllocDefault(int32_t& current, int32_t listIndex, const char* kind);

    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    std::unique_ptr<_LProbeRec[]> m_records;
    _LProbeList m_free[kListCount] = {{-1, -1, 0, 0, 0}, {-1, -1, 0, 0, 0}, {-1, -1, 0, 0, 0}};
    _LProbeList m_inUse[kListCount] = {{-1, -1, 0, 0, 1}, {-1, -1, 0, 0, 1}, {-1, -1, 0, 0, 1}};
    int32_t m_defaultDiff = -1;
    int32_t m_defaultSpec = -1;
    _LProbeDesc m_specDesc{};
    _LProbeDesc m_diffDesc{};
};

} // namespace KERendVolume
