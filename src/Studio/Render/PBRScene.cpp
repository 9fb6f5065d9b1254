/*
 * Computes the lookup maps for image-based lighting on the GPU and draws a test scene lit by them:
 * a grid of spheres, a torus, a box and a cube showing one of the maps. The constructor acquires
 * meshes, materials, targets and samplers without checking them, so FirstMissing has to return
 * null before PrecomputeIBL may dereference them. PrecomputeIBL then fills the maps in order, and
 * GiveMapsTo shares them with the renderer. Render runs this chain while a process-wide flag is
 * set and draws on every call; ProvideRendererLighting runs it through a temporary scene that is
 * never drawn.
 */
#include "Studio/Render/PBRScene.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Material.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/CurrentAdapter.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace ke::studio
{
namespace
{
using graphics::GfxITextureUsage;
using graphics::RTAttachmentFlags;
using graphics::TextureType;

// Render targets are drawn into, sampled by later passes and, for the prefilter target, read by a
// blit or ReadTexture, so they need the attachment, sampled and transfer source bits together.
constexpr uint32_t kTargetUsage =
    Bits(GfxITextureUsage::UsageTransferSrcBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
    Bits(GfxITextureUsage::UsageSampledBIT) | Bits(GfxITextureUsage::UsageColorAttachmentBIT);
// No attachment bit: a texture made with this usage, such as the prefilter map, is filled by
// copies and never drawn into directly.
constexpr uint32_t kTextureUsage = Bits(GfxITextureUsage::UsageTransferSrcBIT) |
                                   Bits(GfxITextureUsage::UsageTransferDstBIT) |
                                   Bits(GfxITextureUsage::UsageSampledBIT);

// CreateRT gives each target this one attachment. The target is not checked, so callers must come
// after a FirstMissing that returned null.
graphics::ITexture* Color0(graphics::IRenderTarget* target)
{
    return target->GetAttachment(Bits(RTAttachmentFlags::Color0));
}

renderer::TexturePair Binding(graphics::ITexture* texture, graphics::ISampler* sampler)
{
    return renderer::TexturePair{texture, sampler};
}

// Every axis is clamped to the edge. The compare function and the border colour have no effect
// with comparison off and this wrap mode; they are set so that the whole description is defined.
graphics::SamplerDesc SamplerParams(graphics::TextureFiltering filtering, float maxAnisotropy)
{
    graphics::SamplerDesc params;
    params.wrapS = params.wrapT = params.wrapR = graphics::TextureWrap::ClampToEdge;
    params.filtering = filtering;
    params.maxAnisotropy = maxAnisotropy;
    params.compareEnable = false;
    params.compareFunc = graphics::CompareFunc::Always;
    params.borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;
    return params;
}

// Viewport and scissor over (0, 0, width, height).
void SetFullViewport(graphics::IAdapter& adapter, uint32_t width, uint32_t height)
{
    graphics::ViewportState state;
    state.viewport = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    state.scissorEnabled = true;
    state.scissor = state.viewport;
    adapter.SetViewport(&state);
}

// Sets the viewport along with the target, because the targets differ in size (512, 32, 128) and a
// viewport kept from the previous pass would cover the wrong area. The target must not be null.
// The prefilter pass doesn't use this, as its viewport shrinks with each level.
void MakeCurrent(renderer::Renderer& renderer, graphics::IRenderTarget* target)
{
    renderer.SetRenderTarget(target);
    SetFullViewport(*renderer.adapter, target->GetDesc()->width, target->GetDesc()->height);
}
} // namespace

// One flag for all scenes of the process, true until a Render has computed the maps. It is
// returned by reference, so setting it to true again makes the next Render recompute them and bind
// them to the materials anew.
bool& PBRScene::LightingInputsPending()
{
    static bool pending = true;
    return pending;
}

// Nothing is checked here: a material that isn't found or a resource that can't be created leaves
// its member null, and construction still completes. FirstMissing reports it later.
PBRScene::PBRScene(renderer::MeshManager& meshes)
    : RenderObject("PBRScene", renderer::Material::Find("Materials/PBR/pbr_material")),
      sphere(meshes.GetSphere(1.0f, 64, 64)), plane(meshes.GetPlane(1.0f, 1.0f)),
      torus(meshes.GetTorus(48, 4.0f, 1.5f)), box(meshes.GetBox(1.0f, 1.0f, 1.0f)),
      texturedMaterial(renderer::Material::Find("Materials/PBR/pbr_textured_material")),
      displayMaterial(renderer::Material::Find("cubemap_display_material")),
      equirectMaterial(renderer::Material::Find("cubemap_equirect_material")),
      irradianceMaterial(renderer::Material::Find("cubemap_irradiance_material")),
      prefilterMaterial(renderer::Material::Find("cubemap_prefilter_material")),
      brdfMaterial(renderer::Material::Find("brdf_material"))
{
    // The base size must stay equal to that of prefilterTarget below: PrecomputeIBL derives the
    // size of every level from the target, and CopyPrefilterLevel copies texel for texel without
    // scaling.
    prefilterMap = CreateTexture(TextureType::TextureCube, 128, 128, PixelFormat::RGBA32f, kPrefilterLevels, 1,
                                 "prefilter map");
    environmentTarget = CreateRT(TextureType::TextureCube, 512, 512, PixelFormat::RGBA32f, "environment map RT");
    irradianceTarget = CreateRT(TextureType::TextureCube, 32, 32, PixelFormat::RGBA32f, "irradiance map RT");
    prefilterTarget = CreateRT(TextureType::TextureCube, 128, 128, PixelFormat::RGBA32f, "prefilter map RT");
    brdfTarget = CreateRT(TextureType::Texture2D, 512, 512, PixelFormat::RGBA32f, "BRDF RT");
    trilinearSampler = CreateSampler(SamplerParams(graphics::TextureFiltering::Trilinear, 8.0f),
                                     "PBRScene trilinear texture sampler");
    linearSampler =
        CreateSampler(SamplerParams(graphics::TextureFiltering::Linear, 1.0f), "PBRScene linear texture sampler");
}

PBRScene::~PBRScene()
{
    // Reverse order of creation.
    linearSampler.Reset();
    trilinearSampler.Reset();
    brdfTarget.Reset();
    prefilterTarget.Reset();
    irradianceTarget.Reset();
    environmentTarget.Reset();
    prefilterMap.Reset();
}

// Does nothing on purpose: Render calls the base class version itself, after the precompute passes
// have changed the viewport.
bool PBRScene::UpdateViewport(uint64_t)
{
    return true;
}

// Only the sphere's view is offered here, though Render also draws the box and the torus from
// their own buffers. Null when the sphere mesh is missing.
renderer::VertexBufferView* PBRScene::GetVertexBuffer()
{
    return sphere ? &sphere->vertexBuffer.view : nullptr;
}

// Only spheres use a and b, as row and column. The others stand at fixed places and ignore them.
TMatrix4<float> PBRScene::GetObjectTransform(Placement kind, int a, int b)
{
    switch (kind)
    {
    case Placement::Sphere:
        // Index 3 is the middle of the 7 x 7 grid, so it is centred on the origin with a spacing
        // of 2.5: row 0, column 0 lies at (-7.5, -7.5, 0) and row 6, column 6 at (7.5, 7.5, 0).
        return TMatrix4<float>::Translation(
            {static_cast<float>(b - 3) * 2.5f, static_cast<float>(a - 3) * 2.5f, 0.0f});
    case Placement::Torus:
        return TMatrix4<float>::Translation({0.0f, 0.0f, 30.0f});
    case Placement::Box:
        return TMatrix4<float>::Translation({0.0f, 0.0f, 40.0f});
    case Placement::DisplayCube:
    {
        // Only three diagonal elements are written, so this relies on a default-constructed matrix
        // being the identity, as PrecomputeIBL does too.
        TMatrix4<float> scale;
        scale.rows[0].x = scale.rows[1].y = scale.rows[2].z = 4.0f;
        return TMatrix4<float>::Translation({0.0f, 0.0f, -20.0f}) * scale;
    }
    }
    return TMatrix4<float>();
}

// Returns an empty pointer on failure. A missing adapter is not logged here; it shows up later as
// the first missing resource.
graphics::RefPtr<graphics::IRenderTarget> PBRScene::CreateRT(TextureType type, uint32_t width, uint32_t height,
                                                             PixelFormat format, const std::string& targetName)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return {};
    const uint32_t layers = type == TextureType::TextureCube ? 6 : 1;
    graphics::TextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.reserved0 = 1;
    desc.usage = kTargetUsage;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = layers;
    // A single level, which is why the prefilter levels are drawn one after another into this same
    // image and each is copied out to a separate texture with mips.
    desc.mipCount = 1;
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    const std::string textureName = targetName + " Color 0 Attachment";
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
    targetDesc.layerCount = layers;
    targetDesc.attachments = Bits(RTAttachmentFlags::Color0);
    graphics::ITexture* const attachments[] = {color.Get()};
    graphics::RefPtr<graphics::IRenderTarget> target(
        adapter->CreateRenderTarget(&targetDesc, attachments, targetName.c_str(), nullptr, false));
    if (!target)
        KE_LOG_ERROR("Failed to create Render Target");
    return target;
}

// With mips of -1 the full chain down to 1 x 1 is made; any other value is taken as the level
// count.
graphics::RefPtr<graphics::ITexture> PBRScene::CreateTexture(TextureType type, uint32_t width, uint32_t height,
                                                             PixelFormat format, int32_t mips,
                                                             uint32_t layerMultiplier, const std::string& textureName)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return {};
    graphics::TextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.reserved0 = 1;
    desc.usage = kTextureUsage;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    // A cube has six faces per unit of the multiplier: 1 gives 6 layers, 2 gives 12.
    desc.layerCount = type == TextureType::TextureCube ? layerMultiplier * 6 : layerMultiplier;
    // The bit width of the larger side is the length of the full chain: 128 gives 8 levels (128,
    // 64 ... 1). The 1u keeps a size of 0 x 0 from giving no levels at all.
    desc.mipCount = mips == -1 ? static_cast<uint32_t>(std::bit_width(std::max({width, height, 1u})))
                               : static_cast<uint32_t>(mips);
    graphics::RefPtr<graphics::ITexture> texture(
        adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, textureName.c_str()));
    if (!texture)
        KE_LOG_ERROR("Failed to create texture named '{}' for the PBR test scene", textureName);
    return texture;
}

