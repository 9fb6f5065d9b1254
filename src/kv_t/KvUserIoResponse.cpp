#include "kv_t/KvUserIoResponse.h"

#include "kv_t/ElmPool.h"

#include <new>

KvUserIoResponseRegistry kvUserIoResponseRegistry;

void _KvUserIoResponse::ReleaseEntityLists()
{
    TContTypeRecord* pool = TContTypeRecord::GetUserIoResponseChain();
    for (EntityLink*& head : entityLists)
    {
        while (head)
        {
            EntityLink* next = head->next;
            if (pool)
                pool->FreeElm(head);
            head = next;
        }
    }
}

KvUserIoResponseRegistry::KvUserIoResponseRegistry()
{
    TContTypeRecord::GetUserIoResponseChain();
    TContTypeRecord::GetKvUserIoResponse();
}

KvUserIoResponseRegistry::~KvUserIoResponseRegistry()
{
    ReleaseAll();
}

int32_t KvUserIoResponseRegistry::Add(_KvUserIoResponse* response)
{
    if (!response)
        return -1;
    std::lock_guard lock(m_mutex);
    // Registered twice, it would go back to its pool twice at release.
    for (size_t i = 0; i < m_responses.size(); ++i)
        if (IsOccupied(i) && m_responses[i] == response)
            return -1;
    size_t index = 0;
    while (index < m_responses.size() && IsOccupied(index))
        ++index;
    if (index > size_t(INT32_MAX))
        return -1;
    try
    {
        if (index == m_responses.size())
            m_responses.push_back(nullptr);
        if (index / 64 == m_occupied.size())
            m_occupied.push_back(0);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    m_responses[index] = response;
    m_occupied[index / 64] |= uint64_t{1} << (index % 64);
    return static_cast<int32_t>(index);
}

_KvUserIoResponse* KvUserIoResponseRegistry::Get(int32_t index)
{
    std::lock_guard lock(m_mutex);
    if (index < 0 || size_t(index) >= m_responses.size() || !IsOccupied(size_t(index)))
        return nullptr;
    return m_responses[size_t(index)];
}

int32_t KvUserIoResponseRegistry::CountRegistered()
{
    std::lock_guard lock(m_mutex);
    int32_t count = 0;
    for (size_t index = 0; index < m_responses.size(); ++index)
        count += IsOccupied(index);
    return count;
}

void KvUserIoResponseRegistry::ReleaseAll()
{
    std::lock_guard lock(m_mutex);
    TContTypeRecord* pool = TContTypeRecord::GetKvUserIoResponse();
    for (size_t index = m_responses.size(); index-- > 0;)
    {
        if (!IsOccupied(index))
            continue;
        _KvUserIoResponse* response = m_responses[index];
        for (TStrHandle& text : response->texts)
            text.Release();
        response->ReleaseEntityLists();
        if (pool)
            pool->FreeElm(response);
        m_responses[index] = nullptr;
        m_occupied[index / 64] &= ~(uint64_t{1} << (index % 64));
    }
    m_responses.clear();
    m_responses.shrink_to_fit();
    m_occupied.clear();
    m_occupied.shrink_to_fit();
}

bool KvUserIoResponseRegistry::SetRequest(int32_t index, const int32_t values[5], uint64_t value64)
{
    if (index < 0 || index >= kRequestCount)
        return false;
    std::lock_guard lock(m_mutex);
    Request& request = m_requests[index];
    for (int i = 0; i < 5; ++i)
        request.values[i] = values[i];
    request.value64 = value64;
    request.flags |= kRequestSet;
    return true;
}

KvUserIoResponseRegistry::Request KvUserIoResponseRegistry::GetRequest(int32_t index)
{
    if (index < 0 || index >= kRequestCount)
        return {};
    std::lock_guard lock(m_mutex);
    return m_requests[index];
}
