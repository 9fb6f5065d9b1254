#pragma once

// Sampling raw pixel memory at fractional positions: the addressing modes
// (`ke::PixelWrap`), the filters (`ke::PixelFilter`), the twenty pixel
// layouts and `ImageSampler`, one type per layout and addressing mode.
//
// Positions are single-precision source pixel units with no half-pixel
// offset: pixel (i, j) covers (i, j) to (i + 1, j + 1) and a sample at
// exactly (i, j) returns it unchanged. A Bilinear sample blends the four taps
// (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1) of i = floor(x), j =
// floor(y) in single precision, in exactly the grouping top = T00 wx + T10 fx,
// bottom = T01 wx + T11 fx, v = top wy + bottom fy (fx = x - i, wx = 1 - fx),
// and truncates integer results toward zero, keeping the output type's low
// bits; so four taps of 255 may give 254. Those bits hold only where the
// sampling code is compiled with -ffp-contract=off and without -ffast-math:
// PixelUtils.cpp is (src/CMakeLists.txt); another file that samples needs
// the same options.
//
// Each layout gives four outputs c0..c3, red, green, blue, alpha; packed
// layouts give their fields in their own ranges (0..31 for a 5-bit field), a
// channel the layout lacks gives a constant (0 for a colour, the output
// type's maximum for alpha). Int32 and UInt32 blends that round up past the
// type store its maximum.
//
// A position that is not finite, or whose floor does not fit a signed 32-bit
// integer with room for the next tap, samples the sampler's border pixel in
// every mode. A view must be at least 1 x 1. Samplers hold no state beyond
// the view; any number of threads may sample one source that nobody writes.

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ke
{
// The image code's own addressing modes (not the values of
// ke::graphics::TextureWrap).
enum class PixelWrap : int32_t
{
    ClampToBorder = 0,
    ClampToEdge = 1,
    Repeat = 2,
    MirroredRepeat = 3,
};

enum class PixelFilter : uint8_t
{
    Nearest = 0,
    Bilinear = 1,
};

namespace pixellayout
{
template <class T>
T Load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <class T>
void Store(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

// v truncated toward zero into the output type (low bits kept; the 32-bit
// types store their maximum past their range).
template <class Out>
Out Truncate(float v)
{
    if constexpr (std::is_same_v<Out, float>)
        return v;
    else if constexpr (std::is_same_v<Out, int32_t>)
        return v >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(v);
    else if constexpr (std::is_same_v<Out, uint32_t>)
        return v >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(static_cast<int64_t>(v));
    else
        return static_cast<Out>(static_cast<int32_t>(v));
}

// Bytes in order (Order: the byte of each present channel).
template <int kBytesPerPixel, class OutType, int c0, int c1, int c2, int c3>
struct Bytes
{
    using Out = OutType;
    static constexpr int kBytes = kBytesPerPixel;
    static constexpr int kOrder[4] = {c0, c1, c2, c3};
    static constexpr int kChannels = c3 >= 0 ? 4 : c2 >= 0 ? 3 : c1 >= 0 ? 2 : 1;
    static constexpr Out kMissing[4] = {0, 0, 0, 255};
    static void Read(const uint8_t* p, float v[4])
    {
        for (int c = 0; c < kChannels; ++c)
            v[c] = static_cast<float>(p[kOrder[c]]);
    }
    static void Write(uint8_t* p, const Out o[4])
    {
        for (int c = 0; c < kChannels; ++c)
            p[kOrder[c]] = static_cast<uint8_t>(o[c]);
    }
};

// One little-endian word split into fields (shift, width) per channel.
template <class Word, class OutType, int s0, int w0, int s1, int w1, int s2, int w2, int s3, int w3>
struct Packed
{
    using Out = OutType;
    static constexpr int kBytes = sizeof(Word);
    static constexpr int kShift[4] = {s0, s1, s2, s3};
    static constexpr int kWidth[4] = {w0, w1, w2, w3};
    static constexpr int kChannels = w3 > 0 ? 4 : 3;
    static constexpr Out kMissing[4] = {0, 0, 0, 255};
    static void Read(const uint8_t* p, float v[4])
    {
        const uint32_t word = Load<Word>(p);
        for (int c = 0; c < kChannels; ++c)
            v[c] = static_cast<float>((word >> kShift[c]) & ((1u << kWidth[c]) - 1u));
    }
    static void Write(uint8_t* p, const Out o[4])
    {
        uint32_t word = 0;
        for (int c = 0; c < kChannels; ++c)
            word |= (uint32_t(o[c]) & ((1u << kWidth[c]) - 1u)) << kShift[c];
        Store<Word>(p, static_cast<Word>(word));
    }
};

// kCount values of type T, one per channel; alpha kAlpha when absent.
template <class T, int kCount, class OutType>
struct Values
{
    using Out = OutType;
    static constexpr int kBytes = int(sizeof(T)) * kCount;
    static constexpr int kChannels = kCount;
    static constexpr Out kAlpha = std::numeric_limits<Out>::max();
    static constexpr Out kMissing[4] = {0, 0, 0, kAlpha};
    static void Read(const uint8_t* p, float v[4])
    {
        for (int c = 0; c < kCount; ++c)
        {
            const T value = Load<T>(p + c * int(sizeof(T)));
            if constexpr (std::is_same_v<T, uint32_t>)
                v[c] = static_cast<float>(static_cast<int64_t>(value));
            else
                v[c] = static_cast<float>(value);
        }
    }
    static void Write(uint8_t* p, const Out o[4])
    {
        for (int c = 0; c < kCount; ++c)
            Store<T>(p + c * int(sizeof(T)), static_cast<T>(o[c]));
    }
};

using RGB888 = Bytes<3, uint8_t, 0, 1, 2, -1>;
using RGBA8888 = Bytes<4, uint8_t, 0, 1, 2, 3>;
using BGR888 = Bytes<3, uint8_t, 2, 1, 0, -1>;
using BGRA8888 = Bytes<4, uint8_t, 2, 1, 0, 3>;
using RGB565 = Packed<uint16_t, uint8_t, 11, 5, 5, 6, 0, 5, 0, 0>;
using RGBA5551 = Packed<uint16_t, uint8_t, 11, 5, 6, 5, 1, 5, 0, 1>;
using RGBA4444 = Packed<uint16_t, uint8_t, 12, 4, 8, 4, 4, 4, 0, 4>;
using RGB10A2 = Packed<uint32_t, uint16_t, 22, 10, 12, 10, 2, 10, 0, 2>;
using OneByte = Bytes<1, uint8_t, 0, -1, -1, -1>;
using LA88 = Bytes<2, uint8_t, 0, 1, -1, -1>;
using RGB16U = Values<uint16_t, 3, uint16_t>;
using RGBA16U = Values<uint16_t, 4, uint16_t>;
using Int8 = Values<int8_t, 1, int8_t>;
using Int16 = Values<int16_t, 1, int16_t>;
using UInt16 = Values<uint16_t, 1, uint16_t>;
using Int32 = Values<int32_t, 1, int32_t>;
using UInt32 = Values<uint32_t, 1, uint32_t>;
using R32f = Values<float, 1, float>;
using RGB32f = Values<float, 3, float>;
using RGBA32f = Values<float, 4, float>;
} // namespace pixellayout

namespace detail
{
// Whether floor(v) can address a tap and the one after it: -2^31 <= v <
// 2^31 (false for not-a-number).
inline bool IsAddressable(float v)
{
    return v >= -2147483648.0f && v < 2147483648.0f;
}

// floor(v) of an addressable v, without a library call: the truncation,
// less one below a negative fraction.
inline int32_t Floor(float v)
{
    const int32_t truncated = static_cast<int32_t>(v);
    return v < static_cast<float>(truncated) ? truncated - 1 : truncated;
}

inline int32_t WrapRepeat(int32_t i, int32_t n)
{
    const int32_t r = i % n;
    return r < 0 ? r + n : r;
}

inline int32_t WrapMirrored(int32_t i, int32_t n)
{
    const int64_t period = 2 * int64_t(n);
    int64_t m = i % period;
    if (m < 0)
        m += period;
    return static_cast<int32_t>(m < n ? m : period - 1 - m);
}

inline int32_t WrapEdge(int32_t i, int32_t n)
{
    return i > n - 1 ? n - 1 : (i < 0 ? 0 : i);
}
} // namespace detail

template <class Layout, PixelWrap kMode>
struct ImageSampler
{
    using Out = typename Layout::Out;

    int32_t width = 1;
    int32_t height = 1;
    int64_t rowPitch = 0;
    const uint8_t* data = nullptr;
    alignas(16) uint8_t border[16] = {};

    // The pixel that the Repeat or MirroredRepeat rule picks for (i, j).
    const uint8_t* PixelAt(int32_t i, int32_t j) const
        requires(kMode == PixelWrap::Repeat || kMode == PixelWrap::MirroredRepeat)
    {
        if constexpr (kMode == PixelWrap::Repeat)
            return data + detail::WrapRepeat(j, height) * rowPitch + int64_t(detail::WrapRepeat(i, width)) * Layout::kBytes;
        else
            return data + detail::WrapMirrored(j, height) * rowPitch +
                   int64_t(detail::WrapMirrored(i, width)) * Layout::kBytes;
    }

    // The tap at (i, j) under the mode.
    const uint8_t* Tap(int32_t i, int32_t j) const
    {
        if constexpr (kMode == PixelWrap::ClampToBorder)
        {
            if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(width) ||
                static_cast<uint32_t>(j) >= static_cast<uint32_t>(height))
                return border;
            return data + j * rowPitch + int64_t(i) * Layout::kBytes;
        }
        else if constexpr (kMode == PixelWrap::ClampToEdge)
            return data + detail::WrapEdge(j, height) * rowPitch + int64_t(detail::WrapEdge(i, width)) * Layout::kBytes;
        else
            return PixelAt(i, j);
    }

    // The tap that a Nearest copy reads at (x, y).
    const uint8_t* NearestAt(float x, float y) const
    {
        if (!detail::IsAddressable(x) || !detail::IsAddressable(y))
            return border;
        return Tap(detail::Floor(x), detail::Floor(y));
    }

    void SampleBilinear(float x, float y, Out& c0, Out& c1, Out& c2, Out& c3) const
    {
        Out out[4];
        Sample(x, y, out);
        c0 = out[0];
        c1 = out[1];
        c2 = out[2];
        c3 = out[3];
    }

    // The four outputs into out[0..3].
    void Sample(float x, float y, Out out[4]) const
    {
        const uint8_t* t00 = border;
        const uint8_t* t10 = border;
        const uint8_t* t01 = border;
        const uint8_t* t11 = border;
        float fx = 0.0f;
        float fy = 0.0f;
        if (detail::IsAddressable(x) && detail::IsAddressable(y))
        {
            const int32_t i = detail::Floor(x);
            const int32_t j = detail::Floor(y);
            fx = x - static_cast<float>(i);
            fy = y - static_cast<float>(j);
            t00 = Tap(i, j);
            t10 = Tap(i + 1, j);
            t01 = Tap(i, j + 1);
            t11 = Tap(i + 1, j + 1);
        }
        Blend(t00, t10, t01, t11, fx, 1.0f - fx, fy, 1.0f - fy, out);
    }

    // The blend of four taps with the weights Sample gives them (wx = 1 -
    // fx, wy = 1 - fy): the rows' horizontal blends, then the vertical one.
    static void Blend(const uint8_t* t00, const uint8_t* t10, const uint8_t* t01, const uint8_t* t11, float fx,
                      float wx, float fy, float wy, Out out[4])
    {
        alignas(16) float top[4];
        alignas(16) float bottom[4];
        BlendRow(t00, t10, fx, wx, top);
        BlendRow(t01, t11, fx, wx, bottom);
        BlendColumn(top, bottom, fy, wy, out);
    }

    // The horizontal blend of a row's two taps, t0 wx + t1 fx, per channel
    // (lanes past the layout's channels are unspecified).
    static void BlendRow(const uint8_t* t0, const uint8_t* t1, float fx, float wx, float line[4])
    {
#if defined(__SSE2__)
        if constexpr (kFourBytes)
        {
            const __m128 blended =
                _mm_add_ps(_mm_mul_ps(LoadFour(t0), _mm_set1_ps(wx)), _mm_mul_ps(LoadFour(t1), _mm_set1_ps(fx)));
            _mm_storeu_ps(line, blended);
            return;
        }
#endif
        float v0[4], v1[4];
        Layout::Read(t0, v0);
        Layout::Read(t1, v1);
        for (int c = 0; c < Layout::kChannels; ++c)
            line[c] = v0[c] * wx + v1[c] * fx;
    }

    // The vertical blend of two horizontal ones, top wy + bottom fy,
    // truncated into the outputs; the missing channels get their constants.
    static void BlendColumn(const float top[4], const float bottom[4], float fy, float wy, Out out[4])
    {
#if defined(__SSE2__)
        if constexpr (kFourBytes)
        {
            // A blend of bytes lies in [0, 256), so the saturating packs keep
            // the truncated value's bits.
            const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(top), _mm_set1_ps(wy)),
                                        _mm_mul_ps(_mm_loadu_ps(bottom), _mm_set1_ps(fy)));
            const __m128i whole = _mm_cvttps_epi32(v);
            const __m128i narrow = _mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_setzero_si128());
            const int32_t bytes = _mm_cvtsi128_si32(narrow);
            std::memcpy(out, &bytes, sizeof bytes);
            return;
        }
