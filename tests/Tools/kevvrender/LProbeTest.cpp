// Drives kevvrender lprobe as a separate process. Each test writes its own
// direction set file, an even spiral quantised as the shipped set is, so
// that no run spends its time generating one.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::ShellQuote;

// Checks the lprobe command by its exit status and the text it prints, plus the signature of the
// picture it saves. SetUp writes the direction set before each test body, and LProbe hands that
// file to the tool and captures both output streams. The tests then match phrases, count repeated
// ones with Count, or cut texel rows out of the specular table with SpecularRow, so they depend on
// the exact spacing and number format of the printout.
class KevvrenderLProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Entry 0 stays zero, because the loop below starts at 1.
        std::vector<uint32_t> entries(65536, 0);
        for (size_t i = 1; i < entries.size(); ++i)
        {
            // z falls evenly from near 1 to 0.5 / 65536 at i = 65535, so the directions cover only
            // the upper hemisphere; phi advances by the golden angle.
            const double z = 1.0 - (i + 0.5) / 65536.0, r = std::sqrt(1.0 - z * z), phi = i * 2.399963229728653;
            // Maps -1 to 0, 0 to 32767 and 1 to 65534, so a result fits 16 bits and the two halves
            // of an entry cannot overlap.
            const auto quantise = [](double v) { return static_cast<uint32_t>(std::lround(v * 32767.0 + 32767.0)); };
            entries[i] = quantise(r * std::cos(phi)) | (quantise(r * std::sin(phi)) << 16);
        }
        m_huSet = (m_dir / "hu_set64k.dat").string();
        // The temporary stream closes at the end of this statement, so all 262,144 bytes are
        // handed over before a test starts the tool.
        std::ofstream(m_huSet, std::ios::binary)
            .write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size() * 4));
    }

    ke::test::CommandResult LProbe(const std::string& arguments) const
    {
        // The arguments go in unquoted so that one string can carry several options; callers must
        // quote paths themselves. Merging stderr lets the tests match error lines too.
        return ke::test::RunCommand(fmt::format("ASAN_OPTIONS=detect_leaks=1 {} lprobe --hu-set {} {} 2>&1",
                                                KE_KEVVRENDER_PATH, ShellQuote(m_huSet), arguments));
    }
    static int Count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The texels of one z slice's row y of the specular probe.
    static std::string SpecularRow(const std::string& output, int z, int y)
    {
        // The rest of the first "  z=<z>:" line after "Specular texels".
        const size_t table = output.find("Specular texels");
        // The leading newline and the colon tie the match to the start of a line and to the whole
        // number, so z=1 cannot match z=10.
        const std::string slice = fmt::format("\n  z={}:", z);
        const size_t at = table == std::string::npos ? table : output.find(slice, table);
        const size_t end = at == std::string::npos ? at : output.find('\n', at + slice.size());
        // A miss in any of the three searches arrives here as npos, and the empty row then fails
        // the caller's comparison.
        if (end == std::string::npos)
            return {};
        std::string rows = output.substr(at + slice.size(), end - at - slice.size());
        // Row y follows bar number y + 1: y = 0 drops only the text before the first bar. The line
        // must hold at least y + 1 bars.
        for (int i = 0; i <= y; ++i)
        {
            const size_t bar = rows.find(" |");
            rows = rows.substr(bar + 2);
        }
        return rows.substr(0, rows.find(" |"));
    }

    ke::test::TempDir m_dir;
    std::string m_huSet;
};

TEST_F(KevvrenderLProbeTest, AConstantSkyFillsEverySpecularTexelAndThePicture)
{
    const std::string png = (m_dir / "probes.png").string();
    const ke::test::CommandResult result = LProbe("--tex 64,64,64 --png " + ShellQuote(png));
    ASSERT_EQ(result.status, 0) << result.output;
    // The default probes below fit numbering from zero with the 3^3 probes first: 324 - 1 = 323
    // and 324 + 512 - 1 = 835.
    EXPECT_THAT(result.output, HasSubstr("Created 324 (3^3 samples) out of requested 324 and 512 (7^3 samples) out "
                                         "of requested 512 light probes.\n"));
    EXPECT_THAT(result.output, HasSubstr("Default probes: specular 835 (7^3 at 49,14,46), diffuse 323 (3^3 at "
                                         "24,45,1)\n"));
    // 0.4, 0.6, 0.8 in every one of the 343 texels.
    EXPECT_EQ(Count(result.output, " 409,614,818"), 343) << result.output;
    std::ifstream file(png, std::ios::binary);
    // Filled with zeros first, so a missing or short file cannot equal the eight signature bytes.
    std::string head(8, '\0');
    file.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
}

