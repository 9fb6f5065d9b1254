#pragma once

// The step domains of the legacy physics and the scheduler that hands out
// their sub-steps. Up to ten domains (numbers 1 to 10) each step a fixed
// length, domain k twice as long as domain k - 1; a frame is one step of the
// frame domain, and inside it the domains run like a base-two counter
// (1, 1, 2, 1, 1, 2, 3, ...) so that all of them cover the same time. Stamps
// are microseconds. The scheduler refuses to run a frame while the domain
// range is not usable (1 <= first <= frame <= last <= 10 and a frame domain
// with a step length), so a physics step never loops for ever. Main thread
// only; the collision statistics counters are snapshotted per frame and per
// sub-step.

#include "kvPhys/CDRec.h"
#include "kv_t/SimpleChain.h"

#include <cstdint>
#include <string>

constexpr int kPhysMaxDomains = 10;
constexpr int kPhysDomainBuckets = 64;

struct KvPhysStepDomain
{
    struct Bucket
    {
        _TSimpleChain_<int>* head;
        _TSimpleChain_<int>* tail;
    };

    int32_t id;
    // 0: the domain is not in use.
    int32_t stepUs;
    float stepS;
    float invStepS;
    int32_t units;
    // Indices of the domain's simulated objects; object i in bucket i & 63.
    Bucket buckets[kPhysDomainBuckets];
};

struct KvPhysSubStep
{
    int32_t index;
    int64_t frameTag;
    int32_t domain;
    int32_t baseStepsAtStart;
    uint8_t lastOfFrame;
    int32_t stepUs;
    int64_t startUs;
    int64_t endUs;
    int32_t units;
    // The counters at the start; at the end, what the sub-step spent.
    int32_t statsAtStart[kCDStatsCount];
};

struct KvPhysStepFrame
{
    KvPhysSubStep subSteps[3];
    int32_t subStepIndex;
    int32_t baseSteps;
    int32_t units;
    uint8_t reachesTarget;
    int32_t frameNumber;
    int32_t baseStepsAtStart;
    int64_t startUs;
    int64_t endUs;
    int32_t statsAtStart[kCDStatsCount];
};

struct _KvPhysSimParams
{
    int32_t firstDomain = 0;
    int32_t lastDomain = 0;
    int32_t frameDomain = 0;
    KvPhysStepDomain domains[kPhysMaxDomains] = {};

    float tireSlidingFrictionCf = 1.4f;
    float wheelTracksDepthCf = 1.0f;
    uint8_t tuningFlag = 1;
    float tuningValue = 0.2f;
    float dragAndDropVelocityCf = 0.0f;
    float sleepCf10cm = 5.0f;
    float sleepCf1m = 1.0f;
    float sleepCf10m = 1.0f;
    int32_t tuningCount = 1;
    int64_t maxBaseStepUs = 5000;
    float minVxSzToInclude = 0.32f;
    float shrinkageEffort = 0.41f;

    int64_t lastStampUs = 0;
    // Positive: a new stamp never leaves the simulation further behind.
    int64_t maxLagUs = 0;
    int32_t unitsTotal = 0;
    uint32_t frameCounter = 0;
    int32_t subStepsTotal = 0;
    int32_t baseStepsTotal = 0;
    int32_t cursorDomain = 0;
    KvPhysStepFrame frames[4] = {};
    // The first change of the process is reported whatever it changes.
    bool reportNextChange = true;

    // 1 <= first <= frame <= last <= 10 and the frame domain has a length.
    bool DomainsValid() const;
    // The number clamped into [firstDomain, lastDomain] (and [1, 10]).
    int32_t ClampDomain(int32_t domain) const;
    KvPhysStepDomain& Domain(int32_t domain) { return domains[ClampDomain(domain) - 1]; }
    // Domain i from first to last steps base << (i - first); a changed length
    // (and the first call) is reported on the print stream. The next sub-step
    // starts again at the first domain. A first domain outside 1 to 10, or a
    // base whose coarsest length overflows 32 bits, changes nothing.
    void ChangeDomainStep(int64_t baseStepUs);
    // One "Dom[s]: id=…, step=…ms, units=…, o:all/act/err:…" per used domain,
    // counting the objects of its buckets in the object world.
    void DumpDomains(std::string& text) const;
};

struct KvPhysStepScheduler
{
    // Sub-steps run in each domain (number - 1); never reset.
    int32_t subStepCount[kPhysMaxDomains] = {};
    _KvPhysSimParams params;
    // Grows with every link taken out of a bucket, so that a walk over a
    // bucket learns that a visit took some out.
    uint32_t bucketRemovals = 0;

    // 0: a frame was set up; 1: none to run (the stamp is not ahead, or the
    // domains are not usable).
    int BeginFrame(int64_t frameTag, int64_t newStampUs);
    // 0: a sub-step was set up; 1: the frame is finished.
    int NextSubStep(int64_t frameTag);
    void EndSubStep();
    void EndFrame();

    // Puts a simulated object's index at the head of its domain's bucket
    // (toDomain) and the object into the scene-cell octree (toCells). -1
    // for an index that names no object or a bucket link that cannot be
    // had; a failed insertion takes the index out again and gives its code.
    int AddObject(int32_t objectIndex, bool toDomain, bool toCells);
    // Takes the index out of its bucket and releases the kinetic properties
    // (fromDomain), removes the object's springs (dropSprings) and its
    // octree entries (fromCells, whose result it gives). -1 for no object.
    int RemoveObject(int32_t objectIndex, bool fromDomain, bool fromCells, bool dropSprings);
    // Empties every domain's buckets, giving their links back to the pool.
    void ClearBuckets();

    KvPhysStepFrame& CurrentFrame() { return params.frames[params.frameCounter & 3]; }
    KvPhysSubStep& CurrentSubStep()
    {
        KvPhysStepFrame& frame = CurrentFrame();
        return frame.subSteps[frame.subStepIndex % 3];
    }
};

// The per-frame statistics of the step, at most 32 entries between resets.
struct KvPhysFrameStats
{
    struct Entry
    {
        int64_t frameTag;
        int64_t elapsedUs;
        int64_t visited;
        int64_t sleeping;
    };
    static constexpr int kEntries = 32;

    Entry entries[kEntries];
    int32_t count;

    KvPhysFrameStats() { Reset(); }
    void Reset();
    // Ignored once 32 entries are held.
    void Add(int64_t frameTag, int64_t elapsedUs, int64_t visited, int64_t sleeping);
    void Print(std::string& text) const;
};
