// The weighted LOD rebuilds of "rend/color32" (C32) and "rend/n16" (N16):
// each voxel of level L averages its eight children in level L - 1, the
// children weighted by how far their normals face a reference direction:
// the normal of the brightest colour child (brightness method) or the
// outward gradient of the occupancy density (gradient method). A weight
// never falls below 0.01, so no child is dropped; a reference of zero
// length gives the plain average.

#include "Core/System/Log.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::ReadBtHandle;
using ke::database::VLod;
using ke::database::VoxelReader;
using N16 = KE_SAMPLE_ATTR::_N16Sample;

namespace
{
constexpr int kColor32Slot = 6;
constexpr int kNormal16Slot = 11;

std::atomic<KvDebugDrawSink*> g_lineSink{nullptr};

// The eight child values of the voxel at p, in slot order, from the BT of
// the finer level that holds them; false when all are absent.
template <class T>
bool ReadChildren(VLod& finer, const CellPos& p, T out[8])
{
    const KvLodAddress a{uint32_t(sizeof(T) * 8)};
    ReadBtHandle& h = finer.GetCachedBtForRead(a.BtCell(p, finer.GetBtShift()));
    if (!h.HasBt())
        return false;
    const uint32_t first = a.Slot(a.DatabasePosition(p), finer.GetVoxelShift());
    std::memcpy(out, h.GetBt() + sizeof(T) * first, sizeof(T) * 8);
    for (int c = 0; c < 8; ++c)
        if (out[c] != 0)
            return true;
    return false;
}

// The volume of the finer level's pen, when it has one, read by the
// estimates of the voxels that have no N16 code.
struct FinerVolume
{
    std::optional<VoxelReader> reader;
    int32_t shift = 0;

    explicit FinerVolume(_KvVPlotterHead::Pen* pen)
    {
        if (VLod* lod = pen ? pen->Lod(_KvVPlotterHead::Pen::kVolumeSlot) : nullptr)
        {
            reader.emplace(*lod);
            shift = pen->VoxelShift();
        }
    }
};

// The normal of the finer voxel at q: its N16 code, or without one the
// direction to its empty neighbours (all 26) in the pen of that level.
KvVec3f FinerNormal(VLod* normals, FinerVolume& volume, const CellPos& q)
{
    const uint16_t w = normals ? normals->GetVoxelAttr16({q.x, q.z, q.y}, 0) : 0;
    if (w != 0)
        return N16::DecodeNormal(w);
    if (volume.reader)
        return EstimateVoxelNormal(*volume.reader, volume.shift, {q.x, q.y, q.z}, true);
    return {0.0f, 0.0f, 0.0f};
}

float Weight(const KvVec3f& n, const KvVec3f* reference)
{
    return reference ? std::max(KvDot(n, *reference), 0.01f) : 1.0f;
}

// The weighted mean direction of the non-zero codes, or the plain mean when
// the weighted one has no length; 0 (leave the voxel) when neither has.
uint16_t AverageNormals(const uint16_t codes[8], const KvVec3f* reference)
{
    for (const KvVec3f* r : {reference, static_cast<const KvVec3f*>(nullptr)})
    {
        KvVec3f sum{0.0f, 0.0f, 0.0f};
        for (int c = 0; c < 8; ++c)
            if (codes[c] != 0)
            {
                const KvVec3f n = N16::DecodeNormal(codes[c]);
                sum += n * Weight(n, r);
            }
        const float length = KvLength(sum);
        if (length > 0.0f && std::isfinite(length))
            return N16::EncodeNormal(sum / length);
        if (!r)
            break;
    }
    return 0;
}

// The weighted mean colour of the non-zero C32 children at p (children of
// the finer level's voxels, 32-bit child order), never 0.
uint32_t AverageColours(const uint32_t codes[8], const CellPos& p, int32_t v, VLod* normals, FinerVolume& volume,
                        const KvVec3f* reference)
{
    const KvLodAddress a{32};
    KvVec3f sum{0.0f, 0.0f, 0.0f};
    float weights = 0.0f;
    for (int c = 0; c < 8; ++c)
    {
        if (codes[c] == 0)
            continue;
        float w = 1.0f;
        if (reference)
        {
            const KvVec3i o = a.ChildOffset(c);
            w = Weight(FinerNormal(normals, volume, {p.x + (o.x << v), p.y + (o.y << v), p.z + (o.z << v)}), reference);
        }
        const auto rgb = UnpackVec3_11_11_10(codes[c]);
        sum += KvVec3f{rgb[0], rgb[1], rgb[2]} * w;
        weights += w;
    }
    return KvEncodeC32(sum / weights);
}

// The share of set voxels in the occupancy cells, kept for the last cell of
// each parity: neighbouring voxels read the same 2 x 2 x 2 cells.
class OccupancyDensities
{
public:
    explicit OccupancyDensities(VLod& occupancy) : m_handle(occupancy.GetBtForRead({0, 0, 0})) {}

