// The small text readers on outside bytes: numbers of stored trees and
// settings, percent-decoded URLs, Base64 of signed tokens, UTF-8 for paths,
// object names and '/'-separated file names. Each is checked against a plain
// reading of its rule or against its writer: integers against a digit walk,
// doubles against std::from_chars, the decoders against reference decoders
// and their encoders, and the name and file-name helpers against the
// identities that their rules imply.

#include "Core/Misc/StringUtils.h"
#include "FuzzCheck.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace
{
// The six characters that isspace accepts in the "C" locale, spelled out so that neither the
// process locale nor a negative char value can change the answer.
bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base-10 signed 64-bit reading of the whole text, leading white space and a
// sign allowed; the empty text is 0.
std::optional<int64_t> ReferenceInt64(std::string_view text)
{
    // Only the truly empty text reads as 0. White space alone, or a sign with nothing after it,
    // gets past this test and is refused below, once the text runs out before a digit.
    if (text.empty())
        return 0;
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    __int128 value = 0;
    for (; i < text.size(); ++i)
    {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Keeps the 128-bit value from overflowing on long digit runs: it is at most 2^64 before a
        // step, so ten times that plus 9 still fits. Stopping early loses nothing, as a larger
        // value is out of range whatever follows.
        if (value > (__int128{1} << 64))
            return std::nullopt;
    }
    // The sign is applied before the range test because the range is lopsided:
    // "-9223372036854775808" is accepted, while the same digits without the sign are refused.
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max())
        return std::nullopt;
    return static_cast<int64_t>(value);
}

// Takes either letter case; -1 marks a character that is no hex digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A '%' without two hex digits after it is dropped alone, and the characters after it are read as
// usual: "%4" gives "4", "%zz" gives "zz" and "%%41" gives "A". A '+' stays a '+'.
std::string ReferenceUrlDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
            out += text[i];
        else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0)
        {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // Steps over both digits, so decoded output is never read again: "%2541" gives "%41",
            // not "A".
            i += 2;
        }
    }
    return out;
}

// A character's position is its 6-bit value; the decoder searches the string and the encoder
// indexes it.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reading ends at the first character outside the alphabet. Padding '=' is one of these, so
// anything after it is ignored.
std::vector<uint8_t> ReferenceBase64Decode(std::string_view text)
{
    std::vector<int> values;
    for (const char c : text)
    {
        const size_t at = kAlphabet.find(c);
        if (c == '\0' || at == std::string_view::npos)
            break;
        values.push_back(static_cast<int>(at));
    }
    std::vector<uint8_t> bytes;
    const size_t whole = values.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4)
    {
        const uint32_t bits = values[i] << 18 | values[i + 1] << 12 | values[i + 2] << 6 | values[i + 3];
        bytes.push_back(static_cast<uint8_t>(bits >> 16));
        bytes.push_back(static_cast<uint8_t>(bits >> 8));
        bytes.push_back(static_cast<uint8_t>(bits));
    }
    // Two leftover characters hold one byte and three hold two; a single one has only 6 bits and
    // yields nothing. "QQ" is 16, 16, so the byte is 16 << 2 | 16 >> 4 = 65, 'A'.
    const size_t left = values.size() - whole;
    if (left >= 2)
        bytes.push_back(static_cast<uint8_t>(values[whole] << 2 | values[whole + 1] >> 4));
    if (left == 3)
        bytes.push_back(static_cast<uint8_t>((values[whole + 1] & 15) << 4 | values[whole + 2] >> 2));
    return bytes;
}

