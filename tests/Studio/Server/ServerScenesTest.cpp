// Scene files: names normalised into the Scenes folder, the play session
// that saves back into its origin, the terrain step that this build cannot
// take, opening and the crash-recovery copy.

#include "CorvaneServerFixture.h"

#include "Core/Asset/Asset.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Support/FileText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using ke::test::CorvaneServerFixture;

// The cases save, open and recover scenes on a live server, then compare three things: the current
// scene path, the files on disk and the log. Saving a scene with static terrain passes through the
// `writeTerrain` hook first, and a failure there stops the scene file from being written.
// `AcceptTerrain` replaces that hook, so the play session case can get past it, and
// `terrainWrites` keeps the paths it was asked to write. The play session relies on the PlayScene
// asset's name, which holds the scene to save back into.
class ServerScenesTest : public CorvaneServerFixture
{
protected:
    // A terrain writer that stores nothing but says it did, and does to the
    // scene what a writer that stores the terrain would: the static
    // VoxelData now points at a resource of the written file, and the
    // terrain matches a file.
    void AcceptTerrain()
    {
        ke::studio::Server::Hooks().writeTerrain = [this](ke::scene::Scene& scene, const std::string& path,
                                                          std::string&) {
            terrainWrites.push_back(path);
            // A scene without static terrain has no component to repoint, but the write still
            // counts as done.
            if (ke::scene::VoxelData* terrain = scene.GetStaticVoxelData())
                terrain->SetResourceRef(std::make_shared<ke::scene::VoxelDataResource>());
            // Clearing the flag matters to the snapshot check: the server has to put the flag back
            // itself after a snapshot, because this writer always clears it.
            scene.ClearStaticDirty();
            return true;
        };
    }
    std::vector<std::string> terrainWrites;
};

TEST_F(ServerScenesTest, SaveSceneAsNormalisesTheNameIntoTheScenesFolder)
{
    // Underscores become spaces, and "!", dots, slashes and colons drop out, so "../../x" leaves
    // "x" and "C:\\a/b" leaves "Cab". "__" leaves nothing usable and becomes "New".
    const struct
    {
        const char* name;
        const char* file;
    } cases[] = {{"my_level 2!", "Scenes/my level 2.keScene"},
                 {"__", "Scenes/New.keScene"},
                 {"../../x", "Scenes/x.keScene"},
                 {"C:\\a/b", "Scenes/Cab.keScene"}};
    for (const auto& c : cases)
    {
        // The existence check gets the raw name, so it has to normalise it just as the save does;
        // otherwise it would miss the file just written.
        EXPECT_FALSE(server->SaveSceneAsFileExists(c.name)) << c.name;
        ASSERT_TRUE(server->SaveSceneAs(c.name)) << c.name;
        EXPECT_TRUE(server->SaveSceneAsFileExists(c.name)) << c.name;
        EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel(c.file)) << c.name;
        EXPECT_NE(ke::test::ReadFile(ke::Utf8ToGenericPath(Rel(c.file))).find("<kelvora"), std::string::npos);
    }
    EXPECT_EQ(server->GetCurrentSceneFile()->name, "Cab");
    // Walks the whole Corvane, so a name that slipped out of the Scenes folder but stayed in the
    // project would also be caught.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corvane))
    {
        const std::string relative = std::filesystem::relative(entry.path(), corvane).generic_string();
        EXPECT_TRUE(relative.starts_with("Scenes") || relative == "Voxels") << relative;
    }
}

TEST_F(ServerScenesTest, WithoutAVoxelDatabaseThePlaySceneAndANewSceneStopAtTheTerrain)
{
    // Gives the scene a known current file, so the end of the case can show that two failed calls
    // did not move it.
    ASSERT_TRUE(server->SaveSceneAs("Level 2"));
    ke::scene::Object* root = server->GetScene()->GetRoot().get();
    // The static terrain is what brings in the terrain step. `AcceptTerrain` is not called here,
    // so that step fails.
    server->GetScene()->AddVoxelDataComponent(server->GetScene()->CreateObject(root, "Terrain").get(), true);

    EXPECT_FALSE(server->SaveToPlayScene(true));
    EXPECT_TRUE(Logged("SaveToPlayScene: terrain save failed: voxel DB not available in this build"));
    // The terrain goes first, so its failure leaves no PlayScene file behind that would lack its
    // terrain.
    EXPECT_FALSE(std::filesystem::exists(corvane / "Scenes/PlayScene.keScene"));

    EXPECT_FALSE(server->NewScene("Fresh", nullptr));
    EXPECT_TRUE(Logged("NewScene: could not write the terrain to Terrain/Fresh Terrain.kv: voxel DB not available "
                       "in this build"));
    EXPECT_FALSE(std::filesystem::exists(corvane / "Scenes/Fresh.keScene"));
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel("Scenes/Level 2.keScene"));
}

