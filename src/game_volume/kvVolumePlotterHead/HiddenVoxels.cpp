// Hidden-voxel removal: attribute values count only on surface voxels of the
// volume layer (set, with a clear face neighbour). Each attribute BT lies in
// one volume BT, whose surface mask a sliding 4 x 4 x 4 window of volume BTs
// gives a whole BT at a time; values off the mask are cleared.

#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/BtWindow.h"
#include "game_volume/kvVolumePlotterHead/BrickGeometry.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::VLod;
using Counts = _KvVPlotterHead::HiddenVoxelCounts;

namespace
{
std::atomic<bool> g_bitCountWarned{false};

Counts& operator+=(Counts& a, const Counts& b)
{
    a.cleared += b.cleared;
    a.removed += b.removed;
    a.visited += b.visited;
    return a;
}

bool Exchanged(uint32_t widthCode) { return widthCode == 1 || widthCode == 4 || widthCode == 7; }

// Which BTs of each LOD a pass visits.
enum class Region
{
    Whole,
    Cells,
    Dc
};

// Clears the values of one attribute BT off the surface mask; the count as
// the pass counts it (0: nothing changed).
int ClearOffMask(uint8_t* bt, uint32_t widthCode, const KvVec3i& origin, const uint64_t mask[8], bool anySurface)
{
    const uint32_t bits = 1u << widthCode;
    if (!anySurface)
    {
        std::memset(bt, 0, 64);
        return 1;
    }
    const bool exchange = Exchanged(widthCode);
    const uint32_t values = 512 >> widthCode;
    // The BT's corner inside its volume BT: an attribute BT's origin is a
    // multiple of its extent, so a value's Morton code in the volume BT is
    // the corner's plus the value's slot (y and z bits swapped when the
    // layer keeps (x, z, y)).
    const uint32_t corner = ke::database::MortonSlotTable[uint32_t(origin.x) & 7] +
                            ke::database::MortonSlotTable[64 + (uint32_t(origin.y) & 7)] +
                            ke::database::MortonSlotTable[128 + (uint32_t(origin.z) & 7)];
    int count = 0;
    bool changed = false;
    for (uint32_t s = 0; s < values; ++s)
    {
        const uint32_t m = corner + (exchange ? (s & 0111u) | (s & 0222u) << 1 | (s & 0444u) >> 1 : s);
        if ((mask[m >> 6] >> (m & 63)) & 1)
            continue;
        if (bits < 8)
        {
            const uint32_t bit = s * bits;
            const uint8_t field = uint8_t(((1u << bits) - 1) << (bit & 7));
            if (bt[bit >> 3] & field)
            {
                bt[bit >> 3] &= uint8_t(~field);
                changed = true;
                ++count;
            }
        }
        else
        {
            uint8_t* value = bt + s * (bits / 8);
            if (std::any_of(value, value + bits / 8, [](uint8_t v) { return v != 0; }))
            {
                std::memset(value, 0, bits / 8);
                ++count;
            }
        }
    }
    return widthCode == 0 ? (changed ? 1 : 0) : count;
}

// The surface masks of the volume BTs a pass met last, by their cell.
struct SurfaceMemo
{
    struct Entry
    {
        CellPos centre;
        bool valid = false;
        bool any = false;
        uint64_t mask[8];
    };
    std::array<Entry, 64> entries;

