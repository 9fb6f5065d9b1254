/*
 * Runs the write/read self-test over a fixed plan of element widths and storage words, then prints
 * one summary line to kvOut. Each call of the header's template tests one pair and returns its
 * counts, which a local lambda adds to two running totals. A pair with mismatches prints its own
 * line during its call, so such lines come before the summary, in plan order. A mismatch does not
 * stop the run, and the caller gets back the stream, not the verdict.
 */
#include "kv_t/BitfieldSizedArraySelfTest.h"

TPrintStream& _KEDebugTestTBitfieldSizedArrayAdapter()
{
    int64_t failed = 0;
    int64_t succeeded = 0;
    // The pair is (failed, succeeded) in that order, as the template returns it; swapping the two
    // would report a clean run as a total failure.
    const auto add = [&](std::pair<int64_t, int64_t> counts) {
        failed += counts.first;
        succeeded += counts.second;
    };

    // The plan: word sizes ascending, element widths ascending within each,
    // with the passes and the size range of every pair.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<1, uint8_t>(4, 8));
    // Even passes start on cleared storage and odd ones overwrite, so 5 passes make three of the
    // first kind (0, 2, 4) and two of the second. A pair needs at least 2 passes to reach the
    // overwrite form of Set().
    add(_KEDebugTestTBitfieldSizedArrayAdapter<2, uint8_t>(5, 8));
    // Width 3 is the first here whose elements cross words: element 2 starts at bit 6, so two of
    // its bits end byte 0 and the third begins byte 1.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<3, uint8_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<4, uint8_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<5, uint8_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<6, uint8_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<7, uint8_t>(8, 8));
    // With the width equal to the word, the shift is 0 for every element, nothing crosses, and an
    // overwrite replaces the whole word.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<8, uint8_t>(8, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<1, uint16_t>(4, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<2, uint16_t>(5, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<3, uint16_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<4, uint16_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<5, uint16_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<6, uint16_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<7, uint16_t>(8, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<8, uint16_t>(8, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<9, uint16_t>(8, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<10, uint16_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<11, uint16_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<12, uint16_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<13, uint16_t>(10, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<14, uint16_t>(10, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<15, uint16_t>(10, 16));
    // Sizes run from 4064 to 4096 bytes. An odd size adds no element: 4065 bytes still hold 2032
    // whole words, so 2032 elements.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<16, uint16_t>(10, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<1, uint32_t>(4, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<2, uint32_t>(5, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<3, uint32_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<4, uint32_t>(6, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<5, uint32_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<6, uint32_t>(7, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<7, uint32_t>(8, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<8, uint32_t>(8, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<9, uint32_t>(8, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<10, uint32_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<11, uint32_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<12, uint32_t>(9, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<13, uint32_t>(10, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<14, uint32_t>(10, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<15, uint32_t>(10, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<16, uint32_t>(10, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<17, uint32_t>(11, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<18, uint32_t>(11, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<19, uint32_t>(11, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<20, uint32_t>(11, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<21, uint32_t>(12, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<22, uint32_t>(12, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<23, uint32_t>(12, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<24, uint32_t>(12, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<25, uint32_t>(13, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<26, uint32_t>(13, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<27, uint32_t>(13, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<28, uint32_t>(13, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<29, uint32_t>(14, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<30, uint32_t>(14, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<31, uint32_t>(14, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<32, uint32_t>(14, 64));
    // The 64-bit words get a selection of widths, not every one.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<1, uint64_t>(4, 8));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<3, uint64_t>(6, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<8, uint64_t>(6, 16));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<15, uint64_t>(7, 32));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<31, uint64_t>(7, 48));
    add(_KEDebugTestTBitfieldSizedArrayAdapter<32, uint64_t>(7, 48));
    // The one pair wider than 32 bits, and so the only one where ValueType is uint64_t.
    add(_KEDebugTestTBitfieldSizedArrayAdapter<47, uint64_t>(7, 64));

    // The total is the sum of both counters. The header quotes a figure for it, which goes stale
    // when a row, a pass count or a size range changes.
    return kvOut.WriteStr("_KEDebugTestTBitfieldSizedArrayAdapter test run ")
        .WriteStr(kvInt64ToStrGrouped(failed + succeeded, 0, '0', ','))
        .WriteStr(" write/read ops of which ")
        .WriteInt64(failed)
        .WriteStr(" failed and ")
        .WriteInt64(succeeded)
        .WriteStr(" succeeded.\n");
}
