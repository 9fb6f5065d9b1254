/*
 * Counts arrivals down under the mutex until one finds no other outstanding; that one advances the
 * generation, which is what the waiters watch. With three parties the count goes 3, 2, 1, and the
 * third arrival completes the phase.
 */
#include "Core/Thread/ThreadBarrier.h"

#include <thread>

namespace ke
{
ThreadBarrier::ThreadBarrier(uint64_t parties, bool blocking)
    : m_parties(parties), m_blocking(blocking), m_remaining(parties)
{
}

bool ThreadBarrier::ArriveAndWait()
{
    std::unique_lock lock(m_mutex);
    const uint64_t generation = m_generation;
    // A zero-party barrier behaves like a one-party one rather than wrapping.
    if (m_remaining <= 1)
    {
        // Both change under one lock, so an arrival for the next phase finds the full count.
        ++m_generation;
        m_remaining = m_parties;
        lock.unlock();
        if (m_blocking)
            m_condition.notify_all();
        return true;
    }
    --m_remaining;

    if (m_blocking)
    {
        m_condition.wait(lock, [&] { return m_generation != generation; });
    }
    else
    {
        while (m_generation == generation)
        {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
    return false;
}
} // namespace ke
