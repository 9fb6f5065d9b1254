// The OpenXR back end's frame loop: the swap chains, wait, begin, locate the
// eyes and hands, hand out each view's target and end the frame.

#include "Core/Math/Camera.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "VR/OpenXR.h"
#include "VR/OpenXRInput.h"
#include "VR/OpenXRInternal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace ke::studio
{
using detail::CheckXr;
using detail::XrRecord;

namespace
{
// The components keep their x, y, z, w order, so w stays last as the Quatf initialiser needs it.
Quatf ToQuat(const XrQuaternionf& q)
{
    return {q.x, q.y, q.z, q.w};
}

TVector3<float> ToVector(const XrVector3f& v)
{
    return {v.x, v.y, v.z};
}

// A field of view the eye projection can be made from: finite angles that
// open a frustum (no zero width or height, which would divide by zero).
bool UsableFov(const XrFovf& fov)
{
    // The angles are radians measured from the view's forward axis, so their tangents are the
    // frustum's edges at distance one. With angleLeft at -45 degrees and angleRight at 45 the
    // width is 1 - (-1) = 2. Equal angles give 0 and a NaN angle fails isfinite. A negative
    // extent, as from swapped up and down angles, is accepted.
    const float width = std::tan(fov.angleRight) - std::tan(fov.angleLeft);
    const float height = std::tan(fov.angleUp) - std::tan(fov.angleDown);
    return std::isfinite(width) && std::isfinite(height) && width != 0.0f && height != 0.0f;
}
} // namespace

TMatrix4<float> detail::PoseMatrix(const Quatf& rotation, const TVector3<float>& position)
{
    // The conversion comes first because the three writes below replace part of its result; the
    // other elements stay as QuatToMatrix4 made them.
    TMatrix4<float> matrix = QuatToMatrix4(rotation);
    matrix(3, 0) = position.x;
    matrix(3, 1) = position.y;
    matrix(3, 2) = position.z;
    return matrix;
}

// This answer picks between one shared two-layer chain and a chain per eye. CreateSwapChain,
// UpdateFrame and GetRenderTarget each ask again, so it has to stay the same while swap chains
// exist. Without an adapter it is false.
bool OpenXR::IsMultiView() const
{
    return mAdapter != nullptr && mAdapter->GetCaps().multiView;
}

// Places a tracked pose in the scene by treating the camera as the origin of the tracking space.
// It reads only the local rotation and position, so those must be set first; UpdateFrame uses it
// for the eyes and LocateHandSpaces for the hands.
void OpenXR::ComposeWorld(VRPose& pose, const Quatf& cameraRotation, const TVector3<float>& cameraPosition) const
{
    pose.worldRotation = cameraRotation * pose.localRotation;
    // The scale applies to the tracked offset alone, before the camera turns it, and never to the
    // camera's own position. With scale 2, an unrotated camera at (10, 0, 0) and a local position
    // of (0, 1, 0), the result is (10, 2, 0).
    pose.worldPosition = cameraPosition + QuatRotateVector(cameraRotation, pose.localPosition * mWorldScale);
    pose.worldMatrix = detail::PoseMatrix(pose.worldRotation, pose.worldPosition);
}

// Builds the chains together with a depth texture and a render target for each of their images. It
// is called on every frame and every target lookup, so with images in place it must return at
// once. A changed width or height has no effect until DestroySwapChain has run.
bool OpenXR::CreateSwapChain(uint32_t width, uint32_t height)
{
    if (mSwapchainImageCount > 0 || mAdapter == nullptr)
        return true;
    // A count of zero can still leave one chain of a pair alive from an earlier attempt, so what
    // remains is released before the slots are filled again.
    DestroySwapChain();
    const bool multiView = IsMultiView();
    const int chains = multiView ? 1 : 2;
    // With multi-view both eyes are layers 0 and 1 of one array image; otherwise each eye has a
    // chain of single-layer images.
    const uint32_t arraySize = multiView ? 2 : 1;
    for (int chain = 0; chain < chains; ++chain)
    {
        std::vector<graphics::RefPtr<graphics::ITexture>>& images = mColorImages[chain];
        // The call also fills images, whose size is the number of images the runtime chose for
        // this chain.
        mSwapchains[chain] = static_cast<XrSwapchain>(
            mAdapter->OpenXRCreateSwapchain(images, mSession, mSwapchainFormat, width, height, 1, arraySize));
        // Both eyes or neither: a pair with one chain missing is made again
        // whole on the next call, so no frame ends with a view without one.
        mSwapchainImageCount = chain == 0 ? static_cast<uint32_t>(images.size())
                                          : std::min(mSwapchainImageCount, static_cast<uint32_t>(images.size()));
        for (size_t image = 0; image < images.size(); ++image)
        {
            graphics::TextureDesc depthDesc;
            // The depth texture has to match the colour image in type, size and layer count, since
            // both are attached to the same target.
            depthDesc.type = multiView ? graphics::TextureType::Texture2DArray : graphics::TextureType::Texture2D;
            depthDesc.format = PixelFormat::Depth24Stencil8;
            depthDesc.width = width;
            depthDesc.height = height;
            depthDesc.depth = 1;
            depthDesc.layerCount = arraySize;
            depthDesc.mipCount = 1;
            using Usage = graphics::GfxITextureUsage;
            depthDesc.usage = static_cast<uint32_t>(Usage::UsageTransferSrcBIT) |
                              static_cast<uint32_t>(Usage::UsageTransferDstBIT) |
                              static_cast<uint32_t>(Usage::UsageSampledBIT) |
                              static_cast<uint32_t>(Usage::UsageDepthStencilAttachmentBIT);
            const std::string depthName = fmt::format("VR depth texture eye {}, texture {}", chain, image);
            graphics::RefPtr<graphics::ITexture> depth =
                mAdapter->CreateTexture(&depthDesc, PixelFormat::Unknown, nullptr, false, depthName.c_str());
            mDepthTextures[chain].push_back(depth);

            graphics::RenderTargetDesc targetDesc;
            targetDesc.width = width;
            targetDesc.height = height;
            targetDesc.layerCount = 1;
            targetDesc.attachments = static_cast<uint64_t>(graphics::RTAttachmentFlags::DepthAndStencil) |
                                     static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0);
            graphics::ITexture* const attachments[] = {depth.Get(), images[image].Get()};
            const std::string targetName = fmt::format("VR render target eye {}, texture {}", chain, image);
            // Targets are appended in image order, so the index the runtime hands out on acquire
            // selects the matching target directly.
            mRenderTargets[chain].emplace_back(
                mAdapter->CreateRenderTarget(&targetDesc, attachments, targetName.c_str(), nullptr, multiView));
        }
    }
    return true;
}

