/*
 * Checks the formatting of numbers, clock times, hexadecimal and binary digits into text, and the
 * shared temporary buffer the texts live in. The buffer's position moves on with each request it
 * grants and goes back to the start when one does not fit, so a text must be compared or copied
 * before the buffer comes round. Fixed expectations cover the edge cases. A larger table pairs
 * each text with a Python expression, runs all the expressions in one script and compares the
 * output line by line.
 */
#include "kv_t/NumFormat.h"

#include "PythonCheck.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
TEST(NumFormatTmpBuffer, WrapsToTheStartWhenARequestDoesNotFit)
{
    // 65500 + 100 passes the 65536 bytes, so the request starts over at 0 and leaves the position
    // at 100. With 36 bytes the end is exactly 65536, which still fits.
    kvTmpBuffer.position = 65500;
    EXPECT_EQ(kvTmpAlloc(100), kvTmpBuffer.text);
    EXPECT_EQ(kvTmpBuffer.position.load(), 100u);

    kvTmpBuffer.position = 65500;
    EXPECT_EQ(kvTmpAlloc(36), kvTmpBuffer.text + 65500) << "a request that fits exactly stays behind the position";
    EXPECT_EQ(kvTmpBuffer.position.load(), 65536u);

    EXPECT_EQ(kvTmpAlloc(-1), nullptr);
    EXPECT_EQ(kvTmpAlloc(kvTmpBufferSize + 1), nullptr);
    EXPECT_EQ(kvTmpBuffer.position.load(), 65536u) << "refused requests leave the position";
}

TEST(NumFormatTmpBuffer, ConcurrentRequestsGetDisjointRegions)
{
    constexpr int kThreads = 8;
    constexpr int kRequests = 500;
    constexpr int kBytes = 16; // 8 * 500 * 16 bytes fit without a wrap
    kvTmpBuffer.position = 0;
    // Each thread appends to its own vector, so the vectors need no lock and only the buffer is
    // contended.
    std::vector<std::vector<char*>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kRequests; ++i)
                taken[t].push_back(kvTmpAlloc(kBytes));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<char*> all;
    for (const auto& regions : taken)
        all.insert(all.end(), regions.begin(), regions.end());
    // Once sorted, only neighbours have to be compared: a gap of at least 16 bytes between each
    // pair of starts rules out any overlap.
    std::sort(all.begin(), all.end());
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_GE(all[i] - all[i - 1], kBytes) << "regions overlap";
}

TEST(NumFormat, TextHelpers)
{
    EXPECT_STREQ(kvTmpFillStr('x', 3), "xxx");
    EXPECT_STREQ(kvTmpFillStr('x', -2), "");
    EXPECT_STREQ(kvTmpStrCopy(nullptr), "");
    EXPECT_STREQ(kvTmpStrCopy("abc"), "abc");
    EXPECT_STREQ(kvStrWithBackspaces("ab"), "ab\b\b");
    EXPECT_STREQ(kvStrWithBackspaces(nullptr), "");
    EXPECT_STREQ(kvStrCat2("a", nullptr), "a");
    EXPECT_STREQ(kvStrCat3("left", nullptr, "right"), "leftright");
    EXPECT_STREQ(kvStrCat8("1", "2", "3", "4", "5", "6", "7", "8"), "12345678");
    EXPECT_STREQ(FormatIntPair({-3, 17}, false), "(-3,17)");
    EXPECT_STREQ(FormatIntPair({0, 1}, true), "(0,1)\n");
}

TEST(NumFormat, IntegerEdgeCases)
{
    EXPECT_STREQ(kvIntToStrGrouped(999, 0, '0', ','), "999");
    EXPECT_STREQ(kvIntToStrGrouped(1000, 0, '0', ','), "1,000");
    EXPECT_STREQ(kvIntToStrGrouped(-1234567, 0, '0', ','), "-1,234,567");
    // The magnitude of INT_MIN and INT64_MIN has no positive counterpart in the same type, so
    // negating before the digits are taken would overflow.
    EXPECT_STREQ(kvIntToStrGrouped(INT_MIN, 0, '0', ','), "-2,147,483,648");
    EXPECT_STREQ(kvInt64ToStrGrouped(INT64_MIN, 0, '0', ','), "-9,223,372,036,854,775,808");
    EXPECT_STREQ(kvUInt64ToStrGrouped(1000000000000ull, 0, '0', ','), "1,000,000,000,000");
    EXPECT_STREQ(kvUInt64ToStrGrouped(UINT64_MAX, 0, '0', 0), "18446744073709551615");
    // The sign counts towards the width. Zeros go between sign and digits, a space before the
    // sign, a negative filler after the text, and filler 0 adds nothing.
    EXPECT_STREQ(kvIntToStrGrouped(-5, 4, '0', 0), "-005");
    EXPECT_STREQ(kvIntToStrGrouped(-5, 4, ' ', 0), "  -5");
    EXPECT_STREQ(kvIntToStrGrouped(-5, 1, '0', 0), "-5") << "a text longer than the width is never cut";
    EXPECT_STREQ(kvIntToStrGrouped(42, 5, -'.', 0), "42...");
    EXPECT_STREQ(kvIntToStrGrouped(42, 5, 0, 0), "42");
    EXPECT_STREQ(kvIntToStrGrouped(42, INT32_MAX, '0', 0), "42") << "a width past the buffer leaves the text as it is";
    EXPECT_STREQ(kvIntToStrPadded(int8_t(-128), 6, '0', ','), "-00128") << "8-bit values are never grouped";
    EXPECT_STREQ(kvUIntToStrPadded(uint8_t(255), 0, '0', 0), "255");
}

