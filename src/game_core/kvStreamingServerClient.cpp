/*
 * Keeps the server's client records in step with the connections and checks the order of incoming
 * messages. UpdateClientsRecordsOnServer compares the ids the stream lists with the records,
 * releases those of clients that left and assigns records to new ones. The two disconnect methods
 * only ask the stream to drop a client; its record stays in use until a later update no longer
 * finds the id. SenderMsgIdxConsistencyTest separately follows the message indices of each sender
 * in a small fixed table.
 */
#include "game_core/kvStreaming.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Network/Stream/IKvServer.h"
#include "game_core/kvStreamingReportText.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>

namespace ke::kvstreaming
{
namespace
{
constexpr const char* kAckSource = "kvstreaming::_KvStreaming::SenderMsgIdxConsistencyTest::AckRecvMsg";
constexpr const char* kDumpSource = "kvstreaming::_KvStreaming::SenderMsgIdxConsistencyTest::DebugDumpInfo";

void LogTypeLine(const MessageHeader& header)
{
    LogAs(CoreMessageLevel::Info, kAckSource, "    Message type={}  data size={}  uncompr data size hint={}",
          MessageTypeName(header.type), header.dataSize, header.uncomprDataSizeHint);
}

} // namespace

// Takes a plain integer, so a stored value outside the enum still yields a printable name. The
// result is a string literal and need not be freed.
const char* MsgIdxStatusName(int32_t status)
{
    switch (status)
    {
    case ALL_OK:
        return "ALL_OK";
    case SKIPPED:
        return "SKIPPED";
    case BAD_FIRST_INDEX:
        return "BAD_FIRST_INDEX";
    case BAD_LATER_INDEX:
        return "BAD_LATER_INDEX";
    default:
        return "invalid";
    }
}

// Checks that a sender's message indices rise. For a known sender whose last index was 7, index 8
// passes, 7 or lower always fails, and 9 or higher fails only with checkOrder. Messages of an
// unknown sender take a free or long unused slot. Failures are logged and returned; acting on them
// is left to the caller.
MsgIdxStatus SenderMsgIdxConsistencyTest::AckRecvMsg(int64_t senderId, const MessageHeader& header, bool checkOrder,
                                                     bool checkFirst)
{
    const auto cur = static_cast<int64_t>(header.senderMsgIdx);
    const int32_t known = FindSender(senderId);
    if (known >= 0)
    {
        SenderRec& rec = senders[known];
        MsgIdxStatus status = ALL_OK;
        // Equality counts as a failure too, so a message delivered twice is caught. This test does
        // not depend on checkOrder.
        if (cur <= rec.lastIdx)
        {
            ++failed;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: Anomaly found - sender message indexing fail (somehow the order of incoming "
                          "messages isn't right)\n")
                .SetMsgType(kvMsgGrey);
            LogAs(CoreMessageLevel::Info, kAckSource,
                  "Error: Anomaly found - message coming from the sender id {} has index set on sender {} but "
                  "previous message had index {} - indexing error!",
                  senderId, cur, rec.lastIdx);
            LogTypeLine(header);
            // Dumped before the record is updated below, so the log shows the sender's state as it
            // was before the offending message.
            DebugDumpInfo(false);
            LogAs(CoreMessageLevel::Critical, kAckSource,
                  "    Dump end - server should disconnect the client that has messed up message indices");
            status = BAD_LATER_INDEX;
        }
        else if (checkOrder && cur > rec.lastIdx + 1)
        {
            ++failed;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: Anomaly found - sender message indexing fail (somehow current message's index (set "
                          "on the sender) is too great - did some message(s) get lost?\n")
                .SetMsgType(kvMsgGrey);
            LogAs(CoreMessageLevel::Info, kAckSource,
                  "Error: Anomaly found - message coming from the sender id {} has index greater than expected - "
                  "previous message was #{}, this message is #{} - indexing error!",
                  senderId, rec.lastIdx, cur);
            LogTypeLine(header);
            DebugDumpInfo(false);
            LogAs(CoreMessageLevel::Critical, kAckSource,
                  "    Dump end - server should disconnect the client that has messed up message indices");
            status = BAD_LATER_INDEX;
        }
        else
        {
            ++succeeded;
        }
        ++total;
        // Stamps the record with the common message count. The stamp serves as the record's age
        // when a slot has to be taken over.
        rec.totalAtLastAck = total;
        rec.count += 1;
        rec.sizeSum += header.dataSize;
        // Stored after a failure as well, so the check carries on from the new index. With
        // checkOrder, the sequence 7, 10, 11 gives one failure, at 10, and not one for every later
        // message.
        rec.lastIdx = cur;
        return status;
    }

    int32_t slot = -1;
    bool takenOver = false;
    // A senderId of -1 marks a free slot, and the first one found is used before any takeover is
    // considered.
    for (int32_t i = 0; i < kSenders; ++i)
        if (senders[i].senderId == -1)
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        for (int32_t i = 0; i < kSenders; ++i)
        {
            // Only a sender last heard more than 50 counted messages ago may lose its slot, and
            // the one silent longest goes first. With total at 200, a stamp of 149 qualifies and
            // 150 does not.
            if (senders[i].totalAtLastAck + 50 < total &&
                (slot < 0 || senders[i].totalAtLastAck < senders[slot].totalAtLastAck))
                slot = i;
        }
        // All slots are in recent use. Nothing is counted or stored, so the sender stays unknown
        // and its next message tries again.
        if (slot < 0)
            return SKIPPED;
        takenOver = true;
    }
    MsgIdxStatus status = ALL_OK;
    // A sender that lost its slot earlier may come back in the middle of its sequence, so after a
    // takeover a first index above 0 proves nothing. Such messages count as neither succeeded nor
    // failed, which is why those two can add up to less than total.
    if (!checkFirst || takenOver)
    {
        status = ALL_OK;
    }
    else if (checkOrder && cur != 0)
    {
        ++failed;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: Anomaly found - sender message indexing fail - the first message from the client has "
                      "index different than 0 - did some message(s) get lost? See the log for more details.\n")
            .SetMsgType(kvMsgGrey);
        LogAs(CoreMessageLevel::Info, kAckSource,
              "Error: Anomaly found - the first message coming from the client id {} has index {} which is not "
              "0 - indexing error!",
              senderId, cur);
        LogTypeLine(header);
        DebugDumpInfo(false);
        LogAs(CoreMessageLevel::Critical, kAckSource,
              "    Dump end - server should not continue as something (clients' IDs?) are messed up");
        status = BAD_FIRST_INDEX;
    }
    else
    {
        ++succeeded;
    }
    // Filled in even after a bad first index, so the next message is compared with this one. Every
    // field is set anew, since the slot may still hold the sums of its former owner.
    SenderRec& rec = senders[slot];
    rec.senderId = senderId;
    ++total;
    rec.totalAtLastAck = total;
    rec.lastIdx = cur;
    rec.count = 1;
    rec.sizeSum = header.dataSize;
    return status;
}

