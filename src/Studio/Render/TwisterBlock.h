#pragma once

// TwisterBlock: the 32-bit Mersenne Twister (MT19937: from the same seed it
// gives the same words as std::mt19937) for filling thousands of values a
// frame. It regenerates its state four words at a time and maps four words
// at once onto a range (SSE2), where a standard engine behind a distribution pays
// a call, a bounds check and a division per value.
//
// FillUniform draws integers uniformly over [low, high]: a word times the
// range's size keeps its high half, and a word whose low half falls in the
// band that would favour some values is skipped (the next word is used), so
// every value of the range is equally likely. Not thread-safe; header only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace ke::studio
{
class TwisterBlock
{
public:
    explicit TwisterBlock(uint32_t seed)
    {
        m_state[0] = seed;
        for (uint32_t i = 1; i < kWords; ++i)
            m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) + i;
    }

    uint32_t operator()()
    {
        if (m_next == kWords)
            Twist();
        return Temper(m_state[m_next++]);
    }

    // `count` values over [low, high] (low <= high, high - low below 2^32 - 1).
    void FillUniform(uint32_t* out, size_t count, uint32_t low, uint32_t high)
    {
        const uint32_t range = high - low + 1;
        // 2^32 mod range: the low halves below it are the favouring band.
        const uint32_t band = (0u - range) % range;
        size_t written = 0;
        while (written < count)
        {
            if (m_next == kWords)
                Twist();
            // The run of whole lanes, kept in registers: `out` may point
            // anywhere, the state included.
            uint32_t next = m_next;
            size_t filled = written;
            while (count - filled >= 4 && next + 4 <= kWords)
            {
                const Lanes words = Temper(Load(next));
                next += 4;
                const Lanes lowHalves = LowHalves(words, range);
                const Lanes values = HighHalves(words, range) + low;
                // A low half below `range` is rare (range / 2^32): only then
                // can a lane fall in the band.
                if (AnyBelow(lowHalves, range))
                {
                    for (int lane = 0; lane < 4; ++lane)
                        if (lowHalves[lane] >= band && filled < count)
                            out[filled++] = values[lane];
                }
                else
                {
                    std::memcpy(out + filled, &values, sizeof values);
                    filled += 4;
                }
            }
            m_next = next;
            written = filled;
            if (written == count || (count - written >= 4 && m_next + 4 <= kWords))
                continue;
            const uint64_t product = uint64_t{(*this)()} * range;
            if (static_cast<uint32_t>(product) >= band)
                out[written++] = low + static_cast<uint32_t>(product >> 32);
        }
    }

private:
    static constexpr uint32_t kWords = 624;
    static constexpr uint32_t kShift = 397;
    static constexpr uint32_t kMatrix = 0x9908b0dfu;

    using Lanes = uint32_t __attribute__((vector_size(16)));

    // Lanes 0 and 2 of a times b, then lanes 1 and 3, as 64-bit products.
    static __m128i EvenProducts(Lanes a, uint32_t b) { return _mm_mul_epu32(__m128i(a), _mm_set1_epi32(int(b))); }
    static __m128i OddProducts(Lanes a, uint32_t b)
    {
        return _mm_mul_epu32(_mm_srli_epi64(__m128i(a), 32), _mm_set1_epi32(int(b)));
    }
    static Lanes HighHalves(Lanes a, uint32_t b)
    {
        const __m128i oddLanes = _mm_set_epi32(-1, 0, -1, 0);
        return Lanes(_mm_or_si128(_mm_srli_epi64(EvenProducts(a, b), 32), _mm_and_si128(OddProducts(a, b), oddLanes)));
    }
    static Lanes LowHalves(Lanes a, uint32_t b)
    {
        const __m128i evenLanes = _mm_set_epi32(0, -1, 0, -1);
        return Lanes(_mm_or_si128(_mm_and_si128(EvenProducts(a, b), evenLanes), _mm_slli_epi64(OddProducts(a, b), 32)));
    }
    static bool AnyBelow(Lanes a, uint32_t b)
    {
        // Unsigned order through the signed compare: both sides offset by 2^31.
        const __m128i offset = _mm_set1_epi32(int(0x80000000u));
        return _mm_movemask_epi8(_mm_cmplt_epi32(_mm_xor_si128(__m128i(a), offset),
                                                 _mm_xor_si128(_mm_set1_epi32(int(b)), offset))) != 0;
    }

    template <typename T>
    static T Temper(T y)
    {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        return y ^ (y >> 18);
    }

    template <typename T>
    static T Mix(T upper, T lower, T far)
    {
        const T y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
        return far ^ (y >> 1) ^ ((T{} - (y & 1u)) & kMatrix);
    }

    Lanes Load(uint32_t at) const
    {
        Lanes lanes;
        std::memcpy(&lanes, &m_state[at], sizeof lanes);
        return lanes;
    }

    // Word i takes words i + 1 and i + 397 as they were before the pass,
    // except that the last one takes the new word 0: four words at a time
    // read nothing that the same four write.
    void Twist()
    {
        constexpr uint32_t kFirst = kWords - kShift; // 227
        uint32_t i = 0;
        for (; i + 4 <= kFirst; i += 4)
        {
            const Lanes mixed = Mix(Load(i), Load(i + 1), Load(i + kShift));
            std::memcpy(&m_state[i], &mixed, sizeof mixed);
        }
        for (; i < kFirst; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i + kShift]);
        for (; i + 4 <= kWords - 1; i += 4)
        {
            const Lanes mixed = Mix(Load(i), Load(i + 1), Load(i - kFirst));
            std::memcpy(&m_state[i], &mixed, sizeof mixed);
        }
        for (; i < kWords - 1; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i - kFirst]);
        m_state[kWords - 1] = Mix(m_state[kWords - 1], m_state[0], m_state[kShift - 1]);
        m_next = 0;
    }

    std::array<uint32_t, kWords> m_state{};
    uint32_t m_next = kWords;
};
} // namespace ke::studio
