#include "Scene/LuaScene.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Lua/LuaRegCore.h"
#include "Scene/SceneFixture.h"

#include <memory>
#include <string>

namespace
{
class LuaSceneClassTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        ke::LuaReg_Core(lua, false);
        ke::scene::LuaRegSceneClasses(lua);
    }

    std::string Run(const std::string& chunk)
    {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }

    ke::lua::State lua;
};

// One row per broken reference, with the five texts.
TEST_F(LuaSceneClassTest, MissingAssetRefsAreRowsOfFiveTexts)
{
    auto shared = std::make_shared<ke::scene::Scene>("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto box = shared->CreateObject(nullptr, "Box");
    shared->AddVoxelDataComponent(box.get(), false)->dataAsset.id = ke::Guid{0xab, 0xcd};
    lua.Set("Scene", shared);
    EXPECT_EQ(Run("local r = Scene:GetMissingAssetRefs()\n"
                  "Scene:RebuildLighting()\n"
                  "Scene:CreateLighting('Voxel', 'Flood')\n"
                  "return #r .. ' ' .. r[1].object .. ' ' .. r[1].objectId .. ' ' .. r[1].component .. ' ' .. "
                  "r[1].assetType .. ' ' .. r[1].assetId"),
              "1 Box " + box->GetUid().ToHexString() + " VoxelData Unknown 00000000000000ab00000000000000cd");
    lua.Set("Scene", ke::lua::Nil{});
    shared->ForceDestroyAllObjects();
}
} // namespace
