#pragma once

// The connection protocol shared by both ends of a message stream: the fixed
// 96-byte message header, message order, the optional keyed CRC and the phase
// machine of handshake, acknowledgment and the connected phase. The protocol
// does no input or output: its owner (the derived connection class) queues
// what it asks to send and hears of messages, errors and phases through the
// virtual operations.
//
// Header, all values little-endian:
//   0  8  magic "kelvorax"            (else status 1)
//   8  4  keyed CRC, most significant byte first; checked only when the
//         reader's key is non-zero and bytes 8..15 are not all zero (status 2)
//   12 4  zero
//   16 8  queue time (double, sender's seconds since start-up)
//   24 8  send time (double)
//   32 48 six doubles -1.0
//   80 8  index (u64, 0 for a connection's first message; else status 3)
//   88 4  type (u32 NetMsgType)
//   92 4  payload length (u32)
// The keyed CRC is the CRC-32 of zlib over the 8 key bytes (little-endian)
// followed by the payload.
//
// Payloads (XFile values):
//   client handshake: u32 version, u32 0, packed name, packed ticket,
//                     u16 OS code (1), u16 CPU code (2), 16-byte session Guid
//   server handshake: u64 hash key, u16 extension version 1, u32 mode 0,
//                     u32 mode 1 (a payload ending after the key is valid)
//   acknowledgment:   empty from the server; the client's may carry bytes,
//                     which the server delivers as a user message of type 4
//   ping request:     double, the sender's time; the response echoes it
//   status:           u8 state, u16 code, packed text
//
// Limits: the length is checked as soon as a header is complete, before any
// of its payload is kept: at most kHandshakeMessageLimit until the connection
// is connected, then the connection's maximum message size. A longer message
// fails with status 1 and the text "client N, message of L bytes exceeds the
// limit of M bytes".
//
// The server end refuses a client handshake whose name is not its own stream
// name with status 7 and the text "Stream name mismatch: client('C') vs
// server('S')"; the client's name is logged and sent back escaped
// (Core/System/PeerText.h).
//
// Threads: incoming data is parsed and dispatched on the connection's reading
// thread; WriteMessage and WriteHeader run on its writing thread (one at a
// time) and alone touch the sent index. Start runs before the reading thread starts.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Network/Stream/NetMessage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ke::network
{
class Network;
class Socket;

inline constexpr size_t kHeaderSize = 96;
// Where the header holds the message's index.
inline constexpr size_t kHeaderIndexOffset = 80;
inline constexpr uint64_t kHandshakeMessageLimit = 64 * 1024;
inline constexpr uint64_t kDefaultMaxMessageSize = 64ull * 1024 * 1024;
// How long either end waits for the other to complete the handshake (from
// the accept, or the connect, to the connected phase).
inline constexpr double kHandshakeTimeoutSeconds = 10.0;
// The default cap of a connection's queued output, at either end: twice the
// largest message. What each queued message costs beyond its bytes (the
// memory of its entry) counts too.
inline constexpr uint64_t kDefaultMaxQueuedOutput = 2 * kDefaultMaxMessageSize;
inline constexpr uint64_t kQueuedMessageCost = 256;
// What ConsumeMessages names a client end by in its error texts.
inline constexpr uint64_t kNoClientId = ~0ull;

// A client id as texts show it: the number, or "(no id yet)" for a client
// end that the handshake has not given one (kNoClientId).
inline std::string ClientIdText(uint64_t id)
{
    return id == kNoClientId ? std::string("(no id yet)") : std::to_string(id);
}

// A rate-limited warning site: logs at most once every 15 s. A site that
// a peer's messages reach, one each, would otherwise let a flood of them
// write a log line per message.
struct WarningThrottle
{
    double last = -1e9;
    bool Pass();
};

// The fields of a received header past the magic.
struct MessageHeader
{
    std::array<uint8_t, 8> crc{};
    double queueTime = 0.0;
    double sendTime = 0.0;
    uint64_t index = 0;
    uint32_t type = 0;
    uint32_t length = 0;

    // Reads the fields of a 96-byte header (the magic is not checked).
    static MessageHeader Parse(const uint8_t* bytes);
};

// The keyed CRC of a payload.
uint32_t KeyedCrc(uint64_t hashKey, const void* payload, size_t length);

class Protocol
{
public:
    enum Phase : uint32_t
    {
        Initial = 0,
        Disconnected = 1,
        New = 2,
        Handshaking = 3,
        Acknowledgment = 4,
        Connected = 5,
        Failed = 6,
    };

    virtual ~Protocol() = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Runs the phases from New unless already there.
    void Start();
    // The socket failed: reported once, then Disconnected; a second loss
    // goes to Failed.
    void ConnectionLost();

    // Parses and dispatches every complete message at the front of the
    // buffer, cutting each from it. True when it stopped for lack of bytes;
    // false at an error, whose code goes to `status` (and its detailed text,
    // if any, to TakeError).
    bool ConsumeMessages(uint16_t& status, uint64_t hashKey, std::vector<uint8_t>& buffer, uint64_t clientId);
    // What the message at the front of a buffer that ConsumeMessages left
    // still lacks (its header was checked then), 0 when no header is there:
    // a reader takes that much in one step.
    static size_t GetMissingBytes(const std::vector<uint8_t>& buffer);
    // A reader takes a long body straight into its payload rather than
    // through its buffer, so the bytes move once. TakeBody moves the front
    // message out of a buffer that ConsumeMessages left, when its body still
    // lacks at least kDirectBodyBytes (true then). BodyMissing is what the
    // taken body lacks (0 for none), BodyTail where the next bytes go and
    // BodyRoom how many may go there now; BodyReceived counts the bytes read
    // there and dispatches the whole message as ConsumeMessages would, with
    // its answer (true before that). The body's memory grows with what
    // arrives, doubling when full, to twice that at most (kDirectBodyBytes
    // at least), never to what the header claims before the bytes are
    // there: a peer that claims a large message and stops holds what it
    // sent, not what it claimed. The doublings copy the body once more at
    // most, in all.
    static constexpr size_t kDirectBodyBytes = 64 * 1024;
    bool TakeBody(std::vector<uint8_t>& buffer);
    size_t BodyMissing() const { return m_bodyHeader.length - m_bodyFilled; }
    uint8_t* BodyTail() { return reinterpret_cast<uint8_t*>(m_body.data.data()) + m_bodyFilled; }
    size_t BodyRoom() const { return m_body.data.size() - m_bodyFilled; }
    bool BodyReceived(size_t bytes, uint16_t& status, uint64_t hashKey, uint64_t clientId);
    // One read of a receive loop: into the body TakeBody took, else into
    // `buffer`, then what arrived is consumed. Returns what the read
    // returned (0: nothing came, < 0: the connection is gone); `refused`
    // tells that a message was refused, `status` why, and `filled` that more
    // may be waiting: the read took all it asked for (a shorter read emptied
    // what the kernel held, and a read that ended a body asked no more than
    // the body lacked), or it took part of a body the peer is still sending,
    // which is read again at once. A read that finds none of a body's rest
    // makes the socket's waits wake only once a good piece of it (or all of
    // it) came (SetInputWakeBytes); a read that ends the body sets them back.
    int ReadAndConsume(Network& network, Socket& socket, std::vector<uint8_t>& buffer, uint64_t hashKey,
                       uint64_t clientId, uint16_t& status, bool& refused, bool& filled);
    // Frames the payload under the next index into `out` (replacing it).
    void WriteMessage(uint32_t type, double queueTime, const XFile& payload, uint64_t hashKey,
                      std::vector<uint8_t>& out);
    // Frames only the header, so that the payload goes to the socket from
    // where it lies.
    void WriteHeader(uint32_t type, double queueTime, const XFile& payload, uint64_t hashKey,
                     std::array<uint8_t, kHeaderSize>& header);

    // A PingRequest's payload: this end's clock now, the time its answer
    // echoes; what the caller gave is dropped with a warning. The span of
    // the times sent is kept so that an answer to no request is known.
    // The thread that writes the socket.
    void StampPingRequest(XFile& payload);

    std::string TakeError();
    // The status of a Status message; empty for any other type.
    static std::optional<StatusMessage> GetClientStatusMessage(const MessageHeader& header, XFile& payload);
    NetMsgTimestamps MakeTimestamps(const MessageHeader& header);

    uint32_t GetPhase() const { return m_phase.load(); }
    const std::string& GetName() const { return m_name; }
    const Guid& GetSessionGuid() const { return m_sessionGuid; }
    const std::string& GetConnectionTicket() const { return m_connectionTicket; }
    uint64_t GetHashKey() const { return m_hashKey; }
    const uint32_t* GetServerModes() const { return m_serverModes.data(); }
    double GetPingRoundTrip() const { return m_pingRoundTrip; }
    // The largest payload accepted once connected.
    void SetMaxMessageSize(uint64_t bytes) { m_maxMessageSize = bytes; }
    uint64_t GetMaxMessageSize() const { return m_maxMessageSize; }

protected:
    Protocol(std::string name, uint32_t streamingVersion);

    // Moves to the phase and on through what EnterPhase answers.
    void DrivePhase(uint32_t phase);

    virtual uint32_t EnterPhase(uint32_t phase) = 0;
    // Handles one message; returns the phase to go to.
    virtual uint32_t OnMessage(const MessageHeader& header, XFile& payload) = 0;
    virtual void OnConnectionLost() = 0;
    virtual void OnUserMessage(uint32_t type, const NetMsgTimestamps& timestamps, XFile& payload) = 0;

    // The ping answer: sets the round trip from the time it echoes, which
    // must be one this end sent (see StampPingRequest); any other answer
    // (short, or echoing a time never sent: no ping yet, a time to come, not
    // a number) is ignored with a warning naming `end` ("Client", "Server").
    void ReadPingResponse(XFile& payload, const char* end);

private:
    // ConsumeMessages over the bytes from `start` on, advancing `start` past
    // each message dispatched.
    bool ConsumeBytes(uint16_t& status, uint64_t hashKey, const uint8_t* data, size_t size, size_t& start,
                      uint64_t clientId);
    // A whole message after its header checks: its index, its CRC, then
    // OnMessage and the phase it answers. ConsumeMessages' answer.
    bool DispatchMessage(const MessageHeader& header, XFile& payload, uint16_t& status, uint64_t hashKey,
                         uint64_t clientId);

    // The body TakeBody took (its header, its room so far) and the bytes in
    // it; the header's length is 0 while no body is taken.
    MessageHeader m_bodyHeader;
    XFile m_body;
    size_t m_bodyFilled = 0;
    // Where a read into an empty buffer goes, made with the first.
    std::unique_ptr<uint8_t[]> m_readStep;

protected:
    uint64_t m_sentIndex = 0;
    uint64_t m_receivedIndex = 0;
    std::string m_errorText;
    std::atomic<uint32_t> m_phase{Initial};
    std::string m_name;
    uint32_t m_streamingVersion = 0;
    std::string m_connectionTicket;
    Guid m_sessionGuid;
    uint64_t m_hashKey = 0;
    std::array<uint32_t, 2> m_serverModes{0xFFFFFFFFu, 0xFFFFFFFFu};
    // -1 until latched by MakeTimestamps; m_offsetsLatched says when.
    double m_queueOffset = -1.0;
    double m_sendOffset = -1.0;
    bool m_offsetsLatched = false;
    double m_pingRoundTrip = -1.0;
    // The first and the last ping time sent; -1 until a ping went out.
    std::atomic<double> m_firstPingSent{-1.0};
    std::atomic<double> m_lastPingSent{-1.0};
    uint64_t m_maxMessageSize = kDefaultMaxMessageSize;
    // The warnings about what the peer sent once connected (receiving
    // thread).
    WarningThrottle m_peerWarning;
};

// The client end; its owner sends the handshake it queues and reports what
// the server answers.
class ProtocolClient : public Protocol
{
public:
    // The codes this client sends for its operating system (as the System
    // enumeration numbers them: the system this process was built for and
    // runs on) and processor.
#if defined(_WIN32)
    static constexpr uint16_t kOsCode = 1;
#elif defined(__linux__) && !defined(__ANDROID__)
    static constexpr uint16_t kOsCode = 2;
#else
    static constexpr uint16_t kOsCode = 0;
#endif
    static constexpr uint16_t kCpuCode = 2;

    ProtocolClient(std::string name, uint32_t streamingVersion, std::string connectionTicket, Guid sessionGuid);

protected:
    uint32_t EnterPhase(uint32_t phase) override;
    uint32_t OnMessage(const MessageHeader& header, XFile& payload) override;

    virtual void OnStatusMessage(const StatusMessage& status) = 0;
    virtual void OnReadyToAcknowledge() = 0;
    virtual void OnReadyToSend() = 0;
    virtual void QueueMsg(NetMsgType type, MessagePriority priority, XFile payload) = 0;
    virtual bool IsAutoAcknowledge() = 0;

private:
    uint32_t OnHandshakeMessage(const MessageHeader& header, XFile& payload);
    uint32_t OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload);
    uint32_t OnConnectedMessage(const MessageHeader& header, XFile& payload);
    uint32_t Fail(uint16_t code);
};

