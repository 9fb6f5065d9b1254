#include "Network/MCP/McpSocketServer.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Support/DescriptorsTaken.h"
#include "Support/ExternalTool.h"
#include "Support/FreePort.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <condition_variable>
#include <future>
#include <thread>

namespace ke::network
{
namespace
{
int Connect(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

void SendText(int fd, const std::string& text)
{
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What arrives before the peer closes or the time runs out; `closed` tells
// which of the two ended the read.
std::string ReadUntilClosed(int fd, int milliseconds, bool& closed)
{
    std::string received;
    closed = false;
    pollfd entry{fd, POLLIN, 0};
    while (::poll(&entry, 1, milliseconds) > 0)
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            closed = true;
            break;
        }
        received.append(buffer, static_cast<size_t>(n));
    }
    return received;
}

// An owner that echoes every chunk back and records what it was told.
class McpSocketServerTest : public test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        m_server = std::make_unique<McpSocketServer>(m_dir.Path());
        m_server->OnData = [this](uint64_t id, const uint8_t* bytes, int32_t length) {
            {
                std::lock_guard lock(m_mutex);
                m_events.push_back("data " + std::to_string(id) + " " +
                                   std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
            }
            m_server->Send(bytes, length);
            m_changed.notify_all();
        };
        m_server->OnClientConnected = [this](uint64_t id) { Record("connected " + std::to_string(id)); };
        m_server->OnClientDisconnected = [this](uint64_t id) { Record("disconnected " + std::to_string(id)); };
        m_port = test::FreePort();
        ASSERT_TRUE(m_server->Start(m_port, 1));
        ASSERT_TRUE(FileStream::ReadTextFile(m_server->GetTokenFilePath(), m_tokenLine));
    }
    void TearDown() override
    {
        m_server->Stop();
        LoggerFixture::TearDown();
    }
    void Record(const std::string& event)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    bool WaitForEvents(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_events.size() >= count; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    test::TempDir m_dir;
    std::unique_ptr<McpSocketServer> m_server;
    uint16_t m_port = 0;
    std::string m_tokenLine;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

TEST_F(McpSocketServerTest, TokenFileIsOwnerOnlyAndGoesWithStop)
{
    ASSERT_EQ(m_tokenLine.size(), 33u);
    EXPECT_EQ(m_tokenLine.find_first_not_of("0123456789abcdef"), 32u);
    struct stat info {};
    ASSERT_EQ(::stat(m_server->GetTokenFilePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    m_server->Stop();
    EXPECT_FALSE(FileExists(m_server->GetTokenFilePath()));
}

TEST_F(McpSocketServerTest, NetcatWithTheTokenGetsItsLineBack)
{
    const std::string request = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    const std::string command = "(cat '" + PathToUtf8(m_server->GetTokenFilePath()) + "'; printf '%s\\n' '" + request +
                                "') | timeout 10 nc -N 127.0.0.1 " + std::to_string(m_port);
    EXPECT_EQ(test::RunCommand(command).output, request + "\n");
    ASSERT_TRUE(WaitForEvents(3));
    EXPECT_EQ(Events(), (std::vector<std::string>{"connected 1", "data 1 " + request + "\n", "disconnected 1"}));
}

TEST_F(McpSocketServerTest, PeersWithoutTheTokenReachNothing)
{
    m_server->SetTokenWait(0.2);
    const std::string refusal = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Wrong token: )"
                                R"(the first line must be the token of this listener's file mcp_socket_token"}})" "\n";
    struct Case
    {
        const char* name;
        std::string sent;
        std::string answer; // the one line before the end, or none
    };
    const Case cases[] = {
        {"a request instead of the token", "{\"jsonrpc\":\"2.0\",\"id\":1}\n", refusal},
        {"a wrong token, then requests", std::string(32, '0').append("\n").append(20000, 'r').append("\n"), refusal},
        {"the token without its end", m_tokenLine.substr(0, 20), ""},
        {"an endless first line", std::string(300, 'a'), refusal},
        {"nothing", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int fd = Connect(m_port);
        if (!c.sent.empty())
            SendText(fd, c.sent);
        bool closed = false;
        EXPECT_EQ(ReadUntilClosed(fd, 3000, closed), c.answer);
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_TRUE(Logged("McpSocketServer: refused a peer whose first line was not the token"));
}

// Peers that connect and say nothing each hold a socket of the process
// until their token wait ends: past a few at once the one that waited
// longest is closed, and a peer with the token is still served.
TEST_F(McpSocketServerTest, SilentPeersHoldOnlyAFewSocketsAndTheTokenStillGetsIn)
{
    m_server->SetTokenWait(60.0);
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i)
    {
        silent.push_back(Connect(m_port));
        // The listener's backlog is its one client: a connect that finds the
        // last one not yet taken would wait for the kernel's SYN retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const int peer = Connect(m_port);
    SendText(peer, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(Events(), std::vector<std::string>{"connected 1"});
    size_t closed = 0;
    for (const int fd : silent)
    {
        bool ended = false;
        ReadUntilClosed(fd, closed == 0 ? 2000 : 50, ended);
        closed += ended ? 1 : 0;
        ::close(fd);
    }
    EXPECT_GE(closed, silent.size() - McpSocketServer::kMaxPendingPeers);
    EXPECT_EQ(CountLogged("McpSocketServer: too many peers without their token"), 1u);
    ::close(peer);
}

// A waiting peer whose time ran out while the listener was busy goes in the
// same pass as a new peer is accepted, which may get its socket number: the
// new peer, silent, is not read for the old one (a read that would hold the
// listener until it spoke), and goes itself once its own time is out.
TEST_F(McpSocketServerTest, APeerTakingTheNumberOfOneThatTimedOutIsNotReadForIt)
{
    m_server->Stop();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    m_server->OnData = [&, released](uint64_t id, const uint8_t* bytes, int32_t length) {
        Record("data " + std::to_string(id) + " " +
               std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
        released.wait();
    };
    m_server->SetTokenWait(0.2);
    ASSERT_TRUE(m_server->Start(m_port, 2));
    ASSERT_TRUE(FileStream::ReadTextFile(m_server->GetTokenFilePath(), m_tokenLine));
    const int client = Connect(m_port);
    SendText(client, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(1));
    const int late = Connect(m_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // taken as a waiting peer
    SendText(client, "busy\n");
    ASSERT_TRUE(WaitForEvents(2)); // the listener is held in its owner
    SendText(late, "x");
    const int silent = Connect(m_port);
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // the late peer's time is out
    release.set_value();
    bool closed = false;
    ReadUntilClosed(silent, 2000, closed);
    EXPECT_TRUE(closed);
    ::close(silent);
    ::close(late);
    ::close(client);
}

TEST_F(McpSocketServerTest, SecondClientIsRejectedAndIdsAreNotReused)
{
    const int first = Connect(m_port);
    SendText(first, m_tokenLine + "a\n");
    ASSERT_TRUE(WaitForEvents(2));

    const int second = Connect(m_port);
    SendText(second, m_tokenLine);
    bool closed = false;
    EXPECT_EQ(ReadUntilClosed(second, 3000, closed), "");
    EXPECT_TRUE(closed);
    ::close(second);
    EXPECT_EQ(CountLogged("McpSocketServer: max clients reached, rejecting connection"), 1u);

    SendText(first, "b\n");
    ASSERT_TRUE(WaitForEvents(3));
    ::close(first);
    ASSERT_TRUE(WaitForEvents(4));

    const int again = Connect(m_port);
    SendText(again, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(5));
    EXPECT_EQ(Events(), (std::vector<std::string>{"connected 1", "data 1 a\n", "data 1 b\n", "disconnected 1",
                                                  "connected 2"}));
    // Stop closes the client without reporting a disconnect.
    m_server->Stop();
    EXPECT_EQ(ReadUntilClosed(again, 3000, closed), "");
    EXPECT_TRUE(closed);
    ::close(again);
    EXPECT_EQ(Events().size(), 5u);
}

// A peer that reads nothing holds up a send only for the send wait: then
// its connection ends, as if it had closed, and the next send goes on.
TEST_F(McpSocketServerTest, APeerThatReadsNothingHoldsASendOnlyForTheWait)
{
    m_server->SetSendWait(0.2);
    const int peer = Connect(m_port);
    SendText(peer, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(1));
    // More than the socket buffers of both ends hold.
    const std::string answer(64u << 20, 'x');
    auto sending = std::async(std::launch::async, [&] {
        m_server->Send(reinterpret_cast<const uint8_t*>(answer.data()), static_cast<int32_t>(answer.size()));
    });
    const bool returned = sending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Closing with unread bytes resets the connection, which releases a
    // send still blocked, so that the test ends either way.
    ::close(peer);
    sending.wait();
    ASSERT_TRUE(returned);
    ASSERT_TRUE(WaitForEvents(2));
    EXPECT_EQ(Events(), (std::vector<std::string>{"connected 1", "disconnected 1"}));
    EXPECT_EQ(CountLogged("McpSocketServer: client 1 took no bytes for 0.2 s; its connection ends"), 1u);
}

// A peer that connects while the process has no descriptor left waits in the
// backlog without the receive thread spinning on it, and gets in once
// descriptors are free again. Nothing is checked while they are taken (the
// sanitizers need some).
TEST_F(McpSocketServerTest, AcceptWithoutDescriptorsDoesNotSpin)
{
    // The listener's paths run once first, with descriptors to spare.
    const int warmUp = Connect(m_port);
    SendText(warmUp, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(1));
    ::close(warmUp);
    ASSERT_TRUE(WaitForEvents(2));

    int peer = -1;
    double cpuSeconds = 0.0;
    {
        test::DescriptorsTaken taken;
        taken.FreeOne();
        peer = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        const auto cpu = [] {
            timespec now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
        };
        const double before = cpu();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cpuSeconds = cpu() - before;
    }
    ASSERT_GE(peer, 0);
    EXPECT_LT(cpuSeconds, 0.1);
    SendText(peer, m_tokenLine);
    ASSERT_TRUE(WaitForEvents(3));
    EXPECT_EQ(Events().back(), "connected 2");
    ::close(peer);
}

TEST_F(McpSocketServerTest, PortInUseAndSendWithoutClients)
{
    const uint8_t byte = 'x';
    m_server->Send(&byte, 1); // nobody to send to
    McpSocketServer other(m_dir.Path());
    EXPECT_FALSE(other.Start(m_port, 1));
    EXPECT_TRUE(Logged(fmt::format("McpSocketServer: bind() on port {} failed", m_port)));
    EXPECT_FALSE(other.IsRunning());
}

TEST_F(McpSocketServerTest, DestroyingARunningListenerStopsIt)
{
    const FilePath tokenFile = m_server->GetTokenFilePath();
    m_server.reset(); // would end the process with its thread still running
    EXPECT_FALSE(FileExists(tokenFile));
    McpSocketServer again(m_dir.Path());
    EXPECT_TRUE(again.Start(m_port, 1)); // the port is free again
    again.Stop();
    m_server = std::make_unique<McpSocketServer>(m_dir.Path());
}
} // namespace
} // namespace ke::network
