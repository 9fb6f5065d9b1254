// Draws and dispatches on lavapipe through the shared test shader: streams
// at their own bindings, per-variable uniform blocks, the fallback for what
// the provider leaves out, index formats, compute read-back and the
// swap-chain rectangle.

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Graphics/ShaderConstants.h"
#include "Graphics/UniformNames.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;
constexpr auto kTransition = GfxResourceStateTransitionMode::Transition;
constexpr uint32_t kSize = 64;

class Provider final : public IShaderConstantProvider
{
public:
    std::map<std::string, std::vector<uint8_t>> values;
    template <typename T>
    void Set(const std::string& name, const T& value)
    {
        values[name].assign(reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + sizeof(T));
    }
    // The test scene's anonymous block "Frame" is filled member by member.
    bool QueryShaderConstant(const ShaderConstantRecord& record, GfxShaderResourceType, uint32_t, bool& skip,
                             void* dst) override
    {
        if (record.name == "Frame")
            return skip = true;
        const auto found = values.find(record.name);
        if (found == values.end())
            return false;
        std::memcpy(dst, found->second.data(), found->second.size());
        return true;
    }
    bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool&, IBuffer*&, uint32_t&) override
    {
        return false;
    }
};

std::string TestShader()
{
    std::ifstream file(KE_GRAPHICS_TEST_SHADER);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class DrawVkTest : public ke::test::VulkanAdapterFixture
{
protected:
    void TearDown() override
    {
        m_objects.clear();
        VulkanAdapterFixture::TearDown();
    }

    template <typename T>
    T* Keep(T* object)
    {
        m_objects.emplace_back(object);
        return object;
    }

    IShader* Shader(ShaderType type, const std::string& source, const char* name)
    {
        const ShaderDesc desc{type};
        return Keep(adapter->CreateShader(&desc, source.c_str(), source.size(), name));
    }

    IBuffer* Buffer(const void* data, uint64_t size, uint32_t usage)
    {
        BufferDesc desc{GfxIBufferType::Vertex, ResourceUsage::Static, usage, size};
        return Keep(adapter->CreateBuffer(&desc, data, "buffer", kTransition));
    }

    ITexture* Texture(uint32_t size, const void* data, uint32_t usage)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = PixelFormat::RGBA8888;
        desc.width = desc.height = size;
        desc.mipCount = 1;
        desc.usage = usage;
        return Keep(adapter->CreateTexture(&desc, PixelFormat::Unknown, data, false, "texture"));
    }

    // A kSize square target of one colour attachment.
    IRenderTarget* ColorTarget(ITexture* color)
    {
        RenderTargetDesc targetDesc{kSize, kSize, 1, 0, Bits(RTAttachmentFlags::Color0)};
        ITexture* attachments[] = {color};
        return Keep(adapter->CreateRenderTarget(&targetDesc, attachments, "target", nullptr, false));
    }

    static ViewportState WholeViewport()
    {
        ViewportState viewport;
        viewport.viewport = {0, 0, static_cast<int32_t>(kSize), static_cast<int32_t>(kSize)};
        return viewport;
    }

    // A pipeline of the two stages into the target's colour, nothing culled.
    static GraphicsPipelineDesc Graphics(IShader* vs, IShader* fs, IRenderTarget* target)
    {
        GraphicsPipelineDesc graphics;
        graphics.vertexShader = vs;
        graphics.fragmentShader = fs;
        graphics.renderTarget = target;
        graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
        graphics.rasterizer.cullMode = CullMode::None;
        return graphics;
    }

    // The triangle of the test scene, its positions in one stream and its
    // colours and texture coordinates in another, at the given bindings;
    // drawn into a fresh target once per tint, in one command list, and
    // read back. beforeDraw runs before each draw with the draw's number.
    std::vector<uint8_t> DrawTriangle(uint32_t positionBinding, uint32_t colorBinding, bool provideTexture = true,
                                      const std::vector<std::array<float, 4>>& tints = {{1, 1, 1, 1}},
                                      const std::function<void(size_t)>& beforeDraw = {})
    {
        const std::string source = TestShader();
        IShader* vs = Shader(ShaderType::Vertex, source, "TestScene.vs");
        IShader* fs = Shader(ShaderType::Fragment, source, "TestScene.fs");
        ITexture* color = Texture(kSize, nullptr,
                                  Bits(GfxITextureUsage::UsageColorAttachmentBIT) |
                                      Bits(GfxITextureUsage::UsageSampledBIT));
        EXPECT_TRUE(vs && fs && color);
        if (!vs || !fs || !color)
            return {};
        IRenderTarget* target = ColorTarget(color);

        const VertexComponentLayout positions[] = {{GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0}};
        const VertexComponentLayout rest[] = {{GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4, 0},
                                              {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 16}};
        const VertexStreamLayout layouts[] = {{positions, 1, 12, positionBinding, false},
                                              {rest, 2, 24, colorBinding, false}};
        GraphicsPipelineDesc graphics;
        graphics.vertexShader = vs;
        graphics.fragmentShader = fs;
        graphics.renderTarget = target;
        graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
        graphics.vertexLayout = layouts;
        graphics.vertexLayoutCount = 2;
        graphics.rasterizer.cullMode = CullMode::None;
        const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
        IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "triangle"));
        const float xyz[] = {-0.9f, -0.9f, 0, 0.9f, -0.9f, 0, 0, 0.9f, 0};
        const float rgba[] = {1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0};
        IBuffer* positionBuffer = Buffer(xyz, sizeof(xyz), Bits(GfxIBufferUsage::UsageVertexBufferBIT));
        IBuffer* colorBuffer = Buffer(rgba, sizeof(rgba), Bits(GfxIBufferUsage::UsageVertexBufferBIT));
        const uint8_t white[] = {255, 255, 255, 255};
        ITexture* texture = Texture(1, white, Bits(GfxITextureUsage::UsageSampledBIT));
        SamplerDesc samplerDesc;
        ISampler* sampler = Keep(adapter->CreateSampler(&samplerDesc, "sampler"));
        EXPECT_TRUE(target && pipeline && positionBuffer && colorBuffer && texture && sampler);
        if (!target || !pipeline || !positionBuffer || !colorBuffer || !texture || !sampler)
            return {};

        Provider provider;
        provider.Set("u_transform", std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        if (provideTexture)
            provider.Set("u_texture", ShaderTextureBinding{texture, sampler});
        VertexStream positionStream{positionBuffer, 0, 0, layouts[0]};
        VertexStream colorStream{colorBuffer, 0, 0, layouts[1]};
        VertexStream* streams[] = {&positionStream, &colorStream};
        const ClearValue black{{0, 0, 0, 1}};
        EXPECT_TRUE(adapter->ClearRenderTarget(target, Bits(RTAttachmentFlags::Color0), &black, kTransition));
        EXPECT_TRUE(adapter->SetRenderTarget(target));
        const ViewportState viewport = WholeViewport();
        adapter->SetViewport(&viewport);
        const DrawCommand command{0, 3, 0, 0, 0};
        for (size_t i = 0; i < tints.size(); ++i)
        {
            if (beforeDraw)
                beforeDraw(i);
            provider.Set("u_tint", tints[i]);
            EXPECT_TRUE(adapter->Draw(pipeline, &provider, nullptr, streams, 2, &command, 1));
        }
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        const TextureRegion region{0, kSize, 0, kSize, 0, 1};
        EXPECT_TRUE(adapter->ReadTexture(color, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0));
        adapter->SetRenderTarget(nullptr);
        return pixels;
    }

    std::vector<RefPtr<Resource>> m_objects;
};