    Entry& At(CellPos c) { return entries[size_t((c.x & 3) | (c.y & 3) << 2 | (c.z & 3) << 4)]; }
};

// box: DC (Dc) or of the 1-bit grid (Cells), in 64 bits: scaled for a layer
// of wider values, a box near the ends of the int range reaches past it.
// ends: for Dc, the maxima of the whole box of which box is one part.
Counts Pass(ILayer* attribute, ILayer* volume, int first, int last, Region region, const GridBox& box,
            const GridBox& ends, bool removeEmpty, bool bindNext)
{
    Counts result;
    if (!attribute || !volume)
    {
        result.cleared = -1;
        return result;
    }
    // A range past the layer's levels (INT_MAX from a caller) ends at its
    // last level instead of counting on past it.
    const int64_t end = std::min<int64_t>(last, int64_t(attribute->GetLodCount()) - 1);
    for (int i = std::max(first, 0); i <= end; ++i)
    {
        VLod* lod = attribute->GetLodChecked(uint32_t(i));
        if (!lod || lod->GetBtCount() == 0)
            continue;
        const uint32_t w = lod->GetValueWidthCode();
        ke::database::_KvVBTCache<4> window;
        window.Bind(volume, uint32_t(i), bindNext);
        BtIterator it;
        if (region == Region::Whole)
            it = lod->BtIteratorAll(false);
        else
        {
            const auto toCells = [&](GridBox b) {
                if (region == Region::Dc)
                {
                    if (Exchanged(w))
                    {
                        std::swap(b.minY, b.minZ);
                        std::swap(b.maxY, b.maxZ);
                    }
                    const KvVec3i f = KvBricksPerCube(w);
                    b.minX *= f.x, b.minY *= f.y, b.minZ *= f.z;
                    b.maxX *= f.x, b.maxY *= f.y, b.maxZ *= f.z;
                }
                return b;
            };
            GridBox cells = toCells(box);
            const GridBox outer = toCells(ends);
            // The iterator takes cells of the level: corners rounded down to
            // its BT grid, so that every BT falls into one part; a part that
            // ends where the whole box does rounds up there, or the BT over
            // that end, in no part, would keep its hidden values.
            const int64_t edge = lod->GetBtEdge64();
            const auto max = [&](int64_t v, int64_t end) {
                return region == Region::Dc && v == end ? (v + edge - 1) & -edge : v & -edge;
            };
            cells.minX &= -edge, cells.minY &= -edge, cells.minZ &= -edge;
            cells.maxX = max(cells.maxX, outer.maxX), cells.maxY = max(cells.maxY, outer.maxY);
            cells.maxZ = max(cells.maxZ, outer.maxZ);
            it = lod->BtIteratorAabb(cells, false);
        }
        const KvVec3i extent = KvBrickExtent(w);
        // The attribute BTs of a volume BT come in runs among those of its
        // neighbours: its mask is kept. The volume's voxels do not change
        // during the pass unless it clears the volume layer itself.
        SurfaceMemo memo;
        const bool remember = attribute != volume;
        for (; it.IsValid(); it.Next())
        {
            if (!it.HasBt())
                continue;
            ++result.visited;
            const CellPos c = it.GetBtPosition();
            const KvVec3i origin = Exchanged(w) ? KvVec3i{c.x * extent.x, c.z * extent.z, c.y * extent.y}
                                                : KvVec3i{c.x * extent.x, c.y * extent.y, c.z * extent.z};
            const CellPos centre{origin.x >> 3, origin.y >> 3, origin.z >> 3};
            SurfaceMemo::Entry& entry = memo.At(centre);
            if (!remember || !entry.valid || !(entry.centre == centre))
            {
                window.SetCentre(centre, true);
                entry.any = window.GetSurfaceMask({0, 0, 0}, entry.mask);
                entry.centre = centre;
                entry.valid = true;
            }
            const uint64_t* mask = entry.mask;
            const bool any = entry.any;
            uint8_t values[64];
            std::memcpy(values, it.GetBt(), 64);
            const int count = ClearOffMask(values, w, origin, mask, any);
            if (count == 0)
                continue;
            result.cleared += count;
            if (removeEmpty && std::all_of(values, values + 64, [](uint8_t v) { return v == 0; }))
            {
                it.RemoveBt();
                ++result.removed;
            }
            else
                std::memcpy(it.GetBtForWrite(), values, 64);
        }
    }
    return result;
}

// The pass on every part, as FramePool jobs (inline without the pool or on
// one of its workers), summed.
Counts RunParts(const std::vector<GridBox>& parts, const std::function<Counts(const GridBox&)>& pass)
{
    ke::ThreadPools* pools = ke::ThreadPools::Global();
    ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    std::vector<Counts> results(parts.size());
    if (!pool || pool->IsWorkerThread() || parts.size() < 2)
        for (size_t k = 0; k < parts.size(); ++k)
            results[k] = pass(parts[k]);
    else
        pool->ParallelFor(0, int32_t(parts.size()) - 1, pool->GetThreadCount(), true,
                          [&](int32_t k) { results[size_t(k)] = pass(parts[size_t(k)]); });
    Counts sum;
    for (const Counts& r : results)
    {
        if (r.cleared < 0)
            return r;
        sum += r;
    }
    return sum;
}
} // namespace

void _KvVPlotterHead::ResetHiddenVoxelWarnings() { g_bitCountWarned = false; }

