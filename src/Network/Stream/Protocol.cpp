/*
 * Frames messages as a fixed header plus a payload, and takes both ends of a connection from
 * handshake through acknowledgment to connected. ReadAndConsume reads socket bytes by one of three
 * routes (a step buffer, the caller's buffer, or straight into a large body), and all of them end
 * in DispatchMessage, which checks the index and checksum and calls OnMessage. OnMessage returns
 * the phase to be in next; DrivePhase stores a changed one and runs EnterPhase, where handshakes
 * and the client's automatic acknowledgment are queued. For output, WriteHeader numbers messages
 * in the order the receiver demands, so headers must be sent in the order they were made.
 */
#include "Network/Stream/Protocol.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/Clock.h"
#include "Network/Stream/Network.h"
#include "kv_t/Crc32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

namespace ke::network
{
namespace
{
// What one read takes at least, and at most for the rest of a large message.
constexpr size_t kReadStep = 16384;
constexpr size_t kMaxReadStep = 16 * 1024 * 1024;
// What a reader that found nothing of a body's rest waits for before it reads
// again (or for the rest, when less): a few of the pieces the kernel gets, so
// that it wakes a few times for a large body while the peer sends it, not for
// every piece, and not only once the peer's send is done.
constexpr size_t kBodyWakeBytes = 128 * 1024;

// An array of eight characters with no terminating zero, so sizeof gives exactly the bytes
// compared and written at the start of a header.
constexpr char kMagic[8] = {'k', 'e', 'l', 'v', 'o', 'r', 'a', 'x'};

// Copies instead of casting the pointer, since a header may lie at any alignment inside a read.
// The value keeps the machine's byte order, so both ends must share it; the checksum is the one
// field stored big-endian explicitly.
template <typename T>
T Load(const uint8_t* bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <typename T>
void Store(uint8_t* bytes, T value)
{
    std::memcpy(bytes, &value, sizeof value);
}

// The name of a value of a registered enumeration, empty when unknown.
std::string EnumName(KEType type, int64_t value)
{
    const KETypeInfo* info = KETypeTryGetInfo(type);
    if (!info)
        return {};
    const auto it = info->enumNameByValue.find(value);
    return it == info->enumNameByValue.end() ? std::string() : it->second;
}
} // namespace

// Needs a whole header at `bytes` and checks nothing: the magic and the length limit are
// ConsumeBytes's to test. Bytes 32 to 79, which WriteHeader fills with -1.0, are skipped.
MessageHeader MessageHeader::Parse(const uint8_t* bytes)
{
    MessageHeader header;
    std::memcpy(header.crc.data(), bytes + 8, 8);
    header.queueTime = Load<double>(bytes + 16);
    header.sendTime = Load<double>(bytes + 24);
    header.index = Load<uint64_t>(bytes + 80);
    header.type = Load<uint32_t>(bytes + 88);
    header.length = Load<uint32_t>(bytes + 92);
    return header;
}

// Feeds the key's eight bytes into the checksum ahead of the payload, so the same payload gives
// different results under different keys. An empty payload still yields the checksum of the key
// alone.
uint32_t KeyedCrc(uint64_t hashKey, const void* payload, size_t length)
{
    uint32_t crc = 0;
    uint8_t key[8];
    Store(key, hashKey);
    kvCrc32Update(&crc, key, sizeof key);
    kvCrc32Update(&crc, payload, length);
    return crc;
}

// Lets one warning through per 15 seconds: after a pass at 100.0 a call at 114.9 is refused and
// one at 115.0 passes. A refused call leaves `last` alone, so steady calls cannot hold the warning
// back forever. Users of the same throttle share its interval.
bool WarningThrottle::Pass()
{
    const double now = SecondsSinceStartup();
    if (now - last < 15.0)
        return false;
    last = now;
    return true;
}

// --- Protocol ---------------------------------------------------------------

Protocol::Protocol(std::string name, uint32_t streamingVersion)
    : m_name(std::move(name)), m_streamingVersion(streamingVersion)
{
}

void Protocol::Start()
{
    if (m_phase.load() != New)
        DrivePhase(New);
}

// EnterPhase returns the phase to go on to, or the same one to stay and wait for a message. A
// client driven to New queues its handshake, gets Handshaking back, stores it, and stops because
// entering Handshaking returns Handshaking. The phase is stored before EnterPhase runs, so
// callbacks made from there already see the new one.
void Protocol::DrivePhase(uint32_t phase)
{
    m_phase.store(phase);
    for (uint32_t next = EnterPhase(phase); next != m_phase.load(); next = EnterPhase(next))
        m_phase.store(next);
}

void Protocol::ConnectionLost()
{
    if (m_phase.load() == Disconnected)
    {
        KE_LOG_ERROR("Protocol '{}': lost connection when already in the disconnected state", m_name);
        DrivePhase(Failed);
        return;
    }
    // Runs while m_phase still holds the phase in which the connection was lost; Disconnected is
    // stored after it.
    OnConnectionLost();
    DrivePhase(Disconnected);
}

bool Protocol::ConsumeMessages(uint16_t& status, uint64_t hashKey, std::vector<uint8_t>& buffer, uint64_t clientId)
{
    size_t start = 0;
    // Cuts what was dispatched from the front in one move, however the loop
    // ends.
    struct Trim
    {
        std::vector<uint8_t>& buffer;
        size_t& start;
        ~Trim() { buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start)); }
    } trim{buffer, start};
    // ConsumeBytes reads through a raw pointer into the buffer, so nothing may resize the buffer
    // until it returns. `trim` cuts it after that, when the result is already fixed.
    return ConsumeBytes(status, hashKey, buffer.data(), buffer.size(), start, clientId);
}

