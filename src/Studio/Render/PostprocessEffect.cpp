/*
 * Draws full-screen effects over the current view, each by covering it with one large triangle
 * shaded by the effect's material. UpdateViewport comes first: it reads the effect's switch from
 * KELog, remembers the renderer's current target as the main target and fits the effect's own
 * targets to the view. Render then binds textures and uniforms and draws, and does nothing when
 * the effect is off or a target is absent. The usual path reads the main target, draws into the
 * effect's own target and blits the colour back, while some effects copy or mask first and draw
 * straight into the main target. Whichever path is taken, a drawn effect leaves the main target
 * bound, so the next effect builds on its result.
 */
#include "Studio/Render/PostprocessEffect.h"

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/ShaderConstantValue.h"
#include "Studio/Render/CurrentAdapter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

namespace ke::studio
{
namespace
{
using graphics::Bits;
using graphics::RTAttachmentFlags;

// The colour textures are drawn into, sampled by later passes and used on both sides of blits: the
// usual path copies out of them, FXAA and depth of field copy into them. Dropping one of these
// bits breaks one of those uses.
constexpr uint32_t kColorUsage = static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferSrcBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferDstBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageSampledBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageColorAttachmentBIT);

// Kept as a constant because the constructor needs the same name twice, to find the material and
// to name it in the error lines of MaterialFloat.
constexpr const char* kSSAOMaterial = "ssao_material";

// The KELog keys and uniform names longer than a short string, made once:
// a frame builds no string.
const std::string kEnableOutline = "Dev/EnableOutline";
const std::string kEnableScreenColor = "Dev/EnableScreenColor";
const std::string kEnableScreenTransition = "Dev/EnableScreenTransition";
const std::string kEnableToneMapping = "Dev/EnableToneMapping";
const std::string kSSAOIntensity = "Dev/SSAOIntensity";
const std::string kAnimationDuration = "Dev/ScreenTransition/AnimationDuration";
const std::string kFadeType = "Dev/ScreenTransition/FadeType";
const std::string kBrightness = "Dev/ToneMapping/Brightness";
const std::string kContrast = "Dev/ToneMapping/Contrast";
const std::string kHalfFramebuffer = "c_half_framebuffer";
const std::string kRcpFrame = "fxaaQualityRcpFrame";


// One triangle over the whole clip space: position, texture coordinate.
constexpr float kTriangle[] = {-1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f, -1.0f, 3.0f, 0.0f, 2.0f};

// One wrap mode serves all three axes. Anisotropy of 1 and a disabled comparison make it a plain
// colour or depth lookup, so a depth texture read through it yields its stored value and not a
// comparison result.
graphics::RefPtr<graphics::ISampler> MakeSampler(graphics::IAdapter& adapter, graphics::TextureWrap wrap,
                                                 graphics::TextureFiltering filtering, const char* name)
{
    graphics::SamplerDesc desc;
    desc.wrapS = desc.wrapT = desc.wrapR = wrap;
    desc.filtering = filtering;
    desc.maxAnisotropy = 1.0f;
    desc.compareEnable = false;
    desc.compareFunc = graphics::CompareFunc::Always;
    return graphics::RefPtr<graphics::ISampler>(adapter.CreateSampler(&desc, name));
}

// The width and height of the current view.
bool ViewSize(uint32_t& width, uint32_t& height)
{
    // Returns false without touching the outputs when there is no renderer, no context or no entry
    // for the current eye. Callers take that as "leave the targets as they are".
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty() ||
        renderer->currentEye >= renderer->contextStack.back().size())
        return false;
    const auto& viewport = renderer->contextStack.back()[renderer->currentEye].viewport;
    // The viewport holds signed numbers. Without the clamp a width of -1 would turn into
    // 4294967295 in the unsigned cast and be requested as a texture size.
    width = static_cast<uint32_t>(std::max(viewport[2], 0));
    height = static_cast<uint32_t>(std::max(viewport[3], 0));
    return true;
}

// The context of the current view; null without one.
const renderer::Context* CurrentContext()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty() ||
        renderer->currentEye >= renderer->contextStack.back().size())
        return nullptr;
    // This points into the top entry of the context stack, so use it within the pass that asked
    // for it and do not keep it across a change of the stack.
    return &renderer->contextStack.back()[renderer->currentEye];
}

// The projection of the current view; the default one without a view.
CameraProjection ViewProjection()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty() ||
        renderer->currentEye >= renderer->contextStack.back().size())
        return {};
    return renderer->contextStack.back()[renderer->currentEye].projection;
}

// A KELog switch of the effects: on above 0.5, the current state when the
// key holds nothing.
bool ReadSwitch(const std::string& key, bool current)
{
    // KELog is read as a float here, so the switch travels as 1 or 0. The same variable is the
    // current value and the output, which is why an untouched key gives back the old state;
    // exactly 0.5 counts as off.
    float value = current ? 1.0f : 0.0f;
    KELog::Get().GetChangedValue(key, value, value);
    return value > 0.5f;
}

// Takes the KELog value of `key` into `seen` when it differs from `seen`
// (a NaN that stays NaN does not); true then. An absent key is made with
// `seen`.
bool ReadChangedSetting(const std::string& key, float& seen)
{
    float value = seen;
    // NaN compares unequal even to itself, so without the second test a setting that stays NaN
    // could count as changed on every update and keep overwriting what a script has set.
    if (!KELog::Get().GetChangedValue(key, seen, value) || (std::isnan(value) && std::isnan(seen)))
        return false;
    seen = value;
    return true;
}

