#include "game_edit/EditBounds.h"

void KvEditBounds::Reset()
{
    id = -1;
    count = 1;
    for (AABB3i& box : boxes)
        box.InitEmpty(true);
}

void ProcessEditBounds(const KvEditBounds& bounds, _KvVPlotterHead& head, int level)
{
    const int from = level < 0 ? 0 : level;
    const int to = head.lodRecordCount - 1;
    if (to <= from)
        return;
    const auto rebuild = [&](int slot, AABB3i box) {
        if (box.minX >= box.maxX || box.minY >= box.maxY || box.minZ >= box.maxZ || head.slotLayer[size_t(slot)] < 0)
            return;
        head.GenLODsInBox(head.slotLayer[size_t(slot)], from, to, true, &box, false, 0);
    };
    AABB3i volume = bounds.boxes[1];
    volume.Extend(bounds.boxes[2]);
    rebuild(_KvVPlotterHead::Pen::kVolumeSlot, volume);
    rebuild(_KvVPlotterHead::Pen::kColor32Slot, bounds.boxes[0]);
}