TEST_F(DrawVkTest, StreamsOnBindingsTwoAndFiveDrawAsOnZeroAndOne)
{
    MakeAdapter();
    const std::vector<uint8_t> low = DrawTriangle(0, 1);
    const std::vector<uint8_t> high = DrawTriangle(2, 5);
    ASSERT_EQ(low.size(), kSize * kSize * 4);
    EXPECT_TRUE(low == high);
    // The centre is inside the triangle: a mix of its colours, tinted white;
    // a corner keeps the clear colour.
    const uint8_t* centre = &low[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_GT(centre[0] + centre[1] + centre[2], 150);
    EXPECT_EQ(low[0], 0);
    EXPECT_EQ(low[3], 255);
}

// Draws of one pipeline in one command list each take the uniforms the
// provider gives them: a changed tint is drawn with, and a repeated one
// draws as a single draw of it does.
TEST_F(DrawVkTest, EachDrawOfAPipelineTakesItsOwnUniforms)
{
    MakeAdapter();
    const std::vector<uint8_t> repeated = DrawTriangle(0, 1, true, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}});
    const std::vector<uint8_t> once = DrawTriangle(0, 1, true, {{0, 1, 0, 1}});
    ASSERT_EQ(repeated.size(), kSize * kSize * 4);
    const uint8_t* centre = &repeated[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_EQ(centre[0], 0);
    EXPECT_GT(centre[1], 0);
    EXPECT_EQ(centre[2], 0);
    EXPECT_TRUE(repeated == once);
}

// A buffer bound on its own between two draws of the same streams does not
// stay in their place: the second draw reads the streams' buffer again.
TEST_F(DrawVkTest, AVertexBufferBoundAloneGivesWayToTheStreamsOfTheNextDraw)
{
    MakeAdapter();
    const float away[] = {5, 5, 0, 6, 5, 0, 5, 6, 0};
    IBuffer* elsewhere = Buffer(away, sizeof(away), Bits(GfxIBufferUsage::UsageVertexBufferBIT));
    ASSERT_TRUE(elsewhere);
    const std::vector<uint8_t> pixels = DrawTriangle(0, 1, true, {{1, 0, 0, 1}, {0, 1, 0, 1}}, [&](size_t draw) {
        if (draw == 1)
        {
            EXPECT_TRUE(Context().BindVertexBuffer(0, elsewhere, 0, kTransition));
        }
    });
    ASSERT_EQ(pixels.size(), kSize * kSize * 4);
    const uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_EQ(centre[0], 0) << "the first draw's red shows through";
    EXPECT_GT(centre[1], 0);
}

// A scissor that reaches past the target's edges cuts the draw to its part
// inside the target, its origin bottom left.
TEST_F(DrawVkTest, AScissorPastTheTargetsEdgesCutsToItsPartInside)
{
    MakeAdapter();
    const std::vector<uint8_t> whole = DrawTriangle(0, 1);
    ASSERT_EQ(whole.size(), kSize * kSize * 4);
    const Rect scissors[] = {{0, 0, 100, 100}, {-10, -10, 40, 40}, {10, 40, 20, 40}};
    for (const Rect& scissor : scissors)
    {
        const std::vector<uint8_t> cut =
            DrawTriangle(0, 1, true, {{1, 1, 1, 1}}, [&](size_t) { Context().SetScissor(&scissor, true); });
        ASSERT_EQ(cut.size(), whole.size());
        size_t wrong = 0;
        for (uint32_t row = 0; row < kSize; ++row)
            for (uint32_t column = 0; column < kSize; ++column)
            {
                const int32_t x = static_cast<int32_t>(column);
                const int32_t y = static_cast<int32_t>(kSize - 1 - row);
                const bool inside = x >= scissor.x && x < scissor.x + scissor.width && y >= scissor.y &&
                                    y < scissor.y + scissor.height;
                const uint8_t* got = &cut[(row * kSize + column) * 4];
                const uint8_t* full = &whole[(row * kSize + column) * 4];
                const uint8_t black[] = {0, 0, 0, 255};
                wrong += std::memcmp(got, inside ? full : black, 4) != 0;
            }
        EXPECT_EQ(wrong, 0u) << scissor.x << ", " << scissor.y << ", " << scissor.width << ", " << scissor.height;
    }
}

