#pragma once

// A condition variable whose waiter first spins for a short, bounded while
// (kSpin) before it sleeps, giving up its time slice between its reads of
// the notice count. A hand-off that comes within that while costs the
// waiter no wake-up from sleep, which on a loopback round trip between
// threads on different cores is a large part of the time; since the spin
// yields, a thread that the waiter awaits and that was queued on the
// waiter's own core runs at once. A wait that lasts longer sleeps as on
// std::condition_variable. A waiter spins once when it starts and once after
// each notice that leaves its predicate false, so nothing spins while
// nothing is notified, and NotifyAll makes a system call only while a waiter
// sleeps.
//
// The contract is std::condition_variable's with a predicate: the state the
// predicate reads changes under the waiter's mutex, and NotifyAll follows
// the change (with the mutex held or released). Any thread may notify; a
// waiter holds the mutex on entry and on return, and releases it while it
// spins and sleeps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ke
{
class SpinningCondition
{
public:
    using Clock = std::chrono::steady_clock;

    // Long enough to cover a loopback round trip of small messages, short
    // enough that a waiter that then sleeps has spent little.
    static constexpr std::chrono::microseconds kSpin{50};

    SpinningCondition() = default;
    SpinningCondition(const SpinningCondition&) = delete;
    SpinningCondition& operator=(const SpinningCondition&) = delete;

    template <typename Predicate>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate done)
    {
        WaitUntil(lock, Clock::time_point::max(), done);
    }

    // As Wait, giving up at the deadline; returns done() as it stands then.
    template <typename Predicate>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Predicate done)
    {
        bool spin = true;
        while (!done())
        {
            const uint64_t seen = m_notices.load(std::memory_order_acquire);
            if (spin)
            {
                spin = false;
                lock.unlock();
                SpinWhileUnnoticed(seen, deadline);
                lock.lock();
                // The predicate is read again under the mutex before sleeping.
                continue;
            }
            if (!Sleep(lock, seen, deadline))
                return done();
            spin = true;
        }
        return true;
    }

    void NotifyAll();

private:
    void SpinWhileUnnoticed(uint64_t seen, Clock::time_point deadline) const;
    // False at the deadline with no notice since `seen`.
    bool Sleep(std::unique_lock<std::mutex>& lock, uint64_t seen, Clock::time_point deadline);

    // Notices so far, and the waiters asleep or about to sleep: NotifyAll
    // wakes the condition only while there is one.
    std::atomic<uint64_t> m_notices{0};
    std::atomic<uint32_t> m_sleepers{0};
    std::condition_variable m_condition;
};
} // namespace ke
