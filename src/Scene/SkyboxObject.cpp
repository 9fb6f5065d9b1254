/*
 * Draws the sky as a cube, textured either by what the shared display material already holds or by
 * a cube map generated here with the procedural material. SetProceduralMode chooses between them,
 * creating the texture on first need and binding it to the display material. Draw then refreshes
 * the faces only when needsRender is set, and draws the cube with the current rotation. Because
 * the binding lives in a shared material, it is taken off again when the mode turns static or the
 * object dies.
 */
#include "Scene/SkyboxObject.h"

#include "Core/Math/MathFormat.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Scene/Component.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ke::scene
{
namespace
{
using P = TVector3<float>;

// Face by face: -z, -x, +x, +z, +y, -y.
constexpr std::array<P, 36> kCube{
    P{-1, 1, -1}, P{-1, -1, -1}, P{1, -1, -1}, P{1, -1, -1}, P{1, 1, -1},  P{-1, 1, -1},
    P{-1, -1, 1}, P{-1, -1, -1}, P{-1, 1, -1}, P{-1, 1, -1}, P{-1, 1, 1},  P{-1, -1, 1},
    P{1, -1, -1}, P{1, -1, 1},   P{1, 1, 1},   P{1, 1, 1},   P{1, 1, -1},  P{1, -1, -1},
    P{-1, -1, 1}, P{-1, 1, 1},   P{1, 1, 1},   P{1, 1, 1},   P{1, -1, 1},  P{-1, -1, 1},
    P{-1, 1, -1}, P{1, 1, -1},   P{1, 1, 1},   P{1, 1, 1},   P{-1, 1, 1},  P{-1, 1, -1},
    P{-1, -1, -1}, P{-1, -1, 1}, P{1, -1, -1}, P{1, -1, -1}, P{-1, -1, 1}, P{1, -1, 1},
};

// Per cube face (+x, -x, +y, -y, +z, -z): the direction looked along and
// the up vector that lays the face out as cube sampling reads it.
constexpr std::array<std::pair<P, P>, 6> kFaceViews{{
    {P{1, 0, 0}, P{0, -1, 0}},
    {P{-1, 0, 0}, P{0, -1, 0}},
    {P{0, 1, 0}, P{0, 0, 1}},
    {P{0, -1, 0}, P{0, 0, -1}},
    {P{0, 0, 1}, P{0, -1, 0}},
    {P{0, 0, -1}, P{0, -1, 0}},
}};

constexpr float kDegrees = 0.017453292f;
const graphics::ClearValue kOpaqueBlack{{0.0f, 0.0f, 0.0f, 1.0f}};

// The procedural material's daylight term: -0.1 at an altitude of 0 degrees
// or below, rising smoothly to 1.0 at 10 degrees and above.
float Daylight(float sunAltitudeDegrees)
{
    // Altitude becomes f in -1..1 centred on 5 degrees, then g in 0..1, and the smoothstep 3g² -
    // 2g³ is stretched by 1.1 and lowered by 0.1. At 5 degrees g is 0.5, the curve gives 0.5 and
    // the result is 0.45; at 2.5 degrees g is 0.25 and the result is about 0.072.
    const float f = std::clamp((sunAltitudeDegrees - 5.0f) / 5.0f, -1.0f, 1.0f);
    const float g = std::clamp((f + 1.0f) * 0.5f, 0.0f, 1.0f);
    return (3.0f - 2.0f * g) * g * g * 1.1f - 0.1f;
}

const std::vector<graphics::VertexComponentLayout>& CubeLayout()
{
    static const std::vector<graphics::VertexComponentLayout> layout{
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec3, 0, false}};
    return layout;
}
} // namespace

SkyboxObject::SkyboxObject()
    : RenderObject("SkyboxObject", renderer::Material::Find("skybox_material")),
      vertexBuffer(renderer::GetRenderer(), "VB-SkyBox"),
      proceduralMaterial(renderer::Material::Find("skybox_material_proc"))
{
    const int64_t slot = vertexBuffer.AddDataStream(0, sizeof(P), graphics::ResourceUsage::Static, false, false,
                                                    CubeLayout(), nullptr);
    vertexBuffer.UpdateStream(slot, 0, kCube.data(), sizeof(kCube), true);
}