// Returns the slot or -1. Searching for -1 itself finds nothing, as it would otherwise match a
// free slot.
int32_t SenderMsgIdxConsistencyTest::FindSender(int64_t senderId) const
{
    for (int32_t i = 0; i < kSenders; ++i)
        if (senders[i].senderId == senderId && senderId != -1)
            return i;
    return -1;
}

// Writes the table to the log in every case and to the console only with print. Free slots are
// counted, not listed.
void SenderMsgIdxConsistencyTest::DebugDumpInfo(bool print) const
{
    LogAs(CoreMessageLevel::Info, kDumpSource,
          "SenderMsgIdxConsistencyTest::DebugDumpInfo: Dumping some info on clients here (may contain info "
          "about already disconnected clients):");
    if (print)
        kvOut.WriteStr("SenderMsgIdxConsistencyTest::DebugDumpInfo: Dumping some info on clients here (may containg "
                       "info about already disconnected clients):\n");
    int32_t unused = 0;
    for (int32_t i = 0; i < kSenders; ++i)
    {
        const SenderRec& rec = senders[i];
        if (rec.senderId == -1)
        {
            ++unused;
            continue;
        }
        LogAs(CoreMessageLevel::Info, kDumpSource,
              "    client ID={}  (debug rec idx #{}):  last sender msg idx={}  total last acked msg={}  total "
              "msgs={}  total size sum[B]={}",
              rec.senderId, i, rec.lastIdx, rec.totalAtLastAck, rec.count, rec.sizeSum);
        if (print)
            kvOut.WriteStr("client ID=")
                .WriteStr(kvInt64ToStrGrouped(rec.senderId, 0, '0', ','))
                .WriteStr(" (debug rec idx #")
                .WriteInt(i)
                .WriteStr("):  last sender msg idx=")
                .WriteInt64(rec.lastIdx)
                .WriteStr("  total last acked msg=")
                .WriteUInt64(rec.totalAtLastAck)
                .WriteStr("  total msgs=")
                .WriteStr(Grouped(rec.count))
                .WriteStr("  total size sum[B]=")
                .WriteStr(Grouped(rec.sizeSum))
                .WriteStr("\n");
    }
    LogAs(CoreMessageLevel::Info, kDumpSource,
          "    Total current last acked msg={}  succeeded tests={}  failed tests={}  unused records={}", total,
          succeeded, failed, unused);
    if (print)
        kvOut.WriteStr("  Total current last acked msg=")
            .WriteUInt64(total)
            .WriteStr("  succeeded tests=")
            .WriteUInt64(succeeded)
            .WriteStr("  failed tests=")
            .WriteUInt64(failed)
            .WriteStr("  unused records=")
            .WriteInt(unused)
            .WriteStr("\n");
}

