// The Lua members of VoxelData: where SaveAsFileExists looks and what it
// refuses, the server-only render hints and their clamps, equality, the
// one static VoxelData of a scene and the terrain's edit figures, the
// refusals of the save family; the VoxelDataParams value class, and what
// an object's RemoveComponent refuses.

#include "Core/Asset/Asset.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"
#include "Scene/VoxelDataParams.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Every test here starts with a Lua state that knows the core and scene classes, and with a
// temporary folder holding Voxels/terrain/hill.kv, outside/x.kv and a link from Voxels/out to
// outside. The tests bind components to Lua globals, run short chunks and compare the first
// results or the error text.
class LuaVoxelDataTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        ke::LuaReg_Core(lua, false);
        ke::scene::LuaRegSceneClasses(lua);
        fs::create_directories(corvane / "Voxels/terrain");
        std::ofstream(corvane / "Voxels/terrain/hill.kv") << "kv";
        fs::create_directories(corvane / "outside");
        std::ofstream(corvane / "outside/x.kv") << "kv";
        // The link makes out/x look like a path inside Voxels while it resolves to outside/x.kv,
        // so a check on the path text alone would let it through.
        fs::create_directory_symlink(corvane / "outside", corvane / "Voxels/out");
    }
    void TearDown() override
    {
        // The state is a member and outlives this call, so the global has to give up its component
        // while the scene still exists. Only vd is emptied here; a test that sets other globals
        // clears them itself.
        lua.Set("vd", ke::lua::Nil{});
        SceneFixture::TearDown();
    }

    // Puts a fresh Box with a non-static VoxelData on the given scene, rebinds vd to it and asks
    // about one path. The path is pasted into a single-quoted Lua string, so it must not contain
    // quotes or backslashes. The result comes back unchecked because callers expect both answers
    // and refusals.
    ke::lua::ProtectedResult Ask(ke::scene::Scene& on, const std::string& path)
    {
        on.SetCorvaneFolder(corvane.Path().string());
        auto box = on.CreateObject(nullptr, "Box");
        lua.Set("vd", on.AddVoxelDataComponent(box.get(), false));
        return lua.Run("return vd:SaveAsFileExists('" + path + "')", "=test");
    }

    // Declared before the state, so the folder is removed only after the state has been closed.
    ke::test::TempDir corvane;
    ke::lua::State lua;
};

TEST_F(LuaVoxelDataTest, SaveAsFileExistsAnswersForFilesInsideOnly)
{
    // The extension is optional: terrain/hill and terrain/hill.kv both find hill.kv. A folder is
    // not a file, so terrain answers false although Voxels/terrain exists.
    const struct
    {
        const char* path;
        bool exists;
    } answers[] = {{"terrain/hill", true}, {"terrain/hill.kv", true}, {"terrain/dale", false}, {"terrain", false}};
    for (const auto& a : answers)
    {
        const ke::lua::ProtectedResult result = Ask(*scene, a.path);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.values.front().As<bool>(), a.exists) << a.path;
    }
    // Three ways out of the folder: a parent step, an absolute path and the symbolic link. out/x
    // would find an existing x.kv if the link were followed, yet it has to raise an error and not
    // answer true. The error carries the SaveAs prefix although the script called
    // SaveAsFileExists.
    for (const char* path : {"../x", "/tmp/x", "out/x"})
    {
        const ke::lua::ProtectedResult result = Ask(*scene, path);
        EXPECT_FALSE(result.ok) << path;
        EXPECT_NE(result.error.find("VoxelData::SaveAs: Path leaves the Voxels folder"), std::string::npos)
            << result.error;
    }
}

TEST_F(LuaVoxelDataTest, SaveAsFileExistsRefusesAClientScene)
{
    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    // hill.kv does exist under this folder, so the refusal can only come from the kind of scene
    // and not from the path.
    const ke::lua::ProtectedResult result = Ask(client, "terrain/hill");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("VoxelData::SaveAsFileExists: Not a server scene"), std::string::npos)
        << result.error;
    // The client scene is a local that dies before TearDown runs, so its component is released
    // from Lua and its objects are destroyed here.
    lua.Set("vd", ke::lua::Nil{});
    client.ForceDestroyAllObjects();
}

