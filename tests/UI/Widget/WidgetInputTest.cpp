/*
 * Drives widget input from C++ (hover, focus, keys, text, presses, drags and value events) and
 * checks what reaches the Lua handlers and the UI manager. The fixture builds a small widget tree,
 * publishes its widgets as Lua globals and gives them a shared logger. A typical test binds
 * handlers with Run, calls a dispatch method on a widget and compares the joined "trace" with one
 * expected string, so the order of the calls is checked too. Members ending in Ex hold a function,
 * while their plain twins hold the name of a method on the Lua object obj.
 */
#include "Core/UI/Input.h"
#include "Support/Thrown.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ke::test::LuaTestButtonPanel;
using ke::test::LuaTestGroup;
using ke::test::LuaTestLabel;
using ke::test::LuaTestPanel;

// An input group that records its mixed-values look.
class ShowingGroup : public LuaTestGroup
{
public:
    using LuaTestGroup::LuaTestGroup;
    // Appends one word per call, so the string shows how often the look changed and in what order.
    void ShowNoValueState(bool show) override { shows += show ? "on " : "off "; }
    std::string shows;
};

// A window with a panel holding a ButtonPanel with a label, and a plain
// label; each is a Lua global of its name. Handlers append to "trace".
class WidgetInputTest : public ke::test::WidgetLuaFixture
{
protected:
    // GoogleTest runs the most derived SetUp alone, so the base version is called by hand, and
    // first, because the lines after it use ui, window and lua.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        panel = Add<LuaTestPanel>(*window, "panel");
        buttons = Add<LuaTestButtonPanel>(*panel, "buttons");
        text = Add<LuaTestLabel>(*buttons, "text");
        plain = Add<LuaTestLabel>(*panel, "plain");
        // The casts give the braced list a single element type, which could not be deduced from
        // the mixed pointer types.
        for (ke::ui::Widget* w : {static_cast<ke::ui::Widget*>(panel), static_cast<ke::ui::Widget*>(buttons),
                                  static_cast<ke::ui::Widget*>(text), static_cast<ke::ui::Widget*>(plain)})
        {
            Expose(*w);
            // The numbers are two corners, (10, 20) and (30, 60), not a corner and a size.
            // DropTargetSearch relies on this: a drop at (20, 40) is (20 - 10) / 20 = 0.5 across
            // and (40 - 20) / 40 = 0.5 down.
            w->mFrame.rect = {10, 20, 30, 60};
        }
        // A handler named by a string is called as a method of obj, so the widget is the first
        // argument after self.
        Run("function obj:log(w, ...) trace[#trace + 1] = w.name end");
    }

    // Uses mName as the global's name, so the name must be set before the call. The Lua value also
    // keeps the C++ object alive after the widget leaves the tree, which lets tests look at
    // removed widgets.
    void Expose(ke::ui::Widget& widget)
    {
        ke::lua::StateView(lua.state->Lua()).Set(widget.mName, widget.GetSelfIntoLuaObj(lua.state->Lua()));
    }

    // These pointers own nothing; the tree and the Lua globals hold the widgets.
    LuaTestPanel* panel = nullptr;
    LuaTestButtonPanel* buttons = nullptr;
    LuaTestLabel* text = nullptr;
    LuaTestLabel* plain = nullptr;
};

// A label in a ButtonPanel passes its hover on after its own handler has run. The first call logs
// text and buttons, the second logs buttons again, and plain, which sits outside the ButtonPanel,
// logs itself alone.
TEST_F(WidgetInputTest, HoverReachesTheButtonPanel)
{
    Run("text.onHover = 'log' buttons.onHover = 'log' plain.onHoverEnd = 'log'");
    text->Hover();
    buttons->Hover();
    plain->HoverEnd();
    EXPECT_EQ(Trace(), "text | buttons | buttons | plain");
}

