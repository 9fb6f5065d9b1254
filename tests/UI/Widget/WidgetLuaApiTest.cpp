/*
 * Checks the widget members that Lua sees: their documentation record, what they store and read
 * back, the errors they raise, and the C++ state behind them. The fixture builds a window with a
 * nested panel and an input group and publishes most of the widgets as globals. Most tests pass a
 * chunk to Values, which returns the results as one string or the first line of the error, so a
 * case is just a pair of strings. The others change widgets through Lua or C++ and then look at
 * the events, frames, text and layout flag directly.
 */
#include "UI/Widget/WidgetLuaApi.h"

#include "Support/Thrown.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::test::LuaTestButtonPanel;
using ke::test::LuaTestGroup;
using ke::test::LuaTestLabel;
using ke::test::LuaTestPanel;

// A window holding a panel (with a label and a grandchild label) and a
// vector box with a hidden field; each is a global of its name in Lua.
class WidgetLuaApiTest : public ke::test::WidgetLuaFixture
{
protected:
    // The group's field is not published, so scripts reach it through WidgetByName.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        panel = Add<LuaTestPanel>(*window, "panel");
        label = Add<LuaTestLabel>(*panel, "label");
        inner = Add<LuaTestPanel>(*panel, "inner");
        deep = Add<LuaTestLabel>(*inner, "deep");
        group = Add<LuaTestGroup>(*window, "group");
        Add<LuaTestLabel>(*group, "field");
        // The window has an empty name and so gets the global "win". That name exists in Lua
        // alone, which is why win:WidgetByName('win') finds nothing.
        for (ke::ui::Widget* w : std::vector<ke::ui::Widget*>{window.get(), panel, label, inner, deep, group})
            Expose(w->mName.empty() ? "win" : w->mName, *w);
    }

    // Takes the name apart from the widget, because a global may differ from mName, as with the
    // window.
    void Expose(const std::string& name, ke::ui::Widget& widget)
    {
        ke::lua::StateView(lua.state->Lua()).Set(name, widget.GetSelfIntoLuaObj(lua.state->Lua()));
    }

    // Each chunk's values joined by spaces, or its error message.
    std::string Values(const std::string& code)
    {
        std::string error;
        const ke::LuaResult result = lua.DoScript(code, error);
        // Keeps the first line and drops what follows, such as a stack trace; without a newline,
        // find gives npos and substr keeps the whole message.
        if (!error.empty())
            return "error: " + error.substr(0, error.find('\n'));
        // The space goes in only when text already holds something, so an empty first value leaves
        // no mark. The onPress case in MembersReadBackWhatTheyStore puts brackets around its value
        // for that reason.
        std::string text;
        for (const ke::lua::Reference& value : result.values)
            text += (text.empty() ? "" : " ") + lua.LuaToString(value);
        return text;
    }

    LuaTestPanel* panel = nullptr;
    LuaTestLabel* label = nullptr;
    LuaTestPanel* inner = nullptr;
    LuaTestLabel* deep = nullptr;
    LuaTestGroup* group = nullptr;
};

