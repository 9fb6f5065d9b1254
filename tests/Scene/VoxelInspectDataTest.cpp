// VoxelInspectData in Lua: its fields and fresh list tables, and that a
// script can neither make one nor change it.

#include "Scene/VoxelInspectData.h"

#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
class VoxelInspectDataTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        // The classes are registered in a Lua state that belongs to this fixture, the core types
        // before the scene's.
        SceneFixture::SetUp();
        ke::LuaReg_Core(lua, false);
        ke::scene::LuaRegSceneClasses(lua);
    }
    void TearDown() override
    {
        // Releases the global's hold on the data before the scene fixture is taken down.
        lua.Set("d", ke::lua::Nil{});
        SceneFixture::TearDown();
    }

    // Gives the chunk's first result as a string. A chunk that fails is recorded as a test failure
    // and gives an empty string, as does one that returns nothing.
    std::string Run(const std::string& chunk)
    {
        const ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.ok && !result.values.empty() ? result.values.front().As<std::string>() : std::string();
    }

    ke::lua::State lua;
};

TEST_F(VoxelInspectDataTest, FieldsAndListsReadAsTheyAre)
{
    auto data = std::make_shared<ke::scene::VoxelInspectData>();
    data->voxelSize = 0.5f;
    data->header = "rock";
    data->headerPos = {1, 2, 3};
    data->texts = {"a", "b"};
    data->positions = {{4, 5, 6}, {7, 8, 9}};
    data->colors = {{1, 0, 0, 1}, {0, 0.5f, 0, 0.25f}};
    lua.Set("d", data);
    EXPECT_EQ(Run("return d.voxelSize .. ' ' .. d.header .. ' ' .. d.headerPos.x .. d.headerPos.y .. d.headerPos.z"),
              "0.5 rock 1.02.03.0");
    EXPECT_EQ(Run("local t, p, c = d:GetTexts(), d:GetPositions(), d:GetColors()\n"
                  "return #t .. #p .. #c .. ' ' .. t[1] .. t[2] .. ' ' .. p[2].z .. ' ' .. c[2].g .. ' ' .. c[2].a"),
              "222 ab 9.0 0.5 0.25");
    // Each call builds a new table, so changing one leaves the object as it is.
    EXPECT_EQ(Run("local t = d:GetTexts() t[1] = 'x' t[3] = 'y' local u = d:GetTexts() return u[1] .. #u"), "a2");
    // The positions inside the table are copies too: changing x of the first to 40 leaves the 4 in
    // the object.
    EXPECT_EQ(Run("local p = d:GetPositions() p[1].x = 40 return '' .. d:GetPositions()[1].x"), "4.0");
}

TEST_F(VoxelInspectDataTest, EmptyListsGiveEmptyTables)
{
    lua.Set("d", std::make_shared<ke::scene::VoxelInspectData>());
    EXPECT_EQ(Run("return #d:GetTexts() .. #d:GetPositions() .. #d:GetColors() .. ' [' .. d.header .. ']'"), "000 []");
}

TEST_F(VoxelInspectDataTest, ScriptsCannotMakeOrChangeOne)
{
    lua.Set("d", std::make_shared<ke::scene::VoxelInspectData>());
    // These chunks go to the Lua state directly because they must fail, which the Run helper would
    // report as a test failure.
    for (const char* chunk : {"return VoxelInspectData.new()", "d.voxelSize = 2", "d.header = 'x'",
                              "d.headerPos = Vec3(1, 1, 1)", "d.GetTexts = 1"})
        EXPECT_FALSE(lua.Run(chunk, "=test").ok) << chunk;
    // After all the refused writes the object still holds its initial values.
    EXPECT_EQ(Run("return d.voxelSize .. ' [' .. d.header .. '] ' .. #d:GetTexts()"), "0.0 [] 0");
}
} // namespace
