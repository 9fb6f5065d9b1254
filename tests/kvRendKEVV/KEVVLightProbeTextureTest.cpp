/*
 * Checks how a 3D texture is divided into light probes and how those probes are handed out. Probe
 * records are linked by index into a free and an in-use list for each resolution, and the tests
 * follow them from creation through allocation and reuse to the two default probes. CheckedMembers
 * verifies a list's links, flags and count after such steps, so an operation that moves a record
 * but leaves a link stale shows up there. Several tests set the size by hand and create the lists
 * themselves, which gives them a chosen list order and very few probes.
 */
#include "kvRendKEVV/KEVVLightProbeTexture.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
// Walks a list both ways and checks its links, count and records' flags.
std::vector<int32_t> CheckedMembers(const _LProbeTexture& tex, const _LProbeList& list, int32_t k)
{
    // The result holds the record indices from first to last, so callers can compare the order as
    // well as the count.
    std::vector<int32_t> forward;
    int32_t prev = -1;
    for (int32_t i = list.first; i >= 0; i = tex.Probe(i).next)
    {
        EXPECT_EQ(tex.Probe(i).prev, prev);
        EXPECT_EQ(tex.Probe(i).flags & kLProbeListIndexMask, k);
        EXPECT_EQ((tex.Probe(i).flags & kLProbeInUseFlag) != 0, list.inUse != 0);
        EXPECT_EQ(tex.Probe(i).res, list.res);
        forward.push_back(i);
        prev = i;
        // A list cannot hold more records than the texture has; more means the links form a loop,
        // and the walk has to be cut off.
        if (forward.size() > tex.Count())
            break;
    }
    EXPECT_EQ(list.last, prev);
    EXPECT_EQ(static_cast<int32_t>(forward.size()), list.count);
    return forward;
}

// Drops SetUp's result, so it suits only sizes known to work. With 64^3 it gives 324 probes of 3^3
// in list 0 and 512 of 7^3 in list 1.
_LProbeTexture SetUpTexture(int32_t w, int32_t h, int32_t d)
{
    _LProbeTexture tex;
    const int32_t size[3] = {w, h, d};
    tex.SetUp(nullptr, size, 0x8059, nullptr);
    return tex;
}

TEST(KEVVLightProbeTextureTest, SetUpFillsA64CubeWithBothResolutions)
{
    kvtest::KvOutCapture out;
    _LProbeTexture tex;
    const int32_t size[3] = {64, 64, 64};
    EXPECT_EQ(tex.SetUp(nullptr, size, 0x8059, nullptr), 0);
    EXPECT_EQ(out.Text(), "Created 324 (3^3 samples) out of requested 324 and 512 (7^3 samples) out of requested 512 "
                          "light probes.\n");
    EXPECT_EQ(tex.texture_id, -1);
    // Asserted because the record indices used below, up to 404, must exist.
    ASSERT_EQ(tex.Count(), 836u);
    EXPECT_EQ(tex.FreeList(0).res, 3);
    EXPECT_EQ(tex.FreeList(1).res, 7);
    EXPECT_EQ(tex.InUseList(1).res, 7);
    EXPECT_EQ(tex.FreeList(2).res, 0);
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(0), 0).size(), 324u);
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(1), 1).size(), 512u);

    // The 3^3 layer starts at z = 1; the 7^3 layers just above it, 9 x 9 per layer.
    EXPECT_EQ(tex.Probe(0).z, 1);
    EXPECT_EQ(tex.Probe(323).z, 1);
    // A row holds 64 / 3 = 21 probes, so record 323 is in column 8 of row 15, at x = 24 and y =
    // 45.
    EXPECT_EQ(tex.Probe(323).x, 3 * (323 % 21));
    EXPECT_EQ(tex.Probe(323).y, 3 * (323 / 21));
    EXPECT_EQ(tex.Probe(324).z, 4);
    EXPECT_EQ(tex.Probe(324 + 81).z, 11);
    EXPECT_EQ(tex.Probe(324 + 80).x, 56);
    EXPECT_EQ(tex.Probe(0).tag, 0xFFFFFFFFu);
    EXPECT_EQ(tex.Probe(0).filler, 0xFF);
    const AABB3i box = tex.GetProbesBox();
    EXPECT_EQ(box.minZ, 1);
    // With 81 probes per layer, 512 need seven layers of depth 7, starting at z = 4.
    EXPECT_EQ(box.maxZ, 4 + 7 * 7);
    // The 21 probes of 3 texels reach 63, while nine of 7 texels also end at 63, so the last
    // column stays unused.
    EXPECT_EQ(box.maxX, 63);
}

