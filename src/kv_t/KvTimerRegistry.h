#pragma once

// The process-wide registry of pooled timers, for code that looks timers up
// by a small index. Timers come from the _KvTimer pool
// (TContTypeRecord::GetKvTimer); at exit, or earlier through ReleaseAll, every
// registered timer releases its name and goes back to the pool, highest index
// first.

#include <cstdint>
#include <mutex>
#include <vector>

class _KvTimer;

class KvTimerRegistry
{
public:
    // Creates the timer pool first, so that the pool outlives the registry.
    KvTimerRegistry();
    ~KvTimerRegistry();
    KvTimerRegistry(const KvTimerRegistry&) = delete;
    KvTimerRegistry& operator=(const KvTimerRegistry&) = delete;

    // Registers a timer taken from the timer pool at the lowest free index;
    // -1 for null, for a timer already registered or when the registry cannot
    // grow.
    int32_t Add(_KvTimer* timer);
    // The timer at index, null when none is registered there.
    _KvTimer* Get(int32_t index);
    int32_t CountRegistered();
    // From the highest occupied index down: releases the timer's name, gives
    // the timer back to its pool (skipped once the pool is gone) and clears
    // the index.
    void ReleaseAll();

private:
    bool IsOccupied(size_t index) const { return (m_occupied[index / 64] >> (index % 64)) & 1; }

    // Guards the timers and their occupancy bits.
    std::recursive_mutex m_mutex;
    std::vector<_KvTimer*> m_timers;
    std::vector<uint64_t> m_occupied; // one bit per index
};

extern KvTimerRegistry kvTimerRegistry;
