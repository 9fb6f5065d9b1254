// The connection protocol without sockets: a client end and a server end
// whose queued messages are framed straight into the other's receive buffer.

#include "Network/Stream/Protocol.h"

#include "Support/HeapBytes.h"
#include "Support/LoggerFixture.h"
#include "kv_t/Crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;

using ke::test::HeapBytesInUse;

// A copy of what OnUserMessage was handed. The payload arrives by reference during
// ConsumeMessages, so the text is copied out and can still be compared after the call has
// returned.
struct Received
{
    uint32_t type;
    std::string payload;
    NetMsgTimestamps stamps;
};

// A client end whose output goes out at once: what the protocol queues reaches Send through
// QueueMsg, which drops the priority, so messages enter the server's buffer in the order they were
// queued. The callbacks only count or record, and the tests check those records afterwards.
class TestClient : public ProtocolClient
{
public:
    using ProtocolClient::ProtocolClient;
    // Not owned and null until a test sets it. Send writes through it without a check, so it has
    // to point at a buffer before this end sends anything.
    std::vector<uint8_t>* peer = nullptr; // the server's receive buffer
    // When false, the client stops after the handshake and waits for the test to send the
    // acknowledgment by hand.
    bool autoAck = true;
    std::vector<StatusMessage> statuses;
    std::vector<Received> messages;
    int readyToAck = 0;
    int readyToSend = 0;

    void Send(NetMsgType type, XFile payload)
    {
        // WriteMessage replaces what its output vector holds, so each message is framed in a
        // vector of its own and then appended. Framing straight into the peer's buffer would lose
        // the messages still waiting there.
        std::vector<uint8_t> bytes;
        if (type == NetMsgType::PingRequest)
            StampPingRequest(payload);
        // The key is the one held at the moment of sending. A client's handshake therefore goes
        // out before the server's answer has told it the key, and later messages carry a CRC made
        // with that key.
        WriteMessage(static_cast<uint32_t>(type), 0.0, payload, m_hashKey, bytes);
        peer->insert(peer->end(), bytes.begin(), bytes.end());
    }

protected:
    void OnConnectionLost() override {}
    void OnUserMessage(uint32_t type, const NetMsgTimestamps& stamps, XFile& payload) override
    {
        messages.push_back({type, payload.data, stamps});
    }
    void OnStatusMessage(const StatusMessage& status) override { statuses.push_back(status); }
    void OnReadyToAcknowledge() override { ++readyToAck; }
    void OnReadyToSend() override { ++readyToSend; }
    void QueueMsg(NetMsgType type, MessagePriority, XFile payload) override { Send(type, std::move(payload)); }
    bool IsAutoAcknowledge() override { return autoAck; }
};

// The server counterpart of TestClient. Answers it queues while consuming messages land in the
// client's buffer during that same call, so a client that is pumped next sees them in the same
// round.
class TestServer : public ProtocolServer
{
public:
    using ProtocolServer::ProtocolServer;
    std::vector<uint8_t>* peer = nullptr; // the client's receive buffer
    // What BindSession answers; false makes the server refuse an otherwise good handshake with
    // code 13.
    bool bind = true;
    std::vector<std::pair<std::string, uint16_t>> errors;
    std::vector<Received> messages;
    int waiting = 0;
    int connected = 0;

protected:
    void OnConnectionLost() override {}
    void OnUserMessage(uint32_t type, const NetMsgTimestamps& stamps, XFile& payload) override
    {
        messages.push_back({type, payload.data, stamps});
    }
    void OnError(const std::string& text, uint16_t code) override { errors.emplace_back(text, code); }
    void OnWaitingForAcknowledgment() override { ++waiting; }
    void OnConnected() override { ++connected; }
    // Both the priority and the function passed last are ignored; that function is never called
    // here, so nothing in these tests may wait for it.
    void QueueMsg(NetMsgType type, MessagePriority, XFile payload, std::function<void()>) override
    {
        std::vector<uint8_t> bytes;
        WriteMessage(static_cast<uint32_t>(type), 0.0, payload, m_hashKey, bytes);
        peer->insert(peer->end(), bytes.begin(), bytes.end());
    }
    bool BindSession() override { return bind; }
};

