#pragma once

// ke::Mutex and ke::MutexLock: std::mutex and a scoped guard over it, with
// the thread-safety attributes that libstdc++'s own types lack, so that
// clang checks every access to data marked KE_GUARDED_BY(mutex).
//
// Use them for plain members guarded by one mutex and locked through scoped
// guards; code that waits on a condition variable keeps std::mutex. Like
// std::mutex, neither is re-entrant: locking a Mutex the calling thread
// holds, or unlocking one it does not hold, is undefined.

#include "Core/Thread/ThreadSafety.h"

#include <mutex>

namespace ke
{
class KE_CAPABILITY("mutex") Mutex
{
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() KE_ACQUIRE() { m_mutex.lock(); }
    void unlock() KE_RELEASE() { m_mutex.unlock(); }
    // True when the mutex was free and is now held by the caller.
    bool try_lock() KE_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// Holds the mutex from construction to destruction.
class KE_SCOPED_CAPABILITY MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) KE_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLock() KE_RELEASE() { m_mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};
} // namespace ke
