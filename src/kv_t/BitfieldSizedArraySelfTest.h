#pragma once

// Self-test of TBitfieldSizedArrayAdapter: for pairs of element width and
// storage word, over buffer sizes near 2048 elements, every element is written
// and then read back, alternately on cleared storage (the zeroed form) and over
// the previous pass's values (the overwrite form). The values come from the
// fixed random table, so every run writes the same ones. Results go to kvOut:
// one failure line per pair that had a mismatch and a summary line per run.

#include "kv_t/BitfieldSizedArray.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <cstdint>
#include <cstring>
#include <utility>

// Entries of kvRandTable the values are read from (indices run modulo this).
constexpr int32_t kvBitfieldTestTableEntries = 4007;

// One pair: P passes over each buffer size from 256 * ELM_BITS - G up to
// 256 * ELM_BITS bytes. Returns (failed, succeeded) write/read operations and
// writes the failure line when one failed. ADAPTER is the class under test.
template <uint32_t ELM_BITS, class STORAGE_TYPE,
          template <uint32_t, class> class ADAPTER = TBitfieldSizedArrayAdapter>
std::pair<int64_t, int64_t> _KEDebugTestTBitfieldSizedArrayAdapter(int passes, int sizeRange)
{
    // The values pass through a signed 64-bit integer.
    static_assert(ELM_BITS < 63, "element values must fit a signed 64-bit integer");
    using Adapter = ADAPTER<ELM_BITS, STORAGE_TYPE>;
    using Value = typename Adapter::ValueType;
    constexpr int32_t kMaxBytes = 256 * int32_t{ELM_BITS};
    constexpr int64_t kLargest = (int64_t{1} << ELM_BITS) - 1;
    constexpr float scale = float(int64_t{1} << ELM_BITS);
    const auto valueAt = [&](int32_t entry) {
        const auto scaled = static_cast<int64_t>(kvRandTable[entry] * scale);
        return static_cast<Value>(scaled < 0 ? 0 : scaled > kLargest ? kLargest : scaled);
    };

    STORAGE_TYPE buffer[kMaxBytes / sizeof(STORAGE_TYPE)];
    int64_t failed = 0;
    int64_t succeeded = 0;
    for (int32_t bytes = kMaxBytes - sizeRange; bytes <= kMaxBytes; ++bytes)
    {
        Adapter array(buffer, size_t(bytes));
        const size_t count = array.GetSize();
        for (int pass = 0; pass < passes; ++pass)
        {
            const bool zeroed = pass % 2 == 0;
            if (zeroed)
                std::memset(buffer, 0, size_t(bytes));
            const int32_t start = (3 * pass) % kvBitfieldTestTableEntries;
            int32_t entry = start;
            for (size_t i = 0; i < count; ++i)
            {
                array.Set(i, valueAt(entry), zeroed);
                entry = entry + 1 == kvBitfieldTestTableEntries ? 0 : entry + 1;
            }
            entry = start;
            for (size_t i = 0; i < count; ++i)
            {
                if (array.Get(i) == valueAt(entry))
                    ++succeeded;
                else
                    ++failed;
                entry = entry + 1 == kvBitfieldTestTableEntries ? 0 : entry + 1;
            }
        }
    }
    if (failed > 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KEDebugTestTBitfieldSizedArrayAdapter failed in ")
            .WriteStr(kvInt64ToStrGrouped(failed, 0, '0', ','))
            .WriteStr(" of ")
            .WriteStr(kvInt64ToStrGrouped(failed + succeeded, 0, '0', ','))
            .WriteStr(" write/read ops with ELM_BITS=")
            .WriteInt(int32_t{ELM_BITS})
            .WriteStr(", STORAGE_TYPE size=")
            .WriteInt(int32_t{sizeof(STORAGE_TYPE)})
            .WriteStr("B\n")
            .SetMsgType(kvMsgGrey);
    }
    return {failed, succeeded};
}

// Runs every pair of the plan (26,464,846 operations) and writes the summary
// line "_KEDebugTestTBitfieldSizedArrayAdapter test run <total> write/read ops
// of which <failed> failed and <succeeded> succeeded.\n".
TPrintStream& _KEDebugTestTBitfieldSizedArrayAdapter();
