#pragma once

// Flushing an edit cache into its pen's layers after an effect: the volume
// mask into "volume" (over result boxes 0 and 1), the colours into
// "rend/color32" with "rend/color4" cleaned (boxes 2 and 3), and on request
// the albedo ("rend/color32bck", "rend/color4bck"), the normals ("rend/n16")
// and roughness and metallicity ("roughness4", "metallicity4"). Only
// modified cells and BTs under changed visibility are touched; every
// attribute BT is masked by the visibility mask, BTs that end up all zero
// are erased, and new BTs are made only in a list's first layer. Layers the
// pen lacks are skipped.
//
// Writes the database: one cache after another, on the thread that drives
// the edit, never beside effects reading the same layers.

#include "game_edit/EditBounds.h"
#include "game_edit/EffectCache.h"

// The material defaults that nibble 0 of the 4-bit material layers stands
// for (the current material's).
struct AuxDefaults
{
    uint8_t roughness = 0;
    uint8_t metallicity = 0;
};

struct FlushOptions
{
    bool albedo = false;
    bool normals = false;
    bool auxiliary = false;
    AuxDefaults defaults;
};

void FlushChangesToDB(EffectCache<64>& cache, const EffectResult& result, const FlushOptions& options = {});
void FlushVMaskChangesToDB(EffectCache<64>& cache, const AABB3i& box);

// The layer flushes are EffectCache's own (EffectCache.h): FlushLayerChanges,
// FlushLayerListChanges, FlushAuxLayerChanges and PublishEditBounds.

// The BT helpers: a 64-byte BT of the cell's values under the visibility
// brick (corner: the BT's first voxel within the brick, 0..7 per axis), or
// the BT's own values masked; true when every value is 0.
bool BtFromCell32(const uint32_t cell[16], const uint8_t* visibility, const KvVec3i& corner, uint32_t out[16]);
bool MaskBt32(uint32_t values[16], const uint8_t* visibility, const KvVec3i& corner);
bool BtFromCell16(const uint16_t cell[32], const uint8_t* visibility, const KvVec3i& corner, uint16_t out[32]);
bool MaskBt16(uint16_t values[32], const uint8_t* visibility, const KvVec3i& corner);
