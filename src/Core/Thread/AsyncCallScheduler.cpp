#include "Core/Thread/AsyncCallScheduler.h"

#include "Core/System/Log.h"

namespace ke
{
AsyncCallScheduler::AsyncCallScheduler()
{
    AddChannel(2);
}

AsyncCallScheduler::~AsyncCallScheduler()
{
    std::lock_guard lock(m_lock);
    KE_LOG_INFO("Destroying AsyncCallScheduler");
    size_t running = 0;
    size_t waiting = 0;
    for (const Channel& channel : m_channels)
    {
        running += channel.running.size();
        waiting += channel.waiting.size();
    }
    if (running > 0)
        KE_LOG_ERROR("{} async calls are still running", running);
    if (waiting > 0)
        KE_LOG_ERROR("{} async calls are still in the queue of waiting calls", waiting);
    m_channels.clear();
}

size_t AsyncCallScheduler::AddChannel(int32_t callLimit)
{
    std::lock_guard lock(m_lock);
    m_channels.emplace_back();
    m_channels.back().callLimit = callLimit;
    return m_channels.size() - 1;
}

size_t AsyncCallScheduler::GetChannelCount() const
{
    std::lock_guard lock(m_lock);
    return m_channels.size();
}

int32_t AsyncCallScheduler::GetChannelLimit(size_t channel) const
{
    std::lock_guard lock(m_lock);
    return channel < m_channels.size() ? m_channels[channel].callLimit : 0;
}
} // namespace ke
