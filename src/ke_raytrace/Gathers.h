#pragma once

// The bounce gathers of a hit (_KERaytrace::GatherDiffuse and
// _KERaytrace::GatherGlossy): a diffuse gather over the hemisphere around
// the normal, cosine-weighted, and a glossy one around the mirror
// direction, weighted by a cosine power. Both draw their directions from the
// tracer's direction sets, start at an offset hashed from the hit position
// (so neighbouring hits decorrelate), take at most trunc(samples x w2) and
// 1000 samples, drop those whose weight times w2 is below 1e-4, trace each
// accepted one through the bounce function (the tracer's bounce trace, which
// queries the scene) and return the weighted mean of the results, tinted.
//
// The counters go to the job's stats: samples[0] candidates, [1] dropped for
// low weight, [2] gathers run, [3] gathers without any sample. Plain
// functions: the sets and tables are only read.

#include "Core/Math/Matrix.h"
#include "ke_raytrace/DirSets.h"
#include "ke_raytrace/RayMarch.h"

#include <cstdint>
#include <functional>

// The path a bounce continues: its depth, footprint weight w1, sample weight
// w2 (the importance of what follows) and the debug mark.
struct _KERaytrace::_Path
{
    int32_t depth = 0;
    float w1 = 1.0f;
    float w2 = 1.0f;
    bool debug = false;
};

// Traces one child ray (origin, unit direction, length 819,200 DC = 100 m)
// for the path.
using KvBounceFn = std::function<KvTraceTerms(const _KERaytrace::_Segment& child, const _KERaytrace::_Path& path)>;

// Rz(az) x Rx(ax) x Ry(ay), row-major (a row vector p maps to p x R).
TMatrix3<float> KvRotationFromAngles(float ax, float ay, float az);

// The level of an nset group of n0 vectors for c samples: 0 when n0 / c is
// below 2, else min(7, floor(log2(n0 / c))).
int32_t KvDiffuseSetLevel(int32_t n0, int32_t c);

// The hash of a bounce origin's voxel at levelSdp into 0 .. 255.
int32_t KvGatherHash(const KvVec3f& origin, int32_t levelSdp);
