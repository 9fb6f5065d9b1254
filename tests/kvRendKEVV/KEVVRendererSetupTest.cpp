/*
 * Checks how the renderer takes its settings, binds sources and updates entities, and which
 * changes it marks for the clients. The tests bind a stream or a database range to a source,
 * create entities on it and read the records back; refusals show in the return value, the
 * untouched record and the captured log text. Two rules explain many of the numbers: a node SDP is
 * an mSDP level plus 13, and a setter dirties a mask when the new value differs from the stored
 * one in a way that matters to clients. The last two tests need no renderer object.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// Timelines of one state each at the given levels, cell (1, 2, 3).
void AddTimelines(_PrecompiledRAtomManag& stream, std::initializer_list<int8_t> levels)
{
    for (int8_t level : levels)
    {
        const int32_t t = stream.GetTimelineMan().AllocTimeline(1, 2, 3, level);
        // A failing ASSERT leaves just this helper, so the calling test would go on with fewer
        // timelines.
        ASSERT_GE(stream.GetTimelineMan().GetTimeline(t).InsertAndGet(0, 10), 0);
    }
}

class KEVVRendererSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_renderer.Init(&m_context);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
    }
    void TearDown() override
    {
        // The sources point at m_stream, and as the last member it is destroyed first, so the
        // renderer has to let go of its sources before the timelines are freed.
        m_renderer.RemoveAll();
        m_stream.ReleaseAllTimelines();
    }

    // An entity of a database source with node SDP range 9..15.
    Renderer::_Entity& BoundEntity()
    {
        const int32_t source = m_renderer.SourceMan().CreateSource();
        const int32_t range[2] = {-4, 2};
        AABB3i box;
        box.InitEmpty(true);
        m_renderer.SetDBSource(source, 1, nullptr, range, 0, box);
        return *m_renderer.GetLiveEntity(m_renderer.CreateEntity(source, -1));
    }

    _KEVVRendContext m_context;
    Renderer m_renderer;
    _PrecompiledRAtomManag m_stream{&CoderMan::Get()};
};

TEST_F(KEVVRendererSetupTest, CommonParamsRaiseTheRootHintsToTheLodDistance)
{
    kvtest::KvOutCapture out;
    const int32_t viewport[2] = {1920, 1080};
    const int32_t hints[2] = {17, 23};
    // The lower hint 17 is lifted to 18 while the upper one stays at 23. The log prints them as
    // mSDP levels: 18 - 13 = 5 and 23 - 13 = 10.
    m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, 1, 2);
    EXPECT_EQ(out.Text(), "Note: _KEVVRenderer: Final entity root node size mSDP range hint is 5..10\n");
    EXPECT_EQ(m_renderer.Params().rootHintMin, 18);
    EXPECT_EQ(m_renderer.Params().rootHintMax, 23);
    EXPECT_EQ(m_renderer.Params().shadowFactor, 4.0f);
    EXPECT_EQ(m_renderer.Params().paramsSet, 1);

    // A LOD distance past the top hint lifts both.
    m_renderer.SetCommonParams(8 << 23, 0.0f, viewport, hints, 1, 2);
    // 8 << 23 is 2 to the power 26, hence 26 for both hints in place of 17 and 23.
    EXPECT_EQ(m_renderer.Params().rootHintMin, 26);
    EXPECT_EQ(m_renderer.Params().rootHintMax, 26);

    // Indexed by grouping mode: width bits, then height bits.
    const int32_t widths[3][2] = {{32, 32}, {32, 16}, {16, 16}};
    for (int32_t mode = 0; mode < 3; ++mode)
    {
        m_renderer.SetRAGroupingMode(mode);
        EXPECT_EQ(m_renderer.Params().gelmWidthBits, widths[mode][0]) << mode;
        EXPECT_EQ(m_renderer.Params().gelmHeightBits, widths[mode][1]) << mode;
    }
}

TEST_F(KEVVRendererSetupTest, UpdateRenderFlagsKeepsModesSetBefore)
{
    // One mode is preset on each side, PBR in the renderer and grouping in the context, and a
    // preset 0 counts as set. Each side is resolved by itself, so the two end up different: PBR is
    // 1 in the renderer and 0 in the context, grouping 2 and 0.
    m_renderer.Params().pbrMode = 1;
    m_context.raGroupingMode = 0;
    kvtest::KvOutCapture out;
    m_renderer.UpdateRenderFlags(0, 2, false, true, nullptr);
    EXPECT_EQ(m_renderer.Params().pbrMode, 1);
    EXPECT_EQ(m_context.pbrMode, 0);
    EXPECT_EQ(m_context.raGroupingMode, 0);
    EXPECT_EQ(m_renderer.Params().raGroupingMode, 2);
    EXPECT_EQ(m_renderer.Params().gelmWidthBits, 16);
    EXPECT_EQ(out.Text(), "_KEVVRenderer::UpdateRenderFlags: Setting rv PBR mode to 0\n"
                          "_KEVVRenderer::UpdateRenderFlags: RA grouping mode in rv was already set to 0 (probably via "
                          "CLI) - ignoring incoming value 2\n"
                          "_KEVVRenderer::UpdateRenderFlags: PBR mode was already set int kevv_rend to 1 (probably via "
                          "CLI) - ignoring incoming value 0\n"
                          "_KEVVRenderer::UpdateRenderFlags: Setting RA grouping mode in kevv_rend to 2\n");
    out.Clear();
    // By now both sides have both modes, so the incoming 3 and 1 are ignored; with the last flag
    // false this happens without the messages of the first call.
    m_renderer.UpdateRenderFlags(3, 1, false, false, "x: ");
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(m_context.pbrMode, 0);
}

TEST_F(KEVVRendererSetupTest, SetSourceCopiesTheStreamAndCompletesItsHierarchy)
{
    AddTimelines(m_stream, {-2, 0});
    const int32_t source = m_renderer.SourceMan().CreateSource();
    kvtest::KvOutCapture out;
    // A parent's cell is the child's halved. From (1, 2, 3) at level -2 the missing parents are
    // (0, 1, 1) at -1 and (0, 0, 0) at 0, 1, 2 and 3. From (1, 2, 3) at level 0 it is (0, 1, 1) at
    // 1, whose own parent at 2 is already counted. That makes the 6 added timelines.
    ASSERT_EQ(m_renderer.SetSource(source, &m_stream, 7, 3, 1), 0);
    EXPECT_EQ(out.Text(), "Source 0 time range is (0,10)\n"
                          "Filling gaps in RAtom hierarchies:\n"
                          "_KEVVRenderer::SetSource: Completed RAtom hierarchy by adding 6 RAtom timelines.\n");
    const Renderer::_Source* record = m_renderer.GetSource(source);
    EXPECT_EQ(record->inStream, &m_stream);
    EXPECT_EQ(record->inStreamIdx, 7);
    EXPECT_EQ(record->releaseStreamData, 1);
    EXPECT_EQ(record->streamInfo.minLevel, -2);
    EXPECT_EQ(record->streamInfo.maxLevel, 3);
    EXPECT_EQ(m_stream.GetTimelineMan().FindTimeline(0, 0, 0, 3) >= 0, true);
}

TEST_F(KEVVRendererSetupTest, SetSourceRefusesRangesThatCannotBeShiftCounts)
{
    struct Case
    {
        const char* name;
        std::initializer_list<int8_t> levels;
        int32_t completeTo;
        bool taken;
    };
    // Accepted levels run from -7 to 17, which are node SDPs 6 to 30, and 1 << 30 is the largest
    // power of two that fits a signed 32-bit integer. The level to complete to is held to the same
    // limit: a stream at level 10 is refused when asked to reach 18. A stream with no timelines
    // has no range and fails with the same message.
    const Case cases[] = {
        {"lowest", {-7, 0}, 0, true},
        {"highest", {17}, 17, true},
        {"below", {-8, 0}, 0, false},
        {"above", {18}, 18, false},
        {"completed above", {10}, 18, false},
        {"no timelines", {}, 0, false},
    };
    for (const Case& c : cases)
    {
        _PrecompiledRAtomManag stream(&CoderMan::Get());
        AddTimelines(stream, c.levels);
        const int32_t source = m_renderer.SourceMan().CreateSource();
        kvtest::KvOutCapture out;
        EXPECT_EQ(m_renderer.SetSource(source, &stream, 1, c.completeTo, 0), c.taken ? 0 : -1) << c.name;
        // A refused source keeps a null inStream and so never points into a stream it did not
        // take.
        EXPECT_EQ(m_renderer.GetSource(source)->inStream, c.taken ? &stream : nullptr) << c.name;
        EXPECT_EQ(out.Text().find("Error: _KEVVRenderer::SetSource: RAST mSDP range (") != std::string::npos,
                  !c.taken)
            << c.name;
        // The stream lives for one pass of the loop, so the source that points at it has to go
        // first.
        m_renderer.RemoveSource(source);
        stream.ReleaseAllTimelines();
    }
}

TEST_F(KEVVRendererSetupTest, SetSourceRefusesABoxTheTopLevelCannotCover)
{
    // Level 0 cells are 1 m: eight of them hold the box, nine do not.
    for (const int32_t far : {7, 8})
    {
        _PrecompiledRAtomManag stream(&CoderMan::Get());
        // Two occupied cells span the box along x: 0 to 7 is eight cells wide, 0 to 8 is nine.
        // Completing to level 0 adds no coarser level that could cover the nine in fewer cells.
        for (const int32_t x : {0, far})
        {
            const int32_t t = stream.GetTimelineMan().AllocTimeline(x, 0, 0, 0);
            ASSERT_GE(stream.GetTimelineMan().GetTimeline(t).InsertAndGet(0, 10), 0);
        }
        const int32_t source = m_renderer.SourceMan().CreateSource();
        kvtest::KvOutCapture out;
        EXPECT_EQ(m_renderer.SetSource(source, &stream, 1, 0, 0), far == 7 ? 0 : -1) << far;
        EXPECT_EQ(out.Text().find("Error: _KEVVRenderer::SetSource: The top RAST level of the stream covers its box in "
                                  "more than 8 cells for source_id == ") != std::string::npos,
                  far == 8);
        EXPECT_EQ(m_renderer.GetSource(source)->inStream, far == 7 ? &stream : nullptr);
        m_renderer.RemoveSource(source);
        stream.ReleaseAllTimelines();
    }
}

TEST_F(KEVVRendererSetupTest, InvalidSourceIdsAreReported)
{
    kvtest::KvOutCapture out;
    EXPECT_EQ(m_renderer.SetSource(3, &m_stream, 0, 0, 0), -1);
    const int32_t range[2] = {0, 1};
    AABB3i box;
    box.InitEmpty(true);
    m_renderer.SetDBSource(-1, 0, nullptr, range, 0, box);
    m_renderer.SetOutStream(9, 0, 0);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetSource: Invalid source_i == 3!\n"
                          "Error: _KEVVRenderer::SetSource: Invalid source_i == -1!\n"
                          "Error: _KEVVRenderer::SetOutStream: Invalid source_id == 9!\n");
    out.Clear();
    const int32_t source = m_renderer.SourceMan().CreateSource();
    m_renderer.SetOutStream(source, 1000, 0);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetOutStream: Invalid kevv_coder_idx == 1000 (was it freed for some "
                          "reason?)!\n");
    // The index is recorded although the lookup failed, so a stored outStreamIdx does not prove
    // that a coder exists.
    EXPECT_EQ(m_renderer.GetSource(source)->outStreamIdx, 1000);
    out.Clear();
    m_renderer.UpdateEntity(4, 0, nullptr, nullptr, 0, 0, -1, false);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::UpdateEntity: Invalid entity_id == 4\n");
}

TEST_F(KEVVRendererSetupTest, DatabaseSourceAndUpdateEntity)
{
    const int32_t source = m_renderer.SourceMan().CreateSource();
    const int32_t range[2] = {-4, 2};
    AABB3i box;
    box.InitEmpty(true);
    m_renderer.SetDBSource(source, 3, nullptr, range, 1, box);
    EXPECT_EQ(m_renderer.FindSharedSource(), source);
    const int32_t entity = m_renderer.CreateEntity(source, -1);
    Renderer::_Entity* e = m_renderer.GetLiveEntity(entity);
    // Index 0 holds the upper end and index 1 the lower: 2 + 13 = 15 and -4 + 13 = 9.
    EXPECT_EQ(e->nodeSdpRange[0], 15);
    EXPECT_EQ(e->nodeSdpRange[1], 9);

    uint8_t desc[32] = {2, 20, 0, 0x7E};
    const int32_t placement[4] = {1, 2, 3, 0x00FF0005};
    e->transformDirtyMask = 0;
    e->propsDirtyMask = 0;
    kvtest::KvOutCapture out;
    // The -1 asks for the descriptor's LOD index: 0x7E is 126, and as a signed 7-bit number 126 -
    // 128 = -2. The new range takes its upper end 20 from descriptor byte 1 and its lower end 11
    // from the call. The low half of the fourth placement value, 0x0005, becomes the collection
    // index.
    m_renderer.UpdateEntity(entity, 12, placement, desc, -1, 11, 19, true);
    EXPECT_EQ(e->transform.id, 12);
    EXPECT_EQ(e->transform.kind, kvTransformMatrix);
    EXPECT_EQ(e->transformDirtyMask, ~uint64_t{0});
    EXPECT_EQ(e->propsDirtyMask, ~uint64_t{0});
    EXPECT_EQ(e->nodeSdpRange[0], 20);
    EXPECT_EQ(e->nodeSdpRange[1], 11);
    // The descriptor's default: the low 7 bits of 0x7E, signed.
    EXPECT_EQ(e->termDataLODIndex, -2);
    EXPECT_EQ(e->GetCollectionIdx(), 5);
    EXPECT_EQ(e->rootNodeSdp, 19);
    EXPECT_NE(out.Text().find("_KEVVRenderer::UpdateEntity: Entity id=0 Source id=0 NodeSdpRange=11,20 "
                              "TermDataLODIndex=-2 \n"),
              std::string::npos);

    // The same update again changes nothing the clients receive.
    e->transformDirtyMask = 0;
    e->propsDirtyMask = 0;
    m_renderer.UpdateEntity(entity, 12, placement, desc, -1, 11, 19, false);
    EXPECT_EQ(e->transformDirtyMask, 0u);
    EXPECT_EQ(e->propsDirtyMask, 0u);
}

TEST_F(KEVVRendererSetupTest, SettersMarkOnlyRealChanges)
{
    Renderer::_Entity& e = BoundEntity();
    struct Case
    {
        const char* name;
        void (*apply)(Renderer::_Entity&);
        bool marks;
    };
    // The cases run in this order on one entity, so each compares with what the earlier ones
    // stored. 0.52 is too close to 0.50 to be worth an update, while 0.57 is not. NaN is unequal
    // even to itself, so setting it again marks again. A changed collection index marks nothing by
    // itself.
    const Case cases[] = {
        {"tint same", [](auto& x) { Renderer::SetColorTint(x, 255); }, false},
        {"tint", [](auto& x) { Renderer::SetColorTint(x, 7); }, true},
        {"visible same", [](auto& x) { Renderer::SetVisible(x, true); }, false},
        {"hidden", [](auto& x) { Renderer::SetVisible(x, false); }, true},
        {"static", [](auto& x) { Renderer::SetStatic(x, true); }, true},
        {"prediction 0.50", [](auto& x) { Renderer::SetPredictionCf(x, 0.50f); }, true},
        {"prediction 0.52", [](auto& x) { Renderer::SetPredictionCf(x, 0.52f); }, false},
        {"prediction 0.57", [](auto& x) { Renderer::SetPredictionCf(x, 0.57f); }, true},
        {"detail same", [](auto& x) { Renderer::SetDetailDelta(x, 0.0f); }, false},
        {"detail NaN", [](auto& x) { Renderer::SetDetailDelta(x, std::nanf("")); }, true},
        {"detail NaN again", [](auto& x) { Renderer::SetDetailDelta(x, std::nanf("")); }, true},
        {"collection", [](auto& x) { Renderer::SetCollectionIdx(x, 4); }, false},
        {"LOD index", [](auto& x) { Renderer::SetTermDataLODIndex(x, 2); }, true},
    };
    for (const Case& c : cases)
    {
        // Reset before each case, or an earlier mark would hide a setter that fails to mark.
        e.propsDirtyMask = 0;
        c.apply(e);
        EXPECT_EQ(e.propsDirtyMask != 0, c.marks) << c.name;
    }
    EXPECT_EQ(e.predictionCf, 0.57f);
    EXPECT_EQ(e.renderFlags, Renderer::kRenderStatic | Renderer::kRenderLocallyVisible | Renderer::kRenderExtrapolate);

    e.rootPositioned = 1;
    // Passing the range the entity already has, lower end first, leaves the root positioned; a new
    // lower end clears rootPositioned.
    Renderer::SetNodeSdpRange(e, 9, 15);
    EXPECT_EQ(e.rootPositioned, 1);
    Renderer::SetNodeSdpRange(e, 10, 15);
    EXPECT_EQ(e.rootPositioned, 0);
}

TEST_F(KEVVRendererSetupTest, TransformMatrixCompare)
{
    Renderer::_Entity& e = BoundEntity();
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    e.transformDirtyMask = 0;
    // With the last argument false the matrix is stored without marking. The update after it
    // carries the same id and the same values, so it marks nothing either.
    Renderer::SetTransformMatrix(e, 3, m, false);
    EXPECT_EQ(e.transformDirtyMask, 0u);
    EXPECT_EQ(e.transform.matrix[12], 5.0f);
    Renderer::UpdateTransformMatrix(e, 3, m);
    EXPECT_EQ(e.transformDirtyMask, 0u);
    // No id: always stored and marked.
    Renderer::UpdateTransformMatrix(e, -1, m);
    EXPECT_EQ(e.transformDirtyMask, ~uint64_t{0});
    e.transformDirtyMask = 0;
    m[0] = std::numeric_limits<float>::quiet_NaN();
    Renderer::SetTransformMatrix(e, -1, m, true);
    Renderer::SetTransformMatrix(e, -1, m, true);
    EXPECT_EQ(e.transformDirtyMask, ~uint64_t{0});

    KvTransform t;
    t.SetIdentity();
    t.id = 9;
    e.transformDirtyMask = 0;
    Renderer::SetTransform(e, t, true);
    EXPECT_EQ(e.transformDirtyMask, ~uint64_t{0});
    e.transformDirtyMask = 0;
    Renderer::SetTransform(e, t, true);
    EXPECT_EQ(e.transformDirtyMask, 0u);
    EXPECT_EQ(e.transform.id, 9);
}

TEST(KEVVRendererOccluderTest, LightOccluderFromBox)
{
    const LightOccluderParams params;
    // No side of a cube is the longest, so the direction falls back to z and the length to a small
    // positive value. The radius is half a side times 1.5: 4096 * 1.5 = 6144.
    const LightOccluder cube = Renderer::LightOccluderFromBox(params, {0, 0, 0, 8192, 8192, 8192});
    EXPECT_EQ(cube.direction[2], 1.0f);
    EXPECT_EQ(cube.length, 409.0f);
    EXPECT_EQ(cube.radius, 4096 * 1.5f);

    // The box is 24576 long in y and 8192 wide. The axis follows y and stops half a width short of
    // each end: its length is 24576 - 8192 = 16384, and it runs from 12288 - 8192 = 4096 to 20480,
    // centred in x at 4096.
    const LightOccluder tall = Renderer::LightOccluderFromBox(params, {0, 0, 0, 8192, 3 * 8192, 8192});
    EXPECT_EQ(tall.direction[1], 1.0f);
    EXPECT_EQ(tall.direction[0], 0.0f);
    EXPECT_EQ(tall.radius, 1.5f * 4096);
    EXPECT_EQ(tall.length, 2 * 8192.0f);
    EXPECT_EQ(tall.start[0], 4096.0f);
    EXPECT_EQ(tall.start[1], 12288.0f - 8192.0f);
}

TEST(KEVVRenderParamTest, TimingKinds)
{
    KEVVRenderParam p;
    p.Reset();
    // After Reset no timing kind is chosen, so both setters are ignored and the values stay at -1.
    p.SetDouble(2.0);
    p.SetUInt64(5);
    EXPECT_EQ(p.currentSeconds, -1.0);
    EXPECT_EQ(p.current, -1);
    p.InitMilliseconds(3);
    EXPECT_EQ(p.kind, 2);
    // Milliseconds are stored times 1000, while InitFrames below stores its 4 unscaled.
    EXPECT_EQ(p.start, 3000);
    p.SetUInt64(5);
    EXPECT_EQ(p.current, 5);
    p.InitSeconds(1.5);
    // Switching to seconds has put the integer start back from 3000 to -1, and SetDouble now takes
    // effect.
    p.SetDouble(2.0);
    EXPECT_EQ(p.currentSeconds, 2.0);
    EXPECT_EQ(p.start, -1);
    p.InitFrames(4);
    EXPECT_EQ(p.start, 4);
    p.Pause();
    EXPECT_EQ(p.flags & 1, 1);
    p.Resume();
    EXPECT_EQ(p.flags & 1, 0);
}
} // namespace
} // namespace KERendVolume
