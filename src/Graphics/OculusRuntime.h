#pragma once

// The Oculus PC runtime's calls that this program makes, as one replaceable
// table. LibOVR is not packaged for this platform, so the table starts as
// "no runtime": ovr_Initialize fails, and every other call fails as well. A
// process that has a runtime (or a test with a scripted one) installs its
// own table before the back end starts.
//
// Records hold only the fields the back end and the GL adapter read. Calls
// return the runtime's result: negative is failure. Matrices are the
// runtime's: column-vector transforms, stored row by row.
//
// Threads: main thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace ke::graphics::oculus
{
inline constexpr uint32_t kInitRequestVersionFocusAware = 68;
inline constexpr uint32_t kRequestedMinorVersion = 64;
inline constexpr int32_t kFormatR8G8B8A8Srgb = 5;
inline constexpr int32_t kFormatD24S8 = 12;
inline constexpr int32_t kFormatD32F = 13;
inline constexpr uint32_t kMirrorPostDistortionWithGuardian = 9;
inline constexpr int32_t kControllerTouch = 3;
inline constexpr int32_t kLayerEyeFovDepth = 2;
inline constexpr uint32_t kLayerFlagTextureOriginAtBottomLeft = 2;

// Touch buttons of InputState::buttons.
inline constexpr uint32_t kButtonA = 0x1;
inline constexpr uint32_t kButtonB = 0x2;
inline constexpr uint32_t kButtonRThumb = 0x4;
inline constexpr uint32_t kButtonRShoulder = 0x8;
inline constexpr uint32_t kButtonX = 0x100;
inline constexpr uint32_t kButtonY = 0x200;
inline constexpr uint32_t kButtonLThumb = 0x400;
inline constexpr uint32_t kButtonLShoulder = 0x800;
inline constexpr uint32_t kButtonEnter = 0x100000;
inline constexpr uint32_t kButtonHome = 0x1000000;

struct Vector2f
{
    float x = 0.0f, y = 0.0f;
};

struct Vector3f
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Quatf
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

struct Posef
{
    Quatf orientation;
    Vector3f position;
};

struct FovPort
{
    float upTan = 1.0f, downTan = 1.0f, leftTan = 1.0f, rightTan = 1.0f;
};

struct Matrix4f
{
    float m[4][4] = {};
};

struct TimewarpProjectionDesc
{
    float projection22 = 0.0f, projection23 = 0.0f, projection32 = 0.0f;
};

struct HmdDesc
{
    FovPort defaultEyeFov[2];
};

struct SessionStatus
{
    bool isVisible = false;
    bool shouldQuit = false;
    bool shouldRecenter = false;
};

struct TrackingState
{
    Posef handPoses[2];
};

struct InputState
{
    uint32_t buttons = 0;
    float indexTrigger[2] = {};
    float handTrigger[2] = {};
    Vector2f thumbstick[2];
};

struct TextureSwapChainDesc
{
    int32_t format = 0;
    int32_t arraySize = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t mipLevels = 1;
    int32_t sampleCount = 1;
    bool staticImage = false;
};

struct MirrorTextureDesc
{
    int32_t format = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t mirrorOptions = 0;
};

struct Viewport
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// One eye-field-of-view layer with depth.
struct LayerEyeFovDepth
{
    int32_t type = kLayerEyeFovDepth;
    uint32_t flags = 0;
    void* colorTexture[2] = {};
    Viewport viewport[2];
    FovPort fov[2];
    Posef renderPose[2];
    double sensorSampleTime = 0.0;
    void* depthTexture[2] = {};
    TimewarpProjectionDesc projectionDesc;
};

struct Runtime
{
    std::function<int32_t(uint32_t flags, uint32_t requestedMinorVersion)> initialize;
    std::function<void()> shutdown;
    std::function<int32_t(void*& session)> create;
    std::function<void(void* session)> destroy;
    std::function<HmdDesc(void* session)> getHmdDesc;
    // Width and height for the eye's field of view at the pixel density.
    std::function<void(void* session, int32_t eye, const FovPort& fov, float pixelsPerDisplayPixel,
                       int32_t& width, int32_t& height)>
        getFovTextureSize;
    std::function<int32_t(void* session, SessionStatus& status)> getSessionStatus;
    std::function<int32_t(void* session)> recenterTrackingOrigin;
    std::function<int32_t(void* session, int64_t frameIndex)> waitToBeginFrame;
    std::function<int32_t(void* session, int64_t frameIndex)> beginFrame;
    std::function<void(int32_t& result, std::string& text)> getLastErrorInfo;
    // The eye's offset from the head.
    std::function<Posef(void* session, int32_t eye, const FovPort& fov)> getRenderDesc2HmdToEyePose;
    std::function<void(void* session, int64_t frameIndex, bool latencyMarker, const Posef (&hmdToEye)[2],
                       Posef (&eyePoses)[2], double& sensorSampleTime)>
        getEyePoses2;
    std::function<Matrix4f(const FovPort& fov, float zNear, float zFar, uint32_t flags)> matrix4fProjection;
    std::function<TimewarpProjectionDesc(const Matrix4f& projection, uint32_t flags)>
        timewarpProjectionDescFromProjection;
    std::function<double(void* session, int64_t frameIndex)> getPredictedDisplayTime;
    std::function<TrackingState(void* session, double absTime, bool latencyMarker)> getTrackingState;
    std::function<int32_t(void* session, int32_t controllerType, InputState& state)> getInputState;
    std::function<int32_t(void* session, void* chain, int32_t& index)> getTextureSwapChainCurrentIndex;
    std::function<int32_t(void* session, void* chain)> commitTextureSwapChain;
    std::function<int32_t(void* session, int64_t frameIndex, const LayerEyeFovDepth& layer)> endFrame;
    std::function<void(void* session, void* chain)> destroyTextureSwapChain;
    std::function<void(void* session, void* mirror)> destroyMirrorTexture;
    // The OpenGL side: swap chains and the mirror over GL texture names.
    std::function<int32_t(void* session, const TextureSwapChainDesc& desc, void*& chain)> createTextureSwapChainGL;
    std::function<int32_t(void* session, void* chain, int32_t& length)> getTextureSwapChainLength;
    std::function<int32_t(void* session, void* chain, int32_t index, uint32_t& glName)> getTextureSwapChainBufferGL;
    std::function<int32_t(void* session, const MirrorTextureDesc& desc, void*& mirror)>
        createMirrorTextureWithOptionsGL;
    std::function<int32_t(void* session, void* mirror, uint32_t& glName)> getMirrorTextureBufferGL;
};

// A table without a runtime, as described above.
Runtime NoRuntime();

// The process's table; starts as NoRuntime().
Runtime& Active();
} // namespace ke::graphics::oculus
