/*
 * Checks the text helpers mostly through tables of inputs and expected results: formatting,
 * splitting, names, paths, URL and Base64 coding, UTF-8 and UTF-16 conversion, and number reading.
 * The tables concentrate on edges such as empty text, embedded zero bytes, broken input and limits
 * of range. Some checks tie functions to each other or to an outside tool: repaired names must
 * pass the validator, encoding and decoding must cancel out, and Base64 is compared with the
 * base64 command. The tests share no state, but the locale test changes a setting of the whole
 * process and has to restore it.
 */
#include "Core/Misc/StringUtils.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <clocale>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Strings = std::vector<std::string>;

struct TextCase
{
    std::string input;
    std::string expected;
};

// Copies by range and not as a C string, so zero bytes in the decoded data survive and are
// compared.
std::string AsText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(StringUtils, FormatCStringReplacesNullPointer)
{
    EXPECT_EQ(ke::FormatCString("name: {}", "box"), "name: box");
    EXPECT_EQ(ke::FormatCString("name: {}", nullptr), "name: (null)");
    // The replacement text is formatted like any other string. It is six characters long, so the
    // width of 6 adds nothing.
    EXPECT_EQ(ke::FormatCString("[{:>6}]", nullptr), "[(null)]");
}

TEST(StringUtils, FormatThousandsGroupsIntegerDigits)
{
    struct Case
    {
        float value;
        uint8_t decimals;
        std::string expected;
    };
    // The sign is not counted as a digit, so -123456 gives "-123,456" with no comma after the
    // minus. Decimals are rounded and not cut: 123.456 with two decimals gives "123.46".
    const Case cases[] = {
        {1234567.5f, 1, "1,234,567.5"}, {-123456.0f, 0, "-123,456"}, {999.0f, 0, "999"},
        {1000.0f, 0, "1,000"},          {-1000.5f, 1, "-1,000.5"},   {123.456f, 2, "123.46"},
        {-123.0f, 0, "-123"},           {0.25f, 2, "0.25"},          {100000.0f, 0, "100,000"},
        // The digits are those of the float: 16777217 is not representable.
        {16777217.0f, 0, "16,777,216"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::FormatThousands(c.value, c.decimals), c.expected) << c.value;
}

TEST(StringUtils, SplitStringKeepsEmptyElements)
{
    struct Case
    {
        std::string text;
        std::string delimiter;
        // Splits at the first delimiter only and keeps the rest whole, so "a,b,c" gives "a" and
        // "b,c".
        bool once;
        Strings expected;
    };
    // When every delimiter is split, the result has one element more than there are delimiters. An
    // empty text therefore gives one empty element and not an empty list. An empty delimiter
    // matches nowhere and returns the text unsplit.
    const Case cases[] = {
        {"a,b,,c", ",", false, {"a", "b", "", "c"}},
        {"a,", ",", false, {"a", ""}},
        {",a", ",", false, {"", "a"}},
        {"", ",", false, {""}},
        {"abc", ",", false, {"abc"}},
        {"a,b,c", ",", true, {"a", "b,c"}},
        {"a::b::::c", "::", false, {"a", "b", "", "c"}},
        {"a:b", "", false, {"a:b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::SplitString(c.text, c.delimiter, c.once), c.expected) << c.text;
}

TEST(StringUtils, IsNameValidAcceptsOnlyLettersDigitsAndSingleInnerSpaces)
{
    // The bytes of the accented letter fail because only ASCII letters count. Spaces are refused
    // at either end and when doubled.
    const std::pair<std::string, bool> cases[] = {
        {"Camera 2", true}, {"x", true},     {"a  b", false},   {" a", false},
        {"a ", false},      {"a_b", false},  {"", false},       {"caf\xc3\xa9", false},
        {"a-b", false},     {"A1 b2 C3", true},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(ke::IsNameValid(name), valid) << '"' << name << '"';
}

TEST(StringUtils, MakeNameValidRepairsToAValidName)
{
    // An underscore turns into a space, while a hyphen or another foreign byte is dropped without
    // one. Runs of spaces collapse, outer ones are trimmed, and a name with nothing left becomes
    // "New".
    const TextCase cases[] = {
        {"__my_object__", "my object"},
        {"my-object", "myobject"},
        {"***", "New"},
        {"", "New"},
        {"   ", "New"},
        {"a  b", "a b"},
        {"a - b", "a b"}, // the dropped byte leaves two spaces, which collapse
        {"caf\xc3\xa9 au lait", "caf au lait"},
        {"Camera 2", "Camera 2"},
    };
    for (const TextCase& c : cases)
    {
        const std::string repaired = ke::MakeNameValid(c.input);
        EXPECT_EQ(repaired, c.expected) << c.input;
        // Ties the two functions together: whatever the repair returns must satisfy the validator,
        // so a change to the rules of one needs the same change in the other.
        EXPECT_TRUE(ke::IsNameValid(repaired)) << c.input;
    }
}

TEST(StringUtils, ToForwardSlashesReplacesEveryBackslash)
{
    // The text is a\b\\c/d once the escapes are read. Two backslashes in a row give two slashes,
    // as nothing is collapsed.
    std::string path = "a\\b\\\\c/d";
    ke::ToForwardSlashes(path);
    EXPECT_EQ(path, "a/b//c/d");
}

TEST(StringUtils, FileNamePartsOfSlashSeparatedText)
{
    struct Case
    {
        std::string path, name, base, extension, extensionLower, withoutExtension, directory;
    };
    // The name starts after the last slash and the extension after the last dot of the name, so
    // the dot in "dir.old/file" does not count. In ".hidden" the dot comes first, which leaves an
    // empty base name. The directory keeps its closing slash, so directory and name together give
    // the path again.
    const Case cases[] = {
        {"a/b.TXT", "b.TXT", "b", "TXT", "txt", "a/b", "a/"},
        {"a/b/c.tar.gz", "c.tar.gz", "c.tar", "gz", "gz", "a/b/c.tar", "a/b/"},
        {"dir.old/file", "file", "file", "", "", "dir.old/file", "dir.old/"},
        {"dir/.hidden", ".hidden", "", "hidden", "hidden", "dir/", "dir/"},
        {"c.txt", "c.txt", "c", "txt", "txt", "c", ""},
        {"noext", "noext", "noext", "", "", "noext", ""},
        {"dir/", "", "", "", "", "dir/", "dir/"},
        {"a\\b.x", "a\\b.x", "a\\b", "x", "x", "a\\b", ""}, // a backslash is no separator
        {"", "", "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ke::GetFileName(c.path), c.name);
        EXPECT_EQ(ke::GetFileBaseName(c.path), c.base);
        EXPECT_EQ(ke::GetFileExtension(c.path), c.extension);
        EXPECT_EQ(ke::GetFileExtensionLower(c.path), c.extensionLower);
        EXPECT_EQ(ke::RemoveFileExtension(c.path), c.withoutExtension);
        EXPECT_EQ(ke::GetFileDirectory(c.path), c.directory);
    }
}

TEST(StringUtils, JoinPathStringUsesOneSeparator)
{
    struct Case
    {
        std::string first, second, expected;
    };
    // A slash is added only when both parts have text and the first does not already end in one.
    // The start of the second part is not looked at, so "a" and "/b" give "a//b".
    const Case cases[] = {
        {"a/", "b", "a/b"}, {"", "b", "b"}, {"a", "", "a"}, {"a", "b", "a/b"}, {"a", "/b", "a//b"}, {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::JoinPathString(c.first, c.second), c.expected) << c.first << " + " << c.second;
}

TEST(StringUtils, IsPathUnderMatchesWholeComponents)
{
    struct Case
    {
        std::string path, base;
        bool under;
    };
    // Slashes at the end of the base are ignored, and the path must then equal the base or
    // continue with a slash. That keeps "a/bc" out of "a/b". A base that is empty or only slashes
    // contains every path, and letter case matters.
    const Case cases[] = {
        {"a/b/c", "a/b/", true}, {"a/b", "a/b", true},   {"a/b", "a/b//", true}, {"a/bc", "a/b", false},
        {"a", "a/b", false},     {"A/b", "a", false},    {"anything", "", true}, {"x", "///", true},
        {"", "", true},          {"a/b/c", "a/b", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::IsPathUnder(c.path, c.base), c.under) << c.path << " under " << c.base;
}

TEST(StringUtils, UrlEncodeEscapesAllButTheKeptCharacters)
{
    // Escaping works byte by byte with lower-case hex digits, so one accented letter becomes two
    // escapes. The input with a zero byte is given its length, as it would otherwise end at that
    // byte.
    const TextCase cases[] = {
        {"a b&c", "a%20b%26c"},
        {"caf\xc3\xa9", "caf%c3%a9"},
        {"()[].,:_-+=/?#", "()[].,:_-+=/?#"},
        {"Az09", "Az09"},
        {std::string("\0\xff", 2), "%00%ff"},
        {"~%", "%7e%25"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ke::UrlEncode(c.input), c.expected) << c.input;
}

TEST(StringUtils, UrlDecodeDropsBrokenEscapes)
{
    // A percent sign without two hex digits behind it is dropped alone, and reading goes on with
    // the next character. So "%zz1" gives "zz1", and in "%%41" the second sign still starts a full
    // escape for "A". A plus sign stays a plus sign.
    const TextCase cases[] = {
        {"a%20b%2", "a b2"}, {"%4A%4a", "JJ"}, {"a+b", "a+b"},   {"%", ""},
        {"%zz1", "zz1"},     {"%%41", "A"},   {"caf%C3%A9", "caf\xc3\xa9"},
        {"%00", std::string(1, '\0')},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ke::UrlDecode(c.input), c.expected) << c.input;
}

TEST(StringUtils, UrlDecodeReversesUrlEncode)
{
    std::string everyByte;
    // The counter is an int, since an 8-bit one could never reach 256 and the loop would not end.
    for (int i = 0; i < 256; ++i)
        everyByte.push_back(static_cast<char>(i));
    EXPECT_EQ(ke::UrlDecode(ke::UrlEncode(everyByte)), everyByte);
}

TEST(StringUtils, Base64DecodeStopsAtFirstForeignByte)
{
    // Each character carries six bits, and only full bytes are returned: "TQ" has twelve bits and
    // gives one byte, "T" has six and gives none. Padding also ends the reading, so the second
    // group in "TQ==TWFu" is ignored.
    const TextCase cases[] = {
        {"TWFu", "Man"},   {"TWE=", "Ma"},     {"TQ", "M"},       {"T", ""},
        {"TW-Fu", "M"},    {"TQ==TWFu", "M"},  {"", ""},          {"TWFuTWFu", "ManMan"},
        {"+/+/", "\xfb\xff\xbf"}, {"TW_F", "M"}, {"TW Fu", "M"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(AsText(ke::Base64Decode(c.input)), c.expected) << c.input;
}

TEST(StringUtils, Base64DecodesWhatCoreutilsEncodes)
{
    EXPECT_EQ(ke::kBase64Alphabet.size(), 64u);
    const ke::test::TempDir temp;
    // The sizes 0 to 3 cover empty input and every remainder by three, and with that each form of
    // padding.
    for (const size_t size : {0u, 1u, 2u, 3u, 256u, 1000u, 4097u})
    {
        std::string bytes;
        // The shifted term adds 32 from one block of 256 bytes to the next, so neighbouring blocks
        // differ and a misplaced block would show.
        for (size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((i * 131 + size * 7 + (i >> 3)) & 0xff));
        const auto file = temp / ("bytes" + std::to_string(size));
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the tool reads it.
        std::ofstream(file, std::ios::binary) << bytes;
        // Line wrapping is switched off with -w0, because the decoder would stop at the first line
        // break.
        const std::optional<std::string> encoded =
            ke::test::RunTool("base64 -w0 " + ke::test::ShellQuote(file.string()));
        // Has to end the test on failure, since the next line reads the optional's value.
        ASSERT_TRUE(encoded) << size;
        EXPECT_EQ(AsText(ke::Base64Decode(*encoded)), bytes) << size;
    }
}

TEST(StringUtils, WideConversionsRoundTrip)
{
    struct Case
    {
        std::string utf8;
        std::u16string wide;
    };
    // The cases sit on the limits of the encoded lengths: U+07FF is the last two-byte character
    // and U+FFFF the last three-byte one. The text with an embedded zero checks that the length is
    // taken from the string and not from a terminator.
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xef\xbf\xbf", u"\uffff"},
        {"\xdf\xbf", u"\u07ff"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"}, // beyond U+FFFF: a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ke::Utf8ToWide(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(ke::WideToUtf8(c.wide), c.utf8) << c.utf8;
    }
}

TEST(StringUtils, Utf8ToWideRejectsInvalidUtf8)
{
    const std::string invalid[] = {
        "\x80",             // lone continuation byte
        "\xc3",             // truncated sequence
        "a\xe2\x82",        // truncated at the end
        "\xc3\x28",         // bad continuation byte
        "\xc0\xaf",         // overlong '/'
        "\xe0\x80\xaf",     // overlong three-byte form
        "\xed\xa0\x80",     // encoded surrogate
        "\xf4\x90\x80\x80", // beyond U+10FFFF
        "\xff",
    };
    for (const std::string& text : invalid)
    {
        try
        {
            (void)ke::Utf8ToWide(text);
            // Encoding the text makes the invalid bytes readable in the failure message.
            ADD_FAILURE() << "accepted " << ke::UrlEncode(text);
        }
        catch (const std::range_error& error)
        {
            EXPECT_STREQ(error.what(), "bad conversion");
        }
    }
}

TEST(StringUtils, WideToUtf8RejectsUnpairedSurrogates)
{
    // A high surrogate alone, a low one alone, a high one followed by a plain letter, and a pair
    // in the wrong order.
    const std::u16string invalid[] = {u"\xd800", u"a\xdc00", std::u16string{0xD800, u'a'}, std::u16string{0xDC00, 0xD800}};
    for (const std::u16string& text : invalid)
        EXPECT_THROW((void)ke::WideToUtf8(text), std::range_error);
}

TEST(StringUtils, TryParseDoubleNeedsTheWholeText)
{
    struct Case
    {
        std::string text;
        bool ok;
        double value;
    };
    // The value is set even when the result is false, to whatever was read before the parser
    // stopped: "1.5x" gives 1.5 and "abc" gives 0. Leading spaces are accepted and trailing ones
    // are not, while an empty text counts as a valid zero.
    const Case cases[] = {
        {"1.5", true, 1.5},   {"  -2.25", true, -2.25}, {"1e3", true, 1000.0}, {"", true, 0.0},
        {"1.5 ", false, 1.5}, {"1,5", false, 1.0},      {"abc", false, 0.0},   {"1.5x", false, 1.5},
    };
    for (const Case& c : cases)
    {
        // Starts at a number no case expects, so a call that leaves it untouched is noticed.
        double value = -99.0;
        EXPECT_EQ(ke::TryParseDouble(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_DOUBLE_EQ(value, c.value) << '"' << c.text << '"';
    }
    double value = 0.0;
    EXPECT_FALSE(ke::TryParseDouble("1e999", value));
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
    // The literal is split so that the 2 is not read as part of the octal escape. A parser that
    // stopped at the zero byte would wrongly accept the "1" before it.
    EXPECT_FALSE(ke::TryParseDouble(std::string("1\0" "2", 3), value));

    // Subnormal numbers are in range (the C library flags them all the same);
    // below the smallest one a number is out of range.
    EXPECT_TRUE(ke::TryParseDouble("5e-324", value));
    EXPECT_EQ(value, std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(ke::TryParseDouble("-2.5e-310", value));
    EXPECT_EQ(value, -2.5e-310);
    EXPECT_FALSE(ke::TryParseDouble("1e-400", value));
    EXPECT_EQ(value, 0.0);
}

TEST(StringUtils, TryParseInt64NeedsTheWholeTextInRange)
{
    struct Case
    {
        std::string text;
        bool ok;
        int64_t value;
    };
    // As with doubles, the value is written on failure too. A number beyond the range gives the
    // nearest limit, so 9223372036854775808 gives the largest int64.
    const Case cases[] = {
        {"42", true, 42},
        {" -7", true, -7},
        {"", true, 0},
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, std::numeric_limits<int64_t>::max()},
        {"12 ", false, 12},
        {"1.5", false, 1},
        {"0x10", false, 0}, // base 10 only
        // Around the short path for plain digits: the longest it takes, one
        // digit more, and what it must leave to the full reading.
        {"-123456789012345678", true, -123456789012345678},
        {"1234567890123456789", true, 1234567890123456789},
        {"-0", true, 0},
        {"+5", true, 5},
        {"-", false, 0},
        {"1-2", false, 1},
        {std::string("7\0", 2), false, 7},
    };
    for (const Case& c : cases)
    {
        int64_t value = -99;
        EXPECT_EQ(ke::TryParseInt64(c.text, value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

// Number reading must not follow a user locale that writes decimals with a comma.
TEST(StringUtils, TryParseDoubleIgnoresProcessLocale)
{
    // Copied into a string at once, because a later setlocale call may overwrite the text behind
    // the returned pointer.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* commaLocale = nullptr;
    // Locale names differ between systems, so several spellings are tried and the first one
    // installed is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"})
    {
        if (std::setlocale(LC_NUMERIC, name) != nullptr)
        {
            commaLocale = name;
            break;
        }
    }
    // Fails instead of passing quietly, since without such a locale nothing would be tested.
    if (commaLocale == nullptr)
        FAIL() << "no locale with a decimal comma is installed (package locales-all)";

    double value = 0.0;
    const bool ok = ke::TryParseDouble("1.5", value);
    double rejected = 0.0;
    // A reader that followed the locale would accept this text as 1.5, so the refusal shows that
    // the point is the only decimal sign.
    const bool commaOk = ke::TryParseDouble("1,5", rejected);
    // The locale belongs to the whole process, so it is restored before anything else runs.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_TRUE(ok) << commaLocale;
    EXPECT_DOUBLE_EQ(value, 1.5);
    EXPECT_FALSE(commaOk);
}

TEST(StringUtils, NumberReadingFromManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    // One counter for each thread, created before the threads start, so no two threads write the
    // same element and no lock is needed.
    std::vector<int> failures(8, 0);
    for (size_t t = 0; t < failures.size(); ++t)
    {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 1000; ++i)
            {
                double value = 0.0;
                int64_t number = 0;
                const std::string text = std::to_string(i);
                // The comparison can be exact, because a half added to a small integer has an
                // exact double form.
                if (!ke::TryParseDouble(text + ".5", value) || value != i + 0.5)
                    ++failures[t];
                if (!ke::TryParseInt64(text, number) || number != i)
                    ++failures[t];
            }
        });
    }
    // All threads must have ended before the counters are read.
    for (std::thread& thread : threads)
        thread.join();
    for (const int count : failures)
        EXPECT_EQ(count, 0);
}
} // namespace
