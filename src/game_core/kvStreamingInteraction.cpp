/*
 * Moves a client's input to its server and applies it there, along with entity records and the
 * server's initial modes. The Send methods take pending state from the renderer, the command
 * record or the event buffer, and several of them hold back when the connection is down or the
 * last send was too recent. The Use methods copy the header out of the message, check the
 * payload's exact size or record layout, and then hand it to the client's record, the renderer or
 * the event buffer. Received tool events wait in `m_events` until
 * ExecuteClientInteracionEventsMessages runs and empties it, so that call has to follow the
 * receiving. Bad input is counted and reported at limited rates rather than stopping the engine.
 */
#include "game_core/kvStreamingInteraction.h"

#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Network/Stream/ClientStream.h"
#include "game_core/kvStreaming.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <cstring>

namespace ke::kvstreaming
{
namespace
{
// Milliseconds that one execution run may spend on tool events; time used beyond it is charged to
// the following runs.
constexpr int64_t kInteractionBudgetMs = 20000;

// The first report at once, then none until `intervalUs` has passed.
bool Due(int64_t& last, int64_t now, int64_t intervalUs)
{
    // A negative `last` means nothing has been reported yet. With an interval of 4,000,000 and
    // `last` at 1,000,000, a call at 4,999,999 is refused and one at 5,000,000 passes.
    if (last >= 0 && now - last < intervalUs)
        return false;
    // Moved only when a report is due, so refused calls do not push the next report further away.
    last = now;
    return true;
}
} // namespace

ClientInteractEventMan::AddResult ClientInteractEventMan::Add(const InteractionEvent& event, int64_t sender)
{
    bool merged = false;
    // The scan goes on after a match, since several stored slots can belong to the same stroke.
    for (int32_t i = m_buffer.count - 1; i >= 0; --i)
    {
        InteractionEvent& stored = m_buffer.events[i];
        if (m_senders[i] == sender && stored.toolId == event.toolId && stored.strokeId == event.strokeId &&
            stored.continuesStroke != 0)
        {
            // The flag of the new segment replaces the old one too: once a segment with
            // `continuesStroke` 0 lands here, the slot no longer matches, and a later event with
            // the same ids is appended.
            stored = event;
            merged = true;
        }
    }
    if (merged)
        return AddResult::Merged;
    // Tested only after merging, so a full buffer still takes the continuation of a stroke it
    // already holds.
    if (m_buffer.count >= kMaxInteractionEvents)
    {
        if (m_discarded++ % 100 == 0)
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::ClientInteractEventMan: Too many interaction events put into the "
                          "event manager - some will be discarded.\n")
                .SetMsgType(kvMsgGrey);
        return AddResult::Discarded;
    }
    // The sender shares the event's index, so both arrays must be written before the count moves
    // on. Clear resets only the events and their count; sender entries at or past the count are
    // stale.
    m_senders[m_buffer.count] = sender;
    m_buffer.events[m_buffer.count++] = event;
    return AddResult::Appended;
}

// Returns the slot index, which the renderer also takes as the client index, or -1 when no slot in
// use has this id. Free slots are skipped because they may still hold an id.
int32_t _KvStreaming::FindClientRecord(int64_t senderId) const
{
    for (int32_t i = 0; i < kMaxClients; ++i)
        if (m_clients[i].InUse() && m_clients[i].clientId == static_cast<uint64_t>(senderId))
            return i;
    return -1;
}

// Counts and reports a refused message, and on a server also holds it against the sender. Negative
// ids name no client, so they are only counted.
void _KvStreaming::RefuseClientInput(uint64_t& counter, const char* what, int64_t senderId)
{
    ReportDrop(counter, what, senderId);
    if (senderId >= 0 && m_serverStream != nullptr)
        NoteOffence(static_cast<uint64_t>(senderId), what);
}

