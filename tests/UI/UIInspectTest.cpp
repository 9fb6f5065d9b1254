/*
 * Checks the two inspection lists that the UI manager builds for whatever is hovered, one for the
 * frame and one for the widget, from C++ and through Lua. Each list is flat, a name followed by
 * its value, so the tests take it apart with Keys and ValueOf. SetUp lays the tree out once, and a
 * test then writes the hover fields itself before it asks for a list. The bool argument moves the
 * description from the hovered item to its parent.
 */
#include "UI/UI.h"

#include "UI/UIEditorLua.h"
#include "UI/UITestFont.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ui_inspect_test
{
constexpr TVector2<float> kScreen{800, 600};

// Expected values are compared as text, so they need the same six decimals: 1 becomes "1.000000".
// The longest finite float takes 47 characters, which fits the buffer.
std::string PrintfFloat(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// A laid-out window holding a panel "Box" with the label "name"; the
// manager is bound as the Lua global "ui" with the tool members.
class UIInspectTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        // The base must run first: the manager, the window and the Lua state used below come from
        // it.
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        box = Add<ke::test::LuaTestPanel>(*window, "Box");
        label = Add<ke::ui::Label>(*box, "name");
        label->SetText("Hello");
        // Runs after the whole tree is built, so the frames hold layout results when a test reads
        // them.
        ui->Update(kScreen);
        const ke::lua::StateView state(lua.state->Lua());
        auto type = LuaRegisterTypedClass<ke::ui::UI>(state, "UITools");
        ke::ui::BindUIEditorMembers(type);
        // Push leaves the manager on the Lua stack; lua_setglobal pops it and gives it its name.
        ke::lua::Push(lua.state->Lua(), ui.get());
        lua_setglobal(lua.state->Lua(), "ui");
    }

    // Sets frame and widget together, since the two lists start from different fields.
    void HoverLabel()
    {
        ui->mHoveredFrame = &label->mFrame;
        ui->mHoveredWidget = label;
    }

    // Repeated names stay in the result, in order, so a comparison also pins how many rows share a
    // name.
    static std::vector<std::string> Keys(const std::vector<std::string>& list)
    {
        std::vector<std::string> keys;
        for (size_t i = 0; i < list.size(); i += 2)
            keys.push_back(list[i]);
        return keys;
    }

    static std::string ValueOf(const std::vector<std::string>& list, const std::string& key)
    {
        for (size_t i = 0; i + 1 < list.size(); i += 2)
            if (list[i] == key)
                return list[i + 1];
        return "<none>";
    }

    // Constructed with the fixture, hence before SetUp lays out the label's text.
    ke::test::UITestFont font;
    ke::test::LuaTestPanel* box = nullptr;
    ke::ui::Label* label = nullptr;
};

TEST_F(UIInspectTest, FrameInfoListsTheLayoutInputsAndResults)
{
    HoverLabel();
    const std::vector<std::string> info = ui->DebugFrameInfo(false);
    // The whole vector is compared: a row added, dropped or moved in the list must be changed here
    // too.
    EXPECT_EQ(Keys(info),
              (std::vector<std::string>{"Hovered Frame", "Focused Frame", "Widget", "Visible", "EndLine", "Children",
                                        "Text", "PosType", "Pos", "SizeTypeX", "SizeTypeY", "Size", "MarginType",
                                        "Margin", "PaddingType", "Padding", "Gap", "AlignItems", "AlignSelf",
                                        "JustifyContent", "BGColor", "BorderColor", "FrameColor", "GlyphName",
                                        "PosPx", "SizePx", "SizeInPx", "SizeOutPx", "MarginPx", "PaddingPx", "Rect",
                                        "ContentSize", "Cursor", "NextLineY"}));
    const auto& r = label->mFrame.rect;
    EXPECT_EQ(ValueOf(info, "Rect"), PrintfFloat(r[0]) + ", " + PrintfFloat(r[1]) + ", " + PrintfFloat(r[2]) + ", " +
                                         PrintfFloat(r[3]));
    EXPECT_EQ(ValueOf(info, "NextLineY"), PrintfFloat(label->mFrame.nextLineY));
    EXPECT_EQ(ValueOf(info, "Widget"), "Label");
    EXPECT_EQ(ValueOf(info, "Text"), "Hello");
    EXPECT_EQ(ValueOf(info, "Focused Frame"), "0");
    EXPECT_EQ(ValueOf(info, "SizeTypeX"), "ByContent");
    EXPECT_EQ(ValueOf(info, "BGColor"), "0,0,0,0");

    // With Shift the parent frame, which has a glyph and no text.
    const std::vector<std::string> parent = ui->DebugFrameInfo(true);
    // This row keeps naming the hovered frame even while the other rows describe its parent.
    EXPECT_EQ(ValueOf(parent, "Hovered Frame"), ValueOf(info, "Hovered Frame"));
    EXPECT_EQ(ValueOf(parent, "Text"), "<none>");
    // Its children are the frames it lays out and draws: the label's.
    EXPECT_EQ(ValueOf(parent, "Children"), "1");

    // The focused frame is the one that has the focus, which need not be
    // the focused widget's own frame.
    ui->SetFocus(label, &box->mFrame);
    // A frame is identified by its address in decimal, which is why no focus reads "0" above.
    EXPECT_EQ(ValueOf(ui->DebugFrameInfo(false), "Focused Frame"),
              std::to_string(reinterpret_cast<uintptr_t>(&box->mFrame)));
    ui->SetFocus(nullptr, nullptr);

    // A root frame has no parent: Shift describes the frame itself.
    ui->mHoveredFrame = &window->mFrame;
    EXPECT_EQ(ui->DebugFrameInfo(true), ui->DebugFrameInfo(false));
}

