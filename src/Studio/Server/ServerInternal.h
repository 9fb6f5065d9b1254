#pragma once

// Shared inside Studio/Server only.

#include "Studio/App/TimerScope.h"

namespace ke::studio::detail
{
// Logs, once per process and name, that a part of the server's work is not
// in this build.
void LogAbsentOnce(const char* what);
} // namespace ke::studio::detail