// The integer fade type of a float setting: NaN keeps the current one,
// others are clamped to the 32-bit range and cut.
int32_t FadeTypeOf(float value, int32_t current)
{
    if (std::isnan(value))
        return current;
    // The clamp is done in double because a float cannot hold 2147483647 exactly and would round
    // it up to 2147483648, whose cast to int32_t is undefined. So 3e9 becomes 2147483647, 2.9
    // becomes 2 and -1.5 becomes -1.
    const double clamped = std::clamp(static_cast<double>(value),
                                      static_cast<double>(std::numeric_limits<int32_t>::min()),
                                      static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(clamped);
}

// A float uniform that the material holds, else `current`; a value of
// another kind is reported (naming the material and the uniform) and
// `current` kept.
float MaterialFloat(const renderer::Material* material, const std::string& object, const char* materialName,
                    const char* uniform, float current)
{
    const KEAny* value = material != nullptr ? material->FindUniform(uniform) : nullptr;
    if (value == nullptr)
        return current;
    // The value is reached through an untyped pointer, so its type has to be checked before the
    // cast. An integer uniform, for instance, is reported and not reinterpreted as float bits.
    if (value->GetType() == CoreTypeId::Float && value->GetObject() != nullptr)
        return *static_cast<const float*>(value->GetObject());
    KE_LOG_ERROR("{}: material {} uniform \"{}\" is not a float; {} is used", object, materialName, uniform, current);
    return current;
}

// Pairs an attachment with the sampler to read it by, ready for SetProperty. A null target gives a
// null texture and keeps the sampler, so callers need no check of their own.
renderer::TexturePair Attachment(graphics::IRenderTarget* target, RTAttachmentFlags attachment,
                                 graphics::ISampler* sampler)
{
    return {target != nullptr ? target->GetAttachment(Bits(attachment)) : nullptr, sampler};
}
} // namespace

// Builds what all effects share: the triangle's vertex buffer and three samplers. Render targets
// are left to UpdateViewport, since neither the view size nor the main target is known here. The
// samplers are made in turn and the first failure ends the constructor, leaving that one and the
// later ones null.
PostprocessEffect::PostprocessEffect(std::string objectName, std::shared_ptr<renderer::Material> objectMaterial)
    : RenderObject(std::move(objectName), std::move(objectMaterial)),
      vertexBuffer(renderer::GetRenderer(), "Postprocess_vb")
{
    vertexBuffer.view.topology = graphics::PrimitiveTopology::TriangleStrip;
    // The 48 bytes are three vertices of 16: a two-float position at offset 0 and a two-float
    // texture coordinate at offset 8. The corners (-1,-1), (3,-1) and (-1,3) reach beyond the
    // screen, so the clipped part fills it exactly. Coordinates run from 0 to 2 along each edge
    // and are therefore 1 at the screen's far border. A change of the layout must change
    // kTriangle, the stride and the offsets together.
    const int64_t slot = vertexBuffer.AddDataStream(
        sizeof(kTriangle), 16, graphics::ResourceUsage::Static, false, false,
        {{graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec2, 0, false},
         {graphics::GfxVertexComponent::TexCoord0, graphics::GfxVertexComponentFormat::FloatVec2, 8, false}},
        nullptr);
    // A negative slot means that the stream was not made, and then there is nothing to upload
    // into.
    if (slot >= 0)
        vertexBuffer.UpdateStream(slot, 0, kTriangle, sizeof(kTriangle), false);

    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return;
    using graphics::TextureFiltering;
    using graphics::TextureWrap;
    linearSampler = MakeSampler(*adapter, TextureWrap::ClampToEdge, TextureFiltering::Linear,
                                "PostprocessEffect linear sampler");
    if (!linearSampler)
    {
        KE_LOG_ERROR("Failed to create linear sampler for post process effects");
        return;
    }
    nearestRepeatSampler = MakeSampler(*adapter, TextureWrap::Repeat, TextureFiltering::None,
                                       "PostprocessEffect nearest sampler repeat");
    if (!nearestRepeatSampler)
    {
        KE_LOG_ERROR("Failed to create nereast sampler repeat for post process effects");
        return;
    }
    nearestSampler = MakeSampler(*adapter, TextureWrap::ClampToEdge, TextureFiltering::None,
                                 "PostprocessEffect nearest sampler");
    if (!nearestSampler)
        KE_LOG_ERROR("Failed to create nereast sampler for post process effects");
}

// The renderer is told to release the pipeline states of the target while the pointer still names
// a live object, and only then is the reference dropped. At shutdown the renderer may be gone
// already, hence the check. Derived destructors run before this one and do the same for the
// targets they added.
PostprocessEffect::~PostprocessEffect()
{
    nearestSampler.Reset();
    nearestRepeatSampler.Reset();
    linearSampler.Reset();
    vertexBuffer.Clear();
    if (renderTarget)
        if (renderer::Renderer* renderer = renderer::GetRenderer())
            renderer->ReleasePipelineStates(renderTarget.Get());
    renderTarget.Reset();
}

// Has to run before Render, which relies on the main target and the own target chosen here.
// Without a current view the existing target is kept as it is.
bool PostprocessEffect::UpdateViewport(uint64_t eye)
{
    RenderObject::UpdateViewport(eye);
    renderer::Renderer* renderer = renderer::GetRenderer();
    // Taken before KeepTargetAtSize, because an effect that shares the main depth-stencil compares
    // and attaches the one of this very target.
    mainTarget = renderer != nullptr ? renderer->currentRenderTarget.Get() : nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ViewSize(width, height))
        return true;
    KeepTargetAtSize(renderTarget, width, height);
    return true;
}

