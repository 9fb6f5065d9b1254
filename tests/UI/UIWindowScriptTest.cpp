// Window scripts on the client: the start step with and without a server
// half, the RPC function, the visibility and close records, the delivery of
// the server's calls and the re-announcement of the windows.

#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/XNode/XNode.h"
#include "UI/UIRpc.h"
#include "Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::ui::RpcRecord;
using ke::ui::Window;
using ke::ui::WindowEventKind;
using ke::ui::WindowEventRecord;

constexpr const char* kShop = R"lua(
local W = { serverRpc = true }
function W:Start(window) trace[#trace + 1] = "Start " .. tostring(window ~= nil and self.window ~= nil) end
function W:Update(window) trace[#trace + 1] = "Update" end
function W:Bought(...) trace[#trace + 1] = "Bought " .. table.concat({...}, ",") .. " " .. tostring(self == W) end
W.Number = 5
return W
)lua";

// The fixture's own window, ui and lua state come from the base class. The scripts append to the
// Lua global trace, and Trace() returns its entries joined with " | ", so one string comparison
// checks both which functions ran and in what order.
class UIWindowScriptTest : public ke::test::WidgetLuaFixture
{
protected:
    // Gives the window the script text as its Lua file and runs it.
    void Script(Window& target, const std::string& text, const std::string& file = "Sdk/NewUI/shop.lua")
    {
        // Loading runs the file's top level and stores the table it returns, but does not call
        // Start. A test gets Start from LuaStart, from the window update or from an event. The
        // default path is shared, so a test with several scripts gives each its own file name.
        const std::string path = WriteScript(file, text);
        target.mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(path));
        target.LoadScript();
    }

    // The payload of a Lua expression list.
    std::string Payload(const std::string& values)
    {
        // Encodes the values with the same encoder the RPC code uses, so the tests compare
        // payloads without fixing the byte layout. Payload("1, 'two'") is what RPC("Save", 1,
        // "two") must carry: the arguments after the name.
        const auto result = Run("return " + values);
        lua_State* L = lua.state->Lua();
        for (const auto& value : result.values)
            value.Push(L);
        std::string bytes;
        ke::ui::EncodeRpcArgs(L, 0, bytes);
        // Empties the whole Lua stack, or the values pushed here would still lie below those of
        // the next call. For that reason this helper must not be used from inside a running Lua
        // function.
        lua_settop(L, 0);
        return bytes;
    }

    // Runs Lua that must fail; its error text.
    std::string Fails(const std::string& code)
    {
        std::string error;
        // Callers search the returned text for a part of the message, so whatever Lua puts in
        // front of it, such as the chunk name and line, does not matter.
        lua.DoScript(code, error);
        return error;
    }
};

TEST_F(UIWindowScriptTest, StartTurnsOnTheServerHalfOnlyForTheBooleanTrue)
{
    // The values 'yes' and 1 count as true in a Lua condition but must not turn the server half
    // on; nil stands for a script that does not set the field.
    struct Case
    {
        const char* serverRpc;
        bool on;
    };
    int file = 0;
    for (const Case& c : {Case{"true", true}, Case{"'yes'", false}, Case{"1", false}, Case{"nil", false}})
    {
        SCOPED_TRACE(c.serverRpc);
        Run("trace = {}");
        const auto shop = std::make_shared<Window>(ui.get(), nullptr);
        shop->mSharedPtr = shop;
        // The counter gives the cases the files case1.lua to case4.lua, so that no case can be
        // handed an earlier script stored under the same path.
        Script(*shop, std::string("return { serverRpc = ") + c.serverRpc +
                          ", Start = function(self, w) trace[#trace + 1] = 'Start' end }",
               "Sdk/NewUI/case" + std::to_string(++file) + ".lua");
        ASSERT_TRUE(shop->mLuaObj.Valid());
        shop->LuaStart();
        // The second call must do nothing: the trace below holds a single Start, and at most one
        // open record is queued.
        shop->LuaStart();
        EXPECT_EQ(Trace(), "Start");
        const auto object = shop->mLuaObj.As<ke::lua::Table>();
        // The two side flags have the same values in all four cases. What depends on serverRpc is
        // the RPC function and the open record.
        EXPECT_FALSE(object.Get<bool>("onServer"));
        EXPECT_TRUE(object.Get<bool>("onClient"));
        EXPECT_EQ(object.Get<ke::lua::Reference>("RPC").Type() == LUA_TFUNCTION, c.on);
        const std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
        ASSERT_EQ(events.size(), c.on ? 1U : 0U);
        if (c.on)
        {
            EXPECT_EQ(events[0].kind, WindowEventKind::Opened);
            EXPECT_EQ(events[0].window, shop->mGuid);
            EXPECT_EQ(events[0].script.id, shop->mLuaFile.id);
        }
        Destroy(*shop);
        // Destroying the window of the first case queues a close record. Left in the queue, it
        // would make the 'yes' case count one event where it expects none.
        ui->TakeWindowEvents();
    }
}

// Windows nested in other widgets: under a header, in a hidden panel, in a
// visible one and in another sub-window, listed as the UI lists them.
class NestedWindowsTest : public UIWindowScriptTest
{
protected:
    // The base set-up must run first, because it makes the window and ui used here. The Sub calls
    // fix the order UnderHeader, InHidden, InShown, Deeper, which the expected traces and the
    // statistics rows follow.
    void SetUp() override
    {
        UIWindowScriptTest::SetUp();
        ui->mWindows.push_back(window);
        window->mName = "Top";
        auto* header = Add<ke::ui::Header>(*window, "header");
        hidden = Add<ke::ui::Panel>(*window, "hidden");
        hidden->SetVisible(false);
        auto* shown = Add<ke::ui::Panel>(*window, "shown");
        underHeader = Sub(*header, "UnderHeader");
        Sub(*hidden, "InHidden");
        Window* inShown = Sub(*shown, "InShown");
        Sub(*inShown, "Deeper");
        headerWidget = header;
    }

    // The script's Update traces the window's own name, so a trace shows which windows were
    // reached. These scripts set no serverRpc and therefore have no server half.
    Window* Sub(ke::ui::Widget& parent, const std::string& name)
    {
        Window* sub = Add<Window>(parent, name);
        Script(*sub, "return { Update = function() trace[#trace + 1] = '" + name + "' end }",
               "Sdk/NewUI/" + name + ".lua");
        ui->mSubWindows.push_back(sub);
        return sub;
    }

    ke::ui::Panel* hidden = nullptr;
    ke::ui::Header* headerWidget = nullptr;
    Window* underHeader = nullptr;
};

// InHidden is missing from the first trace because its panel is hidden. Collapsing the header then
// takes UnderHeader out, and showing the panel brings InHidden in. Deeper comes after InShown, the
// window that holds it.
TEST_F(NestedWindowsTest, VisibleContainersUpdateTheirWindowsButNotCollapsedHeaders)
{
    ui->UpdateWindowScripts();
    EXPECT_EQ(Trace(), "UnderHeader | InShown | Deeper");
    Run("trace = {}");
    headerWidget->mCollapsed = true;
    hidden->SetVisible(true);
    ui->UpdateWindowScripts();
    EXPECT_EQ(Trace(), "InHidden | InShown | Deeper");
}

TEST_F(NestedWindowsTest, StatisticsListEachWindowWithItsSubWindowsIndented)
{
    ui->UpdateWindowScripts();
    // The figures are set after the update, since running a script writes mUpdateTime. The row
    // shows the time multiplied by a million without its fraction: 0.0012345 becomes "1234".
    underHeader->mUpdateTime = 0.0012345;
    underHeader->mTriangleCount = 24;
    underHeader->mFrameTriangles = 30;
    underHeader->mDrawCount = 3;
    hidden->SetVisible(true);
    auto popup = std::make_shared<Window>(ui.get(), nullptr);
    popup->mSharedPtr = popup;
    // The popup has an owner but stands in mWindows itself, so it gets a row of its own without
    // indent, after Top and the windows inside Top. It has no name, hence the "(unnamed popup)"
    // text.
    popup->mPopupOwner = window;
    popup->mVisible = false;
    // A count left on a hidden window: its row must show "0" and not this 9.
    popup->mDrawCount = 9;
    ui->mWindows.push_back(popup);

    std::vector<std::string> names;
    for (const auto& row : ui->GetUIStats())
        names.push_back(row[0]);
    // Each level of nesting adds two spaces before the corner sign, so Deeper, inside InShown, has
    // four where its parent has two.
    const std::vector<std::string> expected{"Top",           "  \u2514 UnderHeader", "  \u2514 InHidden", "  \u2514 InShown",
                                            "    \u2514 Deeper", "(unnamed popup)"};
    EXPECT_EQ(names, expected);
    const auto rows = ui->GetUIStats();
    // Column 1 holds the redraw mark, column 2 the visibility, column 3 the update time, column 5
    // mTriangleCount, column 7 mFrameTriangles and column 8 mDrawCount. The three counts set above
    // differ, so swapped columns would fail the test.
    EXPECT_EQ(rows[1], (std::array<std::string, 9>{"  \u2514 UnderHeader", "", "visible", "1234", "0", "24", "0",
                                                   "30", "3"}));
    EXPECT_EQ(rows[5][2], "") << "hidden";
    EXPECT_EQ(rows[5][8], "0") << "no draws counted while hidden";
    // The switch belongs to the whole UI, yet it marks the row of a visible window and leaves that
    // of the hidden popup empty.
    ui->mAlwaysRedraw = true;
    EXPECT_EQ(ui->GetUIStats()[1][1], "redraw");
    EXPECT_EQ(ui->GetUIStats()[5][1], "") << "a hidden window never redraws";
    std::erase(ui->mWindows, popup);
    Destroy(*popup);
}

TEST_F(UIWindowScriptTest, RpcQueuesTheCallWithItsArguments)
{
    Script(*window, kShop);
    window->LuaStart();
    lua.state->Set("shop", window->mLuaObj);
    // The raw string hands the backslash to Lua, which reads \0 as a zero byte and ends the escape
    // at the x. The third name is thus six bytes long, and the expected string needs its explicit
    // length because a plain C string would stop after "Ping".
    Run(R"(shop:RPC("Save", 1, "two") shop:RPC("Ping") shop:RPC("Ping\0x"))");
    std::vector<RpcRecord> calls = ui->TakeServerRpcs();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[0].window, window->mGuid);
    EXPECT_EQ(calls[0].function, "Save");
    EXPECT_EQ(calls[0].payload, Payload("1, 'two'"));
    EXPECT_EQ(calls[1].function, "Ping");
    EXPECT_EQ(calls[1].payload, "");
    // A zero byte inside the name is part of it, not its end.
    EXPECT_EQ(calls[2].function, std::string("Ping\0x", 6));
    EXPECT_TRUE(ui->TakeServerRpcs().empty());

    // Dot syntax puts the number where the name belongs; nothing is queued.
    for (const char* call : {R"(shop.RPC("Save", 1))", "shop:RPC()", "shop:RPC(print)"})
        EXPECT_NE(Fails(call).find("RPC: first argument must be the function name (string)"), std::string::npos)
            << call;
    // A function cannot be encoded as an argument. The error must come before the call is queued,
    // so that no record with a missing or half-written payload is left behind, as the next line
    // checks.
    EXPECT_NE(Fails(R"(shop:RPC("Save", print))").find("Unsupported CUI RPC type: Invalid"), std::string::npos);
    EXPECT_TRUE(ui->TakeServerRpcs().empty());
}

