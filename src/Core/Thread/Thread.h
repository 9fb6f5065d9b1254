#pragma once

// Named threads with the semantics of std::thread. An exception escaping the
// body is logged at critical level and ends only that thread.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ke
{
class Thread
{
public:
    Thread() noexcept = default;
    // Starts the thread at once; a null name becomes "default thread name".
    Thread(const char* name, std::function<void()> body);
    Thread(Thread&& other) noexcept = default;
    Thread& operator=(Thread&& other) noexcept = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() = default;

    void Join() { m_thread.join(); }
    bool Joinable() const noexcept { return m_thread.joinable(); }
    std::thread::id GetId() const noexcept { return m_thread.get_id(); }

    static void Yield() { std::this_thread::yield(); }
    static unsigned HardwareConcurrency();
    static std::thread::id CurrentId() { return std::this_thread::get_id(); }
    // The kernel's numeric id of the calling thread (as listed in /proc).
    static uint64_t CurrentNumericId();

    static void SetMainThread();
    static bool IsMainThread();
    static std::string GetCurrentThreadName();

    // Returns after at least the given time; zero or less returns at once.
    static void Sleep(double seconds);
    // Sleeps on the high-resolution monotonic clock.
    static void SleepPrecise(double seconds);

private:
    std::thread m_thread;
};
} // namespace ke
