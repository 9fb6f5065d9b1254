/*
 * Checks the tables that weight light-probe samples: the Gaussian kernel, the list of source
 * samples for each texel, and the weight of each cell in the cube shells of the 9^3 and 10^3
 * grids. Small cases with known answers test the kernel, the shell numbering and the sorted list
 * directly. The fixture's tests share one table built from synthetic directions and check sums,
 * order and printed statistics. Two further tests recompute the taps and the shell weights in
 * Python as an independent reference. Code that needs the directions again has to refill them,
 * because the guard used during the build puts the previous ones back.
 */
#include "kvRendKEVV/KEVVLightProbeLUT.h"

#include "Support/TempDir.h"
#include "kvRendKEVV/KEVVLightProbeTestSupport.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/PythonCheck.h"
#include "kv_t/tSampleAttr.h"
#include "kv_t/tSampleAttrTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using kvtest::FillSpiralDirections;

// Builds the table once for the whole suite. The tests share it, so one that wants to change it
// must work on a copy.
struct KEVVLightProbeLUTBuiltTest : ::testing::Test
{
    static void SetUpTestSuite()
    {
        // The guard has to exist before the directions are filled, so that it holds the previous
        // entries and restores them when set-up returns.
        kvtest::HUSetEntriesGuard guard;
        FillSpiralDirections();
        lut = std::make_unique<_LProbeSampleLUT>();
        lut->Build(false);
    }
    static void TearDownTestSuite() { lut.reset(); }
    static inline std::unique_ptr<_LProbeSampleLUT> lut;
};

TEST(KEVVLightProbeLUTTest, GaussKernelTapsAndProducts)
{
    // The normalised taps of the 17-tap kernel, the left half and the centre.
    const float expected[9] = {0.000002f, 0.0f,      0.000083f, 0.0018f,  0.013944f,
                               0.048377f, 0.122594f, 0.193621f, 0.239158f};
    // A half-width of 8 gives 2 * 8 + 1 = 17 taps, with the centre at index 8 and tap e mirrored
    // by tap 16 - e.
    float taps[17];
    BuildGaussKernel1D(taps, 8);
    for (int32_t e = 0; e < 9; ++e)
    {
        EXPECT_NEAR(taps[e], expected[e], 2e-6f) << e;
        EXPECT_NEAR(taps[e], taps[16 - e], 1e-9f) << e;
    }
    EXPECT_NEAR(std::accumulate(taps, taps + 17, 0.0f), 1.0f, 1e-6f);

    std::vector<float> kernel(17 * 17 * 17);
    BuildGaussKernel3D(kernel.data(), 8, false);
    // Cell (x, y, z) is at x + 17 * y + 289 * z. The centre is the cube of the centre tap:
    // 0.239158^3 = 0.01368.
    EXPECT_NEAR(kernel[8 + 17 * 8 + 289 * 8], 0.01368f, 1e-5f);
    EXPECT_NEAR(std::accumulate(kernel.begin(), kernel.end(), 0.0), 1.0, 1e-5);
    // Separable: a cell is the product of its axes' taps.
    EXPECT_NEAR(kernel[3 + 17 * 8 + 289 * 12], taps[3] * taps[8] * taps[12], 1e-7f);

    const float centre = kernel[8 + 17 * 8 + 289 * 8];
    // Coordinates from 0 to 1 span the 16 steps between the first and last cell, so 0.5 lands
    // exactly on cell 8 and 1 + 1/32 on position 16.5.
    EXPECT_FLOAT_EQ(SampleGaussKernel3D(kernel.data(), {0.5f, 0.5f, 0.5f}), centre);
    const float corner = kernel[16 + 17 * 16 + 289 * 16];
    // Half way past the last cell the missing neighbour counts as 0.
    EXPECT_FLOAT_EQ(SampleGaussKernel3D(kernel.data(), {1.0f + 1.0f / 32, 1.0f, 1.0f}), corner / 2);
    EXPECT_EQ(SampleGaussKernel3D(kernel.data(), {-1.0f, 0.5f, 0.5f}), 0.0f);
}

TEST(KEVVLightProbeLUTTest, KernelPrintShowsLayersBeforeTheFinalDivision)
{
    kvtest::KvOutCapture out;
    // A half-width of 1 gives a 3^3 kernel, small enough to count its printed lines.
    float kernel[27];
    BuildGaussKernel3D(kernel, 1, true);
    const std::string text = out.Text();
    EXPECT_EQ(text.rfind("LProbe sample weight LUT gaussian kernel layers:\n", 0), 0u);
    // The middle layer's centre is 1 before the division.
    EXPECT_NE(text.find("1.00000  "), std::string::npos);
    // One heading, three layers of three rows, and one separator line after each layer.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 9 + 3);
    EXPECT_NE(text.find("  \n  -----------\n"), std::string::npos);
}

