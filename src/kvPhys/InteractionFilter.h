#pragma once

// The carve-interaction filter: once per frame, after the physics step, it
// decides whether terrain edits may run now (at most one pass per interval)
// and which carve candidates become edits (the strongest impulses, up to
// the budget), and pushes each chosen carve point into the surface by a
// depth that grows with the object's size and the impulse. Candidates on
// objects that are gone are dropped silently. Main thread only.

#include "Core/Math/Matrix.h"

#include <cstdint>
#include <vector>

struct KvPhysInteraction
{
    struct Party
    {
        uint8_t kind = 1;
        int32_t reserved = -1;
        int32_t objectIndex = -1;
        int32_t part = -1;
        TMatrix4<float> matrices[2];
    };

    int32_t kind = 0;
    Party parties[2];
    float impulse[3] = {};
    float magnitude = 0.0f;

    // The translation row of the first party's second matrix, in DC.
    float* CarvePoint() { return &parties[0].matrices[1](3, 0); }
};

struct KvPhysInteractionFilter
{
    float intervalS = 0.1f;
    int32_t maxEdits = 1;
    int32_t canExec = 0;
    int64_t lastEditUs = -1;
    float depthCoeff = 1.0f;
    // Carve depths in metres for objects of 0.1 m, 1 m and 10 m.
    float depth10cm = 0.0f;
    float depth1m = 0.0f;
    float depth10m = 0.0f;
    // Read by the edit execution.
    float freq10cm = 20.0f;
    float freq1m = 20.0f;
    float freq10m = 20.0f;
    float carveFreq = 30.0f;
    uint8_t carveByVehicles = 0;
    std::vector<KvPhysInteraction> interactions;
    // The candidates, filtered in place.
    std::vector<KvPhysInteraction> editOps;
    uint8_t printDebug = 0;
    uint8_t logDebug = 0;
};

namespace KvPhysExecuteStep::Interactions
{
// Filters the physics world's edit candidates at timeS seconds.
void FiterInteractionsForCarveOps(double timeS);
} // namespace KvPhysExecuteStep::Interactions
