// The server half of a client's windows: opening a window script with its
// SvStart, the client's calls with the client id last and the calls back,
// visibility and Update, Reset, and every refusal of what a client asks.

#include "UI/UIServerContext.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaStateFixture.h"
#include "Core/XNode/XNode.h"
#include "UI/UITypes.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::Guid;
using ke::XFile;
using ke::ui::CUIServerContext;
using ke::ui::RpcRecord;

// Each function appends to the global table trace, which must exist before the script is opened
// because SvStart writes to it at once. Buy reads t.a[2], so its payload has to hold a number and
// a table with an array under a. Start leaves an entry only so that a test would notice the server
// running it.
constexpr const char* kShop = R"lua(
local S = {}
function S:SvStart() trace[#trace + 1] = "SvStart " .. tostring(self.onServer) .. " " .. tostring(self.onClient) end
function S:Buy(n, t, client)
    trace[#trace + 1] = "Buy " .. n .. " " .. t.a[2] .. " " .. client
    self:RPC("Bought", "ok")
end
function S:Update(dt) trace[#trace + 1] = "Update " .. math.type(dt) end
S.Start = function() trace[#trace + 1] = "Start" end
return S
)lua";

// Holds one server context for client 7 on top of a Lua state and a scratch project, so that a
// test can write scripts, open them and play the client's side of a call.
class UIServerContextTest : public ke::test::LuaStateFixture
{
protected:
    // The base set-up comes first and Open before anything that needs the Lua state. The trace
    // table is made before the context gets the state, so no window can open without it.
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        Open();
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(lua, false);
        Run("trace = {}");
        context.SetLuaState(&lua);
    }

    // The open windows hold script objects of the Lua state, so they are dropped before the base
    // fixture is torn down.
    void TearDown() override
    {
        context.Reset();
        LuaStateFixture::TearDown();
    }

    // A link to a new file of the project.
    ke::AssetLink File(const std::string& relpath, const std::string& text)
    {
        // The file has to be written first, since the link is made from the asset found under its
        // path.
        return ke::AssetLink(ke::Assets::GetAssetByPath(WriteScript(relpath, text)));
    }

    // Opens a window of the shop script; its guid.
    Guid OpenShop(const std::string& relpath = "Sdk/NewUI/shop.lua")
    {
        const Guid guid = Guid::Generate();
        context.OpenWindow(guid, File(relpath, kShop));
        return guid;
    }

    // Turns a list of Lua expressions into the bytes of an RPC payload. The text is run as a
    // return statement, its results are pushed in order and the encoder reads them from the stack.
    // Clearing the stack afterwards keeps these values out of the next payload.
    std::string Payload(const std::string& values)
    {
        const auto result = Run("return " + values);
        lua_State* L = lua.state->Lua();
        for (const auto& value : result.values)
            value.Push(L);
        std::string bytes;
        ke::ui::EncodeRpcArgs(L, 0, bytes);
        lua_settop(L, 0);
        return bytes;
    }

    // The result is that of ReceiveRpc: false when the guid has no open window, and true even for
    // a call that was refused or dropped, as long as the window exists.
    bool Call(const Guid& guid, const std::string& function, const std::string& payload, uint64_t client = 7)
    {
        XFile in(payload.data(), payload.size());
        return context.ReceiveRpc(guid, function, in, client);
    }

    // Joins the entries in the order they were made; an empty string means that no traced script
    // function ran.
    std::string Trace() { return Eval<std::string>("return table.concat(trace, ' | ')"); }

    // The id matches the default client of Call, so 7 is also what Buy receives and what the
    // warnings name.
    CUIServerContext context{7};
};

TEST_F(UIServerContextTest, AClientCallRunsWithItsClientIdAndTheAnswerIsQueued)
{
    const Guid guid = OpenShop();
    ASSERT_EQ(context.GetWindows().size(), 1U);
    // One entry only: SvStart ran, with the script marked as on the server and not on the client,
    // and Start did not run.
    EXPECT_EQ(Trace(), "SvStart true false");
    Run("trace = {}");

    EXPECT_TRUE(Call(guid, "Buy", Payload("3, {a = {1, 2}}")));
    // 3 is n, 2 is the second element of t.a, and 7 is the client id added after the decoded
    // arguments.
    EXPECT_EQ(Trace(), "Buy 3 2 7");
    std::vector<RpcRecord> calls;
    context.TakeRpcQueue(calls);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].window, guid);
    EXPECT_EQ(calls[0].function, "Bought");
    EXPECT_EQ(calls[0].payload, Payload("'ok'"));
    // The same vector is passed while it still holds a record, so this shows both that the first
    // take emptied the queue and that a take replaces the vector's old content.
    context.TakeRpcQueue(calls);
    EXPECT_TRUE(calls.empty());

    // A second open under the guid replaces the server object.
    const auto first = context.GetWindows().at(guid).script;
    context.OpenWindow(guid, File("Sdk/NewUI/shop.lua", kShop));
    EXPECT_EQ(context.GetWindows().size(), 1U);
    EXPECT_EQ(CountLogged("CUIServerContext"), 0U);
}

