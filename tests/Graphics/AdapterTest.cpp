// The factory, the objects' reference counts and the statistics every back
// end keeps, on the null back end.

#include "Graphics/Adapter.h"

#include "Core/System/KELog.h"
#include "Graphics/NullAdapterFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ke::graphics;

// The tests that need an adapter call MakeAdapter first; MakeTexture and MakeBuffer then create
// through it.
class GraphicsAdapter : public ke::test::NullAdapterFixture
{
};

// Calls CreateAdapter directly instead of MakeAdapter, so refused types can be tried as well, and
// checks both the result and what was logged for each row.
TEST_F(GraphicsAdapter, FactoryMakesOnlyTheBackEndsOfThisBuild)
{
    const struct
    {
        // Held as a plain number so that a row can carry 9, a value with no enumerator, and so
        // that a failure prints the number.
        uint32_t type;
        bool made;
        const char* logged; // null: nothing at all is logged
    } cases[] = {
        {Bits(AdapterType::Null), true, nullptr},
        // Windowless: a surfaceless context; start-up names the driver.
        {Bits(AdapterType::GL), true, "Renderer: "},
        {Bits(AdapterType::Unknown), false, nullptr},
        {Bits(AdapterType::D3D), false, nullptr},
        {9, false, nullptr},
    };
    for (const auto& c : cases)
    {
        // Lines pile up over the rows of one test, so silence is judged by comparing counts before
        // and after the call.
        const size_t before = LoggedLines().size();
        AdapterDesc desc;
        desc.type = static_cast<AdapterType>(c.type);
        // The adapter dies at the end of its row, after the lines were copied and before the next
        // row takes its count, so nothing logged by its destruction upsets a comparison.
        AdapterPtr made = CreateAdapter(desc);
        EXPECT_EQ(static_cast<bool>(made), c.made) << c.type;
        if (made)
        {
            EXPECT_EQ(made->GetType(), desc.type);
        }
        const std::vector<std::string> lines = LoggedLines();
        if (made && c.logged)
        {
            // A back end that starts may log several lines, so the text is looked for without
            // fixing how many there are.
            EXPECT_TRUE(Logged(c.logged)) << c.type;
        }
        else if (c.logged)
        {
            ASSERT_EQ(lines.size(), before + 1) << c.type;
            EXPECT_NE(lines.back().find(c.logged), std::string::npos) << lines.back();
        }
        else
        {
            EXPECT_EQ(lines.size(), before) << c.type;
        }
    }
}

TEST_F(GraphicsAdapter, ReferencesDestroyAtTheLastRelease)
{
    MakeAdapter();
    MakeTexture(TextureType::Texture2D, 4, 4); // the temporary RefPtr is its only reference
    EXPECT_EQ(adapter->GetStatistics()->textureCount[Bits(TextureType::Texture2D)], 0u);

    RefPtr<IBuffer> first = MakeBuffer(64);
    EXPECT_EQ(first->GetRefCount(), 1u);
    {
        // A copy takes a reference of its own, so the count goes from 1 to 2.
        RefPtr<IBuffer> second = first;
        EXPECT_EQ(first->GetRefCount(), 2u);
        // A move hands the reference over: the count stays at 2, where a second copy would have
        // made it 3. The emptied pointer then has nothing to release at the end of the block.
        RefPtr<IBuffer> moved = std::move(second);
        EXPECT_EQ(first->GetRefCount(), 2u);
    }
    EXPECT_EQ(first->GetRefCount(), 1u);
    // MakeBuffer's buffers are counted under Vertex. The statistics follow the object's life, not
    // the number of references to it.
    EXPECT_EQ(adapter->GetStatistics()->bufferCount[Bits(GfxIBufferType::Vertex)], 1u);
    first.Reset();
    EXPECT_EQ(adapter->GetStatistics()->bufferCount[Bits(GfxIBufferType::Vertex)], 0u);
}

// Reads one of the process-wide figures, which outlive any single adapter. The fallback of -1
// matches no expected value, so a figure that was never set cannot pass for zero.
float Figure(const char* name)
{
    return KELog::Get().GetValue(std::string("Graphics Adapter/") + name, -1.0f);
}

