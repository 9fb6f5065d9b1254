#pragma once

// Player LOD priority bubbles: up to 8 capsules around a player inside which
// the renderer wants finer detail than the cameras alone ask for. A client
// fills slot 0 with its own bubble and sends it raw; the server keeps one
// bubble per client slot.
//
// PlayerBubble is 560 bytes, little-endian, no padding: u64 stamp (server
// stopwatch µs), i32 count (0..8), 8 BubbleShapes of 68 bytes sorted by
// ascending detailSize, 4 reserved bytes. A BubbleShape starts with its
// capsule (start, unit direction, length, radius; DC), then velocity (m/s),
// three motion values, damping, detailSize (DC) and a reserved word.
// Main thread only.

#include "kv_t/CapsuleQuad.h"
#include "kv_t/OrientedBox.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace KERendVolume
{

struct BubbleShape
{
    float start[3];
    float dir[3];
    float length;
    float radius;
    float velocity[3];
    float motionExtra[3];
    float damping;
    float detailSize;
    float reserved;

    KvCapsule Capsule() const
    {
        return {{start[0], start[1], start[2]}, {dir[0], dir[1], dir[2]}, length, radius};
    }
    // A capsule that drifted (or was written) past the range of floats is
    // nowhere: the overlap test would find it everywhere, as no NaN separates.
    bool HasFiniteCapsule() const
    {
        for (float value : {start[0], start[1], start[2], dir[0], dir[1], dir[2], length, radius})
            if (!std::isfinite(value))
                return false;
        return true;
    }
};
static_assert(sizeof(BubbleShape) == 68);

struct PlayerBubble
{
    static constexpr int32_t kMaxShapes = 8;

    uint64_t stamp;
    int32_t count;
    BubbleShape shapes[kMaxShapes];
    uint32_t reserved;

    // The index the shape went to (after shapes of equal detail), or -1 with
    // a warning when the bubble is full.
    int32_t AddShape(const float capsule[8], const float velocity[3], float detailSize);
    // The first shape (finest detail first) whose finite capsule overlaps
    // the box, or -1.
    int32_t FindTouchingShape(const KvOBB& box) const;
    // A bubble that can be read safely and refines a bounded volume:
    // 0 <= count <= 8, the used shapes' values finite, their directions
    // unit (within kUnitTolerance of 1 squared), their lengths and radii
    // not negative, their detail sizes positive, and each shape's
    // box of capsule holding at most kMaxDetailCells nodes of 64 x its
    // detail size (the nodes it can refine down to).
    bool IsValid() const;
    static constexpr double kMaxDetailCells = 4096;
    static constexpr double kUnitTolerance = 1e-3;
};
static_assert(sizeof(PlayerBubble) == 560);
static_assert(offsetof(PlayerBubble, count) == 8 && offsetof(PlayerBubble, shapes) == 12);

struct LodPriorityBubbleSystem
{
    static constexpr int32_t kSlots = 64;

    uint8_t bubble0Changed = 0;
    PlayerBubble bubbles[kSlots] = {};

    // Slot 0 zeroed and marked changed.
    void Reset();
    // A shape in slot 0; marked changed when it was taken.
    int32_t AddPlayerBubbleShape(const float capsule[8], const float velocity[3], float detailSize);
};

} // namespace KERendVolume