// Leaves `target` at the wanted size by the cheapest way that works: keep it, resize it, or
// release it and create a new one. It may end up null when creation fails, so every Render tests
// its targets. Call it only after ViewSize has succeeded, which guarantees the renderer used
// below; `mainTarget` must be current as well when the depth-stencil is shared.
void PostprocessEffect::KeepTargetAtSize(graphics::RefPtr<graphics::IRenderTarget>& target, uint32_t width,
                                         uint32_t height, PixelFormat pixelFormat, const char* targetName)
{
    if (target)
    {
        // A target made around another main target's depth-stencil (the
        // main target was made anew) would show that target's marks.
        const auto depthOf = [](graphics::IRenderTarget* of) {
            return of != nullptr ? of->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)) : nullptr;
        };
        if (!shareMainDepthStencil || depthOf(target.Get()) == depthOf(mainTarget))
        {
            const graphics::RenderTargetDesc& desc = *target->GetDesc();
            if (desc.width == width && desc.height == height)
                return;
            // A failed resize is no error yet: control falls through to the release and the fresh
            // creation below.
            if (target->Resize(width, height))
                return;
        }
        // Pipeline states belong to the old target, so they go before the assignment below drops
        // it.
        renderer::GetRenderer()->ReleasePipelineStates(target.Get());
    }
    target = CreateRenderTarget(width, height, pixelFormat, false, targetName);
}

// The common pass, also called by derived effects once they have set their own uniforms. It
// answers true even when something is missing, so an effect that cannot draw is skipped and leaves
// the main target unchanged.
bool PostprocessEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || mainTarget == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    adapter.SetViewport(&viewport);
    if (material)
    {
        material->SetProperty("c_framebuffer",
                              renderer::TexturePair{mainTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)),
                                                    linearSampler.Get()});
        // Depth is read with the nearest sampler: blending the depths on both sides of an edge
        // would give a distance at which there is no surface.
        material->SetProperty("c_depth", renderer::TexturePair{mainTarget->GetAttachment(
                                                                   Bits(RTAttachmentFlags::DepthAndStencil)),
                                                               nearestSampler.Get()});
    }
    DrawAndCopyBack(*renderer, *view, material.get());
    // DrawAndCopyBack leaves the effect's own target bound. Without this line whatever is drawn
    // next would land there and not in the main target.
    renderer->SetRenderTarget(mainTarget);
    adapter.EndRegion();
    return true;
}

// Draws into the own target because the material usually samples the main target's colour, and a
// texture must not be read and written in the same pass. The blit then brings the result back. The
// caller sets the viewport and the uniforms beforehand and binds the main target again afterwards.
void PostprocessEffect::DrawAndCopyBack(renderer::Renderer& renderer, renderer::VertexBufferView& view,
                                        renderer::Material* drawMaterial)
{
    renderer.SetRenderTarget(renderTarget.Get());
    // The identity matrix is enough, as the triangle's corners are already given in clip space.
    renderer.DrawAll(view, drawMaterial, TMatrix4<float>());
    const graphics::Rect& rect = viewport.viewport;
    // Source and destination use the same rectangle, so pixels are copied one to one and anything
    // in the main target outside this view stays untouched.
    renderer.adapter->BlitRenderTarget(renderTarget.Get(), &rect, mainTarget, &rect, Bits(RTAttachmentFlags::Color0),
                                       graphics::GfxResourceStateTransitionMode::Transition);
}

// Makes a colour texture and a target around it, with the main target's depth-stencil attached
// when `shareMainDepthStencil` is set. Without a target name the effect's own name is used, and
// the texture's name is derived from it. Returns null without an adapter, without the
// depth-stencil to share, or when the texture cannot be made.
graphics::RefPtr<graphics::IRenderTarget> PostprocessEffect::CreateRenderTarget(uint32_t width, uint32_t height,
                                                                                PixelFormat pixelFormat,
                                                                                bool withMips, const char* targetName)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return {};
    const std::string target = targetName != nullptr ? targetName : name;
    const std::string textureName = target + " Color 0 Attachment";

    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::Texture2D;
    desc.format = pixelFormat;
    desc.usage = kColorUsage;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = 1;
    // The bit width of the longer side is the length of the full mip chain: 1920 x 1080 gives 11
    // levels, from 1920 down to 1. The 1u keeps the count at 1 for an empty size.
    desc.mipCount = withMips ? std::bit_width(std::max({width, height, 1u})) : 1;
    graphics::ITexture* depth = nullptr;
    if (shareMainDepthStencil)
    {
        depth = mainTarget != nullptr ? mainTarget->GetAttachment(Bits(RTAttachmentFlags::DepthAndStencil)) : nullptr;
        if (depth == nullptr)
        {
            KE_LOG_ERROR("ke::renderer::context.mpRenderTarget unknown texture type of the depth attachment. This "
                         "means that you are either using the default system provided framebuffer or something is "
                         "seriously wrong.");
            return {};
        }
        // Attachments of one target have to fit together, so the colour texture takes over the
        // type of the borrowed depth-stencil. It also gets a single level, whatever `withMips`
        // asked for.
        desc.type = depth->GetDesc()->type;
        desc.mipCount = 1;
    }
    const graphics::RefPtr<graphics::ITexture> color(
        adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, textureName.c_str()));
    if (!color)
    {
        KE_LOG_ERROR("Failed to create color attachment");
        return {};
    }
    graphics::RenderTargetDesc targetDesc;
    targetDesc.width = width;
    targetDesc.height = height;
    targetDesc.layerCount = 1;
    // Which entries count is told by the flag mask in `targetDesc`. With colour alone only the
    // first entry is named, and the second stays null.
    graphics::ITexture* attachments[2] = {color.Get(), nullptr};
    if (depth != nullptr)
    {
        // Attachments go lowest flag bit first: the depth-stencil before Color0.
        targetDesc.attachments = Bits(RTAttachmentFlags::DepthAndStencil) | Bits(RTAttachmentFlags::Color0);
        attachments[0] = depth;
        attachments[1] = color.Get();
    }
    else
        targetDesc.attachments = Bits(RTAttachmentFlags::Color0);
    return graphics::RefPtr<graphics::IRenderTarget>(
        adapter->CreateRenderTarget(&targetDesc, attachments, target.c_str(), nullptr, false));
}