_KvVPlotterHead::HiddenVoxelCounts _KvVPlotterHead::RemoveHiddenVoxels(LodRange range, int layerIndex, bool useSurfaceLod,
                                                                       const AABB3i* box, bool removeEmpty,
                                                                       int bindNext)
{
    if (useSurfaceLod)
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("WARN: _KvVPlotterHead::_RemoveHiddenVoxels: cannot use surface LOD data, branch not tested and "
                      "known to be unreliable!\n")
            .SetMsgType(kvMsgGrey);
    ILayer* attribute = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    ILayer* volume = layerManager ? layerManager->GetLayerChecked(slotLayer[0]) : nullptr;
    HiddenVoxelCounts missing;
    missing.cleared = -1;
    if (!attribute || !volume)
        return missing;
    VLod* lod0 = attribute->GetLodChecked(0);
    const uint32_t bits = 1u << (lod0 ? lod0->GetValueWidthCode() : 0);
    if ((bits < 4 || bits > 64) && !g_bitCountWarned.exchange(true))
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("WARN: _KvVPlotterHead::_RemoveHiddenVoxels: Not tested for attribBitC=")
            .WriteUInt64(bits)
            .WriteStr("!\n")
            .SetMsgType(kvMsgGrey);

    const int first = range.first, last = range.last;
    const bool next = bindNext != 0;
    if (box)
    {
        const int32_t e = first >= 0 && first < kLodRecordCount ? levelCaches[size_t(first)].slots[0].voxelEdge : 1;
        if (e > 0 && (box->minX % e || box->minY % e || box->minZ % e))
            KE_LOG_WARN("Low corner ({}, {}, {}) of the input aabb is not aligned to voxel boundary ({})", box->minX,
                        box->minY, box->minZ, e);
        if (e > 0 && (box->maxX % e || box->maxY % e || box->maxZ % e))
            KE_LOG_WARN("Upper corner ({}, {}, {}) of the input aabb is not aligned to voxel boundary (({})",
                        box->maxX, box->maxY, box->maxZ, e);
        VLod* volumeLod = volume->GetLodChecked(uint32_t(std::max(first, 0)));
        const int32_t s = volumeLod ? volumeLod->GetBtShift() : 3;
        const int64_t longest = std::max({int64_t(box->maxX) - box->minX, int64_t(box->maxY) - box->minY,
                                          int64_t(box->maxZ) - box->minZ});
        AABB3i parts[64];
        const int n = SplitBoxGrid(*box, {s, s, s}, longest < 2048 ? 1 : 2, parts);
        std::vector<GridBox> dc;
        GridBox ends;
        ends.maxX = ends.maxY = ends.maxZ = INT64_MIN;
        for (int k = 0; k < n; ++k)
        {
            const GridBox& b = dc.emplace_back(GridBox::Scaled(parts[k], 1, 1, 1));
            ends.maxX = std::max(ends.maxX, b.maxX), ends.maxY = std::max(ends.maxY, b.maxY);
            ends.maxZ = std::max(ends.maxZ, b.maxZ);
        }
        return RunParts(dc, [&](const GridBox& part) {
            return Pass(attribute, volume, first, last, Region::Dc, part, ends, removeEmpty, next);
        });
    }

    ke::ThreadPools* pools = ke::ThreadPools::Global();
    const uint32_t workers = pools ? pools->GetPool(false).GetThreadCount() : 1;
    int l = 0;
    // Over the split level's cells with data below it: after edits and
    // before a LOD rebuild its BTs do not cover the finer levels' new content.
    const std::vector<GridBox> cells = ContentParts(attribute, l, workers, GridBox::Scaled(kAllSpaceMarker, 1, 1, 1));
    // Without a level that gives every worker a BT, one whole pass cleans
    // the layer; the marker alone would visit nothing.
    if (l == 0)
        return Pass(attribute, volume, first, last, Region::Whole, {}, {}, removeEmpty, next);
    HiddenVoxelCounts result = RunParts(cells, [&](const GridBox& part) {
        return Pass(attribute, volume, first, std::min(l, last), Region::Cells, part, {}, removeEmpty, next);
    });
    if (result.cleared >= 0 && l + 1 <= last)
        result += Pass(attribute, volume, l + 1, last, Region::Whole, {}, {}, removeEmpty, next);
    return result;
}

_KvVPlotterHead::HiddenVoxelCounts _KvVPlotterHead::RemoveHiddenVoxelsInLayers(LodRange range, const int* layers,
                                                                               int layerCount, bool includeMasks,
                                                                               bool useSurfaceLod, const AABB3i* box,
                                                                               bool removeEmpty, int bindNext)
{
    std::vector<int> indices;
    if (layers)
        indices.assign(layers, layers + std::max(layerCount, 0));
    else
        for (int slot : {6, 11, 31, 34})
            indices.push_back(slotLayer[size_t(slot)]);
    if (includeMasks && layerManager)
        for (const auto& mask : KE_VOLUME_MAT::g_BaseMatTable.ResolveMaskLayers(*layerManager, 0))
            if (mask.layerIndex >= 0)
                indices.push_back(mask.layerIndex);
    HiddenVoxelCounts sum;
    for (int index : indices)
    {
        const HiddenVoxelCounts r = RemoveHiddenVoxels(range, index, useSurfaceLod, box, removeEmpty, bindNext);
        if (r.cleared >= 0)
            sum += r;
    }
    return sum;
}
