/*
 * Answers whether crash reporting is on from one atomic flag, which starts false; the breadcrumb
 * and message calls return that same answer.
 */
#include "Core/Misc/CrashRptUtils.h"

#include <atomic>

namespace ke::crashrpt
{
namespace
{
std::atomic<bool> g_reporting{false};
}

bool IsReporting()
{
    return g_reporting.load(std::memory_order_acquire);
}

bool AddBreadcrumb(int32_t /*level*/, const std::string& /*message*/)
{
    return IsReporting();
}

bool CaptureMessage(int32_t /*level*/, const std::string& /*message*/)
{
    return IsReporting();
}
} // namespace ke::crashrpt
