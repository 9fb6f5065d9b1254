#pragma once

// _PrimVolumeIsectAgent: finds where a ray thickened by a margin first meets
// the voxel matter of the demo project's collections. An agent serves one
// query at a time on one thread, readied by Init for each; its counters and
// SDP range tell what the last query did. It keeps the read handles of the
// volume levels it searched from query to query on the same thread, until
// any volume level of the process is destroyed.
//
// A static collection (plotter head without an atlas layer) is searched from
// its coarsest requested pen down to its finest, front to back: the start
// pen's BT cells in the segment's box (up to 512 sorted by where the ray
// enters them, later ones at once), then in each BT the 2x2x2 child BTs the
// ray meets in the order it meets them, down to 4x4x4 and 2x2x2 blocks and
// single voxels of the finest pen, each voxel a sphere of radius
// trunc(0.866 e). A voxel counts when the segment as the search got it
// touches its 2x2x2 block, so the answer does not hang on the order of the
// walk; every hit shortens the ray, the last one is the nearest, and a box
// the ray enters only beyond the nearest hit so far is passed over. Where
// the segment's box meets a BT in one child only, the walk steps down to it
// without reading the BT: every coarser pen is the union of the finer one.
// The LOD threshold T lets a cell whose size is small against its distance
// be hit as its bounding sphere (SDP code + 3 for a BT, + 2 for a 4x4x4
// block, + 1 for a 2x2x2 block).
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
// the element box's centre maps them to the world; a frame that scales
// has the ray searched at unit direction there, its length in atlas units. The pens searched are
// the element's mask LODs, from its byte 3 (low 7 bits, signed) to its
// terminal value P - 4 (P is byte 2, or when that is negative byte 1 minus
// the collection's pen-0 SDP). A model whose element is missing prints
// "Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to
// non-existent atlas elm!" and is skipped.
//
// Debug level 1 prints on kvOut " isect_param.pen_lo_hi=(lo,hi) " per
// start-pen search and the dynamic search's frame, candidates and the models
// it searches; level 2 also each object's ray and mask intervals, and draws
// each searched model's element box (at 0.98) and search box through the
// debug-draw sink.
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
    // -1: no such static collection; 0: no pen in the interval, a segment
    // beyond the integer range (or not finite) or nothing nearer; 1: the hit
    // improved and the ray was shortened.
    int IsectCollection(PrimRay& ray, int32_t collectionId, uint64_t lodInterval, int32_t margin, PrimIsectHit& hit);
    // One object's voxel model (its "mxv" record) placed by transform: -1 for
    // a collection that is missing or has no atlas layer, a missing element,
    // a transform that cannot be inverted (the ray in atlas coordinates not
    // finite, or beyond the integer range) or a ray that misses the
    // element's box; 0 when no mask pen is in the interval or nothing nearer
    // was hit; 1 when the hit improved (it takes the element) and the ray
    // was shortened.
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
        int32_t blocks4 = 0;  // non-empty, of every finest BT searched, off the ray or not
        int32_t blocks2 = 0;  // non-empty, of every 4x4x4 block the ray enters down to them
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
    // Margins are taken in [0, kMaxMargin].
    static constexpr int32_t kMaxMargin = 1 << 30;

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

    // The ray as the walk steps it: origin and per-axis inverse direction in
    // double (boxes of coarse pens lie millions of DC from the origin), and
    // the slack every box of the walk grows by so that float rounding in the
    // exact tests never meets a box the walk has passed over.
    struct RayFrame
    {
        double origin[3];
        double inverse[3];
        double slack;
        // Bit a set when the direction runs towards minus on axis a.
        int mirror;
        // Entry distance of the segment [0, limit] into the box [min, min +
        // size]^3 grown by grow; false when it does not meet it.
        bool Enters(const KvVec3i& min, int32_t size, double grow, double limit, double& entry) const;
        // The same for those of the given octants (bit i: octant i, bit 0 x,
        // bit 1 y, bit 2 z) of the box [min, min + 2 half]^3 that it meets,
        // their entries in entry.
        uint32_t EntersOctants(const KvVec3i& min, int32_t half, double grow, double limit, uint32_t octants,
                               double entry[8]) const;
    };

    // A BT of the walk; its bytes are null until read (a chain of single
    // children is stepped through without reading it). Bit i of occupied is
    // set where byte i of the bytes read is not zero.
    struct Node
    {
        int32_t pen;
        KvVec3i cell;
        const uint8_t* bt;
        uint64_t occupied;
    };

    // segmentBox is SegmentBox(ray), from which the params' search box is
    // cut (the static search's is the whole of it). The descent reads the
    // search's margin and clamped lowest pen from the agent.
    void SearchPen(PrimRay& ray, const PrimIsectParams& params, const AABB3i& segmentBox, PrimIsectHit& hit);
    // The BT of the pen at cell, its bytes and their occupied bytes when
    // read already (the node's fields one by one: a node built just before
    // the call would be read back through memory).
    void DescendBt(PrimRay& ray, int32_t penIndex, KvVec3i at, const uint8_t* bytes, uint64_t occupied,
                   PrimIsectHit& hit);
    // A BT of the finest pen, its bytes and their occupied bytes, the same
    // way.
    void IsectBtVoxels(PrimRay& ray, int32_t penIndex, KvVec3i cell, const uint8_t* bt, uint64_t occupiedBytes,
                       PrimIsectHit& hit);
    // Visits the octants of mask in the order the ray meets them, each one
    // while the ray's (shortened) length still reaches its entry.
    template <class Visit>
    void VisitNearToFar(uint32_t mask, const double entry[8], const PrimRay& ray, Visit visit);
    // The bytes of the pen's BT at cell through the pen's cached read
    // handle, with which of them are not zero; null when it is absent or
    // empty. They hold until the pen's handle moves.
    const uint8_t* ReadBt(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell, uint64_t& occupied);
    void RecordSdp(int32_t sdp);
    struct PenFrame;
    // The frame of a pen of the searched head, read from the head where the
    // walk needs it: a copy of every pen's for each search cost more than
    // the walk's reads of the few pens it reaches.
    PenFrame PenAt(int32_t pen) const;
    // A sphere hit of a cell stores it in the hit.
    void TestCell(PrimRay& ray, KvVec3i centre, int32_t radius, int32_t margin, int32_t pen, int32_t sdpCode,
                  PrimIsectHit& hit);

    // Per pen, the thread's cached read handle of the volume level it was
    // looked up for (m_readLevels), moved from cell to cell. Kept across
    // searches and queries (the look-up cost a map search per pen and
    // query); each search forgets them all when it runs on another thread
    // or when a volume level was destroyed since (a new one may stand at the
    // old address).
    std::array<ke::database::ReadBtHandle*, kMaxPens> m_reads{};
    std::array<const ke::database::VLod*, kMaxPens> m_readLevels{};
    uint64_t m_readsDestroyedCount = 0;
    const void* m_readsThread = nullptr;
    // The searched segment as it entered the search: the exact box tests
    // decide against it, so that the answer does not depend on the order of
    // the walk; the hits shorten only how far the walk looks.
    SegmentBounds m_segment{};
    RayFrame m_frame{};
    // Per pen of the search, what the walk reads of it at every BT.
    struct PenFrame
    {
        ke::database::VLod* lod;
        int32_t voxelShift;
        int32_t voxelSize;
        // How far beyond a box of the pen the spheres the walk tests inside
        // it reach, with the margin and the slack.
        double reach;
    };
    const _KvVPlotterHead* m_head = nullptr;
    int32_t m_margin = 0;
    // The finest pen of the search, clamped to the head's pens.
    int32_t m_lowestPen = 0;
    double m_voxelReach = 0.0;
    // The reach of every pen's boxes without a LOD threshold: that of the
    // voxels' spheres, with the margin and the slack.
    double m_reach = 0.0;
    // The segment's box grown by the margin and a DC, in which all matter
    // that can touch the segment lies.
    AABB3i m_segmentBox{};
    // Whether the ray's lengths are distances (a unit direction), so that a
    // box entered beyond the nearest hit can be passed over.
    bool m_prunes = true;
    // The name of the object _GetIsect searches, for its debug line.
    const char* m_searchedName = nullptr;
};
