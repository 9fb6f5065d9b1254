#pragma once

// The server's record of one connected client. Its index (0..63) is the
// client's context index everywhere in the streaming and the renderer.

#include "game_core/kvStreamingCamera.h"
#include "game_core/kvStreamingFlowControl.h"
#include "game_core/kvStreamingInteraction.h"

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
    _CameraInfo camera;
    int64_t cameraCount = 0;
    double lastCameraSeconds = 0.0;
    bool cameraTimeSet = false;
    FlowControl::FlowRecord flow;
    int64_t connectTime = -1;
    float inactivityTimeout = 10.0f;
    float aloneInactivityTimeout = 60.0f;
    int64_t firstFrameTime = -1;
    // Engine time of the client's last used camera info, -1 before one.
    int64_t cameraUseTime = -1;
    uint64_t counters[10] = {};
    uint64_t previousCounters[10] = {};
    uint64_t counterDeltas[10] = {};
    // Set for broken message indices or a refused message; the last pass of
    // the server frame drops the client, naming the offence.
    bool disconnect = false;
    int32_t msgIdxStatus = 0;
    std::string disconnectReason;
    ClientCommands commands;
    // The renderer entity the client moves as its own; -1 while it has none.
    int32_t ownEntity = -1;
    // Transform records for entities the client may not move, and when they
    // were last reported (engine µs, -1 before).
    uint64_t foreignTransforms = 0;
    int64_t lastForeignReport = -1;

    bool InUse() const { return clientId != kFreeClientId && clientId != kReleasedClientId; }
    void Reset() { *this = ClientRecord{}; }
};
} // namespace ke::kvstreaming
