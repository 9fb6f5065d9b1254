#pragma once

// The legacy physics step: from the last simulated stamp to a new one, frame
// by frame and sub-step by sub-step as the scheduler hands them out; each
// sub-step applies the springs and then visits the simulated objects of its
// domain, bucket by bucket, handing each awake one to its physics class; an
// object that a class step takes out of its domain is not visited after. A
// step whose domains cannot run runs no frame and says so once. Stamps are
// microseconds. Main thread only.

#include "kvPhys/PhysWorld.h"
#include "kvPhys/StepScheduler.h"

#include <cstdint>

struct _QvObj2_;

struct KvPhysStepStats
{
    int64_t frameTag = -1;
    int64_t visited = 0;
    int64_t sleeping = 0;
};

// One object's visit, as its physics class receives it.
struct KvPhysStepContext
{
    KvPhysStepScheduler* scheduler;
    KvPhysSubStep* subStep;
    KvPhysStepDomain* domain;
    int32_t objectIndex;
    _QvObj2_* object;
    KvPhysKineticProps* kineticProps;
    _KvPhysClass* physClass;
    int64_t count;
    float value;
};

// Runs the physics world from its last stamp up to newStampUs; 0.
int KvPhysRunStep(int32_t frameTag, int64_t newStampUs);
// One object's visit: 0 after a normal one, -1 without kinetic properties
// (reported under a growing back-off), else the class step's result.
int _KvPhysRunStep(KvPhysStepScheduler& scheduler, KvPhysSubStep& subStep, int32_t objectIndex,
                   KvPhysStepStats& stats);
