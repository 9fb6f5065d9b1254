/*
 * Ray-traces one loaded model into an image and copies that image into the current render target.
 * The constructor does the set-up in a fixed order: model, streams, acceleration structures with
 * shaders, sky box, samplers. A failed step leaves the later ones undone, yet the object can still
 * be drawn and destroyed. Render passes the object itself to the traced image, and
 * QueryShaderConstant supplies the resources and camera matrices by uniform name.
 */
#include "Studio/Render/DummyRTXScene.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Context.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/SkyboxFaces.h"

#include <cstring>
#include <vector>

namespace ke::studio
{
namespace
{
// Only filtering and anisotropy differ between the two samplers. The address modes are not set
// here, so they keep the defaults of SamplerDesc.
graphics::SamplerDesc ClampedSampler(graphics::TextureFiltering filtering, float maxAnisotropy)
{
    graphics::SamplerDesc desc;
    desc.filtering = filtering;
    desc.maxAnisotropy = maxAnisotropy;
    desc.compareEnable = false;
    desc.compareFunc = graphics::CompareFunc::Always;
    desc.borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;
    return desc;
}

// Copies the pointer's own value, not what it points to, so dst needs room for one pointer and
// null is written as null. No reference is taken.
void WritePointer(const void* pointer, void* dst)
{
    std::memcpy(dst, &pointer, sizeof pointer);
}

void WriteTexture(graphics::ITexture* texture, graphics::ISampler* sampler, void* dst)
{
    const graphics::ShaderTextureBinding binding{texture, sampler};
    std::memcpy(dst, &binding, sizeof binding);
}
} // namespace

DummyRTXScene::DummyRTXScene()
    : RenderObject("DummyRTXScene"), rayTracing("PSO - DummyRTXScene", kImageSide, kImageSide)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!RayTracingEnabled() || renderer == nullptr)
        return;
    if (!model.Load(renderer->appDataPath + "/" + kModelPath))
    {
        KE_LOG_ERROR("Failed to initialize UberObjectData");
        return;
    }
    // One geometry per mesh: its index stream and its first vertex stream.
    // A mesh whose streams were not made (logged by the stream) has no
    // geometry; without any the bottom-level structure cannot be built.
    std::vector<const graphics::VertexStream*> indexStreams;
    // Both lists grow together, so entry i of each belongs to the same mesh. If the second of
    // three views has no index stream, both lists hold two entries, from views 0 and 2.
    std::vector<const graphics::VertexStream*> vertexStreams;
    for (const renderer::VertexBufferView& view : model.drawViews)
        if (view.indexBinding != nullptr && !view.dataBindings.empty())
        {
            indexStreams.push_back(view.indexBinding);
            vertexStreams.push_back(view.dataBindings.front());
        }
    if (indexStreams.empty())
    {
        KE_LOG_ERROR("Failed to create bottom level acceleration structure");
        return;
    }
    const RayTracingNames names{"DummyRTXScene BLAS",
                                "DummyRTXScene TLAS",
                                {"Studio/Shaders/scene.rgen", "Studio/Shaders/scene.rmiss",
                                 "Studio/Shaders/scene.rchit"},
                                "DummyRTXScene storage texture"};
    // Build returns null on success and the error text on failure, so this branch is the failing
    // one.
    if (const char* failure = rayTracing.Build(indexStreams, vertexStreams, names))
    {
        KE_LOG_ERROR("{}", failure);
        return;
    }
    skyBox = CreateCloudSkyboxTexture(*renderer->adapter, renderer->appDataPath, "DummyRTXScene skybox texture");
    if (skyBox)
        MakeSamplers();
}

DummyRTXScene::~DummyRTXScene()
{
    // Users go before what they use: the top-level structure refers to the bottom-level one and is
    // released first. The model is a member, so its buffers are released only after this body has
    // run.
    linearSampler.Reset();
    trilinearSampler.Reset();
    skyBox.Reset();
    rayTracing.storageTexture.Reset();
    rayTracing.shaderBindingTable.Reset();
    rayTracing.topLevel.Reset();
    rayTracing.bottomLevel.Reset();
}