std::string Base64Encode(std::string_view bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            bits |= static_cast<uint8_t>(bytes[i + 2]);
        // A group of n bytes fills n + 1 characters, and '=' pads it to four: the single byte "A"
        // becomes "QQ==".
        const size_t characters = std::min<size_t>(bytes.size() - i, 3) + 1;
        for (size_t k = 0; k < 4; ++k)
            text += k < characters ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// True if the conversion refused its input with exactly this error. An exception of another type
// is not caught here and ends the run.
template <typename Convert>
bool ThrowsBadConversion(Convert&& convert)
{
    try
    {
        convert();
        return false;
    }
    catch (const std::range_error& error)
    {
        KE_FUZZ_CHECK(std::strcmp(error.what(), "bad conversion") == 0);
        return true;
    }
}

void CheckNumbers(std::string_view text)
{
    int64_t integer = 0;
    const std::optional<int64_t> expected = ReferenceInt64(text);
    // Acceptance must agree in both directions; the value is compared only where there is one.
    KE_FUZZ_CHECK(ke::TryParseInt64(text, integer) == expected.has_value());
    if (expected)
        KE_FUZZ_CHECK(integer == *expected);

    double number = 0.0;
    const bool read = ke::TryParseDouble(text, number);
    if (!text.empty() && IsCSpace(text.back()))
        KE_FUZZ_CHECK(!read);
    if (text.find('\0') != std::string_view::npos)
        KE_FUZZ_CHECK(!read);
    // Where the standard reader takes the whole text as a value in range,
    // the locale-independent one gives the same.
    double standard = 0.0;
    // This comparison goes one way only: from_chars takes no leading white space or '+', so a text
    // it refuses says nothing about TryParseDouble.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), standard);
    if (error == std::errc{} && end == text.data() + text.size())
    {
        KE_FUZZ_CHECK(read);
        // Comparing bits tells -0.0 from 0.0. NaN is only matched as NaN, since its payload bits
        // may differ.
        KE_FUZZ_CHECK(std::isnan(standard) ? std::isnan(number)
                                           : std::bit_cast<uint64_t>(number) == std::bit_cast<uint64_t>(standard));
    }
    // A value read writes as text that reads back to the same bits.
    if (read && std::isfinite(number))
    {
        double again = 0.0;
        // The "{}" format writes the shortest decimal that identifies the double, so no precision
        // is lost on the way out.
        KE_FUZZ_CHECK(ke::TryParseDouble(fmt::format("{}", number), again));
        KE_FUZZ_CHECK(std::bit_cast<uint64_t>(again) == std::bit_cast<uint64_t>(number));
    }
}

void CheckCodecs(std::string_view text)
{
    const std::string decoded = ke::UrlDecode(text);
    KE_FUZZ_CHECK(decoded == ReferenceUrlDecode(text));
    KE_FUZZ_CHECK(ke::UrlDecode(ke::UrlEncode(text)) == text);

    const std::vector<uint8_t> bytes = ke::Base64Decode(text);
    KE_FUZZ_CHECK(bytes == ReferenceBase64Decode(text));
    // Here the decoder gets well-formed, padded Base64 of arbitrary bytes, whereas above it got
    // the raw input.
    const std::vector<uint8_t> back = ke::Base64Decode(Base64Encode(text));
    KE_FUZZ_CHECK(std::string_view(reinterpret_cast<const char*>(back.data()), back.size()) == text);

    std::u16string wide;
    // Refusing is allowed, but whatever is accepted must survive the way back, so replacing a
    // malformed sequence with a substitute character would fail.
    if (!ThrowsBadConversion([&] { wide = ke::Utf8ToWide(text); }))
        KE_FUZZ_CHECK(ke::WideToUtf8(wide) == text);

    // The same bytes as 16-bit units.
    std::u16string units(text.size() / 2, u'\0');
    // An odd last byte is left out: 5 bytes make 2 units. The units may hold unpaired surrogates.
    std::memcpy(units.data(), text.data(), units.size() * 2);
    std::string narrow;
    if (!ThrowsBadConversion([&] { narrow = ke::WideToUtf8(units); }))
        KE_FUZZ_CHECK(ke::Utf8ToWide(narrow) == units);
}

void CheckNamesAndFileNames(std::string_view text)
{
    const std::string repaired = ke::MakeNameValid(text);
    KE_FUZZ_CHECK(ke::IsNameValid(repaired));
    if (ke::IsNameValid(text))
        KE_FUZZ_CHECK(repaired == text);

    if (!text.empty())
    {
        // One byte for an even size, two for an odd one (substr clamps a one-byte text). Taken
        // from the front, the delimiter is sure to occur: "abcab" is split by "ab", and its empty
        // first and last parts must be kept for the join to match.
        const std::string_view delimiter = text.substr(0, 1 + text.size() % 2);
        const std::vector<std::string> parts = ke::SplitString(text, delimiter);
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i)
            joined += (i == 0 ? "" : std::string(delimiter)) + parts[i];
        KE_FUZZ_CHECK(joined == text);
        const std::vector<std::string> once = ke::SplitString(text, delimiter, true);
        // With the last argument true, the text is cut at the first delimiter at most.
        KE_FUZZ_CHECK(once.size() <= 2);
        KE_FUZZ_CHECK(once.front() == parts.front());
    }

    // Nothing is put between the two, so the separator must remain in one of them.
    KE_FUZZ_CHECK(ke::GetFileDirectory(text) + ke::GetFileName(text) == text);
    const std::string extension = ke::GetFileExtension(text);
    const std::string withoutExtension = ke::RemoveFileExtension(text);
    // An unchanged text must have no extension; otherwise exactly one dot was removed along with
    // it, which also allows an empty extension after a final dot.
    KE_FUZZ_CHECK(withoutExtension == text ? extension.empty() : withoutExtension + "." + extension == text);
    KE_FUZZ_CHECK(ke::GetFileExtensionLower(text).size() == extension.size());
    const std::string name = ke::GetFileName(text);
    const std::string base = ke::GetFileBaseName(text);
    KE_FUZZ_CHECK(name.starts_with(base));
    KE_FUZZ_CHECK(ke::IsPathUnder(text, text));
    KE_FUZZ_CHECK(ke::IsPathUnder(ke::JoinPathString(text, name), text));
}

