/*
 * Writes values into the named registry of the log singleton and checks what a voxel scene makes
 * of them in the physics world, the vehicle manager, the volume renderer and the streaming engine.
 * The scene's PreUpdate carries a key's value to its target and writes a clamped value back under
 * the key, so a test sets keys first, then calls PreUpdate, then compares both sides. The targets
 * reached through Get() or Engine() outlive the scene, which is why some tests put values back by
 * hand.
 */
#include "Studio/Kelvora/FirstScene.h"

#include "Core/System/KELog.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "game_core/kvStreaming.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace
{
// The scene is a local of the test body, so it is already destroyed when TearDown clears the data
// path and deletes the object world. The logger goes last because the steps before it may still
// log.
class FirstSceneSettingsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetAppDataPath({});
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
};

TEST_F(FirstSceneSettingsTest, ChangesReachThePhysicsClampedAndByTheirFlagRule)
{
    ke::studio::FirstScene scene(false, false);
    KvPhysWorld& world = KvPhysWorld::Get();
    KELog& log = KELog::Get();
    // Publishes the current physics values under their keys. The fallback of -1 in the next check
    // makes a key that was not published differ from the parameter.
    scene.UpdateUIFromSettings();
    EXPECT_EQ(log.GetValue("Phys/VehiclePhys/TireSlidingFrictionCf", -1.0f), world.scheduler.params.tireSlidingFrictionCf);

    struct Case
    {
        const char* key;
        float shown;
        float stored; // what the key reads afterwards
    };
    // The first two rows leave their range: 10 is held to 5 and 0 is raised to 0.1. The last two
    // lie inside it and must come back unchanged.
    const Case cases[] = {
        {"Phys/VehiclePhys/TireSlidingFrictionCf", 10.0f, 5.0f},
        {"Phys/VehiclePhys/WheelTracksDepthCf", 0.0f, 0.1f},
        {"Phys/CD/CarveFreq", 12.0f, 12.0f},
        {"Phys/RigidBody/1mSleepCf", 3.0f, 3.0f},
    };
    for (const Case& c : cases)
        log.SetValue(c.key, c.shown);
    scene.PreUpdate();
    for (const Case& c : cases)
        EXPECT_EQ(log.GetValue(c.key, -1.0f), c.stored) << c.key;
    EXPECT_EQ(world.scheduler.params.tireSlidingFrictionCf, 5.0f);
    EXPECT_EQ(world.scheduler.params.wheelTracksDepthCf, 0.1f);
    EXPECT_EQ(world.interactionFilter.carveFreq, 12.0f);
    EXPECT_EQ(world.scheduler.params.sleepCf1m, 3.0f);

    // Carving by vehicles is on only at exactly 1; the interaction prints
    // above one half.
    for (const auto& [shown, carving] : {std::pair{0.5f, 0}, std::pair{1.0f, 1}, std::pair{2.0f, 0}})
    {
        log.SetValue("Phys/CD/CarveByVehicles", shown);
        scene.PreUpdate();
        EXPECT_EQ(world.interactionFilter.carveByVehicles, carving) << shown;
    }
    log.SetValue("Dev/Phys/InteractionDebugPrints", 0.6f);
    scene.PreUpdate();
    EXPECT_EQ(world.interactionFilter.printDebug, 1);
}

TEST_F(FirstSceneSettingsTest, TheReadSwitchesStartFromTheirTargetsAndTakeAnyValueButZero)
{
    KELog& log = KELog::Get();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
    // Both values are set before the scene is built, because construction copies them into the
    // keys. Set afterwards, the first PreUpdate would overwrite them with what was published.
    renderer.Params().fastEntityRootScan = 1;
    renderer.Streaming().defaultRastLimits[0] = 40;
    ke::studio::FirstScene scene(false, false);
    // Published at construction, so that reading them changes nothing.
    scene.PreUpdate();
    EXPECT_EQ(renderer.Params().fastEntityRootScan, 1);
    EXPECT_EQ(renderer.Streaming().defaultRastLimits[0], 40);
    EXPECT_EQ(log.GetValue("Dev/RAPrep/EnableFastEntityRootScan", -1.0f), 1.0f);

    // The switch takes 0.5 as on, since it is not zero, and -1 turns EnforceLoadEntryNodes on for
    // the same reason. The report level drops its fraction, so 4.7 becomes 4.
    log.SetValue("Dev/Streaming/PrintServerSentPerSecond", 0.5f);
    log.SetValue("Dev/Streaming/PrintFlowControlSummaryFreq", 4.7f);
    log.SetValue("Dev/Streaming/MinRASTsToStream", 12.0f);
    log.SetValue("Dev/RAPrep/EnableFastEntityRootScan", 0.0f);
    log.SetValue("Dev/RAPrep/EnforceLoadEntryNodes", -1.0f);
    scene.PreUpdate();
    EXPECT_TRUE(engine.GetPeriodicStats());
    EXPECT_EQ(engine.GetFlowReportLevel(), 4);
    EXPECT_EQ(renderer.Streaming().defaultRastLimits[0], 12);
    EXPECT_EQ(renderer.Params().fastEntityRootScan, 0);
    EXPECT_EQ(renderer.Params().enforceLoadEntryNodes, 1);
    // A script's value past the int range is held to it, one that is not a
    // number reads as missing.
    log.SetValue("Dev/Streaming/MinRASTsToStream", 1e30f);
    log.SetValue("Dev/Streaming/PrintFlowControlSummaryFreq", std::numeric_limits<float>::quiet_NaN());
    scene.PreUpdate();
    EXPECT_EQ(renderer.Streaming().defaultRastLimits[0], INT32_MAX);
    // The level was 4 from the step before, so 0 shows that the missing value is applied as zero
    // and does not leave the old level standing.
    EXPECT_EQ(engine.GetFlowReportLevel(), 0);
    // The engine and the renderer are shared by the whole process, so the values this test changed
    // are set again for the tests after it.
    engine.SetPeriodicStats(false);
    engine.SetFlowReportLevel(3);
    renderer.Params().fastEntityRootScan = 1;
    renderer.Params().enforceLoadEntryNodes = 0;
    renderer.Streaming().defaultRastLimits[0] = 40;
}