#endif
        for (int c = 0; c < 4; ++c)
            out[c] = Layout::kMissing[c];
        for (int c = 0; c < Layout::kChannels; ++c)
            out[c] = pixellayout::Truncate<Out>(top[c] * wy + bottom[c] * fy);
    }

    // BlendColumn of `count` consecutive columns' blends, each written as
    // Layout::Write writes it: four pixels a step where the layout blends as
    // one vector.
    static void BlendColumnsInto(const float (*top)[4], const float (*bottom)[4], float fy, float wy, uint32_t count,
                                 uint8_t* pixels)
    {
        uint32_t c = 0;
#if defined(__SSE2__)
        if constexpr (kFourBytes)
        {
            // Lane b of a pixel holds the channel that byte b stores.
            constexpr int kToBytes =
                _MM_SHUFFLE(ChannelOfByte(3), ChannelOfByte(2), ChannelOfByte(1), ChannelOfByte(0));
            const __m128 vwy = _mm_set1_ps(wy), vfy = _mm_set1_ps(fy);
            const auto whole = [&](uint32_t at) {
                const __m128 v =
                    _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(top[at]), vwy), _mm_mul_ps(_mm_loadu_ps(bottom[at]), vfy));
                return _mm_cvttps_epi32(_mm_shuffle_ps(v, v, kToBytes));
            };
            for (; c + 4 <= count; c += 4)
            {
                const __m128i low = _mm_packs_epi32(whole(c), whole(c + 1));
                const __m128i high = _mm_packs_epi32(whole(c + 2), whole(c + 3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + size_t(c) * 4), _mm_packus_epi16(low, high));
            }
        }
