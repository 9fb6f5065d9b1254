#pragma once

// The precomputed weights of light-probe reconstruction, one process-wide
// _LProbeSampleLUT built on first use (callers test `built`) and read-only
// afterwards; built and read on the thread that computes light probes.
//
// Shells: in an N-cube a texel (x, y, z) lies on shell 2m + 1 for odd N, m the
// largest of |x - N/2|, |y - N/2|, |z - N/2| (N/2 rounded down), and on shell
// 2 max(m, m') for even N, m' the same with N/2 - 1. The rule holds outside
// the cube too. Texel centres are at coordinate + 0.5, the centre at N/2.
//
// - Sample lists: for each texel of a 7^3 (index x + 7y + 49z) and an 8^3
//   probe (x + 8y + 64z), up to 12 texels of the next larger shell, by
//   decreasing weight (equal weights in order of arrival), weights summing to
//   1; from a 17^3 gaussian kernel over the texel's tangent plane.
// - Shell weights: per cell of a 9^3 (x + 9y + 81z) and a 10^3 grid (x + 10y +
//   100z), the share of the _HUSet directions falling on it within its shell;
//   each shell sums to about 1 and the 9^3 centre is 1. Cubes of other sizes
//   are looked up centred in the grid of their parity.
//
// Build(true) also runs the diagnostics: each shell's total ("The " s "^3
// subprobe (" cells " elms) of the " M "^3 probe has total sample weight "
// sum " (should be approx 1.0).\n"), the state-brick and bit-field adapter
// self-tests, the memory layouts and the sample statistics, on kvOut.

#include "kv_t/Vec3.h"

#include <cstdint>

namespace KERendVolume
{

struct _LProbeSample
{
    int8_t dx, dy, dz; // from the listed texel to the source texel
    float weight;
};

struct _LProbeSampleList
{
    static constexpr int32_t kMax = 12;
    _LProbeSample samples[kMax];
    int32_t count;

    // Before the first lighter entry; a full list drops its last.
    void Insert(const _LProbeSample& sample);
};

int32_t LProbeShellSize(int32_t n, int32_t x, int32_t y, int32_t z);

// 2a + 1 taps per axis, summing to 1: a normal distribution over -5..5
// sigma, by Catmull-Rom interpolation of its mass in 13 unit bins.
void BuildGaussKernel1D(float* values, int32_t a);
void BuildGaussKernel2D(float* values, int32_t a);
// With print, the layers before the final division: "LProbe sample weight
// LUT gaussian kernel layers:\n", values with 5 decimals and "  " after each,
// "  \n" after each row, "  -----------\n" after each layer.
void BuildGaussKernel3D(float* values, int32_t a, bool print);
// Trilinear at 16 q of a 17^3 kernel; cells outside it count as 0.
float SampleGaussKernel3D(const float* kernel, const KvVec3f& q);

class _LProbeSampleLUT
{
public:
    static constexpr int32_t kKernelTaps = 17;

    uint8_t built = 0;
    int32_t window = 3;
    _LProbeSampleList lists7[343] = {};
    _LProbeSampleList lists8[512] = {};
    float shell9[729] = {};
    float shell10[1000] = {};
    int32_t diagnostics = 0;

    static _LProbeSampleLUT& Get();

    // Reads _HUSet::entries, which must be ready.
    void Build(bool withDiagnostics);
    void BuildSubprobeSamples(int32_t n, int32_t shell, float scale);
    void BuildShellWeights(int32_t m, int32_t shell);
    // "Odd-sized subprobes samples: " ... and a line per subprobe size 2 to 8.
    void PrintSampleStats() const;

    const _LProbeSampleList& Samples(int32_t n, int32_t texel) const { return n == 7 ? lists7[texel] : lists8[texel]; }
    float ShellWeight(int32_t m, int32_t cell) const { return m == 9 ? shell9[cell] : shell10[cell]; }
};

} // namespace KERendVolume
