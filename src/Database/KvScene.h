#pragma once

// .kv voxel scene files: a whole layer manager (its BT dictionary and its
// layers with their LODs and BTs) as a tagged little-endian stream.
//
// A file holds one or more scenes: "KVSCENE\0", header tags (tag 1 = version
// 1.0 as float bits), sections "KVVMAN\0\0" (dictionary) ... "VMA<" and
// "VLMAN\0\0\0" (layers, each "VLAYER\0\0" ... "VLA<" with "KVVLOD\0\0" ...
// "VLO<" LOD sections) ... "VLM<", then "FIL<". Data blocks may stand
// wherever a tag is expected and carry a run of the logical stream: "NOEN"
// u64 n + n bytes (plain), "ENC\0" (LZMA, see Core/File/LzmaBlock.h) or "ENC1" (one
// zstd frame), each u64 decoded length (0 unknown), u64 stored length m, m
// bytes. BTs of a LOD travel as packed elements: u64 group key, u16 octant
// codes (1 dictionary index, 2 BT bytes), per present octant a u32 index or
// 64 bytes, and in tag 12 a cell byte.
//
// Hostile input gets an error, never a crash or a large allocation: every
// length is bounded by the bytes left in the file and by a maximum before
// anything is allocated. The reader and writer report on the engine print
// stream (kvOut); ImportKvScene and ExportKvScene return success flags.

#include "Database/Layer.h"

#include "kv_t/Geometry.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ke
{
class ThreadPool;
}

namespace ke::database
{
struct KvImportOptions
{
    std::string openMode = "rbS";
    // In finest voxel units, exclusive maximum; disabled while maxX < minX.
    AABB3i importBox{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN, INT32_MIN};
    // 0: import only BTs inside the box; 1: only BTs outside.
    int32_t boxSense = 0;
    // The layer whose imported BTs grow the bounds of the stats record.
    int32_t boundsLayerIndex = -1;
    // The pool that decodes blocks ahead (the long-task pool when null and it
    // exists, else decoding runs inline) and the number of read-ahead slots
    // (0: the pool's workers, at most 32).
    ThreadPool* pool = nullptr;
    uint32_t slots = 0;
};

struct KvImportStats
{
    AABB3i bounds{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN, INT32_MIN};
    float seconds = 0;
    // Why the import failed: the reader's first error line (as "Failed to
    // load data block, code=-2"); empty after a success.
    std::string error;
};

struct KvExportSettings
{
    // 0 none, 2 LZMA, 3 zstd (1 is refused).
    int32_t encoding = 3;
    int64_t encBlockMaxSize = 0x100000;
    // zstd level = quality * 9 / 100.
    int32_t quality = 87;
    int32_t firstLod = -1;
    int32_t lastLod = -1;
    AABB3i exportBox{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, INT32_MIN, INT32_MIN, INT32_MIN};
};

bool ImportKvScene(LayerManager& manager, const std::string& path, const KvImportOptions* options,
                   KvImportStats* stats);
// The same from an open stream (for example bytes in memory); the stream
// stays open.
bool ImportKvSceneFromFile(LayerManager& manager, std::FILE* file, const KvImportOptions* options,
                           KvImportStats* stats);

// Writes the layer manager to a temporary file beside the target (its name
// with "~" appended), renamed over the target once all is written: 0, else
// -1 with the target untouched. Null settings: the defaults.
int KvIEKvExportVScene(LayerManager& manager, const std::string& path, const KvExportSettings* settings);
// KvIEKvExportVScene, timed: whether it succeeded.
bool ExportKvScene(LayerManager& manager, const std::string& path, const KvExportSettings* settings, float* seconds);

// The data-coordinate scaling of a layer with n bits per voxel.
CellPos GridDimsForPartCount(CellPos corner, uint32_t bitsPerVoxel);
// Layers of 2, 16 and 128 bits a voxel hold their y and z exchanged in
// data coordinates.
inline bool ExchangesYZ(uint32_t bitsPerVoxel)
{
    return bitsPerVoxel == 2 || bitsPerVoxel == 16 || bitsPerVoxel == 128;
}
// The box of finest voxels in data coordinates of a layer (y and z exchanged
// first for 2, 16 and 128 bits), both corners scaled in 64 bits, where no
// corner saturates: scaled, a box near the ends of the int range reaches
// past it (a maximum of INT32_MAX stands for the range's end, as in
// GridBox::Scaled).
GridBox ToDataGridBox(const AABB3i& box, uint32_t bitsPerVoxel);
// The same for a box already in 64 bits (for example one aligned out to a
// level's BTs, whose corners may lie past the int range).
GridBox ToDataGridBox(const GridBox& box, uint32_t bitsPerVoxel);
} // namespace ke::database
