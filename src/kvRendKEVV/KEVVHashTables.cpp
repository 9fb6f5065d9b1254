/*
 * Implements the two chained tables: node to camera record, and the set of time-position keys. An
 * insertion first goes through PrepareInsert, which grows the bucket array or fails, and then
 * through LinkEntry; a removal unlinks the entry, returns it to its pool and may shrink the array
 * through Resize. A resize to a non-zero size relinks the entries without copying them, so
 * pointers to entries outlive it, while pointers into the bucket array do not.
 */
#include "kvRendKEVV/KEVVHashTables.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/ElmPool.h"

#include <bit>
#include <new>

namespace KERendVolume
{

template <class TEntry, class THash>
int KEVVChainedHashTable<TEntry, THash>::Resize(uint32_t n)
{
    if (n == m_bucketCount)
        return 0;
    if (n == 0)
    {
        Clear();
        return 0;
    }
    // Buckets are picked with the mask count - 1, which reaches all of them only when count is a
    // power of two.
    const auto count = static_cast<uint32_t>(GrowCapacity(n));
    auto** buckets = new (std::nothrow) TEntry*[count]();
    if (!buckets)
        return -1;
    for (uint32_t b = 0; b < m_bucketCount; ++b)
    {
        for (TEntry* entry = m_buckets[b]; entry;)
        {
            // next is read first because relinking overwrites it. Pushing at the head reverses the
            // order of entries that stay together.
            TEntry* next = entry->next;
            TEntry*& head = buckets[THash::Hash(*entry) & (count - 1)];
            entry->next = head;
            head = entry;
            entry = next;
        }
    }
    delete[] m_buckets;
    m_buckets = buckets;
    m_bucketCount = count;
    m_requestedSize = n;
    // Both thresholds come from the requested n, not from count. With the node table's parameters,
    // n = 32 gives grow 25, so the 25th insertion resizes to 64. n = 128 gives shrink 38, while n
    // = 64 gives 19, which the minimum of 32 turns into 1: the table then shrinks only once it is
    // empty. A grow threshold of -1 stops growth.
    m_growThreshold = n == (1u << 31) ? -1 : static_cast<int32_t>(float(n) * m_params.growFactor);
    m_shrinkThreshold = static_cast<int32_t>(float(n) * m_params.shrinkFactor);
    if (int64_t{m_params.minBuckets} >= m_shrinkThreshold)
        m_shrinkThreshold = m_params.mayShrinkToZero ? 1 : 0;
    return 0;
}

template <class TEntry, class THash>
void KEVVChainedHashTable<TEntry, THash>::Clear()
{
    for (uint32_t b = 0; b < m_bucketCount; ++b)
    {
        for (TEntry* entry = m_buckets[b]; entry;)
        {
            TEntry* next = entry->next;
            TContPool<TEntry>::FreeCached(entry);
            entry = next;
        }
    }
    delete[] m_buckets;
    m_buckets = nullptr;
    m_bucketCount = 0;
    m_requestedSize = 0;
    m_entryCount = 0;
    // A grow threshold of 1 makes the next insertion of an auto-resizing table allocate buckets
    // again.
    m_growThreshold = 1;
    m_shrinkThreshold = 0;
}

template <class TEntry, class THash>
bool KEVVChainedHashTable<TEntry, THash>::PrepareInsert()
{
    // A failed growth is tolerated while an old array exists: the entry still goes in and the
    // chains get longer.
    if (m_params.autoResize && m_growThreshold >= 0 && int64_t{m_entryCount} + 1 >= m_growThreshold)
        Resize(std::max(2 * m_bucketCount, m_params.minBuckets));
    return m_bucketCount != 0;
}

template <class TEntry, class THash>
void KEVVChainedHashTable<TEntry, THash>::LinkEntry(TEntry* entry)
{
    TEntry*& head = m_buckets[THash::Hash(*entry) & (m_bucketCount - 1)];
    entry->next = head;
    head = entry;
    ++m_entryCount;
}

template <class TEntry, class THash>
template <class TPred>
bool KEVVChainedHashTable<TEntry, THash>::RemoveFirst(uint32_t hash, TPred pred)
{
    if (m_bucketCount == 0)
        return false;
    for (TEntry** link = &m_buckets[hash & (m_bucketCount - 1)]; *link; link = &(*link)->next)
    {
        if (!pred(**link))
            continue;
        // link points at the pointer that leads to the entry, so the head of a chain needs no case
        // of its own. The entry is unlinked before the pool gets it back.
        TEntry* entry = *link;
        *link = entry->next;
        TContPool<TEntry>::FreeCached(entry);
        --m_entryCount;
        if (m_params.autoResize && int64_t{m_entryCount} < m_shrinkThreshold)
            Resize(m_entryCount == 0 && m_params.mayShrinkToZero ? 0
                                                                 : std::max(m_bucketCount / 2, m_params.minBuckets));
        return true;
    }
    return false;
}

template <class TEntry, class THash>
template <class TPred>
TEntry* KEVVChainedHashTable<TEntry, THash>::FindFirst(uint32_t hash, TPred pred) const
{
    if (m_bucketCount == 0)
        return nullptr;
    for (TEntry* entry = m_buckets[hash & (m_bucketCount - 1)]; entry; entry = entry->next)
        if (pred(*entry))
            return entry;
    return nullptr;
}

template <class TEntry, class THash>
template <class TPred>
uint32_t KEVVChainedHashTable<TEntry, THash>::RemoveEvery(TPred pred)
{
    uint32_t removed = 0;
    for (uint32_t b = 0; b < m_bucketCount; ++b)
        for (TEntry** link = &m_buckets[b]; *link;)
        {
            if (!pred(**link))
            {
                link = &(*link)->next;
                continue;
            }
            // link stays put after a removal, since *link is already the next entry. Shrinking
            // waits until the walk is over, because Resize deletes the array being walked.
            TEntry* entry = *link;
            *link = entry->next;
            TContPool<TEntry>::FreeCached(entry);
            ++removed;
        }
    m_entryCount -= removed;
    if (removed && m_params.autoResize && int64_t{m_entryCount} < m_shrinkThreshold)
        Resize(m_entryCount == 0 && m_params.mayShrinkToZero ? 0 : std::max(m_bucketCount / 2, m_params.minBuckets));
    return removed;
}

// --- node tables ---

uint32_t NodeEntryHash::Hash(const _RendKEVVGraphNode* node)
{
    // Nodes lie at least a node size apart: the bits below it carry nothing.
    constexpr int kShift = std::bit_width(sizeof(_RendKEVVGraphNode)) - 1;
    // With 64-bit pointers a node takes 168 bytes, so the shift is 7 and neighbours in an array
    // still get different values.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node) >> kShift);
}

// Does not look for an existing entry: the caller enters a node once, or Find sees just one of the
// two.
int NodeCameraRecordHashTable::Insert(HTEntry* entry)
{
    if (!PrepareInsert())
        return -1;
    LinkEntry(entry);
    return 0;
}

NodeCameraRecord* NodeCameraRecordHashTable::Find(const _RendKEVVGraphNode* node) const
{
    const HTEntry* entry = FindFirst(NodeEntryHash::Hash(node), [node](const HTEntry& e) { return e.node == node; });
    return entry ? entry->record : nullptr;
}

// Frees the table's entry only; the record it pointed to stays with its owner.
bool NodeCameraRecordHashTable::Remove(const _RendKEVVGraphNode* node)
{
    return RemoveFirst(NodeEntryHash::Hash(node), [node](const HTEntry& e) { return e.node == node; });
}

// --- mark tables ---

uint32_t RASTKeyHash::Hash(const _RAtomTimePos& key)
{
    const auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    return u(key.x) * 1593743317u + u(key.y) * 313752091u + u(key.z) * 917135663u +
           u(key.GetEntityId()) * 226356187u + u(key.level) * 861477251u + u(key.key & 0xFFFFFFFF) * 564532679u +
           u(key.key >> 32) * 798125131u;
}

bool RASTKeyHash::Equal(const _RAtomTimePos& a, const _RAtomTimePos& b)
{
    const bool entityMatches = a.GetEntityId() == -1 || b.GetEntityId() == -1 || a.GetEntityId() == b.GetEntityId();
    return a.x == b.x && a.y == b.y && a.z == b.z && a.level == b.level && entityMatches && a.key == b.key;
}

const HTElm* RASTHashTable::Find(const _RAtomTimePos& key) const
{
    return FindFirst(RASTKeyHash::Hash(key), [&key](const HTElm& e) { return RASTKeyHash::Equal(e.key, key); });
}

int RASTHashTable::Insert(const _RAtomTimePos& key)
{
    if (Find(key))
        return 0;
    // The element is taken before PrepareInsert, so a failure at either step adds nothing. The key
    // must be set before LinkEntry, which hashes it to find the bucket.
    auto* elm = static_cast<HTElm*>(TContPool<HTElm>::AllocCached());
    if (!elm)
        return -1;
    if (!PrepareInsert())
    {
        TContPool<HTElm>::FreeCached(elm);
        return -1;
    }
    elm->key = key;
    LinkEntry(elm);
    return 1;
}

int RASTHashTable::Remove(const _RAtomTimePos& key)
{
    return RemoveFirst(RASTKeyHash::Hash(key), [&key](const HTElm& e) { return RASTKeyHash::Equal(e.key, key); }) ? 1
                                                                                                                    : 0;
}

// The entity id alone does not give a bucket, so the whole table is walked. The id is compared
// exactly: -1 removes just the keys without an entity.
uint32_t RASTHashTable::RemoveEntity(int32_t entityId)
{
    return RemoveEvery([entityId](const HTElm& e) { return e.key.GetEntityId() == entityId; });
}

// The member bodies live in this source file, so a table with another entry or hash type needs its
// own instantiation here.
template class KEVVChainedHashTable<HTEntry, NodeEntryHash>;
template class KEVVChainedHashTable<HTElm, RASTKeyHash>;

} // namespace KERendVolume
