/*
 * Writes and clears the two index arrays, each guarded by its own bounds check, so one direction
 * can change while the other stays.
 */
#include "kvRendScene/kvRendKEVV/KEVVTranslationMap.h"

#include "Core/System/Log.h"
#include "kv_t/KvTimer.h"

namespace KERendVolume
{

void ServerClientTranslationMap::Set(int32_t serverIndex, int32_t clientIndex)
{
    const bool tooLarge = serverIndex > static_cast<int32_t>(ke::kvstreaming::kMaxServerIndex);
    if (serverIndex < 0 || tooLarge)
    {
        const int64_t nowMs = kvTimeNowUs() / 1000;
        if (m_lastErrorMs == INT64_MIN || nowMs - m_lastErrorMs >= 10000)
        {
            m_lastErrorMs = nowMs;
            KE_LOG_ERROR("_KEVVRenderer::_Streaming::ServerClientTranslationMap::Set: invalid serverSideIdx={}",
                         serverIndex);
        }
        if (tooLarge)
            return;
    }
    else
    {
        // Only a real mapping grows the array. Clearing an index beyond its end has nothing to
        // write, as a missing entry already reads as -1.
        if (static_cast<size_t>(serverIndex) >= m_toClient.size() && clientIndex >= 0)
            m_toClient.resize(static_cast<size_t>(serverIndex) + 1, -1);
        if (static_cast<size_t>(serverIndex) < m_toClient.size())
            m_toClient[static_cast<size_t>(serverIndex)] = clientIndex;
    }
    if (clientIndex < 0)
        return;
    // A negative server index still reaches this point: Set(-1, 3) reports the error, and then
    // sets m_toServer[3] to -1 if that entry exists, without growing the array.
    if (static_cast<size_t>(clientIndex) >= m_toServer.size() && serverIndex >= 0)
        m_toServer.resize(static_cast<size_t>(clientIndex) + 1, -1);
    if (static_cast<size_t>(clientIndex) < m_toServer.size())
        m_toServer[static_cast<size_t>(clientIndex)] = serverIndex;
}

void ServerClientTranslationMap::Clear()
{
    m_toClient.clear();
    m_toServer.clear();
}

} // namespace KERendVolume
