/*
 * Checks fixed-width bit elements packed low bits first into words of 8 to 64 bits. Each test lays
 * an adapter over a local buffer, writes with Set, then looks at the raw words or reads back with
 * Get to see that the neighbours survived. Set's last argument picks the form: true ORs into bits
 * the caller has already cleared, false replaces the old element.
 */
#include "kv_t/BitfieldSizedArray.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

TEST(BitfieldSizedArrayTest, ElementCountCountsWholeWordsAndWholeElements)
{
    uint32_t words32[2] = {};
    EXPECT_EQ((TBitfieldSizedArrayAdapter<5, uint32_t>(words32, 7).GetSize()), 6u);   // one word only
    EXPECT_EQ((TBitfieldSizedArrayAdapter<32, uint32_t>(words32, 7).GetSize()), 1u);
    EXPECT_EQ((TBitfieldSizedArrayAdapter<5, uint32_t>(words32, 3).GetSize()), 0u);
    uint16_t words16[1024] = {};
    // 2047 bytes round down to 1023 whole words, or 16368 bits, which hold 1818 elements of 9
    // bits. Counting the odd byte as well would give 1819.
    EXPECT_EQ((TBitfieldSizedArrayAdapter<9, uint16_t>(words16, 2047).GetSize()), 1818u);
    uint64_t words64[188] = {};
    EXPECT_EQ((TBitfieldSizedArrayAdapter<47, uint64_t>(words64, 12032).GetSize()), 2048u);
}

TEST(BitfieldSizedArrayTest, ThreeBitElementAcrossBytesKeepsNeighbours)
{
    uint8_t bytes[3] = {0xFF, 0xFF, 0xFF};
    TBitfieldSizedArrayAdapter<3, uint8_t> array(bytes, sizeof bytes);
    array.Set(2, 0b010, false); // bits 6, 7 of byte 0 and bit 0 of byte 1
    // The low two bits of 0b010 land in bits 6 and 7 of byte 0 as 0 and 1, and the high 0 goes to
    // bit 0 of byte 1.
    EXPECT_EQ(bytes[0], 0b1011'1111);
    EXPECT_EQ(bytes[1], 0b1111'1110);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(array.Get(2), 0b010u);
    EXPECT_EQ(array.Get(1), 0b111u);
    EXPECT_EQ(array.Get(3), 0b111u);
}

TEST(BitfieldSizedArrayTest, FortySevenBitElementSplitsAtWordBoundary)
{
    uint64_t words[3] = {};
    TBitfieldSizedArrayAdapter<47, uint64_t> array(words, sizeof words);
    const uint64_t value = (uint64_t{0x2AAAAAAA} << 17) | 0x1ABCD; // high 30 bits, low 17 bits
    array.Set(1, value, true);
    // Element 1 starts at bit 47, so word 0 has room for 64 - 47 = 17 low bits and the other 30
    // open word 1.
    EXPECT_EQ(words[0], uint64_t{0x1ABCD} << 47);
    EXPECT_EQ(words[1], uint64_t{0x2AAAAAAA});
    EXPECT_EQ(array.Get(1), value);
    EXPECT_EQ(array.Get(0), 0u);

    std::memset(words, 0xFF, sizeof words);
    array.Set(1, value, false);
    EXPECT_EQ(array.Get(1), value);
    EXPECT_EQ(array.Get(0), (uint64_t{1} << 47) - 1);
    EXPECT_EQ(words[1] >> 30, ~uint64_t{0} >> 30); // bits of element 2 kept
}

TEST(BitfieldSizedArrayTest, WholeWordElementsReplaceTheWord)
{
    uint8_t b = 0xAA;
    TBitfieldSizedArrayAdapter<8, uint8_t>(&b, 1).Set(0, 0x15, false);
    EXPECT_EQ(b, 0x15);
    uint16_t h = 0xAAAA;
    TBitfieldSizedArrayAdapter<16, uint16_t>(&h, 2).Set(0, 0x1234, false);
    EXPECT_EQ(h, 0x1234);
    uint32_t w = 0xAAAAAAAA;
    TBitfieldSizedArrayAdapter<32, uint32_t>(&w, 4).Set(0, 0x12345678, false);
    EXPECT_EQ(w, 0x12345678u);
}

TEST(BitfieldSizedArrayTest, ZeroedFormOrsIntoOldBits)
{
    uint16_t words[2] = {};
    // Element 2 covers bits 12 to 17, so both forms are tried across a word boundary as well.
    TBitfieldSizedArrayAdapter<6, uint16_t> array(words, sizeof words);
    array.Set(2, 0b100001, true);
    array.Set(2, 0b000110, true);
    EXPECT_EQ(array.Get(2), 0b100111u);
    array.Set(2, 0b000110, false);
    EXPECT_EQ(array.Get(2), 0b000110u);
}

namespace
{
template <uint32_t E, class W>
void RoundTrip()
{
    SCOPED_TRACE(testing::Message() << "E=" << E << " W=" << 8 * sizeof(W));
    // The seed depends only on the template arguments, so a failure repeats on every run.
    std::mt19937_64 random(E * 131 + sizeof(W));
    // The byte size leaves a partial trailing word, and a guard word behind
    // it must never be touched.
    constexpr size_t kWords = 37;
    std::vector<W> storage(kWords + 1);
    const size_t byteSize = kWords * sizeof(W) - (sizeof(W) > 1 ? 1 : 0);
    TBitfieldSizedArrayAdapter<E, W> array(storage.data(), byteSize);
    // Shifting all ones right keeps the shift count within 0 to 63 for widths 64 down to 1. A mask
    // built as 1 << E would be undefined for E = 64.
    const uint64_t mask = ~uint64_t{0} >> (64 - E);
    std::vector<uint64_t> values(array.GetSize());
    for (int form = 0; form < 2; ++form)
    {
        const bool zeroed = form == 0;
        // Overwrite form on storage full of other values, zeroed form on cleared storage.
        for (auto& word : storage)
            word = zeroed ? 0 : static_cast<W>(random());
        // For 16-bit words byteSize is 73, so index 36 is the partial last word. For bytes it is
        // 37, the extra word past the end.
        const W guard = storage[byteSize / sizeof(W)];
        for (size_t i = 0; i < values.size(); ++i)
        {
            values[i] = random() & mask;
            array.Set(i, static_cast<typename TBitfieldSizedArrayAdapter<E, W>::ValueType>(values[i]), zeroed);
        }
        // Reading starts only after the last write, so a Set that damages an element written
        // earlier is caught.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ(array.Get(i), values[i]) << "element " << i;
        EXPECT_EQ(storage[byteSize / sizeof(W)], guard);
    }
}
} // namespace

TEST(BitfieldSizedArrayTest, WriteAllThenReadAllRoundTrips)
{
    RoundTrip<1, uint8_t>();
    RoundTrip<3, uint8_t>();
    RoundTrip<8, uint8_t>();
    RoundTrip<5, uint16_t>();
    RoundTrip<13, uint16_t>();
    RoundTrip<16, uint16_t>();
    RoundTrip<7, uint32_t>();
    RoundTrip<27, uint32_t>();
    RoundTrip<32, uint32_t>();
    RoundTrip<1, uint64_t>();
    RoundTrip<33, uint64_t>();
    RoundTrip<47, uint64_t>();
    RoundTrip<63, uint64_t>();
    RoundTrip<64, uint64_t>();
}
