/*
 * Checks how requested extension and layer names are matched against the offered ones, how the two
 * Vulkan debug callbacks word their log line, and how enumerations cope when the second call
 * yields less than the first counted. Results are read from return values, from the filled lists
 * and from the log that the fixture captures. The enumeration tests swap the global Vulkan
 * function pointers for stubs, so those pointers have to be put back before another test uses
 * them.
 */
#include "Graphics/Private/Vulkan/kevk/KevkInstance.h"

#include "Graphics/Private/Vulkan/kevk/KevkPhysicalDevice.h"

#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using namespace ke::graphics::kevk;

class KevkConfigureProperties : public ke::test::LoggerFixture
{
protected:
    static std::vector<VkExtensionProperties> Offered(std::initializer_list<const char*> names)
    {
        std::vector<VkExtensionProperties> properties;
        for (const char* name : names)
        {
            // The record starts zeroed and at most VK_MAX_EXTENSION_NAME_SIZE - 1 characters are
            // copied, so the name stays terminated even when strncpy cuts a long one.
            VkExtensionProperties p{};
            std::strncpy(p.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE - 1);
            properties.push_back(p);
        }
        return properties;
    }
};

TEST_F(KevkConfigureProperties, RequiredNamesMustBeOfferedOptionalOnesAreTakenWhenTheyAre)
{
    const auto offered = Offered({"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_EXT_debug_utils"});
    // Both lists end with nullptr, which stands in for a length. VK_KHR_surface is asked for twice
    // and out of order, yet the result below holds it once and sorted.
    const char* required[] = {"VK_KHR_xlib_surface", "VK_KHR_surface", "VK_KHR_surface", nullptr};
    const char* optional[] = {"VK_EXT_debug_utils", "VK_KHR_portability_enumeration", nullptr};
    NameList enabled;
    ASSERT_TRUE(ConfigureProperties("extension", offered, required, optional, enabled));
    EXPECT_EQ(ToString(enabled), "[ VK_EXT_debug_utils, VK_KHR_surface, VK_KHR_xlib_surface ]");
    EXPECT_TRUE(Logged("[Vulkan] Missing optional extension 'VK_KHR_portability_enumeration'"));

    // The same enabled list is passed again while it still holds three names. Afterwards it holds
    // just VK_KHR_surface, so a call starts the list afresh instead of adding to it.
    const char* missing[] = {"VK_KHR_surface", "VK_KHR_swapchain", nullptr};
    EXPECT_FALSE(ConfigureProperties("extension", offered, missing, nullptr, enabled));
    EXPECT_TRUE(Logged("[Vulkan] Missing extension 'VK_KHR_swapchain'"));
    EXPECT_EQ(ToString(enabled), "[ VK_KHR_surface ]") << "the names before the missing one stay";

    const std::vector<VkLayerProperties> noLayers;
    const char* validation[] = {"VK_LAYER_KHRONOS_validation", nullptr};
    // A null required list counts as nothing required. A missing optional name is logged but does
    // not fail the call, and the names left from the call before are gone.
    EXPECT_TRUE(ConfigureProperties("layer", noLayers, nullptr, validation, enabled));
    EXPECT_TRUE(enabled.empty());
    EXPECT_TRUE(Logged("[Vulkan] Missing optional layer 'VK_LAYER_KHRONOS_validation'"));
}

class KevkDebugMessages : public ke::test::LoggerFixture
{
};

TEST_F(KevkDebugMessages, AreLoggedAsWarningsWithTheirTags)
{
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessage = "something odd";
    // VK_FALSE tells the layer to let the Vulkan call that raised the message go on; VK_TRUE would
    // make it abort. Two type bits are set to show that each gets its own tag.
    EXPECT_EQ(Instance::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                           VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                               VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT,
                                           &data, nullptr),
              VK_FALSE);
    EXPECT_TRUE(Logged("[Vulkan] VULKAN validation layer: [ERROR] : [VALIDATION][PERFORMANCE] : something odd"));
    EXPECT_EQ(Instance::DebugReportCallback(VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_DEBUG_BIT_EXT,
                                            VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 42, "layer", "text",
                                            nullptr),
              VK_FALSE);
    EXPECT_TRUE(Logged("[Vulkan] VULKAN validation layer: pLayerPrefix='layer', messageCode=42, "
                       "flags=[WARNING][DEBUG], pMessage='text'"));
}
// A second call of a two-call enumeration may write fewer entries than the
// first counted: only those it wrote are kept (a zero-filled present mode
// would read as an IMMEDIATE mode the surface never offered).
class KevkEnumerations : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // The pointers are global, so a stub left in place would answer the calls of later tests
        // in this process.
        vkEnumeratePhysicalDevices = m_devices;
        vkGetPhysicalDeviceSurfaceFormatsKHR = m_formats;
        vkGetPhysicalDeviceSurfacePresentModesKHR = m_modes;
        LoggerFixture::TearDown();
    }

    // These initializers run when the fixture is built, before the test body installs its stubs,
    // so they hold the pointers as they were.
    PFN_vkEnumeratePhysicalDevices m_devices = vkEnumeratePhysicalDevices;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR m_formats = vkGetPhysicalDeviceSurfaceFormatsKHR;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR m_modes = vkGetPhysicalDeviceSurfacePresentModesKHR;
};

TEST_F(KevkEnumerations, KeepOnlyTheEntriesTheSecondCallWrote)
{
    // With a null array the stub counts 3 modes, with a real one it writes a single mode and sets
    // the count to 1. A list left at the first count would have three entries instead of one.
    vkGetPhysicalDeviceSurfacePresentModesKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t* count,
                                                   VkPresentModeKHR* modes) {
        if (modes)
            modes[0] = VK_PRESENT_MODE_FIFO_KHR;
        *count = modes ? 1 : 3;
        return VK_SUCCESS;
    };
    vkGetPhysicalDeviceSurfaceFormatsKHR = [](VkPhysicalDevice, VkSurfaceKHR, uint32_t* count,
                                              VkSurfaceFormatKHR* formats) {
        if (formats)
            formats[0] = {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
        *count = formats ? 1 : 2;
        return VK_SUCCESS;
    };
    // A default record with no real device behind it is enough, because the stubs ignore their
    // handles.
    const PhysicalDevice device;
    std::vector<VkPresentModeKHR> modes;
    ASSERT_TRUE(device.QuerySurfacePresentModes(VK_NULL_HANDLE, modes));
    EXPECT_EQ(modes, std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_FIFO_KHR});
    std::vector<VkSurfaceFormatKHR> formats;
    ASSERT_TRUE(device.QuerySurfaceFormats(VK_NULL_HANDLE, formats));
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].format, VK_FORMAT_R8G8B8A8_UNORM);

    // Two counted, none written: no device is read from a null handle.
    vkEnumeratePhysicalDevices = [](VkInstance, uint32_t* count, VkPhysicalDevice* devices) {
        *count = devices ? 0 : 2;
        return VK_SUCCESS;
    };
    Instance instance;
    // The enumeration itself returns VK_SUCCESS, but ending with no device is still a failure, and
    // the log gives the final count of 0, not the 2 counted first.
    EXPECT_FALSE(instance.PopulatePhysicalDevices());
    EXPECT_TRUE(Logged("Available devices (0 in total):"));
    EXPECT_TRUE(instance.physicalDevices.empty());
}
} // namespace
