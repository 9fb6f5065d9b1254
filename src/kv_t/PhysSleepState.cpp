/*
 * Turns sleep-state and reason numbers into constant texts through one bounds-checked table
 * lookup, and puts a kinetic record's motion history into its starting state.
 */
#include "kv_t/PhysSleepState.h"

#include <cstddef>

namespace
{
struct NamePair
{
    const char* longForm;
    const char* shortForm;
};

// An entry's position is the number it names, so the order must be kept: state 2 gives "WakingUp"
// or "WakUp".
constexpr NamePair kStateNames[] = {
    {"Sleeping", "Slpng"},
    {"FallingAsleep", "FalSl"},
    {"WakingUp", "WakUp"},
    {"Awake", "Awk"},
};

constexpr NamePair kReasonNames[] = {
    {"NotSet", "NotSet"},
    {"HostoryTooShort", "ShortHist"},
    {"HighVelocity", "HiVel"},
    {"Velocity", "Vel"},
    {"HighAngVelocity", "HiAngV"},
    {"AngVelocity", "AngV"},
    {"HighAcceleration", "HiAcc"},
    {"Acceleration", "Acc"},
    {"LargeDPos", "LrgDPos"},
    {"DPos", "DPos"},
    {"LargeDRot", "LrgDRot"},
    {"DRot", "DRot"},
    {"CollisionMagnitude", "CollMag"},
    {"ForceWhileStuck", "FrcStuck"},
};

// N comes from the array itself, so the bound follows when a table grows.
template <std::size_t N>
const char* Lookup(const NamePair (&names)[N], int32_t value, bool shortForm)
{
    if (value < 0 || std::size_t(value) >= N)
        return "Invalid";
    return shortForm ? names[value].shortForm : names[value].longForm;
}
} // namespace

const char* kvPhysSleepStateName(int32_t state, bool shortForm)
{
    return Lookup(kStateNames, state, shortForm);
}

const char* kvPhysSleepReasonName(int32_t reason, bool shortForm)
{
    return Lookup(kReasonNames, reason, shortForm);
}

void KvPhysKineticProps::InitHistory()
{
    for (HistorySample& sample : history)
    {
        // Clears the whole sample first; the -1 stamps and the fourth vector components are set on
        // top of that.
        sample = {};
        sample.stamps[0] = -1;
        sample.stamps[1] = -1;
        for (auto& vector : sample.vectors)
            vector[3] = 1.0f;
    }
    historyFactor = 0.9f;
}
