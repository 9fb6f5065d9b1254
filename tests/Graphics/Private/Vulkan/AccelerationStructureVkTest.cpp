// Acceleration structures: the geometry records and the 64-byte instances
// without a device, and, on lavapipe (no "VK_NV_ray_tracing"), the clean
// refusal of every ray-tracing creation.

#include "Graphics/Private/Vulkan/AccelerationStructureVk.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace ke::graphics;

// A buffer of a given size, nothing more: the geometry layout reads only
// sizes and, through BufferVk, handles (null here).
class SizedBuffer final : public IBuffer
{
public:
    // The null argument goes to the IBuffer base, which gets no adapter here. Apart from the size,
    // the description keeps its default values.
    explicit SizedBuffer(uint64_t size) : IBuffer(nullptr, "sized") { m_desc.size = size; }
    GfxResourceState GetState() const override { return GfxResourceState::Undefined; }
    // Echoes the state it is given and stores nothing, so GetState goes on answering Undefined
    // whatever was set before.
    GfxResourceState SetState(GfxResourceState state) override { return state; }
    const BufferDesc* GetDesc() const override { return &m_desc; }
    uint64_t GetSize() const override { return m_desc.size; }

private:
    BufferDesc m_desc;
};

// Three triangle geometries share one vertex stream and differ in their indices: 16-bit from an
// offset, 32-bit from the start, and none. A second call then builds one geometry of boxes. Since
// nothing touches a device, the expected numbers follow from buffer sizes, strides and offsets
// alone.
TEST(AccelerationStructureLayout, TrianglesTakeOneTransformEachAndTheirIndexWidth)
{
    // The sizes fix the counts checked below. 360 bytes at a stride of 12 make 30 vertices. The
    // 16-bit buffer has 128 bytes, of which the stream skips 8, leaving 120 / 2 = 60 indices; had
    // the offset been ignored, the count would come out as 64.
    SizedBuffer vertices(12 * 30);
    SizedBuffer indices16(2 * 60 + 8);
    SizedBuffer indices32(4 * 60);
    const VertexComponentLayout u16{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0};
    const VertexComponentLayout u32{GfxVertexComponent::Index, GfxVertexComponentFormat::UInt32, 0};
    VertexStream v{&vertices, 0, 0, {nullptr, 0, 12, 0, false}};
    VertexStream i16{&indices16, 0, 8, {&u16, 1, 2, 0, false}};
    VertexStream i32{&indices32, 0, 0, {&u32, 1, 4, 0, false}};
    const VertexStream* vertexStreams[] = {&v, &v, &v};
    // The null entry is legal for indices, unlike for vertices: that geometry is drawn from its
    // vertices in sequence and reports VK_INDEX_TYPE_NONE_NV.
    const VertexStream* indexStreams[] = {&i16, &i32, nullptr};
    std::vector<IBuffer*> used;
    // The transform buffer handle is an arbitrary non-null number. It is only carried into the
    // records, as no Vulkan call is made with it. 96 is the byte offset of the first transform in
    // that buffer.
    const auto geometries = BuildGeometries(vertexStreams, indexStreams, 3, reinterpret_cast<VkBuffer>(0x1234), 96, used);
    ASSERT_EQ(geometries.size(), 3u);
    // A transform is a 3x4 matrix of floats, 48 bytes, and geometry i takes the one at 96 + 48 *
    // i: 96, 144, 192.
    const uint64_t offsets[] = {96, 144, 192};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(geometries[i].geometryType, VK_GEOMETRY_TYPE_TRIANGLES_NV);
        EXPECT_EQ(geometries[i].flags, VK_GEOMETRY_OPAQUE_BIT_NV);
        EXPECT_EQ(geometries[i].geometry.triangles.vertexCount, 30u);
        EXPECT_EQ(geometries[i].geometry.triangles.vertexFormat, VK_FORMAT_R32G32B32_SFLOAT);
        EXPECT_EQ(geometries[i].geometry.triangles.transformOffset, offsets[i]);
    }
    EXPECT_EQ(geometries[0].geometry.triangles.indexType, VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(geometries[0].geometry.triangles.indexCount, 60u);
    EXPECT_EQ(geometries[0].geometry.triangles.indexOffset, 8u);
    EXPECT_EQ(geometries[1].geometry.triangles.indexType, VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(geometries[2].geometry.triangles.indexType, VK_INDEX_TYPE_NONE_NV);
    // The same vertex buffer is counted three times, so the list of used buffers holds one entry
    // per stream reference and is not reduced to distinct buffers.
    EXPECT_EQ(used.size(), 5u); // three vertex streams, two index streams

    // A box is six floats, 24 bytes, so 240 bytes at that stride hold 10 boxes.
    SizedBuffer boxes(24 * 10);
    VertexStream b{&boxes, 0, 0, {nullptr, 0, 24, 0, false}};
    const VertexStream* boxStreams[] = {&b};
    // Emptied so that the count checked below belongs to the second call alone.
    used.clear();
    // A null vertex list is what selects boxes: the second list is then read as AABB streams
    // instead of index streams. Boxes take no transform, hence the null buffer and zero offset.
    const auto aabbs = BuildGeometries(nullptr, boxStreams, 1, VK_NULL_HANDLE, 0, used);
    ASSERT_EQ(aabbs.size(), 1u);
    EXPECT_EQ(aabbs[0].geometryType, VK_GEOMETRY_TYPE_AABBS_NV);
    EXPECT_EQ(aabbs[0].flags, VK_GEOMETRY_OPAQUE_BIT_NV);
    EXPECT_EQ(aabbs[0].geometry.aabbs.numAABBs, 10u);
    EXPECT_EQ(used.size(), 1u);
}

// Checks the packed instance by its raw bytes, because the device reads it as memory: 48 bytes of
// transform, two 32-bit words and a 64-bit handle, 64 bytes in all.
TEST(AccelerationStructureLayout, InstancesPackTheirTransformRowByRow)
{
    TLASInstance instance;
    for (int i = 0; i < 16; ++i)
        instance.transform[i] = static_cast<float>(i); // float 4c + r: row r of column c
    // Vulkan puts the index in the low 24 bits and the mask in the high 8, so this is index 7 with
    // mask 0xAB. The next word is split the same way: hit group offset 2, flags 1.
    instance.customIndexAndMask = 0xAB000007;
    instance.hitGroupOffsetAndFlags = 0x01000002;
    const VulkanInstanceNV packed = PackInstance(instance, 0x1122334455667788ull);
    // The source holds columns and Vulkan wants three rows of four, so row 0 gathers elements 0,
    // 4, 8 and 12. Elements 3, 7, 11 and 15, the fourth row, are dropped.
    const float rows[12] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14};
    EXPECT_EQ(std::memcmp(packed.transform, rows, sizeof rows), 0);
    uint8_t bytes[64];
    std::memcpy(bytes, &packed, 64);
    uint32_t words[2];
    // Both words are copied out at byte 48, just past the transform, so the check does not depend
    // on how the struct declares its bit-fields.
    std::memcpy(words, bytes + 48, 8);
    EXPECT_EQ(words[0], 0xAB000007u);
    EXPECT_EQ(words[1], 0x01000002u);
    uint64_t handle = 0;
    std::memcpy(&handle, bytes + 56, 8);
    EXPECT_EQ(handle, 0x1122334455667788ull);
}

