#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include "proj_demo_interact/ProjCore.h"

#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace_box/AABB3iOps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvJoint.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

// The octant of p relative to centre: bit 0 x, bit 1 y, bit 2 z, set when p
// lies beyond the centre.
int Octant(const KvVec3f& p, const KvVec3i& centre)
{
    return (p.x > float(centre.x) ? 1 : 0) | (p.y > float(centre.y) ? 2 : 0) | (p.z > float(centre.z) ? 4 : 0);
}

KvVec3i OctantOffset(int i, int32_t edge)
{
    return {(i & 1) * edge, ((i >> 1) & 1) * edge, ((i >> 2) & 1) * edge};
}

ke::database::VLod* VolumeLod(const _KvVPlotterHead& head, int32_t pen)
{
    return head.levelCaches[size_t(pen)].Lod(Pen::kVolumeSlot);
}

// The BT's 64 bytes into out; false when the BT is absent or empty.
bool CopyBt(const ke::database::ReadBtHandle& handle, uint8_t out[64])
{
    const uint8_t* data = handle.HasBt() ? handle.GetBt() : nullptr;
    if (!data)
        return false;
    std::memcpy(out, data, 64);
    static const uint8_t zero[64] = {};
    return std::memcmp(out, zero, 64) != 0;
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
    if (std::fabs(e.x) > aw.x + f || std::fabs(e.y) > aw.y + f || std::fabs(e.z) > aw.z + f)
        return false;
    if (std::fabs(e.y * w.z - e.z * w.y) > f * (aw.z + aw.y))
        return false;
    if (std::fabs(e.z * w.x - e.x * w.z) > f * (aw.z + aw.x))
        return false;
    return !(std::fabs(e.x * w.y - e.y * w.x) > f * (aw.y + aw.x));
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
    KESceneIsect::_VolumeIsectInfo first = staticFirst ? IsectStaticCollections(ray, lodInterval, margin, hit)
                                                       : IsectDynamicObjects(ray, lodInterval, margin, hit);
    if (kind >= 2)
        return first;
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
    AABB3i box = SegmentBox(atlasRay);
    const AABB3i reach = AABB3iGrown(element.box, margin);
    box = {std::max(box.minX, reach.minX), std::max(box.minY, reach.minY), std::max(box.minZ, reach.minZ),
           std::min(box.maxX, reach.maxX), std::min(box.maxY, reach.maxY), std::min(box.maxZ, reach.maxZ)};
    if (box.minX > box.maxX || box.minY > box.maxY || box.minZ > box.maxZ)
        return -1;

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
    SearchPen(atlasRay, params, hit);
    if (hit.position == before.position && hit.pen == before.pen && hit.sdpCode == before.sdpCode)
        return 0;
    hit.element = element;
    ray.length = atlasRay.length;
    return 1;
}

int _PrimVolumeIsectAgent::IsectCollection(PrimRay& ray, int32_t collectionId, uint64_t lodInterval, int32_t margin,
                                           PrimIsectHit& hit)
{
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
    params.searchBox = SegmentBox(ray);
    const PrimIsectHit before = hit;
    SearchPen(ray, params, hit);
    if (hit.position == before.position && hit.pen == before.pen && hit.sdpCode == before.sdpCode)
        return 0;
    hit.ResetElement();
    return 1;
}

ke::database::ReadBtHandle& _PrimVolumeIsectAgent::SeekPen(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell)
{
    ke::database::ReadBtHandle*& handle = m_reads[size_t(pen)];
    if (!handle)
        handle = &lod.GetCachedBtForRead({cell.x, cell.y, cell.z});
    else
        handle->Seek(cell.x, cell.y, cell.z);
    return *handle;
}

bool _PrimVolumeIsectAgent::ReadBt(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell, uint8_t out[64])
{
    return CopyBt(SeekPen(lod, pen, cell), out);
}

bool _PrimVolumeIsectAgent::HasBt(ke::database::VLod& lod, int32_t pen, const KvVec3i& cell)
{
    return SeekPen(lod, pen, cell).HasBt();
}

void _PrimVolumeIsectAgent::RecordSdp(int32_t sdp)
{
    lowestSdp = std::min(lowestSdp, sdp);
    highestSdp = std::max(highestSdp, sdp);
}

