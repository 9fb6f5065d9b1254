// Applying a finished voxel edit next to rebuilding whole levels, on a slab
// of 1/8 m voxels (256 x 32 x 256) with volume, colours and normals over 15
// levels: KvVoxelEditApply of one voxel and of a 2 m sphere, and the whole
// levels of the same layers rebuilt. The edit's time is also given as a
// fraction of a 16 ms frame.

#include "Core/Thread/ThreadPool.h"
#include "ke_raytrace/KvVoxelEditApply.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;

constexpr int32_t kShift = 10;
constexpr int kLevels = 15;

struct Slab
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    ke::ThreadPools* pools = new ke::ThreadPools(false);

    Slab()
    {
        head.SetLevels(kShift, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "bench");
        head.PrepareLayers(0);
        _KvVPlotterHead::Pen& pen = head.levelCaches[0];
        for (int32_t z = -128; z < 128; ++z)
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = -128; x < 128; ++x)
                {
                    const CellPos p{x << kShift, y << kShift, z << kShift};
                    pen.SetVoxelRGB(p, {0.3f + float(x & 7) / 20, 0.4f, 0.5f}, 1);
                    pen.SetNormal16({p.x, p.z, p.y}, 0x4040);
                }
        Rebuild();
    }
    ~Slab()
    {
        pools->StopAll(false);
        pools->Release();
    }
    void Rebuild()
    {
        for (int slot : {0, 6, 11})
            head.GenLODsInBox(head.slotLayer[size_t(slot)], 0, kLevels - 1, true, nullptr, false, 0);
    }
    // Clears the voxels of a ball (radius in voxels) at the slab's top.
    AABB3i Carve(int32_t r)
    {
        const CellPos c{0, 31, 0};
        auto* volume = head.levelCaches[0].Lod(0);
        for (int32_t z = -r; z <= r; ++z)
            for (int32_t y = -r; y <= r; ++y)
                for (int32_t x = -r; x <= r; ++x)
                    if (x * x + y * y + z * z <= r * r)
                    {
                        const CellPos p{(c.x + x) << kShift, (c.y + y) << kShift, (c.z + z) << kShift};
                        auto& h = volume->GetCachedBtForWrite(volume->CellOf(p));
                        const uint32_t n = volume->SlotOf(p);
                        uint8_t* bt = h.GetBtForWrite();
                        bt[n >> 3] = uint8_t(bt[n >> 3] & ~(1u << (n & 7)));
                        head.levelCaches[0].ClearColor(p, false);
                    }
        return {(c.x - r) << kShift, (c.y - r) << kShift, (c.z - r) << kShift,
                (c.x + r + 1) << kShift, (c.y + r + 1) << kShift, (c.z + r + 1) << kShift};
    }
};

void BM_KvVoxelEditApply(benchmark::State& state)
{
    Slab slab;
    KvVoxelEditOwner owner;
    double seconds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        KvVoxelEdit edit;
        edit.editBox = edit.colourBox = slab.Carve(int32_t(state.range(0)));
        edit.normalBox = edit.editBox;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        KvVoxelEditApply(owner, edit, slab.head, slab.head.slotLayer[6]);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["of_16ms_frame"] = seconds / double(state.iterations()) / 0.016;
}
// Radius 0: one voxel; 16 voxels of 1/8 m: 2 m.
BENCHMARK(BM_KvVoxelEditApply)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeLevelRebuild(benchmark::State& state)
{
    Slab slab;
    for (auto _ : state)
        slab.Rebuild();
}
BENCHMARK(BM_WholeLevelRebuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
} // namespace
