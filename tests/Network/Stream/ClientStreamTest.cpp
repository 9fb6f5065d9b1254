// Client streams against a server stream of this program.

#include "Network/Stream/ClientStream.h"

#include "Network/Stream/StreamTestSupport.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;
using ke::test::ServerRecorder;
using ke::test::WaitUntil;
using CS = ClientStream::ClientState;

// Each test gets a real server stream that echoes Normal messages, and drives client streams
// against it from Connect through ReadyToAcknowledge and Acknowledge to Connected. What a stream
// reports is gathered in a Seen, under its lock, because the reports come from other threads while
// the test polls. Several tests put a bare listener in the server's place and write frames built
// by hand, to reach answers a real server would not give. The tests at the end use a stream that
// never connects, and only store messages in it and take them out again.
class ClientStreamTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ServerStreamConfig config;
        config.name = "scene-stream";
        config.streamingVersion = 8;
        // Zero does not mean that nobody may connect: the server reports a maximum of 2, as the
        // first test checks in the log.
        config.maxConnections = 0;
        config.extraConnections = 1;
        // The number carries two 32-bit modes, 5 in the low half and 7 in the high half. The
        // chosen port comes back in port, which MakeStream then uses.
        server = CreateServerStream(
            config, 0x0000000700000005ull,
            [this](IKvServer*, IKvServer::StateSignalType& s, IKvServer::MessageSignalType& m) {
                recorder.Attach(s, m);
            },
            &port);
        ASSERT_NE(server, nullptr);
        // Set once server exists, since the echo goes out through it, and before any client is
        // made. The test for Normal keeps the acknowledgement and pings from being echoed.
        recorder.onMessage = [this](uint64_t id, NetMsgType type, XFile& payload) {
            if (type == NetMsgType::Normal)
                server->SendMsg(id, type, MessagePriority::Session, std::move(payload));
        };
    }
    void TearDown() override
    {
        // Members are destroyed in reverse order, so recorder would go before server. Ending the
        // server here stops its signals while the recorder can still take them.
        server.reset();
        LoggerFixture::TearDown();
    }

    std::unique_ptr<ClientStream> MakeStream()
    {
        ClientStreamConfig config;
        config.host = "127.0.0.1";
        config.port = port;
        config.streamingVersion = 8;
        config.connectionTicket = "ticket";
        auto stream = CreateClientStream("scene-stream", config);
        // A new session per stream keeps the streams of different tests from sharing an id.
        stream->SetSessionGuid(Guid::Generate());
        return stream;
    }

    // Collects a stream's reports in the order they came. Has and MessageCount take the lock
    // themselves, and the mutex is not recursive, so neither may be called while the test holds
    // it.
    struct Seen
    {
        std::mutex lock;
        std::vector<std::pair<CS, std::string>> states;
        std::vector<std::pair<std::string, NetMsgTimestamps>> messages;
        // Looks through the whole history, so a state that lasted only a moment is found too,
        // which polling GetClientState could miss.
        bool Has(CS state)
        {
            std::lock_guard guard(lock);
            for (const auto& s : states)
                if (s.first == state)
                    return true;
            return false;
        }
        size_t MessageCount()
        {
            std::lock_guard guard(lock);
            return messages.size();
        }
    };

    void Watch(ClientStream& stream, Seen& seen)
    {
        // A report without a status is stored with an empty text, so the tests can compare texts
        // without checking for null.
        stream.SetStateHandler([&seen](CS state, const StatusMessage* status) {
            std::lock_guard guard(seen.lock);
            seen.states.emplace_back(state, status ? status->text : std::string());
        });
    }

    // Builds the handler that Acknowledge takes. It copies the payload and the stamps, so the test
    // can look at them after the call has ended.
    static ClientStream::MessageHandler Collect(Seen& seen)
    {
        return [&seen](NetMsgType, const NetMsgTimestamps& stamps, XFile& payload) {
            std::lock_guard guard(seen.lock);
            seen.messages.emplace_back(payload.data, stamps);
        };
    }

    // Connects the stream and acknowledges it, its messages collected in
    // `seen`, which the fixture's server echoes.
    void ConnectEchoing(ClientStream& stream, Seen& seen)
    {
        stream.Connect();
        // Acknowledge is refused in any earlier state, so the wait must come first.
        ASSERT_TRUE(WaitUntil([&] { return stream.GetClientState() == CS::ReadyToAcknowledge; }));
        // The handler goes in together with the acknowledgement, so it is in place before the
        // first echo can arrive.
        ASSERT_TRUE(stream.Acknowledge(XFile("hello", 5), Collect(seen)));
        ASSERT_TRUE(WaitUntil([&] { return stream.GetClientState() == CS::Connected; }));
    }

    std::unique_ptr<IKvServer> server;
    ServerRecorder recorder;
    uint16_t port = 0;
};

