// The server session in one process: a fake stream stands in for the
// network, a test clock for the application time. Messages go in through
// the stream's callback (OnServerMessage) and the connection step, as the
// receiving thread would hand them over.

#include "Studio/Server/Server.h"
#include "CorvaneServerFixture.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/Time/FrameBudget.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/SessionHooks.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "Support/ThreadCpuTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace
{
using ke::XFile;
using ke::studio::ClientContext;
using ke::studio::ClientPermission;
using ke::studio::Server;

XFile UiMessage(uint32_t id, const std::string& chunks)
{
    XFile message;
    message.WriteUInt32(ke::studio::kUIMessageTag);
    message.WriteUInt32(id);
    message.data.append(chunks);
    return message;
}

std::string Chunk(uint16_t kind, const std::string& payload = {})
{
    XFile chunk;
    chunk.WriteUInt16(kind);
    chunk.data.append(payload);
    return chunk.data;
}

std::string U32(uint32_t value)
{
    XFile bytes;
    bytes.WriteUInt32(value);
    return bytes.data;
}

std::string U16(uint16_t value)
{
    XFile bytes;
    bytes.WriteUInt16(value);
    return bytes.data;
}

std::string Packed(const std::string& text)
{
    XFile bytes;
    bytes.WritePackedString(text);
    return bytes.data;
}

// Ticket checks configured for one test (a platform key and its URLs), the
// settings as they were afterwards. A check's request goes to `managerUrl`
// when one is given.
class TicketChecksConfigured
{
public:
    explicit TicketChecksConfigured(const std::string& managerUrl = {}) : m_saved(ke::network::GetPlatformSettings())
    {
        ke::network::PlatformSettings settings = m_saved;
        settings.analyticsUrl = "http://127.0.0.1:9/analytics";
        settings.internalApiKey = "key";
        if (!managerUrl.empty())
            settings.corvaneManagerUrl = managerUrl;
        ke::network::SetPlatformSettings(settings);
    }
    ~TicketChecksConfigured() { ke::network::SetPlatformSettings(m_saved); }
    TicketChecksConfigured(const TicketChecksConfigured&) = delete;
    TicketChecksConfigured& operator=(const TicketChecksConfigured&) = delete;

private:
    ke::network::PlatformSettings m_saved;
};

class ServerTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::studio::Context& context = ke::studio::GetContext();
        context.Reset();
        context.SetAppDataPath(m_temp.Path() / "Data");
        context.SetCommandLine(&m_commandLine);
        server = std::make_unique<Server>();
        stream = ke::test::FakeServerStream::GiveTo(*server);
        server->SetClock([this] { return now; });
    }

    void TearDown() override
    {
        server.reset();
        ke::studio::GetContext().Reset();
        LoggerFixture::TearDown();
    }

    // A client whose connection completed, with its context made.
    ClientContext& Connect(uint64_t id, bool loopback = true)
    {
        stream->Connect(id, loopback);
        Frame();
        return *server->FindClientContext(id);
    }

    void Receive(uint64_t id, XFile message)
    {
        server->OnServerMessage(id, ke::NetMsgType::Normal, {}, message);
    }

    // The receiving half of one early update.
    void Frame()
    {
        server->CheckProcessConnections();
        server->ReceiveUIandSyncMessages();
    }

    ke::CommandLine m_commandLine;
    ke::test::TempDir m_temp;
    std::unique_ptr<Server> server;
    ke::test::FakeServerStream* stream = nullptr;
    double now = 1.0;
};

TEST_F(ServerTest, ANewClientGetsHelloAndScriptsInMessageZeroThenItsSyncMessage)
{
    ClientContext& context = Connect(7);
    ASSERT_FALSE(stream->sent.empty());
    XFile first = stream->sent.front().second;
    EXPECT_EQ(first.ReadUInt32(), ke::studio::kUIMessageTag);
    EXPECT_EQ(first.ReadUInt32(), 0u);
    EXPECT_EQ(first.ReadUInt16(), 0u) << "the Hello comes first";
    EXPECT_EQ(first.ReadUInt64(), 7u);
    EXPECT_EQ(first.ReadUInt16(), static_cast<uint16_t>(ClientPermission::Edit));
    EXPECT_EQ(context.GetOutgoingMessageCount(), 1u);

    // A sync message for a client without a context keeps its placeholder.
    XFile orphan;
    server->GetLua().WriteSyncHeader(orphan);
    server->SendMessageSync(99, orphan);
    XFile sent = stream->sent.back().second;
    sent.ReadUInt32();
    EXPECT_EQ(sent.ReadUInt32(), ke::network::kUnsentMessageId);
}

