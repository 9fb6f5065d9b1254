/*
 * Drives a server scene from C++ and from Lua and checks that both sides see the same settings.
 * The fixture registers the core and scene types before a test builds its scene; Register then
 * binds the scene classes to a fresh Lua state, as server or client, and Run turns a chunk's
 * outcome into one string to compare. A scene made here has to go through ForceDestroyAllObjects
 * before it leaves its scope.
 */
#include "Scene/ServerScene.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Scene/LuaScene.h"
#include "Scene/Script.h"
#include "Support/LoggerFixture.h"

#include <string>

namespace
{
class ServerSceneTest : public ke::test::LoggerFixture
{
protected:
    // gtest calls this before each test, so the registrations repeat within one process and must
    // tolerate that.
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
    }

    static void Register(ke::lua::State& lua, bool server)
    {
        luaL_openlibs(lua.Lua());
        ke::LuaReg_Core(lua, false);
        ke::scene::LuaRegSceneClasses(lua);
        ke::scene::LuaRegServerScene(lua, server);
    }

    // An error comes back as its text and a chunk without return values as an empty string, so
    // comparing with "" also proves that the chunk ran without error.
    static std::string Run(ke::lua::State& lua, const std::string& chunk)
    {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        return result.ok ? (result.values.empty() ? std::string() : result.values.front().As<std::string>())
                         : result.error;
    }
};

TEST_F(ServerSceneTest, ScriptsShareTheSettingsRecord)
{
    ke::scene::ServerScene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(scene.IsServer());
    ke::lua::State lua;
    Register(lua, true);
    lua.Set("settings", scene.GetSettings());
    EXPECT_EQ(Run(lua, "local s = settings\n"
                       "return string.format('%d %d %d', s.voxelCacheWarningCount, s.voxelOpBoundsDrawDuration,"
                       " s.voxelCacheDrawDuration)"),
              "2000 2000 2000");
    // The and-chain gives true when all seven display flags are on; the or-chain gives false when
    // none of the four switches is on.
    EXPECT_EQ(Run(lua, "local s = settings\n"
                       "return tostring(s.voxelOpBoundsShowVMask and s.voxelOpBoundsShowAlbedo and"
                       " s.voxelOpBoundsShowColor and s.voxelOpBoundsShowNormal and s.voxelOpBoundsShowRoughness"
                       " and s.voxelOpBoundsShowMetallicity and s.voxelOpBoundsShowMaterials) .. ' ' .."
                       " tostring(s.enableLuaVoxelOpCallstack or s.enableVoxelOpBoundsDraw or"
                       " s.enableVoxelCacheDraw or s.enableVoxelObjectBoundsDraw)"),
              "true false");
    // One script assigns, another (its own chunk) reads.
    EXPECT_EQ(Run(lua, "settings.voxelCacheWarningCount = 5; settings.enableVoxelCacheDraw = true"), "");
    EXPECT_EQ(Run(lua, "return settings.voxelCacheWarningCount .. ' ' .. tostring(settings.enableVoxelCacheDraw)"),
              "5 true");
    EXPECT_EQ(scene.GetSettings()->voxelCacheWarningCount, 5);
    EXPECT_TRUE(scene.GetSettings()->enableVoxelCacheDraw);
    lua.Set("settings", ke::lua::Nil{});

    // The default construction has no name and so no server flag.
    ke::scene::ServerScene unnamed;
    EXPECT_FALSE(unnamed.IsServer());
    // Still 2000 after the first scene's record was set to 5: the two scenes do not share one.
    EXPECT_EQ(unnamed.GetSettings()->voxelCacheWarningCount, 2000);
    // The sessions cut the scenes' self references before deleting them.
    unnamed.ForceDestroyAllObjects();
    scene.ForceDestroyAllObjects();
}

// The collection-reload hook (reached through the scene) and the voxel
// benchmark each write their line and change nothing.
TEST_F(ServerSceneTest, TheReloadHookAndTheBenchmarkOnlyLog)
{
    ke::scene::ServerScene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, nullptr);
    // 7 differs from the default of 2000, so a reset to defaults would show as well.
    scene.GetSettings()->voxelCacheWarningCount = 7;
    const size_t objects = scene.ObjectRegistrySize();
    // Called through the base reference, so the logged ServerScene line proves that the call
    // reaches the override.
    static_cast<ke::scene::Scene&>(scene).OnCommonCollectionReload();
    scene.RunVoxelServerBenchmark();
    EXPECT_EQ(CountLogged("ServerScene::OnCommonCollectionReload"), 1u);
    EXPECT_EQ(CountLogged("RunVoxelServerBenchmark"), 1u);
    EXPECT_EQ(scene.GetSettings()->voxelCacheWarningCount, 7);
    EXPECT_EQ(scene.ObjectRegistrySize(), objects);
    scene.ForceDestroyAllObjects();
}

TEST_F(ServerSceneTest, TheClientStateDocumentsTheClassWithoutBindingIt)
{
    ke::lua::State lua;
    ke::LuaDocClass::LuaDocBegin();
    Register(lua, false);
    EXPECT_EQ(Run(lua, "return tostring(ServerSceneSettings)"), "nil");
    lua.Set("bindings", ke::LuaDocClass::GetBindingsTable(lua));
    // The 14 properties are the three numbers and eleven flags that the first test reads.
    EXPECT_EQ(Run(lua, "local c = bindings.Classes.ServerSceneSettings\n"
                       "return #c.properties .. ' ' .. tostring(c.onServer) .. ' ' .. tostring(c.onClient)"),
              "14 true false");
    ke::LuaDocClass::LuaDocBegin();
}
} // namespace