// The documentation table in Lua, the C++ member list and the record from AddLuaDocs must agree.
// Adding or removing a member means changing 110 in both places, and a new member at either end
// also changes the name checks.
TEST_F(WidgetLuaApiTest, TheClassesRecordListsEveryMemberInOrder)
{
    EXPECT_EQ(Eval<int64_t>("return #docs.Classes.Widget.properties"), 110);
    const std::string names = Eval<std::string>(R"(
        local out = {}
        for i, p in ipairs(docs.Classes.Widget.properties) do out[i] = p.name end
        return table.concat(out, ' '))");
    // Sixty characters end in the middle of hasChildren, so the text stops at "hasChi".
    EXPECT_EQ(names.substr(0, 60), "type id isDestroyed parent window children childCount hasChi");
    EXPECT_NE(names.find("intVar showNoValue onHoverEx onHoverEndEx"), std::string::npos);
    EXPECT_TRUE(names.ends_with("onDragStartEx onDragOverEx onDragLeaveEx onDragEndEx onDragSessionEx onPress "
                                "onPressStart onPressCancel onMouseMove onHover onHoverEnd onFocus onFocusEnd "
                                "onKeyDown onKeyUp onValueChange onValueCommit onDragStart onDragOver onDragLeave "
                                "onDragEnd"))
        << names;
    EXPECT_EQ(Values("local f = docs.Classes.Label.functions return #f, f[1].name, f[2].name"), "2 Set WidgetByName");
    EXPECT_EQ(ke::ui::WidgetLuaMembers().size(), 110U);
    const ke::LuaDocClass record = ke::ui::Widget::AddLuaDocs("Button");
    ASSERT_EQ(record.functions.size(), 2U);
    // Set returns the widget itself, so its documented return type is the class name passed to
    // AddLuaDocs.
    EXPECT_EQ(record.functions[0].returns, std::vector<std::string>{"Button"});
    EXPECT_EQ(record.properties[0].definition, "type : string : readonly");
    EXPECT_TRUE(record.onServer && record.onClient && !record.isDeprecated);
}

// A few members still answer after removal, so a script can find out what it is holding; the
// ordinary members tried here raise, for reads and writes alike. The label pointer stays usable
// because the Lua global holds the object.
TEST_F(WidgetLuaApiTest, ADestroyedWidgetAnswersOnlyItsIdentity)
{
    const int32_t id = label->mId;
    panel->RemoveChild(label);
    EXPECT_EQ(Values("return label.isDestroyed, label.id, label.type, label.dragHighlight, label:WidgetByName('x')"),
              "true " + std::to_string(id) + " Label true nil");
    EXPECT_EQ(Values("return label.name"), "error: Object is destroyed");
    EXPECT_EQ(Values("label.name = 'again'"), "error: Object is destroyed");
    EXPECT_EQ(Values("label.onPressEx = function() end"), "error: Object is destroyed");
    // The refused write must not have reached the field.
    EXPECT_EQ(label->mName, "label");
    // Getters never hand out a destroyed widget.
    EXPECT_EQ(Values("return panel.children[1].name, #panel.children"), "inner 1");
}

