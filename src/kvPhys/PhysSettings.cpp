/*
 * Maps configuration keys to fields of the physics world and writes one value per call. SetSetting
 * pairs each key with the address of its field in one table for floats and one for byte flags, and
 * searches the floats first. The fields lie in the scheduler's parameters, the interaction filter
 * and the world itself. A value that cannot be stored leaves its field alone and goes through
 * ReportKept to a yellow report line.
 */
#include "kvPhys/PhysWorld.h"

#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
struct FloatKey
{
    const char* key;
    float* field;
    // Limits the stored value to 0.1 to 5: 0 becomes 0.1 and 7 becomes 5. Fields without it take
    // any float, negative ones included.
    bool clamped;
};
struct FlagKey
{
    const char* key;
    uint8_t* field;
};

void ReportKept(std::string_view key, const std::string& previous)
{
    const std::string line = fmt::format(
        "Warning: KvPhysWorld::SetSetting: \"{}\" is not finite, keeping {}\n", key, previous);
    kvphys::PrintReport(kvMsgYellow, {line.c_str()});
}
} // namespace

// True means that the key is known, also when its value was refused.
bool KvPhysWorld::SetSetting(std::string_view key, double value)
{
    _KvPhysSimParams& p = scheduler.params;
    KvPhysInteractionFilter& f = interactionFilter;
    // Built anew on each call, because the pointers lead into this instance.
    const FloatKey floats[] = {
        {"Phys/VehiclePhys/TireSlidingFrictionCf", &p.tireSlidingFrictionCf, true},
        {"Phys/VehiclePhys/WheelTracksDepthCf", &p.wheelTracksDepthCf, true},
        {"Dev/Phys/mAcquireDragAndDropVelocityCf", &p.dragAndDropVelocityCf, false},
        {"Phys/RigidBody/10cmSleepCf", &p.sleepCf10cm, false},
        {"Phys/RigidBody/1mSleepCf", &p.sleepCf1m, false},
        {"Phys/RigidBody/10mSleepCf", &p.sleepCf10m, false},
        {"Phys/RigidBody/MinVxSzToInclude", &p.minVxSzToInclude, false},
        {"Phys/RigidBody/ShrinkageEffort", &p.shrinkageEffort, false},
        {"Phys/CD/CarveDYCoeff", &f.depthCoeff, false},
        {"Phys/CD/10cmCarveDy", &f.depth10cm, false},
        {"Phys/CD/1mCarveDy", &f.depth1m, false},
        {"Phys/CD/10mCarveDy", &f.depth10m, false},
        {"Phys/CD/10cmCarveFreq", &f.freq10cm, false},
        {"Phys/CD/1mCarveFreq", &f.freq1m, false},
        {"Phys/CD/10mCarveFreq", &f.freq10m, false},
        {"Phys/CD/CarveFreq", &f.carveFreq, false},
        {"Dev/Phys/mDebugShowCDYOffsMx", &debugShowCDYOffsM, false},
        {"Dev/Phys/mDebugShowCDYOffsPerLevelM", &debugShowCDYOffsPerLevelM, false},
    };
    const FlagKey flags[] = {
        {"Phys/CD/CarveByVehicles", &f.carveByVehicles},
        {"Dev/Phys/InteractionDebugPrints", &f.printDebug},
        {"Dev/Phys/InteractionDebugLogs", &f.logDebug},
        {"Dev/Phys/mDebugShowCDRepTermOnlyx", &debugShowCDRepTermOnly},
        {"Dev/Phys/mDebugShowCDRepPerLevelColors", &debugShowCDRepPerLevelColors},
        {"Dev/Phys/mDebugShowCldeeCDRep", &debugShowCldeeCDRep},
    };
    for (const FloatKey& entry : floats)
    {
        if (key != entry.key)
            continue;
        // Beyond the float range the value would turn infinite.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
            ReportKept(key, fmt::format("{}", *entry.field));
        else
            *entry.field = entry.clamped ? std::clamp(float(value), 0.1f, 5.0f) : float(value);
        return true;
    }
    for (const FlagKey& entry : flags)
    {
        if (key != entry.key)
            continue;
        // No float range test here: the value is only compared with 0, so 1e39 and 0.5 both set
        // the flag, and -0.0 clears it.
        if (!std::isfinite(value))
            ReportKept(key, fmt::format("{}", int(*entry.field)));
        else
            *entry.field = value != 0.0 ? 1 : 0;
        return true;
    }
    return false;
}
