/*
 * Checks each batch before it reaches the installed tracer: the count first, then the tracer
 * pointer, and a refused batch returns -1 with its rays untouched. The pointer and the two message
 * flags are plain process-wide variables with no locking, so installing, tracing and resetting
 * must not overlap between threads.
 */
#include "kvRendKEVV/KEVVLightProbeTracer.h"

#include "kv_t/PrintStream.h"

namespace KERendVolume
{
namespace
{
IRayTracer* g_tracer = nullptr;
bool g_countReported = false;
bool g_missingReported = false;
} // namespace

void _KERaytrace::Install(IRayTracer* tracer)
{
    g_tracer = tracer;
}

int32_t _KERaytrace::TraceRaysGlobal(_KERaytraceRay* rays, int32_t count, const void* settings)
{
    // An empty batch is an error as well: 0 and 1025 are refused, 1 and 1024 pass.
    if (count < 1 || count > kMaxRays)
    {
        if (!g_countReported)
        {
            g_countReported = true;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: Raytrace started with ")
                .WriteInt(count)
                .WriteStr(" rays (must be within <1, ")
                .WriteInt(kMaxRays)
                .WriteStr(">), job_size=")
                .WriteInt(53808)
                .WriteStr("B.. \n")
                .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    if (!g_tracer)
    {
        if (!g_missingReported)
        {
            g_missingReported = true;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _KERaytrace::TraceRaysGlobal: No ray tracer installed.\n")
                .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    return g_tracer->Trace(rays, count, settings);
}

void _KERaytrace::ResetMessagesForTest()
{
    g_countReported = g_missingReported = false;
}

} // namespace KERendVolume
