// The client's connect task, with the fake platform as the Corvane manager,
// the voxel stream's acknowledgement once the voxel scene binds, and the
// client's side of the standalone search.

#include "Studio/Client/ClientConnect.h"

#include "Core/File/FileStream.h"
#include "Core/Math/CommandLine.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Time/FrameBudget.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/FakePlatform.h"
#include "Network/Http/PlatformSettings.h"
#include "Network/Stream/StreamTestSupport.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/Client/ClientFixture.h"
#include "VR/Backends.h"
#include "Support/ExternalTool.h"
#include "game_core/FakeRenderer.h"
#include "game_core/kvStreaming.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <ctime>
#include <string>
#include <vector>

// The connect task against the fake platform as the Corvane manager, with
// the manager poll's sleeps on a clock that does not wait.
namespace
{
using State = ke::network::ClientStream::ClientState;

class NoWaitClock : public ke::deviceauth::Clock
{
public:
    int64_t UnixNow() override { return static_cast<int64_t>(std::time(nullptr)); }
    void Sleep(double seconds, const std::atomic<bool>&) override { sleeps += seconds; }
    std::atomic<double> sleeps{0.0};
};

class ClientConnectManagerTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        clock = std::make_shared<NoWaitClock>();
        ke::deviceauth::SetClock(clock);
        saved = ke::network::GetPlatformSettings();
        ke::network::PlatformSettings settings = saved;
        settings.fallbackApiUrl = platform.Url("/api/");
        ke::network::SetPlatformSettings(settings);
        client = std::make_unique<ke::studio::Client>();
    }
    void TearDown() override
    {
        if (client)
            client->StopConnectTasks();
        ke::network::SetPlatformSettings(saved);
        ke::deviceauth::SetClock(nullptr);
        ClientFixture::TearDown();
    }
    void Answer(const std::string& json) { platform.Push("/api/v1/client/get-corvane-connection", 200, json); }
    // Runs a connect to the URL and waits until the UI stream leaves
    // Connecting (the task has ended).
    State Connect(const std::string& url)
    {
        client->ConnectToCorvane(url);
        client->UpdateConnectRequest();
        client->StopConnectTasksWhenDone();
        return ke::studio::GetSceneStream()->GetClientState();
    }
    int CorvaneRequests()
    {
        int count = 0;
        for (const auto& request : platform.Requests())
            count += request.path.find("get-corvane-connection") != std::string::npos;
        return count;
    }
    ke::test::FakePlatform platform;
    std::shared_ptr<NoWaitClock> clock;
    ke::network::PlatformSettings saved;
};

// A closed loopback port: the connect itself fails at once.
const std::string kReady = R"({"status":"ready","ip":"127.0.0.1","port":1,"portUI":1,"connectionTicket":"t-1")";

TEST_F(ClientConnectManagerTest, QueuedThreeTimesThenReady)
{
    for (int i = 0; i < 3; ++i)
        Answer(R"({"status":"queued"})");
    Answer(kReady + "}");
    Connect("https://worlds.test/play/q");
    EXPECT_EQ(CorvaneRequests(), 4);
    EXPECT_DOUBLE_EQ(clock->sleeps.load(), 3.0) << "one second between the polls";
    EXPECT_TRUE(Logged("Connecting streams as client session "));
    EXPECT_EQ(ke::studio::GetSceneStream()->GetHost(), "127.0.0.1");
    EXPECT_EQ(ke::studio::GetSceneStream()->GetConnectionTicket(), "t-1");
}

TEST_F(ClientConnectManagerTest, ErrorAndMismatchAreRefused)
{
    Answer(R"({"status":"error","message":"no such world"})");
    EXPECT_EQ(Connect("https://worlds.test/play/e"), State::FailedToConnect);
    EXPECT_EQ(client->GetConnectionStatusDetailed(), "no such world");
    EXPECT_TRUE(Logged("GetCorvaneServer(https://worlds.test/play/e) failed with message no such world"));
    Answer(R"({"status":"error","message":"no\nForged: world"})");
    EXPECT_EQ(Connect("https://worlds.test/play/e"), State::FailedToConnect);
    EXPECT_TRUE(Logged("failed with message no\\nForged: world"));
    EXPECT_FALSE(Logged("\nForged"));

    if (ke::studio::detail::ClientEngineCommit() == std::string(40, '0'))
        GTEST_SKIP() << "a build without a commit checks no engine build";
    Answer(kReady + R"(,"engineBranch":"release/iteration074","engineCommit":")" + std::string(40, 'b') +
           R"(","engineManifestUrl":"https://dl.test/m"})");
    EXPECT_EQ(Connect("https://worlds.test/play/m"), State::FailedToConnect);
    const ke::studio::ConnectionStatus::Texts texts = client->StatusTexts().Get();
    EXPECT_EQ(texts.status, "Client version mismatch");
    EXPECT_EQ(texts.engineMismatchUrl, "https://dl.test/m");
    EXPECT_TRUE(client->GetConnectionStatusDetailed().starts_with("This world runs engine build bbbbbbbbbbbb "
                                                                  "(release/iteration074)."));
    EXPECT_FALSE(Logged("Connecting streams as client session "));
    Answer(kReady + R"(,"engineBranch":"main\nForged: branch","engineCommit":"c\nForged: commit"})");
    EXPECT_EQ(Connect("https://worlds.test/play/m"), State::FailedToConnect);
    EXPECT_TRUE(Logged("Engine build mismatch: server main\\nForged: branch:c\\nForged: commit vs client "));
    EXPECT_FALSE(Logged("\nForged"));
}
} // namespace

