// What the client tells the server: the UI message of every pending item in
// its fixed order, each item consumed once; the answers to the server's
// requests (Lua errors, a Lua run, a capture) composed from what the server
// sent; the send step's one id sequence over a real loopback stream.

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/Session/SessionProtocol.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/StreamTestSupport.h"
#include "Studio/Client/ClientFixture.h"
#include "UI/UI.h"
#include "UI/UIRpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ke::XFile;
using ke::studio::Client;
using ke::studio::ClientPermission;
using ::testing::ElementsAre;

using ke::network::kUIMessageTag;

std::string Guid(XFile& file)
{
    ke::Guid id;
    id.LoadXFile(file);
    return id.ToHexString().substr(16);
}

std::string Packed(XFile& file)
{
    std::string text;
    file.ReadPackedString(text);
    return text;
}

std::string List(XFile& file)
{
    std::vector<std::string> texts;
    file.ReadPackedStringVector(texts);
    std::string joined;
    for (const std::string& text : texts)
        joined.append(joined.empty() ? "" : ",").append(text);
    return "[" + joined + "]";
}

// One line per chunk, read as the server reads them; the reader throws when
// a payload is cut short, so a layout fault shows as a failed decode.
std::vector<std::string> Decode(const XFile& message)
{
    XFile file;
    file.data = message.data;
    std::vector<std::string> chunks;
    EXPECT_EQ(file.ReadUInt32(), kUIMessageTag);
    EXPECT_EQ(file.ReadUInt32(), 0xFFFFFFFFu);
    while (file.Remaining() > 0)
    {
        const uint16_t kind = file.ReadUInt16();
        std::string line = ke::network::UIBufferChunkName(kind);
        switch (kind)
        {
        case 0:
            for (uint32_t n = file.ReadUInt32(), i = 0; i < n; ++i)
                line.append(" ").append(Guid(file));
            break;
        case 2:
        case 23:
            for (uint32_t n = file.ReadUInt32(), i = 0; i < n; ++i)
                line.append(" ").append(Packed(file)).append("=").append(Packed(file));
            break;
        case 7:
            line.append(" ").append(Packed(file));
            line.append(" #").append(std::to_string(file.ReadUInt64()));
            break;
        case 12: line.append(" ").append(List(file)); break;
        case 14:
            line.append(" ").append(Packed(file));
            line.append(" ").append(std::to_string(file.ReadUInt64()));
            line.append(" ").append(std::to_string(file.ReadUInt64()));
            for (int i = 0; i < 3; ++i)
                line.append(" ").append(List(file));
            break;
        case 16:
            if (file.ReadUInt8() == 1)
            {
                std::string bytes;
                file.ReadString(bytes);
                line.append(" image ").append(bytes);
            }
            else
                line.append(" error ").append(Packed(file));
            break;
        case 21:
            for (uint32_t n = file.ReadUInt32(), i = 0; i < n; ++i)
            {
                ke::AssetMeta meta;
                meta.XLoad(file);
                line.append(" ").append(meta.file).append("|").append(Packed(file)).append("=").append(Packed(file));
            }
            break;
        case 9: break;
        case 18:
        {
            line.append(" ").append(Guid(file));
            ke::AssetLink link;
            link.XLoad(file);
            break;
        }
        case 19: line.append(" ").append(Guid(file)); break;
        case 20:
        {
            line.append(" ").append(Guid(file)).append(" ").append(Packed(file));
            std::string payload;
            file.ReadString(payload);
            break;
        }
        case 25:
            line.append(" ").append(Guid(file));
            line.append(file.ReadUInt8() ? " shown" : " hidden");
            break;
        case 24:
        {
            std::string bytes;
            file.ReadString(bytes);
            line.append(bytes.empty() ? " empty" : " data");
            break;
        }
        default: ADD_FAILURE() << "unexpected chunk " << kind; return chunks;
        }
        chunks.push_back(line);
    }
    return chunks;
}

class ClientSendTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        StartClient();
        client->SetCorvaneFolder(Root() / "corvane");
        std::filesystem::create_directories(client->GetCorvaneFolder() / "Agent Logs");
        Write(client->GetCorvaneFolder() / "main.lua", "print('main')");
        Write(client->GetCorvaneFolder() / "Agent Logs/run.log", "ran");
        client->SetPermission(ClientPermission::Edit);
    }
    void TearDown() override
    {
        client->CloseMcpExchange();
        ClientFixture::TearDown();
    }
    static void Write(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path) << text;
    }
    // A server's Hello naming assets the client does not have: its answer
    // is due and asks for them.
    void HelloAsking(const std::vector<ke::Guid>& ids)
    {
        XFile hello;
        hello.WriteUInt32(static_cast<uint32_t>(ids.size()));
        for (const ke::Guid& id : ids)
        {
            id.SaveXFile(hello.data);
            hello.WriteUInt64(1);
        }
        client->ReceiveHelloAssets(hello);
    }
    std::vector<std::string> Compose(bool expected = true)
    {
        XFile message;
        EXPECT_EQ(client->ComposeUIMessage(message), expected);
        return Decode(message);
    }
    // A server UI message with the given chunk bytes, applied at once.
    void Receive(const std::string& chunks)
    {
        XFile message;
        message.WriteUInt32(kUIMessageTag);
        message.WriteUInt32(client->GetMsgIdRecv());
        message.data.append(chunks);
        client->OnClientBinMessage(message, ke::NetMsgTimestamps{});
        client->ReceiveUIandSyncMessages();
    }
};

TEST_F(ClientSendTest, EveryPendingItemOnceInItsOrder)
{
    HelloAsking({ke::Guid{0, 0xA1}, ke::Guid{0, 0xB2}});
    client->AddChangedCorvaneScript("main.lua");
    client->AddChangedCorvaneScript("gone.lua");
    std::filesystem::create_directories(Root() / "app/Sdk/NewUI");
    Write(Root() / "app/Sdk/NewUI/panel.kewindow", "<w/>");
    client->AddChangedSdkUiFile("Sdk/NewUI/panel.kewindow");
    client->AddChangedAgentLog("Agent Logs/run.log");
    client->QueueAnswerToServer(ke::studio::LuaErrorsForServer{{"e1", "e2"}});
    ke::studio::RunLuaForServer answer;
    answer.run.code = "return 2";
    answer.run.results = {"2"};
    answer.run.prints = {"p"};
    client->QueueAnswerToServer(answer);
    client->OnMcpScreenshotFailed("no window");
    client->GetAssetSync().RequestById(ke::Guid{0, 5});
    ke::ui::UI& ui = *client->GetUI();
    ui.TakeWindowEvents();
    ui.TakeServerRpcs();
    ui.QueueWindowEvent({ke::ui::WindowEventKind::Opened, ke::Guid{0, 0xC1}, {}, true});
    ui.QueueWindowEvent({ke::ui::WindowEventKind::Visibility, ke::Guid{0, 0xC1}, {}, false});
    ui.QueueWindowEvent({ke::ui::WindowEventKind::Closed, ke::Guid{0, 0xC2}, {}, true});
    ui.QueueServerRpc({ke::Guid{0, 0xC1}, "Buy", "x"});

    // A client-side MCP with a run for the server and an errors request.
    client->OpenMcpExchange();
    client->QueueRequestToServer(ke::studio::ServerLuaErrorsRequest{});
    client->QueueRequestToServer(ke::studio::RunOnServerRequest{"return KE:OnServer()", 7});

    EXPECT_THAT(Compose(),
                ElementsAre("Hello 00000000000000a1 00000000000000b2",
                            // A file that cannot be read goes with an empty text.
                            "LuaScripts gone.lua= main.lua=print('main')",
                            // No asset registered for it: an empty meta record.
                            "NewUIFiles |Sdk/NewUI/panel.kewindow=<w/>", "RunLuaOverNetwork return KE:OnServer() #7",
                            "GetLuaErrorsOverNetwork", "GetLuaErrorsFromClientResult [e1,e2]",
                            "RunLuaOnClientFromServerResult return 2 0 0 [2] [] [p]",
                            "MCPScreenshotResult error no window", "CUIWindowOpen 00000000000000c1",
                            "CUIWindowClose 00000000000000c2", "CUIRpc 00000000000000c1 Buy",
                            "AgentLogFiles Agent Logs/run.log=ran", "AssetSync data",
                            // A visibility change follows the asset transfer's share.
                            "CUIWindowVisible 00000000000000c1 hidden"));
    // Both reported sent, in the order they were written.
    const std::vector<ke::studio::AnswerToMcp> sent = client->TakeAnswersToMcp();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ke::studio::RunOnServerSent>(sent[0]));
    EXPECT_TRUE(std::holds_alternative<ke::studio::ServerLuaErrorsSent>(sent[1]));

    // Everything was consumed: only the header is left.
    XFile again;
    EXPECT_FALSE(client->ComposeUIMessage(again));
    EXPECT_EQ(again.data.size(), 8u);
}

