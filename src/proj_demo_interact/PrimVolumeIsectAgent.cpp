#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include "proj_demo_interact/ProjCore.h"

#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/Geometry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using ke::database::CellPos;
using Pen = _KvVPlotterHead::Pen;

static_assert(_PrimVolumeIsectAgent::kMaxPens == size_t(_KvVPlotterHead::kLodRecordCount));

namespace
{
// A debug line's name of an object: "?" when it has none.
const char* ObjectName(const _QvObj2_* object)
{
    const char* name = object ? object->name.CStr() : nullptr;
    return name ? name : "?";
}

std::string PairText(int32_t a, int32_t b)
{
    return "(" + std::to_string(a) + "," + std::to_string(b) + ")";
}

constexpr float kSqrt3 = 1.7320508f;

// Per flip and mask of eight bits, the mask reordered so that bit k holds
// bit k ^ flip: a lookup where three swaps per node and block cost more.
constexpr std::array<std::array<uint8_t, 256>, 8> kFlippedOctants = [] {
    std::array<std::array<uint8_t, 256>, 8> table{};
    for (uint32_t flip = 0; flip < 8; ++flip)
        for (uint32_t mask = 0; mask < 256; ++mask)
        {
            uint32_t flipped = 0;
            for (uint32_t k = 0; k < 8; ++k)
                flipped |= ((mask >> (k ^ flip)) & 1u) << k;
            table[flip][mask] = uint8_t(flipped);
        }
    return table;
}();

// The set bits of each eight-bit mask: one load, where this build's
// std::popcount is a dozen operations.
constexpr std::array<uint8_t, 256> kBitCounts = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t mask = 0; mask < 256; ++mask)
        table[mask] = uint8_t(std::popcount(mask));
    return table;
}();

// Bit i set where byte i of a BT is not zero: bits 8w to 8w + 7 tell which
// 2x2x2 blocks of its 4x4x4 block w hold matter.
uint64_t OccupiedBytes(const uint8_t* bt)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    uint64_t empty = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bt + 16 * i));
        empty |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (16 * i);
    }
    return ~empty;
#else
    uint64_t occupied = 0;
    for (int i = 0; i < 64; ++i)
        occupied |= uint64_t(bt[i] != 0) << i;
    return occupied;
#endif
}

