// A stream filled by 64-byte appends with growth allowed next to one write
// of the same total into a stream made that large. The stream's capacity
// follows the end of each append while its buffer grows by a factor, so n
// appends make log n buffers and copies: on the null adapter (which keeps no bytes) the
// ratio shows the cost of the replacements alone, on OpenGL (Mesa llvmpipe)
// also that of the copies.
//
//   build/release/bin/RendererBench --benchmark_filter=Stream --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true

#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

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

// One renderer per back end for the whole run; null when the back end does
// not start.
ke::renderer::Renderer* RendererOf(ke::graphics::AdapterType type)
{
    static std::unique_ptr<ke::renderer::Renderer> renderers[2];
    const bool gl = type == ke::graphics::AdapterType::GL;
    std::unique_ptr<ke::renderer::Renderer>& slot = renderers[gl ? 1 : 0];
    if (!slot)
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = type;
        desc.options.debugLevel = 0;
        slot = ke::renderer::Renderer::Create(desc, "", nullptr, nullptr);
    }
    return slot.get();
}

std::unique_ptr<ke::renderer::VertexStream> Stream(ke::renderer::Renderer* renderer, uint64_t size)
{
    return ke::renderer::VertexStream::Create(renderer, 0, 32, ke::graphics::ResourceUsage::Dynamic, false, false,
                                              kLayout, "bench", size, nullptr);
}

void StreamAppends64(benchmark::State& state, ke::graphics::AdapterType type)
{
    ke::renderer::Renderer* renderer = RendererOf(type);
    if (renderer == nullptr)
    {
        state.SkipWithError("the back end did not start");
        return;
    }
    const auto appends = static_cast<uint64_t>(state.range(0));
    const std::vector<uint8_t> bytes(kAppend, 7);
    for (auto _ : state)
    {
        auto stream = Stream(renderer, 0);
        for (uint64_t i = 0; i < appends; ++i)
            benchmark::DoNotOptimize(stream->UpdateRaw(i * kAppend, bytes.data(), kAppend, true));
        if (stream->capacity != appends * kAppend)
            state.SkipWithError("growth is not exact");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * appends * kAppend));
}

void StreamOneWrite(benchmark::State& state, ke::graphics::AdapterType type)
{
    ke::renderer::Renderer* renderer = RendererOf(type);
    if (renderer == nullptr)
    {
        state.SkipWithError("the back end did not start");
        return;
    }
    const auto total = static_cast<uint64_t>(state.range(0)) * kAppend;
    const std::vector<uint8_t> bytes(total, 7);
    for (auto _ : state)
    {
        auto stream = Stream(renderer, total);
        benchmark::DoNotOptimize(stream->UpdateRaw(0, bytes.data(), total, false));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

BENCHMARK_CAPTURE(StreamAppends64, Null, ke::graphics::AdapterType::Null)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(StreamOneWrite, Null, ke::graphics::AdapterType::Null)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(StreamAppends64, GL, ke::graphics::AdapterType::GL)->Arg(16)->Arg(256);
BENCHMARK_CAPTURE(StreamOneWrite, GL, ke::graphics::AdapterType::GL)->Arg(16)->Arg(256);
} // namespace
