/*
 * Checks the storage behind a single VertexStream: its buffer description, its binding, and what
 * UpdateRaw does inside, at and past the end. Capacity is the part of the buffer that counts as
 * data, and it sets the binding's element count; after appends the buffer itself may be larger.
 * Sizes and refusals are tested on the null adapter, while the tests that read bytes back run on
 * OpenGL.
 */
#include "Renderer/Objects/VertexBuffers/VertexStream.h"

#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
using ke::graphics::GfxVertexComponent;
using ke::graphics::GfxVertexComponentFormat;
using ke::graphics::ResourceUsage;
using ke::graphics::VertexComponentLayout;
using ke::renderer::VertexStream;

// Three floats take 12 bytes and four colour bytes take 4, which gives the stride of 16 below.
const std::vector<VertexComponentLayout> kPositionColor = {
    {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, true},
    {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4, 12, true},
};
constexpr uint32_t kStride = 16;
// The start of the message for a refused update past the end. Counting it tells those refusals
// from ones made for other reasons.
constexpr const char* kCapacity = "The buffer has capacity of";

class VertexStreamTest : public ke::test::RendererFixture
{
protected:
    // With size 0 the stream is created without a buffer, and the first growing update makes one.
    std::unique_ptr<VertexStream> Make(uint64_t size, const void* initialData = nullptr)
    {
        return VertexStream::Create(renderer.get(), 0, kStride, ResourceUsage::Dynamic, false, false, kPositionColor,
                                    "stream", size, initialData);
    }

    // Bytes count up from first and wrap after 255, so longer patterns repeat every 256 bytes.
    static std::vector<uint8_t> Pattern(size_t size, uint8_t first)
    {
        std::vector<uint8_t> bytes(size);
        std::iota(bytes.begin(), bytes.end(), first);
        return bytes;
    }
};

TEST_F(VertexStreamTest, LayoutsAndBuffersFollowTheStream)
{
    ASSERT_TRUE(MakeRenderer());
    EXPECT_EQ(ke::renderer::GetVertexLayoutStride(kPositionColor), kStride);
    const auto stream = Make(64);
    ASSERT_TRUE(stream);
    ASSERT_NE(stream->GetBuffer(), nullptr);
    const ke::graphics::BufferDesc& desc = *stream->GetBuffer()->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::GfxIBufferType::Vertex);
    EXPECT_EQ(desc.usage, 0xa3u);
    EXPECT_EQ(desc.size, 64u);
    EXPECT_EQ(stream->binding.buffer, stream->GetBuffer());
    EXPECT_EQ(stream->binding.layout.components, stream->components.data()) << "the binding reads the own copy";
    EXPECT_EQ(stream->binding.layout.componentCount, 2u);

    const std::vector<VertexComponentLayout> index = {
        {GfxVertexComponent::Index, GfxVertexComponentFormat::UInt16, 0, true}};
    const auto indices = VertexStream::Create(renderer.get(), 0, 2, ResourceUsage::Static, true, false, index, "ix",
                                              8, nullptr);
    ASSERT_TRUE(indices);
    EXPECT_EQ(indices->GetBuffer()->GetDesc()->type, ke::graphics::GfxIBufferType::Index);
    EXPECT_EQ(indices->GetBuffer()->GetDesc()->usage, 0x63u | 0x40000u);
    // 8 bytes at a stride of 2.
    EXPECT_EQ(indices->binding.elementCount, 4u);

    // A stride of 0 gives a null stream and a message with its name, so callers have to test the
    // result.
    EXPECT_FALSE(VertexStream::Create(renderer.get(), 0, 0, ResourceUsage::Static, false, false, kPositionColor,
                                      "flat", 64, nullptr));
    EXPECT_TRUE(Logged("VertexStream::Create: stride 0 for the stream 'flat'"));
}

// The examples of growth, on the null adapter (sizes and refusals).
TEST_F(VertexStreamTest, UpdatesWriteInPlaceOrGrowToExactlyTheirEnd)
{
    ASSERT_TRUE(MakeRenderer());
    const std::vector<uint8_t> data = Pattern(200, 0);
    struct Case
    {
        const char* what;
        uint64_t created, offset, size;
        bool grow, ok;
        uint64_t capacity;
        bool sameBuffer;
    };
    // The grown capacity is offset + size and nothing more: 50 + 100 gives 150 for the stream of
    // 120. An update that fits needs no permission to grow, and one without bytes is refused even
    // with it.
    const Case cases[] = {
        {"first update of a stream without buffer", 0, 0, 48, true, true, 48, false},
        {"the same without growth", 0, 0, 48, false, false, 0, true},
        {"inside the buffer", 64, 8, 16, false, true, 64, true},
        {"past the end, grown", 120, 50, 100, true, true, 150, false},
        {"past the end, not allowed", 120, 50, 100, false, false, 120, true},
        {"past the end from offset 0", 32, 0, 64, true, true, 64, false},
        {"no bytes", 64, 0, 0, true, false, 64, true},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        const auto stream = Make(entry.created);
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->GetBuffer() != nullptr, entry.created != 0);
        // Null for the streams created with size 0; there the first buffer counts as a change.
        const ke::graphics::IBuffer* before = stream->GetBuffer();
        EXPECT_EQ(stream->UpdateRaw(entry.offset, data.data(), entry.size, entry.grow), entry.ok);
        EXPECT_EQ(stream->capacity, entry.capacity);
        // Whole elements count: a capacity of 150 gives 9, and the last 6 bytes belong to none.
        EXPECT_EQ(stream->binding.elementCount, entry.capacity / kStride);
        EXPECT_EQ(stream->GetBuffer() == before, entry.sameBuffer);
        if (stream->GetBuffer())
        {
            EXPECT_EQ(stream->GetBuffer()->GetDesc()->size, entry.capacity);
        }
    }
    // The two refused cases with growth switched off. The update without bytes logs the other
    // message.
    EXPECT_EQ(CountLogged(kCapacity), 2u);
    EXPECT_TRUE(Logged("VertexStream::UpdateRaw: Invalid input parameters"));
}

