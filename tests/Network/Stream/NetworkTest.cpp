// The socket layer on the loopback interface.

#include "Network/Stream/Network.h"

#include "Network/Stream/IKvClient.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke::network;

class NetworkTest : public ke::test::LoggerFixture
{
};

TEST_F(NetworkTest, OpenFailuresAreWarnedAndGiveNoSocket)
{
    Network& network = Network::Instance();
    EXPECT_EQ(network.TcpOpen(nullptr), nullptr);
    EXPECT_EQ(IKvClient::CreateAddress(std::string("kelvora://server")), nullptr);
    EXPECT_TRUE(Logged("Can't specify server by URL on native client"));

    EXPECT_EQ(network.TcpOpen(IKvClient::CreateAddress("no-such-host.invalid", 1)), nullptr);
    EXPECT_TRUE(Logged("Failed to resolve host: "));

    // A port that nobody listens on: bound, then closed again.
    std::string error;
    uint16_t port = network.Listen(0, error)->GetPort();
    EXPECT_EQ(network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", port)), nullptr);
    EXPECT_TRUE(Logged("Failed to connect to 127.0.0.1:" + std::to_string(port) + ": "));
}

// Both address families reach a listener, reads never block, and a write
// of more than the kernel takes waits until the peer has read it.
TEST_F(NetworkTest, ReadsAndWritesOverLoopback)
{
    Network& network = Network::Instance();
    std::string error;
    ListenSocketPtr listener = network.Listen(0, error);
    ASSERT_NE(listener, nullptr) << error;
    for (const char* host : {"127.0.0.1", "::1", "localhost"})
    {
        SCOPED_TRACE(host);
        SocketPtr client = network.TcpOpen(IKvClient::CreateAddress(host, listener->GetPort()));
        ASSERT_NE(client, nullptr);
        SocketPtr accepted;
        bool failed = false;
        WaitSet set;
        set.listener = listener.get();
        ASSERT_EQ(network.Wait(set, 2000, error), 1);
        accepted = network.Accept(*listener, failed, error);
        ASSERT_NE(accepted, nullptr);
        EXPECT_EQ(network.Accept(*listener, failed, error), nullptr);
        EXPECT_FALSE(failed);

        char byte;
        EXPECT_EQ(network.Read(*accepted, &byte, 1), 0);
        std::vector<uint8_t> big(8 << 20, 7);
        std::thread reader([&] {
            std::vector<uint8_t> got;
            std::vector<uint8_t> chunk(65536);
            while (got.size() < big.size())
            {
                network.WaitReadable(*accepted, 1000);
                const int n = network.Read(*accepted, chunk.data(), chunk.size());
                if (n < 0)
                    break;
                got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            }
            EXPECT_EQ(got.size(), big.size());
        });
        EXPECT_EQ(network.Write(*client, big.data(), big.size()), static_cast<int64_t>(big.size()));
        reader.join();
        EXPECT_EQ(network.GetPendingWrites(*client), 0);
        client.reset();
        ASSERT_TRUE(network.WaitReadable(*accepted, 2000));
        EXPECT_LT(network.Read(*accepted, &byte, 1), 0);
    }
}

// A header and its payload queued together, and a write queued behind what
// the kernel did not take, arrive whole and in order; a socket with output
// left wakes the wait once it has room, though nothing came in.
TEST_F(NetworkTest, QueuedPiecesArriveInOrderAndPendingOutputWakesTheWait)
{
    Network& network = Network::Instance();
    std::string error;
    ListenSocketPtr listener = network.Listen(0, error);
    SocketPtr client = network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", listener->GetPort()));
    ASSERT_NE(client, nullptr);
    SocketPtr accepted;
    bool failed = false;
    while (!(accepted = network.Accept(*listener, failed, error)) && !failed)
        std::this_thread::yield();
    ASSERT_NE(accepted, nullptr);

    const std::vector<uint8_t> head(96, 1);
    std::vector<uint8_t> body(32 << 20);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i % 251);
    const std::vector<uint8_t> tail{9, 9, 9};
    ASSERT_TRUE(network.QueueWrite(*client, head.data(), head.size(), body.data(), body.size()));
    ASSERT_GT(network.GetPendingWrites(*client), 0);
    ASSERT_TRUE(network.QueueWrite(*client, tail.data(), tail.size()));

    std::vector<uint8_t> expected = head;
    expected.insert(expected.end(), body.begin(), body.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<uint8_t> got;
    std::thread reader([&] {
        std::vector<uint8_t> chunk(65536);
        while (got.size() < expected.size())
        {
            network.WaitReadable(*accepted, 1000);
            const int n = network.Read(*accepted, chunk.data(), chunk.size());
            if (n < 0)
                break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    });
    WaitSet set;
    set.sockets.push_back(client.get());
    bool woken = true;
    while (woken && network.GetPendingWrites(*client) > 0)
        woken = network.Wait(set, 5000, error) >= 1;
    EXPECT_TRUE(woken);
    reader.join();
    EXPECT_TRUE(got == expected);
}

// Wait tells which members are ready: each socket in the set's order, the
// listener and the event apart, and a closed peer counts as input.
TEST_F(NetworkTest, WaitReportsWhichMembersAreReady)
{
    Network& network = Network::Instance();
    std::string error;
    ListenSocketPtr listener = network.Listen(0, error);
    WakeEvent wake;
    std::vector<SocketPtr> clients, accepted;
    for (int i = 0; i < 3; ++i)
    {
        clients.push_back(network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", listener->GetPort())));
        SocketPtr socket;
        bool failed = false;
        while (!(socket = network.Accept(*listener, failed, error)) && !failed)
            std::this_thread::yield();
        ASSERT_NE(socket, nullptr);
        accepted.push_back(std::move(socket));
    }
    WaitSet set;
    set.listener = listener.get();
    set.wake = &wake;
    for (const SocketPtr& socket : accepted)
        set.sockets.push_back(socket.get());

    WaitReady ready;
    EXPECT_EQ(network.Wait(set, 0, error, &ready), 0);
    EXPECT_EQ(ready.readable, std::vector<uint8_t>(3, 0));

    const char byte = 5;
    ASSERT_EQ(network.Write(*clients[2], &byte, 1), 1);
    clients[0].reset();
    SocketPtr waiting = network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", listener->GetPort()));
    ASSERT_TRUE(network.WaitReadable(*accepted[2], 2000));
    ASSERT_TRUE(network.WaitReadable(*accepted[0], 2000));
    EXPECT_EQ(network.Wait(set, 2000, error, &ready), 3);
    EXPECT_TRUE(ready.listener);
    EXPECT_FALSE(ready.wake);
    EXPECT_EQ(ready.readable, (std::vector<uint8_t>{1, 0, 1}));

    char got = 0;
    ASSERT_EQ(network.Read(*accepted[2], &got, 1), 1);
    bool failed = false;
    SocketPtr taken = network.Accept(*listener, failed, error);
    ASSERT_NE(taken, nullptr);
    set.sockets.erase(set.sockets.begin());
    ASSERT_TRUE(wake.Signal());
    EXPECT_EQ(network.Wait(set, 2000, error, &ready), 1);
    EXPECT_FALSE(ready.listener);
    EXPECT_TRUE(ready.wake);
    EXPECT_EQ(ready.readable, std::vector<uint8_t>(2, 0));
}

// A write that the peer never reads gives up once the socket is aborted, so
// that its thread can be joined.
TEST_F(NetworkTest, AbortEndsABlockedWrite)
{
    Network& network = Network::Instance();
    std::string error;
    ListenSocketPtr listener = network.Listen(0, error);
    SocketPtr client = network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", listener->GetPort()));
    ASSERT_NE(client, nullptr);
    std::vector<uint8_t> big(64 << 20, 1);
    std::thread writer([&] { EXPECT_EQ(network.Write(*client, big.data(), big.size()), -1); });
    while (network.GetPendingWrites(*client) == 0)
        std::this_thread::yield();
    client->Abort();
    writer.join();
    EXPECT_GT(network.GetPendingWrites(*client), 0);
}
} // namespace
