#pragma once

// PostprocessEffect: the base of the full-screen effects of the post-process
// chain. Each effect reads the main render target of the view (the target
// bound when its pass starts: "c_framebuffer" is its Color0 attachment with
// the linear sampler, "c_depth" its DepthAndStencil attachment with the
// nearest sampler), draws one full-screen triangle ("Postprocess_vb") with
// its material into its own colour target and copies that target's Color0
// back into the main target, so the next effect reads the result.
//
// Update keeps the own target at the size of the current view: unchanged
// when it fits, resized in place when it can be, else remade (after the
// renderer drops the pipelines built for the old one). A target that cannot
// be made stays null and is tried again at the next Update; Render without
// one, or without a main target, draws nothing. With shareMainDepthStencil
// the own target also attaches the main target's depth-stencil texture and
// takes its texture type, and is remade when the main target's
// depth-stencil texture is another one.
//
// The three samplers are made once: "PostprocessEffect linear sampler",
// "PostprocessEffect nearest sampler repeat" and "PostprocessEffect nearest
// sampler"; when one fails (logged) the later ones are not attempted and
// stay null. Main dispatcher thread only.

#include "Core/Image/PixelFormat.h"
#include "Core/Math/Vector.h"
#include "Graphics/Objects.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ke::studio
{
class PostprocessEffect : public renderer::RenderObject
{
public:
    PostprocessEffect(std::string objectName, std::shared_ptr<renderer::Material> objectMaterial);
    ~PostprocessEffect() override;

    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return &vertexBuffer.view; }

    // Null after "Failed to create color attachment" (or the depth
    // attachment's line when the main target has none to share); `name`
    // null: the object's name.
    graphics::RefPtr<graphics::IRenderTarget> CreateRenderTarget(uint32_t width, uint32_t height,
                                                                 PixelFormat pixelFormat, bool withMips,
                                                                 const char* targetName);
    // Draws the full-screen triangle with the material into the own target
    // and copies its Color0 back into the main target over the viewport.
    void DrawAndCopyBack(renderer::Renderer& renderer, renderer::VertexBufferView& view,
                         renderer::Material* drawMaterial);
    // Keeps the target at the size: unchanged when it fits, resized in place
    // when it can be, else remade (after the renderer drops the pipelines
    // built for the old one); null when it cannot be made.
    void KeepTargetAtSize(graphics::RefPtr<graphics::IRenderTarget>& target, uint32_t width, uint32_t height,
                          PixelFormat pixelFormat = PixelFormat::RGBA8888, const char* targetName = nullptr);

    graphics::RefPtr<graphics::IRenderTarget> renderTarget;
    renderer::VertexBuffer vertexBuffer;
    bool shareMainDepthStencil = false;
    graphics::RefPtr<graphics::ISampler> linearSampler;
    graphics::RefPtr<graphics::ISampler> nearestRepeatSampler;
    graphics::RefPtr<graphics::ISampler> nearestSampler;

protected:
    // The main render target of the view being drawn: the target bound
    // when the pass reached this effect.
    graphics::IRenderTarget* mainTarget = nullptr;
};

// "SSAOEffect" with "ssao_material": darkens the view by ambient occlusion
// while the process-wide switch `on` is on (InitScene sets it from the
// option "enable-ssao"; the KELog value "Dev/EnableSSAO" changes it, read
// every Update with "Dev/SSAORadius" and "Dev/SSAOIntensity"). The
// occlusion is drawn at half the view size into blurTarget1 ("SSAO blur
// target 1", A8), blurred by "blur_material" across into blurTarget2 and
// back, and "ssao2_material" lays it over the view. The apply pass also runs
// while the renderer's fog flag is set, with "apply_ssao" 0, for the fog its
// shader adds. Both blur targets and the 8 x 8 noise texture ("SSAO rand
// texture", the low bytes of mt19937's first 256 outputs from its default
// seed) are kept whether on or not; a pass whose target is missing this
// frame is skipped. The material's own "radius" (1 by default) and
// "intensity" (0.8) are taken when they are floats; another kind is logged
// once, naming the material and the uniform, and the default kept. Every
// Render opens the object's debug region, drawing or not.
class SSAOEffect : public PostprocessEffect
{
public:
    SSAOEffect();
    ~SSAOEffect() override;
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    static inline bool on = false;
    std::shared_ptr<renderer::Material> applyMaterial;
    std::shared_ptr<renderer::Material> blurMaterial;
    graphics::RefPtr<graphics::IRenderTarget> blurTarget1;
    graphics::RefPtr<graphics::IRenderTarget> blurTarget2;
    graphics::RefPtr<graphics::ITexture> noiseTexture;
    graphics::ViewportState ssaoViewport;
    float radius = 1.0f;
    float intensity = 0.8f;
};

