#pragma once

// The texts of the streaming reports: counts with thousands separators,
// ratios with one decimal, a record's time range "(from,to)", and log lines
// under a fixed source name.

#include "Core/System/Log.h"
#include "game_core/kvStreamingRenderData.h"
#include "kv_t/NumFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace ke::kvstreaming
{
inline const char* Grouped(uint64_t value)
{
    return kvUInt64ToStrGrouped(value, 0, '0', ',');
}

inline const char* Percent(double ratio)
{
    return kvDoubleToStrPrec(ratio, 1, false);
}

inline std::string TimeRange(const RARec& rec)
{
    return "(" + std::to_string(rec.timeFrom) + "," + std::to_string(rec.timeTo) + ")";
}

// Logs under the given source name instead of the calling function's, for
// reports whose lines all name one operation whichever helper writes them.
template <typename... Args>
void LogAs(CoreMessageLevel level, const char* source, fmt::format_string<Args...> format, Args&&... args)
{
    if (system::detail::ShouldLog(level))
        system::detail::Log(level, __FILE__, __LINE__, source, format, std::forward<Args>(args)...);
}

inline void LogAs(CoreMessageLevel level, const char* source, std::string_view text)
{
    if (system::detail::ShouldLog(level))
        system::detail::Log(level, __FILE__, __LINE__, source, text);
}
} // namespace ke::kvstreaming
