/*
 * Checks how widget events reach Lua and how widgets and their bindings are converted and saved. A
 * binding in mEvents names a function that is looked up in the script table of the widget's
 * window, while one in mEventsEx holds the Lua function itself. TriggerEvent prefers the name and
 * falls back to the function, TriggerEventComplete runs both and combines their results, and
 * TriggerEventRes hands the returned values to the caller. Handlers append to the Lua table trace,
 * so the tests compare what ran and in which order. The form tests at the end cover the binary
 * list and the XNode tree without running a handler.
 */
#include "UI/Widget/WidgetEvents.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::test::LuaTestButtonPanel;
using ke::test::LuaTestLabel;
using ke::test::LuaTestPanel;
using ke::ui::WidgetEvent;
using ke::ui::WidgetLuaEvent;
using ke::ui::WidgetLuaEventEx;

// Gives the tests one label in the window. They push bindings straight into its two lists and then
// trigger events on it.
class WidgetEventsTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        label = Add<LuaTestLabel>(*window, "Label");
    }

    // A function binding of the Lua expression's value.
    WidgetLuaEventEx Bound(WidgetEvent event, const std::string& function)
    {
        return {event, Eval<ke::lua::Function>("return " + function)};
    }

    LuaTestLabel* label = nullptr;
};

TEST_F(WidgetEventsTest, TheNameBindingRunsInsteadOfTheFunctionBinding)
{
    // The last part of the entry shows that a named handler is called as a method, with the
    // window's script table as self.
    Run("function obj:onHi(w, ...) trace[#trace + 1] = 'name ' .. w.name .. ' ' .. tostring(self == obj) end");
    label->mEvents.push_back({WidgetEvent::OnHover, "onHi"});
    // A second name for the same event. The trace below holds one entry, from the first binding.
    label->mEvents.push_back({WidgetEvent::OnHover, "later"});
    label->mEventsEx.push_back(
        Bound(WidgetEvent::OnHover, "function(w) trace[#trace + 1] = 'function ' .. w.name end"));
    EXPECT_TRUE(ke::ui::TriggerEvent(label, WidgetEvent::OnHover));
    EXPECT_EQ(Trace(), "name Label true");

    // Without the named function the function binding runs, each time.
    Run("trace = {} obj.onHi = nil");
    EXPECT_TRUE(ke::ui::TriggerEvent(label, WidgetEvent::OnHover));
    EXPECT_TRUE(ke::ui::TriggerEvent(label, WidgetEvent::OnHover));
    EXPECT_EQ(Trace(), "function Label | function Label");
    EXPECT_TRUE(Logged("CallEvent: function onHi not found"));
    // Another event has no binding.
    EXPECT_FALSE(ke::ui::TriggerEvent(label, WidgetEvent::OnFocus));
}

TEST_F(WidgetEventsTest, ArgumentsFollowTheWidget)
{
    // A named handler gets the table as self and then the widget; a function binding starts with
    // the widget. The event's own arguments follow in both cases.
    Run("function obj:onKey(w, key) trace[#trace + 1] = w.name .. ' ' .. key end");
    label->mEvents.push_back({WidgetEvent::OnKeyDown, "onKey"});
    label->mEventsEx.push_back(Bound(
        WidgetEvent::OnValueCommit, "function(w, v, old) trace[#trace + 1] = w.name .. ' ' .. v .. ' ' .. old end"));
    EXPECT_TRUE(ke::ui::TriggerEvent(label, WidgetEvent::OnKeyDown, std::string("Return")));
    EXPECT_TRUE(ke::ui::TriggerEvent(label, WidgetEvent::OnValueCommit, 2, 1));
    EXPECT_EQ(Trace(), "Label Return | Label 2 1");
}