class AccelerationStructureVkTest : public ke::test::VulkanAdapterFixture
{
};

// With no geometries or instances in the calls there is no stream to object to, so the refusal
// comes from the absent ray tracing.
TEST_F(AccelerationStructureVkTest, WithoutRayTracingEveryCreationIsRefusedWithOneLine)
{
    MakeAdapter();
    const AccelerationStructureDesc bottom{GfxIAccelerationStructureType::BottomLevel, 0, 0};
    const AccelerationStructureDesc top{GfxIAccelerationStructureType::TopLevel, 0, 0};
    EXPECT_EQ(adapter->CreateBLAS(&bottom, nullptr, nullptr, 0, nullptr, 0, true, "blas"), nullptr);
    EXPECT_EQ(adapter->CreateTLAS(&top, nullptr, 0, true, "tlas"), nullptr);
    // Counted before the update and trace calls below, so the two lines belong to the two
    // creations, one each.
    EXPECT_EQ(Count("ray tracing is not enabled"), 2u);
    EXPECT_EQ(Count("[Vulkan] Failed to initialize bottom level acceleration structure"), 1u);
    EXPECT_EQ(Count("[Vulkan] Failed to initialize top level acceleration structure"), 1u);
    // Updates and traces have to return false on null lists and tables without reading through
    // them.
    EXPECT_FALSE(Context().UpdateBLAS(nullptr, 0, nullptr, 1, GfxResourceStateTransitionMode::Transition));
    EXPECT_FALSE(Context().UpdateTLAS(nullptr, 0, nullptr, nullptr, 1, GfxResourceStateTransitionMode::Transition));
    EXPECT_FALSE(Context().TraceRays(nullptr, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 1, 1, 1,
                                     GfxResourceStateTransitionMode::Transition));
}