TEST_F(UIWindowScriptTest, VisibilityIsReportedOnChangeAndDestroySendsClose)
{
    Script(*window, kShop);
    ui->mWindows.push_back(window);
    // One update both starts the script and runs its first Update.
    ui->UpdateWindowScripts();
    EXPECT_EQ(Trace(), "Start true | Update");
    // The open record already tells the server the window is visible.
    std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, WindowEventKind::Opened);
    EXPECT_TRUE(events[0].visible);
    EXPECT_GE(window->mUpdateTime, 0);

    window->mVisible = false;
    ui->UpdateWindowScripts();
    // The second update finds the visibility already reported and must add no record, hence the
    // single event below. Update does not run while the window is hidden, so the trace stays as it
    // was.
    ui->UpdateWindowScripts();
    events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, WindowEventKind::Visibility);
    EXPECT_FALSE(events[0].visible);
    EXPECT_EQ(Trace(), "Start true | Update");

    window->mVisible = true;
    ui->UpdateWindowScripts();
    events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events[0].visible);

    // Hidden, then destroyed: the server still hears the close.
    window->mVisible = false;
    ui->UpdateWindowScripts();
    // Takes away the record of the window being hidden, so that the one event read after Destroy
    // can be nothing but the close.
    ui->TakeWindowEvents();
    Destroy(*window);
    events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, WindowEventKind::Closed);
    EXPECT_EQ(events[0].window, window->mGuid);
    ui->mWindows.clear();
}

