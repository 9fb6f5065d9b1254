/*
 * Turns the boxes of a finished voxel edit into rebuild calls on the plotter head and then into
 * two invalidation calls. The constructor runs the two steps in that order, so a cache that
 * refills after its notice can read levels that are already rebuilt. Both steps take layers,
 * levels and the voxel edge from the head's first level record, which must therefore exist.
 * Nothing is kept between calls: the effects go to the head and to the owner's hooks.
 */
#include "ke_raytrace/KvVoxelEditApply.h"

#include "kv_t/Geometry.h"

using ke::database::ILayer;

namespace
{
bool IsVolume(const AABB3i& b) { return b.minX < b.maxX && b.minY < b.maxY && b.minZ < b.maxZ; }

// The comparisons are strict, so boxes that share just a face do not overlap: x ranges 0 to 8 and
// 8 to 16 fail at 8 < 8.
bool Overlaps(const AABB3i& a, const AABB3i& b)
{
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY && a.minZ < b.maxZ &&
           b.minZ < a.maxZ;
}

int LastLevel(_KvVPlotterHead& head, int layerIndex)
{
    ILayer* layer = head.layerManager ? head.layerManager->GetLayerChecked(layerIndex) : nullptr;
    return layer ? int(layer->GetLodCount()) - 1 : -1;
}

void RebuildSlot(_KvVPlotterHead& head, int slot, const AABB3i& box, bool clear)
{
    const _KvVPlotterHead::SlotLod& s = head.levelCaches[0].slots[size_t(slot)];
    head.GenLODsInBox(s.layerIndex, s.lodIndex, LastLevel(head, s.layerIndex), clear, &box, false, 0);
}

// The colour layer starts at the level of the first-record slot that holds it.
void RebuildColour(_KvVPlotterHead& head, int layerIndex, const AABB3i& box)
{
    // Level 0 stands when no slot of the first record holds the layer.
    int from = 0;
    for (const _KvVPlotterHead::SlotLod& s : head.levelCaches[0].slots)
        if (s.layer && s.layerIndex == layerIndex)
        {
            from = s.lodIndex;
            break;
        }
    head.GenLODsInBox(layerIndex, from, LastLevel(head, layerIndex), true, &box, false, 0);
}

bool HasData(_KvVPlotterHead& head, int slot)
{
    const _KvVPlotterHead::SlotLod& s = head.levelCaches[0].slots[size_t(slot)];
    return s.layer && s.lod && s.lod->GetBtCount() > 0;
}
} // namespace

KvVoxelEditApply::KvVoxelEditApply(KvVoxelEditOwner& owner, const KvVoxelEdit& edit, _KvVPlotterHead& head,
                                   int colourLayerIndex)
{
    RegenerateLODs(edit, head, colourLayerIndex);
    NotifyCaches(owner, edit, head);
}

void KvVoxelEditApply::RegenerateLODs(const KvVoxelEdit& edit, _KvVPlotterHead& head, int colourLayerIndex)
{
    const _KvVPlotterHead::Pen& record = head.levelCaches[0];
    bool colourDone = false;
    auto volumeActions = [&](const AABB3i& region, bool clear) {
        RebuildSlot(head, 0, region, clear);
        if (colourLayerIndex != -1)
        {
            // Without a colour box of its own, the colour layer follows the volume's region.
            RebuildColour(head, colourLayerIndex, IsVolume(edit.colourBox) ? edit.colourBox : region);
            colourDone = true;
        }
        if (edit.removeHidden)
        {
            const int layers[2] = {head.slotLayer[6], head.slotLayer[11]};
            // Widening by one voxel edge also takes in the voxels that border the region.
            const AABB3i grown = region.Grown(record.slots[0].voxelEdge);
            head.RemoveHiddenVoxelsInLayers({record.lodIndex, record.lodIndex}, layers, 2, false, false, &grown,
                                            false, 1);
        }
    };
    if (IsVolume(edit.editBox))
    {
        AABB3i region = edit.editBox;
        if (IsVolume(edit.volumeBox) && Overlaps(edit.editBox, edit.volumeBox))
            region.Extend(edit.volumeBox);
        volumeActions(region, true);
    }
    else if (IsVolume(edit.volumeBox))
        volumeActions(edit.volumeBox, false);

    // Colour changed without any volume change is handled here; colourDone keeps the layer from
    // being rebuilt twice.
    if (colourLayerIndex != -1 && IsVolume(edit.colourBox) && !colourDone)
        RebuildColour(head, colourLayerIndex, edit.colourBox);

    // An untouched box has minX INT32_MAX and maxX INT32_MIN and fails this test, which leaves
    // slot 11 to the normal box alone.
    if (edit.otherBox.minX <= edit.otherBox.maxX)
    {
        for (int slot : {5, 6})
            if (HasData(head, slot))
                RebuildSlot(head, slot, edit.otherBox, false);
        if (HasData(head, 11))
            RebuildSlot(head, 11, IsVolume(edit.normalBox) ? edit.normalBox : edit.otherBox, false);
    }
    else if (IsVolume(edit.normalBox) && record.slots[11].layer)
        RebuildSlot(head, 11, edit.normalBox, false);
}

void KvVoxelEditApply::NotifyCaches(KvVoxelEditOwner& owner, const KvVoxelEdit& edit, _KvVPlotterHead& head)
{
    // An untouched edit box is a valid start: its reversed limits give way to those of the first
    // box joined to it.
    AABB3i u = edit.editBox;
    for (const AABB3i* b : {&edit.volumeBox, &edit.otherBox, &edit.colourBox})
        if (b->minX <= b->maxX)
            u.Extend(*b);
    if (!IsVolume(u))
        return;
    u.AlignToStep(head.levelCaches[0].slots[0].voxelEdge);
    // A shift by 64 or more, or a negative one, would be undefined.
    const uint64_t mask = edit.entityIndex >= 0 && edit.entityIndex < 64 ? uint64_t(1) << edit.entityIndex : 0;
    if (mask == 0)
        return;
    // Calling an empty std::function throws, hence the tests. The two hooks take mask and kind in
    // opposite order, and a swap would still compile because both are integers.
    if (owner.invalidatePhysics)
        owner.invalidatePhysics(u, mask, 3);
    if (owner.invalidateRenderer)
        owner.invalidateRenderer(u, 2, mask);
}
