// Draws per second of the shared random engine: one uniform float, and the
// point and rotation draws that scripts call most (each benchmark's items
// are its draws).

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Random.h"

#include <benchmark/benchmark.h>

namespace
{
namespace Random = ke::Random;

template <typename Draw>
void RunDraws(benchmark::State& state, Draw draw)
{
    Random::GetEngine().seed(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(draw());
    state.SetItemsProcessed(state.iterations());
}

void BM_RandomUniformFloat(benchmark::State& state)
{
    RunDraws(state, [] { return Random::UniformFloat(Random::GetEngine()); });
}
BENCHMARK(BM_RandomUniformFloat);

void BM_RandomOnSphere(benchmark::State& state)
{
    RunDraws(state, [] { return Random::OnSphere(1.0f); });
}
BENCHMARK(BM_RandomOnSphere);

void BM_RandomInSphere(benchmark::State& state)
{
    RunDraws(state, [] { return Random::InSphere(1.0f); });
}
BENCHMARK(BM_RandomInSphere);

void BM_RandomOnBoxDims(benchmark::State& state)
{
    RunDraws(state, [] { return Random::OnBoxDims({1.0f, 2.0f, 3.0f}); });
}
BENCHMARK(BM_RandomOnBoxDims);

void BM_RandomQuatAny(benchmark::State& state)
{
    RunDraws(state, [] { return Random::QuatAny(); });
}
BENCHMARK(BM_RandomQuatAny);

void BM_RandomQuatLimited(benchmark::State& state)
{
    RunDraws(state, [] { return Random::QuatLimited(30.0f); });
}
BENCHMARK(BM_RandomQuatLimited);
} // namespace
