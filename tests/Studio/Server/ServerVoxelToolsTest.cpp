// The server's voxel tools on the common collection of a voxel scene made
// without a program: what they write voxel by voxel, what they log, and
// the arguments they refuse.

#include "Studio/Server/ServerVoxelTools.h"

#include "Database/VLod.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/LayerDigest.h"
#include "Support/LoggerFixture.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::studio::FirstScene;
using Pen = _KvVPlotterHead::Pen;

// Keeps the boxes that the tools draw through the renderer's debug drawing.
class BoxRecorder final : public KERendVolume::KEVVDebugDrawSink
{
public:
    // The arguments of one DrawBoxI call. The colour is copied out of the caller's array, so a
    // record stays valid after the call returns.
    struct Box
    {
        AABB3i box;
        std::array<float, 4> colour;
        float width;
        int32_t lifetime;
    };
    // The list belongs to the caller and must outlive the recorder, because the renderer owns the
    // recorder and may be asked to draw until another sink replaces it.
    explicit BoxRecorder(std::vector<Box>& boxes) : m_boxes(boxes) {}
    void DrawBoxI(const AABB3i& box, const float colour[4], float width, int32_t lifetime) override
    {
        m_boxes.push_back({box, {colour[0], colour[1], colour[2], colour[3]}, width, lifetime});
    }

private:
    std::vector<Box>& m_boxes;
};

