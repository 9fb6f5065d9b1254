// Entity transforms and motion received from the voxel stream, and the
// transforms a client sends of the entities it moves itself.

#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstring>

namespace KERendVolume
{

// Runs on both halves: a client translates the server's id through the entity map, while a server
// uses the id as its own index. Returns -1 when there is no entity to address, and 0 when the
// transform was applied or deliberately passed over.
int _KEVVRenderer::ReceiveEntityTransform(uint32_t entityId, const KvTransform& transform, bool punchThrough)
{
    const bool client = m_streaming.isClientRenderer != 0;
    const auto index = static_cast<int32_t>(entityId);
    // An id above INT32_MAX turns negative in the cast and is handled like an unmapped one.
    const int32_t c = client ? m_streaming.entityMap.Get(index) : index;
    if (c < 0)
    {
        const int64_t now = m_clock.NowUs();
        ReceivedPropertyReports& reports = m_propertyReports;
        // A punch-through message can overtake the one that makes the entity, so a missing mapping
        // is only a note here and an error on the ordinary path.
        if (punchThrough)
        {
            if (reports.transformNote.Pass(now))
                kvOut.WriteStr("Note: _KEVVRenderer::ReceiveEntityTransform (punch-through): Server-side kevv_rend "
                               "entity #")
                    .WriteStr(kvUInt64ToStrGrouped(entityId, 0, '0', ','))
                    .WriteStr(" not mapped to any client-side entity - can't update property (this is okay if it "
                              "happens rarely - it's a result of punch-through message prioritization)!\n");
        }
        else if (reports.transformError.Pass(now))
        {
            KE_LOG_CRITICAL("Error: _KEVVRenderer::ReceiveEntityTransform: Server-side kevv_rend entity #{} not "
                            "mapped to any client-side entity - can't update property!",
                            entityId);
            // Two limits apply: the log line is written each time the interval lets a report
            // through, and the console line for one in ten of those.
            if (reports.transformErrors++ % 10 == 0)
                kvOut.SetMsgType(kvMsgRed)
                    .WriteStr("Error: _KEVVRenderer::ReceiveEntityTransform: Server-side kevv_rend entity #")
                    .WriteUInt(entityId)
                    .WriteStr(" not mapped to any client-side entity - can't update property!\n")
                    .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    // Mapped but no longer live is a failure only for an ordinary message on a client; a server or
    // a punch-through message gets 0.
    _Entity* entity = GetLiveEntity(c);
    if (!entity)
        return client && !punchThrough ? -1 : 0;
    // A client leaves alone the entities it does not extrapolate: it moves
    // those itself.
    if (!client || (entity->renderFlags & kRenderExtrapolate) != 0)
        SetTransform(*entity, transform, !client);
    // Also returned when a client ignored the transform because it moves the entity itself.
    return 0;
}

// Stores a received motion state with its time moved onto the local clock. `dynamics` must hold at
// least sizeof(MotionState) bytes, as no length is passed to check against.
int _KEVVRenderer::ReceiveEntityDynamics(uint32_t serverEntityId, const uint8_t* dynamics, bool punchThrough)
{
    const int32_t c = m_streaming.entityMap.Get(static_cast<int32_t>(serverEntityId));
    _Entity* entity = c >= 0 ? GetLiveEntity(c) : nullptr;
    if (!entity)
    {
        const int64_t now = m_clock.NowUs();
        ReceivedPropertyReports& reports = m_propertyReports;
        if (punchThrough)
        {
            if (reports.dynamicsNote.Pass(now))
                kvOut.WriteStr("Note: _KEVVRenderer::ReceiveEntityDynamics (punch-through): Server-side kevv_rend "
                               "entity #")
                    .WriteUInt(serverEntityId)
                    .WriteStr(" not mapped to any client-side entity - can't update property (this is okay if it "
                              "happens rarely - it's a result of punch-through message prioritization)!\n");
        }
        else if (reports.dynamicsError.Pass(now) && reports.dynamicsErrors++ % 100 == 0)
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Note: _KEVVRenderer::ReceiveEntityDynamics: Server-side kevv_rend entity #")
                .WriteUInt(serverEntityId)
                .WriteStr(" not mapped (race condition - OK if rare)\n")
                .SetMsgType(kvMsgGrey);
        return -1;
    }
    _Entity::MotionState state;
    // Copied bytewise because the message bytes need not be aligned for the struct.
    std::memcpy(&state, dynamics, sizeof state);
    StreamClock& clock = m_streamClock;
    int64_t lag = 0;
    // Before the first Tick there is no clock reading. The lag then stays 0, and the state takes
    // whatever lastReceiptUs holds, -1 at the start.
    if (clock.ticked)
    {
        clock.lastReceiptUs = clock.nowUs;
        clock.lastSenderStampUs = static_cast<int64_t>(state.senderTimeUs);
        // The offset holds the difference between the two clocks plus this message's delay, so
        // only its excess over the smallest one seen says how late the message is.
        clock.lastOffsetUs = clock.nowUs - clock.lastSenderStampUs;
        // Lowered before the lag is taken, so the lag cannot be negative and the first message
        // gets 0.
        clock.smallestOffsetUs = std::min(clock.smallestOffsetUs, clock.lastOffsetUs);
        lag = clock.lastOffsetUs - clock.smallestOffsetUs;
    }
    // Overwrites what the sender had in these two local fields. With a smallest offset of 1000 and
    // one of 1400 now, the lag is 400 and the state is dated 400 us before receipt, which equals
    // the sender's stamp plus 1000.
    state.appliedTime = 0.0f;
    state.stateTimeUs = clock.lastReceiptUs - lag;
    entity->motionState = state;
    return 0;
}

// Appends a record for each entity this client moves itself and has moved since it was last sent.
// The extrapolate flag is tested the opposite way in ReceiveEntityTransform, so an entity's
// transform travels in one direction only. Records already in the vector are kept.
void _KEVVRenderer::StreamClientEntitiesTransf(std::vector<ke::kvstreaming::EntityTransfRecord>& records)
{
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
    {
        _Entity* entity = GetLiveEntity(e);
        if (!entity || (entity->renderFlags & kRenderExtrapolate) != 0 || (entity->transformDirtyMask & 1) == 0)
            continue;
        const int32_t server = m_streaming.entityMap.GetServerIndex(e);
        if (server < 0)
        {
            // Kept pending: the server may not have named the entity yet.
            ReceivedPropertyReports& reports = m_propertyReports;
            const int64_t now = m_clock.NowUs();
            // One interval serves all entities, so with several unmapped at once a report names
            // only the one that happened to pass.
            if (reports.lastUnmappedUs == INT64_MIN || now - reports.lastUnmappedUs >= reports.unmappedGapS * 1000000)
            {
                if (reports.lastUnmappedUs != INT64_MIN)
                    ++reports.unmappedGapS;
                reports.lastUnmappedUs = now;
                KE_LOG_ERROR("_KEVVRenderer::StreamClientEntitiesTransf: Failed to map client entity #{} to server "
                             "entity",
                             e);
            }
            // Leaves the dirty bit set, so the entity is tried again on the next call.
            continue;
        }
        ke::kvstreaming::EntityTransfRecord record;
        record.serverEntityId = static_cast<uint32_t>(server);
        record.transform = entity->transform;
        records.push_back(record);
        // Clears only the transform's bit; other pending changes in the mask stay. The entity is
        // not sent again until something sets the bit anew.
        entity->transformDirtyMask &= ~uint64_t{1};
    }
}

} // namespace KERendVolume
