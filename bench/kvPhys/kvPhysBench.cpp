// The physics module's hot routines next to their yardsticks: the level
// sample cache along a coherent ray (cached and uncached) next to OpenVDB's
// trilinear BoxSampler over the same colours in a Vec3SGrid; gradient noise
// and turbulence next to glm::perlin; polygoniser cells and composite-solid
// points per second.

#include "kvPhys/CellPolygoniser.h"
#include "kvPhys/CsgPointTest.h"
#include "kvPhys/VolumeLodGrid.h"
#include "kv_t/GradientNoise.h"
#include "kv_t/RandTable.h"

#include "Database/Layer.h"
#include "Database/VLod.h"

#include <benchmark/benchmark.h>
#include <glm/gtc/noise.hpp>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Interpolation.h>

#include <cmath>
#include <memory>

namespace
{
using ke::database::CellPos;

constexpr int32_t kExtent = 64; // level-2 colour cells along each axis of the coloured block

// The colour of level-2 cell (x, y, z), as a 32-bit layer value.
uint32_t ColourOf(int32_t x, int32_t y, int32_t z)
{
    // Packs 11, 11 and 10 bits. The largest products in the block, 63 * 29 = 1827, 63 * 31 = 1953
    // and 63 * 13 = 819, fit their fields, so the masks never wrap and each channel rises evenly
    // along its axis.
    return static_cast<uint32_t>((x * 29) & 0x7ff) | static_cast<uint32_t>((y * 31) & 0x7ff) << 11 |
           static_cast<uint32_t>((z * 13) & 0x3ff) << 22;
}

// A 32-bit colour layer with colour only at level 2, so level-0 queries blend.
struct ColourWorld
{
    // Must outlive layer, which is a plain pointer obtained from it.
    std::unique_ptr<ke::database::LayerManager> manager = ke::database::LayerManager::CreateInMemory(13);
    ke::database::ILayer* layer = nullptr;

    ColourWorld()
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(15, true);
        // The levels have to exist before GetLod(2) below asks for one.
        for (int l = 0; l < 4; ++l)
            layer->AddNextLod();
        ke::database::VLod* lod = layer->GetLod(2);
        for (int32_t z = 0; z < kExtent; ++z)
            for (int32_t y = 0; y < kExtent; ++y)
                for (int32_t x = 0; x < kExtent; ++x)
                {
                    // Level-2 cells are addressed by level-0 positions, four units apart: cell 5
                    // starts at 20. CellOf then picks the brick and SlotOf the entry in it,
                    // counted in 32-bit values, hence the cast of the byte pointer.
                    const CellPos p{x * 4, y * 4, z * 4};
                    ke::database::BtHandle h = lod->GetBtForWrite(lod->CellOf(p));
                    reinterpret_cast<uint32_t*>(h.GetBtForWrite())[lod->SlotOf(p)] = ColourOf(x, y, z);
                }
    }
};

// Built on the first call and then shared by later runs, so the 262,144 cells are written once.
// The first call comes from benchmark setup, outside the timed loop.
ColourWorld& World()
{
    static ColourWorld world;
    return world;
}

// A ray through the block, one DC step per query.
void RayPoint(int64_t i, int32_t p[3])
{
    // Wraps after 192 queries. Query 191 is at (199, 103, 71), still inside the block's 256 units,
    // and query 192 jumps back to (8, 8, 8), so the walk is coherent except for one jump per pass.
    const int32_t t = static_cast<int32_t>(i % (kExtent * 3));
    p[0] = 8 + t;
    p[1] = 8 + t / 2;
    p[2] = 8 + t / 3;
}