// OnPress runs both bindings; it is unhandled only when every handler that
// ran returned false.
TEST_F(WidgetEventsTest, CompleteDispatchRunsBothBindings)
{
    // One row of the table: what the two handlers return, and the combined result expected from
    // it.
    struct Case
    {
        const char* named; // the named handler's return expression, or null
        const char* bound; // the function handler's, or null
        bool handled;
        const char* trace;
    };
    // One result other than false is enough to count as handled. That includes nil, 0 (which is
    // true in Lua) and a raised error: in the boom row the name is logged first, then the return
    // expression raises, and the event is still handled although the function returned false. With
    // no binding the result is false.
    const Case cases[] = {
        {"nil", "nil", true, "name | function"},
        {"false", "nil", true, "name | function"},
        {"nil", "false", true, "name | function"},
        {"false", "false", false, "name | function"},
        {"0", "false", true, "name | function"},
        {"error('boom')", "false", true, "name | function"},
        {nullptr, "false", false, "function"},
        {nullptr, "true", true, "function"},
        {"false", nullptr, false, "name"},
        {nullptr, nullptr, false, ""},
    };
    for (const Case& c : cases)
    {
        Run("trace = {}");
        // Without clearing, the bindings of earlier rows would run again. The function obj.onPress
        // may stay defined, since nothing looks it up without a name binding.
        label->mEvents.clear();
        label->mEventsEx.clear();
        if (c.named)
        {
            Run(std::string("function obj:onPress() trace[#trace + 1] = 'name' return ") + c.named + " end");
            label->mEvents.push_back({WidgetEvent::OnPress, "onPress"});
        }
        if (c.bound)
            label->mEventsEx.push_back(Bound(
                WidgetEvent::OnPress, std::string("function() trace[#trace + 1] = 'function' return ") + c.bound +
                                          " end"));
        // The trace is compared as well as the result, because a dispatch that stopped after the
        // first handler could still return the right value in several rows.
        EXPECT_EQ(ke::ui::TriggerEventComplete(label, WidgetEvent::OnPress, 1.5), c.handled)
            << (c.named ? c.named : "-") << " " << (c.bound ? c.bound : "-");
        EXPECT_EQ(Trace(), c.trace);
    }
    // A raised error reaches the script context's error list, not the caller.
    EXPECT_TRUE(Logged("boom"));
}

TEST_F(WidgetEventsTest, ResultDispatchHandsOverWhatTheHandlerReturned)
{
    // The payload picks the first result: 1 > 1 is false and 2 > 1 is true. The second value shows
    // that everything the handler returned is handed over, in order.
    Run("function obj:onOver(w, payload) return payload > 1, 'second' end");
    label->mEvents.push_back({WidgetEvent::OnDragOver, "onOver"});
    ke::ui::EventCallResult result;
    ASSERT_TRUE(ke::ui::TriggerEventRes(label, WidgetEvent::OnDragOver, result, 1));
    ASSERT_EQ(result.values.size(), 2U);
    EXPECT_TRUE(ke::ui::ReturnedFalse(result));
    EXPECT_EQ(result.values[1].As<std::string>(), "second");
    ASSERT_TRUE(ke::ui::TriggerEventRes(label, WidgetEvent::OnDragOver, result, 2));
    EXPECT_FALSE(ke::ui::ReturnedFalse(result));
    // Nothing returned, or an error raised, is not false.
    Run("function obj:onOver() error('no') end");
    // The call returns true although the handler raises: the return value says that a handler was
    // found, and the result object says what came back.
    ASSERT_TRUE(ke::ui::TriggerEventRes(label, WidgetEvent::OnDragOver, result, 1));
    EXPECT_FALSE(ke::ui::ReturnedFalse(result));
    Run("function obj:onOver() end");
    ASSERT_TRUE(ke::ui::TriggerEventRes(label, WidgetEvent::OnDragOver, result, 1));
    EXPECT_FALSE(ke::ui::ReturnedFalse(result));
}