// The Hello lists the common brush textures; one the client then asks for is
// queued for sending, one it does not know is not.
TEST_F(ServerTest, TheHelloListsBrushTexturesAndSendsThoseTheClientAsksFor)
{
    const std::filesystem::path common = m_temp.Path() / "common";
    std::filesystem::create_directories(common / "Brush Textures");
    std::ofstream(common / "Brush Textures/stone.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
    ke::AssetSource* source =
        ke::Assets::AddSource(common.generic_string(), ke::kCommonAssetsSource, false, false, true, false);
    ASSERT_NE(source, nullptr);
    const auto stone = ke::Assets::GetAssetByRelPath(ke::kCommonAssetsSource, "Brush Textures/stone.png");
    ASSERT_NE(stone, nullptr);

    ClientContext& context = Connect(7);
    XFile hello = stream->sent.front().second;
    hello.pos = 4 + 4 + 2 + 8 + 2;
    ke::Guid corvane;
    corvane.LoadXFile(hello);
    std::string frame;
    hello.ReadPackedString(frame);
    std::vector<std::pair<ke::Guid, uint64_t>> index(hello.ReadUInt32());
    for (auto& [id, size] : index)
    {
        id.LoadXFile(hello);
        size = hello.ReadUInt64();
    }
    EXPECT_THAT(index, ::testing::Contains(std::pair<ke::Guid, uint64_t>(stone->id, 8)));

    uint32_t messageId = 0;
    const auto ask = [&](const ke::Guid& id) {
        XFile wanted;
        wanted.WriteUInt32(1);
        id.SaveXFile(wanted.data);
        Receive(7, UiMessage(messageId++, Chunk(0, wanted.data)));
        Frame();
    };
    ask(ke::Guid::Generate());
    EXPECT_FALSE(context.GetAssetSync().IsSending());
    ask(stone->id);
    EXPECT_TRUE(context.GetAssetSync().IsSending());
}

// A Hello costs what it asks for, not a walk over every asset of the
// sources: a message of many small Hellos against a common source of
// thousands of assets is taken in one frame at once.
TEST_F(ServerTest, ManySmallHellosCostTheirIdsNotTheSourcesAssets)
{
    const std::filesystem::path common = m_temp.Path() / "common";
    std::filesystem::create_directories(common / "Brush Textures");
    std::filesystem::create_directories(common / "Other");
    std::ofstream(common / "Brush Textures/stone.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 3000; ++i)
        std::ofstream(common / "Other" / ("f" + std::to_string(i) + ".txt")) << i;
    ASSERT_NE(ke::Assets::AddSource(common.generic_string(), ke::kCommonAssetsSource, false, false, true, false),
              nullptr);
    const auto stone = ke::Assets::GetAssetByRelPath(ke::kCommonAssetsSource, "Brush Textures/stone.png");
    ASSERT_NE(stone, nullptr);
    ClientContext& context = Connect(8);
    XFile wanted;
    wanted.WriteUInt32(1);
    ke::Guid::Generate().SaveXFile(wanted.data);
    std::string hellos;
    for (int i = 0; i < 100000; ++i)
        hellos += Chunk(0, wanted.data);
    wanted.PatchUInt32(0, 2);
    stone->id.SaveXFile(wanted.data);
    hellos += Chunk(0, wanted.data);
    Receive(8, UiMessage(0, hellos));
    // The frame's own work, which a busy machine's other processes leave
    // as it is: the wall clock would count the waits for a processor too.
    const double started = ke::test::ThreadCpuSeconds();
    Frame();
    const double seconds = ke::test::ThreadCpuSeconds() - started;
    EXPECT_EQ(context.GetExpectedMessageId(), 1u);
    EXPECT_TRUE(context.GetAssetSync().IsSending()) << "the last Hello asks for the stone too";
    // A walk per Hello takes a minute here.
    EXPECT_LT(seconds, 5.0);
}

TEST_F(ServerTest, EachClientsMessagesGoInItsOwnNumberingAndAGapResyncsAfterTheWait)
{
    // Delivery 0, 2, 1: 2 waits for 1, then both go in the same frame.
    ClientContext& a = Connect(1);
    ClientContext& b = Connect(2);
    const std::string request = Chunk(1);
    Receive(1, UiMessage(0, request));
    Frame();
    EXPECT_EQ(a.GetExpectedMessageId(), 1u);
    Receive(1, UiMessage(2, request));
    Frame();
    EXPECT_EQ(a.GetExpectedMessageId(), 1u);
    Receive(1, UiMessage(1, request));
    Frame();
    EXPECT_EQ(a.GetExpectedMessageId(), 3u);

    // 0 and 2 only: after more than the wait (test clock) the server skips
    // to 2, which goes in the frame after; the other client is not held up.
    Receive(2, UiMessage(0, request));
    Receive(2, UiMessage(2, request));
    Frame();
    EXPECT_EQ(b.GetExpectedMessageId(), 1u);
    Frame(); // the first frame without a delivery starts the wait
    now += 4.9;
    Frame();
    EXPECT_EQ(b.GetExpectedMessageId(), 1u);
    Receive(1, UiMessage(3, request));
    now += 0.2;
    Frame();
    EXPECT_EQ(a.GetExpectedMessageId(), 4u);
    EXPECT_TRUE(Logged("client 2: scene message 1 never arrived, resyncing to 2 to unfreeze the stream"));
    Frame();
    EXPECT_EQ(b.GetExpectedMessageId(), 3u);
    EXPECT_TRUE(server->IsFrameQueueEmpty());
}

TEST_F(ServerTest, HostileMessagesDropOnlyThemselvesAndTheStreamGoesOn)
{
    ClientContext& context = Connect(3);
    ClientContext& other = Connect(4);
    const struct
    {
        const char* name;
        std::string chunks;
        const char* logged;
        bool requested; // the scripts request before the fault took effect
    } cases[] = {
        {"a chunk cut short", Chunk(0, U32(1) + "\x01\x02"), "XFile: File data load failed.", false},
        {"a Hello count of 0xFFFFFFFF", Chunk(0, U32(0xFFFFFFFF)), "message 1 dropped", false},
        {"kind 8 after a request", Chunk(1) + Chunk(8, "junk"), "Unrecognized buffer chunk", true},
        {"a kind above 25", Chunk(300), "Unrecognized buffer chunk", false},
        {"a lone byte after a chunk", Chunk(1) + "\x05", "message 4 dropped", true},
        {"a permission above any", Chunk(5, U16(0xFFFF)), nullptr, false},
    };
    uint32_t id = 0;
    for (const auto& c : cases)
    {
        context.ClearSendsDue();
        Receive(3, UiMessage(id, c.chunks));
        Frame();
        ++id;
        EXPECT_EQ(context.GetExpectedMessageId(), id) << c.name;
        EXPECT_EQ(context.IsScriptsSendDue(), c.requested) << c.name;
        if (c.logged)
        {
            EXPECT_TRUE(Logged(c.logged)) << c.name;
        }
    }
    EXPECT_EQ(context.GetPermission(), ClientPermission::Edit);

    // 5 to 7 bytes never enter the queue; other tags are no session message.
    for (size_t size : {5, 6, 7})
    {
        XFile tiny(nullptr, size);
        server->OnServerMessage(3, ke::NetMsgType::Normal, {}, tiny);
    }
    XFile voxel = UiMessage(0, "abcd");
    voxel.PatchUInt32(0, 0x12345678);
    Receive(3, voxel);
    EXPECT_TRUE(server->InboxHasNoMessages());
    EXPECT_TRUE(Logged("phantom message from client 3"));

    // A message below the expected id can never be delivered: dropped.
    Receive(3, UiMessage(0, Chunk(1)));
    Frame();
    EXPECT_TRUE(server->IsFrameQueueEmpty());

    // The other client went on meanwhile.
    Receive(4, UiMessage(0, Chunk(1)));
    Frame();
    EXPECT_EQ(other.GetExpectedMessageId(), 1u);
}

TEST_F(ServerTest, AFloodBehindAGapDisconnectsThatClientOnly)
{
    Connect(5);
    Connect(6);
    server->SetMaxWaitingBytes(1 << 20);
    const std::string big(300 << 10, '\0');
    for (uint32_t id = 1; id <= 4; ++id)
        Receive(5, UiMessage(id, big));
    Frame();
    ASSERT_EQ(stream->disconnected.size(), 1u);
    EXPECT_EQ(stream->disconnected[0], std::make_pair(uint64_t{5}, std::string("flagged to disconnect")));
    EXPECT_EQ(server->FindClientContext(5), nullptr);
    EXPECT_NE(server->FindClientContext(6), nullptr);
    EXPECT_TRUE(server->IsFrameQueueEmpty());

    // What the stream still hands over before it drops the connection has
    // no context to go to: it is dropped, not kept for ever.
    Receive(5, UiMessage(0, Chunk(1)));
    Receive(5, UiMessage(9, big));
    Frame();
    EXPECT_TRUE(server->IsFrameQueueEmpty());

    // Headers without a body weigh little as bytes but each holds a queue
    // record: 160 KiB of them behind a gap passes the 1 MiB limit too.
    Connect(7);
    for (uint32_t id = 1; id <= 20000; ++id)
        Receive(7, UiMessage(id, ""));
    Frame();
    ASSERT_EQ(stream->disconnected.size(), 2u);
    EXPECT_EQ(stream->disconnected[1], std::make_pair(uint64_t{7}, std::string("flagged to disconnect")));
    EXPECT_NE(server->FindClientContext(6), nullptr);
    EXPECT_TRUE(server->IsFrameQueueEmpty());
}

// A burst of small messages, in order and in reverse, is delivered in one
// frame at a cost that grows with the burst, not with its square: each
// message is found by its id rather than by a walk over the whole queue.
TEST_F(ServerTest, ABurstOfSmallMessagesIsDeliveredInOneFrame)
{
    constexpr uint32_t kBurst = 60000;
    for (const bool reversed : {false, true})
    {
        const uint64_t id = reversed ? 12 : 11;
        ClientContext& context = Connect(id);
        for (uint32_t i = 0; i < kBurst; ++i)
            Receive(id, UiMessage(reversed ? kBurst - 1 - i : i, ""));
        const double started = ke::test::ThreadCpuSeconds();
        Frame();
        const double seconds = ke::test::ThreadCpuSeconds() - started;
        EXPECT_EQ(context.GetExpectedMessageId(), kBurst) << reversed;
        EXPECT_TRUE(server->IsFrameQueueEmpty()) << reversed;
        // A walk per message takes minutes here.
        EXPECT_LT(seconds, 5.0) << reversed;
    }
}

TEST_F(ServerTest, PermissionRequestsStayWithinTheGrantedOne)
{
    ClientContext& context = Connect(8);
    const struct
    {
        ClientPermission asked;
        ClientPermission result;
        bool sent;
    } steps[] = {{ClientPermission::DevDebug, ClientPermission::Edit, false},
                 {ClientPermission::View, ClientPermission::View, true},
                 {ClientPermission::View, ClientPermission::View, false},
                 {ClientPermission::Edit, ClientPermission::Edit, true}};
    uint32_t id = 0;
    for (const auto& step : steps)
    {
        context.ClearSendsDue();
        Receive(8, UiMessage(id++, Chunk(5, U16(static_cast<uint16_t>(step.asked)))));
        Frame();
        EXPECT_EQ(context.GetPermission(), step.result);
        EXPECT_EQ(context.IsPermissionSendDue(), step.sent);
    }
}

// Without a ticket check only a client on this machine is trusted with the
// default layout; one from elsewhere gets View, and its Lua runs, requests
// for the server's Lua errors (which the answer clears), script uploads and
// agent logs are refused.
TEST_F(ServerTest, AClientFromAnotherMachineGetsView)
{
    ClientContext& local = Connect(11);
    ClientContext& remote = Connect(12, false);
    EXPECT_EQ(local.GetPermission(), ClientPermission::Edit);
    EXPECT_EQ(remote.GetPermission(), ClientPermission::View);
    EXPECT_EQ(remote.GetGrantedPermission(), ClientPermission::View);

    const std::string run = Chunk(7, Packed("print('ran')") + std::string(8, '\x01'));
    const std::string upload = Chunk(2, U32(1) + Packed("Scripts/remote.lua") + Packed("return 1"));
    const std::string raise = Chunk(5, U16(static_cast<uint16_t>(ClientPermission::Edit)));
    const std::string logs = Chunk(23, U32(1) + Packed("Agent Logs/session.txt") + Packed("log text"));
    const std::filesystem::path logFile = std::filesystem::path(server->GetCorvaneFolder()) / "Agent Logs/session.txt";
    const std::string errors = Chunk(9);
    Receive(12, UiMessage(0, raise + run + errors + upload + logs));
    Frame();
    EXPECT_EQ(remote.GetPermission(), ClientPermission::View) << "it may not raise itself";
    EXPECT_EQ(server->GetPendingLuaRunCount(), 0u);
    EXPECT_EQ(server->GetPendingLuaErrorsRequestCount(), 0u);
    EXPECT_TRUE(Logged("client 12: request for the server's Lua errors refused: its permission is View"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(server->GetCorvaneFolder()) / "Scripts/remote.lua"));
    EXPECT_TRUE(Logged("client 12: Lua run refused: its permission is View"));
    EXPECT_TRUE(Logged("client 12: 1 script file(s) not written: its permission is View"));
    EXPECT_FALSE(std::filesystem::exists(logFile));
    EXPECT_TRUE(Logged("client 12: 1 agent log file(s) not written: its permission is View"));

    Receive(11, UiMessage(0, run + errors + logs));
    Frame();
    EXPECT_EQ(server->GetPendingLuaRunCount(), 1u);
    EXPECT_EQ(server->GetPendingLuaErrorsRequestCount(), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(logFile));
}

// With ticket checks configured, each connection that presents a ticket
// starts a check; one that ends before its acknowledgment is refused, and
// its check must go with it, or a peer that connects and drops over and
// over leaves one check behind each time.
TEST_F(ServerTest, AConnectionRefusedBeforeItsAcknowledgmentLeavesNoTicketCheck)
{
    const TicketChecksConfigured checks;
    using State = ke::network::IKvServer::StateSignal;
    // "fail" is refused without a request.
    for (uint64_t id = 100; id < 140; ++id)
    {
        server->OnServerStateChanged({id, "fail", State::ClientWaitingForAcknowledgment, {}});
        server->OnServerStateChanged({id, "fail", State::ClientConnectionRefused, {}});
    }
    Frame();
    EXPECT_EQ(server->GetTicketCheckCount(), 0u);

    // One that goes on to connect keeps its check until its context is made.
    server->OnServerStateChanged({140, "fail", State::ClientWaitingForAcknowledgment, {}});
    EXPECT_EQ(server->GetTicketCheckCount(), 1u);
    stream->Connect(140, false);
    for (int frame = 0; frame < 500 && !server->FindClientContext(140); ++frame)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(server->FindClientContext(140), nullptr);
    EXPECT_EQ(server->FindClientContext(140)->GetPermission(), ClientPermission::View) << "the ticket was refused";
    EXPECT_EQ(server->GetTicketCheckCount(), 0u);
}

// A client whose ticket check is still under way has no context yet, but
// what it sends meanwhile is bounded as another client's is: past the limit
// it is disconnected and its messages go.
TEST_F(ServerTest, AClientWaitingForItsTicketCheckCannotFloodTheQueue)
{
    // A platform that takes the check's request and answers nothing until
    // the test lets it go.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const TicketChecksConfigured checks("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");

    using State = ke::network::IKvServer::StateSignal;
    server->OnServerStateChanged({21, "ticket", State::ClientWaitingForAcknowledgment, {}});
    stream->Connect(21, false);
    Frame();
    ASSERT_EQ(server->FindClientContext(21), nullptr) << "its check is under way";
    server->SetMaxWaitingBytes(1 << 20);
    const std::string big(300 << 10, '\0');
    for (uint32_t id = 0; id < 4; ++id)
        Receive(21, UiMessage(id, big));
    Frame();
    EXPECT_EQ(stream->disconnected,
              (std::vector<std::pair<uint64_t, std::string>>{{21, "flagged to disconnect"}}));
    EXPECT_TRUE(server->IsFrameQueueEmpty());

    // The platform hangs up; the check ends and nothing is made for the
    // client that was disconnected.
    const int request = ::accept(listener, nullptr, nullptr);
    ::close(request);
    ::close(listener);
    for (int step = 0; step < 500 && !Logged("VerifyClientByTicket took"); ++step)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Logged("VerifyClientByTicket took"));
    stream->Lose(21);
    Frame();
    EXPECT_EQ(server->FindClientContext(21), nullptr);
}

TEST_F(ServerTest, ClientFilesAreWrittenOnlyInsideTheirFolders)
{
    ClientContext& context = Connect(9);
    const std::filesystem::path corvane = server->GetCorvaneFolder();
    const std::filesystem::path outside = m_temp.Path() / "outside";
    std::filesystem::create_directories(outside);
    std::filesystem::create_symlink(outside, corvane / "linked");
    const struct
    {
        const char* path;
        bool written;
    } cases[] = {{"Scripts/ok.lua", true},  {"../x.lua", false},         {"/tmp/abs.lua", false},
                 {"a/../../x.lua", false},  {"linked/y.lua", false},     {"C:/x.lua", false},
                 {"Scripts\\win.lua", true}, {"", false},          {"agent_log_sync.py", false},
                 {".claude/settings.json", false}, {"Skills/run.md", false}, {"Scripts/a..b.lua", false}};
    std::string payload = U32(static_cast<uint32_t>(std::size(cases)));
    for (const auto& c : cases)
        payload += Packed(c.path) + Packed("return 1");
    bool changed = false;
    XFile message = UiMessage(0, Chunk(2, payload));
    message.pos = 8;
    context.ReceiveMessage(message, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(std::filesystem::is_regular_file(corvane / "Scripts/ok.lua"));
    EXPECT_TRUE(std::filesystem::is_regular_file(corvane / "Scripts/win.lua"));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_FALSE(std::filesystem::exists(corvane.parent_path() / "x.lua"));
    EXPECT_EQ(CountLogged("refused: outside the folder it may write"), 7u);
    EXPECT_FALSE(std::filesystem::exists(corvane / "Scripts/a..b.lua"));
    EXPECT_EQ(CountLogged("refused: a file of the Corvane's AI tools"), 3u);
    EXPECT_FALSE(std::filesystem::exists(corvane / "agent_log_sync.py"));
    EXPECT_FALSE(std::filesystem::exists(corvane / ".claude"));

    // UI files go below the data folder's Sdk/NewUI, never with a "..".
    const std::filesystem::path ui = ke::studio::GetContext().GetAppDataPath() / "Sdk/NewUI";
    std::string files = U32(2);
    for (const char* path : {"Sdk/NewUI/ok.lua", "Sdk/NewUI/a..b.lua"})
    {
        std::string meta;
        ke::AssetMeta().XSave(meta);
        files += meta + Packed(path) + Packed("return 1");
    }
    XFile uiMessage = UiMessage(0, Chunk(21, files));
    uiMessage.pos = 8;
    context.ReceiveMessage(uiMessage, &changed);
    EXPECT_TRUE(std::filesystem::is_regular_file(ui / "ok.lua"));
    EXPECT_FALSE(std::filesystem::exists(ui / "a..b.lua"));
    EXPECT_FALSE(std::filesystem::exists(ui / "a..b.lua.zma"));

    // A View client's scripts are read and not written.
    context.SetPermission(ClientPermission::View);
    changed = false;
    XFile view = UiMessage(1, Chunk(2, U32(1) + Packed("Scripts/view.lua") + Packed("x")));
    view.pos = 8;
    context.ReceiveMessage(view, &changed);
    EXPECT_FALSE(changed);
    EXPECT_FALSE(std::filesystem::exists(corvane / "Scripts/view.lua"));
}

TEST_F(ServerTest, McpRequestsGoOneOfEachInChunkOrderAndAnswersQueueOnlyWhileOpen)
{
    ClientContext& context = Connect(7);
    XFile sent;
    ASSERT_FALSE(context.GetMessageToSend(sent)) << "nothing else pending";

    // Queued against the chunk order, a run replaced before the message:
    // the message carries each kind once, in chunk order, the newest run.
    ke::studio::ClientScreenshotRequest capture;
    capture.maxWidth = 320;
    context.QueueRequest(capture);
    context.QueueRequest(ke::studio::ClientRunLuaRequest{"return 1"});
    context.QueueRequest(ke::studio::ClientRunLuaRequest{"return 2"});
    context.QueueRequest(ke::studio::ClientLuaErrorsRequest{});
    XFile message;
    ASSERT_TRUE(context.GetMessageToSend(message));
    message.pos = 8;
    EXPECT_EQ(message.ReadUInt16(), 11u);
    EXPECT_EQ(message.ReadUInt16(), 13u);
    std::string code;
    message.ReadPackedString(code);
    EXPECT_EQ(code, "return 2");
    EXPECT_EQ(message.ReadUInt16(), 15u);
    EXPECT_EQ(message.ReadUInt32(), 320u);
    XFile again;
    EXPECT_FALSE(context.GetMessageToSend(again)) << "each request goes once";

    // The client's answers: dropped while no MCP takes them, then queued in
    // arrival order with the client that left.
    XFile errors;
    errors.WritePackedStringVector({"boom"});
    Receive(7, UiMessage(0, Chunk(12, errors.data)));
    Frame();
    server->OpenClientAnswers();
    EXPECT_TRUE(server->TakeClientAnswers().empty());
    ke::RunLuaMessage run;
    run.code = "return 2";
    run.results = {"2"};
    XFile result;
    ke::WriteRunLuaResult(result, run, 0, 0);
    XFile failed;
    failed.WriteUInt8(0);
    failed.WritePackedString("no window");
    Receive(7, UiMessage(1, Chunk(14, result.data) + Chunk(12, errors.data) + Chunk(16, failed.data)));
    Frame();
    server->RemoveClient(7, "gone");
    const std::vector<ke::studio::ClientAnswer> answers = server->TakeClientAnswers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(std::get<ke::studio::ClientRunLuaAnswer>(answers[0]).result.results, std::vector<std::string>{"2"});
    EXPECT_EQ(std::get<ke::studio::ClientLuaErrorsAnswer>(answers[1]).errors, std::vector<std::string>{"boom"});
    EXPECT_EQ(std::get<ke::studio::ClientScreenshotAnswer>(answers[2]).error, "no window");
    EXPECT_EQ(std::get<ke::studio::ClientGoneAnswer>(answers[3]).clientId, 7u);
    for (const ke::studio::ClientAnswer& answer : answers)
        EXPECT_EQ(std::visit([](const auto& item) { return item.clientId; }, answer), 7u);

    server->CloseClientAnswers();
    EXPECT_FALSE(server->QueueClientAnswer(ke::studio::ClientGoneAnswer{8}));
    EXPECT_TRUE(server->TakeClientAnswers().empty());
}

// A list of empty strings costs a 32-byte string per byte, a run request of
// 11 bytes a queued run: what a client's messages of one frame carry shares
// one allowance, so no pile of chunks or messages outgrows it.
TEST_F(ServerTest, AClientsMessagesOfOneFrameShareOneAllowance)
{
    ClientContext& context = Connect(7);
    server->OpenClientAnswers();
    constexpr uint32_t kAll = ke::kMaxSessionItems;
    const auto emptyList = [](uint32_t count) { return U32(count) + std::string(count, '\0'); };
    const auto run = [&](uint32_t results, uint32_t prints) {
        return Chunk(14, Packed("x") + std::string(16, '\0') + emptyList(results) + emptyList(0) + emptyList(prints));
    };
    const auto repeat = [](const std::string& chunk, uint32_t count) {
        std::string chunks;
        for (uint32_t i = 0; i < count; ++i)
            chunks += chunk;
        return chunks;
    };
    const struct
    {
        const char* name;
        std::vector<std::string> messages; // all in one frame
        bool refused;                      // the last one
        size_t answers;                    // queued before the refusal, or in all
    } cases[] = {
        {"one errors list of the whole allowance", {Chunk(12, emptyList(kAll))}, false, 1},
        {"one errors list past it", {Chunk(12, emptyList(kAll + 1))}, true, 0},
        {"two errors lists past it together", {Chunk(12, emptyList(kAll / 2)) + Chunk(12, emptyList(kAll / 2 + 1))},
         true, 1},
        {"two messages past it together",
         {Chunk(12, emptyList(kAll / 2)), Chunk(12, emptyList(kAll / 2 + 1))},
         true,
         1},
        {"a run whose lists pass it together", {run(kAll / 2, kAll / 2)}, true, 0},
        {"a run after an errors list", {Chunk(12, emptyList(kAll - 1)) + run(0, 0)}, false, 2},
        {"a run after an errors list of the whole allowance", {Chunk(12, emptyList(kAll)) + run(0, 0)}, true, 1},
        {"ignored music files past it", {Chunk(17, emptyList(kAll + 1))}, true, 0},
        {"more run requests than it holds", {repeat(Chunk(7, Packed("") + std::string(8, '\0')), kAll + 1)}, true, 0},
        {"more errors requests than it holds", {repeat(Chunk(9), kAll + 1)}, true, 0},
    };
    uint32_t messageId = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        context.Update();
        for (size_t i = 0; i < c.messages.size(); ++i)
        {
            XFile message = UiMessage(messageId++, c.messages[i]);
            message.pos = 8;
            bool changed = false;
            if (c.refused && i + 1 == c.messages.size())
            {
                EXPECT_THROW(context.ReceiveMessage(message, &changed), std::runtime_error);
            }
            else
            {
                EXPECT_NO_THROW(context.ReceiveMessage(message, &changed));
            }
        }
        EXPECT_EQ(server->TakeClientAnswers().size(), c.answers);
    }
}

TEST_F(ServerTest, ABurstOfScriptChangesGivesOneReloadAfterTheLast)
{
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    const ke::FileChange change{server->GetCorvaneFolder() / "Scripts/a.lua", {}, ke::FileChangeAction::Modified};
    clock.realDeltaTime = 0.1;
    // Each pre-update counts its own frame: 0.2 s are two frames of 0.1 s,
    // the one with the change included.
    server->PreUpdate({change});
    server->PreUpdate({change});
    EXPECT_FALSE(server->IsLuaResetRequested()) << "the second change restarted the countdown";
    server->PreUpdate({});
    EXPECT_TRUE(server->TakeLuaResetRequest());
    server->PreUpdate({});
    EXPECT_FALSE(server->IsLuaResetRequested()) << "one reload per burst";
    clock.realDeltaTime = 0.0;
}

TEST_F(ServerTest, StandaloneAutoCloseWaitsForAClientAndCountsThem)
{
    ke::studio::Context& context = ke::studio::GetContext();
    context.SetStandalone(true);
    server->CheckProcessConnections();
    EXPECT_FALSE(context.IsExitRequested()) << "no client ever connected";
    Connect(10);
    stream->Lose(10);
    server->CheckProcessConnections();
    EXPECT_TRUE(context.IsExitRequested());
    EXPECT_EQ(context.GetExitReason(), "standalone server auto-close: no clients connected anymore (1 connections total)");
    EXPECT_EQ(stream->disconnected.back(), std::make_pair(uint64_t{10}, std::string("disconnections")));
}
} // namespace