TEST_F(ClientStreamTest, AcknowledgesExchangesAndPings)
{
    EXPECT_TRUE(Logged("with max 2 connections + 1 extra"));
    auto stream = MakeStream();
    stream->Connect();
    // States that came before the handler are replayed in order.
    ASSERT_TRUE(WaitUntil([&] { return stream->GetClientState() == CS::ReadyToAcknowledge; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Seen seen;
    Watch(*stream, seen);
    ASSERT_TRUE(seen.Has(CS::Connecting) || seen.Has(CS::ReadyToAcknowledge));
    {
        std::lock_guard guard(seen.lock);
        // The handler was set after the stream had become ready, and SetStateHandler passed that
        // state on before it returned. Connecting, already over by then, is not reported.
        ASSERT_EQ(seen.states.size(), 1u);
        EXPECT_EQ(seen.states[0].first, CS::ReadyToAcknowledge);
    }
    // The server was given 0x0000000700000005: the low half, 5, comes first and the high half, 7,
    // second.
    EXPECT_EQ(stream->GetClient()->GetServerModes()[0], 5u);
    EXPECT_EQ(stream->GetClient()->GetServerModes()[1], 7u);
    // Being ready is not enough for sending: until the acknowledgement is through, SendMsg returns
    // false.
    EXPECT_FALSE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("x", 1)));

    ASSERT_TRUE(stream->Acknowledge(XFile("hello", 5), Collect(seen)));
    ASSERT_TRUE(WaitUntil([&] { return stream->GetClientState() == CS::Connected; }));
    EXPECT_TRUE(WaitUntil([&] { return Logged("Stream 'scene-stream' client state changed to Connected"); }));
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Messages().empty(); }));
    // The acknowledgement itself is the first message the server's listeners get, with its payload
    // intact.
    EXPECT_EQ(recorder.Messages()[0].type, 4u);
    EXPECT_EQ(recorder.Messages()[0].payload, "hello");

    EXPECT_TRUE(stream->SendMsg(NetMsgType::PingRequest, MessagePriority::Protocol, XFile()));
    for (int i = 0; i < 50; ++i)
    {
        // Lengths run from 0 to 49 * 997 = 48853 bytes, and the letter changes with each message.
        // Message 27, for example, is 26919 times 'b', so a lost, cut or swapped message shows.
        // The first one is empty and must come back as well.
        const std::string text(static_cast<size_t>(i) * 997, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(text.data(), text.size())));
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.MessageCount() == 50; }));
    // Taken only after the wait, whose MessageCount needs the same lock.
    std::lock_guard guard(seen.lock);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen.messages[i].first, std::string(static_cast<size_t>(i) * 997, static_cast<char>('a' + i % 26)));
    EXPECT_GT(seen.messages.back().second.roundTrip, 0.0);
}

// Messages larger than the kernel takes at once, between small ones, reach
// the server and come back whole and in order.
TEST_F(ClientStreamTest, LargeAndSmallMessagesKeepTheirOrder)
{
    auto stream = MakeStream();
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(ConnectEchoing(*stream, seen));
    // The shift binds tighter than the conditional, so odd messages have 3 bytes and even ones 6
    // MiB: 0 is 6291456 times 'a', 1 is "bbb".
    const auto text = [](int i) { return std::string(i % 2 ? 3 : 6 << 20, static_cast<char>('a' + i)); };
    // All eight are sent without waiting, so small messages queue up behind large ones that are
    // still being written.
    for (int i = 0; i < 8; ++i)
    {
        const std::string bytes = text(i);
        ASSERT_TRUE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(bytes.data(), bytes.size())));
    }
    ASSERT_TRUE(WaitUntil([&] { return seen.MessageCount() == 8; }));
    std::lock_guard guard(seen.lock);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text. The index is
    // printed instead.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(seen.messages[i].first == text(i)) << i;
}

