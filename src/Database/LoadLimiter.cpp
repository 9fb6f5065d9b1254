/*
 * Counts the bytes of resident pages and unloads unreferenced ones while the load exceeds the
 * preferred limit. Acquire loads a handle that is not resident and passes it to AddResident, which
 * books its sizes, runs an eviction pass and then links it into the ring. Release drops the
 * reference, books a modified handle's new sizes and may start another pass. The load counters are
 * atomics that can change without the limiter mutex, while the ring, its cursors and the block and
 * disk figures need it.
 */
#include "Database/LoadLimiter.h"

#include "Core/System/Log.h"

#include <algorithm>
#include <chrono>

namespace ke::database
{
namespace
{
// The over-limit warning is rate-limited process-wide: the interval starts at
// 10 ms and grows by 10 ms per warning up to a minute.
bool WarningDue()
{
    // Guards the interval and the time of the last warning.
    static std::mutex mutex;
    static double intervalMs = 10.0;
    static double lastSeconds = -1e30;
    std::lock_guard lock(mutex);
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if ((now - lastSeconds) * 1000.0 < intervalMs)
        return false;
    lastSeconds = now;
    // The interval grows only when a warning is granted: 10 ms becomes 20 ms after the first, so a
    // second one needs a gap of 20 ms.
    intervalMs = std::min(intervalMs + 10.0, 60000.0);
    return true;
}

void Record(uint64_t duration, uint64_t& count, uint64_t& min, uint64_t& max, uint64_t& total)
{
    // The first sample replaces the initial minimum of 0, which std::min would otherwise keep for
    // good.
    min = count == 0 ? duration : std::min(min, duration);
    max = std::max(max, duration);
    total += duration;
    ++count;
}
} // namespace

void LoadLimiter::RaisePeak(std::atomic<uint64_t>& peak, uint64_t value)
{
    uint64_t p = peak.load();
    // A failed exchange reloads p, so the loop ends as soon as another thread has stored a peak at
    // least as high.
    while (p < value && !peak.compare_exchange_weak(p, value))
    {
    }
}

void LoadLimiter::AddLoad(uint64_t bytes)
{
    RaisePeak(m_peakLoad, m_currentLoad.fetch_add(bytes) + bytes);
}

void LoadLimiter::AddAccessor()
{
    RaisePeak(m_peakAccessors, m_accessors.fetch_add(1) + 1);
}

void LoadLimiter::SetEvictedTotals(uint64_t blocks, uint64_t btBytes, uint64_t elmBytes)
{
    std::lock_guard lock(m_mutex);
    m_evictedBlocks = blocks;
    m_evictedBt = btBytes;
    m_evictedElm = elmBytes;
}

void LoadLimiter::Acquire(Handle& handle)
{
    std::lock_guard lock(handle.m_mutex);
    ++handle.m_refs;
    m_accesses.fetch_add(1);
    // The handle's mutex is held through the load, so a second thread acquiring the same handle
    // waits and then finds it loaded.
    if (!handle.m_loaded)
    {
        uint64_t duration = kNoDiskAccess;
        handle.Load(duration);
        handle.GetSizes(handle.m_total, handle.m_bt, handle.m_elm);
        handle.m_loaded = true;
        AddResident(handle, duration);
    }
}

void LoadLimiter::AddResident(Handle& handle, uint64_t duration)
{
    std::lock_guard lock(m_mutex);
    ++m_misses;
    if (duration != kNoDiskAccess)
    {
        Record(duration, m_reads, m_readMin, m_readMax, m_readTotal);
        // Clamped so that the unsigned totals stop at 0. SetEvictedTotals gives no evicted load,
        // so with m_evictedLoad at 0 a page of 5000 bytes subtracts min(0, 5000) = 0 instead of
        // wrapping around.
        m_evictedBlocks -= std::min(m_evictedBlocks, uint64_t(1));
        m_evictedLoad -= std::min(m_evictedLoad, handle.m_total);
        m_evictedBt -= std::min(m_evictedBt, handle.m_bt);
        m_evictedElm -= std::min(m_evictedElm, handle.m_elm);
    }
    ++m_blocks;
    m_peakBlocks = std::max(m_peakBlocks, m_blocks);
    if (handle.m_total)
        AddLoad(handle.m_total);
    if (handle.m_bt)
        RaisePeak(m_peakBt, m_currentBt.fetch_add(handle.m_bt) + handle.m_bt);
    if (handle.m_elm)
        RaisePeak(m_peakElm, m_currentElm.fetch_add(handle.m_elm) + handle.m_elm);
    // Runs before the handle is linked: Acquire holds its mutex, and the pass must not try to lock
    // it again on this thread. The new bytes are already counted, so older pages make room for
    // them.
    EvictPages(1024);
    if (!m_first)
    {
        handle.m_next = handle.m_prev = &handle;
        m_first = m_last = m_saveCursor = m_evictCursor = &handle;
        return;
    }
    handle.m_prev = m_last;
    handle.m_next = m_first;
    m_last->m_next = &handle;
    m_first->m_prev = &handle;
    m_last = &handle;
}

void LoadLimiter::Release(Handle& handle)
{
    bool remeasured = false;
    {
        std::lock_guard lock(handle.m_mutex);
        --handle.m_refs;
        if (handle.m_refs == 0 && handle.m_loaded && handle.IsModified())
        {
            uint64_t total = 0, bt = 0, elm = 0;
            handle.GetSizes(total, bt, elm);
            // Books only the difference, so the stored size stays equal to what this handle adds
            // to the counter, which is what eviction later subtracts. The sizes are unsigned,
            // hence the two directions: going from 100 to 70 subtracts 30.
            const auto apply = [](std::atomic<uint64_t>& current, std::atomic<uint64_t>& peak, uint64_t& stored,
                                  uint64_t now) {
                if (now == stored)
                    return;
                if (now > stored)
                    RaisePeak(peak, current.fetch_add(now - stored) + (now - stored));
                else
                    current.fetch_sub(stored - now);
                stored = now;
            };
            apply(m_currentLoad, m_peakLoad, handle.m_total, total);
            apply(m_currentBt, m_peakBt, handle.m_bt, bt);
            apply(m_currentElm, m_peakElm, handle.m_elm, elm);
            remeasured = true;
        }
    }
    // Starts after the handle's mutex is released, so the page just released can itself be
    // evicted.
    if (remeasured && m_preferred.load() < m_currentLoad.load())
    {
        std::lock_guard lock(m_mutex);
        EvictPages(1024);
    }
}

// Needs the limiter mutex. A cursor on the removed handle moves to its successor, so a running
// pass can go on from there; the null links then tell Forget that the handle is out of the ring.
void LoadLimiter::Unlink(Handle& handle)
{
    if (m_first == m_last)
    {
        m_first = m_last = m_saveCursor = m_evictCursor = nullptr;
    }
    else
    {
        handle.m_prev->m_next = handle.m_next;
        handle.m_next->m_prev = handle.m_prev;
        if (m_first == &handle)
            m_first = handle.m_next;
        if (m_saveCursor == &handle)
            m_saveCursor = handle.m_next;
        if (m_evictCursor == &handle)
            m_evictCursor = handle.m_next;
        if (m_last == &handle)
            m_last = handle.m_prev;
    }
    handle.m_next = handle.m_prev = nullptr;
}

void LoadLimiter::EvictPages(uint64_t steps)
{
    Handle* start = m_evictCursor;
    if (!start)
        return;
    for (uint64_t step = 0; step < steps; ++step)
    {
        if (m_currentLoad.load() <= m_preferred.load())
            break;
        Handle* h = m_evictCursor;
        // A handle whose mutex is taken is being acquired or released: it is
        // in use and passed over like a referenced one. Never waiting here
        // keeps the lock order one-way (a handle's mutex, then the limiter's).
        std::unique_lock lock(h->m_mutex, std::try_to_lock);
        uint64_t duration = kNoDiskAccess;
        if (!lock.owns_lock())
        {
            m_evictCursor = h->m_next;
            if (m_evictCursor == start)
                break;
            continue;
        }
        if (h->m_refs == 0 && !h->Unload(duration))
        {
            // The storage refuses writes: the page keeps its content and the
            // pass ends here rather than failing on every other page too.
            KE_LOG_ERROR("Unable to unload DB page {}: its content could not be saved and stays in memory",
                         static_cast<const void*>(h));
            // Stepping past the page lets the next pass begin with another one.
            m_evictCursor = h->m_next;
            break;
        }
        if (h->m_refs != 0)
        {
            m_evictCursor = h->m_next;
            if (m_evictCursor == start)
                break;
            continue;
        }
        --m_blocks;
        m_currentLoad.fetch_sub(h->m_total);
        m_currentBt.fetch_sub(h->m_bt);
        m_currentElm.fetch_sub(h->m_elm);
        ++m_evictedBlocks;
        m_evictedLoad += h->m_total;
        m_evictedBt += h->m_bt;
        m_evictedElm += h->m_elm;
        // Taken before Unlink moves the cursor. When the start itself is evicted, its successor
        // becomes the new start: in a ring A, B, C begun at A, evicting A continues at B with B as
        // the start, and the pass ends on reaching B again.
        const bool wasStart = h == start;
        Unlink(*h);
        h->m_total = h->m_bt = h->m_elm = 0;
        h->m_loaded = false;
        ++m_evictions;
        // A page unloaded without touching the disk, such as an unmodified one, adds no write.
        if (duration != kNoDiskAccess)
            Record(duration, m_writes, m_writeMin, m_writeMax, m_writeTotal);
        if (!m_evictCursor)
            break;
        if (wasStart)
            start = m_evictCursor;
        else if (m_evictCursor == start)
            break;
    }
    if (m_preferred.load() < m_currentLoad.load() && WarningDue())
        KE_LOG_WARN("Unable to free enough DB pages to meet the preferred load limit. current block count = {}, peak "
                    "block count = {}, current load = {}, preferred load = {}, peak load = {}",
                    m_blocks, m_peakBlocks, m_currentLoad.load(), m_preferred.load(), m_peakLoad.load());
}

void LoadLimiter::SavePages(uint64_t n)
{
    std::lock_guard lock(m_mutex);
    Handle* start = m_saveCursor;
    if (!start)
        return;
    for (uint64_t i = 0; i < n; ++i)
    {
        Handle* h = m_saveCursor;
        {
            // Busy or referenced handles are skipped until the cursor comes round again. A failed
            // save does not end the pass, unlike a failed unload in EvictPages.
            std::unique_lock handleLock(h->m_mutex, std::try_to_lock);
            uint64_t duration = kNoDiskAccess;
            if (handleLock.owns_lock() && h->m_refs == 0 && !h->Save(duration))
                KE_LOG_ERROR("Unable to save DB page {}", static_cast<const void*>(h));
        }
        m_saveCursor = h->m_next;
        if (m_saveCursor == start)
            break;
    }
}

void LoadLimiter::Forget(Handle& handle)
{
    // A handle outside the ring has null links and is no longer counted, so there is nothing to
    // subtract.
    if (!handle.m_next)
        return;
    std::lock_guard lock(m_mutex);
    --m_blocks;
    m_currentLoad.fetch_sub(handle.m_total);
    m_currentBt.fetch_sub(handle.m_bt);
    m_currentElm.fetch_sub(handle.m_elm);
    Unlink(handle);
}

LoadLimiter::Figures LoadLimiter::GetFigures()
{
    std::lock_guard lock(m_mutex);
    // The values are matched to Figures by position, so both orders must change together. The
    // mutex holds the plain figures still; the atomics may change between their reads.
    return {m_currentLoad.load(), m_peakLoad.load(), m_evictedLoad, m_blocks, m_peakBlocks, m_evictedBlocks,
            m_currentBt.load(), m_peakBt.load(), m_evictedBt, m_currentElm.load(), m_peakElm.load(), m_evictedElm,
            m_accesses.load(), m_misses, m_evictions, m_reads, m_writes, m_readMin, m_readMax, m_readTotal,
            m_writeMin, m_writeMax, m_writeTotal, m_accessors.load(), m_peakAccessors.load()};
}

bool LoadLimiter::Handle::Save()
{
    std::lock_guard lock(m_mutex);
    // A reference only causes the warning; the save still takes place. Its duration is dropped and
    // does not enter the limiter's write figures.
    if (m_refs != 0)
        KE_LOG_WARN("Attempting to save page {}, which is still referenced (ref count = {}). ",
                    static_cast<const void*>(this), m_refs);
    uint64_t duration = kNoDiskAccess;
    return Save(duration);
}

bool LoadLimiter::Handle::Remove()
{
    std::lock_guard lock(m_mutex);
    if (m_refs != 0)
        KE_LOG_WARN("Attempting to remove database page {}, which is still referenced (ref count = {}). This can "
                    "'leak' the DB page on disk, i.e. it will continue occupying space on disk despite not being "
                    "referenced by any layer.",
                    static_cast<const void*>(this), m_refs);
    uint64_t duration = kNoDiskAccess;
    return Remove(duration);
}
} // namespace ke::database
