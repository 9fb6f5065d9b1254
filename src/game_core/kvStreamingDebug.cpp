// The start-up timing checks, the flow-control summary, the debug text
// channel between the sides, and the server's answer to a client whose
// message loader got full.

#include "game_core/kvStreaming.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
// In microseconds, kept per client id and not per slot, so a client that reconnects into another
// slot is still held to it.
constexpr int64_t kFullLoaderResendIntervalUs = 10'000'000;

// "<what><ms>ms after <since>", an anomaly when the engine clock is past the
// limit.
void ReportSinceCreation(const char* prefix, int64_t elapsedUs, int64_t limitUs, const char* what,
                         const char* since)
{
    const std::string ms = fmt::format("{:.3f}", static_cast<double>(elapsedUs) / 1000.0);
    // Strictly greater: with a limit of 3,000,000 a reading of exactly 3 s still counts as normal.
    // The red branch switches back to grey, since the type holds for later console text until it
    // is set again.
    if (elapsedUs > limitUs)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr(prefix)
            .WriteStr("Possible anomaly - ")
            .WriteStr(what)
            .WriteStr(ms.c_str())
            .WriteStr("ms after ")
            .WriteStr(since)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("{}Possible anomaly - {}{}ms after {}", prefix, what, ms, since);
        return;
    }
    kvOut.WriteStr(prefix).WriteStr(what).WriteStr(ms.c_str()).WriteStr("ms after ").WriteStr(since).WriteStr("\n");
    KE_LOG_INFO("{}{}{}ms after {}", prefix, what, ms, since);
}
} // namespace

namespace
{
// The tables are indexed by the FlowState value, so their order has to follow that enum: 2 gives
// "JAMMING" or "JAM". The range check comes first because a value outside 0 to 3 would read past
// the arrays.
const char* FlowStateName(int32_t state, bool shortForm)
{
    static const char* const kLong[] = {"NOT_SET", "FLOWING", "JAMMING", "STALLING"};
    static const char* const kShort[] = {"N_S", "FLW", "JAM", "STL"};
    if (state < 0 || state > 3)
        return shortForm ? "inv" : "invalid";
    return shortForm ? kShort[state] : kLong[state];
}

int32_t Percent(float fraction)
{
    return static_cast<int32_t>(std::lround(fraction * 100.0f));
}

// Red at 9 % or less, yellow below 100 %, else the given colour.
int16_t FactorColour(int32_t percent, int16_t otherwise)
{
    if (percent <= 9)
        return kvMsgRed;
    if (percent < 100)
        return kvMsgYellow;
    return otherwise;
}
} // namespace

// Prints at most once per interval, which shrinks with the square of the report level and with the
// worst state found among the clients. It reads the counts in worstClients and the flow record of
// each slot in use, and changes nothing but its own time stamp.
void _KvStreaming::DebugPrintClientsFlowControlSummary()
{
    const int32_t n = m_flowReportLevel;
    if (n <= 0)
        return;
    const int64_t baseMs = m_flowControl.worstClients.stallingCount > 0  ? 12'000
                           : m_flowControl.worstClients.jammingCount > 0 ? 36'000
                                                                         : 72'000;
    // The level is at least 1 here, so the division is defined. Level 2 with a stalling client
    // gives 12,000 / 4 = 3,000 ms, or 3,000,000 µs; level 3 gives 1,333 ms because the division is
    // done in whole milliseconds.
    const int64_t intervalUs = baseMs / (n * n) * 1000;
    const int64_t now = EngineNowUs();
    if (m_lastFlowSummary >= 0 && now - m_lastFlowSummary < intervalUs)
        return;
    m_lastFlowSummary = now;
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("It seems that ")
        .WriteInt(m_flowControl.worstClients.jammingCount)
        .WriteStr(" clients' connections are jamming and ")
        .WriteInt(m_flowControl.worstClients.stallingCount)
        .WriteStr(" clients seem to be stalling\n")
        .SetMsgType(kvMsgGrey);
    if (m_flowControl.worstClients.stallingCount > 0)
    {
        kvOut.WriteStr("Unresponsive clients (throttling to %):\n");
        KE_LOG_INFO("Unresponsive clients ('final' means throttling to final % of max speed):");
    }
    for (int32_t i = 0; i < kMaxClients; ++i)
        if (m_clients[i].InUse())
            DebugPrintClientFlowControl(i);
}