// The cases share one widget tree and run in order, so what one stores is still there for the
// next. A case that reads defaults has to come before any that changes them, as the one reading
// rounding as 6.0 does.
TEST_F(WidgetLuaApiTest, MembersReadBackWhatTheyStore)
{
    // Code to run, and its values as Values joins them: floats print with a decimal point and
    // integers without.
    struct Case
    {
        const char* code;
        const char* values;
    };
    // Two corner shapes fill four corners by repeating, and a fifth is ignored. A number that has
    // a shape name reads back as that name (2 is squircle), others stay numbers (1.5). One sizing
    // sets both axes. Writing rounding moves its mode to 2 even when the value stays 6. Opacity is
    // clamped, 2 to 1.0 and -1 to 0.0. prev and next walk the tree depth first: deep has no
    // earlier sibling, so prev is its parent inner, and next climbs out of inner and panel to
    // group.
    const Case cases[] = {
        {"label.cornerShape = 'round squircle' return label.cornerShape", "round squircle round squircle"},
        {"label.cornerShape = '  bevel  ' return label.cornerShape", "bevel"},
        {"label.cornerShape = 'round squircle bevel scoop square' return label.cornerShape",
         "round squircle bevel scoop"},
        {"label.cornerShape = -1 return label.cornerShape", "scoop"},
        {"label.cornerShape = 1.5 return label.cornerShape", "1.5"},
        {"label.cornerShape = 2 return label.cornerShape", "squircle"},
        {"label.sizing = 'px, %' return label.sizingX, label.sizingY", "0 1"},
        {"label.sizing = 2 return label.sizingX, label.sizingY", "2 2"},
        {"label.sizing = 'r' return label.sizingX, label.sizingY", "3 3"},
        {"label.sizingX = 'ratio' return label.sizingX", "3"},
        {"label.posType = '%' return label.posType", "2"},
        {"label.posType = 'percent' return label.posType", "2"},
        {"label.posType = 1 return label.posType", "1"},
        {"label.size = 50 return label.size.x, label.size.y", "50.0 50.0"},
        {"label.pos = Vec2i(2, 5) return label.pos.x, label.pos.y", "2.0 5.0"},
        {"label.mp = Vec2(4, 2) return label.margin.y, label.padding.x, label.marginMode, label.paddingMode",
         "2.0 4.0 2 2"},
        {"label.paddingMode = 'Inherit' return label.paddingMode", "1"},
        {"panel.overflow = 'wrap' return panel.overflow", "Wrap"},
        {"panel.alignItems = 'auto' return panel.alignItems", "auto"},
        {"label.alignSelf = 'stretch' return label.alignSelf", "stretch"},
        {"panel.justifyContent = 'space-around' return panel.justifyContent", "space-around"},
        {"label.roundCorners = 9 return label.roundCorners", "9"},
        {"label.roundCorners = 16 return label.roundCorners", "0"},
        {"label.opacity = 2 local a = label.opacity label.opacity = -1 return a, label.opacity", "1.0 0.0"},
        {"return label.borderWidth, label.sizePx.x, label.rounding", "-1.0 0.0 6.0"},
        {"label.rounding = 6 return label.rounding, label.roundingMode", "6.0 2"},
        {"label.bgColor = Color(1, 0, 0, 1) return label.bgColor.r, label.bgColor.g", "1.0 0.0"},
        {"return label.outline, label.ellipsis, label.layers, label.outlineColor.a", "false true 0 1.0"},
        {"inner.outline = true inner.fx = {bend = 1} return inner.outline", "false"},
        {"label.intVar = 7 label.tooltip = 'tip' return label.intVar, label.tooltip", "7 tip"},
        {"return label.siblingIndex, win.siblingIndex, inner.siblingIndex", "1 1 2"},
        {"return deep.prev.name, label.next.name, deep.next.name, group.next", "inner inner group nil"},
        {"return label.parent.name, deep.window.id == win.id, win.parent, win.isWindow, label.isWindow",
         "panel true nil true false"},
        {"return #group.children, group.childCount, group.hasChildren, group.isContainer, panel.isContainer",
         "0 1 false false true"},
        {"return panel:WidgetByName('deep').name, win:WidgetByName('win'), win:WidgetByName('field').name",
         "deep nil field"},
        {"return label:Set({name = 'renamed', visible = false}).name, label.visible", "renamed false"},
        {"return '[' .. label.onPress .. ']', label.onPressEx", "[] nil"},
    };
    // The code is added to a failure message, as all cases share this one check.
    for (const Case& c : cases)
        EXPECT_EQ(Values(c.code), c.values) << c.code;
}

