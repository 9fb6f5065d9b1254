#pragma once

// Number and text formatting of the engine layer. Every function returns a
// zero-terminated text in kvTmpBuffer, a process-wide rotating buffer that is
// never freed: a result stays intact only until later requests have taken the
// bytes it occupies, so use it at once (typically as an argument of a
// TPrintStream write) and never keep it across calls into other code.
//
// Integer formatters share one argument list: value, width (0 for none), fill
// (a character code whose sign selects the alignment: > 0 right-aligned, < 0
// left-aligned, 0 unpadded) and separator (0 for no thousands grouping).
// Plain numbers use width 0, fill '0', separator 0; counts and byte sizes use
// separator ','. A text at least as long as the width is never cut.

#include <atomic>
#include <cstdint>
#include <utility>

constexpr int32_t kvTmpBufferSize = 65536;

struct KvTmpBuffer
{
    char text[kvTmpBufferSize];
    std::atomic<uint32_t> position; // offset of the first free byte
};

extern KvTmpBuffer kvTmpBuffer;

// n uninitialised bytes: behind the position when they fit, else from offset
// 0. Null for a negative n or one above kvTmpBufferSize.
char* kvTmpAlloc(int32_t n);
// count copies of c (a negative count is 0).
char* kvTmpFillStr(char c, int32_t count);
// A copy of text; an empty text for null.
char* kvTmpStrCopy(const char* text);
// text followed by as many backspaces (code 8) as it has characters, so that a
// console overwrites it on the next write; an empty text for null.
char* kvStrWithBackspaces(const char* text);

// Concatenations; a null part counts as empty.
char* kvStrCat2(const char* a, const char* b);
char* kvStrCat3(const char* a, const char* b, const char* c);
char* kvStrCat4(const char* a, const char* b, const char* c, const char* d);
char* kvStrCat5(const char* a, const char* b, const char* c, const char* d, const char* e);
char* kvStrCat6(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f);
char* kvStrCat7(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                const char* g);
char* kvStrCat8(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                const char* g, const char* h);

// "%.6f"; with a precision "%.*e" in exponent form, else "%.*f". Precisions
// of 1 to 10 with values of ordinary size fit the reservation.
char* kvFloatToStr(float value);
char* kvFloatToStrPrec(float value, uint32_t precision, bool exponentForm);
char* kvDoubleToStrPrec(double value, uint32_t precision, bool exponentForm);

// 8-bit values are never grouped; the separator only changes the bytes taken.
char* kvIntToStrPadded(int8_t value, int32_t width, int32_t fill, char separator);
char* kvUIntToStrPadded(uint8_t value, int32_t width, int32_t fill, char separator);
char* kvIntToStrGrouped(int32_t value, int32_t width, int32_t fill, char separator);
char* kvUIntToStrGrouped(uint32_t value, int32_t width, int32_t fill, char separator);
char* kvInt64ToStrGrouped(int64_t value, int32_t width, int32_t fill, char separator);
char* kvUInt64ToStrGrouped(uint64_t value, int32_t width, int32_t fill, char separator);

// Clock text: hours (when hourDigits >= 1, zero-padded to that many digits),
// minutes (two digits when hours are shown, else minuteDigits; none below 1),
// seconds (always two digits) and, for fractionDigits 1 to 6, a truncated
// fraction. With one hour digit and two fraction digits 125.5 gives
// "0:02:05.50".
char* kvSecondsToClockStr(float seconds, int32_t fractionDigits, int32_t hourDigits, int32_t minuteDigits);

// digitCount hexadecimal digits of the little-endian value in bytes, most
// significant first (a negative count means two per byte; digits beyond the
// value are '0', fewer digits show only the lowest ones).
char* kvToHexStr(const void* bytes, int32_t byteCount, int32_t digitCount, bool lowerCase);
// The bits of the little-endian value from the highest down to bit 0; the
// separator follows bit k when k > 0, groupSize > 0 and k % groupSize == 0.
char* kvToBinStr(const void* bytes, int32_t byteCount, int32_t groupSize, char separator);

// "(first,second)", and a newline when asked.
char* FormatIntPair(const std::pair<int32_t, int32_t>& pair, bool newline);