namespace
{
// Start-up with options: the Corvane id and the load-scene candidates.
class ServerInitTest : public ke::test::ServerContextFixture
{
protected:
    void SetUp() override
    {
        ServerContextFixture::SetUp();
        InstallErrorHandler();
    }

    std::unique_ptr<Server> Start(const std::string& options)
    {
        m_commandLine = std::make_unique<ke::CommandLine>(options, "kelvora-server");
        ke::studio::GetContext().SetCommandLine(m_commandLine.get());
        auto server = std::make_unique<Server>();
        server->Init();
        return server;
    }

    std::unique_ptr<ke::CommandLine> m_commandLine;
};

TEST_F(ServerInitTest, TheCorvaneIdIsParsedOrZero)
{
    const struct
    {
        const char* option;
        uint64_t hi;
        uint64_t lo;
    } cases[] = {{"", 0, 0},
                 {"--corvane-id {0123456789abcdef-0123456789ABCDEF}", 0x0123456789ABCDEFull, 0x0123456789ABCDEFull},
                 {"--corvane-id 0123456789abcdef0123456789abcde", 0, 0},
                 {"--corvane-id 0123456789abcdefX123456789abcdef", 0, 0}};
    for (const auto& c : cases)
    {
        std::unique_ptr<Server> server = Start(c.option);
        EXPECT_EQ(server->GetCorvaneId().hi, c.hi) << c.option;
        EXPECT_EQ(server->GetCorvaneId().lo, c.lo) << c.option;
    }
}

// One warning at start-up says who gets which layout without a ticket check.
TEST_F(ServerInitTest, StartUpSaysWhichPeersGetWhichLayout)
{
    const struct
    {
        const char* option;
        const char* layout;
    } cases[] = {{"", "Edit"}, {"--force-ui-layout DevDebug", "DevDebug"}, {"--force-ui-layout Nonsense", "View"}};
    for (const auto& c : cases)
    {
        const int64_t since = KELog::Get().GetLastMessageId();
        std::unique_ptr<Server> server = Start(c.option);
        const std::string warning = std::string("No connection ticket check is configured: clients on this machine "
                                                "(loopback addresses) get the '") +
                                    c.layout + "' UI layout, clients from any other address get 'View'";
        EXPECT_EQ(ke::test::CountLoggedSince(since, warning), 1u) << c.option;
    }
}

// A stream that cannot be made is tried again every frame; the rule is not
// said again each time.
TEST_F(ServerInitTest, AStreamRetryDoesNotRepeatTheLayoutRule)
{
    // The second server finds the port taken (or both find it taken).
    const std::unique_ptr<Server> first = Start("");
    const std::unique_ptr<Server> second = Start("");
    ASSERT_EQ(second->GetStream(), nullptr);
    const int64_t since = KELog::Get().GetLastMessageId();
    second->InitNetwork();
    second->InitNetwork();
    EXPECT_EQ(ke::test::CountLoggedSince(since, "UI Server Init failed."), 2u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "No connection ticket check is configured"), 0u);
}

