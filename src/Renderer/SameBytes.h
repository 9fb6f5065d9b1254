#pragma once

// SameBytes<N>(a, b): whether the first N bytes at a and b are equal,
// compared a word at a time and inline, for the per-draw checks of small
// records where a library memcmp call costs more than the comparison.
// N is a multiple of 4.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ke::renderer
{
template <size_t N>
bool SameBytes(const void* a, const void* b)
{
    static_assert(N % 4 == 0);
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    uint64_t diff = 0;
    for (size_t i = 0; i + 8 <= N; i += 8)
    {
        uint64_t u = 0, v = 0;
        std::memcpy(&u, x + i, 8);
        std::memcpy(&v, y + i, 8);
        diff |= u ^ v;
    }
    if constexpr (N % 8 != 0)
    {
        uint32_t u = 0, v = 0;
        std::memcpy(&u, x + N - 4, 4);
        std::memcpy(&v, y + N - 4, 4);
        diff |= u ^ v;
    }
    return diff == 0;
}
} // namespace ke::renderer
