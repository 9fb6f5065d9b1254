/*
 * Runs a voxel stream server and real client streams against each other over the loopback address.
 * Options are built from a command line or the context, Create opens the server on them, and
 * Connect starts a client whose handshake goes on by itself, so states and counts are polled with
 * WaitUntil rather than read at once. A client becomes ready to acknowledge, is acknowledged by
 * the test and is then connected, and only after that do the tests send messages. The tests cover
 * the choice of port, the client count, where messages go, and a port already in use.
 */
#include "Studio/VoxelStream/VoxelStreamServer.h"

#include "Core/Math/CommandLine.h"
#include "Core/KEAny/Guid.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/Network.h"
#include "Network/Stream/StreamTestSupport.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::studio::GetContext;
using ke::studio::ServerStreamOptions;
using ke::studio::VoxelStreamServer;
using CS = ke::network::ClientStream::ClientState;
using ke::test::WaitUntil;

class VoxelStreamServerTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // A test may have stored a pointer to a command line on its own stack, which is gone by
        // now, so the context must not keep it.
        GetContext().SetCommandLine(nullptr);
        GetContext().SetStandaloneServer(false);
        LoggerFixture::TearDown();
    }

    // On a port of the system's choosing unless one is given.
    static ServerStreamOptions Options(uint16_t port = 0, bool standalone = false)
    {
        ServerStreamOptions options = ke::studio::MakeVoxelStreamServerOptions(nullptr, standalone);
        options.port = port;
        return options;
    }

    // Returns while the handshake is still running; the caller waits for the state it needs. The
    // default version equals the one in the server's options, and a fresh session guid makes every
    // call a client of its own.
    static std::unique_ptr<ke::network::ClientStream> Connect(uint16_t port, uint32_t version = 35)
    {
        ke::network::ClientStreamConfig config;
        config.host = "127.0.0.1";
        config.port = port;
        config.streamingVersion = version;
        config.connectionTicket = "ticket";
        auto stream = ke::network::CreateClientStream("voxel-stream", config);
        stream->SetSessionGuid(ke::Guid::Generate());
        stream->Connect();
        return stream;
    }
};

TEST_F(VoxelStreamServerTest, TheRecordTakesServerPortAsItsOwnPortAndReportsNothing)
{
    // By these cases 1 to 65534 is accepted and both ends, 0 and 65535, are not. 70000 must fall
    // back to the default too, not wrap round to 4464 as it would in 16 bits.
    const struct
    {
        const char* options;
        uint16_t port;
    } cases[] = {
        {"", 57313},
        {"--server-port 6000", 6000},
        {"--server-port 1", 1},
        {"--server-port 65534", 65534},
        // Bad values keep the default; the scene stream's record reports them.
        {"--server-port abc", 57313},
        {"--server-port 0", 57313},
        {"--server-port 65535", 57313},
        {"--server-port 70000", 57313},
        {"--server-port -5", 57313},
    };
    for (const auto& c : cases)
    {
        const ke::CommandLine commandLine(c.options, "/bin/kelvora-server");
        const ServerStreamOptions options = ke::studio::MakeVoxelStreamServerOptions(&commandLine, false);
        EXPECT_EQ(options.port, c.port) << c.options;
        EXPECT_EQ(options.name, "voxel-stream") << c.options;
        EXPECT_EQ(options.version, 35u) << c.options;
        EXPECT_EQ(options.maxConnections, 64u) << c.options;
        EXPECT_EQ(options.extraConnections, 16) << c.options;
        EXPECT_FALSE(options.standalone) << c.options;
    }
    // Checked after the whole loop, so it covers all the bad values above.
    EXPECT_FALSE(Logged("server-port"));

    // From the context: its command line and its standalone flag.
    const ke::CommandLine commandLine("--server-port 6000", "/bin/kelvora-server");
    GetContext().SetCommandLine(&commandLine);
    GetContext().SetStandaloneServer(true);
    // Without arguments both the command line and the flag are taken from the context set just
    // before.
    const ServerStreamOptions options = ke::studio::MakeVoxelStreamServerOptions();
    EXPECT_EQ(options.port, 6000);
    EXPECT_TRUE(options.standalone);
}

