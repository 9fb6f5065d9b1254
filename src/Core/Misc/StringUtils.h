#pragma once

// Small text helpers used throughout the program. Text is UTF-8 held in byte
// strings; apart from the UTF-8/UTF-16 conversions every function classifies
// and compares bytes by ASCII rules and never decodes code points. The file
// name helpers work on '/'-separated text, where a backslash is an ordinary
// character (turn it into '/' with ToForwardSlashes first).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
// The hash of maps keyed by std::string that are looked up with any text (a
// std::string_view, a literal) without building a string of it first; give
// the map std::equal_to<> with it.
struct TextHash
{
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Formats `format` ({} placeholders) with one C string; a null string is
// formatted as "(null)".
std::string FormatCString(std::string_view format, const char* value);

// Fixed-point text of `value` with `decimals` digits after the point and ','
// between groups of three integer digits: 1234567.5 with 1 gives "1,234,567.5".
std::string FormatThousands(float value, uint8_t decimals);

// Splits at every occurrence of `delimiter` (or only at the first one when
// `splitOnce` is set). Empty elements are kept, so the result always has at
// least one element. An empty delimiter never matches.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter, bool splitOnce = false);

// Object names: not empty, only ASCII letters, digits and single inner spaces.
bool IsNameValid(std::string_view name);
// Turns '_' into spaces, drops every other foreign byte, trims and collapses
// spaces; an empty outcome becomes "New". The result always passes IsNameValid.
std::string MakeNameValid(std::string_view name);

void ToForwardSlashes(std::string& text);

std::string GetFileName(std::string_view path);
// The file name without its extension: "a/b/c.tar.gz" gives "c.tar".
std::string GetFileBaseName(std::string_view path);
// The extension without its dot, empty when the file name has no dot.
std::string GetFileExtension(std::string_view path);
std::string GetFileExtensionLower(std::string_view path);
std::string RemoveFileExtension(std::string_view path);
// Everything up to and including the last '/'; empty when there is none.
std::string GetFileDirectory(std::string_view path);
// Joins with exactly one '/' between non-empty parts; a leading '/' of
// `second` is kept.
std::string JoinPathString(std::string_view first, std::string_view second);
// True when `path` is `base` or lies below it (byte-wise, case-sensitive);
// trailing '/' of the base are ignored and an empty base contains everything.
bool IsPathUnder(std::string_view path, std::string_view base);

// Percent-encodes every byte except ASCII letters, digits and "()[].,:_-+=/?#",
// with lower-case hexadecimal digits.
std::string UrlEncode(std::string_view text);
// Decodes %XX sequences (either case); a '%' not followed by two hexadecimal
// digits is dropped. '+' stays '+'.
std::string UrlDecode(std::string_view text);
// The value of a hexadecimal digit of either case; none for any other byte.
std::optional<int> HexDigitValue(char c);

// The standard Base64 alphabet of RFC 4648: character i has the value i.
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes standard (RFC 4648) Base64 over kBase64Alphabet; the first '=' or
// foreign byte ends the input, and a trailing partial group yields the bytes
// it completes.
std::vector<uint8_t> Base64Decode(std::string_view text);

// UTF-16 <-> UTF-8. Characters beyond U+FFFF travel as surrogate pairs. Invalid
// input (malformed UTF-8, unpaired surrogates) throws
// std::range_error("bad conversion").
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// Read a number with '.' as the decimal separator whatever the process locale
// is. Leading white space is skipped; anything left over (also trailing white
// space) or a value out of range gives false. The empty text gives true and 0.
// `out` is written in every case; out of range, it is infinite for a number
// too large and zero for one too small. Subnormal numbers are in range.
bool TryParseDouble(std::string_view text, double& out);
bool TryParseInt64(std::string_view text, int64_t& out);
} // namespace ke
