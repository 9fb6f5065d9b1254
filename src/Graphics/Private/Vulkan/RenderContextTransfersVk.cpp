// The render context's transfers: buffer writes, copies and reads, texture
// uploads and read-backs through the ring heaps, blits, clears and mip-map
// generation.

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"
#include "Graphics/Private/Vulkan/TexelCopyVk.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace ke::graphics
{
namespace
{
// Moves bytes between host memory, buffers and images by recording Vulkan transfer commands. The
// staged writes and reads check their arguments, take room in a ring heap, transition the resource
// and then record the copy; a blocking read goes on to flush, wait, invalidate and unpack, while
// the asynchronous one leaves the unpacking to a deferred callback. Texture copies pass through
// one planning path: RegionOf turns the caller's region into texels and layers, PlanStagingCopies
// lays out each mip in the heap and RecordRuns groups the copies into commands. Blits and mip-map
// generation stay on the device and use no staging memory. The wait semaphores are shared by the
// blocking reads, which hand them to the flush and clear them once it succeeds.
constexpr auto kCopyDest = GfxResourceState::CopyDest;
constexpr auto kCopySource = GfxResourceState::CopySource;

// Works for multiples that are no power of two, which the pitches of 12-byte texels need:
// RoundUp(1200, 768) is 1967 / 768 * 768 = 1536. A multiple of 0 or 1 returns the value as it is,
// so there is no division by zero.
uint64_t RoundUp(uint64_t value, uint64_t multiple)
{
    return multiple <= 1 ? value : (value + multiple - 1) / multiple * multiple;
}

// Whether size bytes from offset lie inside a resource of total bytes; a sum
// past 2^64 that wraps around is no range inside it.
bool Inside(uint64_t offset, uint64_t size, uint64_t total)
{
    // The subtraction is reached only when size <= total, so it cannot wrap. With total 16 and
    // size 8, offset 8 passes and offset 9 fails. An empty range at offset == total counts as
    // inside.
    return size <= total && offset <= total - size;
}

// Tells ClearRenderTarget which clear command an attachment needs. It compares the whole value, so
// it expects the bit of one attachment and not a mask of several.
bool IsDepthSlot(uint64_t bit)
{
    return bit == Bits(RTAttachmentFlags::Depth) || bit == Bits(RTAttachmentFlags::DepthAndStencil);
}

// The texel box and the layers of a region at the operation's first level.
struct Extent3
{
    // Half-open ranges: x1, y1 and z1 are one past the last texel. The coordinates count texels of
    // the first level, and later levels shift them right.
    uint32_t x0, x1, y0, y1, z0, z1;
    // For array and cube textures these come from the region's z range, or its y range for 1D
    // arrays. A count of 0 is read as 1 by the users of this struct.
    uint32_t baseLayer, layerCount;
};

// Normalises a region whose axes mean different things for different texture types. Without a
// region the result covers the whole of level firstMip: a 256 x 128 array of 6 layers at firstMip
// 1 gives x 0..128, y 0..64, base layer 0 and 6 layers. Ranges are not checked here; RegionRefusal
// and the blit's own test do that.
Extent3 RegionOf(const TextureDesc& d, const TextureRegion* region, uint32_t firstMip)
{
    const uint32_t w = std::max(1u, d.width >> firstMip);
    const uint32_t h = std::max(1u, d.height >> firstMip);
    const uint32_t depth = std::max(1u, d.depth >> firstMip);
    // The last pair holds depth slices for a 3D texture and layers for the others, which is why
    // the switch below sorts it into z or into the layer fields.
    TextureRegion r{0, w, 0, h, 0, d.type == TextureType::Texture3D ? depth : d.layerCount};
    // A 1D array carries its layers in the y pair, so its default region must put them there too.
    if (d.type == TextureType::Texture1DArray)
        r = {0, w, 0, d.layerCount, 0, 1};
    // A region whose three ends are all 0 stands for the whole level, just like a null pointer.
    // One end above 0 is enough for the region to be taken literally.
    if (region && (region->x1 | region->y1 | region->z1) != 0)
        r = *region;
    switch (d.type)
    {
    case TextureType::Texture1D: return {r.x0, r.x1, 0, 1, 0, 1, 0, 1};
    // If y1 is below y0 the unsigned difference wraps to a huge count. The 64-bit layer checks of
    // the callers then refuse it: y 2..1 gives base 2 plus 4294967295 layers, far past any real
    // layer count.
    case TextureType::Texture1DArray: return {r.x0, r.x1, 0, 1, 0, 1, r.y0, r.y1 - r.y0};
    case TextureType::Texture3D: return {r.x0, r.x1, r.y0, r.y1, r.z0, r.z1, 0, 1};
    case TextureType::Texture2DArray:
    case TextureType::TextureCube:
    case TextureType::TextureCubeArray: return {r.x0, r.x1, r.y0, r.y1, 0, 1, r.z0, r.z1 - r.z0};
    // Plain 2D textures fall through to here: the z pair is ignored and one layer at 0 is used.
    default: return {r.x0, r.x1, r.y0, r.y1, 0, 1, 0, 1};
    }
}

// One mip of a texture copy: the copy record and the staging layout.
struct MipCopy
{
    // Everything except bufferOffset is filled in by PlanMip or StencilMip. The offset is known
    // only after the heap has given out room, so PlanStagingCopies sets it.
    VkBufferImageCopy copy{};
    // Bytes from one row of blocks to the next in staging memory, padding included. The caller's
    // own memory is packed tightly and uses a different pitch.
    uint64_t rowPitch = 0;
    uint64_t slicePitch = 0;
    // Blocks and block rows, not texels: a 64 x 32 level with 4 x 4 blocks has 16 blocks a row and
    // 8 block rows.
    uint32_t blocksPerRow = 0;
    uint32_t blockRows = 0;
    uint32_t slices = 0; // block slices x layers
    // Size of the staging room for this copy: slicePitch * slices, so the padding of the last row
    // is included.
    uint64_t bytes = 0;
};

// One axis of a copy at mip i below the first: the start rounded down to the
// block, the extent rounded up and both kept inside the level.
void AxisRange(uint32_t from, uint32_t to, uint32_t size, uint32_t block, uint32_t i, uint32_t& start,
               uint32_t& extent)
{
    // The clamp to size makes a start past the level leave an extent of 0, which RegionRefusal
    // looks for. With block 4, i 1 and size 32, a range 8..24 starts at 8 >> 1 = 4.
    start = std::min((from >> i) / block * block, size);
    // Small mips would shift to nothing, so at least one texel is kept: a range of 4 texels at i 3
    // gives 4 >> 3 = 0, raised to 1. A reversed range counts as length 0 before that and so also
    // ends up as 1.
    const uint32_t length = std::max(1u, (to > from ? to - from : 0) >> i);
    // Vulkan wants a compressed extent in whole blocks unless it ends at the level's edge. A level
    // 2 texels wide with 4-texel blocks rounds up to 4 and is then cut back to 2, which is allowed
    // because it reaches the edge.
    extent = std::min(static_cast<uint32_t>(RoundUp(length, block)), size - start);
}

// Works out one level's copy without touching the heap or the command list, so RegionRefusal can
// call it just to learn the box. Here i is the distance from firstMip, used to shift the region,
// while firstMip + i is the real level, used for the size of the image.
MipCopy PlanMip(const TextureDesc& d, const Extent3& e, uint32_t firstMip, uint32_t i, uint64_t rowAlignment)
{
    const PixelFormatDescriptor& format = pixelformat::GetPixelFormatDescriptor(d.format);
    const uint32_t bw = std::max<uint32_t>(format.blockWidth, 1);
    const uint32_t bh = std::max<uint32_t>(format.blockHeight, 1);
    // The size of a block as the buffer copy sees it, asked for apart from the TexelBytesPerBlock
    // that sizes the caller's texels. Staging pitches must use this one.
    const uint32_t bpb = detail::CopyBytesPerBlock(d.format);
    const uint32_t level = firstMip + i;
    uint32_t start[3] = {0, 0, 0};
    uint32_t extent[3] = {1, 1, 1};
    AxisRange(e.x0, e.x1, std::max(1u, d.width >> level), bw, i, start[0], extent[0]);
    AxisRange(e.y0, e.y1, std::max(1u, d.height >> level), bh, i, start[1], extent[1]);
    // Depth has no blocks here, hence the 1. For textures that are not 3D the range is 0..1, and
    // it stays one slice at every level.
    AxisRange(e.z0, e.z1, std::max(1u, d.depth >> level), 1, i, start[2], extent[2]);
    MipCopy mip;
    // Rounds up so that a partial block at the edge still gets its full bytes: an extent of 2
    // texels with 4-texel blocks takes one block.
    mip.blocksPerRow = std::max(1u, (extent[0] + bw - 1) / bw);
    mip.blockRows = std::max(1u, (extent[1] + bh - 1) / bh);
    // Vulkan is given the row length in texels, so the pitch must be a whole number of blocks as
    // well as a multiple of the row alignment. For 12-byte blocks and an alignment of 256 the
    // least common multiple is 768: 100 blocks need 1200 bytes and get a pitch of 1536, exactly
    // 128 blocks.
    const uint64_t alignment = std::lcm<uint64_t>(std::max<uint64_t>(rowAlignment, 1), bpb);
    mip.rowPitch = RoundUp(static_cast<uint64_t>(bpb) * mip.blocksPerRow, alignment);
    mip.slicePitch = mip.rowPitch * mip.blockRows;
    // Depth slices and layers are multiplied because Vulkan stores both one after another in the
    // buffer. At most one factor exceeds 1, since RegionOf gives 3D textures one layer and the
    // others one slice.
    mip.slices = std::max(1u, extent[2]) * std::max(1u, e.layerCount);
    mip.bytes = mip.slicePitch * mip.slices;
    VkImageAspectFlags aspect = GetImageAspect(d.format);
    if (aspect & VK_IMAGE_ASPECT_DEPTH_BIT)
        aspect = VK_IMAGE_ASPECT_DEPTH_BIT; // buffer copies address one aspect
    // Converts the pitch from bytes to texels. With 8-byte blocks of 4 texels, a pitch of 256 is
    // 32 blocks, or 128 texels.
    mip.copy.bufferRowLength = static_cast<uint32_t>(mip.rowPitch / bpb * bw);
    // Zero tells Vulkan that the slices are packed by the height of imageExtent. That matches
    // slicePitch, which adds no rows between slices.
    mip.copy.bufferImageHeight = 0;
    mip.copy.imageSubresource = {aspect, level, e.baseLayer, std::max(1u, e.layerCount)};
    mip.copy.imageOffset = {static_cast<int32_t>(start[0]), static_cast<int32_t>(start[1]),
                            static_cast<int32_t>(start[2])};
    mip.copy.imageExtent = {extent[0], extent[1], std::max(1u, extent[2])};
    return mip;
}

// The stencil aspect's copy of a mip whose aspects are copied apart, beside
// the copy of its depth: one byte a texel.
MipCopy StencilMip(const MipCopy& depth, uint64_t rowAlignment)
{
    // Takes over the box, layers and block counts of the depth copy. The buffer offset copied
    // along with them still points at the depth's room, so the caller must replace it.
    MipCopy mip = depth;
    mip.rowPitch = RoundUp(mip.blocksPerRow, std::max<uint64_t>(rowAlignment, 1));
    mip.slicePitch = mip.rowPitch * mip.blockRows;
    mip.bytes = mip.slicePitch * mip.slices;
    // At one byte a texel, the pitch in bytes is also the row length in texels.
    mip.copy.bufferRowLength = static_cast<uint32_t>(mip.rowPitch);
    mip.copy.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    return mip;
}

// Alignment for the start of each staging copy. It takes the least common multiple and not the
// maximum, because the offset must be divisible by every one of the values: an optimal alignment
// of 64 and 12-byte texels give 192, where 64 alone would not be a multiple of 12. The factor 4
// meets Vulkan's rule for the buffer offsets of depth and stencil copies.
uint64_t StagingAlignment(const kevk::Device& device, PixelFormat format)
{
    const uint64_t optimal =
        std::max<uint64_t>(device.physicalDevice->properties.limits.optimalBufferCopyOffsetAlignment, 1);
    return std::lcm(std::lcm(optimal, static_cast<uint64_t>(detail::TexelBytesPerBlock(format))), uint64_t{4});
}

// The staging copies of mips firstMip .. firstMip + mipCount - 1 of the
// region, each with its room in the heap and its buffer offset: one copy a
// mip, or for the formats copied apart the depth and then the stencil of
// each. The copies a mip has; 0 when the heap is out of room.
uint32_t PlanStagingCopies(const kevk::Device& device, kevk::RingBufferAllocator& heap, const TextureDesc& d,
                           const Extent3& extent, uint32_t firstMip, uint32_t mipCount, std::vector<MipCopy>& mips,
                           std::vector<kevk::RingBufferAllocation>& allocations)
{
    const uint64_t rowAlignment = device.physicalDevice->properties.limits.optimalBufferCopyRowPitchAlignment;
    const bool split = detail::CopiesDepthAndStencilApart(d.format);
    const uint32_t copiesPerMip = split ? 2 : 1;
    // Odd entries of a split format are the stencil of the depth pushed just before. For 3 mips
    // there are 6 entries, and mip 2 has its depth at index 4 and its stencil at 5. The callers
    // find a mip at i * copiesPerMip, so this order must hold.
    for (uint32_t i = 0; i < mipCount * copiesPerMip; ++i)
    {
        mips.push_back(split && i % 2 == 1 ? StencilMip(mips.back(), rowAlignment)
                                           : PlanMip(d, extent, firstMip, i / copiesPerMip, rowAlignment));
        allocations.push_back(heap.Allocate(mips.back().bytes, StagingAlignment(device, d.format)));
        // The vectors are left partly filled here, with an invalid allocation at the end. A caller
        // that gets 0 must not use them.
        if (!allocations.back().IsValid())
            return 0;
        mips.back().copy.bufferOffset = allocations.back().offset;
    }
    // With mipCount 0 the loop adds nothing, yet the result is still 1 or 2, so an empty request
    // is not mistaken for a full heap.
    return copiesPerMip;
}

// Vulkan makes no copy of an empty box nor of layers past the image's last.
// The error for a region that asks for one; empty when every level of the
// copy holds texels of it.
std::string RegionRefusal(const TextureDesc& d, const Extent3& extent, uint32_t firstMip, uint32_t mipCount)
{
    // Adds in 64 bits so that a wrapped layer count cannot slip through. Base layer 4 with 3
    // layers in a texture of 6 gives 7 > 6 and is refused.
    if (mipCount && uint64_t{extent.baseLayer} + std::max(1u, extent.layerCount) > std::max(1u, d.layerCount))
        return "the region's layers run past the texture's last";
    for (uint32_t i = 0; i < mipCount; ++i)
    {
        // Only the box is used, so a row alignment of 1 will do. A box gets a zero side when its
        // start lies at or past the edge of the level: x 64..80 in a level 64 wide starts at 64
        // and leaves 0 texels.
        const VkExtent3D box = PlanMip(d, extent, firstMip, i, 1).copy.imageExtent;
        if (box.width == 0 || box.height == 0 || box.depth == 0)
            return fmt::format("the region holds no texel of mip level {}", firstMip + i);
    }
    return {};
}

// Copies of consecutive mips that share a heap buffer go as one command.
template <typename Record>
void RecordRuns(const std::vector<kevk::RingBufferAllocation>& allocations, const std::vector<MipCopy>& mips,
                Record record)
{
    size_t first = 0;
    std::vector<VkBufferImageCopy> regions;
    // Runs one step past the end so that the last run is recorded as well. The size test comes
    // first in the condition, which keeps allocations[i] from being read at that step. Heap
    // buffers A, A, B lead to two calls: two regions for A, then one for B.
    for (size_t i = 0; i <= mips.size(); ++i)
    {
        if (i == mips.size() || allocations[i].buffer != allocations[first].buffer)
        {
            // Only an empty list of mips gets here without regions. It then records nothing, as
            // Vulkan requires at least one region per copy.
            if (!regions.empty())
                record(allocations[first].buffer, regions);
            regions.clear();
            first = i;
        }
        if (i < mips.size())
            regions.push_back(mips[i].copy);
    }
}
} // namespace

// A waited flush leaves no submission pending unless its wait failed (a
// lost device): then what a read-back copied never arrived.
bool RenderContextVk::FinishedAll() const
{
    // Must be asked after a flush that waits; before that, work still in flight would look like a
    // failure.
    return m_vk->GetExecutionQueue()->GetPendingCount() == 0;
}

// Copies the caller's bytes into the upload heap at once and records a copy from there, so data
// may be freed as soon as this returns. The unnamed parameter has no effect.
bool RenderContextVk::WriteBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, const void* data, uint32_t,
                                  GfxResourceStateTransitionMode mode)
{
    if (!buffer || !data || !Inside(offset, size, buffer->GetSize()))
        return kelogerr("[Vulkan] WriteBuffer: no buffer, no data or a range past the buffer's end");
    // Vulkan allows no copy of zero bytes. This return comes before the transition, so an empty
    // write leaves the buffer's state alone.
    if (size == 0)
        return true;
    const kevk::RingBufferAllocation staging = m_uploadHeap->Allocate(size, 4);
    if (!staging.IsValid())
        return kelogerr("[Vulkan] Failed to allocate scratch memory for buffer upload.");
    std::memcpy(staging.pointer, data, size);
    auto& target = *static_cast<BufferVk*>(buffer);
    if (!TransitionOrVerifyBufferState(target, mode, kCopyDest,
                                       "RenderContextVk::WriteBuffer: buffer transition before copy"))
        return kelogerr("[Vulkan] Failed to transition buffer state to CopyDest state");
    // Transfer copies may not be recorded inside a render pass, so the list is asked for through
    // the call that provides one outside of it.
    CommandListOutsideRenderPass().CopyBuffer(staging.buffer, staging.offset, target.GetVkBuffer(), offset, size);
    return true;
}

