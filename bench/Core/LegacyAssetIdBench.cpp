// The built-in old-id table (an ordered map over the SDK's 806 old ids)
// next to a std::unordered_map over the same keys: one lookup of every key
// in turn, and a miss.

#include "Core/Asset/Assets.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
std::vector<std::string> Keys()
{
    std::vector<std::string> keys;
    for (const auto& entry : ke::LegacyAssetIdTable())
        keys.push_back(entry.first);
    // Not in table order, so neither container profits from the last lookup.
    for (size_t i = 0; i < keys.size(); i += 2)
        std::swap(keys[i], keys[keys.size() - 1 - i]);
    return keys;
}

void BM_LegacyAssetIdTableLookup(benchmark::State& state)
{
    const auto& table = ke::LegacyAssetIdTable();
    const std::vector<std::string> keys = Keys();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.find(keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_LegacyAssetIdTableLookup);

void BM_UnorderedMapLookupSameKeys(benchmark::State& state)
{
    const std::unordered_map<std::string, ke::Guid> table(ke::LegacyAssetIdTable().begin(),
                                                          ke::LegacyAssetIdTable().end());
    const std::vector<std::string> keys = Keys();
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(table.find(keys[i]));
        i = i + 1 == keys.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_UnorderedMapLookupSameKeys);
} // namespace
