/*
 * Drives the path that takes one graph node's state out of a stream into video memory, and checks
 * the way in as well as the way back. A test typically makes a child of the root, gives it a state
 * of a chosen shape and calls Load. It then compares the node's status and eidx, the slot and
 * chunk counts in Vram(), and what the recording consumer was handed, which is flushed before its
 * pieces are read. Other tests cover received marks, the clean-up walk, sibling grouping and
 * eviction. Log lines are counted in captured output, as several must appear once for repeated
 * failures.
 */
#include "kvRendKEVV/KEVVNodeDataTestSupport.h"

#include "Support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace KERendVolume
{
namespace
{
using namespace kevvtest;
using KEVVNodeDataTest = KEVVNodeDataFixture;

// The shape is picked to cross a chunk border: 1500 gelms at 1024 per chunk make one full chunk
// and one of 476, while three TSegms fit the four slots of the material.
TEST_F(KEVVNodeDataTest, LoadedStateReachesVideoMemoryAndGoesBackWithTheNode)
{
    _RendKEVVGraphNode* node = Child(3);
    AddState(node, {.tsegms = 3, .gelms = 1500});
    ASSERT_EQ(Load(node), 0);
    m_consumer.Flush();
    EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_DATA));
    const _RAtomExtendedInfo* ei = Ei(node);
    ASSERT_NE(ei, nullptr);
    EXPECT_EQ(ei->tsegmCount, 3);
    EXPECT_EQ(ei->gelmCount, 1500);
    EXPECT_EQ(ei->GetState(), 2u);
    // The low five flag bits carry the node's SDP less 13, plus 3. A child of the root has SDP 19,
    // so 9 is expected.
    EXPECT_EQ(ei->flags & 0x1F, uint32_t(19 - 13 + 3));
    EXPECT_EQ(Vram().TSegms().GetMat(0)->used, 3);

    // Each TSegm went whole into the cell of its slot; the gelms point there.
    ASSERT_EQ(m_consumer.tsegms.size(), 3u);
    std::vector<uint64_t> origins;
    for (size_t i = 0; i < 3; ++i)
    {
        const RecordingConsumer::TSegm& t = m_consumer.tsegms[i];
        EXPECT_EQ(t.texture, kTexture);
        EXPECT_EQ(t.format, Format::TEXTURE_RGBA8888);
        ASSERT_EQ(t.bytes.size(), 64u * 64 * 4);
        // The fill pattern differs per TSegm: byte 5 is 5, 45 and 85 for the three. A swapped or
        // repeated TSegm would show here.
        EXPECT_EQ(t.bytes[5], uint8_t(i * 40 + 5));
        EXPECT_EQ(t.x % 64 + t.y % 64, 0);
        // The cell's corner is packed as x in the low and y in the high 32 bits, and is unpacked
        // the same way in the gelm checks below.
        origins.push_back(uint64_t(t.x) | uint64_t(t.y) << 32);
    }
    ASSERT_EQ(m_consumer.pieces.size(), 2u);
    EXPECT_EQ(m_consumer.pieces[0].gelms.size(), 1024u);
    EXPECT_EQ(m_consumer.pieces[1].gelms.size(), 476u);
    // The chunk chain hanging from the ei must run in upload order, because link number n is
    // compared with piece number n.
    int32_t link = 0;
    for (const QuadChunkLink* chunk = ei->chunks; chunk; chunk = chunk->next, ++link)
    {
        // The low 20 bits of word1 are a chunk index, and the piece offset counts gelms, hence the
        // factor 1024. The bits of word0 from 21 up hold how many gelms the chunk really has.
        EXPECT_EQ(m_consumer.pieces[link].offset, int32_t(chunk->value.word1 & 0xFFFFF) * 1024);
        EXPECT_EQ(chunk->value.word0 >> 21, link == 0 ? 1024u : 476u);
        EXPECT_EQ(m_consumer.pieces[link].buffer, int32_t(kGpuBuffer));
    }
    // The first two gelms and the last one are enough to cover both pieces. Gelm 1499 sits in
    // piece 1 at index 475 and uses TSegm 1499 % 3 = 2.
    for (size_t i : {size_t(0), size_t(1), size_t(1499)})
    {
        const uint64_t gelm = m_consumer.pieces[i / 1024].gelms[i % 1024];
        const uint64_t origin = origins[i % 3];
        // The upload adds the cell's corner to the gelm's own coordinates. For gelm 1499 these are
        // 1499 % 64 = 27 and 1499 / 64 = 23, so it must point at corner + (27, 23), with its low
        // 16 bits unchanged.
        EXPECT_EQ(gelm >> 32 & 0x1FFF, (origin & 0xFFFF) + i % 64) << i;
        EXPECT_EQ(gelm >> 45 & 0x1FFF, (origin >> 32) + i / 64 % 64) << i;
        EXPECT_EQ(gelm & 0xFFFF, i & 0xFFFF);
    }

    // Invalidating the node gives back its slots and chunks.
    const int32_t freeChunks = Vram().Buffers().GetBuffer(0)->freeCount;
    m_renderer._SetNodeStatus(node, NODE_STATUS_INVALIDATED, 9, true, false, false);
    EXPECT_EQ(node->eidx, -1);
    EXPECT_EQ(Vram().TSegms().GetMat(0)->used, 0);
    // Both chunks of the chain come back, the partly filled second one included.
    EXPECT_EQ(Vram().Buffers().GetBuffer(0)->freeCount, freeChunks + 2);
}