// Records a copy on the device between two buffers, with no staging. Both transitions happen even
// when size is 0; only the copy itself is skipped.
bool RenderContextVk::CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination,
                                 uint64_t destinationOffset, uint64_t size, GfxResourceStateTransitionMode mode)
{
    if (!source || !destination || !Inside(sourceOffset, size, source->GetSize()) ||
        !Inside(destinationOffset, size, destination->GetSize()))
        return kelogerr("[Vulkan] CopyBuffer: no buffer or a range past a buffer's end");
    // Vulkan copies no part of a buffer onto itself.
    if (source == destination && size && sourceOffset < destinationOffset + size &&
        destinationOffset < sourceOffset + size)
        return kelogerr("[Vulkan] CopyBuffer: the source and destination ranges overlap");
    auto& from = *static_cast<BufferVk*>(source);
    auto& to = *static_cast<BufferVk*>(destination);
    if (!TransitionOrVerifyBufferState(from, mode, kCopySource,
                                       "RenderContextVk::CopyBuffer: buffer transition before copy"))
        return kelogerr("[Vulkan] Failed to transition source buffer state to CopySource state");
    if (!TransitionOrVerifyBufferState(to, mode, kCopyDest, "RenderContextVk::CopyBuffer: buffer transition before copy"))
        return kelogerr("[Vulkan] Failed to transition destination buffer state to CopyDest state");
    // Vulkan makes no copy of no bytes.
    if (size)
        CommandListOutsideRenderPass().CopyBuffer(from.GetVkBuffer(), sourceOffset, to.GetVkBuffer(),
                                                  destinationOffset, size);
    return true;
}

