#include "Graphics/Private/Vulkan/RenderContextVk.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/kevk/KevkDescriptorAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace render_context_vk_test
{
using namespace ke::graphics;
using ke::PixelFormat;

constexpr auto kTransition = GfxResourceStateTransitionMode::Transition;

// A fixed seed makes the bytes the same on every run, since the standard fixes the output of
// mt19937. Where a test writes twice it uses two seeds, so data left over from the first write
// cannot pass for the second. The low 8 bits of each 32-bit output are kept.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// The helpers go through the fixture's adapter, so MakeAdapter has to run before any of them. They
// hand back reference-counted pointers, and a resource is released when its last pointer goes,
// which the release test relies on.
class RenderContextVkTest : public ke::test::VulkanAdapterFixture
{
protected:
    // Both transfer usages are set because a write copies into the buffer and a read copies out of
    // it. No initial data is given, so the contents are unspecified until the first WriteBuffer; a
    // test that compares bytes has to write them first.
    RefPtr<IBuffer> MakeBuffer(uint64_t size)
    {
        BufferDesc desc;
        desc.type = GfxIBufferType::Storage;
        desc.usage = Bits(GfxIBufferUsage::UsageTransferSrcBIT | GfxIBufferUsage::UsageTransferDstBIT |
                          GfxIBufferUsage::UsageStorageBufferBIT);
        desc.size = size;
        return adapter->CreateBuffer(&desc, nullptr, "buffer", kTransition);
    }

    // Makes a square 2-D texture. With null data the texels stay unset. dataFormat describes the
    // caller's bytes and may differ from the texture's own format, for example RGBA8888 bytes for
    // a BGRA8888 texture. With generateMips the level count grows past the one asked for: a
    // 256-texel texture made with mips = 1 ends up with 9 levels.
    RefPtr<ITexture> MakeTexture(PixelFormat format, uint32_t size, uint32_t mips, uint32_t usage,
                                 const void* data = nullptr, PixelFormat dataFormat = PixelFormat::Unknown,
                                 bool generateMips = false)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = format;
        desc.usage = usage;
        desc.width = desc.height = size;
        desc.mipCount = mips;
        return adapter->CreateTexture(&desc, dataFormat, data, generateMips, "texture");
    }

    // Usage for textures that are rendered into and then read back: the transfer bits serve
    // uploads, reads and blits, the attachment bit serves render targets. Together the four bits
    // are the 0x17 that the attachment test expects in a logged refusal.
    static uint32_t ColorUsage()
    {
        return Bits(GfxITextureUsage::UsageTransferSrcBIT | GfxITextureUsage::UsageTransferDstBIT |
                    GfxITextureUsage::UsageSampledBIT | GfxITextureUsage::UsageColorAttachmentBIT);
    }
};

// Writes more than the upload heap holds at the start, so the heap has to grow in the middle of a
// write without losing bytes.
TEST_F(RenderContextVkTest, OneMebibyteRoundTripsAndGrowsTheUploadHeap)
{
    MakeAdapter();
    const std::vector<uint8_t> bytes = RandomBytes(1 << 20, 7);
    RefPtr<IBuffer> buffer = MakeBuffer(bytes.size());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(Context().GetUploadHeap().GetCapacity(), 65536u);
    ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0));
    // 1114112 is 1048576 + 65536, that is 17 blocks of 65536 bytes: the megabyte just written plus
    // the capacity the heap began with. A change to the way the heap grows changes this number.
    EXPECT_EQ(Context().GetUploadHeap().GetCapacity(), 1114112u);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_TRUE(adapter->ReadBuffer(buffer.Get(), 0, back.size(), back.data()));
    EXPECT_TRUE(back == bytes);
    // A second write orders itself after the read (an execution barrier) and
    // lands at an offset.
    const std::vector<uint8_t> patch = RandomBytes(1000, 8);
    // The patch covers bytes 4096 to 5095, well inside the megabyte, and the read below takes back
    // exactly that range. Seed 8 differs from the first write's 7, so finding the old bytes there
    // would fail the comparison.
    ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 4096, patch.data(), patch.size(), 0));
    std::vector<uint8_t> part(patch.size());
    ASSERT_TRUE(adapter->ReadBuffer(buffer.Get(), 4096, part.size(), part.data()));
    EXPECT_TRUE(part == patch);
}

// A range whose end passes a buffer's, also by wrapping past 2^64, is
// refused before any byte moves; so is a copy of a buffer onto an
// overlapping part of itself. A copy of no bytes records no copy.
TEST_F(RenderContextVkTest, BufferRangesOutsideTheBufferAreRefused)
{
    MakeAdapter();
    RefPtr<IBuffer> a = MakeBuffer(256);
    RefPtr<IBuffer> b = MakeBuffer(256);
    ASSERT_TRUE(a && b);
    std::vector<uint8_t> bytes(256);
    // This is 2^64 - 8, chosen so that offset + size overflows. For {8, wraps} the sum is 0 and
    // for {wraps, 16} it is 8; a check written as offset + size <= 256 would accept both, so the
    // range check has to avoid that addition.
    const uint64_t wraps = ~uint64_t{0} - 7;
    const struct
    {
        // The first two ranges end at byte 257, one past the end. {257, 0} holds no bytes but
        // starts past the end and is refused as well, whereas an empty range at offset 256 is
        // accepted further down.
        uint64_t offset, size;
    } outside[] = {{0, 257}, {200, 57}, {257, 0}, {8, wraps}, {wraps, 16}};
    for (const auto& c : outside)
    {
        EXPECT_FALSE(adapter->WriteBuffer(a.Get(), c.offset, bytes.data(), c.size, 0)) << c.offset << "+" << c.size;
        EXPECT_FALSE(adapter->ReadBuffer(a.Get(), c.offset, c.size, bytes.data())) << c.offset << "+" << c.size;
        // An asynchronous read reports refusal through its handle: 0 means that no read was
        // started, so there is nothing to wait for.
        EXPECT_EQ(Context().ReadBufferAsync(a.Get(), c.offset, c.size, bytes.data(), kTransition), 0u);
        EXPECT_FALSE(adapter->CopyBuffer(a.Get(), c.offset, b.Get(), 0, c.size)) << c.offset << "+" << c.size;
        // The bad range is tried as the source in the call above and as the destination here, with
        // a valid offset on the other side, so that both sides are shown to be checked.
        EXPECT_FALSE(adapter->CopyBuffer(a.Get(), 0, b.Get(), c.offset, c.size)) << c.offset << "+" << c.size;
    }
    const struct
    {
        // Ranges are half-open: 0..64 and 64..128 touch without sharing a byte and may be copied,
        // while 0..64 and 63..127 share byte 63 and may not. An empty copy onto its own offset
        // overlaps nothing. Three rows are refused, which is the message count expected after the
        // loop.
        uint64_t from, to, size;
        bool made;
    } selfCopies[] = {{0, 64, 64, true}, {64, 0, 64, true}, {0, 63, 64, false}, {63, 0, 64, false},
                      {10, 10, 1, false}, {10, 10, 0, true}};
    for (const auto& c : selfCopies)
        EXPECT_EQ(adapter->CopyBuffer(a.Get(), c.from, a.Get(), c.to, c.size), c.made) << c.from << "->" << c.to;
    EXPECT_EQ(Count("[Vulkan] CopyBuffer: the source and destination ranges overlap"), 3u);
    // Offset 256 equals the buffer's size, which is allowed because the copy holds no bytes: the
    // range ends at the end of the buffer, not past it.
    EXPECT_TRUE(adapter->CopyBuffer(a.Get(), 256, b.Get(), 0, 0));
    EXPECT_TRUE(adapter->Flush(false));
}

// A blocking read whose wait fails, as on a lost device, fails instead of
// handing back bytes the device never wrote.
TEST_F(RenderContextVkTest, ABlockingReadWhoseWaitFailsFails)
{
    MakeAdapter();
    RefPtr<IBuffer> buffer = MakeBuffer(256);
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 8, 1, ColorUsage());
    ASSERT_TRUE(buffer && texture);
    std::vector<uint8_t> bytes(256);
    kevk::Device& device = Vk().GetDevice();
    // The device calls Vulkan through its own table of function pointers, so replacing entries
    // there reaches the code under test. The real pointers are kept to be put back.
    const PFN_vkGetFenceStatus status = device.vkGetFenceStatus;
    const PFN_vkWaitForFences wait = device.vkWaitForFences;
    // Both functions are replaced: the status query answers "not ready", so a fence cannot look
    // finished before the wait is reached, and the wait then reports the lost device.
    device.vkGetFenceStatus = [](VkDevice, VkFence) { return VK_NOT_READY; };
    device.vkWaitForFences = [](VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) {
        return VK_ERROR_DEVICE_LOST;
    };
    EXPECT_FALSE(adapter->ReadBuffer(buffer.Get(), 0, bytes.size(), bytes.data()));
    EXPECT_FALSE(adapter->ReadTexture(texture.Get(), nullptr, 0, 1, PixelFormat::RGBA8888, bytes.data(), 0));
    // The device itself is healthy, so with the real functions back the copies submitted above can
    // complete, and Finish at the end is expected to succeed.
    device.vkGetFenceStatus = status;
    device.vkWaitForFences = wait;
    EXPECT_EQ(Count("ReadBuffer: the device did not finish the copy"), 1u);
    EXPECT_EQ(Count("ReadTexture: the device did not finish the copy"), 1u);
    EXPECT_TRUE(adapter->Finish());
}

