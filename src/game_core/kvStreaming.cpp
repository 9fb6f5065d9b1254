/*
 * Runs the per-frame side of voxel streaming: it stamps the frame, then takes the server or the
 * client path, which ingests stored messages, updates flow control and sends. Messages wait in
 * m_loader until the ingest, under m_streamingMutex, sorts them by sender index and hands each to
 * the handler for its type. Frame data is held back until a FRAME_COMPLETED message closes its
 * frame; most other types apply at once. The order inside a frame matters, because the ingest
 * feeds the flow records and client marks that the later steps read. The rest manages the zstd
 * contexts and buffers and reports statistics and memory.
 */
#include "game_core/kvStreaming.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Network/Stream/ClientStream.h"
#include "game_core/kvStreamingReportText.h"
#include "kv_t/Capacity.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace ke::kvstreaming
{
_KvStreaming::_KvStreaming()
{
    EnsureContexts();
}

_KvStreaming::~_KvStreaming()
{
    ReleaseBuffers();
}

// Creates a context only where the pointer is null, so it can be called again after
// ReleaseBuffers, and a creation that failed is tried again on the next call. Failure is not fatal
// here: the pointer stays null and the Has...Context getters show it.
void _KvStreaming::EnsureContexts()
{
    if (m_cctx == nullptr)
    {
        m_cctx = ZSTD_createCCtx();
        if (m_cctx == nullptr)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD compression context - "
                          "all messages will be sent uncompressed!\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_ERROR("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD compression context - "
                         "all messages will be sent uncompressed!");
        }
    }
    if (m_dctx == nullptr)
    {
        m_dctx = ZSTD_createDCtx();
        if (m_dctx == nullptr)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD decompression context.\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_CRITICAL("_KvStreaming::_KvStreaming: Failed to create one-time-allocated ZSTD decompression "
                            "context - can't receive compressed messages (not a problem if none are like that, but "
                            "what if?");
        }
    }
}

void _KvStreaming::ReleaseBuffers()
{
    // The stream is forgotten, not freed: the engine does not own it.
    m_serverStream = nullptr;
    msg_assembly_buff.Release();
    msgComprBuff.Release();
    msgDecomprBuff.Release();
    msg_ordering_arr.Release();
    m_raCache.ReleaseAll();
    m_renderList.Release();
    ZSTD_freeCCtx(m_cctx);
    // Nulling the pointer lets EnsureContexts build a new context, and makes a second release
    // harmless, as when the destructor follows an explicit call: the zstd free functions accept
    // null.
    m_cctx = nullptr;
    ZSTD_freeDCtx(m_dctx);
    m_dctx = nullptr;
}

namespace
{
bool IsFrameData(int16_t t)
{
    // The ranges rest on the numeric order of the message types: a type given a value between two
    // ends becomes frame data with no change here. REND_ENTITY_TRANSF_COMPR lies inside a range
    // too, so the ingest must test the server's transform branch before this one.
    return (t >= RA_UNCOMPR_DATA && t <= RA_UNMARK_NOSURF_COMPR_LIST) ||
           (t >= RA_ACTION_LIST && t <= REND_ENTITY_TRANSF_COMPR) || t == REND_ENTITY_DYNAMICS ||
           t == REND_ENTITY_DYNAMICS_COMPR;
}
} // namespace

void StreamingStats::CountReceived(const MessageHeader& header)
{
    ++recvMsgs;
    // A hint that is non-zero and differs from the data size marks a compressed payload. With
    // dataSize 400 and hint 1,000, recvCompr grows by 400 and recvTotal by 1,000; with hint 0 or
    // 400, recvPlain and recvTotal both grow by 400.
    if (header.uncomprDataSizeHint != 0 && header.uncomprDataSizeHint != header.dataSize)
    {
        recvCompr += header.dataSize;
        recvTotal += header.uncomprDataSizeHint;
    }
    else
    {
        recvPlain += header.dataSize;
        recvTotal += header.dataSize;
    }
}

