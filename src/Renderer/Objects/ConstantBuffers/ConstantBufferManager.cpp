/*
 * Hands out space for uniform blocks by moving an offset through per-slot, per-frequency pools.
 * GetBuffer first brings the ring or the direct-mode keys up to date, which may reset pools, then
 * searches the chosen pool's records for the block id where reuse applies, and otherwise cuts a
 * new range, growing the pool through CreateResource when needed. New ranges are recorded so that
 * later requests can find them; records and pools are therefore reset together.
 */
#include "Renderer/Objects/ConstantBuffers/ConstantBufferManager.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Renderer.h"

#include <algorithm>

namespace ke::renderer
{
namespace
{
using graphics::GfxUpdateFrequency;
using graphics::ResourceUsage;

// These index records, pools and kPoolKinds, and GetBuffer casts GfxUpdateFrequency straight to
// them, so their order must match the enum; the clamps with std::min also rely on it.
constexpr size_t kOnce = 0;
constexpr size_t kFrame = 1;
constexpr size_t kObjectFrame = 2;
constexpr size_t kObjectDraw = 3;

struct PoolKind
{
    const char* name;
    ResourceUsage usage;
};

constexpr PoolKind kPoolKinds[ConstantBufferManager::kFrequencyCount] = {
    {"Constant Buffer - Once frequency", ResourceUsage::Static},
    {"Constant Buffer - Frame frequency", ResourceUsage::Stream},
    {"Constant Buffer - ObjectFrame frequency", ResourceUsage::Stream},
    {"Constant Buffer - ObjectDraw frequency", ResourceUsage::Dynamic},
};
} // namespace

ConstantBufferManager::ConstantBufferManager(Renderer& owner) : renderer(&owner)
{
    for (auto& slot : pools)
        for (size_t f = 0; f < kFrequencyCount; ++f)
        {
            slot[f].renderer = renderer;
            slot[f].usage = kPoolKinds[f].usage;
            slot[f].debugName = kPoolKinds[f].name;
        }
    const int32_t required = renderer->adapter->GetCaps().uniformBufferAlignment;
    // At least 1, because GetBuffer divides by it when rounding offsets.
    alignment = required > 1 ? static_cast<uint64_t>(required) : 1;
    fences.fill(renderer->adapter->GetFrameNumber());
}

ConstantBufferManager::~ConstantBufferManager()
{
    for (size_t slot = 0; slot < kSlotCount; ++slot)
        for (size_t pool = 0; pool < kFrequencyCount; ++pool)
            ResetPool(slot, pool);
}

// Records go together with the retired buffers because they hold raw pointers to them. The current
// buffer and the capacity stay, so the next block starts at offset 0 without a new allocation if
// it fits.
void ConstantBufferManager::ResetPool(size_t slot, size_t pool)
{
    records[slot][pool].clear();
    pools[slot][pool].retired.clear();
    pools[slot][pool].used = 0;
}

bool ConstantBufferManager::WaitForBuffer(uint64_t fence)
{
    return renderer->adapter->WaitForFrameRenderingIsComplete(fence, ~uint64_t{0});
}

bool ConstantBufferManager::CreateResource(BlockPool& pool, uint64_t size)
{
    // For example, a first block of 256 bytes gives max(2 x 256, 131,072) = 131,072, and the next
    // growth for a small block gives 262,144.
    const uint64_t capacity = std::max(2 * std::max(pool.capacity, size), pool.minimumCapacity);
    std::unique_ptr<ConstantBuffer> made = ConstantBuffer::Create(*renderer, capacity, pool.usage, pool.debugName);
    if (!made)
    {
        KE_LOG_ERROR("Failed to create constant buffer named {}", pool.debugName);
        return false;
    }
    if (pool.current)
        pool.retired.push_back(std::move(pool.current));
    pool.current = std::move(made);
    pool.capacity = capacity;
    return true;
}

graphics::IBuffer* ConstantBufferManager::GetBuffer(bool& found, uint32_t& offset, uint32_t drawKey,
                                                    uint64_t objectKey, uint64_t frameNumber, uint64_t viewIndex,
                                                    int32_t blockId, uint32_t size, GfxUpdateFrequency frequency)
{
    found = false;
    offset = 0;
    const graphics::AdapterSettings* settings = renderer->adapter->GetSettings();
    const bool ring = settings != nullptr && settings->asyncBufferTransfers != 0;
    // The stored keys start at the largest 64-bit value, so a first request with any other frame
    // number or view index counts as new.
    const bool newFrame = frameNumber != lastFrameNumber || viewIndex != lastViewIndex;
    const size_t frequencyIndex = std::min<size_t>(static_cast<size_t>(frequency), kObjectDraw);

    size_t slot = 0;
    size_t poolIndex = frequencyIndex;
    bool lookedUp = false;
    if (ring)
    {
        poolIndex = std::min(frequencyIndex, kObjectFrame);
        // The ObjectFrame pool also serves ObjectDraw blocks here and is not reset between
        // objects, so a matching id could belong to another object; hence no lookup.
        lookedUp = poolIndex == kOnce || poolIndex == kFrame;
        if (newFrame)
        {
            ++ringCounter;
            const size_t entered = ringCounter % kSlotCount;
            ResetPool(entered, kFrame);
            ResetPool(entered, kObjectFrame);
            lastFrameNumber = frameNumber;
            lastViewIndex = viewIndex;
            if (!WaitForBuffer(fences[entered]))
                KE_LOG_ERROR("frame {} should be finished", fences[entered]);
            // Replaced only after the wait, which needs the value from the slot's previous entry.
            fences[entered] = renderer->adapter->GetFrameNumber();
        }
        slot = ringCounter % kSlotCount;
    }
    else
    {
        lookedUp = poolIndex != kObjectDraw;
        if (newFrame)
        {
            ResetPool(0, kFrame);
            ResetPool(0, kObjectFrame);
            ResetPool(0, kObjectDraw);
            lastFrameNumber = frameNumber;
            lastViewIndex = viewIndex;
        }
        if (objectKey != lastObjectKey)
        {
            ResetPool(0, kObjectFrame);
            ResetPool(0, kObjectDraw);
            lastObjectKey = objectKey;
        }
        if (drawKey != lastDrawKey)
        {
            ResetPool(0, kObjectDraw);
            lastDrawKey = drawKey;
        }
    }

    std::vector<BlockRecord>& list = records[slot][poolIndex];
    if (lookedUp)
        for (const BlockRecord& record : list)
            if (record.blockId == blockId)
            {
                found = true;
                return nullptr;
            }

    BlockPool& pool = pools[slot][poolIndex];
    // Rounds up to the alignment: with 300 bytes used and an alignment of 256 the block starts at
    // 512, and 100 bytes then end at 612.
    uint64_t start = (pool.used + alignment - 1) / alignment * alignment;
    uint64_t end = start + size;
    if (end > pool.capacity)
    {
        if (!CreateResource(pool, size))
        {
            KE_LOG_ERROR("Failed to allocate constant block");
            return nullptr;
        }
        start = 0;
        end = size;
    }
    pool.used = end;
    // A zero-size block in a pool without a buffer passes the capacity test, since 0 > 0 is false,
    // and ends here.
    if (!pool.current)
    {
        KE_LOG_ERROR("Failed to allocate constant block");
        return nullptr;
    }
    list.push_back({start, pool.current.get(), blockId});
    offset = static_cast<uint32_t>(start);
    if (statistics)
    {
        ++statistics->cbufferAllocations;
        statistics->cbufferBytesAllocated += size;
    }
    return pool.current->GetBuffer();
}
} // namespace ke::renderer
