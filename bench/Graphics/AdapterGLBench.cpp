// The OpenGL back end on llvmpipe (surfaceless EGL): a frame of 10,000
// identical draws with the state cache on and off, and WriteTexture's
// throughput next to a bare glTexSubImage2D loop on the same context.
//
//   build/release/bin/GraphicsBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Graphics/ShaderConstants.h"
#include "DrawBenchScene.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;

// The source needs no file: one colour from the "Frame" block.
using ke::bench::kDrawBenchShader;

// The "Frame" block lives in one constant buffer that every draw of a frame shares.
// QueryConstantBuffer names the buffer, and the inherited TintProvider supplies the member values.
class Provider final : public ke::bench::TintProvider
{
public:
    // Borrowed, not owned: the benchmark's RefPtr holds the buffer and is declared before the
    // provider, so it outlives it.
    IBuffer* buffer = nullptr;
    // The block's data stays where the first draw of the frame put it.
    bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool& skip, IBuffer*& out,
                             uint32_t& offset) override
    {
        // Hands back the flag's old value and then raises it. In a frame of 10,000 draws the first
        // gets skip = false and the other 9,999 get true.
        skip = written;
        written = true;
        out = buffer;
        offset = 0;
        return true;
    }
    // Lowered by the frame loop, not by this class. Left raised, it would make the next frame's
    // first draw report skip as well.
    bool written = false;
};

// Passes on whatever CreateAdapter returns, null included, so each benchmark tests the pointer
// before using it.
AdapterPtr MakeAdapter(bool stateCache)
{
    AdapterDesc desc;
    desc.type = AdapterType::GL;
    desc.options.debugLevel = 0;
    desc.options.stateCache = stateCache;
    return CreateAdapter(desc);
}

