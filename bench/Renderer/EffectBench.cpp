// The renderer's hot shader paths next to their yardsticks: Effect::GetShader
// for a key already compiled (null back end) next to one std::unordered_map
// lookup, and expanding a file with 20 includes next to concatenating the same
// 21 texts.
//
//   build/release/bin/RendererBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Times two shader paths, each paired with a simpler benchmark that sets the scale. The cached-key
// pair builds an effect in memory on a null renderer and asks for the same shader again and again.
// The include pair shares one temporary folder, created on first use by Folder, whose texts are
// kept in memory too, so that the yardstick joins the very strings that were written to disk.
constexpr int kIncludes = 20;

std::unique_ptr<ke::renderer::Renderer> NullRenderer()
{
    ke::graphics::AdapterDesc desc;
    desc.type = ke::graphics::AdapterType::Null;
    auto renderer = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
    // Registers the renderer globally although the caller owns it, so the caller has to clear the
    // registration before its pointer goes out of scope.
    ke::renderer::SetRenderer(renderer.get());
    return renderer;
}

void BM_GetShaderCachedKey(benchmark::State& state)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    auto renderer = NullRenderer();
    ke::renderer::Effect effect;
    effect.name = "bench";
    effect.sources[ke::graphics::ShaderType::Vertex] = "void main() {}\n";
    effect.sources[ke::graphics::ShaderType::Fragment] = "void main() {}\n";
    effect.SetRendererFlagBits(0x11);
    // Both flags are set by hand because the sources were filled in directly above instead of
    // being loaded from an asset.
    effect.ready = true;
    effect.initialised = true;
    // Holds all the bits given to the effect and one more: 0x19 & 0x11 = 0x11, the number the map
    // benchmark uses as its key.
    renderer->stateFlags = 0x19;
    // Asked once before timing, so the compilation falls outside the loop and the loop meets a key
    // that is already there.
    benchmark::DoNotOptimize(effect.GetShader(5));
    for (auto _ : state)
        benchmark::DoNotOptimize(effect.GetShader(5));
    ke::renderer::SetRenderer(nullptr);
}
BENCHMARK(BM_GetShaderCachedKey);

void BM_UnorderedMapLookup(benchmark::State& state)
{
    std::unordered_map<uint64_t, std::vector<int>> map{{0x11, {1, 5}}};
    uint64_t key = 0x11;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(map.find(key));
    }
}
BENCHMARK(BM_UnorderedMapLookup);

// A folder of 20 include files, each a few hundred bytes, and the top file.
struct IncludeFolder
{
    std::filesystem::path root;
    std::string top;
    std::vector<std::string> texts;

    IncludeFolder()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        // The process id keeps two runs at the same time from sharing a folder, which either would
        // delete at its end.
        root = std::filesystem::temp_directory_path() / ("ke-bench-includes-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        ke::Assets::AddSource(root.generic_string(), "Bench", false, false, true, true);
        for (int i = 0; i < kIncludes; ++i)
        {
            std::string text;
            // Numbered across files so that no uniform is declared twice: file 3 holds u_value30
            // to u_value39, and the 20 files together u_value0 to u_value199.
            for (int line = 0; line < 10; ++line)
                text.append("uniform vec4 u_value").append(std::to_string(i * 10 + line)).append(";\n");
            const auto path = root / ("inc" + std::to_string(i) + ".glsl");
            ke::FileStream::WriteFile(path, text);
            ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
            texts.push_back(text);
            top.append("#include \"inc").append(std::to_string(i)).append(".glsl\"\n");
        }
        top.append("void main() {}\n");
    }
    ~IncludeFolder() { std::filesystem::remove_all(root); }
};

IncludeFolder& Folder()
{
    // Built once for both include benchmarks and removed at normal program exit, when the static
    // is destroyed.
    static IncludeFolder folder;
    return folder;
}

void BM_ExpandTwentyIncludes(benchmark::State& state)
{
    IncludeFolder& folder = Folder();
    ke::renderer::ShaderFileLoader loader({folder.root / "Shaders"});
    const std::filesystem::path top = folder.root / "top.glsl";
    for (auto _ : state)
    {
        std::string out;
        // The top text is passed in from memory; the constructor writes the include files to disk
        // but not top.glsl.
        benchmark::DoNotOptimize(loader.Expand(top, folder.top, out));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ExpandTwentyIncludes);

void BM_ConcatenateTwentyTexts(benchmark::State& state)
{
    IncludeFolder& folder = Folder();
    for (auto _ : state)
    {
        // A new string in each pass, as in the expansion above, so both timings include growing
        // the output from empty.
        std::string out;
        for (const std::string& text : folder.texts)
            out.append(text);
        out.append("void main() {}\n");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConcatenateTwentyTexts);
} // namespace
