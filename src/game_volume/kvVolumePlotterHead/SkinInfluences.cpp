// The skin influence rule of 128-bit layers: a voxel of the coarser level
// takes the union of its 2 x 2 x 2 children's bones, each with its heaviest
// weight, of which the four heaviest remain. A 128-bit BT holds 2 x 2 x 1
// voxels, so each group spans the two BTs of an even and an odd z cell.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"

#include <map>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::ReadBtIterator;
using ke::database::VLod;

int _KvVPlotterHead::_CalcLodSkinInfluences(int layerIndex, int level, const AABB3i* box)
{
    ILayer* layer = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    if (!layer || level < 1 || level >= lodRecordCount || level >= kLodRecordCount)
        return -1;
    VLod* source = layer->GetLodChecked(uint32_t(level - 1));
    VLod* target = layer->GetLodChecked(uint32_t(level));
    if (!source || !target)
        return -1;
    // The slot of the layer called for, so that every kind-120 layer gets
    // its own levels; its pens must line up with these two levels.
    int slot = -1;
    for (int s = 0; s < kSlotCount && slot < 0; ++s)
        if (slotLayer[size_t(s)] == layerIndex)
            slot = s;
    if (slot < 0)
        return -1;
    Pen& below = levelCaches[size_t(level - 1)];
    Pen& above = levelCaches[size_t(level)];
    if (below.Lod(slot) != source || above.Lod(slot) != target)
        return -1;

    const int64_t f = int64_t(1) << source->GetVoxelShift();
    ReadBtIterator it;
    if (box)
    {
        if (box->maxX < box->minX)
            return 0;
        // In 64 bits: scaled, a box near the ends of the int range reaches
        // past it.
        GridBox cells = GridBox::Scaled(*box, 4, 4, 8);
        cells.AlignToStep(source->GetBtEdge64());
        it = source->ReadBtIteratorAabb(cells, false);
    }
    else
        it = source->ReadBtIteratorAll(false);

    ke::database::ReadBtHandle partner = source->GetBtForRead({0, 0, 0});
    const KvSkinWeights4 empty{};
    for (; it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        // A group is reached from its even z cell, from the odd one only
        // when the even one holds no BT.
        if (c.z & 1)
        {
            partner.Seek({c.x, c.y, c.z - 1});
            if (partner.HasBt())
                continue;
        }
        const int64_t px = int64_t(c.x) * 2 * f, py = int64_t(c.y) * 2 * f, pz = int64_t(c.z & ~1) * f;
        if (box && !(px >= box->minX && px < box->maxX && py >= box->minY && py < box->maxY && pz >= box->minZ &&
                     pz < box->maxZ))
            continue;
        std::map<uint16_t, uint8_t> bones;
        for (int k = 0; k < 8; ++k)
        {
            const CellPos q{int32_t(px + (k & 1) * f), int32_t(py + ((k >> 1) & 1) * f), int32_t(pz + (k >> 2) * f)};
            const KvSkinWeights4 w = below.GetSkinRecord(slot, q, empty);
            for (int e = 0; e < 4 && w.weights[size_t(e)] != 0; ++e)
            {
                uint8_t& heaviest = bones[w.ids[size_t(e)]];
                heaviest = std::max(heaviest, w.weights[size_t(e)]);
            }
        }
        KvSkinWeights4 merged{};
        for (const auto& [id, weight] : bones)
            merged.Insert(id, weight);
        if (merged.weights[0] == 0)
            continue;
        if (const int r = above.SetSkinRecord(slot, {int32_t(px), int32_t(py), int32_t(pz)}, merged); r < 0)
            return r;
    }
    return 0;
}
