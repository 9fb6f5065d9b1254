// The standalone search on the frame clock with a stand-in launcher: the
// first connect, the launch when no local server answers, the ports-file
// checks every 0.25 s for 10 s, then the 2 s retries; a launch that fails
// is reported and the retries go on; the server's option forms.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameClock.h"
#include "Studio/Client/ClientConnect.h"
#include "Studio/Client/ClientFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using State = ke::network::ClientStream::ClientState;

class StandaloneServerTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        ke::studio::GetContext().SetStandalone(true);
        client = std::make_unique<ke::studio::Client>();
        client->StandaloneServer().SetLaunch([this](const std::vector<std::string>& arguments, pid_t&, std::string& error) {
            launches.push_back(arguments);
            error = "'kelvora-server': No such file or directory";
            return launchWorks;
        });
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
        ke::FrameClock::Get().deltaTime = dt;
        ke::FrameClock::Get().appTime += dt;
        client->UpdateStandaloneConnection();
    }
    std::vector<std::vector<std::string>> launches;
    bool launchWorks = true;
};

TEST_F(StandaloneServerTest, LaunchThenPortsFileChecksThenRetries)
{
    Frame(State::Unknown, 0.0);
    EXPECT_EQ(client->GetConnectionStatusDetailed(), "Looking for a running local server.");
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Searching for server");
    Frame(State::Connecting, 0.1);
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Connecting to local server");
    Frame(State::FailedToConnect, 0.1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], std::vector<std::string>{"--standalone-server"});
    EXPECT_EQ(client->GetConnectionStatusDetailed(),
              "No running server found. Launched a local server, waiting for it to boot.");

    // No ports file: 40 checks 0.25 s apart, then a connect with the ports
    // the streams have; after that every 2 s.
    int frames = 0;
    while (client->StandaloneServer().GetPortsFileWait() < 10.0f && frames < 1000)
    {
        Frame(State::FailedToConnect, 0.25);
        ++frames;
    }
    EXPECT_EQ(frames, 40);
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 0.25);
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_EQ(client->GetConnectionStatusDetailed(), "Local server is up; connecting to it.");
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 1.5);
    EXPECT_FALSE(client->IsConnectRequested());
    Frame(State::FailedToConnect, 0.5);
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_EQ(launches.size(), 1u);

    Frame(State::Connected, 2.0);
    EXPECT_FALSE(client->StandaloneServer().IsPolling());
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Connected to local server; loading game there");
    ke::FrameClock::Get().appTime = 10.5;
    Frame(State::Connected, 0.0);
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), ".. Connected to local server; loading game there ..");
}

TEST_F(StandaloneServerTest, PortsFileEndsTheWaitAndSetsThePorts)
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

TEST_F(StandaloneServerTest, FailedLaunchIsReportedAndRetried)
{
    launchWorks = false;
    Frame(State::Unknown, 0.0);
    Frame(State::FailedToConnect, 0.1);
    EXPECT_TRUE(Logged("Could not start the local server 'kelvora-server': No such file or directory"));
    const std::string failed = "Could not start the local server 'kelvora-server': No such file or directory.";
    EXPECT_EQ(client->GetConnectionStatusDetailed(), failed);
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 0.25);
    EXPECT_TRUE(client->IsConnectRequested()) << "no wait for a ports file that cannot come";
    EXPECT_EQ(client->GetConnectionStatusDetailed(), failed);
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 2.0);
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(StandaloneServerTest, OtherHostAndServerOptions)
{
    const ke::CommandLine other("--standalone-server-ip 10.1.2.3", "kelvora");
    client->SetCommandLine(&other);
    Frame(State::Unknown, 0.0);
    EXPECT_EQ(client->GetConnectionStatusDetailed(), "Connecting to server at 10.1.2.3.");
    client->TakeConnectRequest();
    Frame(State::FailedToConnect, 2.5);
    EXPECT_FALSE(client->IsConnectRequested());
    Frame(State::FailedToConnect, 0.5);
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_EQ(client->GetConnectionStatusDetailed(), "Waiting for server at 10.1.2.3.");
    EXPECT_TRUE(launches.empty());
    client->SetCommandLine(nullptr);

    using ke::studio::detail::StandaloneServerArguments;
    const ke::CommandLine both("--standalone-max 1 --standalone-mir 1", "kelvora");
    const ke::CommandLine max("--standalone-max 1", "kelvora");
    EXPECT_EQ(StandaloneServerArguments(&both, false), std::vector<std::string>{"--standalone-server-mir"});
    EXPECT_EQ(StandaloneServerArguments(&max, true),
              (std::vector<std::string>{"--standalone-server-max", "--windowless", "1"}));
}
} // namespace