// A viewport larger than the device's largest, or reaching past its bounds
// once turned top left, fails the draw before anything is recorded.
TEST_F(DrawVkTest, AViewportPastTheDevicesBoundsFailsTheDraw)
{
    MakeAdapter();
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    IRenderTarget* target = color ? ColorTarget(color) : nullptr;
    ASSERT_TRUE(target);
    const VkPhysicalDeviceLimits& limits = Vk().GetDevice().physicalDevice->properties.limits;
    const auto wide = static_cast<int32_t>(limits.maxViewportDimensions[0]) + 1;
    const auto tall = static_cast<int32_t>(limits.maxViewportDimensions[1]) + 1;
    const auto low = static_cast<int32_t>(limits.viewportBoundsRange[0]);
    const auto high = static_cast<int32_t>(limits.viewportBoundsRange[1]);
    const int32_t size = static_cast<int32_t>(kSize);
    const Rect viewports[] = {{0, 0, wide, 16},       {0, 0, 16, tall},          {low - 1, 0, 16, 16},
                              {high - 8, 0, 16, 16},  {0, size - high - 8, 16, 16}, {0, size - 16 - low + 1, 16, 16}};
    ASSERT_TRUE(Context().SetRenderTarget(target, 0, false));
    for (const Rect& viewport : viewports)
    {
        Context().SetViewport(&viewport);
        EXPECT_FALSE(Context().Draw(0, 3, 0, 1, kTransition))
            << viewport.x << ", " << viewport.y << ", " << viewport.width << ", " << viewport.height;
    }
    EXPECT_EQ(Count("passes the device's bounds"), std::size(viewports));
    ASSERT_TRUE(Context().SetRenderTarget(nullptr, 0, false));
    EXPECT_TRUE(adapter->Flush(false));
}

TEST_F(DrawVkTest, ASamplerTheProviderLeavesOutIsBoundToTheZeroFallback)
{
    MakeAdapter();
    const std::vector<uint8_t> pixels = DrawTriangle(0, 1, false);
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(Count("[Vulkan] IShaderConstantProvider::QueryShaderConstant returned false for 'u_texture'.") > 0);
    // Colour times a zero texel: black inside the triangle, alpha 0.
    const uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_EQ(centre[0] + centre[1] + centre[2] + centre[3], 0);
}

// Images the provider leaves out are bound to zero textures of the kinds
// their shader declares, so that a cube, a 3-D image or an array is never
// read through a plain 2-D view (the validation layer fails the test if it
// is): all sampled together the fragments are black.
TEST_F(DrawVkTest, MissingImagesOfEveryKindAreBoundToFallbacksOfTheirKind)
{
    MakeAdapter();
    const std::string source = R"(
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    keSetPosition(vec4(corners[ke_VertexID], 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_BINDING(0) uniform samplerCube u_cube;
KE_BINDING(1) uniform sampler3D u_volume;
KE_BINDING(2) uniform sampler2DArray u_layers;
KE_BINDING(3) uniform sampler2D u_plain;
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = texture(u_cube, vec3(0.0, 0.0, 1.0)) + texture(u_volume, vec3(0.5)) +
              texture(u_layers, vec3(0.5, 0.5, 0.0)) + texture(u_plain, vec2(0.5));
}
#endif
)";
    IShader* vs = Shader(ShaderType::Vertex, source, "kinds.vs");
    IShader* fs = Shader(ShaderType::Fragment, source, "kinds.fs");
    ITexture* color = Texture(kSize, nullptr,
                              Bits(GfxITextureUsage::UsageColorAttachmentBIT) | Bits(GfxITextureUsage::UsageSampledBIT));
    ASSERT_TRUE(vs && fs && color);
    IRenderTarget* target = ColorTarget(color);
    GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "kinds"));
    ASSERT_TRUE(target && pipeline);
    const ClearValue grey{{0.5f, 0.5f, 0.5f, 0.5f}};
    ASSERT_TRUE(adapter->ClearRenderTarget(target, Bits(RTAttachmentFlags::Color0), &grey, kTransition));
    ASSERT_TRUE(adapter->SetRenderTarget(target));
    const ViewportState viewport = WholeViewport();
    adapter->SetViewport(&viewport);
    Provider provider;
    const DrawCommand command{0, 3, 0, 0, 0};
    EXPECT_TRUE(adapter->Draw(pipeline, &provider, nullptr, nullptr, 0, &command, 1));
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    const TextureRegion region{0, kSize, 0, kSize, 0, 1};
    EXPECT_TRUE(adapter->ReadTexture(color, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0));
    adapter->SetRenderTarget(nullptr);
    for (const char* name : {"u_cube", "u_volume", "u_layers", "u_plain"})
        EXPECT_GT(Count(std::string("[Vulkan] IShaderConstantProvider::QueryShaderConstant returned false for '") +
                        name + "'."),
                  0u)
            << name;
    const uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
    EXPECT_EQ(centre[0] + centre[1] + centre[2] + centre[3], 0);

    // A texture made for no sampling is none a draw can sample.
    ITexture* unsampled = Texture(1, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    const SamplerDesc samplerDesc;
    ISampler* sampler = Keep(adapter->CreateSampler(&samplerDesc, "sampler"));
    ASSERT_TRUE(unsampled && sampler);
    provider.Set("u_plain", ShaderTextureBinding{unsampled, sampler});
    ASSERT_TRUE(adapter->SetRenderTarget(target));
    EXPECT_FALSE(adapter->Draw(pipeline, &provider, nullptr, nullptr, 0, &command, 1));
    EXPECT_EQ(Count("[Vulkan] Texture 'texture' given for 'u_plain' was not made for this use"), 1u);
    adapter->SetRenderTarget(nullptr);
}

