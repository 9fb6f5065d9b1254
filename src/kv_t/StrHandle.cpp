/*
 * Keeps text for handles in a table of slots, each slot owning at most one buffer whose size is
 * rounded up to a class and which comes from a pool or, above 192 bytes, from the heap. A handle
 * operation that changes text locks the table, makes sure the handle has a slot, reserves a buffer
 * and then copies the characters in. Reading goes from index to chunk to slot without the lock.
 * Free slots are chained through their size field, so a slot's buffer has to be freed before the
 * slot joins the chain.
 */
#include "kv_t/StrHandle.h"

#include "kv_t/ElmPool.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <new>

namespace
{
// The pool of a size class of at most 192 bytes.
TContTypeRecord* BufferPool(int32_t size)
{
    // Expects a size that SizeClass produced; any value not listed lands in the 192-byte pool.
    switch (size)
    {
    case 8:
        return TContTypeRecord::GetStrBuf8();
    case 16:
        return TContTypeRecord::GetStrBuf16();
    case 24:
        return TContTypeRecord::GetStrBuf24();
    case 32:
        return TContTypeRecord::GetStrBuf32();
    case 48:
        return TContTypeRecord::GetStrBuf48();
    case 64:
        return TContTypeRecord::GetStrBuf64();
    case 96:
        return TContTypeRecord::GetStrBuf96();
    case 128:
        return TContTypeRecord::GetStrBuf128();
    default:
        return TContTypeRecord::GetStrBuf192();
    }
}

char* AllocBuffer(int32_t size)
{
    if (size > _TStr2Elm::kMaxPooledSize)
        return new (std::nothrow) char[size_t(size)];
    TContTypeRecord* pool = BufferPool(size);
    return pool ? static_cast<char*>(pool->AllocElm()) : nullptr;
}

// Whether text lies in the slot's buffer, which a reservation may free or
// move before the text is copied.
bool InsideBuffer(const _TStr2Elm& slot, const char* text)
{
    // The range covers the whole buffer, not just the text up to its terminator.
    return text && slot.m_buffer && text >= slot.m_buffer && text < slot.m_buffer + slot.m_size;
}

// After the pools were destroyed at exit a pooled buffer is left to the
// process's end.
void FreeBuffer(char* buffer, int32_t size)
{
    // The test must match the one in AllocBuffer, since the size alone tells which allocator the
    // buffer goes back to.
    if (size > _TStr2Elm::kMaxPooledSize)
        delete[] buffer;
    else if (TContTypeRecord* pool = BufferPool(size))
        pool->FreeElm(buffer);
}
} // namespace

int32_t _TStr2Elm::SizeClass(int32_t n)
{
    if (n <= 8)
        return 8;
    // In 64 bits: past 3/4 * 2^31 the next class does not fit a size.
    int64_t power = 8;
    while (power < n)
        power *= 2;
    // Three-quarter classes start at 24: 12 is not a class.
    const int64_t threeQuarters = power / 4 * 3;
    // For n = 20 power stops at 32 and threeQuarters is 24, which is enough, so the class is 24.
    // For n = 30 it is not enough and 32 is used. For n = 10 power is 16, so 12 is passed over and
    // the result is 16.
    const int64_t size = power > 16 && threeQuarters >= n ? threeQuarters : power;
    return size <= INT32_MAX ? int32_t(size) : -1;
}

int _TStr2Elm::Reserve(int32_t n, bool keep)
{
    if (n <= 0)
    {
        FreeBuf();
        return 0;
    }
    const int32_t size = SizeClass(n);
    if (size < 0)
        return -1;
    // A request within the same class keeps the buffer and its content, even without keep: going
    // from 18 to 23 bytes stays at 24.
    if (size == m_size)
        return 0;
    // The new buffer is obtained before the old one is let go, so a failure leaves the slot
    // untouched.
    char* buffer = AllocBuffer(size);
    if (!buffer)
        return -1;
    if (keep && m_buffer && m_size > 0)
    {
        if (m_size < size)
        {
            std::memcpy(buffer, m_buffer, size_t(m_size));
        }
        else
        {
            // Shrinking from 64 to 24 copies 23 bytes and puts the terminator in byte 23.
            std::memcpy(buffer, m_buffer, size_t(size - 1));
            buffer[size - 1] = 0;
        }
    }
    // Must run before m_size is overwritten, because the old size selects the pool.
    FreeBuf();
    m_buffer = buffer;
    m_size = size;
    return 0;
}

