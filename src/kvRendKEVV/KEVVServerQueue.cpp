// The server half's per-frame queuing: source infos, entity infos,
// transforms and dynamics (normal and punch-through), removals and node
// data with the child marks it implies. A dirty bit is cleared only once
// its action is in the client's list, so a list that cannot grow loses
// nothing: the next pass queues it again.

#include "kvRendKEVV/KEVVRenderer.h"

#include <cstring>
#include <type_traits>

namespace KERendVolume
{
namespace
{
} // namespace

uint64_t _KEVVRenderer::RealClientMask() const
{
    uint64_t mask = 0;
    const uint64_t active = m_cameras.active_cam_mask;
    for (int32_t c = BitMask64FindFirst(active); c >= 0; c = BitMask64FindNext(active, c + 1))
        if (m_streaming.GetClientRec(c).HoldsRealClient())
            mask |= uint64_t{1} << c;
    return mask;
}

int _KEVVRenderer::QueueSourceInfo(int32_t slot, int32_t sourceId, const _Source& source, bool add)
{
    ClientAction action{};
    if (add)
        action = SourceInfoAction(source, sourceId);
    else
    {
        action.type = kActionSourceRemoved;
        PutPayload(action, 0, uint8_t{0xFF});
        PutPayload(action, 1, int8_t{-1});
        PutPayload(action, 2, int8_t{-1});
        const int32_t none[6] = {-1, -1, -1, -1, -1, -1};
        PutPayload(action, 4, none);
        PutPayload(action, 28, sourceId);
    }
    return m_streaming.Append(slot, action) ? 0 : -1;
}

int _KEVVRenderer::QueueEntityInfo(int32_t slot, int32_t entityId, const _Entity& entity, bool add)
{
    ClientAction action{};
    if (add)
        action = EntityInfoAction(entity);
    else
    {
        // The entity index where the info holds it.
        action.type = kActionEntityRemoved;
        PutPayload(action, 60, entityId);
    }
    return m_streaming.Append(slot, action) ? 0 : -1;
}

int _KEVVRenderer::QueueEntityTransform(int32_t slot, int32_t entityId, const _Entity& entity, bool punchThrough)
{
    ClientAction action{};
    action.type = punchThrough ? kActionTransformPT : kActionTransform;
    PutPayload(action, 0, entityId);
    PutPayload(action, 4, entity.transform);
    return m_streaming.Append(slot, action) ? 0 : -1;
}

int _KEVVRenderer::QueueEntityDynamics(int32_t slot, int32_t entityId, const _Entity& entity, bool punchThrough)
{
    static_assert(sizeof(entity.motionState) == 48);
    ClientAction action{};
    action.type = punchThrough ? kActionDynamicsPT : kActionDynamics;
    PutPayload(action, 0, entityId);
    PutPayload(action, 8, entity.motionState);
    return m_streaming.Append(slot, action) ? 0 : -1;
}

void _KEVVRenderer::QueuePendingSources()
{
    const uint64_t clients = RealClientMask();
    for (int32_t s = 0; s < static_cast<int32_t>(m_sourceMan.table.GetCapacity()); ++s)
    {
        if (!m_sourceMan.table.IsUsed(s))
            continue;
        _Source& source = *m_sourceMan.table.Get(s);
        const uint64_t pending = source.changeStamp & clients;
        for (int32_t c = BitMask64FindFirst(pending); c >= 0; c = BitMask64FindNext(pending, c + 1))
            if (QueueSourceInfo(c, s, source, true) == 0)
                source.changeStamp &= ~(uint64_t{1} << c);
    }
}

void _KEVVRenderer::QueuePendingEntityInfos()
{
    const uint64_t clients = RealClientMask();
    for (int32_t e = 0; e < static_cast<int32_t>(m_entities.table.GetCapacity()); ++e)
    {
        const _Entity* entity = GetLiveEntity(e);
        if (!entity)
            continue;
        const uint64_t pending = entity->propsDirtyMask & clients;
        for (int32_t c = BitMask64FindFirst(pending); c >= 0; c = BitMask64FindNext(pending, c + 1))
            EnsureEntityInfoQueued(c, e);
    }
}

void _KEVVRenderer::QueuePendingMotion(bool punchThrough, bool dynamics)
{
    const uint64_t clients = RealClientMask();
    for (int32_t e = 0; e < static_cast<int32_t>(m_entities.table.GetCapacity()); ++e)
    {
        _Entity* entity = GetLiveEntity(e);
        if (!entity)
            continue;
        uint64_t& dirty = dynamics ? entity->dynamicsDirtyMask : entity->transformDirtyMask;
        const uint64_t pending = dirty & clients;
        for (int32_t c = BitMask64FindFirst(pending); c >= 0; c = BitMask64FindNext(pending, c + 1))
        {
            const uint64_t bit = uint64_t{1} << c;
            // A client that does not know the entity yet gets its info first
            // and the normal action, never a punch-through alone.
            const bool normal = !punchThrough || (entity->propsDirtyMask & bit) != 0;
            if (normal && !EnsureEntityInfoQueued(c, e))
                continue;
            const int queued = dynamics ? QueueEntityDynamics(c, e, *entity, !normal)
                                        : QueueEntityTransform(c, e, *entity, !normal);
            if (queued == 0 && normal)
                dirty &= ~bit;
        }
    }
}

void _KEVVRenderer::QueuePendingTransforms(bool punchThrough)
{
    QueuePendingMotion(punchThrough, false);
}

void _KEVVRenderer::QueuePendingDynamics(bool punchThrough)
{
    QueuePendingMotion(punchThrough, true);
}

void _KEVVRenderer::QueueEntityRemoved(int32_t entityId)
{
    _Entity* entity = m_entities.table.IsUsed(entityId) ? m_entities.table.Get(entityId) : nullptr;
    if (!entity)
        return;
    const uint64_t clients = RealClientMask();
    for (int32_t c = BitMask64FindFirst(clients); c >= 0; c = BitMask64FindNext(clients, c + 1))
        if (QueueEntityInfo(c, entityId, *entity, false) == 0)
            entity->propsDirtyMask &= ~(uint64_t{1} << c);
}

void _KEVVRenderer::QueueSourceRemoved(int32_t sourceId)
{
    _Source* source = GetSource(sourceId);
    if (!source)
        return;
    const uint64_t clients = RealClientMask();
    for (int32_t c = BitMask64FindFirst(clients); c >= 0; c = BitMask64FindNext(clients, c + 1))
        if (QueueSourceInfo(c, sourceId, *source, false) == 0)
            source->changeStamp &= ~(uint64_t{1} << c);
}

int _KEVVRenderer::QueueNodeData(int32_t slot, const int32_t cell[3], int32_t level, int32_t entityId,
                                 uint64_t timeKey, uint16_t childCode)
{
    if (slot < 0 || slot >= _Streaming::kSlots || !EnsureEntityInfoQueued(slot, entityId))
        return -1;
    _RAtomTimePos key;
    key.x = cell[0], key.y = cell[1], key.z = cell[2];
    key.SetLevel(static_cast<int8_t>(level));
    key.SetEntityId(entityId);
    key.key = timeKey;
    ClientAction action = ClientAction::WithKey(kActionNodeData, key);
    PutPayload(action, 24, childCode);
    if (!m_streaming.Append(slot, action))
        return -1;

    // The client forgets the node's cached status, its own marks with it,
    // and derives the children's marks from the code; the mirror follows
    // once the data is queued. The RA data message carries the time pair
    // (0, 1) whatever the state's range, so the client keys the marks by
    // it, as the scan's marks are keyed.
    ClientRecord& client = m_streaming.GetClientRec(slot);
    _RAtomTimePos marked = key;
    marked.key = uint64_t{1} << 32;
    client.emptyMarks.Remove(marked);
    client.nosurfMarks.Remove(marked);
    for (uint32_t i = 0; i < 8; ++i)
    {
        _RAtomTimePos child = marked;
        child.x = cell[0] * 2 | int32_t(i & 1);
        child.y = cell[1] * 2 | int32_t(i >> 1 & 1);
        child.z = cell[2] * 2 | int32_t(i >> 2 & 1);
        child.SetLevel(static_cast<int8_t>(level - 1));
        const uint32_t k = childCode >> (2 * i) & 3;
        if (k == 1)
            client.emptyMarks.Insert(child);
        else
            client.emptyMarks.Remove(child);
        if (k == 2)
            client.nosurfMarks.Insert(child);
        else
            client.nosurfMarks.Remove(child);
    }
    return 0;
}

} // namespace KERendVolume
