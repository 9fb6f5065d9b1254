// The server half of the renderer: the clients' mirrored node marks, the
// infos that must precede what depends on them, forgetting nodes, marks for
// newly connected clients and the clean-up after disconnections.

#include "kvRendKEVV/KEVVClientEntities.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// Saturating conversion; NaN gives 0.
int64_t Trunc(double v, int64_t lo, int64_t hi)
{
    // NaN alone differs from itself. It has to be caught first, since clamping would let it
    // through and converting it to an integer is undefined.
    if (!(v == v))
        return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(v), double(lo), double(hi)));
}
} // namespace

// Packs an occluder into 20 bytes: its midpoint as three int32, the direction as three signed
// bytes, then occluder[7] and occluder[6] in tenths of 8192 units. Bytes 17 to 19 stay zero
// through the memset, so equal occluders give equal bytes.
void EncodeLightOccluder(const float occluder[8], uint8_t compact[20])
{
    std::memset(compact, 0, 20);
    const double dirLength = std::sqrt(double(occluder[3]) * occluder[3] + double(occluder[4]) * occluder[4] +
                                       double(occluder[5]) * occluder[5]) +
                             1e-18;
    for (int a = 0; a < 3; ++a)
    {
        const auto mid =
            static_cast<int32_t>(Trunc(occluder[a] + occluder[3 + a] * double(occluder[6]) / 2, INT32_MIN, INT32_MAX));
        std::memcpy(compact + 4 * a, &mid, sizeof(mid));
        compact[12 + a] =
            static_cast<uint8_t>(static_cast<int8_t>(Trunc(occluder[3 + a] / dirLength * 126, -126, 126)));
    }
    compact[15] = static_cast<uint8_t>(static_cast<int8_t>(Trunc(occluder[7] / 8192.0 * 10, -128, 127)));
    // 16384 is stored as 20. The byte saturates at 255, which is a length of 208896 units.
    compact[16] = static_cast<uint8_t>(Trunc(occluder[6] / 8192.0 * 10, 0, 255));
}

// Builds the message that describes a source. The box fills bytes 4 to 27 and the id follows at
// 28; unused bytes are zero because the action is value-initialised.
ClientAction _KEVVRenderer::SourceInfoAction(const _Source& source, int32_t sourceId)
{
    ClientAction action{};
    action.type = kActionSourceInfo;
    PutPayload(action, 0, uint8_t{13});
    PutPayload(action, 1, static_cast<int8_t>(source.streamInfo.minLevel));
    PutPayload(action, 2, static_cast<int8_t>(source.streamInfo.maxLevel));
    PutPayload(action, 4, source.streamInfo.boxDC);
    PutPayload(action, 28, sourceId);
    return action;
}

ClientAction _KEVVRenderer::EntityInfoAction(const _Entity& entity)
{
    ClientAction action{};
    action.type = kActionEntityInfo;
    // Stored in sixteenths in four bits: 0.5 becomes 8, while 1.0 would be 16 and is held at 15 so
    // as not to spill into the bits above.
    const auto prediction = static_cast<uint8_t>(Trunc(entity.predictionCf * 16.0, 0, 15));
    const uint8_t flags = uint8_t((entity.renderFlags & kRenderGloballyVisible) ? 1 : 0) |
                          uint8_t(entity.GetCollectionIdx() == 0 ? 2 : 0) | uint8_t(prediction << 2);
    PutPayload(action, 0, flags);
    PutPayload(action, 1, uint8_t{13});
    PutPayload(action, 2, entity.rootNodeSdp);
    // Steps of 0.05 in a signed byte, so values outside -6.4..6.35 saturate.
    PutPayload(action, 3, static_cast<int8_t>(Trunc(entity.detailDelta * 20.0, -128, 127)));
    PutPayload(action, 4, entity.colorTint);
    // Levels travel relative to 13 to fit a signed byte: 15 is sent as 2 and 10 as -3.
    PutPayload(action, 8, static_cast<int8_t>(int32_t{entity.nodeSdpRange[1]} - 13));
    PutPayload(action, 9, static_cast<int8_t>(int32_t{entity.nodeSdpRange[0]} - 13));
    // The fields from here on adjoin: the box takes bytes 12 to 35, the occluder 36 to 55, and the
    // two ids start at 56 and 60. A change in size shifts all that follow, on the reading side
    // too.
    std::memcpy(action.payload + 12, entity.entityDesc + 8, sizeof(AABB3i));
    uint8_t occluder[20];
    EncodeLightOccluder(entity.lightOccluder, occluder);
    std::memcpy(action.payload + 36, occluder, sizeof(occluder));
    PutPayload(action, 56, entity.sourceId);
    PutPayload(action, 60, entity.entityId);
    return action;
}