// A client and a server end wired to each other.
struct Pair
{
    std::vector<uint8_t> toServer, toClient;
    TestClient client{"scene-stream", 8, "ticket", Guid{1, 2}};
    TestServer server;
    uint16_t clientStatus = 0, serverStatus = 0;

    explicit Pair(uint32_t serverVersion = 8, uint64_t key = 0, bool full = false)
        : server("scene-stream", serverVersion, full, key)
    {
        // Each end holds a pointer to a buffer inside this object, so a Pair must stay where it
        // was built: a copy's ends would still write into the buffers of the first.
        client.peer = &toServer;
        server.peer = &toClient;
    }
    // Delivers everything queued both ways until nothing moves.
    bool Pump()
    {
        bool ok = true;
        // Two rounds carry a handshake through. In the first the server takes the client's
        // handshake and answers, and the client takes the answer and queues its acknowledgment;
        // the second brings that to the server. Eight is only a bound, and rounds with empty
        // buffers do nothing. A failing end stops the loop and leaves its code in its own status
        // field. The 7 is the client id the server is given.
        for (int i = 0; i < 8 && ok; ++i)
            ok = server.ConsumeMessages(serverStatus, server.GetHashKey(), toServer, 7) &&
                 client.ConsumeMessages(clientStatus, client.GetHashKey(), toClient, kNoClientId);
        return ok;
    }
    // Afterwards each end has taken two messages, index 0 for the handshake and 1 for the
    // acknowledgment, so a message written by hand for either end must carry index 2 to be
    // accepted. The automatic acknowledgment is not recorded as a user message, and tests count
    // messages from zero after this call.
    void Connect()
    {
        server.Start();
        client.Start();
        ASSERT_TRUE(Pump());
        ASSERT_EQ(client.GetPhase(), Protocol::Connected);
        ASSERT_EQ(server.GetPhase(), Protocol::Connected);
    }
};

// A framed message written by hand, the way a peer of its own would.
std::vector<uint8_t> RawMessage(uint64_t index, uint32_t type, const std::string& payload,
                                std::optional<uint32_t> length = std::nullopt)
{
    // Magic at 0, CRC field at 8, two times at 16 and 24, index at 80, type at 88, length at 92,
    // payload from 96. What is not written below stays zero. A zero CRC field matters: it lets the
    // message pass an end that has a key, unless a test sets a byte there.
    std::vector<uint8_t> bytes(96 + payload.size(), 0);
    std::memcpy(bytes.data(), "kelvorax", 8);
    // The claimed length may differ from the bytes that follow, so a test can announce a huge or
    // unfinished body without building it.
    const uint32_t size = length.value_or(static_cast<uint32_t>(payload.size()));
    std::memcpy(bytes.data() + 80, &index, 8);
    std::memcpy(bytes.data() + 88, &type, 4);
    std::memcpy(bytes.data() + 92, &size, 4);
    std::memcpy(bytes.data() + 96, payload.data(), payload.size());
    return bytes;
}

TEST(ProtocolTest, HeaderBytesFollowTheTable)
{
    TestClient client("c", 8, "", Guid{});
    XFile payload;
    payload.WriteRaw("abc", 3);
    // Three stale bytes, so that the expected 99 bytes also show that the vector is replaced and
    // not appended to.
    std::vector<uint8_t> out{9, 9, 9};
    client.WriteMessage(42, 1.5, payload, 0x0102030405060708ull, out);
    ASSERT_EQ(out.size(), 96u + 3u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 8), "kelvorax");
    // Key little-endian, then the payload; stored most significant first.
    uint32_t crc = 0;
    // The eight bytes of 0x0102030405060708 with the lowest first: 0x08 comes first and 0x01 last.
    const uint8_t key[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    kvCrc32Update(&crc, key, 8);
    kvCrc32Update(&crc, out.data() + 96, 3);
    EXPECT_EQ(out[8], crc >> 24);
    EXPECT_EQ(out[11], crc & 0xff);
    // The CRC fills only the first four bytes of its eight-byte field; the other four stay zero.
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(out[i], 0);
    double value;
    std::memcpy(&value, out.data() + 16, 8);
    EXPECT_EQ(value, 1.5);
    // Six doubles from byte 32 up to 80, where the index begins, each written as -1.
    for (int i = 0; i < 6; ++i)
    {
        std::memcpy(&value, out.data() + 32 + 8 * i, 8);
        EXPECT_EQ(value, -1.0);
    }
    const MessageHeader header = MessageHeader::Parse(out.data());
    EXPECT_EQ(header.index, 0u);
    EXPECT_EQ(header.type, 42u);
    EXPECT_EQ(header.length, 3u);
    // A second message from the same end takes the next index, 1. With key 0 no CRC is made, so
    // the whole field from 8 to 15 is zero, and an empty payload is still framed.
    client.WriteMessage(42, 1.5, XFile(), 0, out);
    EXPECT_EQ(MessageHeader::Parse(out.data()).index, 1u);
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(out[i], 0);
}

