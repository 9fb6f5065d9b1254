/*
 * Draws one triangle with the rasteriser and, where the adapter has ray tracing on, traces the
 * same geometry into a storage image that is copied over the current render target. The
 * RTXTriangle constructor fills the vertex and index streams first, because RayTracedImage::Build
 * makes the acceleration structures from those streams. Build then adds the pipeline, the shader
 * binding table and the image, and stops at the first failure. At each Render, TraceAndCopy passes
 * the object itself as the constant provider, so the ray tracing shaders get their scene, image
 * and camera through QueryShaderConstant.
 */
#include "Studio/Render/RTXTriangle.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Context.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/CurrentAdapter.h"

#include <algorithm>
#include <cstring>

namespace ke::studio
{
namespace
{
using graphics::GfxIAccelerationStructureType;
using graphics::GfxIAccelerationStructureUsage;
using graphics::GfxITextureUsage;

// A shader of the data folder, through its asset when the asset database
// has it (so that its includes resolve beside it).
graphics::IShader* LoadDataShader(const char* path, graphics::ShaderType stage)
{
    const Assets::AssetPtr source = Assets::GetAssetByRelPath("", path);
    return renderer::RenderObject::LoadShader(source ? source->filepath : std::string(path), stage);
}

// Parallel to the shader paths in RayTracingNames: path i is loaded as stage i, so the paths must
// be given as ray generation, miss, closest hit.
constexpr graphics::ShaderType kStages[3] = {graphics::ShaderType::RayGen, graphics::ShaderType::Miss,
                                             graphics::ShaderType::ClosestHit};
} // namespace

bool RayTracingEnabled()
{
    const graphics::IAdapter* adapter = CurrentAdapter();
    return adapter != nullptr && adapter->GetSettings()->rayTracing != 0;
}

// The reference points into the renderer's context stack, so read it at once and do not keep it
// across a change of that stack. With no renderer, an empty stack or an eye index past the last
// view it refers to the static default context, which outlives the call.
const renderer::Context& CurrentViewContext()
{
    static const renderer::Context kNone;
    const renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty())
        return kNone;
    const std::vector<renderer::Context>& views = renderer->contextStack.back();
    return renderer->currentEye < views.size() ? views[renderer->currentEye] : kNone;
}

void WriteMatrix(const TMatrix4<float>& matrix, void* dst)
{
    // Rows of the row-vector matrix are the columns of the shader's
    // column-vector one: the bytes go as they are.
    static_assert(sizeof matrix == 64);
    std::memcpy(dst, &matrix, sizeof matrix);
}

// Without a renderer the pipeline stays null; Build then reports it and IsReady stays false.
RayTracedImage::RayTracedImage(std::string pipelineName, uint32_t imageWidth, uint32_t imageHeight)
    : width(imageWidth), height(imageHeight)
{
    if (renderer::Renderer* renderer = renderer::GetRenderer())
        pipeline = std::make_unique<renderer::RayTracingPipelineStateObject>(*renderer, std::move(pipelineName));
}

