// The Corvane's files: a dated backup beside the Corvane without its voxel
// data, deleting only what lies inside the Corvane folder, and the prefab
// file form that the asset database reads back.

#include "CorvaneServerFixture.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/XNode/XNode.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/FileText.h"
#include "kvPhys/ObjWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ke::test::CorvaneServerFixture;

class ServerFilesTest : public CorvaneServerFixture
{
};

TEST_F(ServerFilesTest, OnlyAFileInsideTheCorvaneFolderIsDeleted)
{
    const fs::path sibling = corvane.parent_path() / "Corvane2";
    ke::test::WriteText(sibling / "x.txt", "kept");
    ke::test::WriteText(m_temp.Path() / "Common/rock.txt", "kept");
    ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(sibling), "Common Assets", false, false, true, false), nullptr);
    ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(m_temp.Path() / "Common"), "Other", false, false, true, false),
              nullptr);
    const auto inSibling = ke::Assets::GetAssetByPath(ke::PathToUtf8(sibling / "x.txt"));
    const auto common = ke::Assets::GetAssetByPath(ke::PathToUtf8(m_temp.Path() / "Common/rock.txt"));
    const auto gone = AddFile("Notes/gone.txt");
    // A folder link below the Corvane leads out of it: its file is not the
    // Corvane's.
    ke::test::WriteText(m_temp.Path() / "Outside/secret.txt", "kept");
    fs::create_directory_symlink(m_temp.Path() / "Outside", corvane / "Linked");
    const auto linked =
        ke::Assets::UpdateAssetByFile(ke::PathToUtf8(corvane / "Linked/secret.txt"), ke::AssetFileAdded);
    ASSERT_TRUE(inSibling && common && gone && linked);
    fs::remove(corvane / "Notes/gone.txt");

    const struct
    {
        std::shared_ptr<ke::Asset> asset;
        std::string error;
    } refused[] = {
        {nullptr, "DeleteCorvaneAsset: no asset"},
        {inSibling, "DeleteCorvaneAsset: asset is not in the corvane folder: " + inSibling->filepath},
        {common, "DeleteCorvaneAsset: asset is not in the corvane folder: " + common->filepath},
        {gone, "DeleteCorvaneAsset: file not found: " + gone->filepath},
        {linked, "DeleteCorvaneAsset: asset is not in the corvane folder: " + linked->filepath},
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE(server->DeleteCorvaneAsset(c.asset)) << c.error;
        EXPECT_TRUE(Logged(c.error)) << c.error;
    }
    EXPECT_EQ(ke::test::ReadFile(sibling / "x.txt"), "kept");
    EXPECT_EQ(ke::test::ReadFile(m_temp.Path() / "Common/rock.txt"), "kept");
    EXPECT_EQ(ke::test::ReadFile(m_temp.Path() / "Outside/secret.txt"), "kept");

    const auto texture = AddFile("Textures/stone.png");
    ke::test::WriteText(corvane / "Textures/stone.png.zma", "meta");
    ASSERT_TRUE(server->DeleteCorvaneAsset(texture));
    EXPECT_TRUE(Logged("Server::DeleteCorvaneAsset - deleting: " + texture->filepath));
    EXPECT_FALSE(fs::exists(corvane / "Textures/stone.png"));
    EXPECT_FALSE(fs::exists(corvane / "Textures/stone.png.zma"));
    EXPECT_TRUE(texture->IsDeleted());
    EXPECT_FALSE(server->DeleteCorvaneAsset(texture)) << "a deleted asset is no asset";
}

TEST_F(ServerFilesTest, APrefabFileHoldsTheObjectUnderObjAndLoadsBack)
{
    ke::scene::Scene& scene = *server->GetScene();
    const auto lamp = scene.CreateObject(scene.GetRoot().get(), "Lamp");
    scene.CreateObject(lamp.get(), "Bulb")->SetSaved(true);
    fs::create_directories(corvane / "Lamp");
    const std::string path = Rel("Lamp/Lamp.kePrefab");
    const std::shared_ptr<ke::Asset> asset = server->SavePrefabFile(lamp, path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->type, ke::scene::TypeId::Prefab);

    XNode document;
    ASSERT_TRUE(document.LoadXMLFile(path));
    XNode* root = document.FindChild("kelvora");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetTypeAttribute(), "Prefab");
    EXPECT_NE(root->FindChild("Obj"), nullptr);
    const auto prefab = ke::scene::Prefab::FromAsset(asset);
    ASSERT_TRUE(prefab && prefab->object);
    EXPECT_EQ(prefab->object->GetName(), "Lamp");
    ASSERT_EQ(prefab->object->GetChildren().size(), 1u);
    EXPECT_FALSE(lamp->IsDestroyed()) << "the live object was written, not taken";

    EXPECT_EQ(server->SavePrefabFile(nullptr, path), nullptr);
    EXPECT_EQ(server->SavePrefabFile(lamp, path + "/under-a-file.kePrefab"), nullptr);
}

