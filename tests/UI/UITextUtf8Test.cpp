#include "UI/UITextUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::ui::NextCharPos;
using ke::ui::NextWordPos;
using ke::ui::PrevCharPos;
using ke::ui::PrevWordPos;
using ke::ui::Utf8Next;

// The code points up to the first 0, and where decoding stopped.
std::pair<std::vector<uint32_t>, uint64_t> DecodeAll(std::string_view text)
{
    std::vector<uint32_t> codes;
    uint64_t pos = 0;
    while (const uint32_t code = Utf8Next(text, pos))
        codes.push_back(code);
    return {codes, pos};
}

// The expected code points and stop offsets are Python's UTF-8 codec's
// (the decoded prefix and UnicodeDecodeError.start).
TEST(UITextUtf8Test, DecodesLikePythonsCodecAndStopsWhereItErrs)
{
    const struct
    {
        const char* name;
        std::string bytes;
        std::vector<uint32_t> codes;
        uint64_t stop;
    } cases[] = {
        {"one to four bytes", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {0x61, 0xe9, 0x20ac, 0x1f600}, 10},
        {"range edges", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         {0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0x10000, 0x10ffff}, 21},
        {"stray continuation", "a\x80" "b", {0x61}, 1},
        {"bad lead", "a\xff" "b", {0x61}, 1},
        {"cut sequence", "a\xe2\x82", {0x61}, 1},
        {"overlong two bytes", "a\xc0\xaf" "b", {0x61}, 1},
        {"overlong three bytes", "a\xe0\x80\xaf" "b", {0x61}, 1},
        {"overlong four bytes", "a\xf0\x8f\xbf\xbf", {0x61}, 1},
        {"surrogate", "a\xed\xa0\x80" "b", {0x61}, 1},
        {"above U+10FFFF", "a\xf4\x90\x80\x80", {0x61}, 1},
        {"bad continuation", "a\xc3(b", {0x61}, 1},
        {"CR LF is one line feed", "a\r\nb\rc", {0x61, 10, 0x62, 13, 0x63}, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto [codes, stop] = DecodeAll(c.bytes);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(stop, c.stop);
    }
    uint64_t past = 9;
    EXPECT_EQ(Utf8Next("abc", past), 0U);
    EXPECT_EQ(past, 9U);
}

// Every stop of a caret walk forwards and backwards; the boundaries of the
// well-formed characters are Python's (CR LF joined).
TEST(UITextUtf8Test, CaretStepsLandOnCharacterBoundaries)
{
    const struct
    {
        const char* name;
        std::string bytes;
        std::vector<uint64_t> stops;
    } cases[] = {
        {"mixed", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", {0, 1, 3, 6, 10, 11}},
        {"CR LF", "a\r\nb", {0, 1, 3, 4}},
        {"stray bytes one at a time", "\x80\x80\x80\x80\x80", {0, 1, 2, 3, 4, 5}},
        {"continuations after a character", "\xc3\xa9\x80\x80x", {0, 2, 3, 4, 5}},
        {"cut sequence", "a\xe2\x82", {0, 1, 2, 3}},
        {"surrogate bytes", "\xed\xa0\x80" "b", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> forward{0};
        for (uint64_t pos = 0; pos < c.bytes.size();)
            forward.push_back(pos = NextCharPos(c.bytes, pos));
        EXPECT_EQ(forward, c.stops);
        std::vector<uint64_t> backward{c.bytes.size()};
        for (uint64_t pos = c.bytes.size(); pos > 0;)
            backward.insert(backward.begin(), pos = PrevCharPos(c.bytes, pos));
        EXPECT_EQ(backward, c.stops);
    }
    EXPECT_EQ(NextCharPos("ab", 7), 2U);
    EXPECT_EQ(PrevCharPos("ab", 1), 0U);
    EXPECT_EQ(PrevCharPos("a\r\nb", 3), 1U);
}

TEST(UITextUtf8Test, WordMoves)
{
    const std::string text = "  foo.bar  \xc3\xa9t\xc3\xa9\tx";
    const struct
    {
        uint64_t from;
        uint64_t next;
        uint64_t prev;
    } cases[] = {
        {0, 5, 0},   // leading blanks skipped to the end of "foo"
        {2, 5, 0},   // inside nothing yet: "foo" ends at the dot
        {5, 9, 2},   // from the dot: the end of "bar"; back: the start of "foo"
        {9, 16, 6},  // "été" is one word of non-ASCII letters
        {16, 18, 11},
        {18, 18, 17},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(NextWordPos(text, c.from), c.next);
        EXPECT_EQ(PrevWordPos(text, c.from), c.prev);
    }
    EXPECT_TRUE(ke::ui::IsWordSeparator('~'));
    EXPECT_TRUE(ke::ui::IsWordSeparator('\t'));
    EXPECT_TRUE(ke::ui::IsWordSeparator('`'));
    EXPECT_FALSE(ke::ui::IsWordSeparator('a'));
    EXPECT_FALSE(ke::ui::IsWordSeparator(1));
    EXPECT_FALSE(ke::ui::IsWordSeparator(0xe9));
}
} // namespace