    float At(CellPos cell)
    {
        Entry& e = m_entries[size_t((cell.x & 1) | (cell.y & 1) << 1 | (cell.z & 1) << 2)];
        if (!e.known || !(e.cell == cell))
        {
            m_handle.Seek(cell);
            e.density = m_handle.HasBt() ? float(ke::database::PopCountBytes(m_handle.GetBt(), 64)) * 0.001953125f : 0.0f;
            e.cell = cell;
            e.known = true;
        }
        return e.density;
    }

private:
    struct Entry
    {
        CellPos cell;
        float density = 0.0f;
        bool known = false;
    };
    ReadBtHandle m_handle;
    std::array<Entry, 8> m_entries;
};

bool IsNormalKind(ILayer& layer) { return layer.GetLodGenMethod() == 22; }

// The level made when missing (levels are added in turn); false when it
// cannot be, and added set when it had to be.
bool EnsureLevel(ILayer& layer, int level, bool& added)
{
    if (layer.GetLodChecked(uint32_t(level)))
        return true;
    while (layer.GetLodCount() <= uint32_t(level) && _KvVPlotterHead::CanAddLevel(layer))
        layer.AddNextLod();
    added = true;
    return layer.GetLodChecked(uint32_t(level)) != nullptr;
}
} // namespace

void KvSetDebugDrawSink(KvDebugDrawSink* sink) { g_lineSink = sink; }
KvDebugDrawSink* KvGetDebugDrawSink() { return g_lineSink; }

_KvVPlotterHead::SpatialList _KvVPlotterHead::WholeSpaceAsBox(const SpatialList& list)
{
    if (list.type == SpatialList::BOX_LIST)
        return list;
    SpatialList whole;
    whole.type = SpatialList::BOX_LIST;
    whole.Add({INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX});
    return whole;
}

int _KvVPlotterHead::GenLODsBrightnessInBox(int fromLevel, int toLevel, bool clear, const AABB3i* box)
{
    SpatialList list;
    if (box)
    {
        list.type = SpatialList::BOX_LIST;
        list.Add(*box);
    }
    return GenLODsBrightness(fromLevel, toLevel, clear, list);
}

int _KvVPlotterHead::GenLODsBrightness(int fromLevel, int toLevel, bool clear, const SpatialList& callerList)
{
    ILayer* colours = layerManager ? layerManager->GetLayerChecked(slotLayer[kColor32Slot]) : nullptr;
    ILayer* normals = layerManager ? layerManager->GetLayerChecked(slotLayer[kNormal16Slot]) : nullptr;
    if (!colours || !normals)
        return -3;
    // Whole space is one box, so that what a clear removes is rebuilt.
    SpatialList list = WholeSpaceAsBox(callerList);
    const int depth = averageRadius > 0.0f ? 1 : averageDepth;
    // Counted in 64 bits: a script's fromLevel may be INT_MAX.
    for (int64_t next = int64_t(fromLevel) + 1; next <= toLevel; ++next)
    {
        const int i = int(next);
        for (ILayer* layer : {colours, normals})
        {
            if (!layer->GetLodChecked(uint32_t(i - 1)))
                return -2;
            bool added = false;
            if (!EnsureLevel(*layer, i, added))
                return -4;
            if (added)
                clear = false;
            for (AABB3i& b : list.boxes)
                b.AlignToStep(layer->GetLod(uint32_t(i))->GetBtEdge64());
            list.Merge();
            if (clear)
                for (const AABB3i& b : list.boxes)
                    _ClearLodInBox(layer, i, b);
        }
        CalcLodBrightnessWeightedAverage(slotLayer[kNormal16Slot], i, depth, list);
        CalcLodBrightnessWeightedAverage(slotLayer[kColor32Slot], i, depth, list);
    }
    return 0;
}

