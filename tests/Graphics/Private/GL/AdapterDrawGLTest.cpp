// The OpenGL draw path on llvmpipe: the shared test scene drawn into a
// render target and read back, the state cache's effect on a repeated draw,
// and the draws refused before any command.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Graphics/Private/GL/GLAdapterFixture.h"
#include "Graphics/UniformNames.h"

#include <algorithm>
#include <array>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

// Nine packed floats, 36 bytes: the position at byte 0, the colour at 12 and the texture
// coordinate at 28. The offsets in kComponents repeat these numbers, and a test writes colours at
// byte 12 directly, so a changed field order has to be carried to both.
struct Vertex
{
    float position[3];
    float color[4];
    float texCoord[2];
};

constexpr VertexComponentLayout kComponents[] = {
    {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
    {GfxVertexComponent::Color0, GfxVertexComponentFormat::FloatVec4, 12, false},
    {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 28, false},
};

// With the identity the quad's positions are clip coordinates already, and its transpose is the
// same matrix, so the tests do not depend on row or column order.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class AdapterDrawGLTest : public GLAdapterFixture
{
protected:
    // Across 32 pixels each texel of the 2 x 2 checker covers 16 x 16 of them, so the sampled
    // coordinates 4 and 28 lie well inside a texel, away from its edges.
    static constexpr uint32_t kSize = 32;

    // A kSize x kSize RGBA colour texture, the one attachment of the target.
    void MakeColorTarget()
    {
        TextureDesc color;
        color.type = TextureType::Texture2D;
        color.format = PixelFormat::RGBA8888;
        color.width = color.height = kSize;
        color.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
        colorTexture.Reset(adapter->CreateTexture(&color, PixelFormat::Unknown, nullptr, false, "color"));
        RenderTargetDesc rt{kSize, kSize, 1, 0, Bits(RTAttachmentFlags::Color0)};
        ITexture* attachments[] = {colorTexture.Get()};
        target.Reset(adapter->CreateRenderTarget(&rt, attachments, "target", nullptr, false));
    }

    // Builds the scene in the members in the order of their dependencies: shaders, target and
    // vertex layout come before the pipeline that points to them. The return type is void because
    // of the ASSERT macros. A vertexSource replaces the vertex stage alone; the fragment stage
    // still comes from the scene's file.
    void MakeScene(GraphicsOptions options = {}, const char* vertexSource = nullptr)
    {
        MakeAdapter(options);
        const std::string source = ReadTestSceneShader();
        const ShaderDesc vs{ShaderType::Vertex};
        const ShaderDesc fs{ShaderType::Fragment};
        // Both stages are compiled from one text, and the type in the descriptor tells them apart.
        vertexShader.Reset(adapter->CreateShader(&vs, vertexSource ? vertexSource : source.c_str(), 0, "scene.vs"));
        fragmentShader.Reset(adapter->CreateShader(&fs, source.c_str(), 0, "scene.fs"));
        ASSERT_TRUE(vertexShader && fragmentShader);

        MakeColorTarget();

        // A 2 x 2 checker: red, green / blue, white, drawn with nearest texels.
        const uint8_t checker[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        TextureDesc small;
        small.type = TextureType::Texture2D;
        small.format = PixelFormat::RGBA8888;
        small.width = small.height = 2;
        small.usage = Bits(GfxITextureUsage::UsageSampledBIT);
        texture.Reset(adapter->CreateTexture(&small, PixelFormat::Unknown, checker, false, "checker"));
        SamplerDesc nearest;
        // Without filtering a pixel takes the exact colour of one texel, which lets the tests
        // compare bytes for equality.
        nearest.filtering = TextureFiltering::None;
        sampler.Reset(adapter->CreateSampler(&nearest, "nearest"));

        // A quad over the whole target, texture v = 0 at the bottom row.
        const Vertex quad[] = {
            {{-1, -1, 0}, {1, 1, 1, 1}, {0, 0}},
            {{1, -1, 0}, {1, 1, 1, 1}, {1, 0}},
            {{1, 1, 0}, {1, 1, 1, 1}, {1, 1}},
            {{-1, 1, 0}, {1, 1, 1, 1}, {0, 1}},
        };
        BufferDesc vb{GfxIBufferType::Vertex, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageVertexBufferBIT),
                      sizeof(quad)};
        vertices.Reset(adapter->CreateBuffer(&vb, quad, "quad", GfxResourceStateTransitionMode::None));
        // Two triangles sharing the diagonal from corner 0 to corner 2. The six indices of 2 bytes
        // make a 12-byte buffer, the size that the range cases in DrawsRefusedBeforeAnyCommand are
        // built around.
        const uint16_t index[] = {0, 1, 2, 0, 2, 3};
        BufferDesc ib{GfxIBufferType::Index, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageIndexBufferBIT),
                      sizeof(index)};
        indices.Reset(adapter->CreateBuffer(&ib, index, "indices", GfxResourceStateTransitionMode::None));
        // Created without data, as the values come from the provider at each draw. The transform
        // and the tint set below are 16 + 4 floats, 80 bytes, so 256 leaves room.
        BufferDesc cb{GfxIBufferType::Constant, ResourceUsage::Dynamic, Bits(GfxIBufferUsage::UsageUniformBufferBIT),
                      256};
        constants.Reset(adapter->CreateBuffer(&cb, nullptr, "constants", GfxResourceStateTransitionMode::None));

        layout = {kComponents, std::size(kComponents), sizeof(Vertex), 0, false};
        stream.buffer = vertices.Get();
        // The stream gets its own copy of the layout, so the layout has to be filled in before
        // this line.
        stream.layout = layout;
        // A member and not a local, because the index stream's layout keeps its address and is
        // used by draws long after this function has returned.
        indexComponent = {GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, false};
        indexStream.buffer = indices.Get();
        indexStream.layout = {&indexComponent, 1, 2, 0, false};

        // ScenePipeline reads the vertex shader, the target and the layout from the members, so
        // this has to follow their setup.
        pipeline = ScenePipeline(fragmentShader.Get(), "scene");
        ASSERT_TRUE(pipeline);

        provider.constantBuffer = constants.Get();
        std::array<float, 16> transform;
        std::copy(std::begin(kIdentity), std::end(kIdentity), transform.begin());
        provider.Set("u_transform", transform);
        provider.Set("u_tint", std::array<float, 4>{1, 1, 1, 1});
        // The binding names the objects as they are now. A test that puts another texture or
        // sampler into the members has to set u_texture again, as the short mip chain test does.
        provider.Set("u_texture", ShaderTextureBinding{texture.Get(), sampler.Get()});
        // Target and viewport are state of the adapter, not arguments of Draw, so DrawQuad relies
        // on them being set here.
        adapter->SetRenderTarget(target.Get());
        ViewportState viewport;
        viewport.viewport = {0, 0, kSize, kSize};
        adapter->SetViewport(&viewport);
    }

    // The scene's vertex shader and layout into the colour target, with the
    // fragment shader given.
    RefPtr<IPipeline> ScenePipeline(IShader* fragment, const char* name)
    {
        GraphicsPipelineDesc graphics;
        graphics.vertexShader = vertexShader.Get();
        graphics.fragmentShader = fragment;
        graphics.renderTarget = target.Get();
        graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
        // Points at the fixture's member, so the layout outlives the call that creates the
        // pipeline.
        graphics.vertexLayout = &layout;
        graphics.vertexLayoutCount = 1;
        // Without culling the winding of the triangles does not matter.
        graphics.rasterizer.cullMode = CullMode::None;
        const PipelineDesc desc{GfxIPipelineType::Graphics, &graphics};
        return RefPtr<IPipeline>(adapter->CreatePipeline(&desc, name));
    }

    // Every object goes before its adapter.
    void ReleaseScene()
    {
        // Resetting an empty RefPtr does nothing, so this can run twice, as it does when a test
        // calls it and TearDown follows, and also after a test that made just part of the scene.
        pipeline.Reset();
        vertexShader.Reset();
        fragmentShader.Reset();
        colorTexture.Reset();
        texture.Reset();
        target.Reset();
        sampler.Reset();
        vertices.Reset();
        indices.Reset();
        constants.Reset();
        // The state cache test destroys its adapter itself, so there may be none left when
        // TearDown gets here.
        if (adapter)
            adapter->SetRenderTarget(nullptr);
    }
    // The scene goes first, while the adapter is still there; the base class has its turn
    // afterwards.
    void TearDown() override
    {
        ReleaseScene();
        GLAdapterFixture::TearDown();
    }

    // Draws the six indices from the start of the index stream. A null argument means the scene's
    // own indices, not a draw without indices; tests that want the latter call Draw themselves.
    bool DrawQuad(const IndexStream* index = nullptr)
    {
        VertexStream* streams[] = {&stream};
        const DrawCommand command{0, 6, 0, 0, 0};
        return adapter->Draw(pipeline.Get(), &provider, index ? index : &indexStream, streams, 1, &command, 1);
    }

    std::vector<uint8_t> ReadTarget()
    {
        // Four bytes a pixel with no padding between rows, so pixel (x, y) starts at byte (y * 32
        // + x) * 4; for (28, 4) that is 624.
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        const TextureRegion all{0, kSize, 0, kSize, 0, 1};
        EXPECT_TRUE(adapter->ReadTexture(colorTexture.Get(), &all, 0, 1, PixelFormat::Unknown, pixels.data(), 0));
        return pixels;
    }

    RefPtr<IShader> vertexShader, fragmentShader;
    RefPtr<ITexture> colorTexture, texture;
    RefPtr<IRenderTarget> target;
    RefPtr<ISampler> sampler;
    RefPtr<IBuffer> vertices, indices, constants;
    RefPtr<IPipeline> pipeline;
    // The layout, the streams and the provider refer to one another and to the buffers by address,
    // so they live in the fixture for as long as draws are made.
    VertexStreamLayout layout;
    VertexStream stream;
    VertexComponentLayout indexComponent;
    IndexStream indexStream;
    TableProvider provider;
};

