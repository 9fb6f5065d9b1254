// The self-test objects' CPU side on the null back end:
//  - DebugBoxesUpdate: 2,000 permanent debug boxes, one viewport update and
//    draw per iteration; the counter "uploads" is the buffer writes per
//    iteration (0 once the boxes stand still: lifetimes that only count down
//    rewrite nothing).
//  - GeometryBuilderSphere next to MeshManagerSphere: a 16-ring, 32-segment
//    sphere built on the CPU (544 vertices) and uploaded, against the mesh
//    manager's generated sphere of the same vertex count (17 rows of 32).
//
//   build/release/bin/StudioRenderBench --benchmark_filter='DebugBoxes|Sphere' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/GeometryRender.h"
#include "Support/BenchRenderer.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using ke::bench::NullRenderer;

void DebugBoxesUpdate(benchmark::State& state)
{
    ke::renderer::Renderer* renderer = NullRenderer();
    renderer->SetRenderStatsEnabled(true);
    ke::studio::DebugObject shapes;
    for (int i = 0; i < 2000; ++i)
        shapes.AddSimpleBox(static_cast<float>(i % 50), static_cast<float>(i / 50), -20.0f, 0.5f, i % 2 == 0);
    shapes.UpdateViewport(0); // the one upload of the new boxes
    const uint32_t writesBefore = renderer->renderStats.bufferWrites;
    uint64_t iterations = 0;
    for (auto _ : state)
    {
        shapes.UpdateViewport(0);
        shapes.Render();
        ++iterations;
    }
    state.counters["uploads"] = static_cast<double>(renderer->renderStats.bufferWrites - writesBefore) /
                                static_cast<double>(iterations);
    renderer->SetRenderStatsEnabled(false);
}
BENCHMARK(DebugBoxesUpdate);

void GeometryBuilderSphere(benchmark::State& state)
{
    NullRenderer();
    ke::studio::GeometryRender object;
    for (auto _ : state)
    {
        ke::studio::GeometryBuilder builder;
        builder.AddSphere({0, 0, 0}, {1, 1, 1}, 16, 32);
        object.SetGeometry(builder);
        benchmark::DoNotOptimize(builder.vertices.data());
    }
}
BENCHMARK(GeometryBuilderSphere);

void MeshManagerSphere(benchmark::State& state)
{
    ke::renderer::MeshManager meshes(NullRenderer());
    for (auto _ : state)
        benchmark::DoNotOptimize(meshes.GenSphere(1.0f, 31, 16));
}
BENCHMARK(MeshManagerSphere);
} // namespace