TEST_F(ServerScenesTest, APlaySessionSavesBackIntoTheSceneItCameFrom)
{
    AcceptTerrain();
    ASSERT_TRUE(server->SaveSceneAs("Level 2"));
    ke::scene::Scene& scene = *server->GetScene();
    scene.AddVoxelDataComponent(scene.CreateObject(scene.GetRoot().get(), "Terrain").get(), true);

    // A snapshot writes the same files and moves nothing else.
    scene.MarkStaticContentEdited();
    // Both values are taken before the snapshot, because the hook swaps the resource and clears
    // the static dirty flag while it runs. The checks below then show that the server undid both.
    const auto resource = scene.GetStaticVoxelData()->resource;
    const bool dirty = scene.IsModified();
    ASSERT_TRUE(server->SaveToPlayScene(false));
    EXPECT_TRUE(scene.IsStaticDirty()) << "the snapshot's terrain copy is not the scene's terrain";
    EXPECT_TRUE(Logged("Server::SaveToPlayScene - saving scene to: " + Rel("Scenes/PlayScene.keScene") +
                       " (snapshot only)"));
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel("Scenes/Level 2.keScene"));
    EXPECT_EQ(scene.GetStaticVoxelData()->resource, resource);
    EXPECT_EQ(scene.IsModified(), dirty);

    ASSERT_TRUE(server->SaveToPlayScene(true));
    // The same path appears twice: once for the snapshot and once for the session started just
    // above.
    EXPECT_EQ(terrainWrites, (std::vector<std::string>{"Terrain/PlayScene Terrain.kv", "Terrain/PlayScene Terrain.kv"}));
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel("Scenes/PlayScene.keScene"));
    // The PlayScene asset carries its origin as its name: a path relative to the Corvane, without
    // the extension. `SaveScene` reads it to find its target.
    EXPECT_EQ(server->GetCurrentSceneFile()->name, "Scenes/Level 2");

    scene.CreateObject(scene.GetRoot().get(), "Made in play")->SetSaved(true);
    // The save goes to the origin only. The PlayScene file keeps its old content and stays the
    // current file, so the session goes on.
    server->SaveScene();
    EXPECT_TRUE(Logged("Server::SaveScene - play session -> " + Rel("Scenes/Level 2.keScene")));
    EXPECT_NE(ke::test::ReadFile(corvane / "Scenes/Level 2.keScene").find("Made in play"), std::string::npos);
    EXPECT_EQ(ke::test::ReadFile(corvane / "Scenes/PlayScene.keScene").find("Made in play"), std::string::npos);
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel("Scenes/PlayScene.keScene"));

    // A second session keeps the origin it finds in the PlayScene's name;
    // the hierarchy save writes the PlayScene itself.
    ASSERT_TRUE(server->SaveToPlayScene(true));
    EXPECT_EQ(server->GetCurrentSceneFile()->name, "Scenes/Level 2");
    server->SaveSceneHierarchy();
    EXPECT_NE(ke::test::ReadFile(corvane / "Scenes/PlayScene.keScene").find("Made in play"), std::string::npos);
    // With its own plain name the PlayScene has no other origin, so the save path is the PlayScene
    // itself.
    server->GetCurrentSceneFile()->SetName("PlayScene");
    EXPECT_EQ(ke::PathToUtf8(server->GetSaveScenePath()), Rel("Scenes/PlayScene.keScene"));

    // The name travels in the PlayScene's side file: one that leads out of
    // the Corvane folder, or through a link in it, saves into the PlayScene.
    std::filesystem::create_directory_symlink(corvane.parent_path(), corvane / "Scenes/up");
    const std::string absolute = ke::PathToUtf8(corvane.parent_path() / "Outside");
    // Four ways out: a direct climb, a climb that starts inside Scenes, an absolute path, and the
    // link "up", whose text stays inside the Corvane while its target is the parent folder.
    for (const std::string& origin : {std::string("../Outside"), std::string("Scenes/../../Outside"), absolute,
                                      std::string("Scenes/up/Outside")})
    {
        server->GetCurrentSceneFile()->SetName(origin);
        EXPECT_EQ(ke::PathToUtf8(server->GetSaveScenePath()), Rel("Scenes/PlayScene.keScene")) << origin;
        server->SaveScene();
        EXPECT_FALSE(std::filesystem::exists(corvane.parent_path() / "Outside.keScene")) << origin;
    }
    EXPECT_TRUE(Logged("Server::SaveScene - play origin '../Outside' is outside the corvane folder"));
    // A backslash parts folders as a slash does.
    server->GetCurrentSceneFile()->SetName("Scenes\\Level 2");
    EXPECT_EQ(ke::PathToUtf8(server->GetSaveScenePath()), Rel("Scenes/Level 2.keScene"));
}

