#pragma once

// What the collect and draw phases hand to the program: the draw target
// that the voxel scene implements (a material binding, the constants of one
// RA and ranges of gelms of the bound gchunk buffer), the post-render
// records of the legacy path (render passes off) and the draw counters.
// Main thread only.

#include <cstdint>

namespace KERendVolume
{

struct _RAtomExtendedInfo;

class KEVVDrawTarget
{
public:
    virtual ~KEVVDrawTarget() = default;
    // The TSegm material's texture and the gchunk buffer of the next draws.
    virtual void BindMaterial(uint32_t texture, uint32_t buffer) = 0;
    // Colours are RGBA8 with red in the low byte, 27 per RA (cube corners,
    // edge midpoints, face centres and centre, x fastest); matrix is null
    // for an entity without a full matrix.
    virtual void SetRAConstants(const int32_t position[3], int32_t level, const float* matrix,
                                const float identity[16], const uint32_t multiplicative[27],
                                const uint32_t additive[27], bool useAltMaterial) = 0;
    virtual void DrawRange(uint32_t firstGelm, uint32_t count) = 0;
};

// One collected node of the legacy path, chained per material and buffer.
struct _KvRendVPostrenderRec
{
    uint32_t passBits;
    const void* entity; // the owning _KEVVRenderer::_Entity
    _RAtomExtendedInfo* extInfo;
    _KvRendVPostrenderRec* next;
};

struct KEVVDrawStats
{
    uint64_t bindMaterialCnt;
    uint64_t drawRangeCnt;
    uint64_t gelmCnt;
    uint64_t raCnt;
    uint64_t bucketItemCnt;
};

} // namespace KERendVolume
