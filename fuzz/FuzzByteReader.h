#pragma once

// The input of a fuzz target read front to back: bytes past its end read
// as zero, so every run of the target takes the same steps for a short
// input as for that input padded with zeros.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ke::fuzz
{
struct ByteReader
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    void Fill(uint8_t* out, size_t n)
    {
        if (n == 0)
            return;
        const size_t take = std::min(n, size - at);
        std::memcpy(out, data + at, take);
        std::memset(out + take, 0, n - take);
        at += take;
    }
};
} // namespace ke::fuzz
