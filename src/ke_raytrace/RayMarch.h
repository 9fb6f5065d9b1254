#pragma once

// A ray's march through the voxel scene and its result record: the rays of a
// batch come in as 52-byte records and leave as results in the same bytes;
// each ray is traced as segments of doubling length, each tested by one
// intersection query at a target SDP that grows by one with it (the tracer's
// cone tracing), for at most 17 queries.
//
// The intersection query is the caller's: KvIsectQueryFn is where the
// primitive-volume intersection agent (query kind 2, the static voxel
// collections) is bound. The march reports the outcome; the record writers
// fill the result bytes and count them in the job's stats.
//
// Outcomes: a hit nearer than the maximum distance; the sky when the first
// segment starts at or beyond 0.999 of the maximum distance, when a segment
// is 1 DC or shorter, when a hit lies beyond the maximum, or when the next
// segment would start there; unresolved after 17 misses (magenta).
//
// Plain functions over the caller's records and stats: one thread per job.

#include "ke_raytrace/KERaytrace.h"
#include "ke_raytrace/KvHalf.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <functional>

// One ray of a batch. In: origin (DC), unit direction, the distance at which
// the first segment ends and the one at which tracing starts. Out: the
// fields below; bytes 12 to 51 are the props map's KvPropRecord.
struct KvRayRecord
{
    float radiance[3] = {};
    KvHalfRGB diffuse;
    KvHalfRGB specular;
    uint32_t normalCode = 0; // 0..23 normal bytes, 24..25 source, 26..30 smallest level
    uint32_t detailCode = 0; // 0..4 smallest SDP, 5..12 material ratio, 13..20 material mask
    uint32_t lumCode = 0;    // 0..11 base colour luminance x 4096
    uint16_t queries = 0;
    uint16_t work = 0; // low 16 bits
    float marchValue = 0.0f; // work x weight
    uint8_t zero[8] = {};

    // The input a caller wrote into the same bytes.
    struct Input
    {
        KvVec3f origin;
        KvVec3f direction;
        float endDistance;
        float startDistance;
    };
    static KvRayRecord FromInput(const Input& input);
    Input ReadInput() const;
};
static_assert(sizeof(KvRayRecord) == 52);

// The counters of a job and of the tracer (208 bytes).
struct _KERaytrace::JobStats
{
    uint64_t unused = 0;
    uint64_t queries = 0;       // intersection queries made
    uint64_t recordQueries = 0; // the 16-bit query counts written into records
    uint64_t recordWork = 0;    // the work written into records
    uint64_t histogramWork = 0; // the work added to the histogram
    uint64_t samples[4] = {};   // the gathers' sample counters
    int32_t histogram[32] = {}; // per-ray work by its highest set bit (0 and 1: bucket 0)
    uint64_t records = 0;       // result records written

    void AddWork(uint32_t work);
    JobStats operator+(const JobStats& other) const;
};
static_assert(sizeof(_KERaytrace::JobStats) == 208);

// What one ray carries through its march and shading.
struct _KERaytrace::_RayState
{
    int8_t minLevel = 127;
    int8_t minSdp = 127;
    int8_t sdp = 0; // the current segment's target SDP
    float startDistance = 0.0f;
    float endDistance = 0.0f;
    // First-hit data, from the shading at path depth 0.
    KvVec3f baseColour{0.0f, 0.0f, 0.0f};
    KvVec3f secondColour{0.0f, 0.0f, 0.0f};
    float materialRatio = 0.0f;
    KvVec3f normal{0.0f, 0.0f, 0.0f};
    uint8_t normalSource = 0; // 1 estimated, 2 from the normal layer
    uint8_t materialMask = 0;
    int32_t queries = 0;
    int32_t work = 0;
    float workF = 0.0f;
    float weight = 1.0f; // 1 / the batch's ray count
};

struct _KERaytrace::_Segment
{
    KvVec3f start;
    KvVec3f direction;
    float length;
};

struct KvIsectHit
{
    KvVec3i voxel{0, 0, 0};
    int16_t collection = -1; // -1: no hit
    int8_t level = 0;
    int8_t voxelSdp = 0; // 0 when not known
    KvVec3i world{0, 0, 0};
};

// One query of the static collections along the segment at the target SDP
// with the margin; adds the agent's work (the sum of its three counters).
using KvIsectQueryFn =
    std::function<KvIsectHit(const _KERaytrace::_Segment& segment, int32_t targetSdp, int32_t margin, int32_t& work)>;

struct KvMarchResult
{
    enum Kind
    {
        Hit,
        Sky,
        Unresolved,
    };
    Kind kind = Sky;
    KvIsectHit hit;         // for Hit
    _KERaytrace::_Segment segment; // the segment that hit
};

// The ray's frame, in which a hit's normal is recorded.
struct KvRayFrame
{
    KvVec3f xAxis, up, forward;
};

// What the shading of a hit or a bounce gives: the diffuse term, the
// specular-and-bounce term and their total.
struct KvTraceTerms
{
    KvVec3f diffuse{0.0f, 0.0f, 0.0f};
    KvVec3f specular{0.0f, 0.0f, 0.0f};
    KvVec3f total{0.0f, 0.0f, 0.0f};
};

// Marches from cameraPosition + direction x start, the segment bounds being
// the state's distances times invCos, counting queries and work in the
// state and the job's query counter. The caller adds the state's work to the
// histogram after the outcome (JobStats::AddWork).
KvMarchResult KvMarchRay(const KvVec3i& cameraPosition, const KvVec3f& direction, float invCos, float maxDistance,
                         int32_t margin, _KERaytrace::_RayState& state, _KERaytrace::JobStats& stats,
                         const KvIsectQueryFn& query);
