// Thumbnails asked for by server scripts: a whole server studio on OpenGL
// under its own virtual X server runs `Server:MakeThumbnailForAsset` for two
// voxel files, an empty one and a texture in one frame and
// `Server:CaptureObjectThumbnail` for the selected voxel object; the
// windowless run refuses both.

#include "Studio/Kelvora/SceneThumbnails.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/KELog.h"
#include "Core/UI/UnderXvfb.h"
#include "Database/KvScene.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerSession.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ke::test::CountLoggedSince;

// A .kv file whose one-bit "volume" layer holds a block of voxels from
// `low` to `high` (inclusive, in finest voxels of 1/128 m).
std::string KvBytes(const fs::path& scratch, std::array<int, 3> low, std::array<int, 3> high)
{
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    ke::database::ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->name = "volume";
    layer->SetLodGenMethod(1, true);
    layer->contentType = 4;
    layer->AddLod(3, 0);
    for (int x = low[0]; x <= high[0]; ++x)
        for (int y = low[1]; y <= high[1]; ++y)
            for (int z = low[2]; z <= high[2]; ++z)
                layer->GetLod(0)->SetVoxel({x, y, z});
    EXPECT_TRUE(ke::database::ExportKvScene(*manager, scratch.string(), nullptr, nullptr));
    std::ifstream in(scratch, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What one server run gave back to the test.
struct ThumbnailRun
{
    bool failed = true;
    std::vector<std::string> paths; // the Lua results, in call order
    std::vector<std::string> expected;
    std::vector<bool> textureReady;
    std::string luaError;
    // The crate's request as queued: view direction and up.
    std::array<float, 3> crateDirection{};
    std::array<float, 3> crateUp{};
};

// Runs a server studio; once its scene exists, a server script asks for
// asset thumbnails of two voxel files and a texture and for the selected
// object's thumbnail, all in one frame; the run ends when the queue is done.
ThumbnailRun RunServer(const fs::path& home, const std::string& options)
{
    const ke::test::InProcessStudio studio(home, ke::studio::Flavour::Server);
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    hooks.registerTypes = &ke::test::RegisterStudioTypesOnce;
    ke::studio::Server::Hooks().registerLua = [](ke::LuaState& lua) {
        ke::studio::LuaReg_Studio(ke::lua::StateView(lua.state->Lua()), false, true);
    };
    ke::studio::InstallServerSession(hooks);
    ke::studio::InstallServerThumbnails(hooks);

    ThumbnailRun run;
    int frame = 0;
    int askedAt = 0;
    std::vector<ke::Guid> ids;
    const auto serverPreUpdate = hooks.serverPreUpdate;
    hooks.serverPreUpdate = [&] {
        serverPreUpdate();
        ++frame;
        ke::studio::Server* server = ke::studio::GetServer();
        if (askedAt == 0 && server && server->GetScene() && frame >= 3)
        {
            askedAt = frame;
            const fs::path folder = ke::studio::GetContext().GetAppDataPath() / "Voxels";
            fs::create_directories(folder);
            ke::Assets::AssetPtr rock, crate, empty, image;
            EXPECT_TRUE(ke::Assets::SaveBinaryFile((folder / "rock.kv").generic_string(),
                                                   KvBytes(home / "rock.kv", {0, 0, 0}, {20, 10, 5}), &rock));
            EXPECT_TRUE(ke::Assets::SaveBinaryFile((folder / "crate.kv").generic_string(),
                                                   KvBytes(home / "crate.kv", {-8, 0, -8}, {8, 16, 8}), &crate));
            EXPECT_TRUE(ke::Assets::SaveBinaryFile((folder / "empty.kv").generic_string(),
                                                   KvBytes(home / "empty.kv", {0, 0, 0}, {-1, -1, -1}), &empty));
            ke::Image picture({4, 4}, ke::PixelFormat::RGBA8888);
            std::vector<uint8_t> png;
            EXPECT_TRUE(picture.SaveAsPNG(4, 4, png));
            EXPECT_TRUE(ke::Assets::SaveBinaryFile((folder / "tile.png").generic_string(),
                                                   std::string(png.begin(), png.end()), &image));
            const ke::Assets::AssetPtr texture = image ? ke::Assets::MakeTextureForImage(image) : nullptr;
            if (!rock || !crate || !empty || !texture)
                return ke::studio::GetContext().RequestExitApp("no assets");
            ids = {rock->id, crate->id};

            for (const auto& asset : {rock, crate, empty})
                run.expected.push_back(
                    (fs::path(asset->GetSource()->root) / ".ke-thumbnails" / (asset->id.ToHexString() + ".png"))
                        .generic_string());

            // A selected voxel object with an entity of its own, and a
            // plain object without one.
            ke::scene::Scene& scene = *server->GetScene();
            const auto selected = scene.CreateObject(scene.GetRoot().get(), "Selected");
            const auto data = scene.AddVoxelDataComponent(selected.get(), false);
            data->outline = true;
            scene.RefreshStaticVoxelData(data.get());
            AABB3i box;
            selected->mEntityId = ke::studio::FirstScene::Get()->AddVoxelFileEntity(rock->filepath, box);
            const auto plain = scene.CreateObject(scene.GetRoot().get(), "Plain");

            const ke::lua::StateView lua(server->GetLua().state->Lua());
            lua.Set("rock", rock);
            lua.Set("crate", crate);
            lua.Set("tex", texture);
            lua.Set("empty", empty);
            lua.Set("plain", plain);
            const ke::lua::ProtectedResult result = lua.Run(R"(
                return Server:MakeThumbnailForAsset(rock),
                       Server:MakeThumbnailForAsset(crate, {dir = Vec3(0, 2, 0), up = Vec3(0.005, 0, 0),
                                                         fromObject = plain}),
                       Server:MakeThumbnailForAsset(tex),
                       Server:CaptureObjectThumbnail(nil, {size = Vec2(96, 64), name = "selected",
                                                        warmupFrames = 1, bgColor = Color(0, 0, 1, 1)}),
                       Server:CaptureObjectThumbnail(plain),
                       Server:MakeThumbnailForAsset(empty))");
            run.luaError = result.error;
            for (const auto& value : result.values)
                run.paths.push_back(value.As<std::string>());
            const auto& queue = ke::studio::GetContext().GetObjectThumbnails().GetWaiting();
            if (!queue.empty() && queue.front().hasViewDirection)
            {
                run.crateDirection = queue.front().viewDirection;
                run.crateUp = queue.front().up;
            }

        }
        ke::studio::Context& ctx = ke::studio::GetContext();
        if (askedAt != 0 && !ctx.GetObjectThumbnails().IsRunning() && run.textureReady.empty())
        {
            for (const ke::Guid& id : ids)
                run.textureReady.push_back(ke::Assets::GetThumbnailTexture(id) != nullptr);
            ctx.RequestExitApp("thumbnails done");
        }
        if (frame > 600)
            ctx.RequestExitApp("thumbnails timed out");
    };
    run.failed = studio.Run("kelvora-server", options);
    ke::studio::Server::Hooks() = {};
    return run;
}

TEST(SceneThumbnailsTest, OnOpenGLAServerScriptGetsAssetAndObjectThumbnails)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    const int64_t since = KELog::Get().GetLastMessageId();
    const ThumbnailRun run = RunServer(temp.Path(), "--render-device GL --render-device-vsyncmode Disabled");
    ASSERT_FALSE(run.failed);
    ASSERT_EQ(run.luaError, "");
    ASSERT_EQ(run.paths.size(), 6u);
    ASSERT_EQ(run.expected.size(), 3u);

    // Two voxel files in one frame: two 128 x 128 RGBA pictures named after
    // their ids, each registered with its Texture asset.
    EXPECT_EQ(run.paths[0], run.expected[0]);
    EXPECT_EQ(run.paths[1], run.expected[1]);
    for (const std::string& path : {run.paths[0], run.paths[1]})
    {
        EXPECT_THAT(path, ::testing::ContainsRegex(R"(/\.ke-thumbnails/[0-9a-f]{32}\.png$)"));
        ASSERT_TRUE(fs::exists(path)) << path;
        if (ke::test::HaveTool("pngcheck"))
        {
            EXPECT_THAT(ke::test::RunTool("pngcheck " + ke::test::ShellQuote(path)).value_or("failed"),
                        HasSubstr("(128x128, 32-bit RGB+alpha"));
        }
        const std::string mode =
            ke::test::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                              "print(i.mode, *i.size, i.getextrema()[3][1])\" " +
                              ke::test::ShellQuote(path))
                .value_or("");
        // Transparent: the background's alpha is 0 and nothing here draws
        // voxels over it.
        EXPECT_EQ(mode, "RGBA 128 128 0\n") << path;
    }
    EXPECT_EQ(run.textureReady, (std::vector<bool>{true, true}));
    // (The screenshot folder lies in the same asset source: the object
    // thumbnail below gets its Texture asset too.)
    EXPECT_EQ(CountLoggedSince(since, "Object thumbnail: texture asset ready: "), 3u);
    // Each asset's file became a temporary object framed by its bounds, in
    // whole bricks of 8 voxels of 1/128 m: the rock's 24 x 16 x 8 voxels give
    // a radius of 0.12 m, the crate's 24 x 24 x 24 0.16 m.
    EXPECT_EQ(CountLoggedSince(since, "Asset thumbnail: materialized 'rock' (entity="), 1u);
    EXPECT_EQ(CountLoggedSince(since, ", radius=0.12m), rendering "), 1u);
    EXPECT_EQ(CountLoggedSince(since, ", radius=0.16m), rendering 20 warmup frames"), 1u);
    EXPECT_EQ(CountLoggedSince(since, "Object thumbnail: queued 'crate' ("), 1u);
    EXPECT_EQ(CountLoggedSince(since, "MakeThumbnailForAsset: fromObject has no live voxel entity - falling back "
                                      "to the asset's file content"),
              1u);

    // The texture is refused; the selected object is captured at its size
    // into the screenshot folder; a plain object has no entity to show.
    EXPECT_EQ(run.paths[2], "");
    EXPECT_EQ(CountLoggedSince(since, "MakeThumbnailForAsset: unsupported asset type Texture of 'tile' (only "
                                      "VoxelFile for now)"),
              1u);
    EXPECT_THAT(run.paths[3], ::testing::EndsWith("/Studio/Screenshots/selected.png"));
    EXPECT_EQ(CountLoggedSince(since, "(96x64, rendered 384x256)"), 1u);
    EXPECT_EQ(run.paths[4], "");
    EXPECT_EQ(CountLoggedSince(since, "CaptureObjectThumbnail: no target object"), 1u);
    // "dir" is normalised; an "up" shorter than 0.01 keeps (0, 1, 0).
    EXPECT_EQ(run.crateDirection, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(run.crateUp, (std::array<float, 3>{0, 1, 0}));
    // A file without voxels has nothing to frame: its path is handed out,
    // but the request ends without a picture.
    EXPECT_EQ(run.paths[5], run.expected[2]);
    EXPECT_FALSE(fs::exists(run.paths[5]));
    EXPECT_EQ(CountLoggedSince(since, "MakeThumbnailForAsset: no voxel geometry for asset 'empty' (entity="), 1u);
    // The temporary objects are gone with their captures.
    EXPECT_EQ(CountLoggedSince(since, "Object thumbnail: finished '"), 4u);
    EXPECT_EQ(CountLoggedSince(since, "Object::OnDestroy mEntityId valid"), 0u);
}

TEST(SceneThumbnailsTest, WindowlessTheServerRefusesThumbnails)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    const int64_t since = KELog::Get().GetLastMessageId();
    const ThumbnailRun run = RunServer(temp.Path(), "--windowless 1");
    ASSERT_FALSE(run.failed);
    ASSERT_EQ(run.luaError, "");
    EXPECT_EQ(run.paths, (std::vector<std::string>{"", "", "", "", "", ""}));
    EXPECT_GE(CountLoggedSince(since, "MakeThumbnailForAsset: no renderer available (headless?)"), 1u);
    EXPECT_GE(CountLoggedSince(since, "CaptureObjectThumbnail: no renderer available (headless?)"), 1u);
    for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
    {
        EXPECT_NE(entry.path().filename(), ".ke-thumbnails") << entry.path();
        EXPECT_NE(entry.path().filename(), "selected.png") << entry.path();
    }
}