// Each message sent only once the one before came back, large ones that
// arrive in pieces among small ones: a reader that awaited the rest of a
// large body wakes for the small message after it.
TEST_F(ClientStreamTest, MessagesAwaitedOneByOneComeBack)
{
    auto stream = MakeStream();
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(ConnectEchoing(*stream, seen));
    // Large and small sizes alternate. The third is one byte over 1 MiB, and the last has no body
    // at all, so its header alone must wake the reader.
    const size_t sizes[] = {6 << 20, 3, (1 << 20) + 1, 100, 3 << 20, 0};
    for (size_t i = 0; i < std::size(sizes); ++i)
    {
        const std::string bytes(sizes[i], static_cast<char>('a' + i));
        ASSERT_TRUE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(bytes.data(), bytes.size())));
        ASSERT_TRUE(WaitUntil([&] { return seen.MessageCount() == i + 1; })) << i;
        // Released at the end of each round, so that the next wait can lock again.
        std::lock_guard guard(seen.lock);
        EXPECT_TRUE(seen.messages[i].first == bytes) << i;
    }
}

// A connection that looks for an answer without sleeping after each message
// goes back to waiting asleep once its messages stop: a silent stream costs
// next to no processor time.
TEST_F(ClientStreamTest, AStreamFallenSilentCostsNoProcessorTime)
{
    auto stream = MakeStream();
    Seen seen;
    ASSERT_NO_FATAL_FAILURE(ConnectEchoing(*stream, seen));
    ASSERT_TRUE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("x", 1)));
    ASSERT_TRUE(WaitUntil([&] { return seen.MessageCount() == 1; }));
    // The clock counts processor time for the whole process, so the server's threads are measured
    // along with the client's. One thread spinning through the 200 ms would use about 0.2 s, four
    // times the limit.
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC, 0.05);
}

// The server's reason reaches the client as a status, then the end.
TEST_F(ClientStreamTest, ServerDisconnectArrivesAsStatusThenDisconnected)
{
    auto stream = MakeStream();
    Seen seen;
    Watch(*stream, seen);
    stream->Connect();
    ASSERT_TRUE(WaitUntil([&] { return seen.Has(CS::ReadyToAcknowledge); }));
    stream->Acknowledge(XFile(), Collect(seen));
    // The id is known only on the server's side, so it is taken from the recorder, which also
    // proves that the client is fully connected there.
    const auto id = recorder.WaitForState(IKvServer::StateSignal::ClientConnected);
    ASSERT_TRUE(id.has_value());
    server->DisconnectClient(*id, "Server is restarting", nullptr);
    ASSERT_TRUE(WaitUntil([&] { return seen.Has(CS::Disconnected); }));
    std::lock_guard guard(seen.lock);
    // The status is searched for by its text, since its place in the list depends on how many
    // states came before it.
    bool statusSeen = false;
    for (const auto& [state, text] : seen.states)
        statusSeen |= state == CS::StatusMessage && text == "Server is restarting";
    EXPECT_TRUE(statusSeen);
    EXPECT_EQ(seen.states.back().first, CS::Disconnected);
}