// Returns true when the client's queue already holds, or does not need, the source info, including
// for a source that no longer exists. False means that the queue did not take it, and whatever
// depends on it must wait.
bool _KEVVRenderer::EnsureSourceInfoQueued(int32_t slot, int32_t sourceId)
{
    _Source* source = GetSource(sourceId);
    const uint64_t bit = uint64_t{1} << slot;
    if (!source || !(source->changeStamp & bit))
        return true;
    if (!m_streaming.Append(slot, SourceInfoAction(*source, sourceId)))
        return false;
    // The bit is cleared only after the append succeeded, so a refused info is tried again on the
    // next call.
    source->changeStamp &= ~bit;
    return true;
}

bool _KEVVRenderer::EnsureEntityInfoQueued(int32_t slot, int32_t entityId)
{
    _Entity* entity = GetLiveEntity(entityId);
    const uint64_t bit = uint64_t{1} << slot;
    if (!entity || !(entity->propsDirtyMask & bit))
        return true;
    // The source info goes first because the entity info refers to it by id. If only the second
    // append fails, the source's bit is already clear and the next attempt sends the entity info
    // alone.
    if (!EnsureSourceInfoQueued(slot, entity->sourceId) || !m_streaming.Append(slot, EntityInfoAction(*entity)))
        return false;
    entity->propsDirtyMask &= ~bit;
    return true;
}

// Sets or clears a mark on the clients in mask, or on all active slots when mask is null. The
// server's mirror records what was queued for each client, so only real changes are sent.
void _KEVVRenderer::SetClientMark(const _RAtomTimePos& key, bool set, const uint64_t* mask, bool empty)
{
    const uint64_t slots = mask ? *mask : m_cameras.active_cam_mask;
    const int32_t type = empty ? (set ? kActionSetEmpty : kActionClearEmpty) : (set ? kActionSetNosurf : kActionClearNosurf);
    for (int32_t c = BitMask64FindFirst(slots); c >= 0; c = BitMask64FindNext(slots, c + 1))
    {
        ClientRecord& client = m_streaming.GetClientRec(c);
        if (!client.HoldsRealClient())
            continue;
        RASTHashTable& mirror = empty ? client.emptyMarks : client.nosurfMarks;
        // The mirror already agrees, so a repeated call costs no message.
        if ((mirror.Find(key) != nullptr) == set)
            continue;
        // A key names its entity, so that entity's info has to be queued before it. On failure the
        // mirror stays unchanged, and a later call for the same key sees the difference and tries
        // again.
        if (!EnsureEntityInfoQueued(c, key.GetEntityId()) || !m_streaming.Append(c, ClientAction::WithKey(type, key)))
            continue;
        if (set)
            mirror.Insert(key);
        else
            mirror.Remove(key);
    }
}

void _KEVVRenderer::SetClientEmptyMark(const _RAtomTimePos& key, bool set, const uint64_t* mask)
{
    SetClientMark(key, set, mask, true);
}

void _KEVVRenderer::SetClientNosurfMark(const _RAtomTimePos& key, bool set, const uint64_t* mask)
{
    SetClientMark(key, set, mask, false);
}

// Tells the clients that a node is gone. sentMask is both input and output: bits still set for
// real clients afterwards name those whose forget could not be queued, so the caller can repeat
// the call.
void _KEVVRenderer::ForgetNodeOnClients(const _RAtomTimePos& key, uint64_t& sentMask)
{
    const uint64_t slots = m_cameras.active_cam_mask;
    for (int32_t c = BitMask64FindFirst(slots); c >= 0; c = BitMask64FindNext(slots, c + 1))
    {
        ClientRecord& client = m_streaming.GetClientRec(c);
        if (!client.HoldsRealClient())
            continue;
        const uint64_t bit = uint64_t{1} << c;
        const bool sent = (sentMask & bit) != 0;
        if (sent)
        {
            // Kept as sent until the forget is queued, so that it is tried again.
            if (!EnsureEntityInfoQueued(c, key.GetEntityId()) ||
                !m_streaming.Append(c, ClientAction::WithKey(kActionForgetNode, key)))
                continue;
            sentMask &= ~bit;
        }
        // A forget makes the client drop both marks itself.
        if (client.emptyMarks.Find(key) && (sent || m_streaming.Append(c, ClientAction::WithKey(kActionClearEmpty, key))))
            client.emptyMarks.Remove(key);
        if (client.nosurfMarks.Find(key) &&
            (sent || m_streaming.Append(c, ClientAction::WithKey(kActionClearNosurf, key))))
            client.nosurfMarks.Remove(key);
    }
}