// An anonymous block is asked by its declared name (and filled member by
// member), an array once with its count, an array of structures once and
// then each of its fields once; spirv-cross lists the same block.
TEST_F(DrawVkTest, BlockAndMembersAreAskedByTheirNames)
{
    MakeAdapter();
    IShader* vs = Shader(ShaderType::Vertex, ke::test::kUniformNamesShader, "names.vs");
    IShader* fs = Shader(ShaderType::Fragment, ke::test::kUniformNamesShader, "names.fs");
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    ASSERT_TRUE(vs && fs && color);
    IRenderTarget* target = ColorTarget(color);
    GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "names"));
    ASSERT_TRUE(target && pipeline);
    ASSERT_TRUE(adapter->SetRenderTarget(target));
    const ViewportState viewport = WholeViewport();
    adapter->SetViewport(&viewport);
    ke::test::RecordingProvider recording;
    const DrawCommand command{0, 3, 0, 0, 0};
    EXPECT_TRUE(adapter->Draw(pipeline, &recording, nullptr, nullptr, 0, &command, 1));
    adapter->SetRenderTarget(nullptr);
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"mat", 1},    {"h_model", 1},      {"viewprojs", 6},       {"lights", 4},
        {"lights.color", 1}, {"lights.position", 1}, {"u_tint", 1}};
    EXPECT_EQ(recording.asked, want);

    if (!ke::test::HaveTool("spirv-cross"))
        FAIL() << "spirv-cross is not installed (package spirv-cross)";
    const ke::test::TempDir dir;
    const std::string path = (dir.Path() / "names.vert.spv").string();
    const auto* shader = static_cast<const ShaderVk*>(vs);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(shader->GetCode()), static_cast<std::streamsize>(shader->GetCodeSize()));
    const std::string json = ke::test::RunTool("spirv-cross " + ke::test::ShellQuote(path) + " --reflect").value_or("");
    const std::string compact = [&] {
        std::string out;
        for (char c : json)
            if (c != ' ' && c != '\n')
                out.push_back(c);
        return out;
    }();
    EXPECT_NE(compact.find("\"ubos\":[{\"type\":"), std::string::npos) << json;
    EXPECT_NE(compact.find("\"name\":\"mat\""), std::string::npos) << json;
    for (const char* member : {"h_model", "viewprojs", "lights", "u_tint", "color", "position"})
        EXPECT_NE(compact.find(std::string("\"name\":\"") + member + "\""), std::string::npos) << member;
}

TEST_F(DrawVkTest, IndexFormatsOtherThan16Or32BitsAreRefused)
{
    MakeAdapter();
    const uint8_t indices[] = {0, 1, 2, 0};
    IBuffer* buffer = Buffer(indices, sizeof(indices), Bits(GfxIBufferUsage::UsageIndexBufferBIT));
    ASSERT_TRUE(buffer);
    for (auto format : {GfxVertexComponentFormat::UInt8, GfxVertexComponentFormat::Int16,
                        GfxVertexComponentFormat::FloatVec2})
        EXPECT_FALSE(Context().BindIndexBuffer(buffer, 0, format, kTransition));
    EXPECT_EQ(Count("is not supported: indices are UInt16 or UInt32"), 3u);
    EXPECT_TRUE(Context().BindIndexBuffer(buffer, 0, GfxVertexComponentFormat::UInt16, kTransition));
    const VertexComponentLayout component{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt8, 0};
    IndexStream stream;
    stream.buffer = buffer;
    stream.layout = {&component, 1, 1, 0, false};
    const DrawCommand command{0, 3, 0, 0, 0};
    EXPECT_FALSE(Context().DrawStreams(&stream, nullptr, 0, &command, 1, kTransition));
    EXPECT_TRUE(Count("[Vulkan] Failed to bind index stream") > 0);
}

// A buffer is bound as vertices or indices only when it was made for that
// use, from an offset inside it (for indices one on an index's boundary), at
// a binding the device has; a dispatch runs only as many groups as the
// device can. The rest is refused before anything is recorded.
TEST_F(DrawVkTest, BindsAndDispatchesTheDeviceCannotTakeAreRefused)
{
    MakeAdapter();
    const uint32_t words[16] = {};
    IBuffer* vertices = Buffer(words, sizeof(words), Bits(GfxIBufferUsage::UsageVertexBufferBIT));
    IBuffer* indices = Buffer(words, sizeof(words), Bits(GfxIBufferUsage::UsageIndexBufferBIT));
    ASSERT_TRUE(vertices && indices);
    const VkPhysicalDeviceLimits& limits = Vk().GetDevice().physicalDevice->properties.limits;
    const struct
    {
        uint32_t binding;
        IBuffer* buffer;
        uint64_t offset;
        bool bound;
    } vertexBinds[] = {{0, vertices, 60, true},  {0, vertices, 64, false},
                       {0, indices, 0, false},   {limits.maxVertexInputBindings - 1, vertices, 0, true},
                       {limits.maxVertexInputBindings, vertices, 0, false}};
    for (const auto& c : vertexBinds)
        EXPECT_EQ(Context().BindVertexBuffer(c.binding, c.buffer, c.offset, kTransition), c.bound)
            << c.binding << " at " << c.offset;
    const auto u16 = GfxVertexComponentFormat::UInt16;
    const auto u32 = GfxVertexComponentFormat::UInt32;
    const struct
    {
        IBuffer* buffer;
        uint64_t offset;
        GfxVertexComponentFormat format;
        bool bound;
    } indexBinds[] = {{indices, 2, u16, true},   {indices, 60, u32, true}, {indices, 2, u32, false},
                      {indices, 64, u16, false}, {vertices, 0, u16, false}};
    for (const auto& c : indexBinds)
        EXPECT_EQ(Context().BindIndexBuffer(c.buffer, c.offset, c.format, kTransition), c.bound) << c.offset;

    // A stream is held to what a lone bind is.
    VertexStream stream;
    stream.buffer = indices;
    VertexStream* streams[] = {&stream};
    const DrawCommand command{0, 3, 0, 0, 0};
    EXPECT_FALSE(Context().DrawStreams(nullptr, streams, 1, &command, 1, kTransition));
    EXPECT_EQ(Count("[Vulkan] Cannot bind vertex stream: the buffer was not made for this use"), 1u);

    IShader* shader = Shader(ShaderType::Compute, TestShader(), "TestScene.cs");
    ComputePipelineDesc compute{shader};
    const PipelineDesc desc{GfxIPipelineType::Compute, &compute};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&desc, "squares"));
    IBuffer* squares = Buffer(nullptr, 32 * 4, Bits(GfxIBufferUsage::UsageStorageBufferBIT));
    ASSERT_TRUE(pipeline && squares);
    Provider provider;
    // A buffer made for no storage is none a shader can store into.
    provider.Set("u_squares", vertices);
    EXPECT_FALSE(Context().DispatchCompute(pipeline, &provider, 1, 1, 1, kTransition));
    EXPECT_EQ(Count("[Vulkan] Buffer 'buffer' given for 'u_squares' was not made for this use"), 1u);
    provider.Set("u_squares", squares);
    // A pipeline of another kind than the command runs leaves it none bound.
    const DrawCommand draw{0, 3, 0, 0, 0};
    EXPECT_FALSE(Context().Draw(pipeline, &provider, nullptr, nullptr, 0, &draw, 1, kTransition));
    EXPECT_FALSE(Context().TraceRays(pipeline, &provider, squares, 0, squares, 0, 0, squares, 0, 0, nullptr, 0, 0, 1,
                                     1, 1, kTransition));
    EXPECT_EQ(Count("[Vulkan] Pipeline 'squares' is of another kind than the command runs"), 2u);
    const uint32_t* most = limits.maxComputeWorkGroupCount;
    const uint32_t groups[][3] = {{most[0] + 1, 1, 1}, {1, most[1] + 1, 1}, {1, 1, most[2] + 1}};
    for (const auto& g : groups)
        EXPECT_FALSE(Context().DispatchCompute(pipeline, &provider, g[0], g[1], g[2], kTransition));
    EXPECT_EQ(Count("groups pass the device's most"), 3u);
    EXPECT_TRUE(adapter->Flush(false));
}