// The clients learn the server's render modes from the stream's handshake;
// a mode the shell never set goes out as 0.
TEST_F(ServerInitTest, TheSceneStreamIsGivenTheShellsRenderModes)
{
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    const auto saved = hooks.voxelRenderModes;
    const struct
    {
        ke::studio::VoxelRenderModes modes;
        const char* line;
    } cases[] = {{{1, 2}, "Server::InitNetwork: Filling PBR mode=1 and RA grouping mode=2"},
                 {{-1, -1}, "Server::InitNetwork: Filling PBR mode=0 and RA grouping mode=0"}};
    for (const auto& c : cases)
    {
        hooks.voxelRenderModes = [&c] { return c.modes; };
        const int64_t since = KELog::Get().GetLastMessageId();
        std::unique_ptr<Server> server = Start("");
        EXPECT_EQ(ke::test::CountLoggedSince(since, c.line), 1u) << c.line;
    }
    hooks.voxelRenderModes = saved;
}

TEST_F(ServerInitTest, LoadSceneLooksInTheCorvaneAndItsScenesFolderOnlyForPlainNames)
{
    const std::string corvane = (m_temp.Path() / "Data/Sdk/Corvane").generic_string();
    const struct
    {
        const char* option;
        std::string tried;
    } cases[] = {{"--load-scene Intro",
                  corvane + "/Intro.keScene, " + corvane + "/Scenes/Intro.keScene"},
                 {"--load-scene maps/Intro.keScene", corvane + "/maps/Intro.keScene"},
                 {"--load-scene Intro.keScene",
                  corvane + "/Intro.keScene, " + corvane + "/Scenes/Intro.keScene"}};
    for (const auto& c : cases)
    {
        std::unique_ptr<Server> server = Start(c.option);
        EXPECT_EQ(server->GetLoadSceneFile(), nullptr);
        EXPECT_TRUE(Logged("Server::Init - --load-scene: scene not found in corvane, tried: " + c.tried)) << c.option;
    }
}
} // namespace
