/*
 * Keeps the voxel renderer's sources and entities in id tables and takes them down again.
 * SetEntity ties an entity to a source, derives its node level range and prepares its root;
 * _ReleaseEntityRoots gives the nodes back before an entity is set up again or removed. A removed
 * entity's slot can wait in a queue until enough frames and time have passed, and meanwhile it is
 * used but not live. RemoveAll takes entities first, then nodes, then sources, because removing an
 * entity still looks up its source.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/System/Log.h"
#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace KERendVolume
{

namespace
{
using DelayedPool = TContPool<_KEVVRenderer::DelayedEntityRec>;

void PrintIdError(const char* prefix, int32_t id, const char* suffix)
{
    // Grey is set again in the same chain so that later output does not stay red.
    kvOut.SetMsgType(kvMsgRed).WriteStr(prefix).WriteInt(id).WriteStr(suffix).SetMsgType(kvMsgGrey);
}
} // namespace

void KEVVRenderParam::Reset()
{
    flags = 0;
    kind = 0;
    mode = 0;
    speed = 1.0f;
    start = -1;
    current = -1;
    startSeconds = -1.0;
    currentSeconds = -1.0;
}

// Forgets the root slots without cleaning up their nodes, so an entity that may hold nodes needs
// _ReleaseEntityRoots first. The entityId is left as it was.
void _KEVVRenderer::_Entity::Reset()
{
    entityFlags = 0;
    sourceId = -1;
    placement[0] = placement[1] = placement[2] = 0;
    placementMask = 0xFFFFFF;
    transform.SetIdentity();
    transform.id = -1;
    std::memset(entityDesc, 0, sizeof(entityDesc));
    AABB3i emptyBox;
    emptyBox.InitEmpty(true);
    // Written after the clearing above, because a box of zeros would be the point at the origin
    // and not an empty box.
    std::memcpy(entityDesc + 8, &emptyBox, sizeof(emptyBox));
    descExtra = 0;
    rootAABB = emptyBox;
    rootNodeSdp = 0;
    rootPositioned = 0;
    for (RootSlot& slot : rootSlots)
        slot = {emptyBox, nullptr};
    nodeSdpRange[0] = nodeSdpRange[1] = 0;
    termDataLODIndex = 0;
    // All bits set: after a reset everything counts as changed.
    propsDirtyMask = transformDirtyMask = dynamicsDirtyMask = ~uint64_t{0};
    playback.Reset();
    streamTime = -1;
    entityPassMask = 1;
    colorTint = 255;
    useAltMaterial = 0;
    renderFlags = kRenderLocallyVisible | kRenderGloballyVisible | kRenderExtrapolate;
    detailDelta = 0.0f;
    predictionCf = 0.0f;
    renderBox = emptyBox;
    std::memset(lightOccluder, 0, sizeof(lightOccluder));
    lightOccluder[7] = -8192.0f;
    std::memset(&motionState, 0, sizeof(motionState));
    std::memset(cameraRecords, 0, sizeof(cameraRecords));
}

// --- _EntityMan ---

_KEVVRenderer::_EntityMan::~_EntityMan()
{
    Clear();
}

// Counts the id table and the pending bits, not the entities themselves.
uint64_t _KEVVRenderer::_EntityMan::GetTableMemory() const
{
    return uint64_t(table.GetCapacity()) * sizeof(uint64_t) + uint64_t(table.GetBitmapWords()) * sizeof(uint32_t) +
           m_pending.capacity() * sizeof(uint32_t);
}

bool _KEVVRenderer::_EntityMan::IsPending(int32_t id) const
{
    // Id 70 is bit 6 of word 2. A negative id gives a meaningless word, so the return tests the
    // sign before using it.
    const auto word = static_cast<size_t>(id) >> 5;
    return id >= 0 && word < m_pending.size() && (m_pending[word] >> (id & 31) & 1u);
}

// A waiting entity still has a used slot and its object, so the pending bit is what tells it from
// a live one.
bool _KEVVRenderer::_EntityMan::IsLive(int32_t id) const
{
    return table.IsUsed(id) && table.Get(id) && !IsPending(id);
}

void _KEVVRenderer::_EntityMan::SetPending(int32_t id, bool on)
{
    const auto word = static_cast<size_t>(id) >> 5;
    // Grows by 16 words, or 512 ids, at a time: id 600 lies in word 18 and makes the array 32
    // words long.
    if (on && word >= m_pending.size())
        m_pending.resize((word / 16 + 1) * 16, 0u);
    // Ids past the end already count as not pending, so there is nothing to clear.
    if (word >= m_pending.size())
        return;
    if (on)
        m_pending[word] |= 1u << (id & 31);
    else
        m_pending[word] &= ~(1u << (id & 31));
}

// The id must not be waiting already, or its slot would be released twice; _RemoveEntity ensures
// this by taking live entities only.
void _KEVVRenderer::_EntityMan::QueueRelease(int32_t id)
{
    if (id < 0)
        return;
    auto* rec = releaseDelayMs <= 0 && releaseDelayFrames <= 0 ? nullptr
                                                                 : static_cast<DelayedEntityRec*>(DelayedPool::AllocCached());
    if (!rec)
    {
        // No delay asked, or no record to wait in: the slot goes at once.
        table.Release(id);
        return;
    }
    *rec = {id, m_currentFrame, m_currentTimeMs, nullptr, m_tail};
    if (m_tail)
        m_tail->next = rec;
    else
        m_head = rec;
    m_tail = rec;
    // From here on GetLiveEntity returns null for the id, though its object still exists.
    SetPending(id, true);
    ++m_queued;
}

void _KEVVRenderer::_EntityMan::ReleaseDue()
{
    // Both delays must have passed: removed at frame 10 with a delay of 3 frames, a slot goes at
    // frame 13 at the earliest, and later if the milliseconds are not up. Records stand in order
    // of removal, so the first one not due ends the walk. The 64-bit sum cannot overflow near the
    // top of the frame range.
    while (m_head && int64_t{m_currentFrame} >= int64_t{m_head->removalFrame} + releaseDelayFrames &&
           m_currentTimeMs >= m_head->removalTimeMs + releaseDelayMs)
    {
        DelayedEntityRec* rec = m_head;
        m_head = rec->next;
        if (m_head)
            m_head->prev = nullptr;
        else
            m_tail = nullptr;
        table.Release(rec->entitySlot);
        // A bit left set would keep the next entity given this id from ever counting as live.
        SetPending(rec->entitySlot, false);
        DelayedPool::FreeCached(rec);
        --m_queued;
    }
}

// Releases the waiting slots at once, whatever their delays, and drops the pending bits in one go.
void _KEVVRenderer::_EntityMan::Clear()
{
    while (m_head)
    {
        DelayedEntityRec* rec = m_head;
        m_head = rec->next;
        table.Release(rec->entitySlot);
        DelayedPool::FreeCached(rec);
    }
    m_tail = nullptr;
    m_queued = 0;
    m_pending.clear();
    m_pending.shrink_to_fit();
    table.Clear();
}

// --- renderer ---

_KEVVRenderer::_KEVVRenderer()
{
    ResetClientRecords();
}

void _KEVVRenderer::ResetClientRecords()
{
    for (int32_t slot = 0; slot < _Streaming::kSlots; ++slot)
        _Streaming::ClearClientRecord(m_streaming.GetClientRec(slot));
}

_KEVVRenderer::~_KEVVRenderer()
{
    RemoveAll();
}

_KEVVRenderer& _KEVVRenderer::Get()
{
    // Built on the first call and destroyed at exit, when the destructor runs RemoveAll.
    static _KEVVRenderer renderer;
    return renderer;
}

void _KEVVRenderer::ResetFrameState()
{
    m_entities.SetFrameTime(-1, -1);
    m_nodeMan.nextNodeId = -1;
    m_cameras.active_cam_mask = 0;
    m_cameras.newCamMask = 0;
    std::memset(m_scanRecords, 0, sizeof(m_scanRecords));
    m_stats = {};
    m_debug = {};
    // A new scene counts its frames from 0 again and has drawn nothing yet.
    m_frameInfo = {};
    m_frameIndex = 0;
    std::fill(std::begin(m_frameTimings), std::end(m_frameTimings), FrameTiming{});
    m_drawStats = {};
}

int64_t _KEVVRenderer::LatestFrameDurationUs() const
{
    // A record whose slot has started a frame again holds a start after its
    // end until that frame ends.
    const FrameTiming* latest = nullptr;
    // The latest is chosen by end time, not by position: records 100 to 350 and 400 to 900 give
    // 500. One restarted at 1000 with its old end of 350 is passed over, and with no finished
    // frame the result is 0.
    for (const FrameTiming& timing : m_frameTimings)
        if (timing.endUs > timing.startUs && (!latest || timing.endUs > latest->endUs))
            latest = &timing;
    return latest ? latest->endUs - latest->startUs : 0;
}

void _KEVVRenderer::Init(_KEVVRendContext* context)
{
    ResetFrameState();
    // Only the address is kept, so the context must outlive its use here.
    m_context = context;
    // RemoveAll drops the detector, so Init has to run again before the renderer is used after it.
    m_changeDetector = std::make_unique<RAtomChangeDetector>();
    kvOut.WriteStr("Entity size=").WriteUInt(static_cast<uint32_t>(sizeof(_Entity))).WriteStr("B\n");
}

int32_t _KEVVRenderer::_SourceMan::CreateSource()
{
    const int32_t id = table.Acquire(true);
    if (id < 0)
        return -1;
    auto* source = new (std::nothrow) _Source;
    if (!source)
    {
        // Hands the slot back so that no used id is left without a source.
        table.Release(id);
        return -1;
    }
    table.Set(id, source);
    return id;
}

_KEVVRenderer::_Source* _KEVVRenderer::GetSource(int32_t id) const
{
    // Entities without a source lead here with -1, so the used test comes before the lookup.
    return m_sourceMan.table.IsUsed(id) ? m_sourceMan.table.Get(id) : nullptr;
}

int32_t _KEVVRenderer::FindByPathName(const char* path) const
{
    if (!path)
        return -1;
    const std::string_view wanted(path);
    // The match is exact, case included, and among equal paths the lowest id wins.
    for (int32_t id = 0; id < m_sourceMan.table.GetHighWaterMark(); ++id)
        if (const _Source* source = GetSource(id); source && source->pathName && *source->pathName == wanted)
            return id;
    return -1;
}

int32_t _KEVVRenderer::FindSharedSource() const
{
    for (int32_t id = 0; id < m_sourceMan.table.GetHighWaterMark(); ++id)
        if (const _Source* source = GetSource(id); source && source->shared)
            return id;
    return -1;
}

void _KEVVRenderer::RemoveSource(int32_t id)
{
    _Source* source = GetSource(id);
    if (!source)
        return;
    // Queued while the source still exists and its id is still taken.
    if (m_streaming.isServerRenderer)
        QueueSourceRemoved(id);
    // Only streams the source owns are destroyed; for a borrowed one just the reference is
    // dropped.
    if (source->ownsInStream && source->inStreamIdx >= 0)
        CoderMan::Get().DestroyStream(static_cast<uint32_t>(source->inStreamIdx));
    source->inStream = nullptr;
    source->inStreamIdx = -1;
    if (source->ownsOutStream && source->outStreamIdx >= 0)
        CoderMan::Get().DestroyStream(static_cast<uint32_t>(source->outStreamIdx));
    source->outStream = nullptr;
    source->outStreamIdx = -1;
    // Goes over all used slots, so entities waiting for release are detached too. A sourceId left
    // behind would name a different source once the id is given out again.
    for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
        if (m_entities.table.IsUsed(e) && m_entities.table.Get(e)->sourceId == id)
            m_entities.table.Get(e)->sourceId = -1;
    delete source;
    m_sourceMan.table.Set(id, nullptr);
    m_sourceMan.table.Release(id);
}

int32_t _KEVVRenderer::CreateEntity(int32_t sourceId, int32_t rootNodeSdpHint)
{
    const int32_t id = m_entities.table.Acquire(true);
    if (id < 0)
        return -1;
    // The highest id itself is still allowed; anything above goes back to the table.
    if (id > m_maxEntityId)
    {
        m_entities.table.Release(id);
        PrintIdError("Error: _KEVVRenderer::CreateEntity: No entity id left (the highest is ", m_maxEntityId, ")!\n");
        return -1;
    }
    if (TContTypeRecord* pool = TContPool<_Entity>::Record())
        pool->SetDisplayName("_KEVVRenderer::Entity");
    _Entity* entity = m_entities.table.Get(id);
    // SetEntity starts by releasing the root slots, so they must be empty by then and not hold
    // leftovers.
    entity->Reset();
    entity->entityId = id;
    // A bad sourceId is logged there but does not fail the creation: the id is still returned, and
    // the entity is live with sourceId -1.
    SetEntity(id, sourceId, rootNodeSdpHint);
    return id;
}

_KEVVRenderer::_Entity* _KEVVRenderer::GetLiveEntity(int32_t id) const
{
    return m_entities.IsLive(id) ? m_entities.table.Get(id) : nullptr;
}

// Reset sets the transform id to -1, so a search for -1 finds the first live entity that has been
// given none.
int32_t _KEVVRenderer::FindByTransformId(int32_t transformId) const
{
    for (int32_t id = 0; id < m_entities.table.GetHighWaterMark(); ++id)
        if (const _Entity* entity = GetLiveEntity(id); entity && entity->transform.id == transformId)
            return id;
    return -1;
}

void _KEVVRenderer::SetEntity(int32_t entityId, int32_t sourceId, int32_t rootNodeSdpHint)
{
    _Entity* entity = GetLiveEntity(entityId);
    if (!entity)
    {
        PrintIdError("Error: _KEVVRenderer::SetEntity: Invalid entity_id == ", entityId, "!\n");
        return;
    }
    // The reset forgets the root slots: an entity set up again gives its
    // node graph back first instead of leaving it orphaned.
    _ReleaseEntityRoots(*entity);
    entity->Reset();
    const _Source* source = GetSource(sourceId);
    if (!source)
    {
        PrintIdError("Error: _KEVVRenderer::SetEntity: Invalid source_id == ", sourceId, "!\n");
        // The entity stays live, but reset and without source or roots.
        return;
    }
    entity->entityId = entityId;
    entity->sourceId = sourceId;
    const int32_t minMSdp = source->streamInfo.minLevel;
    const int32_t maxMSdp = source->streamInfo.maxLevel;
    // A source not bound yet has no range: its entity gets none either.
    const auto toSdp = [](int32_t mSdp) { return static_cast<uint8_t>(std::clamp<int64_t>(int64_t{mSdp} + 13, 0, 31)); };
    // Levels -5 to 3 become 8 to 16; level 25 would be 38 and is held at 31. Element 0 takes the
    // highest level and element 1 the lowest.
    const uint8_t maxSdp = minMSdp <= maxMSdp ? toSdp(maxMSdp) : 0;
    const uint8_t minSdp = minMSdp <= maxMSdp ? toSdp(minMSdp) : 0;
    if (entity->nodeSdpRange[0] != maxSdp || entity->nodeSdpRange[1] != minSdp)
    {
        entity->nodeSdpRange[0] = maxSdp;
        entity->nodeSdpRange[1] = minSdp;
        entity->MarkProps();
        entity->rootPositioned = 0;
    }
    KE_LOG_DEBUG("_KEVVRenderer::SetEntity: Entity #{} node mSDP range: ({},{})\n"
                 "                          Source #{} RAST mSDP range: ({},{})\n"
                 "                          rootNodeSdpHint: {} (mSDP={})",
                 entityId, int32_t{entity->nodeSdpRange[1]} - 13, int32_t{entity->nodeSdpRange[0]} - 13, sourceId,
                 minMSdp, maxMSdp, rootNodeSdpHint, rootNodeSdpHint - 13);
    if (entity->termDataLODIndex != 0)
    {
        entity->termDataLODIndex = 0;
        entity->MarkProps();
        entity->rootPositioned = 0;
    }
    const int32_t origin[3] = {0, 0, 0};
    _PrepareRoot(entityId, origin, rootNodeSdpHint);
}

void _KEVVRenderer::_ReleaseEntityRoots(_Entity& entity)
{
    AABB3i emptyBox;
    emptyBox.InitEmpty(true);
    bool killed = false;
    for (RootSlot& slot : entity.rootSlots)
    {
        if (slot.node)
        {
            _CleanupNode(slot.node, true, true, &slot);
            killed = true;
        }
        // Emptied so that a second call finds no node to clean up.
        slot = {emptyBox, nullptr};
    }
    // Counted once for the entity, however many root nodes it had.
    if (killed)
        ++m_stats.rootKillCnt;
    entity.rootNodeSdp = 0;
    entity.rootPositioned = 0;
    entity.rootAABB = emptyBox;
}

void _KEVVRenderer::RemoveEntity(int32_t id)
{
    _RemoveEntity(id, true);
}

void _KEVVRenderer::_RemoveEntity(int32_t id, bool dropMarks)
{
    _Entity* entity = GetLiveEntity(id);
    // Unknown ids and those already waiting end here, so removing an entity twice does nothing
    // more.
    if (!entity)
        return;
    // The clients forget the entity's nodes while they still know it.
    _ReleaseEntityRoots(*entity);
    if (m_streaming.isServerRenderer)
        QueueEntityRemoved(id);
    // An owned source takes its marks with it. Any other source outlives the entity, so the marks
    // under this id are removed one by one, or a later entity with the same id would inherit them.
    if (entity->entityFlags & kEntityOwnsSource)
    {
        RemoveSource(entity->sourceId);
        entity->sourceId = -1;
    }
    else if (_Source* source = GetSource(entity->sourceId); source && dropMarks)
    {
        source->emptyMarks.RemoveEntity(id);
        source->nosurfMarks.RemoveEntity(id);
    }
    // Comes last, because without a delay the slot is released immediately.
    m_entities.QueueRelease(id);
}

uint64_t _KEVVRenderer::GetMemoryUsage() const
{
    // Capacities are counted, not the elements in use, since that is the memory held.
    const uint64_t sources = uint64_t(m_sourceMan.table.GetCapacity()) * sizeof(uint64_t) +
                             uint64_t(m_sourceMan.table.GetBitmapWords()) * sizeof(uint32_t);
    const uint64_t buckets = m_renderPasses ? uint64_t(m_renderPasses->GetBucketMemory()) : 0;
    return m_entities.GetTableMemory() + sources + buckets +
           m_freedNodes.capacity() * sizeof(_RendKEVVGraphNode*) + m_loadRequests.capacity() * sizeof(LoadRequest) +
           m_streamQueue.capacity() * sizeof(StreamItem);
}

void _KEVVRenderer::RemoveAll()
{
    _DropCollected();
    // The marks are left alone, as every source is removed further down.
    for (int32_t id = 0; id < m_entities.table.GetHighWaterMark(); ++id)
        _RemoveEntity(id, false);
    // With a delay set, the loop above has only queued the entities; this releases them without
    // waiting.
    m_entities.Clear();
    _ReleaseFreedNodes();
    // The per-frame lists name nodes, entities and sources that are gone now.
    m_freedNodes.shrink_to_fit();
    m_loadRequests = {};
    m_streamQueue = {};
    m_entryScratch = {};
    m_nodeMan.Clear();
    // Sources that went with their owning entity are already gone, and RemoveSource skips their
    // ids.
    for (int32_t id = 0; id < m_sourceMan.table.GetHighWaterMark(); ++id)
        RemoveSource(id);
    m_sourceMan.table.Clear();
    m_streaming.sourceMap.Clear();
    m_streaming.entityMap.Clear();
    ResetClientRecords();
    ResetFrameState();
    m_changeDetector.reset();
}

} // namespace KERendVolume
