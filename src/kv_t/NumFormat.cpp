#include "kv_t/NumFormat.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KvTmpBuffer kvTmpBuffer;

namespace
{
size_t Length(const char* text)
{
    return text ? std::strlen(text) : 0;
}

// Joins up to eight parts (null ones count as empty) into one region.
char* Concat(std::initializer_list<const char*> parts)
{
    size_t total = 0;
    for (const char* part : parts)
        total += Length(part);
    char* out = kvTmpAlloc(int32_t(std::min<size_t>(total + 1, size_t(kvTmpBufferSize) + 1)));
    if (!out)
        return nullptr;
    char* cursor = out;
    for (const char* part : parts)
    {
        const size_t length = Length(part);
        std::memcpy(cursor, part ? part : "", length);
        cursor += length;
    }
    *cursor = 0;
    return out;
}

// Right- or left-aligns text in a field of width fill characters; the sign of
// a negative value stays in front of '0' fill.
char* Pad(char* text, bool negative, int32_t width, int32_t fill)
{
    if (width <= 0 || fill == 0 || !text)
        return text;
    const int32_t length = int32_t(std::strlen(text));
    if (length >= width)
        return text;
    // In 64 bits: a width near INT32_MAX must not wrap to a small region.
    const int64_t bytes = std::max<int64_t>(16, int64_t(width) + 2);
    char* out = bytes <= kvTmpBufferSize ? kvTmpAlloc(int32_t(bytes)) : nullptr;
    if (!out)
        return text;
    const char fillChar = char(std::abs(fill));
    std::memset(out, fillChar, size_t(width));
    out[width] = 0;
    if (fill < 0)
    {
        std::memcpy(out, text, size_t(length));
    }
    else if (negative && fillChar == '0')
    {
        out[0] = '-';
        std::memcpy(out + (width - length) + 1, text + 1, size_t(length - 1));
    }
    else
    {
        std::memcpy(out + (width - length), text, size_t(length));
    }
    return out;
}

// Decimal text of a value given as sign and magnitude; grouped in threes from
// the right when separator is not 0. The leading group carries the sign.
char* FormatInteger(bool negative, uint64_t magnitude, int32_t width, int32_t fill, char separator,
                    int32_t plainBytes, int32_t groupedBytes)
{
    char* out = kvTmpAlloc(separator ? groupedBytes : plainBytes);
    if (!out)
        return nullptr;
    const char* sign = negative ? "-" : "";
    if (!separator || magnitude < 1000)
    {
        std::snprintf(out, size_t(separator ? groupedBytes : plainBytes), "%s%" PRIu64, sign, magnitude);
        return Pad(out, negative, width, fill);
    }
    uint32_t groups[7];
    int groupCount = 0;
    for (uint64_t rest = magnitude; rest > 0; rest /= 1000)
        groups[groupCount++] = uint32_t(rest % 1000);
    int written = std::snprintf(out, size_t(groupedBytes), "%s%u", sign, groups[groupCount - 1]);
    for (int i = groupCount - 2; i >= 0; --i)
        written += std::snprintf(out + written, size_t(groupedBytes - written), "%c%03u", separator, groups[i]);
    return Pad(out, negative, width, fill);
}

// "%.*e" or "%.*f" in a region of the given size. A text that would not fit
// (the fixed form of a huge value, cut short, would read as a smaller number)
// is written in exponent form with as many digits as fit instead.
char* FormatReal(int32_t bytes, double value, uint32_t precision, bool exponentForm)
{
    char* out = kvTmpAlloc(bytes);
    const int digits = int(std::min<uint32_t>(precision, INT32_MAX));
    if (std::snprintf(out, size_t(bytes), exponentForm ? "%.*e" : "%.*f", digits, value) >= bytes)
    {
        // Beside the digits: a sign, the leading digit, the point, "e-308".
        constexpr int kOtherChars = 8;
        std::snprintf(out, size_t(bytes), "%.*e", std::min(digits, bytes - 1 - kOtherChars), value);
    }
    return out;
}

uint64_t Magnitude(int64_t value)
{
    return value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
}

// Nibble k of the little-endian value held in bytes (0 beyond it).
unsigned Nibble(const unsigned char* bytes, int32_t byteCount, int32_t k)
{
    if (k / 2 >= byteCount)
        return 0;
    const unsigned byte = bytes[k / 2];
    return (k % 2) ? byte >> 4 : byte & 0xf;
}
} // namespace

