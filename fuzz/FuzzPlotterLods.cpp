// A .kv scene from outside, from memory, through a plotter head: the layers
// prepared by their bare names, the levels of every slot's layer rebuilt by
// its kind's rule and the hidden values of the surface layers cleared. No
// rule may crash on what a file holds; the volume's levels stay the logical
// sum of the level below. Files with many BTs are passed over to keep each
// input quick.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "FuzzKvBytes.h"
#include "FuzzPlotterHead.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

namespace
{
constexpr uint64_t kMostBts = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto manager = ke::fuzz::ImportSmallKvBytes(data, size, kMostBts);
    if (!manager)
        return 0;

    _KvRendVolumeSettings settings;
    _KvVPlotterHead head(0);
    if (!ke::fuzz::PrepareHeadOnVolume(head, settings, *manager))
        return 0;
    std::set<int32_t> seen;
    for (int slot = 0; slot < _KvVPlotterHead::kSlotCount; ++slot)
    {
        const int32_t index = head.slotLayer[size_t(slot)];
        auto* layer = index >= 0 ? manager->GetLayerChecked(index) : nullptr;
        if (!layer || !seen.insert(index).second)
            continue;
        head.GenLODsInBox(index, 0, int(layer->GetLodCount()) - 1, true, nullptr, false, 0);
    }
    head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, true, false, nullptr, true, 0);

    auto* v = manager->GetLayerChecked(head.slotLayer[0]);
    for (uint32_t l = 1; v && l < v->GetLodCount() && l < 4; ++l)
    {
        // Positions line up only between levels one voxel shift apart.
        if (v->GetLod(l)->GetVoxelShift() != v->GetLod(l - 1)->GetVoxelShift() + 1)
            break;
        for (auto it = v->GetLod(l - 1)->ReadBtIteratorAll(false); it.IsValid(); it.Next())
        {
            if (!it.HasBt() || it.IsEmpty())
                continue;
            // Some voxel of a non-empty BT is set, so its parent is.
            const auto c = it.GetBtPosition();
            const int32_t s = v->GetLod(l - 1)->GetBtShift();
            bool parentSet = false;
            for (int32_t z = 0; z < 8 && !parentSet; ++z)
                for (int32_t y = 0; y < 8 && !parentSet; ++y)
                    for (int32_t x = 0; x < 8 && !parentSet; ++x)
                    {
                        const int64_t e = int64_t(1) << v->GetLod(l - 1)->GetVoxelShift();
                        const ke::database::CellPos p{int32_t((int64_t(c.x) << s) + x * e),
                                                      int32_t((int64_t(c.y) << s) + y * e),
                                                      int32_t((int64_t(c.z) << s) + z * e)};
                        if (v->GetLod(l - 1)->IsVoxelSet(p))
                            parentSet = v->GetLod(l)->IsVoxelSet(p);
                    }
            KE_FUZZ_CHECK(parentSet);
        }
    }
    return 0;
}