// Releases everything CreateSwapChain made and leaves the state from which it builds anew. Calling
// it with nothing created is harmless: the lists are empty and null handles are skipped.
void OpenXR::DestroySwapChain()
{
    for (int chain = 0; chain < 2; ++chain)
    {
        // The targets and image references go before the chain itself, because the runtime owns
        // the images and they end with xrDestroySwapchain.
        mRenderTargets[chain].clear();
        mColorImages[chain].clear();
        mDepthTextures[chain].clear();
        if (mSwapchains[chain] != XR_NULL_HANDLE)
        {
            CheckXr(xrDestroySwapchain(mSwapchains[chain]));
            mSwapchains[chain] = XR_NULL_HANDLE;
        }
    }
    mSwapchainImageCount = 0;
    // An image held from a chain that is gone is no image.
    mAcquiredImageIndex = kNoImage;
}

// Runs the frame up to the point where views can be drawn. The order is fixed: events decide
// whether a session runs, the action sync precedes the hand poses, and xrWaitFrame supplies the
// display time that every pose is predicted for. Once xrBeginFrame has been called, SubmitFrame
// has to follow even if the status is not Ok.
VR::UpdateStatus OpenXR::UpdateFrame(const CameraView& camera, float userScale)
{
    CreateSwapChain(mRenderTargetSize[0], mRenderTargetSize[1]);
    // Stored before any pose is composed, since ComposeWorld reads it for the eyes and hands
    // below.
    mWorldScale = userScale;
    PollXrEvents();
    // Checked before xrWaitFrame, so quitting leaves no newly begun frame open.
    if (mExitRequested)
        return UpdateStatus::ShouldQuit;
    if (!mSessionRunning)
    {
        KE_LOG_DEBUG("UpdateStatus::NotVisible because !mSessionRunning");
        return UpdateStatus::NotVisible;
    }
    PollXrActions();

    const auto waitInfo = XrRecord<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    // Blocks until the runtime wants the next frame, which is what paces the loop. The frame state
    // it fills is read again by UpdateView, Commit and SubmitFrame.
    CheckXr(xrWaitFrame(mSession, &waitInfo, &mFrameState));
    const auto beginInfo = XrRecord<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    CheckXr(xrBeginFrame(mSession, &beginInfo));
    // The frame has already begun here. UpdateView and Commit test the same flag and do nothing,
    // and SubmitFrame ends the frame with no layers.
    if (mFrameState.shouldRender != XR_TRUE)
    {
        KE_LOG_DEBUG("UpdateStatus::ShouldNotRender because mFrameState.shouldRender != XR_TRUE");
        return UpdateStatus::ShouldNotRender;
    }

    auto locateInfo = XrRecord<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = mFrameState.predictedDisplayTime;
    locateInfo.space = mAppSpace;
    auto viewState = XrRecord<XrViewState>(XR_TYPE_VIEW_STATE);
    // Sized once: nothing is allocated per frame.
    if (mViews.size() != mViewConfigViews.size())
        mViews.assign(mViewConfigViews.size(), XrRecord<XrView>(XR_TYPE_VIEW));
    uint32_t viewCount = 0;
    CheckXr(xrLocateViews(mSession, &locateInfo, &viewState, static_cast<uint32_t>(mViews.size()), &viewCount,
                          mViews.data()));
    constexpr XrViewStateFlags kTracked = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Both validity bits are needed: with orientation valid but position lost the masked value
    // differs from kTracked and the frame counts as not visible. The view count is tested before
    // the fields of view, so both entries were written by the runtime.
    if ((viewState.viewStateFlags & kTracked) != kTracked || viewCount < 2 || !UsableFov(mViews[0].fov) ||
        !UsableFov(mViews[1].fov))
    {
        KE_LOG_DEBUG("UpdateStatus::NotVisible because no valid tracking poses");
        return UpdateStatus::NotVisible;
    }

    // Resizing gives the structure type only to newly added entries; existing ones keep theirs,
    // and the loop below rewrites their pose, field of view and image area.
    mProjectionViews.resize(viewCount, XrRecord<XrCompositionLayerProjectionView>(
                                           XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW));
    const bool multiView = IsMultiView();
    for (uint32_t view = 0; view < 2; ++view)
    {
        XrCompositionLayerProjectionView& projectionView = mProjectionViews[view];
        projectionView.pose = mViews[view].pose;
        projectionView.fov = mViews[view].fov;
        // SubmitFrame compares this handle with the current one to notice a chain that was
        // replaced during the frame.
        projectionView.subImage.swapchain = ViewSwapchain(static_cast<int32_t>(view));
        projectionView.subImage.imageRect.offset = {0, 0};
        projectionView.subImage.imageRect.extent = {static_cast<int32_t>(mRenderTargetSize[0]),
                                                    static_cast<int32_t>(mRenderTargetSize[1])};
        // In multi-view both views name the same chain, so only the layer index tells the left eye
        // (0) from the right (1).
        projectionView.subImage.imageArrayIndex = multiView ? view : 0;
    }

    const Quatf& cameraRotation = camera.rotation;
    const TVector3<float>& cameraPosition = camera.position;
    // Only the near and far distances are taken from the camera; the opening angles of each eye
    // come from the runtime.
    const CameraProjection projection = CameraView(camera).GetProjection();
    for (int eye = 0; eye < 2; ++eye)
    {
        mEyeProjections[eye] = EyeProjection(mViews[eye].fov, projection.GetNear(), projection.GetFar());
        VRPose& pose = mEyePoses[eye];
        pose.localRotation = ToQuat(mViews[eye].pose.orientation);
        pose.localPosition = ToVector(mViews[eye].pose.position);
        pose.localMatrix = detail::PoseMatrix(pose.localRotation, pose.localPosition);
        ComposeWorld(pose, cameraRotation, cameraPosition);
    }
    XrInputState& input = GetXrInputState();
    // Hand poses get the grip correction and pointer poses do not, which is the only difference
    // between the two calls.
    LocateHandSpaces(mHandPoses, input.handSpaces, input.handActive, true, cameraRotation, cameraPosition);
    LocateHandSpaces(mPointerPoses, input.pointerSpaces, input.pointerActive, false, cameraRotation, cameraPosition);
    return UpdateStatus::Ok;
}