void BM_IdenticalDraws(benchmark::State& state)
{
    // The value comes from the registration below: 1 runs with the cache, 0 without.
    const bool cache = state.range(0) != 0;
    AdapterPtr adapter = MakeAdapter(cache);
    if (!adapter)
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    {
        // Everything created in this block is released at its closing brace, while the adapter
        // that made it still exists.
        const ShaderDesc vs{ShaderType::Vertex};
        const ShaderDesc fs{ShaderType::Fragment};
        // One source string serves both stages, because KE_SHADER_VERTEX selects which half is
        // compiled.
        RefPtr<IShader> vertex(adapter->CreateShader(&vs, kDrawBenchShader, 0, "vs"));
        RefPtr<IShader> fragment(adapter->CreateShader(&fs, kDrawBenchShader, 0, "fs"));
        TextureDesc color;
        color.type = TextureType::Texture2D;
        color.format = PixelFormat::RGBA8888;
        // Must agree with the 64x64 of rtDesc and of kDrawBenchViewport.
        color.width = color.height = 64;
        RefPtr<ITexture> texture(adapter->CreateTexture(&color, PixelFormat::Unknown, nullptr, false, "color"));
        RenderTargetDesc rtDesc{64, 64, 1, 0, Bits(RTAttachmentFlags::Color0)};
        ITexture* attachments[] = {texture.Get()};
        RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&rtDesc, attachments, "target", nullptr, false));
        // Three tightly packed xyz positions, already in clip space because the transform is the
        // identity. The triangle is 0.2 of the 2.0 clip range each way, about 6.4 of 64 pixels, so
        // filling costs little next to the draw calls.
        const float triangle[] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0};
        BufferDesc vbDesc{GfxIBufferType::Vertex, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageVertexBufferBIT),
                          sizeof triangle};
        RefPtr<IBuffer> vertices(adapter->CreateBuffer(&vbDesc, triangle, "vb", GfxResourceStateTransitionMode::None));
        // The block needs 80 bytes, 64 for the matrix and 16 for the tint, which fit in the 256
        // reserved.
        BufferDesc cbDesc{GfxIBufferType::Constant, ResourceUsage::Dynamic,
                          Bits(GfxIBufferUsage::UsageUniformBufferBIT), 256};
        RefPtr<IBuffer> constants(adapter->CreateBuffer(&cbDesc, nullptr, "cb", GfxResourceStateTransitionMode::None));
        const VertexComponentLayout position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0,
                                             false};
        // The 12 is the size of one vertex, three 4-byte floats.
        const VertexStreamLayout layout{&position, 1, 12, 0, false};
        GraphicsPipelineDesc graphics;
        graphics.vertexShader = vertex.Get();
        graphics.fragmentShader = fragment.Get();
        graphics.renderTarget = target.Get();
        graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
        // The descriptions refer to each other by pointer, so position, layout and graphics must
        // all be alive when CreatePipeline reads them.
        graphics.vertexLayout = &layout;
        graphics.vertexLayoutCount = 1;
        const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
        RefPtr<IPipeline> pipeline(adapter->CreatePipeline(&pipelineDesc, "draws"));
        VertexStream stream;
        stream.buffer = vertices.Get();
        stream.layout = layout;
        VertexStream* streams[] = {&stream};
        const DrawCommand command{0, 3, 0, 0, 0};
        Provider provider;
        provider.buffer = constants.Get();
        adapter->SetRenderTarget(target.Get());
        adapter->SetViewport(&ke::bench::kDrawBenchViewport);
        for (auto _ : state)
        {
            adapter->BeginFrame();
            // Must come before the frame's first draw, so that the block is written once per
            // frame.
            provider.written = false;
            for (int i = 0; i < 10000; ++i)
                adapter->Draw(pipeline.Get(), &provider, nullptr, streams, 1, &command, 1);
            // Finishing inside the timed loop counts the rendering too, not just the issuing of
            // the calls.
            adapter->Finish();
        }
        state.SetItemsProcessed(state.iterations() * 10000);
        // Unbinds the target before its RefPtr lets go of it.
        adapter->SetRenderTarget(nullptr);
    }
}
// Wall time is reported because llvmpipe rasterizes on threads of its own, which the main thread's
// CPU time would miss.
BENCHMARK(BM_IdenticalDraws)->ArgName("cache")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr uint32_t kTextureSize = 1024;

void BM_WriteTexture(benchmark::State& state)
{
    AdapterPtr adapter = MakeAdapter(true);
    if (!adapter)
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = PixelFormat::RGBA8888;
        desc.width = desc.height = kTextureSize;
        RefPtr<ITexture> texture(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "target"));
        // 1024 * 1024 * 4 bytes, so 4 MiB are uploaded per iteration.
        std::vector<uint8_t> pixels(kTextureSize * kTextureSize * 4, 0x5A);
        const TextureRegion all{0, kTextureSize, 0, kTextureSize, 0, 1};
        for (auto _ : state)
        {
            adapter->WriteTexture(texture.Get(), &all, 0, 1, PixelFormat::Unknown, pixels.data(), 0);
            adapter->Finish();
        }
        state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
    }
}
BENCHMARK(BM_WriteTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: the same upload with the GL calls alone.
void BM_BareTexSubImage2D(benchmark::State& state)
{
    // Needed only for its GL context, which the bare calls below use. It has to outlive the last
    // of them.
    AdapterPtr adapter = MakeAdapter(true);
    if (!adapter)
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    using namespace ke::graphics::gl;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Storage is allocated here with no data, so the loop times uploads into an existing texture,
    // not its creation.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTextureSize, kTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Rows are read without padding. At 4096 bytes a row they would be aligned under the default
    // of 4 too.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    std::vector<uint8_t> pixels(kTextureSize * kTextureSize * 4, 0x5A);
    for (auto _ : state)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kTextureSize, kTextureSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Matches the Finish in BM_WriteTexture, so both loops include completion of the upload.
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels.size()));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_BareTexSubImage2D)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