graphics::RefPtr<graphics::ISampler> PBRScene::CreateSampler(const graphics::SamplerDesc& params,
                                                             const std::string& samplerName)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return {};
    graphics::RefPtr<graphics::ISampler> sampler(adapter->CreateSampler(&params, samplerName.c_str()));
    if (!sampler)
        KE_LOG_ERROR("Failed to create sampler named '{}' for the PBR test scene.", samplerName);
    return sampler;
}

// Returns the name of the first absent member in table order, or null when the scene is complete.
// Every member that PrecomputeIBL and Render dereference must have a row here, or its absence
// would become a null access.
const char* PBRScene::FirstMissing() const
{
    const std::pair<bool, const char*> members[] = {
        {!sphere || !plane || !torus || !box, "a mesh"},
        {!material, "Materials/PBR/pbr_material"},
        {!texturedMaterial, "Materials/PBR/pbr_textured_material"},
        {!displayMaterial, "cubemap_display_material"},
        {!equirectMaterial, "cubemap_equirect_material"},
        {!irradianceMaterial, "cubemap_irradiance_material"},
        {!prefilterMaterial, "cubemap_prefilter_material"},
        {!brdfMaterial, "brdf_material"},
        {!prefilterMap, "prefilter map"},
        {!environmentTarget, "environment map RT"},
        {!irradianceTarget, "irradiance map RT"},
        {!prefilterTarget, "prefilter map RT"},
        {!brdfTarget, "BRDF RT"},
        {!trilinearSampler, "PBRScene trilinear texture sampler"},
        {!linearSampler, "PBRScene linear texture sampler"},
    };
    for (const auto& [missing, what] : members)
        if (missing)
            return what;
    return nullptr;
}

