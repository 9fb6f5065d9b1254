// The plotter's surface derivation and agents next to their yardsticks:
// - GenNormals of a 256 x 256 terrain next to OpenVDB's tools::gradient of
//   a FloatGrid of the same voxels (normals/s on both);
// - the voxel-exact content bounds next to evalActiveVoxelBoundingBox;
// - whole-BT layer copies next to memcpy of the same bytes and to the
//   per-voxel path (an offset of one voxel);
// - the 32-bit to 4-bit colour compression of a level next to
//   EncodeColorBlock alone over the same 4 x 2 x 2 texel sets;
// - ambient occlusion of the terrain per million surface voxels next to
//   the same openness kernel (normal estimate, radius-3 shell, fine and
//   coarse samples) reading every sample through IsVoxelSet, without the
//   window or its caches; the yardstick leaves out the blur and the
//   coarser levels, so the ratio is an upper bound.
// Ratios are this program's time over the yardstick's, read from the pairs.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/GridOperators.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;

constexpr int32_t kEdge = 256;

// The wave adds at most 24 either way, so heights stay within 40 to 88. The scans that stop at y =
// 96 and the colour's y / 96 rely on this: a higher amplitude would cut off surface voxels and
// push the channel past 1. Height(0, z) is 64, as the sine is 0 there.
int32_t Height(int32_t x, int32_t z)
{
    return 64 + int32_t(24.0f * std::sin(float(x) * 0.05f) * std::cos(float(z) * 0.04f));
}

// A terrain of solid columns in "volume" (and "surfmask" on its surface,
// with levels 0 and 1), coloured where asked, with every level of "volume".
struct Terrain
{
    // The head is handed pointers to the manager and the settings, so it is declared after them
    // and destroyed before them.
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    // Counts the mask voxels of level 0 only; the occlusion benchmark divides its time by it.
    int64_t surface = 0;
    explicit Terrain(bool coloured)
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "bench");
        head.PrepareLayers(0);
        // Slots are addressed by number in this file: 0 holds the solid voxels, 6 the packed
        // 32-bit colours and 25 the surface mask.
        VLod& volume = *head.levelCaches[0].Lod(0);
        VLod& colour = *head.levelCaches[0].Lod(6);
        for (int32_t z = 0; z < kEdge; ++z)
            for (int32_t x = 0; x < kEdge; ++x)
                for (int32_t y = 0; y < Height(x, z); ++y)
                {
                    volume.SetVoxel({x, y, z});
                    // Only the top three voxels of a column get a colour: at height 64 those are y
                    // = 61, 62 and 63. BTs of the colour level can therefore be partly empty.
                    if (coloured && y + 3 >= Height(x, z))
                        colour.SetVoxelAttr32({x, y, z}, PackVec3_11_11_10({0.3f, float(y) / 96.0f, 0.5f}));
                }
        // Has to come before the mask loop, which reads level 1 of the volume as built here.
        head.GenLODsInBox(head.slotLayer[0], 0, 4, true, nullptr, false, 0);
        for (uint32_t l : {0u, 1u})
        {
            VLod& v = *head.levelCaches[l].Lod(0);
            VLod& mask = *head.levelCaches[l].Lod(25);
            // Positions are in level-0 voxels on both levels, so a level-1 voxel is 2 wide and its
            // upper neighbour is at y + 2.
            const int32_t e = 1 << l;
            for (int32_t z = 0; z < kEdge; z += e)
                for (int32_t x = 0; x < kEdge; x += e)
                    for (int32_t y = 0; y < 96; y += e)
                        if (v.IsVoxelSet({x, y, z}) && !v.IsVoxelSet({x, y + e, z}))
                        {
                            mask.SetVoxel({x, y, z});
                            surface += l == 0 ? 1 : 0;
                        }
        }
    }
};

openvdb::FloatGrid::Ptr TerrainGrid()
{
    openvdb::initialize();
    // The background of 0 outside and the active value 1 inside give the gradient a step at the
    // terrain's surface. The loops must visit the same voxels as Terrain's do.
    auto grid = openvdb::FloatGrid::create(0.0f);
    auto access = grid->getAccessor();
    for (int32_t z = 0; z < kEdge; ++z)
        for (int32_t x = 0; x < kEdge; ++x)
            for (int32_t y = 0; y < Height(x, z); ++y)
                access.setValue({x, y, z}, 1.0f);
    return grid;
}

