#pragma once

// Worker pools: a set of named workers over one synchronized queue of tasks.
// The program has two: "FramePool" for work that must finish within a frame
// and "LongPool" for long-running jobs.

#include "Core/Thread/SynchronizedQueue.h"
#include "Core/Thread/Thread.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ke
{
class ThreadPool
{
public:
    using Task = std::function<void()>;

    ThreadPool(unsigned threadCount, std::string name, bool blocking = true);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void Start();
    // Stops the queue (dropping queued tasks with clear), joins the workers.
    void Stop(bool clear);
    // False when the pool is stopped and the task was dropped.
    bool Push(Task task) { return m_queue.Push(std::move(task)); }

    // Calls function(i) for every i in [first, last], in `parts` consecutive
    // chunks, one pool task per chunk. With wait, returns after every chunk
    // has ended and then rethrows the first chunk exception, if any. Gives
    // the number of chunks the pool took (with wait: that ran); a stopped
    // pool drops the others, so a caller can tell which work never happened.
    // Called with wait from one of the pool's own workers, the chunks run on
    // that worker: waiting there for the others could wait forever.
    int32_t ParallelFor(int32_t first, int32_t last, unsigned parts, bool wait,
                        const std::function<void(int32_t)>& function);

    // Queues function(args...) with copies of the arguments and returns a
    // future of its result; the future of a task the stopped pool dropped
    // reports a broken promise.
    template <class Function, class... Args>
    auto TaskWithResultAndArguments(Function function, Args... args)
        -> std::future<std::invoke_result_t<Function&, Args&...>>
    {
        using Result = std::invoke_result_t<Function&, Args&...>;
        auto task = std::make_shared<std::packaged_task<Result()>>(
            [function = std::move(function), ... args = std::move(args)]() mutable { return function(args...); });
        std::future<Result> future = task->get_future();
        Push([task] { (*task)(); });
        return future;
    }

    // Whether the calling thread is one of this pool's workers: work that
    // waits for tasks of the pool must not be queued from there.
    bool IsWorkerThread() const;

    unsigned GetThreadCount() const { return m_threadCount; }
    const std::string& GetName() const { return m_name; }
    size_t GetQueueSize() const { return m_queue.Size(); }

    // The chunk bounds ParallelFor uses: pairs of first and last index.
    static std::vector<std::pair<int32_t, int32_t>> SplitRange(int32_t first, int32_t last, unsigned parts);

private:
    void WorkerLoop();

    unsigned m_threadCount;
    std::string m_name;
    std::vector<Thread> m_workers;
    SynchronizedQueue<Task> m_queue;
};

// The process-wide, reference-counted owner of the two pools.
class ThreadPools
{
public:
    // Creates the pools and becomes the global owner with one reference.
    explicit ThreadPools(bool longPoolUsesAllThreads = false);
    ~ThreadPools();
    ThreadPools(const ThreadPools&) = delete;
    ThreadPools& operator=(const ThreadPools&) = delete;

    void AddRef() { m_refs.fetch_add(1); }
    // The last release destroys the owner and its pools.
    void Release();
    int RefCount() const { return m_refs.load(); }

    ThreadPool& GetPool(bool longPool) { return longPool ? *m_longPool : *m_framePool; }
    void StopAll(bool clear);

    static unsigned FramePoolSize(unsigned hardwareThreads);
    static unsigned LongPoolSize(unsigned hardwareThreads, bool longPoolUsesAllThreads);

    static ThreadPools* Global();

private:
    void CreatePools(bool longPoolUsesAllThreads);

    std::atomic<int> m_refs{1};
    std::unique_ptr<ThreadPool> m_framePool;
    std::unique_ptr<ThreadPool> m_longPool;
};

ThreadPool& GetLongPool();
} // namespace ke
