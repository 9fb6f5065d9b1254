// The server end against peers that speak the wire format by hand: hostile
// ones, slow ones, too many ones; and its one receiving thread at rest.

#include "Network/Stream/TcpServer.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Thread/ThreadPool.h"
#include "Network/Stream/ClientIdRegistry.h"
#include "Network/Stream/StreamTestSupport.h"
#include "Support/DescriptorsTaken.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;
using ke::test::RawPeer;
using ke::test::ServerRecorder;
using ke::test::WaitUntil;
using State = IKvServer::StateSignal;

class TcpServerTest : public ke::test::LoggerFixture
{
protected:
    static void SetUpTestSuite()
    {
        // The names of the OS and processor codes in the handshake line.
        static const bool registered = (RegisterCoreEnums(), true);
        (void)registered;
    }

    std::unique_ptr<TcpServer> MakeServer(const std::string& name = "scene-stream", TcpServerSettings settings = {},
                                          std::pair<uint32_t, int32_t> limits = {2, 1})
    {
        auto server = TcpServer::Create(
            name, 8, 0, limits,
            [this](IKvServer*, IKvServer::StateSignalType& states, IKvServer::MessageSignalType& messages) {
                recorder.Attach(states, messages);
            },
            false, nullptr, settings);
        EXPECT_NE(server, nullptr);
        return server;
    }

    // Echoes every type-2 message back to its sender.
    void Echo(TcpServer& server)
    {
        recorder.onMessage = [&server](uint64_t id, NetMsgType type, XFile& payload) {
            if (type == NetMsgType::Normal)
                server.SendMsg(id, type, MessagePriority::Session, std::move(payload));
        };
    }

    ServerRecorder recorder;
};