// Gives the plain bytes of a message and their length, or null when the message must be dropped.
// An uncompressed payload is returned in place, inside `message`; a compressed one lies in the
// shared `msgDecomprBuff`, so the pointer holds only until that buffer is used again. Callers
// still have to compare `length` with the size they expect.
const uint8_t* _KvStreaming::ReceivedPayload(const MessageHeader& header, const uint8_t* message, int16_t comprType,
                                             const char* source, uint64_t& length)
{
    const uint8_t* payload = message + kMessageHeaderBytes;
    length = header.dataSize;
    if (header.type != comprType)
        return payload;
    if (header.uncomprDataSizeHint == 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Warning: _KvStreaming::")
            .WriteStr(source)
            .WriteStr(": Invalid message uncompressed size hint.\n")
            .SetMsgType(kvMsgGrey);
        ++m_drops.badHint;
        return nullptr;
    }
    // Any result but 0 counts as failure, and the caller then sees the same null as for a bad
    // hint.
    if (DecompressMessageData(payload, header.dataSize, header.uncomprDataSizeHint, msgDecomprBuff) != 0)
        return nullptr;
    m_stats.recvDecompr += header.uncomprDataSizeHint;
    length = header.uncomprDataSizeHint;
    return msgDecomprBuff.Bytes();
}

// Sends the transforms this client changed, at no more than `m_transfSyncLimit` bytes per second
// averaged over messages. Example: 100 records make 7,600 bytes; at a limit of 76,000 the next
// message waits 100,000 µs. A limit of 0 or less sends nothing.
int32_t _KvStreaming::SendClientObjsTransforms(int64_t)
{
    const int64_t limit = m_transfSyncLimit;
    const int64_t nowUs = StreamingClock::Get().NowUs();
    // Exact in doubles for any realistic time and size: the last message's
    // bytes must have drained at the limit before the next one goes.
    if (limit <= 0 || static_cast<double>(nowUs - m_lastTransfUs) * static_cast<double>(limit) <
                          static_cast<double>(m_lastTransfBytes) * 1e6)
        return 0;
    // The renderer appends to the list and forgets the changes it hands over, so the list is
    // emptied first and the rate is tested before anything is taken.
    m_transfRecords.clear();
    m_renderer->StreamClientEntitiesTransf(m_transfRecords);
    if (m_transfRecords.empty())
        return 0;
    const auto bytes = static_cast<uint32_t>(m_transfRecords.size() * sizeof(EntityTransfRecord));
    // Noted only when there is something to send, so an empty round does not delay the next
    // change.
    m_lastTransfUs = nowUs;
    m_lastTransfBytes = bytes;
    return SendMessageTo(nullptr, 0, REND_ENTITY_TRANSF, REND_ENTITY_TRANSF_COMPR,
                         reinterpret_cast<const uint8_t*>(m_transfRecords.data()), bytes, nullptr);
}

// Lets one command message through per 100 ms, working in whole milliseconds cut from `now` in µs.
// After a slot at 5,000 ms, a call at 5,099,999 µs gives 99 and is refused; 5,100,000 µs gives 100
// and passes.
bool _KvStreaming::TakeClientCommandsSlot(int64_t now)
{
    const int64_t nowMs = now / 1000;
    if (nowMs - m_lastClientCommandsMs < 100)
        return false;
    m_lastClientCommandsMs = nowMs;
    return true;
}

// Returns -1 when not connected or when the message cannot be assembled, and 0 both after sending
// and when it is too early. The connection is tested before the slot, so a disconnected client
// does not use one up.
int32_t _KvStreaming::SendClientCommands(int64_t now)
{
    if (m_clientStream == nullptr ||
        m_clientStream->GetClientState() != network::ClientStream::ClientState::Connected)
        return -1;
    if (!TakeClientCommandsSlot(now))
        return 0;
    MessageHeader header;
    header.sendTime = static_cast<uint64_t>(now);
    header.senderMsgIdx = m_senderMsgIdx;
    header.type = CLIENT_COMMANDS;
    // Equal sizes, as the record goes out uncompressed under its plain type.
    header.dataSize = header.uncomprDataSizeHint = sizeof(ClientCommands);
    header.flowWord = m_flowControl.ownFlow.PackedWord();
    const int32_t total =
        AssembleMessage(header, reinterpret_cast<const uint8_t*>(&m_clientCommands), msg_assembly_buff);
    if (total < 0)
        return -1;
    SendMsg(-1, now, CLIENT_COMMANDS, msg_assembly_buff.Bytes(), static_cast<uint64_t>(total));
    return 0;
}

