/*
 * Checks the text of the renderer's counters and the totals gathered by walking an entity's node
 * graph. The printing tests compare captured output with fixed strings, so a changed label or
 * space fails them. The walk is tried on a hand-linked chain whose totals can be worked out from
 * its depth.
 */
#include "kvRendKEVV/KEVVStats.h"

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace KERendVolume
{
namespace
{
TEST(KEVVStatsTest, PrintGroupsAndSeparators)
{
    _Stats stats{};
    kvtest::KvOutCapture out;
    // False joins the groups with commas and ends without a newline; true gives each group its own
    // line. Commas group thousands, so 1000 prints as 1,000 and 999 stays as it is.
    stats.Print(false);
    EXPECT_EQ(out.Text(), "Roots prepare/pos_call:updated:skipped/kill=0 / 0:0:0 / 0, Nodes scan/withData=0 / 0, Nodes "
                          "alloc/alloc_fail=0 / 0,       RenderStart:Pass:End/RenderGraph/RenderNode calls=0:0:0 / 0 / "
                          "0,       DrawNode calls=0, VResource segm_alloc/realloc/alloc_fail/search=0 / 0 / 0 / 0");
    out.Clear();
    stats.nodeAllocCnt = 1234567;
    stats.rootPosSkippedCnt = 1000;
    stats.vresSearchCnt = 999;
    stats.Print(true);
    EXPECT_EQ(out.Text(), "Roots prepare/pos_call:updated:skipped/kill=0 / 0:0:1,000 / 0\n"
                          "Nodes scan/withData=0 / 0\n"
                          "Nodes alloc/alloc_fail=1,234,567 / 0\n"
                          "      RenderStart:Pass:End/RenderGraph/RenderNode calls=0:0:0 / 0 / 0\n"
                          "      DrawNode calls=0\n"
                          "VResource segm_alloc/realloc/alloc_fail/search=0 / 0 / 0 / 999\n");
}

TEST(KEVVStatsTest, NodeTotalsOfAnEmptyRecord)
{
    kvtest::KvOutCapture out;
    PrintNodeStatsTotals(NodeStats{}, "  ");
    const std::string text = out.Text();
    // rfind from position 0 matches only at the start, so this is a prefix test. Rows are indented
    // two spaces beyond the given prefix.
    EXPECT_EQ(text.rfind("  Node stats - totals:\n    nodeC:          0\n    depthRange:     127..128\n", 0), 0u);
    EXPECT_NE(text.find("    NODE_STATUS_NON_TERM_DATA nodes: 0\n"), std::string::npos);
    EXPECT_NE(text.find("    validChildEmptyFlagC: 0\n    NODE_STATUS_NEW nodes: 0\n"), std::string::npos);
    // 28 is the length of the expected last line, newline included.
    EXPECT_EQ(text.substr(text.size() - 28), "    unknown status nodes: 0\n");
}

// A chain of 40 nodes under one root: depths past 31 are walked but not
// counted.
TEST(KEVVStatsTest, CollectNodeStatsSkipsDepthsPastThirtyOne)
{
    _KEVVRenderer renderer;
    const int32_t source = renderer.SourceMan().CreateSource();
    const int32_t id = renderer.CreateEntity(source, -1);
    _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(id);
    _RendKEVVGraphNode* parent = nullptr;
    for (int depth = 0; depth < 40; ++depth)
    {
        _RendKEVVGraphNode* node = renderer._AllocNode();
        node->entityIdx = id;
        // Depths 0 to 31 get 31 down to 0, and depth 32 starts again at 31.
        node->SetSdp(31 - depth % 32);
        node->SetStatus(depth == 5 ? 12u : uint32_t{NODE_STATUS_DATA});
        // The chain is linked by hand, so the loop also has to add each node to entityFlags
        // itself.
        entity->entityFlags += 1;
        node->SetOctEmpty(0b11);
        if (parent)
        {
            parent->child[1] = node;
            node->parent = parent;
        }
        else
            entity->rootSlots[3].node = node;
        parent = node;
    }
    NodeStats totals;
    // A leftover value shows that the collection starts from a fresh record instead of adding to
    // it.
    totals.nodeC = 99;
    ASSERT_EQ(renderer.CollectNodeStats(id, totals), 0);
    EXPECT_EQ(totals.nodeC, 32u);
    EXPECT_EQ(totals.minDepth, 0);
    EXPECT_EQ(totals.maxDepth, 31);
    EXPECT_EQ(totals.minSdp, 0);
    EXPECT_EQ(totals.maxSdp, 31);
    // Each of the 32 counted nodes has two empty octants, one child and seven null ones. The node
    // at depth 31 still counts its child, though that child is not counted as a node.
    EXPECT_EQ(totals.emptyFlagC, 64u);
    EXPECT_EQ(totals.statusC[NODE_STATUS_DATA], 31u);
    EXPECT_EQ(totals.unknownStatusC, 1u);
    EXPECT_EQ(totals.nullChildObjC, 32u * 7);
    EXPECT_EQ(totals.validChildObjC, 32u);
    // Only octant 1 has both a child and its empty bit, so this is one per node.
    EXPECT_EQ(totals.validChildEmptyFlagC, 32u);
    EXPECT_EQ(renderer.CollectNodeStats(id + 1, totals), -1);

    kvtest::KvOutCapture out;
    PrintNodeStatsTotals(totals, "");
    EXPECT_NE(out.Text().find("  sdpRange:       0..31\n"), std::string::npos);
    EXPECT_NE(out.Text().find("  unknown status nodes: 1\n"), std::string::npos);

    // The hand-made tree goes back through the entity's removal.
    renderer.RemoveAll();
    // All 40 nodes must go back, including the eight too deep to be counted.
    EXPECT_EQ(renderer.GetNodesInUse(), 0);
}
} // namespace
} // namespace KERendVolume
