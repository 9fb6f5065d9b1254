// The legacy physics step and the sampled mass properties. One KvPhysRunStep
// frame of 1,000 bodies in three domains joined by 1,000 springs, handed to
// a class step that does nothing (the step schedules, applies the springs
// and visits; integration is its host's, so there is no peer to compare
// with); and the mass properties of a body of 20 capsules at 10^5 samples.

#include "kvPhys/MassProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysStep.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"

#include <benchmark/benchmark.h>

namespace
{
// Installed below as the step callback of the bodies' class. It ignores its context and returns 0,
// so no integration cost enters the measured time.
int IdleStep(KvPhysStepContext*)
{
    return 0;
}

// Stores a new object in an acquired slot and gives it that slot as its index, so the two stay
// equal. Class and dynamic properties start at -1, and a caller that needs them must fill them in.
// Positions are scaled by 8192 units per metre: 1.5 m becomes 12288.
_QvObj2_* NewObject(QvObjWorld& world, float xMetres)
{
    const int32_t slot = world.objects.Acquire(true);
    _QvObj2_* object = QvObj2::Create(true);
    world.objects.Set(slot, object);
    TMatrix4<float> m;
    m(3, 0) = xMetres * 8192.0f;
    object->SetFrame(&m, false);
    object->classIndex = object->dynamicPropsIndex = -1;
    object->SetIndex(slot);
    object->radius = 8192;
    return object;
}

void BM_RunStepThousandBodiesAndSprings(benchmark::State& state)
{
    QvObjWorld& world = QvObjWorld::Get();
    KvPhysWorld& physics = KvPhysWorld::Get();
    _KvPhysSimParams& p = physics.scheduler.params;
    p.firstDomain = 1;
    p.lastDomain = p.frameDomain = 3;
    p.ChangeDomainStep(5000);
    _KvPhysClass* idle = nullptr;
    // Two class slots are acquired. The second call overwrites idle, so only the second record
    // gets the callback and is used by the bodies.
    physics.classes.AcquireWithRecord(idle);
    const int32_t classIndex = physics.classes.AcquireWithRecord(idle);
    idle->id = classIndex;
    idle->step = &IdleStep;
    for (int i = 0; i < 1000; ++i)
    {
        _QvObj2_* object = NewObject(world, float(i) * 1.5f);
        object->flags = 1;
        object->classIndex = classIndex;
        auto* kinetic = KvPhysKineticProps::Create();
        // Cycles through domains 1, 2 and 3, matching firstDomain to lastDomain: 334 bodies fall
        // in domain 1 and 333 in each of the others.
        kinetic->dom = 1 + i % 3;
        object->kineticProps = kinetic;
        object->dynamicPropsIndex = physics.dynamicProps.Acquire(true);
        physics.dynamicProps.Get(object->dynamicPropsIndex)->mass = 10.0f;
        physics.scheduler.AddObject(object->index, true, false);
    }
    // Closes the springs into a ring. Loop counters serve as object indices here and in the
    // removal loop, which relies on the slots having been handed out as 0 to 999. Neighbours lie
    // in different domains, except for the last spring, which joins bodies 999 and 0, both in
    // domain 1.
    for (int i = 0; i < 1000; ++i)
        physics.springs.AddSpring(i, (i + 1) % 1000);
    int64_t stamp = 0;
    for (auto _ : state)
    {
        stamp += 20000;
        physics.frameStats.Reset();
        benchmark::DoNotOptimize(KvPhysRunStep(0, stamp));
    }
    // Bodies leave the scheduler while both worlds still exist; the teardowns follow.
    for (int32_t i = 0; i < 1000; ++i)
        physics.scheduler.RemoveObject(i, true, false, true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
}
BENCHMARK(BM_RunStepThousandBodiesAndSprings)->Unit(benchmark::kMicrosecond);

void BM_MassPropsTwentyCapsules(benchmark::State& state)
{
    QvObjWorld& world = QvObjWorld::Get();
    _QvObj2_* body = NewObject(world, 0.0f);
    body->radius = 6 * 8192;
    QvvHierarchyElm* chain[2] = {nullptr, nullptr};
    // Builds the same 5 x 4 grid of capsules twice, so that the local and the world volume each
    // get their own chain. Each new element takes the previous head as its next.
    for (int copy = 0; copy < 2; ++copy)
        for (int i = 0; i < 20; ++i)
        {
            Capsulef capsule{};
            capsule.p0 = {float(i % 5) * 8192.0f - 16384.0f, float(i / 5) * 8192.0f - 12288.0f, 0.0f};
            capsule.dir = {0.0f, 0.0f, 1.0f};
            capsule.length = 16384.0f;
            capsule.radius = 3000.0f;
            chain[copy] = QvvHierarchyElm::Create(HELM_CAPSF32, chain[copy], nullptr, &capsule);
        }
    const int32_t local = world.AllocLegacyCDVolume();
    world.cdVolumes.Get(local)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, chain[0]);
    const int32_t wc = world.AllocLegacyCDVolume();
    world.cdVolumes.Get(wc)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, chain[1]);
    body->SetCDVolumes(local, wc);
    for (auto _ : state)
    {
        // The constructor does the sampling, so building the object is the whole measured work.
        const _KvPhysMassProps props(body, 1000.0f, 100000, true, -1.0f, "bench");
        benchmark::DoNotOptimize(props.mass);
    }
    QvObjWorld::TearDown();
}
BENCHMARK(BM_MassPropsTwentyCapsules)->Unit(benchmark::kMillisecond);
} // namespace