// An asynchronous read can be completed in two ways: by flushing and finishing, after which the
// handle reports completion, or by waiting on the handle directly. The target memory belongs to
// the caller and has to stay alive until then, as the bytes are written into it late.
TEST_F(RenderContextVkTest, AsynchronousReadsCompleteAfterTwoFlushesOrThroughTheWait)
{
    MakeAdapter();
    const std::vector<uint8_t> bytes = RandomBytes(4096, 9);
    RefPtr<IBuffer> buffer = MakeBuffer(bytes.size());
    ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0));
    std::vector<uint8_t> first(bytes.size());
    const uint64_t handle = Context().ReadBufferAsync(buffer.Get(), 0, first.size(), first.data(), kTransition);
    ASSERT_NE(handle, 0u);
    // So far the copy has merely been recorded and the test has flushed nothing, so the handle
    // cannot be complete yet.
    EXPECT_FALSE(adapter->IsAsyncOperationComplete(handle));
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Finish());
    EXPECT_TRUE(adapter->IsAsyncOperationComplete(handle));
    EXPECT_TRUE(first == bytes);

    std::vector<uint8_t> second(bytes.size());
    const uint64_t waited = Context().ReadBufferAsync(buffer.Get(), 0, second.size(), second.data(), kTransition);
    // The test does not flush between starting this read and waiting on it. The wait therefore has
    // to see the copy through to completion itself, where a wait on work that was still just
    // recorded would not end.
    EXPECT_TRUE(adapter->WaitForAsyncOperation(waited, UINT64_MAX));
    EXPECT_TRUE(second == bytes);
    // Zero is the value a refused read returns, so it has to count as neither waited for nor
    // complete. A handle far past the last one given out, as waited + 100 below, is answered with
    // false too.
    EXPECT_FALSE(adapter->WaitForAsyncOperation(0, 0));
    EXPECT_FALSE(adapter->IsAsyncOperationComplete(0));
    EXPECT_FALSE(adapter->WaitForAsyncOperation(waited + 100, 0));
}

// A wait that times out answers false, so the caller keeps the read's
// memory and asks again; the read lands once a wait sees it complete.
TEST_F(RenderContextVkTest, AnAsynchronousReadWhoseWaitTimesOutIsNotComplete)
{
    MakeAdapter();
    const std::vector<uint8_t> bytes = RandomBytes(256, 37);
    RefPtr<IBuffer> buffer = MakeBuffer(bytes.size());
    ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0));
    // The 0xEE fill marks the memory as untouched, so the comparison after the timed-out wait
    // shows that no byte of the read was delivered early.
    std::vector<uint8_t> target(bytes.size(), 0xEE);
    const uint64_t handle = Context().ReadBufferAsync(buffer.Get(), 0, target.size(), target.data(), kTransition);
    ASSERT_NE(handle, 0u);
    kevk::Device& device = Vk().GetDevice();
    const PFN_vkGetFenceStatus status = device.vkGetFenceStatus;
    const PFN_vkWaitForFences wait = device.vkWaitForFences;
    device.vkGetFenceStatus = [](VkDevice, VkFence) { return VK_NOT_READY; };
    // VK_TIMEOUT is a success code in Vulkan, not an error, so code that merely looks for negative
    // results would take this wait as finished. The wait has to compare the answer with VK_SUCCESS
    // or handle the timeout by itself.
    device.vkWaitForFences = [](VkDevice, uint32_t, const VkFence*, VkBool32, uint64_t) { return VK_TIMEOUT; };
    EXPECT_FALSE(adapter->WaitForAsyncOperation(handle, 0));
    EXPECT_FALSE(adapter->IsAsyncOperationComplete(handle));
    EXPECT_EQ(target, std::vector<uint8_t>(bytes.size(), 0xEE));
    device.vkGetFenceStatus = status;
    device.vkWaitForFences = wait;
    EXPECT_TRUE(adapter->WaitForAsyncOperation(handle, UINT64_MAX));
    EXPECT_TRUE(adapter->IsAsyncOperationComplete(handle));
    EXPECT_EQ(target, bytes);
}

// A texture moves only into a state of an image layout its usage allows:
// any other is refused, records nothing and keeps the texture's state.
TEST_F(RenderContextVkTest, TexturesMoveOnlyIntoLayoutsTheirUsageAllows)
{
    using S = GfxResourceState;
    MakeAdapter();
    // Just the sampled usage is asked for, yet the move to CopyDest is expected to work: a texture
    // made this way reports usage 0x7 in the attachment test, which includes the two transfer
    // bits.
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 4, 1, Bits(GfxITextureUsage::UsageSampledBIT));
    ASSERT_TRUE(texture);
    // The accepted states come first, so the texture is in UnorderedAccess when the refusals begin
    // and has to stay there through all six. The ShaderResource | CopySource row names two states
    // at once, while an image is in one layout at a time. The last row is a bit that names no
    // known state.
    const std::pair<S, bool> cases[] = {
        {S::ShaderResource, true}, {S::CopyDest, true},      {S::UnorderedAccess, true},
        {S::Undefined, false},     {S::VertexBuffer, false}, {S::ShaderResource | S::CopySource, false},
        {S::RenderTarget, false},  {S::DepthWrite, false},   {static_cast<S>(0x40000000u), false},
    };
    for (const auto& [state, moved] : cases)
    {
        // Taken afresh for each row, because an accepted row changes the state that a later
        // refusal has to preserve.
        const S before = texture->GetState();
        EXPECT_EQ(Context().TransitionTextureState(texture.Get(), S::Unknown, state, true), moved) << Bits(state);
        EXPECT_EQ(texture->GetState(), moved ? state : before) << Bits(state);
    }
    EXPECT_EQ(Count("[Vulkan] TransitionTextureState: texture 'texture' cannot be moved to state"), 6u);
    EXPECT_EQ(Count("[Vulkan] TransitionTextureState: texture 'texture' cannot be moved to state 0x2 "
                    "(ResourceStateVertexBuffer)"),
              1u);
    // The three accepted moves are recorded commands, and this submits them.
    EXPECT_TRUE(Context().Flush());
}

// Uploads level 0 and lets the adapter fill the smaller levels from it, then reads both ends of
// the chain: level 0 has to be the upload unchanged, and the last level has to hold filtered data.
TEST_F(RenderContextVkTest, GeneratedMipsKeepLevelZeroAndEndInOneTexel)
{
    MakeAdapter();
    const std::vector<uint8_t> texels = RandomBytes(256 * 256 * 4, 10);
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 256, 1, ColorUsage(), texels.data(),
                                           PixelFormat::RGBA8888, true);
    ASSERT_TRUE(texture);
    // One level was asked for, but generating mips makes the full chain: 256, 128, 64, 32, 16, 8,
    // 4, 2 and 1 texels, which is 9 levels, numbered 0 to 8.
    EXPECT_EQ(texture->GetDesc()->mipCount, 9u);
    // The whole texture ends in the state used for copying from it. Code that samples it
    // afterwards has to move it first or let its call make the transition.
    EXPECT_EQ(texture->GetState(), GfxResourceState::CopySource);
    std::vector<uint8_t> level0(texels.size());
    ASSERT_TRUE(adapter->ReadTexture(texture.Get(), nullptr, 0, 1, PixelFormat::RGBA8888, level0.data(), 0));
    EXPECT_TRUE(level0 == texels);
    // Level 8 is one RGBA texel, 4 bytes. The other four bytes are a guard: the read has to leave
    // them at 0xEE, which shows that it sizes the copy by the level and not by the texture.
    uint8_t last[8] = {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(adapter->ReadTexture(texture.Get(), nullptr, 8, 1, PixelFormat::RGBA8888, last, 0));
    EXPECT_EQ(last[4], 0xEE) << "level 8 is one texel";
    EXPECT_NE(last[3], 0) << "the average of random alpha";
}

