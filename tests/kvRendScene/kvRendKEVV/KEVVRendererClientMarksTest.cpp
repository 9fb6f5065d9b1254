/*
 * Checks how a client renderer keeps empty and nosurf marks and how it forgets what it has cached
 * about a node. A mark arrives under a server entity number, goes through the entity map and lands
 * in a set held by the source, where the tests look it up under the client's own entity. Marks
 * therefore need the mapping made in SetUp, and node lookups need the root grid prepared there.
 * Printed text is collected as well, since the messages are part of what is expected.
 */
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <string>

namespace KERendVolume
{
namespace
{
using ke::kvstreaming::RARec;

std::string g_printed;
// The output callback is a plain function pointer without state of its own, so the text goes to a
// namespace-level string that SetUp empties for each test.
void Capture(const char* text)
{
    g_printed.append(text);
}

RARec Key(uint16_t serverEntity, int32_t x, int8_t level = 1)
{
    RARec rec;
    rec.pos = {x, 2, 3, level, 0, serverEntity};
    rec.timeFrom = 0;
    rec.timeTo = 1;
    return rec;
}

// A client renderer whose entity 0 (server entity 9) draws one source, with
// a root grid of SDP 20 around the origin.
class KEVVRendererClientMarksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        renderer.Streaming().isClientRenderer = 1;
        source = renderer.CreateSource();
        entity = renderer.CreateEntity(source, -1);
        renderer.SetServerEntityMap(9, entity);
        const int32_t origin[3] = {0, 0, 0};
        renderer._PrepareRoot(entity, origin, 20);
    }
    // kvOut outlives the fixture, so its callback is taken off again; doing so after RemoveAll
    // keeps text printed during the removal in g_printed.
    void TearDown() override
    {
        renderer.RemoveAll();
        kvOut.SetOutputCallback(nullptr);
    }
    _KEVVRenderer::_Source& Source() { return *renderer.GetSource(source); }
    // Builds the key under which a mark from Key(9, x, level) is expected: entity 0 instead of
    // server entity 9, and the time range 0 to 1 packed as 1 << 32.
    _RAtomTimePos Stored(int32_t x, int8_t level = 1)
    {
        _RAtomTimePos key;
        key.x = x, key.y = 2, key.z = 3;
        key.SetLevel(level);
        key.SetEntityId(entity);
        key.key = uint64_t{1} << 32;
        return key;
    }

    _KEVVRenderer renderer;
    int32_t source = -1;
    int32_t entity = -1;
};
} // namespace

TEST_F(KEVVRendererClientMarksTest, MarksAreKeptPerSourceUnderTheClientsEntity)
{
    renderer.ChangeClientEmptyNodeMark(Key(9, 5), true);
    renderer.ChangeClientEmptyNodeMark(Key(9, 5), true);
    renderer.ChangeClientNosurfNodeMark(Key(9, 6), true);
    EXPECT_NE(Source().emptyMarks.Find(Stored(5)), nullptr);
    EXPECT_NE(Source().nosurfMarks.Find(Stored(6)), nullptr);
    EXPECT_EQ(Source().nosurfMarks.Find(Stored(5)), nullptr);
    const std::string twice = "Warning: _KvStreaming::ChangeClientEmptyNodeMark: Client-side empty mark e0m1i(5,2,3)"
                              "t(0,1) already exists - won't add it!\n";
    EXPECT_NE(g_printed.find(twice), std::string::npos);

    g_printed.clear();
    renderer.ChangeClientEmptyNodeMark(Key(9, 5), false);
    renderer.ChangeClientEmptyNodeMark(Key(9, 5), false);
    EXPECT_EQ(Source().emptyMarks.Find(Stored(5)), nullptr);
    EXPECT_EQ(g_printed, "") << "clearing an absent mark says nothing";

    // Server entity 10 has no mapping. Setting a mark for it gives a warning, while clearing one
    // gives an error.
    renderer.ChangeClientEmptyNodeMark(Key(10, 5), true);
    renderer.ChangeClientNosurfNodeMark(Key(10, 5), false);
    EXPECT_EQ(Source().emptyMarks.Find(Stored(5)), nullptr) << "an unmapped entity's mark is not kept";
    EXPECT_NE(g_printed.find("Warning: _KvStreaming::ChangeClientEmptyNodeMark(.., true): Server-side entity #10 "
                             "doesn't map to any Client-side one!\n"),
              std::string::npos);
    EXPECT_NE(g_printed.find("Error: _KvStreaming::ChangeClientNosurfNodeMark(.., false): Server-side entity #10 "
                             "doesn't map to any Client-side one!\n"),
              std::string::npos);
}

