#pragma once

// KvPhysics::CollideeUpdater: what the voxel scene object keeps while it
// regenerates the terrain collidees: up to 64 collidee sources, the coverage
// records of the regeneration with their hash tables of covered cells, and
// the sources' voxel read handles. The physics module only resets it,
// appends and names sources and frees it at teardown; the voxel scene
// object fills the rest. Main thread only; its mutexes are the filler's.

#include "Database/BtHandle.h"
#include "kvPhys/DebugPrimitive.h"
#include "kv_t/Geometry.h"
#include "kv_t/SimpleChain.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One collidee generation hint, a source of the terrain collidees. The
// voxel scene object fills what follows the name: the level bytes, the cells
// per axis with their exponents and the generator's values.
struct KvPhysCollideeGenHint
{
    static constexpr int kNameChars = 32;

    int32_t params[4];
    int32_t value;
    char name[kNameChars];
    uint8_t levels[2];
    uint8_t cellCounts[3];
    uint8_t cellExponents[3];
    int32_t generatorValues[3];
    int64_t generatorWide;
    int32_t generatorLimit;
};

namespace KvPhysics
{
class CollideeUpdater
{
public:
    static constexpr int kMaxSources = 64;

    struct Coverage
    {
        AABB3i box;
        uint64_t word;
        int64_t first;
        int64_t last;
        AABB3i coveredBox;
        uint64_t tail[2];

        // Both boxes empty, first and last -1, the rest zero.
        Coverage();
    };

    // Cells keyed by their integer coordinates, in a table of chained
    // buckets whose links come from their element pool.
    class CoverageHT
    {
    public:
        struct HTElm
        {
            int32_t key[3];
        };
        using Link = _TSimpleChain_<HTElm>;

        CoverageHT() = default;
        ~CoverageHT() { Rehash(0); }
        CoverageHT(const CoverageHT&) = delete;
        CoverageHT& operator=(const CoverageHT&) = delete;

        // (x * 99277 + y * 101209 + z * 104729) & (buckets - 1) in wrapping
        // 32-bit arithmetic.
        static uint32_t Bucket(const int32_t key[3], uint32_t bucketCount);

        // Links the cell at the head of its bucket, first growing the table
        // to twice its buckets (at least the minimum, at least 16) when the
        // new count would pass the grow threshold; false when no link or no
        // bucket array can be had.
        bool Insert(const int32_t key[3]);
        bool Contains(const int32_t key[3]) const;
        // Gives every link back and empties the buckets; with shrink-on-clear
        // and a shrink threshold, rehashes to 0 buckets (fixed size) or to
        // the larger of the minimum and half the buckets. An empty table is
        // left alone.
        void Clear();
        // To a buckets: at least a entries (a power of two as it is, below
        // 32 twice the next lower power of two, else the smallest of 1.25,
        // 1.5, 1.75 or 2 times it that holds a; 1.25 and 1.75 from 256 on),
        // the links moved to their new buckets. 0 frees the table. -1 with
        // the table as it was when the array cannot be had.
        int Rehash(uint32_t a);

        uint32_t allocated = 0;
        uint32_t bucketCount = 0;
        Link** buckets = nullptr;
        int32_t count = 0;
        int32_t minBuckets = 0;
        uint8_t fixedSize = 0;
        uint8_t shrinkOnClear = 0;
        float maxLoad = 2.0f;
        int32_t growThreshold = 1;
        float minLoad = 0.25f;
        int32_t shrinkThreshold = 0;
    };

    struct SourceCoverage
    {
        CoverageHT tables[6];
    };
    struct SourceReaders
    {
        ke::database::ReadBtHandle handles[6];
    };

    CollideeUpdater() = default;
    ~CollideeUpdater() { Free(); }
    CollideeUpdater(const CollideeUpdater&) = delete;
    CollideeUpdater& operator=(const CollideeUpdater&) = delete;

    // Empties the three vectors of coverage records.
    void Reset();
    // Appends a zeroed source; its index, or -1 once 64 exist.
    int AddSource();
    // A name of 32 characters or more keeps its first 31.
    static void SetSourceName(KvPhysCollideeGenHint& source, const char* name, int32_t value);
    // Stores b, c, d, a into the four leading fields, in this order.
    static void SetSourceParams(KvPhysCollideeGenHint& source, int32_t a, int32_t b, int32_t c, int32_t d);
    // The teardown's order: strings, vectors, hash tables; each link goes
    // back to its pool.
    void Free();

    std::vector<KvPhysCollideeGenHint> sources;
    std::vector<std::unique_ptr<SourceCoverage>> coverageTables;
    std::vector<std::unique_ptr<SourceReaders>> readers;
    std::mutex sourcesMutex;
    std::mutex coverageMutex;
    std::vector<Coverage> coverage[3];
    int32_t indices[3] = {-1, -1, -1};
    std::vector<KvPhysDebugPrimitive> debugPrimitives;
    std::string texts[2];
};
} // namespace KvPhysics
