#pragma once

// The graphics device options the studio settles at video set-up, and the
// per-platform table of their defaults. The record's own defaults (all off,
// debug level 0, refresh-rate hint 60 Hz) are what a windowless run keeps;
// a run with a window starts from the table's default record (debug level
// 1, state cache on, vsync mode 1) or from its platform's entry, keyed by
// "<system>_<adapter>" ("Linux_GL", "MacOS_Vulkan").

#include "Graphics/Adapter.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::studio
{
struct GraphicsOptions
{
    uint8_t debugLevel = 0;
    bool enableRTX = false;
    bool stateCache = false;
    bool forceGLStateRefresh = false;
    bool preferAsyncBufferTransfers = false;
    int32_t depthBufferMode = 0; // graphics::DepthBufferMode
    int32_t vsyncMode = 0;       // graphics::VSyncMode
    int32_t refreshRateHint = 60; // Hz; 0 or less: no pacing
    std::string preferredDevice; // empty: automatic
    std::vector<std::string> instanceExtensions;
    std::vector<std::string> deviceExtensions;

    // The adapter's description of these options for a back end.
    graphics::AdapterDesc ToAdapterDesc(graphics::AdapterType type) const;
};

// The render-resolution scale of the 3-D view, from an option or the user
// configuration, kept within 0.25 to 4; a NaN, which names no scale (and
// would make the render size undefined), is the unscaled 1.
float ClampViewportScale(float scale);

struct PlatformGraphicsOptions
{
    PlatformGraphicsOptions();

    GraphicsOptions defaults;
    std::unordered_map<std::string, GraphicsOptions> byPlatform;
};
} // namespace ke::studio