TEST_F(ServerScenesTest, OpenSceneTakesOnlyAnExistingSceneAndSchedulesTheLoad)
{
    const std::shared_ptr<ke::Asset> texture = AddFile("Textures/stone.png");
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(server->OpenScene(texture));
    EXPECT_TRUE(Logged("OpenScene: not a Scene asset"));
    EXPECT_FALSE(server->OpenScene(nullptr));

    ASSERT_TRUE(server->SaveSceneAs("Other"));
    const std::shared_ptr<ke::Asset> other = server->GetCurrentSceneFile();
    ASSERT_TRUE(server->OpenScene(other));
    EXPECT_TRUE(Logged("Server::OpenScene - opening scene: " + Rel("Scenes/Other.keScene")));
    // Opening only records the asset as the scene to load; the load itself is not part of this
    // call.
    EXPECT_EQ(server->GetLoadSceneFile(), other);

    // The asset object outlives its file, so the refusal has to come from looking at the disk, not
    // from the asset being non-null.
    std::filesystem::remove(corvane / "Scenes/Other.keScene");
    EXPECT_FALSE(server->OpenScene(other));
    EXPECT_TRUE(Logged("OpenScene: scene file not found: " + Rel("Scenes/Other.keScene")));
}

TEST_F(ServerScenesTest, AutoSaveOverwritesOneCopyAndIsNoSave)
{
    ke::scene::Scene& scene = *server->GetScene();
    // Sets the baseline that `IsModified` compares with, so the object created next is what makes
    // the scene modified.
    scene.StoreSavedState();
    scene.CreateObject(scene.GetRoot().get(), "Unsaved")->SetSaved(true);
    ASSERT_TRUE(scene.IsModified());
    const std::string current = ke::PathToUtf8(server->GetCurrentSceneFilePath());
    server->AutoSaveScene();
    EXPECT_TRUE(Logged("Server::AutoSaveScene - saving scene to: " + Rel("Scenes/AutoSave.keScene")));
    scene.CreateObject(scene.GetRoot().get(), "Second")->SetSaved(true);
    server->AutoSaveScene();
    // "Second" was created after the first copy was written, so finding it shows that the same
    // file was overwritten.
    EXPECT_NE(ke::test::ReadFile(corvane / "Scenes/AutoSave.keScene").find("Second"), std::string::npos);
    // The copy must neither reset the modified state nor become the current file, or the user's
    // real save would seem done or go to the wrong place.
    EXPECT_TRUE(scene.IsModified());
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), current);
    EXPECT_EQ(current, Rel("Scenes/InitScene.keScene"));
}

// A scene file that does not load leaves an empty scene; a save of it must
// not write that over the file, which may still be mended by hand.
TEST_F(ServerScenesTest, ASceneFileThatDidNotLoadIsNeverSavedOver)
{
    // The text breaks off inside a nested name, so the markup cannot be parsed.
    const std::string broken = "<kelvora><Scene><Objects><Name>Root</Name><ChildObjects><v><Name>Lost";
    ASSERT_NE(AddFile("Scenes/InitScene.keScene", broken), nullptr);
    EXPECT_FALSE(server->LoadCorvane());
    // The broken file stays the current one even though the load failed, so a plain save would aim
    // straight at it.
    EXPECT_EQ(ke::PathToUtf8(server->GetCurrentSceneFilePath()), Rel("Scenes/InitScene.keScene"));
    ke::scene::Scene& scene = *server->GetScene();
    scene.CreateObject(scene.GetRoot().get(), "Made after")->SetSaved(true);
    server->SaveScene();
    EXPECT_EQ(ke::test::ReadFile(corvane / "Scenes/InitScene.keScene"), broken);
    EXPECT_TRUE(Logged("Server::SaveScene - the scene file " + Rel("Scenes/InitScene.keScene") +
                       " did not load and is kept; save the scene under another name"));
    // Saved under another name, the scene is saved from then on.
    ASSERT_TRUE(server->SaveSceneAs("Mended"));
    server->SaveScene();
    EXPECT_NE(ke::test::ReadFile(corvane / "Scenes/Mended.keScene").find("Made after"), std::string::npos);
    EXPECT_EQ(ke::test::ReadFile(corvane / "Scenes/InitScene.keScene"), broken);
}

// Uses no fixture, because here the server must not have loaded a scene. The context is shared
// beyond this test, so it is reset before and after, which keeps the temporary data path from
// reaching other tests.
TEST(ServerScenesWithoutScene, NothingIsWrittenBeforeTheFirstLoad)
{
    ke::test::TempDir temp;
    ke::studio::GetContext().Reset();
    ke::studio::GetContext().SetAppDataPath(temp.Path() / "Data");
    ke::studio::Server server;
    EXPECT_FALSE(server.SaveSceneAs("a"));
    EXPECT_FALSE(server.SaveToPlayScene(true));
    EXPECT_FALSE(server.NewScene("a", nullptr));
    EXPECT_FALSE(server.OpenScene(nullptr));
    // These two return nothing, so the missing Scenes folder is the evidence that they wrote no
    // file.
    server.SaveScene();
    server.AutoSaveScene();
    EXPECT_FALSE(std::filesystem::exists(server.GetCorvaneFolder() / "Scenes"));
    ke::studio::GetContext().Reset();
}
} // namespace
