/*
 * Checks the geometry tests, moves, clamping and storage forms of Rectf and Recti, which share an
 * interface but differ in detail, such as whether a zero-width rectangle is valid. Binary loads
 * take the two corners one after the other from an XFile cursor. Tree loads match children by name
 * and overwrite just the coordinates they find.
 */
#include "Core/Math/Rect.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
using ke::Rectf;
using ke::Recti;
using ke::XFile;
using Vec2 = TVector2<float>;
using Vec2i = TVector2<int>;

Rectf R(float x1, float y1, float x2, float y2)
{
    return Rectf{Vec2{x1, y1}, Vec2{x2, y2}};
}

TEST(RectTest, TestsCompareWithoutToleranceAndNaNFailsEveryComparison)
{
    const float nan = std::nanf("");
    EXPECT_TRUE(R(0, 0, 0, 5).IsValid());
    EXPECT_FALSE(R(1, 0, 0, 1).IsValid());
    EXPECT_FALSE(R(nan, 0, 1, 1).IsValid());
    // Zero width is refused for integers, while the float rectangle of the same shape above is
    // valid.
    EXPECT_FALSE((Recti{Vec2i{0, 0}, Vec2i{0, 5}}.IsValid()));
    EXPECT_TRUE((Recti{Vec2i{0, 0}, Vec2i{1, 5}}.IsValid()));

    // Sharing an edge or a corner is not an overlap, but Inside below accepts equal edges.
    EXPECT_FALSE(R(0, 0, 1, 1).Overlaps(R(1, 0, 2, 1)));
    EXPECT_FALSE(R(0, 0, 1, 1).Overlaps(R(1, 1, 2, 2)));
    EXPECT_TRUE(R(0, 0, 1, 1).Overlaps(R(0.5f, 0.5f, 2, 2)));
    // A NaN operand never meets a separating test.
    EXPECT_TRUE(R(nan, nan, nan, nan).Overlaps(R(5, 5, 6, 6)));

    EXPECT_TRUE(R(0, 0, 1, 1).Inside(R(0, 0, 1, 1)));
    EXPECT_FALSE(R(0, 0, 1.5f, 1).Inside(R(0, 0, 1, 1)));
    EXPECT_FALSE(R(nan, 0, 1, 1).Inside(R(0, 0, 1, 1)));
}

TEST(RectTest, MovingAndClamping)
{
    Rectf r = R(0, 0, 2, 2);
    // MoveTo places the centre: a 2 by 2 rectangle moved to (5, 5) spans (4, 4) to (6, 6). MoveX
    // and Move below are relative and add to the current corners.
    r.MoveTo(Vec2{5, 5});
    EXPECT_EQ(r.p1, (Vec2{4, 4}));
    EXPECT_EQ(r.p2, (Vec2{6, 6}));
    r.MoveX(1);
    EXPECT_EQ(r.p1, (Vec2{5, 4}));
    r.Move(Vec2{-1, 2});
    EXPECT_EQ(r.p2, (Vec2{6, 8}));
    EXPECT_EQ(r.Size(), (Vec2{2, 2}));

    Vec2 v{5, -1};
    R(0, 0, 2, 2).ClampPoint(v);
    EXPECT_EQ(v, (Vec2{2, 0}));
    // Reversed: the upper bound is applied last.
    Vec2 w{0, 0};
    // Here x = 0 is first raised to the lower bound 3, then cut to the upper bound 1.
    R(3, 0, 1, 0).ClampPoint(w);
    EXPECT_EQ(w.x, 1.0f);
    Vec2 n{std::nanf(""), 1};
    // NaN compares false with both bounds, so neither replaces it.
    R(0, 0, 2, 2).ClampPoint(n);
    EXPECT_TRUE(std::isnan(n.x));
}

TEST(RectTest, IntSizesWrapAround)
{
    // INT_MAX - INT_MIN is 2^32 - 1, which wraps to -1 in 32 bits.
    const Recti wide{Vec2i{INT_MIN, 0}, Vec2i{INT_MAX, 3}};
    EXPECT_EQ(wide.SizeX(), -1);
    EXPECT_EQ(wide.Size(), (Vec2i{-1, 3}));
}

TEST(RectTest, BinaryFormIsTwoEightByteCornersAndAShortSecondCornerLeavesTheCursorAfterTheFirst)
{
    XFile file;
    R(1, 2, 3, 4).SaveXFile(file);
    Recti{Vec2i{-1, 2}, Vec2i{3, INT_MIN}}.SaveXFile(file);
    ASSERT_EQ(file.data.size(), 32u);
    float floats[4];
    std::memcpy(floats, file.data.data(), sizeof floats);
    EXPECT_EQ(floats[3], 4.0f);
    int ints[4];
    std::memcpy(ints, file.data.data() + 16, sizeof ints);
    EXPECT_EQ(ints[0], -1);
    EXPECT_EQ(ints[3], INT_MIN);

    Rectf f;
    f.LoadXFile(file);
    Recti i;
    i.LoadXFile(file);
    EXPECT_EQ(f.p2, (Vec2{3, 4}));
    EXPECT_EQ(i.p1, (Vec2i{-1, 2}));
    EXPECT_EQ(i.p2, (Vec2i{3, INT_MIN}));

    // Twelve bytes hold one 8-byte corner and half of the next, so the cursor stops at 8 while p1
    // keeps its old value.
    XFile twelve(nullptr, 12);
    Rectf kept = R(7, 7, 7, 7);
    try
    {
        kept.LoadXFile(twelve);
        ADD_FAILURE() << "a short rectangle loaded";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(twelve.pos, 8u);
    EXPECT_EQ(kept.p1.x, 7.0f);
}

TEST(RectTest, TreeFormNamesTheCornersAndAMissingChildKeepsItsCoordinate)
{
    XNode saved;
    saved.Clear(false);
    R(0.1f, 2, 3, 4).XSer(saved);
    ASSERT_EQ(saved.children.size(), 4u);
    // The first two names belong to p1, the last two to p2.
    const char* names[] = {"x", "y", "xx", "yy"};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(saved.children[i]->name, names[i]);
        EXPECT_EQ(saved.children[i]->value.GetKind(), XValueKind::Double);
    }
    EXPECT_EQ(saved.children[0]->value.GetDouble(), static_cast<double>(0.1f));

    XNode ints;
    ints.Clear(false);
    Recti{Vec2i{-5, 0}, Vec2i{0, 0}}.XSer(ints);
    EXPECT_EQ(ints.children[0]->value.GetKind(), XValueKind::Int64);
    EXPECT_EQ(ints.children[0]->value.GetInt64(), -5);

    XNode onlyP1;
    onlyP1.Clear(true);
    // Added in reverse order to show that children are matched by name, not position.
    onlyP1.AddChild("y").value.SetDouble(-2);
    onlyP1.AddChild("x").value.SetDouble(1.5);
    Rectf r = R(9, 9, 8, 8);
    r.XSer(onlyP1);
    EXPECT_EQ(r.p1, (Vec2{1.5f, -2}));
    EXPECT_EQ(r.p2, (Vec2{8, 8}));

    // Integer coordinates keep their low 32 bits.
    XNode big;
    big.Clear(true);
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1.
    big.AddChild("xx").value.SetInt64(4294967297);
    Recti ri;
    ri.XSer(big);
    EXPECT_EQ(ri.p2.x, 1);
}
} // namespace