// Dispatches whole messages from `start` on and moves `start` past each. True means that more
// bytes are needed, false that the stream is refused, with the reason in `status`: 1 for a bad
// magic or an oversized message, 2 for a wrong checksum, 3 for a wrong index.
bool Protocol::ConsumeBytes(uint16_t& status, uint64_t hashKey, const uint8_t* data, size_t size, size_t& start,
                            uint64_t clientId)
{
    for (;;)
    {
        const size_t available = size - start;
        if (available < kHeaderSize)
            return true;
        const uint8_t* bytes = data + start;
        if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        {
            status = 1;
            return false;
        }
        const MessageHeader header = MessageHeader::Parse(bytes);
        // Worked out again for each message, because the one just dispatched may have moved the
        // phase to Connected, and a larger message may follow it in the same bytes.
        const uint64_t limit = m_phase.load() < Connected ? std::min(kHandshakeMessageLimit, m_maxMessageSize)
                                                          : m_maxMessageSize;
        // Tested on the header alone, before the payload is waited for, so no memory is set aside
        // for a length over the limit.
        if (header.length > limit)
        {
            m_errorText = fmt::format("client {}, message of {} bytes exceeds the limit of {} bytes",
                                      ClientIdText(clientId), header.length, limit);
            KE_LOG_ERROR("{}", m_errorText);
            status = 1;
            return false;
        }
        // `start` stays at this message's header. What is left over then begins with a header
        // whose magic and length have passed, which TakeBody and GetMissingBytes rely on when they
        // parse it again.
        if (available < kHeaderSize + header.length)
            return true;

        XFile payload(bytes + kHeaderSize, header.length);
        // Advanced before dispatch, so a message that DispatchMessage refuses is cut from the
        // buffer too.
        start += kHeaderSize + header.length;
        if (!DispatchMessage(header, payload, status, hashKey, clientId))
            return false;
    }
}

