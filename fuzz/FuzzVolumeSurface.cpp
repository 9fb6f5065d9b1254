// Normals and ambient occlusion over a .kv from outside: the first bytes
// choose a box and the flags, the rest is the .kv file, loaded into a
// plotter head as a stored database is (mode 1). GenNormals and
// KvVolumeCalcAO finish on any content, never crash or read outside a BT.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "FuzzKvBytes.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 28;
    if (size < kHeader)
        return 0;
    int32_t words[7];
    std::memcpy(words, data, kHeader);
    auto manager = ke::fuzz::ImportKvBytes(data + kHeader, size - kHeader);

    _KvRendVolumeSettings settings;
    _KvVPlotterHead head(0);
    head.SetLevels(words[0] & 7, 1, 0, -1);
    head.Init(0, &settings, manager.get(), "");
    if (head.PrepareLayers(1) != 0)
        return 0;
    const AABB3i box{words[1], words[2], words[3], words[4], words[5], words[6]};
    const bool boxed = (words[0] & 8) != 0;
    AABB3i written;
    written.InitEmpty(true);
    ke::database::ILayer* normals = manager->GetLayerChecked(head.slotLayer[11]);
    // The written box is whole BTs of the normal layer's finest level.
    if (head.GenNormals(boxed ? &box : nullptr, (words[0] & 16) != 0, &written) && written.IsValid(true) &&
        normals && normals->GetLodChecked(0))
    {
        const int64_t edge = normals->GetLod(0)->GetBtEdge();
        KE_FUZZ_CHECK(edge <= 1 || (written.minX % edge == 0 && written.maxZ % edge == 0) ||
                      written.maxZ == INT32_MAX || written.minX == INT32_MIN);
    }
    KvVolumeCalcAO(&head, boxed ? &box : nullptr, true, 0);
    return 0;
}
