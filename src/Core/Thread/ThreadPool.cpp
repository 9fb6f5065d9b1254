/*
 * Runs tasks on a fixed set of workers that share one queue, and splits index ranges into chunks
 * for them. ParallelFor cuts the range with SplitRange and pushes one task per chunk; WorkerLoop
 * pops and runs them, and futures carry completion and exceptions back to a waiting caller. A
 * worker that would wait for its own pool runs the chunks itself. ThreadPools owns a frame pool
 * and a long pool, counts its references and registers itself in a global pointer, through which
 * GetLongPool finds it.
 */
#include "Core/Thread/ThreadPool.h"

#include "Core/System/KELog.h"
#include "Core/System/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>

namespace ke
{
namespace
{
std::atomic<ThreadPools*> g_threadPools{nullptr};
// The pool whose worker the thread is.
thread_local const ThreadPool* t_workerOf = nullptr;

// Counted in 64 bits: a chunk that ends at the largest index must not wrap.
void RunChunk(const std::function<void(int32_t)>& function, int32_t begin, int32_t end)
{
    for (int64_t i = begin; i <= end; ++i)
        function(static_cast<int32_t>(i));
}

// Every chunk on the calling thread, in order; the first exception comes back
// after the last chunk, as it does when the workers run them.
int32_t RunChunksHere(const std::vector<std::pair<int32_t, int32_t>>& chunks,
                      const std::function<void(int32_t)>& function)
{
    std::exception_ptr firstError;
    for (const auto& [begin, end] : chunks)
    {
        try
        {
            RunChunk(function, begin, end);
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
    return int32_t(chunks.size());
}
} // namespace

// True only for this pool's own workers; a worker of another pool gets false and may wait here.
bool ThreadPool::IsWorkerThread() const { return t_workerOf == this; }

ThreadPool::ThreadPool(unsigned threadCount, std::string name, bool blocking)
    : m_threadCount(threadCount), m_name(std::move(name)), m_queue(blocking)
{
    KE_LOG_DEBUG("ThreadPool");
    KELog::Get().AddValue("Threads/Thread Pools", 1.0f);
    Start();
}

ThreadPool::~ThreadPool()
{
    KE_LOG_DEBUG("~ThreadPool");
    KELog::Get().AddValue("Threads/Thread Pools", -1.0f);
    // Without clearing, the workers still run the tasks already queued before the joins return.
    Stop(false);
}

void ThreadPool::Start()
{
    // The worker list doubles as the started mark; Stop empties it, so the pool can be started
    // again.
    if (!m_workers.empty())
    {
        KE_LOG_WARN("Thread pool already started");
        return;
    }
    m_workers.reserve(m_threadCount);
    // Must precede the workers: TryPop on a stopped, empty queue returns false, and a worker would
    // end at once.
    m_queue.Start();
    for (unsigned i = 0; i < m_threadCount; ++i)
        m_workers.emplace_back(fmt::format("{}_{}", m_name, i).c_str(), [this] { WorkerLoop(); });
}

void ThreadPool::Stop(bool clear)
{
    // Stopping the queue first wakes idle workers and lets their loops end; joining before that
    // would wait forever.
    m_queue.Stop(clear);
    for (Thread& worker : m_workers)
        if (worker.Joinable())
            worker.Join();
    m_workers.clear();
}

void ThreadPool::WorkerLoop()
{
    t_workerOf = this;
    Task task;
    while (m_queue.TryPop(task))
    {
        // A failing task must not cost the pool a worker.
        try
        {
            task();
        }
        catch (const std::exception& e)
        {
            KE_LOG_ERROR("Unhandled std::exception '{}' in a task of pool {}", e.what(), m_name);
        }
        catch (...)
        {
            KE_LOG_ERROR("Unhandled default exception in a task of pool {}", m_name);
        }
        // Drops what the task captured now, rather than holding it while the worker waits for its
        // next task.
        task = nullptr;
    }
}

// Splits the inclusive range into at most `parts` contiguous chunks whose lengths differ by one at
// most, longer ones first. For 0 to 9 in 4 parts, size is 2 and rest is 2, giving 0-2, 3-5, 6-7
// and 8-9. With fewer indices than parts, size is 0 and the loop ends after one chunk per index,
// so no chunk is empty.
std::vector<std::pair<int32_t, int32_t>> ThreadPool::SplitRange(int32_t first, int32_t last, unsigned parts)
{
    std::vector<std::pair<int32_t, int32_t>> chunks;
    if (last < first || parts == 0)
        return chunks;
    // The full int32_t range holds 2^32 indices, which needs 64 bits.
    const int64_t count = int64_t(last) - first + 1;
    const int64_t size = count / parts;
    const int64_t rest = count % parts;
    int64_t begin = first;
    for (int64_t chunk = 0; begin <= last; ++chunk)
    {
        const int64_t length = size + (chunk < rest ? 1 : 0);
        chunks.emplace_back(int32_t(begin), int32_t(begin + length - 1));
        begin += length;
    }
    return chunks;
}

int32_t ThreadPool::ParallelFor(int32_t first, int32_t last, unsigned parts, bool wait,
                                const std::function<void(int32_t)>& function)
{
    const auto chunks = SplitRange(first, last, parts);
    // A worker waiting for its own pool may hold the last free worker.
    if (wait && IsWorkerThread())
        return RunChunksHere(chunks, function);
    if (!wait)
    {
        int32_t queued = 0;
        // Each task copies the function, because the caller may have returned by the time it runs.
        for (const auto& [begin, end] : chunks)
            if (Push([function, begin = begin, end = end] { RunChunk(function, begin, end); }))
                ++queued;
        return queued;
    }

    // The list of futures is kept per calling thread and reused.
    thread_local std::vector<std::future<void>> futures;
    std::vector<std::future<void>> pending;
    // The buffer moves into a local here and back at the end, so its capacity serves the thread's
    // next call.
    pending.swap(futures);
    pending.clear();
    for (const auto& [begin, end] : chunks)
    {
        // The function is captured by reference, which holds only because this call outlasts every
        // queued chunk. The packaged_task itself is move-only; sharing it keeps the pushed lambda
        // copyable.
        auto task = std::make_shared<std::packaged_task<void()>>(
            [&function, begin = begin, end = end] { RunChunk(function, begin, end); });
        std::future<void> future = task->get_future();
        // A refused chunk leaves no future to wait on and is missing from the returned count.
        if (Push([task] { (*task)(); }))
            pending.push_back(std::move(future));
    }
    // The first error is held back until all futures are done; throwing earlier would leave
    // running chunks with a dangling function.
    std::exception_ptr firstError;
    for (auto& future : pending)
    {
        try
        {
            future.get();
        }
        catch (...)
        {
            if (!firstError)
                firstError = std::current_exception();
        }
    }
    const int32_t ran = int32_t(pending.size());
    pending.clear();
    futures.swap(pending);
    if (firstError)
        std::rethrow_exception(firstError);
    return ran;
}

// --- ThreadPools -------------------------------------------------------------

ThreadPools::ThreadPools(bool longPoolUsesAllThreads)
{
    CreatePools(longPoolUsesAllThreads);
    // Published only once both pools exist, so Global never hands out a half-built object.
    g_threadPools.store(this);
}

ThreadPools::~ThreadPools()
{
    ThreadPools* self = this;
    // Clears the pointer only while it still names this object; a later instance stays registered.
    g_threadPools.compare_exchange_strong(self, nullptr);
}

void ThreadPools::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_refs.fetch_sub(1) == 1)
        delete this;
}

unsigned ThreadPools::FramePoolSize(unsigned hardwareThreads)
{
    // The minimum also covers hardware_concurrency returning 0 when the number is unknown.
    return std::max(hardwareThreads, 3u);
}

unsigned ThreadPools::LongPoolSize(unsigned hardwareThreads, bool longPoolUsesAllThreads)
{
    // With 8 hardware threads the half share gives 4; with 2 it gives 1, which is raised to 2.
    return std::max(longPoolUsesAllThreads ? hardwareThreads : hardwareThreads / 2, 2u);
}

void ThreadPools::CreatePools(bool longPoolUsesAllThreads)
{
    const unsigned hw = Thread::HardwareConcurrency();
    m_framePool = std::make_unique<ThreadPool>(FramePoolSize(hw), "FramePool", true);
    m_longPool = std::make_unique<ThreadPool>(LongPoolSize(hw, longPoolUsesAllThreads), "LongPool", true);
    KELog::Get().SetValue("Threads/SingleFrame", static_cast<float>(m_framePool->GetThreadCount()));
}

void ThreadPools::StopAll(bool clear)
{
    m_framePool->Stop(clear);
    m_longPool->Stop(clear);
}

ThreadPools* ThreadPools::Global()
{
    return g_threadPools.load();
}

ThreadPool& GetLongPool()
{
    ThreadPools* pools = ThreadPools::Global();
    if (!pools)
        throw std::runtime_error("ThreadPools: the pools are not created");
    return pools->GetPool(true);
}
} // namespace ke
