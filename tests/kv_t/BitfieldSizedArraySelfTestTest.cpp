/*
 * Tests the self-test of the bit-packed array adapter by its operation counts, its messages and
 * the writes it makes. The self-test takes the adapter as a template parameter, so the derived
 * adapters here can slip in wrong reads or log writes while the base class does the real storage.
 * In the template calls the first argument is the number of passes and the second how many bytes
 * below the largest size, 256 * E, the sizes begin.
 */
#include "kv_t/BitfieldSizedArraySelfTest.h"

#include "OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class BitfieldSizedArraySelfTestTest : public testing::Test
{
protected:
    kvtest::KvOutCapture output;
};

// Reads back a wrong value for the first five elements in the first pass over
// the largest size.
template <uint32_t E, class W>
class FaultyAdapter : public TBitfieldSizedArrayAdapter<E, W>
{
public:
    using Base = TBitfieldSizedArrayAdapter<E, W>;
    using typename Base::ValueType;
    FaultyAdapter(W* words, size_t bytes) : Base(words, bytes), m_largest(bytes == 256 * E) {}
    ValueType Get(size_t index) const
    {
        const ValueType value = Base::Get(index);
        // Flipping the lowest bit guarantees a mismatch whatever was stored.
        return m_largest && m_passes == 1 && index < 5 ? ValueType(value ^ 1u) : value;
    }
    void Set(size_t index, ValueType value, bool zeroed)
    {
        // A write to index 0 marks the start of a pass. The counter lives in the adapter, so this
        // relies on one adapter serving all passes of a size; a new one per pass would fail in
        // each of them.
        m_passes += index == 0;
        Base::Set(index, value, zeroed);
    }

private:
    bool m_largest;
    int m_passes = 0;
};

// Records every write.
struct Write
{
    size_t bytes;
    size_t index;
    uint64_t value;
    bool zeroed;
};
std::vector<Write> g_writes;

template <uint32_t E, class W>
class RecordingAdapter : public TBitfieldSizedArrayAdapter<E, W>
{
public:
    using Base = TBitfieldSizedArrayAdapter<E, W>;
    using typename Base::ValueType;
    RecordingAdapter(W* words, size_t bytes) : Base(words, bytes), m_bytes(bytes) {}
    void Set(size_t index, ValueType value, bool zeroed)
    {
        // Logged before the base class stores it, so the value is the one handed in.
        g_writes.push_back({m_bytes, index, value, zeroed});
        Base::Set(index, value, zeroed);
    }

private:
    size_t m_bytes;
};

TEST_F(BitfieldSizedArraySelfTestTest, FullPlanRunsWithoutFailures)
{
    _KEDebugTestTBitfieldSizedArrayAdapter();
    EXPECT_EQ(output.Text(), "_KEDebugTestTBitfieldSizedArrayAdapter test run 26,464,846 write/read ops of which 0 failed "
                          "and 26464846 succeeded.\n");
}

TEST_F(BitfieldSizedArraySelfTestTest, PairsCountTheirOperations)
{
    // Sizes 248 to 256 bytes, 1984 to 2048 elements, 4 passes each.
    EXPECT_EQ((_KEDebugTestTBitfieldSizedArrayAdapter<1, uint8_t>(4, 8)), std::make_pair(int64_t{0}, int64_t{72576}));
    // Only whole words count: 2041..2043 bytes hold 2040 elements, 2045..2047 hold 2044.
    EXPECT_EQ((_KEDebugTestTBitfieldSizedArrayAdapter<8, uint32_t>(8, 8)), std::make_pair(int64_t{0}, int64_t{147072}));
    // Elements of 47 bits straddle the 64-bit words.
    EXPECT_EQ((_KEDebugTestTBitfieldSizedArrayAdapter<47, uint64_t>(7, 64)),
              std::make_pair(int64_t{0}, int64_t{928872}));
    EXPECT_EQ(output.Text(), "");
}

TEST_F(BitfieldSizedArraySelfTestTest, MismatchesAreCountedAndReported)
{
    const auto counts = _KEDebugTestTBitfieldSizedArrayAdapter<1, uint8_t, FaultyAdapter>(4, 8);
    // Nine sizes average 2,016 elements: 9 * 2,016 * 4 passes = 72,576, less the five faulty
    // reads.
    EXPECT_EQ(counts, std::make_pair(int64_t{5}, int64_t{72571}));
    EXPECT_EQ(output.Text(), "_KEDebugTestTBitfieldSizedArrayAdapter failed in 5 of 72,576 write/read ops with "
                          "ELM_BITS=1, STORAGE_TYPE size=1B\n");
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
    EXPECT_EQ(kvOut.GetPrevMsgType(), kvMsgRed);
}

TEST_F(BitfieldSizedArraySelfTestTest, PassesAlternateFormsAndShiftTheValueSequence)
{
    // The log is global and would otherwise keep writes of an earlier run.
    g_writes.clear();
    constexpr uint32_t kBits = 12;
    _KEDebugTestTBitfieldSizedArrayAdapter<kBits, uint16_t, RecordingAdapter>(3, 0);
    // 4,096 is 2 to the power of kBits, scaling a table entry to 12 bits.
    const auto expected = [](int32_t entry) { return uint64_t(kvRandTable[entry] * 4096.0f); };
    // One size (3072 bytes, 2048 elements), three passes.
    ASSERT_EQ(g_writes.size(), 3u * 2048u);
    for (int pass = 0; pass < 3; ++pass)
    {
        SCOPED_TRACE(pass);
        const Write* first = &g_writes[size_t(pass) * 2048];
        EXPECT_EQ(first->bytes, 3072u);
        // Passes 0 and 2 use the zeroed form of Set, pass 1 the other.
        EXPECT_EQ(first->zeroed, pass % 2 == 0);
        for (int32_t i = 0; i < 2048; ++i)
            ASSERT_EQ(first[i].value, expected((3 * pass + i) % 4007)) << i;
    }
}
} // namespace