TEST(KEVVLightProbeLUTTest, ShellSizes)
{
    struct Case
    {
        int32_t n, x, y, z, shell;
    };
    const Case cases[] = {
        {7, 3, 3, 3, 1}, {7, 0, 3, 3, 7}, {7, 2, 4, 3, 3}, {7, -1, 3, 3, 9}, {7, 7, 0, 0, 9},
        {8, 3, 3, 3, 2}, {8, 4, 4, 4, 2}, {8, 3, 4, 4, 2}, {8, 0, 4, 4, 8}, {8, -1, 0, 0, 10}, {8, 2, 5, 3, 4},
    };
    // The shell size is the largest |2 * c - (n - 1)| over the three coordinates, plus 1. For n =
    // 8 and (2, 5, 3) the terms are 3, 3 and 1, which gives 4. Coordinates one step outside the
    // cube give n + 2.
    for (const Case& c : cases)
        EXPECT_EQ(LProbeShellSize(c.n, c.x, c.y, c.z), c.shell) << c.n << ": " << c.x << "," << c.y << "," << c.z;
}

TEST(KEVVLightProbeLUTTest, SampleListKeepsTheTwelveHeaviestEqualOnesInArrivalOrder)
{
    _LProbeSampleList list{};
    list.Insert({1, 0, 0, 0.5f});
    list.Insert({2, 0, 0, 0.3f});
    list.Insert({3, 0, 0, 0.5f});
    ASSERT_EQ(list.count, 3);
    // The second 0.5 goes behind the first but ahead of 0.3, so the order is 1, 3, 2.
    EXPECT_EQ(list.samples[0].dx, 1);
    EXPECT_EQ(list.samples[1].dx, 3);
    EXPECT_EQ(list.samples[2].dx, 2);
    // Nine of these fill the list to twelve with 0.3 still last. The tenth goes in ahead of it and
    // pushes it out.
    for (int8_t i = 0; i < 10; ++i)
        list.Insert({static_cast<int8_t>(10 + i), 0, 0, 0.4f});
    ASSERT_EQ(list.count, 12);
    EXPECT_EQ(list.samples[10].dx, 18);
    EXPECT_EQ(list.samples[11].dx, 19); // 0.3 fell off
    // A sample lighter than the last one of a full list is dropped and nothing moves.
    list.Insert({99, 0, 0, 0.1f});
    EXPECT_EQ(list.samples[11].dx, 19);
}

TEST_F(KEVVLightProbeLUTBuiltTest, SampleListsAreNormalisedAndSorted)
{
    EXPECT_EQ(lut->built, 1);
    for (int32_t n : {7, 8})
    {
        for (int32_t t = 0; t < n * n * n; ++t)
        {
            const _LProbeSampleList& list = lut->Samples(n, t);
            const int32_t x = t % n, y = t / n % n, z = t / (n * n);
            const int32_t shell = LProbeShellSize(n, x, y, z);
            // Only the centre texel of the odd cube has shell size 1. It has no source samples, so
            // its list stays empty.
            if (shell == 1)
            {
                EXPECT_EQ(list.count, 0);
                continue;
            }
            // The count is asserted before the loop uses it as a bound, because a wrong one would
            // index outside the twelve samples.
            ASSERT_GT(list.count, 0) << n << ": " << t;
            ASSERT_LE(list.count, 12);
            float sum = 0.0f;
            for (int32_t i = 0; i < list.count; ++i)
            {
                const _LProbeSample& s = list.samples[i];
                sum += s.weight;
                if (i > 0)
                {
                    EXPECT_LE(s.weight, list.samples[i - 1].weight);
                }
                // Sources come from the next shell out. For the outermost shell of 7^3 that is
                // shell 9, so those offsets lead to coordinates -1 or 7, outside the cube itself.
                EXPECT_EQ(LProbeShellSize(n, x + s.dx, y + s.dy, z + s.dz), shell + 2);
            }
            EXPECT_NEAR(sum, 1.0f, 1e-5f) << n << ": " << t;
        }
    }
    // The centre-most texel of an inner shell takes most from the texel straight outside it.
    const _LProbeSampleList& face = lut->Samples(7, 3 + 7 * 3 + 49 * 4);
    // The index 3 + 7 * 3 + 49 * 4 is texel (3, 3, 4), the middle of the +z face of shell 3, so
    // straight outside means dz = 1.
    EXPECT_EQ(face.samples[0].dx, 0);
    EXPECT_EQ(face.samples[0].dy, 0);
    EXPECT_EQ(face.samples[0].dz, 1);
}

