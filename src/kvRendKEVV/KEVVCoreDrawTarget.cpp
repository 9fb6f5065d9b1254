/*
 * Turns gelm runs into instanced draw commands and keeps the material in step with the runs
 * waiting to be drawn. DrawRange checks a run against the stream and queues it, and both material
 * setters flush that queue before they write a property, so a run is drawn with the values it was
 * queued under. Batched and lone runs both end in Draw, which builds the commands and hands them
 * to the global renderer. The destructor flushes too, so the view and the material must outlive
 * the target.
 */
#include "kvRendKEVV/KEVVCoreDrawTarget.h"

#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "kvRendKEVV/KEVVDrawColours.h"

#include <algorithm>
#include <utility>

namespace KERendVolume
{
namespace
{
using ke::renderer::ShaderConstantValue;

// Red sits in the lowest byte and alpha in the highest: 0xFF8000FF gives (1, 0, 0.502, 1).
TVector4<float> UnpackColour(uint32_t rgba)
{
    return {float(rgba & 0xFF) / 255.0f, float(rgba >> 8 & 0xFF) / 255.0f, float(rgba >> 16 & 0xFF) / 255.0f,
            float(rgba >> 24) / 255.0f};
}
} // namespace

int64_t AddCoreGChunkStream(ke::renderer::VertexBuffer& buffer, uint64_t bytes)
{
    using namespace ke::graphics;
    const std::vector<VertexComponentLayout> layout = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::UInt32, 0, false},
        {GfxVertexComponent::Position1, GfxVertexComponentFormat::UInt32, 4, false}};
    return buffer.AddDataStream(bytes, uint32_t(kCoreGelmBytes), ke::graphics::ResourceUsage::Dynamic, false, true,
                                layout, "gchunks");
}

KEVVCoreDrawTarget::KEVVCoreDrawTarget(std::vector<ke::renderer::TexturePair> textures,
                                       const ke::renderer::VertexBufferView& gchunks, uint64_t gelmCapacity,
                                       ke::renderer::Material* material, int32_t grouping, float form)
    : m_textures(std::move(textures)), m_gchunks(gchunks), m_gelmCapacity(gelmCapacity), m_material(material),
      m_params{0.0f, float(grouping > 0 ? grouping : 0), form, 0.0f}
{
    // One pass per target: its runs batch for its whole life.
    SelectCommandPass(0);
}

KEVVCoreDrawTarget::~KEVVCoreDrawTarget() { FlushDrawBatch(); }

void KEVVCoreDrawTarget::BindMaterial(uint32_t texture, uint32_t /*buffer*/)
{
    // The queued runs read the material's values when they are drawn.
    FlushDrawBatch();
    // While this is false DrawRange drops its runs, so a bad texture index never draws with the
    // texture bound before it.
    m_bound = texture < m_textures.size() && m_textures[texture].texture && m_material;
    if (!m_bound)
        return;
    const ke::renderer::TexturePair& pair = m_textures[texture];
    const ke::graphics::TextureDesc& desc = *pair.texture->GetDesc();
    m_material->SetProperty("vp_tsegms", ShaderConstantValue(pair));
    m_material->SetProperty("vp_texSize",
                            ShaderConstantValue(TVector4<float>{float(desc.width), float(desc.height), 0, 0}));
}

void KEVVCoreDrawTarget::SetRAConstants(const int32_t position[3], int32_t level, const float* matrix,
                                        const float* /*identity*/, const uint32_t multiplicative[27],
                                        const uint32_t additive[27], bool /*useAltMaterial*/)
{
    if (!m_material)
        return;
    FlushDrawBatch();
    m_material->SetProperty("vp_raPos", ShaderConstantValue(TVector4<float>{float(position[0]), float(position[1]),
                                                                            float(position[2]), float(level)}));
    // x tells whether a matrix was given; y (grouping, negatives clamped to 0) and z (form) stay
    // as the constructor set them.
    m_params.x = matrix ? 1.0f : 0.0f;
    m_material->SetProperty("vp_params", ShaderConstantValue(m_params));
    TMatrix4<float> transform;
    if (matrix)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                transform(r, c) = matrix[r * 4 + c];
    m_material->SetProperty("vp_matrix", ShaderConstantValue(transform));
    m_mul.resize(kRAColours);
    m_add.resize(kRAColours);
    for (int32_t i = 0; i < kRAColours; ++i)
    {
        m_mul[size_t(i)] = UnpackColour(multiplicative[i]);
        m_add[size_t(i)] = UnpackColour(additive[i]);
    }
    m_material->SetProperty("vp_mulCol", ShaderConstantValue(m_mul));
    m_material->SetProperty("vp_addCol", ShaderConstantValue(m_add));
}

void KEVVCoreDrawTarget::DrawRange(uint32_t firstGelm, uint32_t count)
{
    // The sum is taken in 64 bits because a 32-bit one could wrap and pass. With a capacity of
    // 100, first 90 and count 10 fits, while count 11 is dropped whole.
    if (!m_bound || count == 0 || uint64_t(firstGelm) + count > m_gelmCapacity)
        return;
    if (PushCommandPair(int32_t(firstGelm), int32_t(count)) == 0)
        return;
    const int32_t alone[1][2] = {{int32_t(firstGelm), int32_t(count)}};
    Draw(alone, 1);
}

int32_t KEVVCoreDrawTarget::FlushCommands()
{
    const CommandBatch& batch = GetCommandBatch();
    Draw(batch.pairs, batch.count);
    // Draw reads the queued pairs, so the clear comes after it. It also runs when Draw gave up for
    // want of a renderer: those runs are dropped, not retried.
    ClearCommandBatch();
    return 0;
}

void KEVVCoreDrawTarget::FlushDrawBatch() { FlushCommands(); }

void KEVVCoreDrawTarget::Draw(const int32_t (*pairs)[2], uint32_t count)
{
    if (count == 0)
        return;
    ke::renderer::Renderer* core = ke::renderer::GetRenderer();
    if (!core)
        return;
    ke::graphics::DrawCommand commands[kCommandCapacity];
    // Keeps the loop inside the fixed-size command array.
    count = std::min(count, kCommandCapacity);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The gelm range goes into the instance range: the pair {40, 3} draws six vertices for
        // each of the instances 40, 41 and 42.
        commands[i].first = 0;
        commands[i].count = 6;
        commands[i].firstInstance = pairs[i][0];
        commands[i].instanceCount = pairs[i][1];
    }
    // Counted only once a renderer is found, and lone runs count as well as full batches.
    ++m_batches;
    if (core->adapter)
        core->adapter->InsertMarker("GChunk batch");
    core->DrawWithEffect(m_gchunks, m_material, commands, count, TMatrix4<float>());
}
} // namespace KERendVolume