#endif
        for (; c < count; ++c)
        {
            Out channels[4];
            BlendColumn(top[c], bottom[c], fy, wy, channels);
            Layout::Write(pixels + size_t(c) * Layout::kBytes, channels);
        }
    }

    // Whether each channel is one byte of the pixel (the Bytes layouts): then
    // the blends below work byte by byte, whatever the channel order.
    static constexpr bool kByteChannels = [] {
        if constexpr (requires { Layout::kOrder; })
            return Layout::kBytes == Layout::kChannels && std::is_same_v<Out, uint8_t>;
        else
            return false;
    }();

    // Blends whose fractions are whole sixteenths, fx = FX / 16 and fy = FY /
    // 16. Then every product and sum of Blend on bytes is exact in single
    // precision (no value needs more than 16 bits), so Blend's result is the
    // integer ((T00 (16 - FX) + T10 FX) (16 - FY) + (T01 (16 - FX) +
    // T11 FX) FY) / 256, truncated; and as that stays below 2^16, it is
    // worked out in 16-bit lanes. The horizontal blend of a row's two taps
    // into the layout's kBytes lanes, byte by byte:
    static void BlendRowSixteenths(const uint8_t* t0, const uint8_t* t1, uint16_t fx, uint16_t* line)
        requires kByteChannels
    {
        const uint16_t wx = static_cast<uint16_t>(16 - fx);
#if defined(__SSE2__)
        if constexpr (Layout::kBytes == 4)
        {
            // The bytes of the two taps in pairs, each pair's sum of
            // products at once.
            int32_t w0, w1;
            std::memcpy(&w0, t0, sizeof w0);
            std::memcpy(&w1, t1, sizeof w1);
            const __m128i pairs = _mm_unpacklo_epi8(
                _mm_unpacklo_epi8(_mm_cvtsi32_si128(w0), _mm_cvtsi32_si128(w1)), _mm_setzero_si128());
            const __m128i sums = _mm_madd_epi16(pairs, _mm_set1_epi32(int32_t(uint32_t(fx) << 16 | wx)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(line), _mm_packs_epi32(sums, sums));
            return;
        }
#endif
        for (int b = 0; b < Layout::kBytes; ++b)
            line[b] = static_cast<uint16_t>(t0[b] * wx + t1[b] * fx);
    }

    // The vertical blends of `lanes` lanes of two rows' horizontal blends,
    // one byte each, in the pixels' byte order.
    static void BlendColumnsSixteenthsInto(const uint16_t* top, const uint16_t* bottom, uint16_t fy, uint32_t lanes,
                                           uint8_t* bytes)
        requires kByteChannels
    {
        const uint16_t wy = static_cast<uint16_t>(16 - fy);
        uint32_t k = 0;
#if defined(__SSE2__)
        const __m128i vwy = _mm_set1_epi16(static_cast<int16_t>(wy)), vfy = _mm_set1_epi16(static_cast<int16_t>(fy));
        const auto blend = [&](uint32_t at) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at));
            return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, vwy), _mm_mullo_epi16(b, vfy)), 8);
        };
        for (; k + 16 <= lanes; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + k), _mm_packus_epi16(blend(k), blend(k + 8)));
