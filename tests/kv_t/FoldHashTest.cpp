/*
 * Pins the family of fold hashes, one function for each width N from 1 to 32 bits, reached through
 * a table indexed by N. Fixed keys give exact results, then random keys are compared with a slow
 * bitwise model written here. The model covers whole 4-byte words, so results for the 16 and 32
 * bit forms are compared with it just where the length is a multiple of 4.
 */
#include "kv_t/FoldHash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
// Bit-by-bit statement of the general rule, independent of the shift register.
uint32_t ReferenceFold(const unsigned char* key, int32_t length, uint32_t n)
{
    // The model drops trailing bytes, so a key shorter than one word hashes to 0.
    if (length < 4)
        return 0;
    const int64_t streamBits = int64_t{length / 4} * 32;
    uint32_t result = 0;
    for (int64_t first = 0, k = 0; first < streamBits; first += n, ++k)
    {
        uint32_t group = 0;
        // The last group is short when n does not divide the stream, and its missing high bits
        // stay 0: with n = 5, one word gives six full groups and one of 2 bits.
        for (uint32_t b = 0; b < n && first + b < streamBits; ++b)
        {
            const int64_t bit = first + b;
            group |= uint32_t{(key[bit / 8] >> (bit % 8)) & 1u} << b;
        }
        const uint32_t places = static_cast<uint32_t>(k % n);
        // Group k is rotated left by k mod n inside n bits. Zero places is split off because the
        // right shift would then be by n, which is undefined for n = 32.
        const uint32_t rotated = places == 0 ? group : (group << places) | (group >> (n - places));
        // Shifting a 64-bit value keeps the count below the width for n from 1 to 32.
        result ^= rotated & static_cast<uint32_t>(~uint64_t{0} >> (64 - n));
    }
    return result;
}

uint32_t Hash(uint32_t n, const char* text)
{
    return kvFoldHashTable[n](text, static_cast<int32_t>(std::strlen(text)));
}
} // namespace

TEST(FoldHashTest, KnownKeys)
{
    EXPECT_EQ(Hash(1, "abcd"), 1u);
    EXPECT_EQ(Hash(3, "abcd"), 1u);
    EXPECT_EQ(Hash(5, "abcd"), 7u);
    // Two groups: 0x6261, and 0x6463 rotated by one to 0xC8C6; their XOR is 0xAAA7 = 43687.
    EXPECT_EQ(Hash(16, "abcd"), 43687u);
    EXPECT_EQ(Hash(32, "abcd"), 1684234849u);

    EXPECT_EQ(Hash(17, "abcdefgh"), 67588u);
    EXPECT_EQ(Hash(16, "abcdefgh"), 28681u);
    EXPECT_EQ(Hash(32, "abcdefgh"), 3031281323u);

    // The odd byte acts as a group of its own: 0x6261 ^ (0x63 << 1) = 0x62A7 = 25255.
    EXPECT_EQ(Hash(16, "abc"), 25255u);
    // Trailing bytes of the 32-bit form fold as one zero-completed word.
    EXPECT_EQ(Hash(32, "abc"), 0x00636261u);
    EXPECT_EQ(Hash(32, "abcdefg"), 0x64636261u ^ (0x00676665u << 1));
    EXPECT_EQ(Hash(16, "a"), 0x61u);
    EXPECT_EQ(Hash(16, "ab"), 0x6261u);
    EXPECT_EQ(Hash(32, "a"), 0x61u);
    EXPECT_EQ(Hash(32, "ab"), 0x6261u);
}

TEST(FoldHashTest, TableAndShortKeys)
{
    EXPECT_EQ(kvFoldHashTable[0], nullptr);
    EXPECT_EQ(kvFoldHashTable[1], &kvFoldHash1);
    EXPECT_EQ(kvFoldHashTable[16], &kvFoldHash16);
    EXPECT_EQ(kvFoldHashTable[32], &kvFoldHash32);
    for (uint32_t n = 1; n <= 32; ++n)
    {
        SCOPED_TRACE(n);
        // Lengths of 0 or below read nothing: a null key must be safe.
        EXPECT_EQ(kvFoldHashTable[n](nullptr, 0), 0u);
        EXPECT_EQ(kvFoldHashTable[n](nullptr, -7), 0u);
        if (n != 16 && n != 32)
        {
            EXPECT_EQ(Hash(n, "abc"), 0u);
            // The fifth byte does not complete a word, so these widths ignore it.
            EXPECT_EQ(Hash(n, "abcde"), Hash(n, "abcd"));
        }
    }
}

TEST(FoldHashTest, AgreesWithBitwiseRuleOnRandomKeys)
{
    std::mt19937 random(8);
    std::vector<unsigned char> storage(64 + 3);
    for (int round = 0; round < 40; ++round)
    {
        for (auto& byte : storage)
            byte = static_cast<unsigned char>(random());
        // Unaligned keys of every length up to 64 bytes.
        const int32_t length = static_cast<int32_t>(random() % 65);
        // An offset of 0 to 3 plus at most 64 bytes stays inside the 67 bytes of storage.
        const unsigned char* key = storage.data() + random() % 4;
        for (uint32_t n = 1; n <= 32; ++n)
        {
            const uint32_t result = kvFoldHashTable[n](key, length);
            ASSERT_EQ(uint64_t{result} >> n, 0u) << "bits above N set, N=" << n;
            if (length % 4 == 0 || (n != 16 && n != 32))
            {
                ASSERT_EQ(result, ReferenceFold(key, length, n)) << "N=" << n << " length=" << length;
            }
        }
    }
}
