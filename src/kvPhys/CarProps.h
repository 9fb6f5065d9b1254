#pragma once

// The car properties of a vehicle hull: one large record per hull in the
// physics world's table, named by the hull's 'pcar' special property. The
// vehicle set-up defines and fills every field; the physics module only
// takes, clears, stores and releases the record.

#include <cstdint>

struct KvPhysCarProps
{
    struct Wheel
    {
        float values[48];
    };
    struct Entry
    {
        int64_t stamp;
        float values[14];
    };

    float head[96];
    Wheel wheels[16];
    float tail[64];
    Entry entries[4];
};
