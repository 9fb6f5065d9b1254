#pragma once

// KvEditBounds: the boxes of one edit of a plotter head's volume, handed to
// the consumer that rebuilds what depends on the edited region. Fields in
// order: the head's id, a count, five boxes (DC, exclusive max; empty: min
// INT_MAX, max INT_MIN). An edit cache fills box 0 with the attribute
// changes, box 1 with the volume changes, box 2 with the removed voxels.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <array>
#include <cstdint>

struct KvEditBounds
{
    int32_t id = -1;
    int16_t count = 1;
    std::array<AABB3i, 5> boxes;

    KvEditBounds() { Reset(); }
    // Id -1, count 1, every box empty.
    void Reset();
};

// The hand-over of an edit: the edit application (KvVoxelEditApply)
// rebuilds the head's levels of detail of "volume" inside boxes 1 and 2 and
// of "rend/color32" inside box 0 (or, without it, the volume's box), from
// the head's finest levels; the instant-edit cache passes level -1 for
// that. Runs on the thread that flushed.
void ProcessEditBounds(const KvEditBounds& bounds, _KvVPlotterHead& head, int level);
