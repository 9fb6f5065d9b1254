#include "kv_t/KvTimerRegistry.h"

#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"

#include <new>

KvTimerRegistry kvTimerRegistry;

KvTimerRegistry::KvTimerRegistry()
{
    TContTypeRecord::GetKvTimer();
}

KvTimerRegistry::~KvTimerRegistry()
{
    ReleaseAll();
}

int32_t KvTimerRegistry::Add(_KvTimer* timer)
{
    if (!timer)
        return -1;
    std::lock_guard lock(m_mutex);
    // Registered twice, it would go back to its pool twice at release.
    for (size_t i = 0; i < m_timers.size(); ++i)
        if (IsOccupied(i) && m_timers[i] == timer)
            return -1;
    size_t index = 0;
    while (index < m_timers.size() && IsOccupied(index))
        ++index;
    if (index > size_t(INT32_MAX))
        return -1;
    try
    {
        if (index == m_timers.size())
            m_timers.push_back(nullptr);
        if (index / 64 == m_occupied.size())
            m_occupied.push_back(0);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    m_timers[index] = timer;
    m_occupied[index / 64] |= uint64_t{1} << (index % 64);
    return static_cast<int32_t>(index);
}

_KvTimer* KvTimerRegistry::Get(int32_t index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || size_t(index) >= m_timers.size() || !IsOccupied(size_t(index)))
        return nullptr;
    return m_timers[size_t(index)];
}

int32_t KvTimerRegistry::CountRegistered()
{
    std::lock_guard lock(m_mutex);
    int32_t count = 0;
    for (size_t index = 0; index < m_timers.size(); ++index)
        count += IsOccupied(index);
    return count;
}

void KvTimerRegistry::ReleaseAll()
{
    std::lock_guard lock(m_mutex);
    TContTypeRecord* pool = TContTypeRecord::GetKvTimer();
    for (size_t index = m_timers.size(); index-- > 0;)
    {
        if (!IsOccupied(index))
            continue;
        _KvTimer* timer = m_timers[index];
        timer->m_name.Release();
        if (pool)
            pool->FreeElm(timer);
        m_timers[index] = nullptr;
        m_occupied[index / 64] &= ~(uint64_t{1} << (index % 64));
    }
    m_timers.clear();
    m_timers.shrink_to_fit();
    m_occupied.clear();
    m_occupied.shrink_to_fit();
}