// Every refusal of the save family, with its text; none writes a file.
TEST_F(LuaVoxelDataTest, SavesAreRefusedWithTheirReasonsAndWriteNothing)
{
    // This test does not go through Ask, so it has to set the folder itself before any path can be
    // resolved.
    scene->SetCorvaneFolder(corvane.Path().string());
    // A directory that carries the file extension: SaveAs('dir', true) resolves to dir.kv and must
    // stop there with its own message.
    fs::create_directories(corvane / "Voxels/dir.kv");
    // The name starts with "Voxels", so a plain prefix comparison without the separator would take
    // VoxelsOld/a.kv for a file inside the folder.
    fs::create_directories(corvane / "VoxelsOld");
    auto data = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Box").get(), false);
    // Gives the component its resource, which the check of the saved flag further down
    // dereferences.
    scene->RefreshStaticVoxelData(data.get());
    lua.Set("vd", data);
    // Links the component to an asset at the given path below the folder. The asset is built in
    // memory only, so the file need not exist: Voxels/a.kv is never created. Folder and relative
    // path are joined as they are, with no separator added.
    const auto link = [&](const std::string& relpath) {
        const std::string folder = scene->GetCorvaneFolderPath();
        data->dataAsset.id = ke::Guid{1, 2};
        data->dataAsset.asset = std::make_shared<ke::Asset>(relpath, folder + relpath, data->dataAsset.id, "x");
    };
    // Counts regular files at any depth. The iterator does not follow directory links by default,
    // so outside/x.kv is counted once and not again through Voxels/out; directories such as dir.kv
    // add nothing. The count before the saves is therefore 2.
    const auto countFiles = [&] {
        size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(corvane.Path()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    };
    const size_t before = countFiles();
    const std::string failed = "VoxelData::SaveAs: Failed to save voxel data resource";
    const std::string leaves = "VoxelData::SaveAs: Path leaves the Voxels folder";
    const struct
    {
        const char* chunk;
        std::string error;
        // Null runs the chunk on a component with no asset linked; otherwise this is the relative
        // path handed to link() first.
        const char* linkedFile;
    } cases[] = {
        {"return vd:Save()", "VoxelData::Save: no asset linked - pick a target with SaveAs(path) first", nullptr},
        {"return vd:Save()", failed, "Voxels/terrain/hill.kv"},
        {"return vd:Save()", failed, "Voxels/a.kv"},
        {"return vd:Save()",
         "VoxelData::Save: linked asset is outside the corvane Voxels folder - use SaveAs(path): ", "VoxelsOld/a.kv"},
        {"return vd:SaveAs('terrain/hill', true)", failed, nullptr},
        {"return vd:SaveAs('dir', true)", "VoxelData::SaveAs: Path is a directory", nullptr},
        {"return vd:SaveAs('../../x', true)", leaves, nullptr},
        {"return vd:SaveAs('/tmp/x', false)", leaves, nullptr},
        {"return vd:SaveAs('out/x', true)", leaves, nullptr},
        {"return vd:SaveAsFileExists('../x')", leaves, nullptr},
    };
    for (const auto& c : cases)
    {
        // Each row starts from an empty link. Without this the VoxelsOld asset of the fourth row
        // would still be linked while the SaveAs rows run.
        data->dataAsset = ke::AssetLink();
        if (c.linkedFile)
            link(c.linkedFile);
        const ke::lua::ProtectedResult result = lua.Run(c.chunk, "=test");
        EXPECT_FALSE(result.ok) << c.chunk;
        // A substring search, because Lua may put a chunk position before the message and the row
        // for the outside asset ends at a colon that more text can follow.
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.chunk << ": " << result.error;
    }
    data->dataAsset = ke::AssetLink();
    // Overwrite off on an existing file: nil, nothing written.
    const ke::lua::ProtectedResult exists = lua.Run("return vd:SaveAs('terrain/hill', false) == nil", "=test");
    // Declining to overwrite is a normal outcome and not an error, so the call itself has to
    // succeed. The comparison with nil is made in Lua to get a boolean that can be read here.
    ASSERT_TRUE(exists.ok) << exists.error;
    EXPECT_TRUE(exists.values.front().As<bool>());
    // Neither the refused saves nor the declined one may mark the content as saved, since no file
    // now matches it.
    EXPECT_FALSE(data->resource->saved);
    EXPECT_EQ(countFiles(), before);

    // Writing the field directly flips only the flag, without the resource changes that go with
    // the Lua property static. SaveAs on a static component takes another branch and fails for a
    // different reason, even with a valid path and overwrite on.
    data->isStatic = true;
    const ke::lua::ProtectedResult terrain = lua.Run("return vd:SaveAs('terrain/hill', true)", "=test");
    EXPECT_NE(terrain.error.find("VoxelData::SaveAs: voxel DB not available in this build"), std::string::npos)
        << terrain.error;
    data->isStatic = false;

    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    lua.Set("vd", client.AddVoxelDataComponent(client.CreateObject(nullptr, "Box").get(), false));
    for (const char* member : {"Save", "SaveAs"})
    {
        // member[4] is the terminating zero for "Save" and 'A' for "SaveAs", so the first is
        // called with no arguments and the second with a path and the overwrite flag.
        const ke::lua::ProtectedResult result =
            lua.Run(std::string("return vd:") + member + (member[4] ? "('a', true)" : "()"), "=test");
        EXPECT_NE(result.error.find(std::string("VoxelData::") + member + ": Not a server scene"), std::string::npos)
            << result.error;
    }
    lua.Set("vd", ke::lua::Nil{});
    client.ForceDestroyAllObjects();
}

// A new asset relinks the component and gives it a fresh resource; the same
// one changes nothing. The figures of content no one bound read empty.
TEST_F(LuaVoxelDataTest, AssetRelinksAndTheFiguresOfUnboundContent)
{
    auto data = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Box").get(), false);
    scene->RefreshStaticVoxelData(data.get());
    lua.Set("vd", data);
    auto asset = std::make_shared<ke::Asset>("Voxels/a.kv", "/nowhere/Voxels/a.kv", ke::Guid{3, 4}, "a");
    lua.Set("hill", asset);
    // Kept to tell later whether an assignment replaced the resource or left it in place.
    const auto first = data->resource;
    ASSERT_TRUE(lua.Run("vd.asset = nil", "=test").ok);
    EXPECT_EQ(data->resource, first) << "no asset before, none now";
    // The chunk also reads the property back, which shows that the getter hands out the same asset
    // the script assigned.
    const ke::lua::ProtectedResult set = lua.Run("vd.asset = hill return vd.asset == hill", "=test");
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_EQ(data->dataAsset.id, (ke::Guid{3, 4}));
    // The script supplies only the asset; the setter fills in the id and the type of the link from
    // it.
    EXPECT_EQ(data->dataAsset.type, ke::CoreTypeId::VoxelFile);
    EXPECT_NE(data->resource, first);
    const auto second = data->resource;
    ASSERT_TRUE(lua.Run("vd.asset = hill", "=test").ok);
    EXPECT_EQ(data->resource, second) << "the same asset reloads nothing";
    // The results are read by position: 0 is isSaved, 1 contentVersion, 2 size.x, 3 r.w, 4 s.y, 5
    // as.z and 6 assetMissing. A change to the return list has to move the indices below with it.
    const ke::lua::ProtectedResult figures = lua.Run(
        "local c, r, s = vd:GetBounds() local ac, as = vd:GetAABounds() "
        "return vd.isSaved, vd.contentVersion, vd.size.x, r.w, s.y, as.z, vd.assetMissing",
        "=test");
    ASSERT_TRUE(figures.ok) << figures.error;
    // A resource that was never saved reads as unsaved even at version 0. A component without any
    // resource reads the other way, as DestroyingTheComponentLetsItsContentGo shows with "0
    // saved".
    EXPECT_FALSE(figures.values[0].As<bool>()) << "never saved";
    EXPECT_EQ(figures.values[1].As<int64_t>(), 0);
    EXPECT_EQ(figures.values[2].As<double>(), 0.0);
    EXPECT_EQ(figures.values[3].As<double>(), 1.0) << "the identity rotation";
    EXPECT_EQ(figures.values[4].As<double>(), 0.0);
    EXPECT_EQ(figures.values[5].As<double>(), 0.0);
    // The link holds an asset object, so it does not count as missing although no content was
    // bound from it.
    EXPECT_FALSE(figures.values[6].As<bool>());
    // TearDown clears only vd, so this global is released here.
    lua.Set("hill", ke::lua::Nil{});
}

// The plain flags start at their defaults, keep what a script writes, and
// refuse a destroyed component before any change.
TEST_F(LuaVoxelDataTest, FlagsKeepWhatScriptsWriteUntilTheComponentIsDestroyed)
{
    auto box = scene->CreateObject(nullptr, "Box");
    auto data = scene->AddVoxelDataComponent(box.get(), false);
    lua.Set("vd", data);
    // The defaults are written as text because each read turns the flag into 'true' or 'false'
    // inside Lua.
    const struct
    {
        const char* member;
        const char* initially;
    } cases[] = {
        {"syncToClients", "true"}, {"receiveTransform", "true"}, {"enabled", "true"}, {"outline", "false"},
        {"save", "true"},          {"editable", "true"},         {"isLoaded", "false"},
    };
    for (const auto& c : cases)
    {
        const std::string read = std::string("return (vd.") + c.member + " and 'true' or 'false')";
        const ke::lua::ProtectedResult before = lua.Run(read, "=test");
        ASSERT_TRUE(before.ok) << c.member << ": " << before.error;
        EXPECT_EQ(before.values.front().As<std::string>(), c.initially) << c.member;
        // isLoaded can be read but not assigned, so it skips the flip; the refused write is
        // checked after the loop.
        if (std::string(c.member) == "isLoaded")
            continue;
        // Writes the negated flag and reads it back in one chunk. For outline this gives
        // "vd.outline = not vd.outline return (vd.outline and 'true' or 'false')", which must
        // answer "true".
        const std::string flip = std::string("vd.") + c.member + " = not vd." + c.member + " " + read;
        const ke::lua::ProtectedResult after = lua.Run(flip, "=test");
        ASSERT_TRUE(after.ok) << c.member << ": " << after.error;
        EXPECT_NE(after.values.front().As<std::string>(), c.initially) << c.member;
    }
    // The loop flips every writable flag once and restores none, so enabled is false at this
    // point.
    EXPECT_FALSE(data->IsActive()) << "enabled is the component's active flag";
    EXPECT_FALSE(lua.Run("vd.isLoaded = true", "=test").ok) << "read-only";
    scene->RemoveVoxelData(data.get());
    // The component is gone from the scene, but data and the Lua global still refer to it. Reads
    // are refused as well as writes, isLoaded included.
    for (const auto& c : cases)
    {
        const ke::lua::ProtectedResult result = lua.Run(std::string("return vd.") + c.member, "=test");
        EXPECT_FALSE(result.ok) << c.member;
        EXPECT_NE(result.error.find("Component is destroyed"), std::string::npos) << c.member << ": " << result.error;
    }
    const ke::lua::ProtectedResult write = lua.Run("vd.syncToClients = true", "=test");
    EXPECT_NE(write.error.find("Component is destroyed"), std::string::npos) << write.error;
}

// Destroying the component lets its content go: the members that do not
// check the destroyed flag then read as a component without content.
TEST_F(LuaVoxelDataTest, DestroyingTheComponentLetsItsContentGo)
{
    auto data = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Box").get(), false);
    scene->RefreshStaticVoxelData(data.get());
    ASSERT_NE(data->resource, nullptr);
    // One edit raises the version from 0 to 1 and leaves the content unsaved, which gives the "1
    // dirty" expected below.
    data->resource->MarkEdited({0, 0, 0, 8, 8, 8});
    lua.Set("vd", data);
    // Folds both figures into one text, such as "1 dirty" or "0 saved", so that one comparison
    // covers the pair.
    const auto figures = [&] {
        const ke::lua::ProtectedResult result = lua.Run("return vd.contentVersion, vd.isSaved", "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return std::to_string(result.values[0].As<int64_t>()) + (result.values[1].As<bool>() ? " saved" : " dirty");
    };
    EXPECT_EQ(figures(), "1 dirty");
    // data keeps the component object alive after the removal, so its state can still be inspected
    // from both C++ and Lua.
    scene->RemoveVoxelData(data.get());
    EXPECT_TRUE(data->IsDestroyed());
    EXPECT_EQ(data->resource, nullptr);
    // With no resource left to ask, the version falls back to 0 and nothing counts as unsaved.
    // Both members still answer here, whereas the plain flags raise an error on a destroyed
    // component.
    EXPECT_EQ(figures(), "0 saved");
    lua.Set("vd", ke::lua::Nil{});
}

TEST_F(LuaVoxelDataTest, RenderHintsClampAndConvertOnTheServer)
{
    auto box = scene->CreateObject(nullptr, "Box");
    lua.Set("vd", scene->AddVoxelDataComponent(box.get(), false));
    // The rows share one component and run in order, so some build on the one before. Bias is kept
    // within -5 to 5: 12 becomes 5.0 and -7.5 becomes -5.0. NaN passes the clamp and is recognised
    // by being unequal to itself. prioritizeLod works through the same value: true sets the bias
    // to 5.0, a bias of -2 makes it read false, and false sets the bias to 0.0. A Vec3 tint gets
    // alpha 1.0, while a Vec4 keeps its own 0.25.
    const struct
    {
        const char* chunk;
        const char* answer;
    } cases[] = {
        {"vd.lodBias = 12 return '' .. vd.lodBias", "5.0"},
        {"vd.lodBias = -7.5 return '' .. vd.lodBias", "-5.0"},
        {"vd.lodBias = 2.5 return '' .. vd.lodBias", "2.5"},
        {"vd.lodBias = 0/0 return (vd.lodBias ~= vd.lodBias and 'true' or 'false')", "true"},
        {"vd.prioritizeLod = true return '' .. vd.lodBias", "5.0"},
        {"vd.lodBias = -2 return (vd.prioritizeLod and 'true' or 'false')", "false"},
        {"vd.prioritizeLod = false return '' .. vd.lodBias", "0.0"},
        {"vd.tintColor = Vec3(0.5, 0, 0) local c = vd.tintColor return c.r .. ' ' .. c.g .. ' ' .. c.b .. ' ' .. c.a",
         "0.5 0.0 0.0 1.0"},
        {"vd.tintColor = Vec4(1, 2, 3, 0.25) local c = vd.tintColor return c.r .. ' ' .. c.a", "1.0 0.25"},
    };
    for (const auto& c : cases)
    {
        const ke::lua::ProtectedResult result = lua.Run(c.chunk, "=test");
        ASSERT_TRUE(result.ok) << c.chunk << ": " << result.error;
        EXPECT_EQ(result.values.front().As<std::string>(), c.answer) << c.chunk;
    }
    // A bare number is not spread over the channels; the setter rejects it and names the types it
    // takes.
    const ke::lua::ProtectedResult wrong = lua.Run("vd.tintColor = 3", "=test");
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error.find("expected Color, Vec4 or Vec3"), std::string::npos) << wrong.error;
}

TEST_F(LuaVoxelDataTest, AClientReadsItsOwnHintsAndCannotWriteThem)
{
    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    auto box = client.CreateObject(nullptr, "Box");
    lua.Set("vd", client.AddVoxelDataComponent(box.get(), false));
    // Reading is allowed on a client and yields the untouched defaults. The tint's alpha is 0.0
    // here, not the 1.0 that a Vec3 assignment would give.
    const ke::lua::ProtectedResult read =
        lua.Run("local c = vd.tintColor return vd.lodBias .. ' ' .. (vd.prioritizeLod and 'true' or 'false') .. ' ' .. c.r .. ' ' .. "
                "c.a",
                "=test");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.values.front().As<std::string>(), "0.0 false 0.0 0.0");
    for (const char* member : {"lodBias", "prioritizeLod", "tintColor"})
    {
        // Each member gets a value of a type it accepts on the server, so the refusal cannot come
        // from a type mismatch.
        const std::string value = std::string(member) == "prioritizeLod" ? "true"
                                  : std::string(member) == "tintColor"   ? "Vec3(1, 1, 1)"
                                                                         : "3";
        const ke::lua::ProtectedResult result = lua.Run(std::string("vd.") + member + " = " + value, "=test");
        EXPECT_FALSE(result.ok) << member;
        EXPECT_NE(result.error.find(std::string("VoxelData.") + member +
                                    ": not available on the client - set it on the server. Only the server applies "
                                    "it, and the value is not replicated to clients, so setting it here would be "
                                    "stored and never used."),
                  std::string::npos)
            << result.error;
    }
    // Read again after the three refused writes: bias and alpha are still at their defaults, so
    // nothing was stored before the error was raised.
    const ke::lua::ProtectedResult after =
        lua.Run("return vd.lodBias .. ' ' .. vd.tintColor.a", "=test");
    ASSERT_TRUE(after.ok) << after.error;
    EXPECT_EQ(after.values.front().As<std::string>(), "0.0 0.0");
    lua.Set("vd", ke::lua::Nil{});
    client.ForceDestroyAllObjects();
}

