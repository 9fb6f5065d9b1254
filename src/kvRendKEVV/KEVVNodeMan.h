#pragma once

// _NodeMan: the node manager of the renderer. One NodeCameraRecord per
// (node, camera slot) pair that the camera wants, kept in one of 255 usage
// lists (0 to 254: lower is more urgent; the load phase walks 1 to 254,
// list 0 holds the supernodes) and found through the camera slot's
// NodeCameraRecordHashTable. Invariant: a node has a record in table c
// exactly when bit c of its belongsToCamMask is set; the renderer's graph
// operations keep it.
//
// Records and hash entries come from element pools. AddNodeCameraRecord
// takes everything it needs before it links anything, so a failure (-1)
// leaves no half-made record. Main thread only.

#include "kvRendKEVV/KEVVGraphNode.h"
#include "kvRendKEVV/KEVVHashTables.h"

#include <cstdint>

namespace KERendVolume
{

struct NodeCameraRecord
{
    _RendKEVVGraphNode* node;
    // bits 0-5 camera slot, 6-13 usage list id (255: in none), 14-21 raw
    // priority; bits 22-31 are carried over whenever the word is rewritten
    uint32_t word;
    NodeCameraRecord* prev;
    NodeCameraRecord* next;

    uint32_t GetCamera() const { return word & 0x3F; }
    uint32_t GetListId() const { return word >> 6 & 0xFF; }
    uint32_t GetRawPriority() const { return word >> 14 & 0xFF; }
    void SetListId(uint32_t id) { word = (word & ~(0xFFu << 6)) | (id & 0xFF) << 6; }
    void SetRawPriority(uint32_t p) { word = (word & ~(0xFFu << 14)) | (p & 0xFF) << 14; }
};

class _NodeMan
{
public:
    static constexpr int32_t kUsageLists = 255;
    static constexpr uint32_t kNoList = 255;
    static constexpr int32_t kCameraSlots = 64;

    struct UsageList
    {
        NodeCameraRecord* head = nullptr;
        int32_t count = 0;
    };

    _NodeMan() = default;
    ~_NodeMan() { Clear(); }
    _NodeMan(const _NodeMan&) = delete;
    _NodeMan& operator=(const _NodeMan&) = delete;

    // A record at the head of the usage list, entered in the camera's
    // table; -1 for a list id of 255 or more or when a record, a hash entry
    // or a bucket array cannot be had.
    int AddNodeCameraRecord(_RendKEVVGraphNode* node, uint32_t camera, uint32_t listId, uint32_t rawPriority);
    void RemoveNodeCameraRecord(NodeCameraRecord* record);
    NodeCameraRecord* GetNodeCameraRecord(const _RendKEVVGraphNode* node, uint32_t camera) const;

    // Takes the record out of its usage list: list id and raw priority 255.
    void UnlinkRecord(NodeCameraRecord* record);
    void LinkRecord(NodeCameraRecord* record, uint32_t listId);

    // Every record back to its pool, every table emptied.
    void Clear();

    const UsageList& GetUsageList(uint32_t listId) const { return m_lists[listId]; }
    const NodeCameraRecordHashTable& GetCameraTable(uint32_t camera) const { return m_tables[camera]; }

    // The id given to the next allocated node.
    int32_t nextNodeId = -1;

private:
    UsageList m_lists[kUsageLists];
    NodeCameraRecordHashTable m_tables[kCameraSlots];
};

} // namespace KERendVolume