// Every peer on a fresh server: what it sends, the status it gets back, and
// the server forgets it.
TEST_F(TcpServerTest, HostilePeersAreAnsweredAndRemoved)
{
    struct Case
    {
        const char* name;
        std::function<void(RawPeer&, uint64_t key)> act;
        uint16_t code;
        std::string text; // "{id}" stands for the id the peer was given
        State removal;
    };
    const Guid session{11, 12};
    const std::vector<Case> cases = {
        {"wrong magic",
         [](RawPeer& peer, uint64_t) {
             auto bytes = RawPeer::Message(0, 3, ke::test::ClientHandshake(8, Guid{1, 1}).data);
             bytes[0] = 'X';
             peer.SendBytes(bytes);
         },
         1, "non Kelvora message header", State::ClientConnectionRefused},
        {"out of order",
         [&](RawPeer& peer, uint64_t) {
             peer.Connect(session);
             peer.SkipIndex();
             peer.Send(2, "late");
         },
         3, "client {id}, out of order message, expected 2, received 3", State::ClientConnectionLost},
        {"cut handshake",
         [](RawPeer& peer, uint64_t) {
             std::string handshake = ke::test::ClientHandshake(8, Guid{1, 1}).data;
             handshake.resize(handshake.size() - 5);
             peer.Send(3, handshake);
         },
         7, "invalid handshake data", State::ClientConnectionRefused},
        {"old version", [](RawPeer& peer, uint64_t) { peer.Send(3, ke::test::ClientHandshake(7, Guid{1, 1}).data); },
         4, "Streaming version mismatch: client(7) vs server(8)", State::ClientConnectionRefused},
        {"endless length",
         [](RawPeer& peer, uint64_t) { peer.SendBytes(RawPeer::Message(0, 3, "", 0, 0xFFFFFFFFu)); }, 1,
         "client (no id yet), message of 4294967295 bytes exceeds the limit of 65536 bytes",
         State::ClientConnectionRefused},
        {"65 KiB handshake",
         [](RawPeer& peer, uint64_t) { peer.SendBytes(RawPeer::Message(0, 3, "", 0, 65 * 1024)); }, 1,
         "client (no id yet), message of 66560 bytes exceeds the limit of 65536 bytes",
         State::ClientConnectionRefused},
        {"wrong CRC",
         [&](RawPeer& peer, uint64_t) {
             const uint64_t key = peer.Connect(session);
             peer.Send(2, "payload", key + 1);
         },
         2, "data hash mismatch", State::ClientConnectionLost},
        // A long body is read straight into its payload: its checks stay.
        {"wrong CRC of a long message",
         [&](RawPeer& peer, uint64_t) {
             const uint64_t key = peer.Connect(session);
             peer.Send(2, std::string(300 * 1024, 'w'), key + 1);
         },
         2, "data hash mismatch", State::ClientConnectionLost},
        {"long message out of order",
         [&](RawPeer& peer, uint64_t) {
             peer.Connect(session);
             peer.SkipIndex();
             peer.Send(2, std::string(300 * 1024, 'o'));
         },
         3, "client {id}, out of order message, expected 2, received 3", State::ClientConnectionLost},
        {"message before the acknowledgment",
         [&](RawPeer& peer, uint64_t) {
             peer.Send(3, ke::test::ClientHandshake(8, session).data);
             ASSERT_TRUE(peer.Read().has_value());
             peer.Send(2, "too early");
         },
         8, "unexpected message type during acknowledgment", State::ClientConnectionRefused},
        {"wrong stream name, forging a line",
         [](RawPeer& peer, uint64_t) {
             peer.Send(3, ke::test::ClientHandshake(8, Guid{1, 1}, "voxel-stream\r\n\x1b[31mforged").data);
         },
         7, "Stream name mismatch: client('voxel-stream\\r\\n\\x1b[31mforged') vs server('scene-stream')",
         State::ClientConnectionRefused},
        {"second handshake",
         [&](RawPeer& peer, uint64_t) {
             const uint64_t key = peer.Connect(session);
             peer.Send(3, ke::test::ClientHandshake(8, session).data, key);
         },
         9, "unexpected message type", State::ClientConnectionLost},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServerRecorder fresh;
        TcpServerSettings settings;
        settings.hashKey = 0x5EED;
        auto server = TcpServer::Create(
            "scene-stream", 8, 0, {2, 1},
            [&](IKvServer*, IKvServer::StateSignalType& s, IKvServer::MessageSignalType& m) { fresh.Attach(s, m); },
            false, nullptr, settings);
        ASSERT_NE(server, nullptr);
        RawPeer peer(server->GetPort());
        ASSERT_TRUE(peer.IsOpen());
        c.act(peer, settings.hashKey);
        const auto status = peer.ReadStatus();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->first, c.code);
        std::string text = c.text;
        if (const auto at = text.find("{id}"); at != std::string::npos)
        {
            const auto id = fresh.WaitForState(State::ClientConnected);
            ASSERT_TRUE(id.has_value());
            text.replace(at, 4, std::to_string(*id));
        }
        EXPECT_EQ(status->second, text);
        EXPECT_TRUE(peer.WaitClosed());
        ASSERT_TRUE(fresh.WaitForState(c.removal).has_value());
        EXPECT_EQ(server->GetClientCount(), 0u);
    }
}

// A peer that goes away in the middle of a message is removed once.
TEST_F(TcpServerTest, PeerClosingMidMessageIsRemovedOnce)
{
    auto server = MakeServer();
    {
        RawPeer peer(server->GetPort());
        peer.Connect(Guid{21, 22});
        auto half = RawPeer::Message(2, 2, std::string(1000, 'x'));
        half.resize(500);
        peer.SendBytes(half);
    }
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnectionLost).has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.CountStates(State::ClientConnectionLost), 1u);
    EXPECT_EQ(recorder.States().back().reason, "connection lost");
    EXPECT_EQ(server->GetClientCount(), 0u);
}

// A large body that trickles in, in pieces smaller than what a reader that
// found nothing waits for, with pauses between them, comes back whole; the
// reader wakes for its last piece and then for the small message after it.
TEST_F(TcpServerTest, ABodyTricklingInComesBackWholeBeforeTheMessageAfterIt)
{
    auto server = MakeServer();
    Echo(*server);
    RawPeer peer(server->GetPort());
    const uint64_t key = peer.Connect(Guid{23, 24});
    std::string body(600 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    const auto bytes = RawPeer::Message(2, 2, body, key);
    constexpr size_t kFirst = 100 * 1024;
    constexpr size_t kPiece = 40 * 1024;
    const auto piece = [&](size_t at, size_t end) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    };
    peer.SendBytes(piece(0, kFirst));
    for (size_t at = kFirst; at < bytes.size(); at += kPiece)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        peer.SendBytes(piece(at, std::min(bytes.size(), at + kPiece)));
    }
    peer.SkipIndex();
    peer.Send(2, "after", key);
    const auto echo = peer.Read();
    ASSERT_TRUE(echo.has_value());
    EXPECT_TRUE(echo->payload.data == body);
    const auto after = peer.Read();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->payload.data, "after");
}

