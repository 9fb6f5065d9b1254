/*
 * Binds the VR switch, eye and headset poses, haptics, passthrough and user scale to Lua. Bindings
 * that need the VR object fetch it from the context on each call, because it comes and goes with
 * EnableVR and DisableVR; a null pointer means VR is off and yields a neutral result. Passthrough
 * requests go through Client to PostToVR, which defers them to the main dispatcher, while the user
 * scale lives in the user configuration and works without VR.
 */
#include "Studio/Client/ClientVR.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Thread/Dispatcher.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "VR/VR.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

namespace ke::studio
{
namespace
{
using Transform = std::tuple<TVector3<float>, Quatf>;

constexpr const char* kUserScaleKey = "Camera/VR/UserScale";
constexpr int32_t kWorldSpace = 1;

// The answer while VR is off: the origin and the identity rotation (w is 1), so a script can still
// multiply by it.
Transform NoTransform()
{
    return {TVector3<float>{0.0f, 0.0f, 0.0f}, Quatf{0.0f, 0.0f, 0.0f, 1.0f}};
}

// Any space value other than 1 selects the local half of the pose.
Transform HalfOf(const VRPose& pose, int32_t space)
{
    if (space == kWorldSpace)
        return {pose.worldPosition, pose.worldRotation};
    return {pose.localPosition, pose.localRotation};
}

// False also while VR is off, so a script cannot tell a missing feature from a missing VR object.
bool Supports(VRFeature feature)
{
    const VR* vr = GetContext().GetVR();
    return vr && vr->IsFeatureSupported(static_cast<int32_t>(feature));
}

enum class PassthroughAsk : int
{
    None,
    Start,
    Stop,
};

// The passthrough change that waits for its task; scripts may ask in a loop
// every frame, and only the last ask decides the state the task leaves, so
// at most one task waits instead of one per call.
std::atomic<PassthroughAsk> gPassthroughAsk{PassthroughAsk::None};

// Passthrough changes wait for the main dispatcher's next turn, after the
// current frame's work, so a script sees the old state until then.
void PostToVR(const char* name, PassthroughAsk ask)
{
    // The dispatcher is checked before the exchange: an ask stored without a task to clear it
    // would block every later post. If an ask was already waiting, its queued task picks up the
    // new value, so Start followed by Stop in one frame runs only StopPassthrough.
    const auto& dispatcher = GetContext().GetMainDispatcher();
    if (!dispatcher || gPassthroughAsk.exchange(ask) != PassthroughAsk::None)
        return;
    dispatcher->Post(name, [] {
        // Cleared before acting, so an ask made from here on posts a task of its own. VR is looked
        // up again because it may have been switched off since the post; the ask is then dropped.
        const PassthroughAsk last = gPassthroughAsk.exchange(PassthroughAsk::None);
        if (VR* vr = GetContext().GetVR())
        {
            if (last == PassthroughAsk::Start)
                vr->StartPassthrough();
            else if (last == PassthroughAsk::Stop)
                vr->StopPassthrough();
        }
    });
}
} // namespace

void Client::StartVRPassthrough()
{
    PostToVR("start_passthrough", PassthroughAsk::Start);
}

void Client::StopVRPassthrough()
{
    PostToVR("stop_passthrough", PassthroughAsk::Stop);
}

double SetVRUserScale(double scale)
{
    // NaN fails both comparisons of std::clamp and would be stored as it is.
    const double usable = std::isnan(scale) ? 1.0 : std::clamp(scale, kVRUserScaleMin, kVRUserScaleMax);
    // The stored value is the clamped one: 0.01 becomes 0.05, 250 becomes 100 and NaN becomes 1.
    GetUserConfig().Set<double>(kUserScaleKey, usable);
    return usable;
}

double GetVRUserScale()
{
    const ConfigMapBasic& config = GetUserConfig();
    // The inner read supplies the fallback for the outer one: a stored double wins, then a float
    // widened to double, then 1. The value is not clamped here, so one written to the
    // configuration by other means comes back as it is.
    return config.Get<double>(kUserScaleKey, static_cast<double>(config.Get<float>(kUserScaleKey, 1.0f)));
}

void LuaRegisterClientVR(lua::Usertype<Client>& type)
{
    type.Function("GetVREnabled", [](const Client&) { return GetContext().GetVR() != nullptr; });
    type.Function("SetVREnabled", [](Client&, bool enable, const std::string& device) {
        if (enable)
            GetContext().EnableVR(device);
        else
            GetContext().DisableVR();
    });
    // The presence of the VR object decides the direction; device matters only when switching on.
    type.Function("ToggleVREnabled", [](Client&, const std::string& device) {
        if (GetContext().GetVR())
            GetContext().DisableVR();
        else
            GetContext().EnableVR(device);
    });
    type.Function("GetVREyeTransform", [](const Client&, int64_t side, int32_t space) {
        const VR* vr = GetContext().GetVR();
        if (!vr)
            return NoTransform();
        // The unsigned cast turns negative sides into huge numbers, so one comparison covers both
        // ends: 0 and 1 pass through, while -1 and 7 both become eye 1.
        const int32_t eye = static_cast<uint64_t>(side) < 2 ? static_cast<int32_t>(side) : 1;
        return HalfOf(*vr->GetEyePose(eye), space);
    });
    type.Function("GetVRHeadsetTransform", [](const Client&, int32_t space) {
        const VR* vr = GetContext().GetVR();
        if (!vr)
            return NoTransform();
        const auto [leftPosition, leftRotation] = HalfOf(*vr->GetEyePose(0), space);
        const auto [rightPosition, rightRotation] = HalfOf(*vr->GetEyePose(1), space);
        // The head position is the midpoint of the eyes: x of -0.03 and 0.03 gives 0. The rotation
        // is the left eye's, not a blend of the two.
        return Transform{(leftPosition + rightPosition) * 0.5f, leftRotation};
    });
    type.Function("ApplyVRHapticFeedback",
                  [](Client&, int32_t hand, float duration, float frequency, float amplitude) {
                      if (VR* vr = GetContext().GetVR())
                      {
                          // The struct lives on the stack, so the pointer is valid only during the
                          // call.
                          const VRHapticFeedback feedback{duration, frequency, amplitude};
                          vr->ApplyHapticFeedback(hand, &feedback);
                      }
                  });
    type.Function("GetVREyeTrackingSupported", [](const Client&) { return Supports(VRFeature::EyeTracking); });
    type.Function("IsVRPassthroughSupported", [](const Client&) { return Supports(VRFeature::Passthrough); });
    type.Function("IsVRPassthroughEnabled", [](const Client&) {
        const VR* vr = GetContext().GetVR();
        return vr && vr->IsPassthroughEnabled();
    });
    type.Function("StartVRPassthrough", [](Client& client) { client.StartVRPassthrough(); });
    type.Function("StopVRPassthrough", [](Client& client) { client.StopVRPassthrough(); });
    type.Function("SetVRUserScale", [](Client&, double scale) { return SetVRUserScale(scale); });
    type.Function("GetVRUserScale", [](const Client&) { return GetVRUserScale(); });
    type.Function("GetVRUserScaleMin", [](const Client&) { return kVRUserScaleMin; });
    type.Function("GetVRUserScaleMax", [](const Client&) { return kVRUserScaleMax; });
}
} // namespace ke::studio
