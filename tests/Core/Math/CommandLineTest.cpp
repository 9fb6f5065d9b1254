/*
 * Checks how one text of arguments becomes options, positional arguments and warnings, and how
 * typed getters read the option values. The constructor parses and reports skipped input through
 * the log, so the parsing test counts log lines before it builds the object and looks only at
 * those added. The numeric and vector getters return the caller's default when an option is absent
 * or its value does not convert, and their tests probe the borders of that rule.
 */
#include "Core/Math/CommandLine.h"

#include "Core/Math/Vector.h"
#include "Core/Math/CommandLineFormat.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ke::CommandLine;
using Options = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

class CommandLineTest : public ke::test::LoggerFixture
{
protected:
    // The command line's warnings among log lines, in order, without the
    // lines' prefixes.
    Texts Warnings(const std::vector<std::string>& lines) const
    {
        Texts warnings;
        for (const std::string& line : lines)
            if (const size_t start = line.find("[CommandLine]"); start != std::string::npos)
                warnings.push_back(line.substr(start));
        return warnings;
    }
};

// Positional arguments count only before the first option: in the first case the word c is dropped
// without a warning, while file1 before --x is kept. A bare word with a leading dash is an option
// even where a value could stand, so -5 needs = or quotes. Of repeated options the last wins.
TEST_F(CommandLineTest, ParsesOptionsPositionalArgumentsAndReportsWhatItSkips)
{
    // An option with a bad name is skipped and parsing goes on, but an unterminated quote swallows
    // the rest of the text, so --q inside it is never seen. An unknown escape keeps its backslash
    // and only warns. A name ends at the first byte that cannot belong to it, so --a:1 is reported
    // as a.
    const struct
    {
        const char* text;
        Options options;
        Texts positional;
        Texts warnings;
    } cases[] = {
        {"--a=1 -b 2 c --d 'x y'", {{"a", "1"}, {"b", "2"}, {"d", "x y"}}, {}, {}},
        {"--render-device vulkan", {{"render_device", "vulkan"}}, {}, {}},
        {"--x 1 --x 2", {{"x", "2"}}, {}, {}},
        {"--offset -5", {{"offset", ""}, {"5", ""}}, {}, {}},
        {"--offset=-5", {{"offset", "-5"}}, {}, {}},
        {"--offset '-5'", {{"offset", "-5"}}, {}, {}},
        {"--vr", {{"vr", ""}}, {}, {}},
        {"--vr --fast -x", {{"vr", ""}, {"fast", ""}, {"x", ""}}, {}, {}},
        {"--a=", {{"a", ""}}, {}, {"[CommandLine]: Option a is missing value"}},
        {"--a= --b 1", {{"a", ""}, {"b", "1"}}, {}, {"[CommandLine]: Option a is missing value"}},
        {"--a:1", {}, {}, {"[CommandLine]: Invalid option a"}},
        {"--a:1 --b=2", {{"b", "2"}}, {}, {"[CommandLine]: Invalid option a"}},
        {R"(--p 'C:\dir\x')",
         {{"p", R"(C:\dir\x)"}},
         {},
         {R"([CommandLine]: Unrecognized escape sequence \d)", R"([CommandLine]: Unrecognized escape sequence \x)"}},
        {R"(--p 'it\'s')", {{"p", "it's"}}, {}, {}},
        {R"(--p 'a\\b')", {{"p", R"(a\b)"}}, {}, {}},
        {R"(--p "say 'hi'" --q 'a"b')", {{"p", "say 'hi'"}, {"q", "a\"b"}}, {}, {}},
        {"--p 'open --q 1", {}, {}, {"[CommandLine]: Quoted option value not terminated with '"}},
        {"--p \"open", {}, {}, {"[CommandLine]: Quoted option value not terminated with \""}},
        {R"(--p 'a\)", {}, {}, {"[CommandLine]: Unterminated escape sequence"}},
        {"file1 'file 2' --x 1", {{"x", "1"}}, {"file1", "file 2"}, {}},
        {"  one\ttwo  ", {}, {"one", "two"}, {}},
        {"'lost", {}, {}, {"[CommandLine]: Quoted option value not terminated with '"}},
        {"-- - --=1", {}, {}, {"[CommandLine]: Invalid option --", "[CommandLine]: Invalid option -",
                              "[CommandLine]: Invalid option --"}},
        {"--a=\"q r\" --b'x' --c\t\"y z\"", {{"a", "q r"}, {"b", "x"}, {"c", "y z"}}, {}, {}},
        {"--1x=2 --_y=3 --a-b-c", {{"1x", "2"}, {"_y", "3"}, {"a_b_c", ""}}, {}, {}},
        // Bytes of a multi-byte character end a name like any other byte.
        {"--n\xC3\xA4me=1 --k=v", {{"k", "v"}}, {}, {"[CommandLine]: Invalid option n"}},
        {"", {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A line between the cases, so the duplicate filter never merges the
        // same warning of two cases.
        KE_LOG_INFO("case {}", c.text);
        // Counted after the separating line and before the constructor, so the slice below holds
        // just this case's output.
        const size_t before = LoggedLines().size();
        const CommandLine commandLine(c.text, "/opt/kelvora/studio");
        const std::vector<std::string> lines = LoggedLines();
        EXPECT_EQ(Options(commandLine.GetOptions().begin(), commandLine.GetOptions().end()), c.options);
        EXPECT_EQ(commandLine.GetPositionalArguments(), c.positional);
        EXPECT_EQ(Warnings({lines.begin() + static_cast<ptrdiff_t>(before), lines.end()}), c.warnings);
        EXPECT_EQ(commandLine.GetArgumentText(), c.text);
    }
}

TEST_F(CommandLineTest, LookupsTurnDashesIntoUnderscores)
{
    const CommandLine commandLine("--render-device vulkan --log_level 3", R"(C:\Program Files\Kelvora\studio.exe)");
    ASSERT_NE(commandLine.FindOption("render-device"), nullptr);
    EXPECT_EQ(commandLine.FindOption("render-device"), commandLine.FindOption("render_device"));
    EXPECT_TRUE(commandLine.HasOption("log-level"));
    EXPECT_FALSE(commandLine.HasOption("Render-Device"));
    EXPECT_EQ(commandLine.GetOption("render-device", std::string("gl")), "vulkan");
    EXPECT_EQ(commandLine.GetOption("absent", std::string("gl")), "gl");
    const char* fallback = "gl";
    // Compares pointers: the default comes back as the very pointer passed in. The next check
    // compares characters.
    EXPECT_EQ(commandLine.GetOption("absent", fallback), fallback);
    EXPECT_STREQ(commandLine.GetOption("render-device", fallback), "vulkan");
    EXPECT_EQ(commandLine.GetProgramPath(), ke::FilePath("C:/Program Files/Kelvora/studio.exe"));

    // Inside quotes \g and \d are unknown escapes and keep their backslashes, so the value arrives
    // whole and compares equal to the path with forward slashes.
    const CommandLine paths(R"(--data 'D:\game\data')", "");
    EXPECT_EQ(paths.GetOptionPath("data", "x"), ke::FilePath("D:/game/data"));
    EXPECT_EQ(paths.GetOptionPath("none", "x/y"), ke::FilePath("x/y"));

    std::ostringstream text;
    text << CommandLine("--a 1", "");
    EXPECT_EQ(text.str(), "{ \"a\", \"1\" }\n");
    EXPECT_EQ(fmt::format("{}", CommandLine("--b=2", "")), "{ \"b\", \"2\" }\n");
}

TEST_F(CommandLineTest, NumericGettersNeedTheWholeValueInRange)
{
    // Negative values are attached with =, as -1 after a space would be an option of its own.
    // Several values sit just past a limit: 2147483648 is INT32_MAX + 1, 4294967296 is 2^32 and
    // 9223372036854775808 is 2^63.
    const CommandLine c("--abc 12abc --hex 0x10 --empty --trail '7 ' --lead ' 7' --neg=-1 --big 2147483648 "
                        "--min=-2147483648 --huge 9223372036854775808 --u32 4294967296 --negu32=-4294967295 "
                        "--f 1e3 --fx 1.5x --fbig 1e50 --dbig 1e400 --d=-2.5e-3 --plus +4",
                        "");
    // None of the values is -9, so that default marks a refusal. A leading space and a plus sign
    // are accepted; a trailing space is not, nor is 0x10, where the number ends at the x.
    const struct
    {
        const char* name;
        int32_t expected;
    } ints[] = {{"abc", -9}, {"hex", -9}, {"empty", -9}, {"trail", -9}, {"lead", 7}, {"neg", -1},
                {"big", -9}, {"min", INT32_MIN}, {"plus", 4}, {"absent", -9}};
    for (const auto& c2 : ints)
        EXPECT_EQ(c.GetOptionInt(c2.name, -9), c2.expected) << c2.name;

    // Negative input wraps modulo 2^32 instead of being refused: -1 gives 4294967295 and
    // -4294967295 gives 1. Only a magnitude that does not fit, such as 2^32, gives the default.
    EXPECT_EQ(c.GetOptionUInt("neg", 5), 4294967295u);
    EXPECT_EQ(c.GetOptionUInt("negu32", 5), 1u);
    EXPECT_EQ(c.GetOptionUInt("u32", 5), 5u);
    EXPECT_EQ(c.GetOptionInt64("big", 5), 2147483648);
    EXPECT_EQ(c.GetOptionInt64("huge", 5), 5);
    EXPECT_EQ(c.GetOptionUInt64("huge", 5), 9223372036854775808u);
    EXPECT_EQ(c.GetOptionUInt64("neg", 5), UINT64_MAX);
    EXPECT_EQ(c.GetOptionUInt64("abc", 5), 5u);

    EXPECT_EQ(c.GetOptionFloat("f", 0.0f), 1000.0f);
    EXPECT_EQ(c.GetOptionFloat("fx", -1.0f), -1.0f);
    // 1e50 is past the float limit of about 3.4e38 but fits a double, so only the float getter
    // falls back; 1e400 is past both.
    EXPECT_EQ(c.GetOptionFloat("fbig", -1.0f), -1.0f);
    EXPECT_EQ(c.GetOptionFloat("empty", -1.0f), -1.0f);
    EXPECT_EQ(c.GetOptionDouble("fbig", 0.0), 1e50);
    EXPECT_EQ(c.GetOptionDouble("dbig", -1.0), -1.0);
    EXPECT_EQ(c.GetOptionDouble("d", 0.0), -2.5e-3);
    EXPECT_EQ(c.GetOptionDouble("lead", 0.0), 7.0);
}

TEST_F(CommandLineTest, BoolAndVectorGetters)
{
    const CommandLine c("--flag --zero 0 --no No --false FALSE --off off --one 1 "
                        "--v2 1,2 --v3 '1, 2, 3' --v23 1,2,3 --spaced '1 ,2,3' --v4 '4,3,2,1 tail' --last --vr",
                        "");
    EXPECT_TRUE(c.GetOptionBool("flag", false));
    EXPECT_TRUE(c.GetOptionBool("vr", false));
    EXPECT_TRUE(c.GetOptionBool("last", false));
    EXPECT_FALSE(c.GetOptionBool("zero", true));
    EXPECT_FALSE(c.GetOptionBool("no", true));
    EXPECT_FALSE(c.GetOptionBool("false", true));
    // off is not among the words for false, so it counts as true, as does an option without a
    // value.
    EXPECT_TRUE(c.GetOptionBool("off", false));
    EXPECT_TRUE(c.GetOptionBool("one", false));
    EXPECT_FALSE(c.GetOptionBool("absent", false));
    EXPECT_TRUE(c.GetOptionBool("absent", true));

    const TVector3<float> fallback3{9.0f, 9.0f, 9.0f};
    const TVector3<float> v3 = c.GetOptionVec3("v3", fallback3);
    EXPECT_EQ((std::vector<float>{v3.x, v3.y, v3.z}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    const TVector3<float> short3 = c.GetOptionVec3("v2", fallback3);
    EXPECT_EQ(short3.x, 9.0f);
    // A space may follow a comma but not precede it: reading '1 ,2,3' stops after the 1, and the
    // whole default is returned.
    const TVector3<float> spaced = c.GetOptionVec3("spaced", fallback3);
    EXPECT_EQ(spaced.x, 9.0f);
    // Unlike the numeric getters, these ignore what follows the last component: 1,2,3 gives (1,
    // 2), and the word after 4,3,2,1 is passed over.
    const TVector2<float> v2 = c.GetOptionVec2("v23", TVector2<float>{0.0f, 0.0f});
    EXPECT_EQ(v2.x, 1.0f);
    EXPECT_EQ(v2.y, 2.0f);
    const TVector4<float> v4 = c.GetOptionVec4("v4", TVector4<float>{});
    EXPECT_EQ((std::vector<float>{v4.x, v4.y, v4.z, v4.w}), (std::vector<float>{4.0f, 3.0f, 2.0f, 1.0f}));
    EXPECT_EQ(c.GetOptionVec4("flag", TVector4<float>{1.0f, 1.0f, 1.0f, 5.0f}).w, 5.0f);
}

// A component beyond the float range gives the default, as the numeric
// getters do, rather than an infinity that scanf may or may not produce.
TEST_F(CommandLineTest, VectorGettersRefuseComponentsBeyondTheFloatRange)
{
    const CommandLine c("--big 1e50,2 --small=-1e39,2 --last 1,2e300 --max 3.4e38,-3.4e38 --inf inf,-inf "
                        "--big3 1,2,1e50 --big4 1,2,3,4e40",
                        "");
    const TVector2<float> fallback{7.0f, 8.0f};
    // One refused component discards the whole vector: 1,2e300 gives (7, 8), not (1, 8). A written
    // inf is accepted, so an infinite result does not by itself mean overflow.
    const struct
    {
        const char* name;
        TVector2<float> expected;
    } cases[] = {
        {"big", fallback},
        {"small", fallback},
        {"last", fallback},
        {"max", {3.4e38f, -3.4e38f}},
        {"inf", {INFINITY, -INFINITY}},
    };
    for (const auto& k : cases)
    {
        const TVector2<float> v = c.GetOptionVec2(k.name, fallback);
        EXPECT_EQ(v.x, k.expected.x) << k.name;
        EXPECT_EQ(v.y, k.expected.y) << k.name;
    }
    // Keeping the leading components would give x = 1 in both lines; the defaults 0 and 5 show
    // that the last component is checked too.
    EXPECT_EQ(c.GetOptionVec3("big3", TVector3<float>{}).x, 0.0f);
    EXPECT_EQ(c.GetOptionVec4("big4", TVector4<float>{5.0f, 5.0f, 5.0f, 5.0f}).x, 5.0f);
}
} // namespace
