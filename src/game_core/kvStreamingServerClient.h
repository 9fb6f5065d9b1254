#pragma once

// The server's record of one connected client. Its index (0..63) is the
// client's context index everywhere in the streaming and the renderer.

#include "game_core/kvStreamingCamera.h"
#include "game_core/kvStreamingFlowControl.h"
#include "game_core/kvStreamingInteraction.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace ke::kvstreaming
{
constexpr int32_t kMaxClients = 64;
// Client ids of records that hold no client.
constexpr uint64_t kFreeClientId = ~uint64_t{0};          // -1
constexpr uint64_t kReleasedClientId = ~uint64_t{0} - 1;  // -2

// The control part of a user's record: the keys held (bit n of the masks,
// word n / 64, is key code n), the aim ray in DC, the keys of the previous
// frame (latched by the voxel scene at the end of its control phase), and
// what the voxel scene binds to the user: the follow flag, the vehicle slot
// (anything outside 0..15 is none), the editing tool and the renderer entity
// of the bound vehicle.
struct LegacyUserRecord
{
    uint8_t valid = 0;
    uint64_t keys[4] = {};
    float rayOrigin[3] = {};
    float rayDirection[3] = {};
    float rayLength = 0.0f;
    uint64_t previousKeys[4] = {};
    int32_t follow = 0;
    int32_t vehicleSlot = -1;
    int32_t tool = 1;
    int32_t entity = -1;

    bool Held(int32_t key) const { return (keys[key / 64] >> (key % 64) & 1) != 0; }
    bool WasHeld(int32_t key) const { return (previousKeys[key / 64] >> (key % 64) & 1) != 0; }
    bool Pressed(int32_t key) const { return Held(key) && !WasHeld(key); }
    void Latch() { std::copy(std::begin(keys), std::end(keys), previousKeys); }
};

struct ClientRecord
{
    uint64_t clientId = kFreeClientId;
    // The last used camera; its useTime is the camera time flow control reads.
    _CameraInfo camera;
    int64_t cameraCount = 0;
    double lastCameraSeconds = 0.0;
    bool cameraTimeSet = false;
    FlowControl::FlowRecord flow;
    int64_t connectTime = -1;
    float inactivityTimeout = 10.0f;
    float aloneInactivityTimeout = 60.0f;
    int64_t firstFrameTime = -1;
    uint64_t counters[10] = {};
    uint64_t previousCounters[10] = {};
    uint64_t counterDeltas[10] = {};
    // Set for broken message indices or a refused message; the last pass of
    // the server frame drops the client, naming the offence.
    bool disconnect = false;
    int32_t msgIdxStatus = 0;
    std::string disconnectReason;
    ClientCommands commands;
    // The keys and aim ray of the latest commands, for the voxel scene.
    LegacyUserRecord user;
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