bool Protocol::DispatchMessage(const MessageHeader& header, XFile& payload, uint16_t& status, uint64_t hashKey,
                               uint64_t clientId)
{
    // Indexes must run without gaps or repeats, counting from this end's own m_receivedIndex. The
    // count moves on before the checksum test, so a message failing that has still used its index.
    if (header.index != m_receivedIndex)
    {
        m_errorText = fmt::format("client {}, out of order message, expected {}, received {}",
                                  ClientIdText(clientId), m_receivedIndex, header.index);
        KE_LOG_CRITICAL("{}", m_errorText);
        status = 3;
        return false;
    }
    ++m_receivedIndex;

    // WriteHeader leaves the field zero when it has no key, so a field of zeros counts as no
    // checksum. Of the eight bytes the first four are compared; WriteHeader leaves the other four
    // zero.
    const bool hasCrc = std::any_of(header.crc.begin(), header.crc.end(), [](uint8_t b) { return b != 0; });
    if (hashKey != 0 && hasCrc)
    {
        const uint32_t crc = KeyedCrc(hashKey, payload.data.data(), payload.data.size());
        uint8_t expected[4];
        kvStoreBigEndian32(&crc, expected);
        if (std::memcmp(expected, header.crc.data(), 4) != 0)
        {
            status = 2;
            return false;
        }
    }
    const uint32_t next = OnMessage(header, payload);
    // An unchanged phase is not entered again; otherwise each message in Connected would repeat
    // the connected callback.
    if (next != m_phase.load())
        DrivePhase(next);
    // True tells that the message passed the checks, not that the phase is a good one: OnMessage
    // may have led to Failed. Later messages are then still counted and checked, but OnMessage
    // drops them.
    return true;
}

// Switches to reading straight into m_body when the buffer ends in a message that still lacks at
// least kDirectBodyBytes. The buffer must hold just that one message, since everything after its
// header is taken as body. It is left empty and stays so until the body is complete.
bool Protocol::TakeBody(std::vector<uint8_t>& buffer)
{
    if (BodyMissing() > 0 || GetMissingBytes(buffer) < kDirectBodyBytes)
        return false;
    m_bodyHeader = MessageHeader::Parse(buffer.data());
    m_bodyFilled = buffer.size() - kHeaderSize;
    // Room follows what has really arrived, not what the header claims: with 3 MiB here of a 100
    // MiB message it is 6 MiB, or kDirectBodyBytes if that is more. It always exceeds
    // m_bodyFilled, so the next read has somewhere to go.
    m_body.ResizeForOverwrite(std::min<size_t>(m_bodyHeader.length, std::max(kDirectBodyBytes, 2 * m_bodyFilled)));
    std::memcpy(m_body.data.data(), buffer.data() + kHeaderSize, m_bodyFilled);
    buffer.clear();
    return true;
}

// Makes one read and dispatches what it completed, returning the read's result: 0 when nothing
// waits, negative on error or end of stream. `refused` tells that the stream broke a rule, with
// `status` set. `filled` tells that another read is likely to find more at once.
int Protocol::ReadAndConsume(Network& network, Socket& socket, std::vector<uint8_t>& buffer, uint64_t hashKey,
                             uint64_t clientId, uint16_t& status, bool& refused, bool& filled)
{
    refused = false;
    // TakeBody comes first, as it may start a body from the buffer; when one is already under way
    // it returns false and the second test keeps the body route.
    const bool toBody = TakeBody(buffer) || BodyMissing() > 0;
    int got = 0;
    size_t asked = 0;
    // A read that ends a body took no more than the body lacked: that says
    // nothing of what follows it, which the next wait finds at once, with no
    // read that comes back empty. A read that took part of a body's rest
    // found the peer still sending it: the next read follows at once, so
    // that the body is copied out while it comes in rather than after.
    bool endsBody = false;
    bool bodyArriving = false;
    if (toBody)
    {
        // Bounded by the room, which never reaches past the message's end, so bytes of the next
        // message stay in the socket. The wake-up level below derives from this value and so
        // cannot ask for more than the body lacks. The read that ends a body gets all it asked
        // for, which puts the level back to 1 before the next header is awaited.
        asked = std::min(BodyRoom(), kMaxReadStep);
        endsBody = asked == BodyMissing();
        got = network.Read(socket, BodyTail(), asked);
        bodyArriving = got > 0 && static_cast<size_t>(got) < asked;
        // Only a read that found nothing waits, and then for a good piece of
        // the rest; the wake-up level stays as it is while reads find bytes.
        if (got == 0)
            network.SetInputWakeBytes(socket, std::min(asked, kBodyWakeBytes));
        else if (static_cast<size_t>(got) == asked)
            network.SetInputWakeBytes(socket, 1);
    }
    else if (buffer.empty())
    {
        // Whole messages are taken from the read's own bytes; the buffer
        // gets only what the read left of the last, as ConsumeMessages would
        // have left it.
        if (!m_readStep)
            m_readStep = std::make_unique<uint8_t[]>(kReadStep);
        asked = kReadStep;
        got = network.Read(socket, m_readStep.get(), asked);
        // A full step suggests that more is waiting; a read of 9000 bytes out of 16384 emptied the
        // socket for now.
        filled = got > 0 && static_cast<size_t>(got) == asked;
        if (got <= 0)
            return got;
        size_t used = 0;
        refused = !ConsumeBytes(status, hashKey, m_readStep.get(), static_cast<size_t>(got), used, clientId);
        // Keeps the incomplete tail, if any, so the next call takes the buffer route or, for a
        // large message, the body route. The step buffer can be reused at once, because
        // ConsumeBytes copies each payload.
        buffer.insert(buffer.end(), m_readStep.get() + used, m_readStep.get() + got);
        return got;
    }
    else
    {
        const size_t used = buffer.size();
        // An incomplete header gives 0 missing bytes and so a step of 16384. A short rest is
        // rounded up the same way, which lets the read bring in following messages as well.
        asked = std::clamp(GetMissingBytes(buffer), kReadStep, kMaxReadStep);
        buffer.resize(used + asked);
        got = network.Read(socket, buffer.data() + used, asked);
        // Drops the part of the grown buffer that the read did not fill; on a negative result it
        // returns to its former size, with the earlier bytes kept.
        buffer.resize(used + static_cast<size_t>(std::max(got, 0)));
    }
    filled = (got > 0 && static_cast<size_t>(got) == asked && !endsBody) || bodyArriving;
    if (got > 0)
        refused = !(toBody ? BodyReceived(static_cast<size_t>(got), status, hashKey, clientId)
                           : ConsumeMessages(status, hashKey, buffer, clientId));
    return got;
}