SkyboxObject::~SkyboxObject()
{
    // The renderer caches pipelines by target: none may outlive the faces.
    if (renderer::Renderer* renderer = renderer::GetRenderer())
        for (const auto& face : faceTargets)
            if (face)
                renderer->ReleasePipelineStates(face.Get());
    // Needs cubeTexture still set, because the binding is recognised by comparing against it; the
    // members are destroyed only after this body.
    ReleaseBinding();
}

void SkyboxObject::ReleaseBinding()
{
    // The display material is shared: only this sky's own texture is taken
    // off it.
    if (!material || !cubeTexture)
        return;
    const auto bound = material->values.find("skyboxTex");
    const auto* pair = bound != material->values.end() ? std::get_if<renderer::CountedTexturePair>(&bound->second)
                                                       : nullptr;
    // Another sky may have bound its own texture under the same name since; the pointers then
    // differ and its entry stays. A property of another type gives a null pair and stays too.
    if (pair && pair->texture.Get() == cubeTexture.Get())
        material->values.erase(bound);
}

void SkyboxObject::SetProceduralMode(bool procedural)
{
    staticMode = !procedural;
    if (!procedural)
    {
        // The cube texture and the face targets are kept, so switching back to procedural mode
        // binds them again without creating new ones.
        ReleaseBinding();
        return;
    }
    if (!cubeTexture)
        InitSkyboxRT();
    if (material && cubeTexture)
        material->SetProperty("skyboxTex", renderer::CountedTexturePair{cubeTexture, sampler});
    // Set even when the texture already existed, so returning to procedural mode redraws the faces
    // with the parameters of the next Draw.
    needsRender = true;
}

bool SkyboxObject::InitSkyboxRT()
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!renderer || !renderer->adapter)
        return false;
    graphics::IAdapter& adapter = *renderer->adapter;
    graphics::SamplerDesc samplerDesc;
    samplerDesc.filtering = graphics::TextureFiltering::Linear;
    samplerDesc.compareFunc = graphics::CompareFunc::Always;
    sampler = adapter.CreateSampler(&samplerDesc, "generated SkyboxObject texture sampler");
    if (!sampler)
    {
        KE_LOG_ERROR("Failed to create sampler for SkyBox");
        return false;
    }
    graphics::TextureDesc textureDesc;
    textureDesc.type = graphics::TextureType::TextureCube;
    textureDesc.format = PixelFormat::RGBA8888;
    textureDesc.usage = static_cast<uint32_t>(graphics::GfxITextureUsage::UsageColorAttachmentBIT) |
                        static_cast<uint32_t>(graphics::GfxITextureUsage::UsageSampledBIT);
    textureDesc.width = kCubeSize;
    textureDesc.height = kCubeSize;
    textureDesc.depth = 1;
    textureDesc.layerCount = 6;
    textureDesc.mipCount = 1;
    cubeTexture = adapter.CreateTexture(&textureDesc, PixelFormat::Unknown, nullptr, false,
                                        "generated SkyboxObject texture");
    if (!cubeTexture)
    {
        KE_LOG_ERROR("Failed to create texture for SkyBox");
        return false;
    }
    graphics::RenderTargetDesc targetDesc;
    targetDesc.width = kCubeSize;
    targetDesc.height = kCubeSize;
    targetDesc.layerCount = 1;
    targetDesc.attachments = static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0);
    graphics::ITexture* const attachments[] = {cubeTexture.Get()};
    for (uint32_t face = 0; face < faceTargets.size(); ++face)
    {
        // The assignment below drops any earlier target in this slot, so the pipelines cached for
        // it have to go first.
        if (faceTargets[face])
            renderer->ReleasePipelineStates(faceTargets[face].Get());
        // The face index picks the texture layer this single-layer target writes. A null result
        // does not fail the function; RenderToTexture skips that face.
        faceTargets[face] = adapter.CreateRenderTarget(&targetDesc, attachments, "SkyBox rendertarget", &face, false);
    }
    return true;
}

void SkyboxObject::Draw(const SkyParams& params, float yRotation)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!renderer || !renderer->adapter)
        return;
    if (!staticMode)
        RenderToTexture(params);
    if (!vertexBuffer.IsReady())
        return;
    // The rotation, in radians, is applied while drawing the cube and not baked into the texture,
    // so turning the sky needs no regeneration. The order is (sin, cos): a rotation of 0 gives (0,
    // 1).
    if (material)
        material->SetProperty("yRotationAngleSinCos", TVector2<float>{std::sin(yRotation), std::cos(yRotation)});
    Render();
}

