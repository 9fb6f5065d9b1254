#pragma once

// Operating-system mutexes with the semantics the shared-memory worker blocks
// expect: owned by the thread that acquired them, re-entrant, a timed wait,
// and an abandoned state when the owner ended without releasing.

#include <cstdint>

struct KvOsMutex;

enum : int
{
    kvWaitAcquired = 0,
    kvWaitAbandoned = 0x80,
    kvWaitTimeout = 0x102,
    kvWaitFailed = -1,
};

// A new mutex, or null when none can be created.
KvOsMutex* kvOsMutexCreate();
// Waits up to timeoutMs (0 only tries); one of the kvWait* results.
int kvOsMutexWait(KvOsMutex* mutex, uint32_t timeoutMs);
// 0, or -1 when the calling thread does not own the mutex.
int kvOsMutexRelease(KvOsMutex* mutex);
// Frees the mutex (also one held by the calling thread or abandoned); 0, or
// -1 with the mutex kept when another thread holds it.
int kvOsMutexClose(KvOsMutex* mutex);