TEST(NumFormat, RealsTooLongForTheirRegionTurnToExponentForm)
{
    // With 10 decimals -FLT_MAX needs 1 + 39 + 1 + 10 = 51 characters and turns to exponent form;
    // with 8 it needs 49 and stays as it is.
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {kvDoubleToStrPrec(1e300, 2, false), "1.00e+300"},
        {kvDoubleToStrPrec(-1e99, 0, false), "-1e+99"},
        {kvFloatToStrPrec(-FLT_MAX, 10, false), "-3.4028234664e+38"},
        {kvFloatToStrPrec(-FLT_MAX, 8, false), "-340282346638528859811704183484516925440.00000000"},
        {kvFloatToStrPrec(std::numeric_limits<float>::infinity(), 3, false), "inf"},
        {kvDoubleToStrPrec(std::numeric_limits<double>::quiet_NaN(), 3, true), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, c.expected);
    // In full this would take 1 + 1 + 1 + 95 + 5 = 103 characters. The 99 that come back still end
    // in e+308, so decimals are dropped and not the exponent.
    const std::string widest = kvDoubleToStrPrec(-DBL_MAX, 95, true);
    EXPECT_EQ(widest.size(), 99u);
    EXPECT_EQ(widest.substr(0, 4) + widest.substr(widest.size() - 5), "-1.7e+308") << widest;
}

TEST(NumFormat, ClockHexAndBinaryEdgeCases)
{
    // The arguments after the seconds are the digits of the fraction, the hours and the minutes.
    // 125.5 is 0 hours, 2 minutes and 5.5 seconds; 59.999 without a fraction stays 59, as the time
    // is cut and not rounded.
    EXPECT_STREQ(kvSecondsToClockStr(125.5f, 2, 1, 0), "0:02:05.50");
    EXPECT_STREQ(kvSecondsToClockStr(59.999f, 0, 1, 0), "0:00:59");
    EXPECT_STREQ(kvSecondsToClockStr(-75.5f, 1, 0, 1), "-1:15.5");
    // Times no integer holds: NaN as none, infinities as the largest time.
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_STREQ(kvSecondsToClockStr(std::numeric_limits<float>::quiet_NaN(), 2, 1, 0), "0:00:00.00");
    // 2555555555555555 hours, 33 minutes and 20 seconds are 9.2e18 seconds, just below the int64
    // limit of about 9.22e18. Without hours the minutes still show only the rest below 60, hence
    // -33:20 on the next line.
    EXPECT_STREQ(kvSecondsToClockStr(inf, 1, 1, 0), "2555555555555555:33:20.0");
    EXPECT_STREQ(kvSecondsToClockStr(-inf, 2, 0, 2), "-33:20.00");

    const unsigned char ab = 0xAB;
    EXPECT_STREQ(kvToHexStr(&ab, 1, -1, false), "AB");
    EXPECT_STREQ(kvToHexStr(&ab, 1, -1, true), "ab");
    // More digits than the bytes hold are filled with zeros on the left; fewer keep the low ones.
    EXPECT_STREQ(kvToHexStr(&ab, 1, 4, false), "00AB");
    EXPECT_STREQ(kvToHexStr(&ab, 1, 1, false), "B");

    const unsigned char a5 = 0xA5;
    EXPECT_STREQ(kvToBinStr(&a5, 1, 4, ' '), "1010 0101");
    EXPECT_STREQ(kvToBinStr(&a5, 1, 0, ' '), "10100101");
}

// One formatted value and the Python expression that must print the same text.
struct PythonCase
{
    std::string ours;
    std::string python;
};