// The gelm sort mode puts the uploaded gelms into occlusion order: by the
// depth along their orientation, back to front for the faces of the mode's
// facing; mode 0 keeps the stream's order.
TEST_F(KEVVNodeDataTest, SortModesUploadGelmsInOcclusionOrder)
{
    std::vector<uint32_t> lows;
    for (uint32_t i = 0; i < 300; ++i)
    {
        const uint32_t orientation = i % 3;
        const uint32_t depth = i * 37 % 64;
        // Bit 26 is the facing, bits 24 and 25 the orientation, and the depth goes into the
        // six-bit field that the orientation selects. For i = 4 the facing is 0, the orientation 1
        // and the depth 148 % 64 = 20, stored from bit 6 up.
        lows.push_back((i & 1) << 26 | orientation << 24 | depth << (2 - orientation) * 6);
    }
    // Restates the expected sort key on its own terms: a gelm of the chosen facing gets 63 -
    // depth, so greater depths come first, and the others keep their depth. Depth 57 gives key 6
    // in the first case and 57 in the second.
    const auto keyOf = [](uint32_t low, uint32_t facing) {
        const uint32_t orientation = low >> 24 & 3;
        const uint32_t depth = low >> (2 - orientation) * 6 & 0x3F;
        return (low >> 26 & 1) == facing ? 63 - depth : depth;
    };
    for (const uint8_t mode : {0, 1, 2})
    {
        m_renderer.Streaming().gelmSortMode = mode;
        _RendKEVVGraphNode* node = Child(mode);
        AddState(node, {.tsegms = 1, .gelms = int32_t(lows.size())}, lows);
        // Pieces of the previous mode would otherwise be collected along with this mode's.
        m_consumer.pieces.clear();
        ASSERT_EQ(Load(node), 0);
        m_consumer.Flush();
        std::vector<uint32_t> uploaded;
        // The mask keeps bits 0 to 26, which hold everything the sort key reads. The coordinates
        // from bit 32 up are moved to the cell during the upload and would not match the input.
        for (const RecordingConsumer::Piece& piece : m_consumer.pieces)
            for (const uint64_t gelm : piece.gelms)
                uploaded.push_back(uint32_t(gelm & 0x7FFFFFF));
        std::vector<uint32_t> expected = lows;
        // 300 gelms share 64 possible keys, so ties are certain. The sort has to be stable, since
        // gelms with equal keys are expected in stream order.
        if (mode != 0)
            std::stable_sort(expected.begin(), expected.end(), [&](uint32_t l, uint32_t r) {
                // Mode 1 stands for facing 0 and mode 2 for facing 1.
                return keyOf(l, mode - 1u) < keyOf(r, mode - 1u);
            });
        EXPECT_EQ(uploaded, expected) << int(mode);
    }
}

