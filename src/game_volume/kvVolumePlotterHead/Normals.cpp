// _KvVPlotterHead::GenNormals: the level-0 normals of "rend/n16" from the
// empty face neighbours of every voxel that carries a value in the first
// present source layer.

#include "Core/System/Log.h"
#include "Database/VLod.h"
#include "game_core/ke_raytrace/Box/AABB3iOps.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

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

bool Inside(const AABB3i& b, const CellPos& p)
{
    return p.x >= b.minX && p.x < b.maxX && p.y >= b.minY && p.y < b.maxY && p.z >= b.minZ && p.z < b.maxZ;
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
    auto walk = [&](ke::database::ReadBtIterator it) {
        for (; it.IsValid(); it.Next())
        {
            if (!it.HasBt() || it.IsEmpty())
                continue;
            const uint8_t* bt = it.GetBt();
            const CellPos c = it.GetBtPosition();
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
                        if (box && !Inside(*box, p))
                            continue;
                        const KvVec3f normal = EstimateVoxelNormal(pen, {p.x, p.y, p.z}, false);
                        if (std::max({std::abs(normal.x), std::abs(normal.y), std::abs(normal.z)}) <= 0.0f)
                            continue;
                        target->SetVoxelAttr16({p.x, p.z, p.y}, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(normal));
                        const int32_t edge = 1 << v;
                        done.Extend({p.x, p.y, p.z, p.x + edge, p.y + edge, p.z + edge});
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
        AABB3i cells = AABB3iScaled(b, source->factor.x, source->factor.y, source->factor.z);
        AABB3iAlignToStep(cells, lod->GetBtEdge());
        walk(lod->ReadBtIteratorAabb(cells, false));
    }
    else
        walk(lod->ReadBtIteratorAll(false));

    if (done.IsValid(true))
    {
        AABB3iAlignToStep(done, target->GetBtEdge());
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
