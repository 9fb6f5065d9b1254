/*
 * Checks how capsule shapes are stored, searched and validated in a player bubble. The first two
 * tests go through LodPriorityBubbleSystem, whose adds land in bubbles[0] and update
 * bubble0Changed; the last two work on a PlayerBubble directly. Shapes stay ordered by ascending
 * detail size, so an index returned by one add can be out of date after the next.
 */
#include "kvRendKEVV/KEVVBubbles.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace KERendVolume
{
namespace
{
// Eight floats: start point, direction, length, radius. This one runs 8192 along +z with radius
// 4096.
const float kCapsule[8] = {0, 0, 0, 0, 0, 1, 8192, 4096};
const float kVelocity[3] = {1, 2, 3};

TEST(KEVVBubblesTest, ShapesStaySortedByDetail)
{
    LodPriorityBubbleSystem system;
    system.Reset();
    EXPECT_EQ(system.AddPlayerBubbleShape(kCapsule, kVelocity, 300), 0);
    EXPECT_EQ(system.AddPlayerBubbleShape(kCapsule, kVelocity, 100), 0);
    // The result is the insertion index: 200 lands between 100 and 300, pushing 300 from index 1
    // to 2.
    EXPECT_EQ(system.AddPlayerBubbleShape(kCapsule, kVelocity, 200), 1);
    // An equal detail goes after the stored one.
    const float marked[8] = {5, 0, 0, 0, 0, 1, 8192, 4096};
    EXPECT_EQ(system.AddPlayerBubbleShape(marked, kVelocity, 200), 2);
    const PlayerBubble& bubble = system.bubbles[0];
    EXPECT_EQ(bubble.count, 4);
    EXPECT_EQ(bubble.shapes[0].detailSize, 100.0f);
    EXPECT_EQ(bubble.shapes[1].start[0], 0.0f);
    // The x start of 5 tells the marked capsule from the other shape with detail 200.
    EXPECT_EQ(bubble.shapes[2].start[0], 5.0f);
    EXPECT_EQ(bubble.shapes[3].detailSize, 300.0f);
    EXPECT_EQ(bubble.shapes[3].damping, 0.5f);
    EXPECT_EQ(bubble.shapes[3].velocity[2], 3.0f);
    EXPECT_EQ(system.bubble0Changed, 1);
}

TEST(KEVVBubblesTest, NinthShapeIsRefused)
{
    LodPriorityBubbleSystem system;
    system.Reset();
    // Details 0 to 7 fill all eight slots. Detail 0 is stored although IsValid rejects it, so
    // adding does not validate.
    for (int i = 0; i < 8; ++i)
        ASSERT_GE(system.AddPlayerBubbleShape(kCapsule, kVelocity, float(i)), 0);
    // Capture starts after the successful adds, so the text compared below comes from the refused
    // one and the calls after it.
    kvtest::KvOutCapture out;
    EXPECT_EQ(system.AddPlayerBubbleShape(kCapsule, kVelocity, 1), -1);
    EXPECT_EQ(system.bubbles[0].count, 8);
    // A refused add leaves the flag at 0, while Reset and a successful add leave it at 1.
    EXPECT_EQ(system.bubble0Changed, 0);
    EXPECT_EQ(out.Text(), "Warning: LodPriorityBubbleSystem::PlayerBubble::AddShape: Too many bubbles already - did you "
                          "forget to reset bubble?\n");
    system.Reset();
    EXPECT_EQ(system.bubbles[0].count, 0);
    EXPECT_EQ(system.bubble0Changed, 1);
}

TEST(KEVVBubblesTest, TouchingShapes)
{
    const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvOBB box;
    box.Set({0, 0, 0}, axes, {10, 10, 10});
    PlayerBubble bubble{};
    const float through[8] = {-5, 5, 5, 1, 0, 0, 20, 0};
    // The box's top face is at z = 10, so this axis at z = 12 is 2 away, within radius 2.5; at z =
    // 14 the gap of 4 is too wide.
    const float near[8] = {-5, 5, 12, 1, 0, 0, 20, 2.5f};
    const float away[8] = {-5, 5, 14, 1, 0, 0, 20, 2.5f};
    bubble.AddShape(away, kVelocity, 1);
    EXPECT_EQ(bubble.FindTouchingShape(box), -1);
    bubble.AddShape(near, kVelocity, 3);
    EXPECT_EQ(bubble.FindTouchingShape(box), 1);
    bubble.AddShape(through, kVelocity, 2);
    // Detail 2 moves the detail 3 shape to index 2. Both touch, and the lower index is returned;
    // radius 0 below confirms which shape it is.
    EXPECT_EQ(bubble.FindTouchingShape(box), 1);
    EXPECT_EQ(bubble.shapes[1].radius, 0.0f);
}

TEST(KEVVBubblesTest, Validity)
{
    struct Case
    {
        const char* name;
        void (*spoil)(PlayerBubble&);
        bool valid;
    };
    const Case cases[] = {
        {"as made", [](PlayerBubble&) {}, true},
        {"empty", [](PlayerBubble& b) { b.count = 0; }, true},
        {"count 9", [](PlayerBubble& b) { b.count = 9; }, false},
        {"count -1", [](PlayerBubble& b) { b.count = -1; }, false},
        {"NaN start", [](PlayerBubble& b) { b.shapes[1].start[2] = std::nanf(""); }, false},
        {"infinite detail", [](PlayerBubble& b) { b.shapes[0].detailSize = INFINITY; }, false},
        {"negative radius", [](PlayerBubble& b) { b.shapes[1].radius = -1; }, false},
        {"negative length", [](PlayerBubble& b) { b.shapes[0].length = -0.5f; }, false},
        {"NaN past the count", [](PlayerBubble& b) { b.shapes[5].radius = std::nanf(""); }, true},
        {"no detail size", [](PlayerBubble& b) { b.shapes[1].detailSize = 0; }, false},
        // A direction of 1e30 would stretch 8192 DC of axis across any world.
        {"direction far from unit", [](PlayerBubble& b) { b.shapes[0].dir[2] = 1e30f; }, false},
        {"no direction", [](PlayerBubble& b) { b.shapes[1].dir[2] = 0; }, false},
        {"unit direction off the axes",
         [](PlayerBubble& b) {
             // 0.36 + 0.64 = 1, so the length is still one.
             b.shapes[1].dir[0] = 0.6f;
             b.shapes[1].dir[2] = 0.8f;
         },
         true},
        // 64 m across at 1/8192 m detail would refine millions of nodes.
        {"too fine for its size", [](PlayerBubble& b) { b.shapes[0].detailSize = 1; }, false},
        {"as fine as its size allows", [](PlayerBubble& b) { b.shapes[0].detailSize = 60; }, true},
    };
    for (const Case& c : cases)
    {
        // A fresh bubble for each case keeps one spoiled field from affecting the next.
        PlayerBubble bubble{};
        bubble.AddShape(kCapsule, kVelocity, 100);
        bubble.AddShape(kCapsule, kVelocity, 200);
        c.spoil(bubble);
        EXPECT_EQ(bubble.IsValid(), c.valid) << c.name;
    }
}
} // namespace
} // namespace KERendVolume
