#pragma once

// TwisterBlock: the 32-bit Mersenne Twister (MT19937: from the same seed it
// gives the same words as std::mt19937) for filling thousands of values a
// frame. It regenerates its state and maps words onto a range sixteen at a
// time where the processor has AVX-512F, eight at a time where it has AVX2,
// else four at a time (SSE2), where a standard engine behind a distribution
// pays a call, a bounds check and a division per value.
//
// FillUniform draws integers uniformly over [low, high]: a word times the
// range's size keeps its high half, and a word whose low half falls in the
// band that would favour some values is skipped (the next word is used), so
// every value of the range is equally likely. Not thread-safe; header only.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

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
        if (HasWidestLanes())
            FillUniformWidest(out, count, low, high);
        else if (HasWideLanes())
            FillUniformWide(out, count, low, high);
        else
            FillUniformNarrow(out, count, low, high);
    }

    // Whether FillUniform takes the sixteen-lane path on this processor.
    static bool HasWidestLanes()
    {
        static const bool avx512 = __builtin_cpu_supports("avx512f");
        return avx512;
    }

    // Whether FillUniform takes the eight-lane path on this processor.
    static bool HasWideLanes()
    {
        static const bool avx2 = __builtin_cpu_supports("avx2");
        return avx2;
    }

    // The four-lane path, the one of processors without AVX2.
    void FillUniformNarrow(uint32_t* out, size_t count, uint32_t low, uint32_t high)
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

    // The eight-lane path (AVX2 only): the same words and values as the
    // four-lane one.
    __attribute__((target("avx2"))) void FillUniformWide(uint32_t* out, size_t count, uint32_t low, uint32_t high)
    {
        const uint32_t range = high - low + 1;
        const uint32_t band = (0u - range) % range;
        const __m256i ranges = _mm256_set1_epi32(int(range));
        const __m256i bands = _mm256_set1_epi32(int(band));
        const __m256i lows = _mm256_set1_epi32(int(low));
        size_t written = 0;
        while (written < count)
        {
            if (m_next == kWords)
                TwistWide();
            // Whole runs of eight while words and room last, with one count;
            // `out` may point anywhere, the state included, so the positions
            // stay in locals.
            const size_t runs = std::min<size_t>((count - written) / 8, (kWords - m_next) / 8);
            const uint32_t* words = &m_state[m_next];
            uint32_t* values = out + written;
            __m256i mapped;
            __m256i lowHalves;
            // A skipped word is rare (band / 2^32 a word): the runs are mapped
            // first and checked once by their least low half, and only a
            // block that holds one is mapped again with a check per run.
            __m256i least = _mm256_set1_epi32(-1);
            for (size_t run = 0; run < runs; ++run)
            {
                MapWide(words + 8 * run, ranges, lows, mapped, lowHalves);
                least = _mm256_min_epu32(least, lowHalves);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + 8 * run), mapped);
            }
            size_t run = runs;
            if (!AllKept(least, bands))
                for (run = 0; run < runs; ++run)
                {
                    MapWide(words + 8 * run, ranges, lows, mapped, lowHalves);
                    if (!AllKept(lowHalves, bands))
                        break;
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + 8 * run), mapped);
                }
            m_next += static_cast<uint32_t>(8 * run);
            written += 8 * run;
            if (run < runs)
            {
                // A run with a skipped word, lane by lane.
                alignas(32) uint32_t laneValues[8];
                alignas(32) uint32_t laneLowHalves[8];
                _mm256_store_si256(reinterpret_cast<__m256i*>(laneValues), mapped);
                _mm256_store_si256(reinterpret_cast<__m256i*>(laneLowHalves), lowHalves);
                m_next += 8;
                for (int lane = 0; lane < 8; ++lane)
                    if (laneLowHalves[lane] >= band)
                        out[written++] = laneValues[lane];
                continue;
            }
            if (written == count || runs != 0)
                continue;
            // Fewer than eight values or words left: one word.
            const uint64_t product = uint64_t{Temper(m_state[m_next++])} * range;
            if (static_cast<uint32_t>(product) >= band)
                out[written++] = low + static_cast<uint32_t>(product >> 32);
        }
    }

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the undefined source lanes inside its AVX-512 intrinsics for
// uninitialised reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    // The sixteen-lane path (AVX-512F only): the same words and values as
    // the eight-lane one, with the same single check of a block's runs.
    __attribute__((target("avx512f"))) void FillUniformWidest(uint32_t* out, size_t count, uint32_t low, uint32_t high)
    {
        const uint32_t range = high - low + 1;
        const uint32_t band = (0u - range) % range;
        const __m512i ranges = _mm512_set1_epi32(int(range));
        const __m512i bands = _mm512_set1_epi32(int(band));
        const __m512i lows = _mm512_set1_epi32(int(low));
        size_t written = 0;
        while (written < count)
        {
            if (m_next == kWords)
                TwistWidest();
            const size_t runs = std::min<size_t>((count - written) / 16, (kWords - m_next) / 16);
            const uint32_t* words = &m_state[m_next];
            uint32_t* values = out + written;
            __m512i mapped;
            __m512i lowHalves;
            __m512i least = _mm512_set1_epi32(-1);
            for (size_t run = 0; run < runs; ++run)
            {
                MapWidest(words + 16 * run, ranges, lows, mapped, lowHalves);
                least = _mm512_min_epu32(least, lowHalves);
                _mm512_storeu_si512(values + 16 * run, mapped);
            }
            size_t run = runs;
            if (_mm512_cmplt_epu32_mask(least, bands) != 0)
                for (run = 0; run < runs; ++run)
                {
                    MapWidest(words + 16 * run, ranges, lows, mapped, lowHalves);
                    if (_mm512_cmplt_epu32_mask(lowHalves, bands) != 0)
                        break;
                    _mm512_storeu_si512(values + 16 * run, mapped);
                }
            m_next += static_cast<uint32_t>(16 * run);
            written += 16 * run;
            if (run < runs)
            {
                // A run with a skipped word, lane by lane.
                alignas(64) uint32_t laneValues[16];
                alignas(64) uint32_t laneLowHalves[16];
                _mm512_store_si512(laneValues, mapped);
                _mm512_store_si512(laneLowHalves, lowHalves);
                m_next += 16;
                for (int lane = 0; lane < 16; ++lane)
                    if (laneLowHalves[lane] >= band)
                        out[written++] = laneValues[lane];
                continue;
            }
            if (written == count || runs != 0)
                continue;
            // Fewer than sixteen values or words left: one word.
            const uint64_t product = uint64_t{Temper(m_state[m_next++])} * range;
            if (static_cast<uint32_t>(product) >= band)
                out[written++] = low + static_cast<uint32_t>(product >> 32);
        }
    }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

    __attribute__((target("avx2"))) __m256i LoadWide(uint32_t at) const
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m_state[at]));
    }

    __attribute__((target("avx2"))) static __m256i TemperWide(__m256i y)
    {
        y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 11));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 7), _mm256_set1_epi32(int(0x9d2c5680u))));
        y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi32(y, 15), _mm256_set1_epi32(int(0xefc60000u))));
        return _mm256_xor_si256(y, _mm256_srli_epi32(y, 18));
    }

    // Eight words mapped onto a range: the values and the low halves (a
    // lane is skipped when its low half falls below the band).
    __attribute__((target("avx2"))) static void MapWide(const uint32_t* words, __m256i ranges, __m256i lows,
                                                        __m256i& values, __m256i& lowHalves)
    {
        const __m256i tempered = TemperWide(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)));
        // 64-bit products of the even lanes, and of the odd lanes moved
        // down; the shuffles leave the multiplier's ports to the shifts.
        const __m256i evenProducts = _mm256_mul_epu32(tempered, ranges);
        const __m256i oddProducts = _mm256_mul_epu32(_mm256_shuffle_epi32(tempered, 0xF5), ranges);
        values =
            _mm256_add_epi32(_mm256_blend_epi32(_mm256_shuffle_epi32(evenProducts, 0xF5), oddProducts, 0xAA), lows);
        lowHalves = _mm256_blend_epi32(evenProducts, _mm256_shuffle_epi32(oddProducts, 0xA0), 0xAA);
    }

    __attribute__((target("avx2"))) static bool AllKept(__m256i lowHalves, __m256i bands)
    {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(lowHalves, bands), lowHalves)) == -1;
    }

    __attribute__((target("avx2"))) static __m256i MixWide(__m256i upper, __m256i lower, __m256i far)
    {
        const __m256i y = _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi32(int(0x80000000u))),
                                          _mm256_and_si256(lower, _mm256_set1_epi32(0x7fffffff)));
        const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi32(1)));
        return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi32(y, 1)),
                                _mm256_and_si256(odd, _mm256_set1_epi32(int(kMatrix))));
    }

    // Twist eight words at a time: word i reads i + 1 and i + 397 before
    // they are rewritten, or the new word i - 227, which is at least eight
    // places behind.
    __attribute__((target("avx2"))) void TwistWide()
    {
        constexpr uint32_t kFirst = kWords - kShift; // 227
        uint32_t i = 0;
        for (; i + 8 <= kFirst; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&m_state[i]),
                                MixWide(LoadWide(i), LoadWide(i + 1), LoadWide(i + kShift)));
        for (; i < kFirst; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i + kShift]);
        for (; i + 8 <= kWords - 1; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(&m_state[i]),
                                MixWide(LoadWide(i), LoadWide(i + 1), LoadWide(i - kFirst)));
        for (; i < kWords - 1; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i - kFirst]);
        m_state[kWords - 1] = Mix(m_state[kWords - 1], m_state[0], m_state[kShift - 1]);
        m_next = 0;
    }

