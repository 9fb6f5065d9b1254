// The UI's Lua registration: the constants on both sides, the client's
// settings members, the calling convention and the documentation check.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/ConfigMapBasic.h"
#include "UILuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::test::UILuaFixture;

// Drives the UI manager from Lua chunks and checks the outcome either in what the chunk returns or
// in the C++ state behind it: the fields of ui, its style map and the user configuration. A style
// value set from Lua first lands in the map and raises its changed flag; ui->Update then carries
// it into fields such as rounding, so the tests call Update before they read those fields. Setters
// that should store nothing are caught by planting a different stored value first and finding it
// untouched.
class UILuaTest : public UILuaFixture
{
};

// One table row for the tests below, which mostly compare the chunk's returned string with the
// expected one.
struct Case
{
    const char* chunk;
    // One string may pin several facts: "Toggle66" is the name at index 6, then the constant's
    // value 6, then the list's length 6.
    const char* expected;
};

// Chunks that hold on either side.
const Case kConstants[] = {
    {"return UI.NoValue.typeStr", "UINoValue"},
    {"return tostring(UI.IsNoValue(UI.NoValue) == UI.NoValue)", "true"},
    {"return tostring(UI.IsNoValue(false)) .. tostring(UI.IsNoValue(nil)) .. tostring(UI.IsNoValue(0))",
     "falsefalsefalse"},
    {"return #UI.WidgetTypes .. ' ' .. UI.WidgetTypes[1] .. ' ' .. UI.WidgetTypes[12]", "12 Window ButtonPanel"},
    {"return #UI.PropertyNames .. ' ' .. UI.PropertyNames[84]", "84 showNoValue"},
    {"return UI.ButtonTypeName[6] .. UI.ButtonType.Toggle .. #UI.ButtonTypeList", "Toggle66"},
    {"return UI.WidgetEventName[17] .. ' ' .. UI.RelativeToList[2]", "OnValueCommit Window"},
    {"return UIButtonType.Toggle .. UISizeType.Ratio .. UIRelativeTo.Window .. WidgetEvent.OnPress", "6317"},
    {"return tostring(UIKey ~= nil and UIKeyDown ~= nil and UIKeyUp ~= nil and UISize ~= nil and Label ~= nil)",
     "true"},
};

TEST_F(UILuaTest, BothSidesHaveTheConstantsAndOnlyTheClientTheMembers)
{
    // The same constant chunks work on both sides because "UI" is the class table itself on the
    // server and the manager object on the client.
    for (const bool client : {true, false})
    {
        // Closes the old Lua state and opens a new one, so no global from the previous side can
        // make a check pass.
        Register(client);
        for (const Case& c : kConstants)
            EXPECT_EQ(Eval<std::string>(c.chunk), c.expected) << c.chunk << (client ? " (client)" : " (server)");
        EXPECT_EQ(Eval<std::string>("return type(UI.OpenWindow) .. ' ' .. type(UI.GetCfg)"),
                  client ? "function function" : "nil nil");
        // The call fails on both sides, but differently. On the server OpenWindow is nil and Lua
        // reports an attempt to call it; on the client the member runs and raises its own error
        // about the window name, so the text is not found.
        EXPECT_EQ(ErrorOf("UI:OpenWindow('x')").find("attempt to call") != std::string::npos, !client);
        // The class record is published by the client's form only.
        EXPECT_EQ(Eval<bool>("return docs.Classes.UI ~= nil"), client);
    }
}

TEST_F(UILuaTest, CallsWithoutTheManagerOrWithWrongNumbersAreRefused)
{
    const std::string missingSelf = "sol: received nil for 'self' argument (use ':' for accessing member functions, "
                                    "make sure member variables are preceeded by the actual object with '.' syntax)";
    // With a dot and no arguments nothing is passed as self, so the member is refused before it
    // can use the manager.
    EXPECT_EQ(ErrorOf("UI.GetUserScale()"), missingSelf);
    EXPECT_EQ(ErrorOf("UI.WindowByName()"), missingSelf);
    // The bad argument is at index 2 because the colon call puts the manager at index 1.
    EXPECT_NE(ErrorOf("UI:SetUserScale('big')").find("UI::SetUserScale: stack index 2, expected number"),
              std::string::npos);
    // The member takes a name and an optional type, so a third argument fits neither form.
    EXPECT_EQ(ErrorOf("UI:SetDragLabel('a', 'b', 'c')"),
              "sol: no matching function call takes this number of arguments and the specified types");
}

