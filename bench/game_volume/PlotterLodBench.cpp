// The volume plotter's level rules next to their yardsticks, over a solid
// ball of radius 40 voxels with colours and normals, the coarser level
// rebuilt whole:
// - the 1-bit logical sum, the 32-bit colour mean and the 16-bit normal
//   mean, each on the calling thread (argument 0) and on FramePool
//   (argument 1, its worker count as a counter), in source BTs per second;
// - the same 1-bit and 32-bit levels built by a plain loop over the voxels,
//   reading the eight children one by one;
// - OpenVDB's tools::MultiResGrid of a FloatGrid of the same voxels (two
//   levels), its usual way of building coarser levels;
// - hidden-voxel removal of the colour level next to a plain loop that
//   clears every voxel whose six neighbours are all set.
// Ratios are this program's time over the yardstick's.

#include "Core/Thread/ThreadPool.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MultiResGrid.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using KE_SAMPLE_ATTR::_N16Sample;

constexpr int32_t kRadius = 40;

bool InBall(int32_t x, int32_t y, int32_t z)
{
    return x * x + y * y + z * z <= kRadius * kRadius;
}

struct Ball
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    ILayer* volume = nullptr;
    ILayer* colour = nullptr;
    ILayer* normal = nullptr;

    Ball()
    {
        volume = Add(1);
        colour = Add(15);
        normal = Add(22);
        for (int32_t z = -kRadius; z <= kRadius; ++z)
            for (int32_t y = -kRadius; y <= kRadius; ++y)
                for (int32_t x = -kRadius; x <= kRadius; ++x)
                    if (InBall(x, y, z))
                    {
                        volume->GetLod(0)->SetVoxel({x, y, z});
                        colour->GetLod(0)->SetVoxelAttr32(
                            {x, y, z}, PackVec3_11_11_10({float(x + 50) / 100, float(y + 50) / 100, 0.5f}));
                        const KvVec3f n{float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
                        normal->GetLod(0)->SetVoxelAttr16({x, z, y}, _N16Sample::EncodeNormal(n / KvLength(n)));
                    }
        head.layerManager = manager.get();
        head.slotLayer[0] = 0;
        head.levelCaches[0].slots[0].voxelEdge = 1;
    }
    ILayer* Add(uint32_t kind)
    {
        ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        return layer;
    }
};

Ball& SharedBall()
{
    static Ball ball;
    return ball;
}

// Global pools for argument 1, none for 0 (the rules then run inline).
struct Pools
{
    explicit Pools(bool on) : pools(on ? new ke::ThreadPools(false) : nullptr) {}
    ~Pools()
    {
        if (pools)
        {
            pools->StopAll(false);
            pools->Release();
        }
    }
    unsigned Workers() const { return pools ? pools->GetPool(false).GetThreadCount() : 1; }
    ke::ThreadPools* pools;
};

void Rate(benchmark::State& state, ILayer* layer, unsigned workers)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(layer->GetLod(0)->GetBtCount()));
    state.counters["workers"] = double(workers);
}

