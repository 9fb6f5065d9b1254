/*
 * Builds two test pictures and a compute run directly on the adapter interface, creating the
 * objects afresh on each call and holding them only until it returns. The two drawing functions
 * begin a frame, clear the back buffer and then blit or draw into it; reading the result and
 * presenting are left to the caller. Shader inputs go through Provider, which is filled by uniform
 * name before a draw or dispatch and answers the queries made for it. A failing step prints one
 * line and ends its function with false.
 */
#include "Tools/gfxprobe/Scenes.h"

#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"
#include "Graphics/ShaderConstants.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace ke::gfxprobe
{
namespace
{
using namespace graphics;

// In eight bits a channel this is exactly (51, 102, 153, 255), as 0.2 * 255 = 51.
constexpr ClearValue kBackground{{0.2f, 0.4f, 0.6f, 1.0f}};

// Gives false so that a caller can report and leave in one return statement.
bool Fail(const char* what)
{
    std::fprintf(stderr, "gfxprobe: %s\n", what);
    return false;
}

// The data may be null for a texture that is cleared before use; otherwise it has to hold size *
// size * 4 bytes.
RefPtr<ITexture> ColorTexture(IAdapter& adapter, uint32_t size, const void* data, const char* name)
{
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = size;
    desc.mipCount = 1;
    // Uploaded, cleared and blitted from: a transfer source and destination too.
    desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT) | Bits(GfxITextureUsage::UsageSampledBIT) |
                 Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT);
    return adapter.CreateTexture(&desc, PixelFormat::Unknown, data, false, name);
}

// The size comes from the texture's own description, so target and attachment cannot disagree. The
// texture is dereferenced at once, so callers test it for null first.
RefPtr<IRenderTarget> Target(IAdapter& adapter, ITexture* texture, const char* name)
{
    const TextureDesc& t = *texture->GetDesc();
    RenderTargetDesc desc{t.width, t.height, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {texture};
    return adapter.CreateRenderTarget(&desc, attachments, name, nullptr, false);
}

// The uniforms by name, the "Frame" block into one constant buffer.
class Provider final : public IShaderConstantProvider
{
public:
    // Raw bytes of each value, keyed by the uniform's name in the shader.
    std::map<std::string, std::vector<uint8_t>> values;
    IBuffer* buffer = nullptr;
    uint32_t nextOffset = 0;
    uint32_t alignment = 256;

    // Keeps a byte copy and replaces an earlier value of that name. T has to be trivially
    // copyable; a texture binding or buffer is kept as bare pointers, so the objects behind it
    // must outlive the draw or dispatch.
    template <typename T>
    void Set(const std::string& name, const T& value)
    {
        std::vector<uint8_t> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        values[name] = std::move(bytes);
    }
    // The anonymous block "Frame" is filled member by member.
    bool QueryShaderConstant(const ShaderConstantRecord& uniform, GfxShaderResourceType, uint32_t, bool& skip,
                             void* dst) override
    {
        // Sets skip and answers true in one go, leaving dst untouched.
        if (uniform.name == "Frame")
            return skip = true;
        const auto found = values.find(uniform.name);
        if (found == values.end())
            return false;
        // Copies as many bytes as the type given to Set had, so that type must match what the
        // shader declares: 16 bytes for a four-float tint, 64 for the transform.
        std::memcpy(dst, found->second.data(), found->second.size());
        return true;
    }
    // Each draw gets its own region, so a draw never overwrites what an
    // earlier one of the frame reads.
    bool QueryConstantBuffer(uint32_t, uint32_t size, GfxUpdateFrequency, bool&, IBuffer*& out,
                             uint32_t& offset) override
    {
        // Refuses a region that would run past the buffer's end. In the compute scene no buffer is
        // set, so a request there is refused too.
        if (!buffer || nextOffset + size > buffer->GetSize())
            return false;
        out = buffer;
        offset = nextOffset;
        // Rounds the size up to the alignment: 80 bytes at alignment 256 give (80 + 255) / 256 *
        // 256 = 256, so the next region starts 256 bytes on. An exact multiple adds no padding.
        nextOffset += (size + alignment - 1) / alignment * alignment;
        return true;
    }
};

// Tightly packed floats, 12 + 16 + 8 = 36 bytes. The component offsets in DrawQuad repeat this
// layout by hand and have to change with it.
struct Vertex
{
    float position[3];
    float color[4];
    float texCoord[2];
};
} // namespace