// Two component instances under one Guid (a component and its stand-in on
// another scene) are the same VoxelData to a script.
TEST_F(LuaVoxelDataTest, EqualityIsByGuid)
{
    auto a = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "A").get(), false);
    auto b = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "B").get(), false);
    ke::scene::Scene other("ServerScene", nullptr, nullptr, nullptr, &view, true, nullptr);
    auto twin = other.AddVoxelDataComponent(other.CreateObject(nullptr, "A").get(), false);
    // From here a and twin are separate objects on separate scenes that share one Guid, while b
    // differs from a only in being another component of the same scene.
    twin->SetUid(a->GetUid());
    lua.Set("a", a);
    lua.Set("b", b);
    lua.Set("twin", twin);
    // Lua finds a == a equal without calling any metamethod, as both sides are the same value. The
    // comparison with twin is the one that needs the bound equality, and the one with b shows that
    // it does not accept every VoxelData.
    const ke::lua::ProtectedResult result =
        lua.Run("return (a == a and 'true' or 'false') .. ' ' .. (a == twin and 'true' or 'false') .. ' ' .. (a == b and 'true' or 'false')", "=test");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.values.front().As<std::string>(), "true true false");
    // None of these names is cleared by TearDown, and twin belongs to a scene that ends with this
    // test.
    for (const char* name : {"a", "b", "twin"})
        lua.Set(name, ke::lua::Nil{});
    other.ForceDestroyAllObjects();
}
// The smallest voxel world a scene can be given: it finds no entity and answers -1 to every
// transform. Tests own it as a local, so they must detach it from the scene before they return.
struct FakeVoxelWorld : ke::scene::IVoxelWorld
{
    ke::scene::IRendEntity* GetRendEntityByServerIndex(int32_t) override { return nullptr; }
    int SetRendEntityTransform(int32_t, const ke::scene::Mat4&) override { return -1; }
};