// One session binds each stream once; on another stream it keeps its id.
TEST_F(TcpServerTest, OneSessionOneIdPerStream)
{
    auto scene = MakeServer("scene-stream");
    ServerRecorder voxelRecorder;
    auto voxel = TcpServer::Create(
        "voxel-stream", 8, 0, {2, 1},
        [&](IKvServer*, IKvServer::StateSignalType& s, IKvServer::MessageSignalType& m) { voxelRecorder.Attach(s, m); },
        false, nullptr);
    const Guid session = Guid::Generate();
    RawPeer first(scene->GetPort());
    first.Connect(session);
    const auto id = recorder.WaitForState(State::ClientConnected);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(recorder.States().back().loopback);
    EXPECT_TRUE(Logged("TcpServer 'scene-stream': client session " + session.ToHexString() + " is client id " +
                       std::to_string(*id)));
    EXPECT_TRUE(Logged("handshake with client: 'scene-stream', OS: Windows, CPU: X86_64, session: " +
                       session.ToHexString()));

    RawPeer twin(scene->GetPort());
    twin.Send(3, ke::test::ClientHandshake(8, session).data);
    const auto status = twin.ReadStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->first, 13);
    EXPECT_EQ(status->second, "client session already bound on this stream");

    RawPeer other(voxel->GetPort());
    other.Connect(session, 8, "voxel-stream");
    EXPECT_EQ(voxelRecorder.WaitForState(State::ClientConnected), id);
    std::vector<uint64_t> ids;
    scene->GetClientIds(ids);
    EXPECT_EQ(ids, std::vector<uint64_t>{*id});
    EXPECT_EQ(scene->GetClientName(*id), "scene-stream");
    EXPECT_EQ(scene->GetClientName(*id + 100), "");
}

// Maximum 2, extra 1: silent connections take no slot, so two clients get
// in past them; the next handshake is told the server is full.
TEST_F(TcpServerTest, ConnectionLimits)
{
    auto server = MakeServer();
    RawPeer silent1(server->GetPort()), silent2(server->GetPort()), silent3(server->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return Logged("connection #3 attempting to connect"); }));
    RawPeer one(server->GetPort()), two(server->GetPort());
    one.Connect(Guid::Generate());
    two.Connect(Guid::Generate());
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnected, 2).has_value());
    RawPeer third(server->GetPort());
    third.Send(3, ke::test::ClientHandshake(8, Guid::Generate()).data);
    const auto status = third.ReadStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->first, 11);
    EXPECT_EQ(status->second, "server is full");
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(server->GetClientCount(), 2u);
    EXPECT_FALSE(Logged("silently rejecting"));
}

// Connections in their handshake, under short limits: a flood from one
// address ends its own oldest handshakes, past the total the address holding
// the most pays, and a fresh client from another address is served at once;
// every silent one is closed with a status once its time is up.
TEST_F(TcpServerTest, HandshakesHaveLimitsOfTheirOwn)
{
    TcpServerSettings settings;
    settings.handshakeTimeoutSeconds = 1.0;
    settings.maxHandshakesPerAddress = 3;
    settings.maxHandshakes = 4;
    auto server = MakeServer("scene-stream", settings);
    const auto connections = [&] { return CountLogged("attempting to connect"); };
    const auto status = [](RawPeer& peer) {
        return peer.ReadStatus().value_or(std::make_pair(uint16_t{0}, std::string()));
    };
    const std::pair<uint16_t, std::string> crowded{12, "too many connections in their handshake"};
    const std::pair<uint16_t, std::string> late{12, "handshake not completed within 1 s"};

    std::vector<std::unique_ptr<RawPeer>> flood;
    for (int i = 0; i < 6; ++i)
    {
        flood.push_back(std::make_unique<RawPeer>(server->GetPort()));
        ASSERT_TRUE(WaitUntil([&] { return connections() == flood.size(); }));
    }
    // Past three from 127.0.0.1, each new one ends the oldest.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(status(*flood[i]), crowded) << i;

    RawPeer idle(server->GetPort(), "::1");
    ASSERT_TRUE(WaitUntil([&] { return connections() == 7; }));
    // The total of four is reached: the flood's address pays, not ::1.
    RawPeer fresh(server->GetPort(), "::1");
    ASSERT_TRUE(fresh.IsOpen());
    EXPECT_EQ(status(*flood[3]), crowded);
    fresh.Connect(Guid::Generate());
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnected).has_value());

    EXPECT_EQ(status(idle), late);
    for (int i = 4; i < 6; ++i)
        EXPECT_EQ(status(*flood[i]), late) << i;
    EXPECT_TRUE(idle.WaitClosed());
    // The connected client stays.
    fresh.Send(2, "still here");
    EXPECT_EQ(server->GetClientCount(), 1u);
}

