#pragma once

// String handles: the names of engine objects. A TStrHandle is a slot index
// into the process-wide string table plus a cached pointer to the slot's
// buffer; the table owns the buffers. Buffers of up to 192 bytes come from
// per-size element pools, larger ones from the heap, so small names cost no
// heap allocation and a handle holds no heap memory of its own.
//
// Handles are used from several threads: assignment, release and reservation
// run under the table's lock. The slots live in chunks that never move once
// created, so TStrHandle::CStr reads its slot without taking the lock. A single
// handle is still used by one thread at a time.

#include <atomic>
#include <cstdint>
#include <mutex>

// One slot of the string table.
struct _TStr2Elm
{
    // A pooled text buffer of Size bytes (8 to 192).
    template <int Size>
    struct _Buf
    {
        char bytes[Size];
    };

    static constexpr int32_t kMaxPooledSize = 192;

    char* m_buffer = nullptr;
    // The buffer's size in bytes, -1 without one; while the slot is free, the
    // index of the next free slot (-1 ends the list).
    int32_t m_size = -1;

    // Gives the slot a buffer of n's size class (n <= 0 frees it), copying
    // the old content when keep is set (cut to the new size, terminated).
    // 0, or -1 with the slot unchanged when no buffer can be had.
    int Reserve(int32_t n, bool keep);
    void FreeBuf();

    // The smallest of 3/4 * 2^k (from 24 on) and 2^k that holds n, at least 8:
    // 8, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384 ...; -1 past the
    // largest class that fits in 32 bits (3/4 * 2^31).
    static int32_t SizeClass(int32_t n);
};

class TStrTable
{
public:
    static constexpr int32_t kGrowSlots = 2048;
    static constexpr int32_t kMaxChunks = 16384;

    TStrTable() = default;
    ~TStrTable();
    TStrTable(const TStrTable&) = delete;
    TStrTable& operator=(const TStrTable&) = delete;

    // The process-wide table, created on first use and never freed.
    static TStrTable& Instance();

    // Index of a fresh slot (no buffer), or -1. Grows by kGrowSlots slots when
    // the free list is empty; slot 0 is never handed out.
    int32_t AllocSlot();
    // Frees the slot's buffer and puts the slot on the free list (reused
    // last-in first-out). Indices outside 1 .. capacity - 1 are ignored.
    void FreeSlot(int32_t index);

    int32_t GetCapacity() const { return m_capacity.load(std::memory_order_acquire); }
    // The slot of a valid index (1 .. capacity - 1); safe without the lock.
    _TStr2Elm& Slot(int32_t index) const;

private:
    friend class TStrHandle;

    int32_t AllocSlotLocked();
    void FreeSlotLocked(int32_t index);

    // Only the chunk pointers are published to lock-free readers.
    std::atomic<_TStr2Elm*> m_chunks[kMaxChunks] = {};
    std::atomic<int32_t> m_capacity = 0;
    // Guards the free list and the growth of the chunks; TStrHandle takes it
    // to assign, release and reserve.
    std::mutex m_mutex;
    int32_t m_freeHead = -1;
};

class TStrHandle
{
public:
    TStrHandle() { Init(); }
    ~TStrHandle() { Release(); }
    TStrHandle(const TStrHandle&) = delete;
    TStrHandle& operator=(const TStrHandle&) = delete;

    void Init()
    {
        m_index = -1;
        m_text = nullptr;
    }

    // The slot's text, null without a slot or buffer.
    const char* CStr() const;
    // Copies text into the handle's slot (null releases the handle); 0, or -1
    // when no slot or buffer can be had.
    int Assign(const char* text);
    // Stores a followed by b (a null part counts as empty; both null leave the
    // slot without a buffer).
    void AssignConcat(const char* a, const char* b);
    // Appends text (null appends nothing), growing the buffer to the whole
    // text and its terminator; 0, or -1 when no slot or buffer can be had
    // (the content is then as it was). The handle gets a slot in any case.
    int Append(const char* text);
    // Room for n characters and the terminator, keeping the content; 0 or -1.
    int Reserve(int32_t n);
    void Release();

    int32_t GetIndex() const { return m_index; }

private:
    bool HasSlot() const { return m_index > 0; }
    // Under the table lock: takes a slot when the handle has none.
    bool EnsureSlotLocked(TStrTable& table);

    int32_t m_index;
    char* m_text; // the slot's buffer as of the last assignment
};