// Blocks until the device has finished. The order matters: record the copy, flush and wait,
// invalidate the staging memory, and only then copy to dst. As the flush submits the recorded
// work, calling this often splits the frame into many submissions.
bool RenderContextVk::ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                                 GfxResourceStateTransitionMode mode)
{
    if (!buffer || !dst || !Inside(offset, size, buffer->GetSize()))
        return kelogerr("[Vulkan] ReadBuffer: no buffer, no destination or a range past the buffer's end");
    // At least 4 bytes are requested so that a read of 0 bytes still gets a valid allocation and
    // goes on through the flush.
    const kevk::RingBufferAllocation staging = m_downloadHeap->Allocate(std::max<uint64_t>(size, 4), 4);
    if (!staging.IsValid())
        return kelogerr("[Vulkan] Failed to allocate scratch memory for buffer download.");
    auto& source = *static_cast<BufferVk*>(buffer);
    if (!TransitionOrVerifyBufferState(source, mode, kCopySource,
                                       "RenderContextVk::ReadBuffer: buffer transition before copy"))
        return kelogerr("[Vulkan] Failed to transition buffer state to CopySource state");
    if (size)
        CommandListOutsideRenderPass().CopyBuffer(source.GetVkBuffer(), offset, staging.buffer, staging.offset, size);
    // Submits with the semaphores collected so far and signals none; the final true makes it wait
    // for completion.
    if (!Flush(static_cast<uint32_t>(m_waitSemaphores.size()), m_waitSemaphores.data(), m_waitStages.data(), 0,
               nullptr, true))
        return kelogerr("ReadBuffer: Failed to flush command queue");
    // The submission has consumed these waits. Left in place, they would make the next submission
    // wait on semaphores that nothing signals again. A failed flush returns earlier and keeps
    // them.
    m_waitSemaphores.clear();
    m_waitStages.clear();
    // The flush can succeed although its wait failed, so success alone does not prove that the
    // staging memory holds the data.
    if (!FinishedAll())
        return kelogerr("ReadBuffer: the device did not finish the copy");
    // Host caches may hold stale bytes if the memory is not coherent, so the range is invalidated
    // before the host reads it.
    const VkResult result = m_downloadHeap->Invalidate(staging);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("ReadBuffer: Failed invalidate scratch memory: {}", kevk::VkResultToString(result));
        return false;
    }
    std::memcpy(dst, staging.pointer, size);
    return true;
}