TEST_F(UIWindowScriptTest, AWindowStartedButNeverUpdatedIsReportedHidden)
{
    // A sub-window starts when it is made; inside a hidden window its
    // script never updates, and the server, told it opened visible, must
    // hear that it is not.
    window->mVisible = false;
    ui->mWindows.push_back(window);
    Window* inner = Add<Window>(*window, "inner");
    Script(*inner, kShop);
    inner->LuaStart();
    // The test never hides inner itself; it counts as hidden because the window around it is. The
    // walk must therefore reach windows whose scripts it does not update.
    ui->UpdateWindowScripts();
    const std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, WindowEventKind::Opened);
    EXPECT_EQ(events[1].kind, WindowEventKind::Visibility);
    EXPECT_EQ(events[1].window, inner->mGuid);
    EXPECT_FALSE(events[1].visible);
    ui->mWindows.clear();
}

TEST_F(UIWindowScriptTest, AScriptObjectWhoseIndexFailsHasNoServerHalf)
{
    // Every frame asks a started window for its server half.
    Script(*window, "return setmetatable({}, {__index = function() error('no such field') end})");
    // The table has no fields, so looking up serverRpc calls the failing __index. The error must
    // count as "no server half" without leaving the update, and the window must still end up
    // started.
    ui->mWindows.push_back(window);
    EXPECT_NO_THROW(ui->UpdateWindowScripts());
    EXPECT_TRUE(window->mStarted);
    EXPECT_FALSE(window->HasServerHalf());
    EXPECT_TRUE(ui->TakeWindowEvents().empty());
    ui->mWindows.clear();
}