TEST_F(ClientSendTest, EdgeCasesOfThePendingItems)
{
    // A Hello answer with nothing needed still goes out.
    HelloAsking({});
    EXPECT_THAT(Compose(), ElementsAre("Hello"));

    // A viewer's changes are dropped, not deferred.
    client->SetPermission(ClientPermission::View);
    client->AddChangedCorvaneScript("main.lua");
    client->AddChangedSdkUiFile("Sdk/NewUI/x.lua");
    EXPECT_THAT(Compose(false), ElementsAre());
    client->SetPermission(ClientPermission::Edit);
    EXPECT_THAT(Compose(false), ElementsAre());

    // A capture with bytes sends the image.
    client->OnMcpScreenshotCaptured("JPEG");
    EXPECT_THAT(Compose(), ElementsAre("MCPScreenshotResult image JPEG"));
}

TEST_F(ClientSendTest, AnswersTheServersRequests)
{
    // A script error recorded in session 0, then the server's three asks:
    // the Lua errors, a run, a capture.
    EXPECT_THAT(Run("error('boom')"), ::testing::StartsWith("error:"));
    XFile chunks;
    chunks.WriteUInt16(11);
    chunks.WriteUInt16(13);
    chunks.WritePackedString("print('hi') return 1+1, 'x'");
    chunks.WriteUInt16(15);
    for (const uint32_t value : {320u, 9000u, 0u})
        chunks.WriteUInt32(value);
    chunks.WriteUInt8(1);
    for (float value : {1.f, 2.f, 3.f, 4.f, 5.f, 6.f})
        chunks.WriteFloat(value);
    chunks.WriteUInt8(0);
    ke::Guid{}.SaveXFile(chunks.data);
    chunks.WriteFloat(0.0f);
    Receive(chunks.data);

    const ke::studio::ScreenshotSlot& slot = ke::studio::GetContext().GetClientCapture();
    const ke::studio::ScreenshotRequest& capture = slot.GetRequest();
    EXPECT_TRUE(slot.IsPending());
    EXPECT_TRUE(capture.keepsOwnCamera);
    EXPECT_EQ(capture.maxWidth, 320);
    EXPECT_EQ(capture.maxHeight, 4096);
    EXPECT_EQ(capture.quality, 90);
    EXPECT_EQ(capture.cameraRotation[2], 6.0f);

    const std::vector<std::string> answer = Compose();
    ASSERT_EQ(answer.size(), 2u) << ::testing::PrintToString(answer);
    EXPECT_THAT(answer[0], ::testing::MatchesRegex("GetLuaErrorsFromClientResult \\[.*boom.*\\]"));
    EXPECT_EQ(answer[1], "RunLuaOnClientFromServerResult print('hi') return 1+1, 'x' 0 0 [2,x] [] [hi]");

    // The shell's capture answers; the next send carries it, once.
    ke::studio::GetContext().GetClientCapture().Fail("renderer is not initialized");
    EXPECT_TRUE(client->IsScreenshotAwaited());
    auto& stream = ke::studio::GetSceneStream();
    stream->SetClientState(ke::network::ClientStream::ClientState::Connected);
    client->SendMessages(); // collects the answer; the send itself is refused (no connection)
    EXPECT_TRUE(Logged("ClientStream::SendMsg: attempt to send a message with non existing Client"));
    EXPECT_EQ(client->GetMsgIdSend(), 1u) << "a refused message still uses its id";
    EXPECT_THAT(Compose(false), ElementsAre());
}

// The window calls and script RPCs of the frames after a server went away
// have nobody to reach: a session that stays disconnected piles none of them
// up, and the next connection does not get the old session's. While a
// connection is being made they wait for it.
TEST_F(ClientSendTest, NothingPilesUpForAServerThatWentAway)
{
    using CS = ke::network::ClientStream::ClientState;
    auto& stream = ke::studio::GetSceneStream();
    ke::ui::UI& ui = *client->GetUI();
    ui.TakeWindowEvents();
    ui.TakeServerRpcs();
    client->SetLuaSessions(3, 3);
    client->GetLuaState().ResetSyncBuffers(3);
    const auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame)
        {
            ui.QueueServerRpc({ke::Guid{1, 2}, "tick", std::string(64, 'x')});
            ui.QueueWindowEvent({ke::ui::WindowEventKind::Visibility, ke::Guid{1, 2}, {}, frame % 2 == 0});
            client->GetLuaState().SyncRpc(0, ke::Guid{3, 4}, "ping", false, "");
            client->SendMessages();
        }
    };
    for (const CS state : {CS::Disconnected, CS::FailedToConnect})
    {
        SCOPED_TRACE(ke::network::ClientStream::StateName(state));
        stream->SetClientState(state);
        frames(200);
        EXPECT_EQ(ui.TakeServerRpcs().size(), 0u);
        EXPECT_EQ(ui.TakeWindowEvents().size(), 0u);
        EXPECT_TRUE(client->GetLuaState().syncBuffer.data.empty());
    }

    stream->SetClientState(CS::Connecting);
    frames(2);
    EXPECT_EQ(ui.TakeServerRpcs().size(), 2u);
    EXPECT_EQ(ui.TakeWindowEvents().size(), 2u);
    EXPECT_FALSE(client->GetLuaState().syncBuffer.data.empty());
}

