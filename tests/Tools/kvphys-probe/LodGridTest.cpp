// Drives kvphys-probe lodgrid on the sphere kvtool make-demo writes: its
// 16-bit layer decodes into colours, the empty centre gives no colour at any
// level, the window counters show a first query's full reset and a one-cell
// move's one column per row, and points without level-0 colour blend their
// level-1 corners as SciPy's linear map_coordinates does.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "kv_t/PythonCheck.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

struct Blend
{
    bool cached;
    float rgba[4];
    int level;
    float at[3];
    float corners[8][4];
};

std::vector<Blend> Blends(const std::string& output)
{
    std::vector<Blend> blends;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("blend ", 0) != 0)
            continue;
        Blend b{};
        int cached = 0, x = 0, y = 0, z = 0, kind = 0, low = 0, high = 0, used = 0;
        if (std::sscanf(line.c_str(),
                        "blend (%d, %d, %d) cached %d: rgba (%f, %f, %f, %f) level %d kind %d range (%d, %d) at (%f, "
                        "%f, %f) of%n",
                        &x, &y, &z, &cached, &b.rgba[0], &b.rgba[1], &b.rgba[2], &b.rgba[3], &b.level, &kind, &low,
                        &high, &b.at[0], &b.at[1], &b.at[2], &used) != 15)
            continue;
        std::istringstream rest(line.substr(size_t(used)));
        for (auto& corner : b.corners)
            for (float& v : corner)
                rest >> v;
        b.cached = cached != 0;
        blends.push_back(b);
    }
    return blends;
}
} // namespace

TEST(KvphysProbeLodGrid, TheDemoSphereDecodesBlendsAndCountsItsWindows)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 is missing";
    ke::test::TempDir dir;
    const std::string demo = (dir / "demo.kv").string();
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-demo '{}' >/dev/null 2>&1", KE_KVTOOL_PATH, demo)).status, 0);
    const CommandResult result =
        ke::test::RunCommand(fmt::format("{} lodgrid '{}' 2>&1", KE_KVPHYS_PROBE_PATH, demo));
    ASSERT_EQ(result.status, 0) << result.output;

    // (58 & 0xFF) | (3 & 0xFF) << 8 as RGB565, red low.
    const uint32_t v = 58u | 3u << 8;
    EXPECT_THAT(result.output, HasSubstr(fmt::format("shell (58, 3, 0) level 0: rgba ({:.6f}, {:.6f}, {:.6f}, "
                                                     "1.000000) level 0 kind 16 range (0, 0)",
                                                     (v & 0x1f) / 31.0f, (v >> 5 & 0x3f) / 63.0f, (v >> 11) / 31.0f)));
    EXPECT_THAT(result.output, HasSubstr("centre (0, 0, 0) level 0: rgba (1.000000, 0.000000, 0.000000, 0.000000) "
                                         "level 255 kind 0 range (-1, -1)"));
    EXPECT_THAT(result.output, HasSubstr("level 1 after the first query: lookups 8, full resets 1, cleared cells 256"));
    // A window of 8 x 4 x 4: one column is 16 cells, one per row.
    EXPECT_THAT(result.output, HasSubstr("level 1 after a one-cell x move: cleared cells +16, partial rows +16"));

    const std::vector<Blend> blends = Blends(result.output);
    ASSERT_GE(blends.size(), 12u) << result.output;
    std::string script = "import numpy as np\nfrom scipy import ndimage\n";
    for (const Blend& b : blends)
    {
        script += "c = np.zeros((4, 2, 2, 2))\n";
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 4; ++k)
                script += fmt::format("c[{}, {}, {}, {}] = {:.9g}\n", k, j & 1, j >> 1 & 1, j >> 2 & 1,
                                      k < 3 ? b.corners[j][k] * b.corners[j][3] : b.corners[j][3]);
        script += fmt::format("q = np.array([[{}], [{}], [{}]])\n", b.at[0], b.at[1], b.at[2]);
        script += "m = [ndimage.map_coordinates(c[k], q, order=1)[0] for k in range(4)]\n"
                  "print(' '.join('%.9f' % (m[k] / m[3]) for k in range(3)))\n";
    }
    const auto reference = kvtest::RunPython(dir / "blend.py", script);
    ASSERT_TRUE(reference) << "python3-scipy is missing";
    std::istringstream expected(*reference);
    for (const Blend& b : blends)
    {
        float want[3] = {};
        expected >> want[0] >> want[1] >> want[2];
        EXPECT_EQ(b.level, 1);
        // Cached, the corners are the cache's 8-bit ones; a corner fresh in
        // this blend entered it unrounded, which is less than 1/255 off.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(b.rgba[k], want[k], 1.0f / 255.0f)
                << "channel " << k << " at " << b.at[0] << b.at[1] << b.at[2] << " cached " << b.cached;
    }
}
