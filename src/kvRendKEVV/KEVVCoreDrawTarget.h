#pragma once

// The draw target over the renderer core that every program drawing the
// volume shares (the voxel scene object, kevvrender): BindMaterial picks
// the framework texture of the TSegm material, SetRAConstants makes the
// RA's position, level, matrix and colours the voxel material's run-time
// values, DrawRange queues the run (six vertices per gelm from the gchunk
// stream, one instance each) as a command pair of the consumer base
// (KEVVTSegm.h) into a batch of up to 32 runs that is drawn in one call,
// after the graphics marker "GChunk batch", when it is full, before the
// material's values change and when the target goes; a run that the batch
// cannot take is drawn on its own. A run that
// does not lie inside the stream, a texture index outside the list, or no
// material, draws nothing. The
// voxel effect reads what it is given ("vpuzzle_material" and its forms:
// vp_tsegms, vp_texSize, vp_raPos, vp_params, vp_matrix, vp_mulCol,
// vp_addCol). Main thread only.

#include "Graphics/Resources.h"
#include "Renderer/ShaderConstantValue.h"
#include "kvRendKEVV/KEVVDraw.h"
#include "kvRendKEVV/KEVVTSegm.h"

#include <cstdint>
#include <vector>

namespace ke::renderer
{
class Material;
class VertexBuffer;
struct VertexBufferView;
} // namespace ke::renderer

namespace KERendVolume
{
// One gelm of the gchunk stream.
inline constexpr uint64_t kCoreGelmBytes = 8;

// The gchunk stream of `bytes` bytes as the voxel effect reads it: one
// 8-byte gelm per instance, its low and high words as Position0 and
// Position1. The new stream's slot, or -1.
int64_t AddCoreGChunkStream(ke::renderer::VertexBuffer& buffer, uint64_t bytes);

// The renderer hands one consumer both its loads and its draws; this one
// takes the draws.
class KEVVCoreDrawTarget : public KEVVDrawTarget, public VRAMMultiDataConsumer
{
public:
    // The voxel effect's material forms (vp_params.z).
    static constexpr float kColourForm = 0.0f;
    static constexpr float kShadowForm = 1.0f;
    static constexpr float kTintForm = 3.0f;

    // textures: the framework textures by TSegm material texture handle;
    // gchunks: the view whose stream holds gelmCapacity gelms; grouping the
    // renderer's sibling grouping mode.
    KEVVCoreDrawTarget(std::vector<ke::renderer::TexturePair> textures, const ke::renderer::VertexBufferView& gchunks,
                       uint64_t gelmCapacity, ke::renderer::Material* material, int32_t grouping, float form);
    ~KEVVCoreDrawTarget() override;
    KEVVCoreDrawTarget(const KEVVCoreDrawTarget&) = delete;
    KEVVCoreDrawTarget& operator=(const KEVVCoreDrawTarget&) = delete;
    void BindMaterial(uint32_t texture, uint32_t buffer) override;
    void SetRAConstants(const int32_t position[3], int32_t level, const float* matrix, const float* identity,
                        const uint32_t multiplicative[27], const uint32_t additive[27], bool useAltMaterial) override;
    void DrawRange(uint32_t firstGelm, uint32_t count) override;
    // Draws the queued runs in one call; nothing when none is queued.
    void FlushDrawBatch();
    int32_t FlushCommands() override;
    // The batched draw calls this target made.
    uint64_t GetBatchCount() const { return m_batches; }

private:
    std::vector<ke::renderer::TexturePair> m_textures;
    const ke::renderer::VertexBufferView& m_gchunks;
    uint64_t m_gelmCapacity;
    ke::renderer::Material* m_material;
    bool m_bound = false;
    TVector4<float> m_params;
    std::vector<TVector4<float>> m_mul;
    std::vector<TVector4<float>> m_add;
    // Draws the runs in one call after the "GChunk batch" marker.
    void Draw(const int32_t (*pairs)[2], uint32_t count);

    uint64_t m_batches = 0;
};
} // namespace KERendVolume
