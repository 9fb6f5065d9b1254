// Scaling the terrain of the common collection by powers of two: the
// exponents taken, raised or refused, and what each logs.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Database/KvScene.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kvPhys/ObjWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace
{
using ke::studio::FirstScene;

class FirstSceneResizeTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora-server");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    // Two voxels of level 0 that span `metres` along x.
    static void Span(FirstScene& scene, double metres)
    {
        _KvVPlotterHead::Pen& pen = scene.GetPlotterHeads().Get(0)->levelCaches[0];
        const int32_t end = int32_t(metres * 8192.0) - pen.VoxelSize();
        for (int32_t x : {0, end})
            pen.SetVoxelRGB({x, 0, 0}, {1.0f, 1.0f, 1.0f}, 1);
    }
    std::optional<ke::CommandLine> m_options;
    static int TerminalSdp(FirstScene& scene) { return scene.GetPlotterHeads().Get(0)->levelCaches[0].VoxelShift(); }
};

TEST_F(FirstSceneResizeTest, TheTerrainScalesByTheExponentRaisedToKeepVoxelsLargeEnough)
{
    const struct
    {
        int first, second;
        bool scaled;
        int sdp;
        const char* line;
    } cases[] = {
        // A fresh collection has terminal voxels of SDP 7.
        {1, 0, true, 8, "Terrain will be scaled by 2^1"},
        {-5, 0, true, 2, "Terrain will be scaled by 2^-5"},
        {-7, 0, true, 2, "Terrain will be scaled by 2^-5 (requested value clamped to avoid too small voxels)"},
        {-5, -1, false, 2, "Terrain was NOT scaled because terminal LOD voxels would get too small"},
        {-5, 3, true, 5, "Terrain will be scaled by 2^3"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        FirstScene scene(false, false);
        scene.ClearCollection(0);
        ASSERT_EQ(TerminalSdp(scene), 7);
        EXPECT_TRUE(scene.ResizeTerrain(c.first));
        if (c.second != 0)
        {
            EXPECT_EQ(scene.ResizeTerrain(c.second), c.scaled);
        }
        EXPECT_EQ(TerminalSdp(scene), c.sdp);
        EXPECT_TRUE(Logged(c.line));
    }
}

// A script's exponent may be any int: one that would make the coarsest
// voxels larger than an int holds scales nothing.
TEST_F(FirstSceneResizeTest, AnExponentPastTheVoxelSpaceScalesNothing)
{
    FirstScene scene(false, false);
    scene.ClearCollection(0);
    for (const int exponent : {40, 1 << 30})
    {
        EXPECT_FALSE(scene.ResizeTerrain(exponent)) << exponent;
        EXPECT_EQ(TerminalSdp(scene), 7);
        EXPECT_TRUE(Logged("Terrain was NOT scaled by 2^" + std::to_string(exponent) +
                           " because its coarsest LOD voxels would get larger than 2^30 DC"));
    }
    EXPECT_TRUE(scene.ResizeTerrain(2));
    EXPECT_EQ(TerminalSdp(scene), 9);
}

// The layers set up coarser than the volume (up to SDP 27 on a fresh
// collection) bound the scale: 2^9 fits the volume's levels alone but
// would leave those layers' BT edges beyond an int, and an edit's level
// generation in a box then divided by zero.
TEST_F(FirstSceneResizeTest, EveryLayerBoundsTheScaleAndStaysUsableAtTheBound)
{
    FirstScene scene(false, false);
    scene.ClearCollection(0);
    Span(scene, 1.0);
    EXPECT_FALSE(scene.ResizeTerrain(9));
    EXPECT_TRUE(Logged("Terrain was NOT scaled by 2^9 because its coarsest LOD voxels would get larger than 2^30 DC"));
    EXPECT_EQ(TerminalSdp(scene), 7);
    EXPECT_TRUE(scene.ResizeTerrain(3));
    EXPECT_FALSE(scene.ResizeTerrain(1));
    EXPECT_EQ(TerminalSdp(scene), 10);

    _KvVPlotterHead& head = *scene.GetPlotterHeads().Get(0);
    ke::database::ILayerManager& layers = *head.layerManager;
    const AABB3i box{0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
    for (uint64_t i = 0; i < layers.GetLayerSlotCount(); ++i)
        if (ke::database::ILayer* layer = layers.GetLayerChecked(int32_t(i)); layer && layer->GetLodCount() > 1)
        {
            EXPECT_LE(layer->GetLod(layer->GetLodCount() - 1)->GetVoxelShift(), 30) << layer->name;
            head.GenLODsInBox(int(i), 0, int(layer->GetLodCount()) - 1, true, &box, false, 0);
        }
    // The volume's levels were generated from its two voxels, not lost.
    ke::database::ILayer& volume = *head.levelCaches[0].slots[0].layer;
    EXPECT_GT(volume.GetBtCount(volume.GetLodCount() - 1), 0u);
}

TEST_F(FirstSceneResizeTest, AZeroExponentOrAMissingTerrainScalesNothing)
{
    FirstScene scene(false, false);
    EXPECT_FALSE(scene.ResizeTerrain(1));
    EXPECT_EQ(CountLogged("Terrain was NOT scaled because the common DB is not initialized"), 1u);
    scene.ClearCollection(0);
    const size_t lines = LoggedLines().size();
    EXPECT_FALSE(scene.ResizeTerrain(0));
    EXPECT_EQ(LoggedLines().size(), lines) << "silent";
    EXPECT_EQ(TerminalSdp(scene), 7);
}
TEST_F(FirstSceneResizeTest, TheBestFitIsTheNearestPowerOfTwoWithinNine)
{
    const struct
    {
        double size, wanted;
        int exponent;
    } cases[] = {
        // 1 m to 3 m: 2 m and 4 m are as near, and the smaller step wins.
        {3.0, 10.0, 2},   {100.0, 0.1, -9}, {10.0, 10.0, 0}, {1.0, 3.0, 1},
        {1.0, 1.5, 0},    {1.0, 1e6, 9},    {8.0, 1.0, -3},  {0.0, 1.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstScene::BestPotExponent(c.size, c.wanted), c.exponent) << c.size << " to " << c.wanted;
}

TEST_F(FirstSceneResizeTest, LoadedGeometryIsFittedThenScaledAsTheOptionsAsk)
{
    const struct
    {
        const char* options;
        double metres;
        int sdp;
        std::vector<std::string> lines;
    } cases[] = {
        {"--kvfile-geometry-optimal-size 10", 3.0, 9,
         {"Geometry will be resized with a PoT scale to make it about 10.000m large (largest bounding box dimension)",
          "Geometry will be scaled by 2^2 to about 12.00m (max dim) to best-fit the required size"}},
        {"--kvfile-geometry-optimal-size 0.1", 100.0, 2,
         {"Geometry will be scaled by 2^-5 to about ",
          "(max dim) to best-fit the required size (calculated best PoT scale was clamped to avoid too small voxels)"}},
        {"--kvfile-geometry-optimal-size 1", 1.0, 7,
         {"Geometry was NOT scaled because its size was already near-optimal"}},
        {"--kvfile-geometry-pot-scale=-7", 1.0, 2,
         {"Geometry will be scaled by 2^-5 (arg value clamped to avoid too small voxels)"}},
        // An empty collection is never fitted, but the exponent applies.
        {"--kvfile-geometry-optimal-size 10 --kvfile-geometry-pot-scale 1", 0.0, 8,
         {"Geometry will be scaled by 2^1",
          "Geometry was scaled based on two potentially conflicting command line arguments "
          "(kvfile-geometry-optimal-size and kvfile-geometry-pot-scale) - results may be confusing"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        Options(c.options);
        FirstScene scene(false, false);
        scene.ClearCollection(0);
        if (c.metres > 0.0)
            Span(scene, c.metres);
        const size_t fitted = CountLogged("to best-fit the required size");
        scene.ResizeLoadedGeometry(*scene.GetPlotterHeads().Get(0));
        EXPECT_EQ(TerminalSdp(scene), c.sdp);
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Logged(line)) << line;
        if (c.metres == 0.0)
        {
            EXPECT_EQ(CountLogged("to best-fit the required size"), fitted);
        }
    }
    // Voxels already at SDP 2 cannot shrink.
    Options("--kvfile-geometry-pot-scale=-1");
    FirstScene scene(false, false);
    scene.ClearCollection(0);
    ASSERT_TRUE(scene.ResizeTerrain(-5));
    scene.ResizeLoadedGeometry(*scene.GetPlotterHeads().Get(0));
    EXPECT_EQ(TerminalSdp(scene), 2);
    EXPECT_TRUE(Logged("Geometry was NOT scaled based on the command line argument because terminal LOD voxels would "
                       "get too small"));
}

// Neither option may push the coarsest level past the voxel space: its
// edges and positions would overflow an int.
TEST_F(FirstSceneResizeTest, LoadedGeometryIsNeverScaledPastTheVoxelSpace)
{
    Options("--kvfile-geometry-pot-scale 40");
    {
        FirstScene scene(false, false);
        scene.ClearCollection(0);
        scene.ResizeLoadedGeometry(*scene.GetPlotterHeads().Get(0));
        EXPECT_EQ(TerminalSdp(scene), 7);
        EXPECT_TRUE(Logged("Geometry was NOT scaled by 2^40 because its coarsest LOD voxels would get larger than 2^30 "
                           "DC"));
    }
    // A terrain grown as far as it goes cannot be fitted any larger.
    Options("--kvfile-geometry-optimal-size 1000");
    FirstScene scene(false, false);
    scene.ClearCollection(0);
    while (scene.ResizeTerrain(1))
    {
    }
    const int sdp = TerminalSdp(scene);
    Span(scene, std::ldexp(1.0, sdp - 12));
    scene.ResizeLoadedGeometry(*scene.GetPlotterHeads().Get(0));
    EXPECT_EQ(TerminalSdp(scene), sdp);
    EXPECT_FALSE(Logged("to best-fit the required size"));
    EXPECT_EQ(CountLogged("Geometry was NOT scaled by 2^"), 2u);
}

// Every layer's levels as voxel shifts, layer by layer.
std::vector<std::vector<int32_t>> LevelShifts(ke::database::ILayerManager& layers)
{
    std::vector<std::vector<int32_t>> shifts;
    for (uint64_t i = 0; i < layers.GetLayerSlotCount(); ++i)
        if (ke::database::ILayer* layer = layers.GetLayerChecked(int32_t(i)))
        {
            std::vector<int32_t>& levels = shifts.emplace_back();
            for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                levels.push_back(layer->GetLod(l)->GetVoxelShift());
        }
    return shifts;
}

// A resized terrain saved as the voxel scene saves its collections loads
// back with its levels and voxels: the largest scale leaves the coarsest
// layers at SDP 30, and a file the reader refused would lose the world on
// the next load.
TEST_F(FirstSceneResizeTest, AResizedTerrainSavesAndLoadsBack)
{
    ke::test::TempDir folder;
    // Voxel indices of level 0, and the colours they hold.
    const std::array<std::array<int32_t, 3>, 3> voxels{{{0, 0, 0}, {5, -3, 17}, {-40, 12, -1}}};
    const std::array<KvVec3f, 3> colours{{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.2f, 0.4f, 1.0f}}};
    for (const int exponent : {1, 2, 3, -1, -3, -5})
    {
        SCOPED_TRACE(exponent);
        FirstScene saved(false, false);
        saved.ClearCollection(0);
        _KvVPlotterHead::Pen* pen = &saved.GetPlotterHeads().Get(0)->levelCaches[0];
        for (size_t v = 0; v < voxels.size(); ++v)
            pen->SetVoxelRGB({voxels[v][0] * pen->VoxelSize(), voxels[v][1] * pen->VoxelSize(),
                              voxels[v][2] * pen->VoxelSize()},
                             colours[v], 1);
        ASSERT_TRUE(saved.ResizeTerrain(exponent));
        ASSERT_EQ(TerminalSdp(saved), 7 + exponent);
        std::vector<uint32_t> written;
        for (const auto& v : voxels)
            written.push_back(pen->GetColorRGB888({v[0] * pen->VoxelSize(), v[1] * pen->VoxelSize(),
                                                   v[2] * pen->VoxelSize()},
                                                  true));

        const std::string path = (folder / ("terrain" + std::to_string(exponent) + ".kv")).string();
        ke::database::KvExportSettings settings;
        settings.encoding = 3;
        settings.encBlockMaxSize = 0x100000;
        settings.quality = 20;
        ASSERT_TRUE(ke::database::ExportKvScene(*saved.GetCollectionLayerManager(0), path, &settings, nullptr));

        FirstScene loaded(false, false);
        ASSERT_TRUE(loaded.LoadVoxelDBFromDisk(path, 0, nullptr));
        EXPECT_EQ(LevelShifts(*loaded.GetCollectionLayerManager(0)), LevelShifts(*saved.GetCollectionLayerManager(0)));
        pen = &loaded.GetPlotterHeads().Get(0)->levelCaches[0];
        ASSERT_EQ(TerminalSdp(loaded), 7 + exponent);
        for (size_t v = 0; v < voxels.size(); ++v)
        {
            EXPECT_NE(written[v], 0u) << v;
            EXPECT_EQ(pen->GetColorRGB888({voxels[v][0] * pen->VoxelSize(), voxels[v][1] * pen->VoxelSize(),
                                           voxels[v][2] * pen->VoxelSize()},
                                          true),
                      written[v])
                << v;
        }
    }
}
} // namespace