TEST_F(ClientSendTest, ServerAnswersGoToAClientSideMcpOnly)
{
    XFile chunks;
    chunks.WriteUInt16(8);
    chunks.WriteUInt32(2);
    for (const uint64_t id : {7u, 8u})
    {
        chunks.WritePackedString("return 1");
        chunks.WriteUInt64(id);
        chunks.WriteUInt64(3);
        chunks.WritePackedStringVector({"r" + std::to_string(id)});
        chunks.WritePackedStringVector({});
        chunks.WritePackedStringVector({"p"});
    }
    chunks.WriteUInt16(10);
    chunks.WritePackedStringVector({"server boom"});
    chunks.WriteUInt16(6);

    // Without a client-side MCP: read whole and dropped, the next chunk
    // still applies.
    Receive(chunks.data);
    EXPECT_EQ(client->GetThrottleTime(), 1.0f);
    EXPECT_FALSE(Logged("message dropped"));

    EXPECT_TRUE(client->TakeAnswersToMcp().empty());

    client->OpenMcpExchange();
    client->ClearThrottle();
    Receive(chunks.data);
    std::vector<std::string> seen;
    for (const ke::studio::AnswerToMcp& answer : client->TakeAnswersToMcp())
        if (const auto* run = std::get_if<ke::studio::RunOnServerResult>(&answer))
            seen.push_back(std::to_string(run->result.requestId) + " " + run->result.results.at(0) + " " +
                           run->result.prints.at(0));
        else if (const auto* errors = std::get_if<ke::studio::ServerLuaErrorsResult>(&answer))
            seen.push_back(errors->errors.at(0));
    EXPECT_THAT(seen, ElementsAre("7 r7 p", "8 r8 p", "server boom"));
    EXPECT_EQ(client->GetThrottleTime(), 1.0f);
}

// A list of empty strings costs a 32-byte string per byte: the lists and
// run records of one frame share one allowance, and a message past it is
// dropped from there on.
TEST_F(ClientSendTest, TheStringListsOfOneFrameShareOneAllowance)
{
    constexpr uint32_t kAll = ke::kMaxSessionItems;
    const auto emptyList = [](XFile& file, uint32_t count) {
        file.WriteUInt32(count);
        file.data.append(count, '\0');
    };
    const auto errors = [&](XFile& file, uint32_t count) {
        file.WriteUInt16(10);
        emptyList(file, count);
    };
    const auto runs = [&](XFile& file, uint32_t count, uint32_t results) {
        file.WriteUInt16(8);
        file.WriteUInt32(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            file.WritePackedString("x");
            file.WriteUInt64(i);
            file.WriteUInt64(0);
            emptyList(file, results);
            emptyList(file, 0);
            emptyList(file, 0);
        }
    };
    const struct
    {
        const char* name;
        std::function<void(XFile&)> write;
        bool dropped;
        size_t answers; // queued before the drop, or in all
    } cases[] = {
        {"one errors list of the whole allowance", [&](XFile& f) { errors(f, kAll); }, false, 1},
        {"one errors list past it", [&](XFile& f) { errors(f, kAll + 1); }, true, 0},
        {"two errors lists past it together",
         [&](XFile& f) {
             errors(f, kAll / 2);
             errors(f, kAll / 2 + 1);
         },
         true, 1},
        {"runs whose results pass it together", [&](XFile& f) { runs(f, 2, kAll / 2); }, true, 1},
        {"more runs than it holds", [&](XFile& f) { runs(f, kAll + 1, 0); }, true, kAll},
    };
    client->OpenMcpExchange();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        XFile chunks;
        c.write(chunks);
        chunks.WriteUInt16(6);
        client->ClearThrottle();
        const int64_t since = KELog::Get().GetLastMessageId();
        Receive(chunks.data);
        EXPECT_EQ(ke::test::CountLoggedSince(since, "message dropped"), c.dropped ? 1u : 0u);
        EXPECT_EQ(client->GetThrottleTime(), c.dropped ? 0.0f : 1.0f) << "the chunk after the lists";
        EXPECT_EQ(client->TakeAnswersToMcp().size(), c.answers);
    }
}

