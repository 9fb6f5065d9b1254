#include "Renderer/Renderer.h"

#include "Core/Asset/Asset.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"

namespace ke::renderer
{
namespace
{
// Material::GetEffect's answer, read inline while the material's last
// answer stands: its effect asset still holds the value it was found in, and
// the effect is named and initialised (every repeated draw). Any other case,
// with its loading and its report, is left to GetEffect.
[[gnu::always_inline]] inline Effect* EffectToDraw(const Material& material)
{
    const Material::FoundEffect& found = material.LastFoundEffect();
    if (const Asset* asset = material.effect.asset.get();
        asset != nullptr && asset->object.Stamp() == found.valueStamp && found.effect->initialised &&
        !found.effect->name.empty())
        return found.effect;
    return material.GetEffect();
}
} // namespace

// Out of line: a repeated draw of one effect does not come here.
[[gnu::noinline]] void Renderer::TakeEffectState(Effect& effect)
{
    // Taken first: a change while the state is read leaves the next draw
    // nothing to keep.
    const uint64_t stamp = effect.DrawStamp();
    const uint64_t flags = stateFlags;
    GraphicsPipelineStateObject& pso = graphicsPso;
    graphics::GraphicsPipelineDesc& d = pso.desc;
    // The effect's kept shaders need no call while the state flags stay.
    const auto* kept = processRenderer == this ? effect.KeptDrawShaders(flags) : nullptr;
    const auto& shaders = kept != nullptr ? *kept : effect.GetDrawShaders();
    pso.Set(d.vertexShader, shaders[0]);
    pso.Set(d.fragmentShader, shaders[1]);
    pso.Set(d.geometryShader, shaders[2]);
    pso.Set(d.tessControlShader, shaders[3]);
    pso.Set(d.tessEvalShader, shaders[4]);
    pso.Set(d.rasterizer.polygonMode, effect.GetPolygonMode());
    pso.Set(d.rasterizer.lineWidth, effect.GetLineWidth());
    pso.SetBlendParameters(*effect.GetBlendParameters());
    pso.SetDepthStencilParameters(*effect.GetDepthStencilParameters());
    // Shaders looked up (or compiled) here may differ at the next draw.
    drawnEffectStamp = kept != nullptr ? stamp : 0;
    drawnStateFlags = flags;
    drawnEffectLinksRecords = effect.LinksRecords();
}

// Inline in both draw paths: the call and its saved registers cost about
// as much as the repeated draw's comparisons.
[[gnu::always_inline]] inline Effect* Renderer::PrepareDraw(Material& material, const bool& cullBackFaces,
                                                           const TMatrix4<float>& model)
{
    Effect* effect = EffectToDraw(material);
    if (effect == nullptr)
        return nullptr;
    GraphicsPipelineStateObject& pso = graphicsPso;
    graphics::GraphicsPipelineDesc& d = pso.desc;
    // The flag is read only here, past the lookup: a repeated draw then
    // keeps no copy of it across the lookup's call.
    const graphics::CullMode unoverridden = cullBackFaces ? graphics::CullMode::Back : graphics::CullMode::None;
    pso.Set(d.rasterizer.cullMode, effect->OverridesGeometryCullMode() ? effect->GetCullMode() : unoverridden);
    pso.Set(d.renderTarget, currentRenderTarget.Get());
    if (effect->DrawStamp() != drawnEffectStamp || stateFlags != drawnStateFlags || !effect->ready ||
        processRenderer != this)
        TakeEffectState(*effect);
    else if (drawnEffectLinksRecords)
    {
        pso.SetBlendParameters(*effect->GetBlendParameters());
        pso.SetDepthStencilParameters(*effect->GetDepthStencilParameters());
    }
    shaderConstantProvider->material = &material;
    shaderConstantProvider->SetModelMatrix(model);
    return effect;
}

void Renderer::DrawWithEffect(const VertexBufferView& buffer, Material* material, const graphics::DrawCommand* commands,
                              uint64_t count, const TMatrix4<float>& model)
{
    if ((suppressDrawing && *suppressDrawing) || material == nullptr || !shaderConstantProvider)
        return;
    graphicsPso.SetVertexStreams(buffer.dataBindings.data(), buffer.dataBindings.size());
    graphicsPso.Set(graphicsPso.desc.topology, static_cast<graphics::PrimitiveTopology>(buffer.topology));
    graphicsPso.Set(graphicsPso.desc.primitiveRestartEnable, buffer.primitiveRestart != 0);
    Effect* effect = PrepareDraw(*material, buffer.cullBackFaces, model);
    if (effect == nullptr)
        return;
    graphicsPso.Set(graphicsPso.desc.attachmentMask, effect->GetAttachmentMaskBits());
    if (graphics::IPipeline* pipeline = graphicsPso.GetResource())
        adapter->Draw(pipeline, shaderConstantProvider.get(), buffer.indexBinding, buffer.dataBindings.data(),
                      buffer.dataBindings.size(), commands, count);
}

void Renderer::DrawAll(const VertexBufferView& buffer, Material* material, const TMatrix4<float>& model)
{
    graphics::DrawCommand command;
    command.count = static_cast<int32_t>(buffer.indexBinding ? buffer.indexBinding->elementCount : buffer.vertexCount);
    DrawWithEffect(buffer, material, &command, 1, model);
}

void Renderer::DrawProceduralInstanced(graphics::PrimitiveTopology topology, Material* material,
                                       const graphics::DrawCommand* commands, uint64_t count,
                                       const TMatrix4<float>& model)
{
    if (material == nullptr || !shaderConstantProvider)
        return;
    graphicsPso.SetVertexStreams(nullptr, 0);
    graphicsPso.Set(graphicsPso.desc.topology, topology);
    graphicsPso.Set(graphicsPso.desc.primitiveRestartEnable, false);
    constexpr bool kNoCulling = false;
    if (PrepareDraw(*material, kNoCulling, model) == nullptr)
        return;
    if (graphics::IPipeline* pipeline = graphicsPso.GetResource())
        adapter->Draw(pipeline, shaderConstantProvider.get(), nullptr, nullptr, 0, commands, count);
}

void Renderer::DrawProcedural(graphics::PrimitiveTopology topology, Material* material,
                              const graphics::DrawCommand& command, const TMatrix4<float>& model)
{
    DrawProceduralInstanced(topology, material, &command, 1, model);
}
} // namespace ke::renderer
