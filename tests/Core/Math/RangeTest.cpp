/*
 * Checks conversion between float and 64-bit integer bounds, and the two storage forms of Rangef
 * and Rangei. Binary values pass through an XFile whose cursor carries on from one load to the
 * next, so they are read back in the order they were written. Tree values pass through XNode
 * children found by name, and the same XSer call saves or loads depending on the node's loading
 * state.
 */
#include "Core/Math/Range.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
using ke::Rangef;
using ke::Rangei;
using ke::XFile;

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

TEST(RangeTest, FloatToInt64TruncatesAndMapsTheUnrepresentableToTheSmallestInteger)
{
    // The float -2^63 is exactly an int64, so its result is a true conversion that coincides with
    // the value given for NaN and out-of-range bounds. The last row is 2^63 - 2^39, the largest
    // float below 2^63, and must still convert exactly.
    const struct
    {
        float bound;
        int64_t expected;
    } cases[] = {
        {-1.7f, -1},
        {2.9f, 2},
        {-0.0f, 0},
        {std::nanf(""), kInt64Min},
        {1e30f, kInt64Min},
        {-1e30f, kInt64Min},
        {-9223372036854775808.0f, kInt64Min},
        // 2^63 itself is one past the largest int64.
        {9223372036854775808.0f, kInt64Min},
        {9223371487098961920.0f, 9223371487098961920},
    };
    for (const auto& c : cases)
        EXPECT_EQ((Rangef{c.bound, 0.0f}.ToInt64Range().a), c.expected) << c.bound;
}

TEST(RangeTest, Int64ToFloatRoundsToNearest)
{
    // Above 2^24 floats are 2 apart, so both odd inputs lie halfway and the tie goes to the even
    // mantissa: 16777217 goes down to 16777216, 16777219 up to 16777220.
    EXPECT_EQ((Rangei{16777217, 0}.ToRange().a), 16777216.0f);
    EXPECT_EQ((Rangei{0, 16777219}.ToRange().b), 16777220.0f);
    EXPECT_EQ((Rangei{kInt64Min, 0}.ToRange().a), -9223372036854775808.0f);
}

TEST(RangeTest, BinaryFormIsTheRawBoundsAndAShortSecondBoundLeavesTheCursorAfterTheFirst)
{
    XFile file;
    Rangef{1.5f, -2.0f}.SaveXFile(file);
    Rangei{-1, 4294967297}.SaveXFile(file);
    ASSERT_EQ(file.data.size(), 8u + 16u);
    float floats[2];
    std::memcpy(floats, file.data.data(), sizeof floats);
    EXPECT_EQ(floats[0], 1.5f);
    EXPECT_EQ(floats[1], -2.0f);
    int64_t ints[2];
    std::memcpy(ints, file.data.data() + 8, sizeof ints);
    EXPECT_EQ(ints[0], -1);
    EXPECT_EQ(ints[1], 4294967297);

    Rangef f;
    f.LoadXFile(file);
    Rangei i;
    i.LoadXFile(file);
    EXPECT_EQ(f.a, 1.5f);
    EXPECT_EQ(f.b, -2.0f);
    EXPECT_EQ(i.a, -1);
    EXPECT_EQ(i.b, 4294967297);
    EXPECT_EQ(file.Remaining(), 0u);

    // Six bytes hold one 4-byte bound and half of the next. The first read moves the cursor to 4,
    // the second throws, and a still has its old value.
    XFile six(nullptr, 6);
    Rangef untouched{7.0f, 8.0f};
    EXPECT_THROW(
        {
            try
            {
                untouched.LoadXFile(six);
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_STREQ(error.what(), "XFile: File data load failed.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(six.pos, 4u);
    EXPECT_EQ(untouched.a, 7.0f);

    XFile twelve(nullptr, 12);
    EXPECT_THROW(Rangei{}.LoadXFile(twelve), std::runtime_error);
    EXPECT_EQ(twelve.pos, 8u);

    XFile eight(nullptr, 8);
    EXPECT_NO_THROW(Rangef{}.LoadXFile(eight));
    EXPECT_EQ(eight.Remaining(), 0u);
}

TEST(RangeTest, TreeFormWritesTypedChildrenAndAMissingChildKeepsItsBound)
{
    XNode saved;
    saved.Clear(false);
    Rangef{0.1f, -3.0f}.XSer(saved);
    ASSERT_EQ(saved.children.size(), 2u);
    EXPECT_EQ(saved.children[0]->name, "a");
    EXPECT_EQ(saved.children[0]->value.GetKind(), XValueKind::Double);
    // Widening a float to double is exact, so the stored number is the double of 0.1f, not the
    // literal 0.1.
    EXPECT_EQ(saved.children[0]->value.GetDouble(), static_cast<double>(0.1f));
    EXPECT_EQ(saved.children[1]->name, "b");

    XNode ints;
    ints.Clear(false);
    Rangei{kInt64Min, 4294967297}.XSer(ints);
    EXPECT_EQ(ints.children[0]->value.GetKind(), XValueKind::Int64);
    EXPECT_EQ(ints.children[0]->value.GetInt64(), kInt64Min);

    // Loading: children in any order, a missing one keeps its bound, and
    // 64-bit bounds are not narrowed.
    XNode onlyB;
    onlyB.Clear(true);
    onlyB.AddChild("b").value.SetInt64(4294967297);
    Rangei loaded{5, 6};
    loaded.XSer(onlyB);
    EXPECT_EQ(loaded.a, 5);
    EXPECT_EQ(loaded.b, 4294967297);

    // Turns the saved tree into the input of a load.
    saved.loading = true;
    Rangef back{9.0f, 9.0f};
    back.XSer(saved);
    EXPECT_EQ(back.a, 0.1f);
    EXPECT_EQ(back.b, -3.0f);
}
} // namespace
