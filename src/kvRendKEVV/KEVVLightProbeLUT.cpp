/*
 * Precomputes two kinds of weight for light-probe cubes: short lists of source texels on the next
 * larger shell, and the share of a fixed set of directions that falls on each shell cell. Build
 * drives both passes. The sample lists project source texels onto a plane through the target texel
 * and weigh them with a 3-D gaussian, itself grown in place from a 1-D row through a 2-D layer.
 * The shell weights are summed direction by direction, so their grids must be zeroed first. The
 * diagnostics member has to be set before the shell pass, and the printed statistics need finished
 * lists.
 */
#include "kvRendKEVV/KEVVLightProbeLUT.h"

#include "kvRendKEVV/KEVVLightProbeDiag.h"
#include "kv_t/BitfieldSizedArraySelfTest.h"
#include "kv_t/Geometry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace KERendVolume
{
namespace
{
// Mass of a unit normal distribution in unit bins centred at -6..6, the
// outermost two on each side floored.
constexpr float kNormalBins[13] = {3e-6f,    3e-6f,    0.000229f, 0.005977f, 0.060598f, 0.24173f, 0.382925f,
                                   0.24173f, 0.060598f, 0.005977f, 0.000229f, 3e-6f,    3e-6f};
// Compared with raw kernel values, before a list is normalised. The 17^3 kernel peaks at about
// 0.0137, so the cut lies near 4 % of the peak.
constexpr float kMinSampleWeight = 0.0005f;
constexpr int32_t kHUSetDirections = 65535;

// The sum must not be 0; callers pass kernels whose centre is positive.
void Normalise(float* values, int32_t count)
{
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        sum += values[i];
    for (int32_t i = 0; i < count; ++i)
        values[i] /= sum;
}

const char* Fixed(double v, uint32_t decimals)
{
    return kvDoubleToStrPrec(v, decimals, false);
}
} // namespace

// Insertion sort step that keeps the list in falling weight. The negated comparison walks past
// equal weights too, so a tie lands behind the entries already there.
void _LProbeSampleList::Insert(const _LProbeSample& sample)
{
    int32_t at = 0;
    while (at < count && !(samples[at].weight < sample.weight))
        ++at;
    if (at >= kMax)
        return;
    // In a full list end is 11, so the shift overwrites the last entry. With count 12 and at 4,
    // entries 4 to 10 move to 5 to 11 and the old entry 11 is gone.
    const int32_t end = std::min(count, kMax - 1);
    for (int32_t i = end; i > at; --i)
        samples[i] = samples[i - 1];
    samples[at] = sample;
    count = std::min(count + 1, kMax);
}

int32_t LProbeShellSize(int32_t n, int32_t x, int32_t y, int32_t z)
{
    const int32_t h = n / 2;
    const int32_t m = std::max({std::abs(x - h), std::abs(y - h), std::abs(z - h)});
    if (n % 2 != 0)
        return 2 * m + 1;
    // An even cube has no middle texel, so distances are taken from both central ones. For n = 8,
    // x = 0 gives 4 and 3, x = 7 gives 3 and 4, and both ends land on shell 8.
    const int32_t m2 = std::max({std::abs(x - h + 1), std::abs(y - h + 1), std::abs(z - h + 1)});
    return 2 * std::max(m, m2);
}

// Maps the taps evenly onto bin positions 1 to 11 and interpolates between the bins. a must be at
// least 1, as 2a is a divisor. For a = 8 the step is 0.625 bins and tap 8 falls exactly on bin 6,
// the centre.
void BuildGaussKernel1D(float* values, int32_t a)
{
    const int32_t taps = 2 * a + 1;
    for (int32_t e = 0; e < taps; ++e)
    {
        const float p = static_cast<float>(e) / static_cast<float>(2 * a) * 10.0f + 1.0f;
        // The cubic reads bins i - 1 to i + 2, so i stays within 1 to 10. The last tap has p = 11
        // and becomes i = 10 with t = 1, which yields bin 11 without reading past bin 12.
        const int32_t i = std::clamp(static_cast<int32_t>(std::floor(p)), 1, 10);
        const float t = p - static_cast<float>(i);
        const float t2 = t * t, t3 = t2 * t;
        const float* q = kNormalBins;
        const float v = q[i] * (2 * t3 - 3 * t2 + 1) + q[i + 1] * (3 * t2 - 2 * t3) +
                        (q[i + 1] - q[i - 1]) / 2 * (t3 - 2 * t2 + t) + (q[i + 2] - q[i]) / 2 * (t3 - t2);
        // The cubic can dip below 0 near the flat tails, and a weight must not be negative.
        values[e] = std::max(v, 0.0f);
    }
    Normalise(values, taps);
}

// Builds the 1-D kernel straight into the middle row and scales it to 1 at the centre. Each other
// row r is then that row times its own value at r, which makes the kernel a product of two 1-D
// profiles.
void BuildGaussKernel2D(float* values, int32_t a)
{
    const int32_t taps = 2 * a + 1;
    float* middle = values + a * taps;
    BuildGaussKernel1D(middle, a);
    const float centre = middle[a];
    for (int32_t x = 0; x < taps; ++x)
        middle[x] /= centre;
    for (int32_t r = 0; r < taps; ++r)
    {
        // The middle row is the source of the others and already final, its factor being 1.
        if (r == a)
            continue;
        for (int32_t x = 0; x < taps; ++x)
            values[r * taps + x] = middle[x] * middle[r];
    }
    Normalise(values, taps * taps);
}

// Repeats the 2-D scheme one dimension up: the middle layer is scaled to a centre of 1, and its
// middle row then serves as the profile across layers. values must hold (2a + 1)^3 floats.
void BuildGaussKernel3D(float* values, int32_t a, bool print)
{
    const int32_t taps = 2 * a + 1, layer = taps * taps;
    float* middle = values + a * layer;
    BuildGaussKernel2D(middle, a);
    const float centre = middle[a * taps + a];
    for (int32_t i = 0; i < layer; ++i)
        middle[i] /= centre;
    const float* middleRow = middle + a * taps;
    for (int32_t l = 0; l < taps; ++l)
    {
        if (l == a)
            continue;
        for (int32_t i = 0; i < layer; ++i)
            values[l * layer + i] = middle[i] * middleRow[l];
    }
    // Printing comes before the division by the total, so the centre shows as 1 and the small
    // weights keep visible digits.
    if (print)
    {
        kvOut.WriteStr("LProbe sample weight LUT gaussian kernel layers:\n");
        for (int32_t l = 0; l < taps; ++l)
        {
            for (int32_t r = 0; r < taps; ++r)
            {
                for (int32_t x = 0; x < taps; ++x)
                    kvOut.WriteStr(Fixed(values[l * layer + r * taps + x], 5)).WriteStr("  ");
                kvOut.WriteStr("  \n");
            }
            kvOut.WriteStr("  -----------\n");
        }
    }
    Normalise(values, taps * layer);
}

float SampleGaussKernel3D(const float* kernel, const KvVec3f& q)
{
    constexpr int32_t n = _LProbeSampleLUT::kKernelTaps;
    const float p[3] = {16.0f * q.x, 16.0f * q.y, 16.0f * q.z};
    int32_t base[3];
    float f[3];
    for (int32_t k = 0; k < 3; ++k)
    {
        const float cell = std::floor(p[k]);
        // Clamped before the cast, as a far-off position may not fit an int. At -2 or 17 both
        // neighbours on that axis lie outside the kernel and the result is 0. The fraction below
        // uses the unclamped cell and so stays within 0 to 1.
        base[k] = static_cast<int32_t>(std::clamp(cell, -2.0f, float{n}));
        f[k] = p[k] - cell;
    }
    const auto at = [&](int32_t x, int32_t y, int32_t z) {
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n)
            return 0.0f;
        return kernel[x + n * y + n * n * z];
    };
    float result = 0.0f;
    for (int32_t corner = 0; corner < 8; ++corner)
    {
        // The bits of corner choose the lower or upper neighbour on x, y and z, so corner 5 is
        // upper x, lower y, upper z.
        const int32_t ox = corner & 1, oy = (corner >> 1) & 1, oz = corner >> 2;
        const float w = (ox ? f[0] : 1 - f[0]) * (oy ? f[1] : 1 - f[1]) * (oz ? f[2] : 1 - f[2]);
        result += w * at(base[0] + ox, base[1] + oy, base[2] + oz);
    }
    return result;
}

