// Spatial lists merged into disjoint boxes, a layer's BTs as work items at
// the coarsest level that has enough of them (with the cells over the data
// below, for passes and rebuilds), and a box cut into a grid of BT-aligned
// parts.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace
{
using ke::database::ILayer;
using ke::database::LayerManager;
using Box = AABB3i;

// Checks how lists of boxes are merged, taken from a layer's BTs and cut into grids, by comparing
// the boxes that come back with literal ones. The box helpers serve all the tests, and
// LayerFixture supplies the small three-level layer for those that choose a level. The level tests
// depend on BT counts per level, so moving a fixture voxel changes both the level chosen and the
// boxes expected. Boxes are half-open: the max corner lies just outside.
bool Same(const Box& a, const Box& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}

// Compares in order, so a test also fixes the sequence in which boxes are produced. The sizes are
// compared first, which keeps want[i] in range, and a failure prints the whole list that came
// back.
testing::AssertionResult BoxesAre(const std::vector<Box>& got, const std::vector<Box>& want)
{
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        same = Same(got[i], want[i]);
    if (same)
        return testing::AssertionSuccess();
    auto out = testing::AssertionFailure();
    for (const Box& b : got)
        out << "(" << b.minX << "," << b.minY << "," << b.minZ << ")-(" << b.maxX << "," << b.maxY << "," << b.maxZ
            << ") ";
    return out;
}

// The max corner is excluded, so a voxel on a face shared by two boxes belongs to one of them
// only. The coverage count of the random merge test relies on this.
bool Contains(const Box& b, int x, int y, int z)
{
    return x >= b.minX && x < b.maxX && y >= b.minY && y < b.maxY && z >= b.minZ && z < b.maxZ;
}

class SpatialListTest : public ke::test::LoggerFixture
{
};

TEST_F(SpatialListTest, MergeCutsLaterBoxesOutOfEarlierOnes)
{
    struct Case
    {
        const char* what;
        std::vector<Box> in, want;
    };
    // The earlier box stays whole and the later one loses the shared part: x 2 to 6 against x 0 to
    // 4 leaves 4 to 6. A box that lies wholly inside an earlier one disappears.
    const Case cases[] = {
        {"overlap along x", {{0, 0, 0, 4, 4, 4}, {2, 0, 0, 6, 4, 4}}, {{0, 0, 0, 4, 4, 4}, {4, 0, 0, 6, 4, 4}}},
        {"shared face", {{0, 0, 0, 4, 4, 4}, {4, 0, 0, 8, 4, 4}}, {{0, 0, 0, 4, 4, 4}, {4, 0, 0, 8, 4, 4}}},
        {"inside an earlier box", {{0, 0, 0, 8, 8, 8}, {2, 2, 2, 4, 4, 4}}, {{0, 0, 0, 8, 8, 8}}},
        // x parts first, then y parts, then z parts.
        {"around an earlier box",
         {{0, 0, 0, 4, 4, 4}, {-2, -2, -2, 6, 6, 6}},
         {{0, 0, 0, 4, 4, 4},
          {-2, -2, -2, 0, 6, 6},
          {4, -2, -2, 6, 6, 6},
          {0, -2, -2, 4, 0, 6},
          {0, 4, -2, 4, 6, 6},
          {0, 0, -2, 4, 4, 0},
          {0, 0, 4, 4, 4, 6}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        _KvVPlotterHead::SpatialList list;
        list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
        list.boxes = c.in;
        list.Merge();
        EXPECT_TRUE(BoxesAre(list.boxes, c.want));
    }

    // The type is left at its default here, not set to BOX_LIST, and Merge then keeps even two
    // equal boxes.
    _KvVPlotterHead::SpatialList all;
    all.boxes = {{0, 0, 0, 4, 4, 4}, {0, 0, 0, 4, 4, 4}};
    all.Merge();
    EXPECT_EQ(all.boxes.size(), 2u);
}

TEST_F(SpatialListTest, MergedBoxesAreDisjointAndCoverTheSameSpace)
{
    _KvVPlotterHead::SpatialList list;
    list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same boxes on
    // every run, so a failure can be repeated.
    uint32_t seed = 7;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % uint32_t(range));
    };
    std::vector<Box> input;
    for (int i = 0; i < 40; ++i)
    {
        // Corners start at 0 to 11 and edges are 1 to 6 long, so no max corner exceeds 17 and the
        // 18 voxels walked per axis cover every box.
        const int x = next(12), y = next(12), z = next(12);
        input.push_back({x, y, z, x + 1 + next(6), y + 1 + next(6), z + 1 + next(6)});
    }
    list.boxes = input;
    list.Merge();
    for (int x = 0; x < 18; ++x)
        for (int y = 0; y < 18; ++y)
            for (int z = 0; z < 18; ++z)
            {
                int before = 0, after = 0;
                for (const Box& b : input)
                    before += Contains(b, x, y, z) ? 1 : 0;
                for (const Box& b : list.boxes)
                    after += Contains(b, x, y, z) ? 1 : 0;
                // One count checks both properties: 2 would mean overlapping output boxes, 0 under
                // an input box a lost voxel, and 1 outside all inputs added space.
                ASSERT_EQ(after, before > 0 ? 1 : 0) << x << "," << y << "," << z;
            }
}

TEST_F(SpatialListTest, MergingALongListSaysSo)
{
    _KvVPlotterHead::SpatialList list;
    list.type = _KvVPlotterHead::SpatialList::BOX_LIST;
    // Unit boxes at every second x neither overlap nor touch, so merging would leave 501 of them
    // anyway. The logged message is what shows that the list was too long.
    for (int i = 0; i < 501; ++i)
        list.boxes.push_back({2 * i, 0, 0, 2 * i + 1, 1, 1});
    list.Merge();
    EXPECT_EQ(list.boxes.size(), 501u);
    EXPECT_TRUE(Logged("too big to merge (501)"));
}

// The manager owns the layer and the plain pointer only refers to it, so the fixture must outlive
// every use of the layer. Voxels are set on each level directly, without running the LOD
// generator, so tests can clear or change one level alone.
struct LayerFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    ILayer* layer = nullptr;

    // A 1-bit layer of three LODs (BT shifts 3, 4, 5) with voxels at x 0,
    // 8, 16 and 100 on every level: 4, 3 and 2 BTs.
    LayerFixture()
    {
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(1, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        layer->AddNextLod();
        for (uint32_t l = 0; l < 3; ++l)
            for (int x : {0, 8, 16, 100})
                layer->GetLod(l)->SetVoxel({x, 0, 0});
    }
};

TEST_F(SpatialListTest, FromLayerBtsPicksTheCoarsestLevelWithEnoughBts)
{
    LayerFixture f;
    const Box all = _KvVPlotterHead::kAllSpaceMarker;
    struct Case
    {
        uint32_t threshold;
        Box filter;
        int lod;
        std::vector<Box> want;
    };
    // LOD 2 holds 2 BTs and LOD 1 holds 3, so thresholds 2 and 3 settle there. With the filter up
    // to x 20, LOD 2 has just cell 0 left (20 >> 5 is 0), which is too few for 2, while LOD 1 has
    // cells 0 and 1 (20 >> 4 is 1).
    const Case cases[] = {
        {2, all, 2, {{0, 0, 0, 32, 32, 32}, {96, 0, 0, 128, 32, 32}}},
        {3, all, 1, {{0, 0, 0, 16, 16, 16}, {16, 0, 0, 32, 16, 16}, {96, 0, 0, 112, 16, 16}}},
        // LOD 0 itself is never chosen: only the filter comes back.
        {4, all, 0, {all}},
        // The filter's cells count with both corners.
        {2, {0, 0, 0, 20, 1, 1}, 1, {{0, 0, 0, 16, 16, 16}, {16, 0, 0, 32, 16, 16}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.threshold);
        int lod = 0;
        const std::vector<Box> got = _KvVPlotterHead::FromLayerBts(f.layer, lod, c.threshold, c.filter);
        EXPECT_EQ(lod, c.lod);
        EXPECT_TRUE(BoxesAre(got, c.want));
    }

    // Levels scaled past an int BT edge (BT shifts 31 to 33) still filter
    // by cell: the int corners lie in cells -1 and 0 of the coarsest.
    for (uint32_t l = 0; l < 3; ++l)
        f.layer->GetLod(l)->ShiftLevel(28, 28);
    int coarse = 0;
    // The coarsest level also holds a BT in cell 3, which the filter leaves out. The edge of cell
    // 0, 2 to the power 33, doesn't fit an int, so the box ends at INT_MAX.
    EXPECT_TRUE(BoxesAre(_KvVPlotterHead::FromLayerBts(f.layer, coarse, 1, {0, 0, 0, 20, 1, 1}),
                         {{0, 0, 0, INT_MAX, INT_MAX, INT_MAX}}));
    EXPECT_EQ(coarse, 2);

    // A single-LOD layer gives the filter, the marker included.
    ILayer* single = f.manager->GetLayer(int32_t(f.manager->CreateLayer()));
    single->SetLodGenMethod(1, true);
    single->AddLod(3, 0);
    // The voxel gives LOD 0 one BT, enough for threshold 1, so the filter comes back because there
    // is no coarser level and not because the layer is empty.
    single->GetLod(0)->SetVoxel({0, 0, 0});
    int lod = 0;
    EXPECT_TRUE(BoxesAre(_KvVPlotterHead::FromLayerBts(single, lod, 1, all), {all}));
    EXPECT_EQ(lod, 0);
}

// ContentParts settles where FromLayerBts does, by the BTs of each level,
// and returns that level's cells over data at it or below it: here also
// the cell over a voxel that only LOD 0 holds. Coarser levels without BTs
// give the filter.
TEST_F(SpatialListTest, ContentPartsAddTheCellsOverDataOnlyFinerLevelsHold)
{
    using ke::database::GridBox;
    const GridBox all = GridBox::Scaled(_KvVPlotterHead::kAllSpaceMarker, 1, 1, 1);
    struct Case
    {
        uint32_t threshold;
        bool emptyCoarser;
        int lod;
        std::vector<Box> want;
    };
    // The level is chosen by its own BTs, not by the cells returned: at threshold 3, LOD 2 would
    // have three cells over data but holds only 2 BTs, so LOD 1 is taken.
    const Case cases[] = {
        {2, false, 2, {{0, 0, 0, 32, 32, 32}, {96, 0, 0, 128, 32, 32}, {192, 0, 0, 224, 32, 32}}},
        {3, false, 1,
         {{0, 0, 0, 16, 16, 16}, {16, 0, 0, 32, 16, 16}, {96, 0, 0, 112, 16, 16}, {192, 0, 0, 208, 16, 16}}},
        {4, false, 0, {_KvVPlotterHead::kAllSpaceMarker}},
        {1, true, 0, {_KvVPlotterHead::kAllSpaceMarker}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threshold << (c.emptyCoarser ? " empty" : ""));
        LayerFixture f;
        // Only LOD 0 gets this voxel. It adds the cell from x 192 at either coarser level, since
        // 200 >> 5 is 6 and 200 >> 4 is 12.
        f.layer->GetLod(0)->SetVoxel({200, 0, 0});
        if (c.emptyCoarser)
        {
            // With both coarser levels empty, even threshold 1 isn't met, although LOD 0 still
            // holds BTs.
            f.layer->GetLod(1)->Clear();
            f.layer->GetLod(2)->Clear();
        }
        int lod = 0;
        std::vector<Box> got;
        // The casts allow the coordinates into the int corners of Box, as braces reject narrowing.
        // The values expected here all fit.
        for (const GridBox& b : _KvVPlotterHead::ContentParts(f.layer, lod, c.threshold, all))
            got.push_back({int32_t(b.minX), int32_t(b.minY), int32_t(b.minZ), int32_t(b.maxX), int32_t(b.maxY),
                           int32_t(b.maxZ)});
        EXPECT_EQ(lod, c.lod);
        EXPECT_TRUE(BoxesAre(got, c.want));
    }
}

// The parts of a rebuild of LOD 1 are the cells of LOD 2 over the data of
// LOD 2 and below, whatever BTs LOD 2 itself holds (here none).
TEST_F(SpatialListTest, LodBuildPartsCountTheCellsOverDataBelow)
{
    using ke::database::GridBox;
    const auto grid = [](const Box& b) { return GridBox::Scaled(b, 1, 1, 1); };
    const GridBox all = grid(_KvVPlotterHead::kAllSpaceMarker);
    struct Case
    {
        const char* what;
        uint32_t threshold;
        Box filter;
        bool staleTarget;
        std::vector<Box> want;
    };
    // Parts are 32 voxels wide, the BT edge of LOD 2. The voxels at 0, 8 and 16 share cell 0 and
    // the one at 100 lies in cell 3, which makes two parts, so threshold 3 needs the stale BT as
    // well.
    const Case cases[] = {
        {"two cells of LOD 2", 2, _KvVPlotterHead::kAllSpaceMarker, false,
         {{0, 0, 0, 32, 32, 32}, {96, 0, 0, 128, 32, 32}}},
        {"too few: the filter", 3, _KvVPlotterHead::kAllSpaceMarker, false, {_KvVPlotterHead::kAllSpaceMarker}},
        {"a stale BT of LOD 1 counts", 3, _KvVPlotterHead::kAllSpaceMarker, true,
         {{0, 0, 0, 32, 32, 32}, {96, 0, 0, 128, 32, 32}, {160, 0, 0, 192, 32, 32}}},
        {"the cells the filter meets", 1, {0, 0, 0, 20, 1, 1}, true, {{0, 0, 0, 32, 32, 32}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LayerFixture f;
        // Clearing both levels leaves LOD 0 as the only source of cells, apart from the voxel a
        // stale case puts back.
        f.layer->GetLod(1)->Clear();
        f.layer->GetLod(2)->Clear();
        // x 160 lies in cell 5 of LOD 2, where LOD 0 has no data, so the part from 160 to 192 can
        // come only from LOD 1.
        if (c.staleTarget)
            f.layer->GetLod(1)->SetVoxel({160, 0, 0});
        std::vector<Box> got;
        for (const GridBox& b : _KvVPlotterHead::LodBuildParts(f.layer, 1, c.threshold, grid(c.filter)))
            got.push_back({int32_t(b.minX), int32_t(b.minY), int32_t(b.minZ), int32_t(b.maxX), int32_t(b.maxY),
                           int32_t(b.maxZ)});
        EXPECT_TRUE(BoxesAre(got, c.want));
    }
    // A fresh fixture has BTs on all three levels, so threshold 1 could be met and the single box
    // is due to the missing neighbour level.
    LayerFixture f;
    EXPECT_EQ(_KvVPlotterHead::LodBuildParts(f.layer, 0, 1, all).size(), 1u) << "no level below";
    EXPECT_EQ(_KvVPlotterHead::LodBuildParts(f.layer, 2, 1, all).size(), 1u) << "no level above";
}

TEST_F(SpatialListTest, SplitBoxGridDealsCellsOutEvenly)
{
    struct Case
    {
        const char* what;
        Box box;
        KvVec3i shifts;
        int m;
        std::vector<Box> want;
    };
    // An axis is cut into at most 2 * m parts, and never into more than it has cells. With m 2, x
    // 1 to 40 widens to 0 to 40, which is 5 cells for 4 parts: the first takes 2 cells, the others
    // 1 each. Parts are listed with x running fastest, then y, then z.
    const Case cases[] = {
        {"one BT wide along x",
         {0, 0, 0, 8, 16, 16},
         {3, 3, 3},
         1,
         {{0, 0, 0, 8, 8, 8}, {0, 8, 0, 8, 16, 8}, {0, 0, 8, 8, 8, 16}, {0, 8, 8, 8, 16, 16}}},
        {"aligned outward, remainder first",
         {1, 1, 1, 40, 7, 7},
         {3, 3, 3},
         2,
         {{0, 0, 0, 16, 8, 8}, {16, 0, 0, 24, 8, 8}, {24, 0, 0, 32, 8, 8}, {32, 0, 0, 40, 8, 8}}},
        {"own shift per axis", {0, 0, 0, 4, 4, 4}, {1, 2, 3}, 1, {{0, 0, 0, 2, 4, 8}, {2, 0, 0, 4, 4, 8}}},
        {"empty box", {0, 0, 0, 0, 8, 8}, {3, 3, 3}, 1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // With m up to 2 an axis has at most 4 parts, so 4 * 4 * 4 = 64 boxes are enough. A case
        // with a larger m needs a larger array.
        Box out[64];
        const int n = _KvVPlotterHead::SplitBoxGrid(c.box, c.shifts, c.m, out);
        EXPECT_TRUE(BoxesAre(std::vector<Box>(out, out + n), c.want));
    }

    // The whole int32 range: eight parts that meet at 0 and saturate at the ends.
    Box out[8];
    // The count is asserted first, since the checks below read the first and the last of the eight
    // entries.
    ASSERT_EQ(_KvVPlotterHead::SplitBoxGrid({INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}, {20, 20, 20}, 1,
                                            out),
              8);
    EXPECT_TRUE(Same(out[0], {INT_MIN, INT_MIN, INT_MIN, 0, 0, 0}));
    // The upper end rounds up to 2 to the power 31, one past INT_MAX, and is held at INT_MAX.
    // INT_MIN is already a multiple of the BT edge and stays exact.
    EXPECT_TRUE(Same(out[7], {0, 0, 0, INT_MAX, INT_MAX, INT_MAX}));
}
} // namespace