void StreamingStats::PublishStatsToKELog() const
{
    KELog& log = KELog::Get();
    // KELog takes floats, so counts above 16,777,216 (2^24) lose their lowest digits here;
    // PrintStats writes the exact integers.
    auto set = [&log](const char* name, uint64_t value) { log.SetValue(name, static_cast<float>(value)); };
    set("kvStreaming/MSG SORT/last msgs", sortLastMsgs);
    set("kvStreaming/MSG SORT/msgs max", sortMsgsMax);
    set("kvStreaming/MSG SORT/last ops", sortLastOps);
    set("kvStreaming/MSG SORT/ops max", sortOpsMax);
    set("kvStreaming/MSG SORT/ops total", sortOpsTotal);
    set("kvStreaming/MSG SORT/calls", sortCalls);
    // -1 stands for no sort yet and avoids a division by zero. The average keeps its fraction
    // here, while PrintStats divides integers: 7 ops in 2 calls give 3.5 here and 3 there.
    log.SetValue("kvStreaming/MSG SORT/ops average",
                 sortCalls == 0 ? -1.0f : static_cast<float>(sortOpsTotal) / static_cast<float>(sortCalls));
    set("kvStreaming/RAST SORT/last RASTs", rastLast);
    set("kvStreaming/RAST SORT/RASTs max", rastMax);
    set("kvStreaming/RAST SORT/last ops", rastLastOps);
    set("kvStreaming/RAST SORT/ops max", rastOpsMax);
    set("kvStreaming/RAST SORT/ops total", rastOpsTotal);
    set("kvStreaming/RAST SORT/calls", rastCalls);
    log.SetValue("kvStreaming/RAST SORT/ops average",
                 rastCalls == 0 ? -1.0f : static_cast<float>(rastOpsTotal) / static_cast<float>(rastCalls));
    set("kvStreaming/RECV/msgs:", recvMsgs);
    set("kvStreaming/RECV/cam infos", recvCamInfos);
    set("kvStreaming/RECV/plain data[B]", recvPlain);
    set("kvStreaming/RECV/compr data[B]", recvCompr);
    set("kvStreaming/RECV/decompr data[B]", recvDecompr);
    set("kvStreaming/RECV/total data[B]", recvTotal);
    set("kvStreaming/SENT/msgs", sentMsgs);
    set("kvStreaming/SENT/cam infos", sentCamInfos);
    set("kvStreaming/SENT/plain data[B]", sentPlain);
    set("kvStreaming/SENT/compr data[B]", sentCompr);
    set("kvStreaming/SENT/decompr data[B]", sentDecompr);
    set("kvStreaming/SENT/total data[B]", sentTotal);
}

void _KvStreaming::PublishStatsToKELog()
{
    m_stats.PublishStatsToKELog();
    uint64_t received;
    {
        // The network thread's counter is copied under the mutex, which is released again before
        // the KELog calls so that storing messages does not wait for them.
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        received = m_netThreadRecvCount;
    }
    KELog::Get().SetValue("kvStreaming/RECV/netw_thr_recv_msg_c", static_cast<float>(received));
    KELog::Get().SetValue("kvStreaming/RECV/netw_thr_server_sig_c", 0.0f);
}

void StreamingStats::PrintStats(bool newlines, uint64_t netThreadReceived) const
{
    auto put = [](const char* label, uint64_t value) { kvOut.WriteStr(label).WriteStr(Grouped(value)); };
    // end13 closes the first and third groups (MSG SORT, SENT), end24 the second and fourth (RAST
    // SORT, RECV). Without newlines the output stays on one open line, which the caller has to
    // end.
    const char* end13 = newlines ? "\n" : "  ";
    const char* end24 = newlines ? "\n" : "";
    put("MSG SORT: calls:", sortCalls);
    put("  last msgs:", sortLastMsgs);
    put("  last ops:", sortLastOps);
    put("  msgs max:", sortMsgsMax);
    kvOut.SetMsgType(kvMsgCyan);
    put("  ops max:", sortOpsMax);
    kvOut.SetMsgType(kvMsgGrey);
    put("  ops total:", sortOpsTotal);
    kvOut.WriteStr("  ops average:");
    if (sortCalls == 0)
        kvOut.WriteStr("N/A");
    else
        kvOut.WriteStr(Grouped(sortOpsTotal / sortCalls));
    kvOut.WriteStr(end13);
    put("RAST SORT: calls:", rastCalls);
    put("  last RASTs:", rastLast);
    put("  last ops:", rastLastOps);
    put("  RASTs max:", rastMax);
    put("  ops max:", rastOpsMax);
    put("  ops total:", rastOpsTotal);
    kvOut.WriteStr("  ops average:");
    if (rastCalls == 0)
        kvOut.WriteStr("N/A");
    else
        kvOut.WriteStr(Grouped(rastOpsTotal / rastCalls));
    kvOut.WriteStr(end24);
    put("SENT: msgs:", sentMsgs);
    put("  cam infos:", sentCamInfos);
    put("  plain data[B]:", sentPlain);
    put("  compr data[B]:", sentCompr);
    put("  decompr data[B]:", sentDecompr);
    put("  total data[B]:", sentTotal);
    kvOut.WriteStr(end13);
    put("RECV: msgs:", recvMsgs);
    kvOut.SetMsgType(kvMsgGreen);
    put("  cam infos:", recvCamInfos);
    kvOut.SetMsgType(kvMsgGrey);
    put("  plain data[B]:", recvPlain);
    put("  compr data[B]:", recvCompr);
    put("  decompr data[B]:", recvDecompr);
    put("  total data[B]:", recvTotal);
    kvOut.SetMsgType(kvMsgGreen);
    put("  netw_thr_recv_msg_c:", netThreadReceived);
    kvOut.WriteStr("/").WriteStr(Grouped(0));
    kvOut.SetMsgType(kvMsgGrey).WriteStr(end24);
}

