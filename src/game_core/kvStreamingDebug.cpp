// The start-up timing checks, the debug text channel between the sides, and
// the server's answer to a client whose message loader got full.

#include "game_core/kvStreaming.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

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
