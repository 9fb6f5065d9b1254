/*
 * Checks the bookkeeping behind captures without rendering anything. A screenshot slot holds one
 * request and at most one answer: Submit makes it pending, Answer or Fail ends that, and
 * TakeAnswer hands the outcome over once. Thumbnails instead queue behind the one that runs, and
 * StartNext moves the oldest waiting one up.
 */
#include "Studio/App/CaptureRequests.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>

namespace
{
using ke::studio::ObjectThumbnailRequest;
using ke::studio::ObjectThumbnails;
using ke::studio::ScreenshotAnswer;
using ke::studio::ScreenshotRequest;
using ke::studio::ScreenshotSlot;
using ::testing::ElementsAre;

ScreenshotRequest Sized(int32_t width)
{
    ScreenshotRequest request;
    request.maxWidth = width;
    return request;
}

TEST(ScreenshotSlotTest, AnAnswerIsTakenOnceAndANewRequestDropsAnOldOne)
{
    ScreenshotSlot slot;
    EXPECT_FALSE(slot.IsPending());
    EXPECT_FALSE(slot.TakeAnswer());

    slot.Submit(Sized(320));
    EXPECT_TRUE(slot.IsPending());
    EXPECT_EQ(slot.GetRequest().maxWidth, 320);
    slot.Answer({0xff, 0xd8});
    EXPECT_FALSE(slot.IsPending());
    std::optional<ScreenshotAnswer> answer = slot.TakeAnswer();
    ASSERT_TRUE(answer);
    EXPECT_THAT(answer->bytes, ElementsAre(0xff, 0xd8));
    // An empty error marks success; a failure has the reason here and no bytes.
    EXPECT_EQ(answer->error, "");
    EXPECT_FALSE(slot.HasAnswer());
    EXPECT_FALSE(slot.TakeAnswer());

    // An answer nobody took belongs to the request before, not to the next.
    slot.Fail("no renderer");
    slot.Submit(Sized(100));
    EXPECT_TRUE(slot.IsPending());
    EXPECT_FALSE(slot.HasAnswer());
    EXPECT_EQ(slot.GetRequest().maxWidth, 100);
}

TEST(ScreenshotSlotTest, AWithdrawnRequestIsNotServedButAGivenAnswerStays)
{
    ScreenshotSlot slot;
    slot.Submit(Sized(320));
    // Withdrawing before an answer leaves nothing to take, so a requester that withdraws must not
    // go on waiting for one.
    slot.Withdraw();
    EXPECT_FALSE(slot.IsPending());
    EXPECT_FALSE(slot.HasAnswer());

    slot.Submit(Sized(320));
    slot.Fail("target not found");
    slot.Withdraw();
    std::optional<ScreenshotAnswer> answer = slot.TakeAnswer();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->bytes.empty());
    EXPECT_EQ(answer->error, "target not found");
}

TEST(ObjectThumbnailsTest, OneRunsAndTheRestStartOldestFirst)
{
    ObjectThumbnails thumbnails;
    const auto named = [](const std::string& name) {
        ObjectThumbnailRequest request;
        request.name = name;
        return request;
    };
    EXPECT_FALSE(thumbnails.IsRunning());
    EXPECT_TRUE(thumbnails.Submit(named("a")));
    // False means queued behind the running request, not refused: "b" and "c" both turn up in the
    // waiting list.
    EXPECT_FALSE(thumbnails.Submit(named("b")));
    EXPECT_FALSE(thumbnails.Submit(named("c")));
    EXPECT_TRUE(thumbnails.IsRunning());
    EXPECT_EQ(thumbnails.GetRunning().name, "a");
    ASSERT_EQ(thumbnails.GetWaiting().size(), 2u);
    EXPECT_EQ(thumbnails.GetWaiting()[0].name, "b");
    EXPECT_TRUE(thumbnails.GetWaiting()[0].active);

    // Only the running request is marked inactive; "b" was queued as active, so IsRunning is true
    // again once it moves up.
    thumbnails.GetRunning().active = false;
    EXPECT_TRUE(thumbnails.StartNext());
    EXPECT_EQ(thumbnails.GetRunning().name, "b");
    EXPECT_TRUE(thumbnails.IsRunning());
    // "b" is still active here: StartNext replaces the running request without asking whether it
    // has finished.
    EXPECT_TRUE(thumbnails.StartNext());
    EXPECT_EQ(thumbnails.GetRunning().name, "c");
    // With nobody waiting, StartNext returns false and leaves "c" in place, still running, which
    // is why "d" queues below.
    EXPECT_FALSE(thumbnails.StartNext());
    EXPECT_EQ(thumbnails.GetRunning().name, "c");

    // A request made while the last one runs queues again; Clear ends both.
    EXPECT_FALSE(thumbnails.Submit(named("d")));
    thumbnails.Clear();
    EXPECT_FALSE(thumbnails.IsRunning());
    EXPECT_TRUE(thumbnails.GetWaiting().empty());
}
} // namespace
