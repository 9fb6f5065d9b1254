// The OpenXR back end's per-frame input: haptics on the vibrate_hand action.

#include "VR/OpenXRInput.h"

#include "VR/OpenXR.h"
#include "VR/OpenXRInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
// The longest duration that whole nanoseconds of an XrDuration hold.
constexpr double kMaxHapticSeconds = 9.2e9;

XrDuration HapticDuration(float seconds)
{
    if (std::isnan(seconds) || seconds < 0.0f)
        return XR_MIN_HAPTIC_DURATION;
    // Clamped first: the conversion of a larger value is undefined.
    const double clamped = std::min(static_cast<double>(seconds), kMaxHapticSeconds);
    return static_cast<XrDuration>(clamped * 1e9);
}
} // namespace

XrInputState& GetXrInputState()
{
    static XrInputState state;
    return state;
}

void OpenXR::ApplyHapticFeedback(int32_t hand, const VRHapticFeedback* feedback)
{
    hand = std::clamp(hand, 0, 1);
    XrInputState& input = GetXrInputState();
    auto vibration = XrRecord<XrHapticVibration>(XR_TYPE_HAPTIC_VIBRATION);
    vibration.duration = HapticDuration(feedback->duration);
    vibration.frequency = feedback->frequency > 0.0f ? feedback->frequency : XR_FREQUENCY_UNSPECIFIED;
    vibration.amplitude = std::isnan(feedback->amplitude) ? 0.0f : std::clamp(feedback->amplitude, 0.0f, 1.0f);
    auto info = XrRecord<XrHapticActionInfo>(XR_TYPE_HAPTIC_ACTION_INFO);
    info.action = input.Action(XrInputAction::VibrateHand);
    info.subactionPath = input.handPaths[hand];
    CheckXr(xrApplyHapticFeedback(mSession, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration)));
}
} // namespace ke::studio