// Gives each test a fresh voxel scene with an empty common collection, plus readers that take
// plain voxel numbers. The renderer is a process-wide object, so whatever a test changes in it
// (entity, source, server flag, debug sink) is undone in TearDown.
class ServerVoxelToolsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        voxels.emplace(false, false);
        voxels->ClearCollection(0);
        // Level0 and the readers built on it use head 0 without a check, so the set-up stops here
        // when there is none.
        ASSERT_NE(voxels->GetPlotterHeads().Get(0), nullptr);
    }
    void TearDown() override
    {
        // The id stays -1 in tests that never call TrackCommonEntity, and then there is nothing to
        // remove.
        if (m_entityId >= 0)
        {
            // The entity was created on the source, so it is removed before the source is.
            KERendVolume::_KEVVRenderer::Get().RemoveEntity(m_entityId);
            KERendVolume::_KEVVRenderer::Get().RemoveSource(m_sourceId);
        }
        // One test turns this flag on; left set, it would carry over into later tests through the
        // shared renderer.
        KERendVolume::_KEVVRenderer::Get().Streaming().isServerRenderer = 0;
        // Replaces a BoxRecorder that may still be installed. It refers to the fixture's boxes, so
        // it must be gone before the fixture is destroyed.
        KERendVolume::_KEVVRenderer::Get().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
        // The scene is destroyed before the object world is torn down, the same order a test uses
        // when it starts over with a new scene.
        voxels.reset();
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    // Looked up anew on each call and not kept, since a test may replace the scene, which would
    // leave a stored reference dangling.
    Pen& Level0() { return voxels->GetPlotterHeads().Get(0)->levelCaches[0]; }
    // The voxel's N16 code (0 where none), read at level 0 in its (x, z, y) form.
    uint16_t Normal(int32_t x, int32_t y, int32_t z)
    {
        // Voxel numbers become pen coordinates by this shift, and y and z change places for the
        // N16 layer. With a shift of 2, voxel (1, 2, 3) is read at {4, 12, 8}.
        const int32_t s = Level0().VoxelShift();
        const ke::database::VoxelAttr16Ref ref =
            Level0().Lod(Pen::kNormal16Slot)->GetVoxelAttr16Ref({x << s, z << s, y << s});
        // A null value means the layer has no voxel there; it is reported as 0, so a test can
        // check for emptiness with a plain comparison.
        return ref.value ? *ref.value : uint16_t{0};
    }
    // Reads the C32 layer, which keeps the (x, y, z) order, unlike the normals. The second
    // argument is the answer for a missing voxel, so 0 stands for empty throughout these tests.
    uint32_t Colour(int32_t x, int32_t y, int32_t z)
    {
        const int32_t s = Level0().VoxelShift();
        return Level0().Lod(Pen::kColor32Slot)->GetVoxelAttr32({x << s, y << s, z << s}, 0);
    }

    void RecordBoxes()
    {
        // The renderer takes ownership of the recorder while the list stays in the fixture, where
        // the test can read it without reaching into the sink.
        KERendVolume::_KEVVRenderer::Get().SetDebugDrawSink(std::make_unique<BoxRecorder>(boxes));
    }
    // The one box drawn since RecordBoxes: the region, the colour, width 1
    // and five minutes.
    void ExpectOneRegionBox(const AABB3i& region, const std::array<float, 4>& colour)
    {
        // A failed ASSERT leaves this helper at once, so front() is never called on an empty list.
        // The calling test itself carries on.
        ASSERT_EQ(boxes.size(), 1u);
        const BoxRecorder::Box& drawn = boxes.front();
        EXPECT_EQ(drawn.box.minX, region.minX);
        EXPECT_EQ(drawn.box.minY, region.minY);
        EXPECT_EQ(drawn.box.minZ, region.minZ);
        EXPECT_EQ(drawn.box.maxX, region.maxX);
        EXPECT_EQ(drawn.box.maxY, region.maxY);
        EXPECT_EQ(drawn.box.maxZ, region.maxZ);
        EXPECT_EQ(drawn.colour, colour);
        EXPECT_EQ(drawn.width, 1.0f);
        // In milliseconds: 5 * 60 * 1000 = 300000.
        EXPECT_EQ(drawn.lifetime, 300000);
        // Emptied so that a later call counts just the boxes drawn after this one.
        boxes.clear();
    }

    // An entity of the common collection in the renderer, with no data box
    // yet: an invalidation of the collection grows it over its region.
    void TrackCommonEntity()
    {
        KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
        // The source and entity are made on the first call; later calls in the same test merely
        // put the data box back to empty.
        if (m_entityId < 0)
        {
            m_sourceId = renderer.SourceMan().CreateSource();
            KERendVolume::_KEVVRenderer::_Source* source = renderer.GetSource(m_sourceId);
            source->streamInfo.minLevel = 1;
            source->streamInfo.maxLevel = 5;
            source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
            // Ties the source to collection 0, the one the tools write, so that their
            // invalidations reach this entity.
            source->dbCollectionIdx = 0;
            m_entityId = renderer.CreateEntity(m_sourceId, -1);
            ASSERT_GE(m_entityId, 0);
        }
        // The smallest corner is set to the largest int and the largest corner to the smallest, so
        // growing the box over a region gives exactly that region: min(INT_MAX, 0) is 0 and
        // max(INT_MIN, 96) is 96.
        KERendVolume::_KEVVRenderer::SetDBAABB(*renderer.GetLiveEntity(m_entityId),
                                               {INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN, INT_MIN});
    }
    // The entity's data box runs from the origin to past the last voxel.
    void ExpectEntityGrownTo(const std::array<int32_t, 3>& last)
    {
        AABB3i grown;
        // The box sits inside the raw entity description, 8 elements in. Copying its bytes avoids
        // relying on the alignment of that address.
        std::memcpy(&grown, KERendVolume::_KEVVRenderer::Get().GetLiveEntity(m_entityId)->entityDesc + 8,
                    sizeof(grown));
        const int32_t s = Level0().VoxelShift();
        EXPECT_EQ(grown.minX, 0);
        EXPECT_EQ(grown.minY, 0);
        EXPECT_EQ(grown.minZ, 0);
        // The upper corner is exclusive and in pen coordinates. With a last voxel of 2 and a shift
        // of 2 it is (2 + 1) << 2 = 12.
        EXPECT_EQ(grown.maxX, (last[0] + 1) << s);
        EXPECT_EQ(grown.maxY, (last[1] + 1) << s);
        EXPECT_EQ(grown.maxZ, (last[2] + 1) << s);
    }

    std::optional<FirstScene> voxels;
    std::vector<BoxRecorder::Box> boxes;
    int32_t m_sourceId = -1;
    int32_t m_entityId = -1;
};

