/*
 * Checks the renderer's ray casts, capsule overlap tests and distance queries against small
 * hand-built voxel data whose answers can be worked out on paper. The fixture wires one stream,
 * one source and one entity together and fills the root node with a flat plane; a test then edits
 * that state in place, through m_state and Samples, and queries again. The queries return 3 for a
 * hit and 0 for none, while 1 and 2 report data that could not be tested and -1 an invalid listed
 * entity. Two tests instead ask the same question under two forms of one transform, and one
 * compares with a brute-force search. ReleaseAllTimelines drops the states, so a test that calls
 * it must take a new m_state from AddState before using it again.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

constexpr int32_t kNodeSdp = 20;
// The root node's edge is 2^20 units and holds 64 voxels, so one voxel is 1048576 / 64 = 16384
// units.
constexpr float kVoxel = 16384.0f; // a voxel of the root node
// The root node's plane: the top faces of voxel row y = 10.
constexpr float kPlaneY = 11 * kVoxel;

// Packs one quad into 64 bits. The values are not masked, so one that is too large spills into the
// next field: x and y must be below 64, width must be 1 to 32 and height 1 to 64. The low 12 bits
// of the high word stay zero, which makes each quad read its samples from row 0, column 0 of its
// TSegm.
uint64_t GElm(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height, uint32_t orientation,
              uint32_t facing, uint32_t tsegm = 0)
{
    // Sizes are stored less one, so that 32 fits the five bits of the width as 31. For GElm(0, 10,
    // 0, 32, 32, 1, 1) this gives 10 << 6 | 31 << 19 | 1 << 24 | 1 << 26 = 100139648.
    const uint32_t low = x | y << 6 | z << 12 | (width - 1) << 19 | orientation << 24 | facing << 26;
    const uint32_t high = tsegm << 12 | (height - 1) << 26;
    return uint64_t{high} << 32 | low;
}

// The four upward quads of 32 x 32 voxels that cover the node at voxel row y.
std::vector<uint64_t> Plane(uint32_t y)
{
    std::vector<uint64_t> gelms;
    // A quad is at most 32 voxels wide, so a 64 x 64 layer takes a quad at each combination of x
    // and z of 0 and 32.
    for (uint32_t x : {0u, 32u})
        for (uint32_t z : {0u, 32u})
            gelms.push_back(GElm(x, y, z, 32, 32, 1, 1));
    return gelms;
}

// An in-stream entity whose root node in slot 0 (SDP 20, the cube [0, 2^20])
// holds a state with a plane of upward quads at y = 11 voxels and one 64 x
// 64 RGBA8 TSegm, every sample solid until a test clears some.
class KEVVQueriesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before anything is created, so that TearDown can tell whether this test's nodes
        // all went back to the pool, whatever else the pool holds.
        m_baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        // With a manual clock, time moves only when a test calls StepUs, which the test of the
        // report pacing depends on.
        m_renderer.Clock().SetManualUs(0);
        m_sourceId = m_renderer.SourceMan().CreateSource();
        Renderer::_Source* source = m_renderer.GetSource(m_sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        // Minimum corner first, then maximum: the box is exactly the root cell at the origin.
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->inStream = &m_stream;
        m_entityId = m_renderer.CreateEntity(m_sourceId, -1);
        m_entity = m_renderer.GetLiveEntity(m_entityId);
        m_entity->renderFlags |= Renderer::kRenderGloballyVisible | Renderer::kRenderLocallyVisible;
        m_root = m_entity->rootSlots[0].node;
        ASSERT_NE(m_root, nullptr);
        ASSERT_EQ(m_root->GetSdp(), uint32_t(kNodeSdp));
        m_root->SetStatus(NODE_STATUS_DATA);
        // A set bit marks an octant as empty. With all eight set the walk has no child to look for
        // and tests the root's own data.
        m_root->SetOctEmpty(0xFF);
        // The other root slots lie outside the data box: the scan finds them empty.
        for (Renderer::RootSlot& slot : m_entity->rootSlots)
            if (slot.node && slot.node != m_root)
                slot.node->SetOctEmpty(0xFF);
        m_state = AddState(0, 0, 0, kNodeSdp, Plane(10));
    }
    void TearDown() override
    {
        // The nodes go first, while the stream that the source points to still has its timelines;
        // the count is compared only after both are gone.
        m_renderer.RemoveAll();
        m_stream.ReleaseAllTimelines();
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), m_baseNodes);
    }

    // A state for time 0..10 of the node at DC (x, y, z) of the SDP.
    StateRec* AddState(int32_t x, int32_t y, int32_t z, int32_t sdp, const std::vector<uint64_t>& gelms)
    {
        // The arithmetic shift turns a corner into a cell index and rounds down for negative
        // corners: -1048576 >> 20 is -1. The level is the SDP less 13, so the root's states lie at
        // level 7, which is the level a hit reports.
        const int32_t line = m_stream.GetTimelineMan().GetOrAlloc(x >> sdp, y >> sdp, z >> sdp, int8_t(sdp - 13), 1);
        StateRec rec;
        rec.Reset(0, 10);
        rec.geom.header.gelmSize = 8;
        // Three elements per gchunk means that the four quads of Plane need two gchunks, so the
        // queries have to follow the list past its first entry.
        rec.geom.header.gelmsPerGChunk = 3;
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        const int32_t index = m_stream.AddRAtomStateHeader(255, line, rec);
        // The pointer leads into the timeline's own record, not to the local rec, so a test can
        // change times, flags and lists and the next query sees it.
        StateRec* state = &m_stream.GetTimelineMan().GetTimeline(line).states[index];
        EXPECT_EQ(state->geom.AddGChunksFromBuffer(m_stream.GetSizedElmMan(state->geom.GetGChunkSize()), gelms.data(),
                                                   int32_t(gelms.size() * 8), true),
                  0);
        // One full 64 x 64 segment of four-byte samples, 16384 bytes. The top byte 0xFF is the
        // alpha that makes a sample solid; tests write 0 to open a hole.
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        EXPECT_EQ(state->tsegms.AddTSegmsFromBuffer(m_stream.GetSizedElmMan(state->tsegms.GetTSegmSize()), solid.data(),
                                                    int32_t(solid.size() * 4), true),
                  0);
        // Set last, once both the geometry and the samples are in place.
        state->loaded = 1;
        return state;
    }
    // Gives the samples of the first TSegm in the state's list, in place and not as a copy. Sample
    // (row, column) is at row * 64 + column, with rows along x and columns along z for the upward
    // quads used here.
    uint32_t* Samples(StateRec* state)
    {
        return static_cast<uint32_t*>(
            m_stream.GetSizedElmMan(state->tsegms.GetTSegmSize())->GetElm(state->tsegms.list->elm));
    }
    // Creates the root's child for an octant, whose bits 0, 1 and 2 choose the upper half in x, y
    // and z: octant 5 starts at (524288, 0, 524288). The caller still has to clear that octant's
    // bit in the root's empty mask, and to set the child's status, before the walk will use it.
    _RendKEVVGraphNode* Child(uint32_t octant)
    {
        const int32_t half = 1 << (kNodeSdp - 1);
        const int32_t pos[3] = {int32_t(octant & 1) * half, int32_t(octant >> 1 & 1) * half,
                                int32_t(octant >> 2 & 1) * half};
        _RendKEVVGraphNode* child = nullptr;
        EXPECT_EQ(m_renderer._CreateChildNode(*m_entity, *m_renderer.GetSource(m_sourceId), m_root, octant, pos, -1,
                                              -1, -1, -1, 0, 0, &child),
                  0);
        return child;
    }
    // Casts straight down from height top and returns the query's code. The ray is made anew on
    // each call because RayCast writes the unit direction and the hit length back into the ray it
    // is given.
    int Down(float x, float z, CDResult& result, const CDParams& params = {}, float top = 400000.0f)
    {
        CDRay ray{{x, top, z}, {0.0f, -1.0f, 0.0f}, 1e6f};
        return m_renderer.RayCast(ray, result, params, nullptr, 0);
    }

    // Declared before the renderer and so destroyed after it: the renderer's source keeps a plain
    // pointer to this stream.
    _PrecompiledRAtomManag m_stream{&CoderMan::Get()};
    Renderer m_renderer;
    int32_t m_sourceId = -1;
    int32_t m_entityId = -1;
    Renderer::_Entity* m_entity = nullptr;
    _RendKEVVGraphNode* m_root = nullptr;
    StateRec* m_state = nullptr;
    uint32_t m_baseNodes = 0;
};

TEST_F(KEVVQueriesTest, RaysHitTheNearestSolidFacingQuad)
{
    CDResult result;
    // The direction has length 2 on purpose. Distances must come out in units and not in multiples
    // of the direction: 400000 - 180224 = 219776.
    CDRay ray{{300000.0f, 400000.0f, 500000.0f}, {0.0f, -2.0f, 0.0f}, 1e6f};
    EXPECT_EQ(m_renderer.RayCast(ray, result, CDParams{}, nullptr, 0), 3);
    EXPECT_EQ(result.code, 3);
    EXPECT_DOUBLE_EQ(result.distance, 400000.0 - kPlaneY);
    EXPECT_DOUBLE_EQ(result.point[1], kPlaneY);
    EXPECT_EQ(result.direction[1], -1.0);
    // The ray is also an output: its direction is now of unit length and its length is cut to the
    // hit, so using it again asks a shorter question.
    EXPECT_EQ(ray.direction[1], -1.0f);
    EXPECT_EQ(ray.length, float(400000.0 - kPlaneY));
    EXPECT_EQ(result.entityId, uint32_t(m_entityId));
    EXPECT_EQ(result.voxelMSdp, 1);
    EXPECT_EQ(result.pos.level, 7);
    EXPECT_EQ(result.timeRange[0], 0);
    EXPECT_EQ(result.timeRange[1], 10);
    EXPECT_GE(result.cpuTime, 0.0);

    struct Case
    {
        const char* name;
        CDRay ray;
        uint8_t cull;
        int expected;
    };
    // Each row varies one thing about a cast near the plane at y = 180224. The two rays from below
    // differ only in culling, and the ray along the plane misses even without culling, because it
    // never crosses the quad.
    const Case cases[] = {
        {"from below, culled", {{1000.0f, 1000.0f, 1000.0f}, {0.0f, 1.0f, 0.0f}, 1e6f}, 1, 0},
        {"from below", {{1000.0f, 1000.0f, 1000.0f}, {0.0f, 1.0f, 0.0f}, 1e6f}, 0, 3},
        {"zero direction casts along +y", {{1000.0f, 1000.0f, 1000.0f}, {0.0f, 0.0f, 0.0f}, 1e6f}, 0, 3},
        {"too short", {{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1000.0f}, 1, 0},
        {"zero length", {{1000.0f, kPlaneY + 0.5f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 0.0f}, 1, 0},
        {"along the plane", {{-100.0f, kPlaneY, 1000.0f}, {1.0f, 0.0f, 0.0f}, 1e6f}, 0, 0},
        {"beside the volume", {{-1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f}, 1, 0},
    };
    for (const Case& c : cases)
    {
        CDParams params;
        params.cullBackFaces = c.cull;
        CDResult r;
        CDRay ray2 = c.ray;
        EXPECT_EQ(m_renderer.RayCast(ray2, r, params, nullptr, 0), c.expected) << c.name;
        EXPECT_EQ(r.code, c.expected == 3 ? 3 : 0) << c.name;
        if (c.expected != 3)
        {
            // A miss leaves the distance at 1e34, so code that compares distances can treat a miss
            // as farther than any hit.
            EXPECT_EQ(r.distance, 1e34) << c.name;
        }
    }
}

TEST_F(KEVVQueriesTest, SamplesDecideAndTheToleranceReachesTheEdgeSample)
{
    // The hit at x = 300000, z = 500000 reads row x / voxel, column z / voxel.
    const auto row = int32_t(300000 / kVoxel), column = int32_t(500000 / kVoxel);
    // 300000 / 16384 is 18.3 and 500000 / 16384 is 30.5, so this clears sample (18, 30), at index
    // 1182. The hit lies in the quad that starts at x = z = 0, where voxel and sample indices
    // agree.
    Samples(m_state)[row * 64 + column] = 0;
    CDResult result;
    EXPECT_EQ(Down(300000.0f, 500000.0f, result), 0);
    CDParams skip;
    // With the sample test off, the quad counts as solid everywhere, which shows that the geometry
    // was hit before and only the sample turned the ray away.
    skip.skipSampleTest = 1;
    EXPECT_EQ(Down(300000.0f, 500000.0f, result, skip), 3);

    // One quad of 32 x 32 voxels: a ray 0.04 voxel past its edge still hits
    // and reads the edge sample.
    m_stream.ReleaseAllTimelines();
    // A lone quad is needed here: in the full plane the next quad begins at this edge and would
    // take the hit itself.
    m_state = AddState(0, 0, 0, kNodeSdp, {GElm(0, 10, 0, 32, 32, 1, 1)});
    const float edge = 32 * kVoxel;
    CDResult near, far;
    // 0.04 voxel is about 655 units past the edge and 0.06 about 983; the tolerance lies between
    // the two.
    EXPECT_EQ(Down(edge + 0.04f * kVoxel, 1000.0f, near), 3);
    EXPECT_EQ(Down(edge + 0.06f * kVoxel, 1000.0f, far), 0);
    // Past the edge the row would be 32, outside the quad's samples. It has to be held at 31, so
    // clearing sample (31, 0) must turn the same ray into a miss.
    Samples(m_state)[31 * 64 + 0] = 0;
    CDResult edgeSample;
    EXPECT_EQ(Down(edge + 0.04f * kVoxel, 1000.0f, edgeSample), 0);
}

TEST_F(KEVVQueriesTest, TransparentDxt1TexelsAndUnserializedGelmsLetRaysThrough)
{
    m_stream.ReleaseAllTimelines();
    // A near quad of TSegm 0 and a far one of TSegm 1 (which the state lacks).
    m_state = AddState(0, 0, 0, kNodeSdp, {GElm(0, 20, 0, 32, 32, 1, 1, 0), GElm(0, 10, 0, 32, 32, 1, 1, 1)});
    m_state->tsegms.header.sampleFormat = StateRec::_TSegmData::FORMAT_S3TC_DXT1;
    // colour 0 <= colour 1 and every selector 3: transparent.
    const uint64_t transparent = 0xFFFFFFFF00020001ull;
    // One block covers 4 x 4 samples. The ray at x = z = 1000 reads sample (0, 0), so replacing
    // the first eight bytes is enough.
    std::memcpy(Samples(m_state), &transparent, 8);
    kvtest::KvOutCapture out;
    CDResult result;
    EXPECT_EQ(Down(1000.0f, 1000.0f, result), 0);
    EXPECT_NE(out.Text().find("Error: KEVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!\n"),
              std::string::npos);
    // Colour 0 > colour 1: selector 3 is a colour.
    const uint64_t opaque = 0xFFFFFFFF00010002ull;
    // Only the two colours trade places, which changes what selector 3 means. The near quad now
    // stops the ray.
    std::memcpy(Samples(m_state), &opaque, 8);
    EXPECT_EQ(Down(1000.0f, 1000.0f, result), 3);
    EXPECT_DOUBLE_EQ(result.point[1], 21 * kVoxel);
}

TEST_F(KEVVQueriesTest, MissingDataGivesItsCodeAndTheWalkFallsBackToTheParent)
{
    CDResult result;
    m_state->geom.header.flags = 0x10;
    // Data that can't be tested is told by the return value alone: it is 2 here and 1 for a
    // missing gchunk list, while result.code stays 0 because nothing was hit.
    EXPECT_EQ(Down(1000.0f, 1000.0f, result), 2);
    EXPECT_EQ(result.code, 0);
    m_state->geom.header.flags = 0;
    auto* list = m_state->geom.list;
    m_state->geom.list = nullptr;
    EXPECT_EQ(Down(1000.0f, 1000.0f, result), 1);
    // The list has to be back before the casts below, which expect to hit the root's plane when
    // the child can't answer.
    m_state->geom.list = list;

    // A finer child with data is tested instead of the root ...
    m_root->SetOctEmpty(0xFE);
    _RendKEVVGraphNode* child = Child(0);
    child->SetStatus(NODE_STATUS_TERM_DATA);
    child->SetOctEmpty(0xFF);
    // The child's voxels are half as large, so this plane lies at 21 * 8192 = 172032, below the
    // root's at 180224. A ray from above would meet the root's plane first, so a hit at 172032
    // proves that the root was not tested.
    AddState(0, 0, 0, kNodeSdp - 1, Plane(20));
    CDResult fine;
    EXPECT_EQ(Down(1000.0f, 1000.0f, fine), 3);
    EXPECT_DOUBLE_EQ(fine.point[1], 21 * kVoxel / 2);
    EXPECT_EQ(fine.voxelMSdp, 0);
    // ... until it has no state at the query time or is still new.
    CDParams later;
    // Time 20 is past the child's state, which ends at 10. Stretching the root's state to 30
    // leaves the root as the only one with an answer.
    later.time = 20;
    m_state->timeTo = 30;
    CDResult parent;
    EXPECT_EQ(Down(1000.0f, 1000.0f, parent, later), 3);
    EXPECT_DOUBLE_EQ(parent.point[1], kPlaneY);
    // This cast uses the default time again, at which the child was hit before, so its status
    // alone is what sends the walk back to the root.
    child->SetStatus(NODE_STATUS_NEW);
    CDResult fresh;
    EXPECT_EQ(Down(1000.0f, 1000.0f, fresh), 3);
    EXPECT_DOUBLE_EQ(fresh.point[1], kPlaneY);

    // A root without a timeline holds nothing to hit.
    m_stream.ReleaseAllTimelines();
    m_root->SetOctEmpty(0xFF);
    CDResult none;
    // Unlike a state whose gchunk list is missing, which gives 1, a node with no state at all is
    // an ordinary miss.
    EXPECT_EQ(Down(1000.0f, 1000.0f, none), 0);
}

TEST_F(KEVVQueriesTest, EntitiesAreSkippedListedAndFilteredByVisibility)
{
    CDResult result;
    // The first id is the real entity and the second names none. The unknown id must draw a
    // warning with its index without keeping the first from being skipped.
    const int32_t skip[] = {m_entityId, 77};
    kvtest::KvOutCapture out;
    CDRay ray{{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f};
    // This cast misses, so the ray is not shortened by a hit and can be used again below.
    EXPECT_EQ(m_renderer.RayCast(ray, result, CDParams{}, skip, 2), 0);
    EXPECT_EQ(out.Text(), "Warning: KEVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray:: found an invalid "
                          "entity with id=77 at index 1 in the ignore list");
    CDParams printing;
    printing.flags = CDParams::kPrintSkipList;
    out.Clear();
    EXPECT_EQ(m_renderer.RayCast(ray, result, printing, skip, 2), 0);
    // The whole text is compared, so this also shows that the warning does not appear beside the
    // printed list.
    EXPECT_EQ(out.Text(), "CDWithVV: Ignore list: 0, 77(null), \n");

    CDParams hidden;
    hidden.mEntityVisibilityMask = 4 | 2 | 1;
    // The entity's flags are the same in both casts. Mask 7 shuts it out and mask 8 lets it
    // through, so the mask alone decides.
    EXPECT_EQ(Down(1000.0f, 1000.0f, result, hidden), 0);
    hidden.mEntityVisibilityMask = 8;
    EXPECT_EQ(Down(1000.0f, 1000.0f, result, hidden), 3);

    const int32_t listed[] = {m_entityId};
    CDRay again{{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f};
    CDResult hit;
    EXPECT_EQ(m_renderer.RayCastListed(listed, 1, again, hit, CDParams{}), 3);
    // An entity whose box is empty is "Invalid" when nothing else was found.
    m_renderer.GetSource(m_sourceId)->streamInfo.boxDC = {1, 1, 1, 0, 0, 0};
    CDResult invalid;
    CDRay third{{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f};
    EXPECT_EQ(m_renderer.RayCastListed(listed, 1, third, invalid, CDParams{}), -1);
    EXPECT_EQ(invalid.code, 0);
    // The same entity and ray without a list give 0: only the listed form reports an invalid
    // entity by its return value.
    EXPECT_EQ(m_renderer.RayCast(third, invalid, CDParams{}, nullptr, 0), 0);

    // A root node outside the data box that is not empty: a warning once per form.
    m_renderer.GetSource(m_sourceId)->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
    for (Renderer::RootSlot& slot : m_entity->rootSlots)
        if (slot.node && slot.node != m_root)
            slot.node->SetOctEmpty(0);
    out.Clear();
    // Many slots now break the rule and the cast runs twice, yet exactly one message is expected
    // and the plane is still hit.
    for (int i = 0; i < 2; ++i)
    {
        CDRay fourth{{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f};
        CDResult found;
        EXPECT_EQ(m_renderer.RayCast(fourth, found, CDParams{}, nullptr, 0), 3);
    }
    EXPECT_EQ(out.Text(), "Warning: _KEVVRenderer::CDWithVVCollectRootNodes: Node status outside of entity AABB "
                          "should be EMPTY, or there should be no node at all (node status is "
                          "NODE_STATUS_SUPERNODE)\n");
}

TEST_F(KEVVQueriesTest, ReportsArePacedByTheirOutcome)
{
    CDParams params;
    params.flags = CDParams::kReport;
    kvtest::KvOutCapture out;
    CDResult miss;
    Down(-1000.0f, 1000.0f, miss, params);
    // Two misses half a second apart give a single line, while the two hits below, spaced the same
    // way, give one line each.
    m_renderer.Clock().StepUs(500000);
    Down(-1000.0f, 1000.0f, miss, params);
    EXPECT_EQ(out.Text(), "Collision detection: result=None  dist=N/A  entityId=-1  voxelMSDP=-1  "
                          "CPU-thread-time=0.00ms\n");
    out.Clear();
    for (int i = 0; i < 2; ++i)
    {
        m_renderer.Clock().StepUs(500000);
        CDResult hit;
        // Starting 8192 units above the plane gives a distance that prints as 1.000m, so the
        // report counts 8192 units to the metre.
        Down(1000.0f, 1000.0f, hit, params, kPlaneY + 8192.0f);
    }
    EXPECT_EQ(out.Text(), "Collision detection: result=Collision  dist=1.000m  entityId=0  voxelMSDP=1  "
                          "CPU-thread-time=0.00ms\n"
                          "Collision detection: result=Collision  dist=1.000m  entityId=0  voxelMSDP=1  "
                          "CPU-thread-time=0.00ms\n");
}

TEST_F(KEVVQueriesTest, CapsulesFindTheDeepestContactWithSolidSamples)
{
    // Lying 0.25 voxel above the plane with a radius of half a voxel.
    CDCapsule capsule{{100000.0f, kPlaneY + kVoxel / 4, 200000.0f}, {1.0f, 0.0f, 0.0f}, 100000.0f, kVoxel / 2};
    CDResult result;
    EXPECT_EQ(m_renderer.CapsuleOverlapTest(capsule, result, CDParams{}, nullptr, 0), 3);
    // The distance is signed, and negative when the capsule reaches into the quad: the gap of 4096
    // less the radius of 8192 is -4096.
    EXPECT_NEAR(result.distance, -kVoxel / 4, 2.0);
    // Only the axis of the contact direction is checked; either sign passes.
    EXPECT_NEAR(std::fabs(result.direction[1]), 1.0, 1e-6);
    EXPECT_NEAR(result.point[1], kPlaneY, 2.0);
    EXPECT_EQ(result.voxelMSdp, 1);

    CDParams skip;
    skip.skipSampleTest = 1;
    CDResult whole;
    EXPECT_EQ(m_renderer.CapsuleOverlapTest(capsule, whole, skip, nullptr, 0), 3);
    EXPECT_NEAR(whole.distance, -kVoxel / 4, 2.0);

    // Transparent under the whole capsule: no contact.
    uint32_t* samples = Samples(m_state);
    for (int32_t row = 0; row < 64; ++row)
        for (int32_t column = 0; column < 64; ++column)
            samples[row * 64 + column] = 0;
    CDResult through;
    EXPECT_EQ(m_renderer.CapsuleOverlapTest(capsule, through, CDParams{}, nullptr, 0), 0);
    EXPECT_EQ(through.distance, 1e34);

    // The axis is now 16384 above the plane with a radius of 8192, so nothing touches. The samples
    // are still cleared, so the query skips them; otherwise it would miss for that reason and
    // prove nothing about the distance.
    CDCapsule above{{100000.0f, kPlaneY + kVoxel, 200000.0f}, {1.0f, 0.0f, 0.0f}, 100000.0f, kVoxel / 2};
    const int32_t listed[] = {m_entityId};
    CDResult none;
    EXPECT_EQ(m_renderer.CapsuleOverlapTestListed(listed, 1, above, none, skip), 0);
}

TEST_F(KEVVQueriesTest, OfTwoEqualHitsTheFirstInKeyOrderStays)
{
    // A second entity of the same source holds the same plane at the same place.
    const int32_t second = m_renderer.CreateEntity(m_sourceId, -1);
    Renderer::_Entity& e = *m_renderer.GetLiveEntity(second);
    // With the same flags, both entities pass the same visibility test.
    e.renderFlags = m_entity->renderFlags;
    for (Renderer::RootSlot& slot : e.rootSlots)
        if (slot.node)
            slot.node->SetOctEmpty(0xFF);
    // The loop above marked slot 0 empty too; this makes it hold data again. Both entities share
    // the source and therefore the stream's one state, so no second one is added.
    e.rootSlots[0].node->SetStatus(NODE_STATUS_DATA);
    CDResult both;
    EXPECT_EQ(Down(1000.0f, 1000.0f, both), 3);
    // The distances are equal, so a later hit must be strictly nearer to replace an earlier one.
    // Skipping the first entity then shows that the second really offers the same hit.
    EXPECT_EQ(both.entityId, uint32_t(m_entityId));
    const int32_t skipFirst[] = {m_entityId};
    CDRay ray{{1000.0f, 400000.0f, 1000.0f}, {0.0f, -1.0f, 0.0f}, 1e6f};
    CDResult other;
    EXPECT_EQ(m_renderer.RayCast(ray, other, CDParams{}, skipFirst, 1), 3);
    EXPECT_EQ(other.entityId, uint32_t(second));
    EXPECT_EQ(other.distance, both.distance);
}

// The queries read only the root slots their reach meets. A matrix
// transform makes them read every slot: the same identity-and-translation
// matrix as a matrix is the plain reference, and every answer must be the
// same to the bit over random rays, capsules and spheres, including rays
// along the axes, through the corners of root cells and from below planes.
TEST_F(KEVVQueriesTest, QueriesReadingTheSlotsInReachAnswerAsReadingEverySlot)
{
    // Eleven root cells around the origin hold planes at heights of their own.
    m_stream.ReleaseAllTimelines();
    // Four cells to each side of the origin on each axis, so the cells below, which run from -3 to
    // 2, all lie inside.
    m_renderer.GetSource(m_sourceId)->streamInfo.boxDC = {-(1 << 22), -(1 << 22), -(1 << 22),
                                                          1 << 22,    1 << 22,    1 << 22};
    const int32_t cells[][3] = {{0, 0, 0}, {-1, 0, 0},   {1, 0, 0}, {0, -1, 0}, {0, 1, 0},  {0, 0, -1},
                                {0, 0, 1}, {-1, -1, -1}, {1, 1, 1}, {2, -2, 1}, {-3, 2, -2}};
    for (const auto& c : cells)
    {
        Renderer::RootSlot& slot = m_entity->rootSlots[Renderer::RootSlotIndex(c[0], c[1], c[2])];
        // Checks that the index leads to the cell meant before data is put there; a plane in the
        // wrong cell would still let both sides of the comparison agree.
        ASSERT_EQ(slot.box.minX, c[0] << kNodeSdp);
        ASSERT_EQ(slot.box.minY, c[1] << kNodeSdp);
        ASSERT_EQ(slot.box.minZ, c[2] << kNodeSdp);
        slot.node->SetStatus(NODE_STATUS_DATA);
        slot.node->SetOctEmpty(0xFF);
        // The mask gives 0 to 3 for negative sums too, so the planes lie at voxel rows 5, 14, 23
        // or 32. Cell (-1, -1, -1) has the sum -6, and -6 & 3 is 2, which gives row 23.
        AddState(slot.box.minX, slot.box.minY, slot.box.minZ, kNodeSdp,
                 Plane(uint32_t(5 + 9 * ((c[0] + 2 * c[1] + 3 * c[2]) & 3))));
    }
    const float edge = float(1 << kNodeSdp);
    // A fixed seed makes a failing query number come up again on the next run.
    std::mt19937 random(111);
    std::uniform_real_distribution<float> coordinate(-3.5f * edge, 3.5f * edge), unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> corner(-3, 3), axis(0, 5);
    struct Answer
    {
        int code;
        CDResult result;
    };
    // Compares with == and without tolerance, since both ways must do the same arithmetic on the
    // slots that matter. The CPU time is left out because it differs from call to call.
    const auto same = [](const Answer& a, const Answer& b) {
        const CDResult &x = a.result, &y = b.result;
        return a.code == b.code && x.code == y.code && x.distance == y.distance &&
               std::equal(x.point, x.point + 3, y.point) && std::equal(x.direction, x.direction + 3, y.direction) &&
               x.entityId == y.entityId && x.voxelMSdp == y.voxelMSdp && x.pos.x == y.pos.x && x.pos.y == y.pos.y &&
               x.pos.z == y.pos.z && x.pos.level == y.pos.level;
    };
    const KvVec3i translations[] = {{0, 0, 0}, {12345, -40000, 777}};
    int hits = 0;
    for (const KvVec3i& t : translations)
        for (int i = 0; i < 600; ++i)
        {
            float origin[3], direction[3];
            for (int a = 0; a < 3; ++a)
            {
                origin[a] = coordinate(random);
                direction[a] = unit(random);
            }
            if (i % 3 == 1) // along an axis
            {
                std::fill(direction, direction + 3, 0.0f);
                const int a = axis(random);
                direction[a % 3] = a < 3 ? 1.0f : -1.0f;
            }
            if (i % 3 == 2) // from one root cell corner towards another
                for (int a = 0; a < 3; ++a)
                {
                    origin[a] = float(corner(random)) * edge;
                    // The extra -1 in y keeps the direction from being zero when both corners are
                    // the same one; the ray then points straight down.
                    direction[a] = float(corner(random)) * edge - origin[a] + (a == 1 ? -1.0f : 0.0f);
                }
            const float length = 0.5f * edge + std::fabs(unit(random)) * 6.0f * edge;
            // Some capsules of a negative radius, which shrinks the boxes tested.
            const float radius = std::fabs(unit(random)) * kVoxel * (i % 7 == 0 ? -4.0f : 1.0f);
            // All random numbers are drawn before this point, so the two calls for one kind differ
            // only in how the translation is given. The ray and capsule are built inside, since a
            // query may change what it is passed.
            const auto ask = [&](bool asMatrix, int kind) {
                if (asMatrix)
                {
                    KvMatrix4 m = KvMatrix4::Identity();
                    m.m[12] = float(t.x);
                    m.m[13] = float(t.y);
                    m.m[14] = float(t.z);
                    m_entity->transform.SetMatrix(m.m);
                }
                else
                    m_entity->transform.SetIntTranslation(m_entityId, t);
                Answer answer{};
                if (kind == 0)
                {
                    CDRay ray{{origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}, length};
                    answer.code = m_renderer.RayCast(ray, answer.result, CDParams{}, nullptr, 0);
                }
                else if (kind == 1)
                {
                    CDCapsule capsule{{origin[0], origin[1], origin[2]},
                                      {direction[0], direction[1], direction[2]},
                                      length / 8,
                                      radius};
                    answer.code = m_renderer.CapsuleOverlapTest(capsule, answer.result, CDParams{}, nullptr, 0);
                }
                else
                {
                    // The second field is the search radius, a quarter of the ray length.
                    const DistQuery query{
                        {origin[0], origin[1], origin[2]}, length / 4, {origin[0], origin[1], origin[2]}, 0};
                    DistQueryResult found;
                    // This query has a result type of its own. The fields that match are copied
                    // over so that same() can compare it too; the others keep equal defaults on
                    // both sides.
                    answer.code = m_renderer.DistanceQuery(query, found, CDParams{});
                    answer.result.distance = found.distance;
                    answer.result.entityId = uint32_t(found.entityId);
                    std::copy(found.point, found.point + 3, answer.result.point);
                }
                answer.result.cpuTime = 0.0;
                return answer;
            };
            for (int kind = 0; kind < 3; ++kind)
            {
                const Answer fast = ask(false, kind), reference = ask(true, kind);
                EXPECT_TRUE(same(fast, reference))
                    << "query " << i << " kind " << kind << ": " << fast.code << " " << fast.result.distance << " vs "
                    << reference.code << " " << reference.result.distance;
                hits += reference.code == 3;
            }
        }
    // Enough of the queries hit something for the comparison to mean much.
    EXPECT_GT(hits, 200);
}

// An unrotated entity's boxes are made and tested without the products of
// its rows. Rows with negative zeros off the diagonal are the same rotation
// but not bit for bit the identity's, so they take every product: rays and
// capsules must find the same answers under both, translations whole,
// fractional and large alike.
TEST_F(KEVVQueriesTest, IdentityRowsAnswerAsRowsWithNegativeZeros)
{
    std::mt19937 random(9106);
    std::uniform_real_distribution<float> coordinate(-0.25f * (1 << kNodeSdp), 1.25f * (1 << kNodeSdp)),
        unit(-1.0f, 1.0f);
    // Whole, fractional and large offsets. Near 1e7 a float can only hold whole units, so a
    // difference in the order of rounding would show there.
    const float translations[][3] = {{0, 0, 0}, {12345, -40000, 777}, {0.5f, -0.25f, 3.75f}, {-3e6f, 5e5f, 1e7f}};
    int hits = 0;
    for (const auto& t : translations)
        for (int i = 0; i < 300; ++i)
        {
            float origin[3], direction[3];
            for (int a = 0; a < 3; ++a)
            {
                // The offset is added to the origin as well, so that the queries stay near the
                // entity wherever it has been moved.
                origin[a] = coordinate(random) + t[a];
                direction[a] = unit(random);
            }
            if (i % 2 == 0) // down onto the plane
            {
                // Half of the queries start zero to four voxels above the plane and head down at a
                // slope of their own, so that enough of them hit.
                origin[1] = kPlaneY + t[1] + std::fabs(unit(random)) * 4 * kVoxel;
                direction[1] = -1.0f - std::fabs(direction[1]);
            }
            const float length = std::fabs(unit(random)) * float(2 << kNodeSdp);
            const auto ask = [&](float zero, bool capsule) {
                // -0.0f equals 0.0f in a comparison but differs in its sign bit, so the two
                // matrices describe one rotation and still differ bit for bit.
                const float m[16] = {1, zero, zero, 0, zero, 1, zero, 0, zero, zero, 1, 0, t[0], t[1], t[2], 1};
                m_entity->transform.SetMatrix(m);
                CDResult result;
                int code;
                if (capsule)
                {
                    CDCapsule query{{origin[0], origin[1], origin[2]},
                                    {direction[0], direction[1], direction[2]},
                                    length / 16,
                                    kVoxel * (0.5f + std::fabs(direction[0]))};
                    code = m_renderer.CapsuleOverlapTest(query, result, CDParams{}, nullptr, 0);
                }
                else
                {
                    CDRay ray{{origin[0], origin[1], origin[2]}, {direction[0], direction[1], direction[2]}, length};
                    code = m_renderer.RayCast(ray, result, CDParams{}, nullptr, 0);
                }
                return std::pair{code, result};
            };
            for (const bool capsule : {false, true})
            {
                const auto [code, result] = ask(0.0f, capsule);
                const auto [referenceCode, reference] = ask(-0.0f, capsule);
                // The codes must agree before the other fields mean anything, so a difference here
                // ends the test.
                ASSERT_EQ(code, referenceCode) << "query " << i << (capsule ? " capsule" : " ray");
                EXPECT_EQ(result.distance, reference.distance) << "query " << i;
                EXPECT_TRUE(std::equal(result.point, result.point + 3, reference.point)) << "query " << i;
                EXPECT_TRUE(std::equal(result.direction, result.direction + 3, reference.direction)) << "query " << i;
                hits += code == 3;
            }
        }
    // Enough of them hit for the comparison to mean much.
    EXPECT_GT(hits, 300);
}

TEST_F(KEVVQueriesTest, DistanceQueriesMatchTheNearestSolidSampleByBruteForce)
{
    // A terrain with holes: the plane's four quads each on their own quarter
    // of the TSegm (columns along z, rows along x), every seventh sample and
    // a block of 8 x 8 in the middle transparent.
    m_stream.ReleaseAllTimelines();
    std::vector<uint64_t> plane;
    for (uint32_t x : {0u, 32u})
        for (uint32_t z : {0u, 32u})
            plane.push_back(GElm(x, 10, z, 32, 32, 1, 1) | uint64_t{z | x << 6} << 32);
    m_state = AddState(0, 0, 0, kNodeSdp, plane);
    uint32_t* samples = Samples(m_state);
    for (int32_t i = 0; i < 64 * 64; i += 7)
        samples[i] = 0;
    for (int32_t row = 28; row < 36; ++row)
        for (int32_t column = 28; column < 36; ++column)
            samples[row * 64 + column] = 0;
    // Sample (row, column) covers x in row's voxel, z in column's, at y = kPlaneY.
    const auto bruteForce = [&](const float p[3], float radius) {
        double best = 1e300;
        for (int32_t row = 0; row < 64; ++row)
            for (int32_t column = 0; column < 64; ++column)
            {
                if (samples[row * 64 + column] == 0)
                    continue;
                const double dx = p[0] - std::clamp<double>(p[0], row * kVoxel, (row + 1) * kVoxel);
                const double dz = p[2] - std::clamp<double>(p[2], column * kVoxel, (column + 1) * kVoxel);
                const double dy = p[1] - kPlaneY;
                best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
        return best <= radius ? best : -1.0;
    };
    const float points[][4] = {
        {300000.0f, 400000.0f, 500000.0f, 1e6f}, // above the plane
        {32 * kVoxel, kPlaneY + 1000.0f, 32 * kVoxel, 1e6f}, // over the middle of the hole
        {33.5f * kVoxel, kPlaneY - 5000.0f, 30.2f * kVoxel, 1e6f}, // below it
        {-50000.0f, kPlaneY + 20000.0f, -30000.0f, 1e6f}, // beside the volume
        {300000.0f, 400000.0f, 500000.0f, 100000.0f}, // too far for its radius
    };
    for (const auto& p : points)
    {
        const DistQuery query{{p[0], p[1], p[2]}, p[3], {p[0], p[1], p[2]}, 0};
        DistQueryResult result;
        const int code = m_renderer.DistanceQuery(query, result, CDParams{});
        const double expected = bruteForce(p, p[3]);
        if (expected < 0.0)
        {
            EXPECT_FALSE(result.Found()) << p[0];
            EXPECT_EQ(code, 0);
            continue;
        }
        ASSERT_TRUE(result.Found()) << p[0];
        EXPECT_EQ(code, 3);
        // Half a unit of tolerance allows for float rounding in the query, as the reference is
        // computed in doubles.
        EXPECT_NEAR(result.distance, expected, 0.5) << p[0] << " " << p[2];
        const double dx = result.point[0] - p[0], dy = result.point[1] - p[1], dz = result.point[2] - p[2];
        // The returned point must lie at the returned distance from p. When two samples are
        // equally near either may be given, so the point is not compared with a fixed one.
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), result.distance, 0.5);
        EXPECT_EQ(result.entityId, m_entityId);
        EXPECT_EQ(result.node, m_root);
        EXPECT_FLOAT_EQ(result.nodeBox.edges.x, float(1 << kNodeSdp));
    }
}

} // namespace
} // namespace KERendVolume