TEST(KEVVLightProbeTextureTest, SetUpCountsOfSmallAndNarrowTextures)
{
    struct Case
    {
        int32_t size[3];
        int32_t result;
        uint32_t probes;
    };
    // 11 x 11 is the least layer that holds a 3^3 probe; a shallow texture
    // gets no probes rather than negative counts.
    const Case cases[] = {
        {{10, 64, 64}, -1, 0},
        {{64, 10, 64}, -1, 0},
        {{11, 11, 11}, 0, 2},
        {{64, 64, 4}, 0, 0},
        {{20, 20, 20}, 0, 2},
        {{64, 64, 8}, 0, 324},
        // Sizes a texture asset may claim: none may overflow the counts or
        // wrap the 16-bit probe positions.
        {{INT32_MIN, 64, 64}, -1, 0},
        {{64, 64, INT32_MIN}, -1, 0},
        {{64, 64, -1}, -1, 0},
        {{32768, 64, 64}, -1, 0},
        {{64, 64, INT32_MAX}, -1, 0},
        {{64, 32767, 16}, 0, 233974},
    };
    // A result of 0 with no probes is a valid outcome for a shallow texture; only -1 means the
    // size was refused, and then an error must be printed.
    for (const Case& c : cases)
    {
        kvtest::KvOutCapture out;
        _LProbeTexture tex;
        EXPECT_EQ(tex.SetUp(nullptr, c.size, 0x8059, nullptr), c.result)
            << c.size[0] << "x" << c.size[1] << "x" << c.size[2];
        EXPECT_EQ(tex.Count(), c.probes) << c.size[0] << "x" << c.size[1] << "x" << c.size[2];
        if (c.result < 0)
        {
            EXPECT_EQ(out.Text().rfind("Error: _LProbeTexture::SetUp: ", 0), 0u);
        }
        // The box is checked only when there are probes to enclose.
        if (c.probes > 0)
        {
            EXPECT_LE(tex.GetProbesBox().maxZ, c.size[2]);
        }
    }
}

TEST(KEVVLightProbeTextureTest, CreateProbeListAppendsStopsAtTheDepthAndRefusesAFourthResolution)
{
    _LProbeTexture tex = SetUpTexture(64, 64, 64);
    // 7^3 layers end at z = 53; one more layer of 81 fits below 64, a second would not.
    EXPECT_EQ(tex.CreateProbeList(7, 1000), 81);
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(1), 1).size(), 593u);
    EXPECT_EQ(tex.GetProbesBox().maxZ, 60);

    // A request for no probes still claims the third and last list for its resolution, which is
    // what leaves no list for 8^3 below.
    EXPECT_EQ(tex.CreateProbeList(4, 0), 0);
    EXPECT_EQ(tex.FreeList(2).res, 4);
    kvtest::KvOutCapture out;
    const uint32_t before = tex.Count();
    // Resolution 7 above could extend the list it already had; 8 has none and would need a fourth.
    EXPECT_EQ(tex.CreateProbeList(8, 5), 0);
    EXPECT_EQ(out.Text(), "Warning: Failed to create new list for probes based on requested probe resolution.\n");
    EXPECT_EQ(tex.Count(), before);
}

TEST(KEVVLightProbeTextureTest, AllocProbeSearchOrderAndBounds)
{
    _LProbeTexture tex;
    // Setting the size directly skips SetUp, so the lists are numbered in the order of the calls
    // below: 7^3 first, then 3^3.
    tex.size[0] = tex.size[1] = tex.size[2] = 64;
    ASSERT_EQ(tex.CreateProbeList(7, 0), 0); // list 0: 7^3, empty
    ASSERT_EQ(tex.CreateProbeList(3, 2), 2); // list 1: 3^3
    // An empty list above maxRes ends the search; below it the search goes on.
    EXPECT_EQ(tex.AllocProbe(3, 5, false, 0, 1), -1);
    // With a maximum of 8 the empty 7^3 list no longer ends the search, which moves on to the 3^3
    // list. Free records are taken from the end, so record 1 goes before record 0.
    const int32_t a = tex.AllocProbe(3, 8, false, 0, 7);
    EXPECT_EQ(a, 1); // the last free record
    EXPECT_EQ(tex.Probe(a).stamp, 7u);
    EXPECT_EQ(tex.Probe(a).stamp2, 7u);
    EXPECT_NE(tex.Probe(a).flags & kLProbeInUseFlag, 0);
    EXPECT_EQ(CheckedMembers(tex, tex.InUseList(1), 1), std::vector<int32_t>{1});
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(1), 1), std::vector<int32_t>{0});

    // A non-empty list above maxRes still gives a probe.
    _LProbeTexture full = SetUpTexture(64, 64, 64);
    // Uses up the 3^3 probes so that the next request, though limited to 3, has to come from the
    // 7^3 list.
    for (int32_t i = 0; i < 324; ++i)
        ASSERT_EQ(full.Probe(full.AllocProbe(3, 3, false, 0, 1)).res, 3);
    EXPECT_EQ(full.Probe(full.AllocProbe(3, 3, false, 0, 1)).res, 7);
}

