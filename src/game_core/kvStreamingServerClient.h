#pragma once

// The server's record of one connected client. Its index (0..63) is the
// client's context index everywhere in the streaming and the renderer.

#include "game_core/kvStreamingFlowControl.h"

#include <cstdint>
#include <string>

namespace ke::kvstreaming
{
constexpr int32_t kMaxClients = 64;
// Client ids of records that hold no client.
constexpr uint64_t kFreeClientId = ~uint64_t{0};          // -1
constexpr uint64_t kReleasedClientId = ~uint64_t{0} - 1;  // -2

struct ClientRecord
{
    uint64_t clientId = kFreeClientId;
    FlowControl::FlowRecord flow;
    int64_t connectTime = -1;
    float inactivityTimeout = 10.0f;
    float aloneInactivityTimeout = 60.0f;
    // Set by the ingest or a receive entry; the next disconnection pass
    // drops the client with this reason.
    bool disconnect = false;
    std::string disconnectReason;

    bool InUse() const { return clientId != kFreeClientId && clientId != kReleasedClientId; }
};
} // namespace ke::kvstreaming