// A stream whose server goes away while messages are still queued both
// ways reports Disconnected once, refuses sends, and connects again, with
// the same session, to a server on the same port; a stream reset at once
// after connecting connects again too.
TEST_F(ClientStreamTest, AServerGoneWithClientsLetsTheirSessionsReconnect)
{
    recorder.onMessage = nullptr; // nothing echoes while the server goes
    auto stream = MakeStream();
    Seen seen;
    Watch(*stream, seen);
    ASSERT_NO_FATAL_FAILURE(ConnectEchoing(*stream, seen));
    const auto first = recorder.WaitForState(IKvServer::StateSignal::ClientConnected);
    ASSERT_TRUE(first.has_value());
    // Eight messages of 4 MiB make 32 MiB each way, far more than goes out at once, so both sides
    // still have output queued when the server is destroyed.
    const std::string big(4 << 20, 'q');
    for (int i = 0; i < 8; ++i)
    {
        server->SendMsg(*first, NetMsgType::Normal, MessagePriority::Session, XFile(big.data(), big.size()));
        stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(big.data(), big.size()));
    }
    server.reset();
    ASSERT_TRUE(WaitUntil([&] { return seen.Has(CS::Disconnected); }));
    EXPECT_FALSE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("x", 1)));
    {
        std::lock_guard guard(seen.lock);
        // Has would be satisfied by one report or by several, so the reports are counted.
        size_t ends = 0;
        for (const auto& state : seen.states)
            ends += state.first == CS::Disconnected;
        EXPECT_EQ(ends, 1u);
    }

    ServerRecorder again;
    ServerStreamConfig config;
    config.name = "scene-stream";
    // The stream keeps the port it was made with, so the new server must listen on the one the old
    // server has just left.
    config.port = port;
    config.streamingVersion = 8;
    server = CreateServerStream(
        config, 0,
        [&](IKvServer*, IKvServer::StateSignalType& s, IKvServer::MessageSignalType& m) { again.Attach(s, m); },
        nullptr);
    ASSERT_NE(server, nullptr);
    again.onMessage = [this](uint64_t id, NetMsgType type, XFile& payload) {
        if (type == NetMsgType::Normal)
            server->SendMsg(id, type, MessagePriority::Session, std::move(payload));
    };
    // The first round starts from a lost connection. The next two reset a stream that is connected
    // and has just exchanged a message.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        // Reset puts the stream back to its starting state, from which Connect can be called
        // again.
        stream->Reset();
        Seen echoed;
        ASSERT_NO_FATAL_FAILURE(ConnectEchoing(*stream, echoed));
        ASSERT_TRUE(stream->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("x", 1)));
        ASSERT_TRUE(WaitUntil([&] { return echoed.MessageCount() == 1; }));
    }
    // Each time, the session's former binding had been released before the stream asked for it
    // again.
    EXPECT_FALSE(Logged("already bound"));
}

// A slot of the connection may send from inside its Connected report.
TEST_F(ClientStreamTest, ConnectedSlotMaySend)
{
    // Sends from within the state report. This would hang if the stream held a lock during the
    // report that SendMsg also needs.
    struct Sender : sigslot::slot_owner
    {
        IKvClient* client = nullptr;
        std::atomic<bool> sent{false};
        void OnState(IKvClient::StateSignal state, const StatusMessage*)
        {
            if (state == IKvClient::StateSignal::Connected)
                sent = client->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile("first", 5));
        }
    } sender;
    auto stream = MakeStream();
    Seen seen;
    stream->Connect([&](IKvClient* client, IKvClient::StateSignalType& states, IKvClient::MessageSignalType&) {
        // Set before the slot is connected, so OnState cannot run with a null client.
        sender.client = client;
        states.Connect(&sender, &Sender::OnState);
    });
    ASSERT_TRUE(WaitUntil([&] { return stream->GetClientState() == CS::ReadyToAcknowledge; }));
    stream->Acknowledge(XFile(), Collect(seen));
    ASSERT_TRUE(WaitUntil([&] { return seen.MessageCount() == 1; }));
    EXPECT_TRUE(sender.sent.load());
    // The stream ends here because seen was declared after it and would otherwise be destroyed
    // first, while the stream could still report to it.
    stream.reset();
}

