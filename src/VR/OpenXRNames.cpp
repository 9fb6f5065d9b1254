/*
 * Turns numeric OpenXR values into the names used in log messages. Each function expands one of
 * the reflection header's enumerant lists into switch cases that return the enumerant's own
 * spelling, and falls back to a fixed text for values the header lacks. The results are string
 * literals, so callers may keep them and must not free them.
 */
#include "VR/OpenXRNames.h"

#include <openxr/openxr.h>
#include <openxr/openxr_reflection.h>

namespace ke::studio
{
// The cases come from the headers' own enumerant lists, so a newer header
// names its new enumerants without an edit here.
#define KE_XR_NAME_CASE(name, value) \
    case value:                      \
        return #name;

const char* XrResultName(int32_t value)
{
    // The header's list includes this size-forcing placeholder, so without the test the switch
    // would return its name as if it were a real result.
    if (value == XR_RESULT_MAX_ENUM)
        return "unknown result XR_?";
    switch (value)
    {
        XR_LIST_ENUM_XrResult(KE_XR_NAME_CASE)
    default:
        return "unknown result XR_?";
    }
}

const char* XrStructureTypeName(int32_t value)
{
    if (value == XR_STRUCTURE_TYPE_MAX_ENUM)
        return "unknown structure type XR_TYPE_?";
    switch (value)
    {
        XR_LIST_ENUM_XrStructureType(KE_XR_NAME_CASE)
    default:
        return "unknown structure type XR_TYPE_?";
    }
}

const char* XrSessionStateName(int32_t value)
{
    if (value == XR_SESSION_STATE_MAX_ENUM)
        return "unknown session state XR_SESSION_STATE_?";
    switch (value)
    {
        XR_LIST_ENUM_XrSessionState(KE_XR_NAME_CASE)
    default:
        return "unknown session state XR_SESSION_STATE_?";
    }
}

const char* XrColorSpaceName(int32_t value)
{
    if (value == XR_COLOR_SPACE_MAX_ENUM_FB)
        return "unknown color space XR_COLOR_SPACE_?";
    switch (value)
    {
        XR_LIST_ENUM_XrColorSpaceFB(KE_XR_NAME_CASE)
    default:
        return "unknown color space XR_COLOR_SPACE_?";
    }
}

#undef KE_XR_NAME_CASE
} // namespace ke::studio
