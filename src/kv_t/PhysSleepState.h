#pragma once

// Names of the physics objects' sleep states and sleep-change reasons, for the
// debug listing of an object ("reason->state"), and the motion history that a
// new kinetic record starts with.

#include <cstdint>

// Long or short name of a sleep state (0 "Sleeping" .. 3 "Awake"); "Invalid"
// for any other value. Constant texts.
const char* kvPhysSleepStateName(int32_t state, bool shortForm);
// Long or short name of a sleep-change reason (0 "NotSet" .. 13
// "ForceWhileStuck"); "Invalid" for any other value. Constant texts.
const char* kvPhysSleepReasonName(int32_t reason, bool shortForm);

struct KvPhysKineticProps
{
    // One sample of the motion history; what the values mean belongs to the
    // physics simulation.
    struct HistorySample
    {
        int64_t stamps[2];
        float vectors[3][4];
    };

    static constexpr int kHistorySamples = 6;

    HistorySample history[kHistorySamples];
    float historyFactor;

    // Every sample: both stamps -1, every vector (0, 0, 0, 1); then the
    // factor 0.9.
    void InitHistory();
};
