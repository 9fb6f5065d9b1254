// The per-level voxel count of the voxel statistics next to OpenVDB's
// activeVoxelCount on a grid of the same voxels: a ball of radius 60
// voxels, one level.

#include "Database/BtHandle.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_core/kvStreamingVoxelStats.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>

#include <memory>

namespace
{
using namespace ke::database;

constexpr int32_t kRadius = 60;

// Both benchmarks fill their grid through this one loop, so they count the same voxels. The bound
// is inclusive: (60, 0, 0) gives 3600 <= 3600 and is visited, (60, 1, 0) gives 3601 and is not.
// The largest sum tested is 3 * 3600 = 10800.
template <typename Visit>
void ForBall(Visit visit)
{
    for (int32_t z = -kRadius; z <= kRadius; ++z)
        for (int32_t y = -kRadius; y <= kRadius; ++y)
            for (int32_t x = -kRadius; x <= kRadius; ++x)
                if (x * x + y * y + z * z <= kRadius * kRadius)
                    visit(x, y, z);
}

void BM_CountVoxelsByLevel(benchmark::State& state)
{
    auto manager = LayerManager::CreateInMemory(13);
    ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    // The same string goes to CountVoxelsByLevel below, so the two must change together.
    layer->name = "volume";
    layer->AddLod(3, 0);
    ForBall([&](int32_t x, int32_t y, int32_t z) { layer->GetLod(0)->SetVoxel({x, y, z}); });
    ke::kvstreaming::VoxelStats stats;
    for (auto _ : state)
    {
        ke::kvstreaming::CountVoxelsByLevel(*manager, stats, "volume");
        benchmark::DoNotOptimize(stats.counts[0]);
    }
    // Read after the loop, so it shows the last run's count, to be compared with the "voxels"
    // counter of the OpenVDB benchmark.
    state.counters["voxels"] = double(stats.counts[0]);
}
BENCHMARK(BM_CountVoxelsByLevel)->Unit(benchmark::kMicrosecond);

void BM_OpenVdbActiveVoxelCount(benchmark::State& state)
{
    openvdb::initialize();
    // The false background leaves unset voxels inactive; activeVoxelCount goes by the active state
    // that setValueOn sets, not by the stored value.
    auto grid = openvdb::BoolGrid::create(false);
    auto accessor = grid->getAccessor();
    ForBall([&](int32_t x, int32_t y, int32_t z) { accessor.setValueOn(openvdb::Coord(x, y, z), true); });
    openvdb::Index64 count = 0;
    for (auto _ : state)
    {
        count = grid->activeVoxelCount();
        benchmark::DoNotOptimize(count);
    }
    state.counters["voxels"] = double(count);
}
BENCHMARK(BM_OpenVdbActiveVoxelCount)->Unit(benchmark::kMicrosecond);
} // namespace