// "ScreenSpaceReflectionEffect" with "ssr_material": adds reflections of
// what the view shows while its own KELog switch "Dev/EnableSSR" is on (off
// at start, read every Update). While it is off Update does nothing else, so
// its targets exist only from the first frame it is on (switching it off
// keeps them). "hyperz_material" first reduces the depth into hyperZTarget
// ("HyperZ render target", R32f, an eighth of the view size in each
// dimension); "ssr_material" then marches the reflected rays against it and
// the depth, with the scene's normals from the main target's Color1. Without
// either target, or a main target without Color1, the passes are skipped; a
// view smaller than 8 pixels in a dimension has no HyperZ target.
class SSREffect : public PostprocessEffect
{
public:
    SSREffect();
    ~SSREffect() override;
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    // Makes the texture "HyperZ depth Attachment" and the target around it;
    // when the texture cannot be made, logs "Failed to create depth
    // attachment" and keeps the target it has.
    void CreateHyperZTarget(uint32_t width, uint32_t height);

    graphics::RefPtr<graphics::IRenderTarget> hyperZTarget;
    std::shared_ptr<renderer::Material> hyperZMaterial;
    bool on = false;
};

// "DepthOfFieldEffect" with "dof_material": blurs the view by depth while
// the process-wide KELog switch "Dev/EnableDOF" is on (off at start, read
// every Update). A half-size copy of the view (its own target, kept at half
// the view size like the base keeps the full one, also while off) is what
// the material blurs; "c_near_far" is the near and far plane of the view's
// projection.
class DepthOfFieldEffect : public PostprocessEffect
{
public:
    DepthOfFieldEffect();
    ~DepthOfFieldEffect() override;
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    graphics::RefPtr<graphics::IRenderTarget> halfTarget;
    bool on = false;
};

// "TonemappingEffect" with "tonemapping_material": brightness and contrast
// over the view while the process-wide KELog switch "Dev/EnableToneMapping"
// is on (off at start, read every Update). While on, each Render reads
// "Dev/ToneMapping/Brightness" (0 at start) and "Dev/ToneMapping/Contrast"
// (1.001 at start) and skips the pass for the neutral pair (0, 1).
class TonemappingEffect : public PostprocessEffect
{
public:
    TonemappingEffect();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    float brightness = 0.0f;
    float contrast = 1.001f;
    bool on = false;
};

// "FXAAEffect" with "fxaa_material": anti-aliases the main target in place
// (a copy of its colour is the source). Its own switch is the KELog value
// "Effect/FXAA" (on above 0.5; on at start), read every Update.
class FXAAEffect : public PostprocessEffect
{
public:
    FXAAEffect();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    bool on = true;
};

// "OutlineEffect": outlines and highlights what the scene marked in the
// stencil, while the process-wide KELog switch "Dev/EnableOutline" is on
// (off at start, read every Update). Its own target shares the main
// target's depth-stencil; "outline_color_material" draws the marked pixels
// into it as a mask, then "outline_material" composes outlineColor around
// the mask and highlightColor over it straight into the main target.
class OutlineEffect : public PostprocessEffect
{
public:
    OutlineEffect();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    std::shared_ptr<renderer::Material> maskMaterial;
    std::array<float, 4> highlightColor{1.0f, 1.0f, 0.0f, 0.3f};
    std::array<float, 4> outlineColor{1.0f, 1.0f, 1.0f, 1.0f};
    bool on = false;
};

// "ScreenTransitionEffect" with "screentransition_material": fades the view
// from or to a colour over `duration` seconds while the process-wide KELog
// switch "Dev/EnableScreenTransition" is on (off at start). Each Update reads
// "Dev/ScreenTransition/AnimationDuration" and "Dev/ScreenTransition/FadeType"
// (the material's "mode": a NaN is ignored, other values are clamped to the
// 32-bit range and cut to an integer) and takes each only when it changed
// since the last Update, so the duration and fade type a caller set stay
// until a developer changes a setting; a "mode" of the wrong kind is
// replaced by the setting's fade type. `progress` runs from 0 at a restart
// past 1 at the end; above 1 the effect draws nothing ("Animation START" and
// "Animation DONE" mark both ends). A duration of 0 or less, or NaN, ends the
// transition in its first drawn frame. fadeIn goes from the colour to the
// view, otherwise from the view to the colour.
class ScreenTransitionEffect : public PostprocessEffect
{
public:
    ScreenTransitionEffect();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    // Copies the colour (red, green, blue; the alpha byte is not read) and
    // starts over from progress 0; returns the start time in seconds.
    double RestartAnimation(const std::array<uint8_t, 4>& color);
    // Sets the material's integer "mode".
    void SetMode(int32_t mode);

    std::array<uint8_t, 4> color{0, 0, 0, 0};
    float progress = 2.0f;
    float duration = 2.0f;
    double startTime = 0.0;
    bool fadeIn = false;
    bool on = false;

private:
    // The settings' values as the last Update saw them.
    float m_durationSetting = 2.0f;
    float m_fadeTypeSetting = 0.0f;
};

// "ScreenColorEffect" with "screentransition_material": lays `color` over
// the view (its alpha the coverage) while the process-wide KELog switch
// "Dev/EnableScreenColor" is on (off at start, read every Update). A request
// (showNow) colours the next drawn view; keepShowing keeps it for every view
// after that. Nothing is drawn while the switch is off, a request stays.
class ScreenColorEffect : public PostprocessEffect
{
public:
    ScreenColorEffect();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    TVector4<float> color;
    bool showNow = false;
    bool keepShowing = false;
    bool on = false;
};
} // namespace ke::studio
