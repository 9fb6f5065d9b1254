#pragma once

// Calls a function every so many milliseconds, or once, on the thread of the
// dispatcher that was current when the timer started. The dispatcher checks
// its timers once per pass of its idle task, so a timer never fires early and
// never fires twice to catch up.

#include <cstdint>
#include <functional>

namespace ke
{
class Dispatcher;

class Timer
{
public:
    explicit Timer(bool unscaled = true);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Returns the timer id; without a current dispatcher the timer stays
    // inactive (one error line).
    int32_t Start(double intervalMs, bool oneShot, std::function<void(int32_t)> callback);
    int32_t Start(double intervalMs, std::function<void(int32_t)> callback)
    {
        return Start(intervalMs, false, std::move(callback));
    }
    int32_t StartOnce(double intervalMs, std::function<void(int32_t)> callback)
    {
        return Start(intervalMs, true, std::move(callback));
    }
    void Stop();
    // Lets the dispatcher's entry live on without this object.
    bool Detach();

    int32_t GetId() const { return m_id; }
    bool IsBound() const { return m_dispatcher != nullptr; }
    double GetInterval() const { return m_intervalMs; }
    void SetSpeed(double speed) { m_speed = speed; }

private:
    friend class Dispatcher;

    Dispatcher* m_dispatcher = nullptr;
    bool m_unscaled;
    int32_t m_id;
    double m_intervalMs = 100.0;
    double m_speed = 1.0;
};
} // namespace ke
