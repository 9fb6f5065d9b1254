#pragma once

// Presents a caller-owned buffer of unsigned storage words as an array of
// ELM_BITS-wide unsigned fields packed without gaps. The words form one
// little-endian bit stream (stream bit b is bit b % W of word b / W), element i
// occupies stream bits i * ELM_BITS upwards, least significant bit first, so an
// element may continue from one word into the next but never touches a third.
//
// The adapter owns nothing and checks nothing: indices must be below GetSize(),
// values below 2^ELM_BITS, and the buffer at least as long as stated. Only
// whole words count, and only whole elements within them; the trailing bytes
// and bits are never read or written.

#include <cstddef>
#include <cstdint>
#include <type_traits>

template <uint32_t ELM_BITS, class STORAGE_TYPE>
class TBitfieldSizedArrayAdapter
{
    static_assert(std::is_unsigned_v<STORAGE_TYPE> && !std::is_same_v<STORAGE_TYPE, bool>,
                  "storage words are unsigned integers");
    static_assert(sizeof(STORAGE_TYPE) == 1 || sizeof(STORAGE_TYPE) == 2 || sizeof(STORAGE_TYPE) == 4 ||
                      sizeof(STORAGE_TYPE) == 8,
                  "storage words are 8, 16, 32 or 64 bits wide");

public:
    static constexpr uint32_t kWordBits = 8 * sizeof(STORAGE_TYPE);
    static_assert(ELM_BITS >= 1 && ELM_BITS <= kWordBits, "an element fits in one storage word");

    // Wide enough for ELM_BITS bits.
    using ValueType = std::conditional_t<(ELM_BITS <= 32), uint32_t, uint64_t>;

    static constexpr uint64_t kElmMask = ~uint64_t{0} >> (64 - ELM_BITS);

    TBitfieldSizedArrayAdapter(STORAGE_TYPE* words, size_t byteSize)
        : m_words(words), m_size((byteSize / sizeof(STORAGE_TYPE)) * kWordBits / ELM_BITS)
    {
    }

    size_t GetSize() const { return m_size; }

    ValueType Get(size_t index) const
    {
        const uint64_t bit = uint64_t{index} * ELM_BITS;
        const size_t word = static_cast<size_t>(bit / kWordBits);
        const uint32_t shift = static_cast<uint32_t>(bit % kWordBits);
        uint64_t value = uint64_t{m_words[word]} >> shift;
        if (shift + ELM_BITS > kWordBits)
            value |= uint64_t{m_words[word + 1]} << (kWordBits - shift);
        return static_cast<ValueType>(value & kElmMask);
    }

    // With zeroed set the caller promises that the element's bits are all zero
    // (the storage was cleared since the element was last written) and the
    // value is ORed in; otherwise the old bits are replaced.
    void Set(size_t index, ValueType value, bool zeroed)
    {
        const uint64_t bit = uint64_t{index} * ELM_BITS;
        const size_t word = static_cast<size_t>(bit / kWordBits);
        const uint32_t shift = static_cast<uint32_t>(bit % kWordBits);
        const uint64_t wide = value;
        const bool crosses = shift + ELM_BITS > kWordBits;
        if (zeroed)
        {
            m_words[word] = static_cast<STORAGE_TYPE>(m_words[word] | (wide << shift));
            if (crosses)
                m_words[word + 1] = static_cast<STORAGE_TYPE>(m_words[word + 1] | (wide >> (kWordBits - shift)));
            return;
        }
        m_words[word] = static_cast<STORAGE_TYPE>((m_words[word] & ~(kElmMask << shift)) | (wide << shift));
        if (crosses)
        {
            const uint32_t lowBits = kWordBits - shift;
            m_words[word + 1] =
                static_cast<STORAGE_TYPE>((m_words[word + 1] & ~(kElmMask >> lowBits)) | (wide >> lowBits));
        }
    }

private:
    STORAGE_TYPE* m_words;
    size_t m_size;
};