int32_t _KvStreaming::SendPlayerBubble()
{
    if (m_clientStream == nullptr ||
        m_clientStream->GetClientState() != network::ClientStream::ClientState::Connected)
        return -1;
    // Must stay behind the connection test: taking the bubble makes the renderer forget the
    // change, whereas a change made while disconnected stays there until it can be sent.
    m_renderer->TakeChangedPlayerBubble(m_playerBubble);
    if (!m_playerBubble.changed)
        return 0;
    m_playerBubble.changed = false;
    return SendMessageTo(nullptr, 0, PLAYER_LOD_PRIORITY_BUBBLE, PLAYER_LOD_PRIORITY_BUBBLE_COMPR,
                         m_playerBubble.bubble, kPlayerBubbleBytes, nullptr);
}

// Sends the whole event buffer, even with a count of 0, as the receiver accepts only the full
// size.
int32_t _KvStreaming::SendInteractionCommands()
{
    if (m_clientStream != nullptr &&
        m_clientStream->GetClientState() == network::ClientStream::ClientState::Connected)
        SendMessageTo(nullptr, 0, INTERACTION_COMMANDS, 6, reinterpret_cast<const uint8_t*>(&m_events.Buffer()),
                      sizeof(InteractionEventBuffer), nullptr);
    // Cleared whether or not it was sent, so events gathered while disconnected are not replayed
    // after a reconnect.
    m_events.Clear();
    return 0;
}

void _KvStreaming::UseClientCommandsMessage(int64_t senderId, const uint8_t* message, uint64_t)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    m_stats.CountReceived(header);
    // The exact size is required before the copy below, which reads a full record from the
    // message.
    if (header.dataSize != sizeof(ClientCommands))
    {
        RefuseClientInput(m_drops.badCommands, "client commands not of 72 bytes", senderId);
        return;
    }
    // An unknown sender is dropped without a report; its message has already been counted as
    // received.
    const int32_t index = FindClientRecord(senderId);
    if (index < 0)
        return;
    ClientCommands& commands = m_clients[index].commands;
    std::memcpy(&commands, message + kMessageHeaderBytes, sizeof commands);
    // The same input is mirrored into the older per-user record, which is marked valid from the
    // first accepted message on.
    LegacyUserRecord& user = m_clients[index].user;
    user.valid = 1;
    std::copy(std::begin(commands.keys), std::end(commands.keys), user.keys);
    std::copy(std::begin(commands.eye), std::end(commands.eye), user.rayOrigin);
    std::copy(std::begin(commands.rayDirection), std::end(commands.rayDirection), user.rayDirection);
    user.rayLength = commands.rayLength;
    // Walks all 256 bits of the four key words and prints the pressed ones. Bit 3 of word 1 is key
    // 64 + 3 = 67 and prints as {67->128}.
    for (int32_t key = 0; key < 256; ++key)
        if ((commands.keys[key / 64] >> (key % 64) & 1) != 0)
            kvOut.WriteStr("{").WriteInt(key).WriteStr("->").WriteInt(key + 61).WriteStr("}");
}

