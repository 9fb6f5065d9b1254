// The demo tools' matter operations next to their yardsticks:
// - a removal sphere and a brush stroke on a slab at voxel SDP 6 and 7, next
//   to clearing or setting the same voxels through one OpenVDB accessor;
// - the explosion's parallel loop over 512 indices in 9 chunks on a pool,
//   next to tbb::parallel_for over the same work;
// - a 2 m Explosion event (a removal and three erosions, on the frame pool)
//   at the finest level of a slab of 1/8 m voxels, with the resident memory
//   after the first one (its 512 edit caches are kept for the process).
// Ratios are this program's time over the yardstick's.

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/DemoInteract.h"
#include "proj_demo_interact/ProjCore.h"

#include "Core/Services/OSServices.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace
{
using Pen = _KvVPlotterHead::Pen;

// A slab of 64 x 16 x 64 voxels at the shift in collection 0, with every level built.
struct Slab
{
    std::unique_ptr<ke::database::LayerManager> manager = ke::database::LayerManager::CreateInMemory(13);
    _KvProjCore core;
    int32_t e;
    explicit Slab(int32_t shift) : e(1 << shift)
    {
        _KvVPlotterHead& head = *core.Collection(0);
        head.SetLevels(shift, 1, 0, -1);
        head.Init(0, nullptr, manager.get(), "bench");
        head.PrepareLayers(0);
        Pen& pen = head.levelCaches[0];
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    pen.SetVoxelColor32({x * e, y * e, z * e}, 0x40100401u);
        head.GenLODs(pen.slots[Pen::kVolumeSlot].layerIndex, 0, head.lodRecordCount - 1, true, nullptr, false, 0);
    }
    BrushCapsule Sphere() const
    {
        return {{32.0f * e, 16.0f * e, 32.0f * e}, {0, 1, 0}, 0.1f * e, 10.0f * e};
    }
};

// The voxels whose centres lie inside the capsule, in the slab.
template <class Visit>
void ForVoxelsInside(const BrushCapsule& capsule, int32_t e, Visit visit)
{
    for (int32_t z = 0; z < 64; ++z)
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 64; ++x)
                if (capsule.ContainsPoint({(x + 0.5f) * e, (y + 0.5f) * e, (z + 0.5f) * e}))
                    visit(x, y, z);
}

void BM_RemovalSphere(benchmark::State& state)
{
    const int32_t shift = int32_t(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        Slab slab(shift);
        state.ResumeTiming();
        ContentChangeBoxes boxes;
        DemoRemoveMatter(slab.core, KESceneIsect::_VolumeIsectInfo{}, 0, slab.Sphere(), boxes.removed, boxes.colour);
        benchmark::DoNotOptimize(boxes.removed.minX);
    }
}
BENCHMARK(BM_RemovalSphere)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_RemovalSphere_OpenVdbAccessor(benchmark::State& state)
{
    openvdb::initialize();
    const int32_t e = 1 << int32_t(state.range(0));
    const BrushCapsule sphere{{32.0f * e, 16.0f * e, 32.0f * e}, {0, 1, 0}, 0.1f * e, 10.0f * e};
    for (auto _ : state)
    {
        state.PauseTiming();
        openvdb::BoolGrid::Ptr grid = openvdb::BoolGrid::create(false);
        {
            openvdb::BoolGrid::Accessor a = grid->getAccessor();
            for (int z = 0; z < 64; ++z)
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 64; ++x)
                        a.setValueOn({x, y, z}, true);
        }
        state.ResumeTiming();
        openvdb::BoolGrid::Accessor a = grid->getAccessor();
        ForVoxelsInside(sphere, e, [&](int x, int y, int z) { a.setValueOff({x, y, z}, false); });
        benchmark::DoNotOptimize(grid->activeVoxelCount());
    }
}
BENCHMARK(BM_RemovalSphere_OpenVdbAccessor)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_BrushStroke(benchmark::State& state)
{
    const int32_t shift = int32_t(state.range(0));
    Slab slab(shift);
    const int32_t e = slab.e;
    const BrushCapsule stroke{{8.0f * e, 16.0f * e, 32.0f * e}, {1, 0, 0}, 48.0f * e, 6.0f * e};
    DemoPaintParams params;
    params.colour[0] = 0.7f;
    params.materialIndex = 4;
    for (auto _ : state)
    {
        ContentChangeBoxes boxes;
        DemoPaintMatter(slab.core, KESceneIsect::_VolumeIsectInfo{}, 0, stroke, params, boxes.colour, boxes.material,
                        boxes.normal);
        benchmark::DoNotOptimize(boxes.colour.minX);
    }
}
BENCHMARK(BM_BrushStroke)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_BrushStroke_OpenVdbAccessor(benchmark::State& state)
{
    openvdb::initialize();
    const int32_t e = 1 << int32_t(state.range(0));
    const BrushCapsule stroke{{8.0f * e, 16.0f * e, 32.0f * e}, {1, 0, 0}, 48.0f * e, 6.0f * e};
    openvdb::Int32Grid::Ptr colours = openvdb::Int32Grid::create(0);
    for (auto _ : state)
    {
        openvdb::Int32Grid::Accessor a = colours->getAccessor();
        ForVoxelsInside(stroke, e, [&](int x, int y, int z) {
            if (y == 15)
                a.setValue({x, y, z}, 0x40100401);
        });
        benchmark::DoNotOptimize(colours->activeVoxelCount());
    }
}
BENCHMARK(BM_BrushStroke_OpenVdbAccessor)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

