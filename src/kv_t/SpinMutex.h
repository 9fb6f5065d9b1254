#pragma once

// A mutex for sections of a few dozen instructions that many threads take
// often, such as an element pool's batch refills. A waiter spins a while,
// since the holder lets go within nanoseconds, and sleeps only when it does
// not (the holder was descheduled): a plain mutex puts every waiter to sleep
// at once, and the wake-up costs far more than the section itself.

#include <atomic>
#include <cstdint>

class KvSpinMutex
{
public:
    KvSpinMutex() = default;
    KvSpinMutex(const KvSpinMutex&) = delete;
    KvSpinMutex& operator=(const KvSpinMutex&) = delete;

    void lock()
    {
        uint32_t expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
    }
    bool try_lock()
    {
        uint32_t expected = kFree;
        return m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void unlock()
    {
        if (m_state.exchange(kFree, std::memory_order_release) == kLockedWithSleepers)
            m_state.notify_one();
    }

private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kLocked = 1;
    // Held, and a waiter may sleep: the holder wakes one as it lets go.
    static constexpr uint32_t kLockedWithSleepers = 2;
    // A few microseconds of pauses at most: many times the sections this
    // guards.
    static constexpr int kSpins = 128;

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        // The compiler's builtin rather than <immintrin.h>, whose thousands
        // of declarations every includer of the element pool would parse.
        __builtin_ia32_pause();
#endif
    }

    void LockContended()
    {
        for (int spin = 0; spin < kSpins; ++spin)
        {
            Pause();
            uint32_t expected = kFree;
            if (m_state.load(std::memory_order_relaxed) == kFree &&
                m_state.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return;
        }
        // Taken as "held with sleepers", so that whoever lets go next wakes
        // the waiter that may follow this one.
        while (m_state.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree)
            m_state.wait(kLockedWithSleepers, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> m_state{kFree};
};
