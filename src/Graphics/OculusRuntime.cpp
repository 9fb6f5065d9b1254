// The table of Oculus runtime calls without a runtime.

#include "Graphics/OculusRuntime.h"

namespace ke::graphics::oculus
{
Runtime NoRuntime()
{
    // The runtime's answer when its library cannot be loaded.
    constexpr int32_t kErrorLibLoad = -3001;
    Runtime r;
    r.initialize = [](uint32_t, uint32_t) { return kErrorLibLoad; };
    r.shutdown = [] {};
    // The handle is cleared along with the error, so a caller that tests only the session pointer
    // still finds none.
    r.create = [](void*& session) {
        session = nullptr;
        return kErrorLibLoad;
    };
    r.destroy = [](void*) {};
    // Default tangents are 1 on each side, so the two eyes report 45 degrees each way rather than
    // an empty field of view.
    r.getHmdDesc = [](void*) { return HmdDesc{}; };
    r.getFovTextureSize = [](void*, int32_t, const FovPort&, float, int32_t& width, int32_t& height) {
        width = height = 0;
    };
    // The status is left as the caller passed it; a fresh SessionStatus therefore stays all false.
    r.getSessionStatus = [](void*, SessionStatus&) { return kErrorLibLoad; };
    r.recenterTrackingOrigin = [](void*) { return kErrorLibLoad; };
    r.waitToBeginFrame = [](void*, int64_t) { return kErrorLibLoad; };
    r.beginFrame = [](void*, int64_t) { return kErrorLibLoad; };
    r.getLastErrorInfo = [](int32_t& result, std::string& text) {
        result = kErrorLibLoad;
        text = "no Oculus runtime on this system";
    };
    // A default Posef has w = 1 and no offset, which is the identity pose.
    r.getRenderDesc2HmdToEyePose = [](void*, int32_t, const FovPort&) { return Posef{}; };
    r.getEyePoses2 = [](void*, int64_t, bool, const Posef (&)[2], Posef (&poses)[2], double& time) {
        poses[0] = poses[1] = Posef{};
        time = 0.0;
    };
    // A default Matrix4f is all zeros, not the identity, so it must not be used as a real
    // projection.
    r.matrix4fProjection = [](const FovPort&, float, float, uint32_t) { return Matrix4f{}; };
    r.timewarpProjectionDescFromProjection = [](const Matrix4f&, uint32_t) { return TimewarpProjectionDesc{}; };
    r.getPredictedDisplayTime = [](void*, int64_t) { return 0.0; };
    r.getTrackingState = [](void*, double, bool) { return TrackingState{}; };
    r.getInputState = [](void*, int32_t, InputState&) { return kErrorLibLoad; };
    r.getTextureSwapChainCurrentIndex = [](void*, void*, int32_t& index) {
        index = 0;
        return kErrorLibLoad;
    };
    r.commitTextureSwapChain = [](void*, void*) { return kErrorLibLoad; };
    r.endFrame = [](void*, int64_t, const LayerEyeFovDepth&) { return kErrorLibLoad; };
    r.destroyTextureSwapChain = [](void*, void*) {};
    r.destroyMirrorTexture = [](void*, void*) {};
    r.createTextureSwapChainGL = [](void*, const TextureSwapChainDesc&, void*& chain) {
        chain = nullptr;
        return kErrorLibLoad;
    };
    // With a length of 0, a loop over the chain's buffers runs no times.
    r.getTextureSwapChainLength = [](void*, void*, int32_t& length) {
        length = 0;
        return kErrorLibLoad;
    };
    r.getTextureSwapChainBufferGL = [](void*, void*, int32_t, uint32_t& name) {
        name = 0;
        return kErrorLibLoad;
    };
    r.createMirrorTextureWithOptionsGL = [](void*, const MirrorTextureDesc&, void*& mirror) {
        mirror = nullptr;
        return kErrorLibLoad;
    };
    r.getMirrorTextureBufferGL = [](void*, void*, uint32_t& name) {
        name = 0;
        return kErrorLibLoad;
    };
    return r;
}

// The table is built on the first call and handed out by reference: assigning to Active() replaces
// the calls for later users, while a copy of the result does not follow such a change.
Runtime& Active()
{
    static Runtime runtime = NoRuntime();
    return runtime;
}
} // namespace ke::graphics::oculus