// A refused value raises an error that names the member or quotes the bad input, and leaves the
// stored value alone. Set gives the same message for an unknown member and for a read-only one
// such as id.
TEST_F(WidgetLuaApiTest, RefusedValuesRaiseTheirTexts)
{
    struct Case
    {
        const char* code;
        const char* error;
    };
    // sizing is split at its first comma only, so 'px, %, bc' complains about '%, bc'. The name
    // 'WRAP' fails where 'wrap' is accepted. 1e39 is finite as a Lua number but beyond the float
    // range of about 3.4e38, so it counts as not finite.
    const Case cases[] = {
        {"label.size = '50'", "Widget: 'size' expects a Vec2 or number"},
        {"label.gap = {}", "Widget: 'gap' expects a Vec2 or number"},
        {"label.shadowOffset = true", "Widget: 'shadowOffset' expects a Vec2 or number"},
        {"label.sizing = ' bc '", "Widget: invalid sizing ' bc ' (expected 'px', '%', 'bc', or 'r')"},
        {"label.sizing = ''", "Widget: invalid sizing '' (expected 'px', '%', 'bc', or 'r')"},
        {"label.sizing = 'px, %, bc'", "Widget: invalid sizing '%, bc' (expected 'px', '%', 'bc', or 'r')"},
        {"label.sizingY = 4", "Widget: invalid sizing '4' (expected 'px', '%', 'bc', or 'r')"},
        {"label.posType = 'middle'", "Widget: invalid posType 'middle' (expected 'inline', 'fixed', or '%')"},
        {"label.posType = 7", "Widget: invalid posType '7' (expected 'inline', 'fixed', or '%')"},
        {"label.marginMode = 'override'", "Widget: invalid property mode: override"},
        {"label.roundingMode = 3", "Widget: invalid property mode: 3"},
        {"label.overflow = 'WRAP'", "Widget: invalid overflow 'WRAP' (expected 'Hidden' or 'Wrap')"},
        {"label.alignItems = 'middle'", "Widget: invalid alignItems: middle"},
        {"label.alignSelf = 'top'", "Widget: invalid alignSelf: top"},
        {"label.justifyContent = 'around'", "Widget: invalid justifyContent: around"},
        {"label.cornerShape = 'round sqircle'",
         "cornerShape: unknown value 'sqircle' (round, squircle, bevel, scoop, notch, square, superellipse(k), or a "
         "number)"},
        {"label.cornerShape = '   '", "cornerShape: empty value"},
        {"label.cornerShape = {}",
         "cornerShape: expected a number or a string like 'squircle' / 'round squircle squircle round'"},
        {"label.onHoverEx = 5", "Widget::SetEventEx: invalid function type"},
        {"label:Set({nothing = 1})", "Widget: Set: no writable member named nothing"},
        {"label:Set({id = 1})", "Widget: Set: no writable member named id"},
        {"label:Set({posType = 9})", "Widget: invalid posType '9'"},
        {"label.padding = Vec2(0 / 0, 1)", "Widget: 'padding' is not a finite number"},
        {"label.margin = math.huge", "Widget: 'margin' is not a finite number"},
        {"label.size = 1e39", "Widget: 'size' is not a finite number"},
        {"label.translate = Vec2(1, -math.huge)", "Widget: 'translate' is not a finite number"},
        {"label.fontSize = 0 / 0", "Widget: 'fontSize' is not a finite number"},
        {"label.rounding = math.huge", "Widget: 'rounding' is not a finite number"},
        {"label.cornerShape = 0 / 0", "Widget: 'cornerShape' is not a finite number"},
        {"label.borderWidth = -math.huge", "Widget: 'borderWidth' is not a finite number"},
    };
    for (const Case& c : cases)
    {
        const std::string values = Values(c.code);
        // Searches for the text instead of comparing the whole, because Values puts "error: " in
        // front and a case may give just the start of a message.
        EXPECT_NE(values.find(c.error), std::string::npos) << c.code << " gave " << values;
    }
    // Nothing was stored by a refused value.
    EXPECT_EQ(Values("return label.size.x, label.sizingX, label.posType, label.cornerShape, label.marginMode"),
              "100.0 0 0 round 0");
    // These are the defaults of the members that were offered infinity or NaN, read after all the
    // refusals.
    EXPECT_EQ(Values("return label.padding.x, label.margin.y, label.translate.y, label.fontSize, label.rounding, "
                     "label.borderWidth"),
              "0.0 0.0 0.0 1.0 6.0 -1.0");
    // The refused onHoverEx = 5 must not leave an empty binding behind.
    EXPECT_TRUE(label->mEventsEx.empty());
    // A bad second part of sizing comes after the first is stored.
    EXPECT_EQ(Values("pcall(function() label.sizing = '%, x' end) return label.sizingX"), "1");
    EXPECT_EQ(Values("return label.mp"), "error: Widget: 'mp' is write-only");
}

