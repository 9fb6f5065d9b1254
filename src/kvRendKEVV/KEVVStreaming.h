#pragma once

// The server half's per-client state: 64 client records, one per camera
// slot, each with its ordered action list (what the voxel streaming turns
// into messages, in order, and removes once sent) and the mirror of the
// EMPTY and NOSURF node marks the server has told that client.
//
// ClientAction is an 88-byte item: the u32 type at 0, its payload from
// byte 8 (kind 0: mark key at 8, child state code u16 at 32; kinds 1 and
// 2: level bias at 8, levels at 9 and 10, box at 12, source index at 36;
// kinds 3 and 4: the entity info at 8..71; kinds 5 and 6: entity index at
// 8, KvTransform at 12; kinds 7 and 8: entity index at 8, motion state at
// 16; kinds 9 and 11 to 15: a mark key at 8).
//
// A slot holds a real client when its gid is none of -1 (free), -2 and -3
// (local cameras). Main thread only.

#include "kvRendKEVV/KEVVClientEntities.h"
#include "kvRendKEVV/KEVVHashTables.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace KERendVolume
{

enum ClientActionType : int32_t
{
    kActionNodeData = 0,
    kActionSourceInfo = 1,
    kActionSourceRemoved = 2,
    kActionEntityInfo = 3,
    kActionEntityRemoved = 4,
    kActionTransform = 5,
    kActionTransformPT = 6,
    kActionDynamics = 7,
    kActionDynamicsPT = 8,
    kActionForgetNode = 9,
    kActionSetEmpty = 11,
    kActionClearEmpty = 12,
    kActionSetNosurf = 13,
    kActionClearNosurf = 14,
    kActionFrameCompleted = 15,
};

struct ClientAction
{
    int32_t type;
    uint32_t reserved;
    uint8_t payload[80];

    // An action whose payload is a mark key.
    static ClientAction WithKey(int32_t type, const _RAtomTimePos& key);
};
static_assert(sizeof(ClientAction) == 88);

// Copies value into the action's payload at offset.
template <class T>
void PutPayload(ClientAction& action, size_t offset, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(action.payload + offset, &value, sizeof(value));
}

struct ClientRecord
{
    static constexpr uint64_t kFree = ~uint64_t{0};
    static constexpr HashTableParams kMarkTableParams{16, false, true, 1.6f, 0.0f};

    uint64_t gid = kFree;
    uint32_t capacity = 0;
    int32_t count = 0;
    ClientAction* actions = nullptr;
    RASTHashTable emptyMarks{kMarkTableParams};
    RASTHashTable nosurfMarks{kMarkTableParams};
    int32_t minRastsPerFrame = 40;
    int32_t maxRastsPerFrame = 10000;
    int32_t clientState = 0; // 0 not set, 1 FLOWING, 2 JAMMING, 3 STALLING
    float flowFraction = 1.0f;
    uint64_t maxBytesPerFrame = 0;

    ClientRecord() = default;
    ~ClientRecord() { delete[] actions; }
    ClientRecord(const ClientRecord&) = delete;
    ClientRecord& operator=(const ClientRecord&) = delete;

    bool HoldsRealClient() const { return gid <= ~uint64_t{0} - 3; }
};

class _Streaming
{
public:
    static constexpr int32_t kSlots = 64;
    static constexpr int32_t kStalling = 3;

    ClientRecord& GetClientRec(int32_t slot) { return m_clients[slot]; }
    const ClientRecord& GetClientRec(int32_t slot) const { return m_clients[slot]; }
    int32_t GetClientListCount(int32_t slot) const { return m_clients[slot].count; }
    // Null out of range.
    const ClientAction* GetClientListItem(int32_t slot, int32_t i) const;
    void RemoveFirstActions(int32_t slot, int32_t n);
    void ClearAllActionLists();
    // Appends at the end of the slot's list; false when the list cannot
    // grow (the caller keeps its state, so the action is queued again).
    bool Append(int32_t slot, const ClientAction& action);

    static void SetClientFlow(ClientRecord& record, int32_t state, float fraction, int64_t budget);
    // False when a slot of the mask holds a real client that is not STALLING.
    bool AllClientsStalled(uint64_t mask) const;

    void InitClientRecord(ClientRecord& record, uint64_t gid, const int32_t* limits);
    static void ResetClientRecord(ClientRecord& record);
    static void ClearClientRecord(ClientRecord& record);

    // Caps every action list's capacity, so that tests reach a failed growth.
    void SetActionCapacityLimitForTest(uint32_t limit) { m_capacityLimit = limit; }

    uint8_t isServerRenderer = 0;
    uint8_t isClientRenderer = 0;
    uint8_t enforceStreamEntryNodes = 0;
    // Loaded gelms go into occlusion order (0 off; 1 front faces of facing
    // 0 first, 2 those of facing 1), on a server also as they are streamed.
    uint8_t gelmSortMode = 0;
    int32_t defaultRastLimits[2] = {40, 10000};
    // Client side: the timing of the live link last made for a received
    // source (the stream's timing mode, -1 before any, and its frame time).
    int32_t linkTimingMode = -1;
    int64_t linkFrameUs = 0;
    // Client side: the server's source and entity numbers, and its motion's clock.
    ServerClientTranslationMap sourceMap;
    ServerClientTranslationMap entityMap;
    StreamClock streamClock;

private:
    ClientRecord m_clients[kSlots];
    uint32_t m_capacityLimit = UINT32_MAX;
};

} // namespace KERendVolume
