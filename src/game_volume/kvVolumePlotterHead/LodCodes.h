#pragma once

// The value codes and addressing that the weighted LOD kernels share. Codes:
// 0 means no voxel and is never written. C32 is the 11:11:10 colour word
// (kv_t/ColorWord.h), N16 the normal code (_N16Sample), C16 a 5:6:5 colour.
// Addressing: plotter positions are DC; the 16-bit layers keep voxel
// (x, y, z) at database position (x, z, y). A level's BT shift is s; its
// voxel shift v = s - 3. Shifts round towards minus infinity. Pure
// functions: any thread.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <functional>

// The C32 code of (r, g, b) in 0..1 (clamped), 1 where it would be 0.
uint32_t KvEncodeC32(const KvVec3f& rgb);
// 0.299 r + 0.587 g + 0.114 b of the decoded channels, single precision.
float KvBrightnessC32(uint32_t code);
// The 5:6:5 fields over 31, 63 and 31 (c0 in the low bits).
KvVec3f UnpackVec3_5_6_5(uint16_t code);

// Child i (bit 0 x, bit 1 y, bit 2 z) of cell c, in the cells of the next
// finer level.
inline ke::database::CellPos KvChildCell(ke::database::CellPos c, int i)
{
    return {2 * c.x + (i & 1), 2 * c.y + ((i >> 1) & 1), 2 * c.z + ((i >> 2) & 1)};
}

// A plotter position in 64 bits: past an int BT edge a cell reaches beyond
// the int range.
struct KvPosition64
{
    int64_t x, y, z;
};

// Addressing by value width: 1, 16 or 32 bits per voxel.
struct KvLodAddress
{
    uint32_t bits;

    ke::database::CellPos DatabasePosition(const ke::database::CellPos& p) const;
    ke::database::CellPos BtCell(const ke::database::CellPos& p, int32_t btShift) const;
    // The plotter position of the BT cell's first voxel, exact: past an int
    // BT edge cell -1 starts below the int range.
    KvPosition64 BtOrigin(const ke::database::CellPos& cell, int32_t btShift) const;
    // The box (both corners) the level's box iterator takes for a plotter
    // box, in 64 bits: scaled, it reaches past the int range.
    ke::database::GridBox IteratorBox(const AABB3i& box) const;
    // The slot of the voxel at database position q at voxel shift v.
    uint32_t Slot(const ke::database::CellPos& q, int32_t voxelShift) const;
    // The offset, in voxels of the finer level, of child c of a voxel.
    KvVec3i ChildOffset(int c) const;
    // Plotter voxels per BT along x, y and z.
    KvVec3i Extent() const;
};

// Calls body(position, box) for every voxel of level lod (of the layer's
// width) inside each box of the list, over the BTs the box meets in the
// iterator's order (cells without a BT but with finer data included), z
// outermost, x innermost within a BT. Overlapping boxes visit a voxel once
// per box.
void KvWalkTargetLevel(ke::database::VLod& lod, uint32_t bits, const _KvVPlotterHead::SpatialList& list,
                       const std::function<void(const ke::database::CellPos&, const AABB3i&)>& body);