void BM_LogicalSum(benchmark::State& state)
{
    Ball& ball = SharedBall();
    Pools pools(state.range(0) != 0);
    for (auto _ : state)
        ball.head._CalcLodLogicalSum(ball.volume, 1, false, nullptr, 0);
    Rate(state, ball.volume, pools.Workers());
}
BENCHMARK(BM_LogicalSum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Average32(benchmark::State& state)
{
    Ball& ball = SharedBall();
    Pools pools(state.range(0) != 0);
    for (auto _ : state)
        _KvVPlotterHead::_CalcAverage32bitRGBFast(ball.colour, 1, {});
    Rate(state, ball.colour, pools.Workers());
}
BENCHMARK(BM_Average32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AverageNormals16(benchmark::State& state)
{
    Ball& ball = SharedBall();
    Pools pools(state.range(0) != 0);
    for (auto _ : state)
        _KvVPlotterHead::_CalcLodAverageRGB<22>(&ball.settings, ball.manager.get(), 2, 1, 1, {}, 0.0f);
    Rate(state, ball.normal, pools.Workers());
}
BENCHMARK(BM_AverageNormals16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: every voxel of the coarser level from its eight children,
// each read by position.
void BM_PlainPerVoxelLoop(benchmark::State& state)
{
    Ball& ball = SharedBall();
    const bool colour = state.range(0) != 0;
    VLod& fine = *(colour ? ball.colour : ball.volume)->GetLod(0);
    VLod& coarse = *(colour ? ball.colour : ball.volume)->GetLod(1);
    for (auto _ : state)
        for (int32_t z = -kRadius - 1; z <= kRadius; z += 2)
            for (int32_t y = -kRadius - 1; y <= kRadius; y += 2)
                for (int32_t x = -kRadius - 1; x <= kRadius; x += 2)
                {
                    float sum[3] = {0, 0, 0};
                    int n = 0;
                    for (int c = 0; c < 8; ++c)
                    {
                        const CellPos p{x + (c & 1), y + ((c >> 1) & 1), z + ((c >> 2) & 1)};
                        if (!colour)
                        {
                            n += fine.IsVoxelSet(p) ? 1 : 0;
                            continue;
                        }
                        if (const uint32_t w = fine.GetVoxelAttr32(p, 0); w != 0)
                        {
                            sum[0] += float(w & 2047);
                            sum[1] += float((w >> 11) & 2047);
                            sum[2] += float(w >> 22);
                            ++n;
                        }
                    }
                    if (n == 0)
                        continue;
                    if (!colour)
                        coarse.SetVoxel({x, y, z});
                    else
                        coarse.SetVoxelAttr32({x, y, z}, uint32_t(sum[0] / float(n)) |
                                                             uint32_t(sum[1] / float(n)) << 11 |
                                                             uint32_t(sum[2] / float(n)) << 22);
                }
    Rate(state, colour ? ball.colour : ball.volume, 1);
}
BENCHMARK(BM_PlainPerVoxelLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenVdbMultiResGrid(benchmark::State& state)
{
    openvdb::initialize();
    auto grid = openvdb::FloatGrid::create(0.0f);
    auto accessor = grid->getAccessor();
    for (int32_t z = -kRadius; z <= kRadius; ++z)
        for (int32_t y = -kRadius; y <= kRadius; ++y)
            for (int32_t x = -kRadius; x <= kRadius; ++x)
                if (InBall(x, y, z))
                    accessor.setValue({x, y, z}, 1.0f);
    for (auto _ : state)
    {
        openvdb::tools::MultiResGrid<openvdb::FloatTree> levels(2, *grid);
        benchmark::DoNotOptimize(levels.tree(1).activeVoxelCount());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SharedBall().volume->GetLod(0)->GetBtCount()));
}
BENCHMARK(BM_OpenVdbMultiResGrid)->Unit(benchmark::kMillisecond);

// Each run removes from a fresh copy of the colour level.
void BM_RemoveHiddenVoxels(benchmark::State& state)
{
    Ball& ball = SharedBall();
    Pools pools(true);
    for (auto _ : state)
    {
        state.PauseTiming();
        Ball fresh;
        state.ResumeTiming();
        benchmark::DoNotOptimize(fresh.head.RemoveHiddenVoxels({0, 0}, 1, false, nullptr, false, 0).cleared);
    }
    Rate(state, ball.colour, pools.Workers());
}
BENCHMARK(BM_RemoveHiddenVoxels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RemoveHidden_PlainSixNeighbourLoop(benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        Ball fresh;
        state.ResumeTiming();
        VLod& volume = *fresh.volume->GetLod(0);
        VLod& colour = *fresh.colour->GetLod(0);
        int64_t cleared = 0;
        for (int32_t z = -kRadius; z <= kRadius; ++z)
            for (int32_t y = -kRadius; y <= kRadius; ++y)
                for (int32_t x = -kRadius; x <= kRadius; ++x)
                    if (volume.IsVoxelSet({x, y, z}) && volume.IsVoxelSet({x - 1, y, z}) &&
                        volume.IsVoxelSet({x + 1, y, z}) && volume.IsVoxelSet({x, y - 1, z}) &&
                        volume.IsVoxelSet({x, y + 1, z}) && volume.IsVoxelSet({x, y, z - 1}) &&
                        volume.IsVoxelSet({x, y, z + 1}))
                    {
                        colour.SetVoxelAttr32({x, y, z}, 0);
                        ++cleared;
                    }
        benchmark::DoNotOptimize(cleared);
    }
    Rate(state, SharedBall().colour, 1);
}
BENCHMARK(BM_RemoveHidden_PlainSixNeighbourLoop)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