TEST_F(UIWindowScriptTest, AScriptWithoutUpdateRecordsNoTime)
{
    Script(*window, "return {}");
    // A value other than zero, so that the zero expected below shows that UpdateScript reset the
    // time instead of leaving it alone. The same call also starts the window.
    window->mUpdateTime = 1;
    window->UpdateScript();
    EXPECT_TRUE(window->mStarted);
    EXPECT_EQ(window->mUpdateTime, 0);
    EXPECT_TRUE(ui->TakeWindowEvents().empty());
}

TEST_F(UIWindowScriptTest, ServerCallsReachTheFirstWindowWithThatGuid)
{
    ui->mWindows.push_back(window);
    Window* inner = Add<Window>(*window, "inner");
    Script(*inner, kShop);
    inner->LuaStart();
    ui->TakeWindowEvents();
    Run("trace = {}");

    // The window is nested, so the search by guid has to go below the top-level list. The payload
    // is decoded back into separate arguments, and the script table is passed as self, which gives
    // the "true" at the end of the trace.
    ui->ReceiveRpc(inner->mGuid, "Bought", Payload("3, 'ok'"));
    EXPECT_EQ(Trace(), "Bought 3,ok true");

    // Dropped: an unknown guid, a field that is a number, no such field,
    // and a payload that does not decode (with one warning).
    Run("trace = {}");
    ui->ReceiveRpc(ke::Guid::Generate(), "Bought", Payload("1"));
    ui->ReceiveRpc(inner->mGuid, "Number", Payload("1"));
    ui->ReceiveRpc(inner->mGuid, "Missing", Payload("1"));
    ui->ReceiveRpc(inner->mGuid, "Bought", std::string("\x01\x2d\x01", 3));
    EXPECT_EQ(Trace(), "");
    // The one warning names the function, the guid and the decoder's own error text, so a dropped
    // call can be traced to its window.
    EXPECT_EQ(CountLogged("UI::ReceiveRpc: dropped RPC 'Bought' (guid=" + inner->mGuid.ToHexString() +
                          "): Unsupported CUI RPC type: Button"),
              1U);
    ui->mWindows.clear();
}

