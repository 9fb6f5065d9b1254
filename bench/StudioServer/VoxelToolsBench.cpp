// The server's voxel tools on a block of 256 x 64 x 256 voxels:
// MakeVoxelScene (the colour and normal of every voxel, then its levels) in
// voxels per second next to the same voxels' colour and normal written
// through one OpenVDB ValueAccessor each, and the gradient rebuild of the
// block's normals and levels.

#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Server/ServerVoxelTools.h"

#include "kvPhys/ObjWorld.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>

#include <optional>

namespace
{
constexpr int64_t kX = 256, kY = 64, kZ = 256, kPattern = 8;
constexpr int64_t kVoxels = kX * kY * kZ;

// A server's voxel scene with a fresh common collection each time.
class Block
{
public:
    Block()
    {
        kvOut.SetOutputCallback([](const char*) {});
        m_scene.emplace(false, false);
        m_scene->ClearCollection(0);
    }
    ~Block()
    {
        m_scene.reset();
        QvObjWorld::TearDown();
        kvOut.SetOutputCallback(nullptr);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ke::studio::FirstScene* Scene() { return &*m_scene; }
    void Clear() { m_scene->ClearCollection(0); }

private:
    std::optional<ke::studio::FirstScene> m_scene;
};

void BM_MakeVoxelScene(benchmark::State& state)
{
    Block block;
    for (auto _ : state)
    {
        state.PauseTiming();
        block.Clear();
        state.ResumeTiming();
        ke::studio::MakeVoxelScene(block.Scene(), kZ, kY, kX, kPattern);
    }
    state.SetItemsProcessed(state.iterations() * kVoxels);
}
BENCHMARK(BM_MakeVoxelScene)->Unit(benchmark::kMillisecond);

void BM_MakeVoxelScene_OpenVdbAccessor(benchmark::State& state)
{
    openvdb::initialize();
    for (auto _ : state)
    {
        openvdb::Int32Grid::Ptr colours = openvdb::Int32Grid::create(0);
        openvdb::Int32Grid::Ptr normals = openvdb::Int32Grid::create(0);
        openvdb::Int32Grid::Accessor c = colours->getAccessor();
        openvdb::Int32Grid::Accessor n = normals->getAccessor();
        for (int z = 0; z < int(kZ); ++z)
        {
            const bool odd = ((z / kPattern) & 1) != 0;
            const int32_t colour = odd ? 0x00FFFF00 : 0x0000FF00;
            const int32_t normal = odd ? 16448 : 49216;
            for (int y = 0; y < int(kY); ++y)
                for (int x = 0; x < int(kX); ++x)
                {
                    c.setValue({x, y, z}, colour);
                    n.setValue({x, y, z}, normal);
                }
        }
        benchmark::DoNotOptimize(colours->activeVoxelCount() + normals->activeVoxelCount());
    }
    state.SetItemsProcessed(state.iterations() * kVoxels);
}
BENCHMARK(BM_MakeVoxelScene_OpenVdbAccessor)->Unit(benchmark::kMillisecond);

void BM_RebuildLODsGradientMethod(benchmark::State& state)
{
    Block block;
    ke::studio::MakeVoxelScene(block.Scene(), kZ, kY, kX, kPattern);
    for (auto _ : state)
        benchmark::DoNotOptimize(ke::studio::RebuildLODsGradientMethod(block.Scene(), ke::studio::kWholeRegion));
    state.SetItemsProcessed(state.iterations() * kVoxels);
}
BENCHMARK(BM_RebuildLODsGradientMethod)->Unit(benchmark::kMillisecond);
} // namespace