void CheckThousands(std::string_view text)
{
    if (text.size() < 5)
        return;
    float value;
    // Any bit pattern may come up, including NaN and the infinities.
    std::memcpy(&value, text.data(), sizeof value);
    // Gives 0 to 11 decimals. The inner cast keeps bytes from 0x80 up positive: 0xFF is 255 % 12 =
    // 3, where a signed -1 would end up as 255.
    const auto decimals = static_cast<uint8_t>(static_cast<uint8_t>(text[4]) % 12);
    const std::string grouped = ke::FormatThousands(value, decimals);
    std::string plain;
    for (const char c : grouped)
        if (c != ',')
            plain += c;
    KE_FUZZ_CHECK(plain == fmt::format("{:.{}f}", value, decimals));
    // Commas stand only between groups of three digits of the integer part.
    const size_t point = std::min(grouped.find('.'), grouped.size());
    size_t digitsSinceComma = 0;
    bool sawComma = false;
    for (size_t i = 0; i < point; ++i)
    {
        if (grouped[i] == ',')
        {
            // A comma needs a digit right before it, so "-,123" fails.
            KE_FUZZ_CHECK(i > 0 && grouped[i - 1] >= '0' && grouped[i - 1] <= '9');
            // The group before the first comma may be shorter than three and is not measured,
            // which also keeps a leading '-' in the count harmless.
            KE_FUZZ_CHECK(!sawComma || digitsSinceComma == 3);
            sawComma = true;
            digitsSinceComma = 0;
        }
        else
            ++digitsSinceComma;
    }
    // The last group ends at the point or the end of the text, not at a comma, so it is tested
    // here: "-12,345.60" passes with 3, "1,23" fails with 2.
    KE_FUZZ_CHECK(!sawComma || digitsSinceComma == 3);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The view borrows the input, which has no terminating NUL, so the readers must go by its
    // size.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckNumbers(text);
    CheckCodecs(text);
    CheckNamesAndFileNames(text);
    CheckThousands(text);
    return 0;
}
