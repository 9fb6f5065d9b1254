// The renderer resources that turn outside data into GPU data, each next to
// its yardstick:
// - ConvertToCubemap (Sphere) of a 512 x 256 picture in RGBA8888 and RGB32f
//   next to as many bilinear ImageSampler samples alone (6 x 1024 x 1024);
// - LoadFromAiMesh of a 1M-triangle mesh next to assimp's ReadFile of the
//   same mesh as a binary PLY file (peak resident memory as a counter);
// - TextureManager::RequestTexture of a 2048 x 2048 PNG on the null adapter
//   next to stbi_load_from_memory of the same bytes.
//
//   build/release/bin/RendererBench --benchmark_filter='Cubemap|Sampler|AiMesh|ReadFile|RequestTexture|Stbi'

#include "Core/Image/Image.h"
#include "Core/Image/ImageSampler.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/TextureManager.h"
#include "Renderer/Textures/SkyboxTexture.h"

#include <assimp/Importer.hpp>
#include <assimp/mesh.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::Image;
using ke::PixelFormat;

// Both the conversion and the bare sampler report this many items an iteration, 6,291,456, so
// their items per second compare directly. A change of the converted cube's face size has to be
// made here too.
constexpr int kFaceTexels = 6 * 1024 * 1024;

// Gives the same picture on every call, so the conversion and the sampler of one format read equal
// bytes.
Image Picture(PixelFormat format)
{
    Image image({512, 256}, format);
    // A row of RGBA8888 is 512 x 4 = 2048 bytes, and 2048 * 7 is a multiple of 256, so without the
    // i / 2048 term all rows would be alike. With it each row starts one higher: byte 2048 is
    // 14336 + 1, which is 1 after the cast.
    for (size_t i = 0; i < image.data.size(); ++i)
        image.data[i] = static_cast<uint8_t>(i * 7 + i / 2048);
    if (format == PixelFormat::RGB32f)
    {
        // The byte pattern read as floats would give NaNs and huge values, so every float is
        // written over with one from 0 up to 976/977; index 977 starts again at 0.
        auto* values = reinterpret_cast<float*>(image.data.data());
        for (size_t i = 0; i < image.data.size() / 4; ++i)
            values[i] = static_cast<float>(i % 977) / 977.0f;
    }
    return image;
}

void BM_ConvertToCubemap(benchmark::State& state, PixelFormat format)
{
    const Image source = Picture(format);
    for (auto _ : state)
    {
        // The cube is made and destroyed within the iteration, so the time includes the allocation
        // and release of its pixels as well as the sampling.
        Image cube = ke::renderer::SkyboxTexture::ConvertToCubemap(source, ke::renderer::SkyTextureType::Sphere,
                                                                   {0, 0, 0, 0}, 1.0f);
        benchmark::DoNotOptimize(cube.data.data());
    }
    state.SetItemsProcessed(state.iterations() * kFaceTexels);
}
BENCHMARK_CAPTURE(BM_ConvertToCubemap, RGBA8888, PixelFormat::RGBA8888)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConvertToCubemap, RGB32f, PixelFormat::RGB32f)->Unit(benchmark::kMillisecond);

// Layout and format must describe the same pixels: Picture lays the bytes out by format, while the
// sampler reads them by Layout with no check between the two.
template <class Layout>
void SamplerBilinear(benchmark::State& state, PixelFormat format)
{
    const Image source = Picture(format);
    ke::ImageSampler<Layout, ke::PixelWrap::MirroredRepeat> sampler;
    sampler.width = 512;
    sampler.height = 256;
    sampler.rowPitch = source.GetRowPitch();
    sampler.data = source.levels.front().pixels;
    for (auto _ : state)
    {
        typename Layout::Out out[4];
        float sum = 0;
        for (int i = 0; i < kFaceTexels; ++i)
        {
            // The largest coordinates are 1020 * 0.4997 = 509.7 and 508 * 0.499 = 253.5, inside
            // the 512 x 256 picture. The steps are fractional, so neighbouring texels get uneven
            // weights, and as 1021 and 509 are primes, a pair of coordinates comes back only after
            // 519,689 samples.
            sampler.Sample(static_cast<float>(i % 1021) * 0.4997f, static_cast<float>(i % 509) * 0.499f, out);
            // The sum makes each sample's result count, so the compiler cannot drop the loop.
            sum += static_cast<float>(out[0]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFaceTexels);
}
void BM_SamplerBilinear(benchmark::State& state, PixelFormat format)
{
    // The layout is chosen once, outside the timed loop, so the branch costs the samples nothing.
    // Every format other than RGB32f is read as RGBA8888, so a new capture needs its own branch
    // here.
    if (format == PixelFormat::RGB32f)
        SamplerBilinear<ke::pixellayout::RGB32f>(state, format);
    else
        SamplerBilinear<ke::pixellayout::RGBA8888>(state, format);
}
BENCHMARK_CAPTURE(BM_SamplerBilinear, RGBA8888, PixelFormat::RGBA8888)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SamplerBilinear, RGB32f, PixelFormat::RGB32f)->Unit(benchmark::kMillisecond);

// The types are registered before the renderer is created, and the renderer is then made the
// global one for code that does not get it as an argument.
struct NullRenderer
{
    std::unique_ptr<ke::renderer::Renderer> renderer;
    NullRenderer()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        renderer = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
    }
};

// Built on the first call and kept until the process ends, so the mesh and texture benchmarks
// share one renderer and its start falls outside their timed loops.
NullRenderer& Null()
{
    static NullRenderer null;
    return null;
}