// Replays an older client's marks to the new ones by walking the node graphs and looking up each
// key in the older client's mirrors. The result counts marks found, once each, however many new
// clients there are and whether or not their queues took them.
int64_t _KEVVRenderer::CopyMarks(int32_t older, uint64_t newSlots)
{
    const ClientRecord& from = m_streaming.GetClientRec(older);
    for (int32_t k = BitMask64FindFirst(newSlots); k >= 0; k = BitMask64FindNext(newSlots, k + 1))
    {
        const uint64_t gid = m_streaming.GetClientRec(k).gid;
        kvOut.SetMsgType(kvMsgGreen)
            .WriteStr("ReviewClientsMarksSyncing: Syncing marks to client #")
            .WriteInt(k)
            .WriteStr(" (GID=")
            .WriteUInt64(gid)
            .WriteStr(") from older client #")
            .WriteInt(older)
            .WriteStr(" (GID=")
            .WriteUInt64(from.gid)
            .WriteStr(")\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_INFO("ReviewClientsMarksSyncing: Syncing marks to client #{} (GID={}) from older client #{} (GID={})", k,
                    gid, older, from.gid);
    }
    int64_t copied = 0;
    const auto copyKey = [&](const _RAtomTimePos& key) {
        if (from.emptyMarks.Find(key))
        {
            SetClientEmptyMark(key, true, &newSlots);
            ++copied;
        }
        if (from.nosurfMarks.Find(key))
        {
            SetClientNosurfMark(key, true, &newSlots);
            ++copied;
        }
    };
    // A lambda cannot name itself, so it is handed itself as the first argument in order to
    // recurse.
    const auto walk = [&](const auto& self, const _RendKEVVGraphNode* node) -> void {
        copyKey(NodeMarkKey(*node));
        for (uint32_t i = 0; i < 8; ++i)
        {
            if (node->child[i])
                self(self, node->child[i]);
            else
                copyKey(ChildMarkKey(*node, i));
        }
    };
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
        if (const _Entity* entity = GetLiveEntity(e))
            for (const RootSlot& slot : entity->rootSlots)
                if (slot.node)
                    walk(walk, slot.node);
    return copied;
}

// Brings newly connected clients to the state of an older one. It returns at once while no camera
// is new, so it can be called on every scan.
void _KEVVRenderer::ReviewClientsMarksSyncing()
{
    const int64_t startUs = m_clock.NowUs();
    uint64_t fresh = m_cameras.newCamMask;
    if (!fresh)
        return;
    for (int32_t c = BitMask64FindFirst(fresh); c >= 0; c = BitMask64FindNext(fresh, c + 1))
        if (!m_streaming.GetClientRec(c).HoldsRealClient())
            fresh &= ~(uint64_t{1} << c);
    const int32_t count = std::popcount(fresh);
    if (count == 0)
        return;
    int32_t older = -1;
    // New slots are left out, so that a client whose own mirrors are not yet filled is not taken
    // as the model. The lowest remaining slot with a real client is chosen.
    const uint64_t others = m_cameras.active_cam_mask & ~fresh;
    for (int32_t c = BitMask64FindFirst(others); c >= 0 && older < 0; c = BitMask64FindNext(others, c + 1))
        if (m_streaming.GetClientRec(c).HoldsRealClient())
            older = c;
    int64_t marks = 0;
    if (older >= 0)
        marks = CopyMarks(older, fresh);
    else
    {
        static constexpr const char* kNote =
            "Note: _KEVVRenderer::ReviewClientsMarksSyncing: Not updating new clients with an older client's marks "
            "because there's no such older client - geometry (LODs) should have been reset when the new client(s) "
            "connected, otherwise the new clients will have a broken experience.";
        kvOut.SetMsgType(kvMsgYellow).WriteStr(kNote).WriteStr("\n").SetMsgType(kvMsgGrey);
        KE_LOG_INFO(kNote);
    }
    // Cleared once the sync has run, so that the next scan does not repeat it.
    m_cameras.newCamMask = 0;
    const double seconds = double(m_clock.NowUs() - startUs) * 1e-6;
    kvOut.SetMsgType(seconds > 0.1 ? kvMsgYellow : kvMsgWhite)
        .WriteStr("ReviewClientsMarksSyncing: Updating ")
        .WriteInt(count)
        .WriteStr(" new client(s) with (total) ")
        .WriteStr(kvInt64ToStrGrouped(marks, 0, ' ', ','))
        .WriteStr(" marks took ")
        .WriteStr(kvDoubleToStrPrec(seconds, 2, false))
        .WriteStr("s\n")
        .SetMsgType(kvMsgGrey);
    if (seconds < 0.1)
        KE_LOG_INFO("_KEVVRenderer::ReviewClientsMarksSyncing: Updating {} new client(s) with (total) {} marks took {}s",
                    count, marks, seconds);
    else
        KE_LOG_WARN("_KEVVRenderer::ReviewClientsMarksSyncing: Updating {} new client(s) with (total) {} marks took {}s",
                    count, marks, seconds);
}