TEST_F(KEVVNodeDataTest, StatesWithoutDataSettleTheStatus)
{
    // A timeline without a state at the time: STANDBY; no timeline: EMPTY,
    // with the parent's octant bit.
    _RendKEVVGraphNode* standby = Child(1);
    AddState(standby, {.tsegms = 1});
    // Time 50 lies outside the state's range [0, 10), so the timeline is found but no state in it
    // fits.
    EXPECT_EQ(m_renderer._LoadNodeKEVVRenderData(standby, Entity(), Source(), m_floor, 50, false, m_consumer), -1);
    EXPECT_EQ(standby->GetStatus(), uint32_t(NODE_STATUS_STANDBY));

    _RendKEVVGraphNode* empty = Child(6);
    EXPECT_EQ(Load(empty), -1);
    EXPECT_EQ(empty->GetStatus(), uint32_t(NODE_STATUS_EMPTY));
    EXPECT_EQ(m_root->GetOctEmpty(), 1u << 6);

    // A state without renderable data: a data status with no ei.
    _RendKEVVGraphNode* nosurf = Child(2);
    AddState(nosurf, {});
    // The result is 0 here, unlike the cases above: having nothing to draw is a settled outcome.
    // The data status with a negative eidx tells such a node from one that holds video memory.
    EXPECT_EQ(Load(nosurf), 0);
    EXPECT_EQ(nosurf->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_LT(nosurf->eidx, 0);

    // A deferred load that needs TSegms goes back without touching the data.
    _RendKEVVGraphNode* deferred = Child(4);
    StateRec& state = AddState(deferred, {.tsegms = 1, .gelms = 4});
    EXPECT_EQ(Load(deferred, true), -1);
    // INVALIDATED rather than a settled status leaves the node open to a later load, and the
    // state's data is still there for it.
    EXPECT_EQ(deferred->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_TRUE(state.IsLoaded());
    // None of the four nodes may have kept an ei, whichever way its load ended.
    EXPECT_EQ(Vram().GetEiCount(), 0);
}

TEST_F(KEVVNodeDataTest, ATransformedEntitysDataKeepsItsTransformInAPooledRecord)
{
    // A quarter turn about z, with a shift of 8192 along x in element 12.
    float matrix[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 8192, 0, 0, 1};
    Entity().transform.SetMatrixWithId(7, matrix);
    m_renderer.Cameras().active_cam_mask = 1;
    // Camera 0 is active and sees the entity as transformed. Both must be set before the load,
    // which is the step that gives the ei its transform record.
    Entity().cameraRecords[0].transformed = 1;
    _RendKEVVGraphNode* node = Child(3);
    AddState(node, {.tsegms = 1, .gelms = 4});
    ASSERT_EQ(Load(node), 0);
    const _RAtomExtendedInfo* ei = Ei(node);
    ASSERT_NE(ei, nullptr);
    ASSERT_NE(ei->transform, nullptr);
    EXPECT_EQ(ei->transform->transform.kind, kvTransformMatrix);
    // The record is a copy with an id of its own: -1, not the 7 set on the entity.
    EXPECT_EQ(ei->transform->transform.id, -1);
    EXPECT_EQ(ei->transform->transform.matrix[12], 8192.0f);
    EXPECT_STREQ(TContPool<KEVolume::_AtlasGraph::_TransfRec>::Record()->GetDisplayName(),
                 "_RAtomExtendedInfo::TransfRec");
}

TEST_F(KEVVNodeDataTest, ClientSettlesOnlyByReceivedMarks)
{
    m_renderer.Streaming().isClientRenderer = 1;
    _RendKEVVGraphNode* waiting = Child(1);
    // The node has no timeline, which makes it EMPTY on a renderer that is not a client. A client
    // cannot tell an empty node from one whose data is still on its way, so the status stays NEW
    // and the load fails.
    EXPECT_EQ(Load(waiting), -1);
    EXPECT_EQ(waiting->GetStatus(), uint32_t(NODE_STATUS_NEW));

    _RendKEVVGraphNode* empty = Child(2);
    ASSERT_EQ(Source().emptyMarks.Insert(Renderer::NodeMarkKey(*empty)), 1);
    // With the mark in place the load returns 0, whereas an empty node found through a missing
    // timeline gives -1.
    EXPECT_EQ(Load(empty), 0);
    EXPECT_EQ(empty->GetStatus(), uint32_t(NODE_STATUS_EMPTY));

    _RendKEVVGraphNode* nosurf = Child(3);
    ASSERT_EQ(Source().nosurfMarks.Insert(Renderer::NodeMarkKey(*nosurf)), 1);
    EXPECT_EQ(Load(nosurf), 0);
    EXPECT_EQ(nosurf->GetStatus(), uint32_t(NODE_STATUS_DATA));
}

TEST_F(KEVVNodeDataTest, TheCleanUpWalkAppliesReceivedMarksOnlyOnAClient)
{
    _RendKEVVGraphNode* empty = Child(2);
    _RendKEVVGraphNode* nosurf = Child(3);
    _RendKEVVGraphNode* unmarked = Child(4);
    // A common starting status makes it visible which nodes a mark changed and which were left
    // alone.
    for (_RendKEVVGraphNode* node : {empty, nosurf, unmarked})
        node->SetStatus(NODE_STATUS_INVALIDATED);
    ASSERT_EQ(Source().emptyMarks.Insert(Renderer::NodeMarkKey(*empty)), 1);
    ASSERT_EQ(Source().nosurfMarks.Insert(Renderer::NodeMarkKey(*nosurf)), 1);
    // Octant 6 of the root is missing and marked empty; octant 7 is missing
    // and unmarked.
    ASSERT_EQ(Source().emptyMarks.Insert(Renderer::ChildMarkKey(*m_root, 6)), 1);
    // Starting from no octant bits, each bit seen later must come from a call in this test.
    m_root->SetOctEmpty(0);

    // A server keeps its own judgement: nothing is applied.
    EXPECT_EQ(m_renderer._ApplyClientMarks(Entity(), Source(), empty), 0);
    EXPECT_EQ(m_renderer._CheckClientEmptyMark(Source(), m_root, 6), 0);
    EXPECT_EQ(empty->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_EQ(m_root->GetOctEmpty(), 0u);

    m_renderer.Streaming().isClientRenderer = 1;
    // The result separates the two marks: 1 for a node known to be empty, 0 for the one without
    // surface further down, even though that one's status changes too.
    EXPECT_EQ(m_renderer._ApplyClientMarks(Entity(), Source(), empty), 1);
    EXPECT_EQ(empty->GetStatus(), uint32_t(NODE_STATUS_EMPTY));
    EXPECT_EQ(m_root->GetOctEmpty(), 1u << 2);

    EXPECT_EQ(m_renderer._ApplyClientMarks(Entity(), Source(), nosurf), 0);
    EXPECT_EQ(nosurf->GetStatus(), uint32_t(NODE_STATUS_DATA));
    // -2 as state index and -1 as begin time say that no state is attached, although the status is
    // DATA.
    EXPECT_EQ(nosurf->rastIdx, -2);
    EXPECT_EQ(nosurf->rastTimeBegin, -1);

    EXPECT_EQ(m_renderer._ApplyClientMarks(Entity(), Source(), unmarked), 0);
    EXPECT_EQ(unmarked->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));

    // A missing child: known empty by its mark, or held back while the
    // node's own data has not arrived; otherwise it may be created.
    EXPECT_EQ(m_renderer._CheckClientEmptyMark(Source(), m_root, 6), 1);
    // The bit is added to the one set for octant 2: 4 | 64 = 68.
    EXPECT_EQ(m_root->GetOctEmpty(), 1u << 2 | 1u << 6);
    EXPECT_EQ(m_renderer._CheckClientEmptyMark(Source(), m_root, 7), 0);
    // Here the 1 comes from the parent being INVALIDATED, not from a mark. Nothing is known about
    // the octant itself, so its empty bit must stay clear.
    EXPECT_EQ(m_renderer._CheckClientEmptyMark(Source(), unmarked, 0), 1);
    EXPECT_EQ(unmarked->GetOctEmpty(), 0u);
}

// A node whose state no longer covers the stream time gives the state's data
// back to the stream and forgets it, so that the next load finds the state
// of the new time; its children stay.
TEST_F(KEVVNodeDataTest, TheCleanUpWalkReleasesAStateThatTheTimeLeft)
{
    Source().releaseStreamData = 1;
    _RendKEVVGraphNode* node = Child(3);
    const StateRec& state = AddState(node, {.tsegms = 1, .gelms = 100});
    ASSERT_EQ(Load(node), 0);
    // A state index has to be there first, or the -2 expected at the end would prove nothing.
    ASSERT_GE(node->rastIdx, 0);
    _RendKEVVGraphNode* child = m_renderer._AllocNode();
    // SDP 18 is one below the parent's 19, which halves the edge of the cube.
    InitNode(child, node, 0, 18);
    CameraRecord camera;
    camera.valid = 1;
    const int32_t slot = 0;
    const int64_t gid = -3;
    m_renderer.SetCameras(&slot, &gid, 1, &camera);
    // The edge is 2 to the power of the SDP: 524,288 for SDP 19. The box and the OBB below both
    // describe this same cube, the OBB with unrotated axes.
    const int32_t e = 1 << node->GetSdp();
    const AABB3i box{node->pos[0], node->pos[1], node->pos[2], node->pos[0] + e, node->pos[1] + e, node->pos[2] + e};
    const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    KvOBB obb;
    obb.Set({float(box.minX), float(box.minY), float(box.minZ)}, axes, {float(e), float(e), float(e)});

    // Within the state's range [0, 10) nothing changes.
    Entity().streamTime = 9;
    kvtest::KvOutCapture quiet;
    m_renderer._HandleCleanupAction(node, box, obb, Entity(), Source(), 0);
    EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_TRUE(state.IsLoaded());

    Entity().streamTime = 10;
    m_renderer._HandleCleanupAction(node, box, obb, Entity(), Source(), 0);
    EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    // Index and time range are all reset. A stale range could otherwise be taken for a state that
    // still fits.
    EXPECT_EQ(node->rastIdx, -2);
    EXPECT_EQ(node->rastTimeBegin, -1);
    EXPECT_EQ(node->rastTimeEnd, -1);
    EXPECT_FALSE(state.IsLoaded());
    EXPECT_EQ(node->child[0], child);
}

TEST_F(KEVVNodeDataTest, ServerTellsClientsAboutEmptyNodes)
{
    m_renderer.Streaming().isServerRenderer = 1;
    const int32_t slot = 2;
    const int64_t gid = 100;
    // Slot 2 must be registered as a client before the load, because the load itself records the
    // mark and queues the message for it.
    m_renderer.SetCameras(&slot, &gid, 1, nullptr);
    _RendKEVVGraphNode* empty = Child(5);
    EXPECT_EQ(Load(empty), -1);
    EXPECT_EQ(empty->GetStatus(), uint32_t(NODE_STATUS_EMPTY));
    EXPECT_GT(m_renderer.Streaming().GetClientListCount(slot), 0);
    EXPECT_NE(m_renderer.Streaming().GetClientRec(slot).emptyMarks.Find(Renderer::NodeMarkKey(*empty)), nullptr);
}

TEST_F(KEVVNodeDataTest, UnloadableStatesAreRefused)
{
    // One refused state and the traces it may leave. With failPush the consumer turns TSegms down,
    // and a null line means that no log text is checked for the case.
    struct Case
    {
        const char* name;
        StateShape shape;
        bool failPush;
        uint32_t status; // after the load
        const char* line;
    };
    // Each shape breaks one condition. At 4 bits a 64 x 64 TSegm has 2,048 bytes instead of the
    // 16,384 that 32 bits need, and 4 * 1024 gelms want four chunks where the buffer has three.
    const Case cases[] = {
        {"DXT5", {.tsegms = 1, .gelms = 8, .format = StateRec::_TSegmData::FORMAT_S3TC_DXT5}, false,
         NODE_STATUS_INVALIDATED,
         "Warning: _KEVVRenderer::_LoadTSegms: RAST format "
         "_PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SampleFormat::4 not compatible"},
        {"push refused", {.tsegms = 2, .gelms = 8}, true, NODE_STATUS_INVALIDATED, nullptr},
        {"no transcoding", {.tsegms = 1, .gelms = 8, .format = StateRec::_TSegmData::FORMAT_ETC2_PTALPHA, .bits = 4}, false,
         NODE_STATUS_INVALIDATED, "Transcoding from"},
        // An RGBA TSegm stored in DXT1's size would be read past its end.
        {"sample size of another format", {.tsegms = 1, .gelms = 8, .bits = 4}, false, NODE_STATUS_INVALIDATED,
         nullptr},
        // The gelm decoder knows 32, 36 and 64 samples only.
        {"undecodable TSegm size", {.tsegms = 1, .gelms = 8, .res = 8}, false, NODE_STATUS_INVALIDATED, nullptr},
        {"4097 gelms per gchunk", {.tsegms = 1, .gelms = 8, .gelmsPerGChunk = 4097}, false, NODE_STATUS_INVALIDATED,
         nullptr},
        {"too many chunks", {.tsegms = 1, .gelms = 4 * 1024}, false, NODE_STATUS_INVALIDATED,
         "Warning: _KEVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources"},
    };
    // Each case gets a child of its own; the seven cases take octants 0 to 6 of the eight
    // available.
    uint32_t octant = 0;
    for (const Case& c : cases)
    {
        _RendKEVVGraphNode* node = Child(octant++);
        AddState(node, c.shape);
        m_consumer.failTSegms = c.failPush;
        kvtest::KvOutCapture out;
        EXPECT_EQ(Load(node), -1) << c.name;
        // Flushing before the checks brings out any gelms still pending, so the final test for no
        // pieces covers them.
        m_consumer.Flush();
        EXPECT_EQ(node->GetStatus(), c.status) << c.name;
        EXPECT_EQ(node->eidx, -1) << c.name;
        // A refusal must hand back whatever was taken before it. These counts also guarantee that
        // the next case starts from the same free slots and chunks.
        EXPECT_EQ(Vram().TSegms().GetMat(0)->used, 0) << c.name;
        EXPECT_EQ(Vram().Buffers().GetBuffer(0)->freeCount, 3) << c.name;
        if (c.line)
        {
            EXPECT_NE(out.Text().find(c.line), std::string::npos) << c.name << ": " << out.Text();
        }
        m_consumer.failTSegms = false;
    }
    // No gelm of a refused state reached the buffer.
    EXPECT_TRUE(m_consumer.pieces.empty());
}

// A slot is free while its last use is -1: a load at that time or before
// would take slots it cannot tell from active ones.
TEST_F(KEVVNodeDataTest, TSegmTakenNoLaterThanItsLastUseIsReported)
{
    _RendKEVVGraphNode* node = Child(1);
    StateRec& state = AddState(node, {.tsegms = 2});
    const struct
    {
        // Time 0 is later than the last use of -1 and gives no line. -1 is the first occurrence
        // and is reported; -7 is the second and stays silent.
        int32_t time;
        int lines; // first and every 100th occurrence
    } cases[] = {{0, 0}, {-1, 1}, {-7, 0}};
    for (const auto& c : cases)
    {
        // _LoadTSegms is called directly here, so the ei that the full load would provide has to
        // be acquired by hand.
        node->eidx = Vram().AcquireEi();
        const VRAMRoom room{0, Vram().FreeTSegms(0), -1, 0};
        kvtest::KvOutCapture out;
        // The result is 0 for every time: the condition is reported but does not stop the load.
        EXPECT_EQ(m_renderer._LoadTSegms(node, *m_stream, state, node->eidx, 0, room, c.time, m_consumer), 0);
        EXPECT_EQ(Count(out.Text(), "Currently active tsegm reuse! "), c.lines) << c.time;
        // Three rounds of two TSegms would not fit the material's four slots without this release.
        m_renderer._SetNodeStatus(node, NODE_STATUS_INVALIDATED, -1, true, false, false);
    }
}

TEST_F(KEVVNodeDataTest, OversizedStatesAreRefusedOnceAndKeepTheStatus)
{
    _RendKEVVGraphNode* large = Child(1);
    _RendKEVVGraphNode* many = Child(2);
    // One node is INVALIDATED and the other stays NEW, so the checks below show that the refusal
    // keeps a status instead of setting one.
    large->SetStatus(NODE_STATUS_INVALIDATED);
    StateRec& big = AddState(large, {.tsegms = 1, .gelms = 4});
    big.tsegms.header.resX = big.tsegms.header.resY = 128;
    StateRec& crowded = AddState(many, {.tsegms = 1, .gelms = 4});
    // One more than the 6144 that the renderer provides. As with the resolution above, just the
    // header is changed, not the stored data.
    crowded.tsegms.header.count = 6145;
    kvtest::KvOutCapture out;
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Load(large), -1);
        EXPECT_EQ(Load(many), -1);
    }
    EXPECT_EQ(large->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_EQ(many->GetStatus(), uint32_t(NODE_STATUS_NEW));
    EXPECT_EQ(Count(out.Text(), "Error: _KEVVRenderer::_LoadNodeKEVVRenderData: Renderer's RAtom tsegms too small with 64x64 "
                        "samples while the stream's tsegm are 128x128 samples.\n"),
              1);
    EXPECT_EQ(Count(out.Text(), "Error: _KEVVRenderer::_LoadNodeKEVVRenderData: There are too many tsegms in the streamed "
                        "RAtom state: 6145 required, 6144 provided by the renderer (hard-coded, can be fixed "
                        "trivially).\n"),
              1);
    // The headers are set back to what the states really hold before the test ends.
    big.tsegms.header.resX = big.tsegms.header.resY = 64;
    crowded.tsegms.header.count = 1;
    EXPECT_EQ(Vram().GetEiCount(), 0);
}

TEST_F(KEVVNodeDataTest, DefectGelmsAreCountedAndDrawnNowhereElse)
{
    _RendKEVVGraphNode* node = Child(1);
    // The last gelm names TSegm 5 in a state that has two, which makes one defect among ten. The
    // load still succeeds, and loading again must not repeat the message.
    AddState(node, {.tsegms = 2, .gelms = 10, .lastGelmTSegm = 5});
    kvtest::KvOutCapture out;
    EXPECT_EQ(Load(node), 0);
    EXPECT_EQ(Load(node), 0);
    EXPECT_EQ(Count(out.Text(), "Error: _KvRendVScene::_UploadKEVVRAtomGChunksToGL: Found 1 defect gelms out of 10 RAtom "
                        "gelms.\n"),
              1);
    EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_DATA));
    // The reload replaced the first load's video memory.
    EXPECT_EQ(Vram().GetEiCount(), 1);
    // Two loads of two TSegms would just fit the four slots, so a leak would not make the second
    // load fail; the count is what reveals it.
    EXPECT_EQ(Vram().TSegms().GetMat(0)->used, 2);
}

