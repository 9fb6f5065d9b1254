#pragma once

// ke::studio::WindowMirroredVR: what the desktop headset back ends (OpenVR,
// OculusVR) share. Each renders both eyes at its runtime's recommended size,
// keeps the eyes' projections and transforms, both controllers' input, and
// a mirror target of the window's size that it blits onto the window after
// submitting a frame.
//
// The window's size comes from a callback, by default the adapter's swap
// chain (false while there is none); the mirror is remade whenever that size
// differs from the mirror's.
//
// Threads: main thread only, as the back ends themselves.

#include "Graphics/Objects.h"
#include "VR/Backends.h"

#include <functional>

namespace ke::graphics
{
class IAdapter;
struct Rect;
} // namespace ke::graphics

namespace ke::studio
{
class WindowMirroredVR : public NoRuntimeVR
{
public:
    // The window's size, false when it cannot be read.
    using WindowSize = std::function<bool(uint32_t& width, uint32_t& height)>;

    const uint32_t* GetRenderTargetSize() const override { return m_renderSize; }
    const TMatrix4<float>* GetEyeProjection(int32_t eye) const override;
    const TMatrix4<float>* GetEyeTransform(int32_t eye) const override;
    const VRControllerInput* GetControllerInput(int32_t hand) const override;

protected:
    // adapter: the renderer's, or null (nothing is then made or blitted);
    // windowSize: the window the mirror fills, by default the adapter's
    // swap chain.
    WindowMirroredVR(graphics::IAdapter* adapter, WindowSize windowSize);

    // The window's size when it can be read and the mirror is missing or of
    // another size; false when the mirror may stay.
    bool MirrorOutdated(uint32_t& width, uint32_t& height) const;
    void ReleaseMirror();
    // Copies source of the target onto the window, at the mirror's size.
    void BlitOntoWindow(graphics::IRenderTarget* target, const graphics::Rect& source) const;

    static graphics::RenderTargetDesc TargetDesc(uint32_t width, uint32_t height, uint64_t attachments);

    graphics::IAdapter* m_adapter;
    uint32_t m_renderSize[2] = {0, 0};
    TMatrix4<float> m_eyeProjection[2];
    TMatrix4<float> m_eyeTransform[2];
    VRControllerInput m_controllerInput[2];
    graphics::RefPtr<graphics::ITexture> m_mirrorTexture;
    graphics::RefPtr<graphics::IRenderTarget> m_mirrorTarget;
    uint32_t m_mirrorSize[2] = {0, 0};

private:
    WindowSize m_windowSize;
};
} // namespace ke::studio