SSAOEffect::SSAOEffect()
    : PostprocessEffect("SSAOEffect", renderer::Material::Find(kSSAOMaterial)),
      applyMaterial(renderer::Material::Find("ssao2_material")),
      blurMaterial(renderer::Material::Find("blur_material"))
{
    // The material's own values are the starting point, and the members' defaults remain where the
    // material has none. UpdateViewport later lets KELog override both, so this order decides what
    // is used while the keys hold nothing.
    radius = MaterialFloat(material.get(), name, kSSAOMaterial, "radius", radius);
    intensity = MaterialFloat(material.get(), name, kSSAOMaterial, "intensity", intensity);
}

SSAOEffect::~SSAOEffect()
{
    noiseTexture.Reset();
    // These targets are additions of this class, so the base destructor does not know them. Each
    // is released in the same order as there: pipeline states first, then the reference.
    for (graphics::RefPtr<graphics::IRenderTarget>* target : {&blurTarget1, &blurTarget2})
    {
        if (*target)
            if (renderer::Renderer* renderer = renderer::GetRenderer())
                renderer->ReleasePipelineStates(target->Get());
        target->Reset();
    }
}

// Runs in full even when the effect is switched off, because Render still needs the targets to
// apply fog. The base update comes before the rest, as the half-size viewport is derived from
// `viewport` and the blur targets are sized for the same view.
bool SSAOEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch("Dev/EnableSSAO", on);
    KELog::Get().GetChangedValue("Dev/SSAORadius", radius, radius);
    KELog::Get().GetChangedValue(kSSAOIntensity, intensity, intensity);
    PostprocessEffect::UpdateViewport(eye);
    ssaoViewport = viewport;
    // Occlusion is computed and blurred at half resolution, a quarter of the pixels: a 1920 x 1080
    // view uses 960 x 540. The blur targets below are halved in the same way, with odd sizes
    // rounded down.
    ssaoViewport.viewport.width /= 2;
    ssaoViewport.viewport.height /= 2;
    uint32_t width = 0;
    uint32_t height = 0;
    if (ViewSize(width, height))
    {
        // A single 8-bit channel suffices, since these targets carry only an occlusion factor
        // between the passes.
        KeepTargetAtSize(blurTarget1, width / 2, height / 2, PixelFormat::A8, "SSAO blur target 1");
        KeepTargetAtSize(blurTarget2, width / 2, height / 2, PixelFormat::A8, "SSAO blur target 2");
    }
    graphics::IAdapter* adapter = CurrentAdapter();
    // Made once and kept, as its size does not depend on the view. If creation fails the pointer
    // stays null and the next update tries again.
    if (!noiseTexture && adapter != nullptr)
    {
        // A fresh engine with its default seed: the same tiles in every run.
        std::mt19937 engine;
        // 8 x 8 texels of four bytes each make the 256 bytes, so the array must grow along with
        // the texture's size or format.
        std::array<uint8_t, 256> noise{};
        for (uint8_t& byte : noise)
            byte = static_cast<uint8_t>(engine() % 256);
        graphics::TextureDesc desc;
        desc.type = graphics::TextureType::Texture2D;
        desc.format = PixelFormat::RGBA8888;
        // No colour attachment bit, unlike kColorUsage: the noise is uploaded once and then only
        // sampled.
        desc.usage = static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferSrcBIT) |
                     static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferDstBIT) |
                     static_cast<uint32_t>(graphics::GfxITextureUsage::UsageSampledBIT);
        desc.width = desc.height = 8;
        desc.depth = desc.layerCount = desc.mipCount = 1;
        noiseTexture = graphics::RefPtr<graphics::ITexture>(
            adapter->CreateTexture(&desc, PixelFormat::RGBA8888, noise.data(), false, "SSAO rand texture"));
    }
    return true;
}

