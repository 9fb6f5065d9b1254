// The standalone search on the frame clock with a stand-in launcher: the
// first connect, the launch when no local server answers, the ports-file
// checks every 0.25 s for 10 s, then the 2 s retries; a launch that fails
// is reported and the retries go on; another host; the server's option
// forms.

#include "Studio/Client/StandaloneServer.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/Client/ClientConnect.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using State = ke::network::ClientStream::ClientState;

// The launcher alone, as the client drives it: the UI stream's state and
// the host each frame, connects counted; the ports file in a user data
// folder of the test's own.
class StandaloneServerTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        folder = std::make_unique<ke::test::TempDir>();
        ke::studio::GetContext().SetUserDataPath(folder->Path().string());
        launcher.SetLaunch([this](const std::vector<std::string>& arguments, pid_t&, std::string& error) {
            launches.push_back(arguments);
            error = "'kelvora-server': No such file or directory";
            return launchWorks;
        });
    }
    void TearDown() override
    {
        ke::studio::GetContext().Reset();
        folder.reset();
        LoggerFixture::TearDown();
    }
    // One frame of `dt` seconds with the UI stream in `state`: how many
    // connects the launcher asked for.
    int Frame(State state, double dt)
    {
        ke::FrameBudget::Get().deltaTime = dt;
        ke::FrameBudget::Get().appTime += dt;
        int connects = 0;
        launcher.Update(state, host, commandLine, [&connects] { ++connects; });
        return connects;
    }
    ke::studio::StandaloneServerLauncher launcher;
    std::string host = "localhost";
    const ke::CommandLine* commandLine = nullptr;
    std::vector<std::vector<std::string>> launches;
    bool launchWorks = true;
    std::unique_ptr<ke::test::TempDir> folder;
};

TEST_F(StandaloneServerTest, LaunchThenPortsFileChecksThenRetries)
{
    EXPECT_EQ(Frame(State::Unknown, 0.0), 1);
    EXPECT_EQ(launcher.GetStatus(), "Looking for a running local server.");
    EXPECT_TRUE(launcher.IsSearching());
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Searching for server");
    Frame(State::Connecting, 0.1);
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Connecting to local server");
    Frame(State::FailedToConnect, 0.1);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0], std::vector<std::string>{"--standalone-server"});
    EXPECT_EQ(launcher.GetStatus(), "No running server found. Launched a local server, waiting for it to boot.");

    // No ports file: 40 checks 0.25 s apart, then a connect with the ports
    // the streams have; after that every 2 s.
    int frames = 0;
    while (launcher.GetPortsFileWait() < 10.0f && frames < 1000)
    {
        EXPECT_EQ(Frame(State::FailedToConnect, 0.25), 0);
        ++frames;
    }
    EXPECT_EQ(frames, 40);
    EXPECT_EQ(Frame(State::FailedToConnect, 0.25), 1);
    EXPECT_EQ(launcher.GetStatus(), "Local server is up; connecting to it.");
    EXPECT_EQ(Frame(State::FailedToConnect, 1.5), 0);
    EXPECT_EQ(Frame(State::FailedToConnect, 0.5), 1);
    EXPECT_EQ(launches.size(), 1u);

    Frame(State::Connected, 2.0);
    EXPECT_FALSE(launcher.IsPolling());
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), "Connected to local server; loading game there");
    ke::FrameBudget::Get().appTime = 10.5;
    Frame(State::Connected, 0.0);
    EXPECT_EQ(KELog::Get().GetString("App Startup Status"), ".. Connected to local server; loading game there ..");
}

TEST_F(StandaloneServerTest, PortsFileEndsTheWait)
{
    Frame(State::Unknown, 0.0);
    Frame(State::FailedToConnect, 0.1);
    EXPECT_EQ(Frame(State::FailedToConnect, 0.25), 0);
    ASSERT_TRUE(ke::studio::GetContext().WriteServerPorts(6001, 6002));
    EXPECT_EQ(Frame(State::FailedToConnect, 0.25), 1);
    EXPECT_EQ(launcher.GetStatus(), "Local server is up; connecting to it.");
}

TEST_F(StandaloneServerTest, FailedLaunchIsReportedAndRetried)
{
    launchWorks = false;
    Frame(State::Unknown, 0.0);
    Frame(State::FailedToConnect, 0.1);
    EXPECT_TRUE(Logged("Could not start the local server 'kelvora-server': No such file or directory"));
    const std::string failed = "Could not start the local server 'kelvora-server': No such file or directory.";
    EXPECT_EQ(launcher.GetStatus(), failed);
    EXPECT_EQ(Frame(State::FailedToConnect, 0.25), 1) << "no wait for a ports file that cannot come";
    EXPECT_EQ(launcher.GetStatus(), failed);
    EXPECT_EQ(Frame(State::FailedToConnect, 2.0), 1);
    EXPECT_EQ(launches.size(), 1u);
}

TEST_F(StandaloneServerTest, OtherHostAndServerOptions)
{
    host = "10.1.2.3";
    EXPECT_EQ(Frame(State::Unknown, 0.0), 1);
    EXPECT_EQ(launcher.GetStatus(), "Connecting to server at 10.1.2.3.");
    EXPECT_EQ(Frame(State::FailedToConnect, 2.5), 0);
    EXPECT_EQ(Frame(State::FailedToConnect, 0.5), 1);
    EXPECT_EQ(launcher.GetStatus(), "Waiting for server at 10.1.2.3.");
    EXPECT_TRUE(launches.empty());

    using ke::studio::detail::StandaloneServerArguments;
    const ke::CommandLine both("--standalone-max 1 --standalone-mir 1", "kelvora");
    const ke::CommandLine max("--standalone-max 1", "kelvora");
    EXPECT_EQ(StandaloneServerArguments(&both, false), std::vector<std::string>{"--standalone-server-mir"});
    EXPECT_EQ(StandaloneServerArguments(&max, true),
              (std::vector<std::string>{"--standalone-server-max", "--windowless", "1"}));
}
} // namespace
