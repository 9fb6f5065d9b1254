#pragma once

// What the client half of the renderer keeps of the entities its server
// streams: the translation between the server's and the client's entity and
// source numbers, the stream clock that moves received motion onto the local
// clock, the entity info record as it crosses the network, and the mover of
// legacy physics objects that a server's received transforms drive.
//
// Everything here comes from a peer: a record is checked before any of its
// numbers becomes a size, an index or a shift count. Main thread only.

#include "kv_t/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KERendVolume
{

// Server-side index -> client-side index and back; -1 where none. Server
// indices run 0..kMaxServerIndex: nodes carry entity ids in 16 bits.
class ServerClientTranslationMap
{
public:
    static constexpr int32_t kMaxServerIndex = 65534;

    // -1 for an index that is negative or beyond the table.
    int32_t Get(int32_t serverIndex) const;
    int32_t GetServerIndex(int32_t clientIndex) const;
    // Maps s to c (c < 0: unmaps s, growing nothing, and leaves the client
    // side's entry). A server index outside 0..kMaxServerIndex changes only
    // the client side's entry of c, when it exists, and logs
    // "_KEVVRenderer::_Streaming::ServerClientTranslationMap::Set: invalid
    // serverSideIdx={}" at most every 10 s.
    void Set(int32_t serverIndex, int32_t clientIndex);
    void Clear()
    {
        toClient.clear();
        toServer.clear();
    }

    std::vector<int32_t> toClient;
    std::vector<int32_t> toServer;

private:
    int64_t m_lastErrorMs = INT64_MIN;
};

// The client's time for received motion (microseconds of the renderer's
// clock, read once per frame by TickStreamClock).
struct StreamClock
{
    int64_t readingUs = 0;
    uint8_t ticked = 0;
    int64_t lastSenderStampUs = -1;
    int64_t lastReceiptUs = -1;
    int64_t lastOffsetUs = -1;
    int64_t smallestOffsetUs = 1000000000000000000;
};

// The 64-byte entity info (the payload of action 3): flags (bit 0 visible,
// bit 1 static geometry, bits 2-5 prediction code q = 15 x coefficient),
// level bias, root node SDP, detail code (20 x delta), colour tint, minimum
// and maximum level (node SDP - 13), two bytes of padding, DB box, the
// 20-byte compact light occluder, server source index, server entity index.
struct EntityInfoRecord
{
    static constexpr size_t kBytes = 64;

    uint8_t flags;
    uint8_t levelBias;
    uint8_t rootNodeSdp;
    int8_t detailCode;
    uint32_t colorTint;
    int8_t minLevel;
    int8_t maxLevel;
    AABB3i dbBox;
    uint8_t lightOccluder[20];
    int32_t serverSourceIndex;
    int32_t serverEntityIndex;

    static EntityInfoRecord Read(const uint8_t bytes[kBytes]);
    // Node SDPs min + 13 <= max + 13 and the root SDP within 6..30, both
    // server indices within 0..65534.
    bool IsSound() const;
};

// The light occluder capsule (start, direction, length, radius) to and from
// its compact form: the midpoint in DC (3 x i32), the direction in 126ths
// (3 x i8), the radius (i8, saturated) and the length (u8, saturated) in
// tenths of a metre, then three zero bytes. The direction need not be unit;
// a NaN field encodes as 0.
void EncodeLightOccluder(const float occluder[8], uint8_t compact[20]);
void DecodeLightOccluder(const uint8_t compact[20], float out[8]);

// A rate limit whose interval grows after every pass after the first: by a
// fifth (in whole steps) or by one step.
struct GrowingInterval
{
    int64_t unitMs;
    int64_t steps;
    bool byFifth;
    int64_t lastMs = INT64_MIN;
    int64_t passes = 0;

    bool Pass(int64_t nowMs);
};

// The legacy physics objects that a server's received transforms move, by
// object index (an entity's transform id). The gameplay layer installs the
// one over the object world, which it can see beside the renderer; a
// recording one stands in for it in tests.
class GameObjectMover
{
public:
    enum ObjectState : int32_t
    {
        kNoObject = -1,
        kFree = 0,
        kLinked = 1, // hangs under another object, which moves it
    };

    virtual ~GameObjectMover() = default;
    virtual ObjectState GetObjectState(int32_t objectIndex) = 0;
    // Moves the object, with its joints, to a pose given as a 4 x 4 matrix
    // (rows 0-2 the basis, row 3 the translation).
    virtual void GameMoveObj(int32_t objectIndex, const float matrix[16], int32_t flagA, int32_t flagB) = 0;
    // Sets bit 0x4000 of the object's flags word: moved by a received transform.
    virtual void MarkMovedByTransform(int32_t objectIndex) = 0;
};

} // namespace KERendVolume
