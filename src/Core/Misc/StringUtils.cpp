/*
 * Text helpers without shared mutable state: number formatting and parsing, splitting, name
 * checks, path handling, URL and Base64 coding, and conversion between UTF-8 and UTF-16. Character
 * tests are plain ASCII ranges and number reading uses a fixed "C" locale, so the process locale
 * does not change what is accepted. The path functions work on the text alone and know only '/' as
 * separator, so a path with backslashes goes through ToForwardSlashes first. Malformed input is
 * handled in three ways: the UTF conversions throw, the parsers return false, and the URL and
 * Base64 decoders keep what they can read.
 */
#include "Core/Misc/StringUtils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace ke
{
namespace
{
// Range tests instead of isalpha, which depends on the locale and is undefined for negative char
// values. Bytes of UTF-8 sequences, 0x80 and up, are therefore never letters.
bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsAsciiAlnum(char c)
{
    return IsAsciiLetter(c) || IsAsciiDigit(c);
}

// Value of a character of the standard Base64 alphabet; none for any other.
std::optional<int> Base64Value(char c)
{
    const size_t at = kBase64Alphabet.find(c);
    if (at == std::string_view::npos)
        return std::nullopt;
    return static_cast<int>(at);
}

[[noreturn]] void ThrowBadConversion()
{
    throw std::range_error("bad conversion");
}

// The "C" locale for number reading, created once on first use and kept for the
// life of the process (the static's initialisation is thread-safe).
locale_t ClassicLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

constexpr size_t kNoPosition = std::string_view::npos;

// Index of the last '.' that belongs to the file name (after the last '/'), or npos.
size_t ExtensionDot(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == kNoPosition)
        return kNoPosition;
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
    const size_t slash = path.rfind('/');
    if (slash != kNoPosition && dot < slash)
        return kNoPosition;
    return dot;
}
} // namespace

std::string FormatCString(std::string_view format, const char* value)
{
    // The format is known only at run time, so a malformed one throws fmt::format_error here. A
    // null pointer is replaced because fmt refuses to format one as a string.
    return fmt::format(fmt::runtime(format), value != nullptr ? value : "(null)");
}

std::string FormatThousands(float value, uint8_t decimals)
{
    std::string text = fmt::format("{:.{}f}", value, decimals);
    // With 0 decimals, or for "inf", there is no point and find gives npos; the end of the text
    // then takes its place.
    const size_t point = std::min(text.find('.'), text.size());
    // Insert from the right so that the positions still to visit do not move.
    for (size_t i = point; i > 3;)
    {
        // For "1234567.5" the point is at 7: commas go in at 4 and then at 1, giving
        // "1,234,567.5". The loop condition i > 3 keeps i at 1 or more, so text[i - 1] exists.
        i -= 3;
        // A comma must not follow the sign: "-123456" becomes "-123,456", not "-,123,456".
        if (text[i - 1] == '-')
            break;
        text.insert(i, 1, ',');
    }
    return text;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter, bool splitOnce)
{
    std::vector<std::string> parts;
    size_t position = 0;
    // An empty delimiter would match at every position without advancing and loop forever, so the
    // text is returned whole instead.
    if (!delimiter.empty())
    {
        size_t match;
        while ((match = text.find(delimiter, position)) != kNoPosition)
        {
            parts.emplace_back(text.substr(position, match - position));
            position = match + delimiter.size();
            if (splitOnce)
                break;
        }
    }
    // The rest is added even when empty, so there is at least one part: "a," gives "a" and "", and
    // "a,,b" split once gives "a" and ",b".
    parts.emplace_back(text.substr(position));
    return parts;
}

bool IsNameValid(std::string_view name)
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ')
        return false;
    char previous = '\0';
    for (const char c : name)
    {
        if (c == ' ')
        {
            // Two spaces in a row are refused; together with the check of both ends, only single
            // inner spaces remain.
            if (previous == ' ')
                return false;
        }
        else if (!IsAsciiAlnum(c))
        {
            return false;
        }
        previous = c;
    }
    return true;
}

std::string MakeNameValid(std::string_view name)
{
    // Keeping only allowed bytes and collapsing spaces in one pass; a space is
    // written only once a following kept character shows it is an inner one.
    std::string result;
    result.reserve(name.size());
    bool pendingSpace = false;
    for (const char c : name)
    {
        if (c == ' ' || c == '_')
        {
            // Leading separators are forgotten because the result is still empty, and trailing
            // ones are never written. "_my__unit!1 " becomes "my unit1", and the result, "New"
            // included, passes IsNameValid.
            pendingSpace = !result.empty();
        }
        else if (IsAsciiAlnum(c))
        {
            if (pendingSpace)
                result.push_back(' ');
            pendingSpace = false;
            result.push_back(c);
        }
    }
    if (result.empty())
        return "New";
    return result;
}

