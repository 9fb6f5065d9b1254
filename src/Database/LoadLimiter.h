#pragma once

// LoadLimiter keeps the memory of the resident pages of a paged voxel
// database near a preferred load. Everything it loads and evicts is a
// Handle (the pages of the paged BT storage); resident handles form a ring in
// the order they became resident. Eviction walks the ring from a persistent
// cursor, skips referenced handles and unloads the others (they save
// themselves when modified) until the current load is at or below the
// preferred load. A second cursor serves the incremental save pass.
//
// A handle whose Unload fails (its content could not be saved) stays
// resident and counted, with an error logged, so no edit is lost.
//
// Locks: a handle's mutex, then the limiter mutex; under the limiter mutex
// the eviction and save passes only try other handles' mutexes and pass over
// a handle that is busy. Acquire and Release may be called from any thread. Durations are in
// microseconds, kNoDiskAccess when no disk access took place.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace ke::database
{
inline constexpr uint64_t kNoDiskAccess = ~uint64_t(0);

class LoadLimiter
{
public:
    class Handle
    {
    public:
        virtual ~Handle() = default;
        virtual bool Load(uint64_t& duration) = 0;
        virtual bool Unload(uint64_t& duration) = 0;
        virtual bool Save(uint64_t& duration) = 0;
        virtual bool Remove(uint64_t& duration) = 0;
        virtual bool IsModified() = 0;
        virtual void GetSizes(uint64_t& total, uint64_t& btBytes, uint64_t& elmBytes) = 0;

        // Save or Remove under the handle's mutex; warn when still referenced.
        bool Save();
        bool Remove();
        bool IsLoaded() const { return m_loaded; }
        uint64_t RefCount() const { return m_refs; }

    private:
        friend class LoadLimiter;
        // The ring's links, under the limiter mutex.
        Handle* m_next = nullptr;
        Handle* m_prev = nullptr;
        // Guards the references, the measured sizes and the loaded flag while
        // the handle loads, saves or unloads; taken before the limiter mutex.
        std::mutex m_mutex;
        uint64_t m_refs = 0;
        uint64_t m_total = 0, m_bt = 0, m_elm = 0;
        bool m_loaded = false;
    };

    struct Figures
    {
        uint64_t currentLoad, peakLoad, evictedLoad;
        uint64_t currentBlocks, peakBlocks, evictedBlocks;
        uint64_t currentBt, peakBt, evictedBt;
        uint64_t currentElm, peakElm, evictedElm;
        uint64_t accesses, misses, evictions, diskReads, diskWrites;
        uint64_t readMin, readMax, readTotal, writeMin, writeMax, writeTotal;
        uint64_t currentAccessors, peakAccessors;
    };

    explicit LoadLimiter(uint64_t preferredLoad) : m_preferred(preferredLoad) {}

    void Acquire(Handle& handle);
    void Release(Handle& handle);
    // With the limiter mutex held.
    void EvictPages(uint64_t steps);
    void SavePages(uint64_t n);
    void Forget(Handle& handle);

    uint64_t GetPreferredLoad() const { return m_preferred.load(); }
    void SetPreferredLoad(uint64_t bytes) { m_preferred = bytes; }
    std::mutex& Mutex() { return m_mutex; }

    // Bytes the storages add on their own (page objects, page maps).
    std::atomic<uint64_t>& CurrentLoad() { return m_currentLoad; }
    std::atomic<uint64_t>& PeakLoad() { return m_peakLoad; }
    void AddLoad(uint64_t bytes);
    void SubLoad(uint64_t bytes) { m_currentLoad.fetch_sub(bytes); }
    void AddAccessor();
    void RemoveAccessor() { m_accessors.fetch_sub(1); }
    // The stored totals of the pages that are not resident (from the
    // manager record).
    void SetEvictedTotals(uint64_t blocks, uint64_t btBytes, uint64_t elmBytes);
    Figures GetFigures();

private:
    void AddResident(Handle& handle, uint64_t duration);
    void Unlink(Handle& handle);
    static void RaisePeak(std::atomic<uint64_t>& peak, uint64_t value);

    // Guards the ring with its two cursors and the plain figures below (the
    // atomic ones are read without it); the storages take it through Mutex().
    std::mutex m_mutex;
    Handle* m_first = nullptr;
    Handle* m_last = nullptr;
    Handle* m_saveCursor = nullptr;
    Handle* m_evictCursor = nullptr;
    std::atomic<uint64_t> m_preferred;
    std::atomic<uint64_t> m_currentLoad{0}, m_peakLoad{0};
    uint64_t m_evictedLoad = 0;
    uint64_t m_blocks = 0, m_peakBlocks = 0, m_evictedBlocks = 0;
    std::atomic<uint64_t> m_currentBt{0}, m_peakBt{0};
    uint64_t m_evictedBt = 0;
    std::atomic<uint64_t> m_currentElm{0}, m_peakElm{0};
    uint64_t m_evictedElm = 0;
    std::atomic<uint64_t> m_accesses{0};
    uint64_t m_misses = 0, m_evictions = 0, m_reads = 0, m_writes = 0;
    uint64_t m_readMin = 0, m_readMax = 0, m_readTotal = 0, m_writeMin = 0, m_writeMax = 0, m_writeTotal = 0;
    std::atomic<uint64_t> m_accessors{0}, m_peakAccessors{0};
};
} // namespace ke::database
