/*
 * Bridges the demo project's volume intersection agent to the ray tracer's query callback.
 * MakeRaytraceScene fills the scene's heads from the core and stores the callback that
 * MakeTraceQuery builds; the callback captures the core by reference, turns a segment into a ray,
 * runs its agent and repacks the result as a KvIsectHit.
 */
#include "proj_demo_interact/TraceQuery.h"

#include "proj_demo_interact/PrimVolumeIsectAgent.h"
#include "proj_demo_interact/ProjCore.h"

#include <algorithm>

KvTraceQueryFn MakeTraceQuery(const _KvProjCore& core)
{
    // Each copy of the query has its own agent, readied afresh for every
    // call: only its read handles carry over.
    return [&core, agent = _PrimVolumeIsectAgent()](const _KERaytrace::_Segment& segment, int32_t targetSdp,
                                                    int32_t margin, float lodThreshold, int32_t& work) mutable {
        _PrimVolumeIsectAgent::Init(&agent, &core, 0xFFFFFFFFu);
        agent.lodThreshold = lodThreshold;
        PrimRay ray{segment.start, segment.direction, segment.length};
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(targetSdp, -1), margin, 2);
        // Added to the caller's total rather than assigned, and before the miss test, so a ray
        // that hits nothing still counts its work.
        work += agent.counters.startPenBts + agent.counters.childBts + agent.counters.voxels;
        KvIsectHit hit;
        if (info.collectionId < 0)
            return hit;
        hit.voxel = info.position;
        hit.collection = int16_t(info.collectionId);
        hit.level = int8_t(info.lodIndex);
        hit.voxelSdp = int8_t(info.sdpCode);
        hit.world = info.worldPosition;
        return hit;
    };
}

KvVoxelCollectionSet MakeRaytraceScene(const _KvProjCore& core, const std::string& dataPath,
                                       const std::string& subFolder)
{
    KvVoxelCollectionSet scene;
    // With 11 collections the heads are 0 to 7; with 3, headCount is 3.
    scene.headCount = std::min(core.collectionCount, 8);
    for (int32_t i = 0; i < scene.headCount; ++i)
        scene.heads[i] = core.Collection(i);
    scene.dataPath = dataPath;
    scene.subFolder = subFolder;
    scene.skyObject = core.skyboxObject;
    scene.query = MakeTraceQuery(core);
    return scene;
}