_LProbeSampleLUT& _LProbeSampleLUT::Get()
{
    // Constructed on the first call with zeroed tables; filling them is left to Build.
    static _LProbeSampleLUT lut;
    return lut;
}

// Fills the lists of the texels on one shell of the 7^3 or 8^3 cube. Shell 1 must not be asked
// for: its texel is the cube's centre, from which no outward direction exists. The centre list of
// the 7^3 cube therefore stays empty.
void _LProbeSampleLUT::BuildSubprobeSamples(int32_t n, int32_t shell, float scale)
{
    std::vector<float> kernel(kKernelTaps * kKernelTaps * kKernelTaps);
    BuildGaussKernel3D(kernel.data(), 8, false);
    _LProbeSampleList* lists = n == 7 ? lists7 : lists8;
    const float half = static_cast<float>(n) / 2.0f;
    const KvVec3f centre{half, half, half};
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                if (LProbeShellSize(n, x, y, z) != shell)
                    continue;
                _LProbeSampleList& list = lists[x + n * y + n * n * z];
                list = {};
                const KvVec3f p{x + 0.5f, y + 0.5f, z + 0.5f};
                // d points outward from the cube's centre and w places the plane across d through
                // the texel's own centre.
                KvVec3f d = p - centre;
                KvNormalize3(d);
                const float w = -KvDot(d, p);
                for (int32_t dz = -window; dz <= window; ++dz)
                    for (int32_t dy = -window; dy <= window; ++dy)
                        for (int32_t dx = -window; dx <= window; ++dx)
                        {
                            const int32_t ux = x + dx, uy = y + dy, uz = z + dz;
                            // Sources lie one layer further out, and for the outermost shell that
                            // is outside the cube: shell 7 of the 7^3 probe draws on shell 9, with
                            // coordinates from -1 to 7.
                            if (ux < -1 || uy < -1 || uz < -1 || ux > n || uy > n || uz > n ||
                                LProbeShellSize(n, ux, uy, uz) != shell + 2)
                                continue;
                            const KvVec3f through = KvVec3f{ux + 0.5f, uy + 0.5f, uz + 0.5f} - centre;
                            KvVec3f hit;
                            float t = 0.0f;
                            // through is a direction from the centre, so a t above 0 keeps sources
                            // on the texel's side and drops those whose line meets the plane
                            // backwards.
                            if (KvPlane::IntersectLine(d, w, centre, through, &hit, &t) != 1 || !(t > 0.0f))
                                continue;
                            // Turns the offset in the plane into kernel space. With scale 2.5 a
                            // texel is 0.2 of the kernel's width: offset 0 gives 0.5, the centre
                            // tap, and an offset of 2.5 reaches the edge at 1. As the kernel is
                            // 3-D, no axes within the plane are needed.
                            const KvVec3f q = (hit - p) * (0.5f / scale) + KvVec3f{0.5f, 0.5f, 0.5f};
                            const float weight = SampleGaussKernel3D(kernel.data(), q);
                            if (weight >= kMinSampleWeight)
                                list.Insert({static_cast<int8_t>(dx), static_cast<int8_t>(dy),
                                             static_cast<int8_t>(dz), weight});
                        }
                // Makes up for weights lost to the cut-off and to the limit of 12. An empty list
                // skips both loops, so nothing is divided by 0.
                float sum = 0.0f;
                for (int32_t i = 0; i < list.count; ++i)
                    sum += list.samples[i].weight;
                for (int32_t i = 0; i < list.count; ++i)
                    list.samples[i].weight /= sum;
            }
}