// With the effect on, occlusion is drawn into blur target 1, blurred across into target 2 and down
// back into target 1, then applied to the scene's colour and copied to the main target. With only
// fog active the first three passes are skipped and the apply pass runs alone with `apply_ssao`
// false.
bool SSAOEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (renderer == nullptr || !renderer->adapter || view == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    const bool fog = renderer->HasFlags(static_cast<uint64_t>(renderer::RendererStateFlags::Fog));
    // Every pass reads the main target and writes or reads blur target 1.
    if ((!on && !fog) || mainTarget == nullptr || !blurTarget1)
    {
        // The region was opened above, so this early exit has to close it to keep the debug
        // regions balanced.
        adapter.EndRegion();
        return true;
    }
    const TMatrix4<float> identity;
    if (on && blurTarget2 && noiseTexture)
    {
        adapter.SetViewport(&ssaoViewport);
        if (material)
        {
            const renderer::Context* context = CurrentContext();
            const TMatrix4<float> projection = context != nullptr ? context->projPersp : TMatrix4<float>();
            const CameraProjection planes = ViewProjection();
            material->SetProperty("c_depth", Attachment(mainTarget, RTAttachmentFlags::DepthAndStencil,
                                                        nearestSampler.Get()));
            material->SetProperty("c_rand", renderer::TexturePair{noiseTexture.Get(), nearestRepeatSampler.Get()});
            // The inverse projection goes along with the projection, so the shader gets both
            // directions. Without a context both are built from the default matrix.
            material->SetProperty("h_vtw", projection.GetInverted());
            material->SetProperty("h_proj", projection);
            // The noise tile is 8 texels wide, so an eighth of the viewport size is the number of
            // repeats that maps one texel to one pixel: 960 x 540 gives 120 x 67.5. The repeat
            // sampler bound with `c_rand` is what allows coordinates above 1.
            material->SetProperty("c_rand_scale",
                                  TVector2<float>{static_cast<float>(ssaoViewport.viewport.width) * 0.125f,
                                                  static_cast<float>(ssaoViewport.viewport.height) * 0.125f});
            material->SetProperty("c_near_far", TVector2<float>{planes.GetNear(), planes.GetFar()});
            material->SetProperty("radius", radius);
            material->SetProperty("intensity", intensity);
        }
        renderer->SetRenderTarget(blurTarget1.Get());
        renderer->DrawAll(*view, material.get(), identity);
        // Across into target 2, then down back into target 1.
        const std::pair<graphics::IRenderTarget*, graphics::IRenderTarget*> passes[] = {
            {blurTarget1.Get(), blurTarget2.Get()}, {blurTarget2.Get(), blurTarget1.Get()}};
        // Both passes share one material, so source and direction must be set again before each
        // draw. Two passes are needed for the result to end in target 1, where the apply pass
        // reads it.
        for (const auto& [source, destination] : passes)
        {
            if (blurMaterial)
            {
                blurMaterial->SetProperty("c_renderbuffer",
                                          Attachment(source, RTAttachmentFlags::Color0, linearSampler.Get()));
                blurMaterial->SetProperty("c_direction", source == blurTarget1.Get() ? TVector2<float>{1.0f, 0.0f}
                                                                                     : TVector2<float>{0.0f, 1.0f});
            }
            renderer->SetRenderTarget(destination);
            renderer->DrawAll(*view, blurMaterial.get(), identity);
        }
    }
    // When the effect is on but target 2 or the noise is absent, no occlusion was computed and
    // target 1 holds nothing to apply, so this pass is left out too. When it is off, only the
    // effect's own target is required.
    if (renderTarget && (!on || (blurTarget2 && noiseTexture)))
    {
        if (applyMaterial)
        {
            applyMaterial->SetProperty("c_framebuffer",
                                       Attachment(mainTarget, RTAttachmentFlags::Color0, linearSampler.Get()));
            applyMaterial->SetProperty("c_depth", Attachment(mainTarget, RTAttachmentFlags::DepthAndStencil,
                                                             nearestSampler.Get()));
            applyMaterial->SetProperty("c_aoFBO",
                                       Attachment(blurTarget1.Get(), RTAttachmentFlags::Color0, linearSampler.Get()));
            applyMaterial->SetProperty("apply_ssao", on);
        }
        // The passes above may have left the half-size viewport set, and the apply pass covers the
        // whole view.
        adapter.SetViewport(&viewport);
        DrawAndCopyBack(*renderer, *view, applyMaterial.get());
    }
    renderer->SetRenderTarget(mainTarget);
    adapter.EndRegion();
    return true;
}

SSREffect::SSREffect()
    : PostprocessEffect("ScreenSpaceReflectionEffect", renderer::Material::Find("ssr_material")),
      hyperZMaterial(renderer::Material::Find("hyperz_material"))
{
}

// Releases the reduced depth target in the same order as the base does with its own: pipeline
// states before the reference.
SSREffect::~SSREffect()
{
    if (hyperZTarget)
        if (renderer::Renderer* renderer = renderer::GetRenderer())
            renderer->ReleasePipelineStates(hyperZTarget.Get());
    hyperZTarget.Reset();
}

// When switched off it returns before the base update, so no targets are made or resized for an
// unused effect. Render tests the same flag and never sees the outdated state; once the switch
// goes on, this same call brings everything up to date.
bool SSREffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch("Dev/EnableSSR", on);
    if (!on)
        return true;
    PostprocessEffect::UpdateViewport(eye);
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ViewSize(width, height))
        return true;
    // The reduced depth has an eighth of the view on each side: 1920 x 1080 becomes 240 x 135. The
    // division rounds down, so a side below 8 pixels becomes 0 and CreateHyperZTarget then drops
    // the target.
    width /= 8;
    height /= 8;
    if (!hyperZTarget || hyperZTarget->GetDesc()->width != width || hyperZTarget->GetDesc()->height != height)
        CreateHyperZTarget(width, height);
    return true;
}