// Bit k set where byte k of bits is not zero.
uint32_t OccupiedOctets(uint64_t bits)
{
    bits |= bits >> 4;
    bits |= bits >> 2;
    bits |= bits >> 1;
    // Bit 0 of byte k lands on bit 56 + k; no two products overlap.
    return uint32_t(((bits & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

KvVec3i OctantOffset(int i, int32_t edge)
{
    return {(i & 1) * edge, ((i >> 1) & 1) * edge, ((i >> 2) & 1) * edge};
}

ke::database::VLod* VolumeLod(const _KvVPlotterHead& head, int32_t pen)
{
    return head.levelCaches[size_t(pen)].Lod(Pen::kVolumeSlot);
}

// SphereTest on values the walk holds in registers (a sphere built on the
// stack for each voxel was read back through memory).
[[gnu::always_inline]] inline bool SphereHit(PrimRay& ray, KvVec3f c, float r, float m)
{
    const KvVec3f v = c - ray.origin;
    const float g = KvDot(v, v);
    if (g <= r * r)
    {
        ray.length = 0.0f;
        return true;
    }
    const float reach = ray.length + r + m;
    if (g > reach * reach)
        return false;
    const float t = KvDot(ray.direction, v);
    if (t < -r)
        return false;
    const KvVec3f p = ray.origin + ray.direction * t;
    const KvVec3f pc = p - c;
    const float squared = KvDot(pc, pc);
    const float touch = (r + m) * (r + m);
    // Clearly wide of the grown sphere it misses, however the root rounds
    // (touch is 0 or at least 1, and the addend keeps u * u from underflow):
    // most spheres the walk tests are missed, and spared the root.
    if (squared > touch * 1.00001f + 1e-30f)
        return false;
    const float u = std::sqrt(squared);
    if (u * u > touch)
        return false;
    const float l = std::min(m, u);
    // Without a margin the origin is not shifted and stays outside, as
    // tested above: the division is spared.
    if (m != 0.0f)
    {
        const KvVec3f shifted = ray.origin - pc / std::max(u, 1e-30f) * l;
        const KvVec3f sc = shifted - c;
        if (KvDot(sc, sc) <= r * r)
        {
            ray.length = 0.0f;
            return true;
        }
    }
    if (t < 0.0f)
        return false;
    const float s = t - std::sqrt(std::max(r * r - (u - l) * (u - l), 0.0f));
    if (!(s < ray.length))
        return false;
    ray.length = std::max(s, 0.0f);
    return true;
}

// Objects whose voxel models the agent searches.
constexpr uint32_t kIsectObjectFlag = 0x400;

// The object's first voxel model, none without one.
const _DbSegmPtr* VoxelModel(const _QvObj2_& object)
{
    for (const auto* link = object.specialProps; link; link = link->next)
        if (uint32_t(link->value.tag) == KvLegacyAttachment::kAtlasTag)
            return static_cast<const _DbSegmPtr*>(link->value.userData);
    return nullptr;
}

// Where the object stands: its frame's matrix, else its integer position.
KvTransform PlacedTransform(const _QvObj2_& object)
{
    KvTransform transform;
    if (object.frame)
    {
        const TMatrix4<float> m = QvJoint::WorldMatrix(*object.frame);
        float values[16];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                values[r * 4 + c] = m(r, c);
        transform.SetMatrixWithId(object.index, values);
    }
    else
        transform.SetIntTranslation(object.index, {object.position[0], object.position[1], object.position[2]});
    return transform;
}

KvVec3i BoxCentre(const AABB3i& box)
{
    return {int32_t((int64_t(box.minX) + box.maxX) >> 1), int32_t((int64_t(box.minY) + box.maxY) >> 1),
            int32_t((int64_t(box.minZ) + box.maxZ) >> 1)};
}

// An address of the calling thread's own, to tell threads apart.
const void* ThisThread()
{
    thread_local const char marker = 0;
    return &marker;
}

// The twelve edges of a box in a model's atlas coordinates, drawn where the
// transform puts them in the world.
void DrawModelBox(KvDebugDrawSink& sink, const KvTransform& toWorld, const AABB3f& b, const float colour[4])
{
    KvVec3f corner[8];
    for (int c = 0; c < 8; ++c)
        corner[c] = toWorld.TransformPointRel(
            {(c & 1) ? b.maxX : b.minX, (c & 2) ? b.maxY : b.minY, (c & 4) ? b.maxZ : b.minZ}, {0, 0, 0});
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 4}, {1, 5},
                                          {2, 6}, {3, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}};
    for (const auto& e : kEdges)
    {
        const KvVec3f& a = corner[e[0]];
        const KvVec3f& z = corner[e[1]];
        const float from[3] = {a.x, a.y, a.z}, to[3] = {z.x, z.y, z.z};
        sink.DrawLine(from, to, colour, colour, 1.0f, 1000);
    }
}

// Every coordinate the segment reaches fits the integer boxes of the walk;
// false for a ray with a NaN or an infinity in it.
bool WithinIntegerRange(const PrimRay& ray)
{
    // The largest float below 2^31.
    constexpr float kLimit = 2147483520.0f;
    for (int a = 0; a < 3; ++a)
        if (!(std::fabs(ray.origin[a]) + std::fabs(ray.direction[a]) * ray.length < kLimit))
            return false;
    return ray.length >= 0.0f;
}

// The margin a search works with: none below 0 (a box cannot shrink by it),
// and at most 2^30, so that a box of the walk grown by it stays an integer
// box (a caller's value, a script's included, can be anything).
int32_t SoundMargin(int32_t margin)
{
    return std::clamp(margin, 0, _PrimVolumeIsectAgent::kMaxMargin);
}

// A signed 7-bit number in the low bits of a byte.
int32_t Signed7(uint8_t byte)
{
    return int32_t(int8_t(uint8_t(byte << 1))) >> 1;
}
} // namespace

KESceneIsect::_VolumeIsectInfo EmptyVolumeIsectInfo()
{
    return {};
}

_PrimVolumeIsectAgent::SegmentBounds _PrimVolumeIsectAgent::SegmentBounds::Of(const PrimRay& ray)
{
    SegmentBounds b;
    b.half = ray.direction * (0.5f * ray.length);
    b.middle = ray.origin + b.half;
    b.reach = {std::fabs(b.half.x), std::fabs(b.half.y), std::fabs(b.half.z)};
    return b;
}

inline bool _PrimVolumeIsectAgent::SegmentBounds::Touches(const KvVec3i& centre, int32_t halfExtent,
                                                          int32_t margin) const
{
    const KvVec3f& w = half;
    const KvVec3f& aw = reach;
    const KvVec3f e = middle - KvVecCast<float>(centre);
    const float f = float(halfExtent + margin);
    // Every axis at once, combined without branches: which one separates
    // is as good as a coin toss for the walk's boxes.
    const int apart = int(std::fabs(e.x) > aw.x + f) | int(std::fabs(e.y) > aw.y + f) | int(std::fabs(e.z) > aw.z + f) |
                      int(std::fabs(e.y * w.z - e.z * w.y) > f * (aw.z + aw.y)) |
                      int(std::fabs(e.z * w.x - e.x * w.z) > f * (aw.z + aw.x)) |
                      int(std::fabs(e.x * w.y - e.y * w.x) > f * (aw.y + aw.x));
    return !apart;
}

_PrimVolumeIsectAgent::_PrimVolumeIsectAgent(const _KvProjCore* projectCore, uint32_t mask)
    : core(projectCore), collectionMask(mask)
{
}

_PrimVolumeIsectAgent* _PrimVolumeIsectAgent::Init(_PrimVolumeIsectAgent* agent, const _KvProjCore* collections,
                                                   uint32_t collectionMask)
{
    agent->core = collections;
    agent->collectionMask = collectionMask;
    agent->flags |= 3;
    agent->lowestSdp = INT32_MAX;
    agent->highestSdp = -1;
    agent->counters = {};
    agent->lodThreshold = 0.0f;
    agent->debugLevel = 0;
    return agent;
}

KESceneIsect::_VolumeIsectInfo _PrimVolumeIsectAgent::Intersect(PrimRay& ray, uint64_t lodInterval, int32_t margin,
                                                                int32_t kind)
{
    if (kind < 0 || kind > 3)
        return EmptyVolumeIsectInfo();
    PrimIsectHit hit;
    const bool staticFirst = kind == 0 || kind == 2;
    // One search's answer is built in the caller's result, not copied there.
    if (kind >= 2)
        return staticFirst ? IsectStaticCollections(ray, lodInterval, margin, hit)
                           : IsectDynamicObjects(ray, lodInterval, margin, hit);
    KESceneIsect::_VolumeIsectInfo first = staticFirst ? IsectStaticCollections(ray, lodInterval, margin, hit)
                                                       : IsectDynamicObjects(ray, lodInterval, margin, hit);
    // The second search runs with the ray the first one shortened.
    KESceneIsect::_VolumeIsectInfo second = staticFirst ? IsectDynamicObjects(ray, lodInterval, margin, hit)
                                                        : IsectStaticCollections(ray, lodInterval, margin, hit);
    return second.collectionId >= 0 ? second : first;
}

KESceneIsect::_VolumeIsectInfo _PrimVolumeIsectAgent::IsectStaticCollections(PrimRay& ray, uint64_t lodInterval,
                                                                             int32_t margin, PrimIsectHit& hit)
{
    KESceneIsect::_VolumeIsectInfo result;
    for (int32_t id = 0; id < 4; ++id)
    {
        if (!((collectionMask >> id) & 1) || IsectCollection(ray, id, lodInterval, margin, hit) != 1)
            continue;
        result.collectionId = id;
        result.lodIndex = hit.pen;
        result.sdpCode = hit.sdpCode;
        result.position = hit.position;
        result.worldPosition = hit.position;
    }
    return result;
}

KESceneIsect::_VolumeIsectInfo _PrimVolumeIsectAgent::IsectDynamicObjects(PrimRay& ray, uint64_t lodInterval,
                                                                          int32_t margin, PrimIsectHit& hit)
{
    KESceneIsect::_VolumeIsectInfo result;
    QvObjWorld* world = QvObjWorld::Existing();
    if (!world || world->GetObjectCount() == 0)
        return result;
    margin = SoundMargin(margin);
    const int32_t lo = PrimSdpLow(lodInterval);
    const float radius = float(margin) + (lo > 0 && lo < 31 ? float(1 << lo) : 0.0f);
    const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    QvObjWorld::ObjectChain* candidates = world->ObjectsForCapsule(origin, direction, ray.length, radius, nullptr);
    if (debugLevel >= 1)
    {
        int32_t count = 0;
        for (const QvObjWorld::ObjectChain* link = candidates; link; link = link->next)
            ++count;
        kvOut.WriteStr("\nFrame #")
            .WriteInt(int64_t(KvPhysWorld::Get().scheduler.params.frameCounter))
            .WriteStr(" objs_on_list: ")
            .WriteInt(count)
            .WriteStr(" prim=")
            .WriteStr(PrimRayText(ray, kvphys::kDcToMetres).c_str())
            .WriteStr(",r")
            .WriteStr(kvFloatToStrPrec(radius * kvphys::kDcToMetres, 2, false))
            .WriteStr("  \n");
        for (const QvObjWorld::ObjectChain* link = candidates; link; link = link->next)
            kvOut.WriteStr("\t").WriteStr(ObjectName(link->value)).WriteStr("\n");
    }
    while (candidates)
    {
        QvObjWorld::ObjectChain* link = candidates;
        candidates = link->next;
        _QvObj2_* object = link->value;
        kvphys::PoolGive(link);
        if (!object || !(object->flags & kIsectObjectFlag))
            continue;
        const _DbSegmPtr* model = VoxelModel(*object);
        if (!model || model->collectionId < 0 || model->collectionId >= 32 ||
            !((collectionMask >> model->collectionId) & 1))
            continue;
        if (debugLevel >= 1)
            kvOut.WriteStr("\n")
                .WriteStr(ObjectName(object))
                .WriteStr(" ph=")
                .WriteInt(model->collectionId)
                .WriteStr(" vx_sdp_lo_hi=")
                .WriteStr(PairText(PrimSdpLow(lodInterval), PrimSdpHigh(lodInterval)).c_str())
                .WriteStr(" lod_i=")
                .WriteInt(model->lodIndex)
                .WriteStr(" target_sdp=")
                .WriteInt(model->targetSdp)
                .WriteStr(" ");
        const KvTransform placed = PlacedTransform(*object);
        m_searchedName = ObjectName(object);
        const int found = _GetIsect(ray, *model, placed, lodInterval, margin, hit);
        m_searchedName = nullptr;
        if (found != 1)
            continue;
        if (debugLevel >= 1)
            kvOut.WriteStr(" ISECT! ");
        result.collectionId = model->collectionId;
        result.object = object;
        result.transform.Init();
        result.transform.transform = placed;
        result.transform.transform.TranslateLocalNeg(BoxCentre(hit.element.box));
        result.lodIndex = hit.pen;
        result.sdpCode = hit.sdpCode;
        result.position = hit.position;
        result.worldPosition = result.transform.transform.TransformIntPoint(hit.position, {0, 0, 0});
    }
    if (debugLevel >= 1)
        kvOut.WriteStr("\n");
    return result;
}

int _PrimVolumeIsectAgent::_GetIsect(PrimRay& ray, const _DbSegmPtr& model, const KvTransform& transform,
                                     uint64_t lodInterval, int32_t margin, PrimIsectHit& hit)
{
    margin = SoundMargin(margin);
    _KvVPlotterHead* head = core ? core->Collection(model.collectionId) : nullptr;
    if (!head || head->atlasGraphLayer < 0 || head->lodRecordCount <= 0 || !VolumeLod(*head, 0))
        return -1;
    const KEVolume::_AtlasGraph::_Elm elm = KEPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy(&model, head, 0);
    if (elm.state != 2)
    {
        kvOut.WriteStr("Error: _PrimVolumeIsectAgent::_GetIsect(..): db_segm_ptr points to non-existent atlas elm!\n");
        return -1;
    }
    PrimAtlasElement element;
    element.kind = elm.state;
    element.sdp = int8_t(elm.unused1[0]);
    element.terminal = int8_t(elm.unused1[1]);
    element.lowestMaskLod = uint8_t(elm.terminalLevel & 0x7f);
    element.box = {elm.boxMin[0], elm.boxMin[1], elm.boxMin[2], elm.boxMax[0], elm.boxMax[1], elm.boxMax[2]};

    KvTransform local = transform;
    local.TranslateLocalNeg(BoxCentre(element.box));
    PrimRay atlasRay = InverseTransformRay(local, ray, {0, 0, 0});
    // A scaled frame leaves the direction in atlas coordinates off unit
    // length, and the sphere tests measure distances along a unit one: the
    // ray is searched at unit direction and its length in atlas units,
    // taken back to the caller's scale on a hit. A direction within the
    // rounding of a rotation is kept as it is.
    const float squared = KvDot(atlasRay.direction, atlasRay.direction);
    float toAtlas = 1.0f;
    if (std::fabs(squared - 1.0f) >= 1e-3f && squared > 0.0f && std::isfinite(squared))
    {
        toAtlas = std::sqrt(squared);
        atlasRay.direction = atlasRay.direction * (1.0f / toAtlas);
        atlasRay.length *= toAtlas;
    }
    // A frame that cannot be inverted (a zero scale, or values gone
    // non-finite in the simulation) puts the ray nowhere: it misses.
    if (!WithinIntegerRange(atlasRay))
        return -1;
    const float searchedLength = atlasRay.length;
    const AABB3i segmentBox = SegmentBox(atlasRay);
    AABB3i box = segmentBox;
    const AABB3i reach = element.box.Grown(margin);
    box = {std::max(box.minX, reach.minX), std::max(box.minY, reach.minY), std::max(box.minZ, reach.minZ),
           std::min(box.maxX, reach.maxX), std::min(box.maxY, reach.maxY), std::min(box.maxZ, reach.maxZ)};
    if (box.minX > box.maxX || box.minY > box.maxY || box.minZ > box.maxZ)
        return -1;
    // The element a little inside its true size, so that its edges stay
    // apart from the search box's where the two meet.
    KvDebugDrawSink* sink = debugLevel >= 2 ? KvGetDebugDrawSink() : nullptr;
    if (sink)
    {
        constexpr float kElement[4] = {0.2f, 1.0f, 0.2f, 1.0f}, kSearch[4] = {1.0f, 1.0f, 0.2f, 1.0f};
        DrawModelBox(*sink, local, AABB3f::FromAABB3i(element.box).ScaleAboutCentre(0.98f), kElement);
        DrawModelBox(*sink, local, AABB3f::FromAABB3i(box), kSearch);
    }

    const int32_t c = head->levelCaches[0].VoxelShift();
    const int32_t terminal = element.terminal >= 0 ? element.terminal : element.sdp - c;
    const int32_t lowestLod = Signed7(element.lowestMaskLod);
    if (debugLevel >= 2)
    {
        constexpr float m = kvphys::kDcToMetres;
        std::string text = "\n";
        text.append(m_searchedName ? m_searchedName : "?").append("\n\tprim(in)=o(");
        for (int a = 0; a < 3; ++a)
            text.append(kvFloatToStrPrec(ray.origin[a] * m, 2, false)).append(a < 2 ? "," : ")");
        text.append(",d(");
        for (int a = 0; a < 3; ++a)
            text.append(kvFloatToStrPrec(ray.direction[a], 2, false)).append(a < 2 ? "," : ")");
        text.append(",L").append(kvFloatToStrPrec(ray.length * m, 2, false));
        kvOut.WriteStr(text.c_str());
    }
    PrimIsectParams params;
    params.margin = margin;
    params.collectionId = model.collectionId;
    params.collection = head;
    params.searchBox = box;
    params.transform = &transform;
    const int noMatch =
        params.SetPenRange(lodInterval, PrimSdpInterval(lowestLod + c, terminal - 4 + c), c, flags & 1, flags & 2);
    if (debugLevel >= 2)
        kvOut.WriteStr(" mask_lod_interval=")
            .WriteStr(PairText(lowestLod, terminal - 4).c_str())
            .WriteStr("  mask_sdp_interval=")
            .WriteStr(PairText(lowestLod + c, terminal - 4 + c).c_str())
            .WriteStr("  sdp_code(NO_MATCH?)=")
            .WriteInt(noMatch)
            .WriteStr(" ");
    if (noMatch != 0)
        return 0;
    const PrimIsectHit before = hit;
    SearchPen(atlasRay, params, segmentBox, hit);
    // Objects of one model share its atlas coordinates: a nearer one can
    // hit the very voxel a farther one did, and only the shorter ray tells.
    if (hit.position == before.position && hit.pen == before.pen && hit.sdpCode == before.sdpCode &&
        !(atlasRay.length < searchedLength))
        return 0;
    hit.element = element;
    ray.length = toAtlas == 1.0f ? atlasRay.length : atlasRay.length / toAtlas;
    return 1;
}

int _PrimVolumeIsectAgent::IsectCollection(PrimRay& ray, int32_t collectionId, uint64_t lodInterval, int32_t margin,
                                           PrimIsectHit& hit)
{
    margin = SoundMargin(margin);
    _KvVPlotterHead* head = core ? core->Collection(collectionId) : nullptr;
    if (!head || head->atlasGraphLayer >= 0 || head->lodRecordCount <= 0 || !VolumeLod(*head, 0))
        return -1;
    const int32_t b = head->levelCaches[0].VoxelShift();
    const int32_t d = b + head->lodRecordCount - 1;
    PrimIsectParams params;
    params.margin = margin;
    params.collectionId = collectionId;
    params.collection = head;
    if (params.SetPenRange(lodInterval, PrimSdpInterval(b, d), b, flags & 1, flags & 2) != 0)
        return 0;
    // A segment beyond the integer boxes (an aim ray of a client or a
    // script, NaN included) reaches no voxel.
    if (!WithinIntegerRange(ray))
        return 0;
    params.searchBox = SegmentBox(ray);
    const PrimIsectHit before = hit;
    SearchPen(ray, params, params.searchBox, hit);
    if (hit.position == before.position && hit.pen == before.pen && hit.sdpCode == before.sdpCode)
        return 0;
    hit.ResetElement();
    return 1;
}

[[gnu::always_inline]] inline bool _PrimVolumeIsectAgent::RayFrame::Enters(const KvVec3i& min, int32_t size,
                                                                           double grow, double limit,
                                                                           double& entry) const
{
#if defined(__SSE2__)
    // x and y side by side, z alone, in the same arithmetic: the start
    // cells' tests are otherwise one chain of dependent operations.
    const __m128d g = _mm_set1_pd(grow);
    const __m128d minXy = _mm_set_pd(double(min.y), double(min.x));
    const __m128d originXy = _mm_loadu_pd(origin), inverseXy = _mm_loadu_pd(inverse);
    const __m128d t0 = _mm_mul_pd(_mm_sub_pd(_mm_sub_pd(minXy, g), originXy), inverseXy);
    const __m128d t1 =
        _mm_mul_pd(_mm_sub_pd(_mm_add_pd(_mm_add_pd(minXy, _mm_set1_pd(double(size))), g), originXy), inverseXy);
    const __m128d nearXy = _mm_min_pd(t1, t0), farXy = _mm_max_pd(t1, t0);
    const double z0 = (double(min.z) - grow - origin[2]) * inverse[2];
    const double z1 = (double(min.z) + double(size) + grow - origin[2]) * inverse[2];
    const double near = std::max(std::max(std::max(0.0, std::min(z0, z1)), _mm_cvtsd_f64(nearXy)),
                                 _mm_cvtsd_f64(_mm_unpackhi_pd(nearXy, nearXy)));
    const double far = std::min(std::min(std::min(limit, std::max(z0, z1)), _mm_cvtsd_f64(farXy)),
                                _mm_cvtsd_f64(_mm_unpackhi_pd(farXy, farXy)));
#else
    double near = 0.0, far = limit;
#pragma GCC unroll 8
    for (int a = 0; a < 3; ++a)
    {
        const double t0 = (double(min[a]) - grow - origin[a]) * inverse[a];
        const double t1 = (double(min[a]) + double(size) + grow - origin[a]) * inverse[a];
        near = std::max(near, std::min(t0, t1));
        far = std::min(far, std::max(t0, t1));
    }
#endif
    entry = near;
    return near <= far;
}

[[gnu::always_inline]] inline uint32_t _PrimVolumeIsectAgent::RayFrame::EntersOctants(const KvVec3i& min, int32_t half,
                                                                                      double grow, double limit,
                                                                                      uint32_t octants,
                                                                                      double entry[8]) const
{
#if defined(__SSE2__)
    // The same arithmetic two octants at a time: the walk calls this a dozen
    // times per ray. std::min(a, b) is _mm_min_pd(b, a), std::max alike.
    const double h = double(half);
    // x and y side by side: per lane the distances to the planes base - grow,
    // base + h + grow, base + h - grow and base + 2 h + grow.
    const __m128d h1 = _mm_set1_pd(h), h2 = _mm_set1_pd(2.0 * h), g = _mm_set1_pd(grow);
    const __m128d baseXy = _mm_sub_pd(_mm_set_pd(double(min.y), double(min.x)), _mm_loadu_pd(origin));
    const __m128d inverseXy = _mm_loadu_pd(inverse);
    const __m128d middleXy = _mm_add_pd(baseXy, h1);
    const __m128d t0 = _mm_mul_pd(_mm_sub_pd(baseXy, g), inverseXy);
    const __m128d t1 = _mm_mul_pd(_mm_add_pd(middleXy, g), inverseXy);
    const __m128d t2 = _mm_mul_pd(_mm_sub_pd(middleXy, g), inverseXy);
    const __m128d t3 = _mm_mul_pd(_mm_add_pd(_mm_add_pd(baseXy, h2), g), inverseXy);
    const __m128d lowerLo = _mm_min_pd(t1, t0), lowerHi = _mm_max_pd(t1, t0);
    const __m128d upperLo = _mm_min_pd(t3, t2), upperHi = _mm_max_pd(t3, t2);
    const __m128d loX = _mm_unpacklo_pd(lowerLo, upperLo), hiX = _mm_unpacklo_pd(lowerHi, upperHi);
    const __m128d loY = _mm_unpackhi_pd(lowerLo, upperLo), hiY = _mm_unpackhi_pd(lowerHi, upperHi);
    const double baseZ = double(min.z) - origin[2];
    const __m128d inverseZ = _mm_set1_pd(inverse[2]);
    const __m128d lowerZ = _mm_mul_pd(_mm_set_pd(baseZ + h + grow, baseZ - grow), inverseZ);
    const __m128d upperZ = _mm_mul_pd(_mm_set_pd(baseZ + 2.0 * h + grow, baseZ + h - grow), inverseZ);
    const __m128d firstZ = _mm_unpacklo_pd(lowerZ, upperZ), secondZ = _mm_unpackhi_pd(lowerZ, upperZ);
    __m128d loZ = _mm_min_pd(secondZ, firstZ), hiZ = _mm_max_pd(secondZ, firstZ);
    loZ = _mm_max_pd(_mm_setzero_pd(), loZ);
    hiZ = _mm_min_pd(_mm_set1_pd(limit), hiZ);
    // Octants 0-1 and 2-3 of the x-y columns, then each with both z halves.
    const __m128d nearLowY = _mm_max_pd(_mm_unpacklo_pd(loY, loY), loX);
    const __m128d nearHighY = _mm_max_pd(_mm_unpackhi_pd(loY, loY), loX);
    const __m128d farLowY = _mm_min_pd(_mm_unpacklo_pd(hiY, hiY), hiX);
    const __m128d farHighY = _mm_min_pd(_mm_unpackhi_pd(hiY, hiY), hiX);
    uint32_t mask = 0;
    const auto octantPair = [&](int i, __m128d nearXy, __m128d farXy, __m128d loSide, __m128d hiSide) {
        const __m128d near = _mm_max_pd(loSide, nearXy), far = _mm_min_pd(hiSide, farXy);
        _mm_storeu_pd(entry + i, near);
        mask |= uint32_t(_mm_movemask_pd(_mm_cmple_pd(near, far))) << i;
    };
    const __m128d loZ0 = _mm_unpacklo_pd(loZ, loZ), hiZ0 = _mm_unpacklo_pd(hiZ, hiZ);
    const __m128d loZ1 = _mm_unpackhi_pd(loZ, loZ), hiZ1 = _mm_unpackhi_pd(hiZ, hiZ);
    octantPair(0, nearLowY, farLowY, loZ0, hiZ0);
    octantPair(2, nearHighY, farHighY, loZ0, hiZ0);
    octantPair(4, nearLowY, farLowY, loZ1, hiZ1);
    octantPair(6, nearHighY, farHighY, loZ1, hiZ1);
    return mask & octants;
#else
    // Per axis the span of distances inside the lower and the upper half.
    double lo[3][2], hi[3][2];
#pragma GCC unroll 8
    for (int a = 0; a < 3; ++a)
    {
        const double base = double(min[a]) - origin[a], h = double(half);
        const double t0 = (base - grow) * inverse[a], t1 = (base + h + grow) * inverse[a];
        const double t2 = (base + h - grow) * inverse[a], t3 = (base + 2.0 * h + grow) * inverse[a];
        lo[a][0] = std::min(t0, t1);
        hi[a][0] = std::max(t0, t1);
        lo[a][1] = std::min(t2, t3);
        hi[a][1] = std::max(t2, t3);
    }
// Along z the segment's own span [0, limit] joins in, then x and y pair
// up once for the four columns.
#pragma GCC unroll 8
    for (int side = 0; side < 2; ++side)
    {
        lo[2][side] = std::max(lo[2][side], 0.0);
        hi[2][side] = std::min(hi[2][side], limit);
    }
    double nearXy[4], farXy[4];
#pragma GCC unroll 8
    for (int j = 0; j < 4; ++j)
    {
        nearXy[j] = std::max(lo[0][j & 1], lo[1][j >> 1]);
        farXy[j] = std::min(hi[0][j & 1], hi[1][j >> 1]);
    }
    uint32_t mask = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
    {
        const double near = std::max(nearXy[i & 3], lo[2][i >> 2]);
        const double far = std::min(farXy[i & 3], hi[2][i >> 2]);
        entry[i] = near;
        mask |= uint32_t(near <= far) << i;
    }
    return mask & octants;
#endif
}

template <class Visit>
void _PrimVolumeIsectAgent::VisitNearToFar(uint32_t mask, const double entry[8], const PrimRay& ray, Visit visit)
{
    // Mirrored so that the ray runs towards plus on every axis, a ray can
    // only step from an octant to one with more bits set: counting up is
    // the order in which it meets them.
    const int mirror = m_frame.mirror;
    for (uint32_t order = kFlippedOctants[size_t(mirror)][mask & 0xFFu]; order; order &= order - 1)
    {
        const int i = std::countr_zero(order) ^ mirror;
        // A hit in an earlier octant may have put the later ones out of reach.
        if (!(m_prunes && entry[i] > double(ray.length) + m_frame.slack))
            visit(i);
    }
}

[[gnu::always_inline]] inline const uint8_t* _PrimVolumeIsectAgent::ReadBt(ke::database::VLod& lod, int32_t pen,
                                                                           const KvVec3i& cell, uint64_t& occupied)
{
    ke::database::ReadBtHandle*& handle = m_reads[size_t(pen)];
    const uint8_t* data;
    if (m_readLevels[size_t(pen)] != &lod)
    {
        handle = &lod.GetCachedBtForRead({cell.x, cell.y, cell.z});
        m_readLevels[size_t(pen)] = &lod;
        data = handle->GetBt();
    }
    else
        data = handle->SeekBt(cell.x, cell.y, cell.z);
    if (!data)
        return nullptr;
    // The walk needs these bits of every BT it reads: one pass tells both.
    occupied = OccupiedBytes(data);
    return occupied ? data : nullptr;
}

inline _PrimVolumeIsectAgent::PenFrame _PrimVolumeIsectAgent::PenAt(int32_t pen) const
{
    const Pen& source = m_head->levelCaches[size_t(pen)];
    PenFrame frame{source.Lod(Pen::kVolumeSlot), source.VoxelShift(), source.VoxelSize(), m_reach};
    // With a LOD threshold a cell of the pen may be its sphere, which
    // reaches less than 3 of the pen's voxels beyond it.
    if (lodThreshold != 0.0f) [[unlikely]]
        frame.reach = std::max(m_voxelReach, 3.0 * double(frame.voxelSize)) + double(m_margin) + m_frame.slack;
    return frame;
}

void _PrimVolumeIsectAgent::RecordSdp(int32_t sdp)
{
    lowestSdp = std::min(lowestSdp, sdp);
    highestSdp = std::max(highestSdp, sdp);
}

void _PrimVolumeIsectAgent::SearchPen(PrimRay& ray, const PrimIsectParams& params, const AABB3i& segmentBox,
                                      PrimIsectHit& hit)
{
    const _KvVPlotterHead& head = *params.collection;
    const int32_t count = head.lodRecordCount;
    // The clamped pens as plain numbers: the walk reads them from the agent,
    // and a copy of the params read back at once would wait on its stores.
    const int32_t lowest = std::clamp(params.lowestPen, 0, count - 1);
    const int32_t start = std::clamp(params.highestPen, lowest, count - 1);
    if (debugLevel >= 1)
        kvOut.WriteStr(" isect_param.pen_lo_hi=(").WriteInt(lowest).WriteStr(",").WriteInt(start).WriteStr(") ");
    const uint64_t destroyed = ke::database::VLod::DestroyedCount();
    const void* thread = ThisThread();
    if (destroyed != m_readsDestroyedCount || thread != m_readsThread)
    {
        m_readLevels.fill(nullptr);
        m_readsDestroyedCount = destroyed;
        m_readsThread = thread;
    }
    ke::database::VLod* lod = VolumeLod(head, start);
    if (!lod)
        return;
    RecordSdp(head.levelCaches[size_t(start)].VoxelShift());

    m_segment = SegmentBounds::Of(ray);
    m_segmentBox = segmentBox.Grown(params.margin + 1);
    const float squaredLength = KvDot(ray.direction, ray.direction);
    m_prunes = std::fabs(squaredLength - 1.0f) < 1e-3f;
    double farthest = 0.0;
    for (int a = 0; a < 3; ++a)
    {
        const float d = ray.direction[a];
        m_frame.origin[a] = double(ray.origin[a]);
        // A zero component stays inside or outside its slab for good: a
        // huge inverse makes its span all or nothing.
        m_frame.inverse[a] = d != 0.0f ? 1.0 / double(d) : (std::signbit(d) ? -1e300 : 1e300);
        farthest = std::max(farthest, std::fabs(double(ray.origin[a])));
    }
    // One DC, and a few float steps at the farthest coordinate the segment
    // reaches.
    m_frame.slack = 1.0 + (farthest + double(ray.length)) * 1e-6;
    m_frame.mirror =
        (ray.direction.x < 0.0f ? 1 : 0) | (ray.direction.y < 0.0f ? 2 : 0) | (ray.direction.z < 0.0f ? 4 : 0);
    // A voxel's sphere reaches beyond the 2x2x2 block around it by its
    // radius less half a voxel.
    const int32_t finest = head.levelCaches[size_t(lowest)].VoxelSize();
    m_voxelReach = double(std::max(1, int32_t(0.8660254f * float(finest))) - finest / 2);
    m_head = &head;
    m_margin = params.margin;
    m_lowestPen = lowest;
    m_reach = std::max(m_voxelReach, 0.0) + double(params.margin) + m_frame.slack;
    const double fullLength = double(ray.length) + m_frame.slack;

    const int32_t shift = lod->GetBtShift();
    const int32_t edge = lod->GetBtEdge();
    // One more DC on every side: the segment box is inclusive and the BT
    // iterator's exclusive, and a segment in a BT face plane touches the BTs
    // on both sides of it.
    AABB3i box = params.searchBox == segmentBox ? m_segmentBox : params.searchBox.Grown(params.margin + 1);
    box.AlignToStep(edge);
    // The kept cells' entries and cells side by side, sorted through their
    // indices: whole records moved by the sort were read back with wider
    // loads than the stores that had just written them.
    double entries[kMaxSortedCandidates];
    KvVec3i cells[kMaxSortedCandidates];
    uint16_t order[kMaxSortedCandidates];
    int32_t kept = 0;
    const double startReach = PenAt(start).reach;
    const auto visit = [&](int32_t x, int32_t y, int32_t z) {
        ++counters.startPenBts;
        ++counters.boxTests;
        double entry = 0.0;
        if (!m_frame.Enters(KvVec3i{x << shift, y << shift, z << shift}, edge, startReach, fullLength, entry))
            return;
        if (kept < kMaxSortedCandidates)
        {
            entries[kept] = entry;
            cells[kept] = {x, y, z};
            order[kept] = uint16_t(kept);
            ++kept;
            return;
        }
        DescendBt(ray, start, {x, y, z}, nullptr, 0, hit);
    };
    const KvVec3i lo{box.minX >> shift, box.minY >> shift, box.minZ >> shift};
    const KvVec3i hi{box.maxX >> shift, box.maxY >> shift, box.maxZ >> shift};
    const int64_t cellCount = int64_t(std::max(hi.x - lo.x, 0)) * std::max(hi.y - lo.y, 0) * std::max(hi.z - lo.z, 0);
    // A box of a few cells (the usual start at the coarsest pen) is taken
    // cell by cell and read only when the walk reaches it: most of them lie
    // beyond the first hit. A larger one goes through the iterator, which
    // enters only stored cells.
    if (cellCount <= kDirectStartCells)
    {
        for (int32_t z = lo.z; z < hi.z; ++z)
            for (int32_t y = lo.y; y < hi.y; ++y)
                for (int32_t x = lo.x; x < hi.x; ++x)
                    visit(x, y, z);
    }
    else
        for (ke::database::ReadBtIterator it = lod->ReadBtIteratorAabb(box, false); it.IsValid(); it.Next())
        {
            const CellPos c = it.GetBtPosition();
            visit(c.x, c.y, c.z);
        }
    // Nearest first; ties keep the order in which the cells were found.
    for (int32_t i = 1; i < kept; ++i)
    {
        const uint16_t c = order[i];
        int32_t j = i;
        for (; j > 0 && entries[order[j - 1]] > entries[c]; --j)
            order[j] = order[j - 1];
        order[j] = c;
    }
    for (int32_t i = 0; i < kept; ++i)
    {
        const uint16_t c = order[i];
        if (m_prunes && entries[c] > double(ray.length) + m_frame.slack)
            break;
        DescendBt(ray, start, cells[c], nullptr, 0, hit);
    }
}

void _PrimVolumeIsectAgent::TestCell(PrimRay& ray, KvVec3i centre, int32_t radius, int32_t margin, int32_t pen,
                                     int32_t sdpCode, PrimIsectHit& hit)
{
    if (!SphereHit(ray, KvVecCast<float>(centre), float(radius), float(margin)))
        return;
    hit.position = centre;
    hit.pen = uint8_t(pen);
    hit.sdpCode = uint8_t(sdpCode);
}

void _PrimVolumeIsectAgent::DescendBt(PrimRay& ray, int32_t penIndex, KvVec3i at, const uint8_t* bytes,
                                      uint64_t occupied, PrimIsectHit& hit)
{
    Node node{penIndex, at, bytes, occupied};
    for (;;)
    {
        const PenFrame pen = PenAt(node.pen);
        if (!pen.lod)
            return;
        const int32_t e = pen.voxelSize;
        // Only a BT that is there counts as visited: a chain step is not.
        const auto read = [&] {
            if (!node.bt && (node.bt = ReadBt(*pen.lod, node.pen, node.cell, node.occupied)))
                RecordSdp(pen.voxelShift);
            return node.bt != nullptr;
        };
        if (node.bt)
            RecordSdp(pen.voxelShift);
        const KvVec3i nodeMin = node.cell * (8 * e);
        const bool fine = lodThreshold == 0.0f || LodTest(ray.origin, nodeMin, 8 * e, 1.0f);
        if (!fine || node.pen == m_lowestPen)
        {
            if (!read())
                return;
            if (fine)
            {
                IsectBtVoxels(ray, node.pen, node.cell, node.bt, node.occupied, hit);
                return;
            }
            const KvVec3i centre = nodeMin + KvVec3i{4 * e, 4 * e, 4 * e};
            ++counters.boxTests;
            if (m_segment.Touches(centre, 4 * e, m_margin))
                TestCell(ray, centre, int32_t(4.0f * kSqrt3 * float(e)), m_margin, node.pen, pen.voxelShift + 3, hit);
            return;
        }
        if (lodThreshold != 0.0f && !LodTest(ray.origin, nodeMin, 8 * e, 0.125f))
        {
            read();
            return;
        }
        const int32_t childPen = node.pen - 1;
        const PenFrame finerPen = PenAt(childPen);
        ke::database::VLod* finer = finerPen.lod;
        if (!finer)
            return;
        const int32_t half = 4 * e;
        // Where the segment's box meets this BT in only one child, no other
        // child can hold matter that touches the segment: the walk steps
        // down to it without reading this BT (every coarser pen is built as
        // the union of the finer one, so a BT below stands for its parents).
        if (!node.bt)
        {
            const AABB3i& s = m_segmentBox;
            const KvVec3i lo{std::max(s.minX, nodeMin.x), std::max(s.minY, nodeMin.y), std::max(s.minZ, nodeMin.z)};
            const KvVec3i hi{std::min(s.maxX, nodeMin.x + 8 * e - 1), std::min(s.maxY, nodeMin.y + 8 * e - 1),
                             std::min(s.maxZ, nodeMin.z + 8 * e - 1)};
            if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z)
                return;
            if (lodThreshold == 0.0f)
            {
                // The box lies in one cell of every pen whose BT shift is
                // above the highest bit in which its corners differ: the
                // walk goes straight to the finest of them.
                const uint32_t differ = uint32_t(lo.x ^ hi.x) | uint32_t(lo.y ^ hi.y) | uint32_t(lo.z ^ hi.z);
                const int32_t btShift = pen.voxelShift + 3;
                const int32_t target = std::max(m_lowestPen, int32_t(std::bit_width(differ)) - (btShift - node.pen));
                if (target < node.pen)
                {
                    const int32_t to = btShift - (node.pen - target);
                    node = {target, {lo.x >> to, lo.y >> to, lo.z >> to}, nullptr, 0};
                    continue;
                }
            }
            else
            {
                // Step by step, for the LOD tests of every BT on the way.
                const KvVec3i mid = nodeMin + KvVec3i{half, half, half};
                const auto side = [](int32_t from, int32_t to, int32_t middle) {
                    return from >= middle ? 1 : to < middle ? 0 : 2;
                };
                const int sx = side(lo.x, hi.x, mid.x), sy = side(lo.y, hi.y, mid.y), sz = side(lo.z, hi.z, mid.z);
                if (sx != 2 && sy != 2 && sz != 2)
                {
                    node = {childPen, node.cell * 2 + KvVec3i{sx, sy, sz}, nullptr, 0};
                    continue;
                }
            }
        }
        // A child BT is one 4x4x4 block of this BT's voxels and a grandchild
        // one 2x2x2 block: an empty word is an empty child.
        const uint64_t occupiedBytes = node.bt ? node.occupied : ~uint64_t(0);
        const uint32_t occupied = OccupiedOctets(occupiedBytes);
        double entry[8];
        counters.boxTests += 8;
        const uint32_t mask =
            m_frame.EntersOctants(nodeMin, half, finerPen.reach, double(ray.length) + m_frame.slack, occupied, entry);
        const KvVec3i childBase = node.cell * 2;
        const int32_t grandPen = childPen - 1;
        if (node.bt && lodThreshold == 0.0f && grandPen >= m_lowestPen)
        {
            // This BT's bytes tell which BTs two pens down hold matter (a
            // child's octant is one 2x2x2 block of this BT's voxels): the
            // walk goes there directly and reads only every other pen.
            const PenFrame grand = PenAt(grandPen);
            if (!grand.lod)
                return;
            VisitNearToFar(mask, entry, ray, [&](int octant) {
                const uint32_t blocks = uint32_t(occupiedBytes >> (8 * octant)) & 0xFFu;
                double grandEntry[8];
                counters.boxTests += 8;
                const uint32_t reached =
                    m_frame.EntersOctants(nodeMin + OctantOffset(octant, half), half / 2, grand.reach,
                                          double(ray.length) + m_frame.slack, blocks, grandEntry);
                const KvVec3i grandBase = (childBase + OctantOffset(octant, 1)) * 2;
                VisitNearToFar(reached, grandEntry, ray, [&](int j) {
                    const KvVec3i cell = grandBase + OctantOffset(j, 1);
                    uint64_t grandOccupied = 0;
                    const uint8_t* bt = ReadBt(*grand.lod, grandPen, cell, grandOccupied);
                    if (!bt)
                        return;
                    ++counters.childBts;
                    if (grandPen != m_lowestPen)
                    {
                        DescendBt(ray, grandPen, cell, bt, grandOccupied, hit);
                        return;
                    }
                    // A BT of the finest pen is searched here, as DescendBt
                    // would, without its frame.
                    RecordSdp(grand.voxelShift);
                    IsectBtVoxels(ray, grandPen, cell, bt, grandOccupied, hit);
                });
            });
            return;
        }
        VisitNearToFar(mask, entry, ray, [&](int octant) {
            const KvVec3i cell = childBase + OctantOffset(octant, 1);
            uint64_t childOccupied = 0;
            const uint8_t* bt = ReadBt(*finer, childPen, cell, childOccupied);
            if (!bt)
                return;
            ++counters.childBts;
            // A BT of the finest pen is searched here, as DescendBt would.
            if (childPen == m_lowestPen && lodThreshold == 0.0f)
            {
                RecordSdp(finerPen.voxelShift);
                IsectBtVoxels(ray, childPen, cell, bt, childOccupied, hit);
                return;
            }
            DescendBt(ray, childPen, cell, bt, childOccupied, hit);
        });
        return;
    }
}

