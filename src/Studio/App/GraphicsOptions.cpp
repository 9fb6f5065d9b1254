/*
 * Translates the studio's option record into the adapter's description and fills the table of
 * platform defaults.
 */
#include "Studio/App/GraphicsOptions.h"

#include <algorithm>
#include <cmath>

namespace ke::studio
{
graphics::AdapterDesc GraphicsOptions::ToAdapterDesc(graphics::AdapterType type) const
{
    // The window is not set here, so a caller that wants one adds it to the result.
    graphics::AdapterDesc desc;
    desc.type = type;
    desc.options.debugLevel = debugLevel;
    desc.options.enableRTX = enableRTX;
    desc.options.stateCache = stateCache;
    desc.options.forceGLStateRefresh = forceGLStateRefresh;
    desc.options.preferAsyncBufferTransfers = preferAsyncBufferTransfers;
    desc.options.depthBufferMode = static_cast<graphics::DepthBufferMode>(depthBufferMode);
    desc.options.vsyncMode = static_cast<graphics::VSyncMode>(vsyncMode);
    // The target is unsigned: without the test a hint of -1 would become 4294967295 instead of 0.
    desc.options.refreshRate = refreshRateHint > 0 ? static_cast<uint32_t>(refreshRateHint) : 0u;
    desc.options.preferredDevice = preferredDevice;
    desc.xrInstanceExtensions = instanceExtensions;
    desc.xrDeviceExtensions = deviceExtensions;
    return desc;
}

float ClampViewportScale(float scale)
{
    // NaN is tested first because std::clamp compares, and each comparison with NaN is false, so
    // it would pass through. 0.1 becomes 0.25 and 8 becomes 4.
    return std::isnan(scale) ? 1.0f : std::clamp(scale, 0.25f, 4.0f);
}

PlatformGraphicsOptions::PlatformGraphicsOptions()
{
    defaults.debugLevel = 1;
    defaults.stateCache = true;
    defaults.vsyncMode = 1;
    defaults.refreshRateHint = 60;

    // The entries are copies, so the defaults must be complete by this point.
    GraphicsOptions asyncTransfers = defaults;
    asyncTransfers.preferAsyncBufferTransfers = true;
    for (const char* key : {"Android_GL", "MacOS_GL", "iOS_GL"})
        byPlatform.emplace(key, asyncTransfers);
    // Builds on the copy above: asynchronous transfers stay on, only the debug level drops to 0.
    GraphicsOptions quietVulkan = asyncTransfers;
    quietVulkan.debugLevel = 0;
    for (const char* key : {"MacOS_Vulkan", "iOS_Vulkan"})
        byPlatform.emplace(key, quietVulkan);
}
} // namespace ke::studio