TEST_F(ServerVoxelToolsTest, MakeVoxelSceneWritesBandsOfColourAndNormal)
{
    // The counts are passed as z, y, x and then the band height: 4 layers of 2 rows of 3 voxels,
    // in bands 2 layers thick. Layers 0 and 1 form the first band, 2 and 3 the second.
    ke::studio::MakeVoxelScene(&*voxels, 4, 2, 3, 2);
    EXPECT_TRUE(Logged("Server::MakeVoxelScene started"));
    EXPECT_TRUE(Logged("Server::MakeVoxelScene:  generating ...."));
    EXPECT_TRUE(Logged("Server::MakeVoxelScene:  filtering ...."));
    EXPECT_TRUE(Logged("Server::MakeVoxelScene finished"));
    // One sample from each band serves as the reference for the whole block, so the test does not
    // depend on the exact colour numbers.
    const uint32_t green = Colour(0, 0, 0), yellow = Colour(0, 0, 2);
    EXPECT_NE(green, 0u);
    EXPECT_NE(yellow, 0u);
    EXPECT_NE(green, yellow);
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
            {
                SCOPED_TRACE(testing::Message() << x << ' ' << y << ' ' << z);
                EXPECT_EQ(Normal(x, y, z), z < 2 ? 49216 : 16448);
                EXPECT_EQ(Colour(x, y, z), z < 2 ? green : yellow);
            }
    // Steps one voxel past the block along x, then y, then z, whose last voxels are 2, 1 and 3.
    EXPECT_EQ(Normal(3, 0, 0), 0) << "nothing past the block";
    EXPECT_EQ(Normal(0, 2, 0), 0);
    EXPECT_EQ(Normal(0, 0, 4), 0);
}

// Every layer and level of the common collection after blocks whose sides
// end inside BTs, some deep enough to bury BTs and with bands that cut
// them, against the digests the voxel-by-voxel fill gave.
TEST_F(ServerVoxelToolsTest, MakeVoxelSceneKeepsTheLayersOfTheVoxelByVoxelFill)
{
    // The first four fields are in the argument order of MakeVoxelScene.
    struct Block
    {
        int64_t z, y, x, pattern;
        uint64_t digest;
    };
    for (const Block& block : {Block{37, 19, 45, 3, 11940200536465282348ull}, Block{16, 8, 24, 8, 330769817442489400ull},
                               Block{5, 70, 9, 1, 11230401657956084093ull}, Block{33, 30, 40, 8, 3397473460101218449ull},
                               Block{41, 30, 40, 5, 3930013555426393103ull}})
    {
        // Each block needs a new scene and a new object world, or the digest would also cover what
        // the block before it left behind.
        voxels.reset();
        QvObjWorld::TearDown();
        voxels.emplace(false, false);
        voxels->ClearCollection(0);
        ke::studio::MakeVoxelScene(&*voxels, block.z, block.y, block.x, block.pattern);
        EXPECT_EQ(ke::test::LayerDigest(*voxels->GetCollectionLayerManager(0)), block.digest)
            << block.z << ' ' << block.y << ' ' << block.x << ' ' << block.pattern;
    }
}