// Returns the record index of a connected client, or -1 if the id is not listed. The indices are
// filled in towards the end of UpdateClientsRecordsOnServer, so a lookup before that step does not
// give a usable result.
int32_t ClientLists::FindCurrent(uint64_t clientId) const
{
    for (int32_t i = 0; i < currentCount; ++i)
        if (current[i].id == clientId)
            return current[i].index;
    return -1;
}

// The order of the steps matters: read the connected ids, release the records of leavers, find ids
// without a record, decide on invalidation, assign records, and only then fill in the indices and
// greet the newcomers. Each step relies on the lists or records left by the one before.
void _KvStreaming::UpdateClientsRecordsOnServer()
{
    static bool noteShown = false;
    // INT64_MIN means not printed yet. It is tested by itself before each subtraction, because
    // subtracting it from the current time would overflow.
    static int64_t lastTooMany = INT64_MIN;
    static int64_t lastNoRecord = INT64_MIN;
    static int64_t lastListLine = INT64_MIN;

    const int32_t previousCount = m_clientLists.currentCount;
    m_clientLists.Reset();
    // Without a server stream the list stays empty, so every record still in use is treated as
    // that of a client that left.
    if (m_serverStream != nullptr)
    {
        std::vector<uint64_t> ids;
        m_serverStream->GetClientIds(ids);
        uint64_t pending = 0;
        for (const uint64_t id : ids)
        {
            // Added before the checks below, so the queue of a skipped id is included in the
            // reported sum.
            pending += m_serverStream->GetSendQueueSize(id);
            if (id == kFreeClientId)
                continue;
            // The list is full. The break leaves out this id and the rest, and the queue sum ends
            // here too. The warning appears at most once a second.
            if (m_clientLists.currentCount == kMaxClients)
            {
                const int64_t now = EngineNowUs();
                if (lastTooMany == INT64_MIN || now - lastTooMany >= 1000000)
                {
                    lastTooMany = now;
                    kvOut.SetMsgType(kvMsgYellow)
                        .WriteStr("Warning: _KvStreaming::UpdateClientsRecordsOnServer: Too many clients (")
                        .WriteUInt64(ids.size())
                        .WriteStr(") seem to be connected/ing (like one with GID=")
                        .WriteUInt64(id)
                        .WriteStr(") - ignoring it and possibly others\n")
                        .SetMsgType(kvMsgGrey);
                }
                break;
            }
            m_clientLists.current[m_clientLists.currentCount++].id = id;
        }
        KELog::Get().SetValue("KvServer/Dispatcher Queue", static_cast<float>(pending));
        // Compares counts only: one client leaving and another joining within the same update are
        // not logged here.
        if (m_clientLists.currentCount != previousCount)
            KE_LOG_INFO("ClientCountChanged: {}", m_clientLists.currentCount);
    }

    // Remembers which records are vacated in this update, so that newcomers get other ones where
    // possible.
    bool freedNow[kMaxClients] = {};
    int32_t goneIndices[kMaxClients];
    for (int32_t i = 0; i < kMaxClients; ++i)
    {
        ClientRecord& rec = m_clients[i];
        if (!rec.InUse())
            continue;
        bool present = false;
        for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
            present = present || m_clientLists.current[j].id == rec.clientId;
        if (present)
            continue;
        kvOut.SetMsgType(kvMsgCyan)
            .WriteStr("Client #")
            .WriteInt(i)
            .WriteStr(" with GID=")
            .WriteUInt64(rec.clientId)
            .WriteStr(" disconnected.\n")
            .SetMsgType(kvMsgGrey);
        // The same index is kept in two lists: a plain array as the renderer call takes it, and
        // the pair with the id in m_clientLists.
        goneIndices[m_clientLists.goneCount] = i;
        m_clientLists.gone[m_clientLists.goneCount++] = {rec.clientId, i};
        KE_LOG_INFO("_KvStreaming::UpdateClientsRecordsOnServer: Client at ctx_i={} with client ID {} seems to have "
                    "disconnected after {}s",
                    i, rec.clientId, static_cast<float>(EngineNowUs() - rec.connectTime) / 1e6f);
        // Each leaver's line is followed by what the server knew of it.
        DebugPrintClientInfoOnDisconnect(i);
    }
    // The renderer is told while the records still hold their ids. The call is made on every
    // update, also with a count of 0.
    m_renderer->RemoveClients(goneIndices, m_clientLists.goneCount);
    for (int32_t g = 0; g < m_clientLists.goneCount; ++g)
    {
        // Ids are never given again: the time of its last resend goes with it.
        m_lastFullLoaderResend.erase(m_clients[goneIndices[g]].clientId);
        // Comes after the erase above, which still needs the id.
        m_clients[goneIndices[g]].Reset();
        freedNow[goneIndices[g]] = true;
    }

    for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
    {
        const uint64_t id = m_clientLists.current[j].id;
        bool held = false;
        // An id that got no record in an earlier update is still held by none, so it is listed as
        // new again and gets another try.
        for (const ClientRecord& rec : m_clients)
            held = held || rec.clientId == id;
        if (held)
            continue;
        kvOut.SetMsgType(kvMsgCyan)
            .WriteStr("New client with GID=")
            .WriteUInt64(id)
            .WriteStr(" connected.\n")
            .SetMsgType(kvMsgGrey);
        m_clientLists.fresh[m_clientLists.freshCount++].id = id;
        KE_LOG_INFO("_KvStreaming::UpdateClientsRecordsOnServer: New client with client ID {} has connected", id);
    }

    if (m_clientLists.freshCount > 0)
    {
        // Some connected client is not new, so the renderer's data is kept. With 3 connected and 1
        // new it stays; with 2 connected and both new, everything is invalidated. The latter also
        // happens when the last older client left in this same update.
        if (m_clientLists.currentCount > m_clientLists.freshCount)
        {
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("_KvStreaming::UpdateClientsRecordsOnServer: Not invalidating renderer data - renderer will "
                          "update new clients based on marks of an older one\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_INFO("_KvStreaming::UpdateClientsRecordsOnServer: Not invalidating renderer data - renderer will "
                        "update new clients based on marks of an older one");
        }
        else
        {
            // Only the explanation is limited to once per process; the invalidation below happens
            // every time.
            if (!noteShown)
            {
                noteShown = true;
                kvOut.SetMsgType(kvMsgYellow)
                    .WriteStr("NOTE: _KvStreaming::UpdateClientsRecordsOnServer: Invalidating data after a client "
                              "connected when no other clients were present.\n")
                    .WriteStr("       This way the client will be synced with new data just as the server processes "
                              "it from scratch (this is the old LOD-reset way).\n")
                    .SetMsgType(kvMsgGrey);
            }
            m_renderer->InvalidateAllNodes();
            KE_LOG_INFO("_KvStreaming::UpdateClientsRecordsOnServer: Invalidating renderer data as no client was "
                        "connected before");
        }
    }

    for (int32_t n = 0; n < m_clientLists.freshCount; ++n)
    {
        int32_t k = -1;
        // The lowest record that was already free before this update is preferred. If record 0 has
        // just been vacated, 1 is in use and 2 was free already, the newcomer gets 2, so index 0
        // does not change hands within one update.
        for (int32_t i = 0; i < kMaxClients && k < 0; ++i)
            if (!m_clients[i].InUse() && !freedNow[i])
                k = i;
        // Reached only if no such record exists. Just vacated records are then taken from the
        // highest index down.
        for (int32_t i = kMaxClients - 1; i >= 0 && k < 0; --i)
            if (!m_clients[i].InUse() && freedNow[i])
                k = i;
        auto& entry = m_clientLists.fresh[n];
        if (k < 0)
        {
            const int64_t now = EngineNowUs();
            if (lastNoRecord == INT64_MIN || now - lastNoRecord >= 2000000)
            {
                lastNoRecord = now;
                kvOut.SetMsgType(kvMsgYellow)
                    .WriteStr("Warning: _KvStreaming::UpdateClientsRecordsOnServer: Failed to assign a client record "
                              "to a newly connected client with GID=")
                    .WriteUInt64(entry.id)
                    .WriteStr("\n")
                    .SetMsgType(kvMsgGrey);
            }
            // The remaining newcomers would find no record either, so the loop ends.
            break;
        }
        kvOut.SetMsgType(kvMsgCyan)
            .WriteStr("New client with GID=")
            .WriteUInt64(entry.id)
            .WriteStr(" assigned to cam/ctx idx=")
            .WriteInt(k)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        entry.index = k;
        ClientRecord& rec = m_clients[k];
        // Cleared first, so that nothing of an earlier holder is left in the fields not set below.
        rec.Reset();
        rec.clientId = entry.id;
        // The second timeout comes into play only while this is the sole client, see
        // DisconnectUnresponsiveClients.
        rec.inactivityTimeout = m_inactivityTimeouts[0];
        rec.aloneInactivityTimeout = m_inactivityTimeouts[1];
        rec.connectTime = EngineNowUs();
        rec.flow.settings = m_flowControl.settingsTemplate;
        KE_LOG_INFO("_KvStreaming::UpdateClientsRecordsOnServer: New client with client ID {} has been assigned "
                    "cam/ctx idx={}",
                    entry.id, k);
    }

    // Covers old and new clients alike, and must follow the assignment above. FindCurrent and the
    // position lines below read these indices.
    for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
    {
        auto& entry = m_clientLists.current[j];
        for (int32_t i = 0; i < kMaxClients; ++i)
            if (m_clients[i].clientId == entry.id)
                entry.index = i;
    }

    const int64_t now = EngineNowUs();
    // The list is printed every 4 s while clients are connected and every 20 s while there are
    // none.
    const int64_t period = m_clientLists.currentCount > 0 ? 4000000 : 20000000;
    if (lastListLine == INT64_MIN || now - lastListLine >= period)
    {
        lastListLine = now;
        kvOut.SetMsgType(kvMsgGreen).WriteStr("Connected clients: ").WriteInt(m_clientLists.currentCount);
        if (m_clientLists.currentCount > 0)
        {
            kvOut.WriteStr(" GIDs: ").SetMsgType(kvMsgGrey);
            for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
            {
                const auto& entry = m_clientLists.current[j];
                float pos[3];
                m_renderer->CameraPosition(entry.index, pos);
                // Coordinates are divided by 8192 before they are printed under the label [m]:
                // 12288 becomes 1.5.
                const std::string where =
                    fmt::format("({:.1f},{:.1f},{:.1f})", pos[0] / 8192.0f, pos[1] / 8192.0f, pos[2] / 8192.0f);
                kvOut.WriteStr(Grouped(entry.id))
                    .WriteStr(" (ctx#")
                    .WriteInt(entry.index)
                    .WriteStr(") @")
                    .WriteStr(where.c_str())
                    .WriteStr("[m], ");
            }
        }
        kvOut.WriteStr("\n").SetMsgType(kvMsgGrey);
    }

    if (m_clientLists.freshCount > 0)
    {
        int32_t indices[kMaxClients];
        uint64_t ids[kMaxClients];
        int32_t count = 0;
        for (int32_t n = 0; n < m_clientLists.freshCount; ++n)
        {
            // Newcomers without a record are left out. Indices and ids are packed together, so
            // position n in both arrays belongs to the same client.
            if (m_clientLists.fresh[n].index < 0)
                continue;
            indices[count] = m_clientLists.fresh[n].index;
            ids[count++] = m_clientLists.fresh[n].id;
        }
        // The cameras are set before the initial info is sent to the same indices.
        m_renderer->SetCameras(indices, ids, count);
        SendInitialServerInfo(indices, count);
    }
}