// Counts bytes that already lie in m_body, and dispatches once the last is in. Until then it
// returns true, since nothing can be refused before the checksum covers the whole payload.
bool Protocol::BodyReceived(size_t bytes, uint16_t& status, uint64_t hashKey, uint64_t clientId)
{
    m_bodyFilled += bytes;
    if (BodyMissing() > 0)
    {
        // Full room doubles, up to the message's length.
        if (BodyRoom() == 0)
            m_body.Resize(std::min<size_t>(m_bodyHeader.length, 2 * m_body.data.size()));
        return true;
    }
    // The body state is cleared before dispatch, so that no body appears to be under way while the
    // message is handled or after it is refused. The room never grew past the message's length, so
    // the payload moved out has exactly that size.
    XFile payload = std::move(m_body);
    m_body = XFile();
    m_bodyFilled = 0;
    const MessageHeader header = std::exchange(m_bodyHeader, MessageHeader());
    return DispatchMessage(header, payload, status, hashKey, clientId);
}

// Expects a buffer with less than one whole message, as ConsumeBytes leaves it; with more, the
// unsigned subtraction would wrap. Without a full header the length is unknown and the answer is
// 0.
size_t Protocol::GetMissingBytes(const std::vector<uint8_t>& buffer)
{
    if (buffer.size() < kHeaderSize)
        return 0;
    return kHeaderSize + MessageHeader::Parse(buffer.data()).length - buffer.size();
}

// Replaces the contents of `out` with header and payload in one run. It uses up a message index,
// so the result must be sent, and in turn.
void Protocol::WriteMessage(uint32_t type, double queueTime, const XFile& payload, uint64_t hashKey,
                            std::vector<uint8_t>& out)
{
    std::array<uint8_t, kHeaderSize> header;
    WriteHeader(type, queueTime, payload, hashKey, header);
    const size_t length = payload.data.size();
    out.resize(kHeaderSize + length);
    std::memcpy(out.data(), header.data(), kHeaderSize);
    if (length > 0)
        std::memcpy(out.data() + kHeaderSize, payload.data.data(), length);
}