TEST_F(LuaVoxelDataTest, OnlyOneStaticVoxelDataPerScene)
{
    FakeVoxelWorld world;
    scene->SetVoxelScene(&world);
    auto terrain = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Terrain").get(), true);
    auto crate = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Crate").get(), false);
    scene->RefreshStaticVoxelData(terrain.get());
    scene->RefreshStaticVoxelData(crate.get());
    // Remembered so that the refused assignment can be shown to leave the resource in place.
    const auto resource = crate->resource;
    ASSERT_NE(resource, nullptr);
    lua.Set("terrain", terrain);
    lua.Set("crate", crate);

    // The refusal must come before any change: the flag, the resource and the attachment are all
    // checked afterwards. The message ends with the name of the object that already owns the
    // static component.
    const ke::lua::ProtectedResult refused = lua.Run("crate.static = true", "=test");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("VoxelData::Static: only one static voxel data is allowed per scene. This object "
                                 "already has a static voxel data: Terrain"),
              std::string::npos)
        << refused.error;
    EXPECT_FALSE(crate->isStatic);
    EXPECT_EQ(crate->resource, resource);
    EXPECT_TRUE(crate->IsAttached());

    // The terrain steps down with a resource of its own; the crate takes over
    // without one.
    const ke::lua::ProtectedResult moved = lua.Run("terrain.static = false crate.static = true", "=test");
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_NE(terrain->resource, nullptr);
    EXPECT_TRUE(terrain->IsAttached());
    EXPECT_EQ(crate->resource, nullptr);
    EXPECT_TRUE(crate->IsAttached());
    EXPECT_EQ(scene->GetStaticVoxelData(), crate.get());
    // Assigning true to the component that is already static succeeds, so it is not counted as a
    // second one.
    ASSERT_TRUE(lua.Run("crate.static = true", "=test").ok);

    // Globals first, then the objects, while the voxel world is still installed. The pointer goes
    // last, because world is a local and the scene outlives it until TearDown.
    lua.Set("terrain", ke::lua::Nil{});
    lua.Set("crate", ke::lua::Nil{});
    scene->ForceDestroyAllObjects();
    scene->SetVoxelScene(nullptr);
}

