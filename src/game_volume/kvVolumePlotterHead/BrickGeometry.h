#pragma once

// The extent of a 512-bit BT by value width code k (2^k bits per voxel,
// k 0..9): each doubling of the width halves z, then y, then x, so x is
// 8 >> floor(k/3), y 8 >> floor((k+1)/3) and z 8 >> floor((k+2)/3). A level's
// BT shift is its voxel shift + 3 whatever the width, so a layer narrower
// than one BT per 8-voxel cube scales its DC boxes by the BTs per cube before
// they meet its cells.

#include "kv_t/Geometry.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// Voxels per BT along x, y and z; malformed width codes (above 9) throw.
KvVec3i KvBrickExtent(uint32_t widthCode);
// BTs per 8-voxel cube along x, y and z: 8 / extent.
KvVec3i KvBricksPerCube(uint32_t widthCode);
// The voxels (half-open, in voxels of the level) of the BT at cell c. With
// exchangeYZ, the 2-, 16- and 128-bit layers, which keep voxel (x, y, z) at
// position (x, z, y), cover extent x, z, y along x, y, z.
AABB3i KvBrickVoxelBox(uint32_t widthCode, const KvVec3i& cell, bool exchangeYZ);
