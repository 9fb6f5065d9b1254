// The post-process chain of one view on OpenGL (llvmpipe, windowless) and
// Vulkan (lavapipe, a small X window of its own) at 1280 x 720 and
// 1920 x 1080: the dummy-object pass as the client's start-up sets it up,
// with FXAA only (the default) and with every effect on, next to one
// BlitRenderTarget of the same main target's colour. Each iteration ends
// with a one-texel read-back, so the device's work is in the time; the
// ratio is what the chain costs in blits. The counter "allocations" is the
// heap allocations of a frame once the first three have made the targets,
// pipelines and shaders (a counting operator new).
//
//   xvfb-run -a build/release/bin/StudioRenderBench --benchmark_filter=Chain --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"

#include "Support/BenchRenderer.h"
#include "Support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;

// A renderer on the back end with the built-in assets, the lists of the
// client's start-up and a main target of depth-stencil, colour and normals.
struct Chain
{
    ke::bench::BenchRenderer bench;
    std::unique_ptr<ke::renderer::Renderer>& renderer = bench.renderer;
    RefPtr<ITexture> depth, color, normals, copy;
    RefPtr<IRenderTarget> main, copyTarget;
    uint32_t width = 0;
    uint32_t height = 0;

    Chain(AdapterType type, uint32_t w, uint32_t h) : bench(type), width(w), height(h)
    {
        if (!renderer)
            return;
        ke::renderer::SetRenderer(renderer.get());
        ke::Assets::AddSource(KE_BENCH_BUILT_IN_ASSETS, "built-in assets", false, false, true, true);
        ke::studio::InitScene(ke::CommandLine("", "bench"), nullptr);
        IAdapter& adapter = *renderer->adapter;
        const auto texture = [&](PixelFormat format, GfxITextureUsage attachment, const char* name) {
            TextureDesc t;
            t.type = TextureType::Texture2D;
            t.format = format;
            t.usage = Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
                      Bits(GfxITextureUsage::UsageSampledBIT) | Bits(attachment);
            t.width = width;
            t.height = height;
            t.depth = t.layerCount = t.mipCount = 1;
            return RefPtr<ITexture>(adapter.CreateTexture(&t, PixelFormat::Unknown, nullptr, false, name));
        };
        depth = texture(PixelFormat::Depth24Stencil8, GfxITextureUsage::UsageDepthStencilAttachmentBIT, "depth");
        color = texture(PixelFormat::RGBA8888, GfxITextureUsage::UsageColorAttachmentBIT, "colour");
        normals = texture(PixelFormat::RGBA8888, GfxITextureUsage::UsageColorAttachmentBIT, "normals");
        copy = texture(PixelFormat::RGBA8888, GfxITextureUsage::UsageColorAttachmentBIT, "copy");
        RenderTargetDesc target;
        target.width = width;
        target.height = height;
        target.layerCount = 1;
        target.attachments =
            Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1);
        ITexture* const attachments[] = {depth.Get(), color.Get(), normals.Get()};
        main = RefPtr<IRenderTarget>(adapter.CreateRenderTarget(&target, attachments, "main", nullptr, false));
        target.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* const copyAttachments[] = {copy.Get()};
        copyTarget =
            RefPtr<IRenderTarget>(adapter.CreateRenderTarget(&target, copyAttachments, "copy", nullptr, false));
        ClearValue clear{};
        clear.color[0] = clear.color[3] = 0.5f;
        clear.depthStencil = {0.9f, 0};
        adapter.ClearRenderTarget(main.Get(), target.attachments | Bits(RTAttachmentFlags::DepthAndStencil) |
                                                  Bits(RTAttachmentFlags::Color1),
                                  &clear, GfxResourceStateTransitionMode::Transition);
        const auto projection = TMatrix4<float>::Perspective(
            60.0f, static_cast<float>(width) / static_cast<float>(height), 0.5f, 100.0f);
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, static_cast<int32_t>(width),
                                                           static_cast<int32_t>(height)},
                                                          TMatrix4<float>(), projection, TMatrix4<float>()));
    }
    ~Chain()
    {
        if (!renderer)
            return;
        renderer->SetRenderTarget(nullptr);
        for (IRenderTarget* target : {main.Get(), copyTarget.Get()})
            if (target)
                renderer->ReleasePipelineStates(target);
        main.Reset();
        copyTarget.Reset();
        depth.Reset();
        color.Reset();
        normals.Reset();
        copy.Reset();
        ke::studio::DestroyRenderObjects();
        renderer->graphicsPso.ReleaseAll();
        ke::asset::detail::ResetDatabase();
        ke::renderer::ReleaseLoadedEffectShaders();
        renderer->ReleaseShaderConstantProvider();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    bool Ready() const { return renderer && main && copyTarget; }

    // One texel read back: the device has done everything before it.
    void Wait()
    {
        uint8_t texel[4];
        const TextureRegion one{0, 1, 0, 1, 0, 1};
        renderer->adapter->ReadTexture(color.Get(), &one, 0, 1, PixelFormat::RGBA8888, texel, 0);
    }

    void Frame()
    {
        renderer->SetRenderTarget(main.Get());
        ke::studio::RenderDummyObjects(false, 0);
    }

    void Blit()
    {
        const Rect rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
        renderer->adapter->BlitRenderTarget(main.Get(), &rect, copyTarget.Get(), &rect, Bits(RTAttachmentFlags::Color0),
                                            GfxResourceStateTransitionMode::Transition);
    }
};

