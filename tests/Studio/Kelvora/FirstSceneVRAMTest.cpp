// The voxel scene's video memory: the budget table, the format choice, the
// allocation at a rendering client's first frame with its announcements and
// registrations, and the release.

#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

namespace
{
using ke::studio::FirstScene;
using ke::studio::VRAMBudget;
using Format = KERendVolume::_RAtomTSegmMan::_Mat::FrameworkTextureFormat;

// Sixty-four bits wide, so sums such as 256 * kMiB match the width of the byte counts they are
// compared with and cannot overflow 32 bits.
constexpr uint64_t kMiB = uint64_t{1} << 20;

// Pins the whole budget arithmetic without a renderer, since ComputeVRAMBudget gets all it depends
// on as arguments.
TEST(VRAMBudgetTest, BudgetsByFormatAdapterAndOption)
{
    // One row of the table: the four arguments in call order, then the complete result, compared
    // as a whole.
    struct Case
    {
        int32_t format;
        bool fixed, nullAdapter;
        int32_t option;
        VRAMBudget expected;
    };
    // In each row, the megabytes divided by the texture size, rounded up, give the texture count:
    // 1000 over 256 gives 4. The last figure is a tenth of the megabytes for the two 256 MiB
    // formats and four tenths for the 32 MiB ones, rounded down to 4 MiB: 128 MB gives 51.2, hence
    // 48 MiB or 50,331,648 bytes. An option of zero or below means the default of 2560 or 1280.
    // Only the fixed budget depends on the adapter, doubling on the null one.
    const Case cases[] = {
        // The GChunk budget follows the 1000 asked for, not the 1024 made.
        {Format::TEXTURE_RGBA8888, false, true, 1000, {1000, 256 * kMiB, 4, 262'144'000, 104'857'600}},
        {Format::TEXTURE_PBR_FMT0, false, false, 0, {2560, 256 * kMiB, 10, 671'088'640, 268'435'456}},
        {Format::TEXTURE_RGBA8888, false, false, -5, {2560, 256 * kMiB, 10, 671'088'640, 268'435'456}},
        {Format::TEXTURE_DXT1_with_ALPHA, false, false, 0, {1280, 32 * kMiB, 40, 2'684'354'560, 536'870'912}},
        {Format::TEXTURE_ETC2_PTALPHA, false, true, 0, {1280, 32 * kMiB, 40, 2'684'354'560, 536'870'912}},
        {Format::TEXTURE_DXT1_with_ALPHA, false, false, 128, {128, 32 * kMiB, 4, 268'435'456, 50'331'648}},
        // A fixed budget ignores the option.
        {Format::TEXTURE_RGBA8888, true, true, 1000, {6144, 256 * kMiB, 24, 1'610'612'736, 641'728'512}},
        {Format::TEXTURE_PBR_FMT0, true, false, 1000, {3072, 256 * kMiB, 12, 805'306'368, 318'767'104}},
        {Format::TEXTURE_DXT1_with_ALPHA, true, true, 0, {3072, 32 * kMiB, 96, 6'442'450'944, 1'287'651'328}},
        {Format::TEXTURE_ETC2_PTALPHA, true, false, 0, {1536, 32 * kMiB, 48, 3'221'225'472, 641'728'512}},
    };
    // The inputs are streamed into the message because the loop makes a failing row otherwise
    // indistinguishable.
    for (const Case& c : cases)
        EXPECT_EQ(ke::studio::ComputeVRAMBudget(c.format, c.fixed, c.nullAdapter, c.option), c.expected)
            << "format " << c.format << " fixed " << c.fixed << " null " << c.nullAdapter << " option " << c.option;
}

TEST(VRAMBudgetTest, GChunkBytesRoundDownToFourMiB)
{
    // 10,000,000 holds two whole granules of 4,194,304 bytes, hence 8,388,608. An exact multiple
    // stays as it is, and one byte less than a granule leaves nothing.
    EXPECT_EQ(ke::studio::RoundDownToGChunkGranule(10'000'000), 8'388'608u);
    EXPECT_EQ(ke::studio::RoundDownToGChunkGranule(4 * kMiB), 4 * kMiB);
    EXPECT_EQ(ke::studio::RoundDownToGChunkGranule(4 * kMiB - 1), 0u);
}

TEST(VRAMBudgetTest, FormatByPbrModeAndAdapter)
{
    // Mode 1 decides the format by itself, on either adapter. For the other modes tried here the
    // flag counts: true, the null adapter, gives the compressed format and false the plain
    // four-byte one.
    EXPECT_EQ(ke::studio::ChooseFrameworkTextureFormat(1, true), Format::TEXTURE_PBR_FMT0);
    EXPECT_EQ(ke::studio::ChooseFrameworkTextureFormat(1, false), Format::TEXTURE_PBR_FMT0);
    EXPECT_EQ(ke::studio::ChooseFrameworkTextureFormat(0, true), Format::TEXTURE_DXT1_with_ALPHA);
    EXPECT_EQ(ke::studio::ChooseFrameworkTextureFormat(2, false), Format::TEXTURE_RGBA8888);
}

// Scenes, render context and object world share process-wide state, so this fixture puts back what
// its tests change; otherwise one test's modes or options would leak into the next.
class FirstSceneVRAMTest : public ke::test::RendererFixture
{
protected:
    // The base fixture is set up first and torn down last, so the studio state lives strictly
    // inside it.
    void SetUp() override
    {
        ke::test::RendererFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetAppDataPath({});
        // -1 stands for a mode nobody has set. Any other value left here would be taken by the
        // next scene as a command line choice.
        KERendVolume::_KEVVRendContext::Get().pbrMode = -1;
        KERendVolume::_KEVVRendContext::Get().raGroupingMode = -1;
        // The context holds a bare pointer into m_options, which dies with the fixture, so the
        // pointer is cleared while the options still exist.
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::RendererFixture::TearDown();
    }
    // Installs a command line for scenes built afterwards. A second call replaces the first one's
    // options entirely instead of adding to them.
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora");
        // The context gets the address of the stored object, not of a temporary, so it stays valid
        // after this method returns.
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    static KERendVolume::KEVVVram& Vram() { return KERendVolume::_KEVVRendContext::Get().GetVram(); }

    // Owns the command line the context points to; optional because each call of Options builds a
    // new one in place.
    std::optional<ke::CommandLine> m_options;
};

// Follows one allocation from the option to the textures, buffers and log lines, then checks that
// repeated calls change nothing and that the scene's end gives everything back.
TEST_F(FirstSceneVRAMTest, TheFirstClientFrameAllocatesTheBudgetOnce)
{
    // The renderer has to exist before the first frame, as the allocation does nothing but log
    // without one.
    ASSERT_TRUE(MakeRenderer());
    Options("--client-vram-mb 1000");
    // Mode 1 selects the PBR format and with it 256 MiB textures, which is why 1000 MB ends up as
    // four of them.
    KERendVolume::_KEVVRendContext::Get().pbrMode = 1;
    {
        FirstScene scene(true, false);
        // Construction alone allocates nothing; the object appears with the first RenderObjs.
        EXPECT_EQ(scene.GetVPuzzleObject(), nullptr);
        // Started before the frame, because the texture messages checked below go to the printed
        // output and not to the log.
        kvtest::KvOutCapture capture;
        scene.RenderObjs();
        ke::studio::VPuzzleObject* object = scene.GetVPuzzleObject();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->name, "VPuzzleObject");
        EXPECT_EQ(object->GetGChunkBuffer().name, "ke_vpuzzle");
        EXPECT_TRUE(Logged("AllocVRAMResources: allocating 1,000 of dummy (null graphics adapter!) MBytes for TSegms"));
        // Four textures of 256 MiB make 1024, so the message shows both the amount made and the
        // 1000 requested.
        EXPECT_TRUE(Logged("AllocVRAMResources: allocated 1024 MBytes of dummy (null graphics adapter!) for TSegms in 4 "
                           "textures (requested 1000 MBytes)"));
        EXPECT_TRUE(Logged("AllocVRAMResources: allocating 104,857,600 of dummy (null graphics adapter!) Bytes for "
                           "GChunks"));
        EXPECT_TRUE(Logged("AllocVRAMResources: allocated 100 MBytes of dummy (null graphics adapter!) for GChunks "
                           "(104857600 Bytes, requested 104857600 Bytes)"));
        const std::string printed = capture.Text();
        // Textures are numbered from zero, so #3 is the last of the four. The two lines are
        // searched as one string, which also proves that each material is added right after its
        // texture.
        EXPECT_NE(printed.find("Allocating texture #3 of 4\nAdding tsegm-method-material for Float32 (KE_PBR_FMT0) "
                               "texture #3\n"),
                  std::string::npos);
        EXPECT_NE(printed.find("Note: All-plates-param is extreme now - recommended only with fast camera movement.\n"),
                  std::string::npos);
        // The LOD debug palette: eight colours twice.
        const KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
        EXPECT_EQ(volume.lodDebugColAmount, 0.25f);
        // Levels 0 and 7 are the ends of the first run of eight; level 9 lies in the second run
        // and must equal entry 1.
        for (const auto& [level, r, g, b] : {std::tuple{0, 1.0f, 0.1f, 0.1f}, {7, 1.0f, 0.5f, 0.5f}, {9, 1.0f, 0.5f, 0.1f}})
        {
            EXPECT_EQ(volume.lodDebugColors[level][0], r) << level;
            EXPECT_EQ(volume.lodDebugColors[level][1], g) << level;
            EXPECT_EQ(volume.lodDebugColors[level][2], b) << level;
        }

        // Fatal on a mismatch, since the loop below indexes four textures.
        ASSERT_EQ(object->GetTextures().size(), 4u);
        for (int32_t i = 0; i < 4; ++i)
        {
            ke::renderer::Texture& texture = *object->GetTextures()[size_t(i)];
            EXPECT_EQ(texture.name, "ke_puzzle");
            ASSERT_NE(texture.resource.Get(), nullptr);
            // A square of 8192 texels at four bytes each is 256 MiB, the texture size the budget
            // table gives for this format.
            EXPECT_EQ(texture.resource->GetDesc()->width, 8192u);
            EXPECT_EQ(texture.resource->GetDesc()->format, ke::PixelFormat::UInt32);
            // Described only: no texels kept in memory.
            EXPECT_EQ(texture.image.GetDataSize(), 0u);
            // Each texture is also registered as a material under the same index; the two lists
            // have to stay in step.
            const auto* mat = Vram().TSegms().GetMat(i);
            ASSERT_NE(mat, nullptr);
            EXPECT_EQ(mat->frameworkTextureIndex, i);
            EXPECT_EQ(mat->format, Format::TEXTURE_PBR_FMT0);
            EXPECT_EQ(mat->total, 128 * 128);
        }
        EXPECT_EQ(object->GetGChunkStreamBytes(), 104'857'600u);
        ASSERT_EQ(Vram().Buffers().GetActiveCount(), 1);
        // The buffer's capacity counts units of eight bytes, so 104,857,600 bytes become
        // 13,107,200.
        EXPECT_EQ(Vram().Buffers().GetBuffer(Vram().Buffers().GetActive(0))->capacity, 104'857'600 / 8);

        // A second frame and a direct call must both keep the very same object. Only the direct
        // call is expected to say that the memory is there already.
        scene.RenderObjs();
        EXPECT_EQ(scene.GetVPuzzleObject(), object);
        scene.AllocVRAMResources(false);
        EXPECT_EQ(scene.GetVPuzzleObject(), object);
        EXPECT_TRUE(Logged("AllocVRAMResources: the video memory of the voxel scene is allocated already"));
    }
    // The scene has gone out of scope here, and its destruction must have withdrawn both the
    // materials and the buffers from the shared context.
    EXPECT_EQ(Vram().TSegms().GetMat(0), nullptr);
    EXPECT_EQ(Vram().Buffers().GetActiveCount(), 0);
}

// The constructor of a client scene copies the options into global renderer settings; this checks
// the copying and that a later scene starts from defaults again.
TEST_F(FirstSceneVRAMTest, AClientSceneSetsTheRendererUpFromItsOptions)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    {
        // Set before the scene is built, because the constructor is what reads the options.
        Options("--kevvrend-detail 250 --kevvrend-lodcol-amount 0.5 --fast-entity-root-scan 0 "
                "--kevvrend-separate-pass-ra-lists 0");
        kvtest::KvOutCapture capture;
        FirstScene scene(true, false);
        EXPECT_TRUE(Logged("InitHUNormalsLUT"));
        EXPECT_TRUE(KE_SAMPLE_ATTR::_HUSet::IsReady());
        EXPECT_NE(capture.Text().find("Entity size="), std::string::npos);
        EXPECT_EQ(_KvRendVolumeSettings::Get().detailLevelInt, 250);
        EXPECT_EQ(_KvRendVolumeSettings::Get().detailLevel, 250.0f);
        // No option names the mode: giving a colour amount switches it to 3, while the scene
        // without options below gets 0.
        EXPECT_EQ(renderer.lodDebugMode, 3);
        EXPECT_EQ(renderer.lodDebugColAmount, 0.5f);
        EXPECT_EQ(renderer.Params().fastEntityRootScan, 0);
        EXPECT_EQ(renderer.RenderPasses().passesEnabled, 0);
        EXPECT_EQ(renderer.Streaming().isClientRenderer, 1);
        EXPECT_EQ(renderer.Streaming().isServerRenderer, 0);
        // 100 degrees in radians.
        EXPECT_EQ(renderer.Params().fov, 1.7453293f);
        // The textures' set-up overrides the option's colour amount.
        ASSERT_TRUE(MakeRenderer());
        scene.AllocVRAMResources(false);
        EXPECT_EQ(renderer.lodDebugColAmount, 0.25f);
    }
    // The next scene of the process is set up by its own options only.
    Options("");
    // The renderer settings outlive the first scene, so these defaults hold only if the
    // constructor writes every one of them, including the colour amount that the textures had left
    // at 0.25.
    FirstScene scene(true, false);
    EXPECT_EQ(renderer.Params().fastEntityRootScan, 1);
    EXPECT_EQ(renderer.RenderPasses().passesEnabled, 1);
    EXPECT_EQ(_KvRendVolumeSettings::Get().detailLevelInt, 400);
    EXPECT_EQ(renderer.lodDebugMode, 0);
    EXPECT_EQ(renderer.lodDebugColAmount, 0.0f);
}

// The command line's modes reach the renderer through the render context; a
// mode it leaves unset takes the one the server sends, and the shell reads
// the result.
TEST_F(FirstSceneVRAMTest, AClientKeepsItsCommandLineModesAndTakesTheServersOthers)
{
    using ke::studio::VoxelRenderModes;
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    ke::studio::SessionHooks hooks;
    // Fills in both hooks, the setter and the getter used below, so it has to run before either is
    // called.
    ke::studio::InstallVoxelRenderModes(hooks);
    // PBR mode 1 is chosen and the grouping mode is left open with -1.
    hooks.setVoxelRenderModes(VoxelRenderModes{1, -1});
    Options("");
    FirstScene scene(true, false);
    EXPECT_EQ(renderer.Params().pbrMode, 1);
    EXPECT_EQ(renderer.Params().raGroupingMode, -1);
    // Plays the server's message: PBR 0 meets a mode already set and is dropped, while grouping 2
    // fills the one still at -1.
    renderer.UpdateRenderFlags(0, 2, true, false, nullptr);
    EXPECT_EQ(renderer.Params().pbrMode, 1);
    EXPECT_EQ(renderer.Params().raGroupingMode, 2);
    EXPECT_EQ(hooks.voxelRenderModes(), (VoxelRenderModes{1, 2}));
    EXPECT_TRUE(Logged("PBR mode was already set in kevv_rend to 1 (probably via CLI) - ignoring incoming value 0"));
}

// Zero megabytes selects the default of 1280, which makes 40 textures of 32 MiB and 512 MiB of
// GChunks, four tenths of the budget. No PBR mode is set, so the null adapter decides the format.
TEST_F(FirstSceneVRAMTest, DefaultsOnTheNullAdapterTakeDxt1)
{
    ASSERT_TRUE(MakeRenderer());
    Options("--client-vram-mb 0");
    FirstScene scene(true, false);
    scene.AllocVRAMResources(false);
    ASSERT_NE(scene.GetVPuzzleObject(), nullptr);
    EXPECT_EQ(scene.GetVPuzzleObject()->GetTextures().size(), 40u);
    EXPECT_EQ(scene.GetVPuzzleObject()->GetGChunkStreamBytes(), 536'870'912u);
    EXPECT_EQ(Vram().TSegms().GetMat(0)->format, Format::TEXTURE_DXT1_with_ALPHA);
}

// Two separate conditions are needed for an allocation, a renderer and a client scene; each half
// of the test takes one away.
TEST_F(FirstSceneVRAMTest, NoVideoMemoryWithoutARendererOrOnTheServer)
{
    Options("--client-vram-mb 128");
    {
        FirstScene client(true, false);
        client.RenderObjs();
        EXPECT_EQ(client.GetVPuzzleObject(), nullptr);
        client.AllocVRAMResources(false);
        EXPECT_EQ(client.GetVPuzzleObject(), nullptr);
        EXPECT_TRUE(Logged("AllocVRAMResources: no renderer to hold the video memory of the voxel scene"));
    }
    // From here a renderer exists, so only the scene being a server's can explain that nothing is
    // allocated.
    ASSERT_TRUE(MakeRenderer());
    FirstScene server(false, false);
    server.RenderObjs();
    EXPECT_EQ(server.GetVPuzzleObject(), nullptr);
    EXPECT_EQ(Vram().TSegms().GetMat(0), nullptr);
}
} // namespace
