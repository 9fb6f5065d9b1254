// The OpenXR hooks of the Vulkan adapter over a fake loader table (no
// runtime runs here): the format choice, the wrapping of the runtime's
// images (made on the test device) and the cleanup after a failed wrap.

#define XR_USE_GRAPHICS_API_VULKAN
#include "Graphics/Private/Vulkan/AdapterVRVk.h"

#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <openxr/openxr_platform.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace ke::graphics;
using ke::PixelFormat;

// What the fake loader functions answer with. They are plain functions, as the table holds
// function pointers, so they reach this state through g_runtime instead of a parameter.
struct FakeRuntime
{
    std::vector<int64_t> formats;
    std::vector<VkImage> images;
    bool makeSwapchain = true;
    int destroyed = 0;
};
// Set by the fixture for the length of one test and null otherwise. The fakes read it unchecked,
// so they may run only between SetUp and TearDown.
FakeRuntime* g_runtime = nullptr;

// Follows OpenXR's two-call pattern: the count is written on each call, and with a capacity of 0
// nothing else is, so the caller can size its array and ask again.
XrResult Formats(XrSession, uint32_t capacity, uint32_t* count, int64_t* formats)
{
    *count = static_cast<uint32_t>(g_runtime->formats.size());
    for (uint32_t i = 0; i < capacity && i < *count; ++i)
        formats[i] = g_runtime->formats[i];
    return XR_SUCCESS;
}
// The success handle is an arbitrary non-null number that the fakes never look behind. On failure
// both the handle and the result say so.
XrResult Create(XrSession, const XrSwapchainCreateInfo*, XrSwapchain* swapchain)
{
    *swapchain = g_runtime->makeSwapchain ? reinterpret_cast<XrSwapchain>(0x5a) : XR_NULL_HANDLE;
    return g_runtime->makeSwapchain ? XR_SUCCESS : XR_ERROR_RUNTIME_FAILURE;
}
XrResult Images(XrSwapchain, uint32_t capacity, uint32_t* count, XrSwapchainImageBaseHeader* images)
{
    *count = static_cast<uint32_t>(g_runtime->images.size());
    // The caller's array really holds the Vulkan image structs; OpenXR passes it as the base
    // header type. Stepping through it with the base type would use the wrong element size.
    auto* vulkan = reinterpret_cast<XrSwapchainImageVulkanKHR*>(images);
    for (uint32_t i = 0; i < capacity && i < *count; ++i)
        vulkan[i].image = g_runtime->images[i];
    return XR_SUCCESS;
}
XrResult Destroy(XrSwapchain)
{
    ++g_runtime->destroyed;
    return XR_SUCCESS;
}

// Swaps the process-wide OpenXR function table for the fakes around each test and restores it
// after, so other tests see the table they expect.
class AdapterVrVkTest : public ke::test::VulkanAdapterFixture
{
protected:
    void SetUp() override
    {
        VulkanAdapterFixture::SetUp();
        m_saved = GetOpenXRFunctionsVk();
        // The entries are positional: format enumeration, swapchain creation, image enumeration,
        // destruction.
        GetOpenXRFunctionsVk() = {Formats, Create, Images, Destroy};
        g_runtime = &m_runtime;
    }
    void TearDown() override
    {
        GetOpenXRFunctionsVk() = m_saved;
        g_runtime = nullptr;
        // The test's textures are released before the base teardown, while the adapter that made
        // them still exists.
        m_images.clear();
        VulkanAdapterFixture::TearDown();
    }

    FakeRuntime m_runtime;
    OpenXRFunctionsVk m_saved{};
    // Owns the textures that play the runtime's images. m_runtime.images holds just their raw
    // handles, so these must outlive the wrapping.
    std::vector<RefPtr<ITexture>> m_images;
};

TEST_F(AdapterVrVkTest, TheFirstRequestedFormatTheRuntimeOffersIsChosen)
{
    AdapterVk& vk = MakeAdapter();
    m_runtime.formats = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB};
    // The first request has no match among the two offered formats, so the second is taken. With
    // no match at all, as further down, the answer is Unknown.
    EXPECT_EQ(vk.OpenXRGetSwapchainFormat(nullptr, {PixelFormat::SRGB888A8, PixelFormat::RGBA8888}),
              PixelFormat::RGBA8888);
    EXPECT_TRUE(Count("[Vulkan] OpenXR runtime swapchain formats (#2):") > 0);
    EXPECT_TRUE(Count("[Vulkan] Selected OpenXR swapchain format") > 0);
    m_runtime.formats = {VK_FORMAT_R16G16B16A16_SFLOAT};
    EXPECT_EQ(vk.OpenXRGetSwapchainFormat(nullptr, {PixelFormat::RGBA8888}), PixelFormat::Unknown);
    EXPECT_TRUE(Count("[Vulkan] No requested swapchain format is supported by the OpenXR runtime") > 0);

    VkInstance instance = nullptr;
    VkPhysicalDevice physical = nullptr;
    VkDevice device = nullptr;
    // Starting values no correct answer has, so an output left unwritten fails the checks below.
    uint32_t family = 99, queue = 99;
    ASSERT_TRUE(vk.OpenXRGetVulkanBinding(instance, physical, device, family, queue));
    EXPECT_EQ(device, vk.GetDevice().device);
    EXPECT_EQ(family, vk.GetGraphicsFamily());
    EXPECT_EQ(queue, 0u);
}

