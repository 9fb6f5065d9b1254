// Drives kestream as separate processes: against itself, and against a
// Python peer written from the wire format alone (stream_peer.py), as a
// server and as a client.

#include "Support/FreePort.h"
#include "Support/ProgramsFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

using ke::test::Python3;
using ke::test::ReadFile;

// Runs the kestream program as child processes and judges them by exit codes and the text they
// log. Each test gets its own port from SetUp and passes it to both ends, so the two sides meet
// without a fixed number. Where kestream serves, StartServer must come before the peer and Stop
// after it, because Stop returns the server log that the last checks read.
class KestreamTest : public ke::test::ProgramsFixture
{
protected:
    void SetUp() override
    {
        m_port = ke::test::FreePortPair();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no process is started
        // with port 0.
        ASSERT_NE(m_port, 0);
    }

    pid_t StartServer()
    {
        const pid_t pid = Start({KE_KESTREAM_PATH, "server", "--port", std::to_string(m_port)}, "server.txt");
        // Waiting for this line keeps a client from connecting before the server listens. It is
        // EXPECT because ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(WaitForText("server.txt", "kestream: serving on ports"));
        return pid;
    }

    std::string Stop(pid_t server)
    {
        // The server has no end of its own here, so SIGTERM ends it, and it must still exit with
        // 0. The log is read only after the exit, when nothing more can be written to it.
        Signal(server, SIGTERM);
        EXPECT_EQ(Wait(server, 10.0), 0);
        return ReadFile(m_temp / "server.txt");
    }

    uint16_t m_port = 0;
};

TEST_F(KestreamTest, ClientAndServerEchoAThousandMessages)
{
    const pid_t server = StartServer();
    const pid_t client =
        Start({KE_KESTREAM_PATH, "client", "--port", std::to_string(m_port), "--count", "1000"}, "client.txt");
    EXPECT_EQ(Wait(client), 0) << ReadFile(m_temp / "client.txt");
    const std::string clientLog = ReadFile(m_temp / "client.txt");
    EXPECT_THAT(clientLog, HasSubstr("Stream 'scene-stream' client state changed to Connected"));
    // The pattern needs a nonzero digit after "0.", so 0.250 matches, while 0.000 (nothing
    // measured) and 1.5 do not.
    EXPECT_THAT(clientLog, ContainsRegex("kestream: 1000 echoes checked, ping round trip 0\\.[0-9]*[1-9]"));
    const std::string serverLog = Stop(server);
    EXPECT_THAT(serverLog, ContainsRegex("handshake with client: 'scene-stream', OS: Linux, CPU: X86_64, "
                                         "session: [0-9a-f]{32}"));
    // Both streams report id 1 for the same client process, so each numbers its clients
    // separately.
    EXPECT_THAT(serverLog, ContainsRegex("TcpServer 'scene-stream': client session [0-9a-f]{32} is client id 1"));
    EXPECT_THAT(serverLog, ContainsRegex("TcpServer 'voxel-stream': client session [0-9a-f]{32} is client id 1"));
}

TEST_F(KestreamTest, PythonPeerAsClient)
{
    const pid_t server = StartServer();
    const pid_t peer = Start({Python3(), KE_STREAM_PEER, "client", std::to_string(m_port)}, "peer.txt");
    EXPECT_EQ(Wait(peer), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), HasSubstr("ok client 18 echoes"));
    const std::string serverLog = Stop(server);
    EXPECT_THAT(serverLog, HasSubstr("Sending error status message to client 1 : 'unexpected message type'"));
}

// The Python server hands out a hash key: the client then writes and checks
// the keyed CRC of every message.
TEST_F(KestreamTest, PythonPeerAsServerWithAHashKey)
{
    const fs::path ready = m_temp / "ready";
    const pid_t peer = Start({Python3(), KE_STREAM_PEER, "server", std::to_string(m_port), "0x0123456789ABCDEF",
                              ready.string()},
                             "peer.txt");
    // Polls for at least 10 seconds (2000 times 5 ms) and stops early once the file exists.
    for (int i = 0; i < 2000 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(ready)) << ReadFile(m_temp / "peer.txt");
    // The key is not on this command line; the client can only learn it from the peer.
    const pid_t client =
        Start({KE_KESTREAM_PATH, "client", "--port", std::to_string(m_port), "--count", "100"}, "client.txt");
    EXPECT_EQ(Wait(client), 0) << ReadFile(m_temp / "client.txt");
    // The peer ends by itself after serving, so no signal is sent.
    EXPECT_EQ(Wait(peer, 20.0), 0) << ReadFile(m_temp / "peer.txt");
    EXPECT_THAT(ReadFile(m_temp / "peer.txt"), HasSubstr("ok server 100 echoes, ticket kestream"));
}

TEST_F(KestreamTest, BadArgumentsGiveUsage)
{
    // In turn: no mode, a client given only port 1, a port that is not a number, and an unknown
    // mode.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{KE_KESTREAM_PATH}, {KE_KESTREAM_PATH, "client", "--port", "1"},
          {KE_KESTREAM_PATH, "server", "--port", "x"}, {KE_KESTREAM_PATH, "serve", "--port", "5"}})
    {
        const pid_t pid = Start(arguments, "usage.txt");
        EXPECT_EQ(Wait(pid, 10.0), 2);
        EXPECT_THAT(ReadFile(m_temp / "usage.txt"), HasSubstr("usage: kestream"));
    }
}
} // namespace
