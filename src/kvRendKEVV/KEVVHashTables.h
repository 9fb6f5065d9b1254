#pragma once

// The renderer's two chained hash tables, one layout:
// - NodeCameraRecordHashTable: node pointer -> its NodeCameraRecord for one
//   camera slot; bucket (address >> floor(log2(node size))) & (buckets - 1).
// - RASTHashTable: a set of mark keys (_RAtomTimePos); the bucket mixes x,
//   y, z, entity id (-1 for none), level and both time halves with fixed
//   odd factors in 32-bit wrap-around arithmetic. Keys are equal when cell,
//   level and both time halves are, an entity id of none matching any.
//
// Entries come from per-class element pools and go to the head of their
// chain. An auto-resizing table grows to max(2 x buckets, minimum) before the
// insertion that would reach its grow threshold (requested size x grow
// factor) and, after a removal that leaves it below its shrink threshold,
// shrinks to max(buckets / 2, minimum), or drops its bucket array when it is
// empty and may. Bucket counts follow GrowCapacity. A failed allocation
// returns -1 with the table as it was. Main thread only.

#include "kvRendKEVV/KEVVGraphNode.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <cstdint>

namespace KERendVolume
{

struct NodeCameraRecord;

struct HashTableParams
{
    uint32_t minBuckets;
    bool mayShrinkToZero;
    bool autoResize;
    float growFactor;
    float shrinkFactor;
};

// The shared layout and resize rules; TEntry has a next pointer and THash
// gives an entry's 32-bit hash.
template <class TEntry, class THash>
class KEVVChainedHashTable
{
public:
    explicit KEVVChainedHashTable(const HashTableParams& params) : m_params(params) {}
    ~KEVVChainedHashTable() { Clear(); }
    KEVVChainedHashTable(const KEVVChainedHashTable&) = delete;
    KEVVChainedHashTable& operator=(const KEVVChainedHashTable&) = delete;

    int Resize(uint32_t n);
    // Every entry back to its pool, no bucket array.
    void Clear();

    uint32_t GetBucketCount() const { return m_bucketCount; }
    uint32_t GetRequestedSize() const { return m_requestedSize; }
    uint32_t GetEntryCount() const { return m_entryCount; }
    int32_t GetGrowThreshold() const { return m_growThreshold; }
    int32_t GetShrinkThreshold() const { return m_shrinkThreshold; }

protected:
    // Grows when the insertion would reach the threshold; false when the
    // table has no bucket array afterwards.
    bool PrepareInsert();
    void LinkEntry(TEntry* entry);
    // Unlinks the first entry of its chain that pred accepts, gives it back
    // and shrinks by the rules; false when none matched.
    template <class TPred>
    bool RemoveFirst(uint32_t hash, TPred pred);
    template <class TPred>
    TEntry* FindFirst(uint32_t hash, TPred pred) const;
    // Unlinks every entry that pred accepts, then shrinks once by the rules;
    // the number removed.
    template <class TPred>
    uint32_t RemoveEvery(TPred pred);

private:
    HashTableParams m_params;
    uint32_t m_bucketCount = 0;
    uint32_t m_requestedSize = 0;
    TEntry** m_buckets = nullptr;
    uint32_t m_entryCount = 0;
    int32_t m_growThreshold = 1;
    int32_t m_shrinkThreshold = 0;
};

struct HTEntry
{
    const _RendKEVVGraphNode* node;
    NodeCameraRecord* record;
    HTEntry* next;
};

struct NodeEntryHash
{
    static uint32_t Hash(const _RendKEVVGraphNode* node);
    static uint32_t Hash(const HTEntry& entry) { return Hash(entry.node); }
};

class NodeCameraRecordHashTable : public KEVVChainedHashTable<HTEntry, NodeEntryHash>
{
public:
    // Minimum 32 buckets, may shrink to zero, auto-resize, grow 0.8, shrink 0.3.
    NodeCameraRecordHashTable() : KEVVChainedHashTable({32, true, true, 0.8f, 0.3f}) {}

    // Enters a taken entry (node and record filled); -1 when no bucket
    // array can be had, the entry then still the caller's.
    int Insert(HTEntry* entry);
    NodeCameraRecord* Find(const _RendKEVVGraphNode* node) const;
    bool Remove(const _RendKEVVGraphNode* node);
};

using _RAtomTimePos = _PrecompiledRAtomManag::_RAtomTimePos;

struct HTElm
{
    _RAtomTimePos key;
    HTElm* next;
};

struct RASTKeyHash
{
    static uint32_t Hash(const _RAtomTimePos& key);
    static uint32_t Hash(const HTElm& elm) { return Hash(elm.key); }
    static bool Equal(const _RAtomTimePos& a, const _RAtomTimePos& b);
};

class RASTHashTable : public KEVVChainedHashTable<HTElm, RASTKeyHash>
{
public:
    explicit RASTHashTable(const HashTableParams& params) : KEVVChainedHashTable(params) {}

    const HTElm* Find(const _RAtomTimePos& key) const;
    // 1 when the key was added, 0 when it was present, -1 when no element
    // or bucket array could be had.
    int Insert(const _RAtomTimePos& key);
    // 1 when the key was removed, 0 when it was absent.
    int Remove(const _RAtomTimePos& key);
    // Removes the keys of one entity id; the number removed.
    uint32_t RemoveEntity(int32_t entityId);
};

} // namespace KERendVolume