TEST_F(UIWindowScriptTest, ResyncAnnouncesOnlyStartedWindowsWithAServerHalf)
{
    Script(*window, kShop);
    const auto plain = std::make_shared<Window>(ui.get(), nullptr);
    plain->mSharedPtr = plain;
    Script(*plain, "return { serverRpc = false }", "Sdk/NewUI/plain.lua");
    const auto unstarted = std::make_shared<Window>(ui.get(), nullptr);
    unstarted->mSharedPtr = unstarted;
    Script(*unstarted, kShop, "Sdk/NewUI/later.lua");
    // A sub-window's server half is lost with the server's state too.
    Window* inner = Add<Window>(*plain, "inner");
    Script(*inner, kShop, "Sdk/NewUI/inner.lua");
    ui->mWindows = {window, plain, unstarted};
    window->LuaStart();
    plain->LuaStart();
    inner->LuaStart();
    // Starting the windows queued open records of its own; they must be gone before the resync, or
    // they would be counted with its two.
    ui->TakeWindowEvents();

    ui->ResyncWindows();
    const std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].kind, WindowEventKind::Opened);
    EXPECT_EQ(events[0].window, window->mGuid);
    // The new open record tells the visibility again, so the stored state is set along with it,
    // and later updates report a change against that state.
    EXPECT_TRUE(window->mReportedVisible);
    EXPECT_EQ(events[1].kind, WindowEventKind::Opened);
    EXPECT_EQ(events[1].window, inner->mGuid);
    ui->mWindows.clear();
    Destroy(*plain);
    Destroy(*unstarted);
}

// The server-half flag is read through the script object, so a metatable
// can run code while the windows are walked; here it opens many windows
// (the list grows under the walk) and adds children to the window being
// walked. Both walks go over the windows as they were.
TEST_F(UIWindowScriptTest, AFlagLookupThatChangesTheTreeLeavesTheWalksSound)
{
    // lua_register takes a plain function pointer, so the lambda below cannot capture anything and
    // reaches the UI and the window through these static pointers.
    static ke::ui::UI* target = nullptr;
    static Window* parent = nullptr;
    target = ui.get();
    parent = window.get();
    // The sub-window's flag lookup grows both lists that are being walked.
    lua_register(lua.state->Lua(), "Grow", [](lua_State*) -> int {
        // Adding 64 entries makes it very likely that the lists must move to new memory, which
        // would break a walk that holds iterators or references into them.
        for (int i = 0; i < 64; ++i)
        {
            target->AddWindow("more");
            parent->AddByType(307, nullptr, false, true);
        }
        return 0;
    });
    Script(*window, kShop);
    Window* inner = Add<Window>(*window, "inner");
    // The script answers true for serverRpc and nil for everything else, so it has a server half
    // but neither Start nor Update. armed is cleared before Grow is called, because Grow or a
    // later lookup must not set off a second round.
    Script(*inner, R"lua(
return setmetatable({}, { __index = function(_, key)
    if key ~= "serverRpc" then return nil end
    if armed then armed = false Grow() end
    return true
end })
)lua", "Sdk/NewUI/inner.lua");
    ui->mWindows = {window};
    window->LuaStart();
    inner->LuaStart();
    ui->TakeWindowEvents();
    for (const auto& step :
         {+[](ke::ui::UI& u) { u.ResyncWindows(); }, +[](ke::ui::UI& u) { u.UpdateWindowScripts(); }})
    {
        Run("armed = true");
        // For the resync this does not matter, as its open record sets the flag again. For the
        // update it makes the visible window differ from what was last reported, which produces
        // the third event expected below.
        inner->mReportedVisible = false;
        step(*ui);
        // The list starts with one window and grows by 64 in each step, to 65 and then 129, and
        // both leave a remainder of 1.
        EXPECT_EQ(ui->mWindows.size() % 64, 1U);
    }
    const std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
    // Both started windows announced, then the sub-window's visibility.
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].window, window->mGuid);
    EXPECT_EQ(events[1].window, inner->mGuid);
    EXPECT_EQ(events[2].kind, WindowEventKind::Visibility);
    EXPECT_EQ(events[2].window, inner->mGuid);
    ui->mWindows.clear();
}