void ToForwardSlashes(std::string& text)
{
    for (char& c : text)
    {
        if (c == '\\')
            c = '/';
    }
}

std::string GetFileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return std::string(slash == kNoPosition ? path : path.substr(slash + 1));
}

std::string GetFileBaseName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == kNoPosition ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // A dot inside a directory name lies before start and is ignored. Only the last extension
    // goes: "a/x.tar.gz" gives "x.tar", while "a/.cfg" gives an empty name.
    const size_t end = (dot != kNoPosition && dot >= start) ? dot : path.size();
    return std::string(path.substr(start, end - start));
}

std::string GetFileExtension(std::string_view path)
{
    const size_t dot = ExtensionDot(path);
    // "name" and "name." both give an empty extension.
    return dot == kNoPosition ? std::string() : std::string(path.substr(dot + 1));
}

std::string GetFileExtensionLower(std::string_view path)
{
    std::string extension = GetFileExtension(path);
    for (char& c : extension)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string RemoveFileExtension(std::string_view path)
{
    const size_t dot = ExtensionDot(path);
    return std::string(dot == kNoPosition ? path : path.substr(0, dot));
}

std::string GetFileDirectory(std::string_view path)
{
    const size_t slash = path.rfind('/');
    // The slash is kept, so the directory followed by GetFileName of the same path is the path
    // again.
    return slash == kNoPosition ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string JoinPathString(std::string_view first, std::string_view second)
{
    if (first.empty())
        return std::string(second);
    if (second.empty())
        return std::string(first);
    std::string result;
    result.reserve(first.size() + 1 + second.size());
    result.append(first);
    // "a" and "a/" joined with "b" both give "a/b".
    if (first.back() != '/')
        result.push_back('/');
    result.append(second);
    return result;
}

bool IsPathUnder(std::string_view path, std::string_view base)
{
    // "maps/" and "maps" mean the same base. A base of slashes only becomes empty and then
    // contains every path.
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    if (base.empty())
        return true;
    if (path.size() < base.size() || path.compare(0, base.size(), base) != 0)
        return false;
    // A shared prefix is not enough: "data/maps2" starts with "data/maps", but the next character
    // is '2', not a slash.
    return path.size() == base.size() || path[base.size()] == '/';
}

std::string UrlEncode(std::string_view text)
{
    static constexpr std::string_view kUnreserved = "()[].,:_-+=/?#";
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size() * 2);
    for (const char c : text)
    {
        // Delimiters such as '/', '?' and '#' pass unchanged, so this suits a whole address. '%'
        // is not in the set and becomes "%25", which lets UrlDecode restore the text.
        if (IsAsciiAlnum(c) || kUnreserved.find(c) != kNoPosition)
        {
            result.push_back(c);
            continue;
        }
        // Where char is signed, a byte such as 0xE9 would be negative and give a negative table
        // index; as unsigned it gives "%e9".
        const auto byte = static_cast<unsigned char>(c);
        result.push_back('%');
        result.push_back(kHexDigits[byte >> 4]);
        result.push_back(kHexDigits[byte & 0x0F]);
    }
    return result;
}

std::optional<int> HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

std::string UrlDecode(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            result.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text. "%41" gives 'A', whereas a final "%4" loses its
        // '%' and keeps the '4'. A '+' stays a '+'.
        if (i + 2 < text.size())
        {
            const std::optional<int> high = HexDigitValue(text[i + 1]);
            const std::optional<int> low = HexDigitValue(text[i + 2]);
            if (high && low)
            {
                result.push_back(static_cast<char>((*high << 4) | *low));
                i += 2;
            }
        }
        // Any other '%' is dropped and the bytes after it are read normally.
    }
    return result;
}

std::vector<uint8_t> Base64Decode(std::string_view text)
{
    std::vector<uint8_t> bytes;
    // Three bytes per full group plus at most two from the tail: 7 characters give up to 5 bytes.
    bytes.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int collected = 0;
    for (const char c : text)
    {
        const std::optional<int> value = Base64Value(c);
        if (!value)
            break; // '=' or a foreign byte ends the input
        // Six bits per character, first one highest: "TWFu" is 19, 22, 5, 46, which makes
        // 0x4D616E, the bytes of "Man".
        bits = (bits << 6) | static_cast<uint32_t>(*value);
        if (++collected == 4)
        {
            bytes.push_back(static_cast<uint8_t>(bits >> 16));
            bytes.push_back(static_cast<uint8_t>(bits >> 8));
            bytes.push_back(static_cast<uint8_t>(bits));
            bits = 0;
            collected = 0;
        }
    }
    // Two characters carry 12 bits (one byte), three carry 18 bits (two bytes).
    if (collected == 2)
    {
        // "TQ" collects 19 and 16, so bits is 1232 and 1232 >> 4 is 77, 'M'. The low four bits are
        // padding. A single leftover character has too few bits for a byte and gives nothing.
        bytes.push_back(static_cast<uint8_t>(bits >> 4));
    }
    else if (collected == 3)
    {
        bytes.push_back(static_cast<uint8_t>(bits >> 10));
        bytes.push_back(static_cast<uint8_t>(bits >> 2));
    }
    return bytes;
}

