/*
 * Checks the raw LZMA block functions against themselves and against the xz tool and Python's lzma
 * module. A block is five property bytes followed straight by the compressed stream, so the
 * decoded length has to travel separately. To exchange data with the tools, the second test
 * inserts or cuts out the eight length bytes that a .lzma file keeps at offset 5. Both tests take
 * their input from one deterministic generator.
 */
#include "Core/File/LzmaBlock.h"

#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ke::database
{
namespace
{
// The mix of runs and noise makes the encoder emit both matches and literals; the fixed seed makes
// a failure repeatable.
std::vector<uint8_t> Sample(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t s = 12345;
    for (size_t i = 0; i < n; ++i)
    {
        s = s * 1103515245 + 12345;
        // Of each 100 bytes the first 60 come in runs, i / 7 giving 0 for i = 0 to 6, and the
        // other 40 take the generator's top byte, because its low bits repeat quickly.
        v[i] = (i % 100 < 60) ? uint8_t(i / 7) : uint8_t(s >> 24);
    }
    return v;
}

using ke::test::ReadBytes;
using ke::test::WriteBytes;
} // namespace

TEST(LzmaBlockTest, BlocksRoundTripAndRefuseWrongLengths)
{
    for (size_t n : {size_t(0), size_t(1), size_t(600), size_t(300000)})
    {
        const auto data = Sample(n);
        std::vector<uint8_t> block;
        ASSERT_TRUE(LzmaEncodeBlock(data.data(), n, block));
        // The last four property bytes are the dictionary size in little-endian order, here
        // 0x00010000 or 65536, so the 300000-byte sample is longer than the dictionary.
        EXPECT_EQ((std::vector<uint8_t>(block.begin(), block.begin() + 5)), (std::vector<uint8_t>{0x5D, 0, 0, 1, 0}));
        std::vector<uint8_t> back(n);
        ASSERT_TRUE(LzmaDecodeBlock(block.data(), block.size(), back.data(), n)) << n;
        EXPECT_EQ(back, data);
        if (n > 0)
        {
            // Asking for one byte more than was encoded must fail, not return a short result.
            std::vector<uint8_t> longer(n + 1);
            EXPECT_FALSE(LzmaDecodeBlock(block.data(), block.size(), longer.data(), n + 1)) << n;
        }
    }
    // Four bytes cannot hold the five property bytes, so both decoders must refuse before decoding
    // anything.
    const uint8_t shortBlock[4] = {0x5D, 0, 0, 1};
    uint8_t out[4];
    EXPECT_FALSE(LzmaDecodeBlock(shortBlock, 4, out, 4));
    std::vector<uint8_t> any;
    EXPECT_FALSE(LzmaDecodeBlockToEnd(shortBlock, 4, any, 100));
}

TEST(LzmaBlockTest, BlocksMatchTheXzToolAndPythonsLzma)
{
    if (std::system("xz --version >/dev/null 2>&1") != 0 || std::system("/usr/bin/python3 -c 'import lzma'") != 0)
        FAIL() << "xz or python3 is missing (packages xz-utils, python3)";
    test::TempDir dir;
    const auto data = Sample(100000);
    std::vector<uint8_t> block;
    ASSERT_TRUE(LzmaEncodeBlock(data.data(), data.size(), block));
    // The .lzma header: the 5 property bytes, then the decoded length as u64.
    std::vector<uint8_t> file(block.begin(), block.begin() + 5);
    // The file format wants this number in little-endian order, which copying the object's bytes
    // gives on a little-endian host.
    const uint64_t length = data.size();
    file.insert(file.end(), reinterpret_cast<const uint8_t*>(&length), reinterpret_cast<const uint8_t*>(&length) + 8);
    file.insert(file.end(), block.begin() + 5, block.end());
    WriteBytes(dir / "a.lzma", file);
    ASSERT_EQ(std::system(("xz --format=lzma -dc '" + (dir / "a.lzma").string() + "' > '" + (dir / "a.out").string() +
                           "'").c_str()),
              0);
    EXPECT_EQ(ReadBytes(dir / "a.out"), data);

    // Python's encoder writes an end marker and an unknown length.
    WriteBytes(dir / "src.bin", data);
    const std::string script = "import lzma,sys; d=open(sys.argv[1],'rb').read(); "
                               "open(sys.argv[2],'wb').write(lzma.compress(d, format=lzma.FORMAT_ALONE))";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + script + "\" '" + (dir / "src.bin").string() + "' '" +
                           (dir / "py.lzma").string() + "'")
                              .c_str()),
              0);
    const auto py = ReadBytes(dir / "py.lzma");
    std::vector<uint8_t> pyBlock(py.begin(), py.begin() + 5);
    // Skips bytes 5 to 12, the length field, which a block does not have.
    pyBlock.insert(pyBlock.end(), py.begin() + 13, py.end());
    std::vector<uint8_t> back(data.size());
    ASSERT_TRUE(LzmaDecodeBlock(pyBlock.data(), pyBlock.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);
    std::vector<uint8_t> toEnd;
    ASSERT_TRUE(LzmaDecodeBlockToEnd(pyBlock.data(), pyBlock.size(), toEnd, 1 << 20));
    EXPECT_EQ(toEnd, data);
    // The data decodes to 100000 bytes, so a limit of 1000 must stop it.
    EXPECT_FALSE(LzmaDecodeBlockToEnd(pyBlock.data(), pyBlock.size(), toEnd, 1000));
    // The limit is ample here; the refusal comes from the block having no end marker to stop at.
    EXPECT_FALSE(LzmaDecodeBlockToEnd(block.data(), block.size(), toEnd, 1 << 20));
}
} // namespace ke::database
