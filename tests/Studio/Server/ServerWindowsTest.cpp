// A client window with a server half, end to end through the session's UI
// chunks: the client's UI manager and window script on one Lua state, the
// client's context on the server with the server's Lua state, and the
// bytes each side writes read by the other. Also what another client may
// not do to that window.

#include "Studio/Server/ClientContext.h"

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/System/KELog.h"
#include "Core/XNode/XNode.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "UI/UI.h"
#include "UI/UITypes.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::Guid;
using ke::LuaState;
using ke::XFile;
using ke::studio::ClientContext;
using ke::studio::ClientPermission;
using ke::studio::UIBufferChunk;

// The script both halves load. Buy takes two arguments from the caller and a third, the client's
// id, that the server adds, so RPC('Buy', 3, {a = {1, 2}}) from client 7 leaves "Buy 3 12 7": the
// two table entries are joined without a space. Update records only where onServer is set, which
// keeps the client's trace free of its own frames.
constexpr const char* kShop = R"lua(
local Shop = { serverRpc = true }
function Shop:Buy(n, t, client)
    trace[#trace + 1] = "Buy " .. n .. " " .. t.a[1] .. t.a[2] .. " " .. client
    self:RPC("Bought", "ok")
end
function Shop:Bought(text) trace[#trace + 1] = "Bought " .. text end
function Shop:Update() if self.onServer then trace[#trace + 1] = "Update" end end
return Shop
)lua";

class ServerWindowsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        // Reset here and again in TearDown, so the sources added below, one of them a temporary
        // directory, do not carry over from test to test.
        ke::asset::detail::ResetDatabase();
        ke::Assets::AddSource(KE_SYSTEM_SCRIPT_ROOT, "System Scripts", false, false, true, true);
        ke::Assets::AddSource(ke::PathToUtf8(m_project.Path()), "Corvane", false, false, true, true);
        ke::LuaDocClass::LuaDocBegin();
        Open(serverLua, false);
        Open(clientLua, true);
        // The widget and window classes must be in the client's Lua state before the UI manager
        // and the window script use it. The server's state gets no such registration.
        ke::ui::Widget::LuaReg(ke::lua::StateView(clientLua.state->Lua()));
        ke::ui::Window::LuaReg(ke::lua::StateView(clientLua.state->Lua()));
        ui = std::make_unique<ke::ui::UI>(&clientLua);
        ui->Init();

        const std::string path = (m_project.Path() / "Sdk/NewUI/shop.lua").generic_string();
        ASSERT_TRUE(ke::Assets::SaveTextFile(path, kShop));
        shop = std::make_shared<ke::ui::Window>(ui.get(), nullptr);
        shop->mSharedPtr = shop;
        shop->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(path));
        shop->LoadScript();
        // The window is entered in the manager's list by hand, after its script has loaded, so
        // that UpdateWindowScripts finds it and the first ClientFrame announces it.
        ui->mWindows.push_back(shop);

        for (ClientContext* context : {&seven, &eight})
        {
            context->Init(ClientPermission::Edit, m_project.Path(), nullptr);
            XFile first;
            // The first message is fetched and thrown away, so what ServerMessage returns later
            // was caused by the test itself.
            context->GetMessageToSend(first);
        }
    }

    void TearDown() override
    {
        // Order matters: the manager, the window and both contexts let go of their Lua objects
        // while the states are still open, and CloseLua comes after them. A window released later
        // would hold a reference into a closed state.
        ui->ResetLuaState();
        shop->mDestroyed = true;
        shop->Destroy();
        ui->mWindows.clear();
        seven.ResetUI();
        eight.ResetUI();
        shop.reset();
        ui.reset();
        clientLua.CloseLua();
        serverLua.CloseLua();
        ke::asset::detail::ResetDatabase();
        LoggerFixture::TearDown();
    }

    // Prepares one side's Lua state; the flag tells the core registration which side it is. The
    // global trace table is made last, once system script mode has been left, and is what the shop
    // script writes to and Trace reads.
    void Open(LuaState& lua, bool client)
    {
        ASSERT_TRUE(lua.OpenLua(m_project.Path(), ke::FilePath(KE_SYSTEM_SCRIPT_ROOT)));
        ke::LuaReg_Core(lua, client);
        ASSERT_TRUE(lua.InitLua());
        ASSERT_TRUE(lua.DoFile("ke/bootstrap.lua"));
        lua.ExitSystemScriptMode();
        lua.DoScript("trace = {}");
    }

    // One client frame: the scripts' step, then the UI chunks it sends,
    // read by that client's context on the server, and the server's frame.
    void ClientFrame(ClientContext& context)
    {
        ui->UpdateWindowScripts();
        XFile message;
        // Taking the events and calls empties their queues, so each goes out in one message. A
        // window announced in this frame is written ahead of the calls made on it, and the server
        // knows the window by the time it reads them.
        ke::ui::WriteWindowChunks(message, ui->TakeWindowEvents(), ui->TakeServerRpcs());
        SendFrom(context, message.data);
    }

    void SendFrom(ClientContext& context, const std::string& chunks)
    {
        // Built from pointer and length because the chunks are binary and may hold zero bytes.
        XFile data(chunks.data(), chunks.size());
        bool filesChanged = false;
        // Receiving comes before Update, so a call runs ahead of that frame's Update and the trace
        // reads "Buy 3 12 7 | Update", in that order.
        context.ReceiveMessage(data, &filesChanged);
        context.Update();
    }

    // The server's next message to the client, delivered: its UI chunks
    // after the header, each CUIRpc handed to the UI manager and a
    // CUIResyncWindows to ResyncWindows. The kinds it held, in order.
    std::vector<uint16_t> ServerMessage(ClientContext& context)
    {
        XFile message;
        context.GetMessageToSend(message);
        message.pos = 8;
        std::vector<uint16_t> kinds;
        while (message.Remaining() > 0)
        {
            const uint16_t kind = message.ReadUInt16();
            // Recorded before the kind is looked at. A kind not handled below ends the loop, as
            // its length is unknown here, but still shows up in the result and fails a comparison
            // with the expected list.
            kinds.push_back(kind);
            if (kind == static_cast<uint16_t>(UIBufferChunk::CUIRpc))
            {
                Guid window;
                window.LoadXFile(message);
                std::string function;
                std::string payload;
                // The name is a packed string and the payload a plain one; reading either the
                // other way would misplace every chunk after it.
                message.ReadPackedString(function);
                message.ReadString(payload);
                ui->ReceiveRpc(window, function, payload);
            }
            else if (kind == static_cast<uint16_t>(UIBufferChunk::CUIResyncWindows))
                ui->ResyncWindows();
            else
                break;
        }
        return kinds;
    }

    std::string Trace(LuaState& lua)
    {
        std::string error;
        // Joins the entries and starts a new table, so each call returns what happened since the
        // previous one, and an empty string if nothing did. Tests also call it with the result
        // ignored, to drop entries they do not care about.
        const auto result = lua.DoScript("local t = table.concat(trace, ' | ') trace = {} return t", error);
        EXPECT_EQ(error, "");
        return result.values.empty() ? std::string() : result.values[0].As<std::string>();
    }

    void Buy()
    {
        clientLua.state->Set("shop", shop->mLuaObj);
        std::string error;
        // This only queues the call on the client's UI manager. Nothing reaches a server context
        // until the queue is taken, by ClientFrame or by the test itself, which lets a test send
        // the call under another client's id.
        clientLua.DoScript("shop:RPC('Buy', 3, {a = {1, 2}})", error);
        ASSERT_EQ(error, "");
    }

    static constexpr uint16_t kRpc = static_cast<uint16_t>(UIBufferChunk::CUIRpc);
    static constexpr uint16_t kResync = static_cast<uint16_t>(UIBufferChunk::CUIResyncWindows);

    ke::test::TempDir m_project;
    // Must stay above serverLua, which is given its address: members are built in this order and
    // destroyed in reverse, so the list outlives the state that points to it.
    std::vector<uint64_t> clientIds{7, 8};
    LuaState serverLua{true, &clientIds};
    LuaState clientLua{false, nullptr};
    std::unique_ptr<ke::ui::UI> ui;
    std::shared_ptr<ke::ui::Window> shop;
    // Both contexts run on the same server Lua state, so one trace shows calls from either client,
    // told apart by the id at the end of the entry.
    ClientContext seven{7, &serverLua};
    ClientContext eight{8, &serverLua};
};