TEST_F(ServerFilesTest, ResizingBeforeALoadOnlyWarns)
{
    ke::studio::GetContext().Reset();
    ke::studio::GetContext().SetAppDataPath(m_temp.Path() / "Other");
    ke::studio::Server bare;
    bare.ResizeTerrain(1);
    EXPECT_TRUE(Logged("Server::ResizeTerrain, PoT delta: 1"));
    EXPECT_TRUE(Logged("Server::ResizeTerrain: no scene loaded"));
    // Without a scene the benchmark has nothing to run; with one it logs.
    bare.RunVoxelServerBenchmark();
    EXPECT_FALSE(Logged("RunVoxelServerBenchmark"));
    server->RunVoxelServerBenchmark();
    EXPECT_EQ(CountLogged("RunVoxelServerBenchmark"), 1u);
}

TEST_F(ServerFilesTest, ResizingScalesTheVoxelScenesTerrain)
{
    {
        ke::studio::FirstScene voxels(false, false);
        server->GetScene()->SetVoxelScene(&voxels);
        voxels.ClearCollection(0);
        _KvVPlotterHead::Pen& level0 = voxels.GetPlotterHeads().Get(0)->levelCaches[0];
        const int sdp = level0.VoxelShift();
        server->ResizeTerrain(0);
        EXPECT_EQ(level0.VoxelShift(), sdp);
        // Only a resize that changed the terrain tells the scene.
        EXPECT_FALSE(Logged("ServerScene::OnCommonCollectionReload"));
        server->ResizeTerrain(1);
        EXPECT_TRUE(Logged("Server::ResizeTerrain, PoT delta: 1"));
        EXPECT_TRUE(Logged("Terrain will be scaled by 2^1"));
        EXPECT_EQ(CountLogged("ServerScene::OnCommonCollectionReload"), 1u);
        EXPECT_EQ(level0.VoxelShift(), sdp + 1);
        server->GetScene()->SetVoxelScene(nullptr);
    }
    QvObjWorld::TearDown();
}

// Start-up with "--backup-corvane" over a persist folder.
class ServerBackupTest : public ke::test::ServerContextFixture
{
protected:
    void SetUp() override
    {
        ServerContextFixture::SetUp();
        ke::studio::GetContext().SetPersistFolder(m_temp.Path() / "Persist");
        InstallErrorHandler();
        const fs::path corvane = m_temp.Path() / "Persist/Corvane";
        for (const char* file : {"Voxels/Terrain/t.kv", "Scripts/a.lua", "Scripts/deep/b.lua", "Scenes/s.keScene",
                                 "info.txt", "Backups/old.txt", "!FileBox/f", "!FileSync/g"})
            ke::test::WriteText(corvane / file, file);
    }
    std::vector<fs::path> Backups() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(m_temp.Path() / "Persist"))
            if (entry.path().filename().string().starts_with("Corvane Backup "))
                found.push_back(entry.path());
        return found;
    }

    void Start()
    {
        m_commandLine = std::make_unique<ke::CommandLine>("--backup-corvane", "kelvora-server");
        ke::studio::GetContext().SetCommandLine(m_commandLine.get());
        ke::studio::Server server;
        // Start-up makes no stream of its own when it has one.
        ke::test::FakeServerStream::GiveTo(server);
        server.Init();
    }

    std::unique_ptr<ke::CommandLine> m_commandLine;
};

TEST_F(ServerBackupTest, ABackupCopiesAllButTheVoxelsAndTransferFolders)
{
    const fs::path corvane = m_temp.Path() / "Persist/Corvane";
    fs::create_directories(corvane / "Scripts/empty");
    // A folder link leads anywhere, as far as the whole disk: its tree is
    // not the Corvane's and stays out, as links below the sub-folders do.
    ke::test::WriteText(m_temp.Path() / "Elsewhere/x.txt", "x");
    fs::create_directory_symlink(m_temp.Path() / "Elsewhere", corvane / "Linked");
    fs::create_directory_symlink(m_temp.Path() / "Elsewhere", corvane / "Scripts/linked");
    fs::permissions(corvane / "info.txt", fs::perms::owner_read | fs::perms::owner_write);
    Start();
    const std::vector<fs::path> backups = Backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_THAT(backups[0].filename().string(),
                ::testing::MatchesRegex("Corvane Backup [0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}"));
    std::set<std::string> copied;
    for (const auto& entry : fs::recursive_directory_iterator(backups[0]))
        if (entry.is_regular_file())
            copied.insert(fs::relative(entry.path(), backups[0]).generic_string());
    EXPECT_EQ(copied, (std::set<std::string>{"Scripts/a.lua", "Scripts/deep/b.lua", "Scenes/s.keScene", "info.txt"}));
    EXPECT_EQ(ke::test::ReadFile(backups[0] / "Scripts/deep/b.lua"), "Scripts/deep/b.lua");
    EXPECT_FALSE(fs::exists(backups[0] / "Scripts/empty")) << "only folders that hold files are copied";
    EXPECT_EQ(fs::status(backups[0] / "info.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // The backup is a file of its own: a change written into the original in
    // place leaves it as it was.
    std::ofstream(corvane / "Scripts/a.lua", std::ios::in | std::ios::out | std::ios::binary) << "X";
    EXPECT_EQ(ke::test::ReadFile(corvane / "Scripts/a.lua"), "Xcripts/a.lua");
    EXPECT_EQ(ke::test::ReadFile(backups[0] / "Scripts/a.lua"), "Scripts/a.lua");
}

TEST_F(ServerBackupTest, AStandaloneServerMakesNoBackup)
{
    ke::studio::GetContext().SetStandaloneServer(true);
    Start();
    EXPECT_TRUE(Backups().empty());
}
} // namespace