// The server end; its owner answers the client's handshake and delivers its
// user messages.
class ProtocolServer : public Protocol
{
public:
    ProtocolServer(std::string name, uint32_t streamingVersion, bool serverFull, uint64_t hashKey);

    const std::string& GetClientName() const { return m_clientName; }
    void SetServerModes(uint64_t modes);

protected:
    uint32_t EnterPhase(uint32_t phase) override;
    uint32_t OnMessage(const MessageHeader& header, XFile& payload) override;

    virtual void OnError(const std::string& text, uint16_t code) = 0;
    virtual void OnWaitingForAcknowledgment() = 0;
    virtual void OnConnected() = 0;
    virtual void QueueMsg(NetMsgType type, MessagePriority priority, XFile payload,
                          std::function<void()> completion) = 0;
    virtual bool BindSession() = 0;
    // Asked when the client's handshake arrives: true refuses it with status
    // 11. By default the flag given at construction.
    virtual bool IsServerFull() { return m_serverFull; }

private:
    uint32_t OnHandshakeMessage(const MessageHeader& header, XFile& payload);
    uint32_t OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload);
    uint32_t OnConnectedMessage(const MessageHeader& header, XFile& payload);
    uint32_t Fail(uint16_t code, const std::string& text, XFile& payload);

    bool m_serverFull = false;
    std::string m_clientName;
};
} // namespace ke::network