// The client's UI stream connected to a loopback server stream that records
// what arrives.
class ClientSendStreamTest : public ClientSendTest
{
protected:
    using CS = ke::network::ClientStream::ClientState;

    void SetUp() override
    {
        ClientSendTest::SetUp();
        ke::network::ServerStreamConfig config;
        config.name = "scene-stream";
        config.streamingVersion = 8;
        server = ke::network::CreateServerStream(
            config, 0x0000000700000005ull,
            [this](ke::network::IKvServer*, ke::network::IKvServer::StateSignalType& s,
                   ke::network::IKvServer::MessageSignalType& m) { recorder.Attach(s, m); },
            &port);
        ASSERT_NE(server, nullptr);
        ke::network::ClientStreamConfig stream;
        stream.host = "127.0.0.1";
        stream.port = port;
        stream.streamingVersion = 8;
        stream.connectionTicket = "ticket";
        auto& slot = ke::studio::GetSceneStream();
        slot = ke::network::CreateClientStream("scene-stream", stream);
        slot->SetSessionGuid(ke::Guid::Generate());
        slot->Connect();
        ASSERT_TRUE(ke::test::WaitUntil([&] { return slot->GetClientState() == CS::ReadyToAcknowledge; }));
        slot->Acknowledge(XFile(), [](ke::NetMsgType, const ke::NetMsgTimestamps&, XFile&) {});
        ASSERT_TRUE(ke::test::WaitUntil([&] { return slot->GetClientState() == CS::Connected; }));
    }
    void TearDown() override
    {
        ke::studio::GetSceneStream().reset();
        server.reset();
        ClientSendTest::TearDown();
    }
    // "tag id" of every session message the server got, once `count` came.
    std::vector<std::string> Arrived(size_t count)
    {
        std::vector<std::string> seen;
        ke::test::WaitUntil([&] {
            seen.clear();
            for (const auto& message : recorder.Messages())
                if (message.type == 2 && message.payload.size() >= 8)
                {
                    XFile file;
                    file.data = message.payload;
                    const uint32_t tag = file.ReadUInt32();
                    seen.push_back(fmt::format("{:x} {}", tag, file.ReadUInt32()));
                }
            return seen.size() >= count;
        });
        return seen;
    }

    std::unique_ptr<ke::network::IKvServer> server;
    ke::test::ServerRecorder recorder;
    uint16_t port = 0;
};

TEST_F(ClientSendStreamTest, OneIdSequenceForUiSyncAndPermissionMessages)
{
    // Nothing pending: nothing sent, no id used.
    client->SendMessages();
    EXPECT_EQ(client->GetMsgIdSend(), 0u);

    // The permission request goes at once, the frame's UI message after it,
    // then the sync message of the script's RPC.
    client->SetLuaSessions(3, 3);
    client->GetLuaState().ResetSyncBuffers(3);
    client->GetLuaState().SyncRpc(0, ke::Guid{1, 2}, "ping", false, "");
    client->SendRequestClientPermission(2);
    HelloAsking({});
    client->SendMessages();
    EXPECT_THAT(Arrived(3), ElementsAre("5b5b5b00 0", "5b5b5b00 1", "5b5b5b01 2"));
    EXPECT_TRUE(client->GetLuaState().syncBuffer.data.empty());

    // Records written before any counter was announced wait.
    client->SetLuaSessions(0, client->GetLuaSessionRegistered());
    client->GetLuaState().SyncRpc(0, ke::Guid{1, 2}, "ping", false, "");
    client->SendMessages();
    EXPECT_FALSE(client->GetLuaState().syncBuffer.data.empty());
    EXPECT_EQ(client->GetMsgIdSend(), 3u);

    // A stream that has disconnected: the request is neither sent nor
    // complained about.
    ke::studio::GetSceneStream()->SetClientState(CS::Disconnected);
    client->SendRequestClientPermission(1);
    EXPECT_FALSE(Logged("Client::SendRequestClientPermission - connection not established"));
    ke::studio::GetSceneStream()->SetClientState(CS::Connecting);
    client->SendRequestClientPermission(1);
    EXPECT_TRUE(Logged("Client::SendRequestClientPermission - connection not established"));
    EXPECT_EQ(client->GetMsgIdSend(), 3u);
}
} // namespace
