#pragma once

// A queue shared by producers on any thread and the consumers of one
// dispatcher or pool. The scheduler type decides where an item goes.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace ke
{
namespace thread::detail
{
// Kept out of this header, so that it needs neither KELog nor the logger: the
// count of live queues in KELog ("Threads/Sync. Queues"), and a warning line
// with the caller's place.
void CountSynchronizedQueue(float delta);
void WarnSynchronizedQueue(const char* file, int line, const char* function, const char* text);
} // namespace thread::detail

// Inserts every item at the back.
struct FIFOSynchronizedQueueScheduler
{
    template <typename Container, typename Item>
    static void Insert(Container& container, Item&& item)
    {
        container.push_back(std::forward<Item>(item));
    }
};

template <typename Item, typename Scheduler = FIFOSynchronizedQueueScheduler, typename Container = std::deque<Item>>
class SynchronizedQueue
{
public:
    explicit SynchronizedQueue(bool blocking = true) : m_blocking(blocking) { thread::detail::CountSynchronizedQueue(1.0f); }
    ~SynchronizedQueue() { thread::detail::CountSynchronizedQueue(-1.0f); }
    SynchronizedQueue(const SynchronizedQueue&) = delete;
    SynchronizedQueue& operator=(const SynchronizedQueue&) = delete;

    // Returns false when the queue is stopped and the item was dropped.
    template <typename T>
    bool Push(T&& item)
    {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped)
            {
                lock.unlock();
                thread::detail::WarnSynchronizedQueue(__FILE__, __LINE__, __PRETTY_FUNCTION__,
                                              "Queue is stopped, item ignored");
                return false;
            }
            Scheduler::Insert(m_items, std::forward<T>(item));
            NoteInsertion();
        }
        m_condition.notify_one();
        return true;
    }

    void Start()
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopped)
        {
            lock.unlock();
            thread::detail::WarnSynchronizedQueue(__FILE__, __LINE__, __PRETTY_FUNCTION__, "Queue already started");
            return;
        }
        m_stopped = false;
    }

    // Stops the queue; with clear, drops the queued items. Items are destroyed
    // outside the lock, since destroying one may wake its waiting poster.
    void Stop(bool clear)
    {
        Container dropped;
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            if (clear)
                dropped.swap(m_items);
        }
        m_condition.notify_all();
    }

    // Waits for an item and takes the front one. With an idle item installed,
    // an empty running queue hands out the idle item instead of waiting.
    // False once the queue is stopped and empty.
    bool TryPop(Item& out)
    {
        std::unique_lock lock(m_mutex);
        while (m_items.empty() && !m_stopped && !m_idleItem)
        {
            if (m_blocking)
                m_condition.wait(lock);
            else
            {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
        if (m_items.empty() && !m_stopped && m_idleItem)
        {
            m_items.push_back(*m_idleItem);
            NoteInsertion();
        }
        if (m_items.empty())
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    void SetIdleItem(Item item)
    {
        std::lock_guard lock(m_mutex);
        m_idleItem = std::move(item);
    }

    size_t Size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    struct Stats
    {
        bool running = false;
        bool hasIdleItem = false;
        size_t queued = 0;
        size_t highWaterMark = 0;
        uint64_t insertions = 0;
    };

    Stats GetStats() const
    {
        std::lock_guard lock(m_mutex);
        return {!m_stopped, m_idleItem.has_value(), m_items.size(), m_highWaterMark, m_insertions};
    }

private:
    // Under the lock, after an item went in (the idle item included).
    void NoteInsertion()
    {
        ++m_insertions;
        if (m_items.size() > m_highWaterMark)
            m_highWaterMark = m_items.size();
    }

    const bool m_blocking;
    // Guards the members below; blocking takers sleep on the condition under it.
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopped = true;
    std::optional<Item> m_idleItem;
    Container m_items;
    size_t m_highWaterMark = 0;
    uint64_t m_insertions = 0;
};
} // namespace ke
