// Sized-allocator index traffic as the render-data storage makes it: a batch
// of 256 indices of one size allocated and freed again, through the
// manager's lock, with the element addresses computed in between.

#include "kv_t/SizedAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
constexpr int kBatch = 256;

void BM_SizedAllocatorBatch(benchmark::State& state)
{
    TSizedAllocator allocator(uint64_t{1} << 20);
    TSizedAllocator::SizedElmMan* man = allocator.GetSizedElmMan(48, true);
    int32_t indices[kBatch];
    for (auto _ : state)
    {
        for (int32_t& index : indices)
            index = man->AllocElm();
        for (int32_t index : indices)
            benchmark::DoNotOptimize(man->GetElm(index));
        for (int32_t index : indices)
            man->FreeElm(index);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    man->FreeAllPages();
}
BENCHMARK(BM_SizedAllocatorBatch);
} // namespace
