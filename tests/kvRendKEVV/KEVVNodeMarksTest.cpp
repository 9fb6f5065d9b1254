/*
 * Checks how a client keeps the empty and nosurf marks of nodes and what forgetting a node undoes.
 * Marks arrive under the server's entity id, are translated through entityMap and are stored in
 * the entity's source under the client's id, while forgets name the client's entity directly. A
 * forget drops the marks and, depending on its flags, resets the node, reopens its octant in the
 * parent or frees its stream data. Reports are compared word for word and repeats are suppressed,
 * so the order of calls within a test matters.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// The low half is the start time 0 and the high half the end time 1, the pair that the reports
// print as t(0,1).
constexpr uint64_t kTimePair = uint64_t{1} << 32;
constexpr int32_t kServerEntity = 9;
// The first three flags cover cached status and ids; the fourth and fifth, off here, release
// stream data.
const Renderer::ForgetFlags kStreamingFlags{true, true, true, false, false, false};

// A client whose entity (the server's #9) has its root node in slot 0 (SDP
// 20 at the origin) with a TERM_DATA child of SDP 19 in octant 0 whose
// octant 3 is marked empty.
class KEVVNodeMarksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the entity creates its nodes, so TearDown can tell whether all of them went
        // back to the pool.
        m_baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        m_renderer.Streaming().isClientRenderer = 1;
        m_sourceId = m_renderer.SourceMan().CreateSource();
        m_source = m_renderer.GetSource(m_sourceId);
        // A level is the SDP minus 13, so minLevel 1 corresponds to the minimum node SDP of 14
        // that the range test relies on.
        m_source->streamInfo.minLevel = 1;
        m_source->streamInfo.maxLevel = 5;
        m_entityId = m_renderer.CreateEntity(m_sourceId, -1);
        m_entity = m_renderer.GetLiveEntity(m_entityId);
        m_renderer.Streaming().entityMap.Set(kServerEntity, m_entityId);
        m_root = m_entity->rootSlots[0].node;
        ASSERT_NE(m_root, nullptr);
        const int32_t origin[3] = {0, 0, 0};
        // Octant 0 shares the root's origin, so only the SDP, 19 against 20, tells the two nodes
        // apart in a key.
        ASSERT_EQ(m_renderer._CreateChildNode(*m_entity, *m_source, m_root, 0, origin, -1, -1, -1, -1, 0, 0, &m_child),
                  0);
        m_child->SetStatus(NODE_STATUS_TERM_DATA);
        m_child->SetOctEmpty(1u << 3);
    }
    void TearDown() override
    {
        m_renderer.RemoveAll();
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), m_baseNodes);
    }

    static _RAtomTimePos Key(int32_t entity, int32_t x, int32_t y, int32_t z, uint32_t sdp)
    {
        const int32_t p[3] = {x, y, z};
        return _RAtomTimePos(entity, p, sdp, kTimePair);
    }

    Renderer m_renderer;
    int32_t m_sourceId = -1;
    Renderer::_Source* m_source = nullptr;
    int32_t m_entityId = -1;
    Renderer::_Entity* m_entity = nullptr;
    _RendKEVVGraphNode* m_root = nullptr;
    _RendKEVVGraphNode* m_child = nullptr;
    uint32_t m_baseNodes = 0;
};

TEST_F(KEVVNodeMarksTest, MarksAreKeptUnderTheClientsEntityOnce)
{
    // Both keys name the same node, once under the server's entity id and once under the client's.
    const _RAtomTimePos server = Key(kServerEntity, 0, 0, 0, 19);
    const _RAtomTimePos local = Key(m_entityId, 0, 0, 0, 19);
    kvtest::KvOutCapture out;
    m_renderer.ChangeClientEmptyNodeMark(server, true);
    m_renderer.ChangeClientNosurfNodeMark(server, true);
    EXPECT_EQ(out.Text(), "");
    EXPECT_NE(m_source->emptyMarks.Find(local), nullptr);
    EXPECT_NE(m_source->nosurfMarks.Find(local), nullptr);
    // The server's id must not appear in the source, or a client entity with that number could
    // pick up the mark.
    EXPECT_EQ(m_source->emptyMarks.Find(server), nullptr);

    m_renderer.ChangeClientEmptyNodeMark(server, true);
    m_renderer.ChangeClientEmptyNodeMark(server, true);
    // Two repeats give one report. It names the translated key: entity 0, and m6 for SDP 19 - 13.
    EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ChangeClientEmptyNodeMark: Client-side empty mark e0m6i(0,0,0)t(0,1) "
                          "already exists - won't add it!\n");
    m_renderer.ChangeClientEmptyNodeMark(server, false);
    EXPECT_EQ(m_source->emptyMarks.Find(local), nullptr);
    out.Clear();
    // Clearing a mark that is not there is accepted silently, unlike adding one twice.
    m_renderer.ChangeClientEmptyNodeMark(server, false);
    EXPECT_EQ(out.Text(), "");

    // A mark for an unmapped server entity is dropped, not kept for later.
    const _RAtomTimePos unmapped = Key(4, 0, 0, 0, 19);
    for (int i = 0; i < 3; ++i)
    {
        m_renderer.ChangeClientEmptyNodeMark(unmapped, true);
        m_renderer.ChangeClientNosurfNodeMark(unmapped, false);
    }
    // Three rounds yield one report per method: a warning for setting the empty mark and an error
    // for clearing the nosurf one.
    EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ChangeClientEmptyNodeMark(.., true): Server-side entity #4 doesn't "
                          "map to any Client-side one!\n"
                          "Error: _KvStreaming::ChangeClientNosurfNodeMark(.., false): Server-side entity #4 doesn't "
                          "map to any Client-side one!\n");
    // The server entity now maps to client entity 3, which does not exist, so the mark is dropped
    // at the second lookup instead of the first.
    m_renderer.Streaming().entityMap.Set(4, 3);
    out.Clear();
    m_renderer.ChangeClientEmptyNodeMark(unmapped, true);
    EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ChangeClientEmptyNodeMark: Client-side entity #3 doesn't seem to "
                          "exist!\n");
    // The fixture's own mark was cleared above, so a hit here would mean that a dropped mark was
    // filed under the wrong entity.
    EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, 19)), nullptr);
}

TEST_F(KEVVNodeMarksTest, ForgettingReopensTheParentsOctantAndInvalidatesTheNode)
{
    // Octant 3 of the child: x and y upper halves.
    const int32_t half = 1 << 18;
    // 1 << 18 is half the child's edge of 1 << 19. Upper x sets bit 0 and upper y bit 1, which
    // gives octant 3.
    const int32_t p[3] = {half, half, 0};
    m_renderer.ChangeClientEmptyNodeMark(Key(kServerEntity, half, half, 0, 18), true);
    ASSERT_NE(m_source->emptyMarks.Find(Key(m_entityId, half, half, 0, 18)), nullptr);
    // No node exists at SDP 18, so the forget acts on the parent: its octant bit is cleared, and
    // with no empty octant left TERM_DATA falls back to DATA.
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, p, 18, kTimePair, kStreamingFlags), 0);
    EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, half, half, 0, 18)), nullptr);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_DATA);
    EXPECT_EQ(m_child->GetOctEmpty(), 0u);

    // The child itself: its ids and status go, so the load brings it again.
    m_child->ratlIdx = 5;
    m_child->rastIdx = 6;
    const int32_t origin[3] = {0, 0, 0};
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 19, kTimePair, kStreamingFlags), 0);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_INVALIDATED);
    // Forgotten ids become -2, whereas the time bounds become -1.
    EXPECT_EQ(m_child->ratlIdx, -2);
    EXPECT_EQ(m_child->rastIdx, -2);
    EXPECT_EQ(m_child->rastTimeBegin, -1);
    // A parent EMPTY with the octant marked goes back to INVALIDATED.
    m_child->SetStatus(NODE_STATUS_EMPTY);
    m_child->SetOctEmpty(1u << 1);
    // Only x lies in the upper half, so this is octant 1, the bit set just above.
    const int32_t inOctant1[3] = {half, 0, 0};
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, inOctant1, 18, kTimePair, kStreamingFlags), 0);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_INVALIDATED);

    _RendKEVVGraphNode* root = nullptr;
    _RendKEVVGraphNode* ancestor = nullptr;
    // The lookup also reports the root and the nearest existing node above the target. For the
    // child that is the root itself.
    EXPECT_EQ(m_renderer._FindNodeAt(m_entityId, origin, 19, root, ancestor), m_child);
    EXPECT_EQ(root, m_root);
    EXPECT_EQ(ancestor, m_root);
    // Nothing exists below the child, so the result is null, but the ancestor still tells how deep
    // the tree reaches at this position.
    EXPECT_EQ(m_renderer._FindNodeAt(m_entityId, inOctant1, 17, root, ancestor), nullptr);
    EXPECT_EQ(ancestor, m_child);
}

TEST_F(KEVVNodeMarksTest, HostileForgetsChangeNothingBeyondTheMarks)
{
    const int32_t outside[3] = {-(1 << 24), 0, 0};
    m_renderer.ChangeClientNosurfNodeMark(Key(kServerEntity, outside[0], 0, 0, 18), true);
    // The position lies 16 root edges below the origin, where the entity has no root, hence -2.
    // The mark goes all the same, because marks are dropped before the node is looked up.
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, outside, 18, kTimePair, kStreamingFlags), -2);
    EXPECT_EQ(m_source->nosurfMarks.Find(Key(m_entityId, outside[0], 0, 0, 18)), nullptr);

    const int32_t origin[3] = {0, 0, 0};
    struct Case
    {
        int32_t entity;
        int32_t sdp;
        int expected;
    };
    // SDP 13 and 20 are the accepted ends, with 12 and 21 just outside them. Entities 77 and -1 do
    // not exist and fail at a valid SDP.
    for (const Case& c : {Case{m_entityId, 40, -1}, Case{m_entityId, -3, -1}, Case{m_entityId, 5, -1},
                          Case{77, 18, -1}, Case{-1, 18, -1}, Case{m_entityId, 26, -1}, Case{m_entityId, 21, -1},
                          Case{m_entityId, 12, -1}, Case{m_entityId, 13, 0}, Case{m_entityId, 20, 0}})
        EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(c.entity, origin, c.sdp, kTimePair, kStreamingFlags), c.expected)
            << c.entity << " " << c.sdp;
    // The accepted forgets at SDP 13 and 20 do not touch the child: one lies below any existing
    // node and the other resets only the root.
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_TERM_DATA);
    EXPECT_EQ(m_child->GetOctEmpty(), 1u << 3);

    Renderer::RootSlot& slot = m_entity->rootSlots[0];
    _RendKEVVGraphNode* saved = slot.node;
    // An empty root slot at a valid position gives -4, distinct from the -2 for a position outside
    // the roots.
    slot.node = nullptr;
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 18, kTimePair, kStreamingFlags), -4);
    // The root has to be put back, or RemoveAll could not reach it and its child and the pool
    // count in TearDown would fail.
    slot.node = saved;
}

TEST_F(KEVVNodeMarksTest, ARemovedEntitysMarksLeaveItsSource)
{
    // A later entity given the same id would otherwise take the marks as its own.
    constexpr int32_t kOtherServerEntity = 10;
    // Both entities use one source, so their marks share its tables and differ only in the entity
    // part of the key.
    const int32_t other = m_renderer.CreateEntity(m_sourceId, -1);
    ASSERT_GE(other, 0);
    m_renderer.Streaming().entityMap.Set(kOtherServerEntity, other);
    const int32_t half = 1 << 18;
    for (const int32_t server : {kServerEntity, kOtherServerEntity})
        for (const int32_t x : {0, half})
        {
            m_renderer.ChangeClientEmptyNodeMark(Key(server, x, 0, 0, 18), true);
            m_renderer.ChangeClientNosurfNodeMark(Key(server, x, half, 0, 18), true);
        }
    // Two entities times two positions make four marks in each table; the nosurf ones differ in y.
    ASSERT_EQ(m_source->emptyMarks.GetEntryCount(), 4u);

    m_renderer.RemoveEntity(m_entityId);
    for (const int32_t x : {0, half})
    {
        EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, x, 0, 0, 18)), nullptr);
        EXPECT_EQ(m_source->nosurfMarks.Find(Key(m_entityId, x, half, 0, 18)), nullptr);
        EXPECT_NE(m_source->emptyMarks.Find(Key(other, x, 0, 0, 18)), nullptr);
        EXPECT_NE(m_source->nosurfMarks.Find(Key(other, x, half, 0, 18)), nullptr);
    }
    // Half of the four marks remain, so the removal took exactly the removed entity's share.
    EXPECT_EQ(m_source->emptyMarks.GetEntryCount(), 2u);
    EXPECT_EQ(m_source->nosurfMarks.GetEntryCount(), 2u);
}

TEST_F(KEVVNodeMarksTest, LevelsOutsideTheNodeSdpRangeAreDroppedWithAReport)
{
    // The entity's nodes span SDP 14 (its minimum) to 20 (its root); the
    // octants of the finest ones, SDP 13, are marked too: mSDP 0..7.
    struct Case
    {
        uint32_t sdp;
        bool kept;
    };
    kvtest::KvOutCapture out;
    for (const Case& c : {Case{12, false}, Case{13, true}, Case{20, true}, Case{21, false}, Case{31, false}})
    {
        out.Clear();
        m_renderer.ChangeClientEmptyNodeMark(Key(kServerEntity, 0, 0, 0, c.sdp), true);
        // Both ends of the range are kept: SDP 13 is mSDP 0 and SDP 20 is mSDP 7.
        EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, c.sdp)) != nullptr, c.kept) << c.sdp;
        if (c.sdp == 12)
        {
            // m-1 is SDP 12 - 13.
            EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ChangeClientEmptyNodeMark: Level m-1 lies outside entity "
                                  "#0's node mSDP range (0,7) - dropped!\n");
        }
    }
    // A clear out of range has nothing to remove and says nothing.
    out.Clear();
    m_renderer.ChangeClientNosurfNodeMark(Key(kServerEntity, 0, 0, 0, 25), false);
    EXPECT_EQ(out.Text(), "");

    // A forget out of range changes nothing, not even the marks; reports are rate-limited.
    const int32_t origin[3] = {0, 0, 0};
    const uint32_t rootStatus = m_root->GetStatus();
    // The level check comes before any mark is dropped, unlike the check for a position outside
    // the roots, which comes after.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 21, kTimePair, kStreamingFlags), -1);
    EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ForgetNodeCachedStatus: Level m8 lies outside entity #0's node "
                          "mSDP range (0,7) - dropped!\n");
    EXPECT_EQ(m_root->GetStatus(), rootStatus);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_TERM_DATA);
    // This mark was set in the loop above and has to survive the refused forgets.
    EXPECT_NE(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, 20)), nullptr);
}

// The streaming engine hands its 24-byte wire keys and six flag words over;
// they name the same marks and nodes as the renderer's own keys.
TEST_F(KEVVNodeMarksTest, TheStreamingsKeysAndFlagsReachTheSameMarksAndNodes)
{
    const auto wire = [](int32_t entity, int32_t x, int8_t level) {
        ke::kvstreaming::RARec rec;
        // The wire key carries the level, not the SDP, so level 7 names the root at SDP 20. The
        // entity is narrowed to 16 bits.
        rec.pos = {x, 0, 0, level, 0, static_cast<uint16_t>(entity)};
        rec.timeFrom = 0;
        rec.timeTo = 1;
        return rec;
    };
    kvtest::KvOutCapture out;
    m_renderer.ChangeClientEmptyNodeMark(wire(kServerEntity, 0, 7), true);
    m_renderer.ChangeClientNosurfNodeMark(wire(kServerEntity, 0, 7), true);
    EXPECT_NE(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, 20)), nullptr);
    EXPECT_NE(m_source->nosurfMarks.Find(Key(m_entityId, 0, 0, 0, 20)), nullptr);
    // 0xFFFF is read as the signed value -1, which the report prints, and it finds no mapping.
    m_renderer.ChangeClientEmptyNodeMark(wire(0xFFFF, 0, 7), true);
    EXPECT_EQ(out.Text(), "Warning: _KvStreaming::ChangeClientEmptyNodeMark(.., true): Server-side entity #-1 doesn't "
                          "map to any Client-side one!\n");

    // The root node itself forgotten: its marks, ids and status go.
    const int32_t on[6] = {1, 1, 1, 0, 0, 0};
    const int32_t origin[3] = {0, 0, 0};
    m_root->ratlIdx = 4;
    m_root->SetStatus(NODE_STATUS_NON_TERM_DATA);
    // This overload takes the two times separately; 0 and 1 match kTimePair and the wire keys.
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 20, 0, 1, on), 0);
    EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, 20)), nullptr);
    EXPECT_EQ(m_source->nosurfMarks.Find(Key(m_entityId, 0, 0, 0, 20)), nullptr);
    EXPECT_EQ(m_root->GetStatus(), NODE_STATUS_INVALIDATED);
    EXPECT_EQ(m_root->ratlIdx, -2);
    EXPECT_EQ(m_root->rastTimeEnd, -1);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_TERM_DATA) << "its children stay";

    // With the flags off only the marks go.
    m_renderer.ChangeClientEmptyNodeMark(wire(kServerEntity, 0, 6), true);
    const int32_t off[6] = {};
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 19, 0, 1, off), 0);
    EXPECT_EQ(m_source->emptyMarks.Find(Key(m_entityId, 0, 0, 0, 19)), nullptr);
    EXPECT_EQ(m_child->GetStatus(), NODE_STATUS_TERM_DATA);
}


// The release flags free the node's state data in the source's stream
// (its byte counts kept) and leave the node's status alone.
TEST_F(KEVVNodeMarksTest, ForgetsReleaseTheStreamDataWhenAsked)
{
    using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;
    _PrecompiledRAtomManag stream{&CoderMan::Get()};
    m_source->inStream = &stream;
    // This setting stays on for both forgets below, so the difference between them comes from the
    // flags alone.
    m_source->releaseStreamData = 1;
    // Cell (0, 0, 0) at level 6 is the fixture's child at SDP 19.
    const int32_t line = stream.GetTimelineMan().GetOrAlloc(0, 0, 0, 6, 1);
    StateRec fresh;
    fresh.Reset(0, 10);
    fresh.tsegms.header.resX = fresh.tsegms.header.resY = 64;
    fresh.tsegms.header.bitsPerSample = 32;
    const int32_t index = stream.AddRAtomStateHeader(255, line, fresh);
    ASSERT_GE(index, 0);
    StateRec& state = stream.GetTimelineMan().GetTimeline(line).states[index];
    // 64 * 64 samples of 4 bytes make 16384 bytes, exactly one TSegm of the header above.
    const std::vector<uint32_t> texels(64 * 64, 0xFF808080u);
    ASSERT_EQ(state.tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), texels.data(),
                                               int32_t(texels.size() * 4), true),
              0);
    state.loaded = 1;
    // The index and time bounds tie the child to the state, and the forget releases the data of
    // the state they name.
    m_child->rastIdx = index;
    m_child->rastTimeBegin = 0;
    m_child->rastTimeEnd = 10;

    const int32_t origin[3] = {0, 0, 0};
    const Renderer::ForgetFlags keep{false, false, false, false, false, false};
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 19, kTimePair, keep), 0);
    EXPECT_TRUE(state.IsLoaded()) << "without the flag the data stays";
    // Only the fourth and fifth flags are on, so the status and octant handling of the first three
    // stays out of this call.
    const Renderer::ForgetFlags release{false, false, false, true, true, false};
    EXPECT_EQ(m_renderer.ForgetNodeCachedStatus(m_entityId, origin, 19, kTimePair, release), 0);
    EXPECT_FALSE(state.IsLoaded());
    // Only the data is freed; the header still tells how much there was.
    EXPECT_GT(state.tsegms.header.dataSize, 0) << "the byte counts stay";
    EXPECT_EQ(m_child->rastIdx, -2);
    EXPECT_EQ(m_child->rastTimeBegin, -1);
    // The ids are reset because the state's data is gone, but the status stays, as its own flags
    // are off.
    EXPECT_EQ(m_child->GetStatus(), uint32_t(NODE_STATUS_TERM_DATA));
    // The stream is a local that ends with the test body, before TearDown calls RemoveAll, so the
    // source must not keep pointing to it.
    m_source->inStream = nullptr;
    stream.ReleaseAllTimelines();
}

} // namespace
} // namespace KERendVolume