int _KvVPlotterHead::CalcLodBrightnessWeightedAverage(int layerIndex, int level, int /*depth*/,
                                                      const SpatialList& list)
{
    if (list.type != SpatialList::BOX_LIST)
    {
        KE_LOG_ERROR("_KvVPlotterHead::CalcLodBrightnessWeightedAverage: only a box list can be averaged");
        return -1;
    }
    if (list.boxes.empty())
        return 0;
    ILayer* layer = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    ILayer* colours = layerManager ? layerManager->GetLayerChecked(slotLayer[kColor32Slot]) : nullptr;
    ILayer* normals = layerManager ? layerManager->GetLayerChecked(slotLayer[kNormal16Slot]) : nullptr;
    VLod* target = layer && level >= 1 ? layer->GetLodChecked(uint32_t(level)) : nullptr;
    VLod* finer = target ? layer->GetLodChecked(uint32_t(level - 1)) : nullptr;
    if (!finer)
        return -1;
    // Without colours below, no voxel has a reference normal.
    VLod* colourFiner = colours ? colours->GetLodChecked(uint32_t(level - 1)) : nullptr;
    VLod* normalFiner = normals ? normals->GetLodChecked(uint32_t(level - 1)) : nullptr;
    Pen* pen = level - 1 < kLodRecordCount ? &levelCaches[size_t(level - 1)] : nullptr;
    const bool normalVariant = IsNormalKind(*layer);
    const int32_t v = finer->GetVoxelShift();
    const KvLodAddress c32{32};
    FinerVolume volume(pen);

    KvWalkTargetLevel(*target, normalVariant ? 16 : 32, list, [&](const CellPos& p, const AABB3i&) {
        uint32_t colourCodes[8];
        KvVec3f reference{0.0f, 0.0f, 0.0f};
        const bool hasColours = colourFiner && ReadChildren(*colourFiner, p, colourCodes);
        if (hasColours)
        {
            int best = 0;
            float brightness = 0.0f;
            for (int c = 0; c < 8; ++c)
                if (colourCodes[c] != 0 && KvBrightnessC32(colourCodes[c]) > brightness)
                {
                    best = c;
                    brightness = KvBrightnessC32(colourCodes[c]);
                }
            const KvVec3i o = c32.ChildOffset(best);
            reference = FinerNormal(normalFiner, volume, {p.x + (o.x << v), p.y + (o.y << v), p.z + (o.z << v)});
        }
        if (normalVariant)
        {
            uint16_t codes[8];
            if (!ReadChildren(*finer, p, codes))
                return;
            if (const uint16_t code = AverageNormals(codes, hasColours ? &reference : nullptr))
                target->SetVoxelAttr16({p.x, p.z, p.y}, code);
        }
        else if (hasColours)
            target->SetVoxelAttr32(p, AverageColours(colourCodes, p, v, normalFiner, volume, &reference));
    });
    return 0;
}