void _PrimVolumeIsectAgent::SearchPen(PrimRay& ray, const PrimIsectParams& params, PrimIsectHit& hit)
{
    const _KvVPlotterHead& head = *params.collection;
    const int32_t count = head.lodRecordCount;
    PrimIsectParams clamped = params;
    clamped.lowestPen = std::clamp(params.lowestPen, 0, count - 1);
    clamped.highestPen = std::clamp(params.highestPen, clamped.lowestPen, count - 1);
    if (debugLevel >= 1)
        kvOut.WriteStr(" isect_param.pen_lo_hi=(")
            .WriteInt(clamped.lowestPen)
            .WriteStr(",")
            .WriteInt(clamped.highestPen)
            .WriteStr(") ");
    const int32_t start = clamped.highestPen;
    m_reads.fill(nullptr);
    m_segment = SegmentBounds::Of(ray);
    ke::database::VLod* lod = VolumeLod(head, start);
    if (!lod)
        return;
    RecordSdp(head.levelCaches[size_t(start)].VoxelShift());

    const int32_t shift = lod->GetBtShift();
    const int32_t edge = lod->GetBtEdge();
    // One more DC on every side: the segment box is inclusive and the BT
    // iterator's exclusive, and a segment in a BT face plane touches the BTs
    // on both sides of it.
    AABB3i box = AABB3iGrown(clamped.searchBox, params.margin + 1);
    AABB3iAlignToStep(box, edge);
    // Ties keep the order in which the BTs were found.
    struct Candidate
    {
        int64_t distance;
        int32_t order;
        KvVec3i cell;
    };
    Candidate candidates[kMaxSortedCandidates];
    int32_t kept = 0;
    Node node{};
    node.pen = start;
    const auto visit = [&](const KvVec3i& cell) {
        ++counters.startPenBts;
        const KvVec3i centre =
            KvVec3i{cell.x << shift, cell.y << shift, cell.z << shift} + KvVec3i{edge / 2, edge / 2, edge / 2};
        ++counters.boxTests;
        if (!m_segment.Touches(centre, edge / 2, params.margin))
            return;
        if (kept < kMaxSortedCandidates)
        {
            candidates[kept] = {int64_t(KvLength(KvVecCast<float>(centre) - ray.origin)), kept, cell};
            ++kept;
            return;
        }
        node.cell = cell;
        if (ReadBt(*lod, start, cell, node.bt))
            DescendBt(ray, node, clamped, hit);
    };
    // A box of a few cells (the usual start at the coarsest pen) is read
    // cell by cell through the pen's handle: the iterator would walk every
    // storage level above the pen to reach them.
    const KvVec3i lo{box.minX >> shift, box.minY >> shift, box.minZ >> shift};
    const KvVec3i hi{box.maxX >> shift, box.maxY >> shift, box.maxZ >> shift};
    const int64_t cellCount = int64_t(std::max(hi.x - lo.x, 0)) * std::max(hi.y - lo.y, 0) * std::max(hi.z - lo.z, 0);
    if (cellCount <= kDirectStartCells)
    {
        for (int32_t z = lo.z; z < hi.z; ++z)
            for (int32_t y = lo.y; y < hi.y; ++y)
                for (int32_t x = lo.x; x < hi.x; ++x)
                    if (HasBt(*lod, start, {x, y, z}))
                        visit({x, y, z});
    }
    else
        for (ke::database::ReadBtIterator it = lod->ReadBtIteratorAabb(box, false); it.IsValid(); it.Next())
        {
            const CellPos c = it.GetBtPosition();
            visit({c.x, c.y, c.z});
        }
    std::sort(candidates, candidates + kept, [](const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
    });
    for (int32_t i = 0; i < kept; ++i)
    {
        node.cell = candidates[i].cell;
        if (ReadBt(*lod, start, candidates[i].cell, node.bt))
            DescendBt(ray, node, clamped, hit);
    }
}

void _PrimVolumeIsectAgent::TestCell(PrimRay& ray, const KvVec3i& centre, int32_t radius, int32_t margin, int32_t pen,
                                     int32_t sdpCode, PrimIsectHit& hit)
{
    if (!SphereTest(ray, {centre, radius}, margin))
        return;
    m_segment = SegmentBounds::Of(ray); // the hit shortened the ray
    hit.position = centre;
    hit.pen = uint8_t(pen);
    hit.sdpCode = uint8_t(sdpCode);
}