TEST_F(KEVVLightProbeLUTBuiltTest, ShellWeightsSumToOnePerShell)
{
    // Cell 364 is 4 + 9 * 4 + 81 * 4, the centre of the 9^3 grid. It is a shell of its own and the
    // loop below, which stops at size 3 for the odd grid, does not reach it.
    EXPECT_EQ(lut->shell9[364], 1.0f);
    for (int32_t m : {9, 10})
    {
        for (int32_t shell = m; shell >= 2; shell -= 2)
        {
            // Integer division centres the shell in both grids: shell 7 of 9 runs from 1 to 7,
            // shell 8 of 10 from 1 to 8.
            const int32_t lo = m / 2 - shell / 2, hi = lo + shell - 1;
            double sum = 0.0;
            for (int32_t z = lo; z <= hi; ++z)
                for (int32_t y = lo; y <= hi; ++y)
                    for (int32_t x = lo; x <= hi; ++x)
                    {
                        // The loops visit the whole cube from lo to hi, so cells of the smaller
                        // shells inside it have to be left out of the sum.
                        const bool onShell = x == lo || x == hi || y == lo || y == hi || z == lo || z == hi;
                        const float w = lut->ShellWeight(m, x + m * y + m * m * z);
                        if (onShell)
                        {
                            sum += w;
                            EXPECT_GT(w, 0.0f) << m << "/" << shell;
                        }
                    }
            EXPECT_NEAR(sum, 1.0, 1e-4) << m << "/" << shell;
        }
    }
    // Cells of one face of the outer shell: a face holds about a sixth.
    double face = 0.0;
    // The rim cells are shared with neighbouring faces and left out, so the sum falls somewhat
    // short of a sixth; the tolerance allows for that.
    for (int32_t y = 1; y < 9; ++y)
        for (int32_t x = 1; x < 9; ++x)
            face += lut->shell10[x + 10 * y + 100 * 9];
    EXPECT_NEAR(face, 1.0 / 6.0, 0.03);
}

TEST_F(KEVVLightProbeLUTBuiltTest, DiagnosticsPrintShellTotalsAndSampleStatistics)
{
    kvtest::HUSetEntriesGuard guard;
    FillSpiralDirections();
    // The rebuild writes into the table, so it runs on a copy and leaves the suite's shared one as
    // it was.
    auto copy = std::make_unique<_LProbeSampleLUT>(*lut);
    copy->diagnostics = 1;
    // With the old weights cleared, a total near 1 can only come from the rebuild below.
    std::fill(std::begin(copy->shell9), std::end(copy->shell9), 0.0f);
    kvtest::KvOutCapture out;
    copy->BuildShellWeights(9, 7);
    const std::string line = out.Text();
    const std::string head = "The 7^3 subprobe (218 elms) of the 9^3 probe has total sample weight ";
    // The prefix is asserted first because stod needs the number to start right behind it; stod
    // then stops at the text that follows the number.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NEAR(std::stod(line.substr(head.size())), 1.0, 1e-4) << line;
    EXPECT_EQ(line.substr(line.size() - 25), " (should be approx 1.0).\n");

    out.Clear();
    lut->PrintSampleStats();
    const std::string stats = out.Text();
    EXPECT_EQ(stats.rfind("Odd-sized subprobes samples: 342+1\nEven-sized subprobes samples: 512\n"
                          "Subprobes by resolution:\n  Subprobe res=2, samples=8, source super-subprobe samples=",
                          0),
              0u)
        << stats;
    // A shell's count is the cube less the cube two smaller: 343 - 125 = 218 for 7 and 512 - 216 =
    // 296 for 8.
    EXPECT_NE(stats.find("  Subprobe res=7, samples=218, "), std::string::npos);
    EXPECT_NE(stats.find("  Subprobe res=8, samples=296, "), std::string::npos);
    // Three heading lines and one line for each resolution from 2 to 8.
    EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 10);
}