// Every switch the chain reads, and a transition and a screen colour that
// last.
void SwitchEverythingOn(bool on)
{
    KELog& log = KELog::Get();
    const float value = on ? 1.0f : 0.0f;
    for (const char* key : {"Dev/EnableSSAO", "Dev/EnableSSR", "Dev/EnableDOF", "Dev/EnableToneMapping",
                            "Dev/EnableOutline", "Dev/EnableScreenTransition", "Dev/EnableScreenColor"})
        log.SetValue(key, value);
    log.SetValue("Dev/ToneMapping/Brightness", on ? 0.1f : 0.0f);
    if (!on)
        return;
    if (auto* transition =
            dynamic_cast<ke::studio::ScreenTransitionEffect*>(ke::studio::FindRenderObjectByName("ScreenTransitionEffect")))
    {
        transition->duration = 1e6f;
        transition->RestartAnimation({0, 0, 0, 255});
    }
    if (auto* screen = dynamic_cast<ke::studio::ScreenColorEffect*>(ke::studio::FindRenderObjectByName("ScreenColorEffect")))
    {
        screen->color = {1.0f, 0.0f, 0.0f, 0.25f};
        screen->showNow = screen->keepShowing = true;
    }
}

AdapterType TypeOf(int64_t argument)
{
    return argument == 0 ? AdapterType::GL : AdapterType::Vulkan;
}

void ChainFrame(benchmark::State& state, bool everything)
{
    Chain chain(TypeOf(state.range(0)), static_cast<uint32_t>(state.range(1)), static_cast<uint32_t>(state.range(2)));
    if (!chain.Ready())
    {
        state.SkipWithError("the back end did not start (Vulkan needs a display: xvfb-run -a)");
        return;
    }
    SwitchEverythingOn(everything);
    // Targets, pipelines and shaders come in the first frames.
    for (int frame = 0; frame < 3; ++frame)
    {
        chain.Frame();
        chain.Wait();
    }
    uint64_t allocations = 0;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        const uint64_t before = ke::bench::AllocationCount();
        chain.Frame();
        allocations += ke::bench::AllocationCount() - before;
        ++frames;
        chain.Wait();
    }
    state.counters["allocations"] = static_cast<double>(allocations) / static_cast<double>(frames);
    SwitchEverythingOn(false);
}

void ChainFXAA(benchmark::State& state)
{
    ChainFrame(state, false);
}

void ChainEveryEffect(benchmark::State& state)
{
    ChainFrame(state, true);
}

void ChainBlitYardstick(benchmark::State& state)
{
    Chain chain(TypeOf(state.range(0)), static_cast<uint32_t>(state.range(1)), static_cast<uint32_t>(state.range(2)));
    if (!chain.Ready())
    {
        state.SkipWithError("the back end did not start (Vulkan needs a display: xvfb-run -a)");
        return;
    }
    chain.Blit();
    chain.Wait();
    for (auto _ : state)
    {
        chain.Blit();
        chain.Wait();
    }
}

// Back end (0 OpenGL, 1 Vulkan), width, height.
void Sizes(benchmark::internal::Benchmark* benchmark)
{
    for (int64_t type : {0, 1})
        for (const auto& [w, h] : {std::pair<int64_t, int64_t>{1280, 720}, std::pair<int64_t, int64_t>{1920, 1080}})
            benchmark->Args({type, w, h});
    // The device works on threads of its own: the wall clock is the measure.
    benchmark->ArgNames({"vulkan", "width", "height"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
} // namespace

BENCHMARK(ChainFXAA)->Apply(Sizes);
BENCHMARK(ChainEveryEffect)->Apply(Sizes);
BENCHMARK(ChainBlitYardstick)->Apply(Sizes);
