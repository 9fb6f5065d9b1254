/*
 * Binds a timer to the dispatcher that is current at its first start and registers it there by its
 * own address, which is why the destructor has to take it out again.
 */
#include "Core/Thread/Timer.h"

#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"

#include <atomic>

namespace ke
{
namespace
{
std::atomic<int32_t> g_nextTimerId{1};
}

Timer::Timer(bool unscaled) : m_unscaled(unscaled), m_id(g_nextTimerId.fetch_add(1)) {}

Timer::~Timer()
{
    Stop();
}

int32_t Timer::Start(double intervalMs, bool oneShot, std::function<void(int32_t)> callback)
{
    m_intervalMs = intervalMs;
    // A restart keeps the dispatcher of the first successful start, even when another one is
    // current by then.
    if (!m_dispatcher)
        m_dispatcher = Dispatcher::Current();
    if (!m_dispatcher)
    {
        KE_LOG_ERROR("there is no dispatcher available, timer id {} will be inactive", m_id);
        return m_id;
    }
    m_dispatcher->AddTimer(this, oneShot, std::move(callback));
    return m_id;
}

void Timer::Stop()
{
    if (m_dispatcher)
        m_dispatcher->RemoveTimer(this);
}

bool Timer::Detach()
{
    return m_dispatcher && m_dispatcher->DetachTimer(this);
}
} // namespace ke