TEST_F(UIWindowScriptTest, AnOwnerCycleEndsTheHandlerSearch)
{
    const auto a = std::make_shared<Window>(ui.get(), nullptr);
    const auto b = std::make_shared<Window>(ui.get(), nullptr);
    a->mSharedPtr = a;
    b->mSharedPtr = b;
    a->mPopupOwner = b;
    b->mPopupOwner = a;
    Window* used = nullptr;
    // Here a and b own each other and neither has the handler. The search must end with an invalid
    // reference instead of going round for ever.
    EXPECT_FALSE(a->GetLuaFunction("OnPress", true, &used).Valid());
    // The chain is now a, b, window. The search passes b, which has no handler, and reports
    // through used which window supplied the function.
    b->mPopupOwner = window;
    Run("function obj.OnPress() end");
    EXPECT_TRUE(a->GetLuaFunction("OnPress", true, &used).Valid());
    EXPECT_EQ(used, window.get());
    a->mPopupOwner.reset();
    b->mPopupOwner.reset();
    Destroy(*a);
    Destroy(*b);
}
TEST_F(UIWindowScriptTest, ALuaReloadRestartsScriptsAndDropsScriptMadeWindows)
{
    Script(*window, kShop);
    const auto made = std::make_shared<Window>(ui.get(), nullptr);
    made->mSharedPtr = made;
    // This flag decides which windows DestroyScriptWindows removes; the fixture's window does not
    // have it set here and is kept.
    made->mScriptCreated = true;
    Script(*made, kShop, "Sdk/NewUI/made.lua");
    ui->mWindows = {window, made};
    ui->mZOrder = {window.get(), made.get()};
    ui->UpdateWindowScripts();
    ui->TakeWindowEvents();

    // The server halves close with the scripts: the script-made window
    // could not tell the server later, when it is destroyed.
    ui->ResetInteraction();
    EXPECT_FALSE(window->mLuaObj.Valid());
    EXPECT_FALSE(window->mStarted);
    std::vector<WindowEventRecord> reset = ui->TakeWindowEvents();
    ASSERT_EQ(reset.size(), 2U);
    for (const WindowEventRecord& record : reset)
        EXPECT_EQ(record.kind, WindowEventKind::Closed);
    // Each window must close exactly once, but the order of the two records is left open.
    EXPECT_TRUE((reset[0].window == window->mGuid && reset[1].window == made->mGuid) ||
                (reset[0].window == made->mGuid && reset[1].window == window->mGuid));
    // Must take the window out of mZOrder as well as mWindows, since mZOrder holds raw pointers
    // that do not keep a window alive. The close was already sent by the reset, so destroying it
    // adds no second one.
    ui->DestroyScriptWindows();
    ASSERT_EQ(ui->mWindows.size(), 1U);
    EXPECT_EQ(ui->mWindows[0], window);
    EXPECT_EQ(ui->mZOrder.size(), 1U);
    EXPECT_TRUE(made->mDestroyed);
    EXPECT_TRUE(ui->TakeWindowEvents().empty());

    // A window nested in a kept window gets its script back as well.
    Window* inner = Add<Window>(*window, "inner");
    Script(*inner, "return {}", "Sdk/NewUI/inner.lua");
    // Script has just loaded the file, so this puts inner into the state a reload leaves behind;
    // otherwise the restart would have nothing to show for it.
    inner->ResetScript();
    Run("trace = {}");
    ui->RestartWindowScripts();
    ASSERT_TRUE(window->mLuaObj.Valid());
    EXPECT_TRUE(inner->mLuaObj.Valid());
    ui->UpdateWindowScripts();
    EXPECT_EQ(Trace(), "Start true | Update");
    const std::vector<WindowEventRecord> events = ui->TakeWindowEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, WindowEventKind::Opened);

    // Two windows go, but one close is expected: inner's script returns an empty table and has no
    // server half.
    ui->DestroyAllWindows();
    EXPECT_TRUE(ui->mWindows.empty());
    EXPECT_TRUE(window->mDestroyed);
    const std::vector<WindowEventRecord> closed = ui->TakeWindowEvents();
    ASSERT_EQ(closed.size(), 1U);
    EXPECT_EQ(closed[0].kind, WindowEventKind::Closed);
}
// A window read from its binary record or its tree through the type registry
// runs no script: its owner applies its style, which runs the script once.
TEST_F(UIWindowScriptTest, ALoadedWindowRecordLeavesItsScriptToItsOwner)
{
    Run("trace = {}");
    // The trace line stands at the top level of the file and not in Start, so it counts how often
    // the file itself is run.
    const std::string path = WriteScript("Sdk/NewUI/counted.lua", "trace[#trace + 1] = 'run' return {}");
    window->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(path));
    ke::KEAny source;
    source.Set(window);
    ke::XFile bytes;
    source.SaveXFile(bytes);
    XNode saved;
    saved.Clear(false);
    source.GetInfo()->XSer(saved, source.GetObject());
    XNode tree;
    tree.Clear(true);
    ASSERT_TRUE(tree.LoadJSONFileStr(saved.ToJSONString(false), ""));
    // XSer works in both directions, and this flag makes it read from the tree. The same function
    // wrote the window into saved above.
    tree.loading = true;

    ke::KEAny fromBytes;
    fromBytes.LoadXFile(bytes);
    ke::KEAny fromTree;
    ASSERT_TRUE(fromTree.Create(ke::ui::kWindowTypeId));
    fromTree.GetInfo()->XSer(tree, fromTree.GetObject());
    EXPECT_EQ(Trace(), "");
    for (const ke::KEAny* loaded : {&fromBytes, &fromTree})
    {
        ASSERT_EQ(loaded->GetType(), ke::ui::kWindowTypeId);
        // The value holds a shared pointer to the window, not the window itself. The cast from an
        // untyped pointer is unchecked, which is why the type id is asserted first.
        const auto& held = *static_cast<const std::shared_ptr<Window>*>(loaded->GetObject());
        held->ApplyTextStyle();
        EXPECT_TRUE(held->mLuaObj.Valid());
        held->mDestroyed = true;
        held->Destroy();
    }
    EXPECT_EQ(Trace(), "run | run");
}

