// The core Lua registration of a state. The real type registration runs in a
// fresh child process per test (other tests of this binary register some of
// the same ids for themselves).

#include "Core/Lua/LuaRegCore.h"

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/KEType/FreshProcess.h"
#include "Core/Script/LuaStateFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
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

TEST_F(LuaRegCoreTest, MarkerValuesGoToLuaAsUserdataOfTheirClassAndComeBackByTheirRules)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses();
        if (HasFailure())
            return;
        namespace Id = ke::CoreTypeId;
        lua_State* L = lua.state->Lua();
        std::map<KEType, ke::lua::Reference> pushed;
        for (KEType id : {Id::LuaTable, Id::LuaTableRef, Id::LuaNil})
        {
            const std::string name = KETypeToName(id);
            SCOPED_TRACE(name);
            ke::KEAny marker;
            ASSERT_TRUE(marker.Create(id));
            const int top = lua_gettop(L);
            const ke::lua::Reference value = marker.ToLuaObj(L);
            EXPECT_EQ(lua_gettop(L), top);
            EXPECT_EQ(value.Type(), LUA_TUSERDATA);
            lua.state->Set("m", value);
            EXPECT_EQ(Eval("getmetatable(m).ketypestr"), name);
            EXPECT_EQ(Eval("m.ketype"), std::to_string(id));
            // Scripts only receive markers: the class is no global.
            EXPECT_EQ(Eval(name), "nil");
            pushed[id] = value;
        }

        // Every marker userdata reads as a LuaTable (any userdata does),
        // only its own as a LuaTableRef, none as a LuaNil (only nil does).
        struct Case
        {
            KEType value;
            KEType as;
            bool accepted;
        };
        const Case cases[] = {
            {Id::LuaTable, Id::LuaTable, true},      {Id::LuaTableRef, Id::LuaTable, true},
            {Id::LuaNil, Id::LuaTable, true},        {Id::LuaTable, Id::LuaTableRef, false},
            {Id::LuaTableRef, Id::LuaTableRef, true}, {Id::LuaNil, Id::LuaTableRef, false},
            {Id::LuaTable, Id::LuaNil, false},       {Id::LuaTableRef, Id::LuaNil, false},
            {Id::LuaNil, Id::LuaNil, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(KETypeToName(c.value)) + " as " + KETypeToName(c.as));
            const KETypeInfo& info = *KETypeGetInfo(c.as);
            const int top = lua_gettop(L);
            void* out = nullptr;
            EXPECT_EQ(info.FromLua(out, pushed[c.value]), c.accepted);
            EXPECT_EQ(out != nullptr, c.accepted);
            EXPECT_EQ(lua_gettop(L), top);
            info.Destroy(out);
        }
        EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl for LuaNil"));

        // Read back by the type the userdata names.
        for (KEType id : {Id::LuaTable, Id::LuaTableRef})
        {
            ke::KEAny back;
            EXPECT_TRUE(back.FromLuaObj(pushed[id]));
            EXPECT_EQ(back.GetType(), id);
        }
        ke::KEAny nil;
        EXPECT_FALSE(nil.FromLuaObj(pushed[Id::LuaNil]));
        EXPECT_TRUE(nil.IsEmpty());
    });
}

// The value types without a script class still reach scripts, as a
// userdata that carries only their type, and come back unchanged.
TEST_F(LuaRegCoreTest, ValuesWithoutAScriptClassGoToLuaAsUserdataOfTheirType)
{
    RunInFreshProcess([this] {
        OpenWithCoreClasses();
        if (HasFailure())
            return;
        namespace Id = ke::CoreTypeId;
        lua_State* L = lua.state->Lua();
        for (KEType id : {Id::Vec2d, Id::Vec2ui, Id::Vec2b, Id::Vec3d, Id::Vec3ui, Id::Vec3b, Id::Vec4d, Id::Vec4ui,
                          Id::Vec4b, Id::Mat3d, Id::Mat3x4f, Id::Mat3x4d, Id::Mat4d, Id::Colori, Id::ColorHSL,
                          Id::Guid})
        {
            const std::string name = KETypeToName(id);
            SCOPED_TRACE(name);
            ke::KEAny value;
            ASSERT_TRUE(value.Create(id));
            // One byte changed, so that the way back shows a copy of it.
            static_cast<uint8_t*>(value.GetObject())[0] = 1;
            const int top = lua_gettop(L);
            const ke::lua::Reference pushed = value.ToLuaObj(L);
            EXPECT_EQ(lua_gettop(L), top);
            ASSERT_EQ(pushed.Type(), LUA_TUSERDATA);
            lua.state->Set("m", pushed);
            EXPECT_EQ(Eval("m.ketype"), std::to_string(id));
            EXPECT_EQ(Eval("getmetatable(m).ketypestr"), name);
            EXPECT_EQ(Eval(name), "nil");

            ke::KEAny back;
            ASSERT_TRUE(back.FromLuaObj(pushed));
            ASSERT_EQ(back.GetType(), id);
            EXPECT_EQ(static_cast<const uint8_t*>(back.GetObject())[0], 1);
        }
        EXPECT_FALSE(Logged("class not bound"));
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