#endif
        for (; k < lanes; ++k)
            bytes[k] = static_cast<uint8_t>(static_cast<uint16_t>(top[k] * wy + bottom[k] * fy) >> 8);
    }

private:
    // The channel whose byte is byte b of a four-byte pixel.
    static constexpr int ChannelOfByte(int b)
    {
        if constexpr (requires { Layout::kOrder; })
            for (int c = 0; c < 4; ++c)
                if (Layout::kOrder[c] == b)
                    return c;
        return b;
    }

    // Four channels of one byte each: they blend as one vector, lane by lane
    // the same single-precision products and sums.
    static constexpr bool kFourBytes = [] {
        if constexpr (requires { Layout::kOrder; })
            return Layout::kBytes == 4 && Layout::kChannels == 4 && std::is_same_v<Out, uint8_t>;
        else
            return false;
    }();

#if defined(__SSE2__)
    // The pixel's channels as floats, in channel order.
    static __m128 LoadFour(const uint8_t* p)
        requires kFourBytes
    {
        constexpr int kShuffle =
            _MM_SHUFFLE(Layout::kOrder[3], Layout::kOrder[2], Layout::kOrder[1], Layout::kOrder[0]);
        int32_t word;
        std::memcpy(&word, p, sizeof word);
        const __m128i zero = _mm_setzero_si128();
        const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        return _mm_cvtepi32_ps(_mm_shuffle_epi32(wide, kShuffle));
    }
#endif
};
} // namespace ke
