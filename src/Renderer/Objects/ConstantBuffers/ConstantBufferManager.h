#pragma once

// Places for uniform blocks in large adapter constant buffers, per update
// frequency. The adapter asks, block by block and through the shader constant
// provider, where to write a block's bytes; GetBuffer answers with a buffer
// and an offset, or sets `found` when a block of that id was already handed
// out in the current period, so the adapter keeps what it wrote then.
//
// Pools: 8 frame slots x 4 frequencies (Once, Frame, ObjectFrame,
// ObjectDraw), debug names "Constant Buffer - <name> frequency", usages
// Static, Stream, Stream, Dynamic. Blocks are cut at the adapter's
// uniformBufferAlignment from buffers of at least 131,072 bytes; a block that
// does not fit retires the current buffer for a new one of twice the larger
// of the old capacity and the block (never below the minimum); retired
// buffers stay valid until the pool's next reset. Capacity never shrinks.
//
// Modes, chosen per request from the adapter's settings byte
// asyncBufferTransfers:
// - ring: a new frame key (frame number, view index) advances a ring of 8
//   slots, resets that slot's Frame and ObjectFrame pools, waits for the
//   adapter fence stored when the slot was last entered and stores the
//   current one. ObjectDraw blocks come from the ObjectFrame pool; only Once
//   and Frame blocks are looked up for reuse; Once pools are never reset.
// - direct: slot 0 only; a new frame key resets Frame, ObjectFrame and
//   ObjectDraw, a new object key ObjectFrame and ObjectDraw, a new draw key
//   ObjectDraw; Once, Frame and ObjectFrame blocks are looked up for reuse.
//
// Failures: "Failed to create constant buffer named {}" (twice: by the
// buffer and by the pool), then "Failed to allocate constant block", and
// null with `found` clear; the pool is left as it was. A failing fence wait
// logs "frame {} should be finished" and the slot is used anyway.
//
// While statistics are attached, every block handed out adds 1 to
// cbufferAllocations and its size to cbufferBytesAllocated.
//
// Main dispatcher thread only; no locks: the ring and the fences keep the
// GPU's reads safe.

#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"
#include "Renderer/Objects/ConstantBuffers/ConstantBuffer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Renderer;

class ConstantBufferManager
{
public:
    static constexpr size_t kSlotCount = 8;
    static constexpr size_t kFrequencyCount = 4;
    static constexpr uint64_t kMinimumCapacity = 131072;

    struct BlockRecord
    {
        uint64_t offset = 0;
        ConstantBuffer* buffer = nullptr;
        int32_t blockId = 0;
    };

    struct BlockPool
    {
        uint64_t capacity = 0;
        uint64_t minimumCapacity = kMinimumCapacity;
        uint64_t used = 0;
        std::unique_ptr<ConstantBuffer> current;
        std::vector<std::unique_ptr<ConstantBuffer>> retired;
        Renderer* renderer = nullptr;
        graphics::ResourceUsage usage = graphics::ResourceUsage::Static;
        std::string debugName;
    };

    explicit ConstantBufferManager(Renderer& renderer);
    virtual ~ConstantBufferManager();
    ConstantBufferManager(const ConstantBufferManager&) = delete;
    ConstantBufferManager& operator=(const ConstantBufferManager&) = delete;

    graphics::IBuffer* GetBuffer(bool& found, uint32_t& offset, uint32_t drawKey, uint64_t objectKey,
                                 uint64_t frameNumber, uint64_t viewIndex, int32_t blockId, uint32_t size,
                                 graphics::GfxUpdateFrequency frequency);

    const BlockPool& GetPool(size_t slot, size_t pool) const { return pools[slot][pool]; }
    uint64_t GetFence(size_t slot) const { return fences[slot]; }
    uint64_t GetRingCounter() const { return ringCounter; }
    uint64_t GetAlignment() const { return alignment; }

    graphics::FrameStatistics* statistics = nullptr;

protected:
    // Blocks until the GPU finished the frame of the fence; false when the
    // adapter reports a failure.
    virtual bool WaitForBuffer(uint64_t fence);

private:
    void ResetPool(size_t slot, size_t pool);
    // BufferResourcePolicy::CreateResource: a buffer for at least `size`.
    bool CreateResource(BlockPool& pool, uint64_t size);

    Renderer* renderer;
    std::array<std::array<std::vector<BlockRecord>, kFrequencyCount>, kSlotCount> records;
    std::array<std::array<BlockPool, kFrequencyCount>, kSlotCount> pools;
    std::array<uint64_t, kSlotCount> fences{};
    uint64_t alignment = 1;
    uint64_t lastFrameNumber = ~uint64_t{0};
    uint64_t lastViewIndex = ~uint64_t{0};
    uint64_t lastObjectKey = ~uint64_t{0};
    uint32_t lastDrawKey = ~uint32_t{0};
    uint64_t ringCounter = 0;
};
} // namespace ke::renderer