// Records the copy and returns without flushing or waiting. The bytes reach dst later, in a
// callback on the deferred release queue, so dst must stay valid until that has run. The result is
// the command list number the callback is filed under; 0 reports an error.
uint64_t RenderContextVk::ReadBufferAsync(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst,
                                          GfxResourceStateTransitionMode mode)
{
    if (!buffer || !dst || !Inside(offset, size, buffer->GetSize()))
    {
        KE_LOG_ERROR("[Vulkan] ReadBufferAsync: no buffer, no destination or a range past the buffer's end");
        return 0;
    }
    const kevk::RingBufferAllocation staging = m_downloadHeap->Allocate(std::max<uint64_t>(size, 4), 4);
    if (!staging.IsValid())
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate scratch memory for buffer download.");
        return 0;
    }
    auto& source = *static_cast<BufferVk*>(buffer);
    if (!TransitionOrVerifyBufferState(source, mode, kCopySource,
                                       "RenderContextVk::ReadBuffer: buffer transition before copy"))
    {
        KE_LOG_ERROR("[Vulkan] Failed to transition buffer state to CopySource state");
        return 0;
    }
    if (size)
        CommandListOutsideRenderPass().CopyBuffer(source.GetVkBuffer(), offset, staging.buffer, staging.offset, size);
    const uint64_t handle = m_vk->GetCommandListRegistry().GetNextNumber();
    // The heap, the allocation and the size are captured by value, as the locals are gone when
    // this runs. A failed invalidate only warns here: no caller is left to receive an error, and
    // the bytes are still copied.
    m_vk->GetDeferredReleaseQueue().Push(handle, [vk = m_vk, heap = m_downloadHeap, staging, dst, size] {
        // At teardown a pending read is cancelled: its destination may be gone.
        if (vk->IsTearingDown())
            return;
        const VkResult result = heap->Invalidate(staging);
        if (result != VK_SUCCESS)
            KE_LOG_WARN("ReadBufferAsync: Failed invalidate scratch memory: {}. {} may contain incorrect data",
                        kevk::VkResultToString(result), dst);
        std::memcpy(dst, staging.pointer, size);
    });
    return handle;
}

