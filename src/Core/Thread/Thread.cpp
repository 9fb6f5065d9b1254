/*
 * Runs each new thread's body inside a wrapper that first names the thread, from the thread
 * itself, and then stops exceptions that would otherwise reach std::terminate. The full name sits
 * in a thread-local string, which GetCurrentThreadName prefers over the kernel's short one. The
 * main thread is known by one process-wide atomic id that SetMainThread stores and IsMainThread
 * compares. Both sleeps count on monotonic clocks, so setting the wall clock neither shortens nor
 * prolongs them.
 */
#include "Core/Thread/Thread.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <limits>

namespace ke
{
namespace
{
// Linux cuts thread names at 15 bytes; the full name is kept here.
thread_local std::string t_threadName;

std::atomic<std::thread::id> g_mainThreadId{std::thread::id()};

void SetSystemThreadName(const std::string& name)
{
    t_threadName = name;
    char shortName[16] = {};
    // string::copy writes no terminator, so the zeroed last byte supplies it; a name over 15 bytes
    // would make pthread_setname_np fail.
    name.copy(shortName, sizeof(shortName) - 1);
    pthread_setname_np(pthread_self(), shortName);
}
} // namespace

Thread::Thread(const char* name, std::function<void()> body)
{
    std::string threadName = name ? name : "default thread name";
    m_thread = std::thread([threadName = std::move(threadName), body = std::move(body)]() {
        SetSystemThreadName(threadName);
        try
        {
            body();
        }
        catch (const std::exception& e)
        {
            KE_LOG_CRITICAL("Unhandled std::exception '{}' in thread {}({})", e.what(), threadName, CurrentNumericId());
        }
        catch (...)
        {
            KE_LOG_CRITICAL("Unhandled default exception in thread {}({})", threadName, CurrentNumericId());
        }
    });
}

unsigned Thread::HardwareConcurrency()
{
    return std::thread::hardware_concurrency();
}

uint64_t Thread::CurrentNumericId()
{
    return static_cast<uint64_t>(::syscall(SYS_gettid));
}

void Thread::SetMainThread()
{
    g_mainThreadId.store(std::this_thread::get_id());
    KELog::Get().SetMainThreadQuery(&Thread::IsMainThread);
}

bool Thread::IsMainThread()
{
    // A default id matches no running thread, so the answer is false everywhere until
    // SetMainThread has run.
    const std::thread::id main = g_mainThreadId.load();
    return main != std::thread::id() && main == std::this_thread::get_id();
}

std::string Thread::GetCurrentThreadName()
{
    if (!t_threadName.empty())
        return t_threadName;
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0)
        return {};
    return name;
}

void Thread::Sleep(double seconds)
{
    // Written as a negation so that NaN returns here too.
    if (!(seconds > 0.0))
        return;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const double maxSeconds = std::chrono::duration<double>(Clock::time_point::max() - now).count();
    // Converting a longer time to clock ticks would overflow, so it becomes the latest time point
    // instead.
    const auto deadline = seconds >= maxSeconds
                              ? Clock::time_point::max()
                              : now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    constexpr auto kMaxStep = std::chrono::hours(24 * 10);
    for (auto current = Clock::now(); current < deadline; current = Clock::now())
    {
        const auto remaining = deadline - current;
        std::this_thread::sleep_for(remaining < kMaxStep ? remaining : Clock::duration(kMaxStep));
    }
}

void Thread::SleepPrecise(double seconds)
{
    if (!(seconds > 0.0))
        return;
    // Whole 100-nanosecond units, as the timer resolution of the frame throttle.
    const double units = seconds * 1e7;
    if (units >= static_cast<double>(std::numeric_limits<int64_t>::max() / 100))
        return Sleep(seconds);
    // Fractions of a unit are cut: 0.00000025 s is 2.5 units and sleeps 200 ns.
    const int64_t nanoseconds = static_cast<int64_t>(units) * 100;
    timespec request{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    // A signal leaves the unslept time in request, so the next round sleeps only the remainder.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &request) == EINTR)
    {
    }
}
} // namespace ke
