#pragma once

// Voxel surface normals: the 16-bit normal code and the hyperuniform normal
// set, the fixed palette of 65,535 unit directions the renderer shades with.
// The set is ordered so that its first 2^k - 1 entries (k = 8..16) are evenly
// spread by themselves; a material uses such a prefix as its palette and the
// subset map of power k turns any 16-bit code into the index of its nearest
// entry in that prefix.
//
// Voxel volumes, server and clients must share one set, so it is loaded from
// its file. A missing file is replaced by a generated set (well formed, but
// not the shipped one) which is saved there; a file of the wrong size is
// never overwritten: a set is generated for this run only and the mismatch is
// reported on every run.
//
// Init and the map builds run on one thread before any reader; the tables are
// read-only afterwards.

#include "kv_t/Vec3.h"

#include <cstdint>

namespace KE_SAMPLE_ATTR
{
// Where the set file lies below the program's "Data" folder.
constexpr const char* kvHUSetDataPath = "Sdk/Assets/Data/hu_set64k.dat";
constexpr int32_t kvHUSetEntries = 65536;
constexpr uint32_t kvHUSetFileBytes = kvHUSetEntries * 4;
constexpr int32_t kvHUSetMinPow = 8;
constexpr int32_t kvHUSetMaxPow = 16;
// Init flag: progress and statistics lines on kvOut.
constexpr uint32_t kvHUSetVerbose = 0x1;
// The f32 nearest to 1/32767: the step of the quantised entry coordinates.
constexpr float kvHUSetCoordScale = 3.0518509e-05f;

struct _DirSetHelper;

struct _HUSet
{
    // Entry 0 is 0 and no direction. Entry i: bits 0..15 qx, bits 16..31 qy;
    // the hemisphere is the index parity (odd: z < 0). Filled by Init; no
    // reader may run while they change.
    static uint32_t entries[kvHUSetEntries];

    // 0 once the set and its lookup tables are ready (at once on later
    // calls), negative on failure. path may be null: nothing is then loaded
    // or saved.
    static int Init(const char* path, uint32_t flags);
    static bool IsReady();

    // Init without the ready state and the lookup tables: the entries from
    // the file, or else generated (the file is then written only when it was
    // absent). 0, or negative when generation failed.
    static int LoadOrGenerate(const char* path, uint32_t flags);
    // The entries generated, and written to path (when not null) if no file
    // is there: the build's own making of the set, which loads nothing first
    // and so has no missing file to report. 0, or negative on failure.
    static int Generate(const char* path, uint32_t flags);

    // 0 loaded; -1 the file could not be opened (absent); -2 the file is
    // there but of the wrong size or unreadable. Each failure prints its line.
    static int LoadFromFile(const char* path);
    // Writes the entries to a new file; an existing file is never replaced.
    // Failures are printed and otherwise ignored.
    static void SaveToFile(const char* path);

    // The direction of entry i (1..65535), or of a raw entry value whose
    // hemisphere is given.
    static KvVec3f DecodeEntry(int32_t index);
    static KvVec3f DecodeEntryValue(uint32_t value, bool negativeZ);

    // Entries 1..count from the generated samples (each the nearest code of
    // its sample's hemisphere); entry 0 becomes 0.
    static void QuantizeFromHelper(const _DirSetHelper& helper);
    static int _PrepareSampleLookupHTs(uint32_t flags);
};

// Spatial hash of the first 2^k - 1 entries: every entry is chained in the
// bucket of its grid cell, in increasing index order.
struct _SampleLookupHT
{
    int32_t* head; // size buckets, -1 = empty
    int32_t* next; // one link per entry index below 2^k, -1 = end
    int32_t size; // odd
    int32_t mulX, mulY, mulZ; // 139, 1051, 7919
    float cellSize; // 2 / res
    int32_t res; // cells per axis

    // Element k - 8 for variant 0 (cells about one entry spacing wide) and
    // k + 1 for variant 1 (half as wide); the subset maps use variant 0.
    static _SampleLookupHT tables[18];
    static _SampleLookupHT& Table(int32_t pow, int32_t variant);

    // For entryCount = 2^k; -1 when the arrays cannot be allocated.
    int Init(int32_t entryCount, int32_t variant, uint32_t flags);
    void Insert(int32_t entryCount);
    void Release();
    void Clear();

    // Index of the entry of subset k nearest to the unit direction v, or -1
    // when none lies in the 125 cells around v. examined, when given, counts
    // the entries compared.
    static int32_t FindNearest(const KvVec3f& v, int32_t pow, int32_t* examined = nullptr);
    static int32_t FindNearestWide(const KvVec3f& v, int32_t pow, int32_t* examined = nullptr);

    int32_t Bucket(int32_t cx, int32_t cy, int32_t cz) const;
    void CellOf(const KvVec3f& v, int32_t& cx, int32_t& cy, int32_t& cz) const;
};

// The 16-bit normal code: bits 0..6 X (1..127, 64 = centre), bits 7..14 Y
// (1..255, 128 = centre), bit 15 set for z < 0; 0 means no normal. The
// components follow a cosine warp that packs codes densely near the equator
// and near the poles of each axis.
struct _N16Sample
{
    uint16_t code;

    static KvVec3f DecodeNormal(uint16_t code);
    // The code of a unit vector: the inverse warp of each axis rounded half
    // away from zero, Y clamped to 1..255 and X to 1..127, so never 0.
    static uint16_t EncodeNormal(const KvVec3f& v);

    // Map from every 16-bit code to the index of the nearest entry of the
    // subset of power pow (0xFFFF where none was found).
    struct _NLUT
    {
        uint16_t* map; // 65,536 entries
        int32_t size; // 2^pow
        int32_t pow;

        // Element k - 8 for k = 8..16.
        static _NLUT slots[9];

        // 0 when the map of power k is present (built on the first call), -1
        // when the set is not ready, k is out of range or memory is short.
        static int _InitHUSubsetMap(int32_t k);
        void Release();
        void Clear();
    };
};
} // namespace KE_SAMPLE_ATTR
