#pragma once

// Pieces of the engine layer used by the collision code: the chain of hits a
// collision query keeps in descending key order, and a 3x3x3 histogram of
// directions.

#include "kv_t/SimpleChain.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// A collision hit. InsertHitSorted sets v, key and p; the collision code fills
// in what else it records about the hit.
struct QvCDInfo
{
    KvVec3f v; // the query's vector
    float key; // sort key: the chain runs from the highest key down
    KvVec3f p; // hit point
    void* other; // what was hit, when the query keeps it
    KvVec3f otherPoint; // the point on what was hit
};

// Links of all hit chains come from the pool TContPool<QvCDInfoLink>.
using QvCDInfoLink = _TSimpleChain_<QvCDInfo>;

// The part of a collision query that holds its hits.
struct KvCDQuery
{
    QvCDInfoLink* hitChain = nullptr;
    int32_t hitCount = 0; // hits in the chain
    int32_t maxHits = 0; // positions kept; 0: the query keeps no chain
    float thresholdKey = 0.0f; // key of the last hit inserted at position maxHits

    // Inserts a hit after every hit with a key at least as high. Null when the
    // query keeps no chain, when the chain is full and key is not above the
    // threshold, when the hit would land beyond position maxHits or when no
    // link can be had; the caller then counts the hit without storing it.
    // Hits pushed beyond maxHits stay in the chain.
    QvCDInfo* InsertHitSorted(const KvVec3f& p, const KvVec3f& v, float key);
    // Gives every link back to its pool and empties the chain.
    void ReleaseHits();
};

// How often directions fell into each of 27 cells: per axis the cell is
// trunc(c·1.7 + 1.5) clamped to 0..2, counters saturate at 255.
struct KvDirHistogram27
{
    uint64_t total = 0;
    uint8_t counters[27] = {};

    void Add(const KvVec3f& direction);
    static int32_t CellOf(const KvVec3f& direction);
};