// Carries out disconnections that were requested by setting rec.disconnect. The record itself is
// not released here.
void _KvStreaming::DisconnectMessedupClients()
{
    for (int32_t i = 0; i < kMaxClients; ++i)
    {
        ClientRecord& rec = m_clients[i];
        if (!rec.InUse() || !rec.disconnect)
            continue;
        // A refused message names its offence; broken indices name their
        // status.
        const std::string status =
            rec.disconnectReason.empty() ? MsgIdxStatusName(rec.msgIdxStatus) : rec.disconnectReason;
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("Disconnecting client w/ GID=")
            .WriteUInt64(rec.clientId)
            .WriteStr(" marked for disconnection, message indices status: ")
            .WriteStr(status.c_str())
            .SetMsgType(kvMsgGrey)
            .WriteStr("\n");
        KE_LOG_INFO("Disconnecting client w/ GID={} marked for disconnection after {}s of experience, message indices "
                    "status: {}",
                    rec.clientId, static_cast<float>(EngineNowUs() - rec.connectTime) / 1e6f, status);
        DebugPrintClientInfoOnDisconnect(i);
        // Cleared at once, since the record stays in use until the stream stops listing the id;
        // otherwise every call until then would report and disconnect the client again.
        rec.disconnect = false;
        if (m_serverStream != nullptr)
        {
            std::string reason = rec.disconnectReason.empty()
                                     ? std::string("Disconnected due to messed up message indices, status=")
                                     : std::string("Disconnected due to a refused message: ");
            // The client receives the general sentence followed by the particular status. The
            // status is a copy, so clearing disconnectReason afterwards does not affect it.
            reason.append(status);
            m_serverStream->DisconnectClient(rec.clientId, reason, [](network::IKvServer*, uint64_t) {});
        }
        rec.disconnectReason.clear();
    }
}

