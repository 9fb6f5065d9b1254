// keimg topng and tojpg as a separate process, checked by ImageMagick,
// pngcheck and djpeg: pictures come back whole and the right way up.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
using ke::test::RunTool;
using ke::test::ShellQuote;

// HaveTool is asked for these same absolute paths, so the program that was checked is the one that
// the commands start, whatever PATH holds.
const std::string kConvert = "/usr/bin/convert";
const std::string kCompare = "/usr/bin/compare";
const std::string kIdentify = "/usr/bin/identify";

// Each test makes its pictures with ImageMagick in its own folder, runs keimg on them, and lets
// other programs judge the result. File names go through Q, which puts them in the folder and
// quotes them for the shell.
class KeimgConvertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A missing tool is a failure and not a skip; a fatal failure in SetUp also keeps gtest
        // from running the test body.
        for (const std::string& tool : {kConvert, kCompare, std::string("pngcheck"), std::string("djpeg")})
            if (!ke::test::HaveTool(tool))
                FAIL() << "needs " << tool << " (scripts/install-deps)";
    }

    std::string Q(const std::string& name) const { return ShellQuote((m_dir / name).string()); }

    // keimg's exit status with the arguments.
    static int Keimg(const std::string& arguments)
    {
        // std::system gives a wait status, not an exit code, so it has to be unpacked. The output
        // is thrown away since these tests look at the status and the written files.
        const int status = std::system((ShellQuote(KE_KEIMG_PATH) + " " + arguments + " >/dev/null 2>&1").c_str());
        // A command that did not exit normally gives -1, a value that none of the tests expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // ImageMagick's metric of the two files ("AE" pixels that differ, "PSNR").
    std::string Metric(const std::string& metric, const std::string& a, const std::string& b) const
    {
        // compare writes the metric to stderr and exits with an error when pictures differ; the
        // redirection and "|| true" turn both into plain text. If the command fails anyway, the
        // result is empty and equals no expected number.
        return RunTool(kCompare + " -metric " + metric + " " + Q(a) + " " + Q(b) + " null: 2>&1 || true").value_or("");
    }

    std::string Size(const std::string& name) const
    {
        // The format is width, a literal x and height, such as 256x144.
        return RunTool(kIdentify + " -format %wx%h " + Q(name)).value_or("");
    }

    ke::test::TempDir m_dir;
};

TEST_F(KeimgConvertTest, PicturesComeBackWholeAndTheRightWayUp)
{
    // Distinct corners and an asymmetric mark show any flip or shift.
    ASSERT_TRUE(RunTool(kConvert + " -size 45x31 gradient:red-blue -fill lime -draw 'point 0,0' -fill black -draw "
                                   "'rectangle 3,2 8,5' -depth 8 " +
                        Q("rgb.png")));
    // The alpha is the column divided by the width, from 0 at the left to 44/45 at the right, so a
    // mirrored alpha channel would show as well.
    ASSERT_TRUE(RunTool(kConvert + " " + Q("rgb.png") + " -alpha set -channel A -fx 'i/w' +channel -depth 8 " +
                        Q("rgba.png")));
    ASSERT_TRUE(RunTool(kConvert + " " + Q("rgb.png") + " -type TrueColor " + Q("rgb.tif")));
    for (const char* input : {"rgb.png", "rgba.png", "rgb.tif"})
    {
        SCOPED_TRACE(input);
        // out.png is reused for the three inputs. The ASSERT stops the test when a conversion
        // fails, so the picture of the previous input is never compared in its place.
        ASSERT_EQ(Keimg("topng " + Q(input) + " " + Q("out.png")), 0);
        EXPECT_EQ(Metric("AE", input, "out.png"), "0");
        // pngcheck looks at the file's structure and checksums, which a decoder that forgives
        // errors might pass over.
        EXPECT_TRUE(RunTool("pngcheck -q " + Q("out.png")).has_value());
    }
}

TEST_F(KeimgConvertTest, MaxSizeAndQuality)
{
    ASSERT_TRUE(RunTool(kConvert + " -size 1920x1080 gradient:orange-navy -fill white -draw 'circle 700,500 900,600' "
                                   "-fill black -draw 'rectangle 100,100 400,300' -depth 8 " +
                        Q("big.png")));
    // The box is filled without changing the proportions: 1920 to 256 is a factor of 2/15, and
    // 1080 times 2/15 is 144.
    ASSERT_EQ(Keimg("topng " + Q("big.png") + " " + Q("small.png") + " --max 256 256"), 0);
    EXPECT_EQ(Size("small.png"), "256x144");
    EXPECT_TRUE(RunTool("pngcheck -q " + Q("small.png")).has_value());
    ASSERT_EQ(Keimg("tojpg " + Q("big.png") + " " + Q("small.jpg") + " --max 256 256"), 0);
    EXPECT_EQ(Size("small.jpg"), "256x144");

    ASSERT_EQ(Keimg("tojpg " + Q("big.png") + " " + Q("q92.jpg") + " --quality 92"), 0);
    // Without --max the size stays as it was.
    EXPECT_EQ(Size("q92.jpg"), "1920x1080");
    // A second decoder reads the whole file; its picture is discarded and its success is what
    // counts.
    EXPECT_TRUE(RunTool("djpeg " + Q("q92.jpg") + " >/dev/null").has_value());
    // Quality 92 of this picture measures about 51 dB, quality 10 about 34 dB.
    EXPECT_GT(std::stod(Metric("PSNR", "big.png", "q92.jpg")), 40.0);
    // The limit of 40 dB lies between the two measured values, so the pair of checks fails if the
    // quality option has no effect.
    ASSERT_EQ(Keimg("tojpg " + Q("big.png") + " " + Q("q10.jpg") + " --quality 10"), 0);
    EXPECT_LT(std::stod(Metric("PSNR", "big.png", "q10.jpg")), 40.0);
}

TEST_F(KeimgConvertTest, BadArgumentsAndInputs)
{
    // Made as a grey picture on purpose: it is a readable PNG that topng is expected to refuse
    // with status 1, as it does a missing one.
    ASSERT_TRUE(RunTool(kConvert + " -size 8x8 gradient: -colorspace gray -depth 8 " + Q("grey.png")));
    ASSERT_TRUE(RunTool(kConvert + " -size 8x8 gradient:red-blue -depth 8 " + Q("rgb.png")));
    const std::string in = Q("rgb.png");
    // Status 2 stands for a command line that is wrong in itself, 1 for an input or output that
    // fails once the work has begun. Quality is accepted from 1 to 100 and belongs to tojpg alone.
    // The last case shows that a zero in --max is accepted.
    const struct
    {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"tojpeg " + in + " " + Q("o.jpg"), 2},
        {"topng " + in, 2},
        {"topng " + in + " " + Q("o.png") + " --max 5", 2},
        {"topng " + in + " " + Q("o.png") + " --max 5 x", 2},
        {"topng " + in + " " + Q("o.png") + " --quality 90", 2},
        {"tojpg " + in + " " + Q("o.jpg") + " --quality 0", 2},
        {"tojpg " + in + " " + Q("o.jpg") + " --quality 101", 2},
        {"topng " + Q("missing.png") + " " + Q("o.png"), 1},
        {"topng " + Q("grey.png") + " " + Q("o.png"), 1},
        // The output names a folder.
        {"topng " + in + " " + ShellQuote(m_dir.Path().string()), 1},
        {"tojpg " + in + " " + Q("o.jpg") + " --max 4 0 --quality 50", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Keimg(c.arguments), c.status) << c.arguments;
}
} // namespace
