// A stream filled by 64-byte appends with growth allowed next to one write
// of the same total into a stream made that large, on the null adapter. The
// stream grows to exactly the end of each append, so every append makes a
// new buffer and copies the bytes before it: the ratio shows that cost.
//
//   build/release/bin/RendererBench --benchmark_filter=Stream --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"
#include "RendererBenchTypes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
using ke::graphics::GfxVertexComponent;
using ke::graphics::GfxVertexComponentFormat;

constexpr uint64_t kAppend = 64;

const std::vector<ke::graphics::VertexComponentLayout> kLayout = {
    {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec4, 0, true},
    {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4, 16, true},
};

ke::renderer::Renderer& NullRenderer()
{
    static const std::unique_ptr<ke::renderer::Renderer> renderer = [] {
        ke::bench::RegisterRendererBenchTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        auto made = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
        ke::renderer::SetRenderer(made.get());
        return made;
    }();
    return *renderer;
}

std::unique_ptr<ke::renderer::VertexStream> Stream(uint64_t size)
{
    return ke::renderer::VertexStream::Create(&NullRenderer(), 0, 32, ke::graphics::ResourceUsage::Dynamic, false,
                                              false, kLayout, "bench", size, nullptr);
}

void BM_StreamAppends64(benchmark::State& state)
{
    const auto appends = static_cast<uint64_t>(state.range(0));
    const std::vector<uint8_t> bytes(kAppend, 7);
    for (auto _ : state)
    {
        auto stream = Stream(0);
        for (uint64_t i = 0; i < appends; ++i)
            benchmark::DoNotOptimize(stream->UpdateRaw(i * kAppend, bytes.data(), kAppend, true));
        if (stream->capacity != appends * kAppend)
            state.SkipWithError("growth is not exact");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * appends * kAppend));
}
BENCHMARK(BM_StreamAppends64)->Arg(16)->Arg(256);

void BM_StreamOneWrite(benchmark::State& state)
{
    const auto total = static_cast<uint64_t>(state.range(0)) * kAppend;
    const std::vector<uint8_t> bytes(total, 7);
    for (auto _ : state)
    {
        auto stream = Stream(total);
        benchmark::DoNotOptimize(stream->UpdateRaw(0, bytes.data(), total, false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_StreamOneWrite)->Arg(16)->Arg(256);
} // namespace
