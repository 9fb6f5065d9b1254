#include "Studio/Render/PostprocessEffect.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/ShaderConstantValue.h"

#include <algorithm>
#include <bit>

namespace ke::studio
{
namespace
{
using graphics::Bits;
using graphics::RTAttachmentFlags;

constexpr uint32_t kColorUsage = static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferSrcBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageTransferDstBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageSampledBIT) |
                                 static_cast<uint32_t>(graphics::GfxITextureUsage::UsageColorAttachmentBIT);

// One triangle over the whole clip space: position, texture coordinate.
constexpr float kTriangle[] = {-1.0f, -1.0f, 0.0f, 0.0f, 3.0f, -1.0f, 2.0f, 0.0f, -1.0f, 3.0f, 0.0f, 2.0f};

graphics::IAdapter* Adapter()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    return renderer != nullptr ? renderer->adapter.get() : nullptr;
}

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
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty() ||
        renderer->currentEye >= renderer->contextStack.back().size())
        return false;
    const auto& viewport = renderer->contextStack.back()[renderer->currentEye].viewport;
    width = static_cast<uint32_t>(std::max(viewport[2], 0));
    height = static_cast<uint32_t>(std::max(viewport[3], 0));
    return true;
}
} // namespace

PostprocessEffect::PostprocessEffect(std::string objectName, std::shared_ptr<renderer::Material> objectMaterial)
    : RenderObject(std::move(objectName), std::move(objectMaterial)),
      vertexBuffer(renderer::GetRenderer(), "Postprocess_vb")
{
    vertexBuffer.view.topology = graphics::PrimitiveTopology::TriangleStrip;
    const int64_t slot = vertexBuffer.AddDataStream(
        sizeof(kTriangle), 16, graphics::ResourceUsage::Static, false, false,
        {{graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec2, 0, false},
         {graphics::GfxVertexComponent::TexCoord0, graphics::GfxVertexComponentFormat::FloatVec2, 8, false}},
        nullptr);
    if (slot >= 0)
        vertexBuffer.UpdateStream(slot, 0, kTriangle, sizeof(kTriangle), false);

    graphics::IAdapter* adapter = Adapter();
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

bool PostprocessEffect::UpdateViewport(uint64_t eye)
{
    RenderObject::UpdateViewport(eye);
    renderer::Renderer* renderer = renderer::GetRenderer();
    mainTarget = renderer != nullptr ? renderer->currentRenderTarget.Get() : nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ViewSize(width, height))
        return true;
    if (renderTarget)
    {
        const graphics::RenderTargetDesc& desc = *renderTarget->GetDesc();
        if (desc.width == width && desc.height == height)
            return true;
        if (renderTarget->Resize(width, height))
            return true;
        renderer->ReleasePipelineStates(renderTarget.Get());
    }
    renderTarget = CreateRenderTarget(width, height, PixelFormat::RGBA8888, false, nullptr);
    return true;
}

bool PostprocessEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || mainTarget == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    adapter.SetViewport(&viewport);
    renderer->SetRenderTarget(renderTarget.Get());
    if (material)
    {
        material->SetProperty("c_framebuffer",
                              renderer::TexturePair{mainTarget->GetAttachment(Bits(RTAttachmentFlags::Color0)),
                                                    linearSampler.Get()});
        material->SetProperty("c_depth", renderer::TexturePair{mainTarget->GetAttachment(
                                                                   Bits(RTAttachmentFlags::DepthAndStencil)),
                                                               nearestSampler.Get()});
    }
    renderer->DrawAll(*view, material.get(), TMatrix4<float>());
    const graphics::Rect& rect = viewport.viewport;
    adapter.BlitRenderTarget(renderTarget.Get(), &rect, mainTarget, &rect, Bits(RTAttachmentFlags::Color0),
                             graphics::GfxResourceStateTransitionMode::Transition);
    renderer->SetRenderTarget(mainTarget);
    adapter.EndRegion();
    return true;
}

graphics::RefPtr<graphics::IRenderTarget> PostprocessEffect::CreateRenderTarget(uint32_t width, uint32_t height,
                                                                                PixelFormat pixelFormat,
                                                                                bool withMips, const char* targetName)
{
    graphics::IAdapter* adapter = Adapter();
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

TonemappingEffect::TonemappingEffect()
    : PostprocessEffect("TonemappingEffect", renderer::Material::Find("tonemapping_material"))
{
}

bool TonemappingEffect::UpdateViewport(uint64_t eye)
{
    float value = on ? 1.0f : 0.0f;
    KELog::Get().GetChangedValue("Dev/EnableToneMapping", value, value);
    on = value > 0.5f;
    return PostprocessEffect::UpdateViewport(eye);
}

bool TonemappingEffect::Render()
{
    if (!on)
        return true;
    KELog::Get().GetChangedValue("Dev/ToneMapping/Brightness", brightness, brightness);
    KELog::Get().GetChangedValue("Dev/ToneMapping/Contrast", contrast, contrast);
    if (brightness == 0.0f && contrast == 1.0f)
        return true;
    if (material)
        material->SetProperty("c_brith_cont", TVector2<float>{contrast * 0.5f + (brightness - 0.5f), contrast});
    return PostprocessEffect::Render();
}

FXAAEffect::FXAAEffect() : PostprocessEffect("FXAAEffect", renderer::Material::Find("fxaa_material")) {}

bool FXAAEffect::UpdateViewport(uint64_t eye)
{
    float value = on ? 1.0f : 0.0f;
    KELog::Get().GetChangedValue("Effect/FXAA", value, value);
    on = value > 0.5f;
    return PostprocessEffect::UpdateViewport(eye);
}

bool FXAAEffect::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    renderer::VertexBufferView* view = GetVertexBuffer();
    if (!on || renderer == nullptr || !renderer->adapter || view == nullptr || !renderTarget || mainTarget == nullptr)
        return true;
    const graphics::Rect& rect = viewport.viewport;
    if (material && rect.width > 0 && rect.height > 0)
        material->SetProperty("fxaaQualityRcpFrame", TVector2<float>{1.0f / static_cast<float>(rect.width),
                                                                     1.0f / static_cast<float>(rect.height)});
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    adapter.SetViewport(&viewport);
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

ScreenColorEffect::ScreenColorEffect()
    : PostprocessEffect("ScreenColorEffect", renderer::Material::Find("screentransition_material"))
{
    // The shared shader also serves the transition; the even cover is
    // fade type 0.
    if (material && material->FindValue("mode") == nullptr && material->FindUniform("mode") == nullptr)
        material->SetProperty("mode", renderer::ShaderConstantValue(std::in_place_type<int32_t>, 0));
}

bool ScreenColorEffect::UpdateViewport(uint64_t eye)
{
    float value = on ? 1.0f : 0.0f;
    KELog::Get().GetChangedValue("Dev/EnableScreenColor", value, value);
    on = value > 0.5f;
    return PostprocessEffect::UpdateViewport(eye);
}

bool ScreenColorEffect::Render()
{
    if (!on || !showNow)
        return true;
    showNow = keepShowing;
    if (material)
        material->SetProperty("color", color);
    return PostprocessEffect::Render();
}
} // namespace ke::studio
