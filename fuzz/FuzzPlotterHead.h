#pragma once

// A plotter head over a fuzzed layer manager, its levels taken from the
// "volume" layer's finest voxel shift (0 without one) and its layers bound
// by name; false when the layers cannot be prepared.

#include "Database/Layer.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"

namespace ke::fuzz
{
inline bool PrepareHeadOnVolume(_KvVPlotterHead& head, _KvRendVolumeSettings& settings,
                                ke::database::LayerManager& manager)
{
    auto* volume = manager.FindLayer("volume", 4);
    head.SetLevels(volume && volume->GetLodCount() > 0 ? volume->GetLod(0)->GetVoxelShift() : 0, 1, 0, -1);
    head.Init(0, &settings, &manager, "");
    return head.PrepareLayers(1) == 0;
}
} // namespace ke::fuzz
