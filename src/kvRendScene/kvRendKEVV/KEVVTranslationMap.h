#pragma once

// ServerClientTranslationMap: a client's mapping between the server's
// numbering of entities (or sources) and its own, both ways. toClient is
// indexed by server index, toServer by client index; -1 means none.
//
// Set(s, c) with s < 0 reports "_KEVVRenderer::_Streaming::
// ServerClientTranslationMap::Set: invalid serverSideIdx={}" (at most once
// every 10 s) and leaves toClient alone; an s above kMaxServerIndex is
// reported the same way and changes nothing (a peer's index would size the
// arrays). A negative c clears toClient[s]
// and keeps toServer, so an unmapped client index still names its old
// server index. Arrays grow to the index written, new entries -1. Main
// thread only.

#include "game_core/kvStreamingRenderData.h"

#include <cstdint>
#include <vector>

namespace KERendVolume
{

class ServerClientTranslationMap
{
public:
    // -1 for a negative index or one beyond the array.
    int32_t Get(int32_t serverIndex) const { return At(m_toClient, serverIndex); }
    int32_t GetServerIndex(int32_t clientIndex) const { return At(m_toServer, clientIndex); }
    void Set(int32_t serverIndex, int32_t clientIndex);
    void Clear();

private:
    static int32_t At(const std::vector<int32_t>& values, int32_t index)
    {
        return index >= 0 && static_cast<size_t>(index) < values.size() ? values[static_cast<size_t>(index)] : -1;
    }

    std::vector<int32_t> m_toClient;
    std::vector<int32_t> m_toServer;
    int64_t m_lastErrorMs = INT64_MIN;
};

} // namespace KERendVolume
