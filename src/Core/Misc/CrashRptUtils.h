#pragma once

// Crash reporting: breadcrumbs and message events recorded for a crash report.
// Nothing is recorded while reporting is off (before it is initialised).

#include <cstdint>
#include <string>

namespace ke::crashrpt
{
// Crash levels, numbered as the report format numbers them.
enum CrashLevel : int32_t
{
    LevelDebug = -1,
    LevelInfo = 0,
    LevelWarning = 1,
    LevelError = 2,
    LevelFatal = 3,
};

bool IsReporting();
bool AddBreadcrumb(int32_t level, const std::string& message);
bool CaptureMessage(int32_t level, const std::string& message);
} // namespace ke::crashrpt