void Protocol::WriteHeader(uint32_t type, double queueTime, const XFile& payload, uint64_t hashKey,
                           std::array<uint8_t, kHeaderSize>& out)
{
    // Taken once per header: one that is made but not sent leaves a gap, and the receiver's
    // DispatchMessage refuses the next message with status 3.
    const uint64_t index = m_sentIndex++;
    const size_t length = payload.data.size();
    // Clears the checksum field too, which must read as zero when there is no key and in its last
    // four bytes when there is one.
    out.fill(0);
    uint8_t* header = out.data();
    std::memcpy(header, kMagic, sizeof kMagic);
    if (hashKey != 0)
    {
        const uint32_t crc = KeyedCrc(hashKey, payload.data.data(), length);
        kvStoreBigEndian32(&crc, header + 8);
    }
    Store(header + 16, queueTime);
    // The time the header is built, while queueTime comes from the caller; the receiver derives
    // two separate delays from them.
    Store(header + 24, SecondsSinceStartup());
    for (int i = 0; i < 6; ++i)
        Store(header + 32 + 8 * i, -1.0);
    Store(header + 80, index);
    Store(header + 88, type);
    Store(header + 92, static_cast<uint32_t>(length));
}

// Hands over the text and leaves it empty, so an error is reported once. A bad magic or a wrong
// checksum sets just the status and adds no text.
std::string Protocol::TakeError()
{
    return std::exchange(m_errorText, std::string());
}

// Null for any other message type; callers that dereference the result at once have tested the
// type before. A payload that cannot be read becomes a local status with code 5 and state 0, which
// the client's handshake treats as failure.
std::optional<StatusMessage> Protocol::GetClientStatusMessage(const MessageHeader& header, XFile& payload)
{
    if (header.type != static_cast<uint32_t>(NetMsgType::Status))
        return std::nullopt;
    StatusMessage status;
    try
    {
        status.state = payload.ReadUInt8();
        status.code = payload.ReadUInt16();
        payload.ReadPackedString(status.text);
    }
    catch (const std::runtime_error&)
    {
        return StatusMessage{0, 0, 5, GetStatusMessageText(5)};
    }
    status.fromPeer = 1;
    if (payload.Remaining() > 0)
        KE_LOG_WARN("discarding unexpected status message data ({} bytes)", payload.Remaining());
    return status;
}

// Delays are relative to the first message, since the two clocks have different origins. If that
// one was queued at 100 and arrives at 40, the offset is -60 and its delay 0; a later one queued
// at 110 and arriving at 50.2 has a delay of 0.2.
NetMsgTimestamps Protocol::MakeTimestamps(const MessageHeader& header)
{
    const double now = SecondsSinceStartup();
    // The offsets are latched once, from the first message whose times are
    // numbers: they are negative whenever the peer has been up longer than
    // this end, so their sign cannot tell whether they were latched, and a
    // peer's NaN would stay in every delay after it.
    if (!m_offsetsLatched && std::isfinite(header.queueTime) && std::isfinite(header.sendTime))
    {
        m_offsetsLatched = true;
        m_queueOffset = now - header.queueTime;
        m_sendOffset = now - header.sendTime;
    }
    NetMsgTimestamps stamps;
    stamps.queueTime = header.queueTime;
    stamps.sendTime = header.sendTime;
    stamps.receiveTime = now;
    stamps.queueOffset = m_queueOffset;
    stamps.sendOffset = m_sendOffset;
    stamps.queueDelay = now - header.queueTime - m_queueOffset;
    stamps.sendDelay = now - header.sendTime - m_sendOffset;
    stamps.roundTrip = m_pingRoundTrip;
    return stamps;
}

void Protocol::StampPingRequest(XFile& payload)
{
    if (!payload.data.empty())
    {
        KE_LOG_WARN("unexpected PingRequest data, discarded");
        payload.Clear();
    }
    const double now = SecondsSinceStartup();
    payload.WriteDouble(now);
    double first = -1.0;
    // Succeeds just for the first request, while the value is still -1.0; later calls leave it as
    // it is.
    m_firstPingSent.compare_exchange_strong(first, now);
    double last = m_lastPingSent.load();
    // Raises the last sent time but never lowers it, even when threads stamp at once: if 5.1 is
    // stored first, the thread with 5.0 leaves it. A failed exchange reloads `last`, so the
    // comparison is made afresh.
    while (last < now && !m_lastPingSent.compare_exchange_weak(last, now))
    {
    }
}

