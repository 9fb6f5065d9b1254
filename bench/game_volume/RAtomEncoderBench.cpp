// The out-stream encoder's compile of one node of 32 voxels a side over
// rolling ground (heights from two sines, three colours by height), next
// to its yardstick: a plain scan of the same voxels and their neighbours,
// read one by one through the level, that only counts the exposed faces.
// The compile runs in RGBA8888 (argument 0) and in BC1 (argument 1); the
// ratio is the compile's time over the scan's.

#include "game_volume/kvVolumeAgentRAtomEncoder/RAtomEncoderAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using KEPlotterAgent::_RAtomEncoderAgent;
using ke::database::LayerManager;
using ke::database::VLod;
using TSegmData = KERendVolume::_PrecompiledRAtomManag::_RAtomStateRec::_TSegmData;

constexpr int32_t kS0 = 8;
constexpr int32_t kSide = 96; // three nodes a side: the middle one has neighbours
constexpr uint32_t kNodeSdp = kS0 + 5;

struct Ground
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};

    Ground()
    {
        head.SetLevels(kS0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "b");
        head.PrepareLayers(0);
        _KvVPlotterHead::Pen& pen = head.levelCaches[0];
        for (int32_t z = 0; z < kSide; ++z)
            for (int32_t x = 0; x < kSide; ++x)
            {
                const double h = 40.0 + 9.0 * std::sin(x * 0.11) * std::cos(z * 0.07) + 4.0 * std::sin((x + z) * 0.23);
                const int32_t top = int32_t(h);
                for (int32_t y = top - 6; y <= top; ++y)
                {
                    const uint32_t colour = y > 46 ? 0xF0F0F0u << 3 : y > 37 ? 0x30A050u << 3 : 0x204080u << 3;
                    pen.SetVoxelColor32({x << kS0, y << kS0, z << kS0}, colour);
                }
            }
    }
    static Ground& Get()
    {
        static Ground ground;
        return ground;
    }
};

// The middle node of the ground's hills.
constexpr int32_t kPos[3] = {1 << kNodeSdp, 1 << kNodeSdp, 1 << kNodeSdp};

void CompileNode(benchmark::State& state)
{
    Ground& ground = Ground::Get();
    const uint8_t format = state.range(0) == 0 ? TSegmData::FORMAT_R8G8B8A8 : TSegmData::FORMAT_S3TC_DXT1;
    _RAtomEncoderAgent::CompiledNode node;
    for (auto _ : state)
        benchmark::DoNotOptimize(_RAtomEncoderAgent::CompileNode(ground.head, kPos, kNodeSdp, false, format, node));
    state.counters["gelms"] = double(node.gelms.size());
    state.counters["tsegms"] = double(node.tsegmCount);
}
BENCHMARK(CompileNode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void PlainExposedFaceScan(benchmark::State& state)
{
    Ground& ground = Ground::Get();
    VLod& lod = *ground.head.levelCaches[0].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    const int32_t base[3] = {kPos[0] >> kS0, kPos[1] >> kS0, kPos[2] >> kS0};
    const auto set = [&](int32_t x, int32_t y, int32_t z) {
        return lod.IsVoxelSet({(base[0] + x) << kS0, (base[1] + y) << kS0, (base[2] + z) << kS0});
    };
    int64_t faces = 0;
    for (auto _ : state)
    {
        faces = 0;
        for (int32_t z = 0; z < 32; ++z)
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = 0; x < 32; ++x)
                    if (set(x, y, z))
                        faces += !set(x - 1, y, z) + !set(x + 1, y, z) + !set(x, y - 1, z) + !set(x, y + 1, z) +
                                 !set(x, y, z - 1) + !set(x, y, z + 1);
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = double(faces);
}
BENCHMARK(PlainExposedFaceScan)->Unit(benchmark::kMicrosecond);

} // namespace
