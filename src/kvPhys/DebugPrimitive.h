#pragma once

// A debug collision primitive: what the physics step and the collidee
// updater leave for the debug drawing to show. Only boxes are made here.

#include <cstdint>

struct KvPhysDebugPrimitive
{
    enum : uint8_t
    {
        kBox = 3,
    };
    uint8_t kind;
    uint8_t flags;
    uint16_t id;
    float color[4];
    // Min x, y, z, max x, y, z in DC.
    float box[6];
};