// The index counts from 1. The panel starts with label, inner and third, so moving third to 1
// pushes label to 2.
TEST_F(WidgetLuaApiTest, SiblingIndexMovesWithinTheParent)
{
    auto* third = Add<LuaTestLabel>(*panel, "third");
    Expose("third", *third);
    EXPECT_EQ(Values("return third.siblingIndex"), "3");
    EXPECT_EQ(Values("third.siblingIndex = 1 return third.siblingIndex, label.siblingIndex"), "1 2");
    // The frames keep their own child list, which has to follow the widget order.
    EXPECT_EQ(panel->GetChildFrame()->children.front(), &third->mFrame);
    // With three children, 0 and 4 are out of range and are ignored without an error, and 1 is
    // where the widget already stands.
    for (const char* code : {"third.siblingIndex = 0", "third.siblingIndex = 4", "third.siblingIndex = 1"})
        EXPECT_EQ(Values(std::string(code) + " return third.siblingIndex"), "1") << code;
    // Inside an input group nothing moves.
    auto* second = Add<LuaTestLabel>(*group, "second");
    Expose("second", *second);
    // field came first, so second is at 2 and stays there.
    EXPECT_EQ(Values("second.siblingIndex = 1 return second.siblingIndex"), "2");
}

// A widget must not end up inside itself or its own subtree, or walks up or down the tree would
// never end. The first three calls try inner itself, its parent and the window above; the fourth
// asks for a label to follow itself.
TEST_F(WidgetLuaApiTest, InsertChildAfterRefusesCycles)
{
    EXPECT_FALSE(inner->InsertChildAfter(inner, nullptr));
    EXPECT_FALSE(inner->InsertChildAfter(panel, nullptr));
    EXPECT_FALSE(inner->InsertChildAfter(window.get(), deep));
    EXPECT_FALSE(inner->InsertChildAfter(label, label));
    // The label leaves its old parent before joining the new one. The second DetachChild returns
    // false because the label is no longer a child of the panel.
    ASSERT_TRUE(panel->DetachChild(label));
    EXPECT_FALSE(panel->DetachChild(label));
    EXPECT_TRUE(inner->InsertChildAfter(label, deep));
    EXPECT_EQ(label->mParent, inner);
    // IndexOfChild counts from 0, unlike siblingIndex in Lua: deep is 0 and label is 1.
    EXPECT_EQ(inner->IndexOfChild(label), 1);
    // The frame's parent has to move along with the widget's.
    EXPECT_EQ(label->mFrame.parent, &inner->mFrame);
}

// Assigning to an event member replaces its binding instead of adding one, so two writes leave one
// entry. nil removes a function and an empty string removes a name; doing either twice does no
// harm.
TEST_F(WidgetLuaApiTest, EventMembersSetTheFirstBinding)
{
    EXPECT_EQ(Values("label.onPressEx = function() return 1 end label.onPressEx = function() return 2 end "
                     "return label.onPressEx()"),
              "2");
    EXPECT_EQ(label->mEventsEx.size(), 1U);
    EXPECT_EQ(Values("label.onPressEx = nil label.onPressEx = nil return label.onPressEx"), "nil");
    EXPECT_EQ(Values("label.onPress = 'a' label.onPress = 'b' return label.onPress"), "b");
    ASSERT_EQ(label->mEvents.size(), 1U);
    EXPECT_EQ(Values("label.onPress = '' label.onPress = '' return label.onPress"), "");
    EXPECT_TRUE(label->mEvents.empty());
    // SetEvent takes the event name with a capital O, unlike the Lua member, and the match is
    // case-sensitive: "onPress" is refused. "OnDragSession" is refused as well, though Lua has an
    // onDragSessionEx member.
    label->SetEvent("OnRightPress", "onRight");
    EXPECT_EQ(label->mEvents.at(0).event, ke::ui::WidgetEvent::OnRightPress);
    EXPECT_EQ(ke::test::ThrownMessage([&] { label->SetEvent("OnDragSession", "f"); }),
              "Widget:SetEvent: invalid event type");
    EXPECT_EQ(ke::test::ThrownMessage([&] { label->SetEvent("onPress", "f"); }),
              "Widget:SetEvent: invalid event type");
    // A destroyed widget (kept by its Lua value) takes no binding by name.
    panel->RemoveChild(label);
    // "OnTap" is not an event name, yet it gives the destroyed error too, so that check has to
    // come before the name is looked up.
    for (const char* name : {"OnPress", "OnTap"})
        EXPECT_EQ(ke::test::ThrownMessage([&] { label->SetEvent(name, "f"); }), "Object is destroyed") << name;
    ASSERT_EQ(label->mEvents.size(), 1U);
    EXPECT_EQ(label->mEvents[0].function, "onRight");
}

