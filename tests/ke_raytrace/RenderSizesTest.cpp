/*
 * Checks the list of render sizes offered for output and how a size fills in its aspect ratio.
 * AddDefaults appends the same 23 presets at each call until the list is full, and Set stores one
 * size, choosing the nearest standard pair when the given aspect is 0.
 */
#include "ke_raytrace/RenderSizes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(RenderSizesTest, TheDefaultsRunFromViewSizedTo8K)
{
    KvRenderSizeList list;
    list.AddDefaults();
    ASSERT_EQ(list.count, 23);
    EXPECT_EQ(std::string(list.sizes[0].name), "view-sized");
    EXPECT_EQ(list.sizes[0].aspectWidth, 4); // nearest to 480 / 640
    EXPECT_EQ(list.sizes[0].aspectHeight, 3);
    EXPECT_EQ(std::string(list.sizes[1].name), "custom");
    EXPECT_EQ(list.sizes[2].width, 160);
    EXPECT_EQ(std::string(list.sizes[2].name), "");
    EXPECT_EQ(std::string(list.sizes[20].name), "DCI 4K (DLP CINEMA)");
    EXPECT_EQ(list.sizes[20].aspectWidth, 19);
    const KvRenderSize& last = list.sizes[22];
    EXPECT_EQ(last.width, 7680);
    EXPECT_EQ(last.height, 4320);
    EXPECT_EQ(std::string(last.name), "8K UHD");
    EXPECT_EQ(last.scale, 1.0f);

    // Only while there is room.
    for (int i = 0; i < 3; ++i)
        list.AddDefaults();
    // Four rounds of 23 presets.
    EXPECT_EQ(list.count, 92);
    list.AddDefaults();
    EXPECT_EQ(list.count, KvRenderSizeList::kCapacity);
    EXPECT_EQ(list.sizes[99].width, 512); // 92 + 8 = 100: the eighth preset, 512 x 384
}

TEST(RenderSizesTest, AZeroAspectTakesTheNearestStandardPair)
{
    struct Case
    {
        int32_t w, h, aspectW, aspectH;
    };
    // 900 / 500 is 1.8 and matches 9:5 exactly, ahead of 16:9 at 1.778. A side of 0 must not break
    // the division: it ends at 1:1 or 2:1.
    const Case cases[] = {
        {100, 100, 1, 1}, {200, 100, 2, 1}, {300, 200, 3, 2}, {1920, 1080, 16, 9}, {1920, 1200, 16, 10},
        {900, 500, 9, 5}, {2048, 1080, 19, 10}, {0, 100, 1, 1}, {100, 0, 2, 1},
    };
    for (const Case& c : cases)
    {
        KvRenderSize size;
        size.Set(c.w, c.h, 2.0f, nullptr, 0, 0);
        EXPECT_EQ(size.aspectWidth, c.aspectW) << c.w << "x" << c.h;
        EXPECT_EQ(size.aspectHeight, c.aspectH) << c.w << "x" << c.h;
    }
    KvRenderSize named;
    // The temporary string is gone before the name is compared, so Set has to copy it, here cut to
    // 63 characters.
    named.Set(1, 1, 1.0f, std::string(80, 'n').c_str(), 5, 4);
    EXPECT_EQ(std::string(named.name), std::string(63, 'n'));
    EXPECT_EQ(named.aspectWidth, 5);
}
} // namespace