// Copies the level just drawn, all six faces, from the corner of the prefilter target into its mip
// of the map. It must run before the next level is drawn, which overwrites the same corner.
// Returns false when there is no context or a transfer fails.
bool PBRScene::CopyPrefilterLevel(graphics::IAdapter& adapter, uint32_t level, uint32_t width, uint32_t height)
{
    graphics::ITexture* rendered = Color0(prefilterTarget.Get());
    const graphics::TextureRegion destination{0, width, 0, height, 0, 6};
    if (adapter.GetType() != graphics::AdapterType::GL)
    {
        // A viewport's origin is its lower left corner on every back end;
        // where the top row is stored first, the level drawn there is in
        // the target's last rows.
        const uint32_t rows = prefilterTarget->GetDesc()->height;
        // Level 2 is 32 x 32 in a target of 128 rows, so rows 96 to 128 are read and land in rows
        // 0 to 32 of the mip. For level 0 the range is the whole image.
        const graphics::TextureRegion source{0, width, rows - height, rows, 0, 6};
        graphics::IRenderContext* context = adapter.GetRenderContext(0);
        return context != nullptr &&
               context->BlitTexture(rendered, &source, 0, prefilterMap.Get(), &destination, level, 1,
                                    graphics::GfxResourceStateTransitionMode::Transition);
    }
    // The GL back end has no texture blit: the level goes through memory,
    // so that no level of the map is left unwritten.
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 6 * 16);
    // Here the same region serves for reading and writing, as the drawn corner starts at row 0. A
    // failed read skips the write, so the zeroed buffer never reaches the map. The 16 bytes per
    // texel in its size are four 32-bit floats.
    return adapter.ReadTexture(rendered, &destination, 0, 1, PixelFormat::RGBA32f, texels.data(), 0) &&
           adapter.WriteTexture(prefilterMap.Get(), &destination, level, 1, PixelFormat::RGBA32f, texels.data(), 0);
}