TEST_F(ServerVoxelToolsTest, MakeVoxelSceneRefusesAPatternBelowOneAndWritesNothingForNoCounts)
{
    // Zero and a negative number are both tried, as the limit is "below one" and not just "not
    // zero".
    for (int64_t pattern : {0, -3})
    {
        EXPECT_THROW(ke::studio::MakeVoxelScene(&*voxels, 4, 2, 3, pattern), std::invalid_argument) << pattern;
        EXPECT_EQ(Normal(0, 0, 0), 0) << pattern;
    }
    // A count whose last voxel has no int32 coordinate at the pen's level.
    const int64_t most = (int64_t{INT32_MAX} >> Level0().VoxelShift()) + 1;
    // Returns the text of the refusal, or a phrase that matches no expected message, so that a
    // call which is let through shows up as a readable mismatch.
    const auto refusal = [&](const std::array<int64_t, 3>& counts) -> std::string {
        try
        {
            // The counts are held here as x, y, z and turned round for the call, which takes z
            // first.
            ke::studio::MakeVoxelScene(&*voxels, counts[2], counts[1], counts[0], 1);
        }
        catch (const std::invalid_argument& refused)
        {
            return refused.what();
        }
        return "not refused";
    };
    // With a shift of 2, most is 536870911 + 1 = 536870912: the last voxel, 536870911, lands at
    // 2147483644 and still fits an int32, while one more would not. The x case is exactly one over
    // the limit; the other two are far over, up to the largest int64.
    for (const auto& [counts, axis] : {std::pair{std::array<int64_t, 3>{most + 1, 2, 4}, "maxX"},
                                       std::pair{std::array<int64_t, 3>{3, int64_t{1} << 40, 4}, "maxY"},
                                       std::pair{std::array<int64_t, 3>{3, 2, INT64_MAX}, "maxZ"}})
    {
        // The fourth letter of the axis name picks the count that must be quoted: for "maxY" it is
        // 'Y' - 'X' = 1, so counts[1].
        EXPECT_EQ(refusal(counts), std::string("MakeVoxelScene: ") + axis + " must be at most " + std::to_string(most) +
                                       ", past which voxels have no coordinate, not " + std::to_string(counts[axis[3] - 'X']));
        EXPECT_EQ(Level0().Lod(Pen::kColor32Slot)->GetBtCount(), 0u);
    }
    // Rows past the 2^20 cells of two voxels each that the C32 layer holds
    // along y (and the N16 layer, which stores y as its z): painted, they
    // would cost a write per volume cell and keep nothing.
    EXPECT_THROW(ke::studio::MakeVoxelScene(&*voxels, 1, (int64_t{1} << 21) + 1, 1, 1), std::invalid_argument);
    EXPECT_EQ(Level0().Lod(Pen::kVolumeSlot)->GetBtCount(), 0u);
    // This has to be asked before the loop below, because the empty blocks there are accepted and
    // run to their finished line.
    EXPECT_FALSE(Logged("Server::MakeVoxelScene started")) << "refused before it starts";
    // Here the counts are in call order, z, y, x. Each entry has one axis that is zero or negative
    // and two that are valid.
    for (const auto& counts : {std::array<int64_t, 3>{0, 2, 3}, {4, -1, 3}, {4, 2, 0}})
    {
        ke::studio::MakeVoxelScene(&*voxels, counts[0], counts[1], counts[2], 1);
        EXPECT_EQ(Level0().Lod(Pen::kNormal16Slot)->GetBtCount(), 0u);
        EXPECT_EQ(Level0().Lod(Pen::kColor32Slot)->GetBtCount(), 0u);
    }
    // An empty block is a normal run and not an error, so all three calls log that they finished.
    EXPECT_EQ(CountLogged("Server::MakeVoxelScene finished"), 3u);
}

