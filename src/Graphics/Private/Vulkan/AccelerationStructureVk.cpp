/*
 * Builds Vulkan ray-tracing acceleration structures and the geometry and instance records they are
 * built from. For a bottom level, the streams are checked, turned into geometry records and their
 * buffers retained, and only then does initialisation create the Vulkan object, since its
 * description points at those records. A top level skips that stage and carries just an instance
 * count. Initialisation then runs in a fixed order: create the object, allocate and bind its
 * memory, query its handle, record its size. When a step fails, the factory deletes the half-made
 * object and the destructor releases whatever exists.
 */
#include "Graphics/Private/Vulkan/AccelerationStructureVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

namespace
{
// Creation time only: a buffer of another back end has no handle here.
VkBuffer HandleOf(IBuffer* buffer)
{
    // The cast gives null both for a null buffer and for one of another type, so either case ends
    // as VK_NULL_HANDLE. An absent transform buffer relies on this.
    const auto* vk = dynamic_cast<BufferVk*>(buffer);
    return vk ? vk->GetVkBuffer() : VkBuffer(VK_NULL_HANDLE);
}

// Counts the whole elements between the stream's offset and the end of its buffer; a partial
// element at the end is dropped. With a 1200-byte buffer, offset 240 and 12-byte elements the
// result is (1200 - 240) / 12 = 80.
uint32_t CountIn(const VertexStream& stream, uint32_t elementSize)
{
    // The offset test must come before the subtraction below: both values are unsigned, so an
    // offset past the end would wrap round to a huge count.
    if (!stream.buffer || elementSize == 0 || stream.offset >= stream.buffer->GetSize())
        return 0;
    return static_cast<uint32_t>((stream.buffer->GetSize() - stream.offset) / elementSize);
}
} // namespace

// Streams are dereferenced here without checks, so the caller must have made sure that each
// geometry has its vertex stream, or its box stream when there are no vertex streams. The second
// list changes meaning with the first: indices beside vertices, boxes alone. Records come out in
// stream order, and `used` is only appended to.
std::vector<VkGeometryNV> BuildGeometries(const VertexStream* const* vertexStreams,
                                          const VertexStream* const* indexOrBoxStreams, uint64_t count,
                                          VkBuffer transformBuffer, uint64_t transformOffset,
                                          std::vector<IBuffer*>& used)
{
    std::vector<VkGeometryNV> geometries;
    for (uint64_t i = 0; i < count; ++i)
    {
        VkGeometryNV geometry{VK_STRUCTURE_TYPE_GEOMETRY_NV};
        geometry.flags = VK_GEOMETRY_OPAQUE_BIT_NV;
        // The geometry data holds the triangle and the box record side by side, not in a union, so
        // both need their structure type set whichever one is used.
        geometry.geometry.triangles.sType = VK_STRUCTURE_TYPE_GEOMETRY_TRIANGLES_NV;
        geometry.geometry.aabbs.sType = VK_STRUCTURE_TYPE_GEOMETRY_AABB_NV;
        if (vertexStreams)
        {
            const VertexStream& vertices = *vertexStreams[i];
            // A layout without a stride means tightly packed positions: three 4-byte floats, 12
            // bytes. The box branch falls back to 24 in the same way, for six floats.
            const uint32_t stride = vertices.layout.stride ? vertices.layout.stride : 12;
            geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_NV;
            VkGeometryTrianglesNV& triangles = geometry.geometry.triangles;
            triangles.vertexData = HandleOf(vertices.buffer);
            triangles.vertexOffset = vertices.offset;
            triangles.vertexCount = CountIn(vertices, stride);
            triangles.vertexStride = stride;
            triangles.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
            used.push_back(vertices.buffer);
            // Indices are optional per geometry: a null list, a null entry or a stream without a
            // buffer all give a non-indexed triangle list.
            const VertexStream* indices = indexOrBoxStreams ? indexOrBoxStreams[i] : nullptr;
            if (indices && indices->buffer)
            {
                // Indices count as 32-bit unless the first layout component says UInt16, so an
                // empty layout means 32-bit. A 600-byte index buffer read from offset 0 holds 300
                // indices as UInt16 but 150 as 32-bit.
                const bool wide = !(indices->layout.componentCount &&
                                    indices->layout.components[0].format == GfxVertexComponentFormat::UInt16);
                triangles.indexData = HandleOf(indices->buffer);
                triangles.indexOffset = indices->offset;
                triangles.indexCount = CountIn(*indices, wide ? 4 : 2);
                triangles.indexType = wide ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
                used.push_back(indices->buffer);
            }
            else
                triangles.indexType = VK_INDEX_TYPE_NONE_NV;
            triangles.transformData = transformBuffer;
            // Each transform is a 3 x 4 float matrix of 48 bytes, and geometry i uses the i-th
            // one. With transformOffset 64, geometry 2 reads at 64 + 96 = 160. Without a transform
            // buffer the offset stays 0.
            triangles.transformOffset = transformBuffer ? transformOffset + 48 * i : 0;
        }
        else
        {
            const VertexStream& boxes = *indexOrBoxStreams[i];
            const uint32_t stride = boxes.layout.stride ? boxes.layout.stride : 24;
            geometry.geometryType = VK_GEOMETRY_TYPE_AABBS_NV;
            geometry.geometry.aabbs.aabbData = HandleOf(boxes.buffer);
            geometry.geometry.aabbs.numAABBs = CountIn(boxes, stride);
            geometry.geometry.aabbs.stride = stride;
            geometry.geometry.aabbs.offset = boxes.offset;
            used.push_back(boxes.buffer);
        }
        geometries.push_back(geometry);
    }
    return geometries;
}