void _KvStreaming::UseClientInteracionEventsMessage(int64_t senderId, const uint8_t* message, uint64_t)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    m_stats.CountReceived(header);
    uint64_t length = 0;
    const uint8_t* payload = ReceivedPayload(header, message, 6, "UseClientInteracionEventsMessage", length);
    if (payload == nullptr)
        return;
    InteractionEventBuffer received;
    if (length != sizeof received)
    {
        RefuseClientInput(m_drops.badEvents, "interaction events not of 12,304 bytes", senderId);
        return;
    }
    std::memcpy(&received, payload, sizeof received);
    // The count comes from the sender and bounds the loop over `events`, so it must be checked
    // before the loop; 0 is valid and adds nothing.
    if (received.count < 0 || received.count > kMaxInteractionEvents)
    {
        RefuseClientInput(m_drops.badEvents, "interaction event count outside 0..128", senderId);
        return;
    }
    int32_t merged = 0;
    for (int32_t i = 0; i < received.count; ++i)
        // The event keeps the id it claims; the executor gets the sender's.
        if (m_events.Add(received.events[i], senderId) == ClientInteractEventMan::AddResult::Merged)
            ++merged;
    // `merged` is tested first so that a message without merges does not start the 4 s pause. The
    // number printed covers this message only.
    if (merged > 0 && Due(m_lastMergeReport, EngineNowUs(), 4000000))
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("_KvStreaming::UseClientInteracionEventsMessage: Updated previous brush stroke events (-> "
                      "prolonged segm),\n    not adding ")
            .WriteInt(merged)
            .WriteStr(" new ones (many tiny segments).\n")
            .SetMsgType(kvMsgGrey);
}

// Runs the stored events in arrival order within a time budget and then empties the buffer. Events
// not reached are dropped and counted, not kept for the next run; with no executor set, that is
// all of them.
void _KvStreaming::ExecuteClientInteracionEventsMessages()
{
    KE_SCOPE_TIME_GUARD(0.025, "ExecuteClientInteracionEventsMessages", true, 5.0, m_flowControl.renderingFrameIdx,
                        1.0);
    const int64_t t0 = EngineNowUs() / 1000;
    // Overrun from earlier runs shortens this one. After a run of 25,000 ms the carry is 5,000 and
    // the next budget 15,000; after one of 45,000 ms the carry is 25,000, so the next run executes
    // nothing and leaves 5,000.
    const int64_t budget = kInteractionBudgetMs - m_interactionBudget[1];
    int32_t executed = 0;
    if (budget > 0 && m_executor)
        while (executed < m_events.Count())
        {
            const int32_t i = executed++;
            m_executor(m_events.Event(i), m_events.Sender(i));
            // Tested after the call, so a positive budget always gets at least one event executed,
            // and a single slow event can overrun it.
            if (EngineNowUs() / 1000 - t0 >= budget)
                break;
        }
    const int64_t spent = EngineNowUs() / 1000 - t0;
    m_interactionBudget[1] = std::max<int64_t>(0, m_interactionBudget[1] + spent - kInteractionBudgetMs);
    // Has to be worked out before Clear, which sets the count to 0.
    const int32_t dropped = m_events.Count() - executed;
    m_events.Clear();
    if (dropped == 0)
        return;
    m_unexecutedEvents += static_cast<uint64_t>(dropped);
    if (Due(m_lastUnexecutedReport, StreamingClock::Get().NowUs(), 4000000))
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming::ExecuteClientInteracionEventsMessages: Dropped ")
            .WriteStr(kvUInt64ToStrGrouped(m_unexecutedEvents, 0, '0', ','))
            .WriteStr(" interaction events unexecuted so far.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KvStreaming::ExecuteClientInteracionEventsMessages: Dropped {} interaction events unexecuted "
                    "so far",
                    m_unexecutedEvents);
    }
}

