// The Vulkan adapter on lavapipe (run under xvfb-run with VK_ICD_FILENAMES
// naming the lvp ICD): device memory through the block sub-allocator next to
// one vkAllocateMemory per object, a 64 KiB WriteBuffer next to a
// hand-recorded staging copy, and present-only frames with the resident size
// over 10,000 of them.

#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"
#include "Support/VulkanWindow.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>


namespace
{
using namespace ke::graphics;

// One adapter with a window for the whole run.
ke::bench::VulkanWindow& GetSession()
{
    // Built on the first call and shared by the benchmarks after it, so window and device creation
    // happens once. The adapter inside can be null, which each benchmark checks for itself.
    static ke::bench::VulkanWindow session(ke::graphics::RegisterGraphicsTypes, 320, 240, VSyncMode::Disabled);
    return session;
}

// A null adapter stays null through the cast, so callers can test the result directly.
AdapterVk* Vk(ke::bench::VulkanWindow& session)
{
    return static_cast<AdapterVk*>(session.adapter.get());
}

// The buffer comes back with no memory bound. The caller destroys it, and binds memory first if
// the buffer is to be used.
VkBuffer MakeVkBuffer(kevk::Device& device, VkDeviceSize size, VkBufferUsageFlags usage)
{
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return device.CreateVulkanObject(info, "");
}

// 256 objects of 64 KiB keep at least 16 MiB allocated at the peak of each iteration.
constexpr int kObjects = 256;
constexpr VkDeviceSize kObjectSize = 64 * 1024;

void BM_MemoryThroughSubAllocator(benchmark::State& state)
{
    AdapterVk* vk = Vk(GetSession());
    if (!vk)
        return state.SkipWithError("no Vulkan adapter");
    kevk::Device& device = vk->GetDevice();
    // Exists only to obtain realistic memory requirements; nothing is ever bound to it.
    VkBuffer buffer = MakeVkBuffer(device, kObjectSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkMemoryRequirements requirements{};
    device.vkGetBufferMemoryRequirements(device.device, buffer, &requirements);
    // Sized before the loop, so growing the vector is not part of the timing.
    std::vector<kevk::MemoryAllocation*> allocations(kObjects);
    for (auto _ : state)
    {
        // All 256 are taken before the first is given back. Freeing each at once would let a
        // single range be reused over and over.
        for (auto& allocation : allocations)
            vk->GetAllocator().Allocate(requirements, kevk::MemoryUsage::GpuOnly, false, allocation);
        for (auto* allocation : allocations)
            vk->GetAllocator().Free(allocation);
    }
    device.Destroy(buffer);
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_MemoryThroughSubAllocator);

void BM_MemoryOneAllocationPerObject(benchmark::State& state)
{
    AdapterVk* vk = Vk(GetSession());
    if (!vk)
        return state.SkipWithError("no Vulkan adapter");
    kevk::Device& device = vk->GetDevice();
    VkBuffer buffer = MakeVkBuffer(device, kObjectSize, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    VkMemoryRequirements requirements{};
    device.vkGetBufferMemoryRequirements(device.device, buffer, &requirements);
    // Picks the lowest memory type the buffer allows: bits 0110 give type 1. The loop ends because
    // Vulkan always reports at least one allowed type.
    uint32_t type = 0;
    while (!(requirements.memoryTypeBits & (1u << type)))
        ++type;
    std::vector<VkDeviceMemory> memories(kObjects);
    for (auto _ : state)
    {
        for (auto& memory : memories)
        {
            VkMemoryAllocateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            // The size the driver asked for, which may be larger than kObjectSize.
            info.allocationSize = requirements.size;
            info.memoryTypeIndex = type;
            device.vkAllocateMemory(device.device, &info, nullptr, &memory);
        }
        for (VkDeviceMemory memory : memories)
            device.vkFreeMemory(device.device, memory, nullptr);
    }
    device.Destroy(buffer);
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_MemoryOneAllocationPerObject);

constexpr uint64_t kWriteSize = 64 * 1024;
// 64 writes of 64 KiB make 4 MiB per flush, here and in the hand-recorded version, so the two
// throughputs compare directly.
constexpr int kWritesPerFlush = 64;

void BM_WriteBuffer64K(benchmark::State& state)
{
    ke::bench::VulkanWindow& session = GetSession();
    if (!session.adapter)
        return state.SkipWithError("no Vulkan adapter");
    BufferDesc desc;
    desc.type = GfxIBufferType::Storage;
    desc.usage = Bits(GfxIBufferUsage::UsageTransferDstBIT | GfxIBufferUsage::UsageStorageBufferBIT);
    desc.size = kWriteSize;
    RefPtr<IBuffer> buffer = session.adapter->CreateBuffer(&desc, nullptr, "bench",
                                                           GfxResourceStateTransitionMode::Transition);
    // Filled once outside the loop, so only handing the bytes over is timed.
    const std::vector<uint8_t> data(kWriteSize, 0x5A);
    for (auto _ : state)
    {
        for (int i = 0; i < kWritesPerFlush; ++i)
            session.adapter->WriteBuffer(buffer.Get(), 0, data.data(), kWriteSize, 0);
        session.adapter->Flush(false);
        // Waits for the copies, so iterations do not pile up work and the transfer itself is
        // counted.
        session.adapter->Finish();
    }
    state.SetBytesProcessed(state.iterations() * kWritesPerFlush * kWriteSize);
}
BENCHMARK(BM_WriteBuffer64K);

void BM_HandRecordedStagingCopy64K(benchmark::State& state)
{
    ke::bench::VulkanWindow& session = GetSession();
    AdapterVk* vk = Vk(session);
    if (!vk)
        return state.SkipWithError("no Vulkan adapter");
    kevk::Device& device = vk->GetDevice();
    BufferDesc desc;
    desc.type = GfxIBufferType::Storage;
    desc.usage = Bits(GfxIBufferUsage::UsageTransferDstBIT | GfxIBufferUsage::UsageStorageBufferBIT);
    desc.size = kWriteSize;
    RefPtr<IBuffer> buffer = session.adapter->CreateBuffer(&desc, nullptr, "bench",
                                                           GfxResourceStateTransitionMode::Transition);
    // One slot per write, 4 MiB in all. The copies run only after the flush, so a single shared
    // slot would be overwritten before it was read.
    const VkDeviceSize stagingSize = kWriteSize * kWritesPerFlush;
    VkBuffer staging = MakeVkBuffer(device, stagingSize, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    kevk::MemoryAllocation* memory = nullptr;
    // The loop writes through the mapped pointer, hence CPU-side memory. It must be bound before
    // any copy is recorded.
    vk->GetAllocator().AllocateForBuffer(staging, kevk::MemoryUsage::CpuOnly, memory);
    vk->GetAllocator().BindBuffer(staging, *memory);
    const std::vector<uint8_t> data(kWriteSize, 0x5A);
    RenderContextVk& context = *vk->GetContext0();
    const VkBuffer target = static_cast<BufferVk*>(buffer.Get())->GetVkBuffer();
    for (auto _ : state)
    {
        for (int i = 0; i < kWritesPerFlush; ++i)
        {
            // Write i fills its own slot: i = 2 starts at byte 131072.
            std::memcpy(static_cast<uint8_t*>(memory->mapped) + i * kWriteSize, data.data(), kWriteSize);
            // Vulkan forbids buffer copies inside a render pass, so the list is requested in a
            // state that allows them.
            kevk::CommandList& list = context.CommandListOutsideRenderPass();
            // Every copy lands on the same 64 KiB of the target. Without a write-after-write
            // barrier their order would be undefined.
            list.MemoryBarrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            list.CopyBuffer(staging, i * kWriteSize, target, 0, kWriteSize);
        }
        session.adapter->Flush(false);
        // The next iteration overwrites the staging slots, so the GPU must have finished reading
        // them.
        session.adapter->Finish();
    }
    // No copy may still be using the staging buffer when it is destroyed. Its memory is given back
    // after it.
    session.adapter->Finish();
    device.Destroy(staging);
    vk->GetAllocator().Free(memory);
    state.SetBytesProcessed(state.iterations() * kWritesPerFlush * kWriteSize);
}
BENCHMARK(BM_HandRecordedStagingCopy64K);

// Reads the process's resident size from Linux's status file, word by word. Returns 0 if the file
// cannot be opened or has no VmRSS entry.
uint64_t ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            uint64_t kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the rest of the line, so that values are not taken for keys.
        status.ignore(4096, '\n');
    }
    return 0;
}

void BM_PresentOnlyFrames(benchmark::State& state)
{
    ke::bench::VulkanWindow& session = GetSession();
    if (!session.adapter)
        return state.SkipWithError("no Vulkan adapter");
    // Warm-up: what the first presents allocate is resident before the starting size is read, and
    // so stays out of the growth.
    for (int i = 0; i < 100; ++i)
        session.adapter->Present(nullptr);
    const uint64_t before = ResidentKiB();
    for (auto _ : state)
        session.adapter->Present(nullptr);
    const uint64_t after = ResidentKiB();
    state.counters["rss_start_kib"] = static_cast<double>(before);
    // Converted before subtracting, because the unsigned difference would wrap if the size shrank:
    // 5000 to 4000 KiB must give -1000.
    state.counters["rss_growth_kib"] = static_cast<double>(after) - static_cast<double>(before);
    state.SetItemsProcessed(state.iterations());
}
// A fixed count makes the growth comparable between runs. 40 KiB over 10,000 frames would be about
// 4 bytes a frame.
BENCHMARK(BM_PresentOnlyFrames)->Iterations(10000);
} // namespace