// The client's binding: without a renderer every call answers "" with the
// headless line, whatever the arguments hold.
class ClientThumbnailTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        // The program's registration fills the registry once per process.
        if (KETypeOf<float>() != 0)
            GTEST_SKIP() << "the type registry was filled earlier in this process";
        ke::test::ClientFixture::SetUp();
    }
};

TEST_F(ClientThumbnailTest, WithoutARendererAClientScriptGetsAnEmptyPath)
{
    StartClient();
    const int64_t since = KELog::Get().GetLastMessageId();
    EXPECT_EQ(Run("return Client:CaptureObjectThumbnail() == '', "
                  "Client:CaptureObjectThumbnail(nil, {size = 64}) == '', "
                  "Client:CaptureObjectThumbnail(5, 'opts') == ''"),
              "true true true");
    EXPECT_GE(CountLoggedSince(since, "CaptureObjectThumbnail: no renderer available (headless?)"), 1u);
    EXPECT_FALSE(ke::studio::GetContext().GetObjectThumbnails().IsRunning());
}
// A script's view direction: long ones still point (their float square
// overflows), short, NaN and infinite ones are no direction.
TEST(SceneThumbnailsTest, ViewDirectionsAreUnitOrNone)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using Dir = std::optional<std::array<float, 3>>;
    const struct
    {
        TVector3<float> given;
        Dir unit;
    } cases[] = {
        {{0, 2, 0}, std::array<float, 3>{0, 1, 0}},
        {{1e20f, 0, 0}, std::array<float, 3>{1, 0, 0}},
        {{0, 0, -3e38f}, std::array<float, 3>{0, 0, -1}},
        {{0.005f, 0, 0}, std::nullopt},
        {{0, 0, 0}, std::nullopt},
        {{std::numeric_limits<float>::quiet_NaN(), 1, 0}, std::nullopt},
        {{kInf, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::ThumbnailDirection(c.given), c.unit) << c.given.x << " " << c.given.z;
}
} // namespace