// A client stream against servers that answer its handshake by hand.
TEST_F(ClientStreamTest, AnswersOfHandWrittenServers)
{
    XFile keyOnly;
    keyOnly.WriteUInt64(0);
    auto badMagic = ke::test::RawPeer::Message(0, 3, keyOnly.data);
    // One changed byte in the header's magic makes the message foreign. Everything else in it
    // stays valid.
    badMagic[3] = '!';
    // One row per server: the bytes it answers with, the state the stream must end in, and the
    // status text expected on the way, empty where the connection must survive.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> answer; // empty: no answer at all
        CS state;
        std::string status;
    };
    // The last row announces 4294967295 bytes and sends none, so its refusal must come from the
    // header alone. The stream must not wait for such a body or reserve room for it.
    const std::vector<Case> cases = {
        {"silent", {}, CS::Connecting, ""},
        {"bad magic", badMagic, CS::Disconnected, "non Kelvora message header"},
        {"key only", ke::test::RawPeer::Message(0, 3, keyOnly.data), CS::ReadyToAcknowledge, ""},
        {"endless length", ke::test::RawPeer::Message(0, 3, "", 0, 0xFFFFFFFFu), CS::Disconnected,
         "client (no id yet), message of 4294967295 bytes exceeds the limit of 65536 bytes"},
    };
    Network& network = Network::Instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Seen seen; // outlives the stream, whose thread reports to it
        std::string error;
        auto listener = network.Listen(0, error);
        ClientStreamConfig config;
        config.host = "::1";
        config.port = listener->GetPort();
        config.streamingVersion = 8;
        auto stream = CreateClientStream("scene-stream", config);
        Watch(*stream, seen);
        stream->Connect();
        SocketPtr served;
        bool failed = false;
        ASSERT_TRUE(WaitUntil([&] { return (served = network.Accept(*listener, failed, error)) != nullptr; }));
        if (!c.answer.empty())
            network.Write(*served, c.answer.data(), c.answer.size());
        if (c.answer.empty())
        {
            // Acknowledging too early: the stream's error, the connection's refusal.
            EXPECT_FALSE(stream->Acknowledge(XFile(), nullptr));
            // Only the silent server is sure to leave the stream in Connecting, so the early
            // Acknowledge is tried in that case alone. The stream and the connection each log
            // their own message.
            EXPECT_TRUE(Logged("do not ask for client before it's in State::ReadyToAcknowledge state"));
            EXPECT_TRUE(Logged("TcpClient::SendMsg: attempt to send a message to disconnected server; message dropped"));
        }
        // A refused answer ends the connection: the status, then the end.
        if (c.status.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else
        {
            ASSERT_TRUE(WaitUntil([&] { return seen.Has(CS::Disconnected); }));
        }
        EXPECT_EQ(stream->GetClientState(), c.state);
        std::lock_guard guard(seen.lock);
        if (!c.status.empty())
        {
            ASSERT_GE(seen.states.size(), 2u);
            // The last entry must be Disconnected, so the status is looked for just before it.
            EXPECT_EQ(seen.states[seen.states.size() - 2].first, CS::StatusMessage);
            EXPECT_EQ(seen.states[seen.states.size() - 2].second, c.status);
            EXPECT_EQ(seen.states.back().first, CS::Disconnected);
        }
        if (c.state == CS::ReadyToAcknowledge)
        {
            // This answer ends after its first 8 bytes and names no modes, so the mode keeps the
            // value with all bits set.
            EXPECT_EQ(stream->GetClient()->GetServerModes()[0], 0xFFFFFFFFu);
        }
    }
}

// A server that accepts and never answers: the stream gives up once its
// handshake time-out has passed, saying why, while a connected stream with
// the same time-out stays.
TEST_F(ClientStreamTest, GivesUpOnAServerThatNeverAnswers)
{
    Network& network = Network::Instance();
    std::string error;
    auto listener = network.Listen(0, error);
    ASSERT_NE(listener, nullptr) << error;
    ClientStreamConfig config;
    config.host = "127.0.0.1";
    config.port = listener->GetPort();
    config.streamingVersion = 8;
    config.handshakeTimeoutSeconds = 0.3;
    Seen seen;
    auto silent = CreateClientStream("scene-stream", config);
    Watch(*silent, seen);
    silent->Connect();
    // Held until the end of the test: closing the accepted socket would end the connection for
    // another reason than the time-out.
    SocketPtr served;
    bool failed = false;
    ASSERT_TRUE(WaitUntil([&] { return (served = network.Accept(*listener, failed, error)) != nullptr; }));
    ASSERT_TRUE(WaitUntil([&] { return seen.Has(CS::Disconnected); }));
    const std::string why = "the server did not complete the handshake within 0.3 s";
    {
        std::lock_guard guard(seen.lock);
        ASSERT_GE(seen.states.size(), 2u);
        EXPECT_EQ(seen.states[seen.states.size() - 2], std::make_pair(CS::StatusMessage, why));
        EXPECT_EQ(seen.states.back().first, CS::Disconnected);
    }
    EXPECT_EQ(silent->GetClientState(), CS::Disconnected);
    EXPECT_TRUE(Logged("TcpClient 'scene-stream': " + why + "; disconnecting"));

    // The same settings, with the 0.3 s time-out, now point at the fixture's server, which does
    // answer.
    config.port = port;
    Seen kept;
    auto connected = CreateClientStream("scene-stream", config);
    connected->SetSessionGuid(Guid::Generate());
    ConnectEchoing(*connected, kept);
    // 500 ms is well past 0.3 s, so a time-out that went on running after the handshake would have
    // struck by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(connected->GetClientState(), CS::Connected);
}

