// The core Lua registration of a state. The real type registration runs in a
// fresh child process per test (other tests of this binary register some of
// the same ids for themselves).

#include "Core/Lua/LuaRegCore.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/KEType/FreshProcess.h"
#include "Core/Script/LuaStateFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::RunInFreshProcess;

class LuaRegCoreTest : public ke::test::LuaStateFixture
{
protected:
    // The opening order of a side: types, state, classes, error handler.
    // The documentation's type check (LuaDocEnd) is left out: the core
    // classes refer to classes of later registrations (Random to Box).
    void OpenWithCoreClasses(bool client = false)
    {
        RegisterCoreTypes();
        ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(lua, client);
        ASSERT_TRUE(lua.InitLua());
    }

    std::string Eval(const std::string& code)
    {
        std::string error;
        ke::LuaResult result = lua.DoScript("return " + code, error);
        EXPECT_EQ(error, "") << code;
        return result.values.empty() ? "(none)" : lua.LuaToString(result.values.front());
    }
};

TEST_F(LuaRegCoreTest, TheClassesAndEnumTablesExist)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses();
        if (HasFailure())
            return;
        for (const char* name : {"Vec2", "Vec2i", "Vec3", "Vec3i", "Vec4", "Vec4i", "Mat3", "Mat4", "Quat", "Random",
                                 "Rect", "Recti", "Range", "Rangei", "Color", "CommandLine", "ServerObject",
                                 "ServerComponent", "AnyVar", "Image", "Asset", "AssetLink"})
            EXPECT_NE(Eval(name), "nil") << name;
        EXPECT_EQ(Eval("Vec3.ketype"), "109");
        EXPECT_EQ(Eval("Vec3.ketypestr"), "Vec3");
        EXPECT_EQ(Eval("Image.ketype .. Asset.ketype .. AssetLink.ketype"), "130119136");
        // Calling the Asset class makes a link (AssetLink is registered after it).
        EXPECT_EQ(Eval("tostring(Asset('AudioFile'))"), "AssetLink(AudioFile)");
        EXPECT_EQ(Eval("PixelFormat.DXT1"), "26");
        EXPECT_EQ(Eval("VRControllerButton.Grip"), "64");
        EXPECT_EQ(Eval("GamepadButton.Misc6"), "25");
        EXPECT_EQ(Eval("GamepadAxis.RightTrigger"), "5");
        EXPECT_EQ(Eval("System.Linux"), "2");
        EXPECT_EQ(Eval("CpuArch.Arm64"), "4");
        EXPECT_EQ(Eval("DisplayMode.Borderless"), "1");
        EXPECT_EQ(Eval("Space.World .. Side.Right .. Device.Quest"), "111");
        // Registered, but not published to scripts.
        EXPECT_EQ(Eval("CoreMessageLevel"), "nil");
        // A server state has no Input class.
        EXPECT_EQ(Eval("Input"), "nil");
    });
}

TEST_F(LuaRegCoreTest, AClientStateHasTheInputClass)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses(true);
        if (HasFailure())
            return;
        EXPECT_EQ(Eval("Input.ketype"), "125");
    });
}

TEST_F(LuaRegCoreTest, TheTimeTableIsDocumented)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses();
        if (HasFailure())
            return;
        const ke::lua::Table bindings = ke::LuaDocClass::GetBindingsTable(*lua.state);
        lua.state->Set("bindings", bindings);
        EXPECT_EQ(Eval("#bindings.Classes.Time.properties"), "17");
        EXPECT_EQ(Eval("bindings.Classes.Time.properties[8].name"), "timeScale");
        EXPECT_EQ(Eval("bindings.Classes.Time.properties[8].readonly"), "false");
        EXPECT_EQ(Eval("bindings.Classes.Time.properties[17].name"), "fps");
        EXPECT_EQ(Eval("bindings.Classes.Time.properties[17].readonly"), "true");
        EXPECT_EQ(Eval("bindings.Classes.Time.onClient and bindings.Classes.Time.onServer"), "true");
        EXPECT_EQ(Eval("bindings.Enums.PixelFormat.DXT1"), "26");
        EXPECT_EQ(Eval("bindings.Enums.CoreMessageLevel"), "nil");
    });
}

TEST_F(LuaRegCoreTest, ASecondRegistrationFailsAtItsFirstClassAndTheStateGoesOn)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses();
        if (HasFailure())
            return;
        try
        {
            ke::LuaReg_Core(lua, true);
            ADD_FAILURE() << "no throw";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "LuaBindClass: class already registered: Vec2");
        }
        EXPECT_EQ(Eval("Vec3(1, 2, 3).y"), "2.0");
    });
}

TEST_F(LuaRegCoreTest, AClosedStateIsRefused)
{
    EXPECT_THROW(ke::LuaReg_Core(lua, false), std::runtime_error);
}
} // namespace