int _KvVPlotterHead::CalcLodGradientWeightedAverage(int layerIndex, int level, int /*depth*/,
                                                    const SpatialList& list)
{
    if (list.type != SpatialList::BOX_LIST)
    {
        KE_LOG_ERROR("_KvVPlotterHead::CalcLodGradientWeightedAverage: only a box list can be averaged");
        return -1;
    }
    if (list.boxes.empty())
        return 0;
    ILayer* layer = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    ILayer* volume = layerManager ? layerManager->GetLayerChecked(slotLayer[0]) : nullptr;
    ILayer* normals = layerManager ? layerManager->GetLayerChecked(slotLayer[kNormal16Slot]) : nullptr;
    VLod* target = layer && level >= 1 ? layer->GetLodChecked(uint32_t(level)) : nullptr;
    VLod* finer = target ? layer->GetLodChecked(uint32_t(level - 1)) : nullptr;
    VLod* occupancy = volume && level >= 1 ? volume->GetLodChecked(uint32_t(level - 1)) : nullptr;
    if (!finer || !occupancy)
        return -1;
    VLod* normalFiner = normals ? normals->GetLodChecked(uint32_t(level - 1)) : nullptr;
    Pen* pen = level - 1 < kLodRecordCount ? &levelCaches[size_t(level - 1)] : nullptr;
    const bool normalVariant = IsNormalKind(*layer);
    const int32_t v = finer->GetVoxelShift();
    const int32_t so = occupancy->GetBtShift();
    const int64_t cellEdge = int64_t(1) << so, half = cellEdge / 2;
    OccupancyDensities densities(*occupancy);
    FinerVolume finerVolume(pen);

    KvWalkTargetLevel(*target, normalVariant ? 16 : 32, list, [&](const CellPos& p, const AABB3i&) {
        uint16_t normalCodes[8];
        uint32_t colourCodes[8];
        if (normalVariant ? !ReadChildren(*finer, p, normalCodes) : !ReadChildren(*finer, p, colourCodes))
            return;
        // Density of the occupancy cells around the voxel's centre, [z][y][x]
        // with 0 the lower cell along each axis.
        const int64_t pos[3] = {p.x, p.y, p.z};
        int32_t lower[3];
        float t[3];
        for (int a = 0; a < 3; ++a)
        {
            lower[a] = int32_t((pos[a] - half) >> so);
            const int64_t centre = (int64_t(lower[a]) << so) + half;
            t[a] = float(pos[a] + (int64_t(1) << v) - centre) / float(cellEdge);
        }
        float d[2][2][2];
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                    d[k][j][i] = densities.At({lower[0] + i, lower[1] + j, lower[2] + k});
        const auto density = [&](float tx, float ty, float tz) {
            float yz[2][2];
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 2; ++j)
                    yz[k][j] = d[k][j][0] * (1.0f - tx) + d[k][j][1] * tx;
            const float z0 = yz[0][0] * (1.0f - ty) + yz[0][1] * ty;
            const float z1 = yz[1][0] * (1.0f - ty) + yz[1][1] * ty;
            return z0 * (1.0f - tz) + z1 * tz;
        };
        const float d0 = density(t[0], t[1], t[2]);
        KvVec3f g{d0 - density(t[0] + 0.1f, t[1], t[2]), d0 - density(t[0], t[1] + 0.1f, t[2]),
                  d0 - density(t[0], t[1], t[2] + 0.1f)};
        const float length = KvLength(g);
        // Equal densities all round give no direction: the plain average.
        const bool directed = length > 0.0f && std::isfinite(length);
        if (directed)
            g = g / length;
        if (normalVariant)
        {
            if (const uint16_t code = AverageNormals(normalCodes, directed ? &g : nullptr))
                target->SetVoxelAttr16({p.x, p.z, p.y}, code);
            return;
        }
        if (KvDebugDrawSink* sink = g_lineSink.load())
        {
            const float from[3] = {float(p.x), float(p.y), float(p.z)};
            const float reach = 3.0f * float(int64_t(1) << target->GetVoxelShift());
            const float to[3] = {from[0] + reach * g.x, from[1] + reach * g.y, from[2] + reach * g.z};
            const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
            sink->DrawLine(from, to, red, red, 1.0f, 1000);
        }
        target->SetVoxelAttr32(p, AverageColours(colourCodes, p, v, normalFiner, finerVolume, directed ? &g : nullptr));
    });
    return 0;
}