TEST_F(ServerWindowsTest, AClientCallRunsOnTheServerAndItsAnswerOnTheClient)
{
    ClientFrame(seven);
    ASSERT_EQ(seven.GetUIContext().GetWindows().size(), 1U);
    EXPECT_EQ(Trace(serverLua), "Update");

    Buy();
    ClientFrame(seven);
    // The answer is not delivered yet at this point: Buy has queued it on the server, and the
    // ServerMessage call below carries it to the client.
    EXPECT_EQ(Trace(serverLua), "Buy 3 12 7 | Update");
    EXPECT_EQ(ServerMessage(seven), std::vector<uint16_t>{kRpc});
    EXPECT_EQ(Trace(clientLua), "Bought ok");

    // Hidden: visible false once, and the server's Update stops.
    shop->mVisible = false;
    ClientFrame(seven);
    ClientFrame(seven);
    // Empty over both frames, the first included: the hide is read before that frame's Update. The
    // server keeps the window and just marks it as not visible.
    EXPECT_EQ(Trace(serverLua), "");
    EXPECT_FALSE(seven.GetUIContext().GetWindows().begin()->second.visible);
    shop->mVisible = true;
}

// The demo's shop as it ships: its window file and its script, whose Buy
// button asks the server half, whose answer the window shows.
TEST_F(ServerWindowsTest, TheDemoShopBuysThroughItsServerHalf)
{
    const ke::FilePath shipped = ke::FilePath(KE_SYSTEM_SCRIPT_ROOT) / "../../Sdk/NewUI";
    const ke::lua::StateView client(clientLua.state->Lua());
    // The fixture registers only Widget and Window with the client's state.
    ke::ui::Button::LuaReg(client);
    ke::ui::Label::LuaReg(client);
    XNode tree;
    ASSERT_TRUE(tree.LoadXMLFile(ke::PathToUtf8(shipped / "Shop.keWindow")));
    const std::string path = (m_project.Path() / "Sdk/NewUI/Shop.lua").generic_string();
    // The shipped script is copied into the temporary project, as that is one of the two sources
    // the asset database knows.
    ASSERT_TRUE(ke::Assets::SaveTextFile(path, ke::test::ReadFile(shipped / "Shop.lua")));
    auto demo = std::make_shared<ke::ui::Window>(ui.get(), nullptr);
    demo->mSharedPtr = demo;
    demo->XSer(*tree.FindTypedNode("Window"));
    EXPECT_EQ(demo->mLuaFile.id.ToHexString(), "6b656c766f7261000000000000000312") << "the script's side-file id";
    // The id read from the window file has been checked above; now the link is pointed at the
    // copy, so that LoadScript finds it.
    demo->mLuaFile = ke::AssetLink(ke::Assets::GetAssetByPath(path));
    demo->LoadScript();
    ui->mWindows.push_back(demo);
    ClientFrame(seven);
    // Two windows: the fixture's shop and this one.
    ASSERT_EQ(seven.GetUIContext().GetWindows().size(), 2U);

    ke::ui::Widget* buy = demo->FindChildByName("bBuy");
    ASSERT_NE(buy, nullptr);
    buy->PressStart(nullptr, {0, 0}, 1);
    buy->Press(nullptr, {0, 0});
    ClientFrame(seven);
    EXPECT_EQ(CountLogged("Shop: client 7 buys 3 (1, 2)"), 1U);
    EXPECT_EQ(ServerMessage(seven), std::vector<uint16_t>{kRpc});
    EXPECT_EQ(demo->FindChildByName("lStatus")->mFrame.GetText(), "Bought: ok");

    // TearDown takes care of the fixture's window alone, so this one is taken down here in the
    // same order: Lua state first, then the list, then the window.
    ui->ResetLuaState();
    std::erase(ui->mWindows, demo);
    demo->mDestroyed = true;
    demo->Destroy();
}

