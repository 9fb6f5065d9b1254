#pragma once

// The records of ray casts and capsule overlaps against the voxel volumes as
// the renderer holds them (the queries themselves are renderer operations,
// KEVVQueries.cpp): no collision structure of their own, they walk each
// entity's node graph down to the detail asked and test the gelm quads (and,
// unless skipped, the TSegm samples under a hit) of the loaded states.
//
// World coordinates are DC as floats. Each query normalises its record in
// place: a direction whose squared length lies in [0.9999, 1.0001] stays,
// one above 1e-6 is divided by its length, else it becomes +y; a length of
// at most 1e-6 becomes 1e-6. An accepted ray hit shortens the ray's length
// to the hit distance.
//
// Result codes (the queries' return values): -1 "Invalid" (a listed query
// whose entities all had an empty box, and nothing found), 0 "None", 1
// "Rast-not-in-ram" (a needed state's geometry is not in memory), 2
// "Rast-not-decoded", 3 "Collision"; a query returns the largest code met,
// while the hit fields always describe the best hit (nearest for rays,
// deepest for capsules). The record's own code becomes 3 only on a hit.
//
// CDResult::Print writes "Collision detection: result=" name "  dist="
// metres (3 decimals) "m  entityId=" id "  voxelMSDP=" v
// "  CPU-thread-time=" ms (2 decimals) "ms\n" (for code 0 "  dist=N/A")
// and logs it at info level. Main thread only; the queries share the
// renderer's scratch and must not overlap its phases or each other.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/OrientedBox.h"

#include <cstdint>
#include <vector>

namespace KERendVolume
{

struct _RendKEVVGraphNode;

struct CDRay
{
    float origin[3];
    float direction[3];
    float length;
};

struct CDCapsule
{
    float start[3];
    float direction[3];
    float length;
    float radius;
};

struct CDParams
{
    // Flag bits.
    static constexpr uint32_t kDrawQuery = 0x1;
    static constexpr uint32_t kDrawEntityBoxes = 0x2;
    static constexpr uint32_t kDrawCandidates = 0x4;
    static constexpr uint32_t kDrawFallbacks = 0x8;
    static constexpr uint32_t kDrawHitQuads = 0x10;
    static constexpr uint32_t kDrawSamples = 0x20;
    static constexpr uint32_t kReport = 0x40;
    static constexpr uint32_t kPrintSkipList = 0x200;

    uint8_t skipSampleTest = 0;  // a quad hit counts without its sample
    uint8_t cullBackFaces = 1;   // rays: quads facing away are ignored
    float quadTolerance = 0.05f; // rays: voxels by which quads grow
    int32_t mEntityVisibilityMask = 0xF; // classes 8, 4, 2, 1 accepted
    float detectionGeometryDetail = 1.0f;
    int32_t traversalStopVxSize = 0; // DC
    int32_t time = 0;
    uint32_t flags = 0;
    uint64_t slowQueryUs = 0;
    uint64_t reportPeriodHitUs = 100000;
    uint64_t reportPeriodOtherUs = 1000000;
};

struct CDResult
{
    int32_t code = 0;
    double distance = 1e34; // ray: to the hit; capsule: minus the deepest penetration
    double point[3] = {};
    double direction[3] = {};
    double cpuTime = -1.0; // seconds
    uint32_t entityId = UINT32_MAX;
    int32_t voxelMSdp = -1;
    _PrecompiledRAtomManag::_RAtomPos pos = MissingPos();
    int32_t timeRange[2] = {-1, -1};

    void Print() const;
    // "Invalid", "None", "Rast-not-in-ram", "Rast-not-decoded", "Collision", else "*error*".
    static const char* CodeName(int32_t code);

private:
    static _PrecompiledRAtomManag::_RAtomPos MissingPos()
    {
        _PrecompiledRAtomManag::_RAtomPos p;
        p.x = p.y = p.z = -1;
        p.level = -13;
        p.entityId = 0;
        return p;
    }
};

// The nearest geometry to a point: the gelm quads (and, unless skipped, their
// solid TSegm samples) within `radius` of `centre`, down to nodes whose voxel
// is `smallestNode` DC or more; the candidates are walked nearest to
// `viewPoint` first.
struct DistQuery
{
    float centre[3];
    float radius;
    float viewPoint[3];
    int32_t smallestNode = 0;
};

// What a distance query found: the node holding the nearest geometry (entity
// -1 and no node when nothing lies within the radius), the node's box in
// world DC, the nearest point and its distance from the centre in DC.
struct DistQueryResult
{
    int32_t entityId = -1;
    const _RendKEVVGraphNode* node = nullptr;
    KvOBB nodeBox{};
    double point[3] = {};
    double distance = 0.0;

    bool Found() const { return entityId >= 0; }
};

// One node to be tested.
struct _CDCandidate
{
    void* entity; // the renderer's _Entity
    _RendKEVVGraphNode* parent;
    _RendKEVVGraphNode* node;
    int32_t octant; // in the parent, -1 for a root
    float sortKey;
    KvOBB box;
};

// The queries' scratch, reused by every query.
struct _CDScratch
{
    std::vector<_CDCandidate> candidates;
    std::vector<_CDCandidate*> order;
    bool samplesLoaded = false;
    std::vector<const uint8_t*> samples; // one per TSegm of the state under test

    void Clear()
    {
        candidates.clear();
        order.clear();
    }
};

// The rate limits and once-only flags of the queries, per form (0 ray, 1
// capsule, 2 distance) where the texts say so.
struct KEVVQueryReports
{
    int64_t lastReportUs[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    bool outsideBoxWarned[3] = {};
    int64_t statusWindowStartUs[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
    int32_t statusReports[3] = {};
    int64_t lastSkipListWarningUs = INT64_MIN;
    int64_t lastVisibilityWarningUs = INT64_MIN;
    int64_t lastNotSerializedUs[3] = {INT64_MIN, INT64_MIN, INT64_MIN};
};

} // namespace KERendVolume