// The environment map has to come first, since the irradiance and prefilter passes sample it; the
// BRDF table depends on no other map. There is no loop over faces: each cube pass is one draw into
// a target of six layers.
void PBRScene::PrecomputeIBL(renderer::Renderer& renderer)
{
    graphics::IAdapter& adapter = *renderer.adapter;
    // The main target of the view being drawn comes back at the end.
    const graphics::RefPtr<graphics::IRenderTarget> mainTarget = renderer.currentRenderTarget;
    const TMatrix4<float> identity;
    renderer::VertexBufferView& boxView = box->vertexBuffer.view;

    MakeCurrent(renderer, environmentTarget.Get());
    renderer.DrawAll(boxView, equirectMaterial.get(), identity);

    MakeCurrent(renderer, irradianceTarget.Get());
    irradianceMaterial->SetProperty("environmentMap", Binding(Color0(environmentTarget.Get()), linearSampler.Get()));
    renderer.DrawAll(boxView, irradianceMaterial.get(), identity);

    // Bound once for all levels; only the viewport changes between them.
    renderer.SetRenderTarget(prefilterTarget.Get());
    const uint32_t width = prefilterTarget->GetDesc()->width;
    const uint32_t height = prefilterTarget->GetDesc()->height;
    for (uint32_t level = 0; level < kPrefilterLevels; ++level)
    {
        const uint32_t levelWidth = std::max(1u, width >> level);
        const uint32_t levelHeight = std::max(1u, height >> level);
        SetFullViewport(adapter, levelWidth, levelHeight);
        // Roughness rises by a quarter per level: level 0 holds 0, level 1 holds 0.25, level 2
        // holds 0.5. A shader that picks a level from a roughness has to use the same scale.
        prefilterMaterial->SetProperty("roughness", static_cast<float>(level) * 0.25f);
        prefilterMaterial->SetProperty("environmentMap",
                                       Binding(Color0(environmentTarget.Get()), linearSampler.Get()));
        renderer.DrawAll(boxView, prefilterMaterial.get(), identity);
        if (!CopyPrefilterLevel(adapter, level, levelWidth, levelHeight))
            KE_LOG_ERROR("Failed to copy level {} of the PBR test scene's prefilter map", level);
    }

    MakeCurrent(renderer, brdfTarget.Get());
    renderer.DrawAll(plane->vertexBuffer.view, brdfMaterial.get(), identity);

    // Only the target is put back. The last viewport set above is that of the BRDF target, so a
    // caller that goes on drawing must set its own, as Render does.
    renderer.SetRenderTarget(mainTarget.Get());
}

// Does nothing when the renderer already has either kind of map, so the first set given stays. The
// references stored here keep the maps alive after the scene that made them is gone.
void PBRScene::GiveMapsTo(renderer::Renderer& renderer) const
{
    if (renderer.brdfLut || renderer.iblMaps)
        return;
    auto maps = std::make_unique<renderer::IblMaps>();
    maps->entries = {graphics::RefPtr<graphics::Resource>(environmentTarget.Get()),
                     graphics::RefPtr<graphics::Resource>(irradianceTarget.Get()),
                     graphics::RefPtr<graphics::Resource>(prefilterTarget.Get()),
                     graphics::RefPtr<graphics::Resource>(prefilterMap.Get())};
    renderer.iblMaps = std::move(maps);
    renderer.brdfLut = brdfTarget;
}

