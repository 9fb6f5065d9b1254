// The neighbourhood average of the 16-bit layers: normals (N16) and 5:6:5
// colours (C16). A voxel of level L gets the mean of its eight children,
// or, in the radius mode, the inverse-cube weighted mean of the children of
// its own and its 26 neighbouring voxels within a sphere. A voxel without
// children keeps its value. Items are BT cells of level L; from 50 on they
// are split into one run per FramePool worker, which write disjoint BTs.
// Positions are worked out in 64 bits: on a level past an int BT edge a
// cell and a voxel's neighbours reach beyond the int range, where no voxel
// lies.

#include "Core/Thread/ThreadPool.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/Geometry.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <future>
#include <vector>

using ke::database::CellPos;
using ke::database::VLod;
using KE_SAMPLE_ATTR::_N16Sample;

namespace
{
constexpr KvLodAddress k16{16};
// 16 bits per voxel.
constexpr uint32_t kWidthCode16 = 4;
constexpr size_t kParallelItems = 50;

// Packs colours for heads without renderer settings.
KvDitherSource g_fallbackDither;

struct Average
{
    KvVec3f value{0, 0, 0};
    float weight = 0;
};

struct Item
{
    const AABB3i* box = nullptr;
    KvPosition64 origin;
};

template <int Kind>
KvVec3f Decode(uint16_t code)
{
    if constexpr (Kind == 22)
        return _N16Sample::DecodeNormal(code);
    else
        return UnpackVec3_5_6_5(code);
}

// The eight child values of the voxel at p (plotter position) in level a,
// in the 16-bit child order; false without a BT or when all are 0.
bool Children(VLod& a, const CellPos& p, std::array<uint16_t, 8>& out)
{
    const CellPos q = k16.DatabasePosition(p);
    ke::database::ReadBtHandle& h = a.GetCachedBtForRead(a.CellOf(q));
    if (!h.HasBt())
        return false;
    const auto* values = reinterpret_cast<const uint16_t*>(h.GetBt()) + (a.SlotOf(q) & ~7u);
    std::copy(values, values + 8, out.begin());
    return std::any_of(out.begin(), out.end(), [](uint16_t v) { return v != 0; });
}

// The position (x, y, z), false when it lies outside the int range.
bool ToCell(int64_t x, int64_t y, int64_t z, CellPos& out)
{
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(x) || !fits(y) || !fits(z))
        return false;
    out = {int32_t(x), int32_t(y), int32_t(z)};
    return true;
}

// p + d * scale, false outside the int range.
bool Offset(const CellPos& p, const KvVec3i& d, int64_t scale, CellPos& out)
{
    return ToCell(p.x + d.x * scale, p.y + d.y * scale, p.z + d.z * scale, out);
}

// chain[0] is the level below the target, each next one finer.
template <int Kind>
Average Plain(const std::vector<VLod*>& chain, size_t at, const CellPos& p)
{
    std::array<uint16_t, 8> children{};
    if (!Children(*chain[at], p, children))
        return {};
    const int32_t a = int32_t(1) << chain[at]->GetVoxelShift();
    KvVec3f sum{0, 0, 0};
    Average r;
    int count = 0;
    for (int c = 0; c < 8; ++c)
    {
        if (children[size_t(c)] == 0)
            continue;
        Average sub;
        if (CellPos child; at + 1 < chain.size() && Offset(p, k16.ChildOffset(c), a, child))
            sub = Plain<Kind>(chain, at + 1, child);
        if (sub.weight > 0)
        {
            sum += sub.value;
            r.weight += sub.weight;
        }
        else
        {
            sum += Decode<Kind>(children[size_t(c)]);
            r.weight += 1;
        }
        ++count;
    }
    if constexpr (Kind == 22)
        r.value = sum / (KvLength(sum) + 1e-18f);
    else
        r.value = sum / float(std::max(count, 1));
    return r;
}

template <int Kind>
Average InRadius(VLod& level, const CellPos& p, const KvVec3f& centre, float radius)
{
    std::array<uint16_t, 8> children{};
    if (!Children(level, p, children))
        return {};
    const int32_t a = int32_t(1) << level.GetVoxelShift();
    // The child's centre; a voxel of edge 1 has it half a DC in.
    const float half = float(a) * 0.5f;
    const float a3 = float(a) * float(a) * float(a);
    Average r;
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                CellPos parent;
                if (!Offset(p, {dx, dy, dz}, 2 * int64_t(a), parent) || !Children(level, parent, children))
                    continue;
                for (int c = 0; c < 8; ++c)
                {
                    if (children[size_t(c)] == 0)
                        continue;
                    CellPos m;
                    if (!Offset(parent, k16.ChildOffset(c), a, m))
                        continue;
                    const KvVec3f d{centre.x - (float(m.x) + half), centre.y - (float(m.y) + half),
                                    centre.z - (float(m.z) + half)};
                    const float dist2 = d.x * d.x + d.y * d.y + d.z * d.z;
                    if (dist2 > radius * radius)
                        continue;
                    const float w = a3 / (std::sqrt(dist2) * dist2);
                    r.value += Decode<Kind>(children[size_t(c)]) * w;
                    r.weight += w;
                }
            }
    return r;
}

