#include "kv_t/OsMutex.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>
#include <unistd.h>

// The owner and its depth are kept beside the robust mutex so that a release
// by a thread that does not own it is refused without touching the mutex.
struct KvOsMutex
{
    pthread_mutex_t mutex;
    std::atomic<pid_t> owner = 0; // 0: not held
    int depth = 0;                // touched only by the owner
};

namespace
{
// After a successful lock: a fresh or abandoned acquisition starts at depth 1.
void NoteAcquired(KvOsMutex* mutex, bool abandoned)
{
    const pid_t self = gettid();
    if (!abandoned && mutex->owner.load(std::memory_order_relaxed) == self)
    {
        ++mutex->depth;
        return;
    }
    mutex->owner.store(self, std::memory_order_relaxed);
    mutex->depth = 1;
}
} // namespace

KvOsMutex* kvOsMutexCreate()
{
    auto* result = new (std::nothrow) KvOsMutex;
    if (!result)
        return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const int error = pthread_mutex_init(&result->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (error != 0)
    {
        delete result;
        return nullptr;
    }
    return result;
}

int kvOsMutexWait(KvOsMutex* mutex, uint32_t timeoutMs)
{
    int error;
    if (timeoutMs == 0)
    {
        error = pthread_mutex_trylock(&mutex->mutex);
    }
    else
    {
        // pthread_mutex_timedlock measures against the real-time clock.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += time_t(timeoutMs / 1000);
        deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L)
        {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        error = pthread_mutex_timedlock(&mutex->mutex, &deadline);
    }
    switch (error)
    {
    case 0:
        NoteAcquired(mutex, false);
        return kvWaitAcquired;
    case EOWNERDEAD:
        // The owner ended while holding it; the caller owns it now.
        pthread_mutex_consistent(&mutex->mutex);
        NoteAcquired(mutex, true);
        return kvWaitAbandoned;
    case EBUSY:
    case ETIMEDOUT:
        return kvWaitTimeout;
    default:
        return kvWaitFailed;
    }
}

int kvOsMutexRelease(KvOsMutex* mutex)
{
    if (mutex->owner.load(std::memory_order_relaxed) != gettid())
        return -1;
    if (--mutex->depth == 0)
        mutex->owner.store(0, std::memory_order_relaxed);
    return pthread_mutex_unlock(&mutex->mutex) == 0 ? 0 : -1;
}

int kvOsMutexClose(KvOsMutex* mutex)
{
    // A robust mutex must never be freed while another thread holds it (its
    // owner's robust list would point into freed memory); one that is free,
    // held by this thread or abandoned is taken and fully released first.
    const bool heldHere = mutex->owner.load(std::memory_order_relaxed) == gettid();
    int error = pthread_mutex_trylock(&mutex->mutex);
    if (error == EOWNERDEAD)
    {
        pthread_mutex_consistent(&mutex->mutex);
        error = 0;
    }
    if (error != 0)
        return -1;
    for (int levels = heldHere ? mutex->depth + 1 : 1; levels > 0; --levels)
        pthread_mutex_unlock(&mutex->mutex);
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
    return 0;
}
