// The 4x4 float matrix product and general inverse, the two operations that
// the renderer, the cameras and the transforms of the voxel engine call per
// object and frame. Each run works through a ring of 1024 generated
// transforms, so the compiler cannot fold the inputs.

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr size_t kRing = 1024;

const std::vector<TMatrix4<float>>& Transforms()
{
    static const std::vector<TMatrix4<float>> transforms = [] {
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<TMatrix4<float>> made;
        made.reserve(kRing);
        for (size_t i = 0; i < kRing; ++i)
        {
            ke::Quatf rotation{unit(engine), unit(engine), unit(engine), 1.0f};
            rotation.Normalize();
            TVector3<float> offset{unit(engine) * 10.0f, unit(engine) * 10.0f, unit(engine) * 10.0f};
            made.push_back(ke::QuatToMatrix4(rotation) * TMatrix4<float>::Translation(offset));
        }
        return made;
    }();
    return transforms;
}

void BM_Mat4Product(benchmark::State& state)
{
    const std::vector<TMatrix4<float>>& transforms = Transforms();
    size_t i = 0;
    for (auto _ : state)
    {
        TMatrix4<float> product = transforms[i % kRing] * transforms[(i + 1) % kRing];
        benchmark::DoNotOptimize(product);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Mat4Product);

void BM_Mat4Inverse(benchmark::State& state)
{
    const std::vector<TMatrix4<float>>& transforms = Transforms();
    size_t i = 0;
    for (auto _ : state)
    {
        TMatrix4<float> inverse = transforms[i % kRing].GetInverted();
        benchmark::DoNotOptimize(inverse);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Mat4Inverse);
} // namespace
