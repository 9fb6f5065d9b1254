// One frame's developer render settings on the null back end: flags, shadow
// quality (unchanged, so no target is remade), fog, sun and, with shadows on,
// the three cascades of quality 4 with their view contexts.
//
//   build/release/bin/StudioAppBench --benchmark_filter=DevRender --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Lua/CoreTypes.h"
#include "Core/System/KELog.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Studio/App/DevRenderSettings.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{
void BM_ApplyDevRenderSettings(benchmark::State& state)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::graphics::AdapterDesc desc;
    desc.type = ke::graphics::AdapterType::Null;
    auto renderer = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
    if (!renderer)
    {
        state.SkipWithError("no null adapter");
        return;
    }
    ke::renderer::SetRenderer(renderer.get());
    KELog& log = KELog::Get();
    log.SetValue("Dev/EnableShadows", state.range(0) != 0 ? 1.0f : 0.0f);
    log.SetValue("Dev/ShadowQuality", 4.0f);
    log.SetValue("Dev/SunAzimuth", 45.0f);
    log.SetValue("Dev/SunAltitude", 45.0f);
    log.SetValue("Dev/Fog/Density", 0.01f);

    int32_t applied = -1;
    int32_t cascades = 1;
    int32_t size = 2048;
    float voxelsPerTexel = 2.0f;
    std::shared_ptr<ke::renderer::RenderTarget> target;
    const std::array<uint8_t, 4> background{40, 60, 80, 255};
    // Both voxel render modes known, as a server sets them.
    const ke::studio::VoxelRenderModes modes{0, 0};
    for (auto _ : state)
    {
        ke::studio::detail::ApplyDevRenderSettings(*renderer, {applied, cascades, size, voxelsPerTexel, target},
                                                   false, background, modes);
        benchmark::DoNotOptimize(renderer->shadowContexts.data());
    }
    target.reset();
    ke::renderer::SetRenderer(nullptr);
}
BENCHMARK(BM_ApplyDevRenderSettings)->Arg(0)->Arg(1)->ArgName("shadows");
} // namespace