// A grid of 1M triangles (708 x 708 quads) as a binary PLY file and as the
// aiMesh assimp reads from it.
const std::string& GridFile()
{
    // The file is written once, on the first call. The process id in its name keeps two runs at
    // the same time from writing over each other, and the stream closes as the lambda returns, so
    // the file is complete before a caller sees its path.
    static const std::string path = [] {
        // 708 * 708 * 2 gives 1,002,528 triangles over 709 * 709 = 502,681 vertices.
        const int n = 708;
        const std::string file =
            (std::filesystem::temp_directory_path() / ("ke-bench-grid-" + std::to_string(getpid()) + ".ply")).string();
        std::ofstream out(file, std::ios::binary);
        const int vertices = (n + 1) * (n + 1);
        const int faces = n * n * 2;
        // The counts must match what the loops below write, since a binary reader finds the faces
        // by skipping that many vertices. The numbers are written in the machine's own byte order,
        // so the header holds on little-endian hosts.
        out << "ply\nformat binary_little_endian 1.0\nelement vertex " << vertices
            << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces
            << "\nproperty list uchar int vertex_indices\nend_header\n";
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
            {
                const float p[3] = {float(x), float(y), std::sin(float(x + y) * 0.01f)};
                out.write(reinterpret_cast<const char*>(p), sizeof p);
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                // A row holds n + 1 vertices, not n. For x = 2, y = 1 the corner is 709 + 2 = 711,
                // and the quad becomes the triangles 711, 712, 1421 and 711, 1421, 1420, which
                // share the diagonal and wind the same way.
                const int a = y * (n + 1) + x;
                const int quad[2][3] = {{a, a + 1, a + n + 2}, {a, a + n + 2, a + n + 1}};
                for (const auto& tri : quad)
                {
                    // Each face in the file is one count byte followed by three 4-byte indices, 13
                    // bytes with no padding, as the header's list property declares.
                    const unsigned char three = 3;
                    out.write(reinterpret_cast<const char*>(&three), 1);
                    out.write(reinterpret_cast<const char*>(tri), sizeof tri);
                }
            }
        return file;
    }();
    return path;
}

// Linux gives ru_maxrss in KiB, hence the division. It is the high-water mark of the whole process
// and does not fall again, so it includes what benchmarks run earlier in the same process needed;
// a filter for a single benchmark gives its own figure.
void ReportPeak(benchmark::State& state)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AssimpReadFile(benchmark::State& state)
{
    const std::string& file = GridFile();
    for (auto _ : state)
    {
        // The importer owns the scene it returns, so a new one each iteration also puts the
        // release of the last scene into the time. The flags of 0 ask for no post-processing.
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(file, 0);
        benchmark::DoNotOptimize(scene);
        if (scene == nullptr || scene->mNumMeshes == 0)
            state.SkipWithError("assimp did not read the grid");
    }
    ReportPeak(state);
}
BENCHMARK(BM_AssimpReadFile)->Unit(benchmark::kMillisecond);

void BM_LoadFromAiMesh(benchmark::State& state)
{
    NullRenderer& null = Null();
    // The scene belongs to this importer, which therefore has to outlive the loop that reads the
    // scene's first mesh.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(GridFile(), 0);
    if (scene == nullptr || scene->mNumMeshes == 0)
    {
        state.SkipWithError("assimp did not read the grid");
        return;
    }
    ke::renderer::MeshManager manager(null.renderer.get());
    for (auto _ : state)
    {
        auto mesh = manager.LoadFromAiMesh(*scene->mMeshes[0], "grid");
        benchmark::DoNotOptimize(mesh.get());
    }
    // Items are triangles here, so the rate reads as triangles per second.
    state.SetItemsProcessed(state.iterations() * scene->mMeshes[0]->mNumFaces);
    ReportPeak(state);
}
BENCHMARK(BM_LoadFromAiMesh)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& Png2048()
{
    static const std::vector<uint8_t> bytes = [] {
        Image image({2048, 2048}, PixelFormat::RGBA8888);
        // Column, row and a per-channel offset are combined by XOR and cut to eight bits. For
        // column 5, row 3, channel 1 the byte is 5 ^ 3 ^ 60 = 58.
        for (size_t i = 0; i < image.data.size(); ++i)
            image.data[i] = static_cast<uint8_t>((i / 4 % 2048) ^ (i / 8192) ^ (i % 4 * 60));
        std::vector<uint8_t> png;
        image.SaveAsPNG(0, 0, png);
        return png;
    }();
    return bytes;
}

void BM_RequestTexture(benchmark::State& state)
{
    NullRenderer& null = Null();
    const std::vector<uint8_t>& png = Png2048();
    for (auto _ : state)
    {
        // A new manager each iteration holds no texture from the one before, so the repeated name
        // cannot be answered from its earlier requests. Its construction and destruction are part
        // of the time.
        ke::renderer::TextureManager manager(null.renderer.get());
        benchmark::DoNotOptimize(manager.RequestTexture("bench", png.data(), png.size(), false));
    }
}
BENCHMARK(BM_RequestTexture)->Unit(benchmark::kMillisecond);

void BM_StbiLoadFromMemory(benchmark::State& state)
{
    const std::vector<uint8_t>& png = Png2048();
    for (auto _ : state)
    {
        int width = 0;
        int height = 0;
        int channels = 0;
        // The final 0 keeps the file's own channel count, so no conversion is added to the
        // decoding. The pixels belong to the caller and are freed within the iteration.
        stbi_uc* pixels =
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_StbiLoadFromMemory)->Unit(benchmark::kMillisecond);
} // namespace
