// TSegms and gchunk pieces through a VRAM data loader on the OpenGL back end
// (llvmpipe, surfaceless EGL) next to bare WriteTexture and WriteBuffer
// calls with the same bytes: the ratio of their rates is what the loader's
// batching costs (or saves) over the uploads themselves. Each iteration
// uploads 16 RGBA TSegms of 64 x 64 texels, or 8 pieces of 1024 gelms, and
// waits for the back end.

#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "kvRendKEVV/KEVVTSegm.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
using namespace ke::graphics;
using KERendVolume::VRAMMultiDataConsumer;

// The benchmarks address the texture in steps of this side, and the texel store in steps of its
// square, 4096 texels per TSegm.
constexpr uint32_t kSide = 64;
// Sixteen sides of 64 texels fill the 1024-texel width exactly, so the TSegms take one full row of
// the texture. More of them would start further rows through the i / 16 terms, up to 256 in all.
constexpr uint32_t kTSegms = 16;
constexpr uint32_t kPieces = 8;
constexpr uint32_t kTextureSide = 1024;

// The loader's flushes write each batch entry where the renderer put it.
class GLLoader : public VRAMMultiDataConsumer
{
public:
    // The adapter, texture and buffer are borrowed and no reference is taken, so the GLScene must
    // outlive the loader. The benchmarks ensure this by declaring the scene first.
    GLLoader(IAdapter& adapter, ITexture* texture, IBuffer* buffer)
        : m_adapter(adapter), m_texture(texture), m_buffer(buffer)
    {
    }
    int32_t FlushTSegms() override
    {
        const TSegmBatch& batch = GetTSegmBatch();
        for (uint32_t i = 0; i < batch.count; ++i)
        {
            const TSegmEntry& e = batch.entries[i];
            // The region holds a start and an end for each axis, not a size: x = 320 with w = 64
            // gives 320 to 384.
            const TextureRegion region{uint32_t(e.x), uint32_t(e.x) + e.w, uint32_t(e.y), uint32_t(e.y) + e.h, 0, 1};
            m_adapter.WriteTexture(m_texture, &region, 0, 1, ke::PixelFormat::RGBA8888, TSegmBatchData(i), 0);
        }
        // The batch is emptied only after the loop has read its data. If it stayed filled, the
        // next flush would write the same entries again.
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        const GChunkBatch& batch = GetGChunkBatch();
        // Offsets and counts are in gelms while WriteBuffer takes bytes. With 8-byte gelms, an
        // offset of 3072 becomes byte 24576 and 1024 gelms become 8192 bytes. The casts make the
        // products 64-bit.
        for (uint32_t i = 0; i < batch.count; ++i)
            m_adapter.WriteBuffer(m_buffer, uint64_t(batch.pieces[i].elementOffset) * kGelmBytes, GChunkBatchData(i),
                                  uint64_t(batch.pieces[i].gelmCount) * kGelmBytes, 0);
        ClearGChunkBatch();
        return 0;
    }

private:
    IAdapter& m_adapter;
    ITexture* m_texture;
    IBuffer* m_buffer;
};

// Each benchmark builds its own scene, outside the timed loop, so creating the adapter and filling
// the source data is not measured.
struct GLScene
{
    GLScene()
    {
        AdapterDesc desc;
        desc.type = AdapterType::GL;
        desc.options.debugLevel = 0;
        adapter = CreateAdapter(desc);
        // Returning here leaves texture and buffer null, which Ready reports to the benchmark.
        if (!adapter)
            return;
        TextureDesc textureDesc;
        textureDesc.type = TextureType::Texture2D;
        textureDesc.format = ke::PixelFormat::RGBA8888;
        textureDesc.width = textureDesc.height = kTextureSide;
        textureDesc.mipCount = 1;
        textureDesc.usage = Bits(GfxITextureUsage::UsageSampledBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT);
        texture = RefPtr<ITexture>(adapter->CreateTexture(&textureDesc, ke::PixelFormat::RGBA8888, nullptr, false, "tsegms"));
        BufferDesc bufferDesc;
        bufferDesc.type = GfxIBufferType::Vertex;
        bufferDesc.usage = Bits(GfxIBufferUsage::UsageVertexBufferBIT) | Bits(GfxIBufferUsage::UsageTransferDstBIT);
        // Room for all pieces side by side: 8 * 1024 gelms of 8 bytes, 65536 bytes.
        bufferDesc.size = uint64_t(kPieces) * 1024 * 8;
        buffer = RefPtr<IBuffer>(adapter->CreateBuffer(&bufferDesc, nullptr, "gchunks", GfxResourceStateTransitionMode::None));
        // The product is cut to its low 32 bits. As the multiplier is odd, no two texels get the
        // same value, so the uploads are not of uniform data. The gelms below are filled likewise
        // modulo 2^64.
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint32_t(i * 2654435761u);
        for (size_t i = 0; i < gelms.size(); ++i)
            gelms[i] = i * 0x9E3779B97F4A7C15ull;
    }
    // False as well when the adapter exists but the texture or the buffer could not be created.
    bool Ready() const { return adapter && texture && buffer; }