// A server that sends pings and never reads: the answers the stream queues
// pass its cap, and it gives up, saying why.
TEST_F(ClientStreamTest, GivesUpOnAServerThatNeverReads)
{
    Network& network = Network::Instance();
    std::string error;
    auto listener = network.Listen(0, error);
    ASSERT_NE(listener, nullptr) << error;
    ClientStreamConfig config;
    config.host = "127.0.0.1";
    config.port = listener->GetPort();
    config.streamingVersion = 8;
    // The stream acknowledges by itself once it is ready, so this test never calls Acknowledge.
    config.autoAcknowledge = true;
    config.maxQueuedOutput = 64 * 1024;
    Seen seen;
    auto stream = CreateClientStream("scene-stream", config);
    Watch(*stream, seen);
    stream->Connect();
    SocketPtr served;
    bool failed = false;
    ASSERT_TRUE(WaitUntil([&] { return (served = network.Accept(*listener, failed, error)) != nullptr; }));
    // The handshake answer and the acknowledgement, with indices 0 and 1, go out in a single
    // write, and together they bring the stream to Connected.
    XFile handshake;
    handshake.WriteUInt64(0);
    std::vector<uint8_t> bytes = ke::test::RawPeer::Message(0, 3, handshake.data);
    const auto ack = ke::test::RawPeer::Message(1, 4, "");
    bytes.insert(bytes.end(), ack.begin(), ack.end());
    ASSERT_TRUE(network.QueueWrite(*served, bytes.data(), bytes.size()));
    ASSERT_TRUE(WaitUntil([&] { return stream->GetClientState() == CS::Connected; }));
    // Numbering goes on after the two messages already sent.
    uint64_t index = 2;
    const std::string when(8, '\0');
    // The loop ends by itself when the stream gives up. The deadline only keeps a stream that
    // never does from blocking the tests.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen.Has(CS::Disconnected) && std::chrono::steady_clock::now() < end)
    {
        // Only as fast as the stream reads, so that this end holds little.
        if (network.GetPendingWrites(*served) > 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        bytes.clear();
        // The stream answers the pings and nobody reads the answers. They first fill the socket's
        // buffers, and only then does the stream's own queue grow towards the cap, so many rounds
        // may be needed.
        for (int i = 0; i < 1000; ++i)
        {
            const auto ping = ke::test::RawPeer::Message(index++, 5, when);
            bytes.insert(bytes.end(), ping.begin(), ping.end());
        }
        ASSERT_TRUE(network.QueueWrite(*served, bytes.data(), bytes.size()));
    }
    // Fatal, because the check below reaches for the last entry but one of the list.
    ASSERT_TRUE(seen.Has(CS::Disconnected));
    const std::string why = "the server does not read: the queued output passed the limit of 65536 bytes";
    {
        std::lock_guard guard(seen.lock);
        EXPECT_EQ(seen.states[seen.states.size() - 2], std::make_pair(CS::StatusMessage, why));
    }
    EXPECT_TRUE(Logged("TcpClient 'scene-stream': " + why + "; disconnecting"));
}

TEST_F(ClientStreamTest, FailuresToConnect)
{
    auto byUrl = MakeStream();
    byUrl->SetByUrl(true);
    byUrl->Connect();
    // Read right after Connect without waiting: this failure is found before any connection is
    // tried.
    EXPECT_EQ(byUrl->GetClientState(), CS::FailedToConnect);
    EXPECT_TRUE(Logged("Can't specify server by URL on native client"));

    // Without a session Guid: a warning here, an id of its own there.
    ClientStreamConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.streamingVersion = 8;
    auto anonymous = CreateClientStream("scene-stream", config);
    anonymous->Connect();
    EXPECT_TRUE(Logged("connecting without a session guid"));
    EXPECT_FALSE(anonymous->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile()));
    // Acknowledging while still connecting is logged and refused by the
    // connection until it is ready.
    ASSERT_TRUE(WaitUntil([&] { return anonymous->GetClientState() == CS::ReadyToAcknowledge; }));
    // Reset ends a live connection as well: the state returns to Unknown and the stream gives up
    // its client.
    anonymous->Reset();
    EXPECT_EQ(anonymous->GetClientState(), CS::Unknown);
    EXPECT_EQ(anonymous->GetClient(), nullptr);
}

} // namespace

