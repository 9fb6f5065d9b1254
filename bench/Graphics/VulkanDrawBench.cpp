// The Vulkan draw path on lavapipe (run under xvfb-run with VK_ICD_FILENAMES
// naming the lvp ICD): 10,000 draws a frame of the scene the GL benchmark
// BM_IdenticalDraws draws (each counted in the descriptor pool and writing
// its uniform block; the repeated ones take back the sets the one before
// left unwritten and join the draw before as more of its instances), the
// same draws with first instances alternating so that none joins another,
// those draws as bare vkCmdDraw calls after the back end's first two (what
// lavapipe alone costs for them), graphics pipeline creation, and the
// reflection of a pipeline's two shaders next to SPIRV-Cross's bare resource
// listing.

#include "Core/System/LogSetup.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkShaderReflectionData.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Graphics/ShaderConstants.h"
#include "DrawBenchScene.h"
#include "Support/VulkanWindow.h"

#include <benchmark/benchmark.h>
#include <spirv_cross/spirv_cross_c.h>

#include <cstring>
#include <string>
#include <vector>


namespace
{
using namespace ke::graphics;
using ke::PixelFormat;

using ke::bench::kDrawBenchShader;

// The block member by member, straight into the uniform heap.
class Provider final : public ke::bench::TintProvider
{
public:
    bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool&, IBuffer*&, uint32_t&) override
    {
        return false;
    }
};

struct Scene
{
    ke::bench::VulkanWindow vulkan{[] {
                                       // Failures reach the console.
                                       ke::InitLogger("bench", ke::CoreMessageLevel::Error, true,
                                                      ke::CoreMessageLevel::Error);
                                       ke::graphics::RegisterGraphicsTypes();
                                   },
                                   320, 240, VSyncMode::Disabled};
    AdapterPtr& adapter = vulkan.adapter;
    RefPtr<IShader> vertex;
    RefPtr<IShader> fragment;
    RefPtr<ITexture> texture;
    RefPtr<IRenderTarget> target;
    RefPtr<IBuffer> vertices;
    VertexComponentLayout position{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false};
    VertexStreamLayout layout{&position, 1, 12, 0, false};
    GraphicsPipelineDesc graphics;

    Scene()
    {
        if (!adapter)
            return;
        const ShaderDesc vs{ShaderType::Vertex};
        const ShaderDesc fs{ShaderType::Fragment};
        vertex.Reset(adapter->CreateShader(&vs, kDrawBenchShader, 0, "vs"));
        fragment.Reset(adapter->CreateShader(&fs, kDrawBenchShader, 0, "fs"));
        TextureDesc color;
        color.type = TextureType::Texture2D;
        color.format = PixelFormat::RGBA8888;
        color.width = color.height = 64;
        color.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
        texture.Reset(adapter->CreateTexture(&color, PixelFormat::Unknown, nullptr, false, "color"));
        RenderTargetDesc rtDesc{64, 64, 1, 0, Bits(RTAttachmentFlags::Color0)};
        ITexture* attachments[] = {texture.Get()};
        target.Reset(adapter->CreateRenderTarget(&rtDesc, attachments, "target", nullptr, false));
        const float triangle[] = {-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0};
        BufferDesc vbDesc{GfxIBufferType::Vertex, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageVertexBufferBIT),
                          sizeof triangle};
        vertices.Reset(adapter->CreateBuffer(&vbDesc, triangle, "vb", GfxResourceStateTransitionMode::Transition));
        graphics.vertexShader = vertex.Get();
        graphics.fragmentShader = fragment.Get();
        graphics.renderTarget = target.Get();
        graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
        graphics.vertexLayout = &layout;
        graphics.vertexLayoutCount = 1;
    }
    ~Scene()
    {
        vertices.Reset();
        target.Reset();
        texture.Reset();
        fragment.Reset();
        vertex.Reset();
    }
    bool Ready() const { return adapter && vertex && fragment && target && vertices; }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

enum class Recording
{
    Joined,
    Apart,
    // The draws apart, all but the first two straight to vkCmdDraw.
    BareApart,
};