// The handler is the window table's field as Lua indexes it: its own, one
// its metatable's __index gives (a table or a function), and nothing where
// the field holds no function, whatever __index would give.
TEST_F(WidgetEventsTest, TheHandlerIsTheFieldAsTheTableIndexesIt)
{
    struct Case
    {
        const char* setup;
        bool handled;
        const char* trace;
    };
    // Lua asks __index only when the table's own field is nil. In the fourth row the field holds
    // 5, so the function __index would return is never reached and the event stays unhandled. In
    // the last row the lookup itself raises; the dispatch logs that and reports the event as
    // unhandled.
    const Case cases[] = {
        {"function obj:onPress(w) trace[#trace + 1] = 'own ' .. w.name .. ' ' .. tostring(self == obj) end", true,
         "own Label true"},
        {"setmetatable(obj, {__index = {onPress = function(self, w)"
         " trace[#trace + 1] = 'base ' .. w.name .. ' ' .. tostring(self == obj) end}})",
         true, "base Label true"},
        {"setmetatable(obj, {__index = function(t, key) return function() trace[#trace + 1] = 'index ' .. key end "
         "end})",
         true, "index onPress"},
        {"obj.onPress = 5 setmetatable(obj, {__index = function() return function() trace[#trace + 1] = 'never' end "
         "end})",
         false, ""},
        {"setmetatable(obj, {})", false, ""},
        {"setmetatable(obj, {__index = function() error('no such field') end})", false, ""},
    };
    // One binding serves every row; what changes is how the name resolves.
    label->mEvents.push_back({WidgetEvent::OnPress, "onPress"});
    for (const Case& c : cases)
    {
        // Both resets are needed. An onPress left in the table would hide the __index of the
        // following rows, and a metatable left behind would answer for rows that set none.
        Run("trace = {} obj.onPress = nil setmetatable(obj, nil)");
        Run(c.setup);
        EXPECT_EQ(ke::ui::TriggerEventComplete(label, WidgetEvent::OnPress, 0.5), c.handled) << c.setup;
        EXPECT_EQ(Trace(), c.trace) << c.setup;
    }
    // A missing function and a failed lookup leave different log lines, so a script author can
    // tell them apart.
    EXPECT_TRUE(Logged("CallEvent: function onPress not found"));
    EXPECT_TRUE(Logged("Window script: reading onPress failed:"));
}

TEST_F(WidgetEventsTest, ASubWindowWithoutScriptUsesTheTableAroundIt)
{
    // Sub has no script object at first, so the search for onHover goes on to the window around
    // it, and self is that outer table.
    auto* sub = Add<ke::ui::Window>(*window, "Sub");
    auto* inner = Add<LuaTestLabel>(*sub, "Inner");
    Run("function obj:onHover(w) trace[#trace + 1] = w.name .. ' ' .. tostring(self == obj) end");
    inner->mEvents.push_back({WidgetEvent::OnHover, "onHover"});
    EXPECT_TRUE(ke::ui::TriggerEvent(inner, WidgetEvent::OnHover));
    // A sub-window with a script object of its own never falls back.
    Run("sub = {}");
    // The new table has no onHover. The lookup stops there, which is why the trace keeps just the
    // entry from the first call.
    sub->mLuaObj = ke::lua::StateView(lua.state->Lua()).Get("sub");
    EXPECT_FALSE(ke::ui::TriggerEvent(inner, WidgetEvent::OnHover));
    EXPECT_EQ(Trace(), "Inner true");
}

