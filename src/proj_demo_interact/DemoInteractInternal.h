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
#include "kvPhys/VolumeLodGrid.h"
#include "kv_t/ColorWord.h"
#include "kv_t/RandTable.h"

#include <algorithm>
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

// The pen slots of "rend/color4" and "rend/color4bck".
constexpr int kColor4Slot = 3;
constexpr int kColor4BckSlot = 7;

// One group of colour layers of a collection read as a level buffer set:
// its 32-bit layer when that holds BTs at the pen's level (flag 32) and its
// 4-bit palette layer when that does (flag 4), with a hit and a miss
// counter per level.
struct DemoColourSet
{
    QvVolumeLodGrid grid;
    uint32_t flags = 0;

    DemoColourSet(_KvVPlotterHead& head, int32_t penIndex, int slot32, int slot4)
    {
        _KvVPlotterHead::Pen& pen = head.levelCaches[size_t(penIndex)];
        grid.colour32 = pen.slots[size_t(slot32)].layer;
        grid.palette4 = pen.slots[size_t(slot4)].layer;
        flags = (HoldsBts(pen.Lod(slot32)) ? QvVolumeLodGrid::kColour32 : 0u) |
                (HoldsBts(pen.Lod(slot4)) ? QvVolumeLodGrid::kPalette4 : 0u);
    }
};

// The colour word of the voxel at the first of the pen levels from..to
// whose layers hold one, the 32-bit layer before the palette one; 0 for
// none.
inline uint32_t LookupColour(DemoColourSet& set, _KvVPlotterHead& head, int32_t from, int32_t to, const CellPos& p)
{
    static constexpr float kNone[4] = {0, 0, 0, 0};
    const int32_t position[3] = {p.x, p.y, p.z};
    for (int32_t l = from; l <= to; ++l)
    {
        QvLodSample sample{};
        const int32_t level = head.levelCaches[size_t(l)].slots[size_t(_KvVPlotterHead::Pen::kVolumeSlot)].lodIndex;
        if (set.grid.SampleLayers(sample, level, set.flags, position, kNone).level != 255)
            return std::max<uint32_t>(PackVec3_11_11_10({sample.rgba[0], sample.rgba[1], sample.rgba[2]}), 1);
    }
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
