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
// Each frame the voxel scene drives it: EarlyUpdate starts the volume
// renderer's frame (its index counts the frames that ran, from 0), Update(0) bounds the renderer's work (the load budget's
// time windows and item caps), reports those bounds ("Node limiter: RA
// Prepare Time Window={}ms (dyn={}ms)  RA compiled<={}  VV nodes<={}
// (flow=OK)", at the first update and then after 10, 11, 12 ... periods of
// 6000 ms, 800 ms once a client is connected), and runs the scan and the
// load phase through a VRAMDataLoader; for eye 0 it first runs the client's
// streaming frame, which takes in what the server sent. A frame that may
// not run (a client whose stream is not connected) sets the skip marker
// 256 and does nothing else; with no entity, or for an eye other than 0,
// Update stops before the limits. The frame timer is the application time
// (`ke::FrameClock::appTime`).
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

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
// The bounds of the volume renderer's work in one frame: "ra-prepare-ms"
// (else "ra-compile-ms", else 50) and "ra-prepare-dyn-cam-ms" (8) in ms,
// "ra-compile-nodes-max" (50) and "kevv-load-nodes-max" (1000) items.
struct FrameLimits
{
    int64_t prepareWindowUs = 50000;
    int64_t dynamicWindowUs = 8000;
    int32_t raCompiledLimit = 50;
    int32_t vvNodeLoadLimit = 1000;
    bool operator==(const FrameLimits&) const = default;
};
FrameLimits ReadFrameLimits(const CommandLine* options);
// The node limiter report's period in ms before report n + 1 (n from 10).
double LimiterReportPeriodMs(bool checkupOk, bool flowOk, int32_t n);

class VPuzzleObject : public renderer::RenderObject
{
public:
    // Side of a framework texture in texels.
    static constexpr int32_t kTextureSide = 8192;
    // Side of one TSegm cell in texels.
    static constexpr int32_t kCellSide = 64;
    static constexpr uint64_t kGChunkElementBytes = 8;

    // The frame limits come from the options.
    VPuzzleObject(renderer::Renderer* renderer, const CommandLine* options);
    ~VPuzzleObject() override;

    // run: the frame may run (the client's stream is connected).
    void EarlyUpdate(bool run);
    bool Update(uint64_t eye, bool run);
    // True when there is at least one connected client; kept for Update.
    bool FrameStartClientCheckup();
    bool IsPrerenderDone() const { return m_prerenderDone; }
    uint16_t GetSkipMarker() const { return m_skipMarker; }
    const FrameLimits& GetFrameLimits() const { return m_limits; }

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
    // Whether the renderer's PBR and RA grouping modes both have values; -1
    // before the first update.
    void NoteRenderFlags(bool known);
    void ReportLimiterWhenDue(bool flowOk);

    FrameLimits m_limits;
    uint64_t m_framesRun = 0;
    uint64_t m_frame = 0;
    bool m_prerenderDone = false;
    bool m_clientCheckupOk = false;
    uint16_t m_skipMarker = 0;
    int32_t m_flagsKnown = -1;
    int32_t m_limiterReports = 0;
    double m_lastLimiterReportMs = 0.0;
    renderer::VertexBuffer m_vertexBuffer;
    std::vector<std::unique_ptr<renderer::Texture>> m_textures;
    // One TSegm cell of material 0, made at the first push.
    std::optional<Image> m_staging;
};
} // namespace ke::studio
