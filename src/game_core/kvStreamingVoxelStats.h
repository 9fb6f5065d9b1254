#pragma once

// Voxel statistics of the voxel scene's physics objects, for the operator:
// how many voxels each object holds per level, in which material masks, and
// how many of its fine BTs only repeat the level above them ("template"
// BTs, which a coarser level could stand for).
//
// Counts are of 1-bit layers. A level's voxel counts leave out every octant
// of a BT whose cell has a BT in the next finer level, so each part of the
// object is counted once, at its finest level. Levels are a layer's LODs,
// LOD 0 the finest; at most kVoxelStatsLevels are counted. A level's voxel
// volume is its voxel edge cubed, the edge in metres being the voxel edge in
// data coordinates times 2^-13.
//
// An object's whole voxel data is the first layer of its layer manager. The
// reports go to the engine print stream (kvOut) and only read.

#include <cstdint>

namespace ke::database
{
class ILayer;
class ILayerManager;
} // namespace ke::database

namespace ke::kvstreaming
{
class IVoxelScene;

inline constexpr int32_t kVoxelStatsLevels = 16;

struct VoxelStats
{
    uint64_t counts[kVoxelStatsLevels] = {};
    // Of one voxel of the level, in m^3.
    double voxelVolume[kVoxelStatsLevels] = {};
    int32_t levelCount = 0;
};

// The template counts of a level against the next coarser one: a elements
// whose child BT is marked full, b those whose child BT is full (marked, or
// every bit set), c those whose child BT equals the element expanded, d the
// child BTs not marked full that equal it.
struct TemplateBtCounts
{
    uint64_t markedFull = 0;
    uint64_t full = 0;
    uint64_t downsamplable = 0;
    uint64_t downsamplableBts = 0;
};

// The counts of the layer of that name (exact match) of the voxel data; an
// absent layer gives empty statistics.
void CountVoxelsByLevel(ke::database::ILayerManager& voxels, VoxelStats& out, const char* layerName);
// Per-level counts added, per-level voxel volumes taking the larger.
VoxelStats MergeVoxelStats(const VoxelStats& a, const VoxelStats& b);
double GetVoxelVolume(const VoxelStats& stats);
// Compares one 64-bit element (an octant of 4x4x4 voxels) of a BT of level
// `templateLevel` with the BT below it at level `level` (one finer), at the
// finer level's cell, and adds to the counts.
void ClassifyTemplateBTElement(TemplateBtCounts& counts, ke::database::ILayer& layer, uint32_t level,
                               uint32_t templateLevel, const int32_t cell[3], uint64_t element);

// The material statistics of voxel data known by that index and name:
// "Generating stats for ph[" index "]='" name "' ..", then the "all" line and
// one line per material mask, each label ": " millions of voxels (2
// decimals) "M voxels; " volume (2 decimals) "m^3".
void PrintMatterStats(ke::database::ILayerManager& voxels, int64_t index, const char* name);

// The operator's material statistics of one physics object of the scene:
// nothing for an index outside its objects or an object without voxel data.
void DebugPrintPhysObjVoxelStats(IVoxelScene& scene, int32_t physObjIndex, uint32_t options);
} // namespace ke::kvstreaming