// Uploads a 16x16 texture in one format after another and reads it back in the data format it was
// uploaded with. Equal bytes show that packing, channel order and the split into depth and stencil
// aspects undo themselves exactly.
TEST_F(RenderContextVkTest, TexelFormatsRoundTripByteForByte)
{
    MakeAdapter();
    const uint32_t usage = Bits(GfxITextureUsage::UsageTransferSrcBIT | GfxITextureUsage::UsageTransferDstBIT |
                                GfxITextureUsage::UsageSampledBIT);
    // The fourth byte of a Depth24 texel carries no depth, so random values there could not be
    // expected back. Clearing it first allows the comparison to cover the whole array.
    std::vector<uint8_t> depth = RandomBytes(16 * 16 * 4, 11);
    for (size_t i = 3; i < depth.size(); i += 4)
        depth[i] = 0; // the unused byte of D24X8
    // A float depth in [0, 1], then the stencil byte and three unused ones.
    std::vector<uint8_t> depth32Stencil(16 * 16 * 8);
    // Texels are 8 bytes apart: the float at offset 0, the stencil at 4, and bytes 5 to 7 left at
    // zero. The last texel, i = 255, has depth 1.0. The stencil wraps at 256: i = 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < 16 * 16; ++i)
    {
        // Vulkan wants depth copied from a buffer to lie in 0 to 1 unless an extension lifts that
        // limit, so random bits would not do for this format.
        const float value = static_cast<float>(i) / 255.0f;
        std::memcpy(&depth32Stencil[i * 8], &value, 4);
        depth32Stencil[i * 8 + 4] = static_cast<uint8_t>(i * 7);
    }
    const struct
    {
        // The texture's format and the format of the caller's data are separate, because they
        // differ in two rows: SRGB888A8 and BGRA8888 are both written and read as RGBA8888. The
        // sRGB bytes have to pass without any gamma conversion, and the BGRA texture has to give
        // back red and blue in the order they were given.
        PixelFormat texture;
        PixelFormat data;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {PixelFormat::RGBA8888, PixelFormat::RGBA8888, RandomBytes(16 * 16 * 4, 12)},
        {PixelFormat::RGB10A2, PixelFormat::RGB10A2, RandomBytes(16 * 16 * 4, 13)},
        {PixelFormat::SRGB888A8, PixelFormat::RGBA8888, RandomBytes(16 * 16 * 4, 14)},
        {PixelFormat::BGRA8888, PixelFormat::RGBA8888, RandomBytes(16 * 16 * 4, 15)},
        {PixelFormat::Depth24, PixelFormat::Depth24, depth},
        // The depth in the upper 24 bits and the stencil in the low 8, as on
        // OpenGL: both aspects come back.
        {PixelFormat::Depth24Stencil8, PixelFormat::Depth24Stencil8, RandomBytes(16 * 16 * 4, 17)},
        {PixelFormat::Depth32Stencil8X24, PixelFormat::Depth32Stencil8X24, depth32Stencil},
        {PixelFormat::R32f, PixelFormat::R32f, RandomBytes(16 * 16 * 4, 16)},
    };
    for (const auto& c : cases)
    {
        const bool depthStencil = c.texture == PixelFormat::Depth24 || c.texture == PixelFormat::Depth24Stencil8 ||
                                  c.texture == PixelFormat::Depth32Stencil8X24;
        // A depth format is given the depth attachment usage as well, while the colour formats
        // keep plain transfer and sampled usage. They are not rendered into here.
        const uint32_t textureUsage =
            depthStencil ? usage | Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT) : usage;
        RefPtr<ITexture> texture = MakeTexture(c.texture, 16, 1, textureUsage, c.bytes.data(), c.data);
        ASSERT_TRUE(texture) << ke::pixelformat::GetName(c.texture);
        std::vector<uint8_t> back(c.bytes.size());
        ASSERT_TRUE(adapter->ReadTexture(texture.Get(), nullptr, 0, 1, c.data, back.data(), 0));
        EXPECT_TRUE(back == c.bytes) << ke::pixelformat::GetName(c.texture);
    }
    // RGB10A2 data keeps red in its low bits: a target cleared to red reads
    // back as 0xC00003FF.
    RefPtr<ITexture> packed = MakeTexture(PixelFormat::RGB10A2, 2, 1, ColorUsage());
    RenderTargetDesc desc;
    desc.width = desc.height = 2;
    desc.layerCount = 1;
    desc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* attachments[] = {packed.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "packed", nullptr, false);
    ASSERT_TRUE(target);
    ClearValue red{};
    // Red 1.0 becomes 0x3FF in the low ten bits and alpha 1.0 becomes 3 in the top two, which is
    // 0xC0000000; together they make 0xC00003FF. A swap of red and blue would put the ten set bits
    // at 20 to 29 instead. This catches a wrong channel order, which a round trip alone could
    // cancel out.
    red.color[0] = red.color[3] = 1;
    ASSERT_TRUE(adapter->ClearRenderTarget(target.Get(), desc.attachments, &red, kTransition));
    uint32_t texels[4] = {};
    ASSERT_TRUE(adapter->ReadTexture(packed.Get(), nullptr, 0, 1, PixelFormat::RGB10A2, texels, 0));
    EXPECT_EQ(texels[0], 0xC00003FFu);
}

// DXT1 blocks cannot be turned into RGBA8888 texels on upload. The conversion has to be tried
// before the texture's transition is recorded, or a failed write would leave the texture in a new
// state without new contents.
TEST_F(RenderContextVkTest, AnUnconvertibleUploadFailsAndRecordsNothing)
{
    MakeAdapter();
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 8, 1, ColorUsage());
    ASSERT_TRUE(texture);
    // Two by two blocks of 8 bytes, 32 in all, would describe an 8x8 DXT1 image. The 64 bytes here
    // are more than that, so the write is not refused for want of data.
    const std::vector<uint8_t> blocks(8 * 8, 0x55);
    EXPECT_FALSE(adapter->WriteTexture(texture.Get(), nullptr, 0, 1, PixelFormat::DXT1, blocks.data(), 0));
    // The texture was made without data and nothing has moved it since, so a state other than
    // Undefined would mean that the failed write had recorded its transition.
    EXPECT_EQ(texture->GetState(), GfxResourceState::Undefined);
    EXPECT_TRUE(Logged("[Vulkan] Failed to copy/convert input data to staging buffer"));
    const TextureDesc desc = *texture->GetDesc();
    // When the initial data cannot be uploaded, creation fails as a whole and does not hand back a
    // texture with unset texels.
    EXPECT_FALSE(adapter->CreateTexture(&desc, PixelFormat::DXT1, blocks.data(), false, "refused"));
}

// Clears a target in two ways, by a clear call outside any render pass and by the clear values a
// render pass begins with. The texture has four levels while the target is as large as level 0, so
// the attachment has to be a view of that one level.
TEST_F(RenderContextVkTest, ClearsReachEveryAttachmentOfAMipmappedTarget)
{
    MakeAdapter();
    const struct
    {
        bool throughRenderPass;
        float color[4];
        uint8_t expected[4];
    } cases[] = {{false, {1, 0, 0, 1}, {255, 0, 0, 255}}, {true, {0, 0, 1, 1}, {0, 0, 255, 255}}};
    for (const auto& c : cases)
    {
        RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 32, 4, ColorUsage());
        ASSERT_TRUE(color);
        RenderTargetDesc desc;
        desc.width = desc.height = 32;
        desc.layerCount = 1;
        desc.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* attachments[] = {color.Get()};
        RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "target", nullptr, false);
        ASSERT_TRUE(target);
        ClearValue value{};
        std::memcpy(value.color, c.color, sizeof(value.color));
        if (c.throughRenderPass)
        {
            ASSERT_TRUE(Context().BeginRenderPass(target.Get(), &value, true));
            // The pass draws nothing. Beginning and ending it has to be enough for its clear to
            // reach the texture.
            ASSERT_TRUE(Context().EndRenderPass());
        }
        else
        {
            ASSERT_TRUE(adapter->ClearRenderTarget(target.Get(), desc.attachments, &value, kTransition));
        }
        std::vector<uint8_t> texels(32 * 32 * 4);
        ASSERT_TRUE(adapter->ReadTexture(color.Get(), nullptr, 0, 1, PixelFormat::RGBA8888, texels.data(), 0));
        // The first and the last texel are compared, opposite corners of the 32x32 level, so a
        // clear that covered a smaller area would show.
        EXPECT_EQ(0, std::memcmp(texels.data(), c.expected, 4)) << c.throughRenderPass;
        EXPECT_EQ(0, std::memcmp(texels.data() + texels.size() - 4, c.expected, 4)) << c.throughRenderPass;
    }
}

TEST_F(RenderContextVkTest, AnEmptyAttachmentMaskIsRefused)
{
    MakeAdapter();
    RenderTargetDesc desc;
    desc.width = desc.height = 8;
    // Null is passed for the attachments because an empty mask leaves no slot to read; the refusal
    // has to come before the array is touched.
    EXPECT_FALSE(adapter->CreateRenderTarget(&desc, nullptr, "empty", nullptr, false));
    EXPECT_TRUE(Logged("[Vulkan] Render target 'empty' has no attachments"));
}

// The caller's array holds one texture per known slot of its mask: a flag
// past the known slots, or two depth slots, is refused before any is read.
TEST_F(RenderContextVkTest, UnknownFlagsAndTwoDepthSlotsAreRefused)
{
    MakeAdapter();
    const uint32_t depthUsage = Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT);
    RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 8, 1, ColorUsage());
    RefPtr<ITexture> depth = MakeTexture(PixelFormat::Depth24Stencil8, 8, 1, depthUsage);
    ASSERT_TRUE(color && depth);
    const struct
    {
        // In the first two rows the mask has two bits set but the array holds one texture. Code
        // that counted bits to find the array's length would read past its end, so the mask has to
        // be checked first.
        uint64_t mask;
        std::vector<ITexture*> textures;
        const char* refusal;
    } cases[] = {
        {Bits(RTAttachmentFlags::Color0) | 0x80, {color.Get()}, "has attachment flags 0x80 past the known ones"},
        {Bits(RTAttachmentFlags::Color0) | 1, {color.Get()}, "has attachment flags 0x1 past the known ones"},
        {Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::DepthAndStencil),
         {depth.Get(), depth.Get()}, "has both a Depth and a DepthAndStencil attachment"},
    };
    for (const auto& c : cases)
    {
        RenderTargetDesc desc;
        desc.width = desc.height = 8;
        desc.attachments = c.mask;
        EXPECT_FALSE(RefPtr<IRenderTarget>(adapter->CreateRenderTarget(&desc, c.textures.data(), "rt", nullptr, false)))
            << c.refusal;
        EXPECT_EQ(Count(std::string("[Vulkan] Render target 'rt' ") + c.refusal), 1u) << c.refusal;
    }
}