// Returns true at once when both maps are present, so repeated calls cost nothing. On failure the
// error is logged at each call, unlike in Render, which reports only once.
bool PBRScene::ProvideRendererLighting(renderer::Renderer& renderer)
{
    if (renderer.brdfLut && renderer.iblMaps)
        return true;
    if (!renderer.adapter || !renderer.meshManager)
        return false;
    // Lives only for this call. Its resources are created through CurrentAdapter, not through the
    // renderer passed in, so the check below is still needed after the adapter test above.
    PBRScene scene(*renderer.meshManager);
    if (const char* missing = scene.FirstMissing())
    {
        KE_LOG_ERROR("The image-based lighting of the PBR materials cannot be computed: '{}' is missing", missing);
        return false;
    }
    // The flag stays: the maps go with the renderer, and a scene drawn later
    // still computes its own for its display cube and its materials.
    scene.PrecomputeIBL(renderer);
    scene.GiveMapsTo(renderer);
    return true;
}

// Returns true even when nothing is drawn, be it for want of a renderer, an adapter or a resource.
bool PBRScene::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return true;
    if (const char* missing = FirstMissing())
    {
        if (!m_reportedMissing)
            KE_LOG_ERROR("PBRScene: '{}' is missing; the scene is not drawn", missing);
        m_reportedMissing = true;
        return true;
    }
    // Runs inside a normal draw call, so the first drawn frame also carries the cost of all the
    // precompute passes.
    if (LightingInputsPending())
    {
        PrecomputeIBL(*renderer);
        for (renderer::Material* each : {material.get(), texturedMaterial.get()})
        {
            // Only this map has several levels, hence the trilinear sampler. These bindings are
            // set once and later frames rely on them staying in the materials.
            each->SetProperty("h_prefilterMap", Binding(prefilterMap.Get(), trilinearSampler.Get()));
            each->SetProperty("h_irradianceMap", Binding(Color0(irradianceTarget.Get()), linearSampler.Get()));
            each->SetProperty("h_brdfLUT", Binding(Color0(brdfTarget.Get()), linearSampler.Get()));
        }
        GiveMapsTo(*renderer);
        LightingInputsPending() = false;
    }

    // Named explicitly because this class's own override leaves the viewport untouched. It has to
    // follow PrecomputeIBL, which leaves the adapter with a viewport sized for its own targets.
    RenderObject::UpdateViewport(renderer->currentEye);
    renderer->adapter->SetViewport(&viewport);

    renderer::VertexBufferView& boxView = box->vertexBuffer.view;
    // The cube shows the irradiance map, not the sharper environment map it was computed from.
    displayMaterial->SetProperty("skybox", Binding(Color0(irradianceTarget.Get()), linearSampler.Get()));
    renderer->DrawAll(boxView, displayMaterial.get(), GetObjectTransform(Placement::DisplayCube, 0, 0));

    for (int row = 0; row < 7; ++row)
    {
        // Dividing by 7 and not 6 means the rows run from 0 to about 0.857; a fully metallic
        // sphere is not shown.
        material->SetProperty("mat.metalicity", static_cast<float>(row) / 7.0f);
        for (int column = 0; column < 7; ++column)
        {
            // Column 0 would give 0 and is raised to 0.05; column 1 gives about 0.143 and column 6
            // about 0.857, so the upper bound is never reached. All 49 spheres share one material,
            // so the value must be set before each draw.
            material->SetProperty("mat.roughness", std::clamp(static_cast<float>(column) / 7.0f, 0.05f, 1.0f));
            renderer->DrawAll(sphere->vertexBuffer.view, material.get(),
                              GetObjectTransform(Placement::Sphere, row, column));
        }
    }
    renderer->DrawAll(torus->vertexBuffer.view, texturedMaterial.get(), GetObjectTransform(Placement::Torus, 0, 0));
    renderer->DrawAll(boxView, texturedMaterial.get(), GetObjectTransform(Placement::Box, 0, 0));
    return true;
}
} // namespace ke::studio
