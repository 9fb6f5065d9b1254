// The table of OpenVR calls without a runtime.

#include "Graphics/OpenVRRuntime.h"

namespace ke::graphics::openvr
{
// Fills each entry of Runtime, so no call through the table meets an empty std::function, which
// would throw.
Runtime NoRuntime()
{
    // The loader's answer when it finds no runtime installed.
    constexpr uint32_t kInitErrorInstallationNotFound = 100;
    constexpr uint32_t kCompositorErrorRequestFailed = 1;
    Runtime runtime;
    runtime.init = [](uint32_t) { return kInitErrorInstallationNotFound; };
    runtime.shutdown = [] {};
    runtime.isInterfaceVersionValid = [](const char*) { return false; };
    runtime.compositor = [](const char*) { return false; };
    // The error code is ignored: any value, 0 included, gets the same text.
    runtime.initErrorDescription = [](uint32_t) { return std::string("no OpenVR runtime on this system"); };
    runtime.getRecommendedRenderTargetSize = [](uint32_t& width, uint32_t& height) { width = height = 0; };
    // False ends a polling loop on its first pass, with the event untouched.
    runtime.pollNextEvent = [](Event&, uint32_t) { return false; };
    // Answers 0 but writes no pose, so new TrackedDevicePose entries keep poseIsValid = false.
    runtime.waitGetPoses = [](TrackedDevicePose*, uint32_t) { return uint32_t{0}; };
    runtime.isTrackedDeviceConnected = [](uint32_t) { return false; };
    runtime.getTrackedDeviceClass = [](uint32_t) { return 0; };
    runtime.getControllerRoleForTrackedDeviceIndex = [](uint32_t) { return 0; };
    runtime.getEyeToHeadTransform = [](int32_t) { return Matrix34{}; };
    runtime.getProjectionMatrix = [](int32_t, float, float) { return Matrix44{}; };
    runtime.getControllerState = [](uint32_t, ControllerState&, uint32_t) { return false; };
    // Unlike waitGetPoses, this answers with a non-zero error.
    runtime.submit = [](int32_t, uint32_t) { return kCompositorErrorRequestFailed; };
    return runtime;
}

// Returned by reference, so assigning to the result installs another table for later callers.
Runtime& Active()
{
    static Runtime runtime = NoRuntime();
    return runtime;
}
} // namespace ke::graphics::openvr