void Protocol::ReadPingResponse(XFile& payload, const char* end)
{
    // Tested first so that ReadDouble has its eight bytes; a malformed answer costs a warning at
    // most and leaves the former round trip in place.
    if (payload.Remaining() < sizeof(double))
    {
        if (m_peerWarning.Pass())
            KE_LOG_WARN("{} '{}': malformed PingResponse, ignored", end, m_name);
        return;
    }
    // A time outside what was sent (NaN is outside every span) answers no
    // request of this end: a round trip made of it would be made up.
    const double sent = payload.ReadDouble();
    const double first = m_firstPingSent.load();
    if (first < 0.0 || !(sent >= first && sent <= m_lastPingSent.load()))
    {
        if (m_peerWarning.Pass())
            KE_LOG_WARN("{} '{}': PingResponse to no PingRequest sent, ignored", end, m_name);
        return;
    }
    // Both times come from this end's clock, since the peer sends the request's payload back
    // unchanged, so no offset is needed: sent at 12.00 and answered at 12.03 gives 0.03.
    m_pingRoundTrip = SecondsSinceStartup() - sent;
}

// --- ProtocolClient ---------------------------------------------------------

ProtocolClient::ProtocolClient(std::string name, uint32_t streamingVersion, std::string connectionTicket,
                               Guid sessionGuid)
    : Protocol(std::move(name), streamingVersion)
{
    m_connectionTicket = std::move(connectionTicket);
    m_sessionGuid = sessionGuid;
}

uint32_t ProtocolClient::EnterPhase(uint32_t phase)
{
    switch (phase)
    {
    // The fields must be written in the order in which the server's OnHandshakeMessage reads them;
    // the server reads the second number, the 0, and ignores it.
    case New:
    {
        KE_LOG_DEBUG("Client '{}': enter New", m_name);
        XFile handshake;
        handshake.WriteUInt32(m_streamingVersion);
        handshake.WriteUInt32(0);
        handshake.WritePackedString(m_name);
        handshake.WritePackedString(m_connectionTicket);
        handshake.WriteUInt16(kOsCode);
        handshake.WriteUInt16(kCpuCode);
        m_sessionGuid.SaveXFile(handshake.data);
        QueueMsg(NetMsgType::Handshake, MessagePriority::Protocol, std::move(handshake));
        return Handshaking;
    }
    case Acknowledgment:
        KE_LOG_DEBUG("Client '{}': enter Acknowledgment", m_name);
        // Without automatic acknowledgment the client stays in this phase until a derived class
        // has sent the message itself. Either way Connected comes with the server's reply, not
        // with the sending.
        if (IsAutoAcknowledge())
            QueueMsg(NetMsgType::Acknowledgment, MessagePriority::Protocol, XFile());
        else
            OnReadyToAcknowledge();
        return Acknowledgment;
    case Connected:
        KE_LOG_DEBUG("Client '{}': enter Connected", m_name);
        OnReadyToSend();
        return Connected;
    default: return phase;
    }
}

// Reports the failure, but changes no phase itself: the caller must return the result for
// DrivePhase to enter Failed.
uint32_t ProtocolClient::Fail(uint16_t code)
{
    OnStatusMessage({0, 0, code, GetStatusMessageText(code)});
    return Failed;
}

uint32_t ProtocolClient::OnMessage(const MessageHeader& header, XFile& payload)
{
    switch (m_phase.load())
    {
    case Handshaking: return OnHandshakeMessage(header, payload);
    case Acknowledgment: return OnAcknowledgmentMessage(header, payload);
    case Connected: return OnConnectedMessage(header, payload);
    case Failed: return Failed;
    default: OnStatusMessage({0, 0, 0, "default state error"}); return Failed;
    }
}

uint32_t ProtocolClient::OnHandshakeMessage(const MessageHeader& header, XFile& payload)
{
    KE_LOG_DEBUG("Client '{}': handshake message", m_name);
    switch (static_cast<NetMsgType>(header.type))
    {
    case NetMsgType::Handshake:
        try
        {
            m_hashKey = payload.ReadUInt64();
            // The key alone is a complete answer. The modes are read when a number of at least 1
            // follows, which is what ProtocolServer sends.
            if (payload.Remaining() > 0 && payload.ReadUInt16() >= 1)
            {
                const uint32_t first = payload.ReadUInt32();
                m_serverModes = {first, payload.ReadUInt32()};
            }
            return Acknowledgment;
        }
        catch (const std::exception& error)
        {
            KE_LOG_ERROR("network data exception: {}", error.what());
        }
        return Fail(7);
    case NetMsgType::Status:
    {
        // A status may stand in for the handshake: state 1 goes on to acknowledgment without a key
        // being read here, any other state ends in Failed.
        const StatusMessage status = *GetClientStatusMessage(header, payload);
        OnStatusMessage(status);
        payload.Clear();
        return status.state == 1 ? Acknowledgment : Failed;
    }
    default: payload.Clear(); return Fail(6);
    }
}

