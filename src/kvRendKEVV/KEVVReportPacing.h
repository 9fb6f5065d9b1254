#pragma once

// The pacing of the renderer's repeated warnings and notes: a report is
// written once its interval has passed since the last one, so a fault met
// every frame fills neither the console nor the log.

#include <cstdint>

namespace KERendVolume
{
// True when the interval has passed since last, which then becomes now;
// a last of INT64_MIN (never reported) is always due.
inline bool ReportDue(int64_t now, int64_t& last, int64_t interval)
{
    if (last != INT64_MIN && now - last < interval)
        return false;
    last = now;
    return true;
}
} // namespace KERendVolume