void _TStr2Elm::FreeBuf()
{
    if (m_buffer)
        FreeBuffer(m_buffer, m_size);
    m_buffer = nullptr;
    m_size = -1;
}

TStrTable::~TStrTable()
{
    const int32_t capacity = GetCapacity();
    for (int32_t chunk = 0; chunk * kGrowSlots < capacity; ++chunk)
    {
        _TStr2Elm* slots = m_chunks[chunk].load(std::memory_order_relaxed);
        // Free slots are told apart by their null buffer; their m_size is a link, not a size.
        for (int32_t i = 0; i < kGrowSlots; ++i)
            if (slots[i].m_buffer)
                slots[i].FreeBuf();
        delete[] slots;
    }
}

TStrTable& TStrTable::Instance()
{
    // Never destroyed: handles in static objects may release after exit began.
    static TStrTable* table = new TStrTable;
    return *table;
}

_TStr2Elm& TStrTable::Slot(int32_t index) const
{
    // Index 5000 is entry 904 of chunk 2.
    return m_chunks[index / kGrowSlots].load(std::memory_order_acquire)[index % kGrowSlots];
}

int32_t TStrTable::AllocSlot()
{
    // Callers that already hold the mutex use the Locked form, as a std::mutex cannot be taken
    // twice by one thread.
    std::lock_guard lock(m_mutex);
    return AllocSlotLocked();
}

void TStrTable::FreeSlot(int32_t index)
{
    std::lock_guard lock(m_mutex);
    FreeSlotLocked(index);
}

int32_t TStrTable::AllocSlotLocked()
{
    const int32_t capacity = GetCapacity();
    if (m_freeHead < 0)
    {
        const int32_t chunk = capacity / kGrowSlots;
        if (chunk >= kMaxChunks)
            return -1;
        auto* slots = new (std::nothrow) _TStr2Elm[kGrowSlots];
        if (!slots)
            return -1;
        // Links hold table-wide indices: in the chunk added at capacity 2048, entry 0 points to
        // 2049 and the last entry ends the list.
        for (int32_t i = 0; i < kGrowSlots; ++i)
            slots[i].m_size = i + 1 < kGrowSlots ? capacity + i + 1 : -1;
        // The chunk is published before the capacity, so a reader that sees the larger capacity
        // also finds the chunk.
        m_chunks[chunk].store(slots, std::memory_order_release);
        m_capacity.store(capacity + kGrowSlots, std::memory_order_release);
        m_freeHead = capacity;
    }
    int32_t index = m_freeHead;
    // The link has to be read before m_size is reset to -1 below.
    m_freeHead = Slot(index).m_size;
    if (index == 0)
    {
        // Slot 0 stands for "no slot"; its chunk always holds slot 1 next.
        index = m_freeHead;
        m_freeHead = Slot(index).m_size;
    }
    _TStr2Elm& slot = Slot(index);
    slot.m_buffer = nullptr;
    slot.m_size = -1;
    return index;
}

void TStrTable::FreeSlotLocked(int32_t index)
{
    if (index <= 0 || index >= GetCapacity())
        return;
    _TStr2Elm& slot = Slot(index);
    // Comes first because FreeBuf needs m_size as the buffer size; the next line turns it into a
    // link.
    slot.FreeBuf();
    slot.m_size = m_freeHead;
    m_freeHead = index;
}

const char* TStrHandle::CStr() const
{
    TStrTable& table = TStrTable::Instance();
    if (!HasSlot() || m_index >= table.GetCapacity())
        return nullptr;
    return table.Slot(m_index).m_buffer;
}

bool TStrHandle::EnsureSlotLocked(TStrTable& table)
{
    if (HasSlot())
        return true;
    m_index = table.AllocSlotLocked();
    return m_index > 0;
}