TEST_F(WidgetEventsTest, WidgetsOutsideWindowsAndNullWidgetsRunNothing)
{
    // Built without a parent, so there is no window to search. Pointing mSharedPtr at the widget
    // makes it own itself, as a conversion to Lua requires.
    auto loose = std::make_shared<LuaTestPanel>(nullptr);
    loose->mSharedPtr = loose;
    Run("function obj:f() trace[#trace + 1] = 'name' end");
    loose->mEvents.push_back({WidgetEvent::OnHover, "f"});
    // A function binding needs no table to be found, but it does not run without a window either.
    loose->mEventsEx.push_back(Bound(WidgetEvent::OnHover, "function() trace[#trace + 1] = 'function' end"));
    EXPECT_FALSE(ke::ui::TriggerEvent(loose.get(), WidgetEvent::OnHover));
    EXPECT_TRUE(Logged("CallEvent: window is null"));
    EXPECT_FALSE(ke::ui::TriggerEventComplete(nullptr, WidgetEvent::OnPress, 1.0));
    EXPECT_FALSE(ke::ui::TriggerEvent(nullptr, WidgetEvent::OnHover));
    EXPECT_TRUE(Logged("CallEvent: widget is null"));
    EXPECT_EQ(Trace(), "");
    // The widget owns itself, so letting go of the local pointer would not be enough to end it.
    Destroy(*loose);
}

TEST_F(WidgetEventsTest, AHandlerMayRemoveItsOwnWidget)
{
    auto* panel = Add<LuaTestButtonPanel>(*window, "Panel");
    auto* inner = Add<LuaTestLabel>(*panel, "Inner");
    ke::ui::Widget* holder = window.get();
    // The function captures plain pointers, so it may be called once: after that, panel no longer
    // points to a live child.
    ke::lua::StateView(lua.state->Lua()).SetFunction("removePanel", [holder, panel] { holder->RemoveChild(panel); });
    // The trace entry comes after the removal, which shows that the handler runs to its end even
    // though its widget has left the tree.
    Run("function obj:onPress(w) removePanel() trace[#trace + 1] = 'name' end");
    // The casts give both pointers one type, which the braced list needs. The panel is bound too,
    // so a call that reached it would appear in the trace.
    for (ke::ui::Widget* widget : {static_cast<ke::ui::Widget*>(panel), static_cast<ke::ui::Widget*>(inner)})
    {
        widget->mEvents.push_back({WidgetEvent::OnPress, "onPress"});
        widget->mEventsEx.push_back(Bound(WidgetEvent::OnPress, "function() trace[#trace + 1] = 'function' end"));
    }
    // The inner label's handler frees the panel and with it the label; the
    // function binding then finds no window.
    EXPECT_TRUE(ke::ui::TriggerEventComplete(inner, WidgetEvent::OnPress, 0.0));
    EXPECT_EQ(Trace(), "name");
    // The fixture's label is the one child left.
    EXPECT_TRUE(window->mChildren.size() == 1U);
}

// Name bindings are plain strings and survive a reset, while function bindings belong to the old
// state and are dropped with it. The window loses its script object as well, so the kept name has
// nowhere to be looked up.
TEST_F(WidgetEventsTest, AResetLuaStateLeavesNoStaleHandler)
{
    Run("function obj:f() trace[#trace + 1] = 'name' end");
    label->mEvents.push_back({WidgetEvent::OnHover, "f"});
    label->mEventsEx.push_back(Bound(WidgetEvent::OnFocus, "function() trace[#trace + 1] = 'function' end"));
    ui->ResetLuaState();
    EXPECT_TRUE(label->mEventsEx.empty());
    EXPECT_FALSE(window->mLuaObj.HasValue());
    // The name binding is kept, but finds no script object.
    ASSERT_EQ(label->mEvents.size(), 1U);
    EXPECT_FALSE(ke::ui::TriggerEvent(label, WidgetEvent::OnHover));
    EXPECT_FALSE(ke::ui::TriggerEvent(label, WidgetEvent::OnFocus));
    EXPECT_EQ(Trace(), "");
    // A binding whose function went with its state is not valid.
    label->mEventsEx.push_back({WidgetEvent::OnFocus, {}});
    // An empty function counts as no handler: the event is unhandled, and the log says why.
    EXPECT_FALSE(ke::ui::TriggerEvent(label, WidgetEvent::OnFocus));
    EXPECT_TRUE(Logged("CallEvent: function is not valid"));
}