TEST_F(ServerVoxelToolsTest, TheTestScenesWriteTheirShapes)
{
    ke::studio::GenTestVoxelScene3(&*voxels);
    EXPECT_TRUE(Logged("Server::GenTestVoxelScene3 START"));
    EXPECT_TRUE(Logged("Server::GenTestVoxelScene3:  filtering and color compression ...."));
    EXPECT_TRUE(Logged("Server::GenTestVoxelScene3 END"));
    // The scan goes one voxel beyond the 16 by 8 by 8 box on all sides, so matter written just
    // outside it would raise the count too.
    int64_t shell = 0;
    for (int32_t z = -1; z <= 8; ++z)
        for (int32_t y = -1; y <= 8; ++y)
            for (int32_t x = -1; x <= 16; ++x)
                shell += Colour(x, y, z) != 0;
    // The full box has 16 * 8 * 8 = 1024 voxels and its hollow inside 14 * 6 * 6 = 504, which
    // leaves a shell of 520.
    EXPECT_EQ(shell, 520);
    EXPECT_EQ(Colour(5, 3, 3), 0u) << "hollow";
    EXPECT_GT(Level0().Lod(3)->GetBtCount(), 0u) << "the colours were compressed into rend/color4";

    ke::studio::GenTestVoxelScene2(&*voxels);
    // Sixteen lines agree with a single row of 4 by 4 voxels, x and z each running from 0 to 3.
    EXPECT_EQ(CountLogged("posi=["), 16u);
    // Positions are logged in pen coordinates, so a step of one voxel shows as 1 shifted by the
    // voxel shift.
    EXPECT_TRUE(Logged("posi=[0, " + std::to_string(1 << Level0().VoxelShift()) + ", 0]"));
    // Diagonal neighbours share a colour and side neighbours do not, as on a chessboard.
    EXPECT_EQ(Colour(0, 0, 0), Colour(1, 1, 0));
    EXPECT_NE(Colour(0, 0, 0), Colour(1, 0, 0));
    EXPECT_EQ(Normal(2, 1, 3), 16511);
    EXPECT_EQ(Normal(2, 2, 3), 0) << "only the middle row has normals";
}

// Against a plain reference of the staircase: every voxel of the front
// layer (all seen) has its colour; in a middle layer only the voxels with
// an empty neighbour stay. The renderer is told about the whole staircase.
TEST_F(ServerVoxelToolsTest, TheStaircaseHasItsShapeAndColoursAndNoHiddenVoxels)
{
    using ke::studio::IsStaircaseTop;
    using ke::studio::kStaircaseRows;
    using ke::studio::kStaircaseStep;
    // The entity must be known to the renderer before the generator runs, since its box grows
    // through the invalidation made during that run.
    TrackCommonEntity();
    ke::studio::GenTestVoxelScene(&*voxels);
    ExpectEntityGrownTo({kStaircaseStep * kStaircaseRows - 1, kStaircaseRows - 1, kStaircaseRows - 1});
    for (const char* line : {"Server::GenTestVoxelScene START", "Server::GenTestVoxelScene:  generating ....",
                             "Server::GenTestVoxelScene:  filtering ....", "Server::GenTestVoxelScene END"})
        EXPECT_TRUE(Logged(line)) << line;
    const uint32_t green = Colour(0, 0, 0);
    const uint32_t yellow = Colour(0, kStaircaseRows - 1, 0);
    ASSERT_NE(green, 0u);
    ASSERT_NE(yellow, 0u);
    ASSERT_NE(green, yellow);
    // The reference shape: row y is kStaircaseStep * (y + 1) voxels long in every layer, so row 0
    // is the shortest and the last row the longest. Coordinates outside the block are allowed and
    // count as empty.
    const auto inside = [](int32_t x, int32_t y, int32_t z) {
        return x >= 0 && y >= 0 && z >= 0 && y < kStaircaseRows && z < kStaircaseRows && x < kStaircaseStep * (y + 1);
    };
    // In layer 0 the neighbour at z - 1 is always outside, so every voxel of the shape counts as
    // seen. Layer 64 has matter on both sides and shows whether hidden voxels were removed.
    for (const int32_t z : {0, 64})
    {
        int64_t wrong = 0;
        int64_t count = 0;
        int64_t expected = 0;
        // The scan includes a margin of one voxel, which catches colour written outside the shape.
        for (int32_t y = -1; y <= kStaircaseRows; ++y)
            for (int32_t x = -1; x <= kStaircaseStep * kStaircaseRows; ++x)
            {
                const bool seen = inside(x, y, z) && !(inside(x - 1, y, z) && inside(x + 1, y, z) &&
                                                       inside(x, y - 1, z) && inside(x, y + 1, z) &&
                                                       inside(x, y, z - 1) && inside(x, y, z + 1));
                const uint32_t colour = Colour(x, y, z);
                count += colour != 0;
                expected += seen;
                // Hidden and outside voxels are both expected to be 0, so a buried voxel that kept
                // its colour is counted as wrong. Adding up the mistakes gives one failure per
                // layer instead of thousands.
                wrong += colour != (seen ? (IsStaircaseTop(x, y) ? yellow : green) : 0u);
            }
        EXPECT_EQ(wrong, 0) << "layer " << z;
        EXPECT_EQ(count, expected) << "layer " << z;
    }
}

