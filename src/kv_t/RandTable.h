#pragma once

// Fixed "random" numbers of the engine layer: a stored table of 4,096
// fractions in (0, 1) read through 16 independent cursors, a table of 4,096
// unit directions derived from it before the program's main code runs, and
// the octave record of a fractal noise. Every run and every process sees the
// same values, so choices made from them agree between server and clients.

#include "kv_t/Vec3.h"

#include <cstdint>

constexpr int32_t kvRandTableSize = 4096;
constexpr int32_t kvRandTableMask = kvRandTableSize - 1;
constexpr int32_t kvRandTableChannels = 16;

extern const float kvRandTable[kvRandTableSize];

// channel is taken modulo 16. index >= 0 moves the channel's cursor to
// index & 0xFFF and returns that entry; a negative index advances the cursor
// by one and returns the entry there, so a fresh channel starts at entry 1.
// The cursors are shared by all threads without a lock: concurrent readers of
// one channel may see the same entry twice.
float kvRandTableNext(int32_t channel, int32_t index);

// kvRandDirTable[index & 0xFFF].
KvVec3f kvRandTableDirection(int32_t index);

// The direction at a process-wide cursor, which then moves on by one and
// wraps after entry 4095. The cursor is not locked: concurrent callers may
// receive the same direction.
KvVec3f kvRandTableDirectionNext();

struct KvRandDirTable
{
    KvVec3f directions[kvRandTableSize];
    bool done;
    int32_t count; // directions accepted by the fill
    uint16_t readPosition; // next kvRandTable index the fill reads
};

extern KvRandDirTable kvRandDirTable;

// Accepts triples (2·T[j] - 1, 2·T[j+1] - 1, 2·T[j+2] - 1) whose squared
// length lies in [0.001, 1], normalised, until the table is full. Runs once
// from a static initialiser; later calls do nothing.
void kvRandDirTableFill();

struct KvNoiseOctaves
{
    float amplitude[16];
    float frequency[16][4]; // scale along x, y, z; the four lanes are equal
    int32_t octaveCount;    // at most 16 are summed
    uint32_t wrap[3];       // lattice masks along x, y, z, used when wrap[0] != 0
    float last[16];         // the octaves' terms of the latest Turbulence

    // amplitude[k] = persistence^k; frequency[k] = frequency[k-1]·f[k mod 4]
    // starting from 1, for all 16 entries whatever the octave count; no wrap.
    void Init(int32_t count, float persistence, float f0, float f1, float f2, float f3);

    // Sum over the octaves of |kvGradientNoise3(p scaled by the octave's
    // frequency) x amplitude|, each term kept in last; 0 and nothing stored
    // without octaves. Defined with the noise (GradientNoise.cpp).
    float Turbulence(const float p[3]);
};