TEST(KEVVLightProbeTextureTest, AllocProbeReusesTheOldestUnlessItIsTooRecent)
{
    _LProbeTexture tex;
    tex.size[0] = tex.size[1] = tex.size[2] = 64;
    ASSERT_EQ(tex.CreateProbeList(3, 2), 2);
    const int32_t first = tex.AllocProbe(3, 3, false, 0, 10);
    const int32_t second = tex.AllocProbe(3, 3, false, 0, 20);
    // Both probes are in use and reuse is not allowed, so the generous limit of 100 makes no
    // difference.
    EXPECT_EQ(tex.AllocProbe(3, 3, false, 100, 30), -1);
    EXPECT_EQ(tex.AllocProbe(3, 3, true, 9, 30), -1); // the oldest was stamped 10
    // The fourth argument is the newest stamp a probe may carry and still be reused: 9 refuses the
    // probe stamped 10, while 10 itself accepts it.
    EXPECT_EQ(tex.AllocProbe(3, 3, true, 10, 30), first);
    EXPECT_EQ(tex.Probe(first).stamp2, 30u);
    // The reused probe moves to the end, which keeps the list ordered from oldest to newest. The
    // probe stamped 20 is therefore the next one taken.
    EXPECT_EQ(CheckedMembers(tex, tex.InUseList(0), 0), (std::vector<int32_t>{second, first}));
    EXPECT_EQ(tex.AllocProbe(3, 3, true, 20, 40), second);
    EXPECT_EQ(CheckedMembers(tex, tex.InUseList(0), 0), (std::vector<int32_t>{first, second}));
}

TEST(KEVVLightProbeTextureTest, DefaultProbesBelongToNoListAndAreReturnedWhenReplaced)
{
    _LProbeTexture tex = SetUpTexture(64, 64, 64);
    const _LProbeDefaults first = tex.AllocDefaultProbes();
    // Asserted because a failed allocation gives -1, which is no valid record index for the Probe
    // calls below.
    ASSERT_GE(first.spec, 0);
    ASSERT_GE(first.diff, 0);
    EXPECT_EQ(tex.Probe(first.diff).res, 3);
    EXPECT_EQ(tex.Probe(first.spec).res, 7);
    EXPECT_EQ(tex.DefaultSpec(), first.spec);
    EXPECT_EQ(tex.DefaultDiff(), first.diff);
    // A default probe has left its free list without being marked in use, so it appears in neither
    // kind of list and each free count drops by one.
    EXPECT_EQ(tex.Probe(first.spec).flags & kLProbeInUseFlag, 0);
    EXPECT_EQ(tex.InUseList(0).count + tex.InUseList(1).count, 0);
    EXPECT_EQ(tex.FreeList(0).count, 323);
    EXPECT_EQ(tex.FreeList(1).count, 511);
    const _LProbeRec& spec = tex.Probe(first.spec);
    // The descriptor repeats the record's position and resolution, so it has to be refreshed
    // whenever the default changes.
    EXPECT_EQ(tex.SpecDesc().x, spec.x);
    EXPECT_EQ(tex.SpecDesc().z, spec.z);
    EXPECT_EQ(tex.SpecDesc().res, 7);
    EXPECT_EQ(tex.SpecDesc().filler, 0xFF);
    EXPECT_EQ(tex.DiffDesc().res, 3);

    // The first defaults go back to the end of their free lists and are taken again.
    const _LProbeDefaults second = tex.AllocDefaultProbes();
    // Returning to the end of the list and taking from the end cancel out, so the same records
    // come back. The free counts stay at 323 and 511, which shows that replacing defaults loses no
    // probe.
    EXPECT_EQ(second.spec, first.spec);
    EXPECT_EQ(second.diff, first.diff);
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(0), 0).size(), 323u);
    EXPECT_EQ(CheckedMembers(tex, tex.FreeList(1), 1).size(), 511u);
}

TEST(KEVVLightProbeTextureTest, DefaultProbesFailWithoutProbes)
{
    _LProbeTexture tex;
    tex.Init();
    kvtest::KvOutCapture out;
    const _LProbeDefaults defaults = tex.AllocDefaultProbes();
    // The diffuse probe is tried first and its failure ends the call, so only one error is printed
    // and both indices stay -1.
    EXPECT_EQ(defaults.spec, -1);
    EXPECT_EQ(defaults.diff, -1);
    EXPECT_EQ(out.Text(), "Error: Failed to allocate default diff LP.\n");

    // A diffuse default taken before a failed specular one stays recorded.
    tex.size[0] = tex.size[1] = tex.size[2] = 64;
    // The single 3^3 probe satisfies the diffuse request and leaves nothing for the specular one.
    ASSERT_EQ(tex.CreateProbeList(3, 1), 1);
    // Clears the first error so that the comparison below sees only the second.
    out.Clear();
    EXPECT_EQ(tex.AllocDefaultProbes().spec, -1);
    EXPECT_EQ(out.Text(), "Error: Failed to allocate default spec LP.\n");
    EXPECT_EQ(tex.DefaultDiff(), 0);
}

} // namespace
} // namespace KERendVolume
