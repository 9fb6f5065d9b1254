#include "Core/Thread/SpinningCondition.h"

#include <algorithm>
#include <thread>

namespace ke
{
void SpinningCondition::NotifyAll()
{
    // With the waiter's increment and read in Sleep, one of the two sees the
    // other's write: either the waiter does not sleep or it is woken.
    m_notices.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
        m_condition.notify_all();
}

void SpinningCondition::SpinWhileUnnoticed(uint64_t seen, Clock::time_point deadline) const
{
    const Clock::time_point end = std::min(deadline, Clock::now() + kSpin);
    while (m_notices.load(std::memory_order_acquire) == seen && Clock::now() < end)
        std::this_thread::yield();
}

bool SpinningCondition::Sleep(std::unique_lock<std::mutex>& lock, uint64_t seen, Clock::time_point deadline)
{
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    const auto noticed = [&] { return m_notices.load(std::memory_order_seq_cst) != seen; };
    bool result = true;
    // A deadline of max() is no deadline (wait_until would overflow on it).
    if (deadline == Clock::time_point::max())
        m_condition.wait(lock, noticed);
    else
        result = m_condition.wait_until(lock, deadline, noticed);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}
} // namespace ke