// --- Conversion --------------------------------------------------------

TEST_F(WidgetEventsTest, WidgetsConvertToTheirLuaClassAndBack)
{
    lua_State* L = lua.state->Lua();
    const ke::lua::Reference value = label->GetSelfIntoLuaObj(L);
    ASSERT_TRUE(value.Valid());
    // The way back has to give the same object, not a copy, so the pointers are compared.
    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(value), label);
    ke::lua::StateView(L).Set("held", value);
    EXPECT_EQ(Eval<std::string>("return held.name"), "Label");
    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(window->GetSelfIntoLuaObj(L)), window.get());

    // The Lua value keeps the label allocated after it left the tree.
    window->RemoveChild(label);
    // Reading label here relies on the Lua value still holding it, because the window has let go.
    EXPECT_TRUE(label->mDestroyed);
    // Destruction ends one direction only. A destroyed widget gives no new Lua value, but a value
    // made earlier still leads back to it.
    EXPECT_FALSE(label->GetSelfIntoLuaObj(L).Valid());
    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(value), label);

    // A widget that does not own itself converts to nil, silently.
    LuaTestLabel unowned(window.get());
    EXPECT_FALSE(unowned.GetSelfIntoLuaObj(L).Valid());
    // The count stays at zero because the class is known; what is missing is the ownership.
    EXPECT_EQ(CountLogged("unknown widget type"), 0U);
}

// While a widget's Lua value lives, every conversion (a handler's widget
// argument too) gives that value; once it is collected and its widget freed,
// widgets made later, at that address or another, read as themselves.
TEST_F(WidgetEventsTest, AWidgetKeepsOneLuaValueWhileThatValueLives)
{
    lua_State* L = lua.state->Lua();
    const ke::lua::StateView state(L);
    state.Set("first", label->GetSelfIntoLuaObj(L));
    state.Set("second", label->GetSelfIntoLuaObj(L));
    // rawequal skips any __eq metamethod, so it is true only for one and the same value, not for
    // two values that stand for the same widget.
    EXPECT_TRUE(Eval<bool>("return rawequal(first, second)"));
    // The handler's argument is compared with the same global, so it has to arrive as the existing
    // value rather than a new one.
    Run("function obj:onPress(w) trace[#trace + 1] = tostring(rawequal(w, first)) end");
    label->mEvents.push_back({WidgetEvent::OnPress, "onPress"});
    EXPECT_TRUE(ke::ui::TriggerEventComplete(label, WidgetEvent::OnPress, 0.0));
    EXPECT_EQ(Trace(), "true");
    // With the globals cleared, the label's value may be collected in the loop below. The label
    // itself stays alive through the tree.
    Run("first, second = nil, nil");

    // Several rounds of creating and freeing give the allocator a chance to reuse an address. Each
    // round has its own name, so a stale value found under that address would read the wrong one.
    for (int i = 0; i < 8; ++i)
    {
        const std::string name = "Passing" + std::to_string(i);
        auto* passing = Add<LuaTestLabel>(*window, name);
        state.Set("passing", passing->GetSelfIntoLuaObj(L));
        EXPECT_EQ(Eval<std::string>("return passing.name"), name);
        Run("passing = nil");
        // The tree lets go; the value, collected, frees the label.
        window->RemoveChild(passing);
        // Collection comes after both the global and the tree have let go; with either still
        // holding the widget, it would not be freed.
        lua.CollectGarbage();
    }
    // A fresh conversion must work even if the first value was collected in the meantime.
    state.Set("again", label->GetSelfIntoLuaObj(L));
    EXPECT_EQ(Eval<std::string>("return again.name"), "Label");
}

