// The socket layer on the loopback interface.

#include "Network/Stream/Network.h"

#include "Network/Stream/IKvClient.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke::network;

class NetworkTest : public ke::test::LoggerFixture
{
protected:
    // A connected pair: the opened end and the accepted one.
    void Connect(SocketPtr& opened, SocketPtr& accepted)
    {
        std::string error;
        ListenSocketPtr listener = m_network.Listen(0, error);
        ASSERT_NE(listener, nullptr) << error;
        opened = m_network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", listener->GetPort()));
        ASSERT_NE(opened, nullptr);
        bool failed = false;
        while (!(accepted = m_network.Accept(*listener, failed, error)) && !failed)
            std::this_thread::yield();
        ASSERT_NE(accepted, nullptr);
    }

    // What the accepted end reads while the opened end pushes its pending
    // output, which then ends its stream.
    std::vector<uint8_t> ReadWhilePushing(Socket& opened, Socket& accepted)
    {
        std::vector<uint8_t> got;
        std::thread reader([&] {
            std::vector<uint8_t> chunk(65536);
            for (;;)
            {
                m_network.WaitReadable(accepted, 1000);
                const int n = m_network.Read(accepted, chunk.data(), chunk.size());
                if (n < 0)
                    break;
                got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            }
        });
        WaitSet set;
        set.sockets.push_back(&opened);
        std::string error;
        while (m_network.GetPendingWrites(opened) > 0 && m_network.Wait(set, 5000, error) >= 1)
        {
        }
        m_network.ShutdownSend(opened);
        reader.join();
        return got;
    }

    static std::vector<uint8_t> Pattern(size_t size, size_t seed)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>((i + seed) % 251);
        return bytes;
    }

    Network& m_network = Network::Instance();
};

TEST_F(NetworkTest, OpenFailuresAreWarnedAndGiveNoSocket)
{
    Network& network = Network::Instance();
    EXPECT_EQ(network.TcpOpen(nullptr), nullptr);
    EXPECT_EQ(IKvClient::CreateAddress(std::string("kelvora://server")), nullptr);
    EXPECT_TRUE(Logged("Can't specify server by URL on native client"));

    EXPECT_EQ(network.TcpOpen(IKvClient::CreateAddress("no-such-host.invalid", 1)), nullptr);
    EXPECT_TRUE(Logged("Failed to resolve host: "));
    // The name up to a zero byte is another host than the one named.
    std::string listenError;
    const ListenSocketPtr listener = network.Listen(0, listenError);
    ASSERT_NE(listener, nullptr) << listenError;
    EXPECT_EQ(network.TcpOpen(IKvClient::CreateAddress(std::string("127.0.0.1\0.example.org", 22),
                                                       listener->GetPort())),
              nullptr);
    EXPECT_TRUE(Logged("Failed to resolve host: the name holds a zero byte"));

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
    ASSERT_TRUE(network.QueueWrite(*client, head.data(), head.size(), ke::XFile(body.data(), body.size())));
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

// A write that gives up leaves its unsent rest pending as bytes of the
// socket's own: the caller may free its buffer at once, and the peer still
// reads the whole message.
TEST_F(NetworkTest, AnAbortedWriteLeavesItsRestWhole)
{
    SocketPtr client, accepted;
    ASSERT_NO_FATAL_FAILURE(Connect(client, accepted));
    const std::vector<uint8_t> expected = Pattern(32 << 20, 0);
    auto big = std::make_unique<std::vector<uint8_t>>(expected);
    std::thread writer([&] { EXPECT_EQ(m_network.Write(*client, big->data(), big->size()), -1); });
    while (m_network.GetPendingWrites(*client) == 0)
        std::this_thread::yield();
    client->Abort();
    writer.join();
    std::fill(big->begin(), big->end(), 0);
    big.reset();
    EXPECT_TRUE(ReadWhilePushing(*client, *accepted) == expected);
}

// Many messages and small writes queued behind a payload that the kernel
// did not take go out whole and in order, however the kernel splits them.
TEST_F(NetworkTest, WritesQueuedBehindPendingOutputKeepTheirOrder)
{
    SocketPtr client, accepted;
    ASSERT_NO_FATAL_FAILURE(Connect(client, accepted));
    const std::vector<uint8_t> head = Pattern(96, 7);
    std::vector<uint8_t> expected;
    const auto queue = [&](const std::vector<uint8_t>& body) {
        expected.insert(expected.end(), head.begin(), head.end());
        expected.insert(expected.end(), body.begin(), body.end());
        return m_network.QueueWrite(*client, head.data(), head.size(), ke::XFile(body.data(), body.size()));
    };
    ASSERT_TRUE(queue(Pattern(32 << 20, 1)));
    ASSERT_GT(m_network.GetPendingWrites(*client), 0);
    for (size_t i = 0; i < 300; ++i)
    {
        ASSERT_TRUE(queue(Pattern(i * 37 % 3000, i)));
        const std::vector<uint8_t> small = Pattern(1 + i % 5, i + 3);
        expected.insert(expected.end(), small.begin(), small.end());
        ASSERT_TRUE(m_network.QueueWrite(*client, small.data(), small.size()));
    }
    ASSERT_GT(m_network.GetPendingWrites(*client), 0);
    EXPECT_TRUE(ReadWhilePushing(*client, *accepted) == expected);
}

// A socket told how much input its reader awaits is ready only once that
// much came or its stream ended, and for any input again once told 1.
TEST_F(NetworkTest, AWaitForInputWakesOnceTheAwaitedBytesCame)
{
    SocketPtr client, accepted;
    ASSERT_NO_FATAL_FAILURE(Connect(client, accepted));
    const std::vector<uint8_t> bytes = Pattern(1000, 0);
    std::vector<uint8_t> got(bytes.size());
    m_network.SetInputWakeBytes(*accepted, bytes.size());
    ASSERT_EQ(m_network.Write(*client, bytes.data(), 10), 10);
    EXPECT_FALSE(m_network.WaitReadable(*accepted, 50));
    ASSERT_EQ(m_network.Write(*client, bytes.data() + 10, bytes.size() - 10), static_cast<int64_t>(bytes.size() - 10));
    EXPECT_TRUE(m_network.WaitReadable(*accepted, 2000));
    EXPECT_EQ(m_network.Read(*accepted, got.data(), got.size()), static_cast<int>(bytes.size()));

    m_network.SetInputWakeBytes(*accepted, 1);
    ASSERT_EQ(m_network.Write(*client, bytes.data(), 1), 1);
    EXPECT_TRUE(m_network.WaitReadable(*accepted, 2000));
    EXPECT_EQ(m_network.Read(*accepted, got.data(), got.size()), 1);

    m_network.SetInputWakeBytes(*accepted, bytes.size());
    ASSERT_EQ(m_network.Write(*client, bytes.data(), 10), 10);
    client.reset();
    EXPECT_TRUE(m_network.WaitReadable(*accepted, 2000));
}
} // namespace