// Converts the caller's texels into staging memory and records the copy to the image. The source
// is packed tightly, without row padding: all slices or layers of the first mip, then those of the
// next. A 64 x 32 region of 4-byte texels with 2 mips is 8192 bytes followed by 32 * 16 * 4 =
// 2048. The region is given in texels of firstMip. With mipCount 0 nothing but the transition
// happens, and data may be null.
bool RenderContextVk::WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip,
                                   uint32_t mipCount, PixelFormat sourceFormat, const void* data,
                                   GfxResourceStateTransitionMode mode)
{
    if (!texture || (!data && mipCount))
        return kelogerr("[Vulkan] WriteTexture: no texture or no data");
    auto& target = *static_cast<TextureVk*>(texture);
    const TextureDesc& d = *target.GetDesc();
    const PixelFormat from = sourceFormat == PixelFormat::Unknown ? d.format : sourceFormat;
    // The 64-bit sum keeps a huge firstMip from wrapping round to a small number and passing.
    if (uint64_t{firstMip} + mipCount > d.mipCount)
        return kelogerr("[Vulkan] WriteTexture: mip levels past the texture's last");
    // Checked before anything is recorded, so a refused upload leaves no trace.
    if (mipCount && !detail::CanConvertTexels(from, d.format))
    {
        KE_LOG_ERROR("[Vulkan] Failed to copy/convert input data to staging buffer ({} to {})",
                     pixelformat::GetName(from), pixelformat::GetName(d.format));
        return false;
    }
    const Extent3 extent = RegionOf(d, region, firstMip);
    if (const std::string refusal = RegionRefusal(d, extent, firstMip, mipCount); !refusal.empty())
        return kelogerr("[Vulkan] WriteTexture: " + refusal);
    std::vector<MipCopy> mips;
    std::vector<kevk::RingBufferAllocation> allocations;
    // Room for all mips is taken before the transition, so running out of heap leaves the
    // texture's state unchanged and no copy recorded.
    const uint32_t copiesPerMip = PlanStagingCopies(m_vk->GetDevice(), *m_uploadHeap.Get(), d, extent, firstMip,
                                                    mipCount, mips, allocations);
    if (copiesPerMip == 0)
        return kelogerr("[Vulkan] Failed to allocate scratch memory for texture upload.");
    const bool split = copiesPerMip == 2;
    if (!TransitionOrVerifyTextureState(
            target, mode, kCopyDest,
            "RenderContextVk::WriteTexture: texture layout transition to VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL before "
            "copy"))
        return kelogerr("[Vulkan] Failed to transition texture state to CopyDest state");
    const auto* source = static_cast<const uint8_t*>(data);
    const uint32_t sourceBytes = detail::TexelBytesPerBlock(from);
    for (uint32_t i = 0; i < mipCount; ++i)
    {
        const size_t at = static_cast<size_t>(i) * copiesPerMip;
        const MipCopy& mip = mips[at];
        // The caller's row has no padding, unlike mip.rowPitch. Both count the same blocks, but
        // each in the block size of its own format.
        const size_t sourceRow = static_cast<size_t>(sourceBytes) * mip.blocksPerRow;
        const size_t sourceSlice = sourceRow * mip.blockRows;
        // Depth and stencil go to two separate allocations. All slices are passed as one long run
        // of rows, which works because neither plane has a gap between slices.
        if (split)
            detail::SplitDepthStencil(d.format, allocations[at].pointer, mip.rowPitch, allocations[at + 1].pointer,
                                      mips[at + 1].rowPitch, source, sourceRow, mip.blocksPerRow,
                                      static_cast<size_t>(mip.blockRows) * mip.slices);
        else
            detail::ConvertTexels(allocations[at].pointer, d.format, mip.rowPitch, mip.slicePitch, source, from,
                                  sourceRow, sourceSlice, mip.blocksPerRow, mip.blockRows, mip.slices);
        // Moves on by the packed size of this mip. Split formats also advance once per mip, since
        // the source holds both aspects together.
        source += sourceSlice * mip.slices;
    }
    // Mips may land in different heap buffers, and a Vulkan copy names just one, so each run gets
    // its own command.
    RecordRuns(allocations, mips, [&](VkBuffer buffer, const std::vector<VkBufferImageCopy>& regions) {
        CommandListOutsideRenderPass().CopyBufferToTexture(buffer, target, regions.data(),
                                                           static_cast<uint32_t>(regions.size()));
    });
    return true;
}

// The mirror of WriteTexture, but blocking: it records the copies, flushes, waits and then
// converts from staging into dst. The destination is packed like the source of a write, mip after
// mip, and must have room for all of it, as no size is passed to check against.
bool RenderContextVk::ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstMip,
                                  uint32_t mipCount, PixelFormat destinationFormat, void* dst,
                                  GfxResourceStateTransitionMode mode)
{
    if (!texture || (!dst && mipCount))
        return kelogerr("[Vulkan] ReadTexture: no texture or no destination");
    auto& source = *static_cast<TextureVk*>(texture);
    const TextureDesc& d = *source.GetDesc();
    const PixelFormat to = destinationFormat == PixelFormat::Unknown ? d.format : destinationFormat;
    if (uint64_t{firstMip} + mipCount > d.mipCount)
        return kelogerr("[Vulkan] ReadTexture: mip levels past the texture's last");
    if (mipCount && !detail::CanConvertTexels(d.format, to))
    {
        KE_LOG_ERROR("[Vulkan] Failed to copy/convert texture data from staging buffer to output buffer ({} to {})",
                     pixelformat::GetName(d.format), pixelformat::GetName(to));
        return false;
    }
    const Extent3 extent = RegionOf(d, region, firstMip);
    if (const std::string refusal = RegionRefusal(d, extent, firstMip, mipCount); !refusal.empty())
        return kelogerr("[Vulkan] ReadTexture: " + refusal);
    std::vector<MipCopy> mips;
    std::vector<kevk::RingBufferAllocation> allocations;
    const uint32_t copiesPerMip = PlanStagingCopies(m_vk->GetDevice(), *m_downloadHeap.Get(), d, extent, firstMip,
                                                    mipCount, mips, allocations);
    if (copiesPerMip == 0)
        return kelogerr("[Vulkan] Failed to allocate scratch memory for texture download.");
    const bool split = copiesPerMip == 2;
    if (!TransitionOrVerifyTextureState(
            source, mode, kCopySource,
            "RenderContextVk::ReadTexture: texture layout transition to VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL before "
            "copy"))
        return kelogerr("[Vulkan] Failed to transition texture state to CopySource state");
    RecordRuns(allocations, mips, [&](VkBuffer buffer, const std::vector<VkBufferImageCopy>& regions) {
        CommandListOutsideRenderPass().CopyTextureToBuffer(source, buffer, regions.data(),
                                                           static_cast<uint32_t>(regions.size()));
    });
    if (!Flush(static_cast<uint32_t>(m_waitSemaphores.size()), m_waitSemaphores.data(), m_waitStages.data(), 0,
               nullptr, true))
        return kelogerr("ReadTexture: Failed to flush command queue");
    m_waitSemaphores.clear();
    m_waitStages.clear();
    if (!FinishedAll())
        return kelogerr("ReadTexture: the device did not finish the copy");
    // All staging ranges are made visible to the host in one call before the first texel is read.
    const VkResult result =
        m_downloadHeap->ProcessAllocations(allocations.data(), static_cast<uint32_t>(allocations.size()));
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("ReadTexture: Failed invalidate scratch memory: {}", kevk::VkResultToString(result));
        return false;
    }
    auto* out = static_cast<uint8_t*>(dst);
    const uint32_t outBytes = detail::TexelBytesPerBlock(to);
    for (uint32_t i = 0; i < mipCount; ++i)
    {
        const size_t at = static_cast<size_t>(i) * copiesPerMip;
        const MipCopy& mip = mips[at];
        const size_t outRow = static_cast<size_t>(outBytes) * mip.blocksPerRow;
        const size_t outSlice = outRow * mip.blockRows;
        // The depth lies at index at and its stencil at at + 1, the order set by
        // PlanStagingCopies. The two are woven back into single texels.
        if (split)
            detail::JoinDepthStencil(d.format, out, outRow, allocations[at].pointer, mip.rowPitch, allocations[at + 1].pointer,
                                     mips[at + 1].rowPitch, mip.blocksPerRow,
                                     static_cast<size_t>(mip.blockRows) * mip.slices);
        else
            detail::ConvertTexels(out, to, outRow, outSlice, allocations[at].pointer, d.format, mip.rowPitch,
                                  mip.slicePitch, mip.blocksPerRow, mip.blockRows, mip.slices);
        out += outSlice * mip.slices;
    }
    return true;
}

