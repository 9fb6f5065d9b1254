// Voxel paths: how a relative path becomes a .kv file under the Corvane's
// Voxels folder, which paths are refused for leaving it, and the Lua
// question whether SaveAs would overwrite.

#include "Scene/VoxelDataPath.h"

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
using ke::scene::ResolveVoxelPath;
using ke::scene::VoxelPathStaysInFolder;

TEST(VoxelDataPathTest, RelativePathsResolveUnderVoxelsWithTheKvExtension)
{
    const struct
    {
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"terrain/hill", "/c/Voxels/terrain/hill.kv"},
        {"rock.kv", "/c/Voxels/rock.kv"},
        {"rock.KV", "/c/Voxels/rock.KV"},
        {"rock.kv.bak", "/c/Voxels/rock.kv.bak.kv"},
        {"a.b/c", "/c/Voxels/a.b/c.kv"},
        {"a.kv/c", "/c/Voxels/a.kv/c.kv"},
        {"rock.", "/c/Voxels/rock..kv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveVoxelPath("/c/", c.relative), c.resolved) << c.relative;
}

TEST(VoxelDataPathTest, OnlyPathsThatStayInTheVoxelsFolderAreTaken)
{
    ke::test::TempDir corvane;
    fs::create_directories(corvane / "Voxels/terrain");
    fs::create_directories(corvane / "VoxelsOld");
    fs::create_directories(corvane / "outside");
    fs::create_directory_symlink(corvane / "outside", corvane / "Voxels/out");
    fs::create_directory_symlink(corvane / "Voxels/terrain", corvane / "Voxels/alias");
    fs::create_directory_symlink(corvane / "VoxelsOld", corvane / "Voxels/old");
    const std::string folder = corvane.Path().string() + "/";
    const struct
    {
        const char* relative;
        bool stays;
    } cases[] = {
        {"terrain/hill", true},
        {"new/deeper/rock", true},
        {"alias/hill", true},
        {"./rock", true},
        {"../../x", false},
        {"../x", false},
        {"terrain/../rock", false},
        {"..", false},
        {"/tmp/x", false},
        {"out/x", false},
        {"../VoxelsOld/x", false},
        {"old/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoxelPathStaysInFolder(folder, c.relative), c.stays) << c.relative;
}

class VoxelDataPathLuaTest : public ke::test::SceneFixture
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

TEST_F(VoxelDataPathLuaTest, SaveAsFileExistsAnswersForFilesInsideOnly)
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

TEST_F(VoxelDataPathLuaTest, SaveAsFileExistsRefusesAClientScene)
{
    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    const ke::lua::ProtectedResult result = Ask(client, "terrain/hill");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("VoxelData::SaveAsFileExists: Not a server scene"), std::string::npos)
        << result.error;
    lua.Set("vd", ke::lua::Nil{});
    client.ForceDestroyAllObjects();
}
} // namespace