TEST(ProtocolTest, StatusTextsByCode)
{
    EXPECT_EQ(GetStatusMessageText(1), "non Kelvora message header");
    EXPECT_EQ(GetStatusMessageText(11), "server is full");
    EXPECT_EQ(GetStatusMessageText(13), "client session already bound on this stream");
    // Code 12 has no text of its own although 11 and 13 do, so it shows the fallback for a gap
    // between known codes.
    EXPECT_EQ(GetStatusMessageText(12), "unrecognized status message");
}

TEST(ProtocolTest, HandshakeAcknowledgmentAndMessagesBothWays)
{
    Pair pair(8, 0xABCDEF);
    // Set before the handshake, whose answer carries the modes to the client. The 64-bit value is
    // split with its low half first: 0x0000000200000001 becomes 1 at index 0 and 2 at index 1.
    pair.server.SetServerModes(0x0000000200000001ull);
    pair.client.autoAck = false;
    pair.server.Start();
    pair.client.Start();
    ASSERT_TRUE(pair.Pump());
    EXPECT_EQ(pair.client.readyToAck, 1);
    EXPECT_EQ(pair.server.waiting, 1);
    // The client was built without a key, so the one it now holds can only have come from the
    // server's answer.
    EXPECT_EQ(pair.client.GetHashKey(), 0xABCDEFu);
    EXPECT_EQ(pair.client.GetServerModes()[0], 1u);
    EXPECT_EQ(pair.client.GetServerModes()[1], 2u);
    EXPECT_EQ(pair.server.GetClientName(), "scene-stream");
    EXPECT_EQ(pair.server.GetConnectionTicket(), "ticket");
    EXPECT_EQ(pair.server.GetSessionGuid(), (Guid{1, 2}));

    XFile ack;
    ack.WriteRaw("hello", 5);
    pair.client.Send(NetMsgType::Acknowledgment, std::move(ack));
    ASSERT_TRUE(pair.Pump());
    EXPECT_EQ(pair.client.readyToSend, 1);
    EXPECT_EQ(pair.server.connected, 1);
    // An acknowledgment with a payload does two things: it completes the connection and is also
    // delivered as a user message under its own type, 4.
    ASSERT_EQ(pair.server.messages.size(), 1u);
    EXPECT_EQ(pair.server.messages[0].type, 4u);
    EXPECT_EQ(pair.server.messages[0].payload, "hello");

    // User messages, with the keyed CRC on both ends, and a ping.
    for (const char* text : {"one", "two"})
    {
        XFile message;
        message.WriteRaw(text, std::strlen(text));
        pair.client.Send(NetMsgType::Normal, std::move(message));
    }
    // The server answers the ping while consuming it and the client takes the echo in the same
    // round. Neither the request nor the answer shows up among the user messages, so the count
    // below stays at three: the acknowledgment and the two texts.
    pair.client.Send(NetMsgType::PingRequest, XFile());
    ASSERT_TRUE(pair.Pump());
    ASSERT_EQ(pair.server.messages.size(), 3u);
    EXPECT_EQ(pair.server.messages[2].payload, "two");
    // The acknowledgment's payload was the connection's first user message.
    EXPECT_EQ(pair.server.messages[0].stamps.queueDelay, 0.0);
    EXPECT_EQ(pair.server.messages[0].stamps.sendDelay, 0.0);
    // Send gives each message the same queue time, 0.0, so this delay is simply the time that
    // passed at the server since the first user message, and is therefore above zero.
    EXPECT_GT(pair.server.messages[1].stamps.queueDelay, 0.0);
    EXPECT_GT(pair.client.GetPingRoundTrip(), 0.0);
    // Messages of the connected phase do not enter it again.
    EXPECT_EQ(pair.client.readyToSend, 1);
    EXPECT_EQ(pair.server.connected, 1);
}