void IdenticalDraws(benchmark::State& state, Recording recording)
{
    Scene& scene = GetScene();
    if (!scene.Ready())
    {
        state.SkipWithError("no Vulkan adapter (xvfb-run and VK_ICD_FILENAMES)");
        return;
    }
    IAdapter& adapter = *scene.adapter;
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &scene.graphics};
    RefPtr<IPipeline> pipeline(adapter.CreatePipeline(&pipelineDesc, "draws"));
    VertexStream stream;
    stream.buffer = scene.vertices.Get();
    stream.layout = scene.layout;
    VertexStream* streams[] = {&stream};
    // The shader does not read the instance index: the first instance
    // changes nothing drawn.
    const bool joined = recording == Recording::Joined;
    const DrawCommand commands[2] = {{0, 3, 0, 0, 0}, {0, 3, joined ? 0 : 1, 0, 0}};
    Provider provider;
    adapter.SetRenderTarget(scene.target.Get());
    adapter.SetViewport(&ke::bench::kDrawBenchViewport);
    if (!pipeline || !adapter.Draw(pipeline.Get(), &provider, nullptr, streams, 1, commands, 1))
    {
        state.SkipWithError("the scene's draw failed");
        return;
    }
    auto& vk = static_cast<AdapterVk&>(adapter);
    kevk::Device& device = vk.GetDevice();
    // The back end's draws bind the pipeline, its sets and the vertices and
    // begin the pass; the bare ones after them only draw.
    const int backEndDraws = recording == Recording::BareApart ? 2 : 10000;
    for (auto _ : state)
    {
        adapter.BeginFrame();
        for (int i = 0; i < backEndDraws; ++i)
            adapter.Draw(pipeline.Get(), &provider, nullptr, streams, 1, &commands[i % 2], 1);
        const VkCommandBuffer buffer = vk.GetContext0()->GetCommandList().Handle();
        for (int i = backEndDraws; i < 10000; ++i)
            device.vkCmdDraw(buffer, 3, 1, 0, static_cast<uint32_t>(i % 2));
        // The frame's submission, as Present makes it, then its completion.
        adapter.Flush(false);
        adapter.Finish();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    adapter.SetRenderTarget(nullptr);
}

void BM_VulkanIdenticalDraws(benchmark::State& state)
{
    IdenticalDraws(state, Recording::Joined);
}
BENCHMARK(BM_VulkanIdenticalDraws)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VulkanIdenticalDrawsApart(benchmark::State& state)
{
    IdenticalDraws(state, Recording::Apart);
}
BENCHMARK(BM_VulkanIdenticalDrawsApart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick of the draws apart: lavapipe's own recording and execution.
void BM_VulkanBareDrawsApart(benchmark::State& state)
{
    IdenticalDraws(state, Recording::BareApart);
}
BENCHMARK(BM_VulkanBareDrawsApart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VulkanGraphicsPipelineCreation(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.Ready())
    {
        state.SkipWithError("no Vulkan adapter (xvfb-run and VK_ICD_FILENAMES)");
        return;
    }
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &scene.graphics};
    for (auto _ : state)
    {
        RefPtr<IPipeline> pipeline(scene.adapter->CreatePipeline(&pipelineDesc, "created"));
        benchmark::DoNotOptimize(pipeline.Get());
    }
}
BENCHMARK(BM_VulkanGraphicsPipelineCreation)->Unit(benchmark::kMicrosecond);

std::vector<uint32_t> Compiled(ShaderType type)
{
    std::vector<uint32_t> code;
    CompileShaderVk(type, kDrawBenchShader, std::strlen(kDrawBenchShader), "bench", code);
    return code;
}

void BM_ReflectPipelineShaders(benchmark::State& state)
{
    const std::vector<uint32_t> vs = Compiled(ShaderType::Vertex);
    const std::vector<uint32_t> fs = Compiled(ShaderType::Fragment);
    for (auto _ : state)
    {
        kevk::ShaderReflectionData data;
        // As a pipeline reflects its compiled shaders: no validation.
        data.ReflectModule(vs.data(), vs.size() * 4, VK_SHADER_STAGE_VERTEX_BIT, 256, false);
        data.ReflectModule(fs.data(), fs.size() * 4, VK_SHADER_STAGE_FRAGMENT_BIT, 256, false);
        benchmark::DoNotOptimize(data.uniformVariables.data());
    }
}
BENCHMARK(BM_ReflectPipelineShaders)->Unit(benchmark::kMicrosecond);

// The yardstick: parse each module and list its resources, nothing more.
void BM_SpirvCrossBareResourceListing(benchmark::State& state)
{
    const std::vector<uint32_t> modules[] = {Compiled(ShaderType::Vertex), Compiled(ShaderType::Fragment)};
    for (auto _ : state)
        for (const auto& code : modules)
        {
            spvc_context context = nullptr;
            spvc_context_create(&context);
            spvc_parsed_ir ir = nullptr;
            spvc_compiler compiler = nullptr;
            spvc_resources resources = nullptr;
            spvc_context_parse_spirv(context, code.data(), code.size(), &ir);
            spvc_context_create_compiler(context, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler);
            spvc_compiler_create_shader_resources(compiler, &resources);
            const spvc_reflected_resource* list = nullptr;
            size_t count = 0;
            spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
            benchmark::DoNotOptimize(count);
            spvc_context_destroy(context);
        }
}
BENCHMARK(BM_SpirvCrossBareResourceListing)->Unit(benchmark::kMicrosecond);
} // namespace