void BM_GenNormals(benchmark::State& state)
{
    Terrain t(false);
    int64_t voxels = 0;
    for (auto _ : state)
    {
        AABB3i written;
        benchmark::DoNotOptimize(t.head.GenNormals(nullptr, false, &written));
        // Counts the capacity of the volume's BTs, 512 voxels each, rather than the voxels set in
        // them: 10 BTs add 5120.
        voxels += int64_t(t.head.levelCaches[0].Lod(0)->GetBtCount()) * 512;
    }
    // The sum already covers all runs, so a plain rate, total over elapsed time, is right here.
    state.counters["voxels/s"] = benchmark::Counter(double(voxels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenNormals)->Unit(benchmark::kMillisecond);

void BM_VdbGradient(benchmark::State& state)
{
    auto grid = TerrainGrid();
    int64_t voxels = 0;
    for (auto _ : state)
    {
        // The result is a new vector grid, so its allocation is part of each run.
        auto gradient = openvdb::tools::gradient(*grid);
        benchmark::DoNotOptimize(gradient);
        voxels += int64_t(grid->activeVoxelCount());
    }
    state.counters["voxels/s"] = benchmark::Counter(double(voxels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VdbGradient)->Unit(benchmark::kMillisecond);

void BM_ContentBounds(benchmark::State& state)
{
    Terrain t(false);
    for (auto _ : state)
    {
        AABB3i box;
        benchmark::DoNotOptimize(t.head.GetContentAABB(box, 0, 4, true));
    }
}
BENCHMARK(BM_ContentBounds)->Unit(benchmark::kMillisecond);

void BM_ContentBoundsFast(benchmark::State& state)
{
    Terrain t(false);
    for (auto _ : state)
    {
        AABB3i box;
        // Takes the same arguments as GetContentAABB in BM_ContentBounds, so the two times differ
        // by the method alone.
        benchmark::DoNotOptimize(t.head.GetContentAABBDcFast(box, 0, 4, true));
    }
}
BENCHMARK(BM_ContentBoundsFast)->Unit(benchmark::kMillisecond);

void BM_VdbBoundingBox(benchmark::State& state)
{
    auto grid = TerrainGrid();
    for (auto _ : state)
        benchmark::DoNotOptimize(grid->evalActiveVoxelBoundingBox());
}
BENCHMARK(BM_VdbBoundingBox)->Unit(benchmark::kMillisecond);

// One layer copy of the terrain's "volume" level (SDP 13 and up) by the
// offset: 0 moves whole BTs, one voxel goes voxel by voxel.
void CopyLayer(benchmark::State& state, int32_t offset)
{
    auto source = LayerManager::CreateInMemory(13);
    ke::database::ILayer* layer = source->GetLayer(int32_t(source->CreateLayer()));
    layer->name = "volume";
    // At shift 13 a voxel is 8192 units wide, hence the << 13 on the positions below and the 8192
    // that BM_CopyPerVoxel passes for an offset of one voxel.
    layer->AddLod(3, 13);
    for (int32_t z = 0; z < kEdge; ++z)
        for (int32_t x = 0; x < kEdge; ++x)
            for (int32_t y = 0; y < Height(x, z); ++y)
                layer->GetLod(0)->SetVoxel({x << 13, y << 13, z << 13});
    KERendContext context;
    context.ResetCollectionSlots();
    // The slot refers to the source by raw pointer; the source is owned by this function and
    // outlives the loop.
    context.slots[0] = {source.get(), 0};
    KEPlotterAgent::_Constraint constraint;
    constraint.Reset();
    KEPlotterAgent::_Transf transf;
    transf.dPosWc = {offset, 0, 0};
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        // Each run copies into a new, empty target, so none finds voxels left by the last. Its
        // creation is kept off the clock.
        state.PauseTiming();
        auto target = LayerManager::CreateInMemory(13);
        ke::database::ILayer* to = target->GetLayer(int32_t(target->CreateLayer()));
        to->name = "volume";
        to->AddLod(3, 13);
        state.ResumeTiming();
        const auto stats = KEPlotterAgent::_GeometryCopyAgent::CopyLayer(context, target.get(), "volume", 0, 0, 0,
                                                                         constraint, transf, 0, nullptr);
        // One bit per voxel: a BT of 512 voxels adds 64 bytes, the same size BM_MemcpySameBytes
        // takes per BT.
        bytes += stats.load_bt_vx_c / 8;
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_CopyWholeBts(benchmark::State& state) { CopyLayer(state, 0); }
BENCHMARK(BM_CopyWholeBts)->Unit(benchmark::kMillisecond);

void BM_CopyPerVoxel(benchmark::State& state) { CopyLayer(state, 8192); }
BENCHMARK(BM_CopyPerVoxel)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state)
{
    // The terrain's BT count at 64 bytes each.
    Terrain t(false);
    const size_t size = size_t(t.head.levelCaches[0].Lod(0)->GetBtCount()) * 64;
    // Both vectors are written in full when constructed, so the first timed copy does not pay for
    // first touching the memory.
    std::vector<uint8_t> from(size, 1), to(size);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), size);
        // Makes the compiler treat memory as observed, so that repeated copies of the same bytes
        // are not merged.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

void BM_Compression(benchmark::State& state)
{
    Terrain t(true);
    _KvVPlotterHead::Pen& pen = t.head.levelCaches[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(CopyVLodContent(pen, std::nullopt, pen.Lod(6), pen.Lod(3)));
    state.counters["bts"] = double(pen.Lod(6)->GetBtCount());
}
BENCHMARK(BM_Compression)->Unit(benchmark::kMillisecond);

void BM_EncodeColorBlockAlone(benchmark::State& state)
{
    Terrain t(true);
    VLod& source = *t.head.levelCaches[0].Lod(6);
    // The two vectors run in parallel: counts[i] says how many leading entries of sets[i] are
    // valid.
    std::vector<std::array<KvVec3f, 16>> sets;
    std::vector<int> counts;
    for (auto it = source.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        std::array<KvVec3f, 16> c{};
        int n = 0;
        for (int k = 0; k < 16; ++k)
            if (const uint32_t w = it.GetBt32()[k])
            {
                const auto rgb = UnpackVec3_11_11_10(w);
                c[size_t(n++)] = {rgb[0], rgb[1], rgb[2]};
            }
        // A set without colours has nothing to encode and is left out, so "bts" here counts only
        // sets with at least one texel.
        if (n > 0)
        {
            sets.push_back(c);
            counts.push_back(n);
        }
    }
    for (auto _ : state)
        for (size_t i = 0; i < sets.size(); ++i)
            benchmark::DoNotOptimize(EncodeColorBlock(sets[i].data(), counts[i]));
    state.counters["bts"] = double(sets.size());
}
BENCHMARK(BM_EncodeColorBlockAlone)->Unit(benchmark::kMillisecond);

void BM_AmbientOcclusion(benchmark::State& state)
{
    Terrain t(false);
    for (auto _ : state)
        KvVolumeCalcAO(&t.head, nullptr, true, 0);
    // The iteration-invariant rate multiplies the value by the run count and divides by the time;
    // kInvert turns that into seconds per million voxels. With 65536 surface voxels, a pass of 0.1
    // s shows as about 1.53.
    state.counters["s_per_M_surface_voxels"] = benchmark::Counter(
        double(t.surface) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AmbientOcclusion)->Unit(benchmark::kMillisecond);

// The openness kernel of the occlusion pass over level-0 positions, every
// sample read from the levels one voxel at a time.
struct PerVoxelAo
{
    // Both levels are held by reference, so the terrain must outlive the kernel.
    VLod& volume;
    VLod& mask;
    std::array<bool, 343> shell{};

    PerVoxelAo(VLod& v, VLod& m) : volume(v), mask(m)
    {
        // Marks the offsets just beyond distance 2.8 that have a face neighbour, one step towards
        // the centre, within it. (2, 2, 0) has length 2.83 and its neighbour (1, 2, 0) has 2.24,
        // so it is in; (3, 3, 0) has 4.24 and its neighbour 3.61, so it is out. At looks entries
        // up with the same index formula, x running fastest.
        const auto length = [](int x, int y, int z) { return std::sqrt(float(x * x + y * y + z * z)); };
        for (int z = -3; z <= 3; ++z)
            for (int y = -3; y <= 3; ++y)
                for (int x = -3; x <= 3; ++x)
                    shell[size_t((x + 3) + 7 * (y + 3) + 49 * (z + 3))] =
                        length(x, y, z) > 2.8f && ((x != 0 && length(std::abs(x) - 1, y, z) <= 2.8f) ||
                                                   (y != 0 && length(x, std::abs(y) - 1, z) <= 2.8f) ||
                                                   (z != 0 && length(x, y, std::abs(z) - 1) <= 2.8f));
    }
    float Fine(const KvVec3i& p) const
    {
        // An empty voxel is fully open at 1, a solid one on the surface counts 0.5 and a buried
        // one 0.
        return !volume.IsVoxelSet({p.x, p.y, p.z}) ? 1.0f : mask.IsVoxelSet({p.x, p.y, p.z}) ? 0.5f : 0.0f;
    }
    // The 2 x 2 x 2 block at q: openness by its empty voxels, half open
    // when any of them is on the surface.
    float Coarse(const KvVec3i& q) const
    {
        // Indexed by the number of empty voxels, 0 to 8. The scale is flat from 5 to 7, all giving
        // 5/8, and only a block that is wholly empty reaches 1.
        static constexpr int kOpen[9] = {0, 1, 2, 3, 4, 5, 5, 5, 8};
        int empty = 0;
        bool surface = false;
        for (int k = 0; k < 8; ++k)
        {
            // The bits of k pick the child: k = 5 is offset (1, 0, 1).
            const CellPos c{2 * q.x + (k & 1), 2 * q.y + ((k >> 1) & 1), 2 * q.z + (k >> 2)};
            empty += volume.IsVoxelSet(c) ? 0 : 1;
            surface = surface || mask.IsVoxelSet(c);
        }
        const float o = float(kOpen[empty]) / 8.0f, h = surface ? 0.5f : 0.0f;
        // A surface voxel in the block lifts the result into the upper half: with 4 voxels empty,
        // 0.5 becomes 0.75, and a full block gives 0.5 instead of 0.
        return (1.0f - h) * o + h;
    }
    float At(const KvVec3i& p) const
    {
        // Sums the offsets of the empty neighbours, so the vector points out of the solid. The
        // threshold lets only the value 1 through, not the 0.5 of surface voxels. On flat ground
        // the nine cells above add up to (0, 9, 0), which becomes (0, 1, 0).
        KvVec3f n{0.0f, 0.0f, 0.0f};
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    if (Fine(p + KvVec3i{x, y, z}) >= 0.9f)
                        n += KvVec3f{float(x), float(y), float(z)};
        // With no empty neighbour, or with empty ones that cancel out, n stays zero. Both dot
        // tests below then fail for the whole shell.
        if (const float l = KvLength(n); l > 0.0f)
            n = n / l;
        // Averages 33 samples: the 27 of the 3 x 3 x 3 cube and the six at distance 2 along the
        // axes.
        const auto mean33 = [](auto&& sample, const KvVec3i& c) {
            float sum = 0.0f;
            for (int z = -1; z <= 1; ++z)
                for (int y = -1; y <= 1; ++y)
                    for (int x = -1; x <= 1; ++x)
                        sum += sample(c + KvVec3i{x, y, z});
            for (int axis = 0; axis < 3; ++axis)
                for (int sign : {-2, 2})
                {
                    KvVec3i o{0, 0, 0};
                    o[axis] = sign;
                    sum += sample(c + o);
                }
            return sum / 33.0f;
        };
        // The shift rounds down for negative positions too, as the 2 * q in Coarse requires: -1
        // belongs to block -1, while a division by 2 would give 0.
        const KvVec3i q{p.x >> 1, p.y >> 1, p.z >> 1};
        const float mf = mean33([this](const KvVec3i& c) { return Fine(c); }, p);
        const float mc = mean33([this](const KvVec3i& c) { return Coarse(c); }, q);
        // Turns the mean openness into a shift along the normal, from -1 to 1. A mean of 0.5 gives
        // (0.25 - 0.5) * 3 = -0.75, a mean of 1 is clamped from 1.5 to 1. A positive shift lets
        // more of the shell pass the dot test, a negative one less.
        const float tf = std::clamp((mf * mf - 0.5f) * 3.0f, -1.0f, 1.0f);
        const float tc = std::clamp((mc * mc - 0.5f) * 3.0f, -1.0f, 1.0f);
        // The tiny start values of the three divisors keep the ratios at 0, rather than 0 / 0,
        // when no sample passes.
        float wf = 1e-10f, cf = 1e-10f, wc = 1e-10f, sf = 0.0f, pf = 0.0f, sc = 0.0f;
        for (int z = -3; z <= 3; ++z)
            for (int y = -3; y <= 3; ++y)
                for (int x = -3; x <= 3; ++x)
                {
                    if (!shell[size_t((x + 3) + 7 * (y + 3) + 49 * (z + 3))])
                        continue;
                    const KvVec3f c{float(x), float(y), float(z)};
                    const KvVec3f v = c + n * tf, u = c + n * tc;
                    if (const float dot = KvDot(n, v); dot > 0.0f)
                    {
                        // dot > 0 rules out a zero vector, so the division by the length is valid.
                        // k is the cosine to the normal, and w rises quickly with it: 0.5 already
                        // weighs 0.75.
                        const float k = dot / KvLength(v), w = 1.0f - (1.0f - k) * (1.0f - k);
                        // The shift affects only which samples pass and what they weigh; the voxel
                        // is still read at the unshifted offset.
                        const float s = Fine(p + KvVec3i{x, y, z});
                        wf += w, sf += w * s, cf += 1.0f, pf += s;
                    }
                    if (const float dot = KvDot(n, u); dot > 0.0f)
                    {
                        const float k = dot / KvLength(u), w = 1.0f - (1.0f - k) * (1.0f - k);
                        // The same offsets are applied to blocks two voxels wide, so this half
                        // reaches twice as far, 6 voxels instead of 3.
                        wc += w, sc += w * Coarse(q + KvVec3i{x, y, z});
                    }
                }
        const auto clamp01 = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
        // A ratio from 0 to 1 maps to about 0.533 to 1 after the clamp, and d stretches that to
        // about 0.067 to 1. A ratio of 0.5 gives af = 0.783 and d = 0.567.
        const float af = clamp01((sf / wf) * 0.5f + 0.5f + 0.03333f), d = 2.0f * af - 1.0f;
        const float e = clamp01((sc / wc) * 0.5f + 0.5f + 0.03333f);
        const float h = clamp01((pf / cf) * 0.5f + 0.5f + 0.03333f);
        // g is 1 when both scales are fully open and falls to about -0.87 when both ratios are 0,
        // so g2 stays within 0 to 1.
        const float g = std::min(d, e) + d - 1.0f, g2 = g * g;
        // The smoothstep 3t^2 - 2t^3 with t = g2: for g = 0.5, t is 0.25 and s is 0.156.
        const float s = 3.0f * g2 * g2 - 2.0f * g2 * g2 * g2;
        // The unweighted mean h caps g only where g is larger, and the cap fades out as s nears 1.
        return std::min(h, g) * (1.0f - s) + s * g;
    }
};

void BM_AmbientOcclusionPerVoxel(benchmark::State& state)
{
    Terrain t(false);
    VLod& mask = *t.head.levelCaches[0].Lod(25);
    const PerVoxelAo kernel(*t.head.levelCaches[0].Lod(0), mask);
    // The positions are collected ahead of the loop, so the time holds only the kernel. There is
    // one per column, the same number that Terrain counts in surface.
    std::vector<KvVec3i> surface;
    for (int32_t z = 0; z < kEdge; ++z)
        for (int32_t x = 0; x < kEdge; ++x)
            for (int32_t y = 0; y < 96; ++y)
                if (mask.IsVoxelSet({x, y, z}))
                    surface.push_back({x, y, z});
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (const KvVec3i& p : surface)
            sum += kernel.At(p);
        // The sum depends on each result, which keeps the compiler from dropping any of the calls.
        benchmark::DoNotOptimize(sum);
    }
    state.counters["s_per_M_surface_voxels"] = benchmark::Counter(
        double(surface.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AmbientOcclusionPerVoxel)->Unit(benchmark::kMillisecond);
} // namespace