// The time-out is for connections that stay silent: a client whose handshake
// was answered may take longer than it to acknowledge (it builds its first
// scene), and is connected when it does, while a silent one beside it is
// closed.
TEST_F(TcpServerTest, AnAnsweredClientMayTakeItsTimeToAcknowledge)
{
    TcpServerSettings settings;
    settings.handshakeTimeoutSeconds = 0.3;
    auto server = MakeServer("scene-stream", settings);
    RawPeer silent(server->GetPort());
    RawPeer slow(server->GetPort());
    slow.Send(3, ke::test::ClientHandshake(8, Guid::Generate()).data);
    const auto answer = slow.Read();
    ASSERT_TRUE(answer && answer->header.type == 3);
    ASSERT_TRUE(recorder.WaitForState(State::ClientWaitingForAcknowledgment).has_value());

    const auto status = silent.ReadStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->second, "handshake not completed within 0.3 s");
    // Well past the time-out for the slow one too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    slow.Send(4, "");
    const auto ack = slow.Read();
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->header.type, 4u);
    EXPECT_TRUE(recorder.WaitForState(State::ClientConnected).has_value());
    EXPECT_EQ(server->GetClientCount(), 1u);
}

// A flood of handshakes from one address, each ending the one before it,
// and none of the ended peers ever closing: the ended connections wait for
// their peers to close only up to a bound, so the flood holds no more of the
// server's descriptors than that.
TEST_F(TcpServerTest, EndedConnectionsOfAFloodHoldABoundedNumberOfSockets)
{
    TcpServerSettings settings;
    settings.maxHandshakesPerAddress = 1;
    auto server = MakeServer("scene-stream", settings);
    const auto openDescriptors = [] {
        const std::filesystem::directory_iterator entries("/proc/self/fd");
        return static_cast<size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)));
    };
    const size_t before = openDescriptors();
    constexpr size_t kPeers = 300;
    std::vector<std::unique_ptr<RawPeer>> flood;
    for (size_t i = 0; i < kPeers; ++i)
        flood.push_back(std::make_unique<RawPeer>(server->GetPort()));
    ASSERT_TRUE(WaitUntil([&] { return recorder.CountStates(State::ClientConnectionRefused) == kPeers - 1; }));
    // The peers' own sockets, the ended ones that still wait, and a few
    // more (the one handshake still open, one ended in a pass under way).
    EXPECT_LT(openDescriptors() - before, kPeers + kMaxClosingConnections + 16);
}

TEST_F(TcpServerTest, LimitDefaultsAndBusyPorts)
{
    std::string error;
    auto taken = Network::Instance().Listen(0, error);
    EXPECT_EQ(TcpServer::Create("s", 8, taken->GetPort(), {0, -1}, nullptr, false, nullptr), nullptr);
    EXPECT_TRUE(Logged("TcpServer: failed to create the listening socket after 1 attempt(s)"));
    uint16_t bound = 0;
    auto server = TcpServer::Create("s", 8, taken->GetPort(), {0, -1}, nullptr, true, &bound);
    ASSERT_NE(server, nullptr);
    EXPECT_NE(bound, taken->GetPort());
    EXPECT_EQ(bound, server->GetPort());
    EXPECT_TRUE(Logged("with max 1 connections + 16 extra"));
}

