/*
 * Runs the renderer on the null adapter and checks creation, state flags, textures, materials,
 * memory reports, statistics and the bound render target. A test that needs a renderer calls
 * MakeRenderer first and stops if that fails, because the following lines dereference the
 * fixture's pointer. Results are read from the renderer's own members, from the adapter it owns
 * and from the log. Several tests depend on lifetime: an object or pointer is held, released or
 * replaced, and the counts before and after are compared.
 */
#include "Renderer/Renderer.h"

#include "Graphics/RenderContext.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::graphics::AdapterType;
using ke::graphics::TextureType;
using ke::renderer::RendererStateFlags;

// The renderer's flag calls take plain 64-bit masks, so the enum value is cast once here and the
// results can be combined with |.
constexpr uint64_t Bit(RendererStateFlags flag)
{
    return static_cast<uint64_t>(flag);
}

// Adds nothing to the shared fixture and leaves MakeRenderer to the tests, as one of them expects
// creation to fail.
class RendererTest : public ke::test::RendererFixture
{
};

TEST_F(RendererTest, StartUpLogsTheCapabilitiesInOrder)
{
    ASSERT_TRUE(MakeRenderer());
    EXPECT_EQ(renderer->adapter->GetType(), AdapterType::Null);
    const auto lines = LoggedLines();
    // Other lines may come before the capability block, so its heading is searched for and the
    // rest is checked by distance from it.
    size_t first = 0;
    while (first < lines.size() && !lines[first].ends_with("] Pixel formats supported by the initialized render device: "))
        ++first;
    // Also catches a missing heading: first then equals the number of lines, and the indexing
    // below would run past the end.
    ASSERT_LT(first + 51, lines.size());
    EXPECT_TRUE(lines[first + 1].ends_with("]   Unknown: yes"));
    EXPECT_TRUE(lines[first + 3].ends_with("]   RGBA8888: yes"));
    // The format list fills offsets 1 to 47, so a format added or removed shifts every offset
    // after it.
    EXPECT_TRUE(lines[first + 47].ends_with("]   UInt32: yes"));
    EXPECT_TRUE(lines[first + 48].ends_with("] Multi view rendering supported: false"));
    EXPECT_TRUE(lines[first + 49].ends_with("] Supported drawing commands: "));
    EXPECT_TRUE(lines[first + 50].ends_with("] BaseVertex BaseInstance"));
    EXPECT_TRUE(lines[first + 51].ends_with("] Immutable buffer: false"));
    EXPECT_EQ(renderer->shaderFileLoader.SearchRoots().front(), std::filesystem::path("Shaders"));
    EXPECT_EQ(renderer->camera.GetProjection().GetFovY(), 75.0f);
}

TEST_F(RendererTest, AnAdapterThatDoesNotStartGivesNoRenderer)
{
    ke::graphics::AdapterDesc desc;
    desc.type = AdapterType::D3D;
    // The level is set explicitly because it is quoted in the expected message, together with the
    // type.
    desc.options.debugLevel = 0;
    EXPECT_EQ(ke::renderer::Renderer::Create(desc, "", nullptr, nullptr), nullptr);
    EXPECT_TRUE(Logged("Failed to initialize graphics adapter (type D3D, debug level 0) - the adapter's own errors "
                       "above say why; rerun with --render-device-dbglvl 2 for driver-level detail"));
    EXPECT_TRUE(Logged("Failed to initialize renderer"));
}

TEST_F(RendererTest, FlagOperationsTouchOnlyTheirMask)
{
    ASSERT_TRUE(MakeRenderer());
    renderer->SetFlags(Bit(RendererStateFlags::Fog));
    EXPECT_TRUE(renderer->HasFlags(Bit(RendererStateFlags::Shadows) | Bit(RendererStateFlags::Fog)));
    // An empty mask shares no bit with the state, so the answer is no. A test of the form (state &
    // mask) == mask would say yes here.
    EXPECT_FALSE(renderer->HasFlags(0));
    // 0x20013 is 0x20000 + 0x10 + 2 + 1. Clearing Shadows (1) and PBR (0x10) leaves 0x20002, so
    // Fog and the high bit survive.
    renderer->SetFlagsTo(0x20013, true);
    renderer->SetFlagsTo(Bit(RendererStateFlags::Shadows) | Bit(RendererStateFlags::PBR), false);
    EXPECT_EQ(renderer->stateFlags, 0x20002u);
    renderer->ClearFlags(~uint64_t{0});
    EXPECT_EQ(renderer->stateFlags, 0u);
}