void BM_LocateLevelsRay(benchmark::State& state)
{
    QvVolumeLodGrid grid;
    grid.colour32 = World().layer;
    grid.buffers.Setup(KvLevelBufferSet::Range(0, 3));
    // The queries cover levels 0 to 3, so a first cached level of 99 leaves none of them cached.
    // The buffers are set up in both cases.
    const int32_t firstCached = state.range(0) ? 1 : 99;
    const float colour[4] = {0, 0, 0, 0};
    QvLodSample sample;
    float sum = 0;
    int64_t i = 0;
    for (auto _ : state)
    {
        int32_t p[3];
        RayPoint(i++, p);
        grid.LocateLevels(0xFF, p, 0, 3, sample, firstCached, colour);
        sum += sample.rgba[0];
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "cached from level 1" : "uncached");
    // Totals over the whole run, divided by the iterations below to give averages per query. Layer
    // hits and misses both count as layer reads.
    uint64_t layerReads = 0, resamples = 0, hits = 0;
    for (int l = 0; l < 16; ++l)
    {
        layerReads += grid.layerHits[l] + grid.layerMisses[l];
        resamples += grid.resamples[l];
        hits += grid.cacheHits[l];
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["layerReads"] = static_cast<double>(layerReads) / n;
    state.counters["resamples"] = static_cast<double>(resamples) / n;
    state.counters["cacheHits"] = static_cast<double>(hits) / n;
    uint64_t moves = 0, resets = 0, cleared = 0, lookups = 0;
    for (const auto& record : grid.buffers.levels)
    {
        moves += record.windowMoves;
        resets += record.fullResets;
        cleared += record.entriesReset;
        lookups += record.lookups;
    }
    state.counters["moves"] = static_cast<double>(moves) / n;
    state.counters["resets"] = static_cast<double>(resets) / n;
    state.counters["cleared"] = static_cast<double>(cleared) / n;
    state.counters["lookups"] = static_cast<double>(lookups) / n;
}

// Samples the ray of BM_LocateLevelsRay in index space. Subtracting 2 and dividing by 4 puts a
// cell's centre on its integer: position 10 gives 2.0 and position 8 gives 1.5, halfway between
// two cells.
void BM_OpenVdbBoxSamplerRay(benchmark::State& state)
{
    openvdb::initialize();
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count. The library must be initialised before the grid is created.
    static openvdb::Vec3SGrid::Ptr grid = [] {
        auto g = openvdb::Vec3SGrid::create();
        auto accessor = g->getAccessor();
        for (int32_t z = 0; z < kExtent; ++z)
            for (int32_t y = 0; y < kExtent; ++y)
                for (int32_t x = 0; x < kExtent; ++x)
                {
                    const uint32_t v = ColourOf(x, y, z);
                    accessor.setValue(openvdb::Coord(x, y, z),
                                      openvdb::Vec3s(static_cast<float>(v & 0x7ff) / 2047.0f,
                                                     static_cast<float>((v >> 11) & 0x7ff) / 2047.0f,
                                                     static_cast<float>(v >> 22) / 1023.0f));
                }
        return g;
    }();
    // One accessor serves the whole loop, so neighbouring samples can reuse its cached tree nodes.
    auto accessor = grid->getConstAccessor();
    float sum = 0;
    int64_t i = 0;
    for (auto _ : state)
    {
        int32_t p[3];
        RayPoint(i++, p);
        // The same points in level-2 cells, centres at integers.
        const openvdb::Vec3R index((p[0] - 2) / 4.0, (p[1] - 2) / 4.0, (p[2] - 2) / 4.0);
        openvdb::Vec3s value;
        openvdb::tools::BoxSampler::sample(accessor, index, value);
        sum += value[0];
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// Walks a slanted line in steps of 0.013, about 77 samples per unit of x. Summing the results and
// handing the sum to DoNotOptimize keeps the calls from being removed.
void BM_GradientNoise3(benchmark::State& state)
{
    float sum = 0, x = 0.1f;
    for (auto _ : state)
    {
        const float p[3] = {x, x * 0.7f, x * 0.3f};
        sum += kvGradientNoise3(p, nullptr);
        x += 0.013f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// Uses the same start, step and direction as BM_GradientNoise3, so both evaluate the same points.
void BM_GlmPerlin3(benchmark::State& state)
{
    float sum = 0, x = 0.1f;
    for (auto _ : state)
    {
        sum += glm::perlin(glm::vec3(x, x * 0.7f, x * 0.3f));
        x += 0.013f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_Turbulence(benchmark::State& state)
{
    KvNoiseOctaves octaves;
    // Set up once outside the timed loop; the octave count comes from the benchmark argument, 4 or
    // 16.
    octaves.Init(static_cast<int32_t>(state.range(0)), 0.5f, 2.0f, 2.0f, 2.0f, 2.0f);
    float sum = 0, x = 0.1f;
    for (auto _ : state)
    {
        const float p[3] = {x, x * 0.7f, x * 0.3f};
        sum += octaves.Turbulence(p);
        x += 0.013f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_GlmPerlinOctaves(benchmark::State& state)
{
    const int octaves = static_cast<int>(state.range(0));
    float sum = 0, x = 0.1f;
    for (auto _ : state)
    {
        float t = 0, amplitude = 1, frequency = 1;
        // Sums absolute values, halving the amplitude and doubling the frequency each time. With 4
        // octaves the amplitudes are 1, 0.5, 0.25 and 0.125 at frequencies 1, 2, 4 and 8.
        for (int o = 0; o < octaves; ++o, amplitude *= 0.5f, frequency *= 2.0f)
            t += std::fabs(glm::perlin(glm::vec3(x, x * 0.7f, x * 0.3f) * frequency) * amplitude);
        sum += t;
        x += 0.013f;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

// Corner positions and values reach the case routine through globals, so they must be filled
// before the call. Filling them is part of the measured time.
void BM_PolygoniseCells(benchmark::State& state)
{
    KvPhysGenCellVertex records[12];
    int64_t triangles = 0;
    int mask = 1;
    for (auto _ : state)
    {
        for (int k = 0; k < 8; ++k)
        {
            // Bits 0, 1 and 2 of the corner number are its x, y and z: corner 5 is (1, 0, 1).
            for (int a = 0; a < 3; ++a)
                KvPhysGenCellCornerPos[k][a] = KvPhysGenCellCornerAux[k][a] = (k >> a) & 1;
            // A set mask bit makes its corner negative: mask 5 gives -0.7 at corners 0 and 2 and
            // 0.4 elsewhere.
            KvPhysGenCellCornerVal[k] = mask & (1 << k) ? -0.7f : 0.4f;
        }
        // A mask with a null table entry is skipped but still counts as a processed item.
        if (const KvPhysGenCellCase op = KvPhysGenCellCaseTable[mask])
        {
            // Set again before each call, so that every cell starts writing at the front of the
            // same buffer.
            KvPhysGenCellOut = records;
            // Takes the result as a vertex count: a polygon of 5 vertices makes 3 triangles.
            triangles += op(0.0f) - 2;
        }
        // Runs 1, 5, 25, 125, 115 and so on, returning to 5 after 205, so a loop of 16 masks
        // repeats. The uniform cells, 0 and 255, are never reached.
        mask = mask * 5 % 255;
    }
    benchmark::DoNotOptimize(triangles);
    state.SetItemsProcessed(state.iterations());
}

void BM_CsgPoints(benchmark::State& state)
{
    QvvCsgOperand box{};
    // The axes are turned by about 20 degrees around z, so the box is not aligned with the grid of
    // test points.
    box.box = {{0, 0, 0}, 1, {{0.94f, 0.34f, 0}, {-0.34f, 0.94f, 0}, {0, 0, 1}}, {90, 60, 50}};
    QvvCsgOperand cylinder{};
    // The cylinder operand is given through the capsule member. It runs along z from -100 to 100,
    // so the test plane z = 0 cuts it.
    cylinder.capsule = {{20, -10, -100}, {0, 0, 1}, 200, 35};
    const QvvCsgNode node(CSG_SUBTRACT, CSG_BOX, box, CSG_CYLINDER, cylinder);
    int64_t inside = 0, i = 0;
    for (auto _ : state)
    {
        // Scans a 256 x 256 grid row by row and repeats after 65,536 points. For i = 300, x is 44
        // - 128 = -84 and y is 1 - 128 = -127.
        const float x = static_cast<float>(i % 256 - 128), y = static_cast<float>(i / 256 % 256 - 128);
        inside += QvCsgNodeContains(node, x, y, 0.0f);
        ++i;
    }
    benchmark::DoNotOptimize(inside);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

// Argument 0 is the uncached run, 1 the cached one.
BENCHMARK(BM_LocateLevelsRay)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenVdbBoxSamplerRay);
BENCHMARK(BM_GradientNoise3);
BENCHMARK(BM_GlmPerlin3);
BENCHMARK(BM_Turbulence)->Arg(4)->Arg(16);
BENCHMARK(BM_GlmPerlinOctaves)->Arg(4)->Arg(16);
BENCHMARK(BM_PolygoniseCells);
BENCHMARK(BM_CsgPoints);
