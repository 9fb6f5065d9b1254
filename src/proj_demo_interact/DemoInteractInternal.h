#pragma once

// What the files of the matter operations share (and the client interaction
// event its BT check), and nobody else includes: the plotter head's
// surface-mask slot, the mask slots' layer names and
// material colours, bit and copy helpers on 64-byte BTs, the colour lookup
// over levels, the jitter of a vector from a cursor into the random table
// and the conservative capsule-box test of the BT walks.

#include "proj_demo_interact/DemoInteract.h"

#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/RandTable.h"

#include <cmath>
#include <cstring>

namespace demo_interact_detail
{
using ke::database::CellPos;

inline constexpr int kSurfMaskSlot = 25;

inline constexpr const char* kSlotNames[kDemoMaskSlots] = {
    "/volume",     "/surfmask",       "rock mask",   "sand mask",  "concrete mask", "stone mask",  "plaster mask",
    "wall_paint mask", "mortar mask", "brick mask", "gold mask", "copper mask",   "silver mask", "bronze mask",
};

inline constexpr float kMaterialColours[kDemoMaskSlots][3] = {
    {0, 0, 0},
    {0, 0, 0},
    {1.243125f, 0.819f, 0.511875f},
    {1.152f, 0.816f, 0.5376f},
    {0.6f, 0.6f, 0.6f},
    {0.3825f, 0.27f, 0.18f},
    {0.693f, 0.693f, 0.66f},
    {0.66f, 0.66f, 0.715f},
    {0.6528f, 0.54192f, 0.468f},
    {0.462f, 0.1848f, 0.0f},
    {0.7f, 0.8f, 0.5f},
    {0.8f, 0.7f, 0.4f},
    {0.9f, 0.9f, 0.9f},
    {0.6f, 0.6f, 0.6f},
};

inline bool BitOf(const uint8_t bt[64], int slot)
{
    return (bt[slot >> 3] >> (slot & 7)) & 1;
}

// The Morton slot of local voxel coordinates 0..7.
inline int MortonSlot(int x, int y, int z)
{
    int slot = 0;
    for (int b = 0; b < 3; ++b)
        slot |= (((x >> b) & 1) << (3 * b)) | (((y >> b) & 1) << (3 * b + 1)) | (((z >> b) & 1) << (3 * b + 2));
    return slot;
}

inline void CopyBt(ke::database::VLod* lod, const CellPos& cell, uint8_t out[64])
{
    std::memset(out, 0, 64);
    if (!lod)
        return;
    ke::database::ReadBtHandle handle = lod->GetBtForRead(cell);
    if (handle.HasBt() && handle.GetBt())
        std::memcpy(out, handle.GetBt(), 64);
}

inline bool IsZeroBt(const uint8_t bt[64])
{
    static const uint8_t zero[64] = {};
    return std::memcmp(bt, zero, 64) == 0;
}

inline bool HoldsBts(ke::database::VLod* lod)
{
    return lod && lod->GetBtCount() > 0;
}

// (entry - 0.5) x amplitude per component from an operation's own cursor.
inline KvVec3f Jitter(const KvVec3f& v, float amplitude, uint32_t& cursor)
{
    KvVec3f out = v;
    for (int c = 0; c < 3; ++c)
        out[c] += (kvRandTable[(cursor + uint32_t(c)) & kvRandTableMask] - 0.5f) * amplitude;
    cursor += 3;
    return out;
}

// The stored 32-bit colour of the voxel at the first of the levels that has
// one, 0 for none.
inline uint32_t LookupColour(_KvVPlotterHead& head, int slot, int32_t from, int32_t to, const CellPos& p)
{
    for (int32_t l = from; l <= to; ++l)
        if (ke::database::VLod* lod = head.levelCaches[size_t(l)].Lod(slot))
            if (const auto [value, found] = lod->TryGetVoxelAttr32(p); found && value != 0)
                return value;
    return 0;
}

// Conservative: the segment against the box grown by the radius.
inline bool CapsuleTouchesBox(const BrushCapsule& capsule, const AABB3i& box)
{
    const int32_t half = (box.maxX - box.minX) / 2;
    const KvVec3i centre{box.minX + half, box.minY + half, box.minZ + half};
    return _PrimVolumeIsectAgent::SegmentBoxTest({capsule.origin, capsule.direction, capsule.length}, centre, half,
                                                 int32_t(std::ceil(capsule.radius)) + 1);
}
} // namespace demo_interact_detail