template <int Kind>
void Process(VLod& target, const std::vector<VLod*>& chain, float radius, KvDitherSource& dither, const Item& item)
{
    const int32_t v = target.GetVoxelShift();
    const int32_t e = int32_t(1) << chain[0]->GetVoxelShift();
    const KvVec3i extent = k16.Extent();
    for (int32_t k = 0; k < extent.z; ++k)
        for (int32_t j = 0; j < extent.y; ++j)
            for (int32_t i = 0; i < extent.x; ++i)
            {
                CellPos p;
                if (!ToCell(item.origin.x + (int64_t(i) << v), item.origin.y + (int64_t(j) << v),
                            item.origin.z + (int64_t(k) << v), p))
                    continue;
                if (const AABB3i* b = item.box; b && (p.x < b->minX || p.x >= b->maxX || p.y < b->minY ||
                                                      p.y >= b->maxY || p.z < b->minZ || p.z >= b->maxZ))
                    continue;
                Average r;
                if (radius > 0)
                {
                    r = InRadius<Kind>(*chain[0], p, {float(p.x + e), float(p.y + e), float(p.z + e)}, radius);
                    if (r.weight > 0)
                        r.value = r.value / r.weight;
                }
                else
                    r = Plain<Kind>(chain, 0, p);
                if (r.weight <= 0)
                    continue;
                uint16_t code;
                if constexpr (Kind == 22)
                {
                    const float length = KvLength(r.value);
                    code = _N16Sample::EncodeNormal(length > 0 ? r.value / length : r.value);
                }
                else
                    code = dither.PackVec3_5_6_5_Dithered(r.value, 1);
                target.SetVoxelAttr16(k16.DatabasePosition(p), code);
            }
}

// Every item, spread over the global pool's workers when there are enough.
template <int Kind>
int ProcessAll(VLod& target, const std::vector<VLod*>& chain, float radius, KvDitherSource& dither,
               const std::vector<Item>& items)
{
    const auto run = [&](size_t first, size_t last) {
        for (size_t n = first; n < last; ++n)
            Process<Kind>(target, chain, radius, dither, items[n]);
        return 0;
    };
    ke::ThreadPools* pools = ke::ThreadPools::Global();
    ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    if (items.size() < kParallelItems || !pool || pool->IsWorkerThread() || pool->GetThreadCount() == 0)
        return run(0, items.size());
    const size_t workers = pool->GetThreadCount();
    const size_t chunk = (items.size() + workers - 1) / workers;
    std::vector<std::future<int>> jobs;
    for (size_t j = 0; j < workers; ++j)
        jobs.push_back(pool->TaskWithResultAndArguments(run, std::min(j * chunk, items.size()),
                                                        std::min((j + 1) * chunk, items.size())));
    int result = 0;
    for (auto& job : jobs)
        result |= job.get();
    return result;
}
} // namespace

template <int Kind>
int _KvVPlotterHead::_CalcLodAverageRGB(_KvRendVolumeSettings* settings, ke::database::ILayerManager* manager,
                                        int layerIndex, int level, int depth, const SpatialList& list,
                                        float radiusFactor)
{
    if (list.type == SpatialList::BOX_LIST && list.boxes.empty())
        return 0;
    ke::database::ILayer* layer = manager && level >= 1 ? manager->GetLayerChecked(layerIndex) : nullptr;
    VLod* target = layer ? layer->GetLodChecked(uint32_t(level)) : nullptr;
    // A file may give the layer narrower values, whose slots reach past a
    // BT's 64 bytes as 16-bit values: such levels are not read or written.
    if (!target || target->GetValueWidthCode() != kWidthCode16)
        return -1;
    std::vector<VLod*> chain;
    for (int d = 1; d <= std::clamp(depth, 1, 14) && level - d >= 0; ++d)
    {
        VLod* lod = layer->GetLodChecked(uint32_t(level - d));
        if (!lod || lod->GetValueWidthCode() != kWidthCode16)
            break;
        chain.push_back(lod);
    }
    if (chain.empty())
        return -1;
    const float e = float(int32_t(1) << chain[0]->GetVoxelShift());
    const float radius = radiusFactor > 0 ? radiusFactor * 2.6f * e : 0.0f;
    KvDitherSource& dither = settings ? settings->dither : g_fallbackDither;

    std::vector<Item> items;
    const int32_t s = target->GetBtShift();
    if (list.type == SpatialList::ALL_SPACE)
        for (auto it = target->ReadBtIteratorAll(true); it.IsValid(); it.Next())
            items.push_back({nullptr, k16.BtOrigin(it.GetBtPosition(), s)});
    else
        for (const AABB3i& box : list.boxes)
        {
            ke::database::GridBox cells = k16.IteratorBox(box);
            cells.AlignToStep(target->GetBtEdge64());
            for (auto it = target->ReadBtIteratorAabb(cells, true); it.IsValid(); it.Next())
                items.push_back({&box, k16.BtOrigin(it.GetBtPosition(), s)});
        }

    return ProcessAll<Kind>(*target, chain, radius, dither, items);
}

template int _KvVPlotterHead::_CalcLodAverageRGB<14>(_KvRendVolumeSettings*, ke::database::ILayerManager*, int, int,
                                                      int, const SpatialList&, float);
template int _KvVPlotterHead::_CalcLodAverageRGB<22>(_KvRendVolumeSettings*, ke::database::ILayerManager*, int, int,
                                                      int, const SpatialList&, float);
