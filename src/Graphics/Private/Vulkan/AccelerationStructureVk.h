#pragma once

// The Vulkan acceleration structure (VK_NV_ray_tracing): the structure with
// its own device memory and 64-bit handle, and the build description the
// render context builds it from each time (triangle or AABB geometries for
// a bottom level, an instance count for a top level). A bottom level holds
// references to every vertex, index and AABB buffer it reads and to its
// transform buffer, so they live as long as it does.
//
// Creation is all or nothing; without ray tracing enabled it fails with one
// error line and calls no ray-tracing entry point. Destruction queues the
// structure and its memory on the deferred-release queue. The geometry and
// instance layouts are pure functions, usable without a device.

#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ke::graphics
{
class AdapterVk;
namespace kevk
{
struct MemoryAllocation;
}

// The VkGeometryNV records of a bottom level: triangles from vertex stream
// i (three floats a position, count from the buffer's size and the stride)
// with index stream i when given, each with its own 48-byte transform at
// transformOffset + 48 i; or, without vertex streams, AABBs from the second
// list. The buffers each geometry reads are appended to `used`.
std::vector<VkGeometryNV> BuildGeometries(const VertexStream* const* vertexStreams,
                                          const VertexStream* const* indexOrBoxStreams, uint64_t count,
                                          VkBuffer transformBuffer, uint64_t transformOffset,
                                          std::vector<IBuffer*>& used);

// The 64-byte instance of the NV extension: a 3 x 4 row-major transform,
// the two words of the record unchanged, the bottom level's handle.
struct VulkanInstanceNV
{
    float transform[12];
    uint32_t customIndexAndMask;
    uint32_t hitGroupOffsetAndFlags;
    uint64_t handle;
};
static_assert(sizeof(VulkanInstanceNV) == 64);
VulkanInstanceNV PackInstance(const TLASInstance& instance, uint64_t bottomLevelHandle);

class AccelerationStructureVk final : public IAccelerationStructure
{
public:
    static AccelerationStructureVk* CreateBLAS(AdapterVk* adapter, const AccelerationStructureDesc& desc,
                                               const VertexStream* const* vertexStreams,
                                               const VertexStream* const* indexOrBoxStreams, uint64_t geometryCount,
                                               IBuffer* transformBuffer, uint64_t transformOffset, const char* name);
    static AccelerationStructureVk* CreateTLAS(AdapterVk* adapter, const AccelerationStructureDesc& desc,
                                               uint64_t instanceCount, const char* name);
    ~AccelerationStructureVk() override;

    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override { return std::exchange(m_state, state); }
    const AccelerationStructureDesc* GetDesc() const override { return &m_desc; }
    uint64_t GetSize() const override { return m_desc.size; }

    VkAccelerationStructureNV GetStructure() const { return m_structure; }
    uint64_t GetHandle() const { return m_handle; }
    const VkAccelerationStructureInfoNV& GetBuildInfo() const { return m_info; }
    bool IsBottomLevel() const { return m_desc.type == GfxIAccelerationStructureType::BottomLevel; }
    uint32_t GetInstanceCount() const { return m_info.instanceCount; }
    const std::vector<RefPtr<IBuffer>>& GetBuffersInUse() const { return m_buffers; }

private:
    AccelerationStructureVk(AdapterVk* adapter, const AccelerationStructureDesc& desc, const char* name);
    bool Init(const char* name, uint64_t instanceCount);

    AdapterVk* m_vk;
    AccelerationStructureDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
    kevk::MemoryAllocation* m_allocation = nullptr;
    VkAccelerationStructureNV m_structure = VK_NULL_HANDLE;
    uint64_t m_handle = 0;
    VkAccelerationStructureInfoNV m_info{};
    std::vector<VkGeometryNV> m_geometries;
    std::vector<RefPtr<IBuffer>> m_buffers;
    bool m_counted = false;
};
} // namespace ke::graphics