// Acquires the image that view will draw into. The order for each view is UpdateView,
// GetRenderTarget, Commit, with one view finished before the next starts, because a single index
// holds the acquired image. The result is true even if nothing was acquired; GetRenderTarget shows
// that by returning null.
bool OpenXR::UpdateView(int32_t view)
{
    const XrSwapchain swapchain = ViewSwapchain(view);
    mAcquiredImageIndex = kNoImage;
    if (mSessionRunning && mFrameState.shouldRender == XR_TRUE && swapchain != XR_NULL_HANDLE)
    {
        const auto acquireInfo = XrRecord<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
        uint32_t index = kNoImage;
        if (CheckXr(xrAcquireSwapchainImage(swapchain, &acquireInfo, &index)))
            mAcquiredImageIndex = index;
        auto waitInfo = XrRecord<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
        // The runtime may still be reading the image, so drawing must not start until this wait
        // ends.
        waitInfo.timeout = XR_INFINITE_DURATION;
        CheckXr(xrWaitSwapchainImage(swapchain, &waitInfo));
    }
    return true;
}

// The returned pointer is borrowed: mRenderTargets keeps the target alive until DestroySwapChain.
// An index outside the list gives null, so callers have to check.
graphics::IRenderTarget* OpenXR::GetRenderTarget(int32_t view)
{
    CreateSwapChain(mRenderTargetSize[0], mRenderTargetSize[1]);
    // In multi-view both eyes share one list of targets, so the view number plays no part.
    const auto& targets = mRenderTargets[IsMultiView() ? 0 : Side(view)];
    return mAcquiredImageIndex < targets.size() ? targets[mAcquiredImageIndex].Get() : nullptr;
}