TEST_F(FirstSceneSettingsTest, VehiclePathsAndTheCollisionDisplay)
{
    ke::studio::FirstScene scene(false, false);
    KELog& log = KELog::Get();
    KvPhysWorld& world = KvPhysWorld::Get();
    _VehicleMan& vehicles = scene.Vehicles();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    scene.PreUpdate();

    struct Case
    {
        const char* key;
        float shown;
        float stored;
    };
    const Case cases[] = {
        {"Phys/VehiclePath/SpeedMPerS", -50.0f, -30.0f},
        {"Dev/Phys/SelectedPath", 3.0f, 3.0f},
        {"Dev/Phys/mDebugShowCDRepPerLevelColors", 0.5f, 0.0f},
        {"Dev/Phys/mDebugShowCldeeCDRep", 1.0f, 1.0f},
        {"Dev/Phys/mDebugShowCDYOffsMx", 2.5f, 2.5f},
        {"Dev/Phys/DebugShowVehiclePaths", 1.0f, 1.0f},
    };
    // Keys are changed one at a time, and PreUpdate runs twice to show that the stored value
    // survives a second pass. No row stores -99, so a missing key fails.
    for (const Case& c : cases)
    {
        log.SetValue(c.key, c.shown);
        scene.PreUpdate();
        scene.PreUpdate();
        EXPECT_EQ(log.GetValue(c.key, -99.0f), c.stored) << c.key;
    }
    EXPECT_EQ(vehicles.speed, -30.0f);
    EXPECT_EQ(vehicles.selectedPath, 3);
    EXPECT_EQ(world.debugShowCDRepPerLevelColors, 0);
    EXPECT_EQ(world.debugShowCldeeCDRep, 1);
    EXPECT_EQ(world.debugShowCDYOffsM, 2.5f);
    EXPECT_EQ(vehicles.showPaths, 1);
    // The selected path's width is shown while the path exists.
    vehicles.pathWidth[3] = 6.0f;
    // SelectedPath is still 3 from the loop above, so the width published is that of entry 3.
    scene.PreUpdate();
    EXPECT_EQ(log.GetValue("Dev/Phys/SelectedPathWidthM", -1.0f), 6.0f);

    // The selected point's velocity is taken on odd renderer frames only.
    vehicles.keyMoveVelocity[0] = 0.0f;
    for (const auto& [frame, taken] : {std::pair{2, 0.0f}, std::pair{3, 7.0f}})
    {
        renderer.StartFrame(frame, 1000u * frame);
        // Written again in each pass, so the result at frame 3 does not depend on what frame 2
        // left under the key.
        log.SetValue("Dev/Phys/SelectedPathPointDxPerS", 7.0f);
        scene.PreUpdate();
        EXPECT_EQ(vehicles.keyMoveVelocity[0], taken) << frame;
    }
}

TEST_F(FirstSceneSettingsTest, OnlyAServerStoresItsPhysicsSummary)
{
    KELog& log = KELog::Get();
    log.SetString("Phys/Summary", "");
    {
        ke::studio::FirstScene client(true, false);
        client.PreUpdate();
        EXPECT_EQ(log.GetString("Phys/Summary"), "");
    }
    ke::studio::FirstScene server(false, false);
    // Two queued edits give the second figure of the "edits: 0 | 2" line expected below.
    KvPhysWorld::Get().interactionFilter.editOps.resize(2);
    server.PreUpdate();
    const std::string summary = log.GetString("Phys/Summary");
    EXPECT_NE(summary.find("Interactions|edits: 0 | 2\n"), std::string::npos) << summary;
    // The filter belongs to the physics singleton, not to the scene, so the edits would otherwise
    // stay queued for later tests.
    KvPhysWorld::Get().interactionFilter.editOps.clear();
}
} // namespace
