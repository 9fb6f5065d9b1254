/*
 * Checks how VertexBuffer collects vertex streams and one optional index stream into the view that
 * is used for drawing. Adding or updating a stream must refresh the view's bindings and its vertex
 * count, which is that of the shortest stream. The buffer counts as ready once its streams have
 * storage, and Clear takes it back to an empty buffer that keeps its name.
 */
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"

#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::graphics::GfxVertexComponent;
using ke::graphics::GfxVertexComponentFormat;
using ke::graphics::ResourceUsage;
using ke::renderer::VertexBuffer;

const std::vector<ke::graphics::VertexComponentLayout> kPosition = {
    {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, true}};
const std::vector<ke::graphics::VertexComponentLayout> kUV = {
    {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 0, true}};

class VertexBufferTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
    }
};

// Follows one buffer through its life, so the steps depend on each other: the sizes and counts
// further down build on the streams added first.
TEST_F(VertexBufferTest, StreamsAreNamedSlottedAndCountedAsTheirSmallest)
{
    VertexBuffer cube(renderer.get(), "Cube");
    EXPECT_FALSE(cube.IsReady());
    // 120 bytes of stride 12 make 10 vertices. The null name is replaced by one made from the
    // stream's index.
    EXPECT_EQ(cube.AddDataStream(10 * 12, 12, ResourceUsage::Static, false, false, kPosition, nullptr), 0);
    EXPECT_EQ(cube.AddDataStream(8 * 8, 8, ResourceUsage::Static, false, false, kUV, "Positions"), 1);
    EXPECT_EQ(cube.dataStreams[0]->name, "Cube data stream 0");
    EXPECT_EQ(cube.dataStreams[1]->name, "Cube Positions");
    // The smaller of 10 and 8, so a draw over this count stays inside both streams.
    EXPECT_EQ(cube.view.vertexCount, 8u);
    ASSERT_EQ(cube.view.dataBindings.size(), 2u);
    // The view points at the binding inside the stream and holds no copy, so a stream has to
    // outlive its use through the view.
    EXPECT_EQ(cube.view.dataBindings[1], &cube.dataStreams[1]->binding);
    EXPECT_EQ(cube.view.dataBindings[1]->layout.binding, 1u);
    EXPECT_TRUE(cube.IsReady());

    // A stride of 0 gives no vertex count. The stream is refused with -1 and the list stays as it
    // was.
    EXPECT_EQ(cube.AddDataStream(64, 0, ResourceUsage::Static, false, false, kUV, "Flat"), -1);
    EXPECT_TRUE(Logged("Failed to add data stream 'Cube Flat'"));
    EXPECT_EQ(cube.dataStreams.size(), 2u);

    // Size 0 creates the stream without storage, which takes the ready state back until the first
    // update.
    ASSERT_TRUE(cube.AddIndexStream(0, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, nullptr));
    const ke::renderer::VertexStream* index = cube.indexStream.get();
    EXPECT_EQ(index->name, "Cube index stream");
    EXPECT_FALSE(cube.IsReady()) << "the index stream has no buffer yet";
    // Returns true although its size, format and name are ignored, so success here does not mean
    // that the arguments were used.
    EXPECT_TRUE(cube.AddIndexStream(64, 4, GfxVertexComponentFormat::UInt32, ResourceUsage::Dynamic, "other"));
    EXPECT_EQ(cube.indexStream.get(), index) << "the first index stream stays";
    const uint16_t indices[3] = {0, 1, 2};
    // Growth is allowed, so this update creates the storage: 6 bytes of stride 2 give 3 indices.
    ASSERT_TRUE(cube.indexStream->UpdateRaw(0, indices, sizeof indices, true));
    EXPECT_EQ(cube.view.indexBinding->elementCount, 3u);
    EXPECT_TRUE(cube.IsReady());
    // 10 * 12 and 8 * 8 bytes of vertices plus 3 * 2 bytes of indices.
    EXPECT_EQ(cube.GetMemoryUsage(), sizeof(VertexBuffer) + 120 + 64 + 6);

    const float uv[20] = {};
    // 80 bytes of stride 8 raise the second stream from 8 to 10 vertices, level with the first.
    EXPECT_TRUE(cube.UpdateStream(1, 0, uv, sizeof uv, true));
    EXPECT_EQ(cube.view.vertexCount, 10u) << "the grown stream no longer is the smallest";
    EXPECT_FALSE(cube.UpdateStream(2, 0, uv, sizeof uv, true));
    // -1 is what a refused AddDataStream returns, so passing that result on is refused too.
    EXPECT_FALSE(cube.UpdateStream(-1, 0, uv, sizeof uv, true));

    // Moved off the default first, so that the check after Clear can see it being reset.
    cube.view.topology = ke::graphics::PrimitiveTopology::Lines;
    cube.Clear();
    EXPECT_EQ(cube.view.topology, ke::graphics::PrimitiveTopology::Triangles);
    EXPECT_EQ(cube.view.indexBinding, nullptr);
    EXPECT_TRUE(cube.view.dataBindings.empty());
    EXPECT_EQ(cube.view.vertexCount, 0u);
    EXPECT_EQ(cube.name, "Cube");
    EXPECT_EQ(cube.GetMemoryUsage(), sizeof(VertexBuffer));
}

TEST_F(VertexBufferTest, DoubleMatrixInstanceStreamsHoldThreeMatricesPerInstance)
{
    VertexBuffer buffer(renderer.get(), "Instances");
    ASSERT_EQ(buffer.AddDoubleMatrixInstanceStream(5, ResourceUsage::Dynamic, "mats"), 0);
    const ke::renderer::VertexStream& stream = *buffer.dataStreams[0];
    EXPECT_EQ(stream.name, "Instances mats");
    // One instance takes 320 bytes: 16 doubles for the 4x4 matrix and 12 for each of the other
    // two, 128 + 96 + 96. The offsets 0, 128 and 224 follow from that.
    EXPECT_EQ(stream.capacity, 5u * 320);
    const ke::graphics::VertexStreamLayout& layout = buffer.view.dataBindings[0]->layout;
    EXPECT_EQ(layout.stride, 320u);
    EXPECT_TRUE(layout.perInstance);
    ASSERT_EQ(layout.componentCount, 3u);
    const struct
    {
        GfxVertexComponent component;
        GfxVertexComponentFormat format;
        uint32_t offset;
    } expected[] = {{GfxVertexComponent::Data0, GfxVertexComponentFormat::DoubleMat4x4, 0},
                    {GfxVertexComponent::Data1, GfxVertexComponentFormat::DoubleMat3x4, 128},
                    {GfxVertexComponent::Data2, GfxVertexComponentFormat::DoubleMat4x3, 224}};
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(layout.components[i].component, expected[i].component) << i;
        EXPECT_EQ(layout.components[i].format, expected[i].format) << i;
        EXPECT_EQ(layout.components[i].offset, expected[i].offset) << i;
    }
}
} // namespace