// Returns null on success, otherwise a literal to log, which the caller must not free. Objects
// made before a failure stay in place; IsReady tests all of them, so a partial set-up is not
// traced.
const char* RayTracedImage::Build(const std::vector<const graphics::VertexStream*>& indexStreams,
                                  const std::vector<const graphics::VertexStream*>& vertexStreams,
                                  const RayTracingNames& names)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr || !pipeline)
        return "No renderer for ray tracing";

    const graphics::AccelerationStructureDesc bottomDesc{GfxIAccelerationStructureType::BottomLevel,
                                                         static_cast<uint32_t>(
                                                             GfxIAccelerationStructureUsage::UsagePreferFastTraceBIT),
                                                         0};
    // Index and vertex streams are paired by position, and the smaller count is used: 1 index
    // stream with 2 vertex streams gives one geometry.
    bottomLevel = adapter->CreateBLAS(&bottomDesc, vertexStreams.data(), indexStreams.data(),
                                      std::min(indexStreams.size(), vertexStreams.size()), nullptr, 0, true,
                                      names.bottomLevel);
    if (!bottomLevel)
        return "Failed to create bottom level acceleration structure";

    graphics::TLASInstance instance;
    // The mask takes the top byte and the custom index the low 24 bits: 0xFF000000 is mask 0xFF
    // with index 0. A zero mask would hide the instance from every ray.
    instance.customIndexAndMask = 0xFFu << 24;
    // Packed the same way: flags value 1 in the top byte, hit group offset 0 in the low 24 bits.
    instance.hitGroupOffsetAndFlags = 1u << 24;
    instance.bottomLevel = bottomLevel.Get();
    const graphics::AccelerationStructureDesc topDesc{
        GfxIAccelerationStructureType::TopLevel,
        static_cast<uint32_t>(GfxIAccelerationStructureUsage::UsagePreferFastTraceBIT), 0};
    topLevel = adapter->CreateTLAS(&topDesc, &instance, 1, true, names.topLevel);
    if (!topLevel)
        return "Failed to create top level acceleration structure";

    for (size_t i = 0; i < names.shaders.size(); ++i)
        pipeline->AddShader(LoadDataShader(names.shaders[i], kStages[i]));
    // An incomplete list makes no pipeline, and so no table.
    graphics::IPipeline* made = pipeline->GetResource();
    if (made != nullptr)
        shaderBindingTable = adapter->GenerateShaderBindingTable(made, "shader binding table");
    if (!shaderBindingTable)
        return "Failed to create shader binding table";

    graphics::TextureDesc storage;
    storage.type = graphics::TextureType::Texture2D;
    storage.format = PixelFormat::RGBA8888;
    // Storage usage lets the shaders write the image; transfer source lets TraceAndCopy blit from
    // it.
    storage.usage = static_cast<uint32_t>(GfxITextureUsage::UsageTransferSrcBIT) |
                    static_cast<uint32_t>(GfxITextureUsage::UsageStorageBIT);
    storage.width = width;
    storage.height = height;
    storage.depth = 1;
    storage.layerCount = 1;
    storage.mipCount = 1;
    storageTexture = adapter->CreateTexture(&storage, PixelFormat::Unknown, nullptr, false, names.storageTexture);
    if (!storageTexture)
        return "Failed to create target texture for RTX rendering";
    return nullptr;
}

bool RayTracedImage::IsReady() const
{
    return bottomLevel && topLevel && shaderBindingTable && storageTexture && pipeline &&
           pipeline->GetResource() != nullptr;
}

// The image is traced at its full size before the destination is looked up, so a target without
// Color0 drops only the copy.
void RayTracedImage::TraceAndCopy(graphics::IShaderConstantProvider& provider, uint32_t destinationY,
                                  const std::string& owner)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (adapter == nullptr || renderer == nullptr)
        return;
    if (!IsReady())
    {
        // The exchange sets the flag as it tests it, so a failed set-up is logged once and not at
        // every frame.
        if (!std::exchange(m_toldMissing, true))
            KE_LOG_ERROR("{}: ray tracing skipped, its set-up did not complete", owner);
        return;
    }
    const graphics::TextureDesc& image = *storageTexture->GetDesc();
    adapter->TraceRays(pipeline->GetResource(), &provider, shaderBindingTable.Get(), image.width, image.height, 1);

    graphics::IRenderTarget* target = renderer->currentRenderTarget.Get();
    graphics::ITexture* destination =
        target != nullptr ? target->GetAttachment(static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0))
                          : nullptr;
    graphics::IRenderContext* context = adapter->GetRenderContext(0);
    if (destination == nullptr || context == nullptr)
        return;
    // The fixed place, clipped to the attachment; the source shrinks with
    // it, so the copy stays unscaled.
    const graphics::TextureDesc& area = *destination->GetDesc();
    const uint32_t copyWidth = std::min(image.width, area.width);
    // The test comes before the unsigned subtraction, which would wrap for a destination below the
    // attachment. With an image 256 high, an attachment 600 high and destinationY 500, 100 rows
    // are copied; with destinationY 700, none.
    const uint32_t copyHeight = destinationY < area.height ? std::min(image.height, area.height - destinationY) : 0;
    if (copyWidth == 0 || copyHeight == 0)
        return;
    const graphics::TextureRegion from{0, copyWidth, 0, copyHeight, 0, 1};
    const graphics::TextureRegion to{0, copyWidth, destinationY, destinationY + copyHeight, 0, 1};
    context->BlitTexture(storageTexture.Get(), &from, destination, &to,
                         graphics::GfxResourceStateTransitionMode::Transition);
}

