// The OpenXR back end's passthrough on XR_FB_passthrough: the passthrough
// object is made paused with the session; a start runs it and makes the
// layer that frames then submit beneath the scene, a stop destroys the layer
// and pauses the object. The listeners hear of each start and stop.

#include "VR/OpenXR.h"
#include "VR/OpenXRInternal.h"

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
// Loaded together: a runtime lacking any of them has no passthrough.
PFN_xrCreatePassthroughFB xrCreatePassthroughFB = nullptr;
PFN_xrDestroyPassthroughFB xrDestroyPassthroughFB = nullptr;
PFN_xrPassthroughStartFB xrPassthroughStartFB = nullptr;
PFN_xrPassthroughPauseFB xrPassthroughPauseFB = nullptr;
PFN_xrCreatePassthroughLayerFB xrCreatePassthroughLayerFB = nullptr;
PFN_xrDestroyPassthroughLayerFB xrDestroyPassthroughLayerFB = nullptr;
PFN_xrPassthroughLayerPauseFB xrPassthroughLayerPauseFB = nullptr;
PFN_xrPassthroughLayerResumeFB xrPassthroughLayerResumeFB = nullptr;
PFN_xrPassthroughLayerSetStyleFB xrPassthroughLayerSetStyleFB = nullptr;
PFN_xrCreateGeometryInstanceFB xrCreateGeometryInstanceFB = nullptr;
PFN_xrDestroyGeometryInstanceFB xrDestroyGeometryInstanceFB = nullptr;
PFN_xrGeometryInstanceSetTransformFB xrGeometryInstanceSetTransformFB = nullptr;
} // namespace

bool OpenXR::LoadPassthroughFunctions()
{
    using detail::LoadXr;
    return LoadXr(mInstance, "xrCreatePassthroughFB", xrCreatePassthroughFB) &&
           LoadXr(mInstance, "xrDestroyPassthroughFB", xrDestroyPassthroughFB) &&
           LoadXr(mInstance, "xrPassthroughStartFB", xrPassthroughStartFB) &&
           LoadXr(mInstance, "xrPassthroughPauseFB", xrPassthroughPauseFB) &&
           LoadXr(mInstance, "xrCreatePassthroughLayerFB", xrCreatePassthroughLayerFB) &&
           LoadXr(mInstance, "xrDestroyPassthroughLayerFB", xrDestroyPassthroughLayerFB) &&
           LoadXr(mInstance, "xrPassthroughLayerPauseFB", xrPassthroughLayerPauseFB) &&
           LoadXr(mInstance, "xrPassthroughLayerResumeFB", xrPassthroughLayerResumeFB) &&
           LoadXr(mInstance, "xrPassthroughLayerSetStyleFB", xrPassthroughLayerSetStyleFB) &&
           LoadXr(mInstance, "xrCreateGeometryInstanceFB", xrCreateGeometryInstanceFB) &&
           LoadXr(mInstance, "xrDestroyGeometryInstanceFB", xrDestroyGeometryInstanceFB) &&
           LoadXr(mInstance, "xrGeometryInstanceSetTransformFB", xrGeometryInstanceSetTransformFB);
}

void OpenXR::CreatePassthrough()
{
    // Made paused: the extension's only flag runs it at creation, and no
    // flags at all are refused (the flags must not be 0), so it is made
    // running and paused at once.
    auto passthroughCreateInfo = XrRecord<XrPassthroughCreateInfoFB>(XR_TYPE_PASSTHROUGH_CREATE_INFO_FB);
    passthroughCreateInfo.flags = XR_PASSTHROUGH_IS_RUNNING_AT_CREATION_BIT_FB;
    KE_XR_REPORT(xrCreatePassthroughFB(mSession, &passthroughCreateInfo, &mPassthrough));
    if (mPassthrough != XR_NULL_HANDLE)
        CheckXr(xrPassthroughPauseFB(mPassthrough));
}

void OpenXR::DestroyPassthrough()
{
    if (mPassthrough != XR_NULL_HANDLE)
        CheckXr(xrDestroyPassthroughFB(mPassthrough));
    mPassthrough = XR_NULL_HANDLE;
}

void OpenXR::StartPassthrough()
{
    if (mPassthroughLayer != XR_NULL_HANDLE || !mPassthroughSupported)
        return;
    KE_XR_REPORT(xrPassthroughStartFB(mPassthrough));
    auto passthroughLayerConfig = XrRecord<XrPassthroughLayerCreateInfoFB>(XR_TYPE_PASSTHROUGH_LAYER_CREATE_INFO_FB);
    passthroughLayerConfig.passthrough = mPassthrough;
    passthroughLayerConfig.flags = XR_PASSTHROUGH_IS_RUNNING_AT_CREATION_BIT_FB;
    passthroughLayerConfig.purpose = XR_PASSTHROUGH_LAYER_PURPOSE_RECONSTRUCTION_FB;
    KE_XR_REPORT(xrCreatePassthroughLayerFB(mSession, &passthroughLayerConfig, &mPassthroughLayer));
    OnPassthroughChanged().Emit(this, true);
}

void OpenXR::StopPassthrough()
{
    if (mPassthroughLayer == XR_NULL_HANDLE || !mPassthroughSupported)
        return;
    CheckXr(xrDestroyPassthroughLayerFB(mPassthroughLayer));
    mPassthroughLayer = XR_NULL_HANDLE;
    if (mPassthrough != XR_NULL_HANDLE)
        CheckXr(xrPassthroughPauseFB(mPassthrough));
    OnPassthroughChanged().Emit(this, false);
}

sigslot::signal<OpenXR*, bool>& OpenXR::OnPassthroughChanged()
{
    static sigslot::signal<OpenXR*, bool> listeners;
    return listeners;
}
} // namespace ke::studio
