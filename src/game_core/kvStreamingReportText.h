#pragma once

// The texts of the streaming reports: counts with thousands separators,
// ratios with one decimal and a record's time range "(from,to)".

#include "game_core/kvStreamingRenderData.h"
#include "kv_t/NumFormat.h"

#include <cstdint>
#include <string>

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
} // namespace ke::kvstreaming