// Appends keep the capacity exact while the buffer grows: four times while
// it is below 64 KiB, twice from there on. An update that is no append
// after them grows exactly again.
TEST_F(VertexStreamTest, AppendsKeepRoomAsideAndTheirCapacityExact)
{
    ASSERT_TRUE(MakeRenderer());
    const struct
    {
        uint64_t append, count;
        std::vector<uint64_t> rooms;
    } cases[] = {
        {kStride, 256, {16, 64, 256, 1024, 4096}},
        {16384, 16, {16384, 65536, 131072, 262144}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.append);
        const std::vector<uint8_t> data = Pattern(c.append, 0);
        const auto stream = Make(0);
        ASSERT_TRUE(stream);
        std::vector<uint64_t> rooms;
        const ke::graphics::IBuffer* last = nullptr;
        for (uint64_t i = 0; i < c.count; ++i)
        {
            ASSERT_TRUE(stream->UpdateRaw(i * c.append, data.data(), c.append, true));
            // The capacity moves by one append at a time, although the buffer behind it is often
            // larger. Draws must not count the unwritten room.
            ASSERT_EQ(stream->capacity, (i + 1) * c.append);
            ASSERT_EQ(stream->binding.elementCount, (i + 1) * c.append / kStride);
            ASSERT_EQ(stream->binding.buffer, stream->GetBuffer());
            ASSERT_GE(stream->GetBuffer()->GetDesc()->size, stream->capacity);
            // A new address means a new buffer. Starting from null puts the first buffer into the
            // list as well.
            if (last != stream->GetBuffer())
                rooms.push_back(stream->GetBuffer()->GetDesc()->size);
            last = stream->GetBuffer();
        }
        EXPECT_EQ(rooms, c.rooms);
    }

    const std::vector<uint8_t> data = Pattern(kStride, 0);
    const auto stream = Make(0);
    ASSERT_TRUE(stream);
    for (uint64_t i = 0; i < 256; ++i)
        ASSERT_TRUE(stream->UpdateRaw(i * kStride, data.data(), kStride, true));
    // The stream ends at element 256, so a write at element 300 leaves a gap and is no append. Its
    // end, 301 * 16 = 4816, becomes both the capacity and the buffer size.
    ASSERT_TRUE(stream->UpdateRaw(300 * kStride, data.data(), kStride, true));
    EXPECT_EQ(stream->capacity, 301u * kStride);
    EXPECT_EQ(stream->GetBuffer()->GetDesc()->size, 301u * kStride);
    // Starts exactly at the end, which would be an append if growth were allowed.
    EXPECT_FALSE(stream->UpdateRaw(301 * kStride, data.data(), kStride, false));
    EXPECT_EQ(CountLogged(kCapacity), 1u) << "room aside is not capacity";
}

// On a back end that keeps bytes: appends into the room aside keep every
// byte written before.
TEST_F(VertexStreamTest, AppendsKeepEveryByteOnABackEndThatKeepsThem)
{
    // A missing OpenGL fails the test instead of skipping it, and FAIL returns, so the lines below
    // have a renderer to work with.
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    const std::vector<uint8_t> all = Pattern(40 * kStride, 3);
    const auto stream = Make(0);
    ASSERT_TRUE(stream);
    // By the growth steps above, 40 appends pass through buffers of 16, 64, 256 and 1024 bytes.
    // That covers both the copy into a new buffer and the write into room that is already there.
    for (uint64_t i = 0; i < 40; ++i)
        ASSERT_TRUE(stream->UpdateRaw(i * kStride, all.data() + i * kStride, kStride, true));
    ASSERT_EQ(stream->capacity, all.size());
    std::vector<uint8_t> read(all.size());
    // Reads the 640 bytes of the capacity and leaves out the room behind them, which was never
    // written.
    ASSERT_TRUE(renderer->adapter->ReadBuffer(stream->GetBuffer(), 0, read.size(), read.data()));
    EXPECT_EQ(read, all);
}

// On a back end that keeps bytes: growth keeps the bytes in front of the
// offset.
TEST_F(VertexStreamTest, GrowthKeepsTheBytesInFrontOfTheOffset)
{
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    // The old bytes run from 1 to 120 and the new ones from 150 to 249. The ranges don't meet, so
    // a wrong byte shows which write it came from.
    const std::vector<uint8_t> old = Pattern(120, 1);
    const std::vector<uint8_t> update = Pattern(100, 150);
    const auto stream = Make(120, old.data());
    ASSERT_TRUE(stream);
    // Ends at 150 in a stream of 120: bytes 0 to 49 have to be carried over, and the old bytes 50
    // to 119 are replaced.
    ASSERT_TRUE(stream->UpdateRaw(50, update.data(), update.size(), true));
    ASSERT_EQ(stream->capacity, 150u);
    std::vector<uint8_t> read(150);
    ASSERT_TRUE(renderer->adapter->ReadBuffer(stream->GetBuffer(), 0, read.size(), read.data()));
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 50, read.begin()));
    EXPECT_TRUE(std::equal(update.begin(), update.end(), read.begin() + 50));
}
} // namespace
