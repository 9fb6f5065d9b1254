#pragma once

// The ray tracer's intersection query over the demo project's collections:
// each call readies the query's primitive-volume intersection agent (Init
// over all collections, the tracer's LOD threshold) and asks it for the
// first static voxel matter along the segment (kind 2) from the target SDP
// up. The work is the agent's BTs, child BTs and voxels tested. The core
// must outlive the query; one thread at a time.

#include "ke_raytrace/Tracer.h"

class _KvProjCore;

KvTraceQueryFn MakeTraceQuery(const _KvProjCore& core);
// The scene a tracer binds to: the core's first eight collections, the data
// path and scene sub-folder, and this query.
KvVoxelCollectionSet MakeRaytraceScene(const _KvProjCore& core, const std::string& dataPath,
                                       const std::string& subFolder);