// Input is dropped when the widget or an ancestor is disabled. The test disables the panel above
// plain, then the ButtonPanel above text, then text itself, enabling the previous one each time so
// that a single flag is at work.
TEST_F(WidgetInputTest, DisabledTreesGetNoInput)
{
    Run("for _, w in ipairs({text, plain}) do w.onHover = 'log' w.onFocus = 'log' w.onKeyDown = 'log' end");
    panel->mEnabled = false;
    plain->Hover();
    plain->Focus();
    plain->KeyDown(40);
    panel->mEnabled = true;
    buttons->mEnabled = false;
    text->Hover();
    text->PressStart(nullptr, {0, 0}, 1);
    // A refused press must not be remembered, or a later Press on the label would count as the end
    // of a real one.
    EXPECT_EQ(ui->mPressedWidget, nullptr);
    buttons->mEnabled = true;
    text->mEnabled = false;
    text->FocusEnd();
    EXPECT_EQ(Trace(), "");
}

TEST_F(WidgetInputTest, KeysReachLuaByTheirInputNames)
{
    // Covers both kinds of binding: a function receives (w, key), a named method receives self
    // first and then the same two.
    Run("plain.onKeyDownEx = function(w, key) trace[#trace + 1] = 'down ' .. key end "
        "function obj:up(w, key) trace[#trace + 1] = 'up ' .. key end plain.onKeyUp = 'up'");
    // The names make a round trip: KeyCodeFromName turns each into a code, and the dispatch has to
    // turn the code back into the same name for Lua.
    for (const char* name : {"Return", "Escape", "A"})
        plain->KeyDown(ke::Input::KeyCodeFromName(name));
    plain->KeyUp(ke::Input::KeyCodeFromName("MouseButton3"));
    EXPECT_EQ(Trace(), "down Return | down Escape | down A | up MouseButton3");
}

// A group showing its mixed-values look drops it while a field inside has the focus. The first
// Focus comes while mShowNoValue is false and records nothing; the second records "off " and
// FocusEnd records "on ".
TEST_F(WidgetInputTest, FocusShowsAGroupsRealValue)
{
    auto group = std::make_shared<ShowingGroup>(panel);
    // The group is built without the fixture's Add, so the test stores the widget's shared pointer
    // to itself before handing it to the tree.
    group->mSharedPtr = group;
    ASSERT_TRUE(panel->AddExisting(group.get(), nullptr, false, true));
    auto* field = Add<LuaTestLabel>(*group, "field");
    field->Focus();
    group->mShowNoValue = true;
    field->Focus();
    field->FocusEnd();
    EXPECT_EQ(group->shows, "off on ");
}