bool DrawTransfer(IAdapter& adapter)
{
    adapter.BeginFrame();
    if (!adapter.ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &kBackground,
                                   GfxResourceStateTransitionMode::Transition))
        return Fail("clearing the back buffer failed");

    RefPtr<ITexture> red = ColorTexture(adapter, 64, nullptr, "red");
    // A failed texture gives a null target, so the test below covers texture, target and clear in
    // turn.
    RefPtr<IRenderTarget> redTarget = red ? Target(adapter, red.Get(), "red target") : nullptr;
    const ClearValue redValue{{1, 0, 0, 1}};
    if (!redTarget || !adapter.ClearRenderTarget(redTarget.Get(), Bits(RTAttachmentFlags::Color0), &redValue,
                                                 GfxResourceStateTransitionMode::Transition))
        return Fail("the red render target failed");
    const Rect redSource{0, 0, 64, 64};
    // Same size as the source, so nothing is scaled. It covers columns 32 to 95, clear of the
    // stripes that begin at 112.
    const Rect redDestination{32, 96, 64, 64};
    if (!adapter.BlitRenderTarget(redTarget.Get(), &redSource, nullptr, &redDestination,
                                  Bits(RTAttachmentFlags::Color0), GfxResourceStateTransitionMode::Transition))
        return Fail("blitting the red target failed");

    constexpr uint8_t kStripes[8][4] = {{0, 0, 0, 255},   {255, 0, 0, 255},   {0, 255, 0, 255},
                                        {255, 255, 0, 255}, {0, 0, 255, 255}, {255, 0, 255, 255},
                                        {0, 255, 255, 255}, {255, 255, 255, 255}};
    std::vector<uint8_t> stripes(128 * 128 * 4);
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            std::memcpy(&stripes[(y * 128 + x) * 4], kStripes[x / 16], 4);
    // The pixels arrive with the creation, so unlike the red texture this one needs no clear
    // before it is blitted.
    RefPtr<ITexture> striped = ColorTexture(adapter, 128, stripes.data(), "stripes");
    RefPtr<IRenderTarget> stripedTarget = striped ? Target(adapter, striped.Get(), "stripes target") : nullptr;
    const Rect stripedSource{0, 0, 128, 128};
    const Rect stripedDestination{112, 64, 128, 128};
    if (!stripedTarget || !adapter.BlitRenderTarget(stripedTarget.Get(), &stripedSource, nullptr, &stripedDestination,
                                                    Bits(RTAttachmentFlags::Color0),
                                                    GfxResourceStateTransitionMode::Transition))
        return Fail("blitting the striped texture failed");
    return true;
}