void _LProbeSampleLUT::BuildShellWeights(int32_t m, int32_t shell)
{
    if (shell == 1)
    {
        // 364 = 4 + 9 * 4 + 81 * 4, the centre cell of the 9^3 grid.
        shell9[364] = 1.0f;
        return;
    }
    float* grid = m == 9 ? shell9 : shell10;
    // The shell's cube is centred in the grid. For m = 9 and shell 7, lo is 1 and hi is 7; cellOf
    // maps -1, 0 and 1 to 1.5, 4.5 and 7.5, thus to cells 1, 4 and 7.
    const int32_t lo = m / 2 - shell / 2, hi = lo + shell - 1;
    const float mid = static_cast<float>(m) / 2.0f, spread = static_cast<float>(shell - 1) / 2.0f;
    const auto cellOf = [&](float v) {
        return std::clamp(static_cast<int32_t>(v * spread + mid), lo, hi);
    };
    // Entry 0 is not read; the 65535 entries from 1 on each add an equal share.
    for (int32_t i = 1; i <= kHUSetDirections; ++i)
    {
        const uint32_t e = KE_SAMPLE_ATTR::_HUSet::entries[i];
        const float a = (static_cast<float>(e >> 16) - 32767.0f) / 32767.0f;
        const float b = (static_cast<float>(e & 0xFFFF) - 32767.0f) / 32767.0f;
        // An entry stores two components; the third follows from unit length, with its sign
        // alternating by index to cover both halves. Rounding can push a * a + b * b above 1,
        // hence the floor at 0.
        const float c = std::sqrt(std::max(0.0f, 1.0f - a * a - b * b)) * (i % 2 != 0 ? -1.0f : 1.0f);
        const float largest = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
        // Dividing by the largest component projects the direction onto the cube's surface. That
        // axis becomes -1 or 1 and hits lo or hi, so shells of one grid never write to each
        // other's cells.
        grid[cellOf(b / largest) + m * cellOf(a / largest) + m * m * cellOf(c / largest)] += 1.0f / 65535.0f;
    }
    if (diagnostics == 0)
        return;
    double sum = 0.0;
    int32_t cells = 0;
    for (int32_t z = lo; z <= hi; ++z)
        for (int32_t y = lo; y <= hi; ++y)
            for (int32_t x = lo; x <= hi; ++x)
            {
                // Interior cells belong to smaller shells and would spoil the total.
                if (x != lo && x != hi && y != lo && y != hi && z != lo && z != hi)
                    continue;
                sum += grid[x + m * y + m * m * z];
                ++cells;
            }
    kvOut.WriteStr("The ")
        .WriteInt(shell)
        .WriteStr("^3 subprobe (")
        .WriteInt(cells)
        .WriteStr(" elms) of the ")
        .WriteInt(m)
        .WriteStr("^3 probe has total sample weight ")
        .WriteStr(Fixed(sum, 6))
        .WriteStr(" (should be approx 1.0).\n");
}

