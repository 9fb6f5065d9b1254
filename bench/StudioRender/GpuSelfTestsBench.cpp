// The GPU self-tests' Render on OpenGL (llvmpipe, windowless) and Vulkan
// (lavapipe, a small X window of its own) next to the bare adapter calls each
// makes: the buffer copy (write, copy, read back of 40,000 bytes), the
// texture read-back (21 writes and reads of every level and layer), the
// vertex streams (two writes and a read of three streams) and, on Vulkan,
// the compute read-back (two dispatches and reads). The ratio is what the
// test's own work (patterns, references, compares, logging) adds.
//
//   xvfb-run -a build/release/bin/StudioRenderBench --benchmark_filter=SelfTest --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/Assets.h"
#include "Graphics/Adapter.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/GpuSelfTests.h"
#include "Support/BenchRenderer.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace ke::graphics;

IAdapter* Open(benchmark::State& state)
{
    // One renderer per back end for the whole run, made current before use.
    static std::map<int64_t, std::unique_ptr<ke::bench::BenchRenderer>> devices;
    const int64_t vulkan = state.range(0);
    std::unique_ptr<ke::bench::BenchRenderer>& device = devices[vulkan];
    if (!device)
    {
        device = std::make_unique<ke::bench::BenchRenderer>(vulkan != 0 ? AdapterType::Vulkan : AdapterType::GL);
        static const bool assets =
            ke::Assets::AddSource(KE_BENCH_BUILT_IN_ASSETS, "built-in assets", false, false, true, true) != nullptr;
        (void)assets;
    }
    if (!device->renderer)
    {
        state.SkipWithError("no device");
        return nullptr;
    }
    ke::renderer::SetRenderer(device->renderer.get());
    return device->renderer->adapter.get();
}

RefPtr<IBuffer> Buffer(IAdapter& adapter, GfxIBufferType type, uint32_t usage, uint64_t size)
{
    BufferDesc desc;
    desc.type = type;
    desc.usage = usage;
    desc.size = size;
    return RefPtr<IBuffer>(adapter.CreateBuffer(&desc, nullptr, "bench", GfxResourceStateTransitionMode::Transition));
}

template <typename Test>
void SelfTest(benchmark::State& state)
{
    if (Open(state) == nullptr)
        return;
    Test test;
    for (auto _ : state)
        test.Render();
}

void BareBufferCopy(benchmark::State& state)
{
    IAdapter* adapter = Open(state);
    if (adapter == nullptr)
        return;
    RefPtr<IBuffer> source = Buffer(*adapter, GfxIBufferType::Constant, 3, 40000);
    RefPtr<IBuffer> destination = Buffer(*adapter, GfxIBufferType::Constant, 3, 40000);
    std::vector<uint32_t> values(10000, 7);
    std::vector<uint32_t> back(10000);
    for (auto _ : state)
    {
        adapter->WriteBuffer(source.Get(), 0, values.data(), 40000, 0);
        adapter->CopyBuffer(source.Get(), 40, destination.Get(), 80, 39920);
        adapter->ReadBuffer(destination.Get(), 80, 39920, back.data());
    }
}

void BareTextureReadback(benchmark::State& state)
{
    IAdapter* adapter = Open(state);
    if (adapter == nullptr)
        return;
    ke::studio::TextureReadbackTest shapes; // the 21 descriptions, their textures made once
    std::vector<RefPtr<ITexture>> textures;
    std::vector<TextureRegion> regions;
    for (uint32_t d = 0; d < 21; ++d)
    {
        shapes.FillPattern(d);
        textures.emplace_back(adapter->CreateTexture(&shapes.descriptions[d], ke::PixelFormat::RGBA5551,
                                                     shapes.source.data(), false, "bench"));
        const TextureDesc& desc = shapes.descriptions[d];
        TextureRegion region{0, desc.width, 0, desc.height, 0, desc.depth};
        if (desc.type == TextureType::Texture1DArray)
            region.y1 = desc.layerCount;
        else if (desc.type == TextureType::Texture2DArray || desc.type == TextureType::TextureCube ||
                 desc.type == TextureType::TextureCubeArray)
            region.z1 = desc.layerCount;
        regions.push_back(region);
    }
    std::vector<uint8_t> back(ke::studio::TextureReadbackTest::kWorkBytes);
    for (auto _ : state)
        for (uint32_t d = 0; d < 21; ++d)
        {
            adapter->WriteTexture(textures[d].Get(), &regions[d], 0, 4, ke::PixelFormat::RGBA5551,
                                  shapes.source.data(), 0);
            adapter->ReadTexture(textures[d].Get(), &regions[d], 0, 4, ke::PixelFormat::RGB565, back.data(), 0);
        }
}

void BareVertexStreams(benchmark::State& state)
{
    IAdapter* adapter = Open(state);
    if (adapter == nullptr)
        return;
    std::vector<RefPtr<IBuffer>> streams;
    for (int i = 0; i < 3; ++i)
        streams.push_back(Buffer(*adapter, GfxIBufferType::Vertex, 1, 1200));
    std::vector<float> source(300, 1.0f);
    std::vector<float> back(300);
    for (auto _ : state)
        for (const RefPtr<IBuffer>& stream : streams)
        {
            adapter->WriteBuffer(stream.Get(), 0, source.data(), 600, 0);
            adapter->WriteBuffer(stream.Get(), 600, source.data(), 600, 0);
            adapter->ReadBuffer(stream.Get(), 0, 1200, back.data());
        }
}

BENCHMARK(SelfTest<ke::studio::BufferCopyTest>)->Name("SelfTestBufferCopy")->Arg(0)->Arg(1);
BENCHMARK(BareBufferCopy)->Name("SelfTestBufferCopyBare")->Arg(0)->Arg(1);
BENCHMARK(SelfTest<ke::studio::TextureReadbackTest>)->Name("SelfTestTextureReadback")->Arg(0)->Arg(1);
BENCHMARK(BareTextureReadback)->Name("SelfTestTextureReadbackBare")->Arg(0)->Arg(1);
BENCHMARK(SelfTest<ke::studio::VertexBufferUpdateTest>)->Name("SelfTestVertexStreams")->Arg(0)->Arg(1);
BENCHMARK(BareVertexStreams)->Name("SelfTestVertexStreamsBare")->Arg(0)->Arg(1);
BENCHMARK(SelfTest<ke::studio::BufferReadbackTest>)->Name("SelfTestComputeReadback")->Arg(1);
} // namespace
