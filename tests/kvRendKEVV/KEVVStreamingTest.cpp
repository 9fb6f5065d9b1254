/*
 * Exercises the bookkeeping that _Streaming keeps per client slot: a growing list of actions, a
 * record with limits and flow, and the question whether a set of clients is stalled. A slot's list
 * lives in its ClientRecord, so Append changes the count and capacity that GetClientRec shows.
 * Each test makes its own _Streaming on the heap, so nothing carries over from one to the next.
 */
#include "kvRendKEVV/KEVVStreaming.h"

#include <gtest/gtest.h>

#include <memory>

namespace KERendVolume
{
namespace
{
// Value-initialising clears the payload first, so the tag in byte 0 is what identifies an action
// after the list has moved.
ClientAction Action(int32_t type, uint8_t tag)
{
    ClientAction action{};
    action.type = type;
    action.payload[0] = tag;
    return action;
}

TEST(KEVVStreamingTest, ActionListsKeepTheirOrder)
{
    auto streaming = std::make_unique<_Streaming>();
    for (uint8_t i = 0; i < 40; ++i)
        ASSERT_TRUE(streaming->Append(7, Action(kActionForgetNode, i)));
    EXPECT_EQ(streaming->GetClientListCount(7), 40);
    // Capacity runs ahead of the count: 40 actions sit in room for 48.
    EXPECT_EQ(streaming->GetClientRec(7).capacity, 48u);
    EXPECT_EQ(streaming->GetClientListItem(7, 39)->payload[0], 39);
    EXPECT_EQ(streaming->GetClientListItem(7, 40), nullptr);
    EXPECT_EQ(streaming->GetClientListItem(7, -1), nullptr);
    EXPECT_EQ(streaming->GetClientListCount(6), 0);

    // Counts of zero or less remove nothing.
    streaming->RemoveFirstActions(7, 0);
    streaming->RemoveFirstActions(7, -3);
    EXPECT_EQ(streaming->GetClientListCount(7), 40);
    // Dropping 15 of 40 leaves 25, and the action tagged 15 moves to index 0.
    streaming->RemoveFirstActions(7, 15);
    EXPECT_EQ(streaming->GetClientListCount(7), 25);
    EXPECT_EQ(streaming->GetClientListItem(7, 0)->payload[0], 15);
    // Asking for more than the list holds empties it, while the capacity of 48 stays for reuse.
    streaming->RemoveFirstActions(7, 100);
    EXPECT_EQ(streaming->GetClientListCount(7), 0);
    EXPECT_EQ(streaming->GetClientRec(7).capacity, 48u);

    streaming->Append(1, Action(kActionFrameCompleted, 0));
    streaming->Append(2, Action(kActionFrameCompleted, 0));
    streaming->ClearAllActionLists();
    EXPECT_EQ(streaming->GetClientListCount(1), 0);
    EXPECT_EQ(streaming->GetClientListCount(2), 0);
}

TEST(KEVVStreamingTest, ListThatCannotGrowRefusesTheAction)
{
    auto streaming = std::make_unique<_Streaming>();
    streaming->SetActionCapacityLimitForTest(4);
    for (uint8_t i = 0; i < 4; ++i)
        ASSERT_TRUE(streaming->Append(0, Action(kActionSetEmpty, i)));
    EXPECT_FALSE(streaming->Append(0, Action(kActionSetEmpty, 4)));
    EXPECT_EQ(streaming->GetClientListCount(0), 4);
}

TEST(KEVVStreamingTest, RecordsAndFlow)
{
    auto streaming = std::make_unique<_Streaming>();
    ClientRecord& record = streaming->GetClientRec(3);
    EXPECT_FALSE(record.HoldsRealClient());
    const int32_t limits[2] = {7, 70};
    streaming->InitClientRecord(record, 12345, limits);
    EXPECT_TRUE(record.HoldsRealClient());
    EXPECT_EQ(record.minRastsPerFrame, 7);
    EXPECT_EQ(record.maxRastsPerFrame, 70);
    // A negative byte budget becomes 0; a plain cast to the unsigned field would turn -10 into a
    // huge allowance.
    _Streaming::SetClientFlow(record, 2, 0.5f, -10);
    EXPECT_EQ(record.clientState, 2);
    EXPECT_EQ(record.maxBytesPerFrame, 0u);
    _Streaming::SetClientFlow(record, 3, 0.5f, 9000);
    EXPECT_EQ(record.maxBytesPerFrame, 9000u);

    // Local cameras are no clients.
    for (uint64_t local : {~uint64_t{0} - 1, ~uint64_t{0} - 2})
    {
        streaming->InitClientRecord(streaming->GetClientRec(4), local, nullptr);
        EXPECT_FALSE(streaming->GetClientRec(4).HoldsRealClient());
    }
    EXPECT_EQ(streaming->GetClientRec(4).minRastsPerFrame, 40);

    struct Case
    {
        uint64_t mask;
        bool stalled;
    };
    // Bit n of the mask selects slot n. An empty mask counts as stalled, and so do slots 4 and 5,
    // which hold no real client here.
    const Case cases[] = {{0, true}, {1u << 3, true}, {1u << 4, true}, {1u << 5, true}};
    for (const Case& c : cases)
        EXPECT_EQ(streaming->AllClientsStalled(c.mask), c.stalled) << c.mask;
    streaming->InitClientRecord(streaming->GetClientRec(5), 77, nullptr);
    // One client that can still receive is enough to make the answer false, even beside stalled
    // slot 3.
    EXPECT_FALSE(streaming->AllClientsStalled(1u << 5 | 1u << 3));
    EXPECT_TRUE(streaming->AllClientsStalled(1u << 3));

    streaming->Append(3, Action(kActionForgetNode, 0));
    // Resetting frees the slot but keeps its action buffer; clearing also drops the buffer and
    // puts the flow fraction back to 1.
    _Streaming::ResetClientRecord(record);
    EXPECT_EQ(record.gid, ClientRecord::kFree);
    EXPECT_EQ(record.count, 0);
    EXPECT_NE(record.actions, nullptr);
    _Streaming::ClearClientRecord(record);
    EXPECT_EQ(record.actions, nullptr);
    EXPECT_EQ(record.flowFraction, 1.0f);
}
} // namespace
} // namespace KERendVolume