// Records one blit region per mip. The two boxes may differ in size, in which case the device
// scales. Each region is given in texels of its own first mip and shrinks along with the levels.
// All checks come before the transitions, so a refused blit changes no state.
bool RenderContextVk::BlitTexture(ITexture* source, const TextureRegion* sourceRegion, uint32_t sourceMip,
                                  ITexture* destination, const TextureRegion* destinationRegion,
                                  uint32_t destinationMip, uint32_t mipCount, GfxResourceStateTransitionMode mode)
{
    if (!source || !destination)
        return kelogerr("[Vulkan] BlitTexture: no texture");
    auto& from = *static_cast<TextureVk*>(source);
    auto& to = *static_cast<TextureVk*>(destination);
    const TextureDesc& sd = *from.GetDesc();
    const TextureDesc& dd = *to.GetDesc();
    const Extent3 se = RegionOf(sd, sourceRegion, sourceMip);
    const Extent3 de = RegionOf(dd, destinationRegion, destinationMip);
    // Vulkan blits only the levels and layers an image has.
    const auto within = [mipCount](const TextureDesc& desc, const Extent3& e, uint32_t mip) {
        return uint64_t{mip} + mipCount <= desc.mipCount &&
               uint64_t{e.baseLayer} + std::max(1u, e.layerCount) <= std::max(1u, desc.layerCount);
    };
    if (mipCount && !within(sd, se, sourceMip))
        return kelogerr("[Vulkan] Cannot blit textures, because the source's levels or layers run past its last.");
    if (mipCount && !within(dd, de, destinationMip))
        return kelogerr(
            "[Vulkan] Cannot blit textures, because the destination's levels or layers run past its last.");
    // Vulkan blits only from and to formats the device blits, and a depth or
    // stencil texture only to one of its own format.
    const auto features = [this](const TextureVk& texture) {
        const VkFormatProperties properties =
            m_vk->GetDevice().physicalDevice->GetFormatProperties(texture.GetVkFormat());
        // Support differs between optimal and linear tiling, so the set that matches how this
        // texture was created has to be asked.
        return texture.GetDesc()->optimalTiling ? properties.optimalTilingFeatures : properties.linearTilingFeatures;
    };
    const VkFormatFeatureFlags sourceFeatures = features(from);
    if (!(sourceFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT))
        return kelogerr(fmt::format("[Vulkan] Cannot blit textures, because the device blits no texture of format {}.",
                                    pixelformat::GetName(sd.format)));
    if (!(features(to) & VK_FORMAT_FEATURE_BLIT_DST_BIT))
        return kelogerr(fmt::format("[Vulkan] Cannot blit textures, because the device blits into no texture of "
                                    "format {}.",
                                    pixelformat::GetName(dd.format)));
    constexpr VkImageAspectFlags depthOrStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    const bool depth = (GetImageAspect(sd.format) & depthOrStencil) != 0;
    // Testing both sides catches a colour source with a depth destination as well as the reverse.
    if ((depth || (GetImageAspect(dd.format) & depthOrStencil)) && sd.format != dd.format)
        return kelogerr("[Vulkan] Cannot blit textures, because a depth or stencil texture blits only to its own "
                        "format.");
    if (!TransitionOrVerifyTextureState(from, mode, kCopySource, "RenderContextVk::BlitTexture"))
        return kelogerr("[Vulkan] Cannot blit textures, because it was not possible to transition source texture to "
                        "CopySource state.");
    if (!TransitionOrVerifyTextureState(to, mode, kCopyDest, "RenderContextVk::BlitTexture"))
        return kelogerr("[Vulkan] Cannot blit textures, because it was not possible to transition destination "
                        "texture to CopyDest state.");
    // Like AxisRange but without rounding to blocks, and it yields two corners instead of a start
    // and an extent. A range 10..50 at i 1 in a level 32 wide becomes 5..25. A reversed range
    // shrinks to one texel, so it does not mirror the image.
    auto axis = [](uint32_t from, uint32_t to, uint32_t size, uint32_t i, int32_t& a, int32_t& b) {
        const uint32_t start = std::min(from >> i, size);
        const uint32_t length = std::max(1u, (to > from ? to - from : 0) >> i);
        a = static_cast<int32_t>(start);
        b = static_cast<int32_t>(std::min(start + length, size));
    };
    auto corner = [&axis](const TextureDesc& desc, const Extent3& e, uint32_t level, uint32_t i, VkOffset3D& a,
                          VkOffset3D& b) {
        axis(e.x0, e.x1, std::max(1u, desc.width >> level), i, a.x, b.x);
        axis(e.y0, e.y1, std::max(1u, desc.height >> level), i, a.y, b.y);
        axis(e.z0, e.z1, std::max(1u, desc.depth >> level), i, a.z, b.z);
    };
    auto aspectOf = [](PixelFormat format) { return GetImageAspect(format); };
    // The vector is a member, so its storage is reused between calls. Resizing keeps old elements,
    // which is why the loop must set all four fields of each region.
    m_blitRegions.resize(mipCount);
    for (uint32_t i = 0; i < mipCount; ++i)
    {
        VkImageBlit& blit = m_blitRegions[i];
        blit.srcSubresource = {aspectOf(sd.format), sourceMip + i, se.baseLayer, std::max(1u, se.layerCount)};
        blit.dstSubresource = {aspectOf(dd.format), destinationMip + i, de.baseLayer, std::max(1u, de.layerCount)};
        corner(sd, se, sourceMip + i, i, blit.srcOffsets[0], blit.srcOffsets[1]);
        corner(dd, de, destinationMip + i, i, blit.dstOffsets[0], blit.dstOffsets[1]);
    }
    // A format the device cannot filter is blitted texel by texel.
    const bool linear = !depth && (sourceFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT);
    if (mipCount)
        CommandListOutsideRenderPass().BlitTexture(from, to, m_blitRegions.data(), mipCount,
                                                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    return true;
}

// Blits whole mip chains, each level to the same level. It passes the regions on unchanged, so
// they are in texels of level 0.
bool RenderContextVk::BlitTexture(ITexture* source, const TextureRegion* sourceRegion, ITexture* destination,
                                  const TextureRegion* destinationRegion, GfxResourceStateTransitionMode mode)
{
    if (!source || !destination)
        return kelogerr("[Vulkan] BlitTexture: no texture");
    if (source->GetDesc()->mipCount != destination->GetDesc()->mipCount)
        return kelogerr("[Vulkan] Cannot blit textures, because they have different number of mip maps. You have to "
                        "specify mip map parameters for blitting manually.");
    return BlitTexture(source, sourceRegion, 0, destination, destinationRegion, 0, source->GetDesc()->mipCount, mode);
}

// Blits attachment by attachment, across all mips of each one. If one fails, the blits recorded
// for earlier attachments stay in the command list.
bool RenderContextVk::BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                       const Rect* destinationRect, uint64_t attachmentMask,
                                       GfxResourceStateTransitionMode mode)
{
    if (attachmentMask == 0)
    {
        KE_LOG_WARN("[Vulkan] Not blitting, because attachment mask is 0");
        return true;
    }
    RenderTargetVk* from = Resolve(source);
    RenderTargetVk* to = Resolve(destination);
    if (!from || !to)
        return kelogerr("[Vulkan] Cannot blit render targets, because there is no back buffer");
    const RenderTargetDesc& sd = *from->GetDesc();
    const RenderTargetDesc& dd = *to->GetDesc();
    if (std::max(1u, sd.layerCount) != std::max(1u, dd.layerCount))
        return kelogerr("[Vulkan] Cannot blit render targets, because they have a different number of layers");
    if (m_vk->GetDebugLevel() >= 4)
    {
        if (attachmentMask & ~sd.attachments)
            KE_LOG_WARN("[Vulkan] Source render target ({}) does not have all the attachments specified in the blit "
                        "operation ({}). Additional attachment flags will be ignored.",
                        sd.attachments, attachmentMask);
        if (attachmentMask & ~dd.attachments)
            KE_LOG_WARN("[Vulkan] Destination render target ({}) does not have all the attachments specified in the "
                        "blit operation ({}). Additional attachment flags will be ignored.",
                        dd.attachments, attachmentMask);
    }
    // Only attachments that are asked for and present on both sides take part: mask 0111, source
    // 0011 and destination 0110 leave 0010. If nothing is left, the call succeeds without a blit.
    const uint64_t common = attachmentMask & sd.attachments & dd.attachments;
    const uint32_t layers = std::max(1u, sd.layerCount);
    auto regionOf = [layers](const Rect* rect, const RenderTargetDesc& desc) {
        const Rect r = rect ? *rect : Rect{0, 0, static_cast<int32_t>(desc.width), static_cast<int32_t>(desc.height)};
        // Turns origin and size into ends, with the layers in the z pair: a rect at 16, 8 of 64 x
        // 32 becomes x 16..80, y 8..40. As z1 is at least 1, RegionOf does not take an empty rect
        // for the whole level.
        return TextureRegion{static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.x + r.width),
                             static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.y + r.height), 0, layers};
    };
    const TextureRegion sr = regionOf(sourceRect, sd);
    const TextureRegion dr = regionOf(destinationRect, dd);
    // Walks the flags from the lowest bit up to Color3, so a flag above Color3 would not be
    // reached.
    for (uint64_t bit = 1; bit <= Bits(RTAttachmentFlags::Color3); bit <<= 1)
    {
        if (!(common & bit))
            continue;
        ITexture* a = from->GetAttachment(bit);
        ITexture* b = to->GetAttachment(bit);
        bool ok = a && b;
        if (ok && a->GetDesc()->mipCount != b->GetDesc()->mipCount)
        {
            KE_LOG_ERROR("[Vulkan] Cannot blit textures, because they have different number of mip maps. You have to "
                         "specify mip map parameters for blitting manually.");
            ok = false;
        }
        ok = ok && BlitTexture(a, &sr, 0, b, &dr, 0, a->GetDesc()->mipCount, mode);
        if (!ok)
        {
            KE_LOG_ERROR("[Vulkan] Failed to blit source render target into destination render target, because it "
                         "was not possible to blit {} attachment",
                         AttachmentToString(bit));
            return false;
        }
    }
    return true;
}