uint32_t ProtocolClient::OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload)
{
    KE_LOG_DEBUG("Client '{}': acknowledgment message", m_name);
    // Nothing else is accepted here, not even a Status, so the server's acknowledgment has to be
    // the first message after its handshake.
    if (header.type != static_cast<uint32_t>(NetMsgType::Acknowledgment))
        return Fail(8);
    if (!payload.data.empty())
        KE_LOG_WARN("Client: received unexpected acknowledgment data, discarded");
    return Connected;
}

uint32_t ProtocolClient::OnConnectedMessage(const MessageHeader& header, XFile& payload)
{
    switch (static_cast<NetMsgType>(header.type))
    {
    case NetMsgType::Handshake:
    case NetMsgType::Acknowledgment: return Fail(9);
    case NetMsgType::Status: OnStatusMessage(*GetClientStatusMessage(header, payload)); break;
    case NetMsgType::PingRequest:
        // The payload goes back as it came, because it holds the requester's own send time.
        QueueMsg(NetMsgType::PingResponse, MessagePriority::Protocol, std::move(payload));
        break;
    case NetMsgType::PingResponse:
        ReadPingResponse(payload, "Client");
        break;
    default: OnUserMessage(header.type, MakeTimestamps(header), payload); break;
    }
    return Connected;
}

// --- ProtocolServer ---------------------------------------------------------

ProtocolServer::ProtocolServer(std::string name, uint32_t streamingVersion, bool serverFull, uint64_t hashKey)
    : Protocol(std::move(name), streamingVersion), m_serverFull(serverFull)
{
    m_hashKey = hashKey;
}

// Splits the value into its low and high halves: 0x0000000500000003 becomes {3, 5}. It must be set
// before Handshaking is entered, where the modes are sent to the client.
void ProtocolServer::SetServerModes(uint64_t modes)
{
    m_serverModes = {static_cast<uint32_t>(modes), static_cast<uint32_t>(modes >> 32)};
}

uint32_t ProtocolServer::EnterPhase(uint32_t phase)
{
    switch (phase)
    {
    // Entered after a client's handshake was accepted. It queues the answer and passes straight on
    // to Acknowledgment, so the server does not wait in this phase and OnMessage has no case for
    // it.
    case Handshaking:
    {
        KE_LOG_DEBUG("Server '{}': enter Handshaking", m_name);
        XFile handshake;
        handshake.WriteUInt64(m_hashKey);
        handshake.WriteUInt16(1);
        handshake.WriteUInt32(m_serverModes[0]);
        handshake.WriteUInt32(m_serverModes[1]);
        QueueMsg(NetMsgType::Handshake, MessagePriority::Protocol, std::move(handshake), nullptr);
        return Acknowledgment;
    }
    case Acknowledgment:
        KE_LOG_DEBUG("Server '{}': enter Acknowledgment", m_name);
        OnWaitingForAcknowledgment();
        return Acknowledgment;
    case Connected:
        KE_LOG_DEBUG("Server '{}': enter Connected", m_name);
        OnConnected();
        return Connected;
    default: return phase;
    }
}

uint32_t ProtocolServer::OnMessage(const MessageHeader& header, XFile& payload)
{
    switch (m_phase.load())
    {
    case New: return OnHandshakeMessage(header, payload);
    case Acknowledgment: return OnAcknowledgmentMessage(header, payload);
    case Connected: return OnConnectedMessage(header, payload);
    case Failed: return Failed;
    default: OnError(std::string(), 0); return Failed;
    }
}

uint32_t ProtocolServer::Fail(uint16_t code, const std::string& text, XFile& payload)
{
    payload.Clear();
    OnError(text, code);
    return Failed;
}