// A uniform buffer larger than the device's uniform range is bound over
// that range, its start read as given.
TEST_F(DrawVkTest, AUniformBufferPastTheDevicesRangeIsBoundOverItsRange)
{
    MakeAdapter();
    const std::string source = R"(
#if defined(KE_SHADER_COMPUTE)
layout(local_size_x = 1) in;
KE_BINDING(0) uniform Big
{
    vec4 value;
} u_big;
KE_BINDING(1) buffer Out
{
    vec4 value;
} u_out;
void KEMain()
{
    u_out.value = u_big.value;
}
#endif
)";
    IShader* shader = Shader(ShaderType::Compute, source, "big.cs");
    ASSERT_TRUE(shader);
    ComputePipelineDesc compute{shader};
    const PipelineDesc desc{GfxIPipelineType::Compute, &compute};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&desc, "big"));
    const uint32_t range = Vk().GetDevice().physicalDevice->properties.limits.maxUniformBufferRange;
    std::vector<float> bytes(range / 4 + 64, 0.0f);
    std::copy_n(std::array<float, 4>{1, 2, 3, 4}.begin(), 4, bytes.begin());
    IBuffer* big = Buffer(bytes.data(), bytes.size() * 4, Bits(GfxIBufferUsage::UsageUniformBufferBIT));
    IBuffer* out = Buffer(nullptr, 16, Bits(GfxIBufferUsage::UsageStorageBufferBIT));
    ASSERT_TRUE(pipeline && big && out);
    Provider provider;
    provider.Set("u_big", big);
    provider.Set("u_out", out);
    ASSERT_TRUE(Context().DispatchCompute(pipeline, &provider, 1, 1, 1, kTransition));
    std::array<float, 4> value{};
    ASSERT_TRUE(adapter->ReadBuffer(out, 0, 16, value.data()));
    EXPECT_EQ(value, (std::array<float, 4>{1, 2, 3, 4}));
}

TEST_F(DrawVkTest, TheComputeStageSquaresEveryIndexIntoItsStorageBuffer)
{
    MakeAdapter();
    IShader* shader = Shader(ShaderType::Compute, TestShader(), "TestScene.cs");
    ASSERT_TRUE(shader);
    ComputePipelineDesc compute{shader};
    const PipelineDesc desc{GfxIPipelineType::Compute, &compute};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&desc, "squares"));
    IBuffer* buffer = Buffer(nullptr, 32 * 4, Bits(GfxIBufferUsage::UsageStorageBufferBIT));
    ASSERT_TRUE(pipeline && buffer);
    Provider provider;
    provider.Set("u_squares", buffer);
    ASSERT_TRUE(Context().DispatchCompute(pipeline, &provider, 2, 1, 1, kTransition));
    std::vector<uint32_t> squares(32);
    ASSERT_TRUE(adapter->ReadBuffer(buffer, 0, 32 * 4, squares.data()));
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(squares[i], i * i);

    // A storage buffer cannot be given member by member.
    class PerVariable final : public IShaderConstantProvider
    {
    public:
        bool QueryShaderConstant(const ShaderConstantRecord&, GfxShaderResourceType, uint32_t, bool& skip,
                                 void*) override
        {
            skip = true;
            return true;
        }
        bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool&, IBuffer*&, uint32_t&) override
        {
            return false;
        }
    } perVariable;
    EXPECT_FALSE(Context().DispatchCompute(pipeline, &perVariable, 2, 1, 1, kTransition));
    EXPECT_TRUE(Count("[Vulkan] It is possible to provide individual variables only for uniform blocks!") > 0);
    EXPECT_TRUE(Count("[Vulkan] Failed to commit descriptor 'u_squares'") > 0);
}

// Draws and dispatches of the pipeline bound before run in its command list
// only: a fresh list, also one begun by a flush, has none bound, and a
// pipeline bound at another point leaves the one at theirs.
TEST_F(DrawVkTest, WorkWithoutAPipelineBoundInItsCommandListIsRefused)
{
    MakeAdapter();
    IShader* shader = Shader(ShaderType::Compute, TestShader(), "TestScene.cs");
    ComputePipelineDesc compute{shader};
    const PipelineDesc desc{GfxIPipelineType::Compute, &compute};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&desc, "squares"));
    IBuffer* squares = Buffer(nullptr, 32 * 4, Bits(GfxIBufferUsage::UsageStorageBufferBIT));
    ASSERT_TRUE(pipeline && squares);
    Provider provider;
    provider.Set("u_squares", squares);
    const std::string noPipeline = "no pipeline of its kind is bound in the command list";

    EXPECT_FALSE(Context().Dispatch(1, 1, 1));
    EXPECT_FALSE(Context().Draw(0, 3, 0, 1, kTransition));
    ASSERT_TRUE(Context().DispatchCompute(pipeline, &provider, 1, 1, 1, kTransition));
    EXPECT_TRUE(Context().Dispatch(1, 1, 1));
    EXPECT_FALSE(Context().Draw(0, 3, 0, 1, kTransition)) << "a compute pipeline draws nothing";
    EXPECT_TRUE(adapter->Flush(false));
    EXPECT_FALSE(Context().Dispatch(1, 1, 1));
    EXPECT_EQ(Count(noPipeline), 4u);

    // A graphics pipeline bound by a draw leaves the compute one bound.
    ASSERT_TRUE(Context().DispatchCompute(pipeline, &provider, 1, 1, 1, kTransition));
    DrawTriangle(0, 1, true, {{1, 1, 1, 1}, {1, 1, 1, 1}}, [&](size_t draw) {
        if (draw == 1)
        {
            EXPECT_TRUE(Context().Dispatch(1, 1, 1));
        }
    });
    EXPECT_EQ(Count(noPipeline), 4u);
    EXPECT_TRUE(adapter->Flush(false));
    EXPECT_EQ(Count(ke::test::kValidationErrorTag), 0u) << FirstLine(ke::test::kValidationErrorTag);
}