// The shipped shop's case: a click that reaches the window after a Lua
// reload but before its first frame finds the started table, "RPC" included.
TEST_F(UIWindowScriptTest, AnEventBeforeTheFirstFrameAfterAReloadStartsTheWindowFirst)
{
    // Puts BuyPressed in front of the script's final return: the 8 is the length of "return W",
    // and the inserted text ends with the same words.
    Script(*window, std::string(kShop).replace(std::string(kShop).rfind("return W"), 8,
                                               "function W:BuyPressed() trace[#trace + 1] = 'Buy' self:RPC('Buy', 3) "
                                               "end return W"));
    ui->mWindows = {window};
    ui->mZOrder = {window.get()};
    ui->UpdateWindowScripts();
    ui->ResetInteraction();
    // Loads the scripts again but does not start them, so the window now has a table without the
    // RPC function, which is the state the click must cope with.
    ui->RestartWindowScripts();
    ui->TakeWindowEvents();
    auto* button = Add<ke::test::LuaTestLabel>(*window, "Buy");
    button->mEvents.push_back({ke::ui::WidgetEvent::OnPress, "BuyPressed"});

    Run("trace = {}");
    // The event has to start the window before it looks up and calls the handler. Without Start,
    // self:RPC would call a nil value, and that error would appear in the log checked below.
    EXPECT_TRUE(ke::ui::TriggerEvent(button, ke::ui::WidgetEvent::OnPress));
    EXPECT_EQ(Trace(), "Start true | Buy");
    const std::vector<RpcRecord> calls = ui->TakeServerRpcs();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].function, "Buy");
    EXPECT_FALSE(Logged("attempt to call a nil value"));
    // The frame that follows does not start it again.
    ui->UpdateWindowScripts();
    EXPECT_EQ(Trace(), "Start true | Buy | Update");
}

