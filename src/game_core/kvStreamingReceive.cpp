/*
 * Takes messages off the network for both ends of the stream and hands the accepted binary ones to
 * the message loader. On the server, a block must pass checks on size, type and size hint; a
 * rejected one is counted and its sender noted, and ApplyOffences later turns those notes into
 * disconnect flags on the client records. On the client, stream states are posted to a dispatcher,
 * and acknowledging a connection hands over the callback that feeds the receive path. Receive
 * counters, drop counts and loader calls run under the streaming mutex, while the client stream
 * and dispatcher have a mutex of their own.
 */
#include "game_core/kvStreaming.h"

#include "Core/File/XFile.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/IKvServer.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <string>
#include <utility>

namespace ke::kvstreaming
{
namespace
{
// Compressed types change parity along the numbering: they are even from RA_COMPR_DATA to
// RA_UNMARK_NOSURF_COMPR_LIST and odd from RA_ACTION_COMPR_LIST to REND_ENTITY_DYNAMICS_PT_COMPR.
// A single type inserted into either range would flip the answer for those after it.
bool IsCompressedType(int16_t type)
{
    if (type == 6 || type == PLAYER_LOD_PRIORITY_BUBBLE_COMPR)
        return true;
    if (type >= RA_COMPR_DATA && type <= RA_UNMARK_NOSURF_COMPR_LIST)
        return type % 2 == 0;
    if (type >= RA_ACTION_COMPR_LIST && type <= REND_ENTITY_DYNAMICS_PT_COMPR)
        return type % 2 == 1;
    return false;
}

// What a server takes from its clients.
bool ServerTakesType(int16_t type)
{
    // Every number between the two ends passes, so a type added inside this range is accepted from
    // clients without further change.
    return (type >= CAMERA_INFO && type <= PLAYER_LOD_PRIORITY_BUBBLE_COMPR) || type == REND_ENTITY_TRANSF ||
           type == REND_ENTITY_TRANSF_COMPR;
}

void ToNetTimes(const NetMsgTimestamps& times, double out[8])
{
    // The bytewise copy keeps the order of the struct's fields. Without the assert, a field added
    // to the struct would make the copy run past the eight doubles.
    static_assert(sizeof(NetMsgTimestamps) == 8 * sizeof(double));
    std::memcpy(out, &times, sizeof(NetMsgTimestamps));
}

void CountClientReceive(uint64_t size)
{
    static const std::string names[] = {"KvClient/Messages Recv", "KvClient/Messages Recv per Sec",
                                        "KvClient/Data Size Recv", "KvClient/Data Size Recv per Sec",
                                        "KvClient/Data Size Recv per Sec * 8", "KvClient/Recv Msg Size"};
    KELog& log = KELog::Get();
    // A float holds whole byte counts exactly up to 16777216, so larger messages enter the
    // statistics rounded.
    const auto s = static_cast<float>(size);
    log.AddValue(names[0], 1.0f);
    log.AddCounter(names[1], 1.0f);
    log.AddValue(names[2], s);
    log.AddCounter(names[3], s);
    log.AddCounter(names[4], s * 8.0f);
    log.SetPeriodValue(names[5], s);
}
} // namespace

// The counter is a reference into m_drops and goes up on each call, while the warning is held to
// one a second across all senders and reasons. A drop 0.2 s after a warning is silent, but the
// next warning's totals include it. A negative m_lastDropReport means nothing was reported yet.
void _KvStreaming::ReportDrop(uint64_t& counter, const char* what, int64_t sender)
{
    ++counter;
    const int64_t now = StreamingClock::Get().NowUs();
    if (m_lastDropReport >= 0 && now - m_lastDropReport < 1000000)
        return;
    m_lastDropReport = now;
    KE_LOG_WARN("_KvStreaming: dropped a message from sender {}: {} (dropped so far: {} short, {} wrong length, {} bad "
                "type, {} refused type, {} bad size hint, {} text, {} bad camera)",
                sender, what, m_drops.shortBlocks, m_drops.wrongLength, m_drops.badType, m_drops.refusedType,
                m_drops.badHint, m_drops.textMessages, m_drops.badCamera);
}

// Keeps the first reason for each client and ignores later ones until ApplyOffences empties the
// list. The cap bounds the list however many different ids offend; beyond it an offence is not
// noted, though its drop is still counted.
void _KvStreaming::NoteOffence(uint64_t clientId, const char* reason)
{
    for (const auto& offence : m_offences)
        if (offence.first == clientId)
            return;
    if (m_offences.size() < 2 * kMaxClients)
        m_offences.emplace_back(clientId, reason);
}

void _KvStreaming::ApplyOffences()
{
    // An offence whose client has no record in use is discarded with the rest when the list is
    // cleared.
    for (const auto& [clientId, reason] : m_offences)
    {
        for (ClientRecord& rec : m_clients)
        {
            if (rec.clientId != clientId || !rec.InUse())
                continue;
            rec.disconnect = true;
            // A reason already set, by an earlier offence or elsewhere, is kept.
            if (rec.disconnectReason.empty())
                rec.disconnectReason = reason;
        }
    }
    m_offences.clear();
}

void _KvStreaming::SetUpServer(network::IKvServer* server, uint64_t loaderMegs)
{
    EnsureContexts();
    {
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        // Multiplying before dividing means the only rounding is the final one, down to whole
        // chunks.
        m_loader.ReserveChunks(loaderMegs * 1048576 / MessageLoader::kChunkBytes);
    }
    m_serverStream = server;
}

void _KvStreaming::OnServerMessage(uint64_t clientId, NetMsgType kind, const NetMsgTimestamps& times, XFile& message)
{
    // Binary messages leave before the guard below because OnServerBinMessage locks the same mutex
    // itself, and a std::mutex must not be locked twice by one thread.
    if (static_cast<uint32_t>(kind) == 2)
    {
        double netTimes[8];
        ToNetTimes(times, netTimes);
        OnServerBinMessage(clientId, reinterpret_cast<const uint8_t*>(message.data.data()), message.data.size(),
                           netTimes);
        return;
    }
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    if (static_cast<uint32_t>(kind) == 1)
    {
        // A client's debug text is counted and dropped unread, a normal
        // message and no offence, so it raises no warning; only the loader's
        // notice is acted on.
        ++m_drops.textMessages;
        const std::string_view text(message.data.data(), message.data.size());
        if (text.starts_with(kLoaderFullText))
            NoteFullLoader(clientId);
    }
    else
        KE_LOG_ERROR("unexpected message type {}", static_cast<uint32_t>(kind));
}

void _KvStreaming::OnServerBinMessage(uint64_t clientId, const uint8_t* bytes, uint64_t size,
                                      const double netTimes[8])
{
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    const auto sender = static_cast<int64_t>(clientId);
    const BlockVerdict verdict = CheckReceivedBlock(bytes, size);
    if (verdict != BlockVerdict::Accepted)
    {
        // A verdict other than the two named here counts as a bad type, so a newly added verdict
        // would land there too.
        uint64_t& counter = verdict == BlockVerdict::TooShort      ? m_drops.shortBlocks
                            : verdict == BlockVerdict::WrongLength ? m_drops.wrongLength
                                                                   : m_drops.badType;
        ReportDrop(counter, BlockVerdictText(verdict), sender);
        NoteOffence(clientId, BlockVerdictText(verdict));
        return;
    }
    MessageHeader header;
    // Copied out rather than cast, since the network buffer need not be aligned for the header. It
    // is read only after the block check has accepted the bytes.
    std::memcpy(&header, bytes, sizeof header);
    if (!ServerTakesType(header.type))
    {
        ReportDrop(m_drops.refusedType, "a message type clients do not send", sender);
        std::string reason("a client sent message type ");
        reason.append(MessageTypeName(header.type)).append(" (").append(std::to_string(header.type)).append(")");
        NoteOffence(clientId, reason.c_str());
        return;
    }
    // The hint is the sender's claim of the unpacked size, so it is tested before the message is
    // stored. Plain messages skip the test.
    if (IsCompressedType(header.type) && !SizeHintWithinBounds(header.type, header.uncomprDataSizeHint))
    {
        ReportDrop(m_drops.badHint, "compressed message with an impossible size hint", sender);
        NoteOffence(clientId, "compressed message with an impossible size hint");
        return;
    }
    const int64_t arrival = ArrivalNowUs();
    // The index test runs before the loader because its status is stored along with the message.
    const MsgIdxStatus status = m_indexTest.AckRecvMsg(sender, header, true, true);
    ++m_netThreadRecvCount;
    if (m_loader.LoadMessageFromNetLayer(m_clientRecvCounter, sender, bytes, size, netTimes,
                                         static_cast<uint64_t>(arrival), status) < 0)
        KE_LOG_ERROR("_KvStreaming::OnServerBinMessage: Failed to load message of size {} received from client {} "
                     "because message loader is full",
                     size, clientId);
    // Moves on even if the loader was full, but not for a block rejected above, so on the server
    // rejected blocks leave no gap in the receive indices.
    ++m_clientRecvCounter;
}

void _KvStreaming::CreateClient(network::ClientStream* stream, std::shared_ptr<Dispatcher> dispatcher)
{
    EnsureContexts();
    // Forgetting both connection numbers first lets the new stream be acknowledged even if its
    // connection number equals one used before.
    m_acknowledgedConnection = kNoConnection;
    m_ownLinkConnection = kNoConnection;
    {
        // The binding is stored before the handler is set, because OnClientStreamState discards
        // any state that arrives while m_clientStream is null. A null stream also unbinds the
        // previous one but leaves the dispatcher in place.
        std::lock_guard<std::mutex> guard(m_clientBindingMutex);
        m_clientStream = stream;
        if (stream != nullptr)
            m_dispatcher = std::move(dispatcher);
    }
    if (stream == nullptr)
    {
        KE_LOG_ERROR("voxel stream client not provided");
        return;
    }
    // Not under the binding's lock: the stream calls the handler under its
    // own, and the handler takes the binding's.
    stream->SetStateHandler(
        [this](network::ClientStream::ClientState state, const network::StatusMessage*) { OnClientStreamState(state); });
}

network::ClientStream* _KvStreaming::GetClientStream() const
{
    std::lock_guard<std::mutex> guard(m_clientBindingMutex);
    return m_clientStream;
}

// The stream's handler stays installed. Later states stop at the null check in
// OnClientStreamState, and those already posted stop at the second check inside the task.
void _KvStreaming::ReleaseClient()
{
    std::lock_guard<std::mutex> guard(m_clientBindingMutex);
    m_clientStream = nullptr;
    m_dispatcher.reset();
}

void _KvStreaming::OnClientStreamState(network::ClientStream::ClientState state)
{
    // The shared copy keeps the dispatcher alive through Post even if ReleaseClient runs
    // meanwhile, and lets Post be called without the binding's lock.
    std::shared_ptr<Dispatcher> dispatcher;
    {
        std::lock_guard<std::mutex> guard(m_clientBindingMutex);
        if (m_clientStream == nullptr)
            return;
        dispatcher = m_dispatcher;
    }
    if (dispatcher == nullptr)
        return;
    dispatcher->Post("streaming connection state", [this, state]() {
        using State = network::ClientStream::ClientState;
        // The owner may have released the stream since the state was posted.
        network::ClientStream* stream = GetClientStream();
        if (stream == nullptr)
            return;
        // A stream that waited for the voxel scene can be handed over by the
        // binding as well as by its own state change: one acknowledgement a
        // connection, as the server takes no second one.
        const uint64_t connection = stream->GetConnectionNumber();
        // The exchange runs only for ReadyToAcknowledge. With 5 stored, a repeat for connection 5
        // returns 5 and is skipped, while connection 6 returns 5, stores 6 and is acknowledged.
        if (state == State::ReadyToAcknowledge && std::exchange(m_acknowledgedConnection, connection) != connection)
        {
            stream->Acknowledge(XFile(), [this](NetMsgType kind, const NetMsgTimestamps& times, XFile& message) {
                OnClientMessage(kind, times, message);
            });
        }
        else if (state == State::Connected)
        {
            KE_LOG_INFO("_KvStreaming::CreateClient: Client connected to server voxel stream");
            uint32_t pbr = 0;
            uint32_t grouping = 0;
            // Both modes stay 0 if there is no client or it has no modes yet, and the render flags
            // are updated with those zeros all the same.
            if (const std::shared_ptr<network::IKvClient> client = stream->GetClient())
                if (const uint32_t* modes = client->GetServerModes())
                {
                    pbr = modes[0];
                    grouping = modes[1];
                }
            KE_LOG_INFO("_KvStreaming::CreateClient: Frame={} Handshake Data - PBR: {}, RA Sibling Grouping: {}",
                        m_renderer->FrameNumber(), pbr, grouping);
            m_renderer->UpdateRenderFlags(pbr, grouping, true, false, "_KvStreaming::CreateClient: ");
        }
    });
}

void _KvStreaming::OnClientMessage(NetMsgType kind, const NetMsgTimestamps& times, XFile& message)
{
    const auto k = static_cast<uint32_t>(kind);
    // Text from the server is counted as received and otherwise ignored; it takes no receive
    // index.
    if (k == 1)
    {
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        ++m_netThreadRecvCount;
        return;
    }
    if (k != 2)
    {
        KE_LOG_ERROR("unexpected message type {}", k);
        return;
    }
    double netTimes[8];
    ToNetTimes(times, netTimes);
    OnClientBinMessage(reinterpret_cast<const uint8_t*>(message.data.data()), message.data.size(), netTimes);
}

void _KvStreaming::OnClientBinMessage(const uint8_t* bytes, uint64_t size, const double netTimes[8])
{
    // Counted ahead of the checks, so the statistics include messages that are then dropped.
    CountClientReceive(size);
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    const BlockVerdict verdict = CheckReceivedBlock(bytes, size);
    if (verdict != BlockVerdict::Accepted)
    {
        uint64_t& counter = verdict == BlockVerdict::TooShort      ? m_drops.shortBlocks
                            : verdict == BlockVerdict::WrongLength ? m_drops.wrongLength
                                                                   : m_drops.badType;
        // The sender id -2 stands for the server. No offence is noted here, as those lead only to
        // client records.
        ReportDrop(counter, BlockVerdictText(verdict), -2);
        // Unlike on the server, a rejected block uses up a receive index here, so the indices of
        // stored messages can have gaps.
        ++m_clientRecvCounter;
        return;
    }
    MessageHeader header;
    std::memcpy(&header, bytes, sizeof header);
    if (IsCompressedType(header.type) && !SizeHintWithinBounds(header.type, header.uncomprDataSizeHint))
    {
        ReportDrop(m_drops.badHint, "compressed message with an impossible size hint", -2);
        ++m_clientRecvCounter;
        return;
    }
    const int64_t arrival = ArrivalNowUs();
    m_indexTest.AckRecvMsg(-2, header, false, false);
    ++m_netThreadRecvCount;
    if (m_loader.LoadMessageFromNetLayer(m_clientRecvCounter, -2, bytes, size, netTimes,
                                         static_cast<uint64_t>(arrival), 0) < 0)
        KE_LOG_ERROR("_KvStreaming::OnClientBinMessage: Failed to load message of size {} received from server "
                     "because message loader is full (did you somehow pause the client?)",
                     size);
    ++m_clientRecvCounter;
}

// Everything is reset under one hold of the mutex, so a message arriving meanwhile is handled
// wholly before or wholly after it and gets an index from only one of the two counts.
void _KvStreaming::ResetClientReceiveState()
{
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    m_raSender.formatLine = {};
    m_indexTest.Reset();
    m_clientRecvCounter = 0;
    // Only records in use that hold chunks are released; a record in use with a negative
    // firstChunk is left alone.
    for (uint32_t i = 0; i < m_loader.HighWaterMark(); ++i)
        if (m_loader.InUse(i) && m_loader.Record(i).firstChunk >= 0)
            m_loader.ReleaseMessage(static_cast<int32_t>(i));
    msg_ordering_arr.Clear();
    msgDecomprBuff.Release();
    // The own flow record follows in the next client frame, on the main
    // thread: it must not judge the new receive indices by the old ones.
    m_ownLinkRestartPending = true;
}
} // namespace ke::kvstreaming
