#pragma once

// The CPU ray tracer as the light-probe compiler sees it: one batch of 1 to
// 1024 rays traced over the voxel scene by the process-wide tracer, which the
// tracer's own subsystem (or a test, or a tool) installs. Main thread only.
//
// TraceRaysGlobal answers -1 when count is not within 1..1024, printing
// "Error: Raytrace started with " count " rays (must be within <1, 1024>),
// job_size=53808B.. \n" the first time; -1 too, with "Error:
// _KERaytrace::TraceRaysGlobal: No ray tracer installed.\n" the first time,
// when none is installed. Else the tracer's answer; on return the first three
// floats of each record hold the colour (R, G, B in 0..1) seen along the ray.

#include <cstdint>

namespace KERendVolume
{

struct _KERaytraceRay
{
    float origin[3]; // world DC
    float dir[3];    // unit
    float maxDist;
    float start; // distance along the ray where tracing begins
    uint32_t own[5]; // the tracer's
};

class IRayTracer
{
public:
    virtual ~IRayTracer() = default;
    virtual int32_t Trace(_KERaytraceRay* rays, int32_t count, const void* settings) = 0;
};

struct _KERaytrace
{
    static constexpr int32_t kMaxRays = 1024;

    // The tracer stays the caller's; null uninstalls.
    static void Install(IRayTracer* tracer);
    static int32_t TraceRaysGlobal(_KERaytraceRay* rays, int32_t count, const void* settings);
    // The once-only messages print again (tests only).
    static void ResetMessagesForTest();
};

} // namespace KERendVolume