TEST_F(VoxelStreamServerTest, CountsBoundClientsAndHandsThemTheRenderModes)
{
    const auto server = VoxelStreamServer::Create(Options(), ke::studio::VoxelStreamServerModes(2, 1));
    ASSERT_NE(server, nullptr);
    // Port 0 was asked for, so the server has to report the port it really got; the clients
    // connect to that one.
    ASSERT_NE(server->GetPort(), 0);
    EXPECT_EQ(server->GetPort(), server->GetStream().GetPort());
    EXPECT_EQ(server->GetClientCount(), 0u);

    // Bound at the handshake: counted before its engine acknowledges it.
    auto first = Connect(server->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return first->GetClientState() == CS::ReadyToAcknowledge; }));
    ASSERT_TRUE(WaitUntil([&] { return server->GetClientCount() == 1; }));
    ASSERT_NE(first->GetClient(), nullptr);
    EXPECT_EQ(first->GetClient()->GetServerModes()[0], 2u);
    EXPECT_EQ(first->GetClient()->GetServerModes()[1], 1u);

    ASSERT_TRUE(first->Acknowledge(ke::XFile(), [](ke::NetMsgType, const ke::NetMsgTimestamps&, ke::XFile&) {}));
    ASSERT_TRUE(WaitUntil([&] { return first->GetClientState() == CS::Connected; }));
    auto second = Connect(server->GetPort());
    // This client is never acknowledged, so the count of 2 is one connected client and one still
    // waiting.
    ASSERT_TRUE(WaitUntil([&] { return server->GetClientCount() == 2; }));

    // A stream of another version is refused and not counted.
    auto stranger = Connect(server->GetPort(), 79);
    ASSERT_TRUE(WaitUntil([&] {
        const CS state = stranger->GetClientState();
        // Either state counts as refused, since the client may see the refusal during or after its
        // attempt to connect.
        return state == CS::FailedToConnect || state == CS::Disconnected;
    }));
    EXPECT_EQ(server->GetClientCount(), 2u);

    // Without a handler messages are dropped, with one warning.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(first->SendMsg(ke::NetMsgType::Normal, ke::network::MessagePriority::Voxel, ke::XFile("voxels", 6)));
    ASSERT_TRUE(WaitUntil([&] { return Logged("Voxel stream: message of type 2 from client"); }));

    // The acknowledged one and the waiting one both leave the count.
    first->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return server->GetClientCount() == 1; }));
    second->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return server->GetClientCount() == 0; }));
    // Counted at the end, not right after the wait above, because the second message may still be
    // on its way when the first warning appears.
    EXPECT_EQ(CountLogged("Voxel stream: message of type"), 1u);
}

TEST_F(VoxelStreamServerTest, AHandlerReceivesTheClientsMessagesInsteadOfTheWarning)
{
    // The handler holds references to the lock and the list and may run on another thread. Both
    // are declared before the server, so they are destroyed after it and no call can find them
    // gone.
    std::mutex lock;
    std::vector<std::pair<uint64_t, std::string>> received;
    const auto server = VoxelStreamServer::Create(
        Options(), 0, [&](uint64_t clientId, ke::NetMsgType type, const ke::NetMsgTimestamps&, ke::XFile& data) {
            // Messages of other types are left out, so the wait for exactly two entries below
            // holds.
            if (type != ke::NetMsgType::Normal)
                return;
            std::lock_guard<std::mutex> guard(lock);
            // Copies the bytes, so the entry does not depend on the message after the handler
            // returns.
            received.emplace_back(clientId, std::string(data.data.data(), data.data.size()));
        });
    ASSERT_NE(server, nullptr);
    auto client = Connect(server->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return client->GetClientState() == CS::ReadyToAcknowledge; }));
    ASSERT_TRUE(client->Acknowledge(ke::XFile(), [](ke::NetMsgType, const ke::NetMsgTimestamps&, ke::XFile&) {}));
    ASSERT_TRUE(WaitUntil([&] { return client->GetClientState() == CS::Connected; }));
    for (const char* text : {"keys", "events"})
        ASSERT_TRUE(client->SendMsg(ke::NetMsgType::Normal, ke::network::MessagePriority::Voxel,
                                    ke::XFile(text, std::strlen(text))));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return received.size() == 2;
    }));
    // Read without the lock: both messages sent have arrived, so nothing adds to the list any
    // more.
    EXPECT_EQ(received[0].second, "keys");
    EXPECT_EQ(received[1].second, "events");
    EXPECT_EQ(received[0].first, received[1].first);
    client->Disconnect();
    EXPECT_FALSE(Logged("Voxel stream: message of type"));
}

TEST_F(VoxelStreamServerTest, ATakenPortFailsUnlessStandaloneWhichTakesALaterOne)
{
    std::string error;
    // The system picks a free port, and the listener keeps it taken for as long as holder lives,
    // which is to the end of the test.
    const auto holder = ke::network::Network::Instance().Listen(0, error);
    ASSERT_NE(holder, nullptr) << error;
    const uint16_t taken = holder->GetPort();

    // Without the standalone flag a single attempt is made and Create returns null.
    EXPECT_EQ(VoxelStreamServer::Create(Options(taken), 0), nullptr);
    EXPECT_TRUE(Logged("TcpServer: failed to create the listening socket after 1 attempt(s)"));

    const auto standalone = VoxelStreamServer::Create(Options(taken, true), 0);
    ASSERT_NE(standalone, nullptr);
    EXPECT_NE(standalone->GetPort(), taken);
    // Later ports are tried in steps of 50, so from 40000 the server may end up on 40050 or 40100.
    // The cast keeps the distance right when the port passes the 16-bit end: from 65530 the next
    // is 44, and 44 - 65530 is 50 in 16 bits.
    EXPECT_EQ(static_cast<uint16_t>(standalone->GetPort() - taken) % 50, 0);
    auto client = Connect(standalone->GetPort());
    // The server on the later port is a working one: a client can bind to it and is counted.
    ASSERT_TRUE(WaitUntil([&] { return standalone->GetClientCount() == 1; }));
}
} // namespace
