#pragma once

// The element pools of the physics and collision records: takes and
// give-backs through the calling thread's cache of TContPool<T>, with a
// process-wide budget of takes that tests set to run the pools dry (a take
// beyond it gives null as an exhausted pool does). Physics thread only.

#include "kv_t/ElmPool.h"

#include <cstdint>
#include <cstring>

namespace kvphys
{
// Takes left before every take fails; negative: no limit (the default).
void SetPoolTakeBudget(int64_t takes);
bool ConsumePoolTake();

// Gives T's pool its display name for reports, unless it has one.
template <class T>
void PoolName(const char* displayName)
{
    if (TContTypeRecord* record = TContPool<T>::Record(); record && record->GetDisplayName()[0] == 0)
        record->SetDisplayName(displayName);
}
// An element as the pool hands it out, or null.
template <class T>
T* PoolTake()
{
    return ConsumePoolTake() ? static_cast<T*>(TContPool<T>::AllocCached()) : nullptr;
}
template <class T>
T* PoolTakeZeroed()
{
    T* element = PoolTake<T>();
    if (element)
        std::memset(static_cast<void*>(element), 0, sizeof(T));
    return element;
}
// Null is ignored; after the pool was destroyed at exit the element is
// dropped.
template <class T>
void PoolGive(T* element)
{
    TContPool<T>::FreeCached(element);
}
// Elements of T still taken.
template <class T>
uint32_t PoolUsed()
{
    TContTypeRecord* record = TContPool<T>::Record();
    return record ? record->CountUsedElms() : 0;
}
} // namespace kvphys
