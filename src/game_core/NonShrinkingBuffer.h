#pragma once

// _tNonShrinkingBuffer: a growable array of elements that never shrinks, in
// steps of Step elements. `used` is a high-water mark that callers set or
// clear. The array is freed only by Release or the destructor. Growth above
// a suspicious size is allowed but warned about, throttled process-wide
// (after the k-th warning the next comes no sooner than k + 1 seconds later).

#include <cstdint>
#include <cstring>
#include <new>

namespace ke::kvstreaming
{
namespace detail
{
// Logs the suspicious-size warning when the process-wide throttle lets it.
void WarnSuspiciousUpsize(uint64_t bytes, const char* sourceFile, uint32_t sourceLine);
} // namespace detail

template <typename Elem, uint64_t Step, typename SizeT>
struct _tNonShrinkingBuffer
{
    SizeT capacity = 0;
    SizeT used = 0;
    Elem* data = nullptr;

    _tNonShrinkingBuffer() = default;
    _tNonShrinkingBuffer(const _tNonShrinkingBuffer&) = delete;
    _tNonShrinkingBuffer& operator=(const _tNonShrinkingBuffer&) = delete;
    ~_tNonShrinkingBuffer() { Release(); }

    uint64_t ByteCapacity() const { return static_cast<uint64_t>(capacity) * sizeof(Elem); }
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(data); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(data); }

    // 0 when the buffer holds at least `bytes` bytes, -1 when it could not
    // grow (the old array and contents stay).
    int Upsize(uint64_t bytes, bool setUsed, const char* sourceFile, uint32_t sourceLine, uint64_t suspiciousBytes)
    {
        const uint64_t n = (bytes + sizeof(Elem) - 1) / sizeof(Elem);
        const uint64_t m = n > capacity ? n : static_cast<uint64_t>(capacity);
        if (m * sizeof(Elem) > suspiciousBytes)
            detail::WarnSuspiciousUpsize(m * sizeof(Elem), sourceFile, sourceLine);
        const uint64_t rounded = m == 0 ? static_cast<uint64_t>(capacity) + Step : (m + Step - 1) / Step * Step;
        if (rounded > capacity)
        {
            if (rounded > SIZE_MAX / sizeof(Elem))
                return -1;
            Elem* grown = new (std::nothrow) Elem[rounded];
            if (grown == nullptr)
                return -1;
            if (data != nullptr)
            {
                std::memcpy(grown, data, static_cast<size_t>(capacity) * sizeof(Elem));
                std::memset(data, 0, static_cast<size_t>(capacity) * sizeof(Elem));
                delete[] data;
            }
            data = grown;
            capacity = static_cast<SizeT>(rounded);
        }
        if (setUsed && n > used)
            used = static_cast<SizeT>(n);
        return 0;
    }

    void Release()
    {
        delete[] data;
        data = nullptr;
        capacity = 0;
        used = 0;
    }
};

using StreamBuffer = _tNonShrinkingBuffer<uint64_t, 262144, uint64_t>;
} // namespace ke::kvstreaming