TEST_F(KEVVNodeDataTest, StreamFileCutOrOverwrittenFailsTheLoadUntilItIsWhole)
{
    namespace fs = std::filesystem;
    ke::test::TempDir dir;
    const std::string path = (dir / "S.kevv").string();
    _RendKEVVGraphNode* node = Child(1);
    AddState(node, {.tsegms = 1, .gelms = 300});
    {
        kvtest::KvOutCapture quiet;
        ASSERT_EQ(m_stream->OpenFile(path.c_str(), Manag::PLACEMENT_INDEX_FIRST, Manag::kOptionRewrite, 255), 0);
        // The arguments are the cell of octant 1 at SDP 19, which is (1, 0, 0), and the level 19 -
        // 13 = 6.
        const Manag::StateRef ref{m_stream->GetTimelineMan().FindTimeline(1, 0, 0, 6), 0};
        ASSERT_GE(ref.timeline, 0);
        ASSERT_GT(m_stream->_WriteFileRAtomStatesBlock(0, &ref, 1, 2), 0);
        ASSERT_GE(m_stream->_WriteFileRAtomTimelines(0, true), 0);
    }
    Manag* reader = m_coders.GetStream(m_coders.CreateStream());
    {
        kvtest::KvOutCapture quiet;
        ASSERT_EQ(reader->OpenFile(path.c_str(), Manag::STREAM_IN_FILE, 0, 255), 0);
        // Just the header is loaded here, so the state's data is still to be read from the file
        // when the node is loaded.
        ASSERT_EQ(reader->_LoadFileHeader(false, 0), 0);
    }
    // From here on loads go through the reader. It stays open while the file beneath it is
    // replaced.
    Source().inStream = reader;
    std::vector<char> whole(fs::file_size(path));
    std::ifstream(path, std::ios::binary).read(whole.data(), std::streamsize(whole.size()));
    const auto rewrite = [&](const std::vector<char>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    };
    std::vector<char> overwritten = whole;
    // The end of the compressed gelms.
    std::fill(overwritten.end() - 32, overwritten.end(), char(0x5A));
    // The first version lacks its last 32 bytes. The second has the full length but wrong
    // contents, so a check of the length alone would let it pass.
    const std::vector<std::vector<char>> broken = {{whole.begin(), whole.end() - 32}, overwritten};
    for (const std::vector<char>& bytes : broken)
    {
        rewrite(bytes);
        kvtest::KvOutCapture out;
        Load(node);
        EXPECT_NE(node->GetStatus(), uint32_t(NODE_STATUS_DATA)) << out.Text();
        EXPECT_LT(node->eidx, 0);
        EXPECT_EQ(Vram().GetEiCount(), 0);
        // Both broken versions, and then the whole file, meet the node in the same status.
        node->SetStatus(NODE_STATUS_INVALIDATED);
    }
    // Whole again, the next request loads it.
    rewrite(whole);
    kvtest::KvOutCapture quiet;
    EXPECT_EQ(Load(node), 0);
    EXPECT_EQ(node->GetStatus(), uint32_t(NODE_STATUS_DATA));
    const StateRec& state = reader->GetTimelineMan().GetTimeline(node->ratlIdx).states[node->rastIdx];
    EXPECT_EQ(state.tsegms.header.count, 1);
    // The list is counted besides the header, because elements left behind by the two failed
    // attempts would make it longer than one.
    int32_t elements = 0;
    for (const auto* elm = state.tsegms.list; elm; elm = elm->next)
        ++elements;
    EXPECT_EQ(elements, 1);
}