void _PrimVolumeIsectAgent::IsectBtVoxels(PrimRay& ray, int32_t penIndex, KvVec3i cell, const uint8_t* bt,
                                          uint64_t occupiedBytes, PrimIsectHit& hit)
{
    const PenFrame pen = PenAt(penIndex);
    const int32_t sdp = pen.voxelShift;
    const int32_t e = pen.voxelSize;
    const int32_t margin = m_margin;
    const KvVec3i btMin = cell * (8 * e);
    // At least 1: a 1-DC voxel's integer centre sits on its corner, and a
    // truncated radius of 0 would let every ray that is not on the lattice
    // pass through it.
    const float voxelRadius = float(std::max(1, int32_t(0.8660254f * float(e))));
    uint64_t words[8];
    std::memcpy(words, bt, 64);
    double entry[8];
    const uint32_t occupiedBlocks = OccupiedOctets(occupiedBytes);
    // Every non-empty block counts, those off the ray included.
    counters.blocks4 += kBitCounts[occupiedBlocks];
    const uint32_t blocks =
        m_frame.EntersOctants(btMin, 4 * e, pen.reach, double(ray.length) + m_frame.slack, occupiedBlocks, entry);
    VisitNearToFar(blocks, entry, ray, [&](int w) {
        const uint64_t word = words[w];
        const KvVec3i blockMin = btMin + OctantOffset(w, 4 * e);
        const KvVec3i blockCentre = blockMin + KvVec3i{2 * e, 2 * e, 2 * e};
        if (lodThreshold != 0.0f && !LodTest(ray.origin, blockMin, 4 * e, 1.0f))
        {
            // The block stands for its BT, which the segment must touch.
            ++counters.boxTests;
            if (m_segment.Touches(btMin + KvVec3i{4 * e, 4 * e, 4 * e}, 4 * e, margin))
                TestCell(ray, blockCentre, int32_t(2.0f * kSqrt3 * float(e)), margin, penIndex, sdp + 2, hit);
            return;
        }
        const uint32_t pairsOccupied = uint32_t(occupiedBytes >> (8 * w)) & 0xFFu;
        ++counters.boxTests;
        counters.blocks2 += kBitCounts[pairsOccupied];
        double pairEntry[8];
        const uint32_t pairs = m_frame.EntersOctants(blockMin, 2 * e, pen.reach, double(ray.length) + m_frame.slack,
                                                     pairsOccupied, pairEntry);
        VisitNearToFar(pairs, pairEntry, ray, [&](int byteIndex) {
            const uint8_t bits = uint8_t(word >> (8 * byteIndex));
            const KvVec3i pairMin = blockMin + OctantOffset(byteIndex, 2 * e);
            const KvVec3i pairCentre = pairMin + KvVec3i{e, e, e};
            ++counters.boxTests;
            if (lodThreshold != 0.0f && !LodTest(ray.origin, pairMin, 2 * e, 1.0f))
            {
                if (m_segment.Touches(blockCentre, 2 * e, margin))
                    TestCell(ray, pairCentre, int32_t(kSqrt3 * float(e)), margin, penIndex, sdp + 1, hit);
                return;
            }
            if (!m_segment.Touches(pairCentre, e, margin))
                return;
            // The centres as plain numbers: a centre put together in memory
            // for each voxel would be read back through it.
            const int32_t x0 = pairMin.x + e / 2, y0 = pairMin.y + e / 2, z0 = pairMin.z + e / 2;
            for (uint32_t left = bits; left; left &= left - 1)
            {
                const int v = std::countr_zero(left);
                ++counters.voxels;
                const int32_t x = x0 + (v & 1) * e, y = y0 + ((v >> 1) & 1) * e, z = z0 + ((v >> 2) & 1) * e;
                if (!SphereHit(ray, KvVec3f{float(x), float(y), float(z)}, voxelRadius, float(margin)))
                    continue;
                hit.position = {x, y, z};
                hit.pen = uint8_t(penIndex);
                hit.sdpCode = uint8_t(sdp);
            }
        });
    });
}