TEST_F(ServerWindowsTest, AfterTheServerDroppedItsWindowsTheClientAnnouncesAgain)
{
    ClientFrame(seven);
    seven.ResetUI();
    EXPECT_TRUE(seven.GetUIContext().GetWindows().empty());
    // ServerMessage also passes the request to the UI manager, which queues the announcement
    // again.
    EXPECT_EQ(ServerMessage(seven), std::vector<uint16_t>{kResync});

    // A call that reaches the server before the announcement asks again.
    ui->TakeWindowEvents();
    Buy();
    ClientFrame(seven);
    EXPECT_EQ(CountLogged("CUIServerContext::ReceiveRpc: window not found for RPC 'Buy' (guid=" +
                          shop->mGuid.ToHexString() + ")"),
              1U);
    // The second request has now been delivered and its announcement left in the queue, so the
    // next frame brings the window back and the call after it runs.
    EXPECT_EQ(ServerMessage(seven), std::vector<uint16_t>{kResync});
    ClientFrame(seven);
    Trace(serverLua);
    Buy();
    ClientFrame(seven);
    EXPECT_EQ(Trace(serverLua), "Buy 3 12 7 | Update");
}

TEST_F(ServerWindowsTest, AnotherClientCannotReachTheWindow)
{
    ClientFrame(seven);
    Trace(serverLua);
    // Client 8 replays client 7's guid in every window message.
    XFile forged;
    // Written by hand in the layout the server reads: kind, guid and, for visibility, one byte,
    // here 0 for hidden. The close chunk ends after the guid.
    forged.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::CUIWindowVisible));
    shop->mGuid.SaveXFile(forged.data);
    forged.WriteUInt8(0);
    forged.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::CUIWindowClose));
    shop->mGuid.SaveXFile(forged.data);
    Buy();
    ke::ui::WriteWindowChunks(forged, {}, ui->TakeServerRpcs());
    // The call was made in client 7's script, but the context that receives the bytes decides
    // whose it is, so it is looked up among client 8's windows, where the guid is unknown.
    SendFrom(eight, forged.data);
    EXPECT_EQ(CountLogged("CUIServerContext::ReceiveRpc: window not found for RPC 'Buy'"), 1U);
    EXPECT_EQ(ServerMessage(eight), std::vector<uint16_t>{kResync});

    // Client 7's window plays on.
    EXPECT_TRUE(seven.GetUIContext().GetWindows().begin()->second.visible);
    Buy();
    ClientFrame(seven);
    EXPECT_EQ(Trace(serverLua), "Buy 3 12 7 | Update");
}