RTXTriangle::RTXTriangle()
    : RenderObject("RTXTriangle", renderer::Material::Find("rtx_triangle_material")),
      vertexBuffer(renderer::GetRenderer(), "VB_RTXTriangle"),
      rayTracing("PSO - RTXTriangle", kImageSide, kImageSide)
{
    static constexpr float kVertices[9] = {1.0f, 1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, -1.0f, 0.0f};
    static constexpr uint16_t kIndices[3] = {0, 1, 2};
    const std::vector<graphics::VertexComponentLayout> position = {
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec3, 0, true}};
    // Three positions of 12 bytes each. A negative slot means the stream was not made, and is
    // tested again before the ray tracing set-up.
    const int64_t slot = vertexBuffer.AddDataStream(sizeof kVertices, 12, graphics::ResourceUsage::Static, false,
                                                    false, position, nullptr);
    if (slot >= 0)
        vertexBuffer.UpdateStream(slot, 0, kVertices, sizeof kVertices, false);
    if (vertexBuffer.AddIndexStream(sizeof kIndices, 2, graphics::GfxVertexComponentFormat::UInt16,
                                    graphics::ResourceUsage::Static, nullptr) &&
        vertexBuffer.indexStream)
        vertexBuffer.indexStream->UpdateRaw(0, kIndices, sizeof kIndices, false);
    // Both faces are drawn, so the triangle shows from either side.
    vertexBuffer.view.cullBackFaces = false;

    // The streams above are filled in either case, since the rasterised triangle needs them
    // without ray tracing too.
    if (!RayTracingEnabled())
        return;
    if (slot < 0 || !vertexBuffer.indexStream)
    {
        KE_LOG_ERROR("Failed to create bottom level acceleration structure");
        return;
    }
    const RayTracingNames names{"Triangle BLAS",
                                "Triangle TLAS",
                                {"Studio/Shaders/triangle.rgen", "Studio/Shaders/triangle.rmiss",
                                 "Studio/Shaders/triangle.rchit"},
                                "RTX storage texture"};
    if (const char* failure = rayTracing.Build({&vertexBuffer.indexStream->binding},
                                               {&vertexBuffer.dataStreams[static_cast<size_t>(slot)]->binding}, names))
        KE_LOG_ERROR("{}", failure);
}

RTXTriangle::~RTXTriangle()
{
    // The top level structure refers to the bottom level one, so it is released first.
    rayTracing.storageTexture.Reset();
    rayTracing.shaderBindingTable.Reset();
    rayTracing.topLevel.Reset();
    rayTracing.bottomLevel.Reset();
}

// Returns true even when nothing could be drawn. The traced image is copied after the draw and so
// covers it where they overlap. TraceAndCopy's early returns come back here, which keeps
// BeginRegion and EndRegion paired.
bool RTXTriangle::Render()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    graphics::IAdapter* adapter = CurrentAdapter();
    if (renderer == nullptr || adapter == nullptr)
        return true;
    adapter->BeginRegion(name.c_str());
    if (renderer::VertexBufferView* view = GetVertexBuffer())
        renderer->DrawAll(*view, material.get(), TMatrix4<float>());
    if (RayTracingEnabled())
        rayTracing.TraceAndCopy(*this, kDestinationY, name);
    adapter->EndRegion();
    return true;
}

bool RTXTriangle::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType,
                                      uint32_t, bool& skip, void* dst)
{
    const std::string& n = uniform.name;
    if (n == "topLevelAS")
    {
        graphics::IAccelerationStructure* structure = rayTracing.topLevel.Get();
        // Copies the pointer itself, not what it points to; it is null if the structure was not
        // built.
        std::memcpy(dst, &structure, sizeof structure);
        return true;
    }
    if (n == "image")
    {
        // A storage image is read and written without filtering, hence the null sampler.
        const graphics::ShaderTextureBinding binding{rayTracing.storageTexture.Get(), nullptr};
        std::memcpy(dst, &binding, sizeof binding);
        return true;
    }
    if (n == "cam")
    {
        // Nothing is written for the block as a whole; its two matrices are answered under their
        // own names below.
        skip = true;
        return true;
    }
    if (n == "cam.viewInverse")
    {
        // The context's eye matrix serves as the inverse of the view matrix, so nothing is
        // inverted here.
        WriteMatrix(CurrentViewContext().eye, dst);
        return true;
    }
    if (n == "cam.projInverse")
    {
        WriteMatrix(CurrentViewContext().projPerspInv, dst);
        return true;
    }
    // False tells the caller that this object has no value for the name; dst and skip are left as
    // they were.
    return false;
}
} // namespace ke::studio