// Replaces the reduced depth target as a whole instead of resizing it. Without an adapter or when
// the texture cannot be made, the previous target stays in place, and the size test in
// UpdateViewport leads here again on the next update.
void SSREffect::CreateHyperZTarget(uint32_t width, uint32_t height)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return;
    // The old target's pipeline states are released before the assignment lets it go. Passing null
    // just drops the target, which makes Render skip the effect.
    const auto replace = [&](graphics::IRenderTarget* target) {
        if (hyperZTarget)
            renderer::GetRenderer()->ReleasePipelineStates(hyperZTarget.Get());
        hyperZTarget = graphics::RefPtr<graphics::IRenderTarget>(target);
    };
    // Nothing to reduce into: the passes wait for a view of 8 pixels.
    if (width == 0 || height == 0)
    {
        replace(nullptr);
        return;
    }
    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::Texture2D;
    // Depth is written here as a colour, and one 32-bit float channel avoids the loss that an
    // 8-bit format would bring.
    desc.format = PixelFormat::R32f;
    desc.usage = kColorUsage;
    desc.width = width;
    desc.height = height;
    desc.depth = desc.layerCount = desc.mipCount = 1;
    const graphics::RefPtr<graphics::ITexture> texture(
        adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "HyperZ depth Attachment"));
    if (!texture)
    {
        KE_LOG_ERROR("Failed to create depth attachment");
        return;
    }
    graphics::RenderTargetDesc targetDesc;
    targetDesc.width = width;
    targetDesc.height = height;
    targetDesc.layerCount = 1;
    targetDesc.attachments = Bits(RTAttachmentFlags::Color0);
    graphics::ITexture* const attachments[] = {texture.Get()};
    replace(adapter->CreateRenderTarget(&targetDesc, attachments, "HyperZ render target", nullptr, false));
}

// Two passes: the scene's depth is first reduced into the small target, then the reflection pass
// reads the colour, normals, full depth and reduced depth and goes through the usual copy back.
// The main target needs a second colour attachment, bound as `c_normal`; without it nothing is
// drawn.
bool SSREffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (!on || renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || !hyperZTarget ||
        mainTarget == nullptr || mainTarget->GetAttachment(Bits(RTAttachmentFlags::Color1)) == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    const renderer::TexturePair depth =
        Attachment(mainTarget, RTAttachmentFlags::DepthAndStencil, nearestSampler.Get());
    // Both passes read the same full-size depth, so the pair is made once and set on each material
    // that was found.
    for (renderer::Material* user : {material.get(), hyperZMaterial.get()})
        if (user != nullptr)
            user->SetProperty("c_depth", depth);
    const TMatrix4<float> identity;
    renderer->SetRenderTarget(hyperZTarget.Get());
    const graphics::RenderTargetDesc& reduced = *hyperZTarget->GetDesc();
    graphics::ViewportState hyperZViewport;
    // The reduced target is filled from its own corner, independent of where the view lies in the
    // main target.
    hyperZViewport.viewport = {0, 0, static_cast<int32_t>(reduced.width), static_cast<int32_t>(reduced.height)};
    adapter.SetViewport(&hyperZViewport);
    renderer->DrawAll(*view, hyperZMaterial.get(), identity);
    // The view's rectangle has to be set again before the reflection pass, which would otherwise
    // fill only the small area used for the reduction.
    adapter.SetViewport(&viewport);
    if (material)
    {
        const renderer::Context* context = CurrentContext();
        const TMatrix4<float> projection = context != nullptr ? context->projPersp : TMatrix4<float>();
        material->SetProperty("h_proj", projection);
        material->SetProperty("h_projInv", projection.GetInverted());
        material->SetProperty("h_view", context != nullptr ? context->eyeInv : TMatrix4<float>());
        material->SetProperty("c_color", Attachment(mainTarget, RTAttachmentFlags::Color0, linearSampler.Get()));
        material->SetProperty("c_normal", Attachment(mainTarget, RTAttachmentFlags::Color1, linearSampler.Get()));
        material->SetProperty("c_hyper_depth",
                              Attachment(hyperZTarget.Get(), RTAttachmentFlags::Color0, nearestSampler.Get()));
    }
    DrawAndCopyBack(*renderer, *view, material.get());
    renderer->SetRenderTarget(mainTarget);
    adapter.EndRegion();
    return true;
}

DepthOfFieldEffect::DepthOfFieldEffect()
    : PostprocessEffect("DepthOfFieldEffect", renderer::Material::Find("dof_material"))
{
}

DepthOfFieldEffect::~DepthOfFieldEffect()
{
    if (halfTarget)
        if (renderer::Renderer* renderer = renderer::GetRenderer())
            renderer->ReleasePipelineStates(halfTarget.Get());
    halfTarget.Reset();
}

// The targets are kept at size even while the effect is off, so switching it on needs no extra
// preparation.
bool DepthOfFieldEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch("Dev/EnableDOF", on);
    PostprocessEffect::UpdateViewport(eye);
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ViewSize(width, height))
        return true;
    KeepTargetAtSize(halfTarget, width / 2, height / 2);
    return true;
}

