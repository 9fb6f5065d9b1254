// The client end of a stream connection against a hand-written server.

#include "Network/Stream/TcpClient.h"

#include "Network/Stream/StreamTestSupport.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;
using ke::test::WaitUntil;

class TcpClientTest : public ke::test::LoggerFixture
{
};

// A created connection neither writes, reads nor reports until it runs, so
// its owner holds it before anything can react to its first state.
TEST_F(TcpClientTest, SilentUntilItRuns)
{
    struct Watcher : sigslot::slot_owner
    {
        std::atomic<bool> ready{false};
        void OnState(IKvClient::StateSignal state, const StatusMessage*)
        {
            if (state == IKvClient::StateSignal::ReadyToAcknowledge)
                ready = true;
        }
    } watcher;
    Network& network = Network::Instance();
    std::string error;
    auto listener = network.Listen(0, error);
    ASSERT_NE(listener, nullptr) << error;
    const AddressPtr address = IKvClient::CreateAddress("127.0.0.1", listener->GetPort());
    auto client = TcpClient::Create("scene-stream", 8, "ticket", Guid::Generate(), false, address,
                                    [&](IKvClient*, IKvClient::StateSignalType& states, IKvClient::MessageSignalType&) {
                                        states.Connect(&watcher, &Watcher::OnState);
                                    });
    ASSERT_NE(client, nullptr);
    SocketPtr served;
    bool failed = false;
    ASSERT_TRUE(WaitUntil([&] { return (served = network.Accept(*listener, failed, error)) != nullptr; }));

    // The server's answer waits unread, and no handshake comes.
    XFile answer;
    answer.WriteUInt64(0);
    const std::vector<uint8_t> bytes = ke::test::RawPeer::Message(0, 3, answer.data);
    ASSERT_EQ(network.Write(*served, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(network.WaitReadable(*served, 50));
    EXPECT_FALSE(watcher.ready);

    client->Run();
    EXPECT_TRUE(WaitUntil([&] { return watcher.ready.load(); }));
    std::vector<uint8_t> received;
    ASSERT_TRUE(WaitUntil([&] {
        uint8_t chunk[4096];
        const int got = network.Read(*served, chunk, sizeof chunk);
        received.insert(received.end(), chunk, chunk + std::max(got, 0));
        return received.size() >= kHeaderSize;
    }));
    EXPECT_EQ(MessageHeader::Parse(received.data()).type, static_cast<uint32_t>(NetMsgType::Handshake));
}

// A connection on a clock of the test's, against a hand-written server end:
// the handshake's time is moved by hand, never waited for.
class HandServed : public sigslot::slot_owner
{
public:
    // The slot runs on the receiving thread when the server's handshake is in.
    explicit HandServed(std::function<void(IKvClient&)> onReady = {}) : m_onReady(std::move(onReady))
    {
        std::string error;
        m_listener = m_network.Listen(0, error);
        EXPECT_NE(m_listener, nullptr) << error;
        if (!m_listener)
            return;
        TcpClientSettings settings;
        settings.clock = [this] {
            ++m_clockReads;
            return m_now.load();
        };
        client = TcpClient::Create(
            "scene-stream", 8, "ticket", Guid::Generate(), false,
            IKvClient::CreateAddress("127.0.0.1", m_listener->GetPort()),
            [&](IKvClient*, IKvClient::StateSignalType& states, IKvClient::MessageSignalType&) {
                states.Connect(this, &HandServed::OnState);
            },
            settings);
        EXPECT_NE(client, nullptr);
        bool failed = false;
        EXPECT_TRUE(WaitUntil([&] { return (m_served = m_network.Accept(*m_listener, failed, error)) != nullptr; }));
        if (client && m_served)
            client->Run();
    }
    ~HandServed() override { client.reset(); }

    bool Has(IKvClient::StateSignal state)
    {
        std::lock_guard guard(m_lock);
        return std::find(m_states.begin(), m_states.end(), state) != m_states.end();
    }
    bool Ended() { return Has(IKvClient::StateSignal::Disconnected); }
    std::string Status()
    {
        std::lock_guard guard(m_lock);
        return m_status;
    }
    // Moves the clock on without waiting for the connection to see it.
    void Move(double seconds) { m_now.store(m_now.load() + seconds); }
    // Moves the clock on and lets the receiving thread judge the deadline on
    // it a few times (or end).
    void Advance(double seconds)
    {
        Move(seconds);
        const uint64_t seen = m_clockReads.load();
        EXPECT_TRUE(WaitUntil([&] { return m_clockReads.load() >= seen + 4 || Ended(); }));
    }
    void Answer(NetMsgType type, const std::string& payload = {})
    {
        const auto bytes = ke::test::RawPeer::Message(m_index++, static_cast<uint32_t>(type), payload);
        EXPECT_EQ(m_network.Write(*m_served, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    }
    void AnswerHandshake()
    {
        XFile answer;
        answer.WriteUInt64(0);
        Answer(NetMsgType::Handshake, answer.data);
    }

    std::unique_ptr<TcpClient> client;

private:
    void OnState(IKvClient::StateSignal state, const StatusMessage* message)
    {
        {
            std::lock_guard guard(m_lock);
            m_states.push_back(state);
            if (message)
                m_status = message->text;
        }
        if (state == IKvClient::StateSignal::ReadyToAcknowledge && m_onReady)
            m_onReady(*client);
    }

    Network& m_network = Network::Instance();
    const std::function<void(IKvClient&)> m_onReady;
    std::atomic<double> m_now{100.0};
    std::atomic<uint64_t> m_clockReads{0};
    std::mutex m_lock;
    std::vector<IKvClient::StateSignal> m_states;
    std::string m_status;
    ListenSocketPtr m_listener;
    SocketPtr m_served;
    uint64_t m_index = 0;
};

// The server answers at once; the owner then takes 12 s to acknowledge (it
// builds its first scene), on another thread or in the slot that holds the
// receiving thread meanwhile, while the server's acknowledgment waits
// unread. Neither is the server's silence: the connection completes.
TEST_F(TcpClientTest, TheOwnersTimeIsNotTheServersSilence)
{
    for (const bool inSlot : {false, true})
    {
        SCOPED_TRACE(inSlot ? "acknowledged in the slot, which then holds the thread" : "acknowledged late");
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool released = false;
        HandServed hand([&](IKvClient& client) {
            if (!inSlot)
                return;
            client.Acknowledge(XFile());
            std::unique_lock guard(lock);
            held = true;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        });
        ASSERT_NE(hand.client, nullptr);
        hand.AnswerHandshake();
        if (inSlot)
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return held; });
            hand.Answer(NetMsgType::Acknowledgment);
            hand.Move(12.0);
            released = true;
            changed.notify_all();
        }
        else
        {
            ASSERT_TRUE(WaitUntil([&] { return hand.Has(IKvClient::StateSignal::ReadyToAcknowledge); }));
            hand.Advance(12.0);
            ASSERT_TRUE(hand.client->Acknowledge(XFile()));
            hand.Answer(NetMsgType::Acknowledgment);
        }
        EXPECT_TRUE(WaitUntil([&] { return hand.Has(IKvClient::StateSignal::Connected) || hand.Ended(); }));
        EXPECT_TRUE(hand.Has(IKvClient::StateSignal::Connected));
        EXPECT_FALSE(hand.Has(IKvClient::StateSignal::StatusMessage)) << hand.Status();
    }
}

// The server's own silence still ends the handshake, at the deadline and not
// before: one that never answers (its late answer finds the connection
// ended), and one that answers the handshake but not the acknowledgment,
// whose 10 s run from the acknowledgment.
TEST_F(TcpClientTest, AServersSilenceEndsTheHandshakeOnTime)
{
    const std::string why = "the server did not complete the handshake within 10 s";
    for (const bool answers : {false, true})
    {
        SCOPED_TRACE(answers ? "never acknowledges" : "never answers");
        HandServed hand;
        ASSERT_NE(hand.client, nullptr);
        if (answers)
        {
            hand.AnswerHandshake();
            ASSERT_TRUE(WaitUntil([&] { return hand.Has(IKvClient::StateSignal::ReadyToAcknowledge); }));
            hand.Advance(30.0);
            ASSERT_TRUE(hand.client->Acknowledge(XFile()));
        }
        hand.Advance(9.9);
        EXPECT_FALSE(hand.Ended());
        hand.Advance(0.1);
        ASSERT_TRUE(WaitUntil([&] { return hand.Ended(); }));
        EXPECT_EQ(hand.Status(), why);
        if (!answers)
        {
            hand.AnswerHandshake();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(hand.Has(IKvClient::StateSignal::ReadyToAcknowledge));
        }
    }
    EXPECT_EQ(CountLogged("TcpClient 'scene-stream': " + why + "; disconnecting"), 2u);
}
} // namespace