// A client that stops reading stalls only its own sender; the other
// client's echoes go on, and DisconnectClient still removes it.
TEST_F(TcpServerTest, SlowReaderStallsOnlyItself)
{
    TcpServerSettings settings;
    settings.disconnectTimeoutSeconds = 0.3;
    auto server = MakeServer("scene-stream", settings);
    Echo(*server);
    RawPeer slow(server->GetPort()), fast(server->GetPort());
    slow.Connect(Guid::Generate());
    const auto slowId = recorder.WaitForState(State::ClientConnected);
    fast.Connect(Guid::Generate());
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnected, 2).has_value());

    const std::string block(1 << 20, 's');
    for (int i = 0; i < 48; ++i)
    {
        XFile payload(block.data(), block.size());
        ASSERT_TRUE(server->SendMsg(*slowId, NetMsgType::Normal, MessagePriority::Session, std::move(payload)));
    }
    // The kernel's buffers fill; then the sender stops at the outbox limit.
    ASSERT_TRUE(WaitUntil([&] { return server->GetSendQueueSize(*slowId) > 0; }));
    for (int i = 0; i < 20; ++i)
    {
        fast.Send(2, "echo " + std::to_string(i));
        const auto echo = fast.Read();
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->payload.data, "echo " + std::to_string(i));
    }
    EXPECT_GT(server->GetSendQueueSize(*slowId), 40u);

    std::atomic<int> done{0};
    server->DisconnectClient(*slowId, "too slow", [&](IKvServer*, uint64_t id) {
        EXPECT_EQ(id, *slowId);
        ++done;
    });
    // While it is being removed it is no longer offered nor sent to.
    std::vector<uint64_t> ids;
    server->GetClientIds(ids);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(server->GetClientCount(), 2u);
    EXPECT_FALSE(server->SendMsg(*slowId, NetMsgType::Normal, MessagePriority::Session, XFile()));
    EXPECT_FALSE(server->SendMsg(*slowId, NetMsgType::Normal, MessagePriority::Session, XFile()));
    EXPECT_EQ(CountLogged("which is going to be removed, discarding"), 1u);
    ASSERT_TRUE(WaitUntil([&] { return done.load() == 1; }));
    EXPECT_TRUE(Logged("probably broken connection"));
    const auto states = recorder.States();
    EXPECT_EQ(states.back().state, State::ClientConnectionLost);
    EXPECT_EQ(states.back().reason, "too slow");
    EXPECT_EQ(server->GetClientCount(), 1u);
    // Disconnecting it again does nothing.
    server->DisconnectClient(*slowId, "again", [&](IKvServer*, uint64_t) { ++done; });
    EXPECT_EQ(done.load(), 1);
}

// A peer that sends pings and never reads is ended once the answers queued
// for it pass the cap: it finds the status behind what it was sent when it
// reads again, and another client is served throughout.
TEST_F(TcpServerTest, APeerThatNeverReadsIsEndedAtItsCap)
{
    TcpServerSettings settings;
    settings.maxQueuedOutput = 256 * 1024;
    auto server = MakeServer("scene-stream", settings);
    Echo(*server);
    RawPeer flooder(server->GetPort()), other(server->GetPort());
    flooder.Connect(Guid::Generate());
    const auto flooderId = recorder.WaitForState(State::ClientConnected);
    ASSERT_TRUE(flooderId.has_value());
    other.Connect(Guid::Generate());
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnected, 2).has_value());

    // The kernel's buffers take a few megabytes of answers before the queue
    // grows; 40 MB of pings are far more than that.
    const std::string when(8, '\0');
    size_t sent = 0;
    for (int round = 0; round < 400 && recorder.CountStates(State::ClientConnectionLost) == 0; ++round)
    {
        flooder.SendMany(static_cast<uint32_t>(NetMsgType::PingRequest), when, 1000);
        sent += 1000;
        other.Send(2, "echo " + std::to_string(round));
        const auto echo = other.Read();
        ASSERT_TRUE(echo.has_value());
        EXPECT_EQ(echo->payload.data, "echo " + std::to_string(round));
    }
    const std::string reason = "client does not read: its queued output passed the limit of 262144 bytes";
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnectionLost).has_value());
    const auto lost = recorder.States().back();
    EXPECT_EQ(lost.clientId, *flooderId);
    EXPECT_EQ(lost.reason, reason);
    EXPECT_TRUE(Logged("TcpServer 'scene-stream': client " + std::to_string(*flooderId) + " (127.0.0.1:"));
    EXPECT_TRUE(Logged("does not read: its queued output passed the limit of 262144 bytes; disconnecting it"));

    size_t answers = 0;
    std::optional<ke::test::Frame> last;
    while (auto frame = flooder.Read())
    {
        if (frame->header.type != static_cast<uint32_t>(NetMsgType::PingResponse))
        {
            last = std::move(frame);
            break;
        }
        ++answers;
    }
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->header.type, static_cast<uint32_t>(NetMsgType::Status));
    EXPECT_EQ(last->payload.ReadUInt8(), 0u);
    EXPECT_EQ(last->payload.ReadUInt16(), 12u);
    std::string text;
    last->payload.ReadPackedString(text);
    EXPECT_EQ(text, reason);
    EXPECT_LT(answers, sent);
    EXPECT_TRUE(flooder.WaitClosed());

    other.Send(2, "after");
    const auto echo = other.Read();
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->payload.data, "after");
    EXPECT_EQ(server->GetClientCount(), 1u);
}