void SkyboxObject::RenderToTexture(const SkyParams& params)
{
    if (!needsRender)
        return;
    KE_LOG_INFO("generating skybox cube texture mCloudScale = {}, mCloudOffset = {}, mCloudSlope = {}, "
                "mSunAzimuth = {}, mSunAltitude = {}, mRayleighCoeff = {}, mMieCoeff = {}",
                params.cloudScale, params.cloudOffset, params.cloudSlope, params.sunAzimuth, params.sunAltitude,
                params.rayleighCoeff, params.mieCoeff);
    needsRender = false;
    // Draw has already returned if the renderer or its adapter is null; any new caller must make
    // the same check first.
    renderer::Renderer& renderer = *renderer::GetRenderer();
    if (!vertexBuffer.IsReady() || !proceduralMaterial)
        return;
    const float a = params.sunAltitude * kDegrees;
    const float z = params.sunAzimuth * kDegrees;
    // A unit vector with y up and the azimuth turning from +z towards +x. Altitude 0 with azimuth
    // 90 gives about (1, 0, 0); altitude 90 gives about (0, 1, 0) whatever the azimuth.
    proceduralMaterial->SetProperty("uSunPos", P{std::cos(a) * std::sin(z), std::sin(a), std::cos(a) * std::cos(z)});
    proceduralMaterial->SetProperty("params", TVector4<float>{params.cloudScale, params.cloudOffset, params.cloudSlope,
                                                              Daylight(params.sunAltitude)});
    proceduralMaterial->SetProperty("RayleighMieCoeff",
                                    TVector4<float>{params.rayleighCoeff.x, params.rayleighCoeff.y,
                                                    params.rayleighCoeff.z, params.mieCoeff});

    graphics::IAdapter& adapter = *renderer.adapter;
    // Held by reference while the faces are drawn, then set again so that the cube in Draw goes to
    // the target that was current before.
    const graphics::RefPtr<graphics::IRenderTarget> previous = renderer.currentRenderTarget;
    adapter.BeginRegion("SkyBox generation");
    graphics::ViewportState faceViewport;
    faceViewport.viewport = {0, 0, kCubeSize, kCubeSize};
    // 90 degrees, aspect 1, depth from -1 at 0.1 to 1 at 10.
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(90.0f, 1.0f, 0.1f, 10.0f);
    // One index serves both arrays: target i writes texture layer i and uses view i, so kFaceViews
    // must keep its +x, -x, +y, -y, +z, -z order.
    for (size_t face = 0; face < faceTargets.size(); ++face)
    {
        if (!faceTargets[face])
            continue;
        renderer.SetRenderTarget(faceTargets[face].Get());
        // Clearing also moves the face into the state for drawing into it.
        adapter.ClearRenderTarget(faceTargets[face].Get(), static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0),
                                  &kOpaqueBlack, graphics::GfxResourceStateTransitionMode::Transition);
        adapter.SetViewport(&faceViewport);
        const auto& [direction, up] = kFaceViews[face];
        // View comes first in the product because vectors are rows. Seen from the centre, a side
        // of the cube lies at distance 1, where 90 degrees spans exactly -1 to 1, so one side
        // fills one face; its corners, about 1.73 away, stay inside the 0.1 to 10 depth range.
        proceduralMaterial->SetProperty("cubeFaceView",
                                        TMatrix4<float>::LookAt(P{0, 0, 0}, direction, up) * projection);
        renderer.DrawAll(vertexBuffer.view, proceduralMaterial.get(), TMatrix4<float>());
    }
    renderer.SetRenderTarget(previous.Get());
    adapter.Finish();
    adapter.EndRegion();
}

renderer::VertexBufferView* SkyboxObject::GetVertexBuffer()
{
    return vertexBuffer.IsReady() ? &vertexBuffer.view : nullptr;
}

uint64_t SkyboxObject::GetMemoryUsage() const
{
    // Covers this object and its vertex buffer; the cube texture and the face targets are not
    // counted.
    return sizeof(*this) + vertexBuffer.GetMemoryUsage();
}
} // namespace ke::scene