// A buffer of one and a half messages dispatches the first and keeps the
// rest; 95 bytes dispatch nothing.
TEST(ProtocolTest, PartialMessagesWaitForTheirBytes)
{
    Pair pair;
    pair.Connect();
    XFile a, b;
    a.WriteRaw(std::string(10, 'a').data(), 10);
    b.WriteRaw(std::string(10, 'b').data(), 10);
    pair.client.Send(NetMsgType::Normal, std::move(a));
    pair.client.Send(NetMsgType::Normal, std::move(b));
    // Connect left this buffer empty, so it holds just the two messages of 96 + 10 = 106 bytes
    // each, 212 in all. The copy is needed because the buffer is cut and refilled from it below.
    std::vector<uint8_t> all = pair.toServer;
    pair.toServer.assign(all.begin(), all.begin() + 106 + 60);
    uint16_t status = 0;
    EXPECT_TRUE(pair.server.ConsumeMessages(status, 0, pair.toServer, 1));
    EXPECT_EQ(pair.server.messages.size(), 1u);
    EXPECT_EQ(pair.toServer.size(), 60u);
    // 60 + 35 = 95 bytes, one short of a header, so not even the second message's length can be
    // read yet.
    pair.toServer.insert(pair.toServer.end(), all.begin() + 166, all.begin() + 166 + 35);
    EXPECT_TRUE(pair.server.ConsumeMessages(status, 0, pair.toServer, 1));
    EXPECT_EQ(pair.server.messages.size(), 1u);
    // The last 11 bytes: the final byte of the header and the ten of the payload.
    pair.toServer.insert(pair.toServer.end(), all.begin() + 201, all.end());
    EXPECT_TRUE(pair.server.ConsumeMessages(status, 0, pair.toServer, 1));
    ASSERT_EQ(pair.server.messages.size(), 2u);
    EXPECT_EQ(pair.server.messages[1].payload, std::string(10, 'b'));
    EXPECT_TRUE(pair.toServer.empty());
}

// Failures of ConsumeMessages: the code, the detailed text and what stays in
// the buffer.
TEST(ProtocolTest, ConsumeFailures)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<uint8_t>> messages; // after a connection
        uint64_t key;
        uint16_t code;
        std::string text;
        size_t left;
    };
    auto badCrc = RawMessage(2, 2, "payload");
    // Any byte other than zero in the CRC field makes an end with a key check it, so this message
    // is compared and fails where zeroCrc passes.
    badCrc[8] = 1;
    auto zeroCrc = RawMessage(2, 2, "payload");
    auto badMagic = RawMessage(2, 2, "x");
    badMagic[0] = 'K';
    // What is left tells when a check runs. Bad magic leaves the whole message, 96 + 1 bytes. A
    // wrong index or CRC is found after the message has been taken out, leaving nothing. An
    // excessive length is refused from the header alone, so its 96 bytes stay and no body is
    // waited for.
    const std::vector<Case> cases = {
        {"bad magic", {badMagic}, 0, 1, "", 97},
        {"out of order", {RawMessage(3, 2, "")}, 0, 3, "client 5, out of order message, expected 2, received 3", 0},
        {"wrong CRC", {badCrc}, 77, 2, "", 0},
        {"huge length", {RawMessage(2, 2, "", 0xFFFFFFFFu)}, 0, 1,
         "client 5, message of 4294967295 bytes exceeds the limit of 1000 bytes", 96},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new pair for each case, since the handwritten messages rely on 2 being the next
        // expected index.
        Pair pair(8, c.key);
        pair.Connect();
        pair.server.SetMaxMessageSize(1000);
        std::vector<uint8_t> buffer;
        for (const auto& message : c.messages)
            buffer.insert(buffer.end(), message.begin(), message.end());
        uint16_t status = 0;
        EXPECT_FALSE(pair.server.ConsumeMessages(status, c.key, buffer, 5));
        EXPECT_EQ(status, c.code);
        // Only the order and length failures come with a detailed text; for the other two the code
        // is all there is.
        EXPECT_EQ(pair.server.TakeError(), c.text);
        EXPECT_EQ(buffer.size(), c.left);
    }
    // With a key, a message without CRC bytes is taken unchecked.
    Pair pair(8, 77);
    pair.Connect();
    std::vector<uint8_t> buffer = zeroCrc;
    uint16_t status = 0;
    EXPECT_TRUE(pair.server.ConsumeMessages(status, 77, buffer, 5));
    EXPECT_EQ(pair.server.messages.size(), 1u);
}