void _KvStreaming::DebugPrintClientFlowControl(int32_t clientSlot) const
{
    const ClientRecord& rec = m_clients[clientSlot];
    const FlowControl::FlowRecord& flow = rec.flow;
    const int32_t silence = Percent(flow.silence.fraction);
    const int32_t lag = Percent(flow.lag.fraction);
    const int32_t volume = Percent(flow.dataVolume.fraction);
    // The smallest of the three is the strongest brake. This figure is for display, built from
    // silence, lag and data volume; FlowSummary::finalFraction combines other inputs, among them
    // the partner's report, and can differ.
    const int32_t final = std::min({silence, lag, volume});
    const double silentS = static_cast<double>(flow.silence.silenceUs) * 1e-6;
    // The limit is -1 until the bucket's first update, and the clamp shows that as 0.000 instead
    // of a negative rate.
    const double capMB = static_cast<double>(std::max<int64_t>(flow.dataVolume.limit, 0)) * 1e-6;
    // What the bucket owes, at its rate, is the time the queue waits.
    const double waitS = flow.dataVolume.balance < 0 && flow.dataVolume.limit > 0
                             ? static_cast<double>(-flow.dataVolume.balance) / static_cast<double>(flow.dataVolume.limit)
                             : 0.0;
    const int16_t silenceColour =
        FactorColour(silence, flow.silence.silenceUs > 0 ? int16_t{kvMsgYellow} : int16_t{kvMsgGrey});
    // A debt of 6,500,000 bytes at 13,000,000 bytes per second is a wait of 0.5 s and shows red; a
    // shorter wait shows yellow as long as the volume is below 100 %.
    int16_t volumeColour = kvMsgWhite;
    if (waitS > 0.4)
        volumeColour = kvMsgRed;
    else if (volume < 100)
        volumeColour = kvMsgYellow;
    const int32_t peerLag = Percent(flow.peerReport.lagFraction);
    const int32_t peerFreq = Percent(flow.peerReport.msgFreqFraction);
    const auto peerColour = [](int32_t percent) { return percent < 10 ? int16_t{kvMsgRed} : int16_t{kvMsgGrey}; };
    const auto stateColour = [](int32_t state) {
        return state == FlowControl::STALLING ? int16_t{kvMsgRed} : int16_t{kvMsgGrey};
    };

    kvOut.SetMsgType(kvMsgWhite)
        .WriteStr("  #")
        .WriteInt(clientSlot)
        .WriteStr("/GID=")
        .WriteUInt64(rec.clientId)
        .SetMsgType(silenceColour)
        .WriteStr(" silent for ~ ")
        .WriteStr(fmt::format("{:.2f}", silentS).c_str())
        .WriteStr("s->")
        .WriteStr(FlowStateName(flow.silence.state, false))
        .WriteStr(" (")
        .WriteInt(silence)
        .WriteStr("%)")
        .SetMsgType(kvMsgWhite)
        .WriteStr(", ")
        .SetMsgType(FactorColour(lag, kvMsgGrey))
        .WriteStr(" lag dev=")
        .WriteStr(FlowStateName(flow.lag.state, true))
        .WriteStr(" (")
        .WriteInt(lag)
        .WriteStr("%)")
        .SetMsgType(kvMsgWhite)
        .WriteStr(",")
        .SetMsgType(volumeColour)
        .WriteStr(" data vol=")
        .WriteStr(FlowStateName(flow.dataVolume.state, true))
        .WriteStr(" (cap=")
        .WriteStr(fmt::format("{:.3f}", capMB).c_str())
        .WriteStr("MB->")
        .WriteStr(fmt::format("{:.3f}", waitS).c_str())
        .WriteStr("s@")
        .WriteInt(volume)
        .WriteStr("%)")
        .SetMsgType(FactorColour(final, kvMsgGrey))
        .WriteStr("-> throttling to ")
        .WriteInt(final)
        .WriteStr("%\n")
        .SetMsgType(kvMsgGrey)
        .WriteStr("    sender side: recvLagDev=")
        .WriteInt64(flow.peerReport.lagUs / 1000)
        .WriteStr("ms->")
        .SetMsgType(peerColour(peerLag))
        .WriteInt(peerLag)
        .WriteStr("%")
        .SetMsgType(kvMsgGrey)
        .WriteStr("->")
        .SetMsgType(stateColour(flow.peerReport.lagState))
        .WriteStr(FlowStateName(flow.peerReport.lagState, false))
        .SetMsgType(kvMsgGrey)
        .WriteStr(" msgFreq=")
        .SetMsgType(peerColour(peerFreq))
        .WriteInt(peerFreq)
        .WriteStr("%")
        .SetMsgType(kvMsgGrey)
        .WriteStr("->")
        .SetMsgType(stateColour(flow.peerReport.msgFreqState))
        .WriteStr(FlowStateName(flow.peerReport.msgFreqState, false))
        .SetMsgType(kvMsgGrey)
        .WriteStr("\n");
    KE_LOG_DEBUG(" #{}/GID={} silent for ~ {}s->{} ({}%), lag dev={}({}%), data vol={} ({}%,MB/s={},wait={}s)-> "
                 "final={}% (snd-side: recvLagDev={}={}%={} msgFreq={}%={})",
                 clientSlot, rec.clientId, fmt::format("{:.2f}", silentS), FlowStateName(flow.silence.state, false),
                 silence, FlowStateName(flow.lag.state, true), lag, FlowStateName(flow.dataVolume.state, true), volume,
                 fmt::format("{:.1f}", capMB), fmt::format("{:.2f}", waitS), final, flow.peerReport.lagUs / 1000,
                 peerLag, FlowStateName(flow.peerReport.lagState, false), peerFreq,
                 FlowStateName(flow.peerReport.msgFreqState, false));
}

