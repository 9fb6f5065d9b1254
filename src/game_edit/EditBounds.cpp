#include "game_edit/EditBounds.h"

#include "ke_raytrace/KvVoxelEditApply.h"

void KvEditBounds::Reset()
{
    id = -1;
    count = 1;
    for (AABB3i& box : boxes)
        box.InitEmpty(true);
}

void ProcessEditBounds(const KvEditBounds& bounds, _KvVPlotterHead& head, int /*level*/)
{
    if (head.lodRecordCount < 2)
        return;
    // The volume changed where voxels changed or went; the colours where
    // attributes changed. The edit application rebuilds both from the
    // head's finest levels, which is what the cache's level -1 asks.
    KvVoxelEdit edit;
    edit.editBox = bounds.boxes[1];
    edit.editBox.Extend(bounds.boxes[2]);
    edit.colourBox = bounds.boxes[0];
    KvVoxelEditApply::RegenerateLODs(edit, head, head.slotLayer[_KvVPlotterHead::Pen::kColor32Slot]);
}