// Removes all cameras outside keep from a node and its whole subtree, both their mask bits and
// their usage records.
void _KEVVRenderer::StripCameras(_RendKEVVGraphNode* node, uint64_t keep)
{
    // Must be computed before the mask is cut on the next line, or the records to remove could no
    // longer be found.
    const uint64_t dropped = node->belongsToCamMask & ~keep;
    node->belongsToCamMask &= keep;
    node->streamedToClientMask &= keep;
    node->tooLargeCamMask &= keep;
    node->tooSmallCamMask &= keep;
    node->outOfFrustumCamMask &= keep;
    for (int32_t c = BitMask64FindFirst(dropped); c >= 0; c = BitMask64FindNext(dropped, c + 1))
        if (NodeCameraRecord* record = m_nodeMan.GetNodeCameraRecord(node, uint32_t(c)))
            m_nodeMan.RemoveNodeCameraRecord(record);
    node->SetTooLargeForSome(node->tooLargeCamMask != 0);
    // The flags for all cameras compare with keep, not with zero: with keep 0b011, a node too
    // small for cameras 0 and 1 now counts as too small for all, even if a removed camera 2 had
    // needed it. With no camera left both flags are true.
    node->SetTooSmallForAll(node->tooSmallCamMask == keep);
    node->SetOutOfAllFrustums(node->outOfFrustumCamMask == keep);
    for (_RendKEVVGraphNode* child : node->child)
        if (child)
            StripCameras(child, keep);
}

// Wipes what the renderer holds for the given slots, so that a new client can take a slot without
// inheriting anything. Slots out of range are ignored, and duplicates merge in the mask.
void _KEVVRenderer::RemoveClients(const int32_t* slots, int32_t count)
{
    uint64_t removed = 0;
    for (int32_t i = 0; i < count; ++i)
        if (slots[i] >= 0 && slots[i] < _Streaming::kSlots)
            removed |= uint64_t{1} << slots[i];
    if (!removed)
        return;
    // Worked out up front, since active_cam_mask itself is reduced only at the end.
    const uint64_t keep = m_cameras.active_cam_mask & ~removed;
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
    {
        _Entity* entity = GetLiveEntity(e);
        if (!entity || entity->rootAABB.minX > entity->rootAABB.maxX)
            continue;
        for (RootSlot& slot : entity->rootSlots)
            if (slot.node)
                StripCameras(slot.node, keep);
        for (int32_t v = BitMask64FindFirst(removed); v >= 0; v = BitMask64FindNext(removed, v + 1))
            entity->cameraRecords[v] = {};
        // Set dirty rather than cleared: the next client in the slot knows nothing and must get
        // the properties, transform and dynamics again. The sources' changeStamp bits below serve
        // the same end.
        entity->propsDirtyMask |= removed;
        entity->transformDirtyMask |= removed;
        entity->dynamicsDirtyMask |= removed;
    }
    for (int32_t s = 0; s < m_sourceMan.table.GetHighWaterMark(); ++s)
        if (_Source* source = GetSource(s))
            source->changeStamp |= removed;
    for (int32_t v = BitMask64FindFirst(removed); v >= 0; v = BitMask64FindNext(removed, v + 1))
    {
        _Streaming::ResetClientRecord(m_streaming.GetClientRec(v));
        m_cameras.cameras[v] = CameraRecord{};
        // All generations are cleared, or the earlier ones would still show the departed camera to
        // its successor.
        for (auto& generation : m_scanRecords)
            generation[v] = {};
        m_bubbles.bubbles[v] = {};
    }
    m_cameras.active_cam_mask &= ~removed;
}

void _KEVVRenderer::SetClientFlowControl(int32_t slot, uint8_t state, float fraction, int64_t budget)
{
    // The slot number is checked before it is used as an index; one out of range changes nothing.
    if (slot >= 0 && slot < _Streaming::kSlots)
        _Streaming::SetClientFlow(m_streaming.GetClientRec(slot), state, fraction, budget);
}

} // namespace KERendVolume