namespace
{
// Makes a Normal message with the given bytes, since the tests tell stored messages apart by
// payload.
ke::network::ClientStream::StoredMessage Held(const std::string& bytes)
{
    ke::network::ClientStream::StoredMessage message;
    message.type = ke::NetMsgType::Normal;
    message.payload.data = bytes;
    return message;
}

// A record is found by its tag and id together, here 3 and 7. Storing under the same pair again
// replaces the record, so "second" comes back and "first" is gone, while tag 4 with id 7 is a
// record of its own.
TEST(ClientStreamStoreTest, KeepsOneRecordPerIdUntilTaken)
{
    auto stream = ke::network::CreateClientStream("scene-stream", {});
    stream->StoreMessage(Held("first"), 3, 7);
    stream->StoreMessage(Held("second"), 3, 7);
    stream->StoreMessage(Held("other tag"), 4, 7);
    // One matching half is not enough: first the id differs, then the tag.
    EXPECT_FALSE(stream->TakeMessage(3, 8));
    EXPECT_FALSE(stream->TakeMessage(5, 7));
    const auto taken = stream->TakeMessage(3, 7);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->payload.data, "second");
    EXPECT_FALSE(stream->TakeMessage(3, 7)) << "a taken record is gone";
    EXPECT_EQ(stream->TakeMessage(4, 7)->payload.data, "other tag");
}

TEST(ClientStreamStoreTest, APeerCannotGrowTheStoreWithoutBound)
{
    using ke::network::ClientStream;
    auto stream = ke::network::CreateClientStream("scene-stream", {});
    // Two more than the store holds, so exactly ids 0 and 1 must give way.
    const int32_t count = static_cast<int32_t>(ClientStream::kStoreMaxMessages) + 2;
    for (int32_t id = 0; id < count; ++id)
        stream->StoreMessage(Held("m"), 3, id);
    EXPECT_FALSE(stream->TakeMessage(3, 0)) << "the lowest ids make room";
    EXPECT_FALSE(stream->TakeMessage(3, 1));
    // Taking every remaining record also empties the store, so the byte check below starts from
    // nothing.
    for (int32_t id = 2; id < count; ++id)
        EXPECT_TRUE(stream->TakeMessage(3, id)) << id;

    // Two halves fill the bound by themselves, so "y" fits only once id 10 has gone. With a bound
    // of 100 bytes, 50 + 50 + 1 would be 101, and dropping the first leaves 51.
    const std::string half(ClientStream::kStoreMaxBytes / 2, 'x');
    stream->StoreMessage(Held(half), 3, 10);
    stream->StoreMessage(Held(half), 3, 11);
    stream->StoreMessage(Held("y"), 3, 12);
    EXPECT_FALSE(stream->TakeMessage(3, 10)) << "bytes make room the same way";
    EXPECT_TRUE(stream->TakeMessage(3, 11));
    EXPECT_TRUE(stream->TakeMessage(3, 12));
    // One byte over the bound could not fit even in an empty store, so making room would not help.
    stream->StoreMessage(Held(std::string(ClientStream::kStoreMaxBytes + 1, 'z')), 3, 13);
    EXPECT_FALSE(stream->TakeMessage(3, 13)) << "larger than the whole bound: dropped";
}
} // namespace