// Clears the back buffer to gray and a texture to green, blits the texture into the back buffer,
// and reads the result before presenting. Passing null for a target means the current back buffer.
// Three rounds show that the scene also comes out right after a present has moved on to another
// image.
TEST_F(RenderContextVkTest, TheTransferSceneReachesTheBackBuffer)
{
    MakeAdapter();
    RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 64, 1, ColorUsage());
    RenderTargetDesc desc;
    desc.width = desc.height = 64;
    desc.layerCount = 1;
    desc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* attachments[] = {color.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "scene", nullptr, false);
    ASSERT_TRUE(target);
    for (int frame = 0; frame < 3; ++frame)
    {
        ClearValue green{};
        green.color[1] = 1;
        green.color[3] = 1;
        ClearValue gray{};
        gray.color[0] = gray.color[1] = gray.color[2] = 0.5f;
        gray.color[3] = 1;
        ASSERT_TRUE(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &gray, kTransition));
        ASSERT_TRUE(adapter->ClearRenderTarget(target.Get(), Bits(RTAttachmentFlags::Color0), &green, kTransition));
        const Rect from{0, 0, 64, 64};
        const Rect to{16, 16, 64, 64};
        ASSERT_TRUE(adapter->BlitRenderTarget(target.Get(), &from, nullptr, &to, Bits(RTAttachmentFlags::Color0),
                                              kTransition));
        const Rect whole{0, 0, 320, 240};
        std::vector<uint8_t> pixels(320 * 240 * 4);
        // The read comes before Present, while the image just drawn is still the current back
        // buffer. After the present the null target stands for the next image.
        ASSERT_TRUE(adapter->ReadSwapChainImage(&whole, PixelFormat::RGBA8888, pixels.data()));
        const uint8_t* corner = pixels.data();
        // Pixel (20, 20), at byte (20 * 320 + 20) * 4 = 25680, lies inside the blitted rectangle
        // that begins at (16, 16). Pixel (0, 0) lies outside it and keeps the gray, where 0.5 *
        // 255 = 127.5 is stored as 128.
        const uint8_t* inside = pixels.data() + (20 * 320 + 20) * 4;
        EXPECT_EQ(corner[0], 128) << frame; // gray, through the unorm rounding
        EXPECT_EQ(inside[0], 0) << frame;
        EXPECT_EQ(inside[1], 255) << frame;
        EXPECT_EQ(inside[3], 255) << frame;
        ASSERT_TRUE(adapter->Present(nullptr)) << frame;
    }
}

// Warms up for 30 frames, notes the size of each pool, runs 50 more and compares. Something leaked
// once per frame would add 50 to its count, far more than the slack allowed.
TEST_F(RenderContextVkTest, SteadyFramesGrowNoHeapPoolOrFenceCount)
{
    MakeAdapter();
    RefPtr<IBuffer> buffer = MakeBuffer(256 * 1024);
    const std::vector<uint8_t> bytes = RandomBytes(256 * 1024, 17);
    ClearValue clear{};
    // An ASSERT inside the lambda returns from the lambda and not from the test, so after a failed
    // frame the loops go on with the next one.
    auto frame = [&] {
        ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0));
        ASSERT_TRUE(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &clear, kTransition));
        ASSERT_TRUE(adapter->Present(nullptr));
    };
    // Frames in flight are bounded by the swap chain's images; once the heap
    // holds that many frames it stops growing.
    for (int i = 0; i < 30; ++i)
        frame();
    const uint64_t upload = Context().GetUploadHeap().GetCapacity();
    const size_t buffers = Context().GetCommandListAllocator().GetBufferCount();
    const uint32_t pools = Vk().GetDescriptorPoolCache().GetCreatedCount();
    // Spare and pending fences are added up because a fence moves from one group to the other as
    // work is submitted and completes. Their sum is what stays steady, while either number alone
    // depends on timing.
    const size_t fences = Vk().GetExecutionQueue()->GetSpareFenceCount() + Vk().GetExecutionQueue()->GetPendingCount();
    const size_t blocks = Vk().GetAllocator().GetBlockCount();
    for (int i = 0; i < 50; ++i)
        frame();
    // How far the device lags (a busy machine's lavapipe) decides how many
    // of those frames are in flight at once, so one more growth step of the
    // ring or a few more lists and fences may still come; a leak per frame
    // would add fifty.
    constexpr size_t kLagSlack = 3;
    EXPECT_LE(Context().GetUploadHeap().GetCapacity(), 2 * upload);
    EXPECT_LE(Context().GetCommandListAllocator().GetBufferCount(), buffers + kLagSlack);
    // This count is compared exactly, without slack: these frames write a buffer, clear and
    // present, and none of that may cause another descriptor pool to be made after the warm-up.
    EXPECT_EQ(Vk().GetDescriptorPoolCache().GetCreatedCount(), pools);
    EXPECT_LE(Vk().GetExecutionQueue()->GetSpareFenceCount() + Vk().GetExecutionQueue()->GetPendingCount(),
              fences + kLagSlack);
    EXPECT_LE(Vk().GetAllocator().GetBlockCount(), blocks + kLagSlack);
}

// Submits 40 heavy frames without asking for a wait. The adapter itself has to hold the caller
// back at its limit of submissions in flight, or lists, fences and upload memory would grow with
// the number of frames.
TEST_F(RenderContextVkTest, FramesThatOutpaceTheDeviceHoldABoundedCountOfEverything)
{
    MakeAdapter();
    // Clearing 64 MiB keeps lavapipe busy far longer than recording the
    // clear takes, so frames submitted without a wait pile up on the device.
    RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 4096, 1, ColorUsage());
    RenderTargetDesc desc;
    desc.width = desc.height = 4096;
    desc.layerCount = 1;
    desc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* attachments[] = {color.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "busy", nullptr, false);
    ASSERT_TRUE(target);
    constexpr uint64_t kFrameBytes = 256 * 1024;
    RefPtr<IBuffer> buffer = MakeBuffer(kFrameBytes);
    const std::vector<uint8_t> bytes = RandomBytes(kFrameBytes, 23);
    ClearValue clear{};
    size_t mostPending = 0;
    for (int frame = 0; frame < 40; ++frame)
    {
        clear.color[0] = static_cast<float>(frame % 2);
        ASSERT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0));
        ASSERT_TRUE(adapter->ClearRenderTarget(target.Get(), Bits(RTAttachmentFlags::Color0), &clear, kTransition));
        ASSERT_TRUE(adapter->Flush(false));
        // Sampled right after the flush, when the newest submission has been added, so the maximum
        // catches the fullest moment of each round.
        mostPending = std::max(mostPending, Vk().GetExecutionQueue()->GetPendingCount());
    }
    constexpr uint64_t kInFlight = AdapterVk::kMaxSubmissionsInFlight;
    EXPECT_LE(mostPending, kInFlight);
    // The lists in flight and the one recording; the ring holds their
    // uploads and at most one growth step more.
    EXPECT_LE(Context().GetCommandListAllocator().GetBufferCount(), kInFlight + 1);
    // Each list in flight, and the one being recorded, may hold 256 KiB of uploads; the factor 2
    // allows for one growth step and 65536 is the heap's starting size. With a limit of 3, say,
    // the bound would be 2 * 4 * 262144 + 65536 = 2162688 bytes.
    EXPECT_LE(Context().GetUploadHeap().GetCapacity(), 2 * (kInFlight + 1) * kFrameBytes + 65536);
    EXPECT_LE(Vk().GetExecutionQueue()->GetSpareFenceCount() + Vk().GetExecutionQueue()->GetPendingCount(),
              kInFlight + 1);
}

// Released objects may still be in use by submitted work, so they go to a deferred queue first.
// The test drops its objects, lets that work complete, and expects the counters back where they
// were and the queue empty.
TEST_F(RenderContextVkTest, ReleasedObjectsLeaveNoCountsAndNoPendingReleases)
{
    MakeAdapter();
    // A copy, not a reference: the adapter's statistics change as objects come and go, and the
    // earlier values are needed for the comparison at the end.
    const AdapterStatistics before = *adapter->GetStatistics();
    {
        RefPtr<IBuffer> buffer = MakeBuffer(1000);
        RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 16, 2, ColorUsage());
        SamplerDesc samplerDesc;
        RefPtr<ISampler> sampler = adapter->CreateSampler(&samplerDesc, "sampler");
        ASSERT_TRUE(buffer && texture && sampler);
        EXPECT_EQ(adapter->GetStatistics()->bufferCount[Bits(GfxIBufferType::Storage)], 1u);
    }
    // Flushing moves recording on to new command lists and Finish waits for the device. After that
    // no submitted work can still refer to the released objects, so all of them can be destroyed.
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Finish());
    const AdapterStatistics& after = *adapter->GetStatistics();
    EXPECT_EQ(after.bufferCount, before.bufferCount);
    EXPECT_EQ(after.bufferBytes, before.bufferBytes);
    EXPECT_EQ(after.textureCount, before.textureCount);
    EXPECT_EQ(after.textureBytes, before.textureBytes);
    EXPECT_EQ(Vk().GetDeferredReleaseQueue().GetSize(), 0u);
}

// A texture the device cannot make (a format without a Vulkan one, a size
// past its limits, a cube that is not square or not of six layers) is
// refused before Vulkan is asked, and counts nothing.
TEST_F(RenderContextVkTest, TexturesTheDeviceCannotMakeAreRefused)
{
    MakeAdapter();
    const AdapterStatistics before = *adapter->GetStatistics();
    const struct
    {
        // A TextureCube takes exactly six layers, so 5 and also 12 are refused, although 12 would
        // make two whole cubes. TextureCubeArray takes whole multiples of six, so 9 is refused.
        // The 16x8 cube fails for not being square.
        TextureType type;
        PixelFormat format;
        uint32_t width, height, layers;
    } cases[] = {
        {TextureType::Texture2D, PixelFormat::Unknown, 16, 16, 1},
        {TextureType::Texture2D, PixelFormat::ATC_RGB, 16, 16, 1},
        {TextureType::Texture2D, PixelFormat::RGBA8888, 100000, 16, 1},
        {TextureType::TextureCube, PixelFormat::RGBA8888, 16, 8, 6},
        {TextureType::TextureCube, PixelFormat::RGBA8888, 16, 16, 5},
        {TextureType::TextureCube, PixelFormat::RGBA8888, 16, 16, 12},
        {TextureType::TextureCubeArray, PixelFormat::RGBA8888, 16, 16, 9},
    };
    for (const auto& c : cases)
    {
        TextureDesc desc;
        desc.type = c.type;
        desc.format = c.format;
        desc.usage = ColorUsage();
        desc.width = c.width;
        desc.height = c.height;
        desc.layerCount = c.layers;
        desc.mipCount = 1;
        // The log keeps growing through the loop, so the count before the call is noted and each
        // refusal has to add exactly one message.
        const size_t refusals = Count("[Vulkan] Failed to create VkImage");
        EXPECT_FALSE(RefPtr<ITexture>(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "odd")))
            << ke::pixelformat::GetName(c.format) << " " << c.width << "x" << c.height << "x" << c.layers;
        EXPECT_EQ(Count("[Vulkan] Failed to create VkImage"), refusals + 1);
    }
    const AdapterStatistics& after = *adapter->GetStatistics();
    EXPECT_EQ(after.textureCount, before.textureCount);
    EXPECT_EQ(after.textureBytes, before.textureBytes);
}

