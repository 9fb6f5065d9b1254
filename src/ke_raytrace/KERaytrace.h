#pragma once

// _KERaytrace: the CPU ray tracer of the voxel scene, which traces batches of
// rays for the light-probe compiler. The process holds one tracer; it has no
// threads and no locks, so one caller uses it at a time.
//
// This header names the tracer and its nested records; each record is
// defined in its own header (SkyProps.h, DirSets.h, RayMarch.h, Gathers.h, Job.h,
// Materials.h), each helper with the
// code that uses it (Blur.h).

#include "kv_t/Vec3.h"

#include <cstdint>
#include <functional>
#include <memory>

struct KvTraceTerms;
struct KvVoxelCollectionSet;
struct KvTraceParams;
struct KvRayRecord;
struct KvRayFrame;
class _KvVPlotterHead;

struct _KERaytrace
{
    struct _SkyProps;
    // A ray piece (RayMarch.h).
    struct _Segment;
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
    // What a tracer object holds (Tracer.h).
    struct _Tracer;

    // A tracer bound to nothing; Bind gives it its scene.
    _KERaytrace();
    // Resets first (see Reset), then frees everything.
    ~_KERaytrace();
    _KERaytrace(const _KERaytrace&) = delete;
    _KERaytrace& operator=(const _KERaytrace&) = delete;

    // Binds the tracer to the scene (a copy is kept; null unbinds): the
    // material contexts and level grids of collection slots 0 and 3 (each
    // within the head count, with a head that has levels) and the data
    // folder (the scene's data path, then "/" and its sub-folder).
    void Bind(const KvVoxelCollectionSet* scene);
    bool IsBound() const;
    // Traces count records in place (see Tracer.h); 0, or -1 with the
    // records untouched.
    int TraceRays(KvRayRecord* rays, int32_t count, const KvTraceParams* params);
    // The process's one tracer (made on first use, destroyed at exit) and
    // TraceRays on it: the light-probe compiler's entry.
    static _KERaytrace& Global();
    static int TraceRaysGlobal(KvRayRecord* rays, int32_t count, const KvTraceParams* params);
    // Runs a job in place: the one-time preparation, then every ray.
    void RunJob(_Job& job);
    // Back to the state after construction (the render sizes kept): remote
    // jobs cancelled and detached (a warning when some were still out), the
    // scene unbound with its level grids and materials cleared, the sky,
    // the direction sets and the result maps freed. The tracer must be
    // bound again before the next batch, which then prepares everything
    // again.
    void Reset();
    // Remote tiles: with stop 0 the finished ones are stored and their
    // stats added, with stop 1 the running ones are asked to cancel; the
    // number of slots handled, 0 without remote blocks attached.
    int _RemoteProcessing(int stop);
    _Tracer& State() { return *m_state; }
    // Builds the sky pyramid from the sky object's texture (its object,
    // material and texture records kept in the sky properties) and writes
    // its debug image to debugPath, or without one to the data folder's
    // "skybox_pyramid.jpg", which has no writer and only reports so. One
    // line: the texture's name loaded, or the error when the sky is not set
    // up (a missing object, material, texture or pixel data).
    void _LoadSkyboxInfo(const char* debugPath);

    // Fills weights[0 .. 2r] with the blur kernel of radius r: the unit-wide
    // bins of a standard normal distribution from -5 to 5 sampled by a
    // Catmull-Rom spline across the 2r + 1 taps, normalised to sum 1. r = 0
    // gives the one weight 1.
    static void _BuildBlurKernel(float* weights, int32_t r);

    // The bounce gathers of a hit (Gathers.h): diffuse over the hemisphere
    // around the normal, glossy around the mirror direction.
    static KvTraceTerms GatherDiffuse(const _DirSets& sets, int32_t diffuseSamples, int32_t levelSdp,
                                      const _Segment& bounce, const KvVec3f& normal, const KvVec3f& tint,
                                      const _Path& path, JobStats& stats,
                                      const std::function<KvTraceTerms(const _Segment&, const _Path&)>& trace);
    static KvTraceTerms GatherGlossy(const _DirSets& sets, int32_t glossySamples, int32_t levelSdp,
                                     const _Segment& bounce, const KvVec3f& normal, const KvVec3f& tint, float exponent,
                                     const _Path& path, JobStats& stats,
                                     const std::function<KvTraceTerms(const _Segment&, const _Path&)>& trace);
    // The result records of one ray (RayMarch.cpp): the sky sample, no
    // result, or the shaded hit seen in the ray's frame; each counts itself
    // and its queries and work in stats.
    static void _WriteSkyRecord(KvRayRecord& record, const KvVec3f& sky, const _RayState& state, JobStats& stats);
    static void _WriteFailRecord(KvRayRecord& record, const _RayState& state, JobStats& stats);
    static void _WriteHitRecord(KvRayRecord& record, const KvTraceTerms& terms, const KvRayFrame& frame,
                                const _RayState& state, JobStats& stats);
    // The ray through the centre of pixel (x, y) of the job's image (Job.cpp).
    static _PixelRay _PixelRayAt(const _Job& job, int32_t x, int32_t y);
    // The mirror ray of a hit (Tracer.cpp): from the segment's point nearest
    // the hit less half a voxel diagonal, lifted 1.5 voxels along the
    // normal, reflected, as long as the job's maximum distance.
    static _Segment _MirrorRay(const _Job& job, const _Segment& segment, const KvVec3i& hitWorld, const KvVec3f& normal,
                               float voxelSize);
    // The material tables (Materials.cpp): contexts[0 .. min(headCount, 8)
    // - 1] from their heads (a null head or one without levels is skipped),
    // printed.
    static void _InitMaterials(_CollectionCtx* contexts, _KvVPlotterHead* const* heads, int32_t headCount);
    // Every mask layer of head 0 gets its coarser levels rebuilt over
    // +-2^29 DC.
    static void _ReconstructMaterialLODs(_KvVPlotterHead& head);
    // The blended material of the voxel at position (DC) and level of the
    // context's collection: the base material plus every present entry
    // weighted, divided by the weight sum.
    static _MaterialSample _AverageMaterialAt(const _CollectionCtx& context, _KvVPlotterHead& head,
                                              const KvVec3i& position, int32_t level);
    // The largest luminance (0.299 R + 0.587 G + 0.114 B) of either colour
    // of any material entry of the collections' material tables; 0 without
    // entries. View 9 of SaveMap divides by it.
    float MaxMaterialLuminance() const;

private:
    std::unique_ptr<_Tracer> m_state;
};
