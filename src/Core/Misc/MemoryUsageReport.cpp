/*
 * Builds each result by copying the free-form map, then writing the named figures over it.
 */
#include "Core/Misc/MemoryUsageReport.h"

namespace ke
{
MemoryUsageReport::NameMap MemoryUsageReport::GetBytes() const
{
    NameMap all = bytes;
    // Assigned, not added: with bytes["UI"] at 5 and uiBytes at 7, the copy holds 7.
    all["Assets - Cache"] = assetsCacheBytes;
    all["Assets - Resources"] = assetsResourceBytes;
    all["Assets - Sys"] = assetsSysBytes;
    all["UI"] = uiBytes;
    return all;
}

MemoryUsageReport::NameMap MemoryUsageReport::GetCounts() const
{
    NameMap all = counts;
    all["Assets - All"] = assetsAll;
    all["Assets - Cached"] = assetsCached;
    all["Assets - Loaded"] = assetsLoaded;
    return all;
}
} // namespace ke