namespace
{
// The filled bins of a histogram, newest (largest key) first.
std::vector<TrafficBin> NewestFirst(const TrafficHistogram& histogram, size_t most)
{
    std::vector<TrafficBin> bins;
    for (const TrafficBin& bin : histogram.bins)
        if (bin.from >= 0 && bin.count > 0)
            bins.push_back(bin);
    // Sorting comes before the cut, since the bins are not assumed to be stored by age: cutting
    // first could drop the newest ones and keep old ones.
    std::sort(bins.begin(), bins.end(), [](const TrafficBin& a, const TrafficBin& b) { return a.from > b.from; });
    if (bins.size() > most)
        bins.resize(most);
    return bins;
}

// Writes a piece to kvOut (under the type when it is not kvMsgKeep) and
// to the line that is logged.
void Piece(std::string& line, const std::string& text, int16_t type = kvMsgKeep)
{
    // The text joins the log line in either case. With kvMsgKeep the console colour stays what it
    // was; with another type it goes back to grey afterwards, not to the colour before.
    line += text;
    if (type == kvMsgKeep)
    {
        kvOut.WriteStr(text.c_str());
        return;
    }
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}
} // namespace

// Prints one direction of a client's traffic in four parts, each ended on the console and logged
// as its own line: per second, per frame, per message type and per message. minTypeBytes filters
// the per-type part alone.
void _KvStreaming::DebugPrintDataStats(int32_t clientSlot, bool received, uint64_t minTypeBytes) const
{
    const TrafficHistory& history = m_clients[clientSlot].flow.history;
    const TrafficHistory::Channel& channel = received ? history.Received() : history.Sent();
    const char* dir = received ? "recv" : "sent";

    std::string line;
    const std::vector<TrafficBin> seconds = NewestFirst(channel.seconds, 30);
    const double newest = seconds.empty() ? 0.0 : static_cast<double>(seconds.front().from) * 1e-6;
    Piece(line, fmt::format("Frm={} ctx={} t[s]={:.2f} {}-per-s[kB/msgs]: ", m_renderer->FrameNumber(), clientSlot,
                            newest, dir));
    for (const TrafficBin& bin : seconds)
    {
        const double kB = static_cast<double>(bin.sum) / 1000.0;
        Piece(line, fmt::format("{:.2f}/{} ", kB, bin.count), kB > 1000.0 ? int16_t{kvMsgWhite} : int16_t{kvMsgKeep});
    }
    Piece(line, fmt::format(" (total[kB]={} in msgs={})", channel.total / 1000, channel.count), kvMsgYellow);
    kvOut.WriteStr("\n");
    KE_LOG_INFO("{}", line);

    line.clear();
    Piece(line, fmt::format(" {}-per-frame[KB]: ", dir));
    for (const TrafficBin& bin : NewestFirst(channel.frames, 30))
    {
        const double kB = static_cast<double>(bin.sum) / 1000.0;
        Piece(line, fmt::format("{:.1f}/{} ", kB, bin.count), kB >= 1.0 ? int16_t{kvMsgWhite} : int16_t{kvMsgKeep});
    }
    kvOut.WriteStr("\n");
    KE_LOG_INFO("{}", line);

    line = fmt::format(" {}-per-type[MB]: ", dir);
    kvOut.WriteStr(line.c_str());
    // The position in the array is the message type itself, so this list is in type order and does
    // not go through NewestFirst.
    for (size_t type = 0; type < channel.types.bins.size(); ++type)
    {
        const TrafficBin& bin = channel.types.bins[type];
        if (bin.sum <= minTypeBytes)
            continue;
        const double mB = static_cast<double>(bin.sum) / 1e6;
        const char* name = MessageTypeName(static_cast<int16_t>(type));
        kvOut.SetMsgType(mB > 1.0 ? int16_t{kvMsgWhite} : int16_t{kvMsgGrey})
            .WriteStr(fmt::format("{}:{:.1f}/{} ", name, mB, bin.count).c_str())
            .SetMsgType(kvMsgGrey);
        line += fmt::format("{}:{:.2f}/{} ", name, mB, bin.count);
    }
    kvOut.WriteStr("\n");
    KE_LOG_INFO("{}", line);

    line.clear();
    Piece(line, fmt::format(" {}-messages[KB]: ", dir));
    for (const TrafficBin& bin : NewestFirst(channel.indices, channel.indices.bins.size()))
        Piece(line, fmt::format("{:.2f} ", static_cast<double>(bin.sum) / 1000.0));
    kvOut.WriteStr("\n");
    KE_LOG_INFO("{}", line);
}

