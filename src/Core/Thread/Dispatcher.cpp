#include "Core/Thread/Dispatcher.h"

#include "Core/System/KELog.h"
#include "Core/Thread/Timer.h"
#include "Core/Time/Clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace ke
{
namespace
{
thread_local Dispatcher* t_currentDispatcher = nullptr;

double MicrosSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Completion of one cross-thread Invoke, for its caller alone. The task holds
// the only Releaser: however the task ends (run, dropped unrun, or unwound by
// an exception) the Releaser's destruction wakes the caller.
struct InvokeCompletion
{
    // Guards done and ran; the caller waits on the condition under it.
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    bool ran = false;
};

struct InvokeReleaser
{
    std::shared_ptr<InvokeCompletion> completion;
    explicit InvokeReleaser(std::shared_ptr<InvokeCompletion> c) : completion(std::move(c)) {}
    InvokeReleaser(const InvokeReleaser&) = delete;
    InvokeReleaser& operator=(const InvokeReleaser&) = delete;
    ~InvokeReleaser()
    {
        {
            std::lock_guard lock(completion->mutex);
            completion->done = true;
        }
        completion->condition.notify_all();
    }
    void MarkRan()
    {
        std::lock_guard lock(completion->mutex);
        completion->ran = true;
    }
};
} // namespace

Dispatcher::Dispatcher(std::string name, int ordering, bool blocking)
    : m_name(std::move(name)), m_ordering(ordering), m_queue(blocking), m_startBarrier(2, blocking)
{
    m_records.reserve(kMaxTaskRecords);
    KELog::Get().AddValue("Threads/Dispatchers", 1.0f);
}

Dispatcher::~Dispatcher()
{
    for (auto& entry : m_timers)
        if (entry->timer && entry->timer->m_dispatcher == this)
            entry->timer->m_dispatcher = nullptr;
    KELog::Get().AddValue("Threads/Dispatchers", -1.0f);
}

bool Dispatcher::Start(std::function<bool()> init, std::function<void(bool)> deinit,
                       std::function<void(Dispatcher&)> update)
{
    m_init = std::move(init);
    m_deinit = std::move(deinit);
    m_update = std::move(update);
    m_thread = Thread(m_name.c_str(), [this] { ThreadMain(); });
    m_startBarrier.ArriveAndWait();
    return m_initResult;
}

void Dispatcher::ThreadMain()
{
    m_threadId.store(std::this_thread::get_id());
    t_currentDispatcher = this;

    // However the thread ends, nothing stays queued: a waiting Invoke caller
    // is released when its task is dropped. The id is forgotten, since a
    // later thread may be given it and would then take Invoke's own-thread path.
    struct EndGuard
    {
        Dispatcher& dispatcher;
        ~EndGuard()
        {
            dispatcher.m_queue.Stop(true);
            dispatcher.m_threadId.store(std::thread::id());
            t_currentDispatcher = nullptr;
        }
    } endGuard{*this};

    if (m_update)
    {
        auto idle = std::make_shared<Task>();
        idle->owner = this;
        idle->name = "idle function";
        idle->update = m_update;
        idle->secondName = "timers";
        idle->second = [this] { ProcessTimers(); };
        m_queue.SetIdleItem(std::move(idle));
    }
    m_queue.Start();

    bool result = true;
    try
    {
        if (m_init)
            result = m_init();
    }
    catch (...)
    {
        m_initResult = false;
        m_startBarrier.ArriveAndWait();
        throw;
    }
    m_initResult = result;
    m_startBarrier.ArriveAndWait();

    if (result)
        ProcessTasks();
    if (m_deinit)
        m_deinit(result);
}

void Dispatcher::ProcessTasks()
{
    TaskPtr task;
    while (m_queue.TryPop(task))
    {
        RunTask(*task);
        task.reset();
    }
}

void Dispatcher::RunTask(Task& task)
{
    auto start = std::chrono::steady_clock::now();
    if (task.update)
        task.update(*this);
    else
        task.body();
    task.firstRunMicros = MicrosSince(start);
    if (task.second)
    {
        start = std::chrono::steady_clock::now();
        task.second();
        task.secondRunMicros = MicrosSince(start);
    }
    {
        ke::MutexLock lock(m_statsLock);
        const TaskRecord record{task.name, task.firstRunMicros, task.secondName, task.secondRunMicros};
        if (m_records.size() < kMaxTaskRecords)
            m_records.push_back(record);
        else
        {
            m_records[m_oldestRecord] = record;
            m_oldestRecord = (m_oldestRecord + 1) % kMaxTaskRecords;
        }
        ++m_taskRuns;
    }
    task.firstRunMicros = 0.0;
    task.secondRunMicros = 0.0;
}

Dispatcher::TaskPtr Dispatcher::MakeTask(const char* name, uint32_t orderKey, std::function<void()> body)
{
    auto task = std::make_shared<Task>();
    task->owner = this;
    task->name = name;
    task->orderKey = orderKey;
    task->body = std::move(body);
    return task;
}

void Dispatcher::Post(const char* name, uint32_t orderKey, std::function<void()> function)
{
    m_queue.Push(MakeTask(name, orderKey, std::move(function)));
}

bool Dispatcher::Invoke(const char* name, uint32_t orderKey, std::function<void()> function)
{
    if (m_threadId.load() == std::this_thread::get_id())
    {
        RunTask(*MakeTask(name, orderKey, std::move(function)));
        return true;
    }

    auto completion = std::make_shared<InvokeCompletion>();
    auto releaser = std::make_shared<InvokeReleaser>(completion);
    m_queue.Push(MakeTask(name, orderKey, [function = std::move(function), releaser]() {
        function();
        releaser->MarkRan();
    }));
    releaser.reset();

    std::unique_lock lock(completion->mutex);
    completion->condition.wait(lock, [&] { return completion->done; });
    return completion->ran;
}

void Dispatcher::Stop(bool clear)
{
    m_queue.Stop(clear);
}

void Dispatcher::Join()
{
    if (m_thread.Joinable())
        m_thread.Join();
}

Dispatcher::Stats Dispatcher::GetStats()
{
    Stats stats;
    ke::MutexLock lock(m_statsLock);
    const auto queueStats = m_queue.GetStats();
    stats.running = queueStats.running;
    stats.idleTaskInstalled = queueStats.hasIdleItem;
    stats.queuedTasks = queueStats.queued;
    stats.highWaterMark = queueStats.highWaterMark;
    stats.insertions = queueStats.insertions;
    stats.taskRuns = m_taskRuns;
    stats.records.reserve(m_records.size());
    for (size_t i = m_records.size(); i-- > 0;)
        stats.records.push_back(m_records[(m_oldestRecord + i) % m_records.size()]);
    m_records.clear();
    m_oldestRecord = 0;
    return stats;
}

Dispatcher* Dispatcher::Current()
{
    return t_currentDispatcher;
}

// --- Timers ----------------------------------------------------------------

bool Dispatcher::AddTimer(Timer* timer, bool oneShot, std::function<void(int32_t)> callback)
{
    if (!timer)
        return false;
    RemoveTimer(timer);
    auto entry = std::make_shared<TimerEntry>();
    entry->timer = timer;
    entry->oneShot = oneShot;
    entry->callback = std::move(callback);
    entry->lastFiring = SecondsSinceStartup();
    entry->unscaled = timer->m_unscaled;
    entry->id = timer->m_id;
    entry->intervalMs = timer->m_intervalMs;
    entry->speed = timer->m_speed;
    m_timers.push_back(std::move(entry));
    timer->m_dispatcher = this;
    return true;
}

void Dispatcher::EraseTimerEntry(const std::shared_ptr<TimerEntry>& entry)
{
    entry->removed = true;
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), entry), m_timers.end());
}

