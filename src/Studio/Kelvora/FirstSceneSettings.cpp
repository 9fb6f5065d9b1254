// The voxel scene's developer settings exchanged with the settings view:
// the PBR sky box and the legacy physics coefficients.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/System/KELog.h"
#include "Core/Time/FrameClock.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "kvPhys/PhysWorld.h"

namespace ke::studio
{
namespace
{
constexpr float kDegreesPerRadian = 57.29578f;
constexpr double kSkyBoxPeriodS = 0.1;

// The exchanged physics keys and where they act.
void ExchangePhysicsSettings(KvPhysWorld& world)
{
    KvPhysInteractionFilter& filter = world.interactionFilter;
    _KvPhysSimParams& params = world.scheduler.params;
    float prints = filter.printDebug;
    float logs = filter.logDebug;
    ExchangeSetting("Dev/Phys/InteractionDebugPrints", prints);
    ExchangeSetting("Dev/Phys/InteractionDebugLogs", logs);
    filter.printDebug = prints > 0.5f;
    filter.logDebug = logs > 0.5f;
    ExchangeSetting("Dev/Phys/mAcquireDragAndDropVelocityCf", params.dragAndDropVelocityCf);
    ExchangeSetting("Phys/RigidBody/MinVxSzToInclude", params.minVxSzToInclude);
    ExchangeSetting("Phys/RigidBody/ShrinkageEffort", params.shrinkageEffort);
    ExchangeSetting("Phys/VehiclePhys/TireSlidingFrictionCf", params.tireSlidingFrictionCf, 0.1f, 5.0f);
    ExchangeSetting("Phys/VehiclePhys/WheelTracksDepthCf", params.wheelTracksDepthCf, 0.1f, 5.0f);
    ExchangeSetting("Phys/CD/10cmCarveFreq", filter.freq10cm);
    ExchangeSetting("Phys/CD/1mCarveFreq", filter.freq1m);
    ExchangeSetting("Phys/CD/10mCarveFreq", filter.freq10m);
    ExchangeSetting("Phys/CD/CarveFreq", filter.carveFreq);
    ExchangeSetting("Phys/CD/10cmCarveDy", filter.depth10cm);
    ExchangeSetting("Phys/CD/1mCarveDy", filter.depth1m);
    ExchangeSetting("Phys/CD/10mCarveDy", filter.depth10m);
    ExchangeSetting("Phys/CD/CarveDYCoeff", filter.depthCoeff);
    ExchangeFlag("Phys/CD/CarveByVehicles", filter.carveByVehicles, FlagRule::OnWhenOne);
    ExchangeSetting("Phys/RigidBody/10cmSleepCf", params.sleepCf10cm);
    ExchangeSetting("Phys/RigidBody/1mSleepCf", params.sleepCf1m);
    ExchangeSetting("Phys/RigidBody/10mSleepCf", params.sleepCf10m);
}
} // namespace

void FirstScene::UpdateSettingsFromUI()
{
    KE_SCOPE_TIME_GUARD(0.0005, "UpdateSettingsFromUI", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const KELog& log = KELog::Get();
    const double now = FrameClock::Get().appTime;
    if (m_lightprobeAgent && now - m_lastSkyBoxRead >= kSkyBoxPeriodS)
    {
        m_lastSkyBoxRead = now;
        ChangeServerPBRLightingParams(std::nullopt, std::nullopt, log.GetValue("Renderer/PBRSkyBox/Premultiplier", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/Gamma", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/AmplitudeLimit", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/Yaw", 0.0f) / kDegreesPerRadian);
    }
    ExchangePhysicsSettings(KvPhysWorld::Get());
}

void FirstScene::UpdateUIFromSettings()
{
    KE_SCOPE_TIME_GUARD(0.0005, "UpdateUIFromSettings", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KELog& log = KELog::Get();
    if (m_lightprobeAgent)
    {
        const LightprobeAgent& agent = *m_lightprobeAgent;
        log.SetValue("Renderer/PBRSkyBox/Premultiplier", agent.Premultiply());
        log.SetValue("Renderer/PBRSkyBox/Gamma", agent.Gamma());
        log.SetValue("Renderer/PBRSkyBox/AmplitudeLimit", agent.Sky().amplitudeLimit);
        log.SetValue("Renderer/PBRSkyBox/Yaw", agent.Sky().yaw * kDegreesPerRadian);
    }
    const KvPhysWorld& world = KvPhysWorld::Get();
    const KvPhysInteractionFilter& filter = world.interactionFilter;
    const _KvPhysSimParams& params = world.scheduler.params;
    log.SetValue("Phys/RigidBody/MinVxSzToInclude", params.minVxSzToInclude);
    log.SetValue("Phys/RigidBody/ShrinkageEffort", params.shrinkageEffort);
    log.SetValue("Dev/Phys/mAcquireDragAndDropVelocityCf", params.dragAndDropVelocityCf);
    log.SetValue("Dev/Phys/InteractionDebugPrints", 0.0f);
    log.SetValue("Dev/Phys/InteractionDebugLogs", 0.0f);
    log.SetValue("Phys/VehiclePhys/TireSlidingFrictionCf", params.tireSlidingFrictionCf);
    log.SetValue("Phys/VehiclePhys/WheelTracksDepthCf", params.wheelTracksDepthCf);
    log.SetValue("Phys/CD/10cmCarveFreq", filter.freq10cm);
    log.SetValue("Phys/CD/1mCarveFreq", filter.freq1m);
    log.SetValue("Phys/CD/10mCarveFreq", filter.freq10m);
    log.SetValue("Phys/CD/CarveFreq", filter.carveFreq);
    log.SetValue("Phys/CD/10cmCarveDy", filter.depth10cm);
    log.SetValue("Phys/CD/1mCarveDy", filter.depth1m);
    log.SetValue("Phys/CD/10mCarveDy", filter.depth10m);
    log.SetValue("Phys/CD/CarveDYCoeff", filter.depthCoeff);
    log.SetValue("Phys/RigidBody/10cmSleepCf", params.sleepCf10cm);
    log.SetValue("Phys/RigidBody/1mSleepCf", params.sleepCf1m);
    log.SetValue("Phys/RigidBody/10mSleepCf", params.sleepCf10m);
}
} // namespace ke::studio
