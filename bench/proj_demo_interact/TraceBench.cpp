// The tracer's ray casts over a fixture terrain next to its yardsticks:
// - first hits of 1024 rays through the intersection query the tracer
//   uses, next to a brute-force 3-D DDA over the terrain's level-0
//   occupancy and OpenVDB's tools::VolumeRayIntersector (stepping voxel by
//   voxel inside its active intervals) on a grid of the same voxels; the
//   "agree" counter is the share of rays whose first hit lies within a
//   voxel of the DDA's;
// - rays per second of whole batches at path depth 1 with 150 diffuse and
//   150 specular samples.

#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/TraceQuery.h"

#include "Database/Layer.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace/Tracer.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/RayIntersector.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using Pen = _KvVPlotterHead::Pen;

constexpr int32_t kSize = 128, kHeight = 32, kShift = 3;
// Edge of one voxel in the position units handed to the engine: 1 << 3 = 8, so the terrain is 1024
// units wide.
constexpr int32_t kE = 1 << kShift;

// Rolling hills over 128 x 128 voxels in collection 0, every level built,
// and the same occupancy as a plain array.
struct Terrain
{
    // Declared before core and so destroyed after it, because the head inside core is given this
    // raw pointer.
    std::unique_ptr<ke::database::LayerManager> manager = ke::database::LayerManager::CreateInMemory(13);
    _KvProjCore core;
    // Sized construction zero-fills the array, so every cell is empty until the constructor marks
    // it.
    std::vector<uint8_t> occupied = std::vector<uint8_t>(size_t(kSize) * kHeight * kSize);

    // The waves add at most 10 either way, so heights stay within 0 to 20, below kHeight, and the
    // fill can't index past the array. At x = z = 0 it is 10 + 0 + 5 = 15.
    static int32_t Height(int32_t x, int32_t z)
    {
        return int32_t(10.0f + 5.0f * std::sin(float(x) / 9.0f) + 5.0f * std::cos(float(z) / 7.0f));
    }
    Terrain()
    {
        _KvVPlotterHead& head = *core.Collection(0);
        head.SetLevels(kShift, 1, 0, -1);
        head.Init(0, nullptr, manager.get(), "bench");
        head.PrepareLayers(0);
        Pen& pen = head.levelCaches[0];
        for (int32_t z = 0; z < kSize; ++z)
            for (int32_t x = 0; x < kSize; ++x)
                for (int32_t y = 0; y < Height(x, z); ++y)
                {
                    // The engine takes positions in units and the array takes voxel indices.
                    // Writing both in one step keeps the two occupancies identical, which the
                    // agreement count depends on.
                    pen.SetVoxelColor32({x * kE, y * kE, z * kE}, 0x40608040u);
                    occupied[Index(x, y, z)] = 1;
                }
        head.GenLODs(pen.slots[Pen::kVolumeSlot].layerIndex, 0, head.lodRecordCount - 1, true, nullptr, false, 0);
    }
    // x varies fastest, then y, then z: (1, 2, 3) gives (3 * 32 + 2) * 128 + 1 = 12545. There is
    // no range check here; At does that first.
    static size_t Index(int32_t x, int32_t y, int32_t z) { return (size_t(z) * kHeight + size_t(y)) * kSize + size_t(x); }
    bool At(int32_t x, int32_t y, int32_t z) const
    {
        // The range tests must precede the lookup, as rays start above the array and can leave it
        // sideways. Anything outside counts as empty.
        return x >= 0 && y >= 0 && z >= 0 && x < kSize && y < kHeight && z < kSize && occupied[Index(x, y, z)];
    }
};

Terrain& SharedTerrain()
{
    // Built on the first call and kept for the process, so the benchmarks share one terrain.
    // Callers fetch it before their timed loop, which keeps the build out of the measurement.
    static Terrain terrain;
    return terrain;
}

struct Ray
{
    KvVec3f origin; // DC
    KvVec3f direction;
};

// Rays from above the middle of the terrain, down and outwards.
std::vector<Ray> MakeRays(int32_t n)
{
    std::vector<Ray> rays;
    // Reseeding on each call gives every benchmark the same rays, and makes a shorter list the
    // beginning of a longer one.
    std::srand(7);
    for (int32_t i = 0; i < n; ++i)
    {
        const float u = float(std::rand()) / float(RAND_MAX), v = float(std::rand()) / float(RAND_MAX);
        // Starts lie over voxels 32 to 96 in x and z at height 40, clear of the highest ground at
        // 20.
        const KvVec3f origin{(32.0f + 64.0f * u) * kE, 40.0f * kE, (32.0f + 64.0f * v) * kE};
        // u also sets the heading and v the steepness. y runs from -0.5 to -0.9, so every ray
        // descends and the length is never zero.
        KvVec3f d{std::cos(6.283f * u) * 0.7f, -0.5f - 0.4f * v, std::sin(6.283f * u) * 0.7f};
        // Unit length lets the casts treat the ray parameter as distance and compare it with the
        // length limit.
        rays.push_back({origin, d / KvLength(d)});
    }
    return rays;
}