TEST_F(WidgetEventsTest, ConversionRefusals)
{
    lua_State* L = lua.state->Lua();
    // A bare Widget owns itself like the others but has no Lua class, so the conversion is
    // refused, and this time it is logged.
    auto plain = std::make_shared<ke::ui::Widget>();
    plain->mSharedPtr = plain;
    EXPECT_FALSE(plain->GetSelfIntoLuaObj(L).Valid());
    EXPECT_EQ(CountLogged("Widget::GetSelfIntoLuaObj: unknown widget type"), 1U);
    // A base widget held by Lua is still a widget.
    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(ke::lua::MakeReference(L, plain)), plain.get());
    Destroy(*plain);

    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(ke::lua::Reference()), nullptr);
    EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(Eval<ke::lua::Reference>("return nil")), nullptr);
    // Checked before the loop, because an absent value is not an error and stays silent, while the
    // values below are logged as unknown.
    EXPECT_EQ(CountLogged("Widget::GetWidgetFromLuaObj: unknown widget type"), 0U);
    for (const char* code : {"return 5", "return 'Label'", "return {}", "return trace"})
        EXPECT_EQ(ke::ui::Widget::GetWidgetFromLuaObj(Eval<ke::lua::Reference>(code)), nullptr) << code;
    EXPECT_TRUE(Logged("Widget::GetWidgetFromLuaObj: unknown widget type"));
}

// --- Saved forms ---------------------------------------------------------

TEST(WidgetLuaEventsForm, BinaryListRoundTripAndBytes)
{
    // The form has no count. An empty list is two zero bytes, and the same two bytes close a
    // filled list.
    std::string empty;
    ke::ui::SaveWidgetLuaEvents(empty, {});
    EXPECT_EQ(empty, ke::test::Bytes({0, 0}));

    const std::vector<WidgetLuaEvent> events = {{WidgetEvent::OnPress, "onOk"}, {WidgetEvent::None, ""}};
    // The leading x shows that saving appends to the string instead of replacing it.
    std::string bytes = "x";
    ke::ui::SaveWidgetLuaEvents(bytes, events);
    EXPECT_EQ(bytes, "x" + ke::test::Bytes({0x46, 1, 1, 0, 7, 4, 'o', 'n', 'O', 'k', 0x46, 1, 1, 0, 0, 0, 0, 0}));
    ke::XFile file(bytes.data(), bytes.size());
    // Skips the x, so loading starts where the list was written.
    file.pos = 1;
    // The entry put in beforehand has to be gone afterwards: loading replaces the list and does
    // not add to it.
    std::vector<WidgetLuaEvent> loaded = {{WidgetEvent::OnHover, "gone"}};
    ke::ui::LoadWidgetLuaEvents(file, loaded);
    ASSERT_EQ(loaded.size(), 2U);
    EXPECT_EQ(loaded[0].event, WidgetEvent::OnPress);
    EXPECT_EQ(loaded[0].function, "onOk");
    EXPECT_EQ(loaded[1].function, "");
    EXPECT_EQ(file.Remaining(), 0U);
}

TEST(WidgetLuaEventsForm, HostileBinaryLists)
{
    std::string bytes;
    ke::ui::SaveWidgetLuaEvents(bytes, {{WidgetEvent::OnPress, "onOk"}});
    // Returns the message of what the load threw, or "no throw". Every call reads from a new
    // XFile, so no position carries over.
    const auto load = [](const std::string& data) {
        return ke::test::ThrownMessage([&] {
            ke::XFile file(data.data(), data.size());
            std::vector<WidgetLuaEvent> events;
            ke::ui::LoadWidgetLuaEvents(file, events);
        });
    };
    // Every shorter length must throw, even one that ends right after the complete binding,
    // because the closing bytes are then missing.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(load(bytes.substr(0, cut)), "XFile: File data load failed.") << cut;
    std::string version2 = bytes;
    version2[2] = 2;
    EXPECT_EQ(load(version2), "XFile: LoadTypeVer: Serializable version mismatch.");
    std::string tag = bytes;
    tag[0] = 0x47;
    EXPECT_EQ(load(tag), "XFile: LoadTypeVer: Serializable type mismatch.");

    std::string many;
    // One binding over the limit is refused, and exactly the limit is accepted below, which fixes
    // the boundary at 100000.
    ke::ui::SaveWidgetLuaEvents(many,
                                std::vector<WidgetLuaEvent>(ke::ui::kMaxWidgetLoadCount + 1, {WidgetEvent::OnHover, "f"}));
    EXPECT_EQ(load(many), "Widget events: more than 100000 bindings");
    // Assigning {} empties the string within the call; since saving appends, the list would
    // otherwise follow the oversized one.
    ke::ui::SaveWidgetLuaEvents(many = {},
                                std::vector<WidgetLuaEvent>(ke::ui::kMaxWidgetLoadCount, {WidgetEvent::OnHover, "f"}));
    EXPECT_EQ(load(many), "no throw");
}