TEST(ProtocolTest, ClientOutOfOrderNamesNoClient)
{
    Pair pair;
    pair.Connect();
    // Index 3 skips the expected 2, as in the server's case, but kNoClientId puts "(no id yet)" in
    // the text where a number would stand.
    std::vector<uint8_t> buffer = RawMessage(3, 2, "");
    uint16_t status = 0;
    EXPECT_FALSE(pair.client.ConsumeMessages(status, 0, buffer, kNoClientId));
    EXPECT_EQ(pair.client.TakeError(), "client (no id yet), out of order message, expected 2, received 3");
}

// Before the connection is connected a message may hold 64 KiB at most, so
// a peer cannot make the server buffer more before it has shown who it is.
TEST(ProtocolTest, HandshakeLimitHoldsUntilConnected)
{
    for (const uint32_t length : {65536u, 65537u})
    {
        TestServer server("s", 8, false, 0);
        std::vector<uint8_t> out;
        server.peer = &out;
        server.Start();
        // Only a header, with no body behind its claim. At 65536 the call succeeds and waits for
        // the body; at 65537 it fails before a byte of the body has come.
        std::vector<uint8_t> buffer = RawMessage(0, 3, "", length);
        uint16_t status = 0;
        const bool waiting = server.ConsumeMessages(status, 0, buffer, kNoClientId);
        EXPECT_EQ(waiting, length == 65536u) << length;
        if (!waiting)
        {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(server.TakeError(),
                      "client (no id yet), message of 65537 bytes exceeds the limit of 65536 bytes");
        }
    }
}

// The handshake payload in the order the server reads it. With cut, four bytes stand where the
// guid belongs and the data ends too early; extra appends bytes after a complete handshake.
XFile Handshake(uint32_t version, bool cut = false, size_t extra = 0, const std::string& name = "scene-stream")
{
    XFile file;
    file.WriteUInt32(version);
    file.WriteUInt32(0);
    file.WritePackedString(name);
    file.WritePackedString("ticket");
    file.WriteUInt16(1);
    file.WriteUInt16(2);
    if (!cut)
        Guid{3, 4}.SaveXFile(file.data);
    else
        file.WriteUInt32(0);
    file.data.append(extra, 'x');
    return file;
}