void _KvStreaming::UsePlayerPriorityBubbleMessage(int64_t senderId, const uint8_t* message, uint64_t)
{
    static int64_t lastClientReport = -1;
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    m_stats.CountReceived(header);
    const int64_t now = StreamingClock::Get().NowUs();
    // Without a server stream this side is a client, which has no use for another's bubble.
    if (m_serverStream == nullptr)
    {
        if (Due(lastClientReport, now, 5000000))
        {
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::UsePlayerPriorityBubbleMessage: Received a "
                          "PLAYER_LOD_PRIORITY_BUBBLE message on client - why?\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_KvStreaming::UsePlayerPriorityBubbleMessage: Received a PLAYER_LOD_PRIORITY_BUBBLE message "
                        "on client - why?");
        }
        return;
    }
    const int32_t index = FindClientRecord(senderId);
    if (index < 0)
    {
        // May simply be a message arriving after its client left, so it is reported at most every
        // 2 s and not held against the sender.
        if (Due(m_lastBubbleReport, now, 2000000))
        {
            const std::string hex = fmt::format("{:016x}", static_cast<uint64_t>(senderId));
            KE_LOG_WARN("_KvStreaming::UsePlayerPriorityBubbleMessage: Received player bubble from client {} ({}) but "
                        "such client doesn't seem to have a ctx on server (client disconnected?)",
                        senderId, hex);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _KvStreaming::UsePlayerPriorityBubbleMessage: Received player bubble from client ")
                .WriteStr(kvInt64ToStrGrouped(senderId, 0, '0', ','))
                .WriteStr(" (")
                .WriteStr(hex.c_str())
                .WriteStr(") but such client doesn't seem to have a ctx on server (client disconnected?).\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    // Only adds a log entry; ReceivedPayload below meets the same condition, counts the drop and
    // returns null.
    if (header.type == PLAYER_LOD_PRIORITY_BUBBLE_COMPR && header.uncomprDataSizeHint == 0)
        KE_LOG_WARN("_KvStreaming::UsePlayerPriorityBubbleMessage: Invalid message uncompressed size hint");
    uint64_t length = 0;
    const uint8_t* payload =
        ReceivedPayload(header, message, PLAYER_LOD_PRIORITY_BUBBLE_COMPR, "UsePlayerPriorityBubbleMessage", length);
    if (payload == nullptr)
        return;
    if (length != kPlayerBubbleBytes)
    {
        RefuseClientInput(m_drops.badBubble, "player bubble not of 560 bytes", senderId);
        return;
    }
    m_renderer->ReceivePlayerBubbleOnServer(index, payload, length);
}

// Applies a payload of packed transform or dynamics records one by one, so a refused record does
// not stop those after it. `plainType` picks the record layout, while the type in the header tells
// whether the payload is compressed.
void _KvStreaming::UseRendEntityPropMessage(int64_t senderId, const uint8_t* message, int16_t plainType,
                                            int16_t comprType)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    uint64_t length = 0;
    const uint8_t* payload = ReceivedPayload(header, message, comprType, "UseRendEntityPropMessage", length);
    if (payload == nullptr)
        return;
    const bool transforms = plainType == REND_ENTITY_TRANSF || plainType == REND_ENTITY_TRANSF_PT;
    const bool punchThrough = plainType == REND_ENTITY_TRANSF_PT || plainType == REND_ENTITY_DYNAMICS_PT;
    const uint64_t recordBytes = transforms ? sizeof(EntityTransfRecord) : sizeof(EntityDynamicsRecord);
    // A server takes from a client only the transforms of what that client
    // may move; an unknown sender moves nothing.
    ClientRecord* client = nullptr;
    // On a client, and for the sender id -2, the ownership test is skipped.
    const bool fromClient = m_serverStream != nullptr && senderId != -2;
    if (fromClient)
    {
        const int32_t index = FindClientRecord(senderId);
        client = index >= 0 ? &m_clients[index] : nullptr;
    }
    uint64_t skipped = 0;
    // 160 bytes of transforms hold two records of 76; the last 8 bytes fail the condition and are
    // not read.
    for (uint64_t at = 0; at + recordBytes <= length; at += recordBytes)
    {
        int result;
        uint32_t id;
        if (transforms)
        {
            EntityTransfRecord record;
            // Copied out because a record's place in the payload need not suit its alignment.
            std::memcpy(&record, payload + at, sizeof record);
            id = record.serverEntityId;
            if (fromClient)
            {
                // Ids above 2,147,483,647 turn negative here and fail the `entity >= 0` test, so
                // they can never equal a negative `ownEntity`.
                const auto entity = static_cast<int32_t>(id);
                const bool mayMove = client != nullptr && entity >= 0 &&
                                     (entity == client->ownEntity || m_scene->EntityOwnedByClient(entity, client->clientId));
                if (!mayMove)
                {
                    ++skipped;
                    continue;
                }
            }
            result = m_renderer->ReceiveEntityTransform(id, record.transform, punchThrough);
        }
        else
        {
            EntityDynamicsRecord record;
            std::memcpy(&record, payload + at, sizeof record);
            id = record.serverEntityId;
            result = m_renderer->ReceiveEntityDynamics(id, record.dynamics, punchThrough);
        }
        uint64_t& refused = transforms ? m_refusedTransforms : m_refusedDynamics;
        // The increment stands last, so only refusals without punch-through are counted; of those
        // the 1st, the 1,001st and so on are printed.
        if (result < 0 && !punchThrough && refused++ % 1000 == 0)
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: UseRendEntityPropMessage: Failed to update renderer's entity property with "
                          "server-side entity #")
                .WriteStr(kvUInt64ToStrGrouped(id, 0, '0', ','))
                .WriteStr(" (message type: ")
                .WriteStr(MessageTypeName(header.type))
                .WriteStr(")!\n")
                .SetMsgType(kvMsgGrey);
    }
    if (skipped == 0)
        return;
    m_drops.foreignTransforms += skipped;
    static int64_t lastUnknownReport = -1;
    // Each known client has its own report timer, so one noisy client does not silence reports on
    // another; unknown senders share a single timer.
    int64_t& last = client != nullptr ? client->lastForeignReport : lastUnknownReport;
    if (client != nullptr)
        client->foreignTransforms += skipped;
    if (Due(last, EngineNowUs(), 2000000))
    {
        // For an unknown sender there is no count of its own, so the total over all senders is
        // shown.
        const uint64_t total = client != nullptr ? client->foreignTransforms : m_drops.foreignTransforms;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming::UseRendEntityPropMessage: Skipped transforms of entities client ")
            .WriteStr(kvInt64ToStrGrouped(senderId, 0, '0', ','))
            .WriteStr(" may not move (")
            .WriteStr(kvUInt64ToStrGrouped(total, 0, '0', ','))
            .WriteStr(" so far).\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KvStreaming::UseRendEntityPropMessage: Skipped transforms of entities client {} may not move "
                    "({} so far)",
                    senderId, total);
    }
}

