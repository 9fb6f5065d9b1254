// The model objects' imports on the null back end, each next to assimp's
// ReadFile of the same file with the same post-processing alone (the
// counter "assimp/ours" is the share of our whole import that is left to
// assimp's own reading):
//  - SceneObjectLoadScene: the two-mesh OBJ fixture with its MTL and PNG
//    files, meshes through the mesh manager, textures from the files.
//  - UberObjectImport/bee: the GLB fixture of two meshes with four embedded
//    PNGs; UberObjectImport/trex: one mesh of 65,537 vertices.
// The fixtures are written once by the model objects' fixture script.
//
//   build/release/bin/StudioRenderBench --benchmark_filter='SceneObject|UberObject' --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/Assets.h"
#include "Renderer/Material.h"
#include "Studio/Render/SceneObject.h"
#include "Studio/Render/UberObject.h"
#include "Studio/Render/UberObjectData.h"
#include "Support/BenchRenderer.h"
#include "Support/Ratio.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
// The fixtures' folder, written at the first call; empty when the script
// failed.
const std::string& Fixtures()
{
    static const std::string folder = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "ke-model-import-bench";
        std::filesystem::create_directories(dir);
        const std::string command =
            std::string("python3 ") + KE_BENCH_MODEL_FIXTURES + " write '" + dir.string() + "'";
        return std::system(command.c_str()) == 0 ? dir.generic_string() : std::string();
    }();
    return folder;
}

ke::renderer::Renderer* Prepared()
{
    ke::renderer::Renderer* renderer = ke::bench::NullRenderer();
    static const bool assets = [] {
        ke::Assets::AddSource(KE_BENCH_BUILT_IN_ASSETS, "built-in assets", false, false, true, true);
        return true;
    }();
    (void)assets;
    return renderer;
}

bool AssimpRead(const std::string& path)
{
    Assimp::Importer importer;
    return importer.ReadFile(path, ke::studio::kUberImportFlags) != nullptr;
}

void SceneObjectLoadScene(benchmark::State& state)
{
    ke::renderer::Renderer* renderer = Prepared();
    if (renderer == nullptr || Fixtures().empty())
    {
        state.SkipWithError("no renderer or no fixtures");
        return;
    }
    const std::string path = Fixtures() + "/sponza.obj";
    // Plain stand-ins for the PBR base materials: the copies cost the same.
    const auto base = std::make_shared<ke::renderer::Material>();
    {
        ke::studio::SceneObject probe("Scene Object");
        probe.material = base;
        probe.texturedMaterial = base;
        if (!probe.LoadScene(path, *renderer) || probe.meshes.size() != 2)
        {
            state.SkipWithError("the fixture does not load");
            return;
        }
    }
    ke::bench::Ratio(
        state, "assimp/ours",
        [&] {
            ke::studio::SceneObject object("Scene Object");
            object.material = base;
            object.texturedMaterial = base;
            benchmark::DoNotOptimize(object.LoadScene(path, *renderer));
        },
        [&] { benchmark::DoNotOptimize(AssimpRead(path)); });
}
BENCHMARK(SceneObjectLoadScene)->Unit(benchmark::kMicrosecond);

void UberObjectImport(benchmark::State& state, const char* file)
{
    if (Prepared() == nullptr || Fixtures().empty())
    {
        state.SkipWithError("no renderer or no fixtures");
        return;
    }
    const std::string path = Fixtures() + "/" + file;
    if (ke::studio::UberObject(path).drawViews.empty())
    {
        state.SkipWithError("the fixture does not load");
        return;
    }
    ke::bench::Ratio(
        state, "assimp/ours",
        [&] {
            ke::studio::UberObject object(path);
            benchmark::DoNotOptimize(object.drawViews.size());
        },
        [&] { benchmark::DoNotOptimize(AssimpRead(path)); });
}
BENCHMARK_CAPTURE(UberObjectImport, bee, "bee.glb")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(UberObjectImport, trex, "trex.glb")->Unit(benchmark::kMillisecond);
} // namespace