// The generators hand their region to the renderer (the staircase's is
// checked with its shape above).
TEST_F(ServerVoxelToolsTest, TheGeneratorsInvalidateTheirRegionInTheRenderer)
{
    // The run field is a plain function pointer, so a generator that needs arguments is wrapped in
    // a lambda without captures. The last field is the final voxel as x, y, z, which turns
    // MakeVoxelScene's 4, 2, 3 into {2, 1, 3}.
    struct Generator
    {
        const char* name;
        void (*run)(FirstScene*);
        std::array<int32_t, 3> last;
    };
    for (const Generator& generator :
         {Generator{"GenTestVoxelScene2", ke::studio::GenTestVoxelScene2, {3, 2, 3}},
          Generator{"GenTestVoxelScene3", ke::studio::GenTestVoxelScene3, {15, 7, 7}},
          Generator{"MakeVoxelScene", [](FirstScene* scene) { ke::studio::MakeVoxelScene(scene, 4, 2, 3, 2); },
                    {2, 1, 3}}})
    {
        SCOPED_TRACE(generator.name);
        // Empties the data box for each generator. Without this the 16 voxel wide box of
        // GenTestVoxelScene3 would still be there when the 3 voxel wide block is checked.
        TrackCommonEntity();
        generator.run(&*voxels);
        ExpectEntityGrownTo(generator.last);
    }
}

// A rebuild adds no matter, so the octants the server's renderer knows as
// empty stay closed.
TEST_F(ServerVoxelToolsTest, TheRebuildsLeaveEmptyOctantsClosed)
{
    // Tracked before the block is made, so that the entity has a root node by the time the test
    // looks for it.
    TrackCommonEntity();
    ke::studio::MakeVoxelScene(&*voxels, 8, 8, 8, 4);
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_RendKEVVGraphNode* root = renderer.GetLiveEntity(m_entityId)->rootSlots[0].node;
    ASSERT_NE(root, nullptr);
    // Octant 7 suits the test because the root has no child there, so marking it empty does not
    // contradict the tree.
    ASSERT_EQ(root->child[7], nullptr);
    // Switched on after the block is made, so that only the rebuilds run with the server's
    // bookkeeping of empty octants.
    renderer.Streaming().isServerRenderer = 1;
    for (const auto& [name, rebuild] :
         {std::pair<const char*, void (*)(FirstScene*)>{"gradient",
                                                        [](FirstScene* scene) {
                                                            ke::studio::RebuildLODsGradientMethod(
                                                                scene, ke::studio::kWholeRegion);
                                                        }},
          {"brightness", [](FirstScene* scene) {
               ke::studio::RebuildLODsBrightnessMethod(scene, ke::studio::kWholeRegion);
           }}})
    {
        // Set again for each method, so the second is not judged by what the first left behind.
        root->SetOctEmpty(1u << 7);
        rebuild(&*voxels);
        // Compares the whole mask: a rebuild that cleared bit 7 or set another bit would fail.
        EXPECT_EQ(root->GetOctEmpty(), 1u << 7) << name;
    }
}

