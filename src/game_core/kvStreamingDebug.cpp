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

namespace ke::kvstreaming
{
namespace
{
constexpr int64_t kFullLoaderResendIntervalUs = 10'000'000;

// "<what><ms>ms after <since>", an anomaly when the engine clock is past the
// limit.
void ReportSinceCreation(const char* prefix, int64_t elapsedUs, int64_t limitUs, const char* what,
                         const char* since)
{
    const std::string ms = fmt::format("{:.3f}", static_cast<double>(elapsedUs) / 1000.0);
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

void _KvStreaming::DebugPrintClientsFlowControlSummary()
{
    const int32_t n = m_flowReportLevel;
    if (n <= 0)
        return;
    const int64_t baseMs = m_worstClients.stallingCount > 0  ? 12'000
                           : m_worstClients.jammingCount > 0 ? 36'000
                                                             : 72'000;
    const int64_t intervalUs = baseMs / (n * n) * 1000;
    const int64_t now = EngineNowUs();
    if (m_lastFlowSummary >= 0 && now - m_lastFlowSummary < intervalUs)
        return;
    m_lastFlowSummary = now;
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("It seems that ")
        .WriteInt(m_worstClients.jammingCount)
        .WriteStr(" clients' connections are jamming and ")
        .WriteInt(m_worstClients.stallingCount)
        .WriteStr(" clients seem to be stalling\n")
        .SetMsgType(kvMsgGrey);
    if (m_worstClients.stallingCount > 0)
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
    const int32_t final = std::min({silence, lag, volume});
    const double silentS = static_cast<double>(flow.silence.silenceUs) * 1e-6;
    const double capMB = static_cast<double>(std::max<int64_t>(flow.dataVolume.limit, 0)) * 1e-6;
    // What the bucket owes, at its rate, is the time the queue waits.
    const double waitS = flow.dataVolume.balance < 0 && flow.dataVolume.limit > 0
                             ? static_cast<double>(-flow.dataVolume.balance) / static_cast<double>(flow.dataVolume.limit)
                             : 0.0;
    const int16_t silenceColour =
        FactorColour(silence, flow.silence.silenceUs > 0 ? int16_t{kvMsgYellow} : int16_t{kvMsgGrey});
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

void _KvStreaming::DebugEvalCtorToInitTime(const char* prefix) const
{
    ReportSinceCreation(prefix, EngineNowUs(), 3'000'000, "kv_streaming object initialized ", "it was created");
}

void _KvStreaming::DebugEvalCtorToFrameTime(const char* prefix) const
{
    ReportSinceCreation(prefix, EngineNowUs(), 5'000'000, "first frame started ", "kv_streaming was created");
}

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

void _KvStreaming::NoteFullLoader(uint64_t clientId)
{
    for (const uint64_t id : m_fullLoaderClients)
        if (id == clientId)
            return;
    if (m_fullLoaderClients.size() < 2 * kMaxClients)
        m_fullLoaderClients.push_back(clientId);
}

void _KvStreaming::ResendToClientsWithFullLoaders(int64_t now)
{
    std::vector<uint64_t> clients;
    {
        std::lock_guard<std::mutex> guard(m_streamingMutex);
        clients.swap(m_fullLoaderClients);
    }
    for (const uint64_t id : clients)
    {
        int32_t index = -1;
        for (int32_t i = 0; i < kMaxClients && index < 0; ++i)
            if (m_clients[i].InUse() && m_clients[i].clientId == id)
                index = i;
        if (index < 0)
            continue;
        const auto last = m_lastFullLoaderResend.find(id);
        if (last != m_lastFullLoaderResend.end() && now - last->second < kFullLoaderResendIntervalUs)
            continue;
        m_lastFullLoaderResend[id] = now;
        KE_LOG_WARN("_KvStreaming: the message loader of client GID={} got full - streaming everything to it again "
                    "as to a client that came back",
                    id);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KvStreaming: the message loader of client GID=")
            .WriteUInt64(id)
            .WriteStr(" got full - streaming everything to it again as to a client that came back\n")
            .SetMsgType(kvMsgGrey);
        m_renderer->RemoveClients(&index, 1);
        m_renderer->SetCameras(&index, &id, 1);
    }
}
} // namespace ke::kvstreaming
