#pragma once

// The OpenVR runtime's calls that this program makes, as one replaceable
// table. OpenVR is not packaged for this platform, so the table starts as
// "no runtime": VR_Init fails with an error whose description is "no OpenVR
// runtime on this system", and every other call answers as a runtime with
// nothing connected would. A process that has a runtime (or a test with a
// scripted one) installs its own table before the back end starts.
//
// Records hold only the fields the back end and the GL adapter read.
// Matrices are the runtime's: rows of column-vector transforms.
//
// Threads: main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace ke::graphics::openvr
{
inline constexpr uint32_t kMaxTrackedDeviceCount = 64;
inline constexpr uint32_t kApplicationScene = 1;
inline constexpr uint32_t kInitErrorInterfaceNotFound = 105;
inline constexpr uint32_t kCompositorErrorDoNotHaveFocus = 101;
inline constexpr const char* kSystemVersion = "IVRSystem_022";
inline constexpr const char* kCompositorVersion = "IVRCompositor_027";

struct Matrix34
{
    float m[3][4] = {};
};

struct Matrix44
{
    float m[4][4] = {};
};

struct TrackedDevicePose
{
    Matrix34 deviceToAbsoluteTracking;
    float velocity[3] = {};
    float angularVelocity[3] = {};
    bool poseIsValid = false;
};

struct Event
{
    uint32_t eventType = 0;
    uint32_t trackedDeviceIndex = 0;
};

struct ControllerAxis
{
    float x = 0.0f;
    float y = 0.0f;
};

struct ControllerState
{
    uint64_t buttonPressed = 0;
    ControllerAxis axis[5];
};

struct Runtime
{
    // Returns the init error, 0 on success.
    std::function<uint32_t(uint32_t applicationType)> init;
    std::function<void()> shutdown;
    std::function<bool(const char* version)> isInterfaceVersionValid;
    // False when the runtime has no compositor of that version.
    std::function<bool(const char* version)> compositor;
    std::function<std::string(uint32_t error)> initErrorDescription;
    std::function<void(uint32_t& width, uint32_t& height)> getRecommendedRenderTargetSize;
    std::function<bool(Event& event, uint32_t eventSize)> pollNextEvent;
    // Fills `count` render poses; returns the compositor error.
    std::function<uint32_t(TrackedDevicePose* poses, uint32_t count)> waitGetPoses;
    std::function<bool(uint32_t device)> isTrackedDeviceConnected;
    std::function<int32_t(uint32_t device)> getTrackedDeviceClass;
    std::function<int32_t(uint32_t device)> getControllerRoleForTrackedDeviceIndex;
    std::function<Matrix34(int32_t eye)> getEyeToHeadTransform;
    std::function<Matrix44(int32_t eye, float zNear, float zFar)> getProjectionMatrix;
    std::function<bool(uint32_t device, ControllerState& state, uint32_t stateSize)> getControllerState;
    // Hands a GL texture name to the compositor (OpenGL, gamma colour
    // space, no bounds, default flags); returns the compositor error.
    std::function<uint32_t(int32_t eye, uint32_t glTexture)> submit;
};

// A table without a runtime, as described above.
Runtime NoRuntime();

// The process's table; starts as NoRuntime().
Runtime& Active();
} // namespace ke::graphics::openvr