std::string WideToUtf8(std::u16string_view text)
{
    std::string result;
    result.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t code = text[i];
        if (code >= 0xDC00 && code <= 0xDFFF)
            ThrowBadConversion(); // a low surrogate without its high half
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                ThrowBadConversion();
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra increment then skips the low half, which would otherwise throw as
            // unpaired.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }

        if (code < 0x80)
        {
            result.push_back(static_cast<char>(code));
        }
        else if (code < 0x800)
        {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else if (code < 0x10000)
        {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
        else
        {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

std::u16string Utf8ToWide(std::string_view text)
{
    std::u16string result;
    // Enough for any input, since no UTF-8 sequence yields more UTF-16 units than it has bytes.
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            result.push_back(lead);
            ++i;
            continue;
        }

        // Length and initial bits from the lead byte, and the allowed range of
        // the second byte: these ranges exclude overlong forms, encoded
        // surrogates and values beyond U+10FFFF.
        size_t length;
        uint32_t code;
        unsigned char secondMin = 0x80;
        unsigned char secondMax = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            code = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            code = lead & 0x0Fu;
            if (lead == 0xE0)
                secondMin = 0xA0;
            else if (lead == 0xED)
                secondMax = 0x9F;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            code = lead & 0x07u;
            if (lead == 0xF0)
                secondMin = 0x90;
            else if (lead == 0xF4)
                secondMax = 0x8F;
        }
        else
        {
            ThrowBadConversion(); // a continuation byte or a byte never used in UTF-8
        }

        // Checked before the loop reads text[i + k]; i is below the size here, so the subtraction
        // cannot wrap.
        if (text.size() - i < length)
            ThrowBadConversion();
        for (size_t k = 1; k < length; ++k)
        {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            const unsigned char minimum = k == 1 ? secondMin : 0x80;
            const unsigned char maximum = k == 1 ? secondMax : 0xBF;
            if (byte < minimum || byte > maximum)
                ThrowBadConversion();
            // E2 82 AC starts with code 2, becomes 0x82 and ends as 0x20AC.
            code = (code << 6) | (byte & 0x3Fu);
        }
        i += length;

        if (code < 0x10000)
        {
            result.push_back(static_cast<char16_t>(code));
        }
        else
        {
            // The reverse of the pairing in WideToUtf8: 0x1F600 leaves 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            code -= 0x10000;
            result.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            result.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        }
    }
    return result;
}

bool TryParseDouble(std::string_view text, double& out)
{
    const std::string terminated(text); // the C conversion needs a terminated string
    char* end = nullptr;
    // The C library sets errno on failure but does not clear it on success, so an old ERANGE would
    // be taken for this call's.
    errno = 0;
    out = strtod_l(terminated.c_str(), &end, ClassicLocale());
    // The C library reports ERANGE also for a subnormal result, which is a
    // value in range (only less precise); out of range are the results that
    // became infinite or zero.
    const bool inRange = errno != ERANGE || (out != 0.0 && std::isfinite(out));
    // The whole text must be consumed: "1.5x" fails, as does text with an embedded zero byte,
    // where the conversion stops early. out has been overwritten even when the result is false.
    return inRange && end == terminated.c_str() + terminated.size();
}

bool TryParseInt64(std::string_view text, int64_t& out)
{
    // Up to 18 digits, with an optional '-', cannot overflow and read the
    // same without the copy and the C conversion: the common case of stored
    // trees.
    const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and falls through to the C conversion, which consumes nothing, so
    // the call returns false. A leading '+' or space also takes that path.
    const size_t digits = text.size() - sign;
    if (digits > 0 && digits <= 18 &&
        std::all_of(text.begin() + sign, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        int64_t value = 0;
        for (size_t i = sign; i < text.size(); ++i)
            value = value * 10 + (text[i] - '0');
        out = sign ? -value : value;
        return true;
    }
    // Nineteen digits may or may not fit: 9223372036854775807 is accepted, and one more sets
    // ERANGE and returns false with out at the limit.
    const std::string terminated(text);
    char* end = nullptr;
    errno = 0;
    static_assert(sizeof(long long) == sizeof(int64_t));
    out = strtoll_l(terminated.c_str(), &end, 10, ClassicLocale());
    return errno != ERANGE && end == terminated.c_str() + terminated.size();
}
} // namespace ke
