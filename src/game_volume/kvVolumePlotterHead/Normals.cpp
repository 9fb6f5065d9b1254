// _KvVPlotterHead::GenNormals: the level-0 normals of "rend/n16" from the
// empty face neighbours of every voxel that carries a value in the first
// present source layer.

#include "Core/System/Log.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::MortonSlotTable;
using ke::database::VLod;

namespace
{
constexpr int kNormalSlot = 11;

// A source layer: its BT extent and the per-axis factors that turn a DC box
// into its cells, in database order (x, then the stored second and third
// axes). The 16-bit colour layer stores voxel (x, y, z) at (x, z, y).
struct NormalSource
{
    int slot;
    uint32_t bits;
    KvVec3i extent;
    KvVec3i factor;
    bool exchangeYZ;
};

constexpr NormalSource kSources[] = {
    {6, 32, {4, 2, 2}, {2, 4, 4}, false},
    {5, 16, {4, 4, 2}, {2, 2, 4}, true},
    {4, 8, {4, 4, 4}, {2, 2, 2}, false},
    {0, 1, {8, 8, 8}, {1, 1, 1}, false},
};

bool HoldsBts(ILayer* layer)
{
    if (!layer)
        return false;
    for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
        if (layer->GetLod(l)->GetBtCount() != 0)
            return true;
    return false;
}

// Whether the value at Morton slot n of a raw BT of the width is present.
bool ValueAt(const uint8_t* bt, uint32_t bits, uint32_t n)
{
    switch (bits)
    {
    case 32:
    {
        uint32_t w;
        std::memcpy(&w, bt + 4 * n, 4);
        return w != 0;
    }
    case 16:
    {
        uint16_t w;
        std::memcpy(&w, bt + 2 * n, 2);
        return w != 0;
    }
    case 8: return bt[n] != 0;
    default: return ((bt[n >> 3] >> (n & 7)) & 1) != 0;
    }
}

// The face neighbours of the voxels of one volume BT at a time: for each
// of the six directions (-x, +x, -y, +y, -z, +z), which voxels have that
// neighbour set, as z slices made from the BT and the six across its faces.
// It reads what EstimateVoxelNormal reads of those neighbours one by one.
class FaceNeighbours
{
public:
    explicit FaceNeighbours(ke::database::VoxelReader& volume) : m_volume(volume) {}

    // The sum of the directions to the empty face neighbours of the voxel
    // of the volume's level that holds p.
    KvVec3i EmptySum(const CellPos& p)
    {
        VLod& level = m_volume.Lod();
        const CellPos cell = level.CellOf(p);
        if (!m_loaded || !(cell == m_cell))
            Load(cell);
        const int32_t s = level.GetVoxelShift();
        const uint64_t bit = uint64_t(1) << (((p.x >> s) & 7) + 8 * ((p.y >> s) & 7));
        const int z = (p.z >> s) & 7;
        KvVec3i sum{0, 0, 0};
        for (int dir = 0; dir < 6; ++dir)
            if (!(m_set[dir][z] & bit))
                sum[dir >> 1] += (dir & 1) ? 1 : -1;
        return sum;
    }

    // The set voxels of the volume BT at cell with an empty face neighbour,
    // slice z.
    uint64_t Exposed(const CellPos& cell, int z)
    {
        if (!m_loaded || !(cell == m_cell))
            Load(cell);
        uint64_t allSet = ~uint64_t(0);
        for (int dir = 0; dir < 6; ++dir)
            allSet &= m_set[dir][z];
        return m_own[z] & ~allSet;
    }

private:
    void Load(const CellPos& cell)
    {
        const auto slicesOf = [this](const CellPos& c, uint64_t slices[8]) {
            if (const uint8_t* bt = m_volume.Bt(c))
                ke::database::BtToSlices(bt, slices);
            else
                std::fill(slices, slices + 8, 0);
        };
        slicesOf(cell, m_own);
        for (int dir = 0; dir < 6; ++dir)
        {
            const int axis = dir >> 1;
            const bool up = (dir & 1) != 0;
            CellPos across = cell;
            (axis == 0 ? across.x : axis == 1 ? across.y : across.z) += up ? 1 : -1;
            uint64_t slices[8];
            slicesOf(across, slices);
            for (int z = 0; z < 8; ++z)
                m_set[dir][z] = ke::database::NeighbourSlice(m_own, slices, axis, up, z);
        }
        m_cell = cell;
        m_loaded = true;
    }

    ke::database::VoxelReader& m_volume;
    CellPos m_cell;
    bool m_loaded = false;
    uint64_t m_own[8];
    uint64_t m_set[6][8];
};

// EstimateVoxelNormal of the six faces for the voxel at p (edge 2^shift)
// through the BT-wide neighbours; voxels at the ends of the coordinates,
// whose neighbours there count as filled, go voxel by voxel.
KvVec3f FaceNormal(FaceNeighbours& faces, ke::database::VoxelReader& volume, int32_t shift, const CellPos& p)
{
    const int64_t edge = int64_t(1) << shift;
    const auto within = [edge](int32_t v) { return int64_t(v) - edge >= INT32_MIN + 1 && int64_t(v) + edge < INT32_MAX; };
    if (shift != volume.Lod().GetVoxelShift() || !within(p.x) || !within(p.y) || !within(p.z))
        return EstimateVoxelNormal(volume, shift, {p.x, p.y, p.z}, false);
    const KvVec3i sum = faces.EmptySum(p);
    if (sum == KvVec3i{0, 0, 0})
        return {0.0f, 0.0f, 0.0f};
    const KvVec3f f = KvVecCast<float>(sum);
    return f / KvLength(f);
}
} // namespace