TEST_F(AdapterVrVkTest, SwapchainImagesAreWrappedAsTexturesAndAMissingSwapchainGivesNone)
{
    AdapterVk& vk = MakeAdapter();
    // Real images with two layers, because wrapping them needs handles the device knows; made-up
    // numbers would not do as they do for the swapchain.
    for (int i = 0; i < 3; ++i)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2DArray;
        desc.format = PixelFormat::RGBA8888;
        desc.width = desc.height = 16;
        desc.layerCount = 2;
        desc.mipCount = 1;
        desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT) | Bits(GfxITextureUsage::UsageSampledBIT);
        m_images.emplace_back(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "runtime image"));
        ASSERT_TRUE(m_images.back());
        m_runtime.images.push_back(static_cast<TextureVk*>(m_images.back().Get())->GetImage());
    }
    std::vector<ITexture*> textures;
    // The last argument is the array size. With 2 the wrapped textures have to be Texture2DArray
    // with two layers.
    void* swapchain = vk.OpenXRCreateSwapchain(textures, nullptr, PixelFormat::RGBA8888, 16, 16, 1, 2);
    ASSERT_NE(swapchain, nullptr);
    ASSERT_EQ(textures.size(), 3u);
    // The call hands out raw pointers, and these RefPtrs take over their release. Clearing them
    // later drops the textures but must not destroy the swapchain, which has its own lifetime.
    std::vector<RefPtr<ITexture>> adopted(textures.begin(), textures.end());
    EXPECT_STREQ(textures[2]->GetName(), "OpenXR swapchain texture #2");
    EXPECT_EQ(textures[0]->GetDesc()->type, TextureType::Texture2DArray);
    EXPECT_EQ(textures[0]->GetDesc()->layerCount, 2u);
    EXPECT_TRUE(Count("[Vulkan] Created OpenXR Vulkan swapchain 16x16 arraySize=2 images=3") > 0);
    adopted.clear();
    EXPECT_EQ(m_runtime.destroyed, 0);

    // The list still has three entries from the first call, so finding it empty afterwards shows
    // that a failed creation clears it.
    m_runtime.makeSwapchain = false;
    EXPECT_EQ(vk.OpenXRCreateSwapchain(textures, nullptr, PixelFormat::RGBA8888, 16, 16, 1, 2), nullptr);
    EXPECT_TRUE(textures.empty());
    EXPECT_TRUE(Count("[Vulkan] xrCreateSwapchain did not produce a swapchain") > 0);
    // -2 is the value of XR_ERROR_RUNTIME_FAILURE, which the fake returns.
    EXPECT_TRUE(Count("XR error -2 from xrCreateSwapchain(session, &createInfo, &swapchain)") > 0);
}

// A runtime that leaves an image record empty (its enumeration failed) gives
// nothing to wrap: the swapchain and the textures made before it go.
TEST_F(AdapterVrVkTest, AnImageTheRuntimeLeavesEmptyFailsTheWrap)
{
    AdapterVk& vk = MakeAdapter();
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 16;
    desc.mipCount = 1;
    desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT) | Bits(GfxITextureUsage::UsageSampledBIT);
    m_images.emplace_back(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "runtime image"));
    ASSERT_TRUE(m_images.back());
    // The good image comes first, so one texture has already been made when the null one fails and
    // there is something to undo.
    m_runtime.images = {static_cast<TextureVk*>(m_images.back().Get())->GetImage(), VK_NULL_HANDLE};
    const uint64_t textures = adapter->GetStatistics()->textureCount[Bits(TextureType::Texture2D)];

    std::vector<ITexture*> made;
    EXPECT_EQ(vk.OpenXRCreateSwapchain(made, nullptr, PixelFormat::RGBA8888, 16, 16, 1, 1), nullptr);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(m_runtime.destroyed, 1);
    EXPECT_EQ(Count("[Vulkan] Failed to wrap OpenXR swapchain image #1"), 1u);
    EXPECT_EQ(Count("[Vulkan] Created OpenXR Vulkan swapchain"), 0u);
    EXPECT_EQ(adapter->GetStatistics()->textureCount[Bits(TextureType::Texture2D)], textures);
}
} // namespace