// Transposes the transform while dropping its fourth row: the source is read column by column with
// four values each, the result is three rows of four. A translation in source elements 12, 13 and
// 14 lands in packed elements 3, 7 and 11.
VulkanInstanceNV PackInstance(const TLASInstance& instance, uint64_t bottomLevelHandle)
{
    VulkanInstanceNV packed{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            packed.transform[4 * r + c] = instance.transform[4 * c + r];
    packed.customIndexAndMask = instance.customIndexAndMask;
    packed.hitGroupOffsetAndFlags = instance.hitGroupOffsetAndFlags;
    packed.handle = bottomLevelHandle;
    return packed;
}

AccelerationStructureVk::AccelerationStructureVk(AdapterVk* adapter, const AccelerationStructureDesc& desc,
                                                 const char* name)
    : IAccelerationStructure(adapter, name), m_vk(adapter), m_desc(desc)
{
}

AccelerationStructureVk::~AccelerationStructureVk()
{
    // Only a structure that got through the whole of Init was counted, so a failed one must not be
    // subtracted. The size passed is the one Init stored just before counting.
    if (m_counted)
        Tracking::Gone(*this, ObjectKind::AccelerationStructure, Bits(m_desc.type), m_desc.size);
    // The lambda runs after this object is gone, so it captures copies of the handles and not
    // `this`; the adapter has to outlive the queued entry. Either handle may be missing when Init
    // stopped half-way.
    if (m_structure || m_allocation)
        m_vk->DeferRelease([vk = m_vk, structure = m_structure, allocation = m_allocation] {
            kevk::Device& device = vk->GetDevice();
            // The structure goes first, because its memory must not be freed while it is still
            // bound to a live object.
            if (structure && device.vkDestroyAccelerationStructureNV)
                device.vkDestroyAccelerationStructureNV(device.device, structure, nullptr);
            if (allocation)
                vk->GetAllocator().Free(allocation);
        });
}

AccelerationStructureVk* AccelerationStructureVk::CreateBLAS(AdapterVk* adapter, const AccelerationStructureDesc& desc,
                                                             const VertexStream* const* vertexStreams,
                                                             const VertexStream* const* indexOrBoxStreams,
                                                             uint64_t geometryCount, IBuffer* transformBuffer,
                                                             uint64_t transformOffset, const char* name)
{
    // Every geometry reads its vertex stream, or without vertex streams its
    // AABB stream: one missing or without a buffer leaves nothing to build.
    const VertexStream* const* streams = vertexStreams ? vertexStreams : indexOrBoxStreams;
    // This check guards the unchecked dereferences in BuildGeometries. Index streams are not
    // tested, as they are optional. With a geometry count of 0 the loop passes and the geometry
    // list stays empty.
    for (uint64_t i = 0; i < geometryCount; ++i)
        if (!streams || !streams[i] || !streams[i]->buffer)
        {
            KE_LOG_ERROR("[Vulkan] CreateBLAS: geometry {} of '{}' has no {} stream with a buffer", i, name ? name : "",
                         vertexStreams ? "vertex" : "AABB");
            return nullptr;
        }
    auto* structure = new AccelerationStructureVk(adapter, desc, name);
    std::vector<IBuffer*> used;
    if (vertexStreams || indexOrBoxStreams)
        structure->m_geometries = BuildGeometries(vertexStreams, indexOrBoxStreams, geometryCount,
                                                  HandleOf(transformBuffer), transformOffset, used);
    // One entry is added per use, so a buffer shared by several geometries appears several times.
    for (IBuffer* buffer : used)
        structure->m_buffers.emplace_back(buffer);
    // The transform buffer is read at every build: it lives as long as the
    // structure.
    if (transformBuffer)
        structure->m_buffers.emplace_back(transformBuffer);
    // The geometry list must be complete by now, because Init stores its address and length. The
    // instance count of 0 is ignored for a bottom level.
    if (!structure->Init(name, 0))
    {
        KE_LOG_ERROR("[Vulkan] Failed to initialize bottom level acceleration structure");
        delete structure;
        return nullptr;
    }
    return structure;
}

AccelerationStructureVk* AccelerationStructureVk::CreateTLAS(AdapterVk* adapter, const AccelerationStructureDesc& desc,
                                                             uint64_t instanceCount, const char* name)
{
    auto* structure = new AccelerationStructureVk(adapter, desc, name);
    if (!structure->Init(name, instanceCount))
    {
        KE_LOG_ERROR("[Vulkan] Failed to initialize top level acceleration structure");
        delete structure;
        return nullptr;
    }
    return structure;
}

// Returns false at the first failing step and cleans nothing up itself: both factories delete the
// object, and the destructor handles the partial state.
bool AccelerationStructureVk::Init(const char* name, uint64_t instanceCount)
{
    kevk::Device& device = m_vk->GetDevice();
    if (!m_vk->IsRayTracingEnabled() || !device.vkCreateAccelerationStructureNV ||
        !device.vkGetAccelerationStructureMemoryRequirementsNV || !device.vkBindAccelerationStructureMemoryNV ||
        !device.vkGetAccelerationStructureHandleNV)
        return kelogerr("[Vulkan] Failed to create VkAccelerationStructureNV: ray tracing is not enabled");
    m_info = {VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_INFO_NV};
    m_info.flags = m_desc.usage;
    // The branch follows the type in the description, not the factory that was called, so callers
    // must pass a description whose type matches.
    if (m_desc.type == GfxIAccelerationStructureType::TopLevel)
    {
        m_info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_NV;
        m_info.instanceCount = static_cast<uint32_t>(instanceCount);
    }
    else if (m_desc.type == GfxIAccelerationStructureType::BottomLevel)
    {
        m_info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_NV;
        m_info.geometryCount = static_cast<uint32_t>(m_geometries.size());
        // This pointer goes into m_info, which is handed out later for builds. m_geometries must
        // therefore not grow or be reassigned after this point, or the pointer would dangle.
        m_info.pGeometries = m_geometries.data();
    }
    else
        return kelogerr("[Vulkan] Failed to create VkAccelerationStructureNV");
    VkAccelerationStructureCreateInfoNV info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_NV};
    info.info = m_info;
    m_structure = device.CreateVulkanObject(info, name);
    if (!m_structure)
        return kelogerr("[Vulkan] Failed to create VkAccelerationStructureNV");
    VkAccelerationStructureMemoryRequirementsInfoNV query{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_INFO_NV};
    // Asks for the memory of the structure itself; the scratch memory of a build is a separate
    // query type and is not covered by this size.
    query.type = VK_ACCELERATION_STRUCTURE_MEMORY_REQUIREMENTS_TYPE_OBJECT_NV;
    query.accelerationStructure = m_structure;
    VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
    device.vkGetAccelerationStructureMemoryRequirementsNV(device.device, &query, &requirements);
    VkResult result = m_vk->GetAllocator().Allocate(requirements.memoryRequirements, kevk::MemoryUsage::GpuOnly,
                                                    false, m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for VkAccelerationStructureNV : {}",
                     kevk::VkResultToString(result));
        return false;
    }
    VkBindAccelerationStructureMemoryInfoNV bind{VK_STRUCTURE_TYPE_BIND_ACCELERATION_STRUCTURE_MEMORY_INFO_NV};
    bind.accelerationStructure = m_structure;
    bind.memory = m_allocation->memory;
    bind.memoryOffset = m_allocation->offset;
    result = device.vkBindAccelerationStructureMemoryNV(device.device, 1, &bind);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind allocated memory with acceleration structure : {}",
                     kevk::VkResultToString(result));
        return false;
    }
    // The handle can be queried only once memory is bound, hence its place after the bind. It is
    // the value that PackInstance writes into a top level's instance record.
    result = device.vkGetAccelerationStructureHandleNV(device.device, m_structure, sizeof(m_handle), &m_handle);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to query acceleration structure handle : {}", kevk::VkResultToString(result));
        return false;
    }
    // The size becomes the driver's memory requirement, replacing what the caller's description
    // held. It is set before the tracking call so that creation and destruction report the same
    // number.
    m_desc.size = requirements.memoryRequirements.size;
    Tracking::Made(*this, ObjectKind::AccelerationStructure, Bits(m_desc.type), m_desc.size);
    m_counted = true;
    return true;
}
} // namespace ke::graphics
