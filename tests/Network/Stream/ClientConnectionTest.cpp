// One server-side connection driven by hand in place of the server's
// receiving thread: completion order, back-pressure, write failures.

#include "Network/Stream/ClientConnection.h"

#include "Network/Stream/StreamTestSupport.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;
using ke::test::WaitUntil;

// These tests play the server's receiving thread by hand. Messages go in through QueueMsg or
// SendMsg, the connection frames them into its outbox and calls WakeUp on this Owner, and the test
// then calls FlushOutbox to write the frames to a RawPeer, which reads them back. The Owner's
// counter therefore tells when framing has happened, while the queue size and the peer tell what
// has been written. The receiving flag must be set before a send, as it decides whether the
// message is framed inside the call or left to the connection's sender.
struct Owner : IClientConnectionOwner
{
    // Atomic because the connection's sender may raise it while the test polls it. One framed
    // message gives one call.
    std::atomic<int> wakeUps{0};
    std::atomic<int> lost{0};
    bool OnClientHandshake(ClientConnection&) override { return true; }
    bool IsServerFull() override { return false; }
    void OnWaitingForClientAcknowledgment(uint64_t, const std::string&) override {}
    void OnClientConnect(ClientConnection&) override {}
    void OnConnectionLost(ClientConnection&) override { ++lost; }
    void RemoveClient(ClientConnection&, const std::string&) override {}
    void OnMessage(uint64_t, NetMsgType, const NetMsgTimestamps&, XFile&) override {}
    void WakeUp() override { ++wakeUps; }
    // Answers for whichever thread asks, so setting it makes the test thread pass for the
    // receiving thread.
    std::atomic<bool> receiving{false};
    bool OnReceivingThread() const override { return receiving.load(); }
};

class ClientConnectionTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        Network& network = Network::Instance();
        std::string error;
        // Port 0 lets the system choose a free port, which GetPort then reports to the peer.
        m_listener = network.Listen(0, error);
        peer = std::make_unique<ke::test::RawPeer>(m_listener->GetPort());
        SocketPtr accepted;
        bool failed = false;
        // Polled, since Accept gives null while the peer's connection has not yet come in.
        ASSERT_TRUE(WaitUntil([&] { return (accepted = network.Accept(*m_listener, failed, error)) != nullptr; }));
        // Settings must be final by now, which is why a derived fixture changes them before
        // calling this SetUp.
        connection = std::make_shared<ClientConnection>(std::move(accepted), &owner, 1, "scene-stream", 8, settings);
    }
    void TearDown() override
    {
        // The connection holds a plain pointer to owner, so it is let go while owner and the
        // logger are still there.
        connection.reset();
        LoggerFixture::TearDown();
    }

    ClientConnectionSettings settings;
    Owner owner;
    std::unique_ptr<ke::test::RawPeer> peer;
    std::shared_ptr<ClientConnection> connection;

private:
    ListenSocketPtr m_listener;
};

TEST_F(ClientConnectionTest, CompletionsRunInOrderOnceWritten)
{
    std::mutex lock;
    std::vector<int> order;
    // The number is captured by value because the callback runs later, when the loop has moved on.
    for (int i = 1; i <= 3; ++i)
        connection->QueueMsg(NetMsgType::Normal, MessagePriority::Session, XFile("m", 1), [&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
        });
    ASSERT_TRUE(WaitUntil([&] { return owner.wakeUps.load() == 3; }));
    // A framed message still counts as queued. The count falls only when FlushOutbox has written
    // it.
    EXPECT_EQ(connection->GetSendQueueSize(), 3u);
    // FlushOutbox returns true while output is left, so it is repeated until it returns false.
    ASSERT_TRUE(WaitUntil([&] { return !connection->FlushOutbox(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(connection->GetSendQueueSize(), 0u);
    for (uint64_t i = 0; i < 3; ++i)
    {
        const auto frame = peer->Read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->header.index, i);
    }

    // A second id is logged but still takes effect, so 5 replaces 4.
    connection->SetClientId(4);
    connection->SetClientId(5);
    EXPECT_TRUE(Logged("client id assigned twice"));
    EXPECT_EQ(connection->GetClientId(), 5u);
}

// The sender stops once the outbox holds 128 KiB, until it is flushed.
TEST_F(ClientConnectionTest, SenderStopsAtTheOutboxLimit)
{
    const std::string block(64 * 1024, 'b');
    for (int i = 0; i < 10; ++i)
        connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(block.data(), block.size()));
    // Two bodies of 65536 bytes make 131072, which is the limit, so the third message stays with
    // the sender.
    ASSERT_TRUE(WaitUntil([&] { return owner.wakeUps.load() == 2; }));
    // Reaching 2 does not prove that the sender stopped. The pause gives a third wake-up time to
    // show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(owner.wakeUps.load(), 2);
    // Two messages lie in the outbox and eight wait behind it, and both kinds count.
    EXPECT_EQ(connection->GetSendQueueSize(), 10u);
    connection->FlushOutbox();
    ASSERT_TRUE(WaitUntil([&] { return owner.wakeUps.load() > 2; }));
}

// Answers queued on the receiving thread are framed at once and never wait
// for room (that thread empties the outbox), behind what a sender has queued.
TEST_F(ClientConnectionTest, ReceivingThreadFramesAnswersAtOnceInOrder)
{
    connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("first", 5));
    // Waiting here makes sure the sender has framed "first" before the test thread starts framing
    // its own messages.
    ASSERT_TRUE(WaitUntil([&] { return owner.wakeUps.load() == 1; }));
    owner.receiving = true;
    const std::string block(64 * 1024, 'r');
    // Four blocks are 256 KiB, twice what would stop a sender.
    for (int i = 0; i < 4; ++i)
        connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(block.data(), block.size()));
    // Checked without waiting: the four frames were made inside SendMsg, which gives 1 + 4 = 5.
    EXPECT_EQ(owner.wakeUps.load(), 5);
    EXPECT_EQ(connection->GetSendQueueSize(), 5u);
    ASSERT_TRUE(WaitUntil([&] { return !connection->FlushOutbox(); }));
    for (uint64_t i = 0; i < 5; ++i)
    {
        const auto frame = peer->Read();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->header.index, i);
        EXPECT_EQ(frame->payload.data, i == 0 ? std::string("first") : block);
    }
}

