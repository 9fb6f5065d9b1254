/*
 * Checks the CRC-32 functions against the standard check value, then against zlib. The Crc helper
 * runs init and one update over a whole range, and its result is the reference for updates made in
 * pieces. The file test writes random bytes to a temporary directory, has one Python run print a
 * CRC per file, and compares those in the same order with CRCs of the bytes kept in memory.
 */
#include "kv_t/Crc32.h"

#include "PythonCheck.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace
{
uint32_t Crc(const void* bytes, uint64_t length)
{
    // Left unset because kvCrc32Init fills it and returns its address for the update. The state is
    // the CRC itself after each update, so no closing step follows.
    uint32_t state;
    kvCrc32Update(kvCrc32Init(&state), bytes, length);
    return state;
}

TEST(Crc32, CheckValueAndIncrementalUpdates)
{
    EXPECT_EQ(Crc("123456789", 9), 0xCBF43926u);

    uint32_t state = 0x12345678;
    kvCrc32Update(&state, "x", 0);
    EXPECT_EQ(state, 0x12345678u) << "an empty range leaves the state as it was";

    uint32_t split;
    kvCrc32Update(kvCrc32Init(&split), "a", 1);
    kvCrc32Update(&split, "bc", 2);
    EXPECT_EQ(split, Crc("abc", 3));
}

TEST(Crc32, StoreBigEndian)
{
    // The highest byte, 0xCB, must come first whatever the byte order of the host.
    const uint32_t value = 0xCBF43926;
    uint8_t out[4];
    kvStoreBigEndian32(&value, out);
    EXPECT_EQ(out[0], 0xCB);
    EXPECT_EQ(out[1], 0xF4);
    EXPECT_EQ(out[2], 0x39);
    EXPECT_EQ(out[3], 0x26);
}

// Random files of many lengths: every alignment of the bytes and every split
// into two updates must give zlib's CRC of the file, computed by Python.
TEST(Crc32, AgreesWithPythonZlibOnFiles)
{
    if (!kvtest::HasPython3())
        FAIL() << "python3 is not installed (package python3)";
    ke::test::TempDir dir;
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 40; ++n)
        lengths.push_back(n);
    for (size_t n : {63, 64, 65, 127, 255, 256, 1000, 4099, 65537, (1 << 20) + 5})
        lengths.push_back(n);

    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 random(8);
    std::vector<std::vector<unsigned char>> contents;
    for (size_t i = 0; i < lengths.size(); ++i)
    {
        std::vector<unsigned char> bytes(lengths[i]);
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random());
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Python reads them.
        std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        contents.push_back(std::move(bytes));
    }

    const auto output = kvtest::RunPython(dir / "crc.py", "import sys, zlib\n"
                                                          "for i in range(" +
                                                              std::to_string(lengths.size()) +
                                                              "):\n"
                                                              "    with open(sys.argv[0].rsplit('/', 1)[0] + "
                                                              "'/f%d' % i, 'rb') as f:\n"
                                                              "        print(zlib.crc32(f.read()))\n");
    ASSERT_TRUE(output.has_value());
    std::istringstream lines(*output);

    std::vector<unsigned char> shifted;
    for (size_t i = 0; i < lengths.size(); ++i)
    {
        uint64_t expected = 0;
        ASSERT_TRUE(lines >> expected) << "no value from Python for file " << i;
        const std::vector<unsigned char>& bytes = contents[i];
        for (size_t alignment = 0; alignment < 8; ++alignment)
        {
            // The data starts alignment bytes into the buffer, so the eight passes cover each
            // start address modulo 8.
            shifted.assign(alignment + bytes.size(), 0);
            if (!bytes.empty())
                std::memcpy(shifted.data() + alignment, bytes.data(), bytes.size());
            EXPECT_EQ(Crc(shifted.data() + alignment, bytes.size()), expected)
                << "length " << bytes.size() << ", alignment " << alignment;
        }
        for (size_t cut : {size_t(1), size_t(3), size_t(8), bytes.size() / 2})
        {
            // A longer cut would read past the end and wrap the second length. With 5 bytes, cuts
            // 1, 3 and 2 run and 8 is skipped; an empty file runs only the cut at 0.
            if (cut > bytes.size())
                continue;
            uint32_t state;
            kvCrc32Update(kvCrc32Init(&state), bytes.data(), cut);
            kvCrc32Update(&state, bytes.data() + cut, bytes.size() - cut);
            EXPECT_EQ(state, expected) << "length " << bytes.size() << " split after " << cut;
        }
    }
}
} // namespace