// 200 voxels. The shallowest ray, with y = -0.5 / 0.86, reaches height 0 after about 69, so the
// ground plane ends a cast before this limit does.
constexpr float kLength = 200.0f * kE;

// Amanatides-Woo stepping through the occupancy, in voxel units.
std::optional<KvVec3i> DdaFirstHit(const Terrain& t, const Ray& ray)
{
    // Only the origin is scaled; a unit direction is the same in voxel units.
    const KvVec3f o = ray.origin / float(kE), d = ray.direction;
    // floor rather than a plain cast, which would round -0.5 to cell 0 instead of -1.
    KvVec3i cell{int32_t(std::floor(o.x)), int32_t(std::floor(o.y)), int32_t(std::floor(o.z))};
    KvVec3i step{}, stop{};
    KvVec3f next{}, delta{};
    for (int a = 0; a < 3; ++a)
    {
        step[a] = d[a] > 0.0f ? 1 : -1;
        // Distance along the ray between two cell borders on this axis: a component of -0.5 gives
        // 2. A zero component gets 1e30, so that axis is never the nearest.
        delta[a] = d[a] != 0.0f ? std::fabs(1.0f / d[a]) : 1e30f;
        // Distance to the first border in the direction of travel. A descending ray at y = 40.0 is
        // in cell 40 with 0 to go, so its first step enters cell 39 at once.
        const float boundary = d[a] > 0.0f ? float(cell[a] + 1) - o[a] : o[a] - float(cell[a]);
        next[a] = d[a] != 0.0f ? boundary * delta[a] : 1e30f;
        stop[a] = 0;
    }
    const float limit = kLength / float(kE);
    for (float travelled = 0.0f; travelled <= limit;)
    {
        if (t.At(cell.x, cell.y, cell.z))
            return cell;
        // Takes the axis whose border comes first. When x ties with y, x is passed over and y is
        // compared with z.
        const int a = next.x < next.y ? (next.x < next.z ? 0 : 2) : (next.y < next.z ? 1 : 2);
        // Must be read before next advances: it is the distance at which the ray enters the new
        // cell, and the loop condition drops cells entered beyond the limit.
        travelled = next[a];
        next[a] += delta[a];
        cell[a] += step[a];
        // No voxels lie below 0 and the rays only descend, so nothing further can be hit.
        if (cell.y < 0)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<KvVec3i> AgentFirstHit(const KvTraceQueryFn& query, const Ray& ray)
{
    int32_t work = 0;
    const KvIsectHit hit = query({ray.origin, ray.direction, kLength}, kShift, 0, 0.0f, work);
    // A negative collection marks a miss.
    if (hit.collection < 0)
        return std::nullopt;
    // The hit comes back in units; the shift turns it into the voxel index DdaFirstHit returns,
    // for example 83 >> 3 = 10.
    return KvVec3i{hit.voxel.x >> kShift, hit.voxel.y >> kShift, hit.voxel.z >> kShift};
}

struct VdbTerrain
{
    openvdb::FloatGrid::Ptr grid;
    VdbTerrain()
    {
        openvdb::initialize();
        grid = openvdb::FloatGrid::create(0.0f);
        auto accessor = grid->getAccessor();
        // Filled from the terrain's own array, so the grid holds the same voxels under the same
        // indices.
        const Terrain& t = SharedTerrain();
        for (int32_t z = 0; z < kSize; ++z)
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kSize; ++x)
                    if (t.At(x, y, z))
                        accessor.setValueOn(openvdb::Coord(x, y, z), 1.0f);
    }
};

VdbTerrain& SharedVdb()
{
    static VdbTerrain vdb;
    return vdb;
}

std::optional<KvVec3i> VdbFirstHit(openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid>& intersector,
                                   openvdb::FloatGrid::ConstAccessor& accessor, const Ray& ray)
{
    using VdbRay = openvdb::math::Ray<double>;
    const KvVec3f o = ray.origin / float(kE);
    const VdbRay r(openvdb::Vec3d(o.x, o.y, o.z), openvdb::Vec3d(ray.direction.x, ray.direction.y, ray.direction.z),
                   0.0, double(kLength / float(kE)));
    // Has to succeed before march is called; false means the ray misses the grid's active bounds.
    // It stores the ray in the intersector, which is why that is passed by non-const reference.
    if (!intersector.setIndexRay(r))
        return std::nullopt;
    double t0 = 0.0, t1 = 0.0;
    while (intersector.march(t0, t1))
        for (double t = t0; t <= t1; t += 0.25)
        {
            const openvdb::Vec3d p = r(t);
            const openvdb::Coord c = openvdb::Coord::floor(p);
            if (accessor.isValueOn(c))
                return KvVec3i{c.x(), c.y(), c.z()};
        }
    return std::nullopt;
}

bool WithinAVoxel(const std::optional<KvVec3i>& a, const std::optional<KvVec3i>& b)
{
    // Two misses agree; a hit against a miss does not.
    if (!a || !b)
        return !a && !b;
    // The tolerance is per axis: (10, 5, 7) agrees with (11, 4, 7) but not with (12, 5, 7).
    return std::abs(a->x - b->x) <= 1 && std::abs(a->y - b->y) <= 1 && std::abs(a->z - b->z) <= 1;
}

template <class Cast>
void RunCasts(benchmark::State& state, Cast cast)
{
    const Terrain& t = SharedTerrain();
    const std::vector<Ray> rays = MakeRays(1024);
    // Agreement is counted in a separate pass before timing, so the DDA's cost stays out of the
    // result and each ray has been cast once already.
    int32_t agree = 0;
    for (const Ray& ray : rays)
        agree += WithinAVoxel(cast(ray), DdaFirstHit(t, ray)) ? 1 : 0;
    for (auto _ : state)
        for (const Ray& ray : rays)
            benchmark::DoNotOptimize(cast(ray));
    // The library multiplies this by the iteration count and divides by time: 1024 rays in 2 ms
    // reports 512,000 per second.
    state.counters["rays/s"] = benchmark::Counter(double(rays.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["agree"] = double(agree) / double(rays.size());
}

void BM_RayCasts_IntersectionQuery(benchmark::State& state)
{
    const KvTraceQueryFn query = MakeTraceQuery(SharedTerrain().core);
    RunCasts(state, [&](const Ray& ray) { return AgentFirstHit(query, ray); });
}
BENCHMARK(BM_RayCasts_IntersectionQuery)->Unit(benchmark::kMillisecond);

void BM_RayCasts_BruteForceDda(benchmark::State& state)
{
    const Terrain& t = SharedTerrain();
    // Compared with itself here, so "agree" comes out as 1.
    RunCasts(state, [&](const Ray& ray) { return DdaFirstHit(t, ray); });
}
BENCHMARK(BM_RayCasts_BruteForceDda)->Unit(benchmark::kMillisecond);

void BM_RayCasts_OpenVdbVolumeRayIntersector(benchmark::State& state)
{
    VdbTerrain& vdb = SharedVdb();
    // Intersector and accessor are set up once, outside the timed loop, and reused for all rays.
    openvdb::tools::VolumeRayIntersector<openvdb::FloatGrid> intersector(*vdb.grid);
    openvdb::FloatGrid::ConstAccessor accessor = vdb.grid->getConstAccessor();
    RunCasts(state, [&](const Ray& ray) { return VdbFirstHit(intersector, accessor, ray); });
}
BENCHMARK(BM_RayCasts_OpenVdbVolumeRayIntersector)->Unit(benchmark::kMillisecond);

// Whole batches of 64 rays shaded at depth 1 with 150 + 150 samples; the
// direction sets are computed before timing (no data folder).
void BM_TraceRays_Depth1_150x150(benchmark::State& state)
{
    kvOut.SetOutputCallback([](const char*) {});
    Terrain& t = SharedTerrain();
    _KERaytrace tracer;
    const KvVoxelCollectionSet scene = MakeRaytraceScene(t.core, "", "");
    // Bind is given the address, so scene has to stay alive while the tracer traces.
    tracer.Bind(&scene);
    std::vector<KvRayRecord> inputs;
    for (const Ray& ray : MakeRays(64))
        inputs.push_back(KvRayRecord::FromInput({ray.origin, ray.direction, kLength, 0.0f}));
    KvTraceParams params = KvTraceParams::Defaults(kShift);
    params.maxDepth = 1;
    params.diffuseSamples = params.specularSamples = 150;
    std::vector<KvRayRecord> rays = inputs;
    // An untimed first call, so one-time preparation falls outside the loop.
    tracer.TraceRays(rays.data(), int32_t(rays.size()), &params);
    for (auto _ : state)
    {
        // TraceRays works on the records in place, so each iteration starts from fresh copies. The
        // sizes match, so the assignment needs no new allocation, though the copying is timed.
        rays = inputs;
        benchmark::DoNotOptimize(tracer.TraceRays(rays.data(), int32_t(rays.size()), &params));
    }
    // Counts the 64 input rays per iteration, not the samples taken for them.
    state.counters["rays/s"] = benchmark::Counter(double(inputs.size()), benchmark::Counter::kIsIterationInvariantRate);
    kvOut.SetOutputCallback(nullptr);
}
BENCHMARK(BM_TraceRays_Depth1_150x150)->Unit(benchmark::kMillisecond);
} // namespace
