/*
 * Checks the name and number tables that the UI enums publish to Lua, and the conversions that
 * turn script values back into enum numbers. The fixture registers the tables in its own Lua state
 * while the documentation is being recorded, then adds one function to read that documentation and
 * one that passes its argument through ButtonTypeFromLua. The tests mostly run short Lua snippets
 * and compare the returned string, and call the C++ name tables directly where no script is
 * needed.
 */
#include "UI/UIEnums.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace
{
using ke::test::ThrownMessage;

class UIEnumsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::LuaDocClass::LuaDocBegin();
        luaL_openlibs(state.Lua());
        ke::LuaDocClass ui("UI");
        // The tables go into ui first and PushToLua hands it to the state afterwards, all between
        // LuaDocBegin and LuaDocEnd.
        ke::ui::LuaRegEnumTables(state, &ui);
        ui.PushToLua(state);
        ke::LuaDocClass::LuaDocEnd();
        state.SetFunction("GetKELuaBindings", [this] { return ke::LuaDocClass::GetBindingsTable(state); });
        // What a Button's setter does with its argument.
        state.SetFunction("SetButtonType", [](const ke::lua::Object& value) {
            // The cast gives Lua a plain integer, which tostring prints as digits. "Button" is the
            // class name that appears in the error for an unknown type.
            return static_cast<int64_t>(ke::ui::ButtonTypeFromLua(value, "Button"));
        });
    }
    void TearDown() override
    {
        // Runs while the Lua state is still alive: state is a member and is destroyed only after
        // TearDown has returned.
        ke::LuaDocClass::LuaDocBegin();
        LoggerFixture::TearDown();
    }

    // Folds each outcome into one string: "error: " and the first line of the message on failure,
    // an empty string when the script returns nothing, otherwise the first returned value. Further
    // values are ignored, so the scripts join what they want checked.
    std::string Run(const std::string& code)
    {
        const ke::lua::ProtectedResult result = state.Run(code);
        if (!result)
            return "error: " + result.error.substr(0, result.error.find('\n'));
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }

    ke::lua::State state;
};

