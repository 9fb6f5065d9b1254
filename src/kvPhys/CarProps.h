#pragma once

// The car properties of a vehicle hull: one record of 1,735 words per hull
// in the physics world's table, named by the hull's 'pcar' special
// property. The vehicle set-up fills it and the vehicle control reads and
// steps it; the physics module only takes, clears, stores and releases the
// record. Lengths in metres unless stated, angles in radians.

#include "kvPhys/WheelRadiusMap.h"

#include <cstdint>

struct KvPhysCarProps
{
    // One wheel's entry, 106 words.
    struct Wheel
    {
        // Its place m among the hull's WHEEL joints.
        int32_t ordinal;
        float unused1[3];
        // The wheel's angular radius map, built by the vehicle control and
        // freed with the record (KvPhysCarProps::ReleaseRadiusMaps).
        KvWheelRadiusMap radiusMap;
        int32_t materialIndex;
        float geometryCoefficients[3];
        float width;
        // Radius less the tyre's thickness.
        float rimRadius;
        float radius;
        // 1 / max(thickness, 0.001).
        float invThickness;
        float unused44[2];
        float geometryWord46;
        float wheelFactor;
        // -1 when the set-up marked the geometry; the car simulation keeps
        // it negative while the wheel has no ground contact.
        int32_t geometryMarker;
        float unused49[5];
        // Kept by the car simulation: the contact's sideways slide against
        // its velocity (widening a track), the wheel centre (m) and the
        // load on the contact.
        float contactSlide;
        float contactVelocity[3];
        float unused58[3];
        float contactCentre[3];
        float contactLoad;
        float unused65[11];
        // Bit 0: the wheel steers.
        uint32_t steerFlags;
        float steerLimits[2];
        float steerValue;
        float steerParams[2];
        float unused82[3];
        float word85[2];
        float unused87;
        // Suspension travel (min, middle, max).
        float travel[3];
        // 1 / max(max - min travel, 0.001).
        float invTravelRange;
        float damperValue;
        float unused93[2];
        float word95[3];
        float suspension4[4];
        float suspension3[3];
        float suspensionScalar;
    };
    // An articulated part's aim, 8 words.
    struct Articulation
    {
        // Bit 0: in use.
        uint32_t flags;
        float angleLimits[2];
        // Written each step by the vehicle control.
        float targetAngle;
        float unused4[2];
        float rates[2];
    };
    static constexpr int kMaxWheels = 16;
    static constexpr int kMaxArticulations = 4;

    // The hull's mass times the set-up's car scale.
    float scaledMass;
    float word1;
    float word2;
    int32_t wheelCount;
    Wheel wheels[kMaxWheels];
    int32_t articulationCount;
    Articulation articulations[kMaxArticulations];
    // The driver's inputs, written by the vehicle control each step:
    // accelerate - decelerate and steer right - steer left.
    float throttle;
    float steering;

    // Frees every wheel's radius map image; the physics world calls it
    // before it gives a record back.
    void ReleaseRadiusMaps()
    {
        for (Wheel& wheel : wheels)
            wheel.radiusMap.Release();
    }
};
static_assert(sizeof(KvPhysCarProps::Wheel) == 106 * 4);
static_assert(sizeof(KvPhysCarProps) == 1735 * 4);