// Covers the whole path at once: indices, vertex attributes, the constant block and the texture.
// Each of the four sampled pixels lies in a different texel, so a flipped or swapped axis would
// show.
TEST_F(AdapterDrawGLTest, TheIndexedQuadShowsTheCheckerTintedThroughTheFrameBlock)
{
    MakeScene();
    // The provider is read when the draw is made, so a value set after MakeScene still takes
    // effect.
    provider.Set("u_tint", std::array<float, 4>{1, 1, 0, 1}); // no blue
    ASSERT_TRUE(DrawQuad());
    const std::vector<uint8_t> pixels = ReadTarget();
    const auto at = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(y * kSize + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Row 0 of the read-back is the bottom row, the texture's row 0.
    EXPECT_EQ(at(4, 4), (std::array<int, 4>{255, 0, 0, 255}));
    // Pixel 28 of 32 has u = 28.5 / 32 = 0.89, the right-hand texel, and row 4 has v = 0.14, the
    // first texture row: green, which the tint leaves as it is.
    EXPECT_EQ(at(28, 4), (std::array<int, 4>{0, 255, 0, 255}));
    // The blue texel times a tint without blue gives black; its alpha stays 255.
    EXPECT_EQ(at(4, 28), (std::array<int, 4>{0, 0, 0, 255}));
    // White loses its blue and becomes yellow.
    EXPECT_EQ(at(28, 28), (std::array<int, 4>{255, 255, 0, 255}));
}

// Geometry written in small pieces into fresh buffers, and then recoloured
// between two draws: each draw sees every write made before it.
TEST_F(AdapterDrawGLTest, GeometryWrittenInPiecesReachesTheDrawsAfterIt)
{
    MakeScene();
    std::array<Vertex, 4> quad;
    std::array<uint16_t, 6> index;
    // The arrays that MakeScene filled were locals, so the geometry is taken back from its static
    // buffers before these are replaced below.
    ASSERT_TRUE(adapter->ReadBuffer(vertices.Get(), 0, sizeof(quad), quad.data()));
    ASSERT_TRUE(adapter->ReadBuffer(indices.Get(), 0, sizeof(index), index.data()));
    BufferDesc vb{GfxIBufferType::Vertex, ResourceUsage::Dynamic, Bits(GfxIBufferUsage::UsageVertexBufferBIT),
                  sizeof(quad)};
    vertices.Reset(adapter->CreateBuffer(&vb, nullptr, "pieces", GfxResourceStateTransitionMode::None));
    BufferDesc ib{GfxIBufferType::Index, ResourceUsage::Dynamic, Bits(GfxIBufferUsage::UsageIndexBufferBIT),
                  sizeof(index)};
    indices.Reset(adapter->CreateBuffer(&ib, nullptr, "index pieces", GfxResourceStateTransitionMode::None));
    ASSERT_TRUE(vertices && indices);
    // Four writes of 36 bytes at 0, 36, 72 and 108, which together fill the buffer that was
    // created empty.
    for (size_t i = 0; i < quad.size(); ++i)
        ASSERT_TRUE(adapter->WriteBuffer(vertices.Get(), i * sizeof(Vertex), &quad[i], sizeof(Vertex), 0));
    for (size_t i = 0; i < index.size(); ++i)
        ASSERT_TRUE(adapter->WriteBuffer(indices.Get(), i * 2, &index[i], 2, 0));
    // The streams still name the scene's first buffers, which the members have let go, so they are
    // pointed at the new ones before the draw.
    stream.buffer = vertices.Get();
    indexStream.buffer = indices.Get();
    const auto at = [](const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) {
        const uint8_t* p = &pixels[(y * kSize + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    ASSERT_TRUE(DrawQuad());
    const std::vector<uint8_t> first = ReadTarget();
    // The tint is white in this test, so the blue texel keeps its colour in the first draw.
    EXPECT_EQ(at(first, 4, 28), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(first, 28, 28), (std::array<int, 4>{255, 255, 255, 255}));

    // Each vertex's colour alone: pieces that do not follow one another.
    const float yellow[4] = {1, 1, 0, 1};
    // Writes 16 bytes at 12, 48, 84 and 120, leaving 20 untouched bytes between one piece and the
    // next. Positions and texture coordinates must survive, or the second read-back would not show
    // the checker in its place.
    for (size_t i = 0; i < quad.size(); ++i)
        ASSERT_TRUE(adapter->WriteBuffer(vertices.Get(), i * sizeof(Vertex) + 12, yellow, sizeof(yellow), 0));
    ASSERT_TRUE(DrawQuad());
    const std::vector<uint8_t> second = ReadTarget();
    // The same pixel as before, now blue times yellow: black. The first image stays in its own
    // vector, so the later write cannot change what was checked above.
    EXPECT_EQ(at(second, 4, 28), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(at(second, 28, 28), (std::array<int, 4>{255, 255, 0, 255}));
}

// A texture made with fewer levels than the full chain is complete as it
// stands: a mipmapped sampler reads its texels, not black.
TEST_F(AdapterDrawGLTest, AShortMipChainSamplesWithAMipmappedSampler)
{
    MakeScene();
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 4;
    desc.mipCount = 2; // of the three a 4 x 4 texture can have
    desc.usage = Bits(GfxITextureUsage::UsageSampledBIT);
    // Level 0 has 4 x 4 = 16 texels and level 1 has 2 x 2 = 4, one after the other, 80 bytes in
    // all. Both are white, so the result does not depend on the level sampled.
    const std::vector<uint8_t> white((16 + 4) * 4, 255);
    texture.Reset(adapter->CreateTexture(&desc, PixelFormat::Unknown, white.data(), false, "short chain"));
    SamplerDesc trilinear;
    // GL judges completeness by the minifying filter even where the texture is magnified, as it is
    // here from 4 to 32 pixels, so a mipmapped filter is enough to expose a missing level.
    trilinear.filtering = TextureFiltering::Trilinear;
    sampler.Reset(adapter->CreateSampler(&trilinear, "trilinear"));
    ASSERT_TRUE(texture && sampler);
    provider.Set("u_texture", ShaderTextureBinding{texture.Get(), sampler.Get()});
    ASSERT_TRUE(DrawQuad());
    const std::vector<uint8_t> pixels = ReadTarget();
    // The middle pixel. An incomplete texture reads as black with alpha 1, so red and green tell
    // the two apart where alpha could not.
    EXPECT_EQ(pixels[(16 * kSize + 16) * 4], 255);
    EXPECT_EQ(pixels[(16 * kSize + 16) * 4 + 1], 255);
}

// The same pair of draws runs with the cache on and then off. The second round proves that the
// counters do see these calls, so the zeros of the first round mean something.
TEST_F(AdapterDrawGLTest, AnIdenticalSecondDrawSendsNoProgramOrTextureBindingUnlessTheCacheIsOff)
{
    for (const bool cache : {true, false})
    {
        GraphicsOptions options;
        options.stateCache = cache;
        MakeScene(options);
        ASSERT_TRUE(DrawQuad());
        // Created after the first draw, which has to send the state in either case; the counters
        // therefore see the second draw alone.
        CallCounter<gl::glUseProgram> programs;
        CallCounter<gl::glBindTexture> textures;
        CallCounter<gl::glBlendFuncSeparate> blends;
        ASSERT_TRUE(DrawQuad());
        // Comparing with the flag checks both directions: no call with the cache on, at least one
        // with it off.
        EXPECT_EQ(programs.Calls() == 0, cache);
        EXPECT_EQ(textures.Calls() == 0, cache);
        EXPECT_EQ(blends.Calls() == 0, cache);
        // Ends the round in the order the objects need, scene before adapter, so that the next
        // MakeScene starts with a new adapter.
        ReleaseScene();
        adapter.reset();
    }
}

// Members of a block are asked by their names; only a trailing subscript is
// cut, so every element's field of an array of structures is its own name.
TEST_F(AdapterDrawGLTest, BlockMembersAreAskedByTheirNames)
{
    MakeAdapter();
    const ShaderDesc vs{ShaderType::Vertex};
    const ShaderDesc fs{ShaderType::Fragment};
    // Both stages are compiled from the same text, as in MakeScene.
    vertexShader.Reset(adapter->CreateShader(&vs, kUniformNamesShader, 0, "names.vs"));
    fragmentShader.Reset(adapter->CreateShader(&fs, kUniformNamesShader, 0, "names.fs"));
    MakeColorTarget();
    BufferDesc cb{GfxIBufferType::Constant, ResourceUsage::Dynamic, Bits(GfxIBufferUsage::UsageUniformBufferBIT),
                  1024};
    constants.Reset(adapter->CreateBuffer(&cb, nullptr, "constants", GfxResourceStateTransitionMode::None));
    // No vertex layout is given, since this draw reads no vertex streams.
    GraphicsPipelineDesc graphics;
    graphics.vertexShader = vertexShader.Get();
    graphics.fragmentShader = fragmentShader.Get();
    graphics.renderTarget = target.Get();
    graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
    graphics.rasterizer.cullMode = CullMode::None;
    const PipelineDesc desc{GfxIPipelineType::Graphics, &graphics};
    pipeline.Reset(adapter->CreatePipeline(&desc, "names"));
    ASSERT_TRUE(vertexShader && fragmentShader && target && constants && pipeline);
    adapter->SetRenderTarget(target.Get());
    RecordingProvider recording;
    recording.constantBuffer = constants.Get();
    const DrawCommand command{0, 3, 0, 0, 0};
    // A null index stream and no vertex streams: three vertices drawn without indices. The draw
    // matters here for the questions it makes the adapter put to the provider.
    ASSERT_TRUE(adapter->Draw(pipeline.Get(), &recording, nullptr, nullptr, 0, &command, 1));
    // Each pair is a name and its element count. An array of plain values is asked once under its
    // bare name, viewprojs with 6, while the four lights are asked field by field with a count of
    // 1. That makes 2 + 4 * 2 + 1 = 11 entries.
    std::vector<std::pair<std::string, uint32_t>> want = {{"h_model", 1}, {"viewprojs", 6}};
    for (int i = 0; i < 4; ++i)
    {
        want.emplace_back("lights[" + std::to_string(i) + "].color", 1);
        want.emplace_back("lights[" + std::to_string(i) + "].position", 1);
    }
    want.emplace_back("u_tint", 1);
    // Both lists are sorted because the order of the questions is not checked. The comparison
    // still catches a name asked twice.
    std::sort(want.begin(), want.end());
    std::sort(recording.asked.begin(), recording.asked.end());
    EXPECT_EQ(recording.asked, want);
}

// Every refusal here has to come before the first GL draw command. The two counters run from the
// start of the test to its end, where both must still be zero.
TEST_F(AdapterDrawGLTest, DrawsRefusedBeforeAnyCommand)
{
    MakeScene();
    CallCounter<gl::glDrawElements> draws;
    CallCounter<gl::glDrawArrays> arrayDraws;
    VertexComponentLayout floatIndex{GfxVertexComponent::Index, GfxVertexComponentFormat::Float, 0, false};
    IndexStream badIndex = indexStream;
    // The copy's layout is pointed at the float component; the scene's own index stream keeps its
    // UInt16 one.
    badIndex.layout.components = &floatIndex;
    EXPECT_FALSE(DrawQuad(&badIndex));
    EXPECT_TRUE(Logged("index streams must be UInt8, UInt16 or UInt32"));

    // Indices past the end of the index buffer (6 of 2 bytes) are read by
    // no command: GL would read whatever lies beyond it.
    VertexStream* streams[] = {&stream};
    IndexStream shifted = indexStream;
    // Four bytes skip two of the six indices. The four left are enough for the first command's
    // three but not for the second one's six.
    shifted.offset = 4;
    const struct
    {
        // Null makes the draw one without indices, so its negative values are met on the
        // glDrawArrays side.
        const IndexStream* index;
        DrawCommand second; // after a command that fits
    } ranges[] = {
        {&indexStream, {2, 6, 0, 0, 0}},
        {&indexStream, {0, -1, 0, 0, 0}},
        {&indexStream, {-2, 6, 0, 0, 0}},
        {&shifted, {0, 6, 0, 0, 0}},
        // GL refuses negative counts with an error only and takes a negative
        // first instance as a huge one.
        {&indexStream, {0, 3, -1, 2, 0}},
        {&indexStream, {0, 3, 0, -2, 0}},
        {nullptr, {0, -3, 0, 0, 0}},
        {nullptr, {-1, 3, 0, 0, 0}},
    };
    for (const auto& r : ranges)
    {
        // The first command is valid on purpose: an adapter that checked and drew command by
        // command would already have drawn it when it met the second, and the counters would show
        // it.
        const DrawCommand commands[] = {{0, 3, 0, 0, 0}, r.second};
        EXPECT_FALSE(adapter->Draw(pipeline.Get(), &provider, r.index, streams, 1, commands, 2))
            << r.second.first << " " << r.second.count;
    }
    // Commands are numbered from 0, so 1 is the bad one. For instance first 2 with count 6 reads
    // indices 2 to 7, and the buffer ends after index 5.
    EXPECT_TRUE(Logged("AdapterGL::Draw: command 1 reads indices outside index buffer 'indices'"));
    EXPECT_TRUE(Logged("AdapterGL::Draw: command 1 has a negative first, count, first instance or instance count"));

    // Comes last, because the cases above need a complete provider to be refused for their own
    // reasons.
    provider.values.erase("u_tint");
    EXPECT_FALSE(DrawQuad());
    EXPECT_TRUE(Logged("AdapterGL::Draw: no data provided for shader constant u_tint in uniform block 'Frame'"));
    EXPECT_EQ(draws.Calls(), 0);
    EXPECT_EQ(arrayDraws.Calls(), 0);
}

TEST_F(AdapterDrawGLTest, AnInputTheGeometryLacksFailsTheDraw)
{
    // The scene's geometry has position, colour and texture coordinate but no normal. The normal
    // is added to the position so that the linker cannot drop it as unused.
    const std::string source = "in vec3 v_position0;\nin vec3 v_normal0;\n"
                               "void KEMain() { keSetPosition(vec4(v_position0 + v_normal0, 1.0)); }\n";
    // MakeScene asserts its pipeline, so the mismatch passes pipeline creation and is met at the
    // draw, where the shader's inputs meet the geometry.
    MakeScene({}, source.c_str());
    CallCounter<gl::glDrawElements> draws;
    EXPECT_FALSE(DrawQuad());
    EXPECT_TRUE(Logged("Vertex shader is expecting attribute Normal0, but there is no such attribute in the input "
                       "geometry"));
    EXPECT_EQ(draws.Calls(), 0);
}

// A provider writes one texture pair for a sampler array; the elements
// past it bind nothing, whatever an earlier draw left in the adapter's
// scratch room (here the scene's constant group).
TEST_F(AdapterDrawGLTest, TheElementsOfASamplerArrayPastTheGivenPairBindNothing)
{
    MakeScene();
    // This draw is there for what it leaves behind in the adapter, not for its pixels.
    ASSERT_TRUE(DrawQuad());
    const ShaderDesc fs{ShaderType::Fragment};
    RefPtr<IShader> f(adapter->CreateShader(&fs,
                                            "uniform sampler2D u_pair[2];\nout vec4 o;\n"
                                            "void KEMain() { o = texture(u_pair[0], vec2(0.0)) + "
                                            "texture(u_pair[1], vec2(0.0)); }\n",
                                            0, "pair.fs"));
    ASSERT_TRUE(f);
    RefPtr<IPipeline> pair = ScenePipeline(f.Get(), "pair");
    ASSERT_TRUE(pair);
    // The pair is given under both spellings, so the test does not depend on which of them the
    // adapter asks for.
    provider.Set("u_pair", ShaderTextureBinding{texture.Get(), sampler.Get()});
    provider.Set("u_pair[0]", ShaderTextureBinding{texture.Get(), sampler.Get()});
    VertexStream* streams[] = {&stream};
    const DrawCommand command{0, 6, 0, 0, 0};
    // The draw has to succeed although nothing was given for u_pair[1].
    EXPECT_TRUE(adapter->Draw(pair.Get(), &provider, &indexStream, streams, 1, &command, 1));
    pair.Reset();
}

TEST_F(AdapterDrawGLTest, MoreSamplersThanTextureUnitsFailTheProgram)
{
    MakeAdapter();
    // Lowered after start-up and before the pipeline is made. GL guarantees far more units than
    // two, so without this the two samplers below would fit.
    static_cast<AdapterGL&>(*adapter).maxTextureUnits = 1;
    const ShaderDesc vs{ShaderType::Vertex};
    const ShaderDesc fs{ShaderType::Fragment};
    RefPtr<IShader> v(adapter->CreateShader(&vs, "void KEMain() { keSetPosition(vec4(0.0)); }", 0, "v"));
    RefPtr<IShader> f(adapter->CreateShader(
        &fs, "uniform sampler2D a;\nuniform sampler2D b;\nout vec4 o;\n"
             "void KEMain() { o = texture(a, vec2(0.0)) + texture(b, vec2(0.0)); }\n",
        0, "f"));
    GraphicsPipelineDesc graphics;
    graphics.vertexShader = v.Get();
    graphics.fragmentShader = f.Get();
    const PipelineDesc desc{GfxIPipelineType::Graphics, &graphics};
    // Both samplers are really sampled, so both stay active in the linked program: two against a
    // limit of one, and no pipeline comes back.
    EXPECT_EQ(adapter->CreatePipeline(&desc, "samplers"), nullptr);
    EXPECT_TRUE(Logged("Maximum number of texture binding points exceeded"));
}
} // namespace
} // namespace ke::test