void _KvStreaming::DoServerClientStreaming(bool isServer, uint64_t frameIndex)
{
    KE_SCOPE_TIME_GUARD(0.05, "DoServerClientStreaming", true, 5.0, frameIndex, 1.0);
    // One clock reading serves the whole frame, so that ingest, flow control and sending all judge
    // time from the same instant.
    const int64_t now = EngineNowUs();
    StartClientServerStreamingFrame(isServer, frameIndex, now);
    if (isServer)
        DoServerStreaming(now);
    else
        DoClientStreaming(now);
    // m_lastIndexLine starts at -50,000,000, so the first frame passes this test and prints at
    // once; after that the line comes at most every 50 s. Printed at 200,000 µs, it is next due at
    // 50,200,000 µs.
    if (now - m_lastIndexLine >= 50000000)
    {
        m_lastIndexLine = now;
        uint64_t succeeded;
        uint64_t failed;
        {
            // Both counters are copied under one lock, so they belong together, and the slower
            // printing happens after it is released.
            std::lock_guard<std::mutex> guard(m_streamingMutex);
            succeeded = m_indexTest.succeeded;
            failed = m_indexTest.failed;
        }
        kvOut.SetMsgType(failed == 0 ? kvMsgGreen : kvMsgRed)
            .WriteStr("Successful message index tests: ")
            .WriteStr(Grouped(succeeded))
            .WriteStr(", failed tests: ")
            .WriteStr(Grouped(failed))
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
    }
}