// Creates and drops one object of nearly every kind 10000 times, so that even a small error in the
// bookkeeping of a single cycle would add up and show in the final zeros.
TEST_F(GraphicsAdapter, FiguresReturnToZeroAfterManyCycles)
{
    MakeAdapter();
    TextureDesc textureDesc;
    textureDesc.type = TextureType::TextureCube;
    textureDesc.format = ke::PixelFormat::RGBA16f;
    textureDesc.width = textureDesc.height = 32;
    textureDesc.layerCount = 6;
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold. In a float sum it becomes
    // 16777216, and adding the 1-byte buffer leaves 16777216. Locals are destroyed in reverse
    // order, so taking off 1 gives 16777215 and taking off the large size gives -1, not 0. The
    // totals therefore have to be summed as integers.
    BufferDesc bufferDesc{GfxIBufferType::Constant, ResourceUsage::Dynamic, 0, 16777217};
    AccelerationStructureDesc structureDesc{GfxIAccelerationStructureType::BottomLevel, 0, 3000};
    ShaderDesc shaderDesc{ShaderType::Compute};
    SamplerDesc samplerDesc;
    RenderTargetDesc targetDesc{32, 32, 1, 0, Bits(RTAttachmentFlags::Color0)};

    for (int cycle = 0; cycle < 10000; ++cycle)
    {
        RefPtr<ITexture> texture = adapter->CreateTexture(&textureDesc, ke::PixelFormat::Unknown, nullptr, true, "t");
        RefPtr<IBuffer> buffer = adapter->CreateBuffer(&bufferDesc, nullptr, "b", GfxResourceStateTransitionMode::None);
        RefPtr<IBuffer> small = MakeBuffer(1, "s");
        RefPtr<IAccelerationStructure> structure =
            adapter->CreateBLAS(&structureDesc, nullptr, nullptr, 0, nullptr, 0, false, "a");
        RefPtr<IShader> shader = adapter->CreateShader(&shaderDesc, "", 0, "c");
        // The description takes a plain pointer and holds no reference; the one the pipeline takes
        // shows up in the shader's count below.
        ComputePipelineDesc compute{shader.Get()};
        PipelineDesc pipelineDesc{GfxIPipelineType::Compute, &compute};
        RefPtr<IPipeline> pipeline = adapter->CreatePipeline(&pipelineDesc, "p");
        RefPtr<ISampler> sampler = adapter->CreateSampler(&samplerDesc, "m");
        ITexture* attachments[] = {texture.Get()};
        RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&targetDesc, attachments, "r", nullptr, false);
        // Exact figures are checked once, while the first cycle's objects are alive; the later
        // cycles only have to leave no trace.
        if (cycle == 0)
        {
            const uint64_t cubeBytes = GetTextureSize(*texture->GetDesc());
            // The description passed in sets no mip count, so the texture filled it in: 32, 16, 8,
            // 4, 2 and 1 make six levels. The size above is taken from the texture's own
            // description for that reason.
            EXPECT_EQ(texture->GetDesc()->mipCount, 6u);
            EXPECT_EQ(Figure("Textures Total"), 1.0f);
            EXPECT_EQ(Figure("Textures Size Total"), static_cast<float>(cubeBytes));
            EXPECT_EQ(Figure("Buffers Total"), 2.0f);
            EXPECT_EQ(Figure("Acceleration Structures Size Total"), 3000.0f);
            EXPECT_EQ(Figure("Shaders Total"), 1.0f);
            EXPECT_EQ(Figure("Pipelines Total"), 1.0f);
            EXPECT_EQ(Figure("Samplers Total"), 1.0f);
            EXPECT_EQ(Figure("Render Targets Total"), 1.0f);
            // With the cube as its only attachment, the target reports the cube's whole size, all
            // layers and levels included.
            EXPECT_EQ(target->GetSize(), cubeBytes);
            EXPECT_EQ(adapter->GetStatistics()->textureBytes[Bits(TextureType::TextureCube)], cubeBytes);
            // The adapter's statistics are integers and keep the odd byte that a float figure
            // would lose. The 1-byte buffer is not in this sum, as it counts under Vertex.
            EXPECT_EQ(adapter->GetStatistics()->bufferBytes[Bits(GfxIBufferType::Constant)], 16777217u);
            EXPECT_EQ(shader->GetRefCount(), 2u); // the pipeline holds one
        }
        // Released in creation order, so the large buffer goes before the
        // small one: float sums would end at -1 here.
    }
    for (const char* name : {"Textures Total", "Textures Size Total", "Buffers Total", "Buffers Size Total",
                             "Acceleration Structures Total", "Acceleration Structures Size Total", "Shaders Total",
                             "Pipelines Total", "Render Targets Total", "Samplers Total"})
        EXPECT_EQ(Figure(name), 0.0f) << name;
    // The adapter's own statistics are checked apart from the logger's figures, each against a
    // value-initialised, all-zero object of the same type.
    const AdapterStatistics& statistics = *adapter->GetStatistics();
    EXPECT_EQ(statistics.textureCount, decltype(statistics.textureCount){});
    EXPECT_EQ(statistics.textureBytes, decltype(statistics.textureBytes){});
    EXPECT_EQ(statistics.bufferBytes, decltype(statistics.bufferBytes){});
    EXPECT_EQ(statistics.accelerationStructureCount, decltype(statistics.accelerationStructureCount){});
    std::vector<TextureInfo> live;
    adapter->GetLiveTextures(live);
    EXPECT_TRUE(live.empty());
}