// A few microseconds of arithmetic per index, as an explosion cache stands for.
double Work(int32_t i)
{
    double v = i;
    for (int k = 0; k < 2000; ++k)
        v = std::sqrt(v + k);
    return v;
}

void BM_ParallelFor512In9Chunks(benchmark::State& state)
{
    ke::ThreadPool pool(8, "BenchPool");
    std::atomic<int64_t> sink{0};
    for (auto _ : state)
        pool.ParallelFor(0, 511, 9, true, [&](int32_t i) { sink += int64_t(Work(i)); });
    benchmark::DoNotOptimize(sink.load());
    pool.Stop(false);
}
BENCHMARK(BM_ParallelFor512In9Chunks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParallelFor512In9Chunks_TbbParallelFor(benchmark::State& state)
{
    std::atomic<int64_t> sink{0};
    for (auto _ : state)
        tbb::parallel_for(0, 512, [&](int i) { sink += int64_t(Work(i)); });
    benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_ParallelFor512In9Chunks_TbbParallelFor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A slab of 96 x 24 x 96 voxels of 1/8 m around x = z = 0, every level built.
struct FineSlab
{
    static constexpr int32_t kShift = 10, kHalf = 48, kHeight = 24;
    std::unique_ptr<ke::database::LayerManager> manager = ke::database::LayerManager::CreateInMemory(13);
    std::unique_ptr<_KvProjCore> core = std::make_unique<_KvProjCore>();
    FineSlab()
    {
        _KvVPlotterHead& head = *core->Collection(0);
        head.SetLevels(kShift, 1, 0, -1);
        head.Init(0, nullptr, manager.get(), "bench");
        head.PrepareLayers(0);
        head.lodRecordCount = 6;
        head.SetPenAabbs({0, 0, 0}, {16384, 16384, 16384}, 0);
        Pen& pen = head.levelCaches[0];
        for (int32_t z = -kHalf; z < kHalf; ++z)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = -kHalf; x < kHalf; ++x)
                    pen.SetVoxelColor32({x << kShift, y << kShift, z << kShift}, 0x40100401u);
        head.GenLODsInBox(head.slotLayer[0], 0, 5, true, nullptr, false, 0);
    }
    int64_t Count() const
    {
        int64_t n = 0;
        ke::database::VLod& lod = *core->Collection(0)->levelCaches[0].Lod(Pen::kVolumeSlot);
        for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
            if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                for (int i = 0; i < 64; ++i)
                    n += std::popcount(unsigned(bt[i]));
        return n;
    }
};

// An Explosion straight down onto the slab's top at (x, z): a removal of
// 2 m, then the three erosions of 2 m, 1.32 m and 2.6 m at its hit.
ClientInteractEvent Explosion2m(float x, float z)
{
    ClientInteractEvent e;
    e.clientId = kDemoInternalClient;
    e.rayOrigin[0] = x;
    e.rayOrigin[1] = 8.0f * 8192.0f;
    e.rayOrigin[2] = z;
    e.rayDirection[1] = -1.0f;
    e.rayLength = 16.0f * 8192.0f;
    e.toolId = e.prevToolId = TOOL_EXPLOSION;
    e.toolEmbedCf = 0.5f;
    e.radius[0] = e.radius[1] = 2.0f * 8192.0f;
    const float colour[4] = {0.2f, 0.1f, 0.05f, 1.0f};
    std::memcpy(e.executorData3, colour, sizeof colour);
    return e;
}

void BM_Explosion2mOnTheFramePool(benchmark::State& state)
{
    ke::ThreadPools pools;
    // The explosion's reports are not part of the measure.
    kvOut.SetOutputCallback([](const char*) {});
    const ClientInteractEvent explosion = Explosion2m(512, 512);
    // The first explosion of the process makes the edit caches, which stay.
    const double before = double(ke::system::GetProcessMemoryMB());
    FineSlab first;
    const int64_t voxels = first.Count();
    DemoExecuteClientInteractEvent(*first.core, kDemoInternalClient, explosion);
    const double afterFirst = double(ke::system::GetProcessMemoryMB());
    state.counters["removed_voxels"] = double(voxels - first.Count());
    for (auto _ : state)
    {
        state.PauseTiming();
        // Fresh ground each time: a second explosion in the crater finds little.
        auto slab = std::make_unique<FineSlab>();
        state.ResumeTiming();
        DemoExecuteClientInteractEvent(*slab->core, kDemoInternalClient, explosion);
        state.PauseTiming();
        slab.reset();
        state.ResumeTiming();
    }
    kvOut.SetOutputCallback(nullptr);
    // Only the first run of this benchmark in a process sees the caches made.
    state.counters["rss_before_MB"] = before;
    state.counters["rss_after_first_MB"] = afterFirst;
}
BENCHMARK(BM_Explosion2mOnTheFramePool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
} // namespace