TEST_F(UILuaTest, UserScaleIsClampedAndAnUnchangedValueWritesNothing)
{
    // The scale is held within 0.1 to 10: 50 becomes 10 and 0 becomes 0.1. The low end is
    // formatted because a float 0.1 widened to a Lua number does not print as plain 0.1. The row
    // with 2 must stay last, since the checks after the loop start from that value.
    const Case cases[] = {{"UI:SetUserScale(50) return tostring(UI:GetUserScale())", "10.0"},
                          {"UI:SetUserScale(0) return string.format('%.2f', UI:GetUserScale())", "0.10"},
                          {"UI:SetUserScale(2) return tostring(UI:GetUserScale())", "2.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(Eval<std::string>(c.chunk), c.expected) << c.chunk;
    EXPECT_EQ(ke::GetUserConfig().Get<float>("UI/UserUIScale", 0), 2.0F);
    // The stored value now differs from the live scale of 2. Setting 2 again is no change, so the
    // planted 7 must survive.
    ke::GetUserConfig().Set<float>("UI/UserUIScale", 7);
    Run("UI:SetUserScale(2)");
    EXPECT_EQ(ke::GetUserConfig().Get<float>("UI/UserUIScale", 0), 7.0F);
}

TEST_F(UILuaTest, DisplayScaleSwitchIsStoredOnlyWhenItChanges)
{
    // The switch starts out on, so turning it on is no change and the planted false must stay.
    ke::GetUserConfig().Set<bool>("UI/UseDisplayScale", false);
    Run("UI:SetUseDisplayScale(true)");
    // The fallback passed to Get is the opposite of the expected value, so a missing key would
    // fail the check too.
    EXPECT_FALSE(ke::GetUserConfig().Get<bool>("UI/UseDisplayScale", true));
    Run("UI:SetUseDisplayScale(false)");
    EXPECT_FALSE(ui->GetUseDisplayScale());
    EXPECT_NE(ui->mPendingScale, 0.0F);
    // Same trick the other way round: the switch is already off, so the planted true must survive
    // a second switch-off.
    ke::GetUserConfig().Set<bool>("UI/UseDisplayScale", true);
    Run("UI:SetUseDisplayScale(false)");
    EXPECT_TRUE(ke::GetUserConfig().Get<bool>("UI/UseDisplayScale", false));
    EXPECT_EQ(Eval<bool>("return UI:GetUseDisplayScale()"), false);
}

TEST_F(UILuaTest, SafeAreaInsetsAreMeasuredFromEachEdge)
{
    ui->Update({400, 300});
    const char* insets = "local l, t, r, b = UI:GetSafeAreaInsets() return string.format('%g %g %g %g', l, t, r, b)";
    EXPECT_EQ(Eval<std::string>(insets), "0 0 0 0");
    // The area is given by its edges, while the member returns distances: the right edge 370 in a
    // width of 400 gives 30, the bottom edge 260 in a height of 300 gives 40.
    ui->SetSafeArea({10, 20, 400 - 30, 300 - 40});
    EXPECT_EQ(Eval<std::string>(insets), "10 20 30 40");
}

TEST_F(UILuaTest, StyleValuesAreReadSetAndReset)
{
    EXPECT_EQ(Eval<std::string>("return tostring(UI:GetCfg('nope'))"), "nil");
    EXPECT_EQ(Eval<double>("return UI:GetCfg('Rounding')"), 6.0);
    Run("UI:SetCfg('Rounding', 9)");
    EXPECT_TRUE(ui->mConfig.config.changed);
    ui->Update({400, 300});
    EXPECT_EQ(ui->mConfig.rounding, 9.0F);
    EXPECT_EQ(Eval<double>("return UI:GetCfgAll().Rounding"), 9.0);
    // An unknown name and a value of the wrong kind change nothing.
    Run("UI:SetCfg('nope', 1)");
    // The wrong type raises an error, and the 9 set earlier is still in the map afterwards.
    EXPECT_NE(ErrorOf("UI:SetCfg('Rounding', 'x')").find("not a numeric type"), std::string::npos);
    EXPECT_EQ(Eval<double>("return UI:GetCfg('Rounding')"), 9.0);
    // A number that is not finite would spread through every window's
    // layout; a colour component that is not one has no byte.
    ui->mConfig.config.changed = false;
    // These calls are ignored rather than refused with an error, so the flag, cleared just above,
    // is what shows that nothing was stored. In the Vec2 a single infinite component is enough to
    // drop the whole value.
    for (const char* chunk : {"UI:SetCfg('Rounding', 0 / 0)", "UI:SetCfg('Margin', Vec2(1, math.huge))",
                              "UI:SetCfg('WindowBg', Color(0 / 0, 0, 0, 1))"})
    {
        Run(chunk);
        EXPECT_FALSE(ui->mConfig.config.changed) << chunk;
    }
    // Another Update proves that no bad value was waiting in the map: rounding keeps its 9, margin
    // and windowBg their defaults.
    ui->Update({400, 300});
    EXPECT_EQ(ui->mConfig.rounding, 9.0F);
    EXPECT_EQ(ui->mConfig.margin, (TVector2<float>{3, 3}));
    EXPECT_EQ(ui->mConfig.windowBg, (ke::Colori{32, 42, 51, 255}));
    // Resetting brings back every style default and keeps names that are
    // no style keys.
    ke::KEAny tag;
    tag.Set(std::string("red"));
    ui->mConfig.config.values["Tag"] = tag;
    Run("UI:ResetCfg()");
    // Unlike SetCfg, a reset reaches the style fields without an Update, and it leaves the changed
    // flag down.
    EXPECT_EQ(ui->mConfig.rounding, 6.0F);
    EXPECT_EQ(Eval<double>("return UI:GetCfgAll().Rounding"), 6.0);
    EXPECT_TRUE(ui->mConfig.config.values.contains("Tag"));
    EXPECT_FALSE(ui->mConfig.config.changed);
}

// The base record's override map as the script object "cfg" of the class
// "UIConfig".
class UIConfigLuaTest : public UILuaFixture
{
protected:
    // The base SetUp must come first, since it creates both ui and the Lua state. "cfg" refers to
    // the map inside ui rather than to a copy, so sets made in Lua show up in ui->mConfig.config.
    // Clearing the flag lets each test see only its own changes.
    void SetUp() override
    {
        UILuaFixture::SetUp();
        ke::lua::StateView(lua.state->Lua()).Set("cfg", &ui->mConfig.config);
        ui->mConfig.config.changed = false;
    }
};

TEST_F(UIConfigLuaTest, ClassCarriesItsType)
{
    EXPECT_EQ(Eval<std::string>("return UIConfig.ketypestr .. ' ' .. UIConfig.ketype .. ' ' .. cfg.ketype"),
              "UIConfig 316 316");
}

TEST_F(UIConfigLuaTest, GetGivesPlainValuesOrTheDefault)
{
    // The rows share one Lua state and one map, so "Tag" outlives its row. Tables compare by
    // identity, so the second row shows that the default comes back as the same table. In the last
    // row the integer 7 stays an integer and gives "integer7".
    const Case cases[] = {
        {"return tostring(cfg:Get('nope'))", "nil"},
        {"local d = {} return tostring(cfg:Get('nope', d) == d)", "true"},
        {"return tostring(cfg:Get('Rounding', 'unused'))", "6.0"},
        {"local m = cfg:Get('Margin') return m.x .. ' ' .. m.y", "3.0 3.0"},
        {"cfg:Set('Tag', 'red') return cfg:Get('Tag') .. ' ' .. cfg:Get('Tag', 'blue')", "red red"},
        // A later value replaces the old one, whatever its type.
        {"cfg:Set('Tag', 'red') cfg:Set('Tag', 7) return math.type(cfg:Get('Tag')) .. cfg:Get('Tag')", "integer7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval<std::string>(c.chunk), c.expected) << c.chunk;
}

TEST_F(UIConfigLuaTest, SetStoresItsOwnTypeAndMarksTheMapChanged)
{
    // The map itself accepts a string under a style key, where UI:SetCfg raises an error for the
    // same value.
    Run("cfg:Set('Rounding', 'x')");
    EXPECT_TRUE(ui->mConfig.config.changed);
    EXPECT_EQ(ui->mConfig.config.values.at("Rounding").GetType(), ke::CoreTypeId::String);
    // The style takes only values of the key's own type from the map.
    ui->Update({400, 300});
    // Update lowers the flag even though it skipped the mistyped entry, so rounding stays at its
    // default of 6.
    EXPECT_FALSE(ui->mConfig.config.changed);
    EXPECT_EQ(ui->mConfig.rounding, 6.0F);

    Run("cfg:Set('Rounding', 2.5)");
    ui->Update({400, 300});
    EXPECT_EQ(ui->mConfig.rounding, 2.5F);
}

TEST_F(UIConfigLuaTest, ValueWithoutATypeIsRefused)
{
    // Taken before the call to show that the refusal comes before anything is inserted or the flag
    // is raised.
    const size_t count = ui->mConfig.config.values.size();
    EXPECT_NE(ErrorOf("cfg:Set('Fn', function() end)").find("Invalid value type"), std::string::npos);
    EXPECT_EQ(ui->mConfig.config.values.size(), count);
    EXPECT_FALSE(ui->mConfig.config.changed);
}

TEST_F(UIConfigLuaTest, GetAllWrapsEveryValueAsAnAnyVar)
{
    Run("cfg:Set('Tag', 'red')");
    const std::string all = "local n, kinds = 0, {} "
                            "for name, v in pairs(cfg:GetAll()) do n = n + 1 kinds[name] = v.ketypestr end "
                            "local t = cfg:GetAll() "
                            "return n .. ' ' .. kinds.Tag .. ' ' .. kinds.Margin .. ' ' .. t.Tag.value .. ' ' .. "
                            "t.Rounding.valueType";
    EXPECT_EQ(Eval<std::string>(all), std::to_string(ui->mConfig.config.values.size()) + " AnyVar AnyVar red float");
    // Saving an untouched style fills its own map with the style keys, which gives the count to
    // expect without writing a number here; the extra one is "Tag".
    ke::ui::StyleConfig fresh;
    fresh.SaveToConfig();
    EXPECT_EQ(ui->mConfig.config.values.size(), fresh.config.values.size() + 1) << "every style key and the new name";
    // The table holds copies: changing one does not reach the map.
    Run("cfg:GetAll().Tag.value = 'blue'");
    EXPECT_EQ(Eval<std::string>("return cfg:Get('Tag')"), "red");
}

TEST_F(UILuaTest, DragLabelRedrawSwitchesAndGlyphs)
{
    Run("UI:SetDragLabel('Stone', 'Material')");
    EXPECT_EQ(ui->mDragType, "Material");
    // Leaving the type out clears the "Material" of the previous call instead of keeping it, and
    // an explicit nil acts the same.
    Run("UI:SetDragLabel('Rock')");
    EXPECT_EQ(ui->mDragName, "Rock");
    EXPECT_EQ(ui->mDragType, "");
    Run("UI:SetDragLabel('Sand', nil)");
    EXPECT_EQ(ui->mDragType, "");
    Run("UI.alwaysRedraw = true UI.useFrameBuffers = true");
    EXPECT_TRUE(ui->mAlwaysRedraw);
    EXPECT_TRUE(ui->mUseFrameBuffers);
    EXPECT_EQ(Eval<int>("return #UI:GetUIGlyphs()"), 0);
    ui->AddWindow("Stats");
    // One row per window with nine columns, the window's name first.
    EXPECT_EQ(Eval<std::string>("local rows = UI:GetUIStats() return #rows .. ' ' .. #rows[1] .. ' ' .. rows[1][1]"),
              "1 9 Stats");
}

TEST_F(UILuaTest, ValueWidgetsTakeTheNoValueMarkerAndKeepTheirValue)
{
    ke::ui::Window* window = ui->AddWindow("W");
    // The chunks name the window as the parent, so it has to be a global. The widget w is global
    // as well, because each Run is a chunk of its own and a local would be gone by the next one.
    ke::lua::StateView(lua.state->Lua()).Set("W", window->GetSelfIntoLuaObj(lua.state->Lua()));
    // Each row: the widget made, a value, and that value read back.
    const Case cases[] = {
        {"w = UI:AddButton(W) w.buttonType = 'Toggle' w.value = true", "true"},
        {"w = UI:AddCheckbox(W) w.value = true", "true"},
        {"w = UI:AddInputbox(W) w.value = 'abc'", "abc"},
    };
    for (const Case& c : cases)
    {
        Run(c.chunk);
        // The marker only raises showNoValue; the value underneath is kept, so the input box still
        // reads "abc".
        Run("w.value = UI.NoValue");
        EXPECT_EQ(Eval<std::string>("return tostring(w.showNoValue) .. ' ' .. tostring(w.value)"),
                  std::string("true ") + c.expected)
            << c.chunk;
        // Assigning any real value lowers the flag, even one equal to the value already held.
        Run("w.value = w.value");
        EXPECT_EQ(Eval<bool>("return w.showNoValue"), false) << c.chunk;
    }
    // A panel's texture follows the same rule, and there nil counts as a real value that lowers
    // the flag.
    Run("p = UI:AddPanel(W) p.texture = UI.NoValue");
    EXPECT_EQ(Eval<bool>("return p.showNoValue"), true);
    Run("p.texture = nil");
    EXPECT_EQ(Eval<bool>("return p.showNoValue"), false);
}
} // namespace
