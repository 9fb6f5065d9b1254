/*
 * Hashes a byte key to a chosen width of 1 to 32 bits by cutting it into groups of that width,
 * rotating each left by its index modulo the width and XORing them together. Widths 16 and 32 have
 * their own functions, which also take in keys under 4 bytes and trailing bytes; the other widths
 * share one template that reads whole 4-byte words only. The table at the end picks the function
 * by width.
 */
#include "kv_t/FoldHash.h"

#include <cstring>

namespace
{
uint32_t LoadWord(const unsigned char* bytes)
{
    // Assembled byte by byte: little-endian whatever the host, and no
    // alignment needed.
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Word i of a key of length bytes; the trailing 1 to 3 bytes form a last word
// completed with zero bytes.
uint32_t LoadWordZeroCompleted(const unsigned char* bytes, int32_t length, int32_t i)
{
    // For 7 bytes and i = 1, 3 bytes are left: bytes 4 to 6 fill the low end of the word and its
    // top byte stays zero. The caller keeps i below the word count, so at least one byte is left.
    const int32_t left = length - 4 * i;
    if (left >= 4)
        return LoadWord(bytes + 4 * i);
    unsigned char word[4] = {};
    std::memcpy(word, bytes + 4 * i, static_cast<size_t>(left));
    return LoadWord(word);
}

int32_t WordCountZeroCompleted(int32_t length)
{
    return length / 4 + (length % 4 != 0 ? 1 : 0);
}

// Rotates left inside N bits. The group must have no bits above N and places must be below N. With
// N = 5, 10010 rotated by 2 gives 01010.
template <uint32_t N>
uint32_t RotateWithin(uint32_t group, uint32_t places)
{
    constexpr uint32_t mask = static_cast<uint32_t>(~uint64_t{0} >> (64 - N));
    if (places == 0)
        return group;
    return ((group << places) | (group >> (N - places))) & mask;
}

// Groups are taken from the low end and may straddle two words. For N = 12 and the bytes 78 56 34
// 12 the word is 0x12345678: the groups 0x678, 0x345 and the 8 leftover bits 0x12 are rotated by
// 0, 1 and 2 to 0x678, 0x68A and 0x048, which XOR to 0x0BA. Keys under 4 bytes give 0, and 1 to 3
// bytes after the last whole word do not affect the result.
template <uint32_t N>
uint32_t FoldBits(const void* key, int32_t length)
{
    if (length < 4)
        return 0;
    constexpr uint64_t mask = ~uint64_t{0} >> (64 - N);
    const auto* bytes = static_cast<const unsigned char*>(key);
    const int32_t wordCount = length / 4;

    // Bits not yet consumed, lowest first; never more than N - 1 + 32 of them.
    uint64_t pending = 0;
    uint32_t pendingBits = 0;
    uint32_t places = 0; // group index modulo N
    uint32_t result = 0;
    for (int32_t w = 0; w < wordCount; ++w)
    {
        pending |= uint64_t{LoadWord(bytes + 4 * w)} << pendingBits;
        pendingBits += 32;
        while (pendingBits >= N)
        {
            result ^= RotateWithin<N>(static_cast<uint32_t>(pending & mask), places);
            pending >>= N;
            pendingBits -= N;
            places = places + 1 == N ? 0 : places + 1;
        }
    }
    // Bits are left when N does not divide the key's total bit count; they form a last group with
    // zeros above, still rotated within the full N bits.
    if (pendingBits > 0)
        result ^= RotateWithin<N>(static_cast<uint32_t>(pending & mask), places);
    return result;
}

// Drops the upper half itself, so a caller may pass a whole word, and reduces places to the range
// RotateWithin needs.
uint32_t Rotate16(uint32_t half, uint32_t places)
{
    return RotateWithin<16>(half & 0xFFFFu, places % 16);
}
} // namespace

#define KV_FOLD_HASH_BITS(N)                                                                                   \
    uint32_t kvFoldHash##N(const void* key, int32_t length) { return FoldBits<N>(key, length); }

KV_FOLD_HASH_BITS(1)
KV_FOLD_HASH_BITS(2)
KV_FOLD_HASH_BITS(3)
KV_FOLD_HASH_BITS(4)
KV_FOLD_HASH_BITS(5)
KV_FOLD_HASH_BITS(6)
KV_FOLD_HASH_BITS(7)
KV_FOLD_HASH_BITS(8)
KV_FOLD_HASH_BITS(9)
KV_FOLD_HASH_BITS(10)
KV_FOLD_HASH_BITS(11)
KV_FOLD_HASH_BITS(12)
KV_FOLD_HASH_BITS(13)
KV_FOLD_HASH_BITS(14)
KV_FOLD_HASH_BITS(15)
KV_FOLD_HASH_BITS(17)
KV_FOLD_HASH_BITS(18)
KV_FOLD_HASH_BITS(19)
KV_FOLD_HASH_BITS(20)
KV_FOLD_HASH_BITS(21)
KV_FOLD_HASH_BITS(22)
KV_FOLD_HASH_BITS(23)
KV_FOLD_HASH_BITS(24)
KV_FOLD_HASH_BITS(25)
KV_FOLD_HASH_BITS(26)
KV_FOLD_HASH_BITS(27)
KV_FOLD_HASH_BITS(28)
KV_FOLD_HASH_BITS(29)
KV_FOLD_HASH_BITS(30)
KV_FOLD_HASH_BITS(31)

#undef KV_FOLD_HASH_BITS

uint32_t kvFoldHash16(const void* key, int32_t length)
{
    if (length <= 0)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(key);
    if (length == 1)
        return bytes[0];
    if (length == 2)
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    uint32_t result = 0;
    const int32_t wordCount = WordCountZeroCompleted(length);
    for (int32_t i = 0; i < wordCount; ++i)
    {
        const uint32_t word = LoadWordZeroCompleted(bytes, length, i);
        // Word i holds the 16-bit groups 2i (low half) and 2i + 1 (high half). The bytes 01 02 03
        // give the word 0x00030201: 0x0201 stays, 0x0003 rotated by 1 is 0x0006, and the result is
        // 0x0207.
        const auto places = static_cast<uint32_t>(2 * i);
        result ^= Rotate16(word, places) ^ Rotate16(word >> 16, places + 1);
    }
    return result;
}

uint32_t kvFoldHash32(const void* key, int32_t length)
{
    if (length <= 0)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(key);
    if (length == 1)
        return bytes[0];
    if (length == 2)
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8;
    // Zero places must return early: the right shift would otherwise be by 32, which is undefined
    // for a 32-bit value.
    const auto rotate = [](uint32_t word, uint32_t places) {
        places %= 32;
        return places == 0 ? word : (word << places) | (word >> (32 - places));
    };
    const int32_t wordCount = WordCountZeroCompleted(length);
    uint32_t result = 0;
    for (int32_t i = 0; i < wordCount; ++i)
        result ^= rotate(LoadWordZeroCompleted(bytes, length, i), static_cast<uint32_t>(i));
    return result;
}

// Indexed by the width in bits; entry 0 is null, so a caller must not call through it.
kvFoldHashFn kvFoldHashTable[33] = {
    nullptr,      kvFoldHash1,  kvFoldHash2,  kvFoldHash3,  kvFoldHash4,  kvFoldHash5,  kvFoldHash6,
    kvFoldHash7,  kvFoldHash8,  kvFoldHash9,  kvFoldHash10, kvFoldHash11, kvFoldHash12, kvFoldHash13,
    kvFoldHash14, kvFoldHash15, kvFoldHash16, kvFoldHash17, kvFoldHash18, kvFoldHash19, kvFoldHash20,
    kvFoldHash21, kvFoldHash22, kvFoldHash23, kvFoldHash24, kvFoldHash25, kvFoldHash26, kvFoldHash27,
    kvFoldHash28, kvFoldHash29, kvFoldHash30, kvFoldHash31, kvFoldHash32,
};
