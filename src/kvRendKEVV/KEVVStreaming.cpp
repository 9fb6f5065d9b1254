/*
 * Keeps each camera slot's ordered action list in a growable array, along with the flow state and
 * life cycle of its client record. Actions enter at the end through Append and leave from the
 * front through RemoveFirstActions, so they are read in queuing order.
 */
#include "kvRendKEVV/KEVVStreaming.h"

#include "kvRendKEVV/KEVVRendContext.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace KERendVolume
{

ClientAction ClientAction::WithKey(int32_t type, const _RAtomTimePos& key)
{
    // The key fills payload bytes 0 to 23 and QueueNodeData puts its child code right behind, at
    // 24, so the size must hold.
    static_assert(sizeof(_RAtomTimePos) == 24);
    ClientAction action{};
    action.type = type;
    std::memcpy(action.payload, &key, sizeof(key));
    return action;
}

const ClientAction* _Streaming::GetClientListItem(int32_t slot, int32_t i) const
{
    const ClientRecord& record = m_clients[slot];
    return i >= 0 && i < record.count ? &record.actions[i] : nullptr;
}

void _Streaming::RemoveFirstActions(int32_t slot, int32_t n)
{
    ClientRecord& record = m_clients[slot];
    n = std::min(n, record.count);
    if (n <= 0)
        return;
    // The ranges can overlap, hence memmove: with 5 actions and n 2, items 2 to 4 slide down to 0
    // to 2.
    std::memmove(record.actions, record.actions + n, sizeof(ClientAction) * size_t(record.count - n));
    record.count -= n;
}

void _Streaming::ClearAllActionLists()
{
    for (ClientRecord& record : m_clients)
        record.count = std::min(record.count, 0);
}

bool _Streaming::Append(int32_t slot, const ClientAction& action)
{
    ClientRecord& record = m_clients[slot];
    if (uint32_t(record.count) + 1 > record.capacity)
    {
        // A record without an array asks GrowCapacity for 3; the 64-bit sum cannot wrap before the
        // limit test.
        const int64_t wanted = GrowCapacity(int64_t{std::max<uint32_t>(record.capacity, 2)} + 1);
        if (wanted > int64_t{m_capacityLimit})
            return false;
        auto* actions = new (std::nothrow) ClientAction[size_t(wanted)]();
        if (!actions)
            return false;
        if (record.count > 0)
            std::memcpy(actions, record.actions, sizeof(ClientAction) * size_t(record.count));
        // Released only after the copy, so both failure returns above leave the list intact.
        delete[] record.actions;
        record.actions = actions;
        record.capacity = static_cast<uint32_t>(wanted);
    }
    record.actions[record.count++] = action;
    return true;
}

void _Streaming::SetClientFlow(ClientRecord& record, int32_t state, float fraction, int64_t budget)
{
    record.clientState = state;
    record.flowFraction = fraction;
    record.maxBytesPerFrame = budget < 0 ? 0 : static_cast<uint64_t>(budget);
}

bool _Streaming::AllClientsStalled(uint64_t mask) const
{
    // Free slots and local cameras are passed over, so a mask without real clients gives true.
    for (int32_t slot = 0; slot < kSlots; ++slot)
        if ((mask >> slot & 1) && m_clients[slot].HoldsRealClient() && m_clients[slot].clientState != kStalling)
            return false;
    return true;
}

void _Streaming::ResetClientRecord(ClientRecord& record)
{
    // The action array, its capacity and the rast limits stay, so a reused slot can append without
    // allocating.
    record.gid = ClientRecord::kFree;
    record.count = 0;
    record.emptyMarks.Clear();
    record.nosurfMarks.Clear();
    record.clientState = 0;
    record.flowFraction = 1.0f;
    record.maxBytesPerFrame = 0;
}

void _Streaming::InitClientRecord(ClientRecord& record, uint64_t gid, const int32_t* limits)
{
    ResetClientRecord(record);
    record.gid = gid;
    record.minRastsPerFrame = limits ? limits[0] : 40;
    record.maxRastsPerFrame = limits ? limits[1] : 10000;
}

void _Streaming::ClearClientRecord(ClientRecord& record)
{
    delete[] record.actions;
    // Null keeps the destructor from deleting the array twice, and zero capacity makes the next
    // Append allocate.
    record.actions = nullptr;
    record.capacity = 0;
    ResetClientRecord(record);
    record.minRastsPerFrame = record.maxRastsPerFrame = 0;
}

} // namespace KERendVolume