    // Declared before the texture and the buffer, so that it is destroyed after their references
    // are released.
    AdapterPtr adapter;
    RefPtr<ITexture> texture;
    RefPtr<IBuffer> buffer;
    std::vector<uint32_t> texels = std::vector<uint32_t>(size_t(kSide) * kSide * kTSegms);
    std::vector<uint64_t> gelms = std::vector<uint64_t>(size_t(kPieces) * 1024);
};

void BM_LoaderTSegmsGL(benchmark::State& state)
{
    GLScene scene;
    // The return matters as much as the error: the code below dereferences the adapter.
    if (!scene.Ready())
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    GLLoader loader(*scene.adapter, scene.texture.Get(), scene.buffer.Get());
    loader.SetTargetFormat(0, 10);
    for (auto _ : state)
    {
        // TSegm 5 goes to x = 320, y = 0 and reads from texel 20480 of the store.
        for (uint32_t i = 0; i < kTSegms; ++i)
            loader.PushTSegm(0, int32_t(i % 16 * kSide), int32_t(i / 16 * kSide), kSide, kSide, 0,
                             scene.texels.data() + size_t(i) * kSide * kSide);
        // Writes out what the batch still holds, so that no TSegm is carried over into the next
        // iteration.
        loader.FlushTSegms();
        // Waiting inside the loop charges the uploads themselves to the iteration, not just their
        // submission. The bare benchmarks wait in the same way, which keeps the rates comparable.
        scene.adapter->Flush(true);
    }
    // 262144 bytes per iteration, the same figure as in BM_BareWriteTextureGL.
    state.SetBytesProcessed(int64_t(state.iterations()) * kTSegms * kSide * kSide * 4);
}
BENCHMARK(BM_LoaderTSegmsGL);

void BM_BareWriteTextureGL(benchmark::State& state)
{
    GLScene scene;
    if (!scene.Ready())
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < kTSegms; ++i)
        {
            // Must give the same rectangles as the pushes in BM_LoaderTSegmsGL, or the two rates
            // no longer describe the same work.
            const TextureRegion region{i % 16 * kSide, i % 16 * kSide + kSide, i / 16 * kSide, i / 16 * kSide + kSide,
                                       0, 1};
            scene.adapter->WriteTexture(scene.texture.Get(), &region, 0, 1, ke::PixelFormat::RGBA8888,
                                        scene.texels.data() + size_t(i) * kSide * kSide, 0);
        }
        scene.adapter->Flush(true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTSegms * kSide * kSide * 4);
}
BENCHMARK(BM_BareWriteTextureGL);

void BM_LoaderGChunksGL(benchmark::State& state)
{
    GLScene scene;
    if (!scene.Ready())
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    GLLoader loader(*scene.adapter, scene.texture.Get(), scene.buffer.Get());
    for (auto _ : state)
    {
        // The destination is given in gelms here, and FlushGChunks turns it into bytes. Piece i
        // starts where piece i - 1 ends, so together they cover the whole buffer.
        for (uint32_t i = 0; i < kPieces; ++i)
            loader.PushGChunk(0, int32_t(i * 1024), 1024, scene.gelms.data() + size_t(i) * 1024);
        loader.FlushGChunks();
        scene.adapter->Flush(true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPieces * 1024 * 8);
}
BENCHMARK(BM_LoaderGChunksGL);

void BM_BareWriteBufferGL(benchmark::State& state)
{
    GLScene scene;
    if (!scene.Ready())
    {
        state.SkipWithError("no OpenGL adapter");
        return;
    }
    for (auto _ : state)
    {
        // The same eight ranges as the loader's pieces, with the offsets already in bytes: piece 3
        // starts at 24576.
        for (uint32_t i = 0; i < kPieces; ++i)
            scene.adapter->WriteBuffer(scene.buffer.Get(), uint64_t(i) * 1024 * 8, scene.gelms.data() + size_t(i) * 1024,
                                       1024 * 8, 0);
        scene.adapter->Flush(true);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPieces * 1024 * 8);
}
BENCHMARK(BM_BareWriteBufferGL);
} // namespace