// Handshakes the server end refuses, in the order its checks run.
TEST(ProtocolTest, ServerHandshakeChecks)
{
    struct Case
    {
        const char* name;
        uint32_t type;
        XFile payload;
        bool full;
        bool bind;
        uint16_t code;
        std::string text;
    };
    // Most cases have a single fault. The one with another stream's name also has bind false and
    // still gets code 7, not 13, which shows that the name is compared before the session is
    // bound. Its line break must appear in the text as a backslash and an n, so that a peer's name
    // cannot split the message over two lines.
    const std::vector<Case> cases = {
        {"not a handshake", 2, Handshake(8), false, true, 6, "unexpected message type during handshake"},
        {"server full", 3, Handshake(8), true, true, 11, "server is full"},
        {"version", 3, Handshake(7), false, true, 4, "Streaming version mismatch: client(7) vs server(8)"},
        {"cut", 3, Handshake(8, true), false, true, 7, "invalid handshake data"},
        {"another stream's name, before binding", 3, Handshake(8, false, 0, "voxel-stream\n"), false, false, 7,
         "Stream name mismatch: client('voxel-stream\\n') vs server('scene-stream')"},
        {"bound", 3, Handshake(8), false, false, 13, "client session already bound on this stream"},
        {"accepted with extra bytes", 3, Handshake(8, false, 5), false, true, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        TestServer server("scene-stream", 8, c.full, 0);
        server.peer = &out;
        server.bind = c.bind;
        server.Start();
        std::vector<uint8_t> buffer = RawMessage(0, c.type, c.payload.data);
        uint16_t status = 0;
        // A refused handshake is not a failure of ConsumeMessages: it returns true, and the
        // refusal shows in OnError and in the Failed phase.
        EXPECT_TRUE(server.ConsumeMessages(status, 0, buffer, kNoClientId));
        if (c.code == 0)
        {
            EXPECT_TRUE(server.errors.empty());
            // Accepted but not yet connected, because the client's acknowledgment has not come.
            EXPECT_EQ(server.GetPhase(), Protocol::Acknowledgment);
            EXPECT_EQ(server.GetSessionGuid(), (Guid{3, 4}));
            continue;
        }
        ASSERT_EQ(server.errors.size(), 1u);
        EXPECT_EQ(server.errors[0].second, c.code);
        EXPECT_EQ(server.errors[0].first, c.text);
        EXPECT_EQ(server.GetPhase(), Protocol::Failed);
    }
}

// The body of a status message. As the cases below show, state 1 lets the connection go on and
// state 0 ends it.
XFile Status(uint8_t state, uint16_t code, const std::string& text)
{
    XFile file;
    file.WriteUInt8(state);
    file.WriteUInt16(code);
    file.WritePackedString(text);
    return file;
}

// What the client end makes of the server's first answer.
TEST(ProtocolTest, ClientHandshakeAnswers)
{
    XFile keyOnly;
    keyOnly.WriteUInt64(5);
    XFile shortKey;
    shortKey.WriteUInt32(5);
    struct Case
    {
        const char* name;
        uint32_t type;
        XFile payload;
        uint32_t phase;
        std::vector<uint16_t> codes;
    };
    // The codes are those given to OnStatusMessage, which hears of both sides' verdicts: 11 and 4
    // were sent by the server, while 7, 5 and 6 are the client's own for a short key, a short
    // status and a wrong type.
    const std::vector<Case> cases = {
        {"key only", 3, keyOnly, Protocol::Connected, {}},
        {"short key", 3, shortKey, Protocol::Failed, {7}},
        {"status that keeps", 6, Status(1, 11, "note"), Protocol::Connected, {11}},
        {"status that ends", 6, Status(0, 4, "version"), Protocol::Failed, {4}},
        {"short status", 6, XFile("\x01", 1), Protocol::Failed, {5}},
        {"user message", 2, XFile(), Protocol::Failed, {6}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        TestClient client("c", 8, "", Guid{});
        client.peer = &out;
        client.Start();
        std::vector<uint8_t> buffer = RawMessage(0, c.type, c.payload.data);
        // A good answer only takes the client past the handshake. To reach Connected it also needs
        // the server's acknowledgment, which comes next and so has index 1.
        if (c.phase == Protocol::Connected)
        {
            const auto ack = RawMessage(1, 4, "");
            buffer.insert(buffer.end(), ack.begin(), ack.end());
        }
        uint16_t status = 0;
        EXPECT_TRUE(client.ConsumeMessages(status, 0, buffer, kNoClientId));
        EXPECT_EQ(client.GetPhase(), c.phase);
        ASSERT_EQ(client.statuses.size(), c.codes.size());
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(client.statuses[i].code, c.codes[i]);
        if (c.type == 3 && c.phase == Protocol::Connected)
        {
            // The answer held the key and no modes, so the client keeps the value with all bits
            // set.
            EXPECT_EQ(client.GetServerModes()[0], 0xFFFFFFFFu);
        }
    }
}

// The delays are the change of a message's delay since the first one,
// whichever end has been up longer (the offsets are then negative) and
// whatever a peer writes as its times.
TEST(ProtocolTest, DelaysCountFromTheFirstMessage)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<double> queueTimes; // sent as both times
        double lastDelay;               // of the last message, +- 0.5 s
    };
    // In the first case the offset is the arrival time minus 1000000. The second message arrives
    // at nearly the same moment but claims a time 3 seconds earlier, so its delay is 3 seconds
    // more. With NaN first, the offset must come from the second message, or every later delay
    // would be NaN too.
    const std::vector<Case> cases = {
        {"a peer up longer", {1.0e6, 1.0e6 - 3.0}, 3.0},
        {"a peer up for less time", {0.0, -3.0}, 3.0},
        {"a first time that is no number", {nan, 1.0e6, 1.0e6 - 3.0}, 3.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.Connect();
        std::vector<uint8_t> buffer;
        uint64_t index = 2;
        for (const double time : c.queueTimes)
        {
            std::vector<uint8_t> message = RawMessage(index++, 2, "m");
            // Both times sit side by side in the header, at 16 and 24, and get the same value, so
            // both delays must come out alike.
            std::memcpy(message.data() + 16, &time, 8);
            std::memcpy(message.data() + 24, &time, 8);
            buffer.insert(buffer.end(), message.begin(), message.end());
        }
        uint16_t status = 0;
        ASSERT_TRUE(pair.server.ConsumeMessages(status, 0, buffer, 1));
        ASSERT_EQ(pair.server.messages.size(), c.queueTimes.size());
        const NetMsgTimestamps& last = pair.server.messages.back().stamps;
        EXPECT_NEAR(last.queueDelay, c.lastDelay, 0.5);
        EXPECT_NEAR(last.sendDelay, c.lastDelay, 0.5);
    }
}

// Only an answer that echoes a time this end sent makes a round trip; a peer
// that answers a ping never sent, or echoes a time to come or no number at
// all, leaves the round trip as it was.
TEST(ProtocolTest, PingResponsesMustEchoAPingSent)
{
    // The eight raw bytes of a double, the form in which a ping carries its time.
    const auto timeText = [](double time) {
        std::string text(8, '\0');
        std::memcpy(text.data(), &time, 8);
        return text;
    };
    struct Case
    {
        const char* name;
        bool pinged;
        std::function<std::string(double sent)> payload;
        bool taken;
    };
    // The bounds are the time of the ping and the present: one second before the first is too
    // early, 100 seconds after it has not happened yet. NaN needs its own case because every
    // ordering comparison with it is false, so a check that only rejects values too small or too
    // large would let it through.
    const std::vector<Case> cases = {
        {"short", true, [](double) { return std::string("abcd"); }, false},
        {"no ping sent", false, [&](double) { return timeText(0.0); }, false},
        {"a time to come", true, [&](double sent) { return timeText(sent + 100.0); }, false},
        {"before the first ping", true, [&](double sent) { return timeText(sent - 1.0); }, false},
        {"not a number", true, [&](double) { return timeText(std::numeric_limits<double>::quiet_NaN()); }, false},
        {"the time sent", true, [&](double sent) { return timeText(sent); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.Connect();
        double sent = 0.0;
        if (c.pinged)
        {
            // The request goes out; the server's echo is replaced by the
            // case's answer.
            pair.client.Send(NetMsgType::PingRequest, XFile());
            // The stamp is the last thing in the framed request, so the final eight bytes are the
            // time the client will accept back.
            std::memcpy(&sent, pair.toServer.data() + pair.toServer.size() - 8, 8);
            pair.toServer.clear();
        }
        // The server never saw the request and has sent nothing since connecting, so the answer
        // takes index 2.
        std::vector<uint8_t> buffer = RawMessage(2, 7, c.payload(sent));
        uint16_t status = 0;
        EXPECT_TRUE(pair.client.ConsumeMessages(status, 0, buffer, kNoClientId));
        // A round trip may measure as zero when the clock has not moved, hence the "or equal"; -1
        // means that none has been measured.
        if (c.taken)
            EXPECT_GE(pair.client.GetPingRoundTrip(), 0.0);
        else
            EXPECT_EQ(pair.client.GetPingRoundTrip(), -1.0);
        EXPECT_EQ(pair.client.GetPhase(), Protocol::Connected);
    }
}

// A peer that floods a connection with messages that each earn a warning
// (answers to no ping, acknowledgments once connected) writes one warning,
// not one per message.
class ProtocolLogTest : public ke::test::LoggerFixture
{
};

TEST_F(ProtocolLogTest, AFloodOfMisplacedMessagesWarnsOnce)
{
    Pair pair;
    pair.Connect();
    std::vector<uint8_t> buffer;
    uint64_t index = 2;
    for (int i = 0; i < 300; ++i)
        for (const uint32_t type : {4u, 7u})
        {
            // Index 2 to 601, acknowledgments and answers in turn, each in order so that only its
            // type or content is at fault. Four bytes are too few for the eight of an echoed time.
            const auto message = RawMessage(index++, type, type == 7 ? "abcd" : "");
            buffer.insert(buffer.end(), message.begin(), message.end());
        }
    uint16_t status = 0;
    ASSERT_TRUE(pair.server.ConsumeMessages(status, 0, buffer, 1));
    EXPECT_EQ(pair.server.GetPhase(), Protocol::Connected);
    // The sum is compared, not each count: the two kinds of message share one warning per
    // connection.
    EXPECT_EQ(CountLogged("unexpected Acknowledgment message type") + CountLogged("malformed PingResponse"), 1u);
}

// A long body taken straight from the socket holds memory for the bytes that
// came, never for what its header claims: a peer that claims the largest
// message and stops costs what it sent. A body that does come whole, read in
// as much as its room takes each time, is dispatched unchanged. Both ends
// read the same way.
TEST(ProtocolTest, LongBodiesHoldWhatArrived)
{
    std::string body(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes, so a piece put down in the wrong place could still
    // match. Adding i / 4096 shifts the pattern from one 4096-byte block to the next.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 4096);
    for (const bool toServer : {true, false})
    {
        Pair pair;
        pair.Connect();
        XFile message;
        message.WriteRaw(body.data(), body.size());
        Protocol& sender = toServer ? static_cast<Protocol&>(pair.client) : static_cast<Protocol&>(pair.server);
        Protocol& end = toServer ? static_cast<Protocol&>(pair.server) : static_cast<Protocol&>(pair.client);
        std::vector<Received>& delivered = toServer ? pair.server.messages : pair.client.messages;
        std::vector<uint8_t> wire;
        sender.WriteMessage(2, 0.0, message, 0, wire);
        ASSERT_EQ(wire.size(), kHeaderSize + body.size());

        // The first read step's worth, then the rest as the room allows.
        std::vector<uint8_t> buffer(wire.begin(), wire.begin() + 16384);
        // Takes the header and the 16384 - 96 = 16288 body bytes behind it out of the buffer; from
        // here on the body is written straight into the protocol's own storage.
        ASSERT_TRUE(end.TakeBody(buffer)) << toServer;
        EXPECT_TRUE(buffer.empty());
        size_t at = 16384;
        uint16_t status = 0;
        while (end.BodyMissing() > 0)
        {
            const size_t filled = at - kHeaderSize;
            ASSERT_GT(end.BodyRoom(), 0u);
            // The storage may reach a fixed first size or twice what has arrived, whichever is
            // larger. This is what ties memory to the bytes received and not to the claimed
            // length.
            EXPECT_LE(filled + end.BodyRoom(), std::max(Protocol::kDirectBodyBytes, 2 * filled)) << filled;
            // At most 1 MiB at a time, so a step can also end before the room is full, as a socket
            // read may.
            const size_t step = std::min(end.BodyRoom(), size_t{1} << 20);
            // The tail is asked for again on each pass, because it moves on with every step and
            // the room behind it can grow.
            std::memcpy(end.BodyTail(), wire.data() + at, step);
            at += step;
            ASSERT_TRUE(end.BodyReceived(step, status, 0, 1));
            // BodyReceived dispatches the message itself, on the step that brings the last byte
            // and not before.
            EXPECT_EQ(delivered.empty(), end.BodyMissing() > 0);
        }
        EXPECT_EQ(at, wire.size());
        ASSERT_EQ(delivered.size(), 1u) << toServer;
        EXPECT_TRUE(delivered[0].payload == body) << toServer;
        EXPECT_EQ(end.BodyRoom(), 0u);

        // A claim of the largest message with a few bytes behind it.
        std::vector<uint8_t> claim = RawMessage(3, 2, std::string(1000, 'c'), kDefaultMaxMessageSize);
        const size_t before = HeapBytesInUse();
        ASSERT_TRUE(end.TakeBody(claim));
        EXPECT_LT(HeapBytesInUse() - before, size_t{1} << 20) << toServer;
        EXPECT_EQ(end.BodyMissing(), kDefaultMaxMessageSize - 1000);
        EXPECT_LE(end.BodyRoom(), Protocol::kDirectBodyBytes);
    }
}
} // namespace