uint32_t ProtocolServer::OnHandshakeMessage(const MessageHeader& header, XFile& payload)
{
    KE_LOG_DEBUG("Server '{}': handshake message", m_name);
    if (header.type != static_cast<uint32_t>(NetMsgType::Handshake))
        return Fail(6, GetStatusMessageText(6), payload);
    if (IsServerFull())
        return Fail(11, GetStatusMessageText(11), payload);
    uint16_t os = 0;
    uint16_t cpu = 0;
    try
    {
        const uint32_t version = payload.ReadUInt32();
        payload.ReadUInt32();
        // Compared before the rest is read, so that a client of another version gets the mismatch
        // text rather than an error from fields laid out differently.
        if (version != m_streamingVersion)
            return Fail(4,
                        "Streaming version mismatch: " +
                            fmt::format("client({}) vs server({})", version, m_streamingVersion),
                        payload);
        payload.ReadPackedString(m_clientName);
        payload.ReadPackedString(m_connectionTicket);
        os = payload.ReadUInt16();
        cpu = payload.ReadUInt16();
        m_sessionGuid.LoadXFile(payload);
    }
    catch (const std::runtime_error&)
    {
        return Fail(7, GetStatusMessageText(7), payload);
    }
    // The name is the first text a peer gets into the log, before anything
    // about it is known.
    const std::string name = EscapePeerText(m_clientName);
    KE_LOG_INFO("handshake with client: '{}', OS: {}, CPU: {}, session: {}", name, EnumName(CoreTypeId::System, os),
                EnumName(CoreTypeId::CpuArch, cpu), m_sessionGuid.ToHexString());
    // Compares the name as received; the escaped form serves just for the log and the error text.
    if (m_clientName != m_name)
        return Fail(7, fmt::format("Stream name mismatch: client('{}') vs server('{}')", name, m_name), payload);
    // Comes last, when the ticket and session have been read and the version and name agree, so a
    // handshake refused earlier binds nothing.
    if (!BindSession())
        return Fail(13, GetStatusMessageText(13), payload);
    if (payload.Remaining() > 0)
        KE_LOG_WARN("discarding unexpected handshake data ({} bytes)", payload.Remaining());
    return Handshaking;
}

uint32_t ProtocolServer::OnAcknowledgmentMessage(const MessageHeader& header, XFile& payload)
{
    KE_LOG_DEBUG("Server '{}': acknowledgment message", m_name);
    if (header.type != static_cast<uint32_t>(NetMsgType::Acknowledgment))
        return Fail(8, GetStatusMessageText(8), payload);
    // Data sent along with the acknowledgment is delivered while the phase is still
    // Acknowledgment, so OnUserMessage can run before OnConnected.
    if (!payload.data.empty())
        OnUserMessage(header.type, MakeTimestamps(header), payload);
    // Queued before the return leads to OnConnected, because the client fails with code 8 if any
    // other message arrives first.
    QueueMsg(NetMsgType::Acknowledgment, MessagePriority::Protocol, XFile(), nullptr);
    return Connected;
}

uint32_t ProtocolServer::OnConnectedMessage(const MessageHeader& header, XFile& payload)
{
    switch (static_cast<NetMsgType>(header.type))
    {
    case NetMsgType::Handshake: return Fail(9, GetStatusMessageText(9), payload);
    // A repeated acknowledgment is dropped with a throttled warning and the connection stays up,
    // whereas the client treats one in this phase as failure.
    case NetMsgType::Acknowledgment:
        if (m_peerWarning.Pass())
            KE_LOG_WARN("Server: unexpected Acknowledgment message type, discarded, did you send Acknowledgment "
                        "message from auto acknowledgment client?");
        break;
    case NetMsgType::PingRequest:
        QueueMsg(NetMsgType::PingResponse, MessagePriority::Protocol, std::move(payload), nullptr);
        break;
    case NetMsgType::PingResponse:
        ReadPingResponse(payload, "Server");
        break;
    // Status has no case of its own on this side, so it reaches OnUserMessage like any user type.
    default: OnUserMessage(header.type, MakeTimestamps(header), payload); break;
    }
    return Connected;
}
} // namespace ke::network