char* kvTmpAlloc(int32_t n)
{
    if (n < 0 || n > kvTmpBufferSize)
        return nullptr;
    uint32_t position = kvTmpBuffer.position.load(std::memory_order_relaxed);
    uint32_t start;
    do
    {
        start = position + uint32_t(n) <= uint32_t(kvTmpBufferSize) ? position : 0;
    } while (!kvTmpBuffer.position.compare_exchange_weak(position, start + uint32_t(n), std::memory_order_relaxed));
    return kvTmpBuffer.text + start;
}

char* kvTmpFillStr(char c, int32_t count)
{
    count = std::clamp(count, 0, kvTmpBufferSize - 1);
    char* out = kvTmpAlloc(count + 1);
    std::memset(out, c, size_t(count));
    out[count] = 0;
    return out;
}

char* kvTmpStrCopy(const char* text)
{
    return Concat({text});
}

char* kvStrWithBackspaces(const char* text)
{
    const size_t length = std::min(Length(text), size_t(kvTmpBufferSize - 1) / 2);
    char* out = kvTmpAlloc(int32_t(2 * length + 1));
    if (length)
        std::memcpy(out, text, length);
    std::memset(out + length, '\b', length);
    out[2 * length] = 0;
    return out;
}

char* kvStrCat2(const char* a, const char* b)
{
    return Concat({a, b});
}

char* kvStrCat3(const char* a, const char* b, const char* c)
{
    return Concat({a, b, c});
}

char* kvStrCat4(const char* a, const char* b, const char* c, const char* d)
{
    return Concat({a, b, c, d});
}

char* kvStrCat5(const char* a, const char* b, const char* c, const char* d, const char* e)
{
    return Concat({a, b, c, d, e});
}

char* kvStrCat6(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f)
{
    return Concat({a, b, c, d, e, f});
}

char* kvStrCat7(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                const char* g)
{
    return Concat({a, b, c, d, e, f, g});
}

char* kvStrCat8(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                const char* g, const char* h)
{
    return Concat({a, b, c, d, e, f, g, h});
}

char* kvFloatToStr(float value)
{
    char* out = kvTmpAlloc(50);
    std::snprintf(out, 50, "%.6f", double(value));
    return out;
}

char* kvFloatToStrPrec(float value, uint32_t precision, bool exponentForm)
{
    return FormatReal(50, double(value), precision, exponentForm);
}

char* kvDoubleToStrPrec(double value, uint32_t precision, bool exponentForm)
{
    return FormatReal(100, value, precision, exponentForm);
}

char* kvIntToStrPadded(int8_t value, int32_t width, int32_t fill, char separator)
{
    char* out = kvTmpAlloc(separator ? 15 : 12);
    std::snprintf(out, 12, "%d", int(value));
    return Pad(out, value < 0, width, fill);
}

char* kvUIntToStrPadded(uint8_t value, int32_t width, int32_t fill, char separator)
{
    char* out = kvTmpAlloc(separator ? 15 : 12);
    std::snprintf(out, 12, "%d", int(value));
    return Pad(out, false, width, fill);
}

char* kvIntToStrGrouped(int32_t value, int32_t width, int32_t fill, char separator)
{
    return FormatInteger(value < 0, Magnitude(value), width, fill, separator, 12, 15);
}