TEST_F(RendererTest, TexturesGetCubeLayersAndFullChains)
{
    ASSERT_TRUE(MakeRenderer());
    struct Case
    {
        TextureType type;
        uint32_t width, height, layers;
        // Signed, because -1 asks for the full mip chain.
        int32_t mips;
        uint32_t wantLayers, wantMips;
    };
    // One cube layer becomes six, one for each face. A full chain halves the larger side down to
    // 1: 1024 is 2 to the 10th, which gives 11 levels, where 512 alone would give 10. A 1x1
    // texture has just its base level.
    const Case cases[] = {
        {TextureType::TextureCube, 64, 64, 1, 1, 6, 1},
        {TextureType::Texture2D, 1024, 512, 1, -1, 1, 11},
        {TextureType::Texture2D, 1, 1, 1, -1, 1, 1},
    };
    for (const Case& c : cases)
    {
        const auto texture = renderer->CreateITexture(c.type, ke::PixelFormat::RGBA8888, c.width, c.height, 1,
                                                      c.layers, c.mips, 0, "t");
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->GetDesc()->layerCount, c.wantLayers);
        EXPECT_EQ(texture->GetDesc()->mipCount, c.wantMips);
        // Looks at the low three usage bits alone, so further bits do not fail the test.
        EXPECT_EQ(texture->GetDesc()->usage & 7u, 7u);
    }
}

TEST_F(RendererTest, GpuMemoryReportsLiveCategoriesAndAlwaysMaterials)
{
    ASSERT_TRUE(MakeRenderer());
    ke::renderer::GpuMemoryReport empty;
    renderer->ReportGpuMemory(empty);
    // With nothing alive the materials entry is still there at zero, while texture categories are
    // absent until a texture exists.
    EXPECT_EQ(empty.bytes.size(), 1u);
    EXPECT_EQ(empty.bytes.at("Renderer Materials"), 0u);
    EXPECT_EQ(empty.counts.at("Renderer Materials"), 0u);

    // Kept in a local so that the texture is still alive when the report is taken.
    const auto texture = renderer->CreateITexture(TextureType::Texture2D, ke::PixelFormat::RGBA8888, 4, 4, 1, 1, 1,
                                                  0, "small");
    ke::renderer::GpuMemoryReport report;
    renderer->ReportGpuMemory(report);
    EXPECT_EQ(report.counts.at("GPU Textures (2D)"), 1u);
    // 4 x 4 pixels of 4 bytes each, with a single mip level.
    EXPECT_EQ(report.bytes.at("GPU Textures (2D)"), 64u);
}

TEST_F(RendererTest, MadeMaterialsAreKeptAndCountedAfterTheirUsersLetGo)
{
    ASSERT_TRUE(MakeRenderer());
    const auto effect = AddObjectFile("fx/made.keEffect", std::make_shared<ke::renderer::Effect>());
    // Filled inside the block, while the handles still exist, and compared after they are gone.
    uint64_t expectedBytes = 0;
    {
        const auto made = renderer->CreateMaterial(ke::AssetLink(effect), "made at run time");
        // A persisted uniform and a run-time property are set side by side, because cloning treats
        // them differently: the first is copied, the second is not.
        made->uniforms["u_tint"].Set(0.5f);
        made->SetProperty("u_runtime", 2.0f);
        const auto copy = renderer->CloneMaterial(*made, "private copy");
        EXPECT_EQ(made->name, "made at run time");
        EXPECT_EQ(made->effect.GetAsset(), effect.get());
        EXPECT_EQ(copy->name, "private copy");
        EXPECT_NE(copy.get(), made.get());
        EXPECT_EQ(copy->effect.GetAsset(), effect.get());
        ASSERT_NE(copy->FindUniform("u_tint"), nullptr);
        EXPECT_EQ(copy->FindValue("u_runtime"), nullptr) << "run-time values stay with the original";
        expectedBytes = made->GetMemoryUsage() + copy->GetMemoryUsage();
    }
    // Both local handles have ended here, so the materials live on through the renderer's own
    // list, in the order they were made.
    ASSERT_EQ(renderer->materials.size(), 2u);
    EXPECT_EQ(renderer->materials[0]->name, "made at run time");
    EXPECT_EQ(renderer->materials[1]->name, "private copy");
    ke::renderer::GpuMemoryReport report;
    renderer->ReportGpuMemory(report);
    EXPECT_EQ(report.counts.at("Renderer Materials"), 2u);
    EXPECT_EQ(report.bytes.at("Renderer Materials"), expectedBytes);
}

