// The PBR demo scene's frame on the null back end: the CPU cost of its 52
// draws (one cube, 49 spheres, the torus and the box) once the lighting
// inputs are computed; the counters are the adapter's draws and texture
// writes per frame (52 and 0: a frame uploads nothing).
//
//   build/release/bin/StudioRenderBench --benchmark_filter=PBRScene --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/Assets.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/PBRScene.h"
#include "Support/BenchRenderer.h"

#include <benchmark/benchmark.h>

namespace
{
void PBRSceneFrame(benchmark::State& state)
{
    ke::renderer::Renderer* renderer = ke::bench::NullRenderer();
    static const bool assets =
        ke::Assets::AddSource(KE_BENCH_BUILT_IN_ASSETS, "built-in assets", false, false, true, true) != nullptr;
    (void)assets;
    renderer->contextStack.back()[0].SetViewport({0, 0, 256, 256});
    ke::studio::PBRScene::LightingInputsPending() = true;
    ke::studio::PBRScene scene(*renderer->meshManager);
    scene.Render(); // the lighting inputs, once
    renderer->SetRenderStatsEnabled(true);
    const uint32_t drawsBefore = renderer->renderStats.drawCalls;
    const uint32_t writesBefore = renderer->renderStats.textureWrites;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        scene.Render();
        ++frames;
    }
    state.counters["draws"] =
        static_cast<double>(renderer->renderStats.drawCalls - drawsBefore) / static_cast<double>(frames);
    state.counters["uploads"] =
        static_cast<double>(renderer->renderStats.textureWrites - writesBefore) / static_cast<double>(frames);
    renderer->SetRenderStatsEnabled(false);
    renderer->graphicsPso.ReleaseAll();
}
BENCHMARK(PBRSceneFrame)->Unit(benchmark::kMicrosecond);
} // namespace