TEST_F(KEVVNodeDataTest, SiblingCandidatesOrderTheirMaterials)
{
    // Materials 0, 1, 2 with their own buffers 1, 2, 3.
    const int32_t materials[3] = {0, Vram().AddMaterial(kTexture + 1, Format::TEXTURE_RGBA8888, 256, 256, 64),
                                  Vram().AddMaterial(kTexture + 2, Format::TEXTURE_RGBA8888, 256, 256, 64)};
    // Buffer 0 exists already, so these become 1 to 3, and material number i is paired with buffer
    // 1 + i in the loop below.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_GE(Vram().AddBuffer(kGpuBuffer + 1 + uint64_t(i), 8 * 1024), 0);
    std::vector<_RendKEVVGraphNode*> siblings;
    for (uint32_t octant = 0; octant < 7; ++octant)
        siblings.push_back(Child(octant));
    _RendKEVVGraphNode* probe = Child(7);
    m_renderer.Params().raGroupingMode = 1;
    struct Case
    {
        std::vector<int32_t> owners; // material index (into materials) of siblings 0, 1, ...
        std::vector<int32_t> order;  // the candidates' materials
        std::vector<int32_t> counts;
    };
    // In the last case material 0 has one sibling, material 1 three and material 2 two, so
    // ascending counts give 0, 2, 1. The first two cases differ in the siblings' order alone and
    // must give the same result.
    const Case cases[] = {
        // Two candidates: the one with more siblings first.
        {{1, 0, 0}, {0, 1}, {2, 1}},
        {{0, 0, 1}, {0, 1}, {2, 1}},
        // Three or more: ascending counts.
        {{0, 1, 1, 1, 2, 2}, {0, 2, 1}, {1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        for (size_t i = 0; i < c.owners.size(); ++i)
        {
            // Ownership is wired by hand instead of loading states, which lets each sibling's
            // material be chosen. Slot and ei must refer to each other, the ei by slot number plus
            // one.
            const int32_t ei = Vram().AcquireEi();
            siblings[i]->eidx = ei;
            const int32_t slot = Vram().TSegms().TakeLRUTSegm(materials[c.owners[i]], -1, false);
            ASSERT_GE(slot, 0);
            Vram().TSegms().GetTSegm(slot)->owner = ei;
            Vram().GetEi(ei)->lastTSegmPlus1 = slot + 1;
            ASSERT_EQ(Vram().Buffers().GetBuffer(1 + c.owners[i])->GrantChunks(Vram().Eis(), ei, 1), 0);
        }
        Renderer::SiblingCandidate out[Renderer::kMaxSiblingCandidates];
        int32_t count = 0;
        // The result counts the siblings that hold video memory, while count receives the number
        // of distinct materials: 3 and 2 in the first case.
        EXPECT_EQ(m_renderer._CollectSiblingVRAMCandidates(probe, out, count, true), int32_t(c.owners.size()));
        std::vector<int32_t> order, counts;
        for (int32_t i = 0; i < count; ++i)
        {
            order.push_back(out[i].material);
            counts.push_back(out[i].count);
        }
        std::vector<int32_t> expected;
        for (int32_t m : c.order)
            expected.push_back(materials[m]);
        EXPECT_EQ(order, expected);
        EXPECT_EQ(counts, c.counts);
        // All seven siblings are released, whether the case used them or not, so that no owner
        // carries over into the next case.
        for (_RendKEVVGraphNode* node : siblings)
            m_renderer._SetNodeStatus(node, NODE_STATUS_INVALIDATED, -1, true, false, false);
    }
}

// Sibling grouping falls back on the material with the most free slots,
// whatever their number, and says once when it has too few.
TEST_F(KEVVNodeDataTest, MaterialTooFullForTheStateIsReportedOnce)
{
    const std::string line = "Error: Failed to alloc 5 TSegms in a presumably material #0 that has 4 avail TSegms.\n";
    for (const int32_t mode : {0, 1})
    {
        m_renderer.Params().raGroupingMode = mode;
        _RendKEVVGraphNode* node = Child(uint32_t(mode));
        AddState(node, {.tsegms = 5});
        kvtest::KvOutCapture out;
        EXPECT_EQ(Load(node), -1);
        EXPECT_EQ(Load(node), -1);
        // Mode 0 expects no line and mode 1 exactly one for its two failed loads, so the mode
        // itself serves as the expected count.
        EXPECT_EQ(Count(out.Text(), line), mode) << mode;
    }
}

TEST_F(KEVVNodeDataTest, EvictionTakesOnlyNodesOfWorseListsAndNeverRoots)
{
    // The material holds 4 TSegms: a node of list 40 and one of list 3 fill it.
    _RendKEVVGraphNode* worse = Child(1, 40);
    _RendKEVVGraphNode* better = Child(2, 3);
    AddState(worse, {.tsegms = 2});
    AddState(better, {.tsegms = 2});
    ASSERT_EQ(Load(worse), 0);
    ASSERT_EQ(Load(better), 0);

    // A node of list 3 evicts the one of list 40, not the one of list 3.
    _RendKEVVGraphNode* requester = Child(3, 3);
    AddState(requester, {.tsegms = 2});
    EXPECT_EQ(Load(requester), 0);
    EXPECT_EQ(worse->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    EXPECT_EQ(worse->eidx, -1);
    EXPECT_EQ(better->GetStatus(), uint32_t(NODE_STATUS_DATA));
    EXPECT_EQ(m_renderer.Stats().vresSegmAllocCnt, 2u);
    EXPECT_EQ(m_renderer.Stats().vresReallocCnt, 1u);

    // Nothing worse is left: the warning once, the floor lowered, and a
    // second load of the frame finds nothing to scan.
    _RendKEVVGraphNode* late = Child(4, 3);
    AddState(late, {.tsegms = 1});
    kvtest::KvOutCapture out;
    EXPECT_EQ(Load(late), -1);
    EXPECT_EQ(late->GetStatus(), uint32_t(NODE_STATUS_INVALIDATED));
    // The requester is in list 3, so after a failed search the floor stands at 3 + 1.
    EXPECT_EQ(m_floor, 4);
    const uint64_t searched = m_renderer.Stats().vresSearchCnt;
    EXPECT_EQ(Load(late), -1);
    // The second attempt fails without searching, yet it still counts as a failed allocation,
    // which is why the next check expects 2.
    EXPECT_EQ(m_renderer.Stats().vresSearchCnt, searched);
    EXPECT_EQ(m_renderer.Stats().vresAllocFailCnt, 2u);
    EXPECT_EQ(Count(out.Text(), "Warning: _KEVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources (no nodes have "
                        "relatively low priority?).\n"),
              1);

    // A root node is never evicted, whatever its list.
    m_floor = INT32_MAX;
    // Requester and better hold two slots each; the root's state needs all four.
    m_renderer._SetNodeStatus(requester, NODE_STATUS_INVALIDATED, 9, true, false, false);
    m_renderer._SetNodeStatus(better, NODE_STATUS_INVALIDATED, 9, true, false, false);
    AddState(m_root, {.tsegms = 4});
    // List 200 with a matching camera record makes the root look far worse than a node of list 3,
    // so its list gives no reason to spare it.
    m_root->SetMinUsageListIdEP(200);
    ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(m_root, 0, 200, 0), 0);
    m_root->belongsToCamMask |= 1;
    ASSERT_EQ(Load(m_root), 0);
    // One slot is wanted, none is free and the root owns all of them. The load has to fail rather
    // than take one.
    EXPECT_EQ(Load(late), -1);
    EXPECT_GE(m_root->eidx, 0);
}

} // namespace
} // namespace KERendVolume
