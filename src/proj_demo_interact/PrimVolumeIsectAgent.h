#pragma once

// _PrimVolumeIsectAgent: finds where a ray thickened by a margin first meets
// the voxel matter of the demo project's collections. One agent serves one
// query on one thread; its counters and SDP range tell what the query did.
//
// A static collection (plotter head without an atlas layer) is searched from
// its coarsest requested pen down to its finest: the start pen's volume BTs
// that the segment meets (up to 512 sorted by distance, later ones at once),
// then in each the 2x2x2 child BTs near to far, down to 4x4x4 and 2x2x2
// blocks and single voxels of the finest pen, each voxel a sphere of radius
// trunc(0.866 e). The LOD threshold T lets a cell whose size is small
// against its distance be hit as its bounding sphere (SDP code + 3 for a
// BT, + 2 for a 4x4x4 block, + 1 for a 2x2x2 block). Every hit shortens the
// ray, so the last one is the nearest.
//
// LOD intervals are two SDPs in 64 bits (PrimSdpInterval), -1 for open.
// Intersect kinds: 0 static then dynamic, 1 dynamic then static, 2 static
// only, 3 dynamic only, any other the empty result.
//
// The dynamic search takes the legacy objects whose bounding spheres the ray
// (as a capsule of radius margin, plus 2^lo for a lowest SDP lo above 0)
// touches, and of those only the ones with flag bit 10 (0x400) and an "mxv"
// voxel model in an enabled collection with an atlas layer. Each is searched
// in its atlas element's coordinates: the object's transform (its frame's
// matrix, else its integer position) composed with a translation by minus
// the element box's centre maps them to the world. The pens searched are
// the element's mask LODs, from its byte 3 (low 7 bits, signed) to its
// terminal value P - 4 (P is byte 2, or when that is negative byte 1 minus
// the collection's pen-0 SDP). A model whose element is missing prints
// "Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to
// non-existent atlas elm!" and is skipped.
//
// Debug level 1 prints on kvOut " isect_param.pen_lo_hi=(lo,hi) " per
// start-pen search and the dynamic search's frame, candidates and the models
// it searches; level 2 also each object's ray and mask intervals.
//
// The fixed tests below are the walk's building blocks; touching counts as
// overlap in every one.

#include "proj_demo_interact/PrimGeometry.h"

#include "kv_t/Transform.h"

#include <array>
#include <cstdint>

class _KvProjCore;
struct _DbSegmPtr;
namespace ke::database
{
class ReadBtHandle;
class VLod;
} // namespace ke::database

namespace KESceneIsect
{
// A ray's hit on voxel matter; collection id and LOD index -1 for none.
struct _VolumeIsectInfo
{
    KvVec3i position{0, 0, 0};
    int32_t collectionId = -1;
    int32_t lodIndex = -1;
    int32_t sdpCode = 0;
    KvPlacedTransform transform;
    void* object = nullptr; // the dynamic object hit, none for static hits
    KvVec3i worldPosition{-1, -1, -1};

    _VolumeIsectInfo() { transform.Init(); }
};
} // namespace KESceneIsect

KESceneIsect::_VolumeIsectInfo EmptyVolumeIsectInfo();

class _PrimVolumeIsectAgent
{
public:
    explicit _PrimVolumeIsectAgent(const _KvProjCore* core = nullptr, uint32_t collectionMask = 0xFFFFFFFFu);

    // Readies an agent, fresh or used, for a new query over the collections
    // selected by the mask (bit i: collection i; every caller passes all):
    // both SDP clamps on (flags bits 0 and 1 set, other bits kept), the SDP
    // range empty, the counters, the LOD threshold and the debug level 0.
    static _PrimVolumeIsectAgent* Init(_PrimVolumeIsectAgent* agent, const _KvProjCore* collections,
                                       uint32_t collectionMask);

    KESceneIsect::_VolumeIsectInfo Intersect(PrimRay& ray, uint64_t lodInterval, int32_t margin, int32_t kind);
    KESceneIsect::_VolumeIsectInfo IsectStaticCollections(PrimRay& ray, uint64_t lodInterval, int32_t margin,
                                                          PrimIsectHit& hit);
    KESceneIsect::_VolumeIsectInfo IsectDynamicObjects(PrimRay& ray, uint64_t lodInterval, int32_t margin,
                                                       PrimIsectHit& hit);
    // -1: no such static collection; 0: no pen in the interval or nothing
    // nearer; 1: the hit improved and the ray was shortened.
    int IsectCollection(PrimRay& ray, int32_t collectionId, uint64_t lodInterval, int32_t margin, PrimIsectHit& hit);
    // One object's voxel model (its "mxv" record) placed by transform: -1 for
    // a collection that is missing or has no atlas layer, a missing element
    // or a ray that misses the element's box; 0 when no mask pen is in the
    // interval or nothing nearer was hit; 1 when the hit improved (it takes
    // the element) and the ray was shortened.
    int _GetIsect(PrimRay& ray, const _DbSegmPtr& model, const KvTransform& transform, uint64_t lodInterval,
                  int32_t margin, PrimIsectHit& hit);

