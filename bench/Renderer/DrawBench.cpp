// The renderer's draw path when nothing changes, on the null back end: a
// batch of 100,000 Renderer::Draw calls with the same material, vertex
// buffer and target, next to the same number of the adapter's own Draw with
// the pipeline and streams those draws end up with. The ratio is the cost of
// the renderer's per-draw work (effect lookup, field comparisons, provider
// counters) over the adapter call it wraps.
//
//   build/release/bin/RendererBench --benchmark_filter=Draws --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{
using namespace ke::graphics;

constexpr int kDraws = 100000;

// A null renderer, a material whose effect has two stages, and a quad.
struct Scene
{
    std::filesystem::path root;
    std::unique_ptr<ke::renderer::Renderer> renderer;
    std::unique_ptr<ke::renderer::Material> material;
    std::unique_ptr<ke::renderer::VertexBuffer> quad;

    Scene()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        AdapterDesc desc;
        desc.type = AdapterType::Null;
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        root = std::filesystem::temp_directory_path() / ("ke-bench-draw-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        ke::Assets::AddSource(root.generic_string(), "DrawBench", false, false, true, true);
        const auto shaderPath = root / "quad.glsl";
        ke::FileStream::WriteFile(shaderPath, std::string("void KEMain() {}\n"));
        const auto shader = ke::Assets::UpdateAssetByFile(shaderPath.generic_string(), ke::AssetFileAdded);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        effect->attachmentMask = {"Color0"};
        ke::KEAny value;
        value.Set(effect);
        const auto effectPath = (root / "quad.keEffect").generic_string();
        value.SaveXMLFile(effectPath);
        const auto effectAsset = ke::Assets::UpdateAssetByFile(effectPath, ke::AssetFileAdded);
        material = std::make_unique<ke::renderer::Material>(ke::AssetLink(effectAsset), "quad");
        quad = std::make_unique<ke::renderer::VertexBuffer>(renderer.get(), "quad");
        quad->AddDataStream(4 * 12, 12, ResourceUsage::Static, false, false,
                            {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false}}, nullptr);
    }
    ~Scene()
    {
        quad.reset();
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        ke::asset::detail::ResetDatabase();
        ke::renderer::ReleaseLoadedEffectShaders();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
        std::filesystem::remove_all(root);
    }
};

void BM_RendererDraws(benchmark::State& state)
{
    Scene scene;
    const DrawCommand command{0, 4, 0, 0, 0};
    const TMatrix4<float> model;
    for (auto _ : state)
        for (int i = 0; i < kDraws; ++i)
            scene.renderer->Draw(scene.quad->view, scene.material.get(), command, model);
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RendererDraws)->Unit(benchmark::kMillisecond);

void BM_AdapterDraws(benchmark::State& state)
{
    Scene scene;
    const DrawCommand command{0, 4, 0, 0, 0};
    scene.renderer->Draw(scene.quad->view, scene.material.get(), command, TMatrix4<float>());
    IPipeline* pipeline = scene.renderer->graphicsPso.GetResource();
    auto& view = scene.quad->view;
    for (auto _ : state)
        for (int i = 0; i < kDraws; ++i)
            scene.renderer->adapter->Draw(pipeline, scene.renderer->shaderConstantProvider.get(), view.indexBinding,
                                          view.dataBindings.data(), view.dataBindings.size(), &command, 1);
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_AdapterDraws)->Unit(benchmark::kMillisecond);
} // namespace
