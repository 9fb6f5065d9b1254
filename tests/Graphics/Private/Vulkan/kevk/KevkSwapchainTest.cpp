/*
 * Checks the decisions made when a swapchain is set up and a physical device is picked, working on
 * hand-filled structures, so that no window, surface or driver is needed. The choosing functions
 * take what a surface offers and return one value, and the rank turns a device record into a
 * number where higher is better.
 */
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"

#include "Graphics/Private/Vulkan/kevk/KevkPhysicalDevice.h"

#include <gtest/gtest.h>

namespace
{
using namespace ke::graphics::kevk;

TEST(KevkSwapChainChoices, SurfaceFormatPresentModeAndImageCount)
{
    // B8G8R8A8_UNORM wins even when it is listed second. A lone different format is taken as it
    // is, and a lone UNDEFINED means that the surface has no preference.
    const struct
    {
        std::vector<VkSurfaceFormatKHR> offered;
        VkFormat chosen;
    } formats[] = {
        {{{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
          {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
         VK_FORMAT_B8G8R8A8_UNORM},
        {{{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}}, VK_FORMAT_R8G8B8A8_UNORM},
        {{{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}}, VK_FORMAT_B8G8R8A8_UNORM},
    };
    for (const auto& c : formats)
        EXPECT_EQ(ChooseSurfaceFormat(c.offered).format, c.chosen) << c.chosen;

    // Without vsync the order is MAILBOX, IMMEDIATE, FIFO. With vsync FIFO is chosen although
    // MAILBOX is offered.
    const struct
    {
        std::vector<VkPresentModeKHR> offered;
        bool vsync;
        VkPresentModeKHR chosen;
    } modes[] = {
        {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, false,
         VK_PRESENT_MODE_MAILBOX_KHR},
        {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR}, false, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}, true, VK_PRESENT_MODE_FIFO_KHR},
        {{VK_PRESENT_MODE_FIFO_KHR}, false, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const auto& c : modes)
        EXPECT_EQ(ChoosePresentMode(c.offered, c.vsync), c.chosen) << c.chosen;

    VkSurfaceCapabilitiesKHR capabilities{};
    capabilities.minImageCount = 2;
    // One more than the minimum is asked for, 2 + 1 = 3. A maxImageCount of 0 means no limit in
    // Vulkan; the limit of 2 set next cuts the result back.
    EXPECT_EQ(ChooseImageCount(capabilities), 3u);
    capabilities.maxImageCount = 2;
    EXPECT_EQ(ChooseImageCount(capabilities), 2u);

    EXPECT_EQ(SelectCompositeAlphaMode(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
              VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);
    // With no supported bit the MAX_ENUM value signals that nothing was found.
    EXPECT_EQ(SelectCompositeAlphaMode(0), VK_COMPOSITE_ALPHA_FLAG_BITS_MAX_ENUM_KHR);
}

TEST(KevkPhysicalDeviceRank, TypeFirstThenDeviceLocalMemory)
{
    auto device = [](VkPhysicalDeviceType type, uint64_t gib) {
        PhysicalDevice record;
        record.properties.deviceType = type;
        record.deviceLocalMemory = gib << 30;
        return record;
    };
    const PhysicalDevice discrete4 = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 4);
    const PhysicalDevice discrete12 = device(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, 12);
    const PhysicalDevice integrated8 = device(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, 8);
    const PhysicalDevice cpu = device(VK_PHYSICAL_DEVICE_TYPE_CPU, 2);
    EXPECT_GT(discrete4.GetRank(), integrated8.GetRank());
    EXPECT_GT(discrete12.GetRank(), discrete4.GetRank());
    EXPECT_GT(integrated8.GetRank(), cpu.GetRank());
    // The type's weight, 2 for a CPU, sits from bit 56 up, and the memory is shifted down by 8
    // bits. A 64-bit size then stays below bit 56, so memory cannot outweigh the type. For 2 GiB
    // it adds 2^23.
    EXPECT_EQ(cpu.GetRank(), (2ull << 56) + ((2ull << 30) >> 8));
    // A type outside the known ones has weight 0 and ranks by memory alone.
    EXPECT_EQ(device(static_cast<VkPhysicalDeviceType>(9), 1).GetRank(), (1ull << 30) >> 8);
}
} // namespace
