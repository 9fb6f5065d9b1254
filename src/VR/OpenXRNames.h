#pragma once

// The identifiers of OpenXR enumerants for log lines, exactly as the
// OpenXR headers spell them (XR_ERROR_SESSION_LOST for -17). A value the
// headers in use do not define, a max-enum marker included, gives the
// enumeration's fallback text: "unknown result XR_?", "unknown structure
// type XR_TYPE_?", "unknown session state XR_SESSION_STATE_?", "unknown
// color space XR_COLOR_SPACE_?". The texts are static; any thread may call.

#include <cstdint>

namespace ke::studio
{
const char* XrResultName(int32_t value);
const char* XrStructureTypeName(int32_t value);
const char* XrSessionStateName(int32_t value);
const char* XrColorSpaceName(int32_t value);
} // namespace ke::studio