TEST_F(UIServerContextTest, OpeningRefusesWhatIsNoWindowScript)
{
    // Named by a window file among the server's assets: allowed anywhere.
    const ke::AssetLink named = File("Scripts/named.lua", kShop);
    {
        // The window file is made by serialising a real window that refers to the script, so the
        // test does not depend on a handwritten copy of the format.
        ke::ui::Window window(nullptr, nullptr);
        window.mLuaFile = named;
        XNode tree;
        tree.Clear(false);
        tree.name = "Window";
        window.XSer(tree);
        const std::string scratch = (ProjectRoot() / "scratch.xml").generic_string();
        ASSERT_TRUE(tree.SaveXMLFile(scratch, {}));
        std::string text;
        ASSERT_TRUE(ke::FileStream::ReadTextFile(ke::FilePath(scratch), text));
        WriteScript("Windows/named.keWindow", text);
        window.mDestroyed = true;
        window.Destroy();
    }
    context.OpenWindow(Guid::Generate(), named);
    // The script lies in Scripts, where other.lua is refused below; the window file naming it
    // makes the difference.
    EXPECT_EQ(context.GetWindows().size(), 1U);
    // The cases below expect an empty window map, so the accepted window has to go first.
    context.Reset();

    // The old id spells the path of a script that does exist, so the refusal comes from the kind
    // of link and not from an absent file.
    ke::AssetLink legacy;
    legacy.SetOldId("Sdk/NewUI/shop.lua");
    File("Sdk/NewUI/shop.lua", kShop);
    struct Case
    {
        ke::AssetLink link;
        const char* warning;
    };
    // The cases move from links without an asset, through a wrong folder and a wrong extension, to
    // scripts that load but return no table or do not compile. Their files are all written while
    // the array is built, before the first open.
    const Case cases[] = {
        {ke::AssetLink(), "CUIServerContext::OpenWindow: asset not found"},
        {legacy, "CUIServerContext::OpenWindow: asset not found"},
        {File("Scripts/other.lua", kShop), "CUIServerContext::OpenWindow: not a window script (other)"},
        {File("Sdk/NewUI/notes.txt", kShop), "CUIServerContext::OpenWindow: not a window script (notes)"},
        {File("Sdk/NewUI/five.lua", "return 5"), "CUIServerContext::OpenWindow: DoFileObjScript failed (five)"},
        {File("Sdk/NewUI/broken.lua", "return {"), "CUIServerContext::OpenWindow: DoFileObjScript failed (broken)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.warning);
        context.OpenWindow(Guid::Generate(), c.link);
        EXPECT_TRUE(context.GetWindows().empty());
        EXPECT_EQ(CountLogged(c.warning), 1U);
    }

    // This context never gets a Lua state, while the script is one that opens elsewhere, so the
    // state is all it lacks.
    CUIServerContext unready(8);
    unready.OpenWindow(Guid::Generate(), File("Sdk/NewUI/shop.lua", kShop));
    EXPECT_TRUE(unready.GetWindows().empty());
    EXPECT_EQ(CountLogged("CUIServerContext::OpenWindow: lua not ready"), 1U);
}

TEST_F(UIServerContextTest, AClientHasAtMost64Windows)
{
    const ke::AssetLink shop = File("Sdk/NewUI/shop.lua", kShop);
    std::vector<Guid> guids;
    // Each open uses a new guid: the first 64 fill the limit and the 65th is refused with the one
    // warning.
    for (int i = 0; i < 65; ++i)
    {
        guids.push_back(Guid::Generate());
        context.OpenWindow(guids.back(), shop);
    }
    EXPECT_EQ(context.GetWindows().size(), 64U);
    EXPECT_EQ(CountLogged("CUIServerContext::OpenWindow: too many windows"), 1U);
    // Replacing an open one is still allowed.
    context.OpenWindow(guids.front(), shop);
    // The count stays at 1, so the limit applies to new guids only, even when the map is full.
    EXPECT_EQ(CountLogged("CUIServerContext::OpenWindow: too many windows"), 1U);
}

TEST_F(UIServerContextTest, CallsAClientMayNotMake)
{
    const Guid guid = OpenShop();
    Run("trace = {}");
    // Start, SvStart and Update exist in the script, and RPC is callable on it, so these calls are
    // refused by name and not because the function is absent.
    for (const char* reserved : {"Start", "SvStart", "Update", "RPC"})
    {
        SCOPED_TRACE(reserved);
        EXPECT_TRUE(Call(guid, reserved, Payload("1")));
        EXPECT_EQ(CountLogged(std::string("CUIServerContext::ReceiveRpc: client 7 may not call '") + reserved +
                              "' (guid=" + guid.ToHexString() + ")"),
                  1U);
    }
    // A name the script does not define still returns true: the window is known, so there is
    // nothing to resync.
    EXPECT_TRUE(Call(guid, "Missing", Payload("1")));
    // These bytes fail to decode, and the call is dropped with the decoder's message before Buy
    // can run.
    EXPECT_TRUE(Call(guid, "Buy", std::string("\x01\x2c\x01", 3)));
    EXPECT_EQ(CountLogged("CUIServerContext::ReceiveRpc: dropped RPC 'Buy' from client 7 (guid=" +
                          guid.ToHexString() + "): Unsupported CUI RPC type: UIWidget"),
              1U);
    // Covers all the calls above at once: had one reached the script's traced functions, there
    // would be an entry.
    EXPECT_EQ(Trace(), "");

    // Another client's window, or one the server lost: the client resyncs.
    const Guid unknown = Guid::Generate();
    EXPECT_FALSE(Call(unknown, "Buy", Payload("3, {a = {1, 2}}")));
    EXPECT_EQ(CountLogged("CUIServerContext::ReceiveRpc: window not found for RPC 'Buy' (guid=" +
                          unknown.ToHexString() + ")"),
              1U);
}

TEST_F(UIServerContextTest, UpdateRunsWhileVisibleAndResetDropsEverything)
{
    const Guid guid = OpenShop();
    Run("trace = {}");
    context.Update();
    // Only the Lua subtype of the time step is checked, because its value depends on the clock.
    EXPECT_EQ(Trace(), "Update float");
    EXPECT_GE(CUIServerContext::GetWindowUpdateTime(guid), 0);
    context.SetWindowVisible(guid, false);
    context.Update();
    // Still the single entry of the first update, so the hidden window was skipped.
    EXPECT_EQ(Trace(), "Update float");
    EXPECT_EQ(CUIServerContext::GetWindowUpdateTime(guid), 0);

    context.SetWindowVisible(guid, true);
    // Leaves Bought in the queue, so that Reset has a pending answer to drop as well as a window.
    Call(guid, "Buy", Payload("3, {a = {1, 2}}"));
    context.Reset();
    EXPECT_EQ(CountLogged("CUIServerContext::Reset: dropping 1 window(s)"), 1U);
    std::vector<RpcRecord> calls;
    context.TakeRpcQueue(calls);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(Call(guid, "Buy", Payload("3, {a = {1, 2}}")));
    // Closing a guid that Reset already removed has to be harmless.
    context.CloseWindow(guid);
}

// The second context shares the Lua state with the fixture's one and sits in a unique_ptr, so that
// it can be destroyed while the script object lives on.
TEST_F(UIServerContextTest, TheRpcFunctionFindsItsContextAtEachCall)
{
    auto other = std::make_unique<CUIServerContext>(9);
    other->SetLuaState(&lua);
    const Guid guid = Guid::Generate();
    other->OpenWindow(guid, File("Sdk/NewUI/shop.lua", kShop));
    // The global keeps the script object reachable after its window is closed.
    lua.state->Set("shop", other->GetWindows().at(guid).script);

    // Closed: the call still names the guid.
    other->CloseWindow(guid);
    Run(R"(shop:RPC("Ping"))");
    std::vector<RpcRecord> calls;
    other->TakeRpcQueue(calls);
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].payload, "");
    std::string error;
    // With a dot in place of the colon, "Ping" lands where the script object belongs and no
    // function name follows, so the call raises an error.
    lua.DoScript(R"(shop.RPC("Ping"))", error);
    EXPECT_NE(error.find("RPC: first argument must be the function name (string)"), std::string::npos);

    // The client gone: nothing happens, and nothing reaches client 7.
    other.reset();
    // The script object outlives its context here, so the function must look the context up on
    // every call and must not fall back to the one that remains.
    Run(R"(shop:RPC("Ping", 1))");
    context.TakeRpcQueue(calls);
    EXPECT_TRUE(calls.empty());
}
} // namespace