// Fills the context's descriptor pool to its last set, sees the next request fail, and then sees
// the same pool come back into use once the command list that used it has completed. Sets are not
// freed one by one: they go back together with their pool.
TEST_F(RenderContextVkTest, APoolHoldsSixteenThousandSetsBetweenFlushes)
{
    GraphicsOptions options;
    options.debugLevel = 0;
    MakeAdapter(options);
    ke::graphics::kevk::Device& device = Vk().GetDevice();
    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT,
                                               nullptr};
    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1, &binding};
    VkDescriptorSetLayout layout = device.CreateVulkanObject(info, "layout");
    ASSERT_TRUE(layout);
    // The allocator takes one layout per set, so the same handle is repeated 16384 times.
    std::vector<VkDescriptorSetLayout> layouts(16384, layout);
    std::vector<VkDescriptorSet> sets(16384);
    kevk::DescriptorAllocator& allocator = Context().GetDescriptorAllocator();
    EXPECT_TRUE(allocator.AllocateDescriptorSets(layouts.data(), 16384, sets.data()));
    // A single set more is refused and no second pool is opened. Code that records very many sets
    // has to flush before it reaches 16384.
    EXPECT_FALSE(allocator.AllocateDescriptorSets(layouts.data(), 1, sets.data()));
    EXPECT_TRUE(Logged("[Vulkan] Failed to allocate descriptor sets : VK_ERROR_OUT_OF_POOL_MEMORY"));
    // The next command list gets the pool back once this one completed.
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Flush(false));
    ASSERT_TRUE(adapter->Finish());
    EXPECT_TRUE(allocator.AllocateDescriptorSets(layouts.data(), 1, sets.data()));
    // Still one pool created, although the allocation above succeeded. The full pool was therefore
    // emptied and reused, not replaced by another.
    EXPECT_EQ(Vk().GetDescriptorPoolCache().GetCreatedCount(), 1u);
    // A raw Vulkan handle is not reference-counted, so the test has to destroy the layout itself,
    // and does so after the last allocation that uses it.
    device.Destroy(layout);
}

// Resizes the window between two presents and expects the swap chain to follow without any call
// from the test that asks for it.
TEST_F(RenderContextVkTest, AResizedWindowRecreatesTheSwapChain)
{
    MakeAdapter();
    ASSERT_TRUE(adapter->Present(nullptr));
    m_window.Resize(200, 150);
    SwapChainInfo info;
    // The new size may reach the surface some time after the request, so it need not show at the
    // very next present. Up to five frames are given, and the loop stops at the first that reports
    // the new width.
    for (int frame = 0; frame < 5; ++frame)
    {
        ASSERT_TRUE(adapter->Present(nullptr));
        ASSERT_TRUE(adapter->QuerySwapChainInfo(&info));
        if (info.width == 200)
            break;
    }
    EXPECT_EQ(info.width, 200u);
    EXPECT_EQ(info.height, 150u);
    std::vector<uint8_t> pixels(200 * 150 * 4);
    const Rect whole{0, 0, 200, 150};
    // Reading the whole 200x150 image shows that the new chain has a usable back buffer of that
    // size and does not merely report it.
    EXPECT_TRUE(adapter->ReadSwapChainImage(&whole, PixelFormat::RGBA8888, pixels.data()));
}
namespace
{
PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR g_realCapabilities;
PFN_vkQueuePresentKHR g_realPresent;

// A minimised window: the surface reports no area.
VkResult NoArea(VkPhysicalDevice device, VkSurfaceKHR surface, VkSurfaceCapabilitiesKHR* out)
{
    // The real query runs first, so the other fields keep the surface's true values and just the
    // extents are overwritten.
    const VkResult result = g_realCapabilities(device, surface, out);
    out->currentExtent = out->minImageExtent = out->maxImageExtent = {0, 0};
    return result;
}

// Presents, and reports the swap chain out of date, as a resize does.
VkResult PresentOutOfDate(VkQueue queue, const VkPresentInfoKHR* info)
{
    // The real present still takes place, so the image goes back to the presentation engine and
    // the semaphores the present waits on are used up. Just the answer is changed.
    g_realPresent(queue, info);
    return VK_ERROR_OUT_OF_DATE_KHR;
}
} // namespace

// While the window has no area no swap chain is made (Vulkan takes no 0 x 0
// one): frames still flush and present answers true, the size reads 0 x 0,
// and once the window has an area again the next present makes the chain.
TEST_F(RenderContextVkTest, AWindowWithoutAreaPausesTheSwapChainUntilItHasOne)
{
    MakeAdapter();
    ASSERT_TRUE(adapter->Present(nullptr));
    kevk::Device& device = Vk().GetDevice();
    g_realCapabilities = kevk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR;
    g_realPresent = device.vkQueuePresentKHR;
    // The pointer belongs to the kevk namespace and not to this test's device, so it stays in
    // effect beyond the adapter's life and has to be put back. The present below it belongs to the
    // device's own table.
    kevk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR = NoArea;
    device.vkQueuePresentKHR = PresentOutOfDate;
    RefPtr<IBuffer> buffer = MakeBuffer(64);
    const std::vector<uint8_t> bytes = RandomBytes(64, 31);
    std::vector<uint8_t> back(64);
    SwapChainInfo info;
    // The first present finds the chain out of date and the surface without area, so the chain is
    // gone from then on. The two frames after it run without one, and uploads still have to work
    // in them.
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_TRUE(adapter->WriteBuffer(buffer.Get(), 0, bytes.data(), bytes.size(), 0)) << frame;
        EXPECT_TRUE(adapter->Present(nullptr)) << frame;
        ASSERT_TRUE(adapter->QuerySwapChainInfo(&info));
        EXPECT_EQ(info.width, 0u) << frame;
        EXPECT_EQ(info.height, 0u) << frame;
    }
    EXPECT_TRUE(adapter->ReadBuffer(buffer.Get(), 0, back.size(), back.data()));
    EXPECT_EQ(back, bytes);
    // Three frames without area log the pause once: it is reported when it begins and not again on
    // the following frames.
    EXPECT_EQ(Count("[Vulkan] The surface has no area: presentation waits until it has one."), 1u);
    kevk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR = g_realCapabilities;
    device.vkQueuePresentKHR = g_realPresent;

    // With the true extents back, this one present has to make the chain again, and the size reads
    // 320x240 straight after it.
    ASSERT_TRUE(adapter->Present(nullptr));
    ASSERT_TRUE(adapter->QuerySwapChainInfo(&info));
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    const ClearValue clear{};
    EXPECT_TRUE(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &clear, kTransition));
    EXPECT_TRUE(adapter->Present(nullptr));
    std::vector<uint8_t> pixels(320 * 240 * 4);
    const Rect whole{0, 0, 320, 240};
    EXPECT_TRUE(adapter->ReadSwapChainImage(&whole, PixelFormat::RGBA8888, pixels.data()));

    // A swap chain made on such a surface (a start-up on a minimised
    // window) is refused before Vulkan is asked.
    const VkSurfaceKHR surface =
        Vk().GetInstance().CreateSurface(reinterpret_cast<void*>(m_window.window), m_window.display);
    ASSERT_TRUE(surface);
    kevk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR = NoArea;
    EXPECT_FALSE(kevk::SwapChain::Create(&Vk(), surface, m_window.display, false, PixelFormat::Unknown, nullptr));
    kevk::vkGetPhysicalDeviceSurfaceCapabilitiesKHR = g_realCapabilities;
    // The refused Create did not take over the surface, so it still belongs to the test, which has
    // to destroy it.
    Vk().GetInstance().DestroySurface(surface);
    EXPECT_EQ(Count("[Vulkan] Failed to create swapchain: the surface has no area."), 1u);
}

namespace
{
// The test sets both answers before each frame. One Present call both presents the current image
// and acquires the next, so the pair decides how that call ends and what the following frame has
// to draw into.
VkResult g_presentAnswer;
VkResult g_acquireAnswer;
PFN_vkAcquireNextImageKHR g_realAcquire;

// Presents, and answers what the test asks.
VkResult PresentAnswering(VkQueue queue, const VkPresentInfoKHR* info)
{
    g_realPresent(queue, info);
    return g_presentAnswer;
}

// Acquires, or fails as the test asks without acquiring.
VkResult AcquireAnswering(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore,
                          VkFence fence, uint32_t* image)
{
    if (g_acquireAnswer != VK_SUCCESS)
        return g_acquireAnswer;
    return g_realAcquire(device, swapchain, timeout, semaphore, fence, image);
}
} // namespace

