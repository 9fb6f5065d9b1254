#include "Studio/Kelvora/FirstScene.h"

#include "Core/System/KELog.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"

#include <gtest/gtest.h>

namespace
{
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
    scene.UpdateUIFromSettings();
    EXPECT_EQ(log.GetValue("Phys/VehiclePhys/TireSlidingFrictionCf", -1.0f), world.scheduler.params.tireSlidingFrictionCf);

    struct Case
    {
        const char* key;
        float shown;
        float stored; // what the key reads afterwards
    };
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
} // namespace