class CappedConnectionTest : public ClientConnectionTest
{
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which hands the settings to the connection it builds.
        settings.maxQueuedOutput = 64 * 1024;
        ClientConnectionTest::SetUp();
    }
};

// Answers of the receiving thread and messages of senders count against the
// cap alike: the message that would pass it is dropped and marks the
// connection, after which only a status goes in; dropping the queue frees it.
TEST_F(CappedConnectionTest, QueuedOutputStopsAtItsCap)
{
    // Framing inside SendMsg keeps the counts below exact without any waiting.
    owner.receiving = true;
    const std::string block(1000, 'q');
    // The cap counts the header and a fixed charge per message as well as the body, so small
    // messages cannot slip under it in great numbers.
    const uint64_t cost = kHeaderSize + block.size() + kQueuedMessageCost;
    const uint64_t fit = settings.maxQueuedOutput / cost;
    // The loop runs fit + 1 times, so its last message is the one that passes the cap. As each
    // costs over 1000 bytes, at most 65 fit into 65536.
    for (uint64_t i = 0; i <= fit; ++i)
        connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(block.data(), block.size()));
    EXPECT_TRUE(connection->HasOverflowed());
    EXPECT_EQ(connection->GetSendQueueSize(), fit);
    EXPECT_EQ(connection->GetQueuedOutputBytes(), fit * cost);
    connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("x", 1));
    // With the flag off the ping takes the sender's way in, and it is refused there too.
    owner.receiving = false;
    connection->SendMsg(NetMsgType::PingRequest, MessagePriority::Protocol, XFile());
    EXPECT_EQ(connection->GetSendQueueSize(), fit);

    connection->DropQueuedOutput();
    EXPECT_EQ(connection->GetSendQueueSize(), 0u);
    EXPECT_EQ(connection->GetQueuedOutputBytes(), 0u);
    owner.receiving = true;
    connection->SendMsg(NetMsgType::Status, MessagePriority::Protocol, XFile("end", 3));
    ASSERT_TRUE(WaitUntil([&] { return !connection->FlushOutbox(); }));
    const auto frame = peer->Read();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->header.type, static_cast<uint32_t>(NetMsgType::Status));
    // Index 0 shows that the dropped frames left no gap in the numbering the peer sees.
    EXPECT_EQ(frame->header.index, 0u);
    EXPECT_EQ(connection->GetQueuedOutputBytes(), 0u);
}

// After a failed write nothing more is sent, with a warning per message.
TEST_F(ClientConnectionTest, WriteFailureDropsLaterMessages)
{
    peer->Close();
    const std::string block(64 * 1024, 'c');
    // The first writes after the peer closes can still succeed, as TCP learns of the loss only
    // later, so sending is repeated until a write fails.
    ASSERT_TRUE(WaitUntil([&] {
        connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(block.data(), block.size()));
        connection->FlushOutbox();
        return !connection->IsWritable();
    }));
    EXPECT_TRUE(Logged("Server 'scene-stream': failed to send a message to client (no id yet)"));
    connection->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("late", 4));
    EXPECT_TRUE(WaitUntil([&] {
        return Logged("Server 'scene-stream': trying to send a message to disconnected client (no id yet)");
    }));
    // False here means nothing is left to write, so a caller does not go on flushing a dead
    // connection.
    EXPECT_FALSE(connection->FlushOutbox());
}
} // namespace
