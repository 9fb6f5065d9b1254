// A uniform looked up in two materials taken in turn, as consecutive draws
// of different objects do, next to one std::unordered_map lookup of a
// uniform name: the run-time value found at once, and the persisted value
// found after the run-time map and the effect's defaults missed.
//
//   build/release/bin/RendererBench --benchmark_filter=Material --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/RendererEnums.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace
{
using ke::renderer::Material;
using ke::renderer::ShaderConstantValue;

// An effect asset in a folder source, and two materials linking it, each
// with a run-time "u_tint" and a persisted "u_color" among other names.
struct TwoMaterials
{
    std::filesystem::path root;
    std::unique_ptr<Material> a;
    std::unique_ptr<Material> b;

    TwoMaterials()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        root = std::filesystem::temp_directory_path() / ("ke-bench-materials-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        ke::Assets::AddSource(root.generic_string(), "Bench", false, false, true, true);
        ke::KEAny effect;
        effect.Set(std::make_shared<ke::renderer::Effect>());
        effect.SaveXMLFile((root / "plain.keEffect").generic_string());
        const auto asset = ke::Assets::UpdateAssetByFile((root / "plain.keEffect").generic_string(), ke::AssetFileAdded);
        for (std::unique_ptr<Material>* material : {&a, &b})
        {
            *material = std::make_unique<Material>(ke::AssetLink(asset), "bench");
            for (int i = 0; i < 8; ++i)
            {
                (*material)->SetProperty("u_value" + std::to_string(i), float(i));
                (*material)->uniforms["u_param" + std::to_string(i)].Set(float(i));
            }
            (*material)->SetProperty("u_tint", TVector4<float>{1, 0, 1, 1});
            (*material)->uniforms["u_color"].Set(TVector4<float>{0, 1, 0, 1});
        }
    }
    ~TwoMaterials() { std::filesystem::remove_all(root); }
};

TwoMaterials& Materials()
{
    static TwoMaterials materials;
    return materials;
}

void BM_MaterialRunTimeValueAlternating(benchmark::State& state)
{
    TwoMaterials& two = Materials();
    const std::string name = "u_tint";
    const Material* materials[2] = {two.a.get(), two.b.get()};
    size_t turn = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(materials[turn]->FindValue(name));
        turn ^= 1;
    }
}
BENCHMARK(BM_MaterialRunTimeValueAlternating);

void BM_MaterialPersistedValueAlternating(benchmark::State& state)
{
    TwoMaterials& two = Materials();
    const std::string name = "u_color";
    const Material* materials[2] = {two.a.get(), two.b.get()};
    size_t turn = 0;
    for (auto _ : state)
    {
        const Material* material = materials[turn];
        const ShaderConstantValue* value = material->FindValue(name);
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(material->FindUniform(name));
        turn ^= 1;
    }
}
BENCHMARK(BM_MaterialPersistedValueAlternating);

void BM_UniformNameMapLookup(benchmark::State& state)
{
    std::unordered_map<std::string, ShaderConstantValue> map;
    for (int i = 0; i < 8; ++i)
        map["u_value" + std::to_string(i)] = float(i);
    map["u_tint"] = TVector4<float>{1, 0, 1, 1};
    const std::string name = "u_tint";
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(BM_UniformNameMapLookup);
} // namespace