bool DrawQuad(IAdapter& adapter, const std::string& shaderSource)
{
    adapter.BeginFrame();
    if (!adapter.ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &kBackground,
                                   GfxResourceStateTransitionMode::Transition))
        return Fail("clearing the back buffer failed");
    const ShaderDesc vertexDesc{ShaderType::Vertex};
    const ShaderDesc fragmentDesc{ShaderType::Fragment};
    // Both stages are compiled from the same source text; the description's type tells them apart.
    RefPtr<IShader> vertexShader(adapter.CreateShader(&vertexDesc, shaderSource.c_str(), 0, "TestScene.vs"));
    RefPtr<IShader> fragmentShader(adapter.CreateShader(&fragmentDesc, shaderSource.c_str(), 0, "TestScene.fs"));
    if (!vertexShader || !fragmentShader)
        return Fail("the test shaders did not compile");

    // Byte offsets into Vertex: the colour follows three floats (12), the texture coordinate four
    // more (12 + 16 = 28).
    const VertexComponentLayout components[] = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
        {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4, 12, false},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 28, false},
    };
    const VertexStreamLayout layout{components, std::size(components), sizeof(Vertex), 0, false};
    GraphicsPipelineDesc graphics;
    // The description holds bare pointers to the shaders and the layout, so these must still exist
    // when CreatePipeline reads it.
    graphics.vertexShader = vertexShader.Get();
    graphics.fragmentShader = fragmentShader.Get();
    graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
    graphics.vertexLayout = &layout;
    graphics.vertexLayoutCount = 1;
    // With culling off, the winding order of the triangles does not matter.
    graphics.rasterizer.cullMode = CullMode::None;
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    RefPtr<IPipeline> pipeline(adapter.CreatePipeline(&pipelineDesc, "TestScene"));
    if (!pipeline)
        return Fail("the test pipeline did not link");

    // Positions reach clip space unchanged through the identity transform. The quad's 0 to 1
    // covers pixels 128 to 256 of the viewport, so 256 texels fall on 128 pixels and a 32 texel
    // cell is 16 pixels wide.
    const Vertex vertices[] = {
        // The triangle, lower left.
        {{-0.9f, -0.9f, 0}, {1, 0, 0, 1}, {0, 0}},
        {{-0.1f, -0.9f, 0}, {0, 1, 0, 1}, {0, 0}},
        {{-0.5f, -0.1f, 0}, {0, 0, 1, 1}, {0, 0}},
        // The quad, upper right.
        {{0, 0, 0}, {1, 1, 1, 1}, {0, 0}},
        {{1, 0, 0}, {1, 1, 1, 1}, {1, 0}},
        {{1, 1, 0}, {1, 1, 1, 1}, {1, 1}},
        {{0, 1, 0}, {1, 1, 1, 1}, {0, 1}},
    };
    // Counted from the quad's own first corner; the draw command adds the three triangle vertices
    // that come before it.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    BufferDesc vertexBufferDesc{GfxIBufferType::Vertex, ResourceUsage::Static,
                                Bits(GfxIBufferUsage::UsageVertexBufferBIT), sizeof(vertices)};
    BufferDesc indexBufferDesc{GfxIBufferType::Index, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageIndexBufferBIT),
                               sizeof(indices)};
    // Room for both draws' regions: at an alignment of 256 it holds sixteen regions of up to 256
    // bytes.
    BufferDesc constantDesc{GfxIBufferType::Constant, ResourceUsage::Dynamic,
                            Bits(GfxIBufferUsage::UsageUniformBufferBIT), 4096};
    RefPtr<IBuffer> vertexBuffer(adapter.CreateBuffer(&vertexBufferDesc, vertices, "TestScene vertices",
                                                      GfxResourceStateTransitionMode::Transition));
    RefPtr<IBuffer> indexBuffer(adapter.CreateBuffer(&indexBufferDesc, indices, "TestScene indices",
                                                     GfxResourceStateTransitionMode::Transition));
    RefPtr<IBuffer> constants(
        adapter.CreateBuffer(&constantDesc, nullptr, "TestScene constants", GfxResourceStateTransitionMode::Transition));

    const uint8_t white[] = {255, 255, 255, 255};
    // One white texel gives the triangle something to sample, so both draws can share the pipeline
    // and the same set of uniforms.
    RefPtr<ITexture> whiteTexture = ColorTexture(adapter, 1, white, "white");
    std::vector<uint8_t> checker(256 * 256 * 4);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
        {
            // Cells alternate by the parity of column plus row: texel (40, 10) gives 1 + 0 = 1 and
            // is white, texel (0, 0) is black. The yellow tint later takes the blue out of the
            // white cells.
            const uint8_t value = ((x / 32 + y / 32) % 2) ? 255 : 0;
            uint8_t* texel = &checker[(y * 256 + x) * 4];
            texel[0] = texel[1] = texel[2] = value;
            texel[3] = 255;
        }
    TextureDesc checkerDesc;
    checkerDesc.type = TextureType::Texture2D;
    checkerDesc.format = PixelFormat::RGBA8888;
    checkerDesc.width = checkerDesc.height = 256;
    checkerDesc.mipCount = 1;
    // Only sampled, never a target or a blit source, so it does without the further usages that
    // ColorTexture asks for.
    checkerDesc.usage = Bits(GfxITextureUsage::UsageSampledBIT);
    RefPtr<ITexture> checkerTexture(
        adapter.CreateTexture(&checkerDesc, PixelFormat::Unknown, checker.data(), true, "checkerboard"));
    SamplerDesc trilinear;
    trilinear.filtering = TextureFiltering::Trilinear;
    RefPtr<ISampler> sampler(adapter.CreateSampler(&trilinear, "trilinear"));
    if (!vertexBuffer || !indexBuffer || !constants || !whiteTexture || !checkerTexture || !sampler)
        return Fail("making the scene's objects failed");

    Provider provider;
    provider.buffer = constants.Get();
    // Kept at 1 or more because QueryConstantBuffer divides by it.
    provider.alignment = static_cast<uint32_t>(std::max(1, adapter.GetCaps().uniformBufferAlignment));
    const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Set once for both draws: values stay in the provider until they are replaced, so only tint
    // and texture change in between.
    provider.Set("u_transform", identity);

    VertexStream stream;
    stream.buffer = vertexBuffer.Get();
    stream.layout = layout;
    VertexStream* streams[] = {&stream};
    // Null selects the back buffer. The viewport below matches the 256 x 256 window.
    adapter.SetRenderTarget(nullptr);
    ViewportState viewport;
    viewport.viewport = {0, 0, 256, 256};
    adapter.SetViewport(&viewport);

    provider.Set("u_tint", std::array<float, 4>{1, 1, 1, 1});
    provider.Set("u_texture", ShaderTextureBinding{whiteTexture.Get(), sampler.Get()});
    // Three vertices from the start of the buffer, drawn without an index stream.
    const DrawCommand triangle{0, 3, 0, 0, 0};
    if (!adapter.Draw(pipeline.Get(), &provider, nullptr, streams, 1, &triangle, 1))
        return Fail("drawing the triangle failed");

    // Replaces the triangle's values under the same names. The quad's block goes to a constant
    // region of its own, so the triangle's tint stays as it was.
    provider.Set("u_tint", std::array<float, 4>{1, 1, 0, 1});
    provider.Set("u_texture", ShaderTextureBinding{checkerTexture.Get(), sampler.Get()});
    const VertexComponentLayout indexComponent{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
    IndexStream indexStream;
    indexStream.buffer = indexBuffer.Get();
    // One component with a stride of 2 bytes, the size of the uint16_t indices.
    indexStream.layout = {&indexComponent, 1, 2, 0, false};
    // Six indices, each raised by the final 3: 0, 1, 2, 0, 2, 3 fetch vertices 3, 4, 5, 3, 5, 6.
    const DrawCommand quad{0, 6, 0, 0, 3};
    if (!adapter.Draw(pipeline.Get(), &provider, &indexStream, streams, 1, &quad, 1))
        return Fail("drawing the quad failed");
    return true;
}

