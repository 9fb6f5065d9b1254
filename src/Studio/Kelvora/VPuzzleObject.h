#pragma once

// ke::studio::VPuzzleObject: the voxel scene's render object. It owns what
// the volume renderer's data lives in on the GPU: the framework textures of
// the TSegms (8192 x 8192 each, in the list's order, made by the scene's
// AllocVRAMResources) and the vertex buffer "ke_vpuzzle" whose stream 0 holds
// the GChunks (8-byte elements). It also keeps the staging image through
// which every TSegm is uploaded and the draw state of the RAtom in hand.
//
// VPuzzleObject::VRAMDataLoader is the renderer's VRAM data consumer for one
// load step: made on the stack, it writes the batched TSegms and GChunk
// pieces into the object's textures and stream, and flushes both when it
// goes. Nothing that a server sends may make it write outside a texture or
// the stream: before any upload it refuses (-1) a texture index outside the
// list, a rectangle that leaves the 8192 x 8192 texture, a source format
// outside 0..3, a TSegm larger than the staging image and a GChunk run that
// ends past the stream. A TSegm smaller than the staging image is written
// into its top-left corner, the rest zero, from its own bytes only. Each
// refusal prints its error line (type 12) at most every 10 s of application
// time (`ke::FrameClock::appTime`); every line begins
// "Error: VPuzzleObject::VRAMDataLoader::".
//
// Rendering thread only (the main dispatcher thread).

#include "Core/Image/Image.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"
#include "kvRendScene/kvRendKEVV/KEVVTSegm.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ke::renderer
{
class Renderer;
class Texture;
} // namespace ke::renderer

namespace ke::studio
{
class VPuzzleObject : public renderer::RenderObject
{
public:
    // Side of a framework texture in texels.
    static constexpr int32_t kTextureSide = 8192;
    // Side of one TSegm cell in texels.
    static constexpr int32_t kCellSide = 64;
    static constexpr uint64_t kGChunkElementBytes = 8;

    explicit VPuzzleObject(renderer::Renderer* renderer);
    ~VPuzzleObject() override;

    renderer::VertexBufferView* GetVertexBuffer() override { return &m_vertexBuffer.view; }

    renderer::VertexBuffer& GetGChunkBuffer() { return m_vertexBuffer; }
    // The byte size of the GChunk stream, 0 without one.
    uint64_t GetGChunkStreamBytes() const;
    std::vector<std::unique_ptr<renderer::Texture>>& GetTextures() { return m_textures; }

    class VRAMDataLoader : public KERendVolume::VRAMMultiDataConsumer
    {
    public:
        // The target format comes from TSegm material 0 of the render
        // context when it has one.
        explicit VRAMDataLoader(VPuzzleObject& object);
        ~VRAMDataLoader() override;

        int32_t FlushTSegms() override;
        int32_t FlushGChunks() override;

        // One TSegm of w x h texels in the source format at (x, y) of
        // framework texture `texture`: 0 written, -1 refused.
        int32_t PushTSegmToTargetRenderer(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                          int32_t format, const void* data);
        // gelmCount elements at element offset `offset` of the GChunk
        // stream: 0 written, -1 refused.
        int32_t WriteGChunks(int32_t offset, int32_t gelmCount, const void* data);

    private:
        VPuzzleObject& m_object;
    };

    // Test-only: the rate-limited lines and the transcoding warning's count
    // start again.
    static void ResetLoaderNotesForTest();
    const std::optional<Image>& GetStagingImage() const { return m_staging; }

private:
    renderer::VertexBuffer m_vertexBuffer;
    std::vector<std::unique_ptr<renderer::Texture>> m_textures;
    // One TSegm cell of material 0, made at the first push.
    std::optional<Image> m_staging;
};
} // namespace ke::studio
