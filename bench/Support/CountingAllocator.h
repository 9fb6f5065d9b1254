#pragma once

// Replaces the program's global operator new and delete with ones that count
// every allocation, for benchmarks that report allocations per frame.
// Include it in one source file of a benchmark executable only: a program
// has one replacement.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace ke::bench
{
inline std::atomic<uint64_t> gAllocations{0};

inline uint64_t AllocationCount()
{
    return gAllocations.load(std::memory_order_relaxed);
}
} // namespace ke::bench

// The replacements pair malloc with free; GCC, seeing both inlined into a
// delete of a new, takes them for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    ke::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
