// The Lua members of VoxelData: where SaveAsFileExists looks and what it
// refuses, the server-only render hints and their clamps, equality, and the
// one static VoxelData of a scene.

#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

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
        fs::create_directory_symlink(corvane / "outside", corvane / "Voxels/out");
    }
    void TearDown() override
    {
        lua.Set("vd", ke::lua::Nil{});
        SceneFixture::TearDown();
    }

    ke::lua::ProtectedResult Ask(ke::scene::Scene& on, const std::string& path)
    {
        on.SetCorvaneFolder(corvane.Path().string());
        auto box = on.CreateObject(nullptr, "Box");
        lua.Set("vd", on.AddVoxelDataComponent(box.get(), false));
        return lua.Run("return vd:SaveAsFileExists('" + path + "')", "=test");
    }

    ke::test::TempDir corvane;
    ke::lua::State lua;
};

TEST_F(LuaVoxelDataTest, SaveAsFileExistsAnswersForFilesInsideOnly)
{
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
    const ke::lua::ProtectedResult result = Ask(client, "terrain/hill");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("VoxelData::SaveAsFileExists: Not a server scene"), std::string::npos)
        << result.error;
    lua.Set("vd", ke::lua::Nil{});
    client.ForceDestroyAllObjects();
}

// The plain flags start at their defaults, keep what a script writes, and
// refuse a destroyed component before any change.
TEST_F(LuaVoxelDataTest, FlagsKeepWhatScriptsWriteUntilTheComponentIsDestroyed)
{
    auto box = scene->CreateObject(nullptr, "Box");
    auto data = scene->AddVoxelDataComponent(box.get(), false);
    lua.Set("vd", data);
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
        if (std::string(c.member) == "isLoaded")
            continue;
        const std::string flip = std::string("vd.") + c.member + " = not vd." + c.member + " " + read;
        const ke::lua::ProtectedResult after = lua.Run(flip, "=test");
        ASSERT_TRUE(after.ok) << c.member << ": " << after.error;
        EXPECT_NE(after.values.front().As<std::string>(), c.initially) << c.member;
    }
    EXPECT_FALSE(data->IsActive()) << "enabled is the component's active flag";
    EXPECT_FALSE(lua.Run("vd.isLoaded = true", "=test").ok) << "read-only";
    scene->RemoveVoxelData(data.get());
    for (const auto& c : cases)
    {
        const ke::lua::ProtectedResult result = lua.Run(std::string("return vd.") + c.member, "=test");
        EXPECT_FALSE(result.ok) << c.member;
        EXPECT_NE(result.error.find("Component is destroyed"), std::string::npos) << c.member << ": " << result.error;
    }
    const ke::lua::ProtectedResult write = lua.Run("vd.syncToClients = true", "=test");
    EXPECT_NE(write.error.find("Component is destroyed"), std::string::npos) << write.error;
}

TEST_F(LuaVoxelDataTest, RenderHintsClampAndConvertOnTheServer)
{
    auto box = scene->CreateObject(nullptr, "Box");
    lua.Set("vd", scene->AddVoxelDataComponent(box.get(), false));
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
    const ke::lua::ProtectedResult wrong = lua.Run("vd.tintColor = 3", "=test");
    EXPECT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error.find("expected Color, Vec4 or Vec3"), std::string::npos) << wrong.error;
}

TEST_F(LuaVoxelDataTest, AClientReadsItsOwnHintsAndCannotWriteThem)
{
    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    auto box = client.CreateObject(nullptr, "Box");
    lua.Set("vd", client.AddVoxelDataComponent(box.get(), false));
    const ke::lua::ProtectedResult read =
        lua.Run("local c = vd.tintColor return vd.lodBias .. ' ' .. (vd.prioritizeLod and 'true' or 'false') .. ' ' .. c.r .. ' ' .. "
                "c.a",
                "=test");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.values.front().As<std::string>(), "0.0 false 0.0 0.0");
    for (const char* member : {"lodBias", "prioritizeLod", "tintColor"})
    {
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
    twin->SetUid(a->GetUid());
    lua.Set("a", a);
    lua.Set("b", b);
    lua.Set("twin", twin);
    const ke::lua::ProtectedResult result =
        lua.Run("return (a == a and 'true' or 'false') .. ' ' .. (a == twin and 'true' or 'false') .. ' ' .. (a == b and 'true' or 'false')", "=test");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.values.front().As<std::string>(), "true true false");
    for (const char* name : {"a", "b", "twin"})
        lua.Set(name, ke::lua::Nil{});
    other.ForceDestroyAllObjects();
}
struct FakeVoxelWorld : ke::scene::IVoxelWorld
{
    ke::scene::VoxelEntity* FindEntity(int32_t) override { return nullptr; }
    void SetEntityTransform(int32_t, const ke::scene::Mat4&) override {}
};

TEST_F(LuaVoxelDataTest, OnlyOneStaticVoxelDataPerScene)
{
    FakeVoxelWorld world;
    scene->SetVoxelScene(&world);
    auto terrain = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Terrain").get(), true);
    auto crate = scene->AddVoxelDataComponent(scene->CreateObject(nullptr, "Crate").get(), false);
    scene->RefreshStaticVoxelData(terrain.get());
    scene->RefreshStaticVoxelData(crate.get());
    const auto resource = crate->resource;
    ASSERT_NE(resource, nullptr);
    lua.Set("terrain", terrain);
    lua.Set("crate", crate);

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
    ASSERT_TRUE(lua.Run("crate.static = true", "=test").ok);

    lua.Set("terrain", ke::lua::Nil{});
    lua.Set("crate", ke::lua::Nil{});
    scene->ForceDestroyAllObjects();
    scene->SetVoxelScene(nullptr);
}
} // namespace