// Tells the given client slots the server's two render modes as 8 bytes. Returns -1 when this side
// is no server, and 0 for an empty list without asking the renderer.
int32_t _KvStreaming::SendInitialServerInfo(const int32_t* clientSlots, int32_t count)
{
    if (m_serverStream == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    uint32_t modes[2];
    m_renderer->ServerModes(modes);
    if (modes[1] == 1)
        KE_LOG_ERROR("_KvStreaming::SendInitialServerInfo: Cannot propagate SibRAGroupingMode::GROUP_2x2x2 to client, "
                     "only modes `DISABLED` and `GROUP_4x2x2` are supported");
    return SendMessageTo(clientSlots, count, INITIAL_SERVER_INFO, -1, reinterpret_cast<const uint8_t*>(modes),
                         sizeof modes, nullptr);
}

void _KvStreaming::UseInitialServerInfoMessage(const uint8_t* message, uint64_t)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    m_stats.CountReceived(header);
    // A longer payload is accepted and only its first 8 bytes are used.
    if (header.dataSize < 8)
    {
        // Reported directly with -2, as the message comes from the server and there is no client
        // to hold it against.
        ReportDrop(m_drops.badServerInfo, "initial server info shorter than 8 bytes", -2);
        return;
    }
    uint32_t modes[2];
    std::memcpy(modes, message + kMessageHeaderBytes, sizeof modes);
    KE_LOG_INFO("_KvStreaming::UseInitialServerInfoMessage: Frame={} received pbr={} raGrouping={}",
                m_renderer->FrameNumber(), modes[0], modes[1]);
    m_renderer->UpdateRenderFlags(modes[0], modes[1], true, false, "_KvStreaming::UseInitialServerInfoMessage: ");
    // Passes on the modes as received, even where the renderer kept a mode that was set before.
    initialServerInfo(modes[0], modes[1]);
}
} // namespace ke::kvstreaming