// The drop target: a part of a ButtonPanel acts as the panel, and without a
// handler there the nearest ancestor with one takes the drop.
TEST_F(WidgetInputTest, DropTargetSearch)
{
    // The handler reads the global overResult when it is called, so a case picks the answer by
    // setting that global.
    Run(R"(
        function obj:over(w, var, list, pos) trace[#trace + 1] = 'over ' .. w.name return overResult end
        function obj:drop(w, var, list, pos)
            trace[#trace + 1] = string.format('drop accepted at (%g,%g)', pos.x, pos.y)
        end)");
    // An over handler accepts with nil and also with 0, which is true in Lua; false refuses.
    // Accepting is not enough without an onDragEnd on the same widget, as the last case shows. In
    // the second case the label's own handlers are passed over, because the ButtonPanel stands in
    // for it and has none.
    const struct
    {
        const char* setup;
        const char* trace;
        bool dropped;
    } cases[] = {
        {"buttons.onDragOver = 'over' buttons.onDragEnd = 'drop' overResult = nil",
         "over buttons | over buttons | drop accepted at (0.5,0.5)", true},
        {"text.onDragOver = 'over' text.onDragEnd = 'drop' overResult = nil", "", false},
        {"panel.onDragOver = 'over' panel.onDragEnd = 'drop' overResult = 0",
         "over panel | over panel | drop accepted at (0.5,0.5)", true},
        {"buttons.onDragOver = 'over' buttons.onDragEnd = 'drop' overResult = false", "over buttons | over buttons",
         false},
        {"buttons.onDragOver = 'over' overResult = true", "over buttons | over buttons", false},
    };
    for (const auto& c : cases)
    {
        // Empty names remove the bindings of the case before, which would otherwise still answer
        // for an ancestor.
        Run("trace = {} for _, w in ipairs({panel, buttons, text}) do w.onDragOver = '' w.onDragEnd = '' end");
        Run(c.setup);
        std::shared_ptr<ke::ui::Widget> target;
        // CanDrop and Drop both ask the over handler, which is why an expected trace has its
        // "over" entry twice.
        const bool canDrop = text->CanDrop(&target, {20, 40});
        EXPECT_EQ(text->Drop({20, 40}), c.dropped) << c.setup;
        EXPECT_EQ(Trace(), c.trace) << c.setup;
        EXPECT_EQ(canDrop, target != nullptr) << c.setup;
    }
}

// DragStart returns true once a start handler has run without an error, even if no drag came of
// it; IsDragging tells the two apart.
TEST_F(WidgetInputTest, DragStartHandsItsPayloadToTheManager)
{
    Run(R"(
        plain.onDragOverEx = function() end
        plain.onDragSessionEx = function(w, active, var, list)
            trace[#trace + 1] = 'session ' .. tostring(active) .. ' ' .. #list
        end
        text.onDragStartEx = function() trace[#trace + 1] = 'the label is not asked' end
        buttons.onDragStartEx = function(w) trace[#trace + 1] = 'start ' .. w.name return dragResult, dragList end)");
    // A nil payload starts no drag, yet the start is reported with the
    // panel that acts for its label.
    ke::ui::Widget* source = nullptr;
    Run("dragResult = nil");
    EXPECT_TRUE(text->DragStart(source));
    EXPECT_EQ(source, buttons);
    EXPECT_FALSE(ui->IsDragging());
    // A function cannot be a drag item and is left out, so these four entries give three items.
    Run("trace = {} dragResult = 'asset' dragList = {1, 'two', 3.5, function() end}");
    source = nullptr;
    EXPECT_TRUE(text->DragStart(source));
    EXPECT_TRUE(ui->IsDragging());
    EXPECT_EQ(ui->GetDragItems().size(), 3U);
    EXPECT_EQ(ui->GetDragSource().get(), buttons);
    ui->EndDrag();
    EXPECT_FALSE(ui->IsDragging());
    // The closing session call still reports 3, so the items must outlive the drag until that
    // handler has run.
    EXPECT_EQ(Trace(), "start buttons | session true 3 | session false 3");
    // A userdata list gives what its pairs give.
    lua_State* L = lua.state->Lua();
    Run("listItems = {4, 5, 'z', function() end}");
    // The userdata is pushed first and its metatable above it; lua_setmetatable pops the metatable
    // and lua_setglobal the userdata, leaving the stack as it was.
    lua_newuserdatauv(L, 0, 0);
    ASSERT_EQ(luaL_dostring(L, "return {__pairs = function() return next, listItems, nil end}"), LUA_OK);
    lua_setmetatable(L, -2);
    lua_setglobal(L, "dragList");
    EXPECT_TRUE(text->DragStart(source));
    ASSERT_TRUE(ui->IsDragging());
    EXPECT_EQ(ui->GetDragItems().size(), 3U);
    ui->EndDrag();
    Run("dragList = Vec3(4, 5, 6)");
    // A userdata without pairs gives an empty list, still a drag.
    EXPECT_TRUE(text->DragStart(source));
    ASSERT_TRUE(ui->IsDragging());
    EXPECT_EQ(ui->GetDragItems().size(), 0U);
    ui->EndDrag();
    // A list whose pairs never end gives its first 65536 values, still a drag.
    Run("dragList = setmetatable({}, {__pairs = function() "
        "return function(_, k) return (k or 0) + 1, 'x' end end})");
    EXPECT_TRUE(text->DragStart(source));
    ASSERT_TRUE(ui->IsDragging());
    EXPECT_EQ(ui->GetDragItems().size(), 65536U);
    ui->EndDrag();
    // No handler, or a failing one, starts nothing.
    Run("buttons.onDragStartEx = function() error('no drag') end");
    EXPECT_FALSE(text->DragStart(source));
    EXPECT_FALSE(plain->DragStart(source));
}

// Handlers that remove their own widget leave the dispatch on live memory.
TEST_F(WidgetInputTest, HandlersMayRemoveTheirOwnWidget)
{
    // A local copy lets the lambda capture the panel by value instead of capturing this.
    ke::ui::Widget* holder = panel;
    ke::lua::StateView(lua.state->Lua()).SetFunction("removeByName", [holder](const std::string& name) {
        holder->RemoveChild(holder->FindChildByName(name));
    });
    const struct
    {
        const char* binding;
        void (*dispatch)(ke::ui::Widget&);
    } cases[] = {
        {"onHoverEx", [](ke::ui::Widget& w) { w.Hover(); }},
        {"onFocusEndEx", [](ke::ui::Widget& w) { w.FocusEnd(); }},
        {"onKeyDownEx", [](ke::ui::Widget& w) { w.KeyDown(40); }},
        {"onPressEx", [](ke::ui::Widget& w) {
             // Press fires nothing unless this widget is the one remembered by PressStart, so both
             // are needed to reach the handler.
             w.PressStart(nullptr, {0, 0}, 1);
             w.Press(nullptr, {0, 0});
         }},
        {"onDragEndEx", [](ke::ui::Widget& w) { w.Drop({0, 0}); }},
    };
    for (const auto& c : cases)
    {
        auto* victim = Add<LuaTestLabel>(*panel, "victim");
        Expose(*victim);
        // The over handler is there for the drop round, which needs one that accepts. The name is
        // read before the removal, since reading w.name afterwards raises "Object is destroyed".
        Run(std::string("victim.onDragOverEx = function() end victim.") + c.binding +
            " = function(w) removeByName(w.name) trace[#trace + 1] = 'gone' end");
        c.dispatch(*victim);
        EXPECT_EQ(panel->FindChildByName("victim"), nullptr) << c.binding;
        // Clearing the global and collecting lets go of Lua's hold on the removed widget before
        // the next round reuses the name.
        Run("victim = nil collectgarbage()");
    }
    EXPECT_EQ(Trace(), "gone | gone | gone | gone | gone");
}

TEST_F(WidgetInputTest, ADestroyedWidgetIsForgotten)
{
    // tostring accepts nil, so this handler can report a missing widget. log would raise on w.name
    // before appending, so it can add nothing to the trace here.
    Run("plain.onHoverEndEx = function(w) trace[#trace + 1] = 'hover end ' .. tostring(w) end "
        "plain.onFocusEnd = 'log'");
    ui->mHoveredWidget = plain;
    ui->mFocusedWidget = plain;
    ui->mPressedWidget = plain->mSharedPtr;
    // Removal has to clear all three of the manager's pointers, since the widget no longer belongs
    // to the tree they refer to.
    panel->RemoveChild(plain);
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->mPressedWidget, nullptr);
    // The widget is destroyed by then: handlers get nil for it.
    EXPECT_EQ(Trace(), "hover end nil");
    window->RemoveChild(panel);
    EXPECT_EQ(ui->mWindows.size(), 1U);
}
} // namespace

namespace
{
// A field whose value is its intVar.
class ValueField : public LuaTestLabel
{
public:
    using LuaTestLabel::LuaTestLabel;
    // Gives the value events something to carry; the plain test groups below yield nil instead.
    ke::lua::Reference GetLuaValue(lua_State* L) const override
    {
        return ke::lua::MakeReference(L, static_cast<lua_Integer>(mIntVar));
    }
};

TEST_F(WidgetInputTest, ValueEventsReachEveryEnclosingInputGroup)
{
    auto* outer = Add<LuaTestGroup>(*panel, "outer");
    auto* inner = Add<LuaTestGroup>(*outer, "inner");
    // The local shared pointer keeps the field usable after RemoveChild, so the last check calls a
    // method on a live object that is merely marked as destroyed.
    auto field = std::make_shared<ValueField>(inner);
    field->mSharedPtr = field;
    field->mName = "field";
    ASSERT_TRUE(inner->AddExisting(field.get(), nullptr, false, true));
    for (ke::ui::Widget* w : {static_cast<ke::ui::Widget*>(outer), static_cast<ke::ui::Widget*>(inner),
                              static_cast<ke::ui::Widget*>(field.get())})
        Expose(*w);
    Run(R"(
        local function changed(w, v) trace[#trace + 1] = 'change ' .. w.name .. ' ' .. tostring(v) end
        local function committed(w, v, old) trace[#trace + 1] = 'commit ' .. w.name .. ' ' .. tostring(v) .. ' ' .. tostring(old) end
        for _, w in ipairs({field, inner, outer}) do w.onValueChangeEx = changed w.onValueCommitEx = committed end)");
    field->mIntVar = 1;
    // Makes 1 the value that the first commit reports as old. That commit stores 2 in its place,
    // so the second one reports 2 as both new and old.
    field->ResetCommittedValue();
    field->mIntVar = 2;
    field->PropagateChangeUp();
    field->PropagateCommitUp();
    field->PropagateCommitUp();
    EXPECT_EQ(Trace(), "change field 2 | change inner nil | change outer nil | commit field 2 1 | commit inner nil nil | "
                       "commit outer nil nil | commit field 2 2 | commit inner nil nil | commit outer nil nil");
    EXPECT_TRUE(field->mCommittedValue.Valid());
    // The committed value is a reference into the Lua state, so it has to be dropped when that
    // state is reset.
    ui->ResetLuaState();
    EXPECT_FALSE(field->mCommittedValue.Valid());
    inner->RemoveChild(field.get());
    EXPECT_EQ(ke::test::ThrownMessage([&] { field->NotifyValueChanged(); }), "Object is destroyed");
}
} // namespace

namespace
{
// Removing the hovered widget ends its hover, whose handler here removes
// the widget again and a sibling; the first removal still ends cleanly.
TEST_F(WidgetInputTest, AHoverEndHandlerDuringRemovalMayChangeTheTree)
{
    auto* first = Add<LuaTestLabel>(*panel, "first");
    Add<LuaTestLabel>(*panel, "second");
    Expose(*first);
    ke::ui::Widget* holder = panel;
    ke::lua::StateView(lua.state->Lua()).SetFunction("removeByName", [holder](const std::string& name) {
        holder->RemoveChild(holder->FindChildByName(name));
    });
    Run("first.onHoverEndEx = function() removeByName('second') removeByName('first') trace[#trace + 1] = 'ended' end");
    ui->mHoveredWidget = first;
    // Four children at this point: buttons, plain, first and second. The handler takes out second,
    // and first goes once although two calls ask for it, which leaves two.
    const size_t before = panel->mChildren.size();
    panel->RemoveChild(first);
    EXPECT_EQ(panel->mChildren.size(), before - 2);
    EXPECT_EQ(panel->FindChildByName("second"), nullptr);
    EXPECT_EQ(Trace(), "ended");
}
} // namespace

namespace
{
// A label that records the text typed into it.
class TypingLabel : public LuaTestLabel
{
public:
    using LuaTestLabel::LuaTestLabel;
    void OnTextInput(const std::string& text) override { typed += text; }
    std::string typed;
};

// Three checks on one tree: text input obeys the enabled flags, selected widgets are collected in
// order, and a new window pointer spreads downwards.
TEST_F(WidgetInputTest, TextSelectionAndWindowWalksFollowTheTree)
{
    TypingLabel* typing = Add<TypingLabel>(*panel, "typing");
    typing->TextInput("a");
    panel->mEnabled = false;
    typing->TextInput("b");
    panel->mEnabled = true;
    typing->mEnabled = false;
    typing->TextInput("c");
    typing->mEnabled = true;
    // A character of more than one byte must arrive whole.
    typing->TextInput("é");
    EXPECT_EQ(typing->typed, "aé") << "only while it and its tree are enabled";

    // Depth first in child order: the ButtonPanel, its label, then the plain
    // label; unselected widgets are passed over.
    buttons->mSelected = text->mSelected = plain->mSelected = true;
    std::vector<std::shared_ptr<ke::ui::Widget>> selected;
    window->CollectSelected(selected);
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].get(), buttons);
    EXPECT_EQ(selected[1].get(), text);
    EXPECT_EQ(selected[2].get(), plain);

    // A window keeps itself; every other widget below it takes the new one.
    panel->SetWindowRecursive(nullptr);
    EXPECT_EQ(text->mWindow, nullptr);
    EXPECT_EQ(plain->mWindow, nullptr);
    panel->SetWindowRecursive(window.get());
    EXPECT_EQ(text->mWindow, window.get());
    // Saved beforehand because the check is that the window's own pointer stays unchanged,
    // whatever it was.
    ke::ui::Widget* const own = window->mWindow;
    window->SetWindowRecursive(plain);
    EXPECT_EQ(window->mWindow, own) << "a window and its subtree are left as they are";
    EXPECT_EQ(panel->mWindow, window.get());
}
} // namespace
