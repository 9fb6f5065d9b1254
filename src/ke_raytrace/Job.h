#pragma once

// The job descriptor that carries a batch of rays, or one image tile,
// through the tracer: exactly 53,808 bytes ("job_size"), a 560-byte header
// and 1024 ray records of 52 bytes. Image tiles and remote jobs use the same
// layout, so it is fixed: little-endian, IEEE 754 floats, no padding.
//
// The trace parameter record (36 bytes) is the optional argument of a batch
// and sits at offset 288 of the header. Plain records: no threads, no I/O.

#include "ke_raytrace/KERaytrace.h"
#include "ke_raytrace/RayMarch.h"

#include <cstddef>
#include <cstdint>

struct KvTraceParams
{
    float maxDistance = 327680.0f; // DC (40 m)
    uint8_t skyOnly = 0;           // every ray takes the sky colour
    uint8_t zero1[3] = {};
    int32_t margin = 0;    // of every intersection query
    int32_t maxDepth = 1;  // shading levels of a path
    float lumMix = 1.0f;   // of the level-grid colour
    int32_t minTermSdp = 0; // the SDP of a ray's first segment
    int32_t diffuseSamples = 0;
    int32_t specularSamples = 0;
    uint8_t flag = 0;
    uint8_t zero2[3] = {};

    // The parameters of a batch given none: 40 m, depth 1, no gathers, the
    // first segment at minTermSdp (the SDP of level 0 of collection 0).
    static KvTraceParams Defaults(int32_t minTermSdp);
};
static_assert(sizeof(KvTraceParams) == 36);

struct _KERaytrace::_Job
{
    static constexpr int32_t kMaxRays = 1024;

    float cameraMatrix[16];
    int32_t cameraPositionInt[3]; // DC
    float cameraPosition[3];
    uint32_t cameraValues[2];
    float nearDistance;
    float farDistance;
    float forward[3];
    float xAxis[3]; // the camera's right axis negated
    float up[3];
    float planes[6][4];
    uint32_t zero236[3];
    float nearHalfExtents[2];
    float tanHalf[2]; // horizontal, vertical
    float invTanHalf[2];
    int32_t width;  // ray jobs: the ray count
    int32_t height; // ray jobs: 1
    float invSize[2];
    KvTraceParams params;
    uint32_t zero324;
    int32_t jobIndex;
    int32_t tileX, tileY;
    int32_t tileSize; // 0 for ray jobs
    int32_t rayCount; // 1 .. 1024 for a ray job, 0 for an image tile
    uint32_t zero348;
    JobStats stats;
    KvRayRecord rays[kMaxRays];

    // The template: every byte 0, then the identity matrix, 400 m, depth 2,
    // luminance mix 1 and 150 diffuse and 150 specular samples.
    void InitTemplate();
};
static_assert(sizeof(_KERaytrace::_Job) == 53808);
static_assert(offsetof(_KERaytrace::_Job, cameraPositionInt) == 64);
static_assert(offsetof(_KERaytrace::_Job, forward) == 104);
static_assert(offsetof(_KERaytrace::_Job, planes) == 140);
static_assert(offsetof(_KERaytrace::_Job, nearHalfExtents) == 248);
static_assert(offsetof(_KERaytrace::_Job, width) == 272);
static_assert(offsetof(_KERaytrace::_Job, params) == 288);
static_assert(offsetof(_KERaytrace::_Job, jobIndex) == 328);
static_assert(offsetof(_KERaytrace::_Job, rayCount) == 344);
static_assert(offsetof(_KERaytrace::_Job, stats) == 352);
static_assert(offsetof(_KERaytrace::_Job, rays) == 560);

// A pixel's ray in an image job: its position, the factor from distance
// along the view axis to distance along the ray, and its unit direction.
struct _KERaytrace::_PixelRay
{
    int32_t x = 0, y = 0;
    float invCos = 1.0f;
    KvVec3f direction{0.0f, 0.0f, 1.0f};
};

