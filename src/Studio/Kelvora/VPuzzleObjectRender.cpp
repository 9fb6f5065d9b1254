// The renderable voxel object's render phase: the frame's render passes,
// the collect and draw of the volume renderer through the object's draw
// target (the cascades' shadow maps, then the colour pass), the material
// choice and the intersection display.

#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/App/TimerScope.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Studio/Kelvora/VPuzzleTextureArray.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kvRendKEVV/KEVVDraw.h"
#include "kvRendKEVV/KEVVPasses.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVVram.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ke::studio
{
namespace
{
using KERendVolume::_KEVVRenderer;

// Where the renderer's memory report counts the adapter's 2-D array textures.
constexpr const char* kArrayTexturesEntry = "GPU Textures (2D Array)";
constexpr uint64_t kShadowsFlag = static_cast<uint64_t>(renderer::RendererStateFlags::Shadows);
constexpr uint64_t kDepthPassFlag = static_cast<uint64_t>(renderer::RendererStateFlags::DepthPass);

double SteadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Used as the guard ahead of the volume renderer's work: with no entity in use, RenderStart,
// RenderShadowPasses and RenderPass leave early and touch no pass state.
bool HasEntity(const _KEVVRenderer& renderer) { return renderer.Entities().table.GetUsedCount() > 0; }

// The draw target's textures: the object's framework textures in list order.
std::vector<renderer::TexturePair> FrameworkTextures(VPuzzleObject& object)
{
    std::vector<renderer::TexturePair> pairs;
    for (const auto& texture : object.GetTextures())
        pairs.push_back({texture->GetResource(), texture->GetSamplerResource()});
    return pairs;
}

// The tint's and the boxes' values as the voxel effect reads them.
void Publish(renderer::Material* material, const char* name, const TVector4<float>& value)
{
    // A missing material is skipped, so the setters can keep their member values whether or not
    // the tint material exists.
    if (material)
        material->SetProperty(name, renderer::ShaderConstantValue(value));
}
} // namespace

// Picks the nearest step at or above each threshold and returns its label as packed ASCII, first
// character in the highest byte: 3223093 is 0x312E35, the bytes of "1.5". A scale of 1.6 gives
// that code, while exactly 1.75 falls through to "2x2". Anything below 1.25 gives 0.
uint32_t PixelScaleCode(float scale)
{
    if (scale < 1.25f)
        return 0;
    if (scale < 1.75f)
        return 3223093; // "1.5"
    if (scale < 2.5f)
        return 3307570; // "2x2"
    if (scale < 3.5f)
        return 3373107; // "3x3"
    return 3438644;     // "4x4"
}

VPuzzleMaterialForm SelectMaterial(bool inShadowPass, const TVector4<float>& tint, const TVector4<float>& sphere,
                                   float boxMinX, float boxMaxX)
{
    if (inShadowPass)
        return VPuzzleMaterialForm::Shadow;
    // The tint form needs both a tint whose w differs from 1 and a shape to show: a sphere with
    // non-zero w, or a box whose maximum x is not below its minimum. The box RenderEnd leaves
    // behind runs from 1e36 to -1e36, so it counts as empty here.
    if (tint.w != 1.0f && (sphere.w != 0.0f || boxMaxX >= boxMinX))
        return VPuzzleMaterialForm::Tint;
    return VPuzzleMaterialForm::Base;
}

double PassPrintPeriodSeconds(bool server, int32_t printsFromTen)
{
    // A server waits a fixed two minutes. A client's wait grows with its count: 10 gives 20 s, 11
    // gives 22 s, so the prints thin out the longer it runs.
    return server ? 120.0 : 2.0 * printsFromTen;
}

// Builds the inverse of the box's placement: the position is taken away, then the rotation undone.
// In that space the box is centred on the origin, which is why SetIntersectionBox can pass plain
// half sizes as its bounds.
TMatrix4<float> IntersectionBoxTransform(const TVector3<float>& position, const Quatf& rotation)
{
    const float lengthSq = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                           rotation.w * rotation.w;
    // Dividing the conjugate by the squared length gives the true inverse for quaternions that are
    // not unit length too: (0, 0, 0, 2) has length squared 4 and inverse w of 0.5. An all-zero
    // quaternion takes 0 here instead of a division by zero.
    const float inv = lengthSq > 0.0f ? 1.0f / lengthSq : 0.0f;
    const Quatf inverse{-rotation.x * inv, -rotation.y * inv, -rotation.z * inv, rotation.w * inv};
    return TMatrix4<float>::Translation({-position.x, -position.y, -position.z}) * QuatToMatrix4(inverse);
}

// The form is found by comparing the material's address with the object's own, so it follows what
// CurrentMaterial really returned: when the shadow material is absent and the base one stands in,
// the target draws in the colour form. The null tests keep a null material from matching an unset
// shadow or tint material.
VPuzzleObject::DrawTarget::DrawTarget(VPuzzleObject& object, renderer::Material* material)
    : KEVVCoreDrawTarget(FrameworkTextures(object), *object.GetVertexBuffer(),
                         object.GetGChunkStreamBytes() / kGChunkElementBytes, material,
                         _KEVVRenderer::Get().Params().raGroupingMode,
                         material && material == object.m_shadowMaterial.get() ? kShadowForm
                         : material && material == object.m_tintMaterial.get() ? kTintForm
                                                                                : kColourForm)
{
}

int64_t VPuzzleObject::AddGChunkStream(uint64_t bytes)
{
    return KERendVolume::AddCoreGChunkStream(m_vertexBuffer, bytes);
}

VPuzzleMaterialForm VPuzzleObject::SelectedForm() const
{
    return SelectMaterial(m_inShadowPass, m_intersectionTint, m_intersectionSphere, m_boxMin.x, m_boxMax.x);
}

renderer::Material* VPuzzleObject::CurrentMaterial() const
{
    // Each special form falls back to the base material when its own was not created, so a pass is
    // still drawn with whatever the object has.
    switch (SelectedForm())
    {
    case VPuzzleMaterialForm::Shadow: return m_shadowMaterial ? m_shadowMaterial.get() : material.get();
    case VPuzzleMaterialForm::Tint: return m_tintMaterial ? m_tintMaterial.get() : material.get();
    default: return material.get();
    }
}

void VPuzzleObject::SetShadowCascadeView(uint64_t frame, size_t index, const TMatrix4<float>& cascade, int32_t width,
                                         int32_t height, float scale)
{
    // The list only grows: index 2 on an empty list makes three records. The reference below is
    // taken after this, since growing the list can move its records.
    if (m_viewRecords.size() <= index)
        ResizeViewRecords(m_viewRecords, index + 1);
    VPuzzleViewRecord& record = m_viewRecords[index];
    record.frame = frame;
    record.width = width;
    record.height = height;
    record.scale = scale;
    record.first = TMatrix4<float>();
    record.second = TMatrix4<float>();
    // Marks the record as a cascade's, whose matrix is in cascade; the two view matrices are put
    // back to their defaults so that nothing of an earlier use of the record remains.
    record.shadowCascade = 1;
    record.cascade = cascade;
}

// Rebuilds the pass list before Render uses it. Shadow passes come first and the one colour pass
// last, an order that Render and RenderShadowPasses count on when they derive indices from
// m_passCount. A channel view replaces this layout with one pass per channel.
void VPuzzleObject::SetupRenderPasses()
{
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    KERendVolume::RenderPassArr& passes = volume.RenderPasses();
    // Lets the next RenderStart do its full work again; later calls before the next setup are
    // treated as repeats.
    m_renderStarted = false;
    m_passCount = 1;
    passes.Reset();
    if (const int32_t channels = GetContext().GetChannelView(); channels > 0)
    {
        SetAlphaChannelPassMasks(channels);
        return;
    }
    renderer::Renderer* core = renderer::GetRenderer();
    int32_t shadowViews = 0;
    if (core && core->HasFlags(kShadowsFlag))
    {
        // A shadow pass needs both a shadow context to draw with and a view record to be made
        // from, so the shorter list decides the count.
        shadowViews = int32_t(std::min<size_t>(core->shadowContexts.size(), m_viewRecords.size()));
        // If the pass array refuses the count, the shadow passes are dropped and the colour pass
        // is still set up.
        if (shadowViews > 0 && passes.SetShadowPassCount(shadowViews) < 0)
            shadowViews = 0;
        for (int32_t i = 0; i < shadowViews; ++i)
        {
            KERendVolume::RenderPass& pass = *passes.GetShadowPass(i);
            MakeRenderPass(m_viewRecords[size_t(i)], pass, 1, 1);
            KERendVolume::KEVVDebugDrawSink* sink = volume.GetDebugDrawSink();
            if (volume.showShadowMapsFrustums && sink)
            {
                // The low three bits of the index become red, green and blue, which gives the
                // first eight cascades different colours: index 1 is red, 3 is yellow, 5 is
                // magenta and 0 is black.
                const float colour[4] = {float(i & 1), float(i >> 1 & 1), float(i >> 2 & 1), 1.0f};
                sink->DrawConvex(pass.GetView().planes, colour, 1.0f, 1);
            }
        }
    }
    // With four shadow views this is 5: passes 0 to 3 are the cascades and pass 4 is the colour
    // pass.
    m_passCount = shadowViews + 1;
    volume.framePassCountSet = 1;
    volume.framePassCount = m_passCount;
    // The colour pass is counted even without a renderer or a current context; only filling in its
    // view depends on them.
    if (passes.SetColorPassCount(1) >= 0 && core && !core->contextStack.empty() && !core->contextStack.back().empty())
    {
        const renderer::Context& view = core->contextStack.back().front();
        VPuzzleViewRecord camera;
        camera.frame = m_frame;
        camera.width = viewport.viewport.width;
        camera.height = viewport.viewport.height;
        camera.first = view.projPersp;
        camera.second = view.eye;
        MakeRenderPass(camera, *passes.GetColorPass(0), 1, 0);
    }
    // An object thumbnail shows its entity alone.
    const ObjectThumbnails& thumbnails = GetContext().GetObjectThumbnails();
    const bool thumbnail = thumbnails.IsRunning();
    // The walk goes to the high-water mark because live ids may have gaps, which GetLiveEntity
    // filters out. Writing all ones also undoes masks left by an earlier channel view or
    // thumbnail; a running thumbnail gives every other entity 0, which puts it in no pass.
    for (int32_t id = 0; id < volume.Entities().table.GetHighWaterMark(); ++id)
        if (_KEVVRenderer::_Entity* entity = volume.GetLiveEntity(id))
            entity->entityPassMask = !thumbnail || id == thumbnails.GetRunning().entity ? ~uint64_t{0} : 0;
}

void VPuzzleObject::SetAlphaChannelPassMasks(int32_t channels)
{
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    volume.framePassCountSet = 1;
    m_passCount = channels;
    volume.framePassCount = channels;
    // The mask has 64 bits and a shift by 64 or more is undefined, so the loop stops there however
    // many channels are asked for.
    for (int32_t i = 0; i < channels && i < 64; ++i)
        if (_KEVVRenderer::_Entity* entity = volume.GetLiveEntity(i))
        {
            entity->entityPassMask = 0;
            // Entity i belongs to pass i alone and reads the value numbered i + 2: entity 0 looks
            // at "alpha-channel-2". A value that is absent reads as 0, and anything under 0.01
            // leaves the entity out of all passes.
            if (KELog::Get().GetValue(fmt::format("alpha-channel-{}", i + 2), 0.0f) >= 0.01f)
                entity->entityPassMask |= uint64_t{1} << i;
        }
}

// Runs RenderStart, the passes and RenderEnd in that order. With shadows on, the cascades are
// drawn first and then only the colour pass; otherwise every pass is drawn in turn, each into its
// own target during a channel view.
bool VPuzzleObject::Render()
{
    KE_SCOPE_TIME_GUARD(0.1, "Render", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    renderer::Renderer* core = renderer::GetRenderer();
    RenderStart();
    if (core && core->HasFlags(kShadowsFlag))
    {
        const TimerScope timer("NEW/VPuzzleObject::Render - Shadows");
        // The cascades are the main view's: one set of shadow maps a frame.
        if (core->currentEye == 0)
            RenderShadowPasses(*core);
        // The colour pass is last in the list, so this index holds whether there were shadow
        // passes or not. It comes after the shadow maps have been drawn.
        RenderPass(m_passCount - 1);
        RenderEnd();
        return true;
    }
    const TimerScope timer("NEW/VPuzzleObject::main render");
    if (core)
        core->ClearFlags(kDepthPassFlag);
    // Target 0 of the channel view shows every channel; pass i draws into
    // target i + 1.
    const auto* channels = GetContext().GetChannelView() > 0 ? GetContext().GetChannelTargets() : nullptr;
    for (int32_t pass = 0; pass < m_passCount; ++pass)
    {
        const graphics::ScopedRegion region(core ? core->adapter.get() : nullptr,
                                            fmt::format("VPuzzleObject - render pass {}", pass).c_str());
        // With three channels, passes 0, 1 and 2 go to targets 1, 2 and 3. The bound keeps a pass
        // without a target of its own from indexing past the list; it then draws into whichever
        // target is current.
        if (core && channels && size_t(pass) + 1 < channels->size())
            core->SetRenderTarget((*channels)[size_t(pass) + 1].Get());
        RenderPass(pass);
    }
    // Makes the combined target current again, so that later drawing does not land in the last
    // channel's target.
    if (core && channels && !channels->empty())
        core->SetRenderTarget(channels->front().Get());
    RenderEnd();
    return true;
}

void VPuzzleObject::RenderShadowPasses(renderer::Renderer& core)
{
    const std::shared_ptr<renderer::RenderTarget>& maps = renderer::CascadeShadowMapTarget();
    // The colour pass is excluded by the - 1, and the count is capped by the layers the shadow map
    // target has, as each pass draws into the layer of its own index.
    const int32_t passes = maps ? std::min<int32_t>(m_passCount - 1, int32_t(maps->layerTargets.size())) : 0;
    if (passes <= 0 || !HasEntity(_KEVVRenderer::Get()))
        return;
    core.SetFlags(kDepthPassFlag);
    {
        const graphics::ScopedRegion region(core.adapter.get(), "VPuzzleObject - shadow pass");
        // While this is set, SelectedForm answers Shadow, so each RenderPass below builds its draw
        // target with the shadow material.
        m_inShadowPass = true;
        // The counted reference keeps the main target alive while the shadow maps replace it as
        // the current one.
        const graphics::RefPtr<graphics::IRenderTarget> main = core.currentRenderTarget;
        // The cascades' views are the current ones while their maps are drawn.
        core.contextStack.push_back(core.shadowContexts);
        for (int32_t i = 0; i < passes; ++i)
        {
            // The eye index doubles as the cascade index: with the shadow contexts on top of the
            // stack, it picks cascade i. It must be set, and the viewport updated and bound,
            // before the pass is drawn.
            core.currentEye = uint64_t(i);
            UpdateViewport(uint64_t(i));
            core.adapter->SetViewport(&viewport);
            core.SetRenderTarget(maps->layerTargets[size_t(i)].Get());
            RenderPass(i);
        }
        // Everything changed above is put back before the colour pass. The stack is popped before
        // UpdateViewport(0), so the main view's contexts are on top again by then.
        core.contextStack.pop_back();
        core.currentEye = 0;
        m_inShadowPass = false;
        UpdateViewport(0);
        core.adapter->SetViewport(&viewport);
        core.SetRenderTarget(main.Get());
    }
    core.ClearFlags(kDepthPassFlag);
}

// May be called several times between two pass setups; entity placement and the renderer's own
// start run only at the first call that finds an entity.
void VPuzzleObject::RenderStart()
{
    const TimerScope timer("NEW/VPuzzleObject::RenderStart");
    KE_SCOPE_TIME_GUARD(0.05, "RenderStart", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    // Leaving before m_renderStarted is set means that a later call can still do the full start if
    // an entity has appeared by then.
    if (!HasEntity(volume))
        return;
    renderer::Renderer* core = renderer::GetRenderer();
    // Bound on repeated calls too, ahead of the early return below.
    if (core && core->adapter)
        core->adapter->SetViewport(&viewport);
    if (m_renderStarted)
    {
        const double now = SteadySeconds();
        // The repeat itself is ordinary; only the log line is held back, to one in ten seconds at
        // most.
        if (now - m_lastRestartNote >= 10.0)
        {
            m_lastRestartNote = now;
            KE_LOG_INFO("VPuzzleObject::RenderStart: executed again in frame {}", m_frame);
        }
        return;
    }
    m_renderStarted = true;
    // A streaming client's entities are placed by its server.
    if (!volume.Streaming().isClientRenderer)
        UpdateEntityTransformsFromLegacyObjects();
    // Cleared only here, so RenderPass adds up the batches of all passes drawn since the full
    // start, including those of repeated Render calls.
    m_drawBatches = 0;
    volume.RenderStart();
}

bool VPuzzleObject::RenderPass(int32_t pass)
{
    KE_SCOPE_TIME_GUARD(0.05, "RenderPass", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    if (!HasEntity(volume))
        return true;
    // Set before the draw target is built and the collected atoms are drawn, so the renderer's
    // current pass matches the pass index handed to it.
    volume.currentPassIdx = pass;
    // Built anew for each pass because the material depends on the pass: shadow, tint or base.
    DrawTarget target(*this, CurrentMaterial());
    volume.DrawCollectedRAs(pass, &target);
    // The pass's last runs are drawn before the next pass changes the view.
    target.FlushDrawBatch();
    // Read after the flush so that the batch the flush closes is counted.
    m_drawBatches += target.GetBatchCount();
    return true;
}

// Ends the renderer's frame and takes back the intersection shapes, so a sphere or box shows only
// until this call and has to be set again to stay visible. The tint is kept, but without a shape
// SelectMaterial returns the base form.
void VPuzzleObject::RenderEnd()
{
    KE_SCOPE_TIME_GUARD(0.05, "RenderEnd", true, 3.0, ScopeTimeGuard::kNoFrame, 1.1);
    if (m_intersectionSphere.x != 0.0f || m_intersectionSphere.y != 0.0f || m_intersectionSphere.z != 0.0f ||
        m_intersectionSphere.w != 0.0f)
    {
        m_intersectionSphere = {0.0f, 0.0f, 0.0f, 0.0f};
        Publish(m_tintMaterial.get(), "intersectionSphere", m_intersectionSphere);
    }
    // Minimum above maximum on every axis makes the box empty. Going through the shared method
    // publishes it only when a box was set since the last reset.
    ApplyIntersectionBox({1e36f, 1e36f, 1e36f}, {-1e36f, -1e36f, -1e36f}, TMatrix4<float>());
    _KEVVRenderer& volume = _KEVVRenderer::Get();
    volume.RenderEnd();
    KELog::Get().SetValue("Client/WorldRenderAtomsDrawn", static_cast<float>(volume.DrawStats().raCnt));
    PrintPassesWhenDue();
}

void VPuzzleObject::PrintPassesWhenDue()
{
    const double now = SteadySeconds();
    // A next time of 0 means nothing has been printed yet, so the first call prints at once.
    if (m_nextPassPrint != 0.0 && now < m_nextPassPrint)
        return;
    _KEVVRenderer::Get().RenderPasses().DebugPrintPasses();
    // The period is worked out before the count goes up, so the count in use is the one from
    // before this print.
    m_nextPassPrint = now + PassPrintPeriodSeconds(m_isServer, m_passPrintPeriods);
    if (!m_isServer)
        ++m_passPrintPeriods;
}

bool VPuzzleObject::SetIntersectionTint(const TVector4<float>& tint)
{
    // An unchanged value is neither stored nor published; the return value tells the caller
    // whether anything changed.
    if (tint == m_intersectionTint)
        return false;
    m_intersectionTint = tint;
    Publish(m_tintMaterial.get(), "intersectionTint", tint);
    return true;
}

bool VPuzzleObject::SetIntersectionSphere(const TVector4<float>& sphere)
{
    if (sphere == m_intersectionSphere)
        return false;
    m_intersectionSphere = sphere;
    Publish(m_tintMaterial.get(), "intersectionSphere", sphere);
    return true;
}

void VPuzzleObject::SetIntersectionBox(const TVector3<float>& position, const Quatf& rotation,
                                       const TVector3<float>& size)
{
    // A size of 2 x 4 x 6 becomes bounds from (-1, -2, -3) to (1, 2, 3) in the box's own space.
    ApplyIntersectionBox({-size.x / 2, -size.y / 2, -size.z / 2}, {size.x / 2, size.y / 2, size.z / 2},
                         IntersectionBoxTransform(position, rotation));
}

void VPuzzleObject::ApplyIntersectionBox(const TVector3<float>& boxMin, const TVector3<float>& boxMax,
                                         const TMatrix4<float>& transform)
{
    // The material is written only when the bounds or any matrix row differ. The row comparison
    // stops at the first difference, and is skipped altogether if the bounds already differ.
    bool same = boxMin == m_boxMin && boxMax == m_boxMax;
    for (int r = 0; r < 4 && same; ++r)
        same = transform.rows[r] == m_boxTransform.rows[r];
    if (same)
        return;
    m_boxMin = boxMin;
    m_boxMax = boxMax;
    m_boxTransform = transform;
    Publish(m_tintMaterial.get(), "intersectionBoxMin", {boxMin.x, boxMin.y, boxMin.z, 0.0f});
    Publish(m_tintMaterial.get(), "intersectionBoxMax", {boxMax.x, boxMax.y, boxMax.z, 0.0f});
    if (m_tintMaterial)
        m_tintMaterial->SetProperty("intersectionBoxTM", renderer::ShaderConstantValue(transform));
}

void VPuzzleObject::CollectMemoryUsage(MemoryUsageReport& report) const
{
    // The staging image exists only after the first TSegm push; until then it adds nothing.
    uint64_t textureBytes = m_staging ? m_staging->GetDataSize() : 0;
    for (const auto& texture : m_textures)
        textureBytes += texture->GetMemoryUsage();
    report.AddBytes("VPuzzle Textures", textureBytes);
    report.AddItems("VPuzzle Textures", m_textures.size());
    report.AddBytes("GPU VPuzzle GElm Buffer", GetGChunkStreamBytes());
    const VPuzzleTextureArray::GpuUsage arrays = VPuzzleTextureArray::GetGpuUsage();
    report.AddBytes("GPU Textures (VPuzzle)", arrays.bytes);
    report.AddItems("GPU Textures (VPuzzle)", arrays.count);
    // With no arrays there is nothing to take off below.
    if (arrays.bytes == 0 && arrays.count == 0)
        return;
    // The renderer's figures hold these arrays among the adapter's array
    // textures already: taken off there, they are counted once.
    for (auto [map, amount] : {std::pair{&report.bytes, arrays.bytes}, std::pair{&report.counts, arrays.count}})
        if (const auto entry = map->find(kArrayTexturesEntry); entry != map->end())
            entry->second -= std::min(entry->second, amount);
}
} // namespace ke::studio