void _KvStreaming::StartClientServerStreamingFrame(bool isServer, uint64_t frameIndex, int64_t now)
{
    // Read before StartFrame below, so it still holds the preceding frame's index. From the
    // initial -1, the first frame is expected to be number 0.
    const int64_t idx = m_flowControl.renderingFrameIdx;
    if (m_firstFrameCall)
    {
        m_firstFrameCall = false;
        if (idx == -1)
        {
            kvOut.SetMsgType(kvMsgGreen)
                .WriteStr("_KvStreaming::StartClientServerStreamingFrame: Early anomaly not detected - "
                          "flowControl.mRenderingFrameIdx was initialized correctly to be -1\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_INFO("_KvStreaming::StartClientServerStreamingFrame: Early anomaly not detected - "
                        "flowControl.mRenderingFrameIdx was initialized correctly to be -1");
        }
        else
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::StartClientServerStreamingFrame: Possible anomaly detected - "
                          "flowControl.mRenderingFrameIdx doesn't seem to be initialized right - it should be -1 but "
                          "it is starting being ")
                .WriteStr(kvInt64ToStrGrouped(idx, 0, '0', ','))
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_KvStreaming::StartClientServerStreamingFrame: Possible anomaly detected - "
                        "flowControl.mRenderingFrameIdx doesn't seem to be initialized right - it should be -1 but it "
                        "is starting being {}",
                        idx);
        }
    }
    const double seconds = StreamingClock::Get().NowSeconds();
    if (static_cast<int64_t>(frameIndex) == idx + 1)
    {
        // The starting value -1e18 means never reported, so the first matching frame is reported
        // whatever the clock reads; later ones follow at most every 3,000 s.
        if (m_lastGoodFrameReport < -1e17 || seconds - m_lastGoodFrameReport >= 3000.0)
        {
            m_lastGoodFrameReport = seconds;
            kvOut.SetMsgType(kvMsgGreen)
                .WriteStr("_KvStreaming::StartClientServerStreamingFrame: Later anomaly not detected - incoming "
                          "rendFrameIdx seems to be correct (")
                .WriteUInt64(frameIndex)
                .WriteStr("), it was expected to be ")
                .WriteInt64(idx + 1)
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_INFO("_KvStreaming::StartClientServerStreamingFrame: Later anomaly not detected - incoming "
                        "rendFrameIdx seems to be correct ({}), it was expected to be {}",
                        frameIndex, idx + 1);
        }
    }
    else
    {
        // At most 10 mismatches are reported per window. The window opens with its first report,
        // an 11th mismatch within 60 s stays silent, and the first one after that opens a new
        // window. The zero count lets the very first mismatch open a window at any clock value.
        if (m_badFrameWindowCount == 0 || seconds - m_badFrameWindowStart >= 60.0)
        {
            m_badFrameWindowStart = seconds;
            m_badFrameWindowCount = 0;
        }
        if (m_badFrameWindowCount < 10)
        {
            ++m_badFrameWindowCount;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KvStreaming::StartClientServerStreamingFrame: Possible anomaly detected - incoming "
                          "rendFrameIdx seems to be wrong - it was expected to be ")
                .WriteInt64(idx + 1)
                .WriteStr(" but is ")
                .WriteUInt64(frameIndex)
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_KvStreaming::StartClientServerStreamingFrame: Possible anomaly detected - incoming "
                        "rendFrameIdx seems to be wrong - it was expected to be {} but is {}",
                        idx + 1, frameIndex);
        }
    }
    // A mismatch above is only reported: the frame runs with the index the caller gave.
    m_flowControl.StartFrame(static_cast<int64_t>(frameIndex), now);
    m_raCache.ResetFrame();
    if (isServer)
        for (int32_t j = 0; j < m_clientLists.currentCount; ++j)
        {
            // The clients' flow records get the same index and time as the engine's own. An index
            // of -1 marks a list entry without a record, which must not be used as an array
            // position.
            const int32_t index = m_clientLists.current[j].index;
            if (index >= 0)
                m_clients[index].flow.Stamp(m_flowControl.renderingFrameIdx, now);
        }
}

void _KvStreaming::DoServerStreaming(int64_t now)
{
    // Without a server stream the client records are still brought up to date and the renderer
    // leaves server streaming, but nothing is ingested or sent; stored messages stay in the
    // loader.
    if (m_serverStream == nullptr)
    {
        UpdateClientsRecordsOnServer();
        m_renderer->SetServerStreaming(false);
        m_renderer->ClearPendingCounts();
        KELog::Get().SetValue("KvServer/Dispatcher Queue", 0.0f);
        return;
    }
    // Comes before the ingest, which looks senders up in m_clientLists: a message from a client
    // not yet listed would be left out of flow control.
    UpdateClientsRecordsOnServer();
    ResendToClientsWithFullLoaders(now);
    m_renderer->SetServerStreaming(true);
    UpdateClientCounterDeltas();
    KELog::Get().StartTime("NEW/_KvStreaming - Ingesting");
    IngestAccumulatedMessages(true, now);
    KELog::Get().StopTime("NEW/_KvStreaming - Ingesting");
    // Sits between ingest and sending: the ingest has just reported the received messages to the
    // flow records, and the sends that follow depend on what flow control allows.
    UpdateClientsFlowControl(now);
    KELog::Get().StartTime("NEW/_KvStreaming - Sending");
    SendCameraInfo(now, m_scene->CurrentViewCamera());
    SendKEVVStuffToClients();
    KELog::Get().StopTime("NEW/_KvStreaming - Sending");
    // Last in the frame, so that clients marked for disconnection during the ingest can be dropped
    // in the same frame.
    DisconnectMessedupClients();
}

