#pragma once

// The largest single block asked of the heap while a piece of work runs, on
// any thread: for tests that bound what a reader asks for even when it frees
// it again at once (a header that claims gigabytes). Only AddressSanitizer's
// allocator tells single blocks; other builds answer nothing, and the test
// skips. The allocator's hook goes in when the program starts, before any
// thread, as the allocator asks.

#include "kv_t/SanitizerBuild.h"

#include <atomic>
#include <cstddef>
#include <optional>

#if KE_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace ke::test
{
namespace detail
{
inline std::atomic<bool> g_watchingBlocks{false};
inline std::atomic<size_t> g_largestBlock{0};

#if KE_ADDRESS_SANITIZER
inline void OnBlock(const volatile void* /*block*/, size_t size)
{
    if (!g_watchingBlocks.load(std::memory_order_relaxed))
        return;
    for (size_t seen = g_largestBlock.load(std::memory_order_relaxed); size > seen;)
        if (g_largestBlock.compare_exchange_weak(seen, size, std::memory_order_relaxed))
            break;
}

// The allocator takes hooks only in pairs; frees do not matter here.
inline void OnFree(const volatile void* /*block*/) {}

inline const bool g_blockHookInstalled = __sanitizer_install_malloc_and_free_hooks(&OnBlock, &OnFree) > 0;
#endif
} // namespace detail

template <typename Work>
std::optional<size_t> LargestBlockDuring(Work&& work)
{
#if KE_ADDRESS_SANITIZER
    if (!detail::g_blockHookInstalled)
        return std::nullopt;
    detail::g_largestBlock = 0;
    detail::g_watchingBlocks = true;
    work();
    detail::g_watchingBlocks = false;
    return detail::g_largestBlock.load();
#else
    work();
    return std::nullopt;
#endif
}
} // namespace ke::test