void DummyRTXScene::MakeSamplers()
{
    graphics::IAdapter& adapter = *renderer::GetRenderer()->adapter;
    const graphics::SamplerDesc trilinear = ClampedSampler(graphics::TextureFiltering::Trilinear, 8.0f);
    trilinearSampler = adapter.CreateSampler(&trilinear, "DummyRTXScene trilinear texture sampler");
    // Returning here leaves both samplers null, while a failure of the linear one below keeps the
    // trilinear one.
    if (!trilinearSampler)
    {
        KE_LOG_ERROR("Failed to create trilinear texture sampler for RTX rendering");
        return;
    }
    const graphics::SamplerDesc linear = ClampedSampler(graphics::TextureFiltering::Linear, 1.0f);
    linearSampler = adapter.CreateSampler(&linear, "DummyRTXScene linear texture sampler");
    if (!linearSampler)
        KE_LOG_ERROR("Failed to create linear texture sampler for RTX rendering");
}

bool DummyRTXScene::Render()
{
    if (!RayTracingEnabled())
        return true;
    graphics::IAdapter& adapter = *renderer::GetRenderer()->adapter;
    adapter.BeginRegion(name.c_str());
    rayTracing.TraceAndCopy(*this, kDestinationY, name);
    adapter.EndRegion();
    return true;
}

TMatrix4<float> DummyRTXScene::ViewInverse() const
{
    const TVector3<float>& low = model.bounds.min;
    const TVector3<float>& high = model.bounds.max;
    const TVector3<float> centre{(low.x + high.x) * 0.5f, (low.y + high.y) * 0.5f, (low.z + high.z) * 0.5f};
    // Row vectors meet the translation first, then the view. Bounds (0,0,0) to (2,2,4) have centre
    // (1,1,2) and depth 4, so the translation is (-1,-1,-7) and the centre lands at z = -5. The
    // inverse leads from eye space back to the model's own coordinates.
    const TMatrix4<float> back =
        TMatrix4<float>::Translation({-centre.x, -centre.y, -centre.z - 1.25f * (high.z - low.z)});
    return (back * CurrentViewContext().eyeInv).GetInverted();
}

TMatrix4<float> DummyRTXScene::ProjectionInverse() const
{
    // Y flipped, depth from [-1, 1] to [0, 1].
    const TMatrix4<float> clip({1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0.5f, 0}, {0, 0, 0.5f, 1});
    // The clip matrix gives z' = 0.5z + 0.5w: z = -w becomes 0 and z = w stays w. It must follow
    // the projection, hence its place on the right.
    return (CurrentViewContext().projPersp * clip).GetInverted();
}

bool DummyRTXScene::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform,
                                        graphics::GfxShaderResourceType, uint32_t, bool& skip, void* dst)
{
    // The bare "cam" block writes nothing and sets skip, as its members are answered under their
    // own names.
    const std::string& n = uniform.name;
    const renderer::VertexBufferView* first = model.drawViews.empty() ? nullptr : &model.drawViews.front();
    if (n == "topLevelAS")
        WritePointer(rayTracing.topLevel.Get(), dst);
    else if (n == "image")
        WriteTexture(rayTracing.storageTexture.Get(), nullptr, dst);
    else if (n == "cam")
        skip = true;
    else if (n == "cam.viewInverse")
        WriteMatrix(ViewInverse(), dst);
    else if (n == "cam.projInverse")
        WriteMatrix(ProjectionInverse(), dst);
    else if (n == "cam.proj")
        WriteMatrix(CurrentViewContext().projPersp, dst);
    else if (n == "vertices")
        WritePointer(first != nullptr && !first->dataBindings.empty() ? first->dataBindings.front()->buffer : nullptr,
                     dst);
    else if (n == "indices")
        WritePointer(first != nullptr && first->indexBinding != nullptr ? first->indexBinding->buffer : nullptr, dst);
    else if (n == "c_albedo")
        WriteTexture(model.GetAlbedoTexture(), trilinearSampler.Get(), dst);
    else if (n == "c_orm")
        WriteTexture(model.GetORMTexture(), trilinearSampler.Get(), dst);
    else if (n == "c_normal")
        WriteTexture(model.GetNormalTexture(), trilinearSampler.Get(), dst);
    else if (n == "skyBox")
        WriteTexture(skyBox.Get(), linearSampler.Get(), dst);
    else
        return false;
    // True means that the name is known, not that the resource exists: a null pointer may have
    // been written.
    return true;
}
} // namespace ke::studio
