#pragma once

// The application's memory report, made new for each request on the thread
// that asks for it, filled by the components, read and dropped. Components
// only add: to a named figure, or to the entry of a name in one of the maps
// (a new name starts at 0). The named figures join the byte totals and the
// counts under their display names only in the copies that GetBytes and
// GetCounts return.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ke
{
struct MemoryUsageReport
{
    using NameMap = std::unordered_map<std::string, uint64_t>;

    // What the loaded asset objects of one type hold.
    struct TypeResources
    {
        uint64_t bytes = 0;
        uint32_t count = 0;
    };

    // Byte totals by name.
    NameMap bytes;
    // "Assets - Cache": the text caches of the assets.
    uint64_t assetsCacheBytes = 0;
    // "Assets - Resources": the loaded objects of the assets.
    uint64_t assetsResourceBytes = 0;
    // "Assets - Sys": the asset database's own records and maps.
    uint64_t assetsSysBytes = 0;
    // The loaded asset objects by type name.
    std::unordered_map<std::string, TypeResources> resourcesByType;
    // "UI": the UI manager and its windows.
    uint64_t uiBytes = 0;
    // Counts by name.
    NameMap counts;
    // "Assets - All": asset records of every source, deleted ones included.
    uint32_t assetsAll = 0;
    // "Assets - Cached": assets whose text cache is filled.
    uint32_t assetsCached = 0;
    // "Assets - Loaded": assets whose object is loaded.
    uint32_t assetsLoaded = 0;

    void AddBytes(const std::string& name, uint64_t amount) { bytes[name] += amount; }
    void AddItems(const std::string& name, uint64_t count) { counts[name] += count; }

    // The byte totals with "Assets - Cache", "Assets - Resources",
    // "Assets - Sys" and "UI" set from their fields, replacing entries of
    // those names. The report itself is not changed.
    NameMap GetBytes() const;
    // The counts with "Assets - All", "Assets - Cached" and
    // "Assets - Loaded" set from their fields, likewise.
    NameMap GetCounts() const;
};
} // namespace ke
