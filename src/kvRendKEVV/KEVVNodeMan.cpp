/*
 * Keeps each node-camera record reachable in two ways: through the hash table of its camera slot
 * and through a doubly linked usage list. Adding goes through the table first, since only that
 * step can still fail, and then links the record at the head of its list. Removing undoes both
 * before the record returns to its pool. The list id stored in the record's word tells
 * UnlinkRecord which list to repair, so it must match the list the record is in.
 */
#include "kvRendKEVV/KEVVNodeMan.h"

#include "kv_t/ElmPool.h"

namespace KERendVolume
{

namespace
{
using RecordPool = TContPool<NodeCameraRecord>;
using EntryPool = TContPool<HTEntry>;
} // namespace

int _NodeMan::AddNodeCameraRecord(_RendKEVVGraphNode* node, uint32_t camera, uint32_t listId, uint32_t rawPriority)
{
    if (listId >= kNoList || camera >= uint32_t(kCameraSlots))
        return -1;
    auto* entry = static_cast<HTEntry*>(EntryPool::AllocCached());
    auto* record = static_cast<NodeCameraRecord*>(RecordPool::AllocCached());
    if (!entry || !record)
    {
        EntryPool::FreeCached(entry);
        RecordPool::FreeCached(record);
        return -1;
    }
    *entry = {node, record, nullptr};
    if (m_tables[camera].Insert(entry) != 0)
    {
        EntryPool::FreeCached(entry);
        RecordPool::FreeCached(record);
        return -1;
    }
    record->node = node;
    // Clears bits 0 to 21 and leaves the list id to LinkRecord. Camera 3 with priority 5 gives
    // 0x14003.
    record->word = (record->word & ~0x3FFFFFu) | camera | (rawPriority & 0xFF) << 14;
    record->prev = record->next = nullptr;
    LinkRecord(record, listId);
    return 0;
}

void _NodeMan::RemoveNodeCameraRecord(NodeCameraRecord* record)
{
    // The table is searched by the record's node, so this must happen before the record is freed.
    m_tables[record->GetCamera()].Remove(record->node);
    UnlinkRecord(record);
    RecordPool::FreeCached(record);
}

NodeCameraRecord* _NodeMan::GetNodeCameraRecord(const _RendKEVVGraphNode* node, uint32_t camera) const
{
    return camera < uint32_t(kCameraSlots) ? m_tables[camera].Find(node) : nullptr;
}

void _NodeMan::UnlinkRecord(NodeCameraRecord* record)
{
    const uint32_t listId = record->GetListId();
    if (listId < kNoList)
    {
        UsageList& list = m_lists[listId];
        if (record->prev)
            record->prev->next = record->next;
        else
            list.head = record->next;
        if (record->next)
            record->next->prev = record->prev;
        --list.count;
    }
    record->prev = record->next = nullptr;
    record->SetListId(kNoList);
    record->SetRawPriority(kNoList);
}

// The record must be in no list, as its old links are overwritten.
void _NodeMan::LinkRecord(NodeCameraRecord* record, uint32_t listId)
{
    UsageList& list = m_lists[listId];
    record->prev = nullptr;
    record->next = list.head;
    if (list.head)
        list.head->prev = record;
    list.head = record;
    ++list.count;
    record->SetListId(listId);
}

void _NodeMan::Clear()
{
    for (UsageList& list : m_lists)
    {
        for (NodeCameraRecord* record = list.head; record;)
        {
            // Read before the record goes back to the pool.
            NodeCameraRecord* next = record->next;
            RecordPool::FreeCached(record);
            record = next;
        }
        list = {};
    }
    for (NodeCameraRecordHashTable& table : m_tables)
        table.Clear();
}

} // namespace KERendVolume