TEST_F(RendererTest, StatisticsKeepTheirCountsUntilDetached)
{
    ASSERT_TRUE(MakeRenderer());
    renderer->SetRenderStatsEnabled(true);
    EXPECT_EQ(renderer->adapter->frameStatistics, &renderer->renderStats);
    // A marker value: enabling again while already attached must not reset it, but enabling after
    // a detach must.
    renderer->renderStats.drawCalls = 5;
    renderer->SetRenderStatsEnabled(true);
    EXPECT_EQ(renderer->renderStats.drawCalls, 5u);
    renderer->SetRenderStatsEnabled(false);
    EXPECT_EQ(renderer->adapter->frameStatistics, nullptr);
    // The render context holds its own pointer to the statistics, so detaching has to clear that
    // one as well as the adapter's.
    EXPECT_EQ(renderer->adapter->GetRenderContext(0)->frameStatistics, nullptr);
    renderer->SetRenderStatsEnabled(true);
    EXPECT_EQ(renderer->renderStats.drawCalls, 0u);
}

TEST_F(RendererTest, TheProviderComesWithInitAndGoesFirst)
{
    ASSERT_TRUE(MakeRenderer());
    ASSERT_NE(renderer->shaderConstantProvider, nullptr);
    renderer->SetRenderStatsEnabled(true);
    // The provider's constant buffers count into the same statistics object, so they have to
    // follow each attach and detach.
    EXPECT_EQ(renderer->shaderConstantProvider->constantBuffers.statistics, &renderer->renderStats);
    renderer->SetRenderStatsEnabled(false);
    EXPECT_EQ(renderer->shaderConstantProvider->constantBuffers.statistics, nullptr);
    // The provider can be released by itself while the renderer and its adapter are still alive.
    renderer->ReleaseShaderConstantProvider();
    EXPECT_EQ(renderer->shaderConstantProvider, nullptr);
}

TEST_F(RendererTest, TheCurrentTargetIsHeldUntilReplaced)
{
    ASSERT_TRUE(MakeRenderer());
    const ke::graphics::RenderTargetDesc desc{8, 8, 1, 0, 0};
    ke::graphics::RefPtr<ke::graphics::IRenderTarget> target(
        renderer->adapter->CreateRenderTarget(&desc, nullptr, "t", nullptr, false));
    // Taken after creation and before binding, as the baseline that the count has to return to.
    const uint32_t before = target->GetRefCount();
    EXPECT_TRUE(renderer->SetRenderTarget(target.Get()));
    EXPECT_GT(target->GetRefCount(), before); // the renderer's reference, and the adapter's binding
    EXPECT_EQ(renderer->currentRenderTarget.Get(), target.Get());
    // Binding null has to drop each reference taken above; one left behind would keep the target
    // alive after its owner lets go.
    EXPECT_TRUE(renderer->SetRenderTarget(nullptr));
    EXPECT_EQ(target->GetRefCount(), before);
    // No pipeline state was created for this target, so there is nothing to release.
    EXPECT_EQ(renderer->ReleasePipelineStates(target.Get()), 0u);
}
} // namespace
