// The part of the desktop headset back ends that does not depend on their
// runtime: the per-eye records and the window's mirror.

#include "VR/WindowMirroredVR.h"

#include "Graphics/Adapter.h"

namespace ke::studio
{
WindowMirroredVR::WindowMirroredVR(graphics::IAdapter* adapter, WindowSize windowSize)
    : m_adapter(adapter), m_windowSize(std::move(windowSize))
{
    // Tests the member, since the parameter has been moved from. The fallback asks the adapter at
    // each call, so a resized swap chain is noticed without this object being told.
    if (!m_windowSize)
        m_windowSize = [this](uint32_t& width, uint32_t& height) {
            graphics::SwapChainInfo info;
            if (m_adapter == nullptr || !m_adapter->QuerySwapChainInfo(&info))
                return false;
            width = info.width;
            height = info.height;
            return true;
        };
}

const TMatrix4<float>* WindowMirroredVR::GetEyeProjection(int32_t eye) const
{
    // Only index 1 picks the second entry; 0, -1 and 2 all give the first, so no index reads past
    // the array.
    return &m_eyeProjection[eye == 1 ? 1 : 0];
}

const TMatrix4<float>* WindowMirroredVR::GetEyeTransform(int32_t eye) const
{
    return &m_eyeTransform[eye == 1 ? 1 : 0];
}

const VRControllerInput* WindowMirroredVR::GetControllerInput(int32_t hand) const
{
    return &m_controllerInput[hand == 1 ? 1 : 0];
}

bool WindowMirroredVR::MirrorOutdated(uint32_t& width, uint32_t& height) const
{
    // An unreadable size makes this false, so the present mirror stays. With a 1280x720 mirror and
    // a 1920x1080 window it is true, and width and height already hold the size for the new one.
    return m_windowSize(width, height) &&
           !(m_mirrorTarget && m_mirrorSize[0] == width && m_mirrorSize[1] == height);
}

void WindowMirroredVR::ReleaseMirror()
{
    // m_mirrorSize keeps its old value; the null target alone makes MirrorOutdated report true.
    m_mirrorTarget.Reset();
    m_mirrorTexture.Reset();
}

void WindowMirroredVR::BlitOntoWindow(graphics::IRenderTarget* target, const graphics::Rect& source) const
{
    // Uses the stored mirror size without asking the window again, so an outdated mirror has to be
    // remade before this call.
    const graphics::Rect window{0, 0, static_cast<int32_t>(m_mirrorSize[0]), static_cast<int32_t>(m_mirrorSize[1])};
    m_adapter->BlitRenderTarget(target, &source, nullptr, &window,
                                static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0),
                                graphics::GfxResourceStateTransitionMode::Transition);
}

graphics::RenderTargetDesc WindowMirroredVR::TargetDesc(uint32_t width, uint32_t height, uint64_t attachments)
{
    graphics::RenderTargetDesc desc;
    desc.width = width;
    desc.height = height;
    desc.layerCount = 1;
    desc.attachments = attachments;
    return desc;
}
} // namespace ke::studio