TEST_F(KEVVRendererClientMarksTest, ForgettingANodeDropsItsMarksAndResetsIt)
{
    const int32_t on[6] = {1, 1, 1, 0, 0, 0};
    _KEVVRenderer::_Entity& e = *renderer.GetLiveEntity(entity);
    ASSERT_GE(e.rootAABB.maxX, e.rootAABB.minX);
    _RendKEVVGraphNode* root = e.rootSlots[_KEVVRenderer::RootSlotIndex(1, 0, 0)].node;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->pos[0], 1 << 20);

    // The missing child in octant 1 is no longer known to be empty.
    root->SetStatus(NODE_STATUS_TERM_DATA);
    // Octants 0 and 1 are marked empty. The child below has bit 19 set in x only, which makes it
    // octant 1, so forgetting it clears bit 1 and turns 0x03 into 0x01. The root also falls back
    // from TERM_DATA to DATA.
    root->SetOctEmpty(0x03);
    const int32_t child[3] = {(1 << 20) + (1 << 19), 0, 0};
    EXPECT_EQ(renderer.ForgetNodeCachedStatus(entity, child, 19, 0, 1, on), 0);
    EXPECT_EQ(root->GetStatus(), NODE_STATUS_DATA);
    EXPECT_EQ(root->GetOctEmpty(), 0x01u);

    root->ratlIdx = 4;
    // This position and SDP name the root node itself, so the node is invalidated instead of
    // having one octant bit cleared.
    const int32_t corner[3] = {1 << 20, 0, 0};
    EXPECT_EQ(renderer.ForgetNodeCachedStatus(entity, corner, 20, 0, 1, on), 0);
    EXPECT_EQ(root->GetStatus(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(root->ratlIdx, -2);
    EXPECT_EQ(root->rastTimeEnd, -1);

    // Outside the root box: the marks go all the same.
    const int32_t far[3] = {1 << 29, 2 << 29, 3 << 29};
    // Shifted right by 29, the far position is (1, 2, 3), the cell of these marks, and SDP 29
    // corresponds to their level 16. The result -2 reports that no root covers the place, yet both
    // marks are gone afterwards.
    renderer.ChangeClientEmptyNodeMark(Key(9, 1, 16), true);
    renderer.ChangeClientNosurfNodeMark(Key(9, 1, 16), true);
    EXPECT_EQ(renderer.ForgetNodeCachedStatus(entity, far, 29, 0, 1, on), -2);
    EXPECT_EQ(Source().emptyMarks.Find(Stored(1, 16)), nullptr);
    EXPECT_EQ(Source().nosurfMarks.Find(Stored(1, 16)), nullptr);

    // An entity without a prepared root and an entity index that was never created give the same
    // result, -1.
    const int32_t unrooted = renderer.CreateEntity(source, -1);
    EXPECT_EQ(renderer.ForgetNodeCachedStatus(unrooted, corner, 20, 0, 1, on), -1);
    EXPECT_EQ(renderer.ForgetNodeCachedStatus(entity + 50, corner, 20, 0, 1, on), -1);
}
} // namespace KERendVolume