// A present that fails (a lost surface) still hands its image back, and a
// failed acquire gets none, so the frame after either renders into and
// presents only an image it has acquired: after the failed acquire there is
// no back buffer until the next present acquires one.
TEST_F(RenderContextVkTest, AFailedPresentOrAcquireLeavesNoImageItDoesNotHold)
{
    MakeAdapter();
    kevk::Device& device = Vk().GetDevice();
    g_realPresent = device.vkQueuePresentKHR;
    g_realAcquire = device.vkAcquireNextImageKHR;
    device.vkQueuePresentKHR = PresentAnswering;
    device.vkAcquireNextImageKHR = AcquireAnswering;
    const struct
    {
        // Row by row: the failed present in frame 0 still acquires an image, so frame 1 works. In
        // frame 2 the present succeeds but the acquire fails, so Present answers false and no
        // image is held. The clear in frame 3 is therefore refused, while its present acquires an
        // image, and frame 4 is whole again.
        VkResult present, acquire;
        bool cleared, presented;
    } frames[] = {
        {VK_ERROR_SURFACE_LOST_KHR, VK_SUCCESS, true, false}, {VK_SUCCESS, VK_SUCCESS, true, true},
        {VK_SUCCESS, VK_ERROR_SURFACE_LOST_KHR, true, false}, {VK_SUCCESS, VK_SUCCESS, false, true},
        {VK_SUCCESS, VK_SUCCESS, true, true},
    };
    const ClearValue clear{};
    int frame = 0;
    for (const auto& f : frames)
    {
        g_presentAnswer = f.present;
        g_acquireAnswer = f.acquire;
        EXPECT_EQ(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &clear, kTransition),
                  f.cleared)
            << frame;
        EXPECT_EQ(adapter->Present(nullptr), f.presented) << frame++;
    }
    device.vkQueuePresentKHR = g_realPresent;
    device.vkAcquireNextImageKHR = g_realAcquire;
    // Two messages, one for the failed present in frame 0 and one for the failed acquire in frame
    // 2: both are logged with the same text.
    EXPECT_EQ(Count("[Vulkan] Failed to present swap chain image : VK_ERROR_SURFACE_LOST_KHR"), 2u);
}

namespace
{
PFN_vkQueueSubmit g_realSubmit;
int g_submitsToRefuse;

// Refuses the next submissions the test asks for, as a device out of memory.
VkResult SubmitRefusing(VkQueue queue, uint32_t count, const VkSubmitInfo* infos, VkFence fence)
{
    if (g_submitsToRefuse > 0)
    {
        // Counting down limits the refusal to the number asked for; later submissions, also those
        // of the same frame, go to the real queue.
        --g_submitsToRefuse;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    return g_realSubmit(queue, count, infos, fence);
}
} // namespace

// A frame whose submission fails is not shown; its semaphores wait for the
// next submission, once each, and the frames after it are shown.
TEST_F(RenderContextVkTest, AFrameWhoseSubmissionFailsLeavesTheNextFramesWhole)
{
    MakeAdapter();
    kevk::Device& device = Vk().GetDevice();
    g_realSubmit = device.vkQueueSubmit;
    device.vkQueueSubmit = SubmitRefusing;
    const ClearValue clear{};
    // The first frame's submission is refused and the four after it go through. Several good
    // frames follow so that the chain's images come round again, which would bring out a semaphore
    // left waiting or signalled twice.
    for (const int refused : {1, 0, 0, 0, 0})
    {
        g_submitsToRefuse = refused;
        // Expected to succeed even in the refused frame, because the clear is just recorded here;
        // the failure appears when Present submits the list.
        EXPECT_TRUE(adapter->ClearRenderTarget(nullptr, Bits(RTAttachmentFlags::Color0), &clear, kTransition));
        EXPECT_EQ(adapter->Present(nullptr), refused == 0);
    }
    device.vkQueueSubmit = g_realSubmit;
    EXPECT_EQ(Count("[Vulkan] ExecutionQueue::Submit failed : vkQueueSubmit failed due to "
                    "VK_ERROR_OUT_OF_DEVICE_MEMORY !"),
              1u);
    EXPECT_TRUE(adapter->Finish());
    // Nothing may stay queued for release on account of the failed submission: work that did not
    // reach the device cannot be waited for.
    EXPECT_EQ(Vk().GetDeferredReleaseQueue().GetSize(), 0u);
}

// Makes two targets on layers 2 and 1 of a four-layer array, clears one through a render pass and
// the other through a clear call, and checks that the other layers and the second level stay zero.
TEST_F(RenderContextVkTest, ALayerOfAnArrayIsAllThatItsTargetClears)
{
    MakeAdapter();
    TextureDesc desc;
    desc.type = TextureType::Texture2DArray;
    desc.format = PixelFormat::RGBA8888;
    desc.usage = ColorUsage();
    desc.width = desc.height = 8;
    desc.layerCount = 4;
    desc.mipCount = 2;
    // Initial data for both levels: 8 * 8 texels * 4 bytes * 4 layers = 1024, plus 4 * 4 * 4 * 4 =
    // 256 for level 1. Starting from zeros makes any stray clear visible.
    const std::vector<uint8_t> zeros(8 * 8 * 4 * 4 + 4 * 4 * 4 * 4, 0);
    RefPtr<ITexture> array = adapter->CreateTexture(&desc, PixelFormat::RGBA8888, zeros.data(), false, "array");
    ASSERT_TRUE(array);
    RenderTargetDesc targetDesc;
    targetDesc.width = targetDesc.height = 8;
    targetDesc.layerCount = 1;
    targetDesc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* attachments[] = {array.Get()};
    // One index per attachment, naming the array layer the target draws into. The targets have a
    // single layer, so the layers after the named one are not part of them.
    const uint32_t layer2[] = {2};
    const uint32_t layer1[] = {1};
    RefPtr<IRenderTarget> second = adapter->CreateRenderTarget(&targetDesc, attachments, "layer 2", layer2, false);
    RefPtr<IRenderTarget> first = adapter->CreateRenderTarget(&targetDesc, attachments, "layer 1", layer1, false);
    ASSERT_TRUE(second && first);
    ClearValue red{};
    red.color[0] = red.color[3] = 1;
    ClearValue green{};
    green.color[1] = green.color[3] = 1;
    ASSERT_TRUE(Context().BeginRenderPass(second.Get(), &red, true));
    ASSERT_TRUE(Context().EndRenderPass());
    ASSERT_TRUE(adapter->ClearRenderTarget(first.Get(), targetDesc.attachments, &green, kTransition));
    std::vector<uint8_t> texels(8 * 8 * 4 * 4);
    ASSERT_TRUE(adapter->ReadTexture(array.Get(), nullptr, 0, 1, PixelFormat::RGBA8888, texels.data(), 0));
    const uint8_t expected[4][4] = {{0, 0, 0, 0}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 0}};
    // Layers follow each other at 8 * 8 * 4 = 256 bytes. Offset 100 within a layer is texel 25, at
    // x = 1, y = 3, so the sample is not just the first texel of the layer.
    for (int layer = 0; layer < 4; ++layer)
        EXPECT_EQ(0, std::memcmp(texels.data() + layer * 8 * 8 * 4 + 100, expected[layer], 4)) << layer;
    // Filled with 0xEE so that the zeros compared below have to come from the device and not from
    // the vector's own initial value.
    std::vector<uint8_t> mip1(4 * 4 * 4 * 4, 0xEE);
    ASSERT_TRUE(adapter->ReadTexture(array.Get(), nullptr, 1, 1, PixelFormat::RGBA8888, mip1.data(), 0));
    EXPECT_EQ(mip1, std::vector<uint8_t>(mip1.size(), 0)) << "mip 1 is not part of the targets";
}

// Asks for a depth buffer on the swap chain and clears colour and depth together, first by a clear
// call and then by the clear values of a render pass, over several presented frames.
TEST_F(RenderContextVkTest, BackBuffersWithDepthClearAndPresent)
{
    GraphicsOptions options;
    options.depthBufferMode = DepthBufferMode::DepthAndStencil;
    MakeAdapter(options);
    const RenderTargetVk* backBuffer = Vk().GetSwapChain()->GetCurrentRenderTarget();
    ASSERT_NE(backBuffer, nullptr);
    EXPECT_EQ(backBuffer->GetDesc()->attachments, Bits(RTAttachmentFlags::Color0 | RTAttachmentFlags::DepthAndStencil));
    // One value per attachment in the mask, with depth and stencil before colour: element 0 holds
    // the depth value and element 1 the colour. Swapping them would clear each attachment with the
    // other's value.
    ClearValue values[2] = {};
    values[0].depthStencil.depth = 1.0f;
    values[1].color[2] = values[1].color[3] = 1;
    for (int frame = 0; frame < 4; ++frame)
    {
        ASSERT_TRUE(adapter->ClearRenderTarget(nullptr, backBuffer->GetDesc()->attachments, values, kTransition));
        ASSERT_TRUE(Context().BeginRenderPass(nullptr, values, true));
        ASSERT_TRUE(Context().EndRenderPass());
        ASSERT_TRUE(adapter->Present(nullptr));
        // Present moves on to another image, which has its own render target, so the pointer is
        // fetched again before the next frame uses it.
        backBuffer = Vk().GetSwapChain()->GetCurrentRenderTarget();
    }
}
// Writes a 4x4 patch into a random 16x16 texture and compares the whole image with one patched in
// memory, so a texel changed outside the region fails as well as a wrong one inside.
TEST_F(RenderContextVkTest, ARegionWriteChangesOnlyItsTexels)
{
    MakeAdapter();
    const std::vector<uint8_t> base = RandomBytes(16 * 16 * 4, 20);
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 16, 1, ColorUsage(), base.data(),
                                           PixelFormat::RGBA8888);
    ASSERT_TRUE(texture);
    const std::vector<uint8_t> patch = RandomBytes(4 * 4 * 4, 21);
    // Covers x from 4 up to but not including 8, and y from 6 up to but not including 10, on layer
    // 0: the upper bounds are exclusive, which gives the 4x4 texels of the patch.
    const TextureRegion region{4, 8, 6, 10, 0, 1};
    ASSERT_TRUE(adapter->WriteTexture(texture.Get(), &region, 0, 1, PixelFormat::RGBA8888, patch.data(), 0));
    EXPECT_TRUE(adapter->WriteTexture(texture.Get(), &region, 0, 0, PixelFormat::RGBA8888, patch.data(), 0))
        << "no mips: only the transition";
    std::vector<uint8_t> back(base.size());
    ASSERT_TRUE(adapter->ReadTexture(texture.Get(), nullptr, 0, 1, PixelFormat::RGBA8888, back.data(), 0));
    std::vector<uint8_t> expected = base;
    // The patch's rows are packed, 16 bytes each. In the image a row is 16 texels, so for y = 0
    // the copy goes to byte (6 * 16 + 4) * 4 = 400.
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(&expected[((6 + y) * 16 + 4) * 4], &patch[y * 16], 16);
    EXPECT_TRUE(back == expected);
    std::vector<uint8_t> part(patch.size());
    ASSERT_TRUE(adapter->ReadTexture(texture.Get(), &region, 0, 1, PixelFormat::RGBA8888, part.data(), 0));
    EXPECT_TRUE(part == patch);
}