char* kvUIntToStrGrouped(uint32_t value, int32_t width, int32_t fill, char separator)
{
    return FormatInteger(false, value, width, fill, separator, 12, 15);
}

char* kvInt64ToStrGrouped(int64_t value, int32_t width, int32_t fill, char separator)
{
    return FormatInteger(value < 0, Magnitude(value), width, fill, separator, 22, 28);
}

char* kvUInt64ToStrGrouped(uint64_t value, int32_t width, int32_t fill, char separator)
{
    return FormatInteger(false, value, width, fill, separator, 22, 28);
}

char* kvSecondsToClockStr(float seconds, int32_t fractionDigits, int32_t hourDigits, int32_t minuteDigits)
{
    // NaN counts as no time and an infinity or a huge time as the largest one
    // that converts to an integer: a conversion out of range is undefined.
    constexpr double kLargest = 9.2e18;
    const double time = std::isnan(seconds) ? 0.0 : std::clamp(double(seconds), -kLargest, kLargest);
    const int64_t whole = int64_t(time);
    const uint64_t absolute = Magnitude(whole);

    const char* hours = "";
    if (hourDigits >= 1)
        hours = kvStrCat2(kvInt64ToStrGrouped(whole / 3600, hourDigits, '0', 0), ":");
    else if (time < 0)
        hours = "-";

    const int32_t minuteWidth = hourDigits >= 1 ? 2 : minuteDigits;
    const char* minutes = "";
    if (minuteWidth >= 1)
        minutes = kvStrCat2(kvUInt64ToStrGrouped((absolute / 60) % 60, minuteWidth, '0', 0), ":");

    const char* secs = kvUInt64ToStrGrouped(absolute % 60, 2, '0', 0);

    const char* fraction = "";
    if (fractionDigits >= 1 && fractionDigits <= 6)
    {
        double scale = 1.0;
        for (int32_t i = 0; i < fractionDigits; ++i)
            scale *= 10.0;
        const double part = time - double(whole);
        const uint64_t digits = uint64_t(scale * (part < 0 ? -part : part));
        fraction = kvStrCat2(".", kvUInt64ToStrGrouped(digits, fractionDigits, '0', 0));
    }
    return kvStrCat4(hours, minutes, secs, fraction);
}

char* kvToHexStr(const void* bytes, int32_t byteCount, int32_t digitCount, bool lowerCase)
{
    byteCount = std::max(byteCount, 0);
    if (digitCount < 0)
        digitCount = 2 * byteCount;
    digitCount = std::min(digitCount, kvTmpBufferSize - 1);
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    const auto* value = static_cast<const unsigned char*>(bytes);
    char* out = kvTmpAlloc(digitCount + 1);
    for (int32_t i = 0; i < digitCount; ++i)
        out[i] = digits[Nibble(value, byteCount, digitCount - 1 - i)];
    out[digitCount] = 0;
    return out;
}

char* kvToBinStr(const void* bytes, int32_t byteCount, int32_t groupSize, char separator)
{
    byteCount = std::clamp(byteCount, 0, (kvTmpBufferSize - 1) / 16);
    const auto* value = static_cast<const unsigned char*>(bytes);
    char* out = kvTmpAlloc(16 * byteCount + 1);
    char* cursor = out;
    for (int32_t bit = 8 * byteCount - 1; bit >= 0; --bit)
    {
        *cursor++ = (value[bit / 8] >> (bit % 8)) & 1 ? '1' : '0';
        if (bit != 0 && groupSize > 0 && bit % groupSize == 0)
            *cursor++ = separator;
    }
    *cursor = 0;
    return out;
}

char* FormatIntPair(const std::pair<int32_t, int32_t>& pair, bool newline)
{
    return kvStrCat5("(", kvIntToStrGrouped(pair.first, 0, '0', 0), ",", kvIntToStrGrouped(pair.second, 0, '0', 0),
                     newline ? ")\n" : ")");
}