TEST_F(UIWindowScriptTest, TheWindowClassInLua)
{
    Script(*window, kShop);
    window->LuaStart();
    lua.state->Set("win", window->GetSelfIntoLuaObj(lua.state->Lua()));
    // relativeTo takes a number or a name in either case and reads back as a number. Setting
    // scroll switches both axes at once.
    Run(R"(
        assert(win.obj.serverRpc == true and win.obj.window ~= nil)
        win.relativeTo = "Window"; assert(win.relativeTo == 1)
        win.relativeTo = 0; assert(win.relativeTo == 0)
        win.relativeTo = "window"; assert(win.relativeTo == 1)
        assert(win:IsPopup() == false)
        win.scroll = true; assert(win.scrollX and win.scrollY)
        win.text = "Shop"; assert(win.text == "Shop")
        win.resizable = false; win.noInput = true; win.allowOffscreen = true
        assert(not win.resizable and win.noInput and win.allowOffscreen)
    )");
    EXPECT_FALSE(window->mResizable);
    EXPECT_TRUE(window->mNoInput);
    EXPECT_TRUE(window->mAllowOffscreen);
    EXPECT_NE(Fails(R"(win.relativeTo = "center")")
                  .find("Window: invalid relativeTo 'center' (expected 'viewport' or 'window')"),
              std::string::npos);

    // A new Lua file runs at once; Start does not run again.
    Run("trace = {}");
    const std::string other = WriteScript("Sdk/NewUI/other.lua", "return { name = 'other' }");
    lua.state->Set("otherFile", ke::Assets::GetAssetByPath(other));
    Run("win.luaFile = otherFile assert(win.obj.name == 'other')");
    EXPECT_TRUE(window->mStarted);
    EXPECT_EQ(Trace(), "");

    // Close merely hides the window, while Destroy ends it. Lua can still hold win after that, so
    // both reading a field and calling a method must raise an error instead of touching the
    // destroyed object.
    Run("win:Close()");
    EXPECT_FALSE(window->IsVisible());
    Destroy(*window);
    EXPECT_NE(Fails("return win.text").find("Object is destroyed"), std::string::npos);
    EXPECT_NE(Fails("win:Close()").find("Object is destroyed"), std::string::npos);
}
TEST_F(UIWindowScriptTest, AssetSlotsFromLua)
{
    lua.state->Set("win", window->GetSelfIntoLuaObj(lua.state->Lua()));
    lua.state->Set("shopFile", ke::Assets::GetAssetByPath(WriteScript("Sdk/NewUI/shop.lua", kShop)));
    // Slots count from 1, and a name may occur twice, so the two "icon" slots and "empty" make
    // three. Indexes outside the list read as nil, and writing or removing there changes nothing.
    // Removing slot 1 moves "renamed" up to the first place.
    Run(R"(
        win:AddAsset("icon", shopFile)
        win:AddAsset("empty", nil)
        win:AddAsset("icon", shopFile)
        assert(win:GetAssetCount() == 3)
        assert(win:GetAsset("icon") ~= nil and win:GetAsset("empty") == nil and win:GetAsset("none") == nil)
        assert(win:GetAssetByIndex(1) ~= nil and win:GetAssetByIndex(0) == nil and win:GetAssetByIndex(4) == nil)
        win:SetAssetByIndex(3, nil)
        assert(win:GetAssetByIndex(3) == nil)
        win:SetAssetByIndex(9, shopFile)
        win:SetAssetNameByIndex(2, "renamed")
        local list = win:GetAssets()
        assert(#list == 3 and list[1].name == "icon" and list[1].assetName == "shop" and list[1].assetType == "LuaFile")
        assert(list[2].name == "renamed" and list[2].assetName == "")
        win:RemoveAssetByIndex(1)
        win:RemoveAssetByIndex(5)
        assert(win:GetAssetCount() == 2 and win:GetAssets()[1].name == "renamed")
    )");

    struct Case
    {
        int from;
        int to;
        const char* order;
    };
    // The target is the slot's place after the move: 1 to 3 turns ABC into BCA. A target past the
    // end, such as 9, means the last place, while a source outside the list, 0 or 4, leaves the
    // order alone.
    for (const Case& c : {Case{1, 3, "BCA"}, Case{3, 1, "CAB"}, Case{2, 9, "ACB"}, Case{0, 1, "ABC"},
                          Case{4, 1, "ABC"}, Case{2, 2, "ABC"}})
    {
        window->mAssets.clear();
        for (const char* name : {"A", "B", "C"})
            window->AddSlot(name, ke::AssetLink());
        window->MoveSlot(c.from, c.to);
        std::string order;
        for (const auto& entry : window->mAssets)
            order += entry.name;
        EXPECT_EQ(order, c.order) << c.from << " -> " << c.to;
    }
}
} // namespace
