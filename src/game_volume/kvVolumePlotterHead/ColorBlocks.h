#pragma once

// Colour blocks: 4 x 2 x 2 voxels of 11:11:10 colours in one 64-bit word
// (little-endian): endpoint 0 in bits 0-15 and endpoint 1 in bits 16-31,
// each red 5 bits (0-4), green 6 (5-10), blue 5 (11-15), dequantised as
// (r/31, g/63, b/31); texel k's 2-bit palette index at bits 32 + 2k.
// Palette: entry 0 endpoint 0, entry 3 endpoint 1; with Y = 0.299 R +
// 0.587 G + 0.114 B, when Y(endpoint 1) > Y(endpoint 0) entries 1 and 2 are
// 19/27 e0 + 8/27 e1 and 8/27 e0 + 19/27 e1, otherwise 17/27 e0 + 10/27 e1
// and 10/27 e0 + 17/27 e1: the endpoints' order carries the weight choice.
//
// All three functions take no lock; CompressVLodColors reaches voxels
// through the calling thread's BT handle caches, so threads may compress
// disjoint boxes of the same levels at once.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <array>
#include <cstdint>
#include <optional>

// The block of 1 to 16 colours (each component in 0..1), indices in input
// order. Components that quantise past their field give the all-zero
// block; a block of black inputs never decodes a texel to pure black.
uint64_t EncodeColorBlock(const KvVec3f* colours, int count);

// The block's four palette entries as 11:11:10 words; an entry with some
// light whose fields all round to 0 reads 1, never "no colour".
std::array<uint32_t, 4> DecodeColorBlock(uint64_t block);

// One block per non-empty BT of the 32-bit source (within the box of DC
// positions, when given) into the 4-bit destination of the same voxel size, whose BTs hold
// eight blocks: block bx + 2 by + 4 bz for the source BT at x-half bx,
// y-half by and z-half bz. Voxels whose word is 0 get index 0. Nothing is
// marked. 0, or -1 when either level is missing.
int CompressVLodColors(_KvVPlotterHead::Pen& pen, const std::optional<AABB3i>& box, ke::database::VLod* source,
                       ke::database::VLod* destination);

// The content of the source level (its BTs meeting the box of DC positions,
// the box first aligned out to the source's BTs, or all) into the target
// level of the same voxel size: BTs of one width copied as they are, a
// 32-bit colour level compressed into a 4-bit one (CompressVLodColors). 0,
// or -1 for a missing level, other voxel sizes or another pair of widths.
int CopyVLodContent(_KvVPlotterHead::Pen& pen, const std::optional<AABB3i>& box, ke::database::VLod* source,
                    ke::database::VLod* target);
// The DC box aligned out so that its cells in the level's scaled (and, for
// 2-, 16- and 128-bit layers, y/z-exchanged) data coordinates are whole BTs.
AABB3i KvAlignToLevelBts(const AABB3i& box, const ke::database::VLod& lod);