// A geometry whose stream is missing, or names no buffer, has nothing to
// build from: the structure is refused before its geometries are read.
TEST_F(AccelerationStructureVkTest, GeometriesWithoutAStreamAreRefused)
{
    MakeAdapter();
    BufferDesc desc;
    desc.type = GfxIBufferType::Vertex;
    desc.usage = Bits(GfxIBufferUsage::UsageVertexBufferBIT);
    desc.size = 64;
    RefPtr<IBuffer> buffer(adapter->CreateBuffer(&desc, nullptr, "vertices", GfxResourceStateTransitionMode::None));
    ASSERT_TRUE(buffer);
    VertexStream full;
    full.buffer = buffer.Get();
    // A stream left at its defaults names no buffer. It is a valid pointer, so a null check on the
    // stream itself would not catch it.
    const VertexStream empty;
    // The good stream comes first in both lists, so the refusal has to name geometry 1, which
    // shows that the whole list is walked and not just its head.
    const VertexStream* const withHole[] = {&full, nullptr};
    const VertexStream* const withEmpty[] = {&full, &empty};
    struct Case
    {
        const VertexStream* const* vertices;
        const VertexStream* const* others;
        const char* message;
    };
    // The vertex list decides the wording: if it is null, the geometries count as boxes and the
    // other list is checked. With both null, the very first box stream is missing, so the message
    // names geometry 0.
    const Case cases[] = {
        {withHole, nullptr, "[Vulkan] CreateBLAS: geometry 1 of 'blas' has no vertex stream with a buffer"},
        {withEmpty, nullptr, "[Vulkan] CreateBLAS: geometry 1 of 'blas' has no vertex stream with a buffer"},
        {nullptr, withHole, "[Vulkan] CreateBLAS: geometry 1 of 'blas' has no AABB stream with a buffer"},
        {nullptr, nullptr, "[Vulkan] CreateBLAS: geometry 0 of 'blas' has no AABB stream with a buffer"},
    };
    const AccelerationStructureDesc bottom{GfxIAccelerationStructureType::BottomLevel, 0, 0};
    for (const Case& c : cases)
    {
        // The first two cases expect the same text and the log keeps growing, so the test compares
        // with the count just before the call: 0 to 1, then 1 to 2.
        const size_t before = Count(c.message);
        EXPECT_EQ(adapter->CreateBLAS(&bottom, c.vertices, c.others, 2, nullptr, 0, false, "blas"), nullptr);
        EXPECT_EQ(Count(c.message), before + 1) << c.message;
    }
    // The stream check comes before the ray-tracing check; in the opposite order this device would
    // log the other refusal and the streams would never be looked at.
    EXPECT_EQ(Count("ray tracing is not enabled"), 0u);
}

// A build list with a missing structure is refused before the device is
// asked anything. The device's ray-tracing entry points are stood in for, so
// that the list is reached on a device without ray tracing.
TEST_F(AccelerationStructureVkTest, BuildListsWithAMissingStructureAreRefused)
{
    MakeAdapter();
    // Static because the lambdas below must convert to plain function pointers and so cannot
    // capture. The assignment after it resets the count if the test runs again in the same
    // process.
    static int calls = 0;
    calls = 0;
    ke::graphics::kevk::Device& device = Vk().GetDevice();
    const auto build = device.vkCmdBuildAccelerationStructureNV;
    const auto requirements = device.vkGetAccelerationStructureMemoryRequirementsNV;
    device.vkCmdBuildAccelerationStructureNV = [](VkCommandBuffer, const VkAccelerationStructureInfoNV*, VkBuffer,
                                                  VkDeviceSize, VkBool32, VkAccelerationStructureNV,
                                                  VkAccelerationStructureNV, VkBuffer, VkDeviceSize) { ++calls; };
    device.vkGetAccelerationStructureMemoryRequirementsNV =
        [](VkDevice, const VkAccelerationStructureMemoryRequirementsInfoNV*, VkMemoryRequirements2*) { ++calls; };
    IAccelerationStructure* const hole[] = {nullptr};
    constexpr auto kTransition = GfxResourceStateTransitionMode::Transition;
    const bool blas = Context().UpdateBLAS(hole, 1, nullptr, 1, kTransition);
    const bool tlas = Context().UpdateTLAS(hole, 1, nullptr, nullptr, 1, kTransition);
    // A null list with a count of 2 is treated like a list whose first entry is missing, and
    // reported as structure 0 of 2.
    const bool noList = Context().UpdateBLAS(nullptr, 2, nullptr, 1, kTransition);
    device.vkCmdBuildAccelerationStructureNV = build;
    device.vkGetAccelerationStructureMemoryRequirementsNV = requirements;
    EXPECT_FALSE(blas);
    EXPECT_FALSE(tlas);
    EXPECT_FALSE(noList);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Count("[Vulkan] UpdateBLAS: acceleration structure 0 of 1 is missing"), 1u);
    EXPECT_EQ(Count("[Vulkan] UpdateTLAS: acceleration structure 0 of 1 is missing"), 1u);
    EXPECT_EQ(Count("[Vulkan] UpdateBLAS: acceleration structure 0 of 2 is missing"), 1u);
}
} // namespace