// A slot on the receiving thread hands the disconnect to a pool thread.
TEST_F(TcpServerTest, DisconnectFromAPoolTaskWhileWaitingForAcknowledgment)
{
    auto server = MakeServer();
    ThreadPool pool(1, "NetTestPool");
    recorder.onState = [&](const IKvServer::ServerState& state) {
        if (state.state == State::ClientWaitingForAcknowledgment)
            pool.Push([&server, id = state.clientId] { server->DisconnectClient(id, "ticket refused", nullptr); });
    };
    RawPeer peer(server->GetPort());
    peer.Send(3, ke::test::ClientHandshake(8, Guid::Generate()).data);
    const auto status = peer.ReadStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->first, 12);
    EXPECT_EQ(status->second, "ticket refused");
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(recorder.WaitForState(State::ClientConnectionRefused).has_value());
    EXPECT_EQ(recorder.CountStates(State::ClientConnected), 0u);
}

// At rest the receiving thread waits without passes; wake-ups from many
// threads never pile up.
TEST_F(TcpServerTest, IdleServerMakesNoPassesAndWakeUpsDoNotPileUp)
{
    auto server = MakeServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t before = server->GetReceivePassCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server->GetReceivePassCount(), before);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                server->WakeUp();
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitUntil([&] { return server->GetReceivePassCount() > before; }));
    const auto stats = server->GetWakeUpStats();
    EXPECT_GE(stats.writes, 1u);
    EXPECT_EQ(stats.mostPending, 1);
    // Each write waits for a pass of its own, read after these counts: one
    // may still wait, and one more may have come between a pass consuming
    // the wake-up and that pass being counted.
    EXPECT_LE(stats.writes, server->GetReceivePassCount() - before + 2);
}

// A peer that connects while the process has no descriptor left waits in the
// backlog: the server neither spins on the listener nor writes a warning per
// look, and takes the peer once descriptors are free again. Nothing is
// checked while the descriptors are taken (the sanitizers need some).
TEST_F(TcpServerTest, AcceptWithoutDescriptorsNeitherSpinsNorFloodsTheLog)
{
    auto server = MakeServer();
    {
        // The server's paths run once first, with descriptors to spare.
        RawPeer warmUp(server->GetPort());
        warmUp.Connect(Guid::Generate());
        warmUp.Close();
        ASSERT_TRUE(recorder.WaitForState(State::ClientConnectionLost).has_value());
    }
    int peer = -1;
    bool failed = false;
    uint64_t passes = 0;
    {
        ke::test::DescriptorsTaken taken;
        taken.FreeOne();
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server->GetPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
        failed = WaitUntil([&] { return Logged("TcpServer: accept failed"); }, 2.0);
        const uint64_t before = server->GetReceivePassCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        passes = server->GetReceivePassCount() - before;
    }
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(failed);
    EXPECT_LT(passes, 20u);
    EXPECT_EQ(CountLogged("TcpServer: accept failed"), 1u);
    EXPECT_TRUE(WaitUntil([&] { return Logged("connection #2 attempting to connect"); }, 2.0));
    close(peer);
}
} // namespace