// An apostrophe cannot stand bare between apostrophes in Python, so that one is put in double
// quotes.
std::string Quote(char c)
{
    return c == '\'' ? "\"'\"" : std::string("'") + c + "'";
}

// The table of cases: thousands grouping, padding and alignment, clock texts,
// hexadecimal and binary digits, and floats, each against Python's own
// formatting of the same value.
std::vector<PythonCase> BuildCases()
{
    std::vector<PythonCase> cases;
    auto add = [&cases](const char* ours, std::string python) { cases.push_back({ours, std::move(python)}); };

    const int64_t signedValues[] = {0,          7,          -7,         999,        -999,       1000,
                                    -1000,      65535,      123456,     -999999,    1000000,    2147483647,
                                    INT_MIN,    1234567890, -123456789, 5000000000, -98765432109876,
                                    INT64_MAX,  INT64_MIN,  1000000000000000000};
    for (int64_t v : signedValues)
    {
        const std::string py = std::to_string(v) + (v == INT64_MIN ? "-1" : "");
        const std::string value = v == INT64_MIN ? "(" + std::to_string(v + 1) + "-1)" : "(" + py + ")";
        add(kvInt64ToStrGrouped(v, 0, '0', ','), "format(" + value + ", ',')");
        add(kvInt64ToStrGrouped(v, 0, '0', 0), "str(" + value + ")");
        if (v >= INT_MIN && v <= INT_MAX)
        {
            add(kvIntToStrGrouped(int32_t(v), 0, '0', ','), "format(" + value + ", ',')");
            add(kvIntToStrGrouped(int32_t(v), 0, '0', 0), "str(" + value + ")");
        }
        // Width 1 leaves every text as it is; 30 exceeds even the 26 characters of INT64_MIN with
        // its separators.
        for (int width : {1, 6, 12, 30})
        {
            const std::string w = std::to_string(width);
            add(kvInt64ToStrGrouped(v, width, '0', 0), "format(" + value + ", '0" + w + "d')");
            add(kvInt64ToStrGrouped(v, width, ' ', ','), "format(" + value + ", '>" + w + ",')");
            add(kvInt64ToStrGrouped(v, width, -'*', ','), "format(" + value + ", '*<" + w + ",')");
            add(kvInt64ToStrGrouped(v, width, '_', 0), "format(" + value + ", '_>" + w + "')");
        }
    }
    const uint64_t unsignedValues[] = {0, 1000, 4294967295u, 18446744073709551615ull, 999999999999ull};
    for (uint64_t v : unsignedValues)
    {
        const std::string value = std::to_string(v);
        add(kvUInt64ToStrGrouped(v, 0, '0', ','), "format(" + value + ", ',')");
        add(kvUInt64ToStrGrouped(v, 10, -' ', 0), "format(" + value + ", '<10')");
        if (v <= UINT32_MAX)
            add(kvUIntToStrGrouped(uint32_t(v), 14, '0', 0), "format(" + value + ", '014d')");
    }
    for (char separator : {'.', '\'', ' '})
        add(kvIntToStrGrouped(-12345678, 0, '0', separator),
            "format(-12345678, ',').replace(',', " + Quote(separator) + ")");
    for (int v : {-128, -5, 0, 99, 127})
        add(kvIntToStrPadded(int8_t(v), 5, '0', 0), "format(" + std::to_string(v) + ", '05d')");

    struct Clock
    {
        float seconds;
        int fraction, hours, minutes;
    };
    const Clock clocks[] = {{125.5f, 2, 1, 0},    {59.999f, 0, 1, 0},   {3725.25f, 1, 1, 1}, {-75.5f, 2, 0, 1},
                            {7322.123f, 3, 2, 2}, {0.5f, 5, 1, 1},      {45.0f, 0, 0, 0},    {-3725.0f, 0, 1, 0},
                            {86399.9f, 6, 3, 0},  {600.0625f, 4, 0, 2}, {-0.25f, 2, 0, 0},   {3599.0f, 1, 0, 1}};
    // Nine decimals in exponent form are ten significant digits, enough for f32 in the script to
    // get back the very same float.
    for (const Clock& c : clocks)
        add(kvSecondsToClockStr(c.seconds, c.fraction, c.hours, c.minutes),
            "clock(" + std::string(kvFloatToStrPrec(c.seconds, 9, true)) + ", " + std::to_string(c.fraction) + ", " +
                std::to_string(c.hours) + ", " + std::to_string(c.minutes) + ")");

    const uint64_t hexValues[] = {0, 0xAB, 0x1234, 0xDEADBEEF, 0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull};
    for (uint64_t v : hexValues)
    {
        const std::string value = std::to_string(v);
        // The formatter gets the address of v and a byte count, so on a little-endian machine it
        // sees the low bytes, which the mask picks out for Python.
        for (int bytes : {1, 2, 4, 8})
        {
            // A shift by 64 would be undefined, so eight bytes get their mask directly.
            const uint64_t mask = bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
            const std::string masked = std::to_string(v & mask);
            for (int digits : {-1, 1, 3, 2 * bytes, 2 * bytes + 3})
            {
                // A negative count asks for all digits, two per byte. For 0xAB and one digit,
                // Python gets 171 & 15 = 11 and prints b or B.
                const int shown = digits < 0 ? 2 * bytes : digits;
                const std::string keep = "(" + masked + " & ((1 << " + std::to_string(4 * shown) + ") - 1))";
                add(kvToHexStr(&v, bytes, digits, true), "format(" + keep + ", '0" + std::to_string(shown) + "x')");
                add(kvToHexStr(&v, bytes, digits, false), "format(" + keep + ", '0" + std::to_string(shown) + "X')");
            }
            // A group of 3 does not divide 8 bits evenly: 0xAB gives 10|101|011, the short group
            // in front.
            for (int group : {0, 1, 3, 4, 8})
                add(kvToBinStr(&v, bytes, group, '|'), "binary(" + masked + ", " + std::to_string(bytes) + ", " +
                                                           std::to_string(group) + ", '|')");
        }
    }

    const double floats[] = {0.0, 1.5, -2.25, 3.14159265358979, 123456.789, -0.000123456, 1e10};
    for (double v : floats)
    {
        // 17 decimals in exponent form give back the exact double; f32 then narrows it as float(v)
        // does here.
        const std::string f32 = "f32(" + std::string(kvDoubleToStrPrec(v, 17, true)) + ")";
        add(kvFloatToStr(float(v)), "'%.6f' % " + f32);
        for (int precision : {1, 3, 10})
        {
            const std::string p = std::to_string(precision);
            add(kvFloatToStrPrec(float(v), uint32_t(precision), false), "'%." + p + "f' % " + f32);
            add(kvFloatToStrPrec(float(v), uint32_t(precision), true), "'%." + p + "e' % " + f32);
            add(kvDoubleToStrPrec(v, uint32_t(precision), false), "'%." + p + "f' % " + kvDoubleToStrPrec(v, 17, true));
            add(kvDoubleToStrPrec(v, uint32_t(precision), true), "'%." + p + "e' % " + kvDoubleToStrPrec(v, 17, true));
        }
    }
    return cases;
}

