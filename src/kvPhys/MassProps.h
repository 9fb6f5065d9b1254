#pragma once

// The mass, centre of mass and inertia tensor of a physics object, measured
// by sampling its collision volume on a regular grid sized by a sample
// budget: every sample inside counts as a small box of material of the given
// density. The constructor does the whole computation and writes one report
// line (print stream and log); a box too small or flat, a mask that cannot
// be had, or hits that do not span the grid give one warning and leave
// hitCount 0. Physics thread only.
//
// A hierarchy volume (complex kind V_COMPLEX_HOCOMBI) is sampled in object
// coordinates; any other object by its declared volumes in the world, each
// sample mapped by the frame and tested against the object alone through
// the pair walk with physics class 0 (so only when class 0 interacts with
// the object's class, and not while the object sleeps).

#include <cstdint>

struct _QvObj2_;

struct _KvPhysMassProps
{
    uint8_t aboutCentreOfMass = 0;
    // Object coordinates, metres.
    float centreOfMass[3] = {};
    float centreOfMassDC[3] = {};
    float density = 0.0f;
    float volume = 0.0f;
    uint64_t sampleCount = 0;
    uint64_t hitCount = 0;
    float sampleSize[3] = {};
    uint32_t shapeCode = 0;
    float mass = 0.0f;
    float inertiaDiagonal[3] = {};
    // Row by row, kg m^2.
    float inertia[9] = {};

    // A null object only initialises the record. A sphereRadius (DC) of 0
    // becomes half the smallest sample edge; a negative one tests points.
    _KvPhysMassProps(_QvObj2_* object, float density, uint64_t sampleBudget, bool aboutCentreOfMass,
                     float sphereRadius, const char* materialName);
};