AABB3i _PrimVolumeIsectAgent::SegmentBox(const PrimRay& ray)
{
    const KvVec3f h = ray.direction * (0.5f * ray.length);
    AABB3i box;
    int32_t* mins = &box.minX;
    int32_t* maxs = &box.maxX;
    for (int a = 0; a < 3; ++a)
    {
        mins[a] = int32_t(ray.origin[a] + h[a] - std::fabs(h[a]));
        maxs[a] = int32_t(ray.origin[a] + h[a] + std::fabs(h[a]));
    }
    return box;
}

bool _PrimVolumeIsectAgent::SegmentBoxTest(const PrimRay& ray, const KvVec3i& centre, int32_t halfExtent,
                                           int32_t margin)
{
    return SegmentBounds::Of(ray).Touches(centre, halfExtent, margin);
}

bool _PrimVolumeIsectAgent::SphereTest(PrimRay& ray, const PrimSphere& sphere, int32_t margin)
{
    return SphereHit(ray, KvVecCast<float>(sphere.centre), float(sphere.radius), float(margin));
}

bool _PrimVolumeIsectAgent::LodTest(const KvVec3f& p, const KvVec3i& boxMin, int32_t size, float factor) const
{
    const float m = float(size) * factor;
    // Threshold 0 (every caller but the far-field tracer) passes every box
    // of non-zero size: no distance to compute.
    if (lodThreshold == 0.0f)
        return m * m > 0.0f;
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(boxMin[a]), hi = float(boxMin[a] + size);
        const float d = p[a] - std::clamp(p[a], lo, hi);
        d2 += d * d;
    }
    return m * m > lodThreshold * lodThreshold * d2;
}