void _KvStreaming::DoClientStreaming(int64_t now)
{
    // Leaving here before the flags are read keeps a pending restart or full-loader notice for the
    // first connected frame.
    if (m_clientStream == nullptr ||
        m_clientStream->GetClientState() != network::ClientStream::ClientState::Connected)
        return;
    bool restart;
    bool full;
    {
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        // Both flags are read and cleared under one lock, so a notice the network thread raises
        // afterwards is kept for the next frame instead of being wiped.
        restart = std::exchange(m_ownLinkRestartPending, false);
        full = m_loader.IsFull();
        m_loader.ClearFull();
    }
    // Each connection is a new client to the server (the session connects
    // with a new session id, and the server's client ids are never given
    // again), which takes only 0 as a new client's first index; the flow
    // record must not judge it by the last link's receive indices, clock or
    // camera (a restarted server's clock reads as endless lag). The receive
    // side emptied on a live connection restarts the record alone.
    const uint64_t connection = m_clientStream->GetConnectionNumber();
    // m_ownLinkConnection starts as kNoConnection, so the first connected frame counts as a new
    // connection as well.
    const bool newConnection = connection != m_ownLinkConnection;
    if (restart || newConnection)
        m_flowControl.ownFlow.Reset();
    if (newConnection)
    {
        m_ownLinkConnection = connection;
        // Has to happen before anything is sent in this frame, or the new link would start with
        // the old link's index.
        m_senderMsgIdx = 0;
        lastCameraInfo = _CameraInfo{};
    }
    // Sent after the mutex is released, as the send path takes no locks. The -1 addresses the
    // server, which answers such a notice by sending this client everything again.
    if (full)
        SendDebugTextMessage(-1, kLoaderFullText, true, false);
    KELog::Get().StartTime("NEW/_KvStreaming - Ingesting");
    IngestAccumulatedMessages(false, now);
    KELog::Get().StopTime("NEW/_KvStreaming - Ingesting");
    // The own record is updated after the ingest, which reports the received messages to it and
    // refreshes lastCameraInfo, and before the sends that it governs. Combine comes after the
    // three updates because it draws on their results.
    FlowControl::FlowRecord& own = m_flowControl.ownFlow;
    own.dataVolume.Update(now, static_cast<int64_t>(own.BytesSent()), own.settings);
    own.silence.Update(now, lastCameraInfo.useTime, own.settings);
    own.lag.Update(now, own.lagStats, own.peerReport, own.settings);
    own.Combine();
    SendCameraInfo(now, m_scene->CurrentViewCamera());
    SendClientObjsTransforms(now);
    SendClientCommands(now);
    SendPlayerBubble();
    if (m_events.Count() > 0)
        SendInteractionCommands();
}

void MsgOrderingArray::Grow()
{
    // Asks for more than the present size, and for at least 3 entries: an empty array requests
    // room for 3, one of 10 entries for 11, and KvGrowCapacity decides the final figure.
    const auto capacity =
        static_cast<size_t>(KvGrowCapacity(std::max<int64_t>(static_cast<int64_t>(m_entries.size()), 2) + 1));
    // Reserving first keeps resize from applying the vector's own growth policy, so the room held
    // stays close to size(), the figure that the memory report uses.
    m_entries.reserve(capacity);
    m_entries.resize(capacity);
}

// The caller holds the streaming mutex. The array is rebuilt from the loader on each call, because
// messages held back by an earlier ingest are still stored and must be sorted in with the new
// ones.
void _KvStreaming::OrderAccumulatedMessages(bool isServer, int64_t now)
{
    msg_ordering_arr.Clear();
    const uint32_t high = m_loader.HighWaterMark();
    for (uint32_t j = 0; j < high; ++j)
    {
        // Released records leave gaps below the high-water mark.
        if (!m_loader.InUse(j))
            continue;
        MessageLoader::MessageRecord& rec = m_loader.Record(j);
        MsgOrderingEntry entry;
        // Copying makes no demand on the chunk's alignment and keeps the header usable after the
        // message has left the loader. The whole header must lie in the first chunk; a record
        // without chunks keeps a default header.
        if (rec.firstChunk >= 0)
            std::memcpy(&entry.header, m_loader.GetChunk(rec.firstChunk).data, sizeof entry.header);
        entry.recordIndex = static_cast<int32_t>(j);
        msg_ordering_arr.Push(entry);
        // A message held back for several frames is pushed each time but reported to flow control
        // only once; a repeated report would count its bytes and delays again.
        if (rec.ordered != 0)
            continue;
        rec.ordered = 1;
        const MessageHeader& h = entry.header;
        FlowControl::FlowRecord* flow = nullptr;
        int32_t clientIndex = -1;
        if (!isServer)
            flow = &m_flowControl.ownFlow;
        else
        {
            // The sender may have left since the message was stored. Then there is no flow record
            // and no client to mark, but the message stays in the array.
            clientIndex = m_clientLists.FindCurrent(static_cast<uint64_t>(rec.senderId));
            if (clientIndex >= 0)
                flow = &m_clients[clientIndex].flow;
        }
        // The header's queue delay is in milliseconds and is widened before it is scaled to
        // microseconds: 12 becomes 12,000.
        if (flow != nullptr)
            flow->ReportReceivedMessage(m_flowControl.renderingFrameIdx, static_cast<int64_t>(rec.recvIndex),
                                        static_cast<int64_t>(h.sendTime), int64_t{h.sendQueueDelayMs} * 1000,
                                        h.flowWord, static_cast<int64_t>(rec.arrivalTime), now, rec.size, h.type);
        // Only these two index faults cost a client its connection; a SKIPPED status passes
        // without a mark.
        if (clientIndex >= 0 && (rec.linkStatus == BAD_FIRST_INDEX || rec.linkStatus == BAD_LATER_INDEX))
        {
            m_clients[clientIndex].disconnect = true;
            m_clients[clientIndex].msgIdxStatus = rec.linkStatus;
        }
    }
    if (!msg_ordering_arr.Empty())
    {
        // On a server the clients' messages interleave by index: 4 and 5 from one client and 4
        // from another sort as 4, 4, 5. The sort is not stable, so entries with equal indices come
        // out in no definite order.
        std::sort(msg_ordering_arr.begin(), msg_ordering_arr.end(),
                  [](const MsgOrderingEntry& a, const MsgOrderingEntry& b) {
                      return static_cast<int64_t>(a.header.senderMsgIdx) < static_cast<int64_t>(b.header.senderMsgIdx);
                  });
        // Counts the record slots up to the high-water mark, free ones included, so it can exceed
        // the number of entries sorted.
        m_stats.sortLastMsgs = high;
        m_stats.sortMsgsMax = std::max(m_stats.sortMsgsMax, m_stats.sortLastMsgs);
        m_stats.sortLastOps = 0;
        m_stats.sortCalls += 1;
    }
}

