// The instant-edit cache next to its yardsticks:
// - a 2 m explosion at the finest level of a slab of 1/8 m voxels, with the
//   EffectTiming phases as counters beside a 16 ms frame;
// - LoadMask of a 64^3 cache next to reading the same voxels through an
//   OpenVDB ValueAccessor;
// - CompressVLodColors of a level next to libsquish's CompressMasked on the
//   same 4 x 2 x 2 texel sets;
// - the exact content bounds of a pen next to OpenVDB's
//   evalActiveVoxelBoundingBox over the same voxels.
// Ratios are this program's time over the yardstick's.

#include "game_edit/ProjectileExplosion.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "kv_t/ColorWord.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <squish.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Pen = _KvVPlotterHead::Pen;

// A slab of coloured voxels, 0 <= y < height, x and z in -half .. half, at
// the voxel shift, with every level built.
struct Slab
{
    // The manager and the settings are declared before the head, which is given pointers to both
    // in Init. Members are destroyed in reverse order, so the head goes first; keep this order.
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    Slab(int32_t shift, int32_t half, int32_t height)
    {
        head.SetLevels(shift, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "bench");
        head.PrepareLayers(0);
        head.lodRecordCount = 6;
        Pen& pen = head.levelCaches[0];
        // A fixed seed makes two slabs of the same size get the same colours, so a benchmark and
        // its yardstick work on equal data. The braces below draw red, green and blue strictly
        // from left to right.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(0.2f, 0.9f);
        // Loop counters are voxel indices and the shift turns them into positions: at shift 10, x
        // = -48 lands on -49152 and the next voxel on -48128.
        for (int32_t z = -half; z < half; ++z)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = -half; x < half; ++x)
                    pen.SetVoxelRGB({x << shift, y << shift, z << shift}, {unit(rng), unit(rng), unit(rng)}, 1);
        // Runs after the last voxel is written, because the coarser levels are derived from the
        // finest one.
        head.GenLODsInBox(head.slotLayer[0], 0, 5, true, nullptr, false, 0);
    }
    Pen& FinestPen() { return head.levelCaches[0]; }
};

void BM_Explosion2m(benchmark::State& state)
{
    // A metre is 8192 units, so a voxel of 1 << 10 = 1024 units is 1/8 m. The slab of 96 x 24 x 96
    // voxels below is then 12 x 3 x 12 m.
    constexpr int32_t kShift = 10; // 1/8 m
    Slab slab(kShift, 48, 24);
    ProjectileExplosion explosion;
    EffectTiming total;
    int64_t runs = 0;
    uint32_t counter = 1;
    for (auto _ : state)
    {
        // The centre lies on the slab's top face, y = 24 * 1024 = 24576, and the radius is 16384
        // units. The lower half of the ball thus reaches 2 m down into 3 m of voxels, without
        // touching the bottom or the sides.
        const ExplosionReport r = explosion.Run(slab.head, {0, float(24 << kShift), 0}, float(2 * 8192),
                                                {0.2f, 0.1f, 0.05f}, counter++, nullptr);
        total.Add(r.timing);
        ++runs;
    }
    // The divisor is at least 1, so a loop that never ran still gives a valid call.
    const EffectTiming mean = total.Average(uint64_t(std::max<int64_t>(runs, 1)));
    state.counters["init_us"] = double(mean.init);
    state.counters["load_us"] = double(mean.load);
    state.counters["effect_us"] = double(mean.effect);
    state.counters["flushModif_us"] = double(mean.flushModif);
    state.counters["flushDb_us"] = double(mean.flushDb);
    // The phases are in microseconds and a 16 ms frame has 16000 of them, so a mean sum of 4000
    // shows as 0.25.
    state.counters["of_16ms_frame"] = double(mean.Sum()) / 16000.0;
}
BENCHMARK(BM_Explosion2m)->Unit(benchmark::kMillisecond);

void BM_LoadMask64(benchmark::State& state)
{
    // The slab is wider than the box that is read, but only 40 voxels high. Of the 64 layers in y
    // the upper 24 are empty, so set and clear voxels both occur: 64 * 64 * 40 = 163840 are set.
    Slab slab(0, 40, 40);
    EffectCacheLayout layout;
    // The upper corner is exclusive: 32 - (-32) = 64 voxels a side, which has to agree with the
    // size passed to Build.
    AABB3i box{-32, 0, -32, 32, 64, 32};
    layout.Build({64, 64, 64}, 0, box, nullptr, 0);
    const EffectCacheBoxes boxes = layout.CacheBoxes({0, 0, 0});
    auto cache = std::make_unique<EffectCache<64>>();
    for (auto _ : state)
    {
        // Layout, boxes and the cache's allocation stay outside the loop; the time covers Init and
        // LoadMask alone.
        cache->Init(&slab.head, 0, boxes);
        LoadMask(*cache, true, true, {1, std::nullopt, std::nullopt});
        benchmark::DoNotOptimize(cache->visibility.flags.data());
    }
}
BENCHMARK(BM_LoadMask64)->Unit(benchmark::kMicrosecond);