TEST_F(ServerVoxelToolsTest, TheGradientRebuildMakesNormalsAndTheirLevels)
{
    // A band height of 8 in a block of 8 layers makes a single band, so all normals start out
    // equal.
    ke::studio::MakeVoxelScene(&*voxels, 8, 8, 8, 8);
    const ke::database::VLod* n16Level1 = voxels->GetPlotterHeads().Get(0)->levelCaches[1].Lod(Pen::kNormal16Slot);
    ASSERT_NE(n16Level1, nullptr);
    // Recording starts after the block is made, so only boxes drawn by the rebuild are counted.
    RecordBoxes();
    EXPECT_TRUE(ke::studio::RebuildLODsGradientMethod(&*voxels, ke::studio::kWholeRegion));
    ExpectOneRegionBox(ke::studio::kWholeRegion, {1.0f, 0.0f, 1.0f, 1.0f});
    for (const char* line : {"Rebuilding C32 and N16 LODs using the gradient method [[-2147483648, -2147483648, "
                             "-2147483648], [2147483647, 2147483647, 2147483647]] ..... ",
                             "N16 LODs rebuilt ..... ", "C32 LODs rebuilt ..... ",
                             "C32 and N16 LODs rebuilt using the gradient method ..... "})
        EXPECT_TRUE(Logged(line)) << line;
    EXPECT_NE(Normal(0, 0, 0), 0) << "a corner faces outwards";
    // The block had one normal throughout, so a difference between opposite corners shows that the
    // rebuild wrote new ones.
    EXPECT_NE(Normal(0, 0, 0), Normal(7, 7, 7));

    // Swapped corners make no normals and fail without writing.
    const int32_t s = Level0().VoxelShift();
    const uint16_t before = Normal(0, 0, 0);
    const bool swapped = ke::studio::RebuildLODsGradientMethod(&*voxels, {7 << s, 7 << s, 7 << s, 0, 0, 0});
    EXPECT_EQ(Normal(0, 0, 0), before) << swapped;
    EXPECT_FALSE(ke::studio::RebuildLODsGradientMethod(nullptr, ke::studio::kWholeRegion));
    EXPECT_TRUE(Logged("GenNormals failed"));
}

TEST_F(ServerVoxelToolsTest, TheBrightnessRebuildAveragesLevelsAndTakesSwappedCorners)
{
    ke::studio::MakeVoxelScene(&*voxels, 8, 8, 8, 4);
    RecordBoxes();
    ke::studio::RebuildLODsBrightnessMethod(&*voxels, ke::studio::kWholeRegion);
    // This method draws its region in white where the gradient method uses magenta.
    ExpectOneRegionBox(ke::studio::kWholeRegion, {1.0f, 1.0f, 1.0f, 1.0f});
    EXPECT_TRUE(Logged("Rebuilding C32 and N16 LODs using the brightness method [[-2147483648, -2147483648, "
                       "-2147483648], [2147483647, 2147483647, 2147483647]] ..... "));
    EXPECT_EQ(CountLogged("C32 and N16 LODs rebuilt using the brightness method ..... "), 1u);
    const _KvVPlotterHead::Pen& level1 = voxels->GetPlotterHeads().Get(0)->levelCaches[1];
    ASSERT_NE(level1.Lod(Pen::kColor32Slot), nullptr);
    EXPECT_GT(level1.Lod(Pen::kColor32Slot)->GetBtCount(), 0u);
    EXPECT_GT(level1.Lod(Pen::kNormal16Slot)->GetBtCount(), 0u);

    const int32_t s = Level0().VoxelShift();
    // The first corner lies beyond the second on all three axes; the second finished line below
    // shows that the call still ran to its end.
    ke::studio::RebuildLODsBrightnessMethod(&*voxels, {7 << s, 7 << s, 7 << s, 0, 0, 0});
    EXPECT_EQ(CountLogged("C32 and N16 LODs rebuilt using the brightness method ..... "), 2u);
    ke::studio::RebuildLODsBrightnessMethod(nullptr, ke::studio::kWholeRegion);
    // The log keeps growing over the test, so a count that stays at 2 means the call without a
    // scene returned before logging its end.
    EXPECT_EQ(CountLogged("C32 and N16 LODs rebuilt using the brightness method ..... "), 2u) << "silent";
}

