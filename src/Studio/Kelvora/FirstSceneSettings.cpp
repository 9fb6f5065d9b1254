// The voxel scene's developer settings exchanged with the settings view:
// the PBR sky box, the streaming and node-preparation switches, the legacy
// physics coefficients, the vehicle paths and the physics summary.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "game_core/kvStreaming.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/PhysWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <fmt/format.h>

namespace ke::studio
{
namespace
{
// 180 / pi. The yaw is in degrees in the settings and in radians in the light probe agent.
constexpr float kDegreesPerRadian = 57.29578f;
// Shortest gaps, in application time, between two reads of the sky box keys and between two
// physics summaries. The other settings are handled on every call.
constexpr double kSkyBoxPeriodS = 0.1;
constexpr double kPhysicsSummaryPeriodS = 0.107;

// Settings are floats, so a switch is stored as 0 or 1; ReadStreamingSwitches takes any nonzero
// value as on.
float AsFlag(bool on) { return on ? 1.0f : 0.0f; }

// The switches the settings view only sets: read every frame (0 when the
// key is missing), published with the targets' values by
// UpdateUIFromSettings.
void ReadStreamingSwitches()
{
    const KELog& log = KELog::Get();
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_Streaming& streaming = renderer.Streaming();
    // Most of these values are written without comparing them first, so one that was changed
    // elsewhere in the program lasts until the next call unless PublishStreamingSwitches has put
    // it under its key.
    engine.SetPeriodicStats(log.GetValue("Dev/Streaming/PrintServerSentPerSecond", 0.0f) != 0.0f);
    engine.SetFlowReportLevel(IntSetting(log.GetValue("Dev/Streaming/PrintFlowControlSummaryFreq", 0.0f), 0));
    streaming.enforceStreamEntryNodes = log.GetValue("Dev/Streaming/EnforceStreamEntryNodes", 0.0f) != 0.0f;
    const int32_t minRasts = IntSetting(log.GetValue("Dev/Streaming/MinRASTsToStream", 0.0f), 0);
    // Entry 0 holds the last value taken. Comparing against it means that clients are rewritten
    // when the setting changes, not on every frame, so a minimum given to a single client in the
    // meantime is not overwritten.
    if (minRasts != streaming.defaultRastLimits[0])
    {
        streaming.defaultRastLimits[0] = minRasts;
        // The new minimum also has to reach clients that are already connected; slots that hold no
        // real client keep what they have.
        for (int32_t slot = 0; slot < KERendVolume::_Streaming::kSlots; ++slot)
            if (streaming.GetClientRec(slot).HoldsRealClient())
                streaming.GetClientRec(slot).minRastsPerFrame = minRasts;
    }
    renderer.printFrameNodePrepStats = log.GetValue("Dev/RAPrep/PrintFrameNodePrepStats", 0.0f) != 0.0f;
    renderer.Params().enforceLoadEntryNodes = log.GetValue("Dev/RAPrep/EnforceLoadEntryNodes", 0.0f) != 0.0f;
    renderer.Params().fastEntityRootScan = log.GetValue("Dev/RAPrep/EnableFastEntityRootScan", 0.0f) != 0.0f;
    // The detector may be absent, and its two keys are then left unread.
    if (KERendVolume::RAtomChangeDetector* detector = renderer.GetChangeDetector())
    {
        detector->enabled = log.GetValue("Dev/RA/EnableRAChangeDetector", 0.0f) != 0.0f;
        const bool print = log.GetValue("Dev/RA/PrintRAChangeDetectorStats", 0.0f) != 0.0f;
        // Resetting is limited to a change of the print switch, since doing it on every frame
        // would keep restarting the statistics. The current grouping mode is passed back in so
        // that it survives the reset.
        if (print != (detector->GetStats().printStats != 0))
            detector->ResetStats(detector->GetStats().groupingMode, print);
    }
}

void PublishStreamingSwitches()
{
    KELog& log = KELog::Get();
    const kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    // These keys must match the ones ReadStreamingSwitches reads. A missing key reads as 0 there,
    // so a switch left out here would be turned off at the next read unless something else had set
    // its key.
    log.SetValue("Dev/Streaming/PrintServerSentPerSecond", AsFlag(engine.GetPeriodicStats()));
    log.SetValue("Dev/Streaming/PrintFlowControlSummaryFreq", static_cast<float>(engine.GetFlowReportLevel()));
    log.SetValue("Dev/Streaming/EnforceStreamEntryNodes", AsFlag(renderer.Streaming().enforceStreamEntryNodes != 0));
    log.SetValue("Dev/Streaming/MinRASTsToStream", static_cast<float>(renderer.Streaming().defaultRastLimits[0]));
    log.SetValue("Dev/RAPrep/PrintFrameNodePrepStats", AsFlag(renderer.printFrameNodePrepStats != 0));
    log.SetValue("Dev/RAPrep/EnforceLoadEntryNodes", AsFlag(renderer.Params().enforceLoadEntryNodes != 0));
    log.SetValue("Dev/RAPrep/EnableFastEntityRootScan", AsFlag(renderer.Params().fastEntityRootScan != 0));
    // The same condition as on the reading side: without a detector neither key is written.
    if (const KERendVolume::RAtomChangeDetector* detector = renderer.GetChangeDetector())
    {
        log.SetValue("Dev/RA/EnableRAChangeDetector", AsFlag(detector->enabled != 0));
        log.SetValue("Dev/RA/PrintRAChangeDetectorStats", AsFlag(detector->GetStats().printStats != 0));
    }
}

// The exchanged physics keys and where they act; the collision display
// only with a voxel object to show it.
void ExchangePhysicsSettings(KvPhysWorld& world, VPuzzleObject::CollisionDisplay* display)
{
    KvPhysInteractionFilter& filter = world.interactionFilter;
    _KvPhysSimParams& params = world.scheduler.params;
    // These two flags take a detour through floats, which ExchangeSetting works on, and come back
    // with a threshold: 0.7 is on, 0.3 is off.
    float prints = filter.printDebug;
    float logs = filter.logDebug;
    ExchangeSetting("Dev/Phys/InteractionDebugPrints", prints);
    ExchangeSetting("Dev/Phys/InteractionDebugLogs", logs);
    filter.printDebug = prints > 0.5f;
    filter.logDebug = logs > 0.5f;
    ExchangeSetting("Dev/Phys/mAcquireDragAndDropVelocityCf", params.dragAndDropVelocityCf);
    // Null when the scene has no voxel object; the display keys are then not exchanged at all.
    if (display)
    {
        ExchangeFlag("Dev/Phys/ShowCDPrimitives", display->showPrimitives, FlagRule::OnWhenOne);
        ExchangeSetting("Dev/Phys/ShowCDPrimitivesDetail", display->detail);
        ExchangeFlag("Dev/Phys/ShowObjDescription", display->showDescription, FlagRule::OnWhenOne);
    }
    ExchangeSetting("Phys/RigidBody/MinVxSzToInclude", params.minVxSzToInclude);
    ExchangeSetting("Phys/RigidBody/ShrinkageEffort", params.shrinkageEffort);
    ExchangeFlag("Dev/Phys/mDebugShowCDRepTermOnlyx", world.debugShowCDRepTermOnly, FlagRule::OnWhenOne);
    ExchangeSetting("Dev/Phys/mDebugShowCDYOffsMx", world.debugShowCDYOffsM);
    ExchangeSetting("Dev/Phys/mDebugShowCDYOffsPerLevelM", world.debugShowCDYOffsPerLevelM);
    ExchangeFlag("Dev/Phys/mDebugShowCDRepPerLevelColors", world.debugShowCDRepPerLevelColors, FlagRule::OnWhenOne);
    ExchangeFlag("Dev/Phys/mDebugShowCldeeCDRep", world.debugShowCldeeCDRep, FlagRule::OnWhenOne);
    ExchangeSetting("Phys/VehiclePhys/TireSlidingFrictionCf", params.tireSlidingFrictionCf, 0.1f, 5.0f);
    ExchangeSetting("Phys/VehiclePhys/WheelTracksDepthCf", params.wheelTracksDepthCf, 0.1f, 5.0f);
}

// The carve and sleep keys come after the vehicle paths.
void ExchangeCarveAndSleepSettings(KvPhysWorld& world)
{
    KvPhysInteractionFilter& filter = world.interactionFilter;
    _KvPhysSimParams& params = world.scheduler.params;
    ExchangeSetting("Phys/CD/10cmCarveFreq", filter.freq10cm);
    ExchangeSetting("Phys/CD/1mCarveFreq", filter.freq1m);
    ExchangeSetting("Phys/CD/10mCarveFreq", filter.freq10m);
    ExchangeSetting("Phys/CD/CarveFreq", filter.carveFreq);
    ExchangeSetting("Phys/CD/10cmCarveDy", filter.depth10cm);
    ExchangeSetting("Phys/CD/1mCarveDy", filter.depth1m);
    ExchangeSetting("Phys/CD/10mCarveDy", filter.depth10m);
    ExchangeSetting("Phys/CD/CarveDYCoeff", filter.depthCoeff);
    // Exchanged here alone: UpdateUIFromSettings publishes the other carve and sleep values but
    // not this switch.
    ExchangeFlag("Phys/CD/CarveByVehicles", filter.carveByVehicles, FlagRule::OnWhenOne);
    ExchangeSetting("Phys/RigidBody/10cmSleepCf", params.sleepCf10cm);
    ExchangeSetting("Phys/RigidBody/1mSleepCf", params.sleepCf1m);
    ExchangeSetting("Phys/RigidBody/10mSleepCf", params.sleepCf10m);
}

// The selected path and its point; the point's velocity is shown on even
// renderer frames and taken on odd ones, the path's width and sideways
// frequency are shown while the path exists.
void ExchangeVehiclePathSettings(_VehicleMan& vehicles, int64_t rendererFrame)
{
    ExchangeSetting("Phys/VehiclePath/SpeedMPerS", vehicles.speed, -30.0f, 30.0f);
    // Exchanged before the path's width is shown below, so the width belongs to the path selected
    // in this same call.
    ExchangeSetting("Dev/Phys/SelectedPath", vehicles.selectedPath);
    ExchangeSetting("Dev/Phys/SelectedPathPoint", vehicles.selectedKey);
    const char* const velocityKeys[3] = {"Dev/Phys/SelectedPathPointDxPerS", "Dev/Phys/SelectedPathPointDyPerS",
                                         "Dev/Phys/SelectedPathPointDzPerS"};
    for (int axis = 0; axis < 3; ++axis)
    {
        // Showing and taking alternate by the frame's parity: frame 10 writes the point's velocity
        // to the settings and frame 11 exchanges it. This way a velocity changed by the program
        // gets to the settings before they are read back. Two calls within one renderer frame take
        // the same branch.
        if (rendererFrame % 2 == 0)
            KELog::Get().SetValue(velocityKeys[axis], vehicles.keyMoveVelocity[axis]);
        else
            ExchangeSetting(velocityKeys[axis], vehicles.keyMoveVelocity[axis]);
    }
    // The selection comes from the settings and can be any number, so it is checked before it
    // indexes the path arrays. Both values go one way: an edit under these keys is overwritten at
    // the next call and does not reach the path.
    if (vehicles.selectedPath >= 0 && vehicles.selectedPath < _VehicleMan::kPaths)
    {
        KELog::Get().SetValue("Dev/Phys/SelectedPathWidthM", vehicles.pathWidth[vehicles.selectedPath]);
        KELog::Get().SetValue("Dev/Phys/SelectedPathSidewaysFreq", vehicles.sidewaysFrequency[vehicles.selectedPath]);
    }
    ExchangeFlag("Dev/Phys/DebugShowVehiclePaths", vehicles.showPaths, FlagRule::OnWhenOne);
    ExchangeFlag("Dev/Phys/DebugShowVehiclePathLogic", vehicles.showPathLogic, FlagRule::OnWhenOne);
}
} // namespace

std::string PhysicsSummaryText(const KvPhysWorld& world, double gameTimeS)
{
    std::string text;
    // A negative timer index means that there is none, and the registry can return null as well;
    // the drift line is left out in both cases. Microseconds and seconds are both brought to
    // milliseconds: 2000500 us against 2.0 s gives 0.50 ms, positive when the physics timer is
    // ahead.
    if (_KvTimer* timer = world.simulationTimer < 0 ? nullptr : kvTimerRegistry.Get(world.simulationTimer))
        text += fmt::format("\ngT-pT drift={:.2f}ms\n", double(timer->m_elapsedUs) * 0.001 - gameTimeS * 1000.0);
    text += fmt::format("Interactions|edits: {} | {}\n", world.interactionFilter.interactions.size(),
                        world.interactionFilter.editOps.size());
    return text;
}

void FirstScene::UpdateSettingsFromUI()
{
    KE_SCOPE_TIME_GUARD(0.0005, "UpdateSettingsFromUI", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const KELog& log = KELog::Get();
    const double now = FrameBudget::Get().appTime;
    // The sky box is read at intervals, and just while a light probe agent exists to take the
    // values.
    if (m_lightprobeAgent && now - m_lastSkyBoxRead >= kSkyBoxPeriodS)
    {
        m_lastSkyBoxRead = now;
        // No key here feeds the first two parameters, so they are passed empty. The yaw is turned
        // into radians, 90 becoming about 1.571. A missing key reads as 0, which is why
        // UpdateUIFromSettings publishes the agent's values under the same four names.
        ChangeServerPBRLightingParams(std::nullopt, std::nullopt, log.GetValue("Renderer/PBRSkyBox/Premultiplier", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/Gamma", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/AmplitudeLimit", 0.0f),
                                      log.GetValue("Renderer/PBRSkyBox/Yaw", 0.0f) / kDegreesPerRadian);
    }
    // From here to the summary everything runs on every call, without a timer.
    ReadStreamingSwitches();
    KvPhysWorld& world = KvPhysWorld::Get();
    ExchangePhysicsSettings(world, m_vpuzzle ? &m_vpuzzle->GetCollisionDisplay() : nullptr);
    // The renderer's frame index decides whether the point's velocity is shown or taken in this
    // call.
    ExchangeVehiclePathSettings(Vehicles(), KERendVolume::_KEVVRenderer::Get().GetFrameInfo().lastFrameIndex);
    ExchangeCarveAndSleepSettings(world);
    // A client writes no summary. A negative time marks that none has been written yet, so the
    // first one comes at once whatever the clock says.
    if (!m_clientMode && (m_lastPhysicsSummary < 0.0 || now - m_lastPhysicsSummary >= kPhysicsSummaryPeriodS))
    {
        m_lastPhysicsSummary = now;
        // The drift is measured against the fixed time, while the pacing above uses the
        // application time.
        KELog::Get().SetString("Phys/Summary", PhysicsSummaryText(world, FrameBudget::Get().fixedTime));
    }
}

void FirstScene::UpdateUIFromSettings()
{
    KE_SCOPE_TIME_GUARD(0.0005, "UpdateUIFromSettings", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KELog& log = KELog::Get();
    // Without an agent there is nothing to show, and the four keys keep what they hold.
    if (m_lightprobeAgent)
    {
        const LightprobeAgent& agent = *m_lightprobeAgent;
        log.SetValue("Renderer/PBRSkyBox/Premultiplier", agent.Premultiply());
        log.SetValue("Renderer/PBRSkyBox/Gamma", agent.Gamma());
        log.SetValue("Renderer/PBRSkyBox/AmplitudeLimit", agent.Sky().amplitudeLimit);
        // The inverse of the conversion in UpdateSettingsFromUI, so a yaw published here and read
        // back stays the same up to rounding.
        log.SetValue("Renderer/PBRSkyBox/Yaw", agent.Sky().yaw * kDegreesPerRadian);
    }
    PublishStreamingSwitches();
    // The detector is optional; its key is written just when there is one.
    if (m_memLeakDetector)
        log.SetValue("Dev/Memory/LegacyMemLeakTestTimeCf", static_cast<float>(m_memLeakDetector->GetTimeCf()));
    // Taken as const: the physics and vehicle state is copied out to the settings and not changed
    // here.
    const KvPhysWorld& world = KvPhysWorld::Get();
    const KvPhysInteractionFilter& filter = world.interactionFilter;
    const _KvPhysSimParams& params = world.scheduler.params;
    const _VehicleMan& vehicles = Vehicles();
    log.SetValue("Phys/RigidBody/MinVxSzToInclude", params.minVxSzToInclude);
    log.SetValue("Phys/RigidBody/ShrinkageEffort", params.shrinkageEffort);
    log.SetValue("Dev/Phys/mAcquireDragAndDropVelocityCf", params.dragAndDropVelocityCf);
    log.SetValue("Dev/Phys/InteractionDebugPrints", 0.0f);
    log.SetValue("Dev/Phys/InteractionDebugLogs", 0.0f);
    log.SetValue("Phys/VehiclePhys/TireSlidingFrictionCf", params.tireSlidingFrictionCf);
    log.SetValue("Phys/VehiclePhys/WheelTracksDepthCf", params.wheelTracksDepthCf);
    log.SetValue("Phys/VehiclePath/SpeedMPerS", vehicles.speed);
    log.SetValue("Dev/Phys/DebugShowVehicleHighlightPath", static_cast<float>(vehicles.selectedPath));
    log.SetValue("Dev/Phys/SelectedPathPoint", static_cast<float>(vehicles.selectedKey));
    // Neutral values for the time when no path is selected. Once the selection is valid,
    // ExchangeVehiclePathSettings replaces both with the path's own width and frequency.
    log.SetValue("Dev/Phys/SelectedPathWidthM", 1.0f);
    log.SetValue("Dev/Phys/SelectedPathSidewaysFreq", 1.0f);
    // The carve and sleep keys are the ones ExchangeCarveAndSleepSettings uses, so a key renamed
    // in one place must be renamed in the other.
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