// The traffic of a window call is counted under its function's name only
// when the window has that function: a name is the client's text, and each
// new one would stay in the statistics registry for the rest of the run.
TEST_F(ServerWindowsTest, OnlyFunctionsOfTheWindowGetACounterOfTheirOwn)
{
    ClientFrame(seven);
    Trace(serverLua);
    const std::string prefix = "UIStream/Server/Chunk/CUIRpc/";
    std::vector<ke::ui::RpcRecord> calls;
    for (int i = 0; i < 50; ++i)
    {
        calls.push_back({shop->mGuid, "HostileName" + std::to_string(i), std::string()});
        // Half of the 100 calls name an unknown function on the real window, the other half a
        // window that does not exist, so both ways of failing are covered.
        calls.push_back({Guid::Generate(), "HostileWindow" + std::to_string(i), std::string()});
    }
    XFile message;
    ke::ui::WriteWindowChunks(message, {}, std::move(calls));
    Buy();
    // Appends to the same message, so the real call is read after all the bad ones.
    ke::ui::WriteWindowChunks(message, {}, ui->TakeServerRpcs());
    SendFrom(seven, message.data);
    EXPECT_EQ(Trace(serverLua), "Buy 3 12 7 | Update") << "the real call still runs";

    KELog& log = KELog::Get();
    // The per-second values read below are brought up to date here, after the traffic has been
    // counted.
    log.UpdateRates(1.0);
    EXPECT_EQ(log.GetValuesWithPrefix(prefix + "Hostile").size(), 0U);
    EXPECT_GT(log.GetValue(prefix + "Buy/Data Size Recv per Sec", 0.0f), 0.0f);
    EXPECT_GT(log.GetValue(prefix + "Data Size Recv per Sec", 0.0f), 0.0f)
        << "every call still counts under its chunk kind";
}

TEST_F(ServerWindowsTest, AHostilePayloadDropsOnlyItsCall)
{
    ClientFrame(seven);
    Trace(serverLua);
    struct Case
    {
        const char* name;
        std::string payload;
        const char* error;
    };
    // The lengths are given explicitly because a payload may hold zero bytes: built from the bare
    // literal, the "tag" string would end after 2 bytes instead of 8.
    const Case cases[] = {
        {"count", std::string("\xff\xff\xff\xff\xff", 5), "XFile: File data load failed."},
        {"tag", std::string("\x01\x85\x00\x00\x00\x00\x00\x07", 8), "CUI RPC: unknown table key type: 7"},
        {"type", std::string("\x01\x14\x05", 3), "Unsupported CUI RPC type: Invalid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The bad call, then a good one in the same message.
        XFile message;
        ke::ui::WriteWindowChunks(message, {}, {{shop->mGuid, "Buy", c.payload}});
        Buy();
        ke::ui::WriteWindowChunks(message, {}, ui->TakeServerRpcs());
        SendFrom(seven, message.data);
        // The error text is part of the searched line and differs from case to case, so the count
        // stays 1 although the log grows over the loop.
        EXPECT_EQ(CountLogged("CUIServerContext::ReceiveRpc: dropped RPC 'Buy' from client 7 (guid=" +
                              shop->mGuid.ToHexString() + "): " + c.error),
                  1U);
        // One Buy in the trace, not two: the bad call never reached the function, and the good one
        // behind it was still read from the right position.
        EXPECT_EQ(Trace(serverLua), "Buy 3 12 7 | Update");
    }
}
} // namespace