// A region that holds no texel of a level, or layers past the texture's
// last, is refused before anything is recorded: such a copy is not one
// Vulkan can make.
TEST_F(RenderContextVkTest, RegionsOutsideTheTextureAreRefused)
{
    MakeAdapter();
    TextureDesc desc;
    desc.type = TextureType::Texture2DArray;
    desc.format = PixelFormat::RGBA8888;
    desc.usage = ColorUsage();
    desc.width = desc.height = 16;
    desc.layerCount = 2;
    desc.mipCount = 1;
    RefPtr<ITexture> texture(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "array"));
    ASSERT_TRUE(texture);
    std::vector<uint8_t> bytes(32 * 32 * 4 * 2);
    const struct
    {
        // The first row starts at x = 20 and the second at y = 16, both past the last texel, 15.
        // In the third the layers begin at 1, the texture's last, and run beyond it; in the fourth
        // they begin at 2, which does not exist.
        TextureRegion region;
        const char* message;
    } cases[] = {
        {{20, 30, 0, 4, 0, 1}, "the region holds no texel of mip level 0"},
        {{0, 4, 16, 20, 0, 1}, "the region holds no texel of mip level 0"},
        {{0, 4, 0, 4, 1, 3}, "the region's layers run past the texture's last"},
        {{0, 4, 0, 4, 2, 1}, "the region's layers run past the texture's last"},
    };
    for (const auto& c : cases)
    {
        const std::string write = std::string("[Vulkan] WriteTexture: ") + c.message;
        const std::string read = std::string("[Vulkan] ReadTexture: ") + c.message;
        const size_t writes = Count(write);
        const size_t reads = Count(read);
        EXPECT_FALSE(adapter->WriteTexture(texture.Get(), &c.region, 0, 1, PixelFormat::RGBA8888, bytes.data(), 0));
        EXPECT_EQ(Count(write), writes + 1) << c.message;
        EXPECT_FALSE(adapter->ReadTexture(texture.Get(), &c.region, 0, 1, PixelFormat::RGBA8888, bytes.data(), 0));
        EXPECT_EQ(Count(read), reads + 1) << c.message;
    }
    // Levels whose count wraps past 2^32 are levels past the last too.
    EXPECT_FALSE(adapter->WriteTexture(texture.Get(), nullptr, UINT32_MAX, 2, PixelFormat::RGBA8888, bytes.data(), 0));
    EXPECT_EQ(Count("[Vulkan] WriteTexture: mip levels past the texture's last"), 1u);
    EXPECT_FALSE(adapter->ReadTexture(texture.Get(), nullptr, UINT32_MAX, 2, PixelFormat::RGBA8888, bytes.data(), 0));
    EXPECT_EQ(Count("[Vulkan] ReadTexture: mip levels past the texture's last"), 1u);
    EXPECT_TRUE(adapter->Flush(false));
}

// A framebuffer reads nothing past its attachments: a render target larger
// than a texture, of more layers than it, or on a layer it lacks is refused.
TEST_F(RenderContextVkTest, RenderTargetsPastTheirAttachmentsAreRefused)
{
    MakeAdapter();
    RefPtr<ITexture> texture = MakeTexture(PixelFormat::RGBA8888, 16, 1, ColorUsage());
    ASSERT_TRUE(texture);
    const uint32_t layerThree[] = {3};
    const struct
    {
        // The texture is 16x16 with one level and one layer. The first row is too wide and high,
        // the second has too many layers, and the third fits in size but names layer 3, where 0 is
        // the last. A null index list leaves the choice of layer to the target.
        uint32_t size, layers;
        const uint32_t* layerIndices;
        const char* message;
    } cases[] = {
        {32, 1, nullptr, "its Color0 attachment (16x16, 1 layers) is smaller than the target (32x32, 1 layers)"},
        {16, 4, nullptr, "its Color0 attachment (16x16, 1 layers) is smaller than the target (16x16, 4 layers)"},
        {16, 1, layerThree, "layer 3 of its Color0 attachment is past the texture's last"},
    };
    for (const auto& c : cases)
    {
        RenderTargetDesc desc;
        desc.width = desc.height = c.size;
        desc.layerCount = c.layers;
        desc.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* attachments[] = {texture.Get()};
        const std::string message = std::string("[Vulkan] Render target 'rt': ") + c.message;
        const size_t before = Count(message);
        EXPECT_FALSE(adapter->CreateRenderTarget(&desc, attachments, "rt", c.layerIndices, false)) << c.message;
        EXPECT_EQ(Count(message), before + 1) << c.message;
    }
}

// A colour slot takes a colour texture made to be rendered into, a depth
// slot a depth texture made for depth, neither a 3-D texture: anything else
// is refused.
TEST_F(RenderContextVkTest, AttachmentsThatCannotServeTheirSlotAreRefused)
{
    MakeAdapter();
    const uint32_t depthUsage =
        Bits(GfxITextureUsage::UsageSampledBIT | GfxITextureUsage::UsageDepthStencilAttachmentBIT);
    RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 16, 1, ColorUsage());
    RefPtr<ITexture> sampledOnly = MakeTexture(PixelFormat::RGBA8888, 16, 1, Bits(GfxITextureUsage::UsageSampledBIT));
    RefPtr<ITexture> depth = MakeTexture(PixelFormat::Depth32, 16, 1, depthUsage);
    TextureDesc volumeDesc;
    volumeDesc.type = TextureType::Texture3D;
    volumeDesc.format = PixelFormat::RGBA8888;
    // The volume gets the full colour usage, so its refusal can come from nothing but its being a
    // 3-D texture.
    volumeDesc.usage = ColorUsage();
    volumeDesc.width = volumeDesc.height = volumeDesc.depth = 16;
    volumeDesc.mipCount = 1;
    RefPtr<ITexture> volume(adapter->CreateTexture(&volumeDesc, PixelFormat::Unknown, nullptr, false, "volume"));
    ASSERT_TRUE(color && sampledOnly && depth && volume);
    const struct
    {
        // Each refused row breaks one rule: the texture lacks the attachment usage, it is a depth
        // texture in a colour slot, a colour texture in a depth slot, or a volume. In the logged
        // usage 0x10 is the colour attachment bit and 0x20 the depth one; 0x7 is sampled plus the
        // two transfer bits, which creation added.
        RTAttachmentFlags slot;
        ITexture* texture;
        const char* refusal; // null: made
    } cases[] = {
        {RTAttachmentFlags::Color0, color.Get(), nullptr},
        {RTAttachmentFlags::Depth, depth.Get(), nullptr},
        {RTAttachmentFlags::Color0, sampledOnly.Get(),
         "its Color0 attachment (PixelFormat::RGBA8888, usage 0x7) cannot serve"},
        {RTAttachmentFlags::Color1, depth.Get(),
         "its Color1 attachment (PixelFormat::Depth32, usage 0x27) cannot serve"},
        {RTAttachmentFlags::DepthAndStencil, color.Get(),
         "its DepthAndStencil attachment (PixelFormat::RGBA8888, usage 0x17) cannot serve"},
        {RTAttachmentFlags::Color0, volume.Get(), "its Color0 attachment is a 3-D texture, which no framebuffer takes"},
    };
    for (const auto& c : cases)
    {
        RenderTargetDesc desc;
        desc.width = desc.height = 16;
        desc.attachments = Bits(c.slot);
        ITexture* attachments[] = {c.texture};
        RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&desc, attachments, "rt", nullptr, false));
        EXPECT_EQ(static_cast<bool>(target), c.refusal == nullptr) << AttachmentToString(Bits(c.slot));
        if (c.refusal)
        {
            EXPECT_EQ(Count(std::string("[Vulkan] Render target 'rt': ") + c.refusal), 1u) << c.refusal;
        }
    }
}

