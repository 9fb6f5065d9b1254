// The main-thread watchdog and the auto-exit timer, both installed at the
// end of start-up.
//
// The watchdog runs a repeating 1 s timer on its own dispatcher thread
// ("watch_dog_dispatcher") that reads only KELog's main-thread watch point:
// the name and time of the timer last started or stopped on the main thread.
// A watch point older than the stuck time is one stall, reported once; the
// report re-arms when a tick finds the main thread within the limit again.
// With a debugger attached the watchdog stays silent.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Services/OSServices.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/Timer.h"
#include "Core/Time/Clock.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"

#include <fmt/format.h>

#include <cmath>

namespace ke::studio
{
namespace
{
constexpr double kWatchdogIntervalMs = 1000.0;
constexpr double kWatchdogIdleSleep = 0.25;
constexpr double kDefaultStuckTime = 40.0;
} // namespace

bool Studio::InitMainThreadWatchdog()
{
    if (mCommandLine && mCommandLine->HasOption("disable-main-thread-watchdog"))
    {
        KE_LOG_INFO("main thread watchdog NOT installed");
        return false;
    }
    double stuckTime =
        mCommandLine ? mCommandLine->GetOptionDouble("main-thread-stuck-time", kDefaultStuckTime) : kDefaultStuckTime;
    // No age is greater than NaN: such a limit would never report a stall.
    if (std::isnan(stuckTime))
        stuckTime = kDefaultStuckTime;
    mWatchdogDispatcher->Start([this, stuckTime] { return StartWatchdogTimer(stuckTime); }, nullptr,
                               [](Dispatcher&) { Thread::Sleep(kWatchdogIdleSleep); });
    KELog& log = KELog::Get();
    log.SetMainThreadWatching(true);
    const bool watching = log.IsMainThreadWatching();
    KE_LOG_INFO("main thread watchdog installed, it's {}, call {} to {} it", watching ? "enabled" : "disabled",
                watching ? "KE_LOG_TIME_STOP_MAIN_THREAD_WATCHING()" : "KE_LOG_TIME_START_MAIN_THREAD_WATCHING()",
                watching ? "disable" : "enable");
    if (watching)
        KE_LOG_INFO("main thread stuck time is set to {}", stuckTime);
    return true;
}

bool Studio::StartWatchdogTimer(double stuckTime)
{
    Timer timer(true);
    timer.Start(kWatchdogIntervalMs, false, [state = WatchdogState{stuckTime, true}](int32_t) mutable {
        WatchdogTick(state);
    });
    timer.Detach();
    return true;
}

void Studio::WatchdogTick(WatchdogState& state)
{
    if (system::IsDebuggerPresent())
        return;
    const auto [name, time] = KELog::Get().GetWatchPoint();
    const double elapsed = SecondsSinceStartup() - time;
    if (elapsed > state.stuckTime)
    {
        if (state.armed)
        {
            state.armed = false;
            KE_LOG_CRITICAL("Main thread is stuck on '{}' for at least {} s", name, elapsed);
        }
    }
    else
        state.armed = true;
}

void Studio::StartAutoExitTimer(float seconds)
{
    Timer timer(true);
    timer.StartOnce(static_cast<double>(seconds) * 1000.0, [seconds](int32_t) { AutoExitTick(seconds); });
    timer.Detach();
}

void Studio::AutoExitTick(float seconds)
{
    GetContext().RequestExitApp(fmt::format("auto-exit-after timer elapsed ({})", seconds));
}

void Studio::StopMainThreadWatchdog()
{
    mWatchdogDispatcher->Stop(false);
    mWatchdogDispatcher->Join();
}
} // namespace ke::studio