bool RunCompute(IAdapter& adapter, const std::string& shaderSource, std::vector<uint32_t>& squares)
{
    // Sets the buffer size, the result's length and the dispatch together. 64 / 16 = 4 groups
    // reach each value only if the shader's group is 16 wide, so a change here has to fit the
    // shader.
    constexpr uint32_t kCount = 64;
    const ShaderDesc computeDesc{ShaderType::Compute};
    RefPtr<IShader> shader(adapter.CreateShader(&computeDesc, shaderSource.c_str(), 0, "TestScene.cs"));
    if (!shader)
        return Fail("the compute shader did not compile");
    ComputePipelineDesc compute;
    compute.shader = shader.Get();
    const PipelineDesc pipelineDesc{GfxIPipelineType::Compute, &compute};
    RefPtr<IPipeline> pipeline(adapter.CreatePipeline(&pipelineDesc, "TestScene compute"));
    // The transfer source usage is there for the read-back at the end. The contents start unset,
    // since the shader is to write them.
    BufferDesc desc{GfxIBufferType::Storage, ResourceUsage::Static,
                    Bits(GfxIBufferUsage::UsageStorageBufferBIT) | Bits(GfxIBufferUsage::UsageTransferSrcBIT),
                    kCount * sizeof(uint32_t)};
    RefPtr<IBuffer> buffer(
        adapter.CreateBuffer(&desc, nullptr, "TestScene squares", GfxResourceStateTransitionMode::Transition));
    // Stays null when the adapter has no render context, which the test below reports as a
    // failure.
    IRenderContext* context = adapter.GetRenderContextCount() ? adapter.GetRenderContext(0) : nullptr;
    if (!pipeline || !buffer || !context)
        return Fail("the compute pipeline or its buffer failed");
    Provider provider;
    // Stores the buffer's pointer, not its contents; the local reference keeps the buffer alive
    // through the dispatch and the read.
    provider.Set("u_squares", buffer.Get());
    if (!context->DispatchCompute(pipeline.Get(), &provider, kCount / 16, 1, 1,
                                  GfxResourceStateTransitionMode::Transition))
        return Fail("the dispatch failed");
    // Gives the vector its 64 elements before ReadBuffer writes through the raw pointer. The
    // caller's old contents are lost here, but stay as they were if an earlier step fails.
    squares.assign(kCount, 0);
    if (!adapter.ReadBuffer(buffer.Get(), 0, kCount * sizeof(uint32_t), squares.data()))
        return Fail("reading the squares back failed");
    return true;
}
} // namespace ke::gfxprobe
