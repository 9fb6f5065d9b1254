// keimg convert and resample as separate processes on pictures ImageMagick
// makes: the converted levels' bytes against ImageMagick's own decode, the
// resampled pictures against ImageMagick's scaling.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using ke::test::RunTool;
using ke::test::ShellQuote;

// The tests compare raw bytes: ImageMagick decodes the same picture to a headerless file, and
// keimg's output must equal it once the row order is taken into account. Sizes are odd and not
// square, so swapped dimensions or padded rows would not go unnoticed.
class KeimgPixelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // pictures.
        if (!ke::test::HaveTool("convert"))
            FAIL() << "needs ImageMagick (package imagemagick)";
    }

    std::string Q(const std::string& name) const { return ShellQuote((m_dir / name).string()); }

    static int Keimg(const std::string& arguments)
    {
        // The wait status from std::system is unpacked below; a command that did not exit normally
        // becomes -1, which matches no expected status.
        const int status = std::system((ShellQuote(KE_KEIMG_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Reads a whole file as bytes, in binary mode so that nothing is translated. A file that
    // cannot be opened gives an empty vector.
    Bytes Read(const std::string& name) const
    {
        std::ifstream file(m_dir / name, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    // The rows of a raw picture in the other order.
    static Bytes Flipped(const Bytes& rows, size_t rowBytes)
    {
        Bytes flipped;
        // The index is tested before it is lowered, so the body sees the last row down to row 0
        // and the unsigned value is never used after it wraps. Eight bytes with four to a row
        // append bytes 4 to 7, then 0 to 3. Bytes of an incomplete last row are dropped by the
        // division.
        for (size_t row = rows.size() / rowBytes; row-- > 0;)
            flipped.insert(flipped.end(), rows.begin() + row * rowBytes, rows.begin() + (row + 1) * rowBytes);
        return flipped;
    }

    ke::test::TempDir m_dir;
};

TEST_F(KeimgPixelsTest, ConvertWritesTheConvertedLevels)
{
    // The alpha grows from row to row, so a wrong row order shows in the alpha channel as well as
    // in the gradient.
    ASSERT_TRUE(RunTool("convert -size 9x7 gradient:red-blue -alpha set -channel A -fx 'j/h' +channel -depth 8 " +
                        Q("in.png")));
    ASSERT_TRUE(RunTool("convert " + Q("in.png") + " -depth 8 BGRA:" + Q("in.bgra")));
    // PNG pictures are held bottom row first.
    ASSERT_EQ(Keimg("convert " + Q("in.png") + " BGRA8888 " + Q("out.bgra")), 0);
    // Four bytes for each of 9 pixels make rows of 36 bytes, and 7 rows make 252 in all. The
    // reference is top row first and is flipped to match.
    EXPECT_EQ(Read("out.bgra"), Flipped(Read("in.bgra"), 9 * 4));

    ASSERT_EQ(Keimg("convert " + Q("in.png") + " RGBA16U " + Q("out.rgba16")), 0);
    // Sixteen bits for each of four channels make 8 bytes a pixel. The byte order is fixed to
    // little-endian because the files are compared byte by byte.
    ASSERT_TRUE(RunTool("convert " + Q("in.png") + " -depth 16 -endian LSB RGBA:" + Q("in.rgba16")));
    EXPECT_EQ(Read("out.rgba16"), Flipped(Read("in.rgba16"), 9 * 8));

    // A format that is known but cannot be produced from this picture ends with 1, as does a
    // missing input, while a name that is no format at all is a wrong argument and ends with 2.
    EXPECT_EQ(Keimg("convert " + Q("in.png") + " SRGB888A8 " + Q("o")), 1);
    EXPECT_EQ(Keimg("convert " + Q("in.png") + " NoSuchFormat " + Q("o")), 2);
    EXPECT_EQ(Keimg("convert " + Q("missing.png") + " RGB565 " + Q("o")), 1);
}
TEST_F(KeimgPixelsTest, ResampleByTwoNearestIsImageMagicksSample)
{
    // rose: is a picture built into ImageMagick, so the test needs no input file. The alpha rises
    // from left to right.
    ASSERT_TRUE(RunTool("convert rose: -alpha set -channel A -fx 'i/w' +channel -depth 8 " + Q("rose.png")));
    ASSERT_TRUE(RunTool("convert " + Q("rose.png") + " -sample 200% " + Q("sampled.png")));
    // The nine values are a 3 x 3 matrix whose diagonal scales both axes by two. The nearest
    // filter makes no new colours, so the result can be asked to match exactly.
    ASSERT_EQ(Keimg("resample " + Q("rose.png") + " " + Q("twice.png") + " --matrix 2,0,0,0,2,0,0,0,1 --filter nearest "
                    "--wrap 1"),
              0);
    // RunTool returns an optional; one without a value never equals "0", so a failed command fails
    // the check too.
    EXPECT_EQ(RunTool("compare -metric AE " + Q("twice.png") + " " + Q("sampled.png") + " null: 2>&1 || true"), "0");

    // A wrap mode out of range fails in the run with 1, whereas an unknown filter, eight matrix
    // values or an option without its value is refused as usage with 2. The matrix of zeros must
    // be survived: it cannot be inverted, yet the run ends with 0.
    const struct
    {
        std::string options;
        int status;
    } cases[] = {
        {"--filter bilinear --wrap 3", 0},
        {"--matrix 0,0,0,0,0,0,0,0,0 --filter bilinear", 0},
        {"--wrap 4", 1},
        {"--filter cubic", 2},
        {"--matrix 1,0,0,0,1,0,0,0", 2},
        {"--wrap", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Keimg("resample " + Q("rose.png") + " " + Q("o.png") + " " + c.options), c.status) << c.options;
}
// The import's row order: a PNG is decoded bottom row first and flipped, so
// it comes out top row first; a TIFF keeps the file's order and comes out
// bottom row first.
TEST_F(KeimgPixelsTest, ImportWritesRowsInTheImportOrder)
{
    // The "!" forces 31 x 17 regardless of the proportions. A row then has 31 * 3 = 93 bytes, not
    // a multiple of four, so row padding would change the output.
    ASSERT_TRUE(RunTool("convert rose: -resize 31x17! -depth 8 " + Q("rose.png")));
    ASSERT_TRUE(RunTool("convert " + Q("rose.png") + " -type TrueColor " + Q("rose.tif")));
    ASSERT_TRUE(RunTool("convert " + Q("rose.png") + " -depth 8 RGB:" + Q("rose.rgb")));
    // Run through RunTool and not Keimg, because the printed report is checked and Keimg throws it
    // away.
    const auto printed = RunTool(ShellQuote(KE_KEIMG_PATH) + " import " + Q("rose.png") + " " + Q("png.rows"));
    ASSERT_TRUE(printed.has_value());
    EXPECT_NE(printed->find("code 0\n"), std::string::npos);
    EXPECT_NE(printed->find("93 bytes x 17 rows, 3 channels"), std::string::npos);
    // No flip is needed here: ImageMagick's raw file is top row first, and so is the import of a
    // PNG.
    EXPECT_EQ(Read("png.rows"), Read("rose.rgb"));
    ASSERT_EQ(Keimg("import " + Q("rose.tif") + " " + Q("tif.rows")), 0);
    // The TIFF reader gives four channels.
    ASSERT_TRUE(RunTool("convert " + Q("rose.tif") + " -depth 8 RGBA:" + Q("rose.rgba")));
    // Rows are 31 * 4 = 124 bytes with the fourth channel.
    EXPECT_EQ(Read("tif.rows"), Flipped(Read("rose.rgba"), 31 * 4));

    // "|| true" hides the failing exit status so that the printed code can be read; the status
    // itself is checked by the second run below.
    const auto missing = RunTool(ShellQuote(KE_KEIMG_PATH) + " import " + Q("missing.png") + " " + Q("o") + " || true");
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("code -1"), std::string::npos);
    EXPECT_EQ(Keimg("import " + Q("missing.png") + " " + Q("o")), 1);
}
// The summed error falls as the quality rises; odd sizes are padded to whole
// blocks.
TEST_F(KeimgPixelsTest, Etc2WritesBlocksAndTheirError)
{
    ASSERT_TRUE(RunTool("convert rose: -resize 30x18! -depth 8 " + Q("rose.png")));
    // Lower than any error sum, so the first quality passes the comparison whatever its error is.
    long long previous = -1;
    for (const int quality : {100, 50, 5})
    {
        const auto printed = RunTool(ShellQuote(KE_KEIMG_PATH) + " etc2 " + Q("rose.png") + " " + Q("rose.etc2") +
                                     " --quality " + std::to_string(quality));
        ASSERT_TRUE(printed.has_value());
        // The size is rounded up to whole 4 x 4 blocks: 30 x 18 becomes 32 x 20, which is 8 * 5 =
        // 40 blocks.
        const size_t at = printed->find("32 x 20, 40 blocks, error ");
        ASSERT_NE(at, std::string::npos) << *printed;
        // The text searched for is 26 characters long, so the number starts right behind it. Keep
        // the two in step when the wording changes.
        const long long error = std::stoll(printed->substr(at + 26));
        // Equal errors are allowed, since a lower quality need not make the result worse.
        EXPECT_GE(error, previous) << quality;
        previous = error;
        // A block takes 8 bytes, so the file is 320 bytes at any of the qualities and has no
        // header.
        EXPECT_EQ(Read("rose.etc2").size(), 40u * 8);
    }
    EXPECT_EQ(Keimg("etc2 " + Q("rose.png") + " " + Q("o") + " --quality x"), 2);
    EXPECT_EQ(Keimg("etc2 " + Q("missing.png") + " " + Q("o")), 1);
}
} // namespace