TEST_F(GraphicsAdapter, LiveTexturesAreAppended)
{
    MakeAdapter();
    RefPtr<ITexture> wide = MakeTexture(TextureType::Texture2DArray, 8, 2, 3, 1, "wide");
    // Starts with one entry so that a call that cleared or overwrote the list would be noticed.
    std::vector<TextureInfo> live(1);
    live[0].name = "kept";
    adapter->GetLiveTextures(live);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].name, "kept");
    EXPECT_EQ(live[1].name, "wide");
    EXPECT_EQ(live[1].type, TextureType::Texture2DArray);
    EXPECT_EQ(live[1].layerCount, 3u);
    // 8 x 2 texels, 3 layers and 4 bytes a texel make 192 bytes.
    EXPECT_EQ(live[1].size, 8u * 2 * 3 * 4);
    EXPECT_EQ(live[1].texture, wide.Get());
}

TEST_F(GraphicsAdapter, ObjectsAliveAtShutdownAreReportedAndCutLoose)
{
    MakeAdapter();
    RefPtr<ITexture> leaked = MakeTexture(TextureType::Texture2D, 16, 16, 1, 1, "leaky texture");
    RefPtr<IBuffer> alsoLeaked = MakeBuffer(8, "leaky buffer");
    RefPtr<ITexture> released = MakeTexture(TextureType::Texture2D, 16, 16, 1, 1, "released texture");
    // The control case: an object released in time must not appear in the shutdown report.
    released.Reset();
    // Two references are still held here, so the adapter goes first and its objects outlive it.
    adapter.reset();
    EXPECT_TRUE(Logged("texture not removed, name = 'leaky texture'"));
    EXPECT_TRUE(Logged("buffer not removed, name = 'leaky buffer'"));
    EXPECT_FALSE(Logged("released texture"));
    // The leaked texture itself is still valid memory, kept by its reference; only its link to the
    // adapter has been cleared.
    EXPECT_EQ(leaked->GetAdapter(), nullptr);
    // A late release no longer reaches the adapter but still balances the
    // process-wide figures.
    leaked.Reset();
    alsoLeaked.Reset();
    EXPECT_EQ(Figure("Textures Total"), 0.0f);
    EXPECT_EQ(Figure("Buffers Size Total"), 0.0f);
}

TEST_F(GraphicsAdapter, CreationRefusesTypesOutsideTheirEnumerations)
{
    MakeAdapter();
    TextureDesc texture;
    texture.type = static_cast<TextureType>(8);
    BufferDesc buffer;
    buffer.type = static_cast<GfxIBufferType>(7);
    ShaderDesc shader{ShaderType::Count};
    AccelerationStructureDesc structure{static_cast<GfxIAccelerationStructureType>(3), 0, 0};
    // Gives the pipeline descriptions below something to point at, so they are not refused for a
    // null pointer.
    ComputePipelineDesc compute;
    EXPECT_EQ(adapter->CreateTexture(&texture, ke::PixelFormat::Unknown, nullptr, false, "t"), nullptr);
    EXPECT_EQ(adapter->CreateBuffer(&buffer, nullptr, "b", GfxResourceStateTransitionMode::None), nullptr);
    EXPECT_EQ(adapter->CreateShader(&shader, "", 0, "s"), nullptr);
    EXPECT_EQ(adapter->CreateTLAS(&structure, nullptr, 0, false, "a"), nullptr);
    for (uint32_t type : {0u, 4u})
    {
        PipelineDesc pipeline{static_cast<GfxIPipelineType>(type), &compute};
        EXPECT_EQ(adapter->CreatePipeline(&pipeline, "p"), nullptr) << type;
    }
    EXPECT_EQ(adapter->CreateSampler(nullptr, "m"), nullptr);
    // Four matches the texture, buffer, shader and acceleration structure calls; the two pipeline
    // refusals have a message of their own, counted next.
    EXPECT_EQ(CountLogged("invalid"), 4u);
    EXPECT_EQ(CountLogged("CreatePipeline: unsupported pipeline description"), 2u);
}
} // namespace