// No framebuffer is empty or larger than the device's framebuffer limits.
TEST_F(RenderContextVkTest, RenderTargetsOutsideTheFramebufferLimitsAreRefused)
{
    MakeAdapter();
    RefPtr<ITexture> color = MakeTexture(PixelFormat::RGBA8888, 16, 1, ColorUsage());
    ASSERT_TRUE(color);
    const VkPhysicalDeviceLimits& limits = Vk().GetDevice().physicalDevice->properties.limits;
    const struct
    {
        // Sizes of zero and one past the device's own limits, read at run time because they differ
        // between devices. The oversized rows would also be too large for the 16x16 texture, and
        // the message expected below shows that the limits are checked before the attachments.
        uint32_t width, height, layers;
    } cases[] = {{0, 16, 1},
                 {16, 0, 1},
                 {limits.maxFramebufferWidth + 1, 16, 1},
                 {16, 16, limits.maxFramebufferLayers + 1}};
    for (const auto& c : cases)
    {
        RenderTargetDesc desc;
        desc.width = c.width;
        desc.height = c.height;
        desc.layerCount = c.layers;
        desc.attachments = Bits(RTAttachmentFlags::Color0);
        ITexture* attachments[] = {color.Get()};
        EXPECT_FALSE(RefPtr<IRenderTarget>(adapter->CreateRenderTarget(&desc, attachments, "rt", nullptr, false)));
        EXPECT_EQ(Count(fmt::format("[Vulkan] Render target 'rt' of {}x{} with {} layers is outside the device's "
                                    "framebuffer limits",
                                    c.width, c.height, c.layers)),
                  1u)
            << c.width << "x" << c.height << " " << c.layers;
    }
}

// Goes through the reasons for refusing a blit one after another, then makes one that has to work.
// The refusals have to come before anything is recorded, as the flush at the end submits the
// command list they were tried on.
TEST_F(RenderContextVkTest, BlitsRefuseWhatTheyCannotMatch)
{
    MakeAdapter();
    RefPtr<ITexture> one = MakeTexture(PixelFormat::RGBA8888, 16, 1, ColorUsage());
    RefPtr<ITexture> five = MakeTexture(PixelFormat::RGBA8888, 16, 5, ColorUsage());
    // Without explicit levels a blit copies the whole chain, so 1 level against 5 cannot be
    // matched. The overload with mip arguments further down blits a chosen number of levels
    // instead.
    EXPECT_FALSE(Context().BlitTexture(one.Get(), nullptr, five.Get(), nullptr, kTransition));
    EXPECT_EQ(Count("[Vulkan] Cannot blit textures, because they have different number of mip maps."), 1u);
    RenderTargetDesc desc;
    desc.width = desc.height = 16;
    desc.layerCount = 1;
    desc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* attachments[] = {one.Get()};
    RefPtr<IRenderTarget> target = adapter->CreateRenderTarget(&desc, attachments, "one", nullptr, false);
    // An empty mask is a blit with nothing to do: it answers true and leaves a message, unlike the
    // mismatches around it, which answer false.
    EXPECT_TRUE(adapter->BlitRenderTarget(target.Get(), nullptr, nullptr, nullptr, 0, kTransition));
    EXPECT_EQ(Count("[Vulkan] Not blitting, because attachment mask is 0"), 1u);
    TextureDesc arrayDesc = *one->GetDesc();
    arrayDesc.type = TextureType::Texture2DArray;
    arrayDesc.layerCount = 6;
    RefPtr<ITexture> array = adapter->CreateTexture(&arrayDesc, PixelFormat::Unknown, nullptr, false, "array");
    RenderTargetDesc layered = desc;
    layered.layerCount = 6;
    ITexture* arrayAttachments[] = {array.Get()};
    RefPtr<IRenderTarget> six = adapter->CreateRenderTarget(&layered, arrayAttachments, "six", nullptr, false);
    ASSERT_TRUE(six);
    EXPECT_FALSE(adapter->BlitRenderTarget(target.Get(), nullptr, six.Get(), nullptr, desc.attachments, kTransition));
    EXPECT_EQ(Count("[Vulkan] Cannot blit render targets, because they have a different number of layers"), 1u);

    // Levels or layers past a texture's last are no blit Vulkan can make.
    const TextureRegion pastLayers{0, 4, 0, 4, 5, 7};
    const struct
    {
        // In the first two rows one texture has five levels and the other has one, so 3 or 2
        // levels fit one side and not the other, and the message has to name the side that is
        // short. The last row uses the array on both sides, with the bad region at the source.
        ITexture* source;
        const TextureRegion* sourceRegion;
        uint32_t sourceMip;
        ITexture* destination;
        uint32_t mipCount;
        const char* side;
    } refused[] = {
        {one.Get(), nullptr, 0, five.Get(), 3, "source"},
        {five.Get(), nullptr, 0, one.Get(), 2, "destination"},
        {array.Get(), &pastLayers, 0, array.Get(), 1, "source"},
    };
    for (const auto& c : refused)
    {
        const std::string message =
            std::string("[Vulkan] Cannot blit textures, because the ") + c.side + "'s levels or layers run past its last";
        const size_t before = Count(message);
        EXPECT_FALSE(Context().BlitTexture(c.source, c.sourceRegion, c.sourceMip, c.destination, nullptr, 0,
                                           c.mipCount, kTransition));
        EXPECT_EQ(Count(message), before + 1) << c.side;
    }

    // Nor is a blit into a format the device does not blit into (block
    // compressed here), nor one between a depth texture and another format.
    const uint32_t sampled = Bits(GfxITextureUsage::UsageSampledBIT);
    // No transfer usage is asked for, but creation adds it, so the refusal of this texture as a
    // destination comes from its block-compressed format.
    RefPtr<ITexture> blocks = MakeTexture(PixelFormat::DXT1, 16, 1, sampled);
    RefPtr<ITexture> depth =
        MakeTexture(PixelFormat::Depth32, 16, 1, Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT));
    ASSERT_TRUE(blocks && depth);
    const struct
    {
        ITexture* source;
        ITexture* destination;
        const char* message;
    } formats[] = {
        {one.Get(), blocks.Get(), "because the device blits into no texture of format"},
        {one.Get(), depth.Get(), "because a depth or stencil texture blits only to its own format"},
        {depth.Get(), one.Get(), "because a depth or stencil texture blits only to its own format"},
    };
    for (const auto& c : formats)
    {
        const size_t before = Count(c.message);
        EXPECT_FALSE(Context().BlitTexture(c.source, nullptr, 0, c.destination, nullptr, 0, 1, kTransition));
        EXPECT_EQ(Count(c.message), before + 1) << c.message;
    }
    // Texels the device cannot filter are blitted without filtering.
    RefPtr<ITexture> integers = MakeTexture(PixelFormat::UInt32, 16, 1, sampled);
    // Half the size, so the blit has to scale. That is where the filter matters: Vulkan does not
    // allow linear filtering of integer texels, and the blit has to fall back to the nearest one.
    RefPtr<ITexture> half = MakeTexture(PixelFormat::UInt32, 8, 1, sampled);
    ASSERT_TRUE(integers && half);
    EXPECT_TRUE(Context().BlitTexture(integers.Get(), nullptr, 0, half.Get(), nullptr, 0, 1, kTransition));
    EXPECT_TRUE(adapter->Flush(false));
}
// Follows the render pass through changes of target and through clears. Vulkan does not allow
// image clears and copies by transfer commands inside a pass, so the context has to end the pass
// before such work, but it should not end a pass that can go on.
TEST_F(RenderContextVkTest, RenderPassesEndWhenTheTargetChangesOrATransferComes)
{
    MakeAdapter();
    RefPtr<ITexture> a = MakeTexture(PixelFormat::RGBA8888, 8, 1, ColorUsage());
    RefPtr<ITexture> b = MakeTexture(PixelFormat::RGBA8888, 8, 1, ColorUsage());
    RenderTargetDesc desc;
    desc.width = desc.height = 8;
    desc.layerCount = 1;
    desc.attachments = Bits(RTAttachmentFlags::Color0);
    ITexture* first[] = {a.Get()};
    ITexture* second[] = {b.Get()};
    RefPtr<IRenderTarget> targetA = adapter->CreateRenderTarget(&desc, first, "a", nullptr, false);
    RefPtr<IRenderTarget> targetB = adapter->CreateRenderTarget(&desc, second, "b", nullptr, false);
    RenderContextVk& context = Context();
    ASSERT_TRUE(context.BeginRenderPass(targetA.Get(), nullptr, true));
    ASSERT_TRUE(context.SetRenderTarget(targetA.Get(), 0, false));
    EXPECT_TRUE(context.IsRenderPassActive()) << "the same target keeps its pass";
    // Changing to another target ends the open pass without beginning one on the new target; that
    // takes the BeginRenderPass below.
    ASSERT_TRUE(context.SetRenderTarget(targetB.Get(), 0, true));
    EXPECT_FALSE(context.IsRenderPassActive());
    ASSERT_TRUE(context.BeginRenderPass(targetB.Get(), nullptr, false));
    ClearValue clear{};
    // The open pass belongs to target B, so A cannot be cleared inside it. The context ends B's
    // pass first, and the caller has to begin it again to go on drawing to B.
    ASSERT_TRUE(context.ClearRenderTarget(targetA.Get(), desc.attachments, &clear, kTransition));
    EXPECT_FALSE(context.IsRenderPassActive()) << "a clear of another target ends the pass";
    ASSERT_TRUE(context.BeginRenderPass(targetB.Get(), nullptr, false));
    // The same call now names the target of the open pass, whose attachments can be cleared from
    // within, so the pass stays open and is ended by the explicit call below.
    ASSERT_TRUE(context.ClearRenderTarget(targetB.Get(), desc.attachments, &clear, kTransition));
    EXPECT_TRUE(context.IsRenderPassActive()) << "the current target is cleared inside its pass";
    ASSERT_TRUE(context.EndRenderPass());
    ASSERT_TRUE(adapter->Flush(false));
}
} // namespace render_context_vk_test