// The base table is the mass of a unit normal in unit bins (scipy's norm.cdf,
// the two outermost bins on each side floored): the taps built from scipy's
// bins match the engine's within the table's six decimals.
TEST(KEVVLightProbeLUTTest, KernelTapsMatchScipysNormalBins)
{
    // A missing python3 fails the test instead of skipping it.
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 is not installed (package python3)";
    ke::test::TempDir dir;
    // The script spreads 17 taps over positions 1 to 11 of the 13 bins and interpolates them with
    // a cubic. Clamping i to 10 keeps q[i + 2] in range at the last tap. Near the tail the cubic
    // dips below zero, at tap 1 for example (position 1.625), which is why negative values are cut
    // to 0 before normalising.
    const auto printed = kvtest::RunPython(dir / "taps.py", R"(
from scipy.stats import norm
q = [norm.cdf(k + 0.5) - norm.cdf(k - 0.5) for k in range(-6, 7)]
for k in (0, 1, 11, 12):
    q[k] = 3e-6
a = 8
taps = []
for e in range(2 * a + 1):
    p = e / (2 * a) * 10 + 1
    i = min(max(int(p), 1), 10)
    t = p - i
    v = (q[i] * (2 * t**3 - 3 * t**2 + 1) + q[i + 1] * (3 * t**2 - 2 * t**3)
         + (q[i + 1] - q[i - 1]) / 2 * (t**3 - 2 * t**2 + t) + (q[i + 2] - q[i]) / 2 * (t**3 - t**2))
    taps.append(max(v, 0.0))
s = sum(taps)
print(' '.join('%.9f' % (v / s) for v in taps))
)");
    ASSERT_TRUE(printed.has_value());
    std::istringstream in(*printed);
    float taps[17];
    BuildGaussKernel1D(taps, 8);
    for (int32_t e = 0; e < 17; ++e)
    {
        double expected = 0.0;
        ASSERT_TRUE(in >> expected) << *printed;
        EXPECT_NEAR(taps[e], expected, 2e-6) << e;
    }
}

// numpy recomputes every shell weight of both grids from the direction set.
TEST_F(KEVVLightProbeLUTBuiltTest, ShellWeightsMatchNumpysCount)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 is not installed (package python3)";
    ke::test::TempDir dir;
    kvtest::HUSetEntriesGuard guard;
    // The same directions the shared table was built from; the fill is deterministic, so both
    // sides count the same set.
    FillSpiralDirections();
    {
        // The inner scope closes the file, and so flushes it, before Python reads it. The script's
        // offsets follow this write order: 65536 entries, 729 floats, then 1000 floats.
        std::ofstream out(dir / "tables.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(KE_SAMPLE_ATTR::_HUSet::entries), 65536 * 4);
        out.write(reinterpret_cast<const char*>(lut->shell9), sizeof lut->shell9);
        out.write(reinterpret_cast<const char*>(lut->shell10), sizeof lut->shell10);
    }
    const auto printed = kvtest::RunPython(dir / "shells.py", "path = r'" + (dir / "tables.bin").string() + R"('
import numpy as np
raw = open(path, 'rb').read()
e = np.frombuffer(raw, '<u4', 65536)[1:].astype(np.int64)
got9 = np.frombuffer(raw, '<f4', 729, 65536 * 4).reshape(9, 9, 9)
got10 = np.frombuffer(raw, '<f4', 1000, 65536 * 4 + 729 * 4).reshape(10, 10, 10)
idx = np.arange(1, 65536)
a = ((e >> 16) - 32767) / 32767.0
b = ((e & 0xFFFF) - 32767) / 32767.0
c = np.sqrt(np.maximum(0.0, 1 - a * a - b * b)) * np.where(idx % 2 == 1, -1.0, 1.0)
v = np.stack([b, a, c], 1)
v = v / np.abs(v).max(1, keepdims=True)
worst = 0.0
for m, shells, got in ((9, (9, 7, 5, 3), got9), (10, (10, 8, 6, 4, 2), got10)):
    want = np.zeros((m, m, m))
    for s in shells:
        lo = m // 2 - s // 2
        cell = np.clip(np.trunc(v * (s - 1) / 2 + m / 2).astype(int), lo, lo + s - 1)
        np.add.at(want, (cell[:, 2], cell[:, 1], cell[:, 0]), 1 / 65535)
    if m == 9:
        want[4, 4, 4] = 1.0
    worst = max(worst, float(np.abs(want - got).max()))
print('%.9f' % worst)
)");
    ASSERT_TRUE(printed.has_value());
    // One direction weighs 1/65535, about 1.5e-5, so even a single one counted in the wrong cell
    // exceeds this limit.
    EXPECT_LT(std::stod(*printed), 2e-6) << *printed;
}

} // namespace
} // namespace KERendVolume