bool _KvVPlotterHead::GenNormals(const AABB3i* box, bool genLods, AABB3i* written)
{
    ILayer* normals = layerManager ? layerManager->GetLayerChecked(slotLayer[kNormalSlot]) : nullptr;
    VLod* target = normals ? normals->GetLodChecked(0) : nullptr;
    if (!target)
    {
        kvOut.SetMsgType(kvMsgRed).WriteStr("Error: N16 layer not initialized\n").SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KvVPlotterHead::GenNormals: N16 layer not initialized");
        return false;
    }
    const NormalSource* source = nullptr;
    ILayer* sourceLayer = nullptr;
    for (const NormalSource& s : kSources)
    {
        ILayer* layer = layerManager->GetLayerChecked(slotLayer[size_t(s.slot)]);
        if (HoldsBts(layer))
        {
            source = &s;
            sourceLayer = layer;
            break;
        }
    }
    Pen& pen = levelCaches[0];
    VLod* lod = sourceLayer ? sourceLayer->GetLodChecked(0) : nullptr;
    // The estimate reads the occupancy of level 0 through the first pen.
    if (!lod || !pen.Lod(Pen::kVolumeSlot))
        return false;

    AABB3i done;
    done.InitEmpty(true);
    const int32_t v = lod->GetVoxelShift();
    const KvVec3i e = source->extent;
    ke::database::VoxelReader volume(*pen.Lod(Pen::kVolumeSlot));
    FaceNeighbours faces(volume);
    auto walk = [&](ke::database::ReadBtIterator it) {
        for (; it.IsValid(); it.Next())
        {
            if (!it.HasBt() || it.IsEmpty())
                continue;
            const uint8_t* bt = it.GetBt();
            const CellPos c = it.GetBtPosition();
            const auto write = [&](const CellPos& p, const KvVec3f& normal) {
                if (std::max({std::abs(normal.x), std::abs(normal.y), std::abs(normal.z)}) <= 0.0f)
                    return;
                target->SetVoxelAttr16({p.x, p.z, p.y}, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(normal));
                const int32_t edge = 1 << v;
                done.Extend({p.x, p.y, p.z, p.x + edge, p.y + edge, p.z + edge});
            };
            // A volume source is its own occupancy: only its voxels with an
            // empty face neighbour can get a normal.
            if (lod == &volume.Lod() && pen.VoxelShift() == v)
            {
                for (int32_t k = 0; k < 8; ++k)
                    for (uint64_t bits = faces.Exposed(c, k); bits != 0; bits &= bits - 1)
                    {
                        const int32_t i = std::countr_zero(bits) & 7, j = std::countr_zero(bits) >> 3;
                        const CellPos p{int32_t((int64_t(c.x) * 8 + i) << v), int32_t((int64_t(c.y) * 8 + j) << v),
                                        int32_t((int64_t(c.z) * 8 + k) << v)};
                        write(p, FaceNormal(faces, volume, v, p));
                    }
                continue;
            }
            for (int32_t k = 0; k < e.z; ++k)
                for (int32_t j = 0; j < e.y; ++j)
                    for (int32_t i = 0; i < e.x; ++i)
                    {
                        const uint32_t n = MortonSlotTable[size_t(i)] + MortonSlotTable[64 + size_t(j)] +
                                           MortonSlotTable[128 + size_t(k)];
                        if (!ValueAt(bt, source->bits, n))
                            continue;
                        const int32_t dx = int32_t((int64_t(c.x) * e.x + i) << v);
                        const int32_t dy = int32_t((int64_t(c.y) * e.y + j) << v);
                        const int32_t dz = int32_t((int64_t(c.z) * e.z + k) << v);
                        const CellPos p = source->exchangeYZ ? CellPos{dx, dz, dy} : CellPos{dx, dy, dz};
                        write(p, FaceNormal(faces, volume, pen.VoxelShift(), p));
                    }
        }
    };
    if (box)
    {
        AABB3i b = *box;
        if (source->exchangeYZ)
        {
            std::swap(b.minY, b.minZ);
            std::swap(b.maxY, b.maxZ);
        }
        ke::database::GridBox cells =
            ke::database::GridBox::Scaled(b, source->factor.x, source->factor.y, source->factor.z);
        cells.AlignToStep(lod->GetBtEdge64());
        walk(lod->ReadBtIteratorAabb(cells, false));
    }
    else
        walk(lod->ReadBtIteratorAll(false));

    if (done.IsValid(true))
    {
        done.AlignToStep(target->GetBtEdge64());
        RemoveHiddenVoxels({0, 0}, slotLayer[kNormalSlot], false, &done, true, 1);
        if (genLods)
        {
            SpatialList list;
            list.type = SpatialList::BOX_LIST;
            list.Add(done);
            GenLODs(slotLayer[kNormalSlot], 0, int(normals->GetLodCount()) - 1, true, &list, false, 0);
        }
    }
    if (written)
        *written = done;
    return true;
}
