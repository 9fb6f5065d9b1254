// The demo project's per-frame vehicle work: one camera-path sample, and
// the path driving of all 16 vehicle slots (each a compact vehicle on its
// own closed 200 m path) as the voxel scene object runs it every frame.

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/EntityPath.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace
{
constexpr float kDC = 8192.0f;

// A circle of 200 m through 16 keys, centred at (x, 0, 0).
void CirclePath(KEEntityPath::CamPath& path, float x, int32_t kind)
{
    const float radius = 200.0f / (2.0f * std::numbers::pi_v<float>) * kDC;
    for (int j = 0; j < 16; ++j)
    {
        const float a = 2.0f * std::numbers::pi_v<float> * float(j) / 16.0f;
        KEEntityPath::_CamPathElm key;
        key.matrix[12] = x + radius * std::cos(a);
        key.matrix[14] = radius * std::sin(a);
        path.keys.push_back(key);
    }
    path.closed = 1;
    path.kind = kind;
    path.length = 200.0f;
}

void BM_EvaluatePath(benchmark::State& state)
{
    KEEntityPath::CamPath path;
    CirclePath(path, 0.0f, int32_t(state.range(0)));
    KEEntityPath::_CamPathElm out;
    float x = 0.0f;
    for (auto _ : state)
    {
        KEEntityPath::EvaluatePath(path, out, x);
        benchmark::DoNotOptimize(out.matrix[12]);
        x = x + 0.0137f < 1.0f ? x + 0.0137f : 0.0f;
    }
    state.SetItemsProcessed(state.iterations());
}
// Catmull-Rom and the quadratic B-spline.
BENCHMARK(BM_EvaluatePath)->Arg(6)->Arg(2);

void BM_DrivePathStep16(benchmark::State& state)
{
    auto man = std::make_unique<_VehicleMan>();
    LegacyPhysics::LegacyVehicleFactory factory;
    for (int32_t slot = 0; slot < _VehicleMan::kSlots; ++slot)
    {
        const float x = float(slot) * 100.0f * kDC;
        CirclePath(man->paths[slot], x, 6);
        const int32_t hull = factory.BuildCompactVehicle("car" + std::to_string(slot));
        TMatrix4<float> m;
        m(3, 0) = x + 200.0f / (2.0f * std::numbers::pi_v<float>) * kDC;
        QvObjWorld::Get().objects.Get(hull)->SetFrameMatrix(&m, false);
        man->slots[slot].objectId = hull;
        man->slots[slot].path = slot;
        man->slots[slot].param = 0.0f;
    }
    for (auto _ : state)
    {
        for (int32_t slot = 0; slot < _VehicleMan::kSlots; ++slot)
        {
            // Keep the parameter put: every step then does the same work.
            man->slots[slot].param = 0.0f;
            benchmark::DoNotOptimize(man->DrivePathStep(slot, 1.0f));
        }
    }
    state.SetItemsProcessed(state.iterations() * _VehicleMan::kSlots);
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    KvPhysWorld::TearDown();
    QvObjWorld::TearDown();
}
BENCHMARK(BM_DrivePathStep16);
} // namespace