// Drops clients that have been silent longer than their limit. clientCount decides which limit
// applies. No mark is left in the record, so a client still held at the next call is judged
// afresh. The result is always 0.
int32_t _KvStreaming::DisconnectUnresponsiveClients(int32_t clientCount)
{
    for (int32_t i = 0; i < kMaxClients; ++i)
    {
        ClientRecord& rec = m_clients[i];
        // A timeout of 0.01 s or less switches the check off for this client.
        if (!rec.InUse() || !(rec.inactivityTimeout > 0.01f))
            continue;
        const auto& summary = rec.flow.summary;
        // Silence alone is not enough: at least one of the two flow states has to be STALLING.
        if (summary.finalState != FlowControl::STALLING && summary.localState != FlowControl::STALLING)
            continue;
        const double silence = static_cast<double>(rec.flow.silence.excessUs) * 1e-6;
        // A sole client gets the larger of its two limits. With limits of 10 and 60 s, it is
        // dropped after more than 60 s when alone, but after more than 10 s when others are
        // connected.
        const double limit = clientCount == 1 ? std::max(rec.inactivityTimeout, rec.aloneInactivityTimeout)
                                              : rec.inactivityTimeout;
        if (!(silence > limit))
            continue;
        const std::string text = fmt::format("{:.3f}", silence);
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("Disconnecting client w/ GID=")
            .WriteUInt64(rec.clientId)
            .WriteStr(" that is unresponsive for about ")
            .WriteStr(text.c_str())
            .WriteStr("s")
            .SetMsgType(kvMsgGrey)
            .WriteStr("\n");
        KE_LOG_INFO("Disconnecting client w/ GID={} that is unresponsive for about {}s after {}s of experience",
                    rec.clientId, text, static_cast<float>(EngineNowUs() - rec.connectTime) / 1e6f);
        DebugPrintClientInfoOnDisconnect(i);
        if (m_serverStream != nullptr)
            m_serverStream->DisconnectClient(rec.clientId, "Disconnected due to inactivity - did you tab away?",
                                             [](network::IKvServer*, uint64_t) {});
    }
    return 0;
}
} // namespace ke::kvstreaming