// What a connect does beside reaching the server: the sign-in upkeep at the
// task's start, the handoff redemption and the voxel streaming's received
// state left behind by an earlier connection.
namespace
{
std::string Shell(const std::string& command)
{
    return ke::test::RunCommand(command).output;
}

TEST_F(ClientConnectManagerTest, TheSessionFileAtTheConnectTasksStart)
{
    const std::string file = (Root() / "user" / "qv_auth.json").string();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    struct Case
    {
        const char* name;
        std::string authBase; // of the stored session
        int status;           // the service's answer to the refresh; 0: its own new tokens
        bool kept;
        const char* log;
    };
    const Case cases[] = {
        {"no answer keeps it", "http://127.0.0.1:1/auth", 0, true,
         "sign-in: the session could not be refreshed now; it is kept for the next try"},
        {"a refusal deletes it", platform.Url("/auth"), 400, false, "sign-in: session expired, signed out"},
        {"a new session replaces it", platform.Url("/auth"), 0, true, "sign-in: refreshed the session for 'alice'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        platform.Reset();
        ke::deviceauth::Tokens stored;
        stored.access_token = "old";
        stored.refresh_token = "r-1";
        stored.access_expires_at = now + 20; // expires within 30 s: refreshed
        stored.user = "alice";
        ke::deviceauth::Config config = ke::deviceauth::Config::Default();
        config.auth_base = c.authBase;
        ASSERT_TRUE(ke::FileStream::WriteOwnerOnlyFile(file, ke::deviceauth::TokensToJson(stored, config)));
        if (c.status)
            platform.Push("/auth/realms/Kelvora/protocol/openid-connect/token", c.status,
                          R"({"error":"invalid_grant"})");
        Answer(R"({"status":"error","message":"closed"})");
        Connect("https://worlds.test/play/s");

        EXPECT_TRUE(Logged(c.log));
        ASSERT_EQ(std::filesystem::exists(file), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(Shell("stat -c %a '" + file + "'"), "600\n");
        EXPECT_EQ(Shell("jq -r '[keys_unsorted[]] | join(\",\")' '" + file + "'"),
                  "access_token,refresh_token,access_expires_at,refresh_expires_at,auth_base,realm,client_id,user,"
                  "email,sub\n");
        const std::string token = Shell("jq -r .access_token '" + file + "'");
        EXPECT_EQ(token == "old\n", c.authBase.ends_with(":1/auth"));
        // Every manager request carries the token the upkeep left.
        const std::string sent = token == "old\n" ? "" : token.substr(0, token.size() - 1);
        EXPECT_EQ(ke::network::CorvaneManager::Instance().GetAccessToken(), sent);
    }
    EXPECT_FALSE(Logged("r-1"));
}

TEST_F(ClientConnectManagerTest, OnlyAHandoffCodeOfAtMost64CharactersIsRedeemed)
{
    // A platform host, so that the manager redeems at all.
    ke::network::PlatformSettings settings = saved;
    settings.productionDomain = "worlds.test";
    settings.productionApiBase = platform.Url("/api/");
    settings.fallbackApiUrl = "http://127.0.0.1:1/";
    ke::network::SetPlatformSettings(settings);
    for (const size_t length : {size_t{64}, size_t{65}})
    {
        SCOPED_TRACE(length);
        platform.Reset();
        Answer(kReady + "}");
        const std::string code(length, 'c');
        Connect("https://worlds.test/play/h?h=" + code);
        int redeemed = 0;
        for (const auto& request : platform.Requests())
            redeemed += request.path == "/api/v1/native-clients/handoffs/" + code + "/redeem";
        EXPECT_EQ(redeemed, length <= 64 ? 1 : 0);
        EXPECT_TRUE(Logged("Connecting streams as client session "));
    }
}

// In a process that also runs the server, what the engine holds is the
// server's: the client's connect leaves it.
TEST_F(ClientConnectManagerTest, AConnectDropsWhatTheVoxelStreamLeftBehind)
{
    using namespace ke::kvstreaming;
    _KvStreaming& engine = Engine();
    engine.GetLoader().ReserveChunks(8);
    const double noTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const auto block = test::Block(CAMERA_INFO, 1, std::vector<uint8_t>(152));
    for (const auto& [flavour, left] : {std::pair{ke::studio::Flavour::Client, 0}, {ke::studio::Flavour::Studio, 1}})
    {
        SCOPED_TRACE(static_cast<int>(flavour));
        ke::studio::GetContext().SetFlavour(flavour);
        engine.ResetClientReceiveState();
        engine.OnClientBinMessage(block.data(), block.size(), noTimes);
        ASSERT_EQ(engine.GetLoader().UsedRecords(), 1);
        Answer(kReady + "}");
        Connect("https://worlds.test/play/v");
        EXPECT_EQ(engine.GetLoader().UsedRecords(), left);
    }
    ke::studio::GetContext().SetFlavour(ke::studio::Flavour::Client);
    engine.ResetClientReceiveState();
}
} // namespace

// The voxel stream waits in ReadyToAcknowledge until the voxel scene, made
// once both streams are up, binds its streaming engine to it: the binding
// acknowledges it, and it connects. A stream handed over twice (by the
// binding and by its own state change, which can cross) is acknowledged
// once, as the server takes no second acknowledgement.
namespace
{
// The server end of a stream of the given name and version on a free port,
// its events taken by `recorder`.
std::unique_ptr<ke::network::IKvServer> RecordedServer(const char* name, uint32_t version,
                                                       ke::test::ServerRecorder& recorder, uint16_t& port)
{
    ke::network::ServerStreamConfig config;
    config.name = name;
    config.streamingVersion = version;
    return ke::network::CreateServerStream(
        config, 0,
        [&recorder](ke::network::IKvServer*, ke::network::IKvServer::StateSignalType& state,
                    ke::network::IKvServer::MessageSignalType& message) { recorder.Attach(state, message); },
        &port);
}

class VoxelStreamBindingTest : public ke::test::ClientFixture
{
protected:
    void TearDown() override
    {
        if (engineThread)
        {
            engineThread->Stop(false);
            engineThread->Join();
        }
        ke::kvstreaming::Engine().ReleaseClient();
        if (client)
            client->StopConnectTasks();
        ClientFixture::TearDown();
    }
    std::shared_ptr<ke::Dispatcher> engineThread;
};

TEST_F(VoxelStreamBindingTest, AStreamWaitingWhenTheVoxelSceneBindsIsAcknowledged)
{
    ke::test::ServerRecorder recorder;
    uint16_t port = 0;
    const auto server = RecordedServer("voxel-stream", ke::studio::kVoxelStreamVersion, recorder, port);
    ASSERT_NE(server, nullptr);
    client = std::make_unique<ke::studio::Client>();
    ke::network::ClientStream* voxel = ke::studio::GetVoxelStream().get();
    voxel->SetPort(port);
    // A closed port: the UI stream fails at once.
    ke::studio::GetSceneStream()->SetPort(1);
    client->ConnectToServer();
    ASSERT_TRUE(ke::test::WaitUntil([&] { return voxel->GetClientState() == State::ReadyToAcknowledge; }));

    // What the voxel scene's construction does, on a main thread of its own.
    engineThread = std::make_shared<ke::Dispatcher>("voxel scene");
    ASSERT_TRUE(engineThread->Start(nullptr, nullptr, nullptr));
    ke::kvstreaming::Engine().CreateClient(voxel, engineThread);
    client->BindVoxelScene(nullptr);
    client->BindVoxelScene(nullptr);
    EXPECT_TRUE(ke::test::WaitUntil([&] { return voxel->GetClientState() == State::Connected; }, 5.0));
    const std::string secondAcknowledgement = "Server: unexpected Acknowledgment message type";
    EXPECT_FALSE(ke::test::WaitUntil([&] { return Logged(secondAcknowledgement); }, 0.3));
}
} // namespace

// The UI stream's acknowledgement is one byte: whether the client runs in
// VR, which the server keeps for the client.
namespace
{
class HeadsetVR : public ke::studio::NoRuntimeVR
{
public:
    HeadsetVR() { initialised = true; }
};

const bool kHeadsetRegistered =
    ke::studio::VR::RegisterBackend("HeadsetVR", [] { return std::make_unique<HeadsetVR>(); });

class UiAcknowledgementTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        main = std::make_shared<ke::Dispatcher>("main dispatcher");
        ASSERT_TRUE(main->Start(nullptr, nullptr, nullptr));
        ke::studio::GetContext().SetMainDispatcher(main);
    }
    void TearDown() override
    {
        if (client)
            client->StopConnectTasks();
        main->Stop(false);
        main->Join();
        ke::studio::GetContext().SetMainDispatcher(nullptr);
        ke::studio::GetContext().DisableVR();
        ClientFixture::TearDown();
    }
    std::shared_ptr<ke::Dispatcher> main;
};

TEST_F(UiAcknowledgementTest, TheAcknowledgementSaysWhetherTheClientRunsInVR)
{
    ASSERT_TRUE(kHeadsetRegistered);
    for (const bool vr : {false, true})
    {
        SCOPED_TRACE(vr);
        if (vr)
        {
            ASSERT_TRUE(ke::studio::GetContext().EnableVR("HeadsetVR"));
        }
        ke::test::ServerRecorder recorder;
        uint16_t port = 0;
        const auto server = RecordedServer("scene-stream", ke::studio::kSceneStreamVersion, recorder, port);
        ASSERT_NE(server, nullptr);
        client = std::make_unique<ke::studio::Client>();
        ke::studio::GetSceneStream()->SetPort(port);
        // A closed port: the voxel stream fails at once.
        ke::studio::GetVoxelStream()->SetPort(1);
        client->ConnectToServer();
        std::string acknowledgement;
        ASSERT_TRUE(ke::test::WaitUntil([&] {
            for (const auto& message : recorder.Messages())
                if (message.type == static_cast<uint32_t>(ke::NetMsgType::Acknowledgment))
                    acknowledgement = message.payload;
            return !acknowledgement.empty();
        }, 5.0));
        EXPECT_EQ(acknowledgement, std::string(1, vr ? '\1' : '\0'));
        // The notifications already posted run before the client goes.
        client->StopConnectTasks();
        ASSERT_TRUE(main->Invoke("drain", [] {}));
        client.reset();
    }
}
} // namespace

