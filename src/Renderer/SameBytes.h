#pragma once

// SameBytes<N>(a, b): whether the first N bytes at a and b are equal,
// compared sixteen bytes at a time and inline (the last lane overlapping the
// one before it), for the per-draw checks of small records where a library
// memcmp call costs more than the comparison. N is at least 16.

#include <emmintrin.h>

#include <cstddef>
#include <utility>

namespace ke::renderer
{
template <size_t N>
inline bool SameBytes(const void* a, const void* b)
{
    static_assert(N >= 16);
    const auto* x = static_cast<const char*>(a);
    const auto* y = static_cast<const char*>(b);
    const auto lane = [&](size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + at)));
    };
    // Unrolled: the lanes at 0, 16, ... below N - 16, then the last one.
    __m128i same = lane(N - 16);
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((same = _mm_and_si128(same, lane(I * 16))), ...);
    }(std::make_index_sequence<(N - 1) / 16>{});
    return _mm_movemask_epi8(same) == 0xFFFF;
}
} // namespace ke::renderer
