// Scaling the terrain of the common collection by powers of two: the
// exponents taken, raised or refused, and what each logs.

#include "Studio/Kelvora/FirstScene.h"
#include "Support/LoggerFixture.h"
#include "kvPhys/ObjWorld.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::studio::FirstScene;

class FirstSceneResizeTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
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
} // namespace
