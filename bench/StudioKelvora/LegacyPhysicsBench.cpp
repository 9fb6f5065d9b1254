// A server's legacy physics frame: the frame's preparation and one fixed
// step with 100 simulated objects, the motion copied into their renderer
// entities, and the transform resend marks over 10,000 entities; then each
// half alone, so that the physics step and the entity walk can be told
// apart.

#include "Studio/Kelvora/FirstScene.h"

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using Renderer = KERendVolume::_KEVVRenderer;
constexpr int kObjects = 100;
constexpr int kEntities = 10000;
constexpr int64_t kFixedDeltaUs = 16666;

// The objects in a row 2 m apart, each simulated, and the entities that
// show them in turn.
class PhysicsFrame
{
public:
    PhysicsFrame()
    {
        kvOut.SetOutputCallback([](const char*) {});
        _KvPhysSimParams& params = KvPhysWorld::Get().scheduler.params;
        params.firstDomain = 1, params.frameDomain = params.lastDomain = 3;
        LegacyPhysics::LegacyObjectSetup setup;
        for (int i = 0; i < kObjects; ++i)
        {
            TMatrix4<float> m;
            m(3, 0) = float(i) * 2.0f * 8192.0f;
            const int32_t index = setup.CreateLegacyObject("body", &m, 8192.0f);
            setup.SetLegacyObjectDomain(index, 1);
        }
        Renderer& renderer = Renderer::Get();
        const int32_t source = renderer.SourceMan().CreateSource();
        for (int i = 0; i < kEntities; ++i)
            renderer.GetLiveEntity(renderer.CreateEntity(source, -1))->transform.id = i % kObjects;
    }
    ~PhysicsFrame()
    {
        Renderer::Get().RemoveAll();
        m_scene.reset();
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
        kvOut.SetOutputCallback(nullptr);
    }
    PhysicsFrame(const PhysicsFrame&) = delete;
    PhysicsFrame& operator=(const PhysicsFrame&) = delete;

    void Step(int64_t frame)
    {
        m_scene->PrepareLegacyPhysicsFrame(frame, 0, kFixedDeltaUs);
        m_scene->DoLegacyPhysicsStep(frame, 0, kFixedDeltaUs);
    }
    void Entities()
    {
        m_scene->UpdateDynamicsInRendEntities();
        m_scene->MarkRendEntitiesForClientResend(true, false);
    }

private:
    std::unique_ptr<ke::studio::FirstScene> m_scene = std::make_unique<ke::studio::FirstScene>(false, false);
};

void BM_LegacyPhysicsFrame(benchmark::State& state)
{
    PhysicsFrame frame;
    int64_t n = 0;
    for (auto _ : state)
    {
        frame.Step(++n);
        frame.Entities();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyPhysicsFrame)->Unit(benchmark::kMicrosecond);

void BM_LegacyPhysicsStepOnly(benchmark::State& state)
{
    PhysicsFrame frame;
    int64_t n = 0;
    for (auto _ : state)
        frame.Step(++n);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LegacyPhysicsStepOnly)->Unit(benchmark::kMicrosecond);

void BM_RendEntityDynamicsAndResendMarks(benchmark::State& state)
{
    PhysicsFrame frame;
    for (auto _ : state)
        frame.Entities();
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_RendEntityDynamicsAndResendMarks)->Unit(benchmark::kMicrosecond);
} // namespace