// Takes one of two routes. If a render pass is active on this very target, the clear happens
// inside it; otherwise each selected attachment is transitioned and cleared with a transfer
// command outside the pass.
bool RenderContextVk::ClearRenderTarget(IRenderTarget* target, uint64_t attachmentMask, const ClearValue* values,
                                        GfxResourceStateTransitionMode mode)
{
    RenderTargetVk* resolved = Resolve(target);
    if (!resolved)
        return kelogerr("[Vulkan] ClearRenderTarget: no render target and no back buffer");
    if (!values && attachmentMask)
        return kelogerr("[Vulkan] ClearRenderTarget: no clear values");
    if (m_renderPassActive && resolved == GetCurrentRenderTarget())
        return ClearAttachmentsInPass(*resolved, attachmentMask, values);
    // Counts the values used, not the attachments. The array holds one value per selected
    // attachment in list order: with attachments Color0, Color1 and Depth and a mask of Color1 and
    // Depth, values[0] goes to Color1 and values[1] to Depth.
    size_t value = 0;
    const auto& attachments = resolved->GetAttachments();
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        const auto& attachment = attachments[i];
        if (!(attachment.bit & attachmentMask))
            continue;
        auto& texture = *static_cast<TextureVk*>(attachment.texture.Get());
        if (!TransitionOrVerifyTextureState(texture, mode, kCopyDest, "RenderContextVk::ClearRenderTarget"))
            return kelogerr("[Vulkan] RenderContextVk::ClearRenderTarget: Unable to transition depth image to the "
                            "copy destination state");
        const ClearValue& clear = values[value++];
        kevk::CommandList& list = CommandListOutsideRenderPass();
        if (IsDepthSlot(attachment.bit))
            list.ClearDepthStencilTexture(texture, {clear.depthStencil.depth, clear.depthStencil.stencil},
                                          resolved->GetAttachmentRange(i));
        else
        {
            VkClearColorValue color{};
            // Copies the 16 bytes unchanged into the union that Vulkan reads according to the
            // image's format.
            std::memcpy(color.float32, clear.color, sizeof(color.float32));
            list.ClearColorTexture(texture, color, resolved->GetAttachmentRange(i));
        }
    }
    return true;
}