void _PrimVolumeIsectAgent::DescendBt(PrimRay& ray, const Node& node, const PrimIsectParams& params,
                                      PrimIsectHit& hit)
{
    const _KvVPlotterHead& head = *params.collection;
    const int32_t sdp = head.levelCaches[size_t(node.pen)].VoxelShift();
    const int32_t e = head.levelCaches[size_t(node.pen)].VoxelSize();
    RecordSdp(sdp);
    const KvVec3i nodeMin = node.cell * (8 * e);
    const KvVec3i centre = nodeMin + KvVec3i{4 * e, 4 * e, 4 * e};
    if (!LodTest(ray.origin, nodeMin, 8 * e, 1.0f))
    {
        TestCell(ray, centre, int32_t(4.0f * kSqrt3 * float(e)), params.margin, node.pen, sdp + 3, hit);
        return;
    }
    if (node.pen == params.lowestPen)
    {
        IsectBtVoxels(ray, node, params, hit);
        return;
    }
    if (!LodTest(ray.origin, nodeMin, 8 * e, 0.125f))
        return;
    ke::database::VLod* finer = VolumeLod(head, node.pen - 1);
    if (!finer)
        return;
    const int32_t childEdge = finer->GetBtEdge();
    const int n = Octant(ray.origin, centre);
    Node child{};
    child.pen = node.pen - 1;
    for (int i = 0; i < 8; ++i)
    {
        const int octant = i ^ n;
        child.cell = node.cell * 2 + OctantOffset(octant, 1);
        // The box before the read: most children lie off the ray, and a
        // read that moves the handle to another group costs two lookups.
        const KvVec3i childCentre = child.cell * childEdge + KvVec3i{childEdge / 2, childEdge / 2, childEdge / 2};
        ++counters.boxTests;
        if (!m_segment.Touches(childCentre, childEdge / 2, params.margin) ||
            !ReadBt(*finer, child.pen, child.cell, child.bt))
            continue;
        ++counters.childBts;
        DescendBt(ray, child, params, hit);
    }
}

void _PrimVolumeIsectAgent::IsectBtVoxels(PrimRay& ray, const Node& node, const PrimIsectParams& params,
                                          PrimIsectHit& hit)
{
    const _KvVPlotterHead& head = *params.collection;
    const int32_t sdp = head.levelCaches[size_t(node.pen)].VoxelShift();
    const int32_t e = head.levelCaches[size_t(node.pen)].VoxelSize();
    const KvVec3i btMin = node.cell * (8 * e);
    const int n = Octant(ray.origin, btMin + KvVec3i{4 * e, 4 * e, 4 * e});
    for (int i = 0; i < 8; ++i)
    {
        const int w = i ^ n;
        uint64_t word;
        std::memcpy(&word, node.bt + 8 * w, 8);
        if (word == 0)
            continue;
        ++counters.blocks4;
        const KvVec3i blockMin = btMin + OctantOffset(w, 4 * e);
        const KvVec3i blockCentre = blockMin + KvVec3i{2 * e, 2 * e, 2 * e};
        if (!LodTest(ray.origin, blockMin, 4 * e, 1.0f))
        {
            TestCell(ray, blockCentre, int32_t(2.0f * kSqrt3 * float(e)), params.margin, node.pen, sdp + 2, hit);
            continue;
        }
        ++counters.boxTests;
        if (!m_segment.Touches(blockCentre, 2 * e, params.margin))
            continue;
        const int n2 = Octant(ray.origin, blockCentre);
        for (int j = 0; j < 8; ++j)
        {
            const int byteIndex = j ^ n2;
            const uint8_t bits = uint8_t(word >> (8 * byteIndex));
            if (bits == 0)
                continue;
            ++counters.blocks2;
            const KvVec3i pairMin = blockMin + OctantOffset(byteIndex, 2 * e);
            const KvVec3i pairCentre = pairMin + KvVec3i{e, e, e};
            if (!LodTest(ray.origin, pairMin, 2 * e, 1.0f))
            {
                TestCell(ray, pairCentre, int32_t(kSqrt3 * float(e)), params.margin, node.pen, sdp + 1, hit);
                continue;
            }
            ++counters.boxTests;
            if (!m_segment.Touches(pairCentre, e, params.margin))
                continue;
            for (int v = 0; v < 8; ++v)
            {
                if (!((bits >> v) & 1))
                    continue;
                ++counters.voxels;
                const KvVec3i voxelCentre = pairMin + OctantOffset(v, e) + KvVec3i{e / 2, e / 2, e / 2};
                // At least 1: a 1-DC voxel's integer centre sits on its
                // corner, and a truncated radius of 0 would let every ray
                // that is not on the lattice pass through it.
                TestCell(ray, voxelCentre, std::max(1, int32_t(0.8660254f * float(e))), params.margin, node.pen, sdp,
                         hit);
            }
        }
    }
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
    const KvVec3f c = KvVecCast<float>(sphere.centre);
    const float r = float(sphere.radius), m = float(margin);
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
    const float u = KvLength(pc);
    if (u * u > (r + m) * (r + m))
        return false;
    const float l = std::min(m, u);
    const KvVec3f shifted = ray.origin - pc / std::max(u, 1e-30f) * l;
    const KvVec3f sc = shifted - c;
    if (KvDot(sc, sc) <= r * r)
    {
        ray.length = 0.0f;
        return true;
    }
    if (t < 0.0f)
        return false;
    const float s = t - std::sqrt(std::max(r * r - (u - l) * (u - l), 0.0f));
    if (!(s < ray.length))
        return false;
    ray.length = std::max(s, 0.0f);
    return true;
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