// The client's side of the standalone search: the host it names to the
// launcher, the detailed status while searching, and the launcher's connect
// taking the ports of the ports file.
namespace
{
class StandaloneClientTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        ke::studio::GetContext().SetStandalone(true);
        client = std::make_unique<ke::studio::Client>();
        client->StandaloneServer().SetLaunch([](const std::vector<std::string>&, pid_t&, std::string&) { return true; });
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetStandalone(false);
        ClientFixture::TearDown();
    }
    // One frame of `dt` seconds with the UI stream in `state`.
    void Frame(State state, double dt)
    {
        ke::studio::GetSceneStream()->SetClientState(state);
        ke::FrameBudget::Get().deltaTime = dt;
        ke::FrameBudget::Get().appTime += dt;
        client->UpdateStandaloneConnection();
    }
};

TEST_F(StandaloneClientTest, TheHostAndTheStatusWhileSearching)
{
    struct Case
    {
        const char* options;
        const char* host;
        const char* status;
    };
    const Case cases[] = {
        {"", "localhost", "Looking for a running local server."},
        {"--standalone-server-ip 10.1.2.3", "10.1.2.3", "Connecting to server at 10.1.2.3."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        const ke::CommandLine options(c.options, "kelvora");
        // The streams go with the client that made them: the old one first.
        client.reset();
        client = std::make_unique<ke::studio::Client>();
        client->SetCommandLine(&options);
        Frame(State::Unknown, 0.0);
        EXPECT_TRUE(client->IsConnectRequested());
        EXPECT_EQ(client->GetCorvaneURL(), c.host);
        EXPECT_EQ(client->GetConnectionStatusDetailed(), c.status);
        client->SetCommandLine(nullptr);
    }
}

TEST_F(StandaloneClientTest, PortsFileSetsTheStreamsPorts)
{
    Frame(State::Unknown, 0.0);
    Frame(State::FailedToConnect, 0.1);
    Frame(State::FailedToConnect, 0.25);
    ASSERT_TRUE(ke::studio::GetContext().WriteServerPorts(6001, 6002));
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 0.25);
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_EQ(ke::studio::GetVoxelStream()->GetPort(), 6001);
    EXPECT_EQ(ke::studio::GetSceneStream()->GetPort(), 6002);
    EXPECT_TRUE(Logged("Standalone client using server ports from server.xml (voxel=6001, ui=6002)"));
}
} // namespace
