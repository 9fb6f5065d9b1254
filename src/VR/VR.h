#pragma once

// ke::studio::VR: the one interface of the VR back ends (OpenVR, OpenXR,
// OculusVR) and their registry. Each back end registers a factory under its
// class name while the process starts; CreateInstance makes one by that
// name. A back end starts its runtime in its constructor, which never throws
// for a runtime failure: it leaves the back end invalid (IsValid false), and
// the creator destroys it.
//
// Per frame the client calls UpdateFrame once; with Ok (or ShouldNotRender)
// the frame loop then, for each view (one when IsMultiView, else one per
// eye), calls UpdateView, renders into GetRenderTarget and calls Commit, and
// finally SubmitFrame (false: the window is presented as usual).
//
// Matrices are 4x4 floats stored row by row and used with row vectors (a
// point is transformed as point x matrix; A x B applies A first). Eye and
// hand index 0 is the left one; out-of-range indices are clamped to 0 or 1.
//
// Two listener lists (sigslot signals, so a receiver's connections go with
// it): OnCreated, raised by CreateInstance with the new back end (also an
// invalid one), and OnDestroyed, raised by every back end's destruction after
// the runtime was shut down, so each listener sees creation and destruction
// in pairs.
//
// Threads: registration runs before the entry; everything else, the lists
// included, belongs to the main thread.

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Misc/Signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ke
{
class CameraView;
}

namespace ke::graphics
{
class IRenderTarget;
}

namespace ke::studio
{
// One tracked pose: its world half places it in the client's scene, its
// local half in the runtime's tracking space.
struct VRPose
{
    Quatf worldRotation;
    TVector3<float> worldPosition;
    TMatrix4<float> worldMatrix;
    Quatf localRotation;
    TVector3<float> localPosition;
    TMatrix4<float> localMatrix;
    TVector3<float> velocity;
    TVector3<float> angularVelocity;
    bool valid = false;

    // Identity rotations and matrices, zero vectors, not valid.
    static const VRPose kDefault;
};

// One hand controller's input in a frame; all zero means nothing pressed.
struct VRControllerInput
{
    // Bits of ke::VRControllerButton values.
    uint32_t buttons = 0;
    float grip = 0.0f;
    float trigger = 0.0f;
    TVector2<float> thumbstick;
    TVector2<float> trackpad;
};

// As the Lua caller gives it: seconds, hertz, 0 to 1.
struct VRHapticFeedback
{
    float duration = 0.0f;
    float frequency = 0.0f;
    float amplitude = 0.0f;
};

enum class VRFeature : int32_t
{
    EyeTracking = 1,
    Passthrough = 2,
};

class VR
{
public:
    enum class UpdateStatus : int32_t
    {
        Ok = 0,
        ShouldQuit = 1,
        ShouldDestroy = 2,
        // Poses and views are read and the frame submitted, no view rendered.
        ShouldNotRender = 3,
        // Nothing read, rendered, submitted or presented this frame.
        NotVisible = 4,
    };

    using Factory = std::function<std::unique_ptr<VR>()>;

    // Raises OnDestroyed.
    virtual ~VR();

    // The runtime was started.
    virtual bool IsValid() const = 0;
    // One eye's recommended image size: width, height.
    virtual const uint32_t* GetRenderTargetSize() const = 0;
    // Both eyes render in one pass into layered targets.
    virtual bool IsMultiView() const = 0;
    virtual bool IsFeatureSupported(int32_t feature) const;
    // userScale: "Camera/VR/UserScale", 0.05 to 100.
    virtual UpdateStatus UpdateFrame(const CameraView& camera, float userScale) = 0;
    virtual bool UpdateView(int32_t view);
    // True when the back end presented the frame itself.
    virtual bool SubmitFrame() = 0;
    virtual const TMatrix4<float>* GetEyeProjection(int32_t eye) const = 0;
    // The eye's world transform: the inverse of its view matrix.
    virtual const TMatrix4<float>* GetEyeTransform(int32_t eye) const = 0;
    virtual const VRPose* GetEyePose(int32_t eye) const;
    virtual const VRPose* GetControllerPose(int32_t hand) const = 0;
    // The hand's pointing ray; the controller pose unless a back end knows better.
    virtual const VRPose* GetPointerPose(int32_t hand) const;
    virtual const VRControllerInput* GetControllerInput(int32_t hand) const = 0;
    virtual void ApplyHapticFeedback(int32_t hand, const VRHapticFeedback* feedback);
    virtual const VRPose* GetEyeGazePose() const;
    virtual void StartPassthrough();
    virtual void StopPassthrough();
    virtual bool IsPassthroughEnabled() const;
    // The target of view `view` this frame or null; the caller takes its own
    // reference. Swap chains are made on the first call and when missing.
    virtual graphics::IRenderTarget* GetRenderTarget(int32_t view) = 0;
    virtual void Commit(int32_t view) = 0;
    // The application has a (new) native window; true when the back end
    // took care of the surface and the adapter need not re-create its own.
    virtual bool RecreateSwapChain(void* nativeWindow);
    // The application went to the background; true when the adapter need
    // not release its surface.
    virtual bool ReleaseSwapChain();

    // Stores the factory under the name (exact bytes), replacing an earlier
    // one of that name; always true.
    static bool RegisterBackend(const std::string& name, Factory factory);
    // Logs "creating VR, class name {}"; null, after the error "{} is not a
    // registered VR type", for an unknown name. A factory that gives nothing
    // or an invalid back end logs "creating VR failed, class name {}"; the
    // latter is still returned, after OnCreated ran, for its owner to destroy.
    static std::unique_ptr<VR> CreateInstance(std::string name);

    static sigslot::signal<VR*>& OnCreated();
    static sigslot::signal<>& OnDestroyed();

protected:
    // Set by a back end's constructor as its last step once its runtime runs.
    bool initialised = false;
};
} // namespace ke::studio
