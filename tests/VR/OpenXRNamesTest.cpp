/*
 * Checks that the functions turning OpenXR enum values into text answer with the enumerant's own
 * spelling, and with a fixed fallback text for a value the enum does not define. One test holds a
 * hand-written table of values; the other takes its cases from the lists of the OpenXR reflection
 * header, so it follows whichever headers the tests are built against. Both reach the functions
 * through one pointer type taking int32_t, which is what lets one loop serve all four enums.
 */
#include "VR/OpenXRNames.h"

#include <gtest/gtest.h>

#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
using NameFunction = const char* (*)(int32_t);

struct Case
{
    NameFunction function;
    int32_t value;
    const char* name;
};

TEST(OpenXRNamesTest, KnownValuesNameThemselvesAndOthersTheFallback)
{
    // Rows sit at the edges where a name stops being defined: session state 8 still has its own
    // name, while 9 and -1 get the fallback.
    const Case cases[] = {
        {XrResultName, 0, "XR_SUCCESS"},
        {XrResultName, 4, "XR_EVENT_UNAVAILABLE"},
        {XrResultName, -17, "XR_ERROR_SESSION_LOST"},
        {XrResultName, 2, "unknown result XR_?"},
        {XrResultName, -5, "unknown result XR_?"},
        {XrResultName, XR_RESULT_MAX_ENUM, "unknown result XR_?"},
        {XrStructureTypeName, 0, "XR_TYPE_UNKNOWN"},
        {XrStructureTypeName, XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED, "XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED"},
        {XrStructureTypeName, 14, "unknown structure type XR_TYPE_?"},
        {XrStructureTypeName, XR_STRUCTURE_TYPE_MAX_ENUM, "unknown structure type XR_TYPE_?"},
        {XrSessionStateName, 0, "XR_SESSION_STATE_UNKNOWN"},
        {XrSessionStateName, 5, "XR_SESSION_STATE_FOCUSED"},
        {XrSessionStateName, 8, "XR_SESSION_STATE_EXITING"},
        {XrSessionStateName, 9, "unknown session state XR_SESSION_STATE_?"},
        {XrSessionStateName, -1, "unknown session state XR_SESSION_STATE_?"},
        {XrColorSpaceName, 0, "XR_COLOR_SPACE_UNMANAGED_FB"},
        {XrColorSpaceName, 7, "XR_COLOR_SPACE_ADOBE_RGB_FB"},
        {XrColorSpaceName, 8, "unknown color space XR_COLOR_SPACE_?"},
        {XrColorSpaceName, XR_COLOR_SPACE_MAX_ENUM_FB, "unknown color space XR_COLOR_SPACE_?"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.function(c.value), c.name) << c.value;
}

// The trailing comma lets the list macro's expansions stand side by side in a braced list:
// XR_SUCCESS with 0 becomes {"XR_SUCCESS", 0},.
#define KE_XR_TEST_ENTRY(name, value) {#name, static_cast<int32_t>(value)},

struct Entry
{
    // Being a std::string, it is compared with the returned const char* by text and not by
    // address.
    std::string name;
    int32_t value;
};

// Every enumerant of the headers' lists but the max-enum marker names itself.
void ExpectEveryEnumerantNamed(NameFunction function, const std::vector<Entry>& entries)
{
    size_t named = 0;
    for (const Entry& entry : entries)
    {
        if (entry.name.find("_MAX_ENUM") != std::string::npos)
            continue;
        EXPECT_EQ(function(entry.value), entry.name);
        ++named;
    }
    // Exactly one entry, the marker, may have been skipped. An empty list fails too, since 0 + 1
    // is not 0.
    EXPECT_EQ(named + 1, entries.size());
}

TEST(OpenXRNamesTest, EveryEnumerantOfTheHeadersIsNamed)
{
    ExpectEveryEnumerantNamed(XrResultName, {XR_LIST_ENUM_XrResult(KE_XR_TEST_ENTRY)});
    ExpectEveryEnumerantNamed(XrStructureTypeName, {XR_LIST_ENUM_XrStructureType(KE_XR_TEST_ENTRY)});
    ExpectEveryEnumerantNamed(XrSessionStateName, {XR_LIST_ENUM_XrSessionState(KE_XR_TEST_ENTRY)});
    ExpectEveryEnumerantNamed(XrColorSpaceName, {XR_LIST_ENUM_XrColorSpaceFB(KE_XR_TEST_ENTRY)});
}
#undef KE_XR_TEST_ENTRY
} // namespace
} // namespace ke::studio