TEST_F(ServerVoxelToolsTest, NormalDisplaysCountTheirLinesAndRefuseLevelsTheyCannotColour)
{
    ke::studio::MakeVoxelScene(&*voxels, 4, 2, 3, 2);
    // The block has 4 * 2 * 3 = 24 voxels with a normal each, and one line is drawn for each of
    // them.
    EXPECT_EQ(ke::studio::ShowAllNormals(&*voxels, 0, false), 24);
    EXPECT_TRUE(Logged("ShowNormals END (24/24)"));
    // In brick mode there is at most one line per BT, so the number of BTs is the upper bound.
    const int64_t bricks = int64_t(Level0().Lod(Pen::kNormal16Slot)->GetBtCount());
    const int64_t perBrick = ke::studio::ShowAllNormals(&*voxels, 0, true);
    EXPECT_GE(perBrick, 1);
    EXPECT_LE(perBrick, bricks);
    EXPECT_TRUE(Logged("ShowNormals2 END"));

    const int64_t levels = voxels->GetPlotterHeads().Get(0)->lodRecordCount;
    // Covers one below the first level, the first number past the last level, and two fixed higher
    // ones. Both display modes must return -1 and log exactly one refusal per call.
    for (int64_t lodI : {int64_t{-1}, levels, int64_t{20}, int64_t{25}})
        for (bool brick : {false, true})
        {
            const size_t before = CountLogged(" is not one of the N16 layer's ");
            EXPECT_EQ(ke::studio::ShowAllNormals(&*voxels, lodI, brick), -1) << lodI;
            EXPECT_EQ(CountLogged(" is not one of the N16 layer's "), before + 1) << lodI;
        }
    EXPECT_EQ(ke::studio::ShowAllNormals(nullptr, 0, true), -1);
    EXPECT_TRUE(Logged("N16 layer not initialized"));
}

// A terrain file may bring N16 levels up to the coarsest voxel, whose BT
// edge is past an int: the displays find the normals on both sides of the
// origin and at both ends of the int range.
TEST_F(ServerVoxelToolsTest, NormalDisplaysReadALevelPastAnIntBtEdge)
{
    ke::database::VLod& lod = *Level0().Lod(Pen::kNormal16Slot);
    const int32_t size = 1 << lod.GetVoxelShift();
    const uint16_t up = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0.0f, 0.0f, 1.0f});
    // Two voxels on each side of the origin along the diagonal, so that negative coordinates are
    // covered as well.
    for (const int32_t i : {-2, -1, 0, 1})
        lod.SetVoxelAttr16({i * size, i * size, i * size}, up);
    // The voxels are written at the normal size and the level is then shifted by the difference,
    // which makes the same four voxels the coarsest ones allowed.
    const int32_t delta = ke::database::kLargestVoxelShift - lod.GetVoxelShift();
    lod.ShiftLevel(delta, delta);
    // A BT edge of 1 << 33 is 8589934592, which an int cannot hold; the test is about that case,
    // so it stops if the layer does not reach it.
    ASSERT_EQ(lod.GetBtShift(), 33);
    EXPECT_EQ(ke::studio::ShowAllNormals(&*voxels, 0, false), 4);
    // Voxels -2 and -1 share the BT below the origin, 0 and 1 the one above it, so four normals
    // give two lines.
    EXPECT_EQ(ke::studio::ShowAllNormals(&*voxels, 0, true), 2) << "one per BT: cells -1 and 0";
}

TEST_F(ServerVoxelToolsTest, WithoutAVoxelSceneMakeVoxelSceneLogsOneError)
{
    ke::studio::MakeVoxelScene(nullptr, 4, 2, 3, 2);
    EXPECT_EQ(CountLogged("Server::MakeVoxelScene: the common collection has no volume, C32 and N16 layers"), 1u);
    // The missing scene is noticed before the start is logged, so the error is not followed by a
    // run that never finishes.
    EXPECT_FALSE(Logged("Server::MakeVoxelScene started"));
}
} // namespace
