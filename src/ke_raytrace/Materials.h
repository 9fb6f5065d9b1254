#pragma once

// The tracer's materials: per voxel collection a table of the materials
// whose mask layers the collection holds (in the order of the mask name
// table, at most 32), built once before the first trace and printed; the
// coarser levels of collection 0's mask layers rebuilt once; and the
// blended material at a voxel, each present material weighted (the mortar
// by the collection's 4-bit "matratio" layer when that holds data).
//
// Messages go to kvOut: "Materials: " with one line per collection and its
// notes on the ratio layer (type 14), the LOD rebuild with its warning (type
// 12) and time. The tables are only read while rays are traced; one thread
// builds them.

#include "ke_raytrace/KERaytrace.h"
#include "kv_t/Vec3.h"

#include <cstdint>

class _KvVPlotterHead;

// The mask layer names; a name's index j is its material's default bit
// minus 3. Ends with an empty name.
extern const char* const kvMaterialMaskNames[];

struct _KERaytrace::_MaterialEntry
{
    float base[3];
    float second[3];
    float power;
    int32_t bit;   // this material's bit in a material mask
    int32_t layer; // the mask layer's index, -1 ends the table
    char name[64];
    float weight;
};

// A collection's material table (the tracer keeps one per head slot).
struct _KERaytrace::_CollectionCtx
{
    static constexpr int32_t kMaxEntries = 32;

    uint64_t materialsDone = 0;
    float base[3] = {};
    float second[3] = {};
    float power = 1.0f;
    float unusedFloat = 0.0f;
    int32_t count = 0;
    _MaterialEntry entries[kMaxEntries] = {};
    int32_t sandEntry = -1, bedrockEntry = -1, mortarEntry = -1;
    uint8_t ratioUsable = 0;

    _CollectionCtx() { ResetMaterials(); }
    // Every entry weight 1, layer -1, no name; the base material (0.01 each,
    // no second colour, power 1); no entries, no special ones, the ratio not
    // usable, not done.
    void ResetMaterials();
};

struct _KERaytrace::_MaterialSample
{
    KvVec3f base{0.0f, 0.0f, 0.0f};
    KvVec3f second{0.0f, 0.0f, 0.0f};
    float power = 0.0f;
    float unusedFloat = 0.0f;
    int32_t heaviest = -1;      // entry index
    int32_t heaviestLayer = -1; // its mask layer
    float weightSum = 0.000001f;
    int32_t present = 0;
    uint8_t sand = 0, bedrock = 0, mortar = 0;
    uint32_t mask = 0;
    float ratio = 0.0f;
};

