// A .kv scene from outside through the level sample cache that the ray
// tracer shades by: the layers prepared by their bare names in a plotter
// head, the cache bound to its colour slots as the tracer binds it, then
// colours sampled and located around a point. A file names its layers, so
// any of its layers may stand in a colour slot: bytes 13 to 15 pick, for the
// 32-bit, 16-bit and palette slots, the slot's own layer (0) or the file's
// layer of that index less one. Bytes 0 to 11 are the point (three i32),
// byte 12 the level; the rest is the file. Whatever the layers hold, every
// colour is finite, a search finds colour only at levels from the asked one
// up, and a layer sample that found nothing has the caller's colour. Files
// with many BTs are passed over to keep each input quick.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "FuzzKvBytes.h"
#include "FuzzPlotterHead.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/VolumeLodGrid.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr uint64_t kMostBts = 4096;
constexpr size_t kQueryBytes = 16;
// The head's slots that the tracer takes its colours from.
constexpr int32_t kColourSlots[3] = {6, 5, 3};
const float kNothing[4] = {0.25f, 0.5f, 0.75f, 1.0f};

void CheckFinite(const QvLodSample& sample)
{
    for (const float channel : sample.rgba)
        KE_FUZZ_CHECK(std::isfinite(channel));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kQueryBytes)
        return 0;
    int32_t point[3];
    std::memcpy(point, data, sizeof point);
    const int32_t level = data[12] % 16;
    const uint8_t* picks = data + 13;
    auto manager = ke::fuzz::ImportSmallKvBytes(data + kQueryBytes, size - kQueryBytes, kMostBts);
    if (!manager)
        return 0;

    _KvRendVolumeSettings settings;
    _KvVPlotterHead head(0);
    if (!ke::fuzz::PrepareHeadOnVolume(head, settings, *manager) || head.lodRecordCount < 1)
        return 0;
    for (int i = 0; i < 3; ++i)
        if (picks[i] != 0)
            head.slotLayer[size_t(kColourSlots[i])] = int32_t(picks[i]) - 1;

    ke::database::ILayer* layers[KvLevelBufferSetEx::kLayers];
    for (int32_t i = 0; i < KvLevelBufferSetEx::kLayers; ++i)
        layers[i] = manager->GetLayerChecked(head.slotLayer[size_t(i)]);
    const uint64_t levelFlags =
        layers[0] && layers[0]->IsLodIndexValid(0) ? layers[0]->GetLodChecked(0)->GetFlags() : 0;
    std::vector<QvLodCell> storage(KvLevelBufferSet::kLevels * KvLevelBufferSet::kLevelEntries);
    KvLevelBufferSetEx levels;
    if (levels.Init(layers, levelFlags, KvLevelBufferSet::Range(0, head.lodRecordCount - 1), storage.data()) != 0)
        return 0;
    QvVolumeLodGrid grid;
    grid.lentBuffers = &levels.set;
    grid.colour32 = layers[kColourSlots[0]];
    grid.colour16 = layers[kColourSlots[1]];
    grid.palette4 = layers[kColourSlots[2]];
    grid.base = head.levelCaches[0].VoxelShift();

    // The point and its seven neighbours one finest voxel away, cached and
    // uncached, then each sampled alone.
    const int32_t maxLevel = head.lodRecordCount - 1;
    for (int n = 0; n < 8; ++n)
    {
        const int32_t p[3] = {int32_t(uint32_t(point[0]) + uint32_t(n & 1)),
                              int32_t(uint32_t(point[1]) + uint32_t((n >> 1) & 1)),
                              int32_t(uint32_t(point[2]) + uint32_t((n >> 2) & 1))};
        for (const int32_t firstCached : {level + 1, 0})
        {
            QvLodSample out;
            const QvLodRange range = grid.LocateLevels(0xFFFFFFFFu, p, level, maxLevel, out, firstCached, kNothing);
            CheckFinite(out);
            KE_FUZZ_CHECK(range.low == -1 ||
                          (level <= range.low && range.low <= range.high && range.high < KvLevelBufferSet::kLevels));
        }
        QvLodSample alone;
        grid.SampleLayers(alone, level, 0xFFFFFFFFu, p, kNothing);
        CheckFinite(alone);
        if (alone.level == 255)
            for (int i = 0; i < 4; ++i)
                KE_FUZZ_CHECK(alone.rgba[i] == kNothing[i]);
    }
    return 0;
}
