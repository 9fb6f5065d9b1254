#pragma once

// A named thread that runs queued tasks one after another and, whenever its
// queue is empty, an idle task: the update callback followed by the pass over
// its timers. Work reaches it from any thread through Post and Invoke.

#include "Core/Thread/SynchronizedQueue.h"
#include "Core/Thread/Mutex.h"
#include "Core/Thread/Thread.h"
#include "Core/Thread/ThreadBarrier.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class Timer;

class Dispatcher
{
public:
    struct Task
    {
        Dispatcher* owner = nullptr;
        const char* name = "";
        std::function<void()> body;
        std::function<void(Dispatcher&)> update;
        const char* secondName = nullptr;
        std::function<void()> second;
        uint32_t orderKey = 0;
        double firstRunMicros = 0.0;
        double secondRunMicros = 0.0;

        // Scheduler of the dispatcher's queue: with ordering on, a task goes
        // before the first queued task with a greater key.
        template <typename Container>
        static void Insert(Container& container, std::shared_ptr<Task> task)
        {
            auto where = container.end();
            if (task->owner && task->owner->m_ordering != 0)
            {
                for (auto it = container.begin(); it != container.end(); ++it)
                    if ((*it)->orderKey > task->orderKey)
                    {
                        where = it;
                        break;
                    }
            }
            container.insert(where, std::move(task));
        }
    };
    using TaskPtr = std::shared_ptr<Task>;

    struct TaskRecord
    {
        const char* name = "";
        double firstRunMicros = 0.0;
        const char* secondName = nullptr;
        double secondRunMicros = 0.0;
    };

    struct Stats
    {
        bool running = false;
        bool idleTaskInstalled = false;
        size_t queuedTasks = 0;
        size_t highWaterMark = 0;
        uint64_t insertions = 0;
        uint64_t taskRuns = 0;
        std::vector<TaskRecord> records; // newest first
    };

    static constexpr size_t kMaxTaskRecords = 256;

    Dispatcher(std::string name, int ordering = 0, bool blocking = true);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Starts the thread, waits until init has run on it and returns init's
    // result (true without init). Called once.
    bool Start(std::function<bool()> init, std::function<void(bool)> deinit, std::function<void(Dispatcher&)> update);

    void Post(const char* name, std::function<void()> function) { Post(name, 0, std::move(function)); }
    void Post(const char* name, uint32_t orderKey, std::function<void()> function);

    // Runs the function on the dispatcher thread and returns once it has run;
    // on the dispatcher's own thread it runs at once. False when the function
    // did not run to its end: the queue was stopped, the task was dropped, or
    // the function threw.
    bool Invoke(const char* name, uint32_t orderKey, std::function<void()> function);
    bool Invoke(const char* name, std::function<void()> function) { return Invoke(name, 0, std::move(function)); }

    void Stop(bool clear);
    void Join();
    size_t GetQueueSize() const { return m_queue.Size(); }
    Stats GetStats();
    const std::string& GetName() const { return m_name; }

    // The dispatcher whose thread is calling, or null.
    static Dispatcher* Current();

    // Timers (run on the dispatcher's own thread only).
    bool AddTimer(Timer* timer, bool oneShot, std::function<void(int32_t)> callback);
    bool RemoveTimer(Timer* timer);
    bool DetachTimer(Timer* timer);
    void ProcessTimers();
    void SetTimeScale(double scale) { m_timeScale = scale; }
    double GetTimeScale() const { return m_timeScale; }

private:
    struct TimerEntry
    {
        Timer* timer = nullptr;
        bool oneShot = false;
        std::function<void(int32_t)> callback;
        double lastFiring = 0.0;
        bool unscaled = true;
        int32_t id = 0;
        double intervalMs = 0.0;
        double speed = 1.0;
        bool removed = false;
    };

    void ThreadMain();
    void ProcessTasks();
    void RunTask(Task& task);
    TaskPtr MakeTask(const char* name, uint32_t orderKey, std::function<void()> body);
    void EraseTimerEntry(const std::shared_ptr<TimerEntry>& entry);

    std::string m_name;
    int m_ordering;
    Thread m_thread;
    std::atomic<std::thread::id> m_threadId{};
    SynchronizedQueue<TaskPtr, Task> m_queue;
    ThreadBarrier m_startBarrier;
    bool m_initResult = false;
    std::function<bool()> m_init;
    std::function<void(bool)> m_deinit;
    std::function<void(Dispatcher&)> m_update;

    // Guards the task records and the run count: the dispatcher's thread adds,
    // GetStats takes them from any thread.
    Mutex m_statsLock;
    // A ring once full: the oldest record is at m_oldestRecord and is the
    // next one overwritten. Reported newest first.
    std::vector<TaskRecord> m_records KE_GUARDED_BY(m_statsLock);
    size_t m_oldestRecord KE_GUARDED_BY(m_statsLock) = 0;
    uint64_t m_taskRuns KE_GUARDED_BY(m_statsLock) = 0;

    std::vector<std::shared_ptr<TimerEntry>> m_timers;
    double m_timeScale = 1.0;
};
} // namespace ke