TEST_F(DrawVkTest, SwapChainRectanglesHaveTheirOriginBottomLeftAndAreClipped)
{
    MakeAdapter();
    const ClearValue grey{{0.5f, 0.5f, 0.5f, 1}};
    ASSERT_TRUE(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &grey, kTransition));
    // A red 32 x 32 block, blitted 10 texels from the image's left and top.
    ITexture* red = Texture(32, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    RenderTargetDesc targetDesc{32, 32, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {red};
    IRenderTarget* target = Keep(adapter->CreateRenderTarget(&targetDesc, attachments, "red", nullptr, false));
    const ClearValue redValue{{1, 0, 0, 1}};
    ASSERT_TRUE(target && adapter->ClearRenderTarget(target, Bits(RTAttachmentFlags::Color0), &redValue, kTransition));
    const Rect source{0, 0, 32, 32};
    const Rect destination{10, 10, 32, 32};
    ASSERT_TRUE(adapter->BlitRenderTarget(target, &source, nullptr, &destination, Bits(RTAttachmentFlags::Color0),
                                          kTransition));
    SwapChainInfo info;
    ASSERT_TRUE(adapter->QuerySwapChainInfo(&info));
    const auto width = static_cast<int32_t>(info.width);
    const auto height = static_cast<int32_t>(info.height);
    std::vector<uint8_t> full(static_cast<size_t>(width * height) * 4);
    const Rect all{0, 0, width, height};
    ASSERT_TRUE(adapter->ReadSwapChainImage(&all, PixelFormat::RGBA8888, full.data()));
    // Top row first: a rectangle's rows are the image rows counted from the
    // bottom, turned over.
    const Rect rect{10, 10, 100, 50};
    std::vector<uint8_t> part(100 * 50 * 4);
    ASSERT_TRUE(adapter->ReadSwapChainImage(&rect, PixelFormat::RGBA8888, part.data()));
    for (int32_t row = 0; row < 50; ++row)
    {
        const int32_t imageRow = height - 10 - 50 + row;
        ASSERT_EQ(std::memcmp(&part[static_cast<size_t>(row) * 100 * 4],
                              &full[(static_cast<size_t>(imageRow) * width + 10) * 4], 100 * 4),
                  0)
            << "row " << row;
    }
    // Counted from the bottom, the block's rows start at height - 42.
    const Rect block{10, height - 42, 40, 32};
    std::vector<uint8_t> blockPixels(40 * 32 * 4);
    ASSERT_TRUE(adapter->ReadSwapChainImage(&block, PixelFormat::RGBA8888, blockPixels.data()));
    for (int32_t row = 0; row < 32; ++row)
    {
        EXPECT_EQ(blockPixels[(row * 40 + 31) * 4 + 1], 0) << "row " << row;
        EXPECT_EQ(blockPixels[(row * 40 + 32) * 4 + 1], 128) << "row " << row;
    }
    // Clipped at the right edge; nothing left of the image is an error.
    const Rect edge{width - 4, 0, 10, 2};
    std::vector<uint8_t> clipped(4 * 2 * 4);
    EXPECT_TRUE(adapter->ReadSwapChainImage(&edge, PixelFormat::RGBA8888, clipped.data()));
    const Rect outside{width, 0, 10, 2};
    EXPECT_FALSE(adapter->ReadSwapChainImage(&outside, PixelFormat::RGBA8888, clipped.data()));
}
// Blocks filled member by member from one tint; counts what it is asked.
class CountingProvider final : public IShaderConstantProvider
{
public:
    std::array<float, 4> tint{1, 1, 1, 1};
    size_t queries = 0;
    bool QueryShaderConstant(const ShaderConstantRecord& record, GfxShaderResourceType, uint32_t, bool& skip,
                             void* dst) override
    {
        ++queries;
        if (record.name == "Frame" || record.name == "Shade")
            return skip = true;
        std::memcpy(dst, tint.data(), sizeof tint);
        return true;
    }
    bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool&, IBuffer*&, uint32_t&) override
    {
        return false;
    }
};