TEST_F(KevvrenderLProbeTest, DarkeningScalesTheBottomFace)
{
    const ke::test::CommandResult result = LProbe("--tex 64,64,64 --darken 0,1");
    ASSERT_EQ(result.status, 0) << result.output;
    // 0.61713 of each channel at y = 0, the top row untouched.
    std::string bottom, top;
    for (int x = 0; x < 7; ++x)
    {
        // The scale applied to the undarkened integers gives 0.61713 * 409 = 252.4, * 614 = 378.9
        // and * 818 = 504.8.
        bottom += " 252,379,505";
        top += " 409,614,818";
    }
    // Samples the first, middle and last slices: 0, 3 and 6.
    for (int z = 0; z < 7; z += 3)
    {
        EXPECT_EQ(SpecularRow(result.output, z, 0), bottom) << z;
        EXPECT_EQ(SpecularRow(result.output, z, 6), top) << z;
    }
}

TEST_F(KevvrenderLProbeTest, DiagnosticsReportTheTables)
{
    const ke::test::CommandResult result = LProbe("--tex 64,64,64 --diag --tracer dir");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(Count(result.output, " (should be approx 1.0).\n"), 9);
    // Weights 0.9999xx or 1.0000xx, each followed by " (".
    int nearOne = 0;
    const std::string total = "has total sample weight ";
    for (size_t at = result.output.find(total); at != std::string::npos; at = result.output.find(total, at + 1))
    {
        // Ten characters hold a weight and what follows it, as in "0.9999xx (". Near the end of
        // the output substr may return fewer, so the size is tested before characters 6 and 7 are
        // read.
        const std::string weight = result.output.substr(at + total.size(), 10);
        const bool digits = weight.size() == 10 && std::isdigit(static_cast<unsigned char>(weight[6])) &&
                            std::isdigit(static_cast<unsigned char>(weight[7]));
        nearOne += digits && (weight.starts_with("0.9999") || weight.starts_with("1.0000")) &&
                   weight.substr(8) == " (";
    }
    EXPECT_EQ(nearOne, 9) << result.output;
    EXPECT_THAT(result.output,
                HasSubstr("_LProbeSampleStatusBT test: Tested 128,000 writes/reads, 0 fails detected.\n"));
    EXPECT_EQ(Count(result.output, "^3:\n"), 12);
    // An odd probe has 7^3 = 343 = 342 + 1 samples, an even one 8^3 = 512.
    EXPECT_THAT(result.output, HasSubstr("Odd-sized subprobes samples: 342+1\nEven-sized subprobes samples: 512\n"));
}

TEST_F(KevvrenderLProbeTest, BadArgumentsAndTooSmallTextures)
{
    // Status 2 marks arguments that are refused outright: a missing dimension, an unknown tracer,
    // a zero size. Status 1 below marks a well-formed request that fails while running.
    EXPECT_EQ(LProbe("--tex 64,64").status, 2);
    EXPECT_EQ(LProbe("--tex 64,64,64 --tracer sun").status, 2);
    EXPECT_EQ(LProbe("--tex 0,64,64").status, 2);
    const ke::test::CommandResult small = LProbe("--tex 10,64,64");
    EXPECT_EQ(small.status, 1);
    EXPECT_THAT(small.output, HasSubstr("Error: _LProbeTexture::SetUp: "));
    // Wide enough for 3^3 probes but too shallow for a 7^3 one.
    const ke::test::CommandResult shallow = LProbe("--tex 64,64,8");
    EXPECT_EQ(shallow.status, 1);
    EXPECT_THAT(shallow.output, HasSubstr("Error: Failed to allocate default spec LP.\n"));
    EXPECT_THAT(shallow.output, HasSubstr("Error: Failed to prepare default LProbes.\n"));
}

} // namespace
