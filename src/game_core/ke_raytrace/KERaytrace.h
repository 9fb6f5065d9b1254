#pragma once

// _KERaytrace: the CPU ray tracer of the voxel scene, which traces batches of
// rays for the light-probe compiler. The process holds one tracer; it has no
// threads and no locks, so one caller uses it at a time.
//
// This header names the tracer and its nested records; each record is
// defined in its own header (SkyProps.h, DirSets.h).

struct _KERaytrace
{
    struct _SkyProps;
    struct _DirSet;
    struct _DirSets;
};
