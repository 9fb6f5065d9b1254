#pragma once

// The debug lines of the plotter's kernels and of the intersection agent's
// object search go to one process-wide sink: the program that owns a volume
// renderer installs one that forwards to the renderer's debug drawing;
// without a sink the lines are skipped. Positions DC, colours RGBA 0..1, the
// duration in the sink's unit. Installing is not synchronised with drawing:
// install before the kernels run.

#include <cstdint>

class KvDebugDrawSink
{
public:
    virtual ~KvDebugDrawSink() = default;
    virtual void DrawLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                          float width, int32_t duration) = 0;
};

// The sink the kernels draw into (not owned), or null.
void KvSetDebugDrawSink(KvDebugDrawSink* sink);
KvDebugDrawSink* KvGetDebugDrawSink();
