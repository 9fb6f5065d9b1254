#pragma once

// Reusable counting barrier: `parties` arrivals make up one phase, every
// arrival waits until its phase is complete, and the next phase opens at once.
// Waiters either sleep on a condition variable (blocking) or poll, giving up
// their time slice between polls (for latency-sensitive hand-overs).

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ke
{
class ThreadBarrier
{
public:
    // `parties` is at least 1.
    ThreadBarrier(uint64_t parties, bool blocking);
    ThreadBarrier(const ThreadBarrier&) = delete;
    ThreadBarrier& operator=(const ThreadBarrier&) = delete;

    // Returns once the phase of this arrival is complete: true to the one
    // arrival that completed it, false to the others.
    bool ArriveAndWait();

private:
    const uint64_t m_parties;
    const bool m_blocking;
    // Guards the remaining count and the generation; blocking waiters sleep on
    // the condition under it.
    std::mutex m_mutex;
    std::condition_variable m_condition;
    uint64_t m_remaining;
    // Completed phases. Waiters compare it rather than the count, since the
    // count is already reset for the next phase when they wake.
    uint64_t m_generation = 0;
};
} // namespace ke