#if defined(__GNUC__) && !defined(__clang__)
// The same false alarm of GCC 12 as above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    __attribute__((target("avx512f"))) __m512i LoadWidest(uint32_t at) const
    {
        return _mm512_loadu_si512(&m_state[at]);
    }

    __attribute__((target("avx512f"))) static __m512i TemperWidest(__m512i y)
    {
        y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 11));
        y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 7), _mm512_set1_epi32(int(0x9d2c5680u))));
        y = _mm512_xor_si512(y, _mm512_and_si512(_mm512_slli_epi32(y, 15), _mm512_set1_epi32(int(0xefc60000u))));
        return _mm512_xor_si512(y, _mm512_srli_epi32(y, 18));
    }

    // MapWide over sixteen words.
    __attribute__((target("avx512f"))) static void MapWidest(const uint32_t* words, __m512i ranges, __m512i lows,
                                                             __m512i& values, __m512i& lowHalves)
    {
        const __m512i tempered = TemperWidest(_mm512_loadu_si512(words));
        const __m512i evenProducts = _mm512_mul_epu32(tempered, ranges);
        const __m512i oddProducts = _mm512_mul_epu32(_mm512_shuffle_epi32(tempered, _MM_PERM_ENUM(0xF5)), ranges);
        values = _mm512_add_epi32(
            _mm512_mask_blend_epi32(0xAAAA, _mm512_shuffle_epi32(evenProducts, _MM_PERM_ENUM(0xF5)), oddProducts),
            lows);
        lowHalves =
            _mm512_mask_blend_epi32(0xAAAA, evenProducts, _mm512_shuffle_epi32(oddProducts, _MM_PERM_ENUM(0xA0)));
    }

    __attribute__((target("avx512f"))) static __m512i MixWidest(__m512i upper, __m512i lower, __m512i far)
    {
        const __m512i y = _mm512_or_si512(_mm512_and_si512(upper, _mm512_set1_epi32(int(0x80000000u))),
                                          _mm512_and_si512(lower, _mm512_set1_epi32(0x7fffffff)));
        const __m512i mixed = _mm512_xor_si512(far, _mm512_srli_epi32(y, 1));
        // The odd words take the matrix.
        return _mm512_mask_xor_epi32(mixed, _mm512_test_epi32_mask(y, _mm512_set1_epi32(1)), mixed,
                                     _mm512_set1_epi32(int(kMatrix)));
    }

    // TwistWide sixteen words at a time: the new word i - 227 is still at
    // least sixteen places behind.
    __attribute__((target("avx512f"))) void TwistWidest()
    {
        constexpr uint32_t kFirst = kWords - kShift; // 227
        uint32_t i = 0;
        for (; i + 16 <= kFirst; i += 16)
            _mm512_storeu_si512(&m_state[i], MixWidest(LoadWidest(i), LoadWidest(i + 1), LoadWidest(i + kShift)));
        for (; i < kFirst; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i + kShift]);
        for (; i + 16 <= kWords - 1; i += 16)
            _mm512_storeu_si512(&m_state[i], MixWidest(LoadWidest(i), LoadWidest(i + 1), LoadWidest(i - kFirst)));
        for (; i < kWords - 1; ++i)
            m_state[i] = Mix(m_state[i], m_state[i + 1], m_state[i - kFirst]);
        m_state[kWords - 1] = Mix(m_state[kWords - 1], m_state[0], m_state[kShift - 1]);
        m_next = 0;
    }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    std::array<uint32_t, kWords> m_state{};
    uint32_t m_next = kWords;
};
} // namespace ke::studio