int TStrHandle::Assign(const char* text)
{
    if (!text)
    {
        Release();
        return 0;
    }
    TStrTable& table = TStrTable::Instance();
    std::lock_guard lock(table.m_mutex);
    // Text that starts at the handle's own buffer is already in place. A pointer further into the
    // buffer takes the copying path below.
    if (HasSlot() && text == table.Slot(m_index).m_buffer)
        return 0;
    m_text = nullptr;
    if (!EnsureSlotLocked(table))
        return -1;
    _TStr2Elm& slot = table.Slot(m_index);
    const size_t length = std::strlen(text);
    // Leaves room for the terminator: length + 1 must still fit an int32_t.
    if (length >= size_t(INT32_MAX))
        return -1;
    const bool inside = InsideBuffer(slot, text);
    const std::string copy = inside ? std::string(text, length) : std::string();
    if (inside)
        text = copy.c_str();
    if (slot.Reserve(int32_t(length + 1), false) != 0)
        return -1;
    std::memcpy(slot.m_buffer, text, length + 1);
    m_text = slot.m_buffer;
    return 0;
}

void TStrHandle::AssignConcat(const char* a, const char* b)
{
    TStrTable& table = TStrTable::Instance();
    std::lock_guard lock(table.m_mutex);
    m_text = nullptr;
    if (!EnsureSlotLocked(table) || (!a && !b))
        return;
    _TStr2Elm& slot = table.Slot(m_index);
    const size_t lengthA = a ? std::strlen(a) : 0;
    const size_t lengthB = b ? std::strlen(b) : 0;
    if (lengthA + lengthB >= size_t(INT32_MAX))
        return;
    // Both parts are checked and saved before Reserve, which may free the buffer that either of
    // them points into.
    const bool insideA = InsideBuffer(slot, a), insideB = InsideBuffer(slot, b);
    const std::string copyA = insideA ? std::string(a, lengthA) : std::string();
    const std::string copyB = insideB ? std::string(b, lengthB) : std::string();
    if (insideA)
        a = copyA.c_str();
    if (insideB)
        b = copyB.c_str();
    if (slot.Reserve(int32_t(lengthA + lengthB + 1), false) != 0)
        return;
    // The empty string stands in for a null part, as memcpy must not be given a null pointer even
    // for zero bytes.
    std::memcpy(slot.m_buffer, a ? a : "", lengthA);
    std::memcpy(slot.m_buffer + lengthA, b ? b : "", lengthB);
    slot.m_buffer[lengthA + lengthB] = 0;
    m_text = slot.m_buffer;
}

int TStrHandle::Append(const char* text)
{
    TStrTable& table = TStrTable::Instance();
    std::lock_guard lock(table.m_mutex);
    m_text = nullptr;
    if (!EnsureSlotLocked(table))
        return -1;
    _TStr2Elm& slot = table.Slot(m_index);
    if (!text)
        return 0;
    const size_t length = slot.m_buffer ? std::strlen(slot.m_buffer) : 0;
    const size_t added = std::strlen(text);
    if (length + added + 1 > size_t(INT32_MAX))
        return -1;
    // The text may be this handle's own: the buffer can move while it grows.
    const bool own = InsideBuffer(slot, text);
    // The copy matters even if the buffer stays put: appending "abc" to itself would move bytes 0
    // to 3 onto 3 to 6, an overlap memcpy does not allow.
    const std::string copy = own ? std::string(text, added) : std::string();
    // With "abc" stored and "defghi" added, 10 bytes are requested and the buffer grows from 8 to
    // 16.
    if (slot.Reserve(int32_t(length + added + 1), true) != 0)
        return -1;
    std::memcpy(slot.m_buffer + length, own ? copy.c_str() : text, added + 1);
    m_text = slot.m_buffer;
    return 0;
}

int TStrHandle::Reserve(int32_t n)
{
    TStrTable& table = TStrTable::Instance();
    std::lock_guard lock(table.m_mutex);
    m_text = nullptr;
    if (!EnsureSlotLocked(table))
        return -1;
    _TStr2Elm& slot = table.Slot(m_index);
    // n + 1 must not wrap to a negative size, which would free the buffer.
    if (n == INT32_MAX || slot.Reserve(n + 1, true) != 0)
        return -1;
    m_text = slot.m_buffer;
    return 0;
}

void TStrHandle::Release()
{
    if (HasSlot())
    {
        TStrTable& table = TStrTable::Instance();
        std::lock_guard lock(table.m_mutex);
        table.FreeSlotLocked(m_index);
    }
    // Resetting the index makes a repeated Release, such as the destructor's, do nothing.
    Init();
}