// Scales the scene's colour down into the half-size target, hands it to the material next to the
// lens data, and leaves the drawing to the base Render, which adds the full-size colour and the
// depth. The blit must come first, while the main target still shows the scene without this
// effect.
bool DepthOfFieldEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!on || renderer == nullptr || !renderer->adapter || !halfTarget || mainTarget == nullptr)
        return true;
    const graphics::Rect& rect = viewport.viewport;
    // An empty view has nothing to blur, and it would make the pixel size below a division by
    // zero.
    if (rect.width <= 0 || rect.height <= 0)
        return true;
    // Blitting to a rectangle of half the width and height does the scaling: a 1280 x 720 view at
    // the origin is squeezed into 640 x 360.
    const graphics::Rect half{rect.x, rect.y, rect.width / 2, rect.height / 2};
    renderer->adapter->BlitRenderTarget(mainTarget, &rect, halfTarget.Get(), &half, Bits(RTAttachmentFlags::Color0),
                                        graphics::GfxResourceStateTransitionMode::Transition);
    if (material)
    {
        const CameraProjection projection = ViewProjection();
        material->SetProperty(kHalfFramebuffer,
                              renderer::TexturePair{halfTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)),
                                                    linearSampler.Get()});
        material->SetProperty("c_pixelSize", TVector2<float>{1.0f / static_cast<float>(rect.width),
                                                             1.0f / static_cast<float>(rect.height)});
        material->SetProperty("c_near_far", TVector2<float>{projection.GetNear(), projection.GetFar()});
    }
    return PostprocessEffect::Render();
}

TonemappingEffect::TonemappingEffect()
    : PostprocessEffect("TonemappingEffect", renderer::Material::Find("tonemapping_material"))
{
}

bool TonemappingEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch(kEnableToneMapping, on);
    return PostprocessEffect::UpdateViewport(eye);
}

// Brightness and contrast are read here and not in UpdateViewport, so they are looked up only
// while the effect is on.
bool TonemappingEffect::Render()
{
    if (!on)
        return true;
    KELog::Get().GetChangedValue(kBrightness, brightness, brightness);
    KELog::Get().GetChangedValue(kContrast, contrast, contrast);
    // Brightness 0 with contrast 1 is the neutral setting, so the full-screen draw and the copy
    // back are saved. The exact comparison is fine, as these are values that were set and not
    // computed.
    if (brightness == 0.0f && contrast == 1.0f)
        return true;
    // The first component is an offset that scales around mid-grey, the second the factor. Neutral
    // settings give (0, 1); brightness 0.1 with contrast 1.2 gives 0.6 - 0.4 = 0.2, so (0.2, 1.2).
    if (material)
        material->SetProperty("c_brith_cont", TVector2<float>{contrast * 0.5f + (brightness - 0.5f), contrast});
    return PostprocessEffect::Render();
}

FXAAEffect::FXAAEffect() : PostprocessEffect("FXAAEffect", renderer::Material::Find("fxaa_material")) {}

bool FXAAEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch("Effect/FXAA", on);
    return PostprocessEffect::UpdateViewport(eye);
}

// Works the other way round from the base Render: the scene is copied into the own target first,
// and the filter reads that copy while drawing straight into the main target. That needs one blit
// as well, but no copy back.
bool FXAAEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (!on || renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || mainTarget == nullptr)
        return true;
    const graphics::Rect& rect = viewport.viewport;
    // The size of one pixel in texture coordinates, for example 1/1920 and 1/1080. An empty
    // rectangle is left out to avoid dividing by zero.
    if (material && rect.width > 0 && rect.height > 0)
        material->SetProperty(kRcpFrame, TVector2<float>{1.0f / static_cast<float>(rect.width),
                                                                     1.0f / static_cast<float>(rect.height)});
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    adapter.SetViewport(&viewport);
    // Has to precede the draw: the pass writes to the main target, so it can only sample a copy of
    // it.
    adapter.BlitRenderTarget(mainTarget, &rect, renderTarget.Get(), &rect, Bits(RTAttachmentFlags::Color0),
                             graphics::GfxResourceStateTransitionMode::Transition);
    if (material)
        material->SetProperty("c_framebuffer",
                              renderer::TexturePair{renderTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)),
                                                    linearSampler.Get()});
    renderer->SetRenderTarget(mainTarget);
    renderer->DrawAll(*view, material.get(), TMatrix4<float>());
    adapter.EndRegion();
    return true;
}

OutlineEffect::OutlineEffect()
    : PostprocessEffect("OutlineEffect", renderer::Material::Find("outline_material")),
      maskMaterial(renderer::Material::Find("outline_color_material"))
{
    // Set in the constructor so that the very first target, made in UpdateViewport, already
    // carries the main depth-stencil. A target made without it would give the mask pass no stencil
    // marks to test.
    shareMainDepthStencil = true;
}

bool OutlineEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch(kEnableOutline, on);
    return PostprocessEffect::UpdateViewport(eye);
}

// First draws a mask of the marked objects into the own target, then draws the outline from that
// mask directly onto the main target. The base Render is not used, since the own target holds only
// the mask and must not be copied over the scene.
bool OutlineEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (!on || renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || mainTarget == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    const graphics::ClearValue clear{{0.0f, 0.0f, 0.0f, 0.0f}};
    // Only the colour is cleared. The depth-stencil attached to this target is the main one, and
    // clearing it would wipe the marks that the mask pass depends on. The colour has to start at
    // zero so that no mask from the previous frame remains.
    adapter.ClearRenderTarget(renderTarget.Get(), Bits(RTAttachmentFlags::Color0), &clear,
                              graphics::GfxResourceStateTransitionMode::Transition);
    adapter.SetViewport(&viewport);
    // The mask pass sees the main depth-stencil and so the scene's marks.
    renderer->SetRenderTarget(renderTarget.Get());
    renderer->DrawAll(*view, maskMaterial.get(), TMatrix4<float>());
    if (material)
    {
        material->SetProperty("cStencilTexture",
                              renderer::TexturePair{renderTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)),
                                                    linearSampler.Get()});
        material->SetProperty("outlineColor",
                              TVector4<float>{outlineColor[0], outlineColor[1], outlineColor[2], outlineColor[3]});
        material->SetProperty("highlightColor", TVector4<float>{highlightColor[0], highlightColor[1],
                                                                highlightColor[2], highlightColor[3]});
    }
    renderer->SetRenderTarget(mainTarget);
    renderer->DrawAll(*view, material.get(), TMatrix4<float>());
    adapter.EndRegion();
    return true;
}