bool Dispatcher::RemoveTimer(Timer* timer)
{
    // Detached entries hold a null timer: null must not find one of them.
    if (!timer)
        return false;
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const auto& e) { return e->timer == timer; });
    if (it == m_timers.end())
        return false;
    const auto entry = *it;
    EraseTimerEntry(entry);
    timer->m_dispatcher = nullptr;
    return true;
}

bool Dispatcher::DetachTimer(Timer* timer)
{
    if (!timer)
        return false;
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [&](const auto& e) { return e->timer == timer; });
    if (it == m_timers.end())
        return false;
    (*it)->timer = nullptr;
    timer->m_dispatcher = nullptr;
    return true;
}

void Dispatcher::ProcessTimers()
{
    const double now = SecondsSinceStartup();
    // Entries added by a callback wait for the next pass; removed ones are
    // skipped through their flag.
    const std::vector<std::shared_ptr<TimerEntry>> entries = m_timers;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        const auto& entry = *it;
        if (entry->removed)
            continue;
        const double scale = entry->unscaled ? 1.0 : m_timeScale * entry->speed;
        // Due only when the time reaches the interval: a NaN interval or scale never is.
        if (!((now - entry->lastFiring) * scale >= entry->intervalMs / 1000.0))
            continue;
        entry->lastFiring = now;
        entry->callback(entry->id);
        if (entry->oneShot && !entry->removed)
        {
            if (entry->timer && entry->timer->m_dispatcher == this)
                entry->timer->m_dispatcher = nullptr;
            EraseTimerEntry(entry);
        }
    }
}
} // namespace ke
