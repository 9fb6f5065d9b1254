#pragma once

// The tracer object: its binding to the voxel scene, the ray batch entry
// (TraceRays), the job runner and the shading of a hit.
//
// A batch of 1 to 1024 records is copied into a job, run and copied back.
// Before the first job the tracer builds its material tables (and rebuilds
// collection 0's mask levels) and its direction sets, unless the batch is
// sky only. Each ray is marched in segments of doubling length (RayMarch.h)
// through the scene's intersection query (kind 2: the static collections);
// a hit is shaded: its normal (the normal layer, else estimated from the
// volume), its blended material, the level grid's colour, the diffuse and
// glossy gathers and one mirror bounce, each within the path depth. Sky
// records take the sky pyramid's level-0 sample.
//
// Refused with -1, one error line per process for each reason and the
// records untouched: a count outside 1..1024, an unbound tracer, or (when
// not sky only) a collection 0 without levels, which leaves the first
// segment's SDP without a source.
//
// An image tile (a job of ray count 0, at most 32 x 32 pixels of the job's
// camera image) is traced hierarchically: one cone bounding the tile is
// marched like a ray; where it meets nothing the tile takes the sky (or
// magenta after 17 queries), where it meets something the tile splits into
// quarters, down to two pixels, which are traced as single rays, as are
// the one-pixel strips an odd split leaves. The finished tile goes into
// the result maps (State().maps), converted by selectedPreview when that
// is 0 or more; the caller allocates the maps.
//
// While the sky is not set up, every job first builds it from the scene's
// sky object (_LoadSkyboxInfo); without one, rays take the fallback ramp.
// Finished tiles of remote workers are collected into the result maps, or
// cancelled, through the remote job blocks when they are attached;
// Reset cancels what is still out and frees what the next job rebuilds.
//
// One thread at a time; no locks; the one-time messages use process-wide
// flags.

#include "ke_raytrace/DirSets.h"
#include "ke_raytrace/Gathers.h"
#include "ke_raytrace/Job.h"
#include "ke_raytrace/KERaytrace.h"
#include "ke_raytrace/Maps.h"
#include "ke_raytrace/Materials.h"
#include "ke_raytrace/RayMarch.h"
#include "ke_raytrace/SkyProps.h"
#include "kvPhys/VolumeLodGrid.h"

#include <cstdint>
#include <functional>
#include <string>

class _KvVPlotterHead;

// One intersection query of the static collections along the segment at
// the target SDP, with the margin and the agent's LOD threshold; adds the
// query's work (the sum of its counters).
using KvTraceQueryFn = std::function<KvIsectHit(const _KERaytrace::_Segment& segment, int32_t targetSdp, int32_t margin,
                                                float lodThreshold, int32_t& work)>;

// What the tracer reads of the voxel scene.
struct KvVoxelCollectionSet
{
    int32_t headCount = 0;
    _KvVPlotterHead* heads[8] = {};
    std::string dataPath;
    std::string subFolder;
    // Only chooses the group the direction sets start with.
    int32_t counter = 0;
    // The collection container's sky object: an index into the object
    // world's objects, whose material's texture slot 0 names the sky image
    // in the world's texture table; -1 for none.
    int32_t skyObject = -1;
    KvTraceQueryFn query;
};

// The job blocks of a remote worker farm as the tracer reaches them (the
// demo project's shared-memory blocks, which kvtrace attaches). A block's slots name where in the block's bytes
// their job lies; a job that does not lie wholly inside them is ignored.
class KvRemoteJobBlocks
{
public:
    struct Slot
    {
        enum : int32_t
        {
            kRaytraceJob = 3,
            kFree = 0,
            kFinished = 4,
            kCancelRequested = 5,
        };
        int32_t kind;
        int32_t status;
        uint64_t jobOffset;
    };
    virtual ~KvRemoteJobBlocks() = default;
    virtual int32_t BlockCount() = 0;
    // Without waiting; false when another process holds the block.
    virtual bool TryLock(int32_t block) = 0;
    virtual void Unlock(int32_t block) = 0;
    virtual Slot* Slots(int32_t block, int32_t& count) = 0;
    virtual uint8_t* Bytes(int32_t block, uint64_t& size) = 0;
};

struct _KERaytrace::_Tracer
{
    bool bound = false;
    KvVoxelCollectionSet scene;
    std::string dataFolder;
    // Per head slot: the material table, the level buffer set over the
    // head's first seven layers with the entries it lends that set, and the
    // level grid over the colour layers, which looks up through that set
    // (slots 0 and 3 are bound).
    _CollectionCtx materials[8];
    KvLevelBufferSetEx levelSets[8];
    QvLodCell levelStorage[8][KvLevelBufferSet::kLevels * KvLevelBufferSet::kLevelEntries] = {};
    QvVolumeLodGrid grids[8];
    _SkyProps sky;
    _DirSets dirSets;
    JobStats stats;
    int32_t debugFlag = 0;
    KvTraceMaps maps;
    int32_t selectedPreview = -1;
    // The image's progress line: printed whenever the share of its pixels
    // done has grown by 1 / progressInterval since the last line (the
    // first tile always prints), timed from the first line.
    float progressInterval = 1000.0f;
    float progressFraction = -1.0f;
    int64_t progressStartUs = 0;
    KvRemoteJobBlocks* remoteBlocks = nullptr;
    int32_t remoteIssued = 0, remoteDone = 0;
};
