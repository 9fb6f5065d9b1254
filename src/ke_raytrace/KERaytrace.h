#pragma once

// _KERaytrace: the CPU ray tracer of the voxel scene, which traces batches of
// rays for the light-probe compiler. The process holds one tracer; it has no
// threads and no locks, so one caller uses it at a time.
//
// This header names the tracer and its nested records; each record is
// defined in its own header (SkyProps.h, DirSets.h, RayMarch.h, Gathers.h, Job.h,
// Materials.h), each helper with the
// code that uses it (Blur.h).

#include <cstdint>

struct _KERaytrace
{
    struct _SkyProps;
    struct _DirSet;
    struct _DirSets;
    struct JobStats;
    struct _RayState;
    struct _Path;
    struct _Job;
    struct _PixelRay;
    struct _MaterialEntry;
    struct _CollectionCtx;
    struct _MaterialSample;

    // Fills weights[0 .. 2r] with the blur kernel of radius r: the unit-wide
    // bins of a standard normal distribution from -5 to 5 sampled by a
    // Catmull-Rom spline across the 2r + 1 taps, normalised to sum 1. r = 0
    // gives the one weight 1.
    static void _BuildBlurKernel(float* weights, int32_t r);
};
