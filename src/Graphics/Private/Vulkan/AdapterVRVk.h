#pragma once

// The OpenXR loader functions the Vulkan adapter's VR hooks call, in one
// table: the real loader's by default, a fake in the tests (no runtime runs
// here). Results are XrResult values; handles are XrSession / XrSwapchain.

#include <openxr/openxr.h>

namespace ke::graphics
{
struct OpenXRFunctionsVk
{
    PFN_xrEnumerateSwapchainFormats enumerateSwapchainFormats;
    PFN_xrCreateSwapchain createSwapchain;
    PFN_xrEnumerateSwapchainImages enumerateSwapchainImages;
    PFN_xrDestroySwapchain destroySwapchain;
};

// The table the hooks use; replace its entries to stand in for a runtime.
OpenXRFunctionsVk& GetOpenXRFunctionsVk();
} // namespace ke::graphics