// Fills levels 1 and up by halving each level into the next. It issues its own barriers, because
// during the loop the levels are in different layouts, which the single state tracked per texture
// cannot express.
bool RenderContextVk::GenerateMipMaps(TextureVk& texture)
{
    const TextureDesc& d = *texture.GetDesc();
    if (d.mipCount <= 1)
    {
        KE_LOG_DEBUG("[Vulkan] Not generating mip maps, because input texture contains only 1 mip map level");
        return true;
    }
    const VkFormat format = texture.GetVkFormat();
    const VkFormatProperties properties = m_vk->GetDevice().physicalDevice->GetFormatProperties(format);
    // Each level is both written and read by a blit and filtered linearly, so the format needs all
    // three features tested below.
    const VkFormatFeatureFlags features = d.optimalTiling ? properties.optimalTilingFeatures
                                                          : properties.linearTilingFeatures;
    const char* pixelName = pixelformat::GetName(d.format);
    const char* vkName = kevk::VkFormatToString(format);
    if (!(features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
        return kelogerr(fmt::format("[Vulkan] Cannot generate mip map: Texture format {} ({} = {}) does not support "
                                    "linear blitting !",
                                    pixelName, vkName, static_cast<int>(format)));
    if (!(features & VK_FORMAT_FEATURE_BLIT_SRC_BIT))
        return kelogerr(fmt::format("[Vulkan] Cannot generate mip map: Texture with internal format {} ({} = {}) "
                                    "cannot be used as source for blitting !",
                                    pixelName, vkName, static_cast<int>(format)));
    if (!(features & VK_FORMAT_FEATURE_BLIT_DST_BIT))
        return kelogerr(fmt::format("[Vulkan] Cannot generate mip map: Texture with internal format {} ({} = {}) "
                                    "cannot be used as destination for blitting !",
                                    pixelName, vkName, static_cast<int>(format)));
    const uint32_t s = Bits(texture.GetState());
    // Without a known state there is no old layout to name in the barriers, and level 0 has to
    // keep its contents through them.
    if (s == 0)
        return kelogerr("[Vulkan] Texture resource state cannot be Unknown during mip map generation");
    const VkPipelineStageFlags shaderStages = m_vk->GetDevice().shaderStages;
    kevk::CommandList& list = CommandListOutsideRenderPass();
    const VkImageAspectFlags aspect = kevk::VkFormatToImageAspect(format);
    const VkPipelineStageFlags source = kevk::ResourceStateToVkPipelineStage(s, true, shaderStages);
    const VkAccessFlags access = kevk::ResourceStateToVkAccessFlags(s);
    const VkImageLayout layout = kevk::ResourceStateToVkImageLayout(s);
    // Level 0 is only read. The barrier is skipped when the texture already is in exactly the copy
    // source state; a combination with other bits still gets one.
    if (s != Bits(kCopySource))
        list.ImageBarrier(texture, source, access, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, layout,
                          VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, {aspect, 0, 1, 0, d.layerCount});
    // The remaining levels become blit destinations. When the texture comes in as a copy
    // destination they are already in that layout, and only level 0 needs its barrier.
    if (s != Bits(kCopyDest))
        list.ImageBarrier(texture, source, access, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                          layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, {aspect, 1, d.mipCount - 1, 0, d.layerCount});
    for (uint32_t level = 1; level < d.mipCount; ++level)
    {
        VkImageBlit blit{};
        blit.srcSubresource = {aspect, level - 1, 0, d.layerCount};
        blit.dstSubresource = {aspect, level, 0, d.layerCount};
        // The near corners stay 0 from the initialiser, so each blit covers the full level. Sides
        // halve, round down and stop at 1: 10 x 4 goes to 5 x 2, 2 x 1 and 1 x 1.
        blit.srcOffsets[1] = {static_cast<int32_t>(std::max(1u, d.width >> (level - 1))),
                              static_cast<int32_t>(std::max(1u, d.height >> (level - 1))),
                              static_cast<int32_t>(std::max(1u, d.depth >> (level - 1)))};
        blit.dstOffsets[1] = {static_cast<int32_t>(std::max(1u, d.width >> level)),
                              static_cast<int32_t>(std::max(1u, d.height >> level)),
                              static_cast<int32_t>(std::max(1u, d.depth >> level))};
        list.BlitTexture(texture, texture, &blit, 1, VK_FILTER_LINEAR);
        // The next pass reads this level, so its write must be finished and its layout switched
        // first. The last level gets the barrier too, although no blit reads it, so that all
        // levels end in the same layout.
        list.ImageBarrier(texture, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, level);
    }
    // Matches the layout every level is in now. The barriers above were recorded directly, so the
    // tracked state has to be updated by hand, or the next transition would start from the wrong
    // layout.
    texture.SetState(kCopySource);
    return true;
}
} // namespace ke::graphics
