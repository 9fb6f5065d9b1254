/*
 * Holds a stream of timed states in memory, along with the table of such streams. A position and
 * level lead through a hash table to a timeline slot, the slot holds its states sorted by start
 * time, and a state owns its gchunks and tsegms as pooled lists or as one block. Destructors of
 * the containers don't free that data: it has to be released before the state arrays go. Adding a
 * timeline or state may move the arrays, so references into them don't survive an insertion.
 * CoderMan guards its stream table with a mutex.
 */
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "kvRendScene/ConsoleLines.h"
#include "Core/System/Log.h"
#include "kv_t/Capacity.h"
#include "kv_t/ElmPool.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/SimpleChain.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace KERendVolume
{

namespace
{

using Manag = _PrecompiledRAtomManag;
using HTElm = Manag::_RAtomTimelineMan::HTElm;

// Each node kind has its pool of chain links; the node is the link's value.
template <class T>
T* TakeNode()
{
    // The pool deals in whole links, while callers see just the value inside, so GiveNode has to
    // step back from the value to its link. A node given back must therefore come from TakeNode
    // with the same T.
    auto* link = static_cast<_TSimpleChain_<T>*>(TContPool<_TSimpleChain_<T>>::AllocCached());
    return link ? &link->value : nullptr;
}

template <class T>
void GiveNode(T* node)
{
    if (node)
        TContPool<_TSimpleChain_<T>>::FreeCached(reinterpret_cast<char*>(node) - offsetof(_TSimpleChain_<T>, value));
}

// Messages printed once per process run.
std::atomic<bool> g_addGChunkFailurePending = true;
std::atomic<bool> g_releaseNotePending = true;

void* ElmAddress(TSizedAllocator::SizedElmMan* elmMan, int32_t elm)
{
    return elmMan->GetElm(elm);
}

// Cuts the buffer into pieces of `piece` bytes (the last one shorter) and
// inserts them at the head from the last to the first, so that the list ends
// up in buffer order before what it held; a failed insertion removes the
// pieces already inserted. 0 or -1.
template <class Insert, class RemoveFirst>
int InsertPiecesFromBuffer(const void* buffer, int32_t bytes, int32_t piece, Insert insert, RemoveFirst removeFirst)
{
    if (bytes <= 0)
        return 0;
    if (piece <= 0)
        return -1;
    const auto* data = static_cast<const uint8_t*>(buffer);
    // Rounding up this way can't overflow, unlike adding piece - 1 first. Ten bytes in pieces of 4
    // give three pieces, inserted as [8,10), [4,8), [0,4), so the list reads from the start of the
    // buffer. If [4,8) fails, the one piece already in, [8,10), is removed again.
    const int32_t pieces = bytes / piece + (bytes % piece != 0 ? 1 : 0);
    for (int32_t i = pieces - 1; i >= 0; --i)
    {
        const int32_t length = std::min(piece, bytes - i * piece);
        if (insert(data + static_cast<int64_t>(i) * piece, length) != 0)
        {
            for (int32_t undo = pieces - 1; undo > i; --undo)
                removeFirst();
            return -1;
        }
    }
    return 0;
}

} // namespace

// --- _RAtomPos -------------------------------------------------------------

Manag::_RAtomPos::_RAtomPos(int32_t entity, const int32_t dc[3], uint32_t sdp)
    : x(dc[0] >> sdp), y(dc[1] >> sdp), z(dc[2] >> sdp), level(static_cast<int8_t>(sdp - 13))
{
    // The shift picks the cell that holds the point, and a level up doubles the cell's edge: x =
    // 20000 with sdp 13 is cell 2 at level 0, with sdp 12 cell 4 at level -1. Negative coordinates
    // round down, so -1 falls in cell -1 and not in cell 0.
    SetEntityId(entity);
}

void Manag::_RAtomPos::SetEntityId(int32_t id)
{
    // The id is kept in 16 bits and read back to see whether it survived. An id of 70000 would
    // come back as 4464 and be taken for another entity, so the process stops instead.
    entityId = static_cast<uint16_t>(id);
    if (GetEntityId() != id)
    {
        KE_LOG_CRITICAL("_PrecompiledRAtomManag::_RAtomPos::SetEntityId failed to store entity id - entity ID too "
                        "large for storing in this sub-32bit member?");
        std::abort();
    }
}

bool Manag::_RAtomPos::Matches(const _RAtomPos& other) const
{
    return x == other.x && y == other.y && z == other.z && level == other.level &&
           GetEntityId() == other.GetEntityId();
}

Manag::_RAtomTimePos::_RAtomTimePos(int32_t entity, const int32_t dc[3], uint32_t sdp, uint64_t timeKey)
    : _RAtomPos(entity, dc, sdp), key(timeKey)
{
}

// --- Element lists ---------------------------------------------------------

int Manag::_RAtomStateRec::_GeomData::_AddGChunk(TSizedAllocator::SizedElmMan* elmMan, const void* source,
                                                  int32_t length, bool append, bool update)
{
    // The element is taken before the list node, so a failure of the second has to give back the
    // first; the list and the counters haven't changed by then.
    const int32_t elm = elmMan ? elmMan->AllocElm() : -1;
    if (elm < 0)
        return -1;
    auto* node = TakeNode<_GChunkListElm>();
    if (!node)
    {
        elmMan->FreeElm(elm);
        if (g_addGChunkFailurePending.exchange(false))
            PrintError(append ? "Error: _GeomData::_AddGChunk: Failed to allocate and append new gchunk.\n"
                              : "Error: _GeomData::_AddGChunk: Failed to allocate and insert new gchunk.\n");
        return -1;
    }
    node->elm = elm;
    node->next = nullptr;
    if (append)
    {
        _GChunkListElm** tail = &list;
        while (*tail)
            tail = &(*tail)->next;
        *tail = node;
    }
    else
    {
        node->next = list;
        list = node;
    }
    auto* bytes = static_cast<uint8_t*>(ElmAddress(elmMan, elm));
    const int32_t gchunkSize = GetGChunkSize();
    const int32_t copied = std::clamp(length, 0, gchunkSize);
    if (copied > 0)
        std::memcpy(bytes, source, copied);
    std::memset(bytes + copied, 0, gchunkSize - copied);
    // Without update the header and dataSize stay as they are, for a state whose header already
    // describes the data being put in. With it, gelmSize must not be 0, because the gelm count is
    // found by division.
    if (update)
    {
        dataSize += length;
        ++header.gchunkCount;
        header.gelmCount = static_cast<uint16_t>(header.gelmCount + length / header.gelmSize);
    }
    return 0;
}

int Manag::_RAtomStateRec::_GeomData::AddGChunksFromBuffer(TSizedAllocator::SizedElmMan* elmMan, const void* buffer,
                                                            int32_t bytes, bool update)
{
    return InsertPiecesFromBuffer(
        buffer, bytes, GetGChunkSize(),
        [&](const uint8_t* at, int32_t length) { return _AddGChunk(elmMan, at, length, false, update); },
        [&] { _RemoveFirstGChunk(elmMan, update); });
}

int Manag::_RAtomStateRec::_GeomData::AppendGElms(TSizedAllocator::SizedElmMan* elmMan, const void* gelms,
                                                   int32_t count)
{
    // Returns the number of new gchunks, not of gelms. With 8 gelms per gchunk and 13 held, the
    // last gchunk has 5; appending 10 puts 3 into it and 7 into one new gchunk, so the result is 1
    // and gelmCount 23. An append that fits into the free tail returns 0.
    if (count == 0)
        return 0;
    if (count < 0 || header.gelmCount + count > 65535 || header.gelmSize == 0 || header.gelmsPerGChunk == 0)
        return -1;
    const auto* source = static_cast<const uint8_t*>(gelms);
    const int32_t gelmSize = header.gelmSize;
    const int32_t perChunk = header.gelmsPerGChunk;

    // The free tail of the last gchunk takes the first gelms.
    const int32_t used = header.gelmCount % perChunk;
    if (used != 0 && list)
    {
        _GChunkListElm* last = list;
        while (last->next)
            last = last->next;
        const int32_t take = std::min(perChunk - used, count);
        auto* bytes = static_cast<uint8_t*>(ElmAddress(elmMan, last->elm));
        std::memcpy(bytes + used * gelmSize, source, static_cast<size_t>(take) * gelmSize);
        header.gelmCount = static_cast<uint16_t>(header.gelmCount + take);
        dataSize += take * gelmSize;
        source += static_cast<size_t>(take) * gelmSize;
        count -= take;
    }
    int appended = 0;
    while (count > 0)
    {
        const int32_t take = std::min(perChunk, count);
        if (_AddGChunk(elmMan, source, take * gelmSize, true, true) == 0)
            ++appended;
        source += static_cast<size_t>(take) * gelmSize;
        count -= take;
    }
    return appended;
}

// The list doesn't record how full a gchunk is, so the counters are lowered by a full gchunk or by
// what is left: 13 gelms at 8 per gchunk go to 5 and then to 0.
void Manag::_RAtomStateRec::_GeomData::_RemoveFirstGChunk(TSizedAllocator::SizedElmMan* elmMan, bool update)
{
    _GChunkListElm* first = list;
    if (!first)
        return;
    elmMan->FreeElm(first->elm);
    list = first->next;
    GiveNode(first);
    if (update)
    {
        --header.gchunkCount;
        header.gelmCount = static_cast<uint16_t>(header.gelmCount - std::min<int32_t>(header.gelmsPerGChunk, header.gelmCount));
        dataSize -= std::min(GetGChunkSize(), dataSize);
    }
}

void Manag::_RAtomStateRec::_GeomData::Release(TSizedAllocator::SizedElmMan* elmMan, bool update)
{
    // Forms 1 and 2 keep the data in one array from new[]; other values mean a list whose elements
    // go back to elmMan. That has to be the manager they came from, and ReleaseState looks it up
    // by gchunk size, so the sizes in the header must not change while data is held.
    const int32_t form = GetStorageForm();
    if (form == 1 || form == 2)
    {
        delete[] block;
        block = nullptr;
        if (update)
            dataSize = 0;
        return;
    }
    while (list)
        _RemoveFirstGChunk(elmMan, update);
}

int Manag::_RAtomStateRec::_TSegmData::_AddTSegm(TSizedAllocator::SizedElmMan* elmMan, const void* source,
                                                 int32_t length, uint16_t u0, uint16_t v0, bool update)
{
    const int32_t elm = elmMan ? elmMan->AllocElm() : -1;
    if (elm < 0)
        return -1;
    auto* node = TakeNode<_TSegmListElm>();
    if (!node)
    {
        elmMan->FreeElm(elm);
        return -1;
    }
    node->elm = elm;
    node->u0 = u0;
    node->v0 = v0;
    node->next = list;
    list = node;
    const int32_t copied = std::clamp(length, 0, GetTSegmSize());
    if (copied > 0)
        std::memcpy(ElmAddress(elmMan, elm), source, copied);
    if (update)
    {
        ++header.count;
        header.dataSize += length;
    }
    return 0;
}

int Manag::_RAtomStateRec::_TSegmData::AddTSegmsFromBuffer(TSizedAllocator::SizedElmMan* elmMan, const void* buffer,
                                                           int32_t bytes, bool update)
{
    return InsertPiecesFromBuffer(
        buffer, bytes, GetTSegmSize(),
        [&](const uint8_t* at, int32_t length) { return _AddTSegm(elmMan, at, length, 0xFFFF, 0xFFFF, update); },
        [&] { _RemoveFirstTSegm(elmMan, update); });
}

void Manag::_RAtomStateRec::_TSegmData::_RemoveFirstTSegm(TSizedAllocator::SizedElmMan* elmMan, bool update)
{
    _TSegmListElm* first = list;
    if (!first)
        return;
    elmMan->FreeElm(first->elm);
    list = first->next;
    GiveNode(first);
    if (update)
    {
        --header.count;
        header.dataSize -= GetTSegmSize();
    }
}

void Manag::_RAtomStateRec::_TSegmData::Release(TSizedAllocator::SizedElmMan* elmMan, bool update)
{
    if (GetStorageForm() != 0)
    {
        delete[] block;
        block = nullptr;
        if (update)
            header.dataSize = 0;
        return;
    }
    while (list)
        _RemoveFirstTSegm(elmMan, update);
}

void Manag::_RAtomStateRec::Reset(int32_t from, int32_t to)
{
    // This overwrites the pointers without freeing what they point to, so data must be released
    // before. The file index becomes 255 because 0 is the index of the first file.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    timeFrom = from;
    timeTo = to;
    fileIndex = 255;
    reserved1 = -1;
}

void Manag::_RAtomStateRec::Release(TSizedAllocator::SizedElmMan* gchunkElmMan,
                                    TSizedAllocator::SizedElmMan* tsegmElmMan)
{
    tsegms.Release(tsegmElmMan, true);
    geom.Release(gchunkElmMan, true);
    Reset();
}

// --- Timelines -------------------------------------------------------------

int32_t Manag::_RAtomTimeline::FindStateAtTime(int32_t t) const
{
    // States are sorted by start and cover [timeFrom, timeTo), with gaps allowed. With [0,40),
    // [40,80) and [100,140), time 79 gives 1, time 80 falls in the gap and gives -1, and 140 is
    // past the end. The last and the first state are tried before the binary search.
    if (count <= 0 || t < states[0].timeFrom || t >= states[count - 1].timeTo)
        return -1;
    if (t >= states[count - 1].timeFrom)
        return count - 1;
    if (t < states[0].timeTo)
        return 0;
    int32_t low = 0, high = count - 1;
    while (low <= high)
    {
        const int32_t mid = (low + high) / 2;
        if (t < states[mid].timeFrom)
            high = mid - 1;
        else if (t < states[mid].timeTo)
            return mid;
        else
            low = mid + 1;
    }
    return -1;
}

void Manag::_RAtomTimeline::FindNeighbourStates(int32_t t, int32_t& before, int32_t& at, int32_t& after) const
{
    // With states [0,40), [40,80) and [100,140), time 50 gives before 0, at 1 and after 2, while
    // time 90 gives before 1, at -1 and after 2. A miss moves one of the two outer results closer,
    // so in a gap they end up next to each other.
    before = at = after = -1;
    if (count <= 0)
        return;
    if (count == 1)
    {
        if (t >= states[0].timeTo)
            before = 0;
        else if (t < states[0].timeFrom)
            after = 0;
        else
            at = 0;
        return;
    }
    int32_t low = 0, high = count - 1;
    while (low <= high)
    {
        const int32_t mid = (low + high) / 2;
        if (t < states[mid].timeFrom)
        {
            after = mid;
            high = mid - 1;
        }
        else if (t < states[mid].timeTo)
        {
            at = mid;
            before = mid > 0 ? mid - 1 : -1;
            after = mid + 1 < count ? mid + 1 : -1;
            return;
        }
        else
        {
            before = mid;
            low = mid + 1;
        }
    }
}

int Manag::_RAtomTimeline::Reserve(int32_t wanted)
{
    // wanted is a total, not an addition; -1 asks for growth beyond the present capacity. The old
    // array stays in place when the allocation fails. On success the records are copied bytewise
    // and the old array is freed, so pointers and references into states are no longer valid.
    int64_t newCapacity;
    if (wanted == -1)
        newCapacity = KvGrowCapacity(std::max<int64_t>(capacity, 2) + 1);
    else
    {
        newCapacity = KvGrowCapacity(wanted);
        if (newCapacity <= static_cast<int64_t>(capacity))
            return 0;
    }
    if (newCapacity > INT32_MAX)
        return -1;
    auto* grown = static_cast<_RAtomStateRec*>(std::calloc(static_cast<size_t>(newCapacity), sizeof(_RAtomStateRec)));
    if (!grown)
        return -1;
    if (count > 0)
        std::memcpy(static_cast<void*>(grown), states, sizeof(_RAtomStateRec) * count);
    std::free(states);
    states = grown;
    capacity = static_cast<uint32_t>(newCapacity);
    return 0;
}

int32_t Manag::_RAtomTimeline::InsertAndGet(int32_t from, int32_t to)
{
    int32_t index = count;
    const bool inserting = count > 0 && from < states[count - 1].timeTo;
    if (inserting)
    {
        int32_t before, at, after;
        FindNeighbourStates(from, before, at, after);
        // A start inside a state goes after that state; before it (where the
        // state before would put it) the starts would leave their order and
        // the search would lose the state it passed.
        index = at >= 0 ? at + 1 : before >= 0 ? before + 1 : after >= 0 ? after : 0;
    }
    if (static_cast<uint32_t>(count) >= capacity && Reserve(-1) != 0)
    {
        PrintError(inserting ? "Error: _RAtomTimeline::InsertAndGet: Failed to insert new RAtom state.\n"
                             : "_PrecompiledRAtomManag::_LoadFileRAtomTimeline: Failed to add RAtom state.\n");
        return -1;
    }
    // The move copies the records with the pointers they own, so the slot at index still holds
    // copies of them. Reset suits it because it drops them unfreed; Release would free data that
    // the moved record still uses. States from index on move up by one, which makes state indexes
    // held elsewhere stale.
    if (index < count)
        std::memmove(static_cast<void*>(states + index + 1), states + index, sizeof(_RAtomStateRec) * (count - index));
    ++count;
    states[index].Reset(from, to);
    return index;
}

void Manag::_RAtomTimeline::FreeStates()
{
    std::free(states);
    states = nullptr;
    capacity = 0;
    count = 0;
}

// --- Level hash tables -----------------------------------------------------

uint32_t Manag::_RAtomTimelineMan::LevelTable::Hash(int32_t x, int32_t y, int32_t z)
{
    // Unsigned arithmetic lets the products wrap and gives negative coordinates a defined value.
    // The result is masked by the bucket count - 1, so bucket counts have to be powers of two.
    return static_cast<uint32_t>(x) * 99277u + static_cast<uint32_t>(y) * 101209u + static_cast<uint32_t>(z) * 104729u;
}

const HTElm* Manag::_RAtomTimelineMan::LevelTable::Find(int32_t x, int32_t y, int32_t z) const
{
    if (buckets.empty())
        return nullptr;
    for (const HTElm* e = buckets[Hash(x, y, z) & (buckets.size() - 1)]; e; e = e->next)
        if (e->x == x && e->y == y && e->z == z)
            return e;
    return nullptr;
}

int Manag::_RAtomTimelineMan::LevelTable::Resize(uint32_t n)
{
    if (n == buckets.size())
        return 0;
    if (n == 0)
    {
        Clear();
        return 0;
    }
    // The new buckets are allocated before a node is touched, so a failure leaves the table
    // working as it was. The nodes are then relinked, not copied, and stay at their addresses.
    std::vector<HTElm*> grown;
    try
    {
        grown.assign(n, nullptr);
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    for (HTElm* head : buckets)
        while (head)
        {
            HTElm* next = head->next;
            HTElm*& bucket = grown[Hash(head->x, head->y, head->z) & (n - 1)];
            head->next = bucket;
            bucket = head;
            head = next;
        }
    buckets.swap(grown);
    // 1024 buckets grow at 819 entries and shrink below 307. When the minimum size is at or above
    // the shrink mark, halving stops: the threshold becomes 1, which an empty table alone is
    // under, or 0, which no count is under.
    growThreshold = n >= 0x80000000u ? UINT32_MAX : static_cast<uint32_t>(n * 0.8);
    shrinkThreshold = static_cast<uint32_t>(n * 0.3);
    if (kMinBuckets >= shrinkThreshold)
        shrinkThreshold = freeWhenEmpty ? 1 : 0;
    return 0;
}

int Manag::_RAtomTimelineMan::LevelTable::Insert(uint32_t timeline, int32_t x, int32_t y, int32_t z)
{
    // A failed Resize leaves a table that has buckets usable, with longer chains. Clear sets
    // growThreshold to 1 so that the next insertion creates the buckets if resizing is allowed.
    // Duplicates aren't looked for, so callers have to search first, as GetOrAlloc does.
    if (resizeAllowed && count + 1 >= growThreshold)
        Resize(std::max<uint32_t>(kMinBuckets, 2 * static_cast<uint32_t>(buckets.size())));
    if (buckets.empty())
        return -1;
    HTElm* node = TakeNode<HTElm>();
    if (!node)
        return -1;
    HTElm*& bucket = buckets[Hash(x, y, z) & (buckets.size() - 1)];
    *node = {x, y, z, timeline, bucket};
    bucket = node;
    ++count;
    return 0;
}

int Manag::_RAtomTimelineMan::LevelTable::Remove(int32_t x, int32_t y, int32_t z)
{
    if (buckets.empty())
        return -1;
    for (HTElm** link = &buckets[Hash(x, y, z) & (buckets.size() - 1)]; *link; link = &(*link)->next)
    {
        HTElm* e = *link;
        if (e->x != x || e->y != y || e->z != z)
            continue;
        *link = e->next;
        GiveNode(e);
        --count;
        if (resizeAllowed && count < shrinkThreshold)
            Resize(count == 0 && freeWhenEmpty ? 0 : std::max<uint32_t>(kMinBuckets, static_cast<uint32_t>(buckets.size()) / 2));
        return 0;
    }
    return -1;
}

void Manag::_RAtomTimelineMan::LevelTable::Clear()
{
    for (HTElm* head : buckets)
        while (head)
        {
            HTElm* next = head->next;
            GiveNode(head);
            head = next;
        }
    std::vector<HTElm*>().swap(buckets);
    count = 0;
    growThreshold = 1;
    shrinkThreshold = 0;
}

// --- Timeline slots --------------------------------------------------------

bool Manag::_RAtomTimelineMan::IsAllocated(int32_t index) const
{
    // Each slot has one bit: index 70 is bit 6 of word 2.
    return index >= 0 && static_cast<size_t>(index) < m_slots.size() && (m_occupied[index >> 5] >> (index & 31) & 1u);
}

int32_t Manag::_RAtomTimelineMan::FindTimeline(int32_t x, int32_t y, int32_t z, int8_t level) const
{
    const HTElm* e = GetLevelTable(level).Find(x, y, z);
    return e ? static_cast<int32_t>(e->timeline) : -1;
}

int32_t Manag::_RAtomTimelineMan::AllocTimeline(int32_t x, int32_t y, int32_t z, int8_t level)
{
    // Free slots form a list threaded through their count fields, so there count is the next free
    // index, and -1 ends the list. Code that walks the slots has to test IsAllocated before it
    // reads count. Growing m_slots may move it, which makes references from GetTimeline invalid.
    if (m_freeHead < 0)
    {
        const size_t old = m_slots.size();
        if (old + kSlotGrowth > static_cast<size_t>(INT32_MAX))
            return -1;
        try
        {
            m_slots.resize(old + kSlotGrowth, _RAtomTimeline{});
            const size_t words = (m_slots.size() + 31) / 32;
            m_occupied.resize((words + 511) / 512 * 512, 0);
        }
        catch (const std::bad_alloc&)
        {
            m_slots.resize(old);
            return -1;
        }
        // Threaded in increasing order: the lowest new slot is taken first.
        for (size_t i = m_slots.size(); i-- > old;)
        {
            m_slots[i].count = m_freeHead;
            m_freeHead = static_cast<int32_t>(i);
        }
    }
    const int32_t index = m_freeHead;
    _RAtomTimeline& timeline = m_slots[index];
    m_freeHead = timeline.count;
    timeline = {x, y, z, level, 0, 0, nullptr};
    m_occupied[index >> 5] |= 1u << (index & 31);
    m_highWater = std::max(m_highWater, index + 1);
    ++m_count;
    // The slot is undone with FreeTimeline, not RemoveTimeline, since its key never got into the
    // table.
    if (TableOf(level).Insert(static_cast<uint32_t>(index), x, y, z) != 0)
    {
        FreeTimeline(index);
        return -1;
    }
    return index;
}

void Manag::_RAtomTimelineMan::FreeTimeline(int32_t index)
{
    if (!IsAllocated(index))
        return;
    // Frees the state array but not the data the states own, and leaves the hash entry alone; both
    // have to be dealt with by the caller. The slot becomes the next one handed out. m_highWater
    // stays, so loops up to it meet free slots.
    m_occupied[index >> 5] &= ~(1u << (index & 31));
    --m_count;
    _RAtomTimeline& timeline = m_slots[index];
    timeline.FreeStates();
    timeline.count = m_freeHead;
    m_freeHead = index;
}

void Manag::_RAtomTimelineMan::RemoveTimeline(int32_t index)
{
    if (!IsAllocated(index))
        return;
    const _RAtomTimeline& timeline = m_slots[index];
    // The key has to go as well: an entry left behind would lead FindTimeline to a slot that may
    // by then hold another timeline.
    TableOf(timeline.level).Remove(timeline.x, timeline.y, timeline.z);
    FreeTimeline(index);
}

int32_t Manag::_RAtomTimelineMan::GetOrAlloc(int32_t x, int32_t y, int32_t z, int8_t level, int32_t reserve)
{
    static constexpr const char* kFailure =
        "_PrecompiledRAtomManag::_RAtomTimelineMan::GetOrAlloc: Failed to create RAtom timeline.\n";
    int32_t index = FindTimeline(x, y, z, level);
    const bool created = index < 0;
    if (created && (index = AllocTimeline(x, y, z, level)) < 0)
    {
        PrintError(kFailure);
        return -1;
    }
    if (reserve != 0)
    {
        _RAtomTimeline& timeline = m_slots[index];
        // reserve is an addition to the present states: 10 held and 20 asked for make Reserve(30).
        // If that fails, a timeline made by this call is removed again, while one that was found
        // keeps its states.
        const int64_t wanted = static_cast<int64_t>(timeline.count) + reserve;
        if (wanted > INT32_MAX || timeline.Reserve(static_cast<int32_t>(wanted)) != 0)
        {
            PrintError(kFailure);
            if (created)
            {
                TableOf(level).Remove(x, y, z);
                FreeTimeline(index);
            }
            return -1;
        }
    }
    return index;
}

void Manag::_RAtomTimelineMan::Clear()
{
    for (int32_t i = 0; i < m_highWater; ++i)
        if (IsAllocated(i))
            m_slots[i].FreeStates();
    for (LevelTable& table : m_tables)
        table.Clear();
    std::vector<_RAtomTimeline>().swap(m_slots);
    std::vector<uint32_t>().swap(m_occupied);
    m_freeHead = -1;
    m_highWater = 0;
    m_count = 0;
}

// --- The stream ------------------------------------------------------------

Manag::_PrecompiledRAtomManag(CoderMan* coderMan) : m_coderMan(coderMan) {}

Manag::~_PrecompiledRAtomManag()
{
    // State data goes back to the allocator of the CoderMan, which therefore has to outlive the
    // stream.
    CloseAllFiles();
    ReleaseAllTimelines();
}

TSizedAllocator::SizedElmMan* Manag::GetSizedElmMan(int32_t bytes)
{
    return bytes > 0 ? m_coderMan->GetAllocator().GetSizedElmMan(std::max(bytes, TSizedAllocator::kMinElmSize), true)
                     : nullptr;
}

void Manag::ReleaseState(_RAtomStateRec& state, bool update)
{
    state.tsegms.Release(GetSizedElmMan(state.tsegms.GetTSegmSize()), update);
    state.geom.Release(GetSizedElmMan(state.geom.GetGChunkSize()), update);
}

int32_t Manag::AddRAtomStateHeader(uint8_t fileIndex, int32_t timeline, const _RAtomStateRec& record)
{
    _RAtomTimeline& line = m_timelines.GetTimeline(timeline);
    const int32_t index = line.InsertAndGet(record.timeFrom, record.timeTo);
    if (index < 0)
    {
        PrintError("_PrecompiledRAtomManag::AddRAtomStateHeader: Failed to add RAtom state.\n");
        return -1;
    }
    _RAtomStateRec& state = line.states[index];
    state.fileIndex = fileIndex;
    state.dataOffset = record.dataOffset;
    state.tsegms.header = record.tsegms.header;
    // The record's storage form bits are dropped, which leaves form 0, the list form. This state
    // has no data yet, and a leftover form would make Release treat a list added later as a block.
    state.tsegms.header.flags &= kEncodingMask;
    state.geom.header = record.geom.header;
    state.geom.header.flags &= kEncodingMask;
    state.geom.dataSize = record.geom.dataSize;
    return index;
}

int32_t Manag::_ReleaseRAtomStateStorableData(int32_t timeline, int32_t state, bool update)
{
    if (timeline < 0 || state < 0 || !m_timelines.IsAllocated(timeline) ||
        state >= m_timelines.GetTimeline(timeline).count)
        return -1;
    _RAtomStateRec& rec = m_timelines.GetTimeline(timeline).states[state];
    // Read before the release clears the pointers: 1 stands for geom and 2 for tsegms, so 3 means
    // both and 0 that nothing was held. The record itself stays, with its file index and data
    // offset.
    const int32_t held = (rec.geom.list || rec.geom.block ? 1 : 0) | (rec.tsegms.list || rec.tsegms.block ? 2 : 0);
    ReleaseState(rec, update);
    rec.loaded = 0;
    if (g_releaseNotePending.exchange(false))
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Note: _PrecompiledRAtomManag::_ReleaseRAtomStateStorableData: Needs to remove data from client "
                      "memory if it wasn't removed automatically when copied to local memory (if applicable in "
                      "_PrecompiledRAtomManag).\n")
            .SetMsgType(kvMsgGrey);
    return held;
}

int32_t Manag::_AddMissingParentTimelines(int32_t topLevel)
{
    kvOut.WriteStr("Filling gaps in RAtom hierarchies:\n");
    int32_t created = 0;
    // Taken before the loop, as parents created below may raise the mark. They need no visit of
    // their own, because the climb that makes them goes on up to topLevel or to an existing
    // timeline.
    const int32_t end = m_timelines.GetHighWaterMark();
    for (int32_t i = 0; i < end; ++i)
    {
        if (!m_timelines.IsAllocated(i))
            continue;
        // This has to be a copy, since AllocTimeline may move the slots.
        const _RAtomTimeline start = m_timelines.GetTimeline(i);
        int32_t x = start.x, y = start.y, z = start.z;
        for (int32_t level = start.level + 1; level <= topLevel; ++level)
        {
            // A parent's coordinates are the child's halved, rounding down: (5,3,-1) at level 0
            // has the parents (2,1,-1) at level 1 and (1,0,-1) at level 2.
            x >>= 1;
            y >>= 1;
            z >>= 1;
            const auto parentLevel = static_cast<int8_t>(level);
            // The climb can end here, because the timeline found gets its own turn in the outer
            // loop or was made by an earlier climb.
            if (m_timelines.FindTimeline(x, y, z, parentLevel) >= 0)
                break;
            if (m_timelines.AllocTimeline(x, y, z, parentLevel) < 0)
            {
                PrintError("Error: _PrecompiledRAtomManag::_AddMissingParentTimelines: Failed to add a parent to fill "
                           "incomplete RAtom timeline hierarchy.\n");
                return -1;
            }
            ++created;
        }
    }
    return created;
}

Manag::StreamRootInfo& Manag::CalcStreamRootInfo(StreamRootInfo& out) const
{
    // Gathers the totals in one pass over the allocated timelines. Timing mode and frame time come
    // from the first file record alone. The time range relies on sorted states, as it takes the
    // start of a timeline's first state and the end of its last.
    out = StreamRootInfo{};
    if (!m_fileRecs.empty())
    {
        out.timingMode = m_fileRecs.front()->timingMode;
        out.frameTimeUs = m_fileRecs.front()->frameTimeUs;
    }
    for (int32_t i = 0; i < m_timelines.GetHighWaterMark(); ++i)
    {
        if (!m_timelines.IsAllocated(i))
            continue;
        const _RAtomTimeline& line = m_timelines.GetTimeline(i);
        out.states += static_cast<uint64_t>(std::max(line.count, 0));
        if (line.count <= 0)
        {
            ++out.emptyTimelines;
            continue;
        }
        ++out.geomTimelines;
        const _RAtomStateRec& first = line.states[0];
        if (first.timeFrom < 0 || first.timeFrom >= first.timeTo)
            ++out.corruptTimelines;
        out.minTime = std::min(out.minTime, first.timeFrom);
        out.maxTime = std::max(out.maxTime, line.states[line.count - 1].timeTo);
        out.minLevel = std::min<int32_t>(out.minLevel, line.level);
        out.maxLevel = std::max<int32_t>(out.maxLevel, line.level);
        bool leaf = true;
        const auto childLevel = static_cast<int8_t>(line.level - 1);
        // Coordinates from files wrap rather than overflow.
        const auto child = [](int32_t v, int bit) {
            return static_cast<int32_t>(2u * static_cast<uint32_t>(v) + static_cast<uint32_t>(bit));
        };
        // The bits of c choose the half on each axis: c = 5 asks for the child (2x + 1, 2y, 2z +
        // 1). A timeline with a child is not a leaf, even if that child has no states, and adds
        // nothing to the box.
        for (int c = 0; c < 8 && leaf; ++c)
            leaf = m_timelines.FindTimeline(child(line.x, c & 1), child(line.y, (c >> 1) & 1),
                                            child(line.z, (c >> 2) & 1), childLevel) < 0;
        if (leaf)
        {
            // Undoes the shift of the _RAtomPos constructor: x = 2 at level 0 spans 2 << 13 =
            // 16384 to 24576. The mask keeps the shift defined for levels out of range.
            const int s = line.level + 13;
            const auto corner = [s](int32_t v, uint32_t plus) {
                return static_cast<int32_t>((static_cast<uint32_t>(v) + plus) << (s & 31));
            };
            out.boxDC.Extend({corner(line.x, 0), corner(line.y, 0), corner(line.z, 0), corner(line.x, 1),
                              corner(line.y, 1), corner(line.z, 1)});
        }
    }
    return out;
}

namespace
{

const char* TimingModeName(int32_t mode)
{
    switch (mode)
    {
    case 0: return "TIMING_FRAMES";
    case 1: return "TIMING_MS";
    case 2: return "TIMING_US";
    case 3: return "TIMING_BY_CHANGE";
    default: return "invalid";
    }
}

void WriteCount(TPrintStream& out, const char* label, uint64_t value, int16_t colourWhenNotZero)
{
    out.WriteStr(label);
    if (value != 0 && colourWhenNotZero != kvMsgGrey)
        out.SetMsgType(colourWhenNotZero);
    out.WriteStr(kvUInt64ToStrGrouped(value, 0, ' ', ',')).WriteStr("\n").SetMsgType(kvMsgGrey);
}

template <class Box>
void WriteBox(TPrintStream& out, const Box& box)
{
    out.WriteStr("(").WriteStr(std::to_string(box.minX).c_str()).WriteStr(",").WriteStr(std::to_string(box.minY).c_str())
        .WriteStr(",").WriteStr(std::to_string(box.minZ).c_str()).WriteStr(")..(")
        .WriteStr(std::to_string(box.maxX).c_str()).WriteStr(",").WriteStr(std::to_string(box.maxY).c_str())
        .WriteStr(",").WriteStr(std::to_string(box.maxZ).c_str()).WriteStr(")");
}

} // namespace

void Manag::StreamRootInfo::Print(TPrintStream& out) const
{
    out.WriteStr("Stream info:\n");
    out.WriteStr("  Timing mode:  ").WriteStr(TimingModeName(timingMode)).WriteStr("\n");
    out.WriteStr("  Frame [Us]:   ").WriteStr(kvInt64ToStrGrouped(frameTimeUs, 0, ' ', ',')).WriteStr("\n");
    out.WriteStr("  Time range:   ");
    if (minTime < 0 || minTime >= maxTime)
        out.SetMsgType(kvMsgYellow);
    out.WriteStr("(").WriteInt(minTime).WriteStr(",").WriteInt(maxTime).WriteStr(")\n").SetMsgType(kvMsgGrey);
    out.WriteStr("  mSDP range:   (").WriteInt(minLevel).WriteStr(",").WriteInt(maxLevel).WriteStr(")\n");
    WriteCount(out, "  geom RATLs:   ", geomTimelines, kvMsgGrey);
    WriteCount(out, "  empty RATLs:  ", emptyTimelines, kvMsgYellow);
    WriteCount(out, "  corrupt RATLs:", corruptTimelines, kvMsgRed);
    WriteCount(out, "  RASTs:        ", states, kvMsgGrey);
    out.WriteStr("  AABBDC:       ");
    WriteBox(out, boxDC);
    out.WriteStr("\n  AABBDC[m]:    ");
    // 8192 units make a metre, so a level 0 cell, 1 << 13 units wide, has an edge of one metre.
    AABB3f metres = AABB3f::FromAABB3i(boxDC);
    for (float* v : {&metres.minX, &metres.minY, &metres.minZ, &metres.maxX, &metres.maxY, &metres.maxZ})
        *v *= 1.0f / 8192.0f;
    WriteBox(out, metres);
    out.WriteStr("\n");
}

void Manag::ReleaseAllTimelines()
{
    // Clear frees the state arrays without looking at what the states own, so the data has to be
    // released first.
    for (int32_t i = m_timelines.GetHighWaterMark() - 1; i >= 0; --i)
    {
        if (!m_timelines.IsAllocated(i))
            continue;
        _RAtomTimeline& line = m_timelines.GetTimeline(i);
        for (int32_t s = line.count - 1; s >= 0; --s)
            ReleaseState(line.states[s], true);
    }
    m_timelines.Clear();
}

// --- CoderMan --------------------------------------------------------------

CoderMan::CoderMan() = default;

CoderMan& CoderMan::Get()
{
    static CoderMan instance;
    return instance;
}

int32_t CoderMan::CreateStream()
{
    int32_t index;
    {
        // The lock covers taking a slot and filling it, but ends before GetStream, which locks the
        // same mutex itself.
        ke::MutexLock lock(m_mutex);
        if (m_freeSlots.empty())
        {
            const size_t old = m_streams.size();
            try
            {
                m_streams.resize(old + kSlotGrowth, nullptr);
                m_occupied.resize((m_streams.size() + 31) / 32, 0);
                m_freeSlots.reserve(kSlotGrowth);
            }
            catch (const std::bad_alloc&)
            {
                return -1;
            }
            for (size_t i = m_streams.size(); i-- > old;)
                m_freeSlots.push_back(static_cast<int32_t>(i));
        }
        index = m_freeSlots.back();
        m_freeSlots.pop_back();
        auto* stream = new (std::nothrow) _PrecompiledRAtomManag(this);
        if (!stream)
        {
            m_freeSlots.push_back(index);
            return -1;
        }
        m_streams[index] = stream;
        m_occupied[index >> 5] |= 1u << (index & 31);
        m_highWater = std::max(m_highWater, index + 1);
        ++m_count;
    }
    return GetStream(index) ? index : -1;
}

_PrecompiledRAtomManag* CoderMan::GetStream(int32_t index)
{
    // The lock covers the lookup, not the use of the result: callers must see to it that the
    // stream isn't destroyed while they work with it.
    ke::MutexLock lock(m_mutex);
    if (index < 0 || static_cast<size_t>(index) >= m_streams.size() || !(m_occupied[index >> 5] >> (index & 31) & 1u))
        return nullptr;
    return m_streams[index];
}

void CoderMan::DestroyStream(uint32_t index)
{
    _PrecompiledRAtomManag* stream = nullptr;
    {
        ke::MutexLock lock(m_mutex);
        if (index >= m_streams.size() || !(m_occupied[index >> 5] >> (index & 31) & 1u))
            return;
        stream = m_streams[index];
    }
    // The stream is deleted outside the lock, so closing its files and releasing its states
    // doesn't hold up calls for other streams. The slot stays marked as occupied until then, so
    // CreateStream can't hand it out too early.
    delete stream;
    ke::MutexLock lock(m_mutex);
    m_streams[index] = nullptr;
    m_occupied[index >> 5] &= ~(1u << (index & 31));
    m_freeSlots.push_back(static_cast<int32_t>(index));
    --m_count;
    // The mark drops by one at most: with slots 0 to 4 in use, destroying 3 and then 4 takes it
    // from 5 to 4, although slot 3 is free too. It is an upper bound, not a count.
    if (static_cast<int32_t>(index) + 1 == m_highWater)
        --m_highWater;
}

void CoderMan::DestroyAllStreams()
{
    int32_t high;
    {
        ke::MutexLock lock(m_mutex);
        high = m_highWater;
    }
    // Going down from the top lets the mark follow. DestroyStream takes the lock itself and
    // ignores free slots, so high is read beforehand and the lock released.
    for (int32_t i = high - 1; i >= 0; --i)
        DestroyStream(static_cast<uint32_t>(i));
    ke::MutexLock lock(m_mutex);
    std::vector<_PrecompiledRAtomManag*>().swap(m_streams);
    std::vector<uint32_t>().swap(m_occupied);
    std::vector<int32_t>().swap(m_freeSlots);
    m_highWater = 0;
    m_count = 0;
}

int32_t CoderMan::GetStreamCount()
{
    ke::MutexLock lock(m_mutex);
    return m_count;
}

int32_t CoderMan::GetStreamSlotCount()
{
    ke::MutexLock lock(m_mutex);
    return static_cast<int32_t>(m_streams.size());
}

void CoderMan::GetMemoryInfo(MemoryInfo& out)
{
    TSizedAllocator::PageAllocator& pages = m_allocator.GetPageAllocator();
    out.pageSize = pages.GetPageSize();
    out.pageSlots = pages.GetPageListLength();
    out.pagesInUse = pages.CountAllocatedPages();
    // The allocator is shared by the streams of this CoderMan, so the numbers cover them together.
    // The cast comes first so that the product is worked out in 64 bits.
    out.bytesInUse = static_cast<uint64_t>(out.pagesInUse) * out.pageSize;
}

int64_t CoderMan::GetUsedPageCount()
{
    return m_allocator.GetPageAllocator().CountAllocatedPages();
}

void CoderMan::DebugTestAllocator()
{
    m_allocator.DebugTestSizedElmManHashFunc(kPageSize, 2, 47, 53);
    m_allocator.DebugTestUsedSizedElmManHashFunc();
    m_allocator.DebugFindSizedElmManHashFuncPrimes();
}

} // namespace KERendVolume
