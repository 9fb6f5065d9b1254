#pragma once

// Names of the physics objects' sleep states and sleep-change reasons, for the
// debug listing of an object ("reason->state"), and the kinetic record of a
// simulated object: its motion state, step domain, activity and the chains of
// queued influences and events. The operations that take links or records
// from the element pools are defined by the physics module (kvPhys
// KineticProps.cpp), which owns those pools.

#include "kv_t/SimpleChain.h"

#include <cstdint>

// Long or short name of a sleep state (0 "Sleeping" .. 3 "Awake"); "Invalid"
// for any other value. Constant texts.
const char* kvPhysSleepStateName(int32_t state, bool shortForm);
// Long or short name of a sleep-change reason (0 "NotSet" .. 13
// "ForceWhileStuck"); "Invalid" for any other value. Constant texts.
const char* kvPhysSleepReasonName(int32_t reason, bool shortForm);

// A queued force; bit 0 of flags: through the centre, bit 2: at point
// (metres from the object centre).
struct _KvPhysStepInfluenceRec
{
    uint32_t flags;
    float point[3];
    float force[3];
    float weight;
};

// What an event means belongs to the physics classes; only its release is
// fixed.
struct _KvPhysStepEventRec
{
    uint32_t kind;
    int32_t values[3];
};

struct KvPhysKineticProps
{
    // One sample of the motion history; what the values mean belongs to the
    // physics simulation.
    struct HistorySample
    {
        int64_t stamps[2];
        int64_t values[2];
        float vectors[3][4];
        int64_t tail[3];
    };
    struct RefPair
    {
        int64_t id;
        int32_t index;
    };

    static constexpr int kHistorySamples = 6;

    float v[3];
    float av[3];
    int32_t dom;
    int32_t stdone;
    int32_t tstamp;
    HistorySample history[kHistorySamples];
    float historyFactor;
    float act;
    uint8_t madeDynamic;
    uint8_t simulated;
    uint32_t sleepState;
    uint32_t wakeReason;
    RefPair slots[4];
    _TSimpleChain_<_KvPhysStepInfluenceRec>* influences;
    _TSimpleChain_<_KvPhysStepEventRec>* events;

    // Every sample: both stamps -1, every vector (0, 0, 0, 1); then the
    // factor 0.9.
    void InitHistory();

    // A zeroed record from the "KvPhysKineticProps" pool with its history,
    // reference pairs -1, act 1 and both flags set; null when the pool is dry.
    static KvPhysKineticProps* Create();
    // Frees every influence and event link; with freeRecord the record goes
    // back to its pool.
    static void Release(KvPhysKineticProps* record, bool freeRecord);
    // A link pushed at the head of the influence chain, for the caller to
    // fill (a reused link is not cleared); null when the pool is dry.
    _KvPhysStepInfluenceRec* AddInfluence();
    void ClearInfluences();
    // act 0, both velocities zero, influences cleared.
    void Stop();
    void SetStopped(bool stop);
    // act clamped into [0, 1].
    void SetActivity(float value);
    // Awake while act is not 0 (NaN included); otherwise when the strongest
    // queued influence (-1 with none) weighs more than threshold.
    bool IsAwake(float threshold) const;
};