void _LProbeSampleLUT::PrintSampleStats() const
{
    struct ShellStats
    {
        int32_t texels = 0;
        int64_t samples = 0;
        float largestFirst = 0.0f;
        float smallestLast = 0.0f;
        bool any = false;
    } stats[9];
    const auto gather = [&](int32_t n) {
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                {
                    // The 7^3 cube has only odd shells and the 8^3 only even ones, so both passes
                    // share the array without mixing.
                    ShellStats& s = stats[LProbeShellSize(n, x, y, z)];
                    const _LProbeSampleList& list = Samples(n, x + n * y + n * n * z);
                    ++s.texels;
                    s.samples += list.count;
                    if (list.count == 0)
                        continue;
                    // Insert keeps lists in falling weight, so the ends are the extremes.
                    const float first = list.samples[0].weight, last = list.samples[list.count - 1].weight;
                    s.largestFirst = s.any ? std::max(s.largestFirst, first) : first;
                    s.smallestLast = s.any ? std::min(s.smallestLast, last) : last;
                    s.any = true;
                }
    };
    gather(7);
    gather(8);
    // The odd total is 218 + 98 + 26 = 342, and the "+1" stands for the centre texel, which has no
    // list.
    kvOut.WriteStr("Odd-sized subprobes samples: ")
        .WriteInt(stats[7].texels + stats[5].texels + stats[3].texels)
        .WriteStr("+1\nEven-sized subprobes samples: ")
        .WriteInt(stats[8].texels + stats[6].texels + stats[4].texels + stats[2].texels)
        .WriteStr("\nSubprobes by resolution:\n");
    for (int32_t size = 2; size <= 8; ++size)
    {
        const ShellStats& s = stats[size];
        kvOut.WriteStr("  Subprobe res=")
            .WriteInt(size)
            .WriteStr(", samples=")
            .WriteInt(s.texels)
            .WriteStr(", source super-subprobe samples=")
            .WriteStr(Fixed(static_cast<double>(s.samples) / s.texels, 2))
            .WriteStr(", weight range=<")
            .WriteStr(Fixed(s.smallestLast, 5))
            .WriteStr(", ")
            .WriteStr(Fixed(s.largestFirst, 5))
            .WriteStr(">\n");
    }
}

void _LProbeSampleLUT::Build(bool withDiagnostics)
{
    diagnostics = withDiagnostics ? 1 : 0;
    for (int32_t shell : {7, 5, 3})
        BuildSubprobeSamples(7, shell, 2.5f);
    for (int32_t shell : {8, 6, 4, 2})
        BuildSubprobeSamples(8, shell, 2.5f);
    // BuildShellWeights adds to its cells, so without this a second Build would double the
    // weights.
    std::fill(std::begin(shell9), std::end(shell9), 0.0f);
    for (int32_t shell : {9, 7, 5, 3, 1})
        BuildShellWeights(9, shell);
    std::fill(std::begin(shell10), std::end(shell10), 0.0f);
    for (int32_t shell : {10, 8, 6, 4, 2})
        BuildShellWeights(10, shell);
    if (diagnostics != 0)
    {
        _LProbeSampleStatusBT brick{};
        _LProbeSampleStatusBT::SelfTest(brick);
        _KEDebugTestTBitfieldSizedArrayAdapter();
        PrintLProbeMemoryLayouts();
        PrintSampleStats();
    }
    // Set last, once every table is filled.
    built = 1;
}

} // namespace KERendVolume