// Gives the drawn image back to the runtime. This has to happen before SubmitFrame, as the
// compositor shows the image released last from each chain.
void OpenXR::Commit(int32_t view)
{
    const XrSwapchain swapchain = ViewSwapchain(view);
    // Only an image this view holds goes back; none is held after a refused
    // acquire.
    if (mSessionRunning && mFrameState.shouldRender == XR_TRUE && swapchain != XR_NULL_HANDLE &&
        mAcquiredImageIndex != kNoImage)
    {
        const auto releaseInfo = XrRecord<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
        CheckXr(xrReleaseSwapchainImage(swapchain, &releaseInfo));
    }
    // Cleared whether or not anything was released, so a second Commit does not release the same
    // image twice.
    mAcquiredImageIndex = kNoImage;
}

// Ends the frame begun in UpdateFrame. With no session running none was begun, so there is nothing
// to end.
bool OpenXR::SubmitFrame()
{
    if (!mSessionRunning)
        return true;
    // Process-wide and reused: nothing is allocated per frame.
    static XrCompositionLayerPassthroughFB passthroughLayer;
    static XrCompositionLayerProjection projectionLayer;
    // The runtime composes layers in array order, later ones on top, which is why the passthrough
    // entry has to precede the projection.
    static const XrCompositionLayerBaseHeader* layers[2];
    // If it stays 0 the frame is still ended, but with nothing to show.
    uint32_t layerCount = 0;
    // A view located with a swap chain that was made again since (one the
    // runtime refused earlier in the frame) has no image to show.
    bool viewsHaveTheirChains = mProjectionViews.size() >= 2;
    for (size_t view = 0; view < mProjectionViews.size() && viewsHaveTheirChains; ++view)
        viewsHaveTheirChains = mProjectionViews[view].subImage.swapchain != XR_NULL_HANDLE &&
                               mProjectionViews[view].subImage.swapchain == ViewSwapchain(static_cast<int32_t>(view));
    if (mFrameState.shouldRender == XR_TRUE && mSwapchainImageCount > 0 && viewsHaveTheirChains)
    {
        // The camera view first, the scene blended over it by its alpha.
        if (mPassthroughLayer != XR_NULL_HANDLE)
        {
            passthroughLayer = XrRecord<XrCompositionLayerPassthroughFB>(XR_TYPE_COMPOSITION_LAYER_PASSTHROUGH_FB);
            passthroughLayer.layerHandle = mPassthroughLayer;
            // Blended over nothing it shows as it is; no flags at all are
            // refused.
            passthroughLayer.flags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
            layers[layerCount++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&passthroughLayer);
        }
        projectionLayer = XrRecord<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
        // Over passthrough the scene's alpha decides what shows through, and its colours are
        // declared as not yet multiplied by it. Alone, the scene is drawn without blending.
        projectionLayer.layerFlags = layerCount > 0 ? XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT |
                                                          XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT
                                                    : 0;
        // The view poses were located in this space, so the layer must name the same one.
        projectionLayer.space = mAppSpace;
        projectionLayer.viewCount = static_cast<uint32_t>(mProjectionViews.size());
        projectionLayer.views = mProjectionViews.data();
        layers[layerCount++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projectionLayer);
    }
    auto endInfo = XrRecord<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    endInfo.displayTime = mFrameState.predictedDisplayTime;
    // The blend mode stays opaque even with passthrough, since the camera picture arrives as a
    // layer of its own.
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = layerCount;
    endInfo.layers = layers;
    // Reached on every path with a running session, because each xrBeginFrame needs its xrEndFrame
    // before the loop goes on.
    CheckXr(xrEndFrame(mSession, &endInfo));
    return true;
}
} // namespace ke::studio