void _KvStreaming::DebugPrintAllClientsDataStats(bool received, uint64_t minTypeBytes) const
{
    for (int32_t i = 0; i < kMaxClients; ++i)
        if (m_clients[i].InUse())
            DebugPrintDataStats(i, received, minTypeBytes);
}

void _KvStreaming::PrintPeriodicStatsWhenDue(int64_t now)
{
    // At most two reports a second: 500,000 µs have to pass, except before the first one, when the
    // stamp is negative. Types of up to 100 kB are left out.
    if (!m_periodicStats || (m_lastPeriodicStats >= 0 && now - m_lastPeriodicStats < 500'000))
        return;
    m_lastPeriodicStats = now;
    DebugPrintAllClientsDataStats(false, 100'000);
}

// Reads the slot's client id, counters and flow history, so it has to run before the record is
// cleared or given to another client.
void _KvStreaming::DebugPrintClientInfoOnDisconnect(int32_t clientSlot)
{
    const ClientRecord& rec = m_clients[clientSlot];
    kvOut.WriteStr("Camera infos received: ").WriteInt64(rec.cameraCount).WriteStr("\n");
    KE_LOG_INFO("Camera infos received: {}", rec.cameraCount);
    kvOut.WriteStr("SenderMsgIdxConsistencyTest:\n");
    KE_LOG_INFO("SenderMsgIdxConsistencyTest:");
    {
        // The index test is read under the streaming mutex, from the lookup to the dump, so the
        // sender's position stays valid in between. std::mutex is not recursive, so nothing called
        // in this block may lock it again; the flow and data statistics are printed after it is
        // released.
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        const int32_t sender = m_indexTest.FindSender(static_cast<int64_t>(rec.clientId));
        if (sender < 0)
        {
            kvOut.WriteStr("Client ")
                .WriteUInt64(rec.clientId)
                .WriteStr(" message rec in the SenderMsgIdxConsistencyTest not found!\n");
            KE_LOG_INFO("Client {} message rec in the SenderMsgIdxConsistencyTest not found!", rec.clientId);
        }
        else
        {
            const SenderMsgIdxConsistencyTest::SenderRec& s = m_indexTest.senders[sender];
            kvOut.WriteStr("Client ")
                .WriteUInt64(rec.clientId)
                .WriteStr(" message with sent-index ")
                .WriteInt64(s.lastIdx)
                .WriteStr(" was acked as received message on server with index ")
                .WriteUInt64(s.totalAtLastAck)
                .WriteStr("\n");
            KE_LOG_INFO("Client {} message with sent-index {} was acked as received message on server with index {}",
                        rec.clientId, s.lastIdx, s.totalAtLastAck);
        }
        m_indexTest.DebugDumpInfo(true);
    }
    kvOut.WriteStr("Flow control summary:\n");
    KE_LOG_INFO("Flow control summary:");
    DebugPrintClientFlowControl(clientSlot);
    kvOut.WriteStr("Sent data stats:\n");
    KE_LOG_INFO("Sent data stats:");
    DebugPrintDataStats(clientSlot, false, 0);
    kvOut.WriteStr("Received data stats:\n");
    KE_LOG_INFO("Received data stats:");
    DebugPrintDataStats(clientSlot, true, 0);
}

// The engine clock starts with the flow-control block, so its current reading is already the
// elapsed time and no start time is subtracted.
void _KvStreaming::DebugEvalCtorToInitTime(const char* prefix) const
{
    ReportSinceCreation(prefix, EngineNowUs(), 3'000'000, "kv_streaming object initialized ", "it was created");
}

void _KvStreaming::DebugEvalCtorToFrameTime(const char* prefix) const
{
    ReportSinceCreation(prefix, EngineNowUs(), 5'000'000, "first frame started ", "kv_streaming was created");
}

// The text must be a valid zero-terminated string, as strlen reads it even when both flags are
// off. Only the characters are sent, without the terminator, so an empty string gives a payload of
// 0 bytes.
void _KvStreaming::SendDebugTextMessage(int32_t clientIndex, const char* text, bool log, bool print)
{
    if (log)
        KE_LOG_INFO("_KvStreaming::SendDebugTextMessage: '{}'", text);
    if (print)
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("_KvStreaming::SendDebugTextMessage: '")
            .WriteStr(text)
            .WriteStr("'\n")
            .SetMsgType(kvMsgGrey);
    SendMsg(clientIndex, EngineNowUs(), DEBUG_TEXT_MESSAGE, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

// Adds a client id once, so many notices from one client lead to one resend. It takes no lock
// itself: the resend step calls it with m_streamingMutex held. At 2 * kMaxClients entries further
// ids are not added, which bounds the list.
void _KvStreaming::NoteFullLoader(uint64_t clientId)
{
    for (const uint64_t id : m_fullLoaderClients)
        if (id == clientId)
            return;
    if (m_fullLoaderClients.size() < 2 * kMaxClients)
        m_fullLoaderClients.push_back(clientId);
}

// Turns the collected notices into fresh streams: find the client's slot, check its last resend,
// then let the renderer drop the client and take it in again. Notices that come too early go back
// into the list at the end.
void _KvStreaming::ResendToClientsWithFullLoaders(int64_t now)
{
    std::vector<uint64_t> clients;
    {
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        // The swap empties the shared list in one short step, so the renderer calls below run
        // without this lock, and ids noted meanwhile go into the emptied list for the next call.
        clients.swap(m_fullLoaderClients);
    }
    // A loader that got full again within 10 s of its resend (the burst that
    // filled it was still arriving) lost messages of that resend too: the
    // notice waits for the 10 s instead of being dropped, or the client keeps
    // what the server no longer believes it holds.
    std::vector<uint64_t> waiting;
    for (const uint64_t id : clients)
    {
        // The notice names a client id, not a slot, because slots can change hands; an id that no
        // slot in use carries belongs to a client that has left, and its notice is dropped.
        int32_t index = -1;
        for (int32_t i = 0; i < kMaxClients && index < 0; ++i)
            if (m_clients[i].InUse() && m_clients[i].clientId == id)
                index = i;
        if (index < 0)
            continue;
        const auto last = m_lastFullLoaderResend.find(id);
        // With a resend at 100 s, a notice at 104 s has to wait; at 110 s the difference equals
        // the interval and the resend goes ahead.
        if (last != m_lastFullLoaderResend.end() && now - last->second < kFullLoaderResendIntervalUs)
        {
            waiting.push_back(id);
            continue;
        }
        m_lastFullLoaderResend[id] = now;
        KE_LOG_WARN("_KvStreaming: the message loader of client GID={} got full - streaming everything to it again "
                    "as to a client that came back",
                    id);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming: the message loader of client GID=")
            .WriteUInt64(id)
            .WriteStr(" got full - streaming everything to it again as to a client that came back\n")
            .SetMsgType(kvMsgGrey);
        // Removal comes before SetCameras further down, which adds the same slot and id again;
        // together they play a client that leaves and returns.
        m_renderer->RemoveClients(&index, 1);
        // Alone, it is a client arriving at an empty server: only the
        // renderer's data processed from scratch gives it everything again
        // (other clients' marks give it to a client that joins them).
        bool alone = true;
        for (int32_t i = 0; i < kMaxClients && alone; ++i)
            alone = i == index || !m_clients[i].InUse();
        if (alone)
            m_renderer->InvalidateAllNodes();
        m_renderer->SetCameras(&index, &id, 1);
    }
    if (waiting.empty())
        return;
    // The mutex is taken again because NoteFullLoader changes the shared list; its duplicate check
    // also merges an id that was noted anew since the swap.
    std::lock_guard<std::mutex> guard(m_streamingMutex);
    for (const uint64_t id : waiting)
        NoteFullLoader(id);
}
} // namespace ke::kvstreaming
