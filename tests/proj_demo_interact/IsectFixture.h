#pragma once

// A demo project core whose collections 0 and 1 are bound to in-memory
// layer managers with the standard layers: voxels are set in pen 0's volume
// and the coarser pens are built from it.

#include "proj_demo_interact/ProjCore.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <gtest/gtest.h>

#include <memory>

namespace kvtest
{
struct IsectFixture
{
    static constexpr int32_t kPen0Sdp = 3; // voxels of 8 DC

    _KvProjCore core;
    std::unique_ptr<ke::database::LayerManager> managers[2] = {ke::database::LayerManager::CreateInMemory(13),
                                                               ke::database::LayerManager::CreateInMemory(13)};

    IsectFixture()
    {
        for (int32_t id = 0; id < 2; ++id)
        {
            _KvVPlotterHead& head = *core.Collection(id);
            head.SetLevels(kPen0Sdp, 1, 0, -1);
            head.Init(id, nullptr, managers[id].get(), "t");
            EXPECT_EQ(head.PrepareLayers(0), 0);
        }
    }
    _KvVPlotterHead& Head(int32_t id) { return *core.Collection(id); }
    ke::database::VLod& Volume(int32_t id, int32_t pen)
    {
        return *Head(id).levelCaches[size_t(pen)].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    }
    // The voxel of pen 0 that holds the DC point.
    void Set(int32_t id, const KvVec3i& p) { Volume(id, 0).SetVoxel({p.x, p.y, p.z}); }
    void BuildLods(int32_t id)
    {
        _KvVPlotterHead& head = Head(id);
        const int32_t layer = head.levelCaches[0].slots[_KvVPlotterHead::Pen::kVolumeSlot].layerIndex;
        ASSERT_EQ(head.GenLODs(layer, 0, head.lodRecordCount - 1, true, nullptr, false, 0), 0);
    }
};

// The voxel edge of pen 0 (DC).
constexpr int32_t kE = 1 << IsectFixture::kPen0Sdp;
} // namespace kvtest
