// Peer text for the log: what each kind of byte becomes.

#include "Core/System/PeerText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace std::string_literals;

// Each row must match byte for byte. Well-formed characters from U+00A0 up and printable ASCII
// pass, while each byte of a control or of an ill-formed sequence is written out by itself, so the
// cut sequence e2 82 gives two escapes. A backslash is doubled: otherwise the four typed
// characters \x1b would read the same as an escaped ESC byte.
TEST(PeerTextTest, EscapesEverythingThatCouldForgeOrDriveALine)
{
    const struct
    {
        const char* name;
        // A std::string, since the row with the NUL needs its length: read as a C string, it would
        // end after the "a".
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text stays", "scene-stream 42 /a/b.lua", "scene-stream 42 /a/b.lua"},
        {"empty", "", ""},
        {"CR LF forge a line", "name\r\n[error] forged", "name\\r\\n[error] forged"},
        {"ESC of a colour sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"NUL inside", "a\0b"s, "a\\0b"},
        {"tab", "a\tb", "a\\tb"},
        {"other C0 and DEL", "\x01\x07\x1f\x7f", "\\x01\\x07\\x1f\\x7f"},
        {"backslash cannot fake an escape", "\\x1b", "\\\\x1b"},
        {"valid UTF-8 stays", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"first printable above the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"C1 control CSI", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        {"lone 0xFF", "a\xff" "b", "a\\xffb"},
        {"lone continuation byte", "\x80", "\\x80"},
        {"cut sequence at the end", "a\xe2\x82", "a\\xe2\\x82"},
        {"cut sequence before ASCII", "\xe2\x82z", "\\xe2\\x82z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::EscapePeerText(c.in), c.out) << c.name;
}

// The line feed is the one control kept as a line end here. A following line gets a tab unless it
// already starts with a tab or a space, so "a\n\n[x" becomes "a\n\t\n\t[x", while a final line
// feed adds nothing after it.
TEST(PeerTextTest, LinesStayLinesThatCannotPassForRecords)
{
    const struct
    {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"one line", "plain", "plain"},
        {"traceback stays as it is", "stack traceback:\n\t[C]: in ?\n  x", "stack traceback:\n\t[C]: in ?\n  x"},
        {"a line that could be a record is indented", "a\n[error] forged", "a\n\t[error] forged"},
        {"empty line between", "a\n\n[x", "a\n\t\n\t[x"},
        {"line end at the end", "a\n", "a\n"},
        {"CR still escaped", "a\r\n[x", "a\\r\n\t[x"},
        {"controls still escaped", "\x1b[2J\\", "\\x1b[2J\\\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::EscapePeerLines(c.in), c.out) << c.name;
}

// A cut text keeps whole characters and says how much it left out.
TEST(PeerTextTest, CutsFallBeforeACharacterAndCountTheRest)
{
    const struct
    {
        const char* name;
        const char* in;
        // Counted in bytes of the input; the appended note comes on top. With limit 3, "ab" plus a
        // three-byte character is cut back to 2 bytes and reports 3 left out. Eight continuation
        // bytes offer no character start to fall back to, so that cut stays at 5.
        size_t limit;
        const char* out;
    } cases[] = {
        {"short enough", "abc", 3, "abc"},
        {"plain", "abcdef", 4, "abcd ... (2 more bytes)"},
        {"before a three-byte character", "ab\xE2\x82\xAC", 3, "ab ... (3 more bytes)"},
        {"after it", "ab\xE2\x82\xAC!", 5, "ab\xE2\x82\xAC ... (1 more bytes)"},
        {"continuation bytes only", "\x80\x80\x80\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80 ... (3 more bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::CutWithCount(c.in, c.limit), c.out) << c.name;
}
} // namespace
