/*
 * Checks how vectors and command lines print through fmt. Their stream text is handled as a string
 * argument, so width, fill, alignment and precision apply to the text as a whole and not to the
 * numbers in it. Presentation types other than text are refused, and the numbers keep their form
 * under a different global locale.
 */
#include "Core/Misc/StreamTextFormatter.h"

#include "Core/Math/MathFormat.h"
#include "Core/Math/CommandLineFormat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <locale>
#include <string>

namespace
{
// Prints as "[0.5, 1]", which is eight characters, so a width of 12 adds four fill characters.
const TVector2<float> kHalfAndOne{0.5f, 1.0f};

TEST(StreamTextFormatterTest, FormatsTheStreamTextAsATextArgument)
{
    const struct
    {
        const char* format;
        const char* expected;
    } cases[] = {
        {"{}", "[0.5, 1]"},
        {"{:s}", "[0.5, 1]"},
        {"{:>12}", "    [0.5, 1]"},
        {"{:12}", "[0.5, 1]    "}, // text aligns left by default
        {"{:*^12}", "**[0.5, 1]**"},
        {"{:.4}", "[0.5"}, // precision is a maximum length
        {"{:>6.3}", "   [0."},
        {"{:4}", "[0.5, 1]"}, // a width never cuts
    };
    // The format strings come from a table, so they have to be passed as runtime strings, which
    // fmt checks only when it formats.
    for (const auto& c : cases)
        EXPECT_EQ(fmt::format(fmt::runtime(c.format), kHalfAndOne), c.expected) << c.format;
    EXPECT_EQ(fmt::format("{:>{}}", kHalfAndOne, 10), "  [0.5, 1]");
    // Numbers show up to six significant digits, so 1234567 becomes 1.23457e+06.
    EXPECT_EQ(fmt::format("Scale: {}", TVector2<float>{1234567.0f, -0.0000001f}), "Scale: [1.23457e+06, -1e-07]");
    EXPECT_EQ(fmt::format("@ {:>18}", TVector3<float>{0.0f, -2.5f, 1e7f}), "@   [0, -2.5, 1e+07]");
}

TEST(StreamTextFormatterTest, RefusesEveryPresentationTypeButText)
{
    for (const char* format : {"{:d}", "{:?}", "{:x}", "{:>12e}", "{:.3f}"})
    {
        // Caught by hand, since the message is checked as well as the exception type.
        try
        {
            (void)fmt::format(fmt::runtime(format), kHalfAndOne);
            ADD_FAILURE() << format << " was accepted";
        }
        catch (const fmt::format_error& error)
        {
            EXPECT_STREQ(error.what(), "invalid type specifier") << format;
        }
    }
    // A '?' as fill is no presentation type.
    EXPECT_EQ(fmt::format("{:?<10}", kHalfAndOne), "[0.5, 1]??");
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:?}"), ke::CommandLine("--a 1", "")), fmt::format_error);
}

TEST(StreamTextFormatterTest, CommandLinesFormatTheirOptionLines)
{
    EXPECT_EQ(fmt::format("{}", ke::CommandLine()), "");
    EXPECT_EQ(fmt::format("{:.6}", ke::CommandLine("--a 1", "")), "{ \"a\",");
    // The text is 13 characters with its line break, which counts towards the width, so 14 adds
    // one space.
    EXPECT_EQ(fmt::format("{:>14}", ke::CommandLine("--a 1", "")), " { \"a\", \"1\" }\n");
}

// A locale with a decimal comma and digit groups of three.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte with value 3 is the group size, not the character '3'.
    std::string do_grouping() const override { return "\3"; }
};

TEST(StreamTextFormatterTest, NumbersIgnoreTheGlobalLocale)
{
    // The new locale takes ownership of the facet, so nothing here deletes it.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    const std::string text = fmt::format("{}", TVector2<float>{0.5f, 123456.0f});
    // Put back before the check, so that neither the comparison nor a later test runs under the
    // changed locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "[0.5, 123456]");
}
} // namespace
