/*
 * Runs Lua chunks against a Scene and checks the rows, counters and settings they report. Each
 * test binds its own shared server scene to the Lua global Scene, and most chunks answer with one
 * string that is compared whole or by prefix. The counter sources and the simulation settings are
 * installed outside the scene and refer to locals of the test that sets them. Such a test has to
 * put the empty state back before it returns, or later callers would reach objects that are gone.
 */
#include "Scene/LuaScene.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Lua/LuaRegCore.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/SceneFixture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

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

    // Runs a chunk that is expected to succeed and returns its first result as text, or an empty
    // string when it returns nothing. An error is recorded as a test failure, but the test goes
    // on.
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
    // An id without an asset object is what makes the reference count as missing. Guid{0xab, 0xcd}
    // prints as two halves of 16 hex digits each, which gives the last field of the expected row.
    shared->AddVoxelDataComponent(box.get(), false)->dataAsset.id = ke::Guid{0xab, 0xcd};
    lua.Set("Scene", shared);
    // The rows are fetched first and read only after the two lighting calls, which have no result
    // to check and merely must not raise an error.
    EXPECT_EQ(Run("local r = Scene:GetMissingAssetRefs()\n"
                  "Scene:RebuildLighting()\n"
                  "Scene:CreateLighting('Voxel', 'Flood')\n"
                  "return #r .. ' ' .. r[1].object .. ' ' .. r[1].objectId .. ' ' .. r[1].component .. ' ' .. "
                  "r[1].assetType .. ' ' .. r[1].assetId"),
              "1 Box " + box->GetUid().ToHexString() + " VoxelData VoxelFile 00000000000000ab00000000000000cd");
    lua.Set("Scene", ke::lua::Nil{});
    shared->ForceDestroyAllObjects();
}
// Rows with their class figures, the measurement's fields on the list, and
// dif 0 for every unchanged row after a reset.
TEST_F(LuaSceneClassTest, LogCountersAndTheirDifference)
{
    using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;
    int64_t entities = 5;
    // Only two of the five sources are given; the others stay empty. The entity source captures
    // the local by reference, so changing it later changes the next measurement.
    Detector::SetMeasurementSources({
        .geometry = {},
        .streaming = [](std::vector<Detector::ClassRec>& misc) { misc.push_back({"buffer", 100, 1, 1}); },
        .volumeRendererBytes = {},
        .rendererEntities = [&entities] { return entities; },
        .legacyPhysicsObjects = {},
    });
    auto shared = std::make_shared<ke::scene::Scene>("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    lua.Set("Scene", shared);
    // The state has no base library: plain loops and concatenation.
    const std::string listing = "local t = Scene:GetLogCounters()\n"
                                "local out = ''\n"
                                "for i = 1, #t do\n"
                                "  local r = t[i]\n"
                                "  if r.name == 'Entity' or r.name == 'ke misc buffer' then\n"
                                "    out = out .. r.name .. ' ' .. r.group .. ' ' .. r.cnt .. ' ' .. r.dif .. ' ' .. "
                                "(r.allocBytes or 'nil') .. ';'\n"
                                "  end\n"
                                "end\n"
                                "return out .. t.triggerTimestampS .. ' ' .. t.measurementTimestampS .. ' ' .. "
                                "t.totalAllocatedBytes";
    // Until the first reset the difference equals the count, hence "5 5" for the entities. That
    // row has no byte figure and prints nil, while the buffer row shows its 100 bytes. Searching
    // backwards from position 0 is a prefix test, because the total at the end is not fixed.
    const std::string first = Run(listing);
    EXPECT_EQ(first.rfind("ke misc buffer misc 1 1 100;Entity counter 5 5 nil;0.0 0.0 ", 0), 0u) << first;
    // The total follows the last space. Lua prints a float with a decimal point, so finding none
    // shows that an integer was handed over.
    EXPECT_EQ(first.find('.', first.rfind(' ')), std::string::npos) << "the total is an integer";
    // The reset makes the current counts the new base. The entities then go from 5 to 7 and show a
    // difference of 2, while the unchanged buffer shows 0.
    Run("Scene:ResetLogCountersDif()");
    entities = 7;
    const std::string second = Run(listing);
    EXPECT_EQ(second.rfind("ke misc buffer misc 1 0 100;Entity counter 7 2 nil;", 0), 0u) << second;
    // Returns the name of the first legacy row whose difference is not 0, so a failure says which
    // counter moved.
    EXPECT_EQ(Run("local t = Scene:GetLogCounters()\n"
                  "for i = 1, #t do\n"
                  "  if t[i].group == 'legacy' and t[i].dif ~= 0 then return t[i].name end\n"
                  "end\n"
                  "return 'unchanged'"),
              "unchanged");
    lua.Set("Scene", ke::lua::Nil{});
    // The installed entity source refers to a local of this test, so it must be replaced before
    // that local goes away.
    Detector::SetMeasurementSources({});
}

// Settings that record what the Lua properties hand them.
class FakeSimulationSettings final : public ke::scene::SimulationSettings
{
public:
    TVector3<float> GetGravity() const override { return gravity; }
    void SetGravity(const TVector3<float>& g) override { gravity = g; }
    float GetSpeed() const override { return speed; }
    void SetSpeed(float s) override { speed = s; }
    bool IsPaused() const override { return paused; }
    void SetPaused(bool p) override
    {
        paused = p;
        ++pauseCalls;
    }

    TVector3<float> gravity{0.0f, 0.0f, 0.0f};
    float speed = 1.0f;
    bool paused = false;
    int pauseCalls = 0;
};

// Only VoxelData and RigidBody are limited to one per object, the same as
// the component classes say; an unknown name is not.
TEST_F(LuaSceneClassTest, OnePerObjectTypeNames)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"VoxelData", true}, {"RigidBody", true}, {"Camera", false}, {"Sky", false},
        {"Script", false},   {"Mesh", false},     {"Object", false}, {"NoSuchType", false},
    };
    auto shared = std::make_shared<ke::scene::Scene>("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    lua.Set("Scene", shared);
    for (const auto& [name, expected] : cases)
    {
        // The C++ function and the Lua member are asked for the same name, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(ke::scene::IsOnePerObjectTypeName(name), expected) << name;
        EXPECT_EQ(Run("return Scene:IsComponentOnePerObject('" + name + "') and 'yes' or 'no'"),
                  expected ? "yes" : "no")
            << name;
    }
}