    // Per axis the truncated extent of the origin and the end point.
    static AABB3i SegmentBox(const PrimRay& ray);
    // The segment against the box of that centre and half extent grown by
    // margin (half extent and margin summed as integers).
    static bool SegmentBoxTest(const PrimRay& ray, const KvVec3i& centre, int32_t halfExtent, int32_t margin);
    // The ray as a capsule of radius margin against the sphere: on a hit the
    // ray's length becomes the distance of first contact (0 from inside);
    // a miss leaves it, so a run of tests keeps the nearest hit.
    static bool SphereTest(PrimRay& ray, const PrimSphere& sphere, int32_t margin);
    // (size x factor)^2 > T^2 x the squared distance from p to the box
    // [boxMin, boxMin + size]: with T 0 every box of non-zero size passes.
    bool LodTest(const KvVec3f& p, const KvVec3i& boxMin, int32_t size, float factor) const;

    struct Counters
    {
        int32_t startPenBts = 0;
        int32_t childBts = 0; // present, non-empty and on the segment: a child off it is not read
        int32_t blocks4 = 0;
        int32_t blocks2 = 0;
        int32_t voxels = 0;
        int32_t boxTests = 0;
    };

    const _KvProjCore* core;
    uint32_t collectionMask;
    // Bit 0: a lowest SDP beyond the collection's range is clamped, not
    // refused; bit 1 the same for the highest.
    uint32_t flags = 3;
    int32_t lowestSdp = INT32_MAX;
    int32_t highestSdp = -1;
    Counters counters;
    float lodThreshold = 0.0f;
    int32_t debugLevel = 0;

    static constexpr int32_t kMaxSortedCandidates = 512;
    // Start-pen boxes of up to this many BT cells are read cell by cell.
    static constexpr int64_t kDirectStartCells = 64;
    static constexpr size_t kMaxPens = 20;

private:
    // What SegmentBoxTest works out from the ray alone, kept while the ray's
    // length stands: half the segment, its middle and the half's magnitudes.
    struct SegmentBounds
    {
        KvVec3f half;
        KvVec3f middle;
        KvVec3f reach;

        static SegmentBounds Of(const PrimRay& ray);
        bool Touches(const KvVec3i& centre, int32_t halfExtent, int32_t margin) const;
    };

    struct Node
    {
        int32_t pen;
        KvVec3i cell;
        uint8_t bt[64];
    };

    void SearchPen(PrimRay& ray, const PrimIsectParams& params, PrimIsectHit& hit);
    void DescendBt(PrimRay& ray, const Node& node, const PrimIsectParams& params, PrimIsectHit& hit);
    void IsectBtVoxels(PrimRay& ray, const Node& node, const PrimIsectParams& params, PrimIsectHit& hit);
    // The pen's cached read handle moved to cell.
    ke::database::ReadBtHandle& SeekPen(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell);
    // The BT of the pen's volume level at cell into out: false when it is
    // absent or empty.
    bool ReadBt(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell, uint8_t out[64]);
    // Whether the pen's volume level stores a BT at cell (empty or not).
    bool HasBt(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell);
    void RecordSdp(int32_t sdp);
    // A sphere hit of a cell stores it in the hit.
    void TestCell(PrimRay& ray, const KvVec3i& centre, int32_t radius, int32_t margin, int32_t pen, int32_t sdpCode,
                  PrimIsectHit& hit);

    // Per pen of the collection searched, the thread's cached read handle of
    // its volume level, looked up by the search's first read of that pen and
    // moved from cell to cell (a query reads thousands of BTs); forgotten
    // when the next collection's search starts.
    std::array<ke::database::ReadBtHandle*, kMaxPens> m_reads{};
    // The searched ray's bounds, set as a search starts and after each hit.
    SegmentBounds m_segment{};
    // The name of the object _GetIsect searches, for its debug line.
    const char* m_searchedName = nullptr;
};
