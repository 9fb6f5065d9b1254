/*
 * Checks the records that tie a node to a camera. A record is found through its camera's table by
 * node and sits in at most one usage list, which can change while the table entry stays. Pool
 * counts show whether removed and refused records are given back.
 */
#include "kvRendKEVV/KEVVNodeMan.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace KERendVolume
{
namespace
{
uint32_t UsedRecords()
{
    return TContPool<NodeCameraRecord>::Record()->CountUsedElms();
}

TEST(KEVVNodeManTest, RecordsLiveInOneListAndOneTable)
{
    // The pool is shared with other code in the process, so counts are compared with this starting
    // value, not with zero.
    const uint32_t base = UsedRecords();
    std::vector<_RendKEVVGraphNode> nodes(3);
    _NodeMan man;
    ASSERT_EQ(man.AddNodeCameraRecord(&nodes[0], 5, 10, 40), 0);
    ASSERT_EQ(man.AddNodeCameraRecord(&nodes[1], 5, 10, 41), 0);
    ASSERT_EQ(man.AddNodeCameraRecord(&nodes[0], 6, 20, 42), 0);

    NodeCameraRecord* r0 = man.GetNodeCameraRecord(&nodes[0], 5);
    ASSERT_NE(r0, nullptr);
    EXPECT_EQ(r0->node, &nodes[0]);
    EXPECT_EQ(r0->GetCamera(), 5u);
    EXPECT_EQ(r0->GetListId(), 10u);
    EXPECT_EQ(r0->GetRawPriority(), 40u);
    EXPECT_EQ(man.GetNodeCameraRecord(&nodes[1], 6), nullptr);
    EXPECT_EQ(man.GetNodeCameraRecord(&nodes[2], 5), nullptr);
    // New records enter at the head.
    EXPECT_EQ(man.GetUsageList(10).head, man.GetNodeCameraRecord(&nodes[1], 5));
    EXPECT_EQ(man.GetUsageList(10).count, 2);
    EXPECT_EQ(man.GetCameraTable(5).GetEntryCount(), 2u);

    // Unlinking ends only the list membership; the record stays allocated and can be linked into
    // another list.
    man.UnlinkRecord(r0);
    EXPECT_EQ(r0->GetListId(), _NodeMan::kNoList);
    EXPECT_EQ(man.GetUsageList(10).count, 1);
    man.LinkRecord(r0, 200);
    EXPECT_EQ(man.GetUsageList(200).head, r0);

    man.RemoveNodeCameraRecord(man.GetNodeCameraRecord(&nodes[1], 5));
    EXPECT_EQ(man.GetUsageList(10).head, nullptr);
    EXPECT_EQ(man.GetNodeCameraRecord(&nodes[1], 5), nullptr);
    // Three records were added and one removed, which leaves those of the first node for cameras 5
    // and 6.
    EXPECT_EQ(UsedRecords(), base + 2);
    man.Clear();
    EXPECT_EQ(UsedRecords(), base);
    EXPECT_EQ(man.GetCameraTable(6).GetBucketCount(), 0u);
}

TEST(KEVVNodeManTest, RefusedRecordLeavesNothing)
{
    const uint32_t base = UsedRecords();
    const uint32_t baseEntries = TContPool<HTEntry>::Record()->CountUsedElms();
    _RendKEVVGraphNode node{};
    _NodeMan man;
    // The first call has a bad list and the second a bad camera, so each argument is refused on
    // its own.
    EXPECT_EQ(man.AddNodeCameraRecord(&node, 0, 255, 3), -1);
    EXPECT_EQ(man.AddNodeCameraRecord(&node, 64, 1, 3), -1);
    EXPECT_EQ(man.GetNodeCameraRecord(&node, 0), nullptr);
    EXPECT_EQ(man.GetCameraTable(0).GetEntryCount(), 0u);
    EXPECT_EQ(UsedRecords(), base);
    // Table entries come from a pool of their own, so a refused add must leave this count
    // unchanged too.
    EXPECT_EQ(TContPool<HTEntry>::Record()->CountUsedElms(), baseEntries);
}
} // namespace
} // namespace KERendVolume