TEST_F(LuaSceneClassTest, SimulationPropertiesGoToTheInstalledSettings)
{
    auto shared = std::make_shared<ke::scene::Scene>("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    lua.Set("Scene", shared);
    // Reads a number from a chunk. The fallback of -100 lies outside every value expected below,
    // so a chunk without a result cannot pass by accident.
    const auto value = [this](const char* chunk) {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.values.empty() ? -100.0 : result.values.front().As<double>();
    };
    FakeSimulationSettings fake;
    ke::scene::InstallSimulationSettings(&fake);
    // No gravity reads 0, not -0.
    const double none = value("return Scene.gravity");
    EXPECT_EQ(none, 0.0);
    EXPECT_FALSE(std::signbit(none));
    // A positive gravity is stored pointing down, so 9.81 becomes y = -9.81. The speed is limited
    // to the range 0 to 5: 7 is stored as 5, and -1 further down as 0.
    Run("Scene.gravity = 9.81 Scene.simulationSpeed = 7 Scene.simulationPaused = true");
    EXPECT_FLOAT_EQ(fake.gravity.y, -9.81f);
    EXPECT_EQ(fake.gravity.x, 0.0f);
    EXPECT_EQ(fake.speed, 5.0f);
    EXPECT_TRUE(fake.paused);
    EXPECT_FLOAT_EQ(float(value("return Scene.gravity")), 9.81f);
    EXPECT_EQ(value("return Scene.simulationSpeed"), 5.0);
    EXPECT_EQ(value("return Scene.simulationPaused and 1 or 0"), 1.0);
    Run("Scene.simulationSpeed = -1");
    EXPECT_EQ(fake.speed, 0.0f);
    // The settings object is a local, so it is uninstalled before it goes out of scope, and the
    // properties fall back to the process record.
    ke::scene::InstallSimulationSettings(nullptr);

    // The process record again, untouched by the installed settings.
    EXPECT_FLOAT_EQ(float(value("return Scene.gravity")), 9.81f);
    // The installed settings were left paused, so reading 0 here shows that the pause went to them
    // alone.
    EXPECT_EQ(value("return Scene.simulationPaused and 1 or 0"), 0.0);
}
} // namespace
