#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ke
{
// The application's memory report: byte totals and item counts by named group,
// to which components add their own figures.
struct MemoryUsageReport
{
    std::map<std::string, uint64_t> bytes;
    std::map<std::string, uint64_t> items;

    void AddBytes(const std::string& group, uint64_t amount) { bytes[group] += amount; }
    void AddItems(const std::string& group, uint64_t count) { items[group] += count; }
};
} // namespace ke