TEST_F(UIInspectTest, WidgetInfoShowsFlagsParentAndBindings)
{
    HoverLabel();
    label->mEvents = {{ke::ui::WidgetEvent::OnPress, "PressName"}, {ke::ui::WidgetEvent::OnHover, "Glow"}};
    label->mIntVar = -7;
    // The function must be a global before the next line can fetch a reference to it.
    Run("function f() end");
    label->SetEventEx(ke::ui::WidgetEvent::OnFocus, Eval<ke::lua::Reference>("return f"));
    const std::vector<std::string> info = ui->DebugWidgetInfo(false);
    EXPECT_EQ(Keys(info), (std::vector<std::string>{"Name", "ID", "Visible", "Enabled", "Selected", "Hovered",
                                                    "Focused", "ShowNoValue", "BgFrame", "FontSize", "Children",
                                                    "Save", "IntVar", "ParentWidget", "Event", "Event", "EventEx"}));
    EXPECT_EQ(ValueOf(info, "Name"), "name");
    EXPECT_EQ(ValueOf(info, "ID"), std::to_string(label->mId));
    EXPECT_EQ(ValueOf(info, "Hovered"), "true");
    EXPECT_EQ(ValueOf(info, "FontSize"), "1.000000");
    EXPECT_EQ(ValueOf(info, "IntVar"), "-7");
    EXPECT_EQ(ValueOf(info, "ParentWidget"), "Panel 'Box'");
    // The list ends with three name and value pairs. Of its 34 entries, index 29 is the first
    // Event value, 31 the second and 33 the EventEx value.
    EXPECT_EQ(info[info.size() - 5], "OnPress -> PressName");
    EXPECT_EQ(info[info.size() - 3], "OnHover -> Glow");
    EXPECT_EQ(info.back(), "OnFocus -> [fn]");

    box->mName.clear();
    const std::vector<std::string> parent = ui->DebugWidgetInfo(true);
    EXPECT_EQ(ValueOf(parent, "Name"), "");
    EXPECT_EQ(ValueOf(parent, "Hovered"), "false");
    EXPECT_EQ(ValueOf(parent, "ParentWidget"), "Window");
}

TEST_F(UIInspectTest, NothingHoveredGivesEmptyListsAndTheSwitchKeepsItsValue)
{
    // With nothing hovered there is no parent to move to either, so both values of the switch must
    // give an empty list.
    for (const bool shift : {false, true})
    {
        EXPECT_TRUE(ui->DebugFrameInfo(shift).empty());
        EXPECT_TRUE(ui->DebugWidgetInfo(shift).empty());
    }
    // From Lua the argument may be left out, and a number with a surplus argument is accepted as
    // well.
    EXPECT_EQ(Eval<int>("return #ui:DebugFrameInfo() + #ui:DebugWidgetInfo(1, 2)"), 0);
    HoverLabel();
    // Lua counts from 1, so t[1] is the first name and t[2] its value.
    EXPECT_EQ(Eval<std::string>("local t = ui:DebugWidgetInfo() return t[1] .. '=' .. t[2]"), "Name=name");
    EXPECT_FALSE(Eval<bool>("return ui:GetDebugFrame()"));
    Run("ui:SetDebugFrame(true)");
    EXPECT_TRUE(Eval<bool>("return ui:GetDebugFrame()"));
    // The C++ field is read too, to show that the Lua setter changed the manager's own state.
    EXPECT_TRUE(ui->mDebugFrame);
}
} // namespace ui_inspect_test