// A static VoxelData reports the terrain's edits: each raises the version
// and leaves it unsaved until a static load; Mirror changes nothing but
// still refuses a destroyed component.
TEST_F(LuaVoxelDataTest, TheStaticVoxelDataReportsTheTerrainsEdits)
{
    FakeVoxelWorld world;
    scene->SetVoxelScene(&world);
    auto terrain = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Terrain").get(), true);
    scene->RefreshStaticVoxelData(terrain.get());
    lua.Set("terrain", terrain);
    lua.Set("hill", std::make_shared<ke::Asset>("Voxels/a.kv", "/nowhere/Voxels/a.kv", ke::Guid{3, 4}, "a"));
    const auto figures = [&] {
        const ke::lua::ProtectedResult result = lua.Run("return terrain.contentVersion, terrain.isSaved", "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return std::to_string(result.values[0].As<int64_t>()) + (result.values[1].As<bool>() ? " saved" : " dirty");
    };
    EXPECT_EQ(figures(), "0 saved");
    // Edits are reported to the scene and not to the component, and two of them take the version
    // from 0 to 2.
    scene->MarkStaticContentEdited();
    scene->MarkStaticContentEdited();
    EXPECT_EQ(figures(), "2 dirty");
    ASSERT_TRUE(lua.Run("terrain:Mirror(Vec3(0, 0, 0), Vec3(0, 1, 0))", "=test").ok);
    EXPECT_EQ(figures(), "2 dirty") << "the mirror edits nothing";
    // Assigning an asset to the static component clears the unsaved state but keeps the version at
    // 2, so the version counts edits and does not restart with a load.
    ASSERT_TRUE(lua.Run("terrain.asset = hill", "=test").ok);
    EXPECT_EQ(figures(), "2 saved") << "a static load matches the file again";

    terrain->Destroy();
    // Mirror has no effect on the content, but the destroyed check still runs before it returns.
    const ke::lua::ProtectedResult destroyed = lua.Run("terrain:Mirror(Vec3(0, 0, 0), Vec3(0, 1, 0))", "=test");
    EXPECT_NE(destroyed.error.find("Component is destroyed"), std::string::npos) << destroyed.error;

    lua.Set("terrain", ke::lua::Nil{});
    lua.Set("hill", ke::lua::Nil{});
    scene->ForceDestroyAllObjects();
    scene->SetVoxelScene(nullptr);
}

TEST_F(LuaVoxelDataTest, RemoveComponentKeepsTheTransformAndForeignComponents)
{
    auto box = scene->CreateObject(nullptr, "Box");
    auto other = scene->CreateObject(nullptr, "Other");
    lua.Set("box", box);
    lua.Set("vd", scene->AddVoxelDataComponent(box.get(), false));
    lua.Set("foreign", scene->AddVoxelDataComponent(other.get(), false));
    // The rows run in order on the same object. A table with just a ketype is taken far enough to
    // be refused as the Transform, while the name 'Transform' only answers false, as does a
    // number. The last row answers false because the row before has already removed the VoxelData.
    const struct
    {
        const char* chunk;
        const char* outcome; // the start of the error, or the result
    } cases[] = {
        {"return box:RemoveComponent({ketype = 702})", "Cannot remove Transform from Object."},
        {"return box:RemoveComponent(foreign)", "Specified component is not linked to this Object."},
        {"return box:RemoveComponent('Transform')", "false"},
        {"return box:RemoveComponent(42)", "false"},
        {"return box:RemoveComponent(vd)", "true"},
        {"return box:RemoveComponent('VoxelData')", "false"},
    };
    for (const auto& c : cases)
    {
        const ke::lua::ProtectedResult result = lua.Run(c.chunk, "=test");
        // Reduces the three possible outcomes to one text: the error message when the call failed,
        // otherwise "true" or "false".
        const std::string got = !result.ok ? result.error : result.values.front().As<bool>() ? "true" : "false";
        EXPECT_NE(got.find(c.outcome), std::string::npos) << c.chunk << ": " << got;
    }
    EXPECT_NE(box->GetTransform(), nullptr);
    // The one component left on the other object is its own VoxelData, so the refused removal
    // through box did not touch it.
    EXPECT_EQ(other->GetComponents().size(), 1u);
    for (const char* name : {"box", "vd", "foreign"})
        lua.Set(name, ke::lua::Nil{});
}

TEST_F(LuaVoxelDataTest, ParamsAreValuesScriptsReadAndWriteButCannotMake)
{
    ke::scene::VoxelDataParams params;
    // Set from C++ and only read by the chunk, to show that values travel into Lua as well as out
    // of it.
    params.potScale = 3;
    lua.Set("p", params);
    const ke::lua::ProtectedResult read = lua.Run(
        "p.paused = true p.startAtMs = 1500 p.startAtFrame = 2.5 p.playbackSpeed = 0.5 p.ramCopy = true "
        "p.releaseResources = false p.unpackOnLoad = true p.enforceReplaceRendSourceAndEntity = true "
        "return p.potScale, p.ketype, p.startAtMs, p.startAtFrame, p.playbackSpeed",
        "=test");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.values[0].As<int64_t>(), 3);
    EXPECT_EQ(read.values[1].As<int64_t>(), 712);
    EXPECT_EQ(read.values[2].As<int64_t>(), 1500);
    EXPECT_EQ(read.values[3].As<double>(), 2.5);
    EXPECT_EQ(read.values[4].As<double>(), 0.5);
    // The Lua writes are checked by fetching the value back and comparing it whole. The expected
    // aggregate follows the field order: potScale 3, paused true, startAtMs 1500, startAtFrame
    // 2.5, playbackSpeed 0.5, ramCopy true, releaseResources false and the last two true.
    ke::scene::VoxelDataParams written = lua.Get<ke::scene::VoxelDataParams>("p");
    ke::scene::VoxelDataParams expected{3, true, 1500, 2.5, 0.5f, true, false, true, true};
    EXPECT_EQ(written, expected);
    // Neither the new function nor a call on the class name works, so a script can only use params
    // it has been handed.
    for (const char* make : {"return VoxelDataParams.new()", "return VoxelDataParams()"})
        EXPECT_FALSE(lua.Run(make, "=test").ok) << make;
    lua.Set("p", ke::lua::Nil{});
}
} // namespace