// Needs the logger and the registered UI types, but neither a window nor a Lua state.
class WidgetLuaEventsTree : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::ui::RegisterUITypes();
    }
};

TEST_F(WidgetLuaEventsTree, NamesTravelAndDefaultsStayOut)
{
    // Each field is left out when it has its default: the second entry drops the event None, the
    // third its empty function name.
    std::vector<WidgetLuaEvent> events = {
        {WidgetEvent::OnDragLeave, "leave"}, {WidgetEvent::None, "onlyFunc"}, {WidgetEvent::OnKeyUp, ""}};
    XNode node;
    ke::ui::XSerWidgetLuaEvents(node, events);
    EXPECT_EQ(node.ToJSONString(false),
              R"([{"Event":"OnDragLeave","Func":"leave"},{"Func":"onlyFunc"},{"Event":"OnKeyUp"}])");

    XNode reader;
    ASSERT_TRUE(reader.LoadJSONFileStr(
        R"([{"Event":"OnValueCommit","Func":"c"},{},{"Event":"OnNothing","Func":"x"}])", ""));
    // The same function writes or reads depending on this flag, so it must be set before the call.
    reader.loading = true;
    // Three entries are expected, not four, so the old one has to go.
    std::vector<WidgetLuaEvent> loaded = {{WidgetEvent::OnHover, "old"}};
    ke::ui::XSerWidgetLuaEvents(reader, loaded);
    ASSERT_EQ(loaded.size(), 3U);
    EXPECT_EQ(loaded[0].event, WidgetEvent::OnValueCommit);
    EXPECT_EQ(loaded[0].function, "c");
    EXPECT_EQ(loaded[1].event, WidgetEvent::None);
    EXPECT_EQ(loaded[1].function, "");
    // An unknown name leaves the event as it was (none) and is reported.
    EXPECT_EQ(loaded[2].event, WidgetEvent::None);
    // An unknown event name does not discard the entry; its function name is still read.
    EXPECT_EQ(loaded[2].function, "x");
}

TEST_F(WidgetLuaEventsTree, StringsWithDefaults)
{
    XNode node;
    std::string tooltip = "Tip";
    // A value equal to the default leaves no child in the node.
    ke::ui::XSerStringWithDefault(node, tooltip, "Tooltip", "Tip");
    EXPECT_EQ(node.FindChild("Tooltip"), nullptr);
    tooltip = "Other";
    ke::ui::XSerStringWithDefault(node, tooltip, "Tooltip", "Tip");
    ASSERT_NE(node.FindChild("Tooltip"), nullptr);
    // The node just written is turned around and read back.
    node.loading = true;
    std::string read;
    ke::ui::XSerStringWithDefault(node, read, "Tooltip", "Tip");
    EXPECT_EQ(read, "Other");
    XNode bare;
    bare.loading = true;
    // The variable still holds "Other" from the read before. A missing child has to set the
    // default and not leave the old value in place.
    ke::ui::XSerStringWithDefault(bare, read, "Tooltip", "Tip");
    EXPECT_EQ(read, "Tip");
}
} // namespace