// Finds the last two frame ends as positions in the ordering array, not as record indices; -1
// means there is none. For data, FRAME_COMPLETED, data, FRAME_COMPLETED, data it returns previous
// 1, last 3 and count 2. In a sorted array each further frame end takes the second branch; the
// third matters only for unsorted input.
FrameCompletedInfo _KvStreaming::FindFrameCompletedMessages() const
{
    FrameCompletedInfo info;
    for (int32_t i = 0; i < msg_ordering_arr.Count(); ++i)
    {
        const MessageHeader& h = msg_ordering_arr[i].header;
        if (h.type != FRAME_COMPLETED)
            continue;
        ++info.count;
        if (info.last < 0)
            info.last = i;
        else if (static_cast<int64_t>(h.senderMsgIdx) >=
                 static_cast<int64_t>(msg_ordering_arr[info.last].header.senderMsgIdx))
        {
            info.previous = info.last;
            info.last = i;
        }
        else if (info.previous < 0 || static_cast<int64_t>(h.senderMsgIdx) >
                                          static_cast<int64_t>(msg_ordering_arr[info.previous].header.senderMsgIdx))
            info.previous = i;
    }
    return info;
}

namespace
{
// The longest waits a message saw on its way, over the process; each new
// maximum is logged in whole milliseconds with the client.
void TrackTransitMaxima(const MessageLoader::MessageRecord& rec, int64_t client)
{
    // These maxima are shared by all clients and have no lock of their own; the ingest calls this
    // with the streaming mutex held.
    static double maxProcess = 0.0;
    static double maxDilatation = 0.0;
    static double maxDilatationOs = 0.0;
    static double maxSending = 0.0;
    static int64_t processReports = 10;
    static double lastProcessLog = -1e18;
    const double now = StreamingClock::Get().NowSeconds();
    const double process = now - rec.netTimes[2];
    // A negative stamp is ignored, since it would turn into a huge waiting time.
    if (rec.netTimes[2] >= 0.0 && process > maxProcess)
    {
        maxProcess = process;
        // The gap between log lines grows by 10 ms with each one: 0.10 s before the first, then
        // 0.11 s, 0.12 s and so on. A maximum reached within the gap is still kept, just not
        // logged.
        if (now - lastProcessLog >= static_cast<double>(processReports) * 0.01)
        {
            lastProcessLog = now;
            ++processReports;
            KE_LOG_DEBUG("New max vx message time to process: {}, client: {}",
                         std::to_string(static_cast<int64_t>(process * 1000.0)).append(" ms"), client);
        }
    }
    // Elements 5 and 6 are compared as durations in seconds, while the other two waits are
    // differences of stamps. The log cuts to whole milliseconds: 0.0375 s shows as 37 ms.
    if (rec.netTimes[5] > maxDilatation)
    {
        maxDilatation = rec.netTimes[5];
        KE_LOG_DEBUG("New max vx message dilatation: {}, client: {}",
                     std::to_string(static_cast<int64_t>(maxDilatation * 1000.0)).append(" ms"), client);
    }
    if (rec.netTimes[6] > maxDilatationOs)
    {
        maxDilatationOs = rec.netTimes[6];
        KE_LOG_DEBUG("New max vx message dilatation OS: {}, client: {}",
                     std::to_string(static_cast<int64_t>(maxDilatationOs * 1000.0)).append(" ms"), client);
    }
    const double sending = rec.netTimes[1] - rec.netTimes[0];
    if (sending > maxSending)
    {
        maxSending = sending;
        KE_LOG_DEBUG("New max vx message sending time: {}, client: {}",
                     std::to_string(static_cast<int64_t>(sending * 1000.0)).append(" ms"), client);
    }
}
} // namespace

