// The light-probe weight tables' build, and one default probe pair as the
// voxel scene computes it: a traced 7^3 specular probe (a by-direction sky
// stands in for the ray tracer), its shells, the 3^3 diffuse probe from it,
// the darkened bottom face and the second pass.

#include "kvRendKEVV/KEVVLightProbeCompiler.h"
#include "kvRendKEVV/KEVVLightProbeLUT.h"
#include "kvRendKEVV/KEVVLightProbeTracer.h"
#include "kv_t/tSampleAttr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace KERendVolume;

// Evenly spread directions, quantised as the shipped set is.
void FillDirections()
{
    using KE_SAMPLE_ATTR::_HUSet;
    for (int32_t i = 1; i < KE_SAMPLE_ATTR::kvHUSetEntries; ++i)
    {
        const double z = 1.0 - (i + 0.5) / 65536.0, r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
        const auto quantise = [](double v) { return static_cast<uint32_t>(std::lround(v * 32767.0 + 32767.0)); };
        _HUSet::entries[i] = quantise(r * std::cos(phi)) | (quantise(r * std::sin(phi)) << 16);
    }
}

class SkyTracer : public IRayTracer
{
public:
    int32_t Trace(_KERaytraceRay* rays, int32_t count, const void*) override
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const float up = rays[i].dir[1];
            rays[i].origin[0] = 0.35f + 0.15f * up;
            rays[i].origin[1] = 0.45f + 0.2f * up;
            rays[i].origin[2] = 0.6f + 0.3f * up;
        }
        return 0;
    }
};

void BM_LProbeSampleLUTBuild(benchmark::State& state)
{
    FillDirections();
    auto lut = std::make_unique<_LProbeSampleLUT>();
    for (auto _ : state)
    {
        lut->Build(false);
        benchmark::DoNotOptimize(lut->shell10[0]);
    }
}
BENCHMARK(BM_LProbeSampleLUTBuild)->Unit(benchmark::kMillisecond);

void BM_DefaultProbePair(benchmark::State& state)
{
    FillDirections();
    _LProbeSampleLUT::Get().Build(false);
    SkyTracer tracer;
    _KERaytrace::Install(&tracer);
    std::vector<uint32_t> spec(343), diff(27);
    const int32_t position[3] = {0, 1 << 16, 0};
    for (auto _ : state)
    {
        _LProbeCompiler::RaytraceLProbe(position, 13, spec.data(), 7, 0, nullptr);
        _LProbeCompiler::ReconstructSpecLProbe(spec.data(), 7, false, 0);
        _LProbeCompiler::ReconstructDiffLProbe(diff.data(), 3, spec.data(), 7);
        _LProbeCompiler::DarkenSpecLProbeBottom(spec.data(), 7, 0.5f, 1.0f);
        _LProbeCompiler::ReconstructSpecLProbe(spec.data(), 7, false, 1);
        benchmark::DoNotOptimize(spec.data());
        benchmark::DoNotOptimize(diff.data());
    }
    _KERaytrace::Install(nullptr);
}
BENCHMARK(BM_DefaultProbePair)->Unit(benchmark::kMicrosecond);
} // namespace