// Start and press run the label's handler first and then the ButtonPanel's. The label remains the
// remembered widget in between, not the panel that acts with it.
TEST_F(WidgetLuaApiTest, PressingALabelPressesItsButtonPanel)
{
    auto* buttons = Add<LuaTestButtonPanel>(*window, "ButtonPanel");
    auto* text = Add<LuaTestLabel>(*buttons, "Label");
    Expose("buttons", *buttons);
    Expose("text", *text);
    // The trace holds the widgets' own names, Label and ButtonPanel, which differ from their
    // globals text and buttons. Start is bound by method name and the rest by function, so both
    // kinds are covered.
    Run(R"(
        function obj:onPressStart(w) trace[#trace + 1] = 'OnPressStart ' .. w.name end
        text.onPressStart = 'onPressStart'
        buttons.onPressStart = 'onPressStart'
        local function pressed(w, pos) trace[#trace + 1] = 'OnPress ' .. w.name .. ' ' .. pos.x end
        text.onPressEx = pressed
        buttons.onPressEx = pressed
        buttons.onPressCancelEx = function(w) trace[#trace + 1] = 'OnPressCancel ' .. w.name end)");
    text->PressStart(&text->mFrame, {3, 4}, 1);
    EXPECT_EQ(ui->mPressedWidget.get(), text);
    text->Press(&text->mFrame, {3, 4});
    // The press is over once it fires, which is why the next Press below finds nothing to finish.
    EXPECT_EQ(ui->mPressedWidget, nullptr);
    EXPECT_EQ(Trace(), "OnPressStart Label | OnPressStart ButtonPanel | OnPress Label 3.0 | OnPress ButtonPanel 3.0");

    // A press that started elsewhere, or on a disabled tree, fires nothing.
    Run("trace = {}");
    // Nothing is held at this point, so neither Press nor PressCancel may log anything.
    text->Press(&text->mFrame, {3, 4});
    text->PressCancel();
    buttons->mEnabled = false;
    text->PressStart(&text->mFrame, {3, 4}, 1);
    EXPECT_EQ(ui->mPressedWidget, nullptr);
    buttons->mEnabled = true;
    text->PressStart(&text->mFrame, {3, 4}, 1);
    text->PressCancel();
    // The first two entries come from the start after enabling again. The cancel appears once
    // because the label has no cancel handler of its own.
    EXPECT_EQ(Trace(), "OnPressStart Label | OnPressStart ButtonPanel | OnPressCancel ButtonPanel");
}

// Widget setters notify the window even on a hidden widget; the frame's
// setters only while the frame is visible.
TEST_F(WidgetLuaApiTest, SetterNoticesOnHiddenWidgets)
{
    struct Case
    {
        const char* code;
        bool notifies;
    };
    // Size, sizing and gap go through the frame and stay quiet while it is hidden, and a name
    // change does not notify either. The other members notify the window directly.
    const Case cases[] = {
        {"label.visible = true", true},       {"label.bgColor = Color(0, 1, 0, 1)", true},
        {"label.enabled = false", true},      {"label.rounding = 3", true},
        {"label.size = 20", false},           {"label.sizing = '%'", false},
        {"label.gap = 2", false},             {"label.name = 'n'", false},
        {"label.dragHighlight = true", true}, {"label.roundingMode = 'Inherit'", true},
    };
    for (const Case& c : cases)
    {
        // All three are set again each round: the first case makes the label visible, and a notice
        // leaves the layout flag set for the next case.
        label->mVisible = false;
        label->mFrame.visible = false;
        window->mLayoutDirty = false;
        Run(c.code);
        EXPECT_EQ(window->mLayoutDirty, c.notifies) << c.code;
    }
}

// Follows the fx, fill and layers tables into the label's text object. Assigning a table replaces
// the earlier settings instead of merging with them, apart from the reveal mask.
TEST_F(WidgetLuaApiTest, TextEffectMembers)
{
    // The text object must exist before the reference below is taken and before the effects can
    // reach it.
    label->mFrame.SetText("Hello");
    label->SetFontSize(1.5F);
    const ke::ui::UIText& text = *label->mFrame.text;
    // The widget's font size is a factor: 1.5 gives 30, so a factor of 1 stands for 20.
    EXPECT_EQ(text.fontSize, 30);
    Run("label.fx = {bend = 0.5, reveal = {amount = 0.25, mask = 'radial'}, pattern = {kind = 'dither'}}");
    EXPECT_EQ(text.bend, 0.5F);
    EXPECT_EQ(text.revealAmount, 0.25F);
    EXPECT_EQ(text.revealMask, 3);
    EXPECT_EQ(text.patternKind, 2);
    Run("label.fx = {bend = 1}");
    // Leaving reveal out sets its amount back to 0 but keeps the mask at 3; it takes fx = nil to
    // reset the mask as well.
    EXPECT_EQ(text.revealAmount, 0);
    EXPECT_EQ(text.revealMask, 3);
    EXPECT_EQ(text.patternKind, 0);
    Run("label.fx = nil");
    EXPECT_EQ(text.bend, 0);
    EXPECT_EQ(text.revealMask, 0);
    EXPECT_EQ(text.bevelLight, 0.125F);
    EXPECT_NE(Values("label.fx = {reveal = {mask = 1.5}}").find("error"), std::string::npos);

    Run("label.fill = {top = Color(1, 0, 0, 1), along = 'X'}");
    // A top colour alone becomes the plain text colour, with 1.0 turned into 255. The fill counts
    // as a gradient once there is a bottom colour.
    EXPECT_EQ(text.color, (ke::Colori{255, 0, 0, 255}));
    EXPECT_FALSE(text.fill);
    Run("label.fill = {bottom = Color(0, 0, 1, 1), along = 'x'}");
    EXPECT_TRUE(text.fill);
    EXPECT_EQ(text.fillAlong, 1U);

    Run("label.layers = {{d = 1, color = Color(0, 1, 0, 1)}, 5, {soft = 2, colorBottom = Vec4(0, 0, 1, 1)}}");
    // The 5 between the two tables is no layer and is skipped, so the third entry becomes
    // layers[1].
    ASSERT_EQ(text.layers.size(), 2U);
    EXPECT_EQ(text.layers[0].d, 1);
    EXPECT_EQ(text.layers[0].color, (ke::Colori{0, 255, 0, 255}));
    EXPECT_TRUE(text.layers[1].gradient);
    // Reading layers gives their number, not the table that was assigned.
    EXPECT_EQ(Values("return label.layers"), "2");
    Run("label.layers = {{off = Vec2(2, 3)}, {off = Vec2(0 / 0, 1)}, {off = Vec2(1, math.huge)}}");
    ASSERT_EQ(text.layers.size(), 3U);
    EXPECT_EQ(text.layers[0].offset, (TVector2<float>{2, 3}));
    // One bad component drops the whole offset: (NaN, 1) becomes (0, 0), not (0, 1). The layer
    // itself is kept, and no error is raised, unlike for the widget's own vector members.
    EXPECT_EQ(text.layers[1].offset, (TVector2<float>{0, 0})) << "not finite: absent";
    EXPECT_EQ(text.layers[2].offset, (TVector2<float>{0, 0}));
    Run("label.layers = {}");
    EXPECT_TRUE(text.layers.empty());
}
} // namespace

namespace
{
// Font settings are kept on the widget and are applied when SetTextWithStyle makes the text. inner
// is a panel that starts without one, so both states can be seen.
TEST_F(WidgetLuaApiTest, TextWithStyleTakesTheWidgetsFontSettings)
{
    inner->SetFontSize(1.5F);
    inner->SetFontBold(true);
    inner->SetFontName("Mono");
    // Without a text the settings only wait.
    EXPECT_EQ(inner->mFrame.text, nullptr);
    inner->SetTextWithStyle("Hello");
    const ke::ui::UIText& text = *inner->mFrame.text;
    EXPECT_EQ(text.fontSize, 30);
    EXPECT_TRUE(text.fontBold);
    EXPECT_EQ(text.fontName, "Mono");
    // Once a text exists, a setter changes it at once, so the reference taken above sees the new
    // value.
    inner->SetTextEllipsis(false);
    EXPECT_FALSE(text.ellipsis);

    // The widget's own setters notify while the widget is hidden.
    inner->mVisible = false;
    window->mLayoutDirty = false;
    inner->SetSelected(true);
    EXPECT_TRUE(window->mLayoutDirty);
    // Cleared again so that the next check does not pass on the notice from the first SetSelected.
    window->mLayoutDirty = false;
    inner->SetSelected(true);
    inner->SetRounding(0);
    EXPECT_TRUE(window->mLayoutDirty);
    // Setting a rounding, even 0, makes the widget use its own value, so the mode becomes
    // Override.
    EXPECT_EQ(inner->mRoundingMode, ke::ui::UIPropertyMode::Override);
}

// The text effects go to the widget's text; a widget without one gets none
// made for them.
TEST_F(WidgetLuaApiTest, TextEffectsReachOnlyATextThatExists)
{
    // Kept as a lambda so that the same seven setters run once without a text and once with one.
    const auto effects = [this] {
        inner->SetTextOutline(true);
        inner->SetTextOutlineColor({1, 2, 3, 4});
        inner->SetTextOutlineWidth(2.5F);
        inner->SetTextShadow(true);
        inner->SetTextShadowColor({5, 6, 7, 8});
        inner->SetTextShadowOffset({3, -2});
        inner->SetTextShadowSoftness(0.75F);
    };
    effects();
    EXPECT_EQ(inner->mFrame.text, nullptr);
    // Creates the text; the reference is taken after this, since mFrame.text is null until now.
    inner->SetTextWithStyle("Hello");
    effects();
    const ke::ui::UIText& text = *inner->mFrame.text;
    EXPECT_TRUE(text.outline);
    EXPECT_EQ(text.outlineColor, (ke::Colori{1, 2, 3, 4}));
    // 2.5 and 0.75 have exact float forms, so comparing with plain equality is sound.
    EXPECT_EQ(text.outlineWidth, 2.5F);
    EXPECT_TRUE(text.shadow);
    EXPECT_EQ(text.shadowColor, (ke::Colori{5, 6, 7, 8}));
    EXPECT_EQ(text.shadowOffset, (TVector2<float>{3, -2}));
    EXPECT_EQ(text.shadowSoftness, 0.75F);
}
} // namespace