TEST_F(UIEnumsTest, ScriptsSeeThePublishedTables)
{
    // Numbers index the Name tables directly, so ButtonTypeName[0] is nil, while the List tables
    // are Lua arrays counted from 1. Joined results are several lookups in a row: "332" is 3 for
    // Ratio, 3 for Stretch and 2 for Override.
    const std::pair<const char*, const char*> cases[] = {
        {"return tostring(UI.ButtonType.Gray)", "1"},
        {"return tostring(UI.ButtonTypeName[0])", "nil"},
        {"return UI.ButtonTypeList[1]", "Gray"},
        {"return tostring(#UI.ButtonTypeList)", "6"},
        {"return tostring(UI.WidgetEvent.OnDragEnd) .. ' ' .. UI.WidgetEventName[15]", "14 OnDragLeave"},
        {"return tostring(#UI.PropertyNames) .. ' ' .. UI.PropertyNames[1] .. ' ' .. UI.PropertyNames[84]",
         "84 name showNoValue"},
        {"return tostring(#UI.WidgetTypes) .. ' ' .. UI.WidgetTypes[12]", "12 ButtonPanel"},
        {"return table.concat(UI.TextureScaleModeList, ',')", "Stretch,Fit,FitWidth,FitHeight,FrameStretch"},
        {"return tostring(UI.TextureScaleMode) .. tostring(UI.TextureScaleModeName)", "nilnil"},
        {"return table.concat(UI.PosTypeList, ',') .. ' ' .. tostring(UI.PosType.Percent)", "Inline,Fixed,Percent 2"},
        {"return tostring(UI.SizeType.Ratio) .. tostring(UI.TextAlign.Stretch) .. tostring(UI.PropertyMode.Override)",
         "332"},
        {"return UI.InputTypeList[3] .. UI.SliderTypeList[2] .. UI.LabelTypeList[2] .. UI.RelativeToList[2]",
         "FloatTransparentLabelWindow"},
        {"return tostring(UI.ButtonType.gray)", "nil"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(Run(code), expected) << code;
}

TEST_F(UIEnumsTest, SettersTakeNamesOrNumbersAndNameTheUnknown)
{
    EXPECT_EQ(Run("return tostring(SetButtonType(6))"), "6");
    EXPECT_EQ(Run("return tostring(SetButtonType('Toggle'))"), "6");
    EXPECT_THAT(Run("return SetButtonType('toggle')"),
                ::testing::HasSubstr("Button::SetButtonType - invalid type: toggle"));

    EXPECT_EQ(ke::ui::RequireValue(ke::ui::kJustifyContentNames, "space-between", "x"), 3);
    EXPECT_EQ(ThrownMessage([] { ke::ui::RequireValue(ke::ui::kAlignItemsNames, "Center", "Widget: invalid alignItems: "); }),
              "Widget: invalid alignItems: Center");
    // The final false leaves the rejected name out of the message; by default it is appended to
    // the given text, as in the case above.
    EXPECT_EQ(ThrownMessage([] {
                  ke::ui::RequireValue(ke::ui::kWidgetEventNames, "OnTap", "Widget:SetEvent: invalid event type", false);
              }),
              "Widget:SetEvent: invalid event type");
    EXPECT_EQ(ke::ui::kCheckboxTypeNames.ValueOf("Switch"), 1);
    EXPECT_EQ(*ke::ui::kTextureScaleModeNames.NameOf(4), "FrameStretch");
    // NameOf returns a pointer, null for a number without a name, so it may be dereferenced only
    // for a known number.
    EXPECT_EQ(ke::ui::kButtonTypeNames.NameOf(0), nullptr);
    EXPECT_FALSE(ke::ui::kLabelTypeNames.ValueOf("Label")); // published by value only
}

// Any number gives a byte: its integer value's low byte, a float truncated
// first; NaN and the infinities, which have no integer value, are no fault.
TEST_F(UIEnumsTest, AButtonTypeNumberOfAnySizeGivesItsLowByte)
{
    // 258 is 256 + 2 and gives 2; -1.5 truncates to -1, whose low byte is 255. Values too large
    // for 64 bits behave as if held at the nearest limit: the largest integer ends in byte 255,
    // the smallest in 0.
    const std::pair<const char*, const char*> cases[] = {
        {"6", "6"},           {"2.9", "2"},        {"258", "2"},   {"-1", "255"},
        {"math.huge", "255"}, {"-math.huge", "0"}, {"0/0", "0"},   {"math.mininteger", "0"},
        {"2^53", "0"},    {"-1.5", "255"},     {"1e300", "255"},
    };
    for (const auto& [number, expected] : cases)
        EXPECT_EQ(Run(std::string("return tostring(SetButtonType(") + number + "))"), expected) << number;
}

TEST_F(UIEnumsTest, TheUIDocumentationHoldsEachTableButRelativeTo)
{
    const std::string code = R"(
        local lines = {}
        for _, p in ipairs(GetKELuaBindings().Classes.UI.properties) do
            lines[#lines + 1] = p.name .. ' : ' .. p.type .. ' : ' .. tostring(p.readonly)
        end
        return table.concat(lines, '\n'))";
    const std::string text = Run(code);
    EXPECT_THAT(text, ::testing::HasSubstr("WidgetTypes : table : true"));
    EXPECT_THAT(text, ::testing::HasSubstr("ButtonTypeName : table<int,string> : true"));
    EXPECT_THAT(text, ::testing::HasSubstr("TextureScaleModeList : table : true"));
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("RelativeTo")));
    // Newlines stand only between the joined lines, so 18 of them mean 19 documented properties. A
    // table added or removed changes this count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 18);
}
} // namespace