// A full-target triangle tinted by one block per set, or by two.
constexpr const char* kOneBlockShader = R"(
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    keSetPosition(vec4(corners[ke_VertexID], 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_BINDING(0) uniform Frame { vec4 u_tint; };
KE_LOCATION(0) out vec4 o_color;
void KEMain() { o_color = u_tint; }
#endif
)";
constexpr const char* kTwoBlockShader = R"(
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    keSetPosition(vec4(corners[ke_VertexID], 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_BINDING(0) uniform Frame { vec4 u_tint; };
KE_BINDING(1) uniform Shade { vec4 u_shade; };
KE_LOCATION(0) out vec4 o_color;
void KEMain() { o_color = u_tint * u_shade; }
#endif
)";

// A member the provider leaves out reads zero, not what the uniform heap
// held: the first list's red blocks fill the heap's 64 KiB but for one
// block, and once that list completes the second list's blocks lie where
// they were.
TEST_F(DrawVkTest, AMemberTheProviderLeavesOutReadsZero)
{
    MakeAdapter();
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    IShader* vs = Shader(ShaderType::Vertex, kOneBlockShader, "left-out.vs");
    IShader* fs = Shader(ShaderType::Fragment, kOneBlockShader, "left-out.fs");
    ASSERT_TRUE(color && vs && fs);
    IRenderTarget* target = ColorTarget(color);
    ASSERT_TRUE(target);
    GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "left-out"));
    ASSERT_TRUE(pipeline);
    const ViewportState viewport = WholeViewport();
    const DrawCommand command{0, 3, 0, 0, 0};
    const int blocks = 65536 / std::max(16, adapter->GetCaps().uniformBufferAlignment) - 1;
    Provider red;
    red.Set("u_tint", std::array<float, 4>{1, 0, 0, 1});
    Provider none;
    std::vector<uint8_t> centres;
    for (Provider* provider : {&red, &none})
    {
        ASSERT_TRUE(adapter->SetRenderTarget(target));
        adapter->SetViewport(&viewport);
        for (int i = 0; i < blocks; ++i)
            ASSERT_TRUE(adapter->Draw(pipeline, provider, nullptr, nullptr, 0, &command, 1));
        adapter->SetRenderTarget(nullptr);
        ASSERT_TRUE(adapter->Flush(false));
        ASSERT_TRUE(adapter->Finish());
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        const TextureRegion region{0, kSize, 0, kSize, 0, 1};
        EXPECT_TRUE(adapter->ReadTexture(color, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0));
        const uint8_t* centre = &pixels[(kSize / 2 * kSize + kSize / 2) * 4];
        centres.insert(centres.end(), centre, centre + 4);
    }
    EXPECT_EQ(centres, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
}

// A draw that repeats the one before it takes its place in the descriptor
// pool as a fresh draw does. With one block per set, the draw past the
// pool's sixteen thousand sets fails with the pool's error before the
// provider is asked, whether the uniforms repeat or change; with two, the
// pool's uniform blocks run out at half the sets and every draw past them
// fails the same way (the driver need not refuse them, and taking them is
// invalid: the fixture fails on any validation error). A flush gives the
// next command list a pool.
TEST_F(DrawVkTest, RepeatedDrawsTakeTheirPlaceInTheDescriptorPool)
{
    const std::string poolError = "[Vulkan] Failed to allocate descriptor sets : VK_ERROR_OUT_OF_POOL_MEMORY";
    MakeAdapter();
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    ASSERT_TRUE(color);
    IRenderTarget* target = ColorTarget(color);
    ASSERT_TRUE(target);
    const ViewportState viewport = WholeViewport();
    const DrawCommand command{0, 3, 0, 0, 0};
    const struct
    {
        const char* shader;
        int draws;
        size_t allowed;
    } cases[] = {{kOneBlockShader, 16385, 16384}, {kTwoBlockShader, 8200, 8192}};
    for (const auto& row : cases)
    {
        IShader* vs = Shader(ShaderType::Vertex, row.shader, "pool.vs");
        IShader* fs = Shader(ShaderType::Fragment, row.shader, "pool.fs");
        ASSERT_TRUE(vs && fs);
        GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
        const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
        IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "pool"));
        ASSERT_TRUE(pipeline);
        std::vector<bool> answers[2];
        for (const bool repeat : {false, true})
        {
            SCOPED_TRACE(std::string(row.shader == kOneBlockShader ? "one block" : "two blocks") +
                         (repeat ? ", repeated" : ", changing"));
            const size_t errorsBefore = Count(poolError);
            ASSERT_TRUE(adapter->SetRenderTarget(target));
            adapter->SetViewport(&viewport);
            CountingProvider provider;
            for (int i = 0; i < row.draws; ++i)
            {
                provider.tint[0] = repeat ? 1.0f : static_cast<float>(i % 2);
                const size_t asked = provider.queries;
                answers[repeat].push_back(adapter->Draw(pipeline, &provider, nullptr, nullptr, 0, &command, 1));
                if (!answers[repeat].back())
                {
                    EXPECT_EQ(provider.queries, asked) << "draw " << i;
                }
            }
            EXPECT_EQ(static_cast<size_t>(std::count(answers[repeat].begin(), answers[repeat].end(), true)),
                      row.allowed);
            EXPECT_TRUE(std::all_of(answers[repeat].begin() + static_cast<std::ptrdiff_t>(row.allowed),
                                    answers[repeat].end(), [](bool drawn) { return !drawn; }));
            EXPECT_EQ(Count(poolError) - errorsBefore, static_cast<size_t>(row.draws) - row.allowed);
            adapter->SetRenderTarget(nullptr);
            ASSERT_TRUE(adapter->Flush(false));
            ASSERT_TRUE(adapter->Finish());
            ASSERT_TRUE(adapter->SetRenderTarget(target));
            adapter->SetViewport(&viewport);
            EXPECT_TRUE(adapter->Draw(pipeline, &provider, nullptr, nullptr, 0, &command, 1));
            adapter->SetRenderTarget(nullptr);
            ASSERT_TRUE(adapter->Flush(false));
            ASSERT_TRUE(adapter->Finish());
        }
        EXPECT_TRUE(answers[0] == answers[1]);
    }
}