void _KvStreaming::IngestAccumulatedMessages(bool isServer, int64_t now)
{
    // Held for the whole ingest, handlers included. The mutex is not recursive, so nothing called
    // from here may lock it again, and the network thread cannot store messages meanwhile.
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    // Comes before the early return, so that refused senders are dealt with even when no message
    // is stored.
    if (isServer)
        ApplyOffences();
    if (m_loader.UsedRecords() == 0)
        return;
    OrderAccumulatedMessages(isServer, now);
    const FrameCompletedInfo frames = FindFrameCompletedMessages();
    // A completed frame replaces the render list, so the old one is emptied before the new records
    // arrive. Without a completed frame the last list stays in use.
    if (frames.count > 0)
        m_renderList.count = 0;
    static int32_t notHandledCountdown = 0;
    // One buffer serves all messages in turn: a handler's bytes last only until the next message
    // is fetched.
    StreamBuffer& buffer = m_loader.UpsizeBuffer();
    for (int32_t i = 0; i < msg_ordering_arr.Count(); ++i)
    {
        // Whatever follows the last frame end, of any type, stays stored for a later ingest. When
        // no frame end is stored the whole array is walked, but frame data is passed over further
        // down.
        if (frames.last != -1 && i > frames.last)
            break;
        const MsgOrderingEntry& entry = msg_ordering_arr[i];
        const auto j = static_cast<uint32_t>(entry.recordIndex);
        if (!m_loader.InUse(j))
            continue;
        const int16_t t = entry.header.type;
        // The unsigned cast catches negative types too: -1 reads as 65,535. The message is only
        // reported here and still goes through the branches below.
        if (static_cast<uint16_t>(t) > kHighestMessageType)
            kvOut.SetMsgType(kvMsgRed).WriteStr("BUG: Bad message type\n").SetMsgType(kvMsgGrey);
        const uint64_t size = m_loader.Record(j).size;
        // When the buffer cannot grow the message is not released, so the next ingest tries it
        // again.
        if (buffer.Upsize(size, false, __FILE__, __LINE__, kSuspiciousBytes) != 0)
            continue;
        TrackTransitMaxima(m_loader.Record(j), isServer ? m_loader.Record(j).senderId : 0);
        int64_t sender = 0;
        // Copies the message into the shared buffer and takes it out of the loader. A client has a
        // single peer, so its sender becomes the fixed id -2 whatever the record holds.
        auto fetch = [&]() {
            m_loader.FetchMessage(entry.recordIndex, buffer.Bytes(), true, &sender);
            if (!isServer)
                sender = -2;
        };
        auto countAndRelease = [&]() {
            // Types that only the other side takes: counted and released.
            fetch();
            m_stats.CountReceived(entry.header);
        };
        // Neither type has a payload to use here, so they are released unread and add to the
        // message count but not to the byte counts.
        if (t == PING || t == FRAME_COMPLETED)
        {
            m_loader.ReleaseMessage(entry.recordIndex);
            ++m_stats.recvMsgs;
        }
        else if (t == CAMERA_INFO)
        {
            fetch();
            UseCameraInfoMessage(now, sender, buffer.Bytes(), size);
        }
        else if (isServer && (t == REND_ENTITY_TRANSF || t == REND_ENTITY_TRANSF_COMPR))
        {
            fetch();
            m_stats.CountReceived(entry.header);
            UseRendEntityPropMessage(sender, buffer.Bytes(), REND_ENTITY_TRANSF, REND_ENTITY_TRANSF_COMPR);
        }
        else if (isServer && t == CLIENT_COMMANDS)
        {
            fetch();
            UseClientCommandsMessage(sender, buffer.Bytes(), size);
        }
        else if (isServer && (t == INTERACTION_COMMANDS || t == 6))
        {
            fetch();
            UseClientInteracionEventsMessage(sender, buffer.Bytes(), size);
        }
        else if (t == PLAYER_LOD_PRIORITY_BUBBLE || t == PLAYER_LOD_PRIORITY_BUBBLE_COMPR)
        {
            fetch();
            UsePlayerPriorityBubbleMessage(sender, buffer.Bytes(), size);
        }
        else if (!isServer && t == INITIAL_SERVER_INFO)
        {
            fetch();
            UseInitialServerInfoMessage(buffer.Bytes(), size);
        }
        else if (!isServer && (t == REND_ENTITY_TRANSF_PT || t == REND_ENTITY_TRANSF_PT_COMPR ||
                               t == REND_ENTITY_DYNAMICS_PT || t == REND_ENTITY_DYNAMICS_PT_COMPR))
        {
            // Punch-through properties apply at once, ahead of the frame.
            fetch();
            UseKEVVMessage(buffer.Bytes(), false);
        }
        else if (t == INTERACTION_COMMANDS || t == 6 || t == CLIENT_COMMANDS || t == INITIAL_SERVER_INFO ||
                 t == REND_ENTITY_TRANSF_PT || t == REND_ENTITY_TRANSF_PT_COMPR || t == REND_ENTITY_DYNAMICS_PT ||
                 t == REND_ENTITY_DYNAMICS_PT_COMPR)
            countAndRelease();
        else if (IsFrameData(t))
        {
            // Frame data is skipped without being released until a frame end follows it in the
            // order, so a partly received frame is never applied.
            if (frames.last == -1 || i >= frames.last)
                continue;
            // Data before the last but one frame end belongs to an older frame. With frame ends at
            // positions 1 and 3, an entry at 0 is superseded and one at 2 is not. A superseded
            // render list is dropped unread; other frame data is still handed on, with the flag
            // set.
            const bool superseded = i < frames.previous;
            if ((t == RA_RENDER_LIST || t == RA_RENDER_COMPR_LIST) && superseded)
                m_loader.ReleaseMessage(entry.recordIndex);
            else
            {
                fetch();
                UseKEVVMessage(buffer.Bytes(), superseded);
            }
        }
        else
        {
            m_loader.ReleaseMessage(entry.recordIndex);
            // The countdown lasts across calls: the first unhandled message prints, then every
            // 100th, while the others are released silently.
            if (--notHandledCountdown <= 0)
            {
                notHandledCountdown = 100;
                kvOut.SetMsgType(kvMsgYellow)
                    .WriteStr("This (recently added?) message of type ")
                    .WriteStr(MessageTypeName(t))
                    .WriteStr(" won't be handled - no branch takes care of it.\n")
                    .SetMsgType(kvMsgGrey);
            }
        }
    }
}