ScreenTransitionEffect::ScreenTransitionEffect()
    : PostprocessEffect("ScreenTransitionEffect", renderer::Material::Find("screentransition_material"))
{
    // Gives the material an integer mode from the start, so that UpdateViewport finds a value of
    // the kind it expects.
    SetMode(0);
}

void ScreenTransitionEffect::SetMode(int32_t mode)
{
    // The type is named explicitly so that the variant holds an int32_t, the alternative that
    // UpdateViewport looks for when it reads the mode back.
    if (material)
        material->SetProperty("mode", renderer::ShaderConstantValue(std::in_place_type<int32_t>, mode));
}

// Setting the progress back to 0 is what makes Render draw again after a finished fade. The start
// time is returned to the caller; duration, direction and the on switch stay as they are.
double ScreenTransitionEffect::RestartAnimation(const std::array<uint8_t, 4>& newColor)
{
    color = newColor;
    progress = 0.0f;
    startTime = SecondsSinceStartup();
    KE_LOG_INFO("Animation START");
    return startTime;
}

bool ScreenTransitionEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch(kEnableScreenTransition, on);
    // Only a setting changed since the last Update replaces the duration and
    // the fade type: those a script started the transition with stay.
    if (ReadChangedSetting(kAnimationDuration, m_durationSetting))
        duration = m_durationSetting;
    // The mode is read back from the material and not from a member, so a value that something
    // else has set there is respected until the KELog setting changes.
    int32_t mode = 0;
    bool badMode = false;
    if (const renderer::ShaderConstantValue* value = material ? material->FindValue("mode") : nullptr)
    {
        if (const int32_t* integer = std::get_if<int32_t>(value))
            mode = *integer;
        else
        {
            badMode = true;
            // Static, so the line appears once in the process and not on every update or for every
            // instance.
            static bool reported = false;
            if (!reported)
                KE_LOG_ERROR("{}: material {} uniform \"mode\" is not an integer; fade type 0 is used", name,
                             material->name);
            reported = true;
        }
    }
    // The setting is read first in any case, so a change is taken into `m_fadeTypeSetting` even
    // when the mode is bad. A bad mode then forces a write although nothing changed, which puts an
    // integer back into the material; otherwise SetMode runs only for a different value.
    if (ReadChangedSetting(kFadeType, m_fadeTypeSetting) || badMode)
        if (const int32_t wanted = FadeTypeOf(m_fadeTypeSetting, mode); wanted != mode || badMode)
            SetMode(wanted);
    return PostprocessEffect::UpdateViewport(eye);
}

// Draws with the progress left by the previous call and measures the time afterwards, so the first
// frame after a restart shows exactly the start of the fade. Once the progress is above 1 nothing
// is drawn until RestartAnimation.
bool ScreenTransitionEffect::Render()
{
    if (!on || progress > 1.0f)
        return true;
    // Fading in uncovers the scene, fading out covers it. At a quarter of the time the cover's
    // alpha is 0.75 when fading in and 0.25 when fading out.
    const float alpha = fadeIn ? 1.0f - progress : progress;
    if (material)
        material->SetProperty("color", TVector4<float>{color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, alpha});
    const bool drawn = PostprocessEffect::Render();
    // A duration that cannot measure a fade ends it here.
    const double elapsed = SecondsSinceStartup() - startTime;
    // With a duration of 2 seconds, 0.5 seconds after the start give 0.25. A zero, negative or NaN
    // duration fails the comparison and yields 2, which ends the fade after this one draw and
    // avoids the division.
    progress = duration > 0.0f ? static_cast<float>(elapsed / duration) : 2.0f;
    // Reached once per animation, because the test at the top returns early from the next call on.
    if (progress > 1.0f)
        KE_LOG_INFO("Animation DONE");
    return drawn;
}

ScreenColorEffect::ScreenColorEffect()
    : PostprocessEffect("ScreenColorEffect", renderer::Material::Find("screentransition_material"))
{
    // The shared shader also serves the transition; the even cover is
    // fade type 0.
    if (material && material->FindValue("mode") == nullptr && material->FindUniform("mode") == nullptr)
        material->SetProperty("mode", renderer::ShaderConstantValue(std::in_place_type<int32_t>, 0));
}

// Follows the switch and keeps the target at size even when no cover is requested, so a request
// can be drawn in the same frame.
bool ScreenColorEffect::UpdateViewport(uint64_t eye)
{
    on = ReadSwitch(kEnableScreenColor, on);
    return PostprocessEffect::UpdateViewport(eye);
}

bool ScreenColorEffect::Render()
{
    if (!on || !showNow)
        return true;
    // A request is used up here: with `keepShowing` false the cover appears for a single Render
    // and `showNow` has to be set again, with true it stays. This happens before the draw, so the
    // request counts as served even if the base Render finds a target missing.
    showNow = keepShowing;
    if (material)
        material->SetProperty("color", color);
    return PostprocessEffect::Render();
}
} // namespace ke::studio