// A command of a negative first, count, first instance or instance count,
// or one reading indices past its index buffer, fails the whole draw before
// the pipeline is bound or any command recorded: the device would take the
// negative values as huge ones and read past the buffer.
TEST_F(DrawVkTest, DrawCommandsOutsideTheirRangesFailBeforeAnyIsRecorded)
{
    MakeAdapter();
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    ASSERT_TRUE(color);
    IRenderTarget* target = ColorTarget(color);
    IShader* vs = Shader(ShaderType::Vertex, kOneBlockShader, "ranges.vs");
    IShader* fs = Shader(ShaderType::Fragment, kOneBlockShader, "ranges.fs");
    ASSERT_TRUE(target && vs && fs);
    GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "ranges"));
    const uint16_t indices[] = {0, 1, 2, 0, 1, 2};
    IBuffer* indexBuffer = Buffer(indices, sizeof(indices), Bits(GfxIBufferUsage::UsageIndexBufferBIT));
    ASSERT_TRUE(pipeline && indexBuffer);
    const VertexComponentLayout component{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0};
    IndexStream whole;
    whole.buffer = indexBuffer;
    whole.layout = {&component, 1, 2, 0, false};
    IndexStream shifted = whole;
    shifted.offset = 4;
    const DrawCommand good{0, 3, 0, 0, 0};
    const struct
    {
        const IndexStream* indices;
        DrawCommand command;
        bool drawn;
    } cases[] = {
        {nullptr, {0, 3, 0, 1, 0}, true},    {&whole, {0, 6, 0, 0, 0}, true},
        {&shifted, {0, 4, 0, 0, 0}, true},   {&whole, {3, 3, 0, 2, 0}, true},
        {nullptr, {0, -3, 0, 0, 0}, false},  {nullptr, {-1, 3, 0, 0, 0}, false},
        {nullptr, {0, 3, -1, 1, 0}, false},  {nullptr, {0, 3, 0, -2, 0}, false},
        {&whole, {0, 7, 0, 0, 0}, false},    {&whole, {4, 3, 0, 0, 0}, false},
        {&shifted, {0, 5, 0, 0, 0}, false},  {&whole, {0, -1, 0, 0, 0}, false},
        {&whole, {INT32_MAX, INT32_MAX, 0, 0, 0}, false},
    };
    const ViewportState viewport = WholeViewport();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.indices ? c.indices->offset : -1) << ": " << c.command.first << ", "
                                          << c.command.count << ", " << c.command.firstInstance << ", "
                                          << c.command.instanceCount);
        ASSERT_TRUE(adapter->SetRenderTarget(target));
        adapter->SetViewport(&viewport);
        CountingProvider provider;
        // The bad command comes second: the good one before it is not drawn either.
        const DrawCommand commands[] = {good, c.command};
        EXPECT_EQ(adapter->Draw(pipeline, &provider, c.indices, nullptr, 0, commands, 2), c.drawn);
        if (!c.drawn)
        {
            EXPECT_EQ(provider.queries, 0u);
            EXPECT_EQ(Context().GetCommandList().state, 1u);
        }
        adapter->SetRenderTarget(nullptr);
        ASSERT_TRUE(adapter->Flush(false));
    }
    EXPECT_EQ(Count("[Vulkan] Draw: command 1 has a negative first, count, first instance or instance count"), 5u);
    EXPECT_EQ(Count("[Vulkan] Draw: command 1 reads indices outside index buffer 'buffer'"), 4u);
    ASSERT_TRUE(adapter->Finish());
}

// A triangle over the middle of the target's left half, moved right by half
// the target per instance where the shader reads the instance index.
constexpr const char* kShiftedShader = R"(
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -3.0), vec2(-1.0, 3.0), vec2(0.0, 0.0));
    keSetPosition(vec4(corners[ke_VertexID] + vec2(SHIFT, 0.0), 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_BINDING(0) uniform Frame { vec4 u_tint; };
KE_LOCATION(0) out vec4 o_color;
void KEMain() { o_color = u_tint; }
#endif
)";

// Repeated draws, added up by the blend, give the image they give with a
// command recorded between each two of them: three times the tint where
// they all fall, whether the pipeline's instances are alike (the draws join
// into one of three instances) or the shader reads the instance index (each
// draw stays its own first instance, and nothing falls on the right half).
TEST_F(DrawVkTest, RepeatedDrawsDrawAsTheyDoOneByOne)
{
    MakeAdapter();
    ITexture* color = Texture(kSize, nullptr, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    ASSERT_TRUE(color);
    IRenderTarget* target = ColorTarget(color);
    ASSERT_TRUE(target);
    const ViewportState viewport = WholeViewport();
    const DrawCommand command{0, 3, 0, 0, 0};
    for (const char* shift : {"0.0", "float(ke_InstanceID)"})
    {
        SCOPED_TRACE(shift);
        std::string source = kShiftedShader;
        source.replace(source.find("SHIFT"), 5, shift);
        IShader* vs = Shader(ShaderType::Vertex, source, "shifted.vs");
        IShader* fs = Shader(ShaderType::Fragment, source, "shifted.fs");
        ASSERT_TRUE(vs && fs);
        GraphicsPipelineDesc graphics = Graphics(vs, fs, target);
        graphics.blend.blendEnable = true;
        graphics.blend.dstColorBlendFactor = BlendFactor::One;
        graphics.blend.dstAlphaBlendFactor = BlendFactor::One;
        const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
        IPipeline* pipeline = Keep(adapter->CreatePipeline(&pipelineDesc, "shifted"));
        ASSERT_TRUE(pipeline);
        std::vector<uint8_t> images[2];
        for (const bool apart : {false, true})
        {
            const ClearValue black{{0, 0, 0, 0}};
            ASSERT_TRUE(adapter->ClearRenderTarget(target, Bits(RTAttachmentFlags::Color0), &black, kTransition));
            ASSERT_TRUE(adapter->SetRenderTarget(target));
            adapter->SetViewport(&viewport);
            CountingProvider provider;
            provider.tint = {0.25f, 0.5f, 0, 0.25f};
            for (int i = 0; i < 3; ++i)
            {
                // The same viewport again, recorded between the draws.
                if (apart)
                    adapter->SetViewport(&viewport);
                EXPECT_TRUE(adapter->Draw(pipeline, &provider, nullptr, nullptr, 0, &command, 1));
            }
            images[apart].resize(kSize * kSize * 4);
            const TextureRegion region{0, kSize, 0, kSize, 0, 1};
            EXPECT_TRUE(adapter->ReadTexture(color, &region, 0, 1, PixelFormat::RGBA8888, images[apart].data(), 0));
            adapter->SetRenderTarget(nullptr);
        }
        EXPECT_TRUE(images[0] == images[1]);
        const uint8_t* left = &images[0][(kSize / 2 * kSize + kSize / 8) * 4];
        const uint8_t* right = &images[0][(kSize / 2 * kSize + kSize * 5 / 8) * 4];
        EXPECT_EQ(left[0], 192);
        EXPECT_EQ(left[1], 255);
        EXPECT_EQ(left[3], 192);
        EXPECT_EQ(right[0] + right[1] + right[3], 0);
    }
}
} // namespace
