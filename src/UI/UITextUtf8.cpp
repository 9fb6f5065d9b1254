/*
 * Reads UTF-8 in place and turns byte offsets into caret stops. Utf8Next folds CR LF and hands the
 * rest to Decode; an unmoved position is the failure signal the callers test. The character steps
 * build on that, and the word moves repeat them while classifying what they pass. No state is kept
 * between calls.
 */
#include "UI/UITextUtf8.h"

namespace ke::ui
{
namespace
{
constexpr bool IsContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The character's code point, or 0 with the position kept. The second byte
// decides overlong forms, surrogates and values above U+10FFFF.
uint32_t Decode(std::string_view text, uint64_t& pos)
{
    // Needs pos < text.size(), which Utf8Next checks. The cast keeps bytes from 0x80 up from
    // turning negative where char is signed.
    const auto byte = [&](uint64_t at) { return static_cast<uint8_t>(text[at]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80)
    {
        ++pos;
        return lead;
    }
    uint32_t length = 0;
    uint32_t code = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of values below
    // 0x80.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        code = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    else
        return 0;
    // Subtracting cannot wrap, since pos is inside the text.
    if (text.size() - pos < length)
        return 0;
    const uint8_t second = byte(pos + 1);
    if (second < low || second > high)
        return 0;
    // E2 82 AC starts with code 2, becomes 0x82, then 0x20AC.
    for (uint32_t i = 1; i < length; ++i)
    {
        const uint8_t next = byte(pos + i);
        if (!IsContinuation(next))
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    pos += length;
    return code;
}
} // namespace

uint32_t Utf8Next(std::string_view text, uint64_t& pos)
{
    if (pos >= text.size())
        return 0;
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
    {
        pos += 2;
        return '\n';
    }
    return Decode(text, pos);
}

uint64_t NextCharPos(std::string_view text, uint64_t pos)
{
    if (pos >= text.size())
        return text.size();
    // A NUL byte also decodes to 0 but advances, so only the position tells it from a malformed
    // byte.
    const uint64_t start = pos;
    Utf8Next(text, pos);
    // A malformed byte is stepped over alone.
    return pos == start ? start + 1 : pos;
}

uint64_t PrevCharPos(std::string_view text, uint64_t pos)
{
    if (pos > text.size())
        pos = text.size();
    if (pos <= 1)
        return 0;
    if (text[pos - 2] == '\r' && text[pos - 1] == '\n')
        return pos - 2;
    // The lead of a well-formed character ending at pos, else the one byte.
    for (uint64_t back = 1; back <= 4 && back <= pos; ++back)
    {
        uint64_t at = pos - back;
        if (back < 4 && IsContinuation(static_cast<uint8_t>(text[at])) && at > 0)
            continue;
        const uint64_t start = at;
        // The character must end exactly at pos: for 'A' then a stray 0x80 with pos 2, decoding
        // 'A' stops at 1, so the fallback returns 1.
        if (Utf8Next(text, at) != 0 && at == pos)
            return start;
        break;
    }
    return pos - 1;
}

bool IsWordSeparator(uint32_t c)
{
    return c == '\t' || c == '\n' || (c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
           (c >= 123 && c <= 126);
}

namespace
{
// The character at pos as the word moves see it (a malformed byte is a
// word character).
bool SeparatorAt(std::string_view text, uint64_t pos)
{
    uint64_t at = pos;
    const uint32_t c = Utf8Next(text, at);
    return at != pos && IsWordSeparator(c);
}
} // namespace

uint64_t NextWordPos(std::string_view text, uint64_t pos)
{
    if (pos >= text.size())
        return text.size();
    bool inWord = false;
    // In "ab  cd", offset 0 gives 2, and offset 2 skips both spaces and gives 6.
    while (pos < text.size())
    {
        const bool separator = SeparatorAt(text, pos);
        if (inWord && separator)
            return pos;
        inWord = !separator;
        pos = NextCharPos(text, pos);
    }
    return text.size();
}

uint64_t PrevWordPos(std::string_view text, uint64_t pos)
{
    if (pos == 0)
        return 0;
    // Stepping back first lets a caret already at a word's start reach the previous word: in "ab
    // cd", 5 gives 3 and 3 gives 0.
    pos = PrevCharPos(text, pos);
    while (pos > 0)
    {
        const uint64_t before = PrevCharPos(text, pos);
        if (SeparatorAt(text, before) && !SeparatorAt(text, pos))
            return pos;
        pos = before;
    }
    return 0;
}
} // namespace ke::ui