void BM_LoadMask64_OpenVdbAccessor(benchmark::State& state)
{
    openvdb::initialize();
    openvdb::BoolGrid::Ptr grid = openvdb::BoolGrid::create(false);
    {
        // The inner scope ends the writing accessor before anything is timed.
        openvdb::BoolGrid::Accessor a = grid->getAccessor();
        for (int z = -40; z < 40; ++z)
            for (int y = 0; y < 40; ++y)
                for (int x = -40; x < 40; ++x)
                    a.setValueOn({x, y, z}, true);
    }
    for (auto _ : state)
    {
        // A new accessor for each run starts with an empty node cache, so no run profits from the
        // one before.
        openvdb::BoolGrid::ConstAccessor a = grid->getConstAccessor();
        uint64_t on = 0;
        for (int z = -32; z < 32; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = -32; x < 32; ++x)
                    on += a.isValueOn({x, y, z});
        benchmark::DoNotOptimize(on);
    }
}
BENCHMARK(BM_LoadMask64_OpenVdbAccessor)->Unit(benchmark::kMicrosecond);

void BM_CompressVLodColors(benchmark::State& state)
{
    Slab slab(0, 32, 8);
    Pen& pen = slab.FinestPen();
    for (auto _ : state)
    {
        // Empties the target so that each run compresses into a cleared level, as the first one
        // does. The clearing is part of the measured time.
        pen.Lod(3)->Clear();
        CompressVLodColors(pen, std::nullopt, pen.Lod(Pen::kColor32Slot), pen.Lod(3));
    }
    // Items are source BTs, the same unit as the squish yardstick's blocks, so the two
    // items-per-second figures compare directly. The slab has 64 * 8 * 64 = 32768 voxels, or 2048
    // sets of 16.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pen.Lod(Pen::kColor32Slot)->GetBtCount()));
}
BENCHMARK(BM_CompressVLodColors)->Unit(benchmark::kMillisecond);

void BM_CompressVLodColors_SquishCompressMasked(benchmark::State& state)
{
    Slab slab(0, 32, 8);
    VLod& source = *slab.FinestPen().Lod(Pen::kColor32Slot);
    // The same texel sets, as 4 x 4 RGBA blocks of which 16 texels count.
    std::vector<std::array<uint8_t, 64>> blocks;
    // The blocks are unpacked ahead of the timed loop, which leaves only the compression in the
    // measurement.
    for (auto it = source.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        std::array<uint8_t, 64> rgba{};
        for (int k = 0; k < 16; ++k)
        {
            uint32_t w;
            // Copying the bytes avoids any assumption about the alignment of the BT's data.
            std::memcpy(&w, it.GetBt() + 4 * k, 4);
            const auto c = UnpackVec3_11_11_10(w);
            // The cast truncates: a channel of 0.5 gives 127.5 and is stored as 127.
            rgba[size_t(4 * k)] = uint8_t(c[0] * 255);
            rgba[size_t(4 * k + 1)] = uint8_t(c[1] * 255);
            rgba[size_t(4 * k + 2)] = uint8_t(c[2] * 255);
            rgba[size_t(4 * k + 3)] = 255;
        }
        blocks.push_back(rgba);
    }
    // A DXT1 block takes 8 bytes.
    uint8_t out[8];
    for (auto _ : state)
        for (const auto& b : blocks)
        {
            // The mask has one bit per texel, so 0xFFFF makes all 16 count.
            squish::CompressMasked(b.data(), 0xFFFF, out, squish::kDxt1 | squish::kColourClusterFit);
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(blocks.size()));
}
BENCHMARK(BM_CompressVLodColors_SquishCompressMasked)->Unit(benchmark::kMillisecond);

void BM_CalcContentAABBExact(benchmark::State& state)
{
    // These arguments fill x and z from -64 to 63 and y from 0 to 15. The yardstick's loops repeat
    // those limits as literals, so change both together.
    Slab slab(0, 64, 16);
    Pen& pen = slab.FinestPen();
    AABB3i box;
    for (auto _ : state)
    {
        pen.CalcContentAABB(box, true, nullptr, nullptr, nullptr, false);
        benchmark::DoNotOptimize(box);
    }
}
BENCHMARK(BM_CalcContentAABBExact)->Unit(benchmark::kMicrosecond);

void BM_CalcContentAABBExact_OpenVdbActiveBounds(benchmark::State& state)
{
    openvdb::initialize();
    openvdb::BoolGrid::Ptr grid = openvdb::BoolGrid::create(false);
    {
        openvdb::BoolGrid::Accessor a = grid->getAccessor();
        for (int z = -64; z < 64; ++z)
            for (int y = 0; y < 16; ++y)
                for (int x = -64; x < 64; ++x)
                    a.setValueOn({x, y, z}, true);
    }
    for (auto _ : state)
    {
        openvdb::CoordBBox bounds;
        // The result is inclusive at both ends, here (-64, 0, -64) to (63, 15, 63).
        grid->tree().evalActiveVoxelBoundingBox(bounds);
        benchmark::DoNotOptimize(bounds);
    }
}
BENCHMARK(BM_CalcContentAABBExact_OpenVdbActiveBounds)->Unit(benchmark::kMicrosecond);
} // namespace
