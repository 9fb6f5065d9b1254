// Shape geometry: Validate of a 64-side polyhedron (its corner search and
// checks) next to libqhull's halfspace intersection of the same planes
// (option H with the origin as the interior point, as qhalf runs it), and
// the tessellation of a sphere, a capsule and a cylinder into mesh
// vertices.

#include "Scene/MeshDataBuilder.h"
#include "Scene/Shape.h"

#include <benchmark/benchmark.h>

extern "C"
{
#include <libqhull_r/qhull_ra.h>
}

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace ke::scene;

// 64 planes tangent to the unit sphere at random points: a bounded polytope
// around the origin.
std::vector<TVector4<double>> TangentPlanes(unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<TVector4<double>> sides;
    while (sides.size() < 64)
    {
        const double x = normal(random), y = normal(random), z = normal(random);
        const double length = std::sqrt(x * x + y * y + z * z);
        if (length > 1e-6)
            sides.push_back({x / length, y / length, z / length, -1.0});
    }
    return sides;
}

void BM_PolyhedronValidate64(benchmark::State& state)
{
    PolyhedronShape polyhedron;
    polyhedron.sides = TangentPlanes(7);
    std::vector<TVector3<double>> corners;
    for (auto _ : state)
    {
        corners.clear();
        const PolyhedronValidation result = polyhedron.Validate(&corners);
        benchmark::DoNotOptimize(result.valid);
    }
    state.counters["corners"] = static_cast<double>(corners.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PolyhedronValidate64)->Unit(benchmark::kMicrosecond);

void BM_QhullHalfspace64(benchmark::State& state)
{
    const std::vector<TVector4<double>> sides = TangentPlanes(7);
    std::vector<coordT> halfspaces;
    for (const auto& s : sides)
        halfspaces.insert(halfspaces.end(), {s.x, s.y, s.z, s.w});
    char flags[] = "qhull H0,0,0";
    int vertices = 0;
    for (auto _ : state)
    {
        qhT context;
        qhT* qh = &context;
        QHULL_LIB_CHECK
        qh_zero(qh, stderr);
        const int exitCode =
            qh_new_qhull(qh, 4, static_cast<int>(sides.size()), halfspaces.data(), False, flags, nullptr, stderr);
        if (exitCode != 0)
        {
            state.SkipWithError("qhull failed");
            break;
        }
        vertices = qh->num_facets; // each facet of the dual hull is a corner of the intersection
        qh_freeqhull(qh, !qh_ALL);
        int curlong = 0, totlong = 0;
        qh_memfreeshort(qh, &curlong, &totlong);
    }
    state.counters["corners"] = vertices;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QhullHalfspace64)->Unit(benchmark::kMicrosecond);

// Vertices emitted per second.
void Tessellate(benchmark::State& state, const ShapePtr& shape)
{
    MeshDataBuilder builder;
    const ke::Colorf white{1.0f, 1.0f, 1.0f, 1.0f};
    size_t vertices = 0;
    for (auto _ : state)
    {
        builder.Clear();
        builder.AddShape(shape, white);
        vertices += builder.vertices.size();
        benchmark::DoNotOptimize(builder.vertices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(vertices));
}

void BM_TessellateSphere(benchmark::State& state)
{
    Tessellate(state, std::make_shared<SphereShape>(TVector3<float>{0.0f, 0.0f, 0.0f}, 0.5f));
}
BENCHMARK(BM_TessellateSphere)->Unit(benchmark::kMicrosecond);

void BM_TessellateCapsule(benchmark::State& state)
{
    Tessellate(state, std::make_shared<CapsuleShape>(TVector3<float>{0.0f, 0.0f, 0.0f},
                                                     TVector3<float>{0.0f, 2.0f, 0.0f}, 0.5f));
}
BENCHMARK(BM_TessellateCapsule)->Unit(benchmark::kMicrosecond);

void BM_TessellateCylinder(benchmark::State& state)
{
    Tessellate(state, std::make_shared<CylinderShape>(TVector3<float>{0.0f, 0.0f, 0.0f},
                                                      TVector3<float>{0.0f, 2.0f, 0.0f}, 0.5f));
}
BENCHMARK(BM_TessellateCylinder)->Unit(benchmark::kMicrosecond);
} // namespace