// The engine's own buffers are read without the lock and counted by the room they hold, not by
// what is in use. With a null report only the sum is returned.
uint64_t _KvStreaming::GetMemoryUsage(std::vector<MemoryReportEntry>* report)
{
    const std::pair<const char*, uint64_t> parts[] = {
        {"kv_streaming.msgComprBuff", msgComprBuff.ByteCapacity()},
        {"kv_streaming.msgDecomprBuff", msgDecomprBuff.ByteCapacity()},
        {"kv_streaming.msg_assembly_buff", msg_assembly_buff.ByteCapacity()},
        {"kv_streaming.compressedRACache", m_raCache.GetMemorySize()},
        {"kv_streaming.msg_ordering_arr", msg_ordering_arr.Capacity() * sizeof(MsgOrderingEntry)},
        {"kv_streaming.rast_to_render_arr", uint64_t{m_renderList.capacity} * sizeof(RARec)},
    };
    uint64_t sum = 0;
    for (const auto& [name, bytes] : parts)
    {
        sum += bytes;
        if (report != nullptr)
            report->push_back({name, bytes, 1, 1});
    }
    // The network thread fills the loader, so its share is measured under the mutex; the caller
    // must not hold it already.
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    return sum + m_loader.GetMemoryUsage(report);
}

_KvStreaming& Engine()
{
    // Built on the first call, which the language makes thread-safe, and destroyed at process
    // exit. That first call also sets the zero point of the engine clock.
    static _KvStreaming engine;
    return engine;
}
} // namespace ke::kvstreaming