// Recomputes the clock and binary texts by a separate route. In clock, int cuts towards zero:
// 125.5 with (2, 1, 0) gives w = 125, hours 0, minutes 2, seconds 5 and a fraction of int(100 *
// 0.5) = 50. Hours carry their own sign if they are shown; without them a minus is put in front.
// binary cuts its groups from the right, so a short group ends up first.
constexpr const char* kPythonHelpers = R"(import struct

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]

def clock(s, f, h, m):
    s = f32(s)
    w = int(s)
    a = abs(w)
    out = (format(int(w / 3600), '0%dd' % h) + ':') if h >= 1 else ('-' if s < 0 else '')
    width = 2 if h >= 1 else m
    if width >= 1:
        out += format((a // 60) % 60, '0%dd' % width) + ':'
    out += format(a % 60, '02d')
    if 1 <= f <= 6:
        out += '.' + format(int(10 ** f * abs(s - w)), '0%dd' % f)
    return out

def binary(v, nbytes, g, sep):
    digits = format(v, '0%db' % (8 * nbytes))
    if g <= 0:
        return digits
    groups = []
    while digits:
        groups.insert(0, digits[-g:])
        digits = digits[:-g]
    return sep.join(groups)

)";

TEST(NumFormat, AgreesWithPythonFormatting)
{
    // Without Python the test fails instead of being skipped, so a missing interpreter cannot pass
    // unnoticed.
    if (!kvtest::HasPython3())
        FAIL() << "python3 is not installed (package python3)";
    ke::test::TempDir dir;
    // Each of our texts is copied before the next is formatted: the buffer
    // rotates.
    const std::vector<PythonCase> cases = BuildCases();
    std::string script = kPythonHelpers;
    // One print per case, in table order, so the n-th line of the output belongs to the n-th case.
    for (const PythonCase& c : cases)
        script += "print(" + c.python + ")\n";
    const auto output = kvtest::RunPython(dir / "format.py", script);
    ASSERT_TRUE(output.has_value()) << "the Python script failed";
    std::istringstream lines(*output);
    for (const PythonCase& c : cases)
    {
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected)) << "no line from Python for " << c.python;
        EXPECT_EQ(c.ours, expected) << c.python;
    }
}
} // namespace
