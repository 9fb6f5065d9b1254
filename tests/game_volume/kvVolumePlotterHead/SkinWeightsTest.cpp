// The skin record: insertion keeps falling weight order with its three
// answers, and the 16 stored bytes carry 12-bit ids and the weights.

#include "game_volume/kvVolumePlotterHead/SkinWeights.h"

#include <gtest/gtest.h>

namespace
{
// Drives Insert through a table of records before and after, then checks Pack and Unpack against
// literal bytes. Make fills ids and weights directly, so expected records don't depend on Insert.
KvSkinWeights4 Make(std::array<uint16_t, 4> ids, std::array<uint8_t, 4> weights)
{
    KvSkinWeights4 r;
    r.ids = ids;
    r.weights = weights;
    return r;
}
} // namespace

TEST(SkinWeightsTest, InsertKeepsFallingWeightOrder)
{
    struct Case
    {
        const char* what;
        KvSkinWeights4 before;
        uint16_t id;
        uint8_t weight;
        int result;
        KvSkinWeights4 after;
    };
    // With no free entry the weight decides: 100 goes in front and pushes id 4 out, while 10 only
    // ties the last entry and is refused with 1.
    const KvSkinWeights4 full = Make({1, 2, 3, 4}, {90, 60, 30, 10});
    const Case cases[] = {
        {"into empty", {}, 7, 5, 0, Make({7, 0, 0, 0}, {5, 0, 0, 0})},
        {"weight 0", full, 9, 0, 0, full},
        {"id present", full, 3, 200, -1, full},
        {"heaviest", full, 9, 100, 0, Make({9, 1, 2, 3}, {100, 90, 60, 30})},
        {"equal goes after", full, 9, 60, 0, Make({1, 2, 9, 3}, {90, 60, 60, 30})},
        {"lightest equal, full", full, 9, 10, 1, full},
        {"lighter, full", full, 9, 3, 1, full},
        {"unused entry's id is free", Make({5, 0, 0, 0}, {8, 0, 0, 0}), 0, 4, 0, Make({5, 0, 0, 0}, {8, 4, 0, 0})},
    };
    for (const Case& c : cases)
    {
        KvSkinWeights4 r = c.before;
        EXPECT_EQ(r.Insert(c.id, c.weight), c.result) << c.what;
        EXPECT_EQ(r, c.after) << c.what;
    }
}

TEST(SkinWeightsTest, StoredBytesHoldTwelveBitIdsAndTheWeights)
{
    // The last two ids exceed 12 bits, so 0xFFFF comes back as 0xFFF and 0x1001 as 0x001.
    const KvSkinWeights4 r = Make({0xABC, 0x123, 0xFFFF, 0x1001}, {9, 8, 7, 6});
    uint8_t bytes[16];
    // The 0xEE fill shows that Pack itself writes the zeros in bytes 10 to 15.
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    r.Pack(bytes);
    const uint8_t expected[16] = {0xBC, 0x3A, 0x12, 0xFF, 0x1F, 0x00, 9, 8, 7, 6, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), expected));
    // A changed byte behind the weights must not alter what Unpack returns.
    bytes[12] = 0x55;
    EXPECT_EQ(KvSkinWeights4::Unpack(bytes), Make({0xABC, 0x123, 0xFFF, 0x001}, {9, 8, 7, 6}));
}
