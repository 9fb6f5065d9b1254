#pragma once

// _KEVVRenderer: the level-of-detail streaming renderer of voxel volumes.
// The process has one (Get()); tests build their own. The voxel scene binds
// it to the render context (Init), fills it with sources and entities and
// drives its frame phases.
//
// An entity is one rendered voxel volume: a source's geometry seen through
// a transform, with an 8 x 8 x 8 grid of root slots. A source is where the
// geometry comes from: a KEVV in-stream of KERendVolume::CoderMan, or a
// voxel-database collection. Entity and source ids are slot indexes (0 and
// up; -1 none); both tables grow by 256 slots and hand out the most
// recently freed id first. A removed entity keeps its id reserved until 5
// frames and 10,000 ms have passed (ReleaseDueEntities), so a late message
// naming it cannot reach a new entity; until then every lookup takes it as
// absent. Entity ids stop at 65534: node keys carry them in 16 bits.
//
// Errors follow the engine layer: int results (-1 on failure), null from
// lookups, report lines on kvOut. Invalid ids given to the set-up operations
// print "Error: _KEVVRenderer::SetEntity: Invalid entity_id == " id "!\n" or
// "Error: _KEVVRenderer::SetEntity: Invalid source_id == " id "!\n" (type
// 12) and change nothing more; removals and lookups ignore them silently.
//
// Main thread only; nothing here locks. Entity records and delayed-release
// records come from process-wide element pools.

#include "Core/Time/ScopeTimeGuard.h"
#include "game_core/kvStreamingInterfaces.h"
#include "kvRendKEVV/KEVVBubbles.h"
#include "kvRendKEVV/KEVVCameraMan.h"
#include "kvRendKEVV/KEVVChangeDetector.h"
#include "kvRendKEVV/KEVVDBNodeEncoder.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kvRendKEVV/KEVVDraw.h"
#include "kvRendKEVV/KEVVGraphNode.h"
#include "kvRendKEVV/KEVVHashTables.h"
#include "kvRendKEVV/KEVVNodeMan.h"
#include "kvRendKEVV/KEVVPasses.h"
#include "kvRendKEVV/KEVVQueries.h"
#include "kvRendKEVV/KEVVScanRecords.h"
#include "kvRendKEVV/KEVVStats.h"
#include "kvRendKEVV/KEVVStreaming.h"
#include "kvRendKEVV/KEVVVram.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/Geometry.h"
#include "kv_t/SlotTable.h"
#include "kv_t/Transform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KERendVolume
{

class _KEVVRendContext;
class VRAMMultiDataConsumer;

// The playback state of an entity.
struct KEVVRenderParam
{
    uint8_t flags; // bit 0: paused
    uint8_t kind;  // 0 none, 1 seconds, 2 microseconds, 3 frames
    uint8_t mode;  // 0 not played, 2 play
    float speed;
    int64_t start;
    int64_t current;
    double startSeconds;
    double currentSeconds;

    void Reset();
    void InitSeconds(double seconds);
    void InitMilliseconds(uint64_t ms);
    void InitFrames(uint64_t frames);
    // Stores the current time only for the kind that keeps it.
    void SetDouble(double seconds);
    void SetUInt64(uint64_t value);
    void Pause() { flags |= 1; }
    void Resume() { flags &= ~1; }
    // Moves the play head by the time since the last call times the speed
    // (nothing while paused) and keeps the clock reading: seconds and
    // microseconds follow the frame time, frames the frame index.
    void Advance(uint64_t frameIndex, uint64_t frameTimeUs);
    // The play head in microseconds of stream time; a frame lasts
    // frameTimeUs. 0 without a clock.
    int64_t ElapsedUs(int64_t frameTimeUs) const;
};

// How far ahead of the view camera the scan looks; the two further values
// travel with the settings.
struct ViewAheadSettings
{
    int32_t aheadEnabled = 0;
    float aheadBlend = 0.0f;
    float aheadSpeed = 0.0f;
    float extra[2] = {};
};

// Centre and radius in world DC, and the same truncated to integers.
struct HotPoint
{
    float centre[3] = {};
    float radius = 0.0f;
    int32_t centreInt[3] = {};
    int32_t radiusInt = 0;
};

// A capsule: start point, unit direction, length and radius (DC); a
// negative radius means none.
struct LightOccluder
{
    float start[3];
    float direction[3];
    float length;
    float radius;
};

// The colours a drawn RA takes: corners, edge midpoints, face centres and
// centre of its cube, x fastest, then y, then z (KEVVDrawColours.h).
constexpr int32_t kRAColours = 27;

// The light-occluder capsule settings of the renderer.
struct LightOccluderParams
{
    // Whether a sphere touches any occluder capsule (its radius truncated).
    static bool TouchesSphere(const LightOccluder* occluders, size_t count, const KvVec3f& centre, float radius);
    // Grey multiplicative colours of an RA at position (DC) with the edge:
    // the darkest occluder influence at each of the 27 samples, at most
    // maxShade (drawParams[1]), falling off over falloffPerRadius x radius +
    // falloffConst (drawParams[3], [2]). The colours stay as they are when
    // no occluder touches the RA's sphere (mapped by the transform when
    // given). Pure; any thread.
    void ShadeRA(const LightOccluder* occluders, size_t count, const int32_t position[3], int32_t edge,
                 uint32_t colours[kRAColours], const KvTransform* transform) const;

    int32_t reserved0 = 0;
    float reserved1 = -1.0f;
    int32_t reserved2 = 0;
    float radiusAdd = 0.0f;
    float radiusScale = 1.5f;
    float drawParams[4] = {0.2f, 0.8f, 4096.0f, 0.5f};
};

// The renderer's one clock: the steady clock, or a time that tests set and
// step. A set time can also advance by a fixed step at every reading, as if
// the work between two readings took that long.
class KEVVClock
{
public:
    int64_t NowUs() const;
    int64_t NowMs() const { return NowUs() / 1000; }
    void SetManualUs(int64_t us, int64_t stepPerReadingUs = 0)
    {
        m_manual = true;
        m_us = us;
        m_stepPerReadingUs = stepPerReadingUs;
    }
    void StepUs(int64_t us) { m_us += us; }
    bool IsManual() const { return m_manual; }

private:
    bool m_manual = false;
    mutable int64_t m_us = 0;
    int64_t m_stepPerReadingUs = 0;
};

// An execution-time guard measured on the renderer's clock: when its scope
// ran longer than the limit, it prints the execution-time anomaly with the
// scope's name and frame index, at most once per interval of that clock.
class KEVVTimeGuard
{
public:
    KEVVTimeGuard(const KEVVClock& clock, double limitSeconds, const char* name, double intervalSeconds,
                  uint64_t frame, ke::ScopeTimeGuard::RateLimit& rateLimit, const char* file, int line,
                  const char* function);
    ~KEVVTimeGuard();
    KEVVTimeGuard(const KEVVTimeGuard&) = delete;
    KEVVTimeGuard& operator=(const KEVVTimeGuard&) = delete;

private:
    const KEVVClock& m_clock;
    int64_t m_startUs;
    double m_limit;
    const char* m_name;
    double m_interval;
    uint64_t m_frame;
    ke::ScopeTimeGuard::RateLimit& m_rateLimit;
    const char* m_file;
    int m_line;
    const char* m_function;
};

class _KEVVRenderer final : public ke::kvstreaming::IStreamingRenderer
{
public:
    static constexpr int32_t kRootSlots = 512;
    static constexpr int32_t kMaxEntityId = 65534;
    static constexpr uint32_t kTableGrowth = 256;
    static constexpr int64_t kMaxTopLevelCells = 8;

    // entityFlags bits above the 24-bit node count.
    static constexpr uint32_t kEntityNodeCountMask = 0xFFFFFF;
    static constexpr uint32_t kEntityHiddenScan = 1u << 24;
    static constexpr uint32_t kEntitySharesSource = 1u << 25;
    static constexpr uint32_t kEntityOwnsSource = 1u << 26;

    // renderFlags bits.
    static constexpr uint8_t kRenderStatic = 0x1;
    static constexpr uint8_t kRenderLocallyVisible = 0x2;
    static constexpr uint8_t kRenderGloballyVisible = 0x4;
    static constexpr uint8_t kRenderExtrapolate = 0x8;

    static constexpr HashTableParams kSourceMarkTableParams{16, true, true, 1.6f, 0.3f};

    struct RootSlot
    {
        AABB3i box;
        _RendKEVVGraphNode* node;
    };

    // One rendered voxel volume; a pooled record, reset by Reset().
    struct _Entity
    {
        int32_t entityId;
        uint32_t entityFlags;
        int32_t sourceId;
        int32_t placement[3];
        uint32_t placementMask; // low 16 bits: collectionIdx (i16)
        KvTransform transform;
        // kind (2: database geometry with a box), maximum node SDP, a byte,
        // the default TermDataLODIndex in the low 7 bits, an i32, dbAABB.
        uint8_t entityDesc[32];
        int32_t descExtra;
        AABB3i rootAABB;
        uint8_t rootNodeSdp;
        uint8_t rootPositioned;
        RootSlot rootSlots[kRootSlots];
        uint8_t nodeSdpRange[2]; // maximum, then minimum node SDP
        int8_t termDataLODIndex;
        uint64_t propsDirtyMask;
        uint64_t transformDirtyMask;
        uint64_t dynamicsDirtyMask;
        KEVVRenderParam playback;
        int32_t streamTime;
        uint64_t entityPassMask;
        uint32_t colorTint;
        // Bit 0: its RAs are drawn with the draw target's alternative material
        // (a selected entity's).
        uint32_t useAltMaterial;
        uint8_t renderFlags;
        float detailDelta;
        float predictionCf;
        AABB3i renderBox;
        float lightOccluder[8];
        EntityCameraRecord cameraRecords[64];
        // The motion received for the entity, extrapolated every frame.
        struct MotionState
        {
            uint8_t flags; // bit 0: valid
            float appliedTime;
            uint64_t senderStampUs; // the sender's clock when it sent the state
            int64_t stateTimeUs;
            float velocity[3];        // m/s
            float angularVelocity[3]; // rad/s
        } motionState;

        void Reset();
        int16_t GetCollectionIdx() const { return static_cast<int16_t>(placementMask & 0xFFFF); }
        uint32_t GetNodeCount() const { return entityFlags & kEntityNodeCountMask; }
        // Marks the properties that clients receive as changed for every client.
        void MarkProps() { propsDirtyMask = ~uint64_t{0}; }
    };

    // Where an entity's geometry comes from; a heap record per source slot.
    struct _Source
    {
        std::optional<std::string> pathName;
        int32_t dbCollectionIdx = -1;
        uint8_t shared = 0;
        int32_t inStreamIdx = -1;
        _PrecompiledRAtomManag* inStream = nullptr;
        uint8_t ownsInStream = 0;
        _PrecompiledRAtomManag::StreamRootInfo streamInfo;
        int16_t setSourceValue = 0;
        // Client side: the marks received from the server for the source's nodes.
        RASTHashTable emptyMarks{kSourceMarkTableParams};
        RASTHashTable nosurfMarks{kSourceMarkTableParams};
        int32_t outStreamIdx = -1;
        _PrecompiledRAtomManag* outStream = nullptr;
        uint8_t ownsOutStream = 0;
        // Bit c set while client c has still to receive the source's description.
        uint64_t changeStamp = ~uint64_t{0};
        // Node data read from the stream is dropped once no node needs it.
        uint8_t releaseStreamData = 0;
        const void* dbCollection = nullptr;
    };

    // A removed entity waiting for its delayed release.
    struct DelayedEntityRec
    {
        int32_t entitySlot;
        int32_t removalFrame;
        int64_t removalTimeMs;
        DelayedEntityRec* next;
        DelayedEntityRec* prev;
    };

    class _EntityMan
    {
    public:
        _EntityMan() = default;
        ~_EntityMan();
        _EntityMan(const _EntityMan&) = delete;
        _EntityMan& operator=(const _EntityMan&) = delete;

        bool IsLive(int32_t id) const;
        bool IsPending(int32_t id) const;
        // Releases the slot at once when both delays are 0 or less, else
        // queues it with the current time and frame.
        void QueueRelease(int32_t id);
        // Releases, oldest first, every queued slot whose delays have passed.
        void ReleaseDue();
        // Every queued slot at once, then every other record; the table
        // starts again from id 0.
        void Clear();
        void SetFrameTime(int32_t frame, int64_t timeMs)
        {
            m_currentFrame = frame;
            m_currentTimeMs = timeMs;
        }

        KvSlotTable<_Entity> table{kTableGrowth, 8};
        int32_t releaseDelayMs = 10000;
        int32_t releaseDelayFrames = 5;

        int32_t GetQueuedCount() const { return m_queued; }
        // The table's slot pointers and allocation words and the pending
        // words, in bytes.
        uint64_t GetTableMemory() const;

    private:
        void SetPending(int32_t id, bool on);

        int64_t m_currentTimeMs = -1;
        int32_t m_currentFrame = -1;
        DelayedEntityRec* m_head = nullptr;
        DelayedEntityRec* m_tail = nullptr;
        int32_t m_queued = 0;
        std::vector<uint32_t> m_pending;
    };

    // The source slot table: a source id is its slot, and each slot holds a
    // heap _Source, which the renderer's RemoveSource and RemoveAll delete.
    class _SourceMan
    {
    public:
        // A new record in a slot taken with clearing: its id, or -1 when the
        // slot or the record cannot be had (no slot stays taken).
        int32_t CreateSource();

        KvSlotTable<_Source, KvSlotElms::CallerStored> table{kTableGrowth, 8};
    };

    _KEVVRenderer();
    ~_KEVVRenderer() override;
    _KEVVRenderer(const _KEVVRenderer&) = delete;
    _KEVVRenderer& operator=(const _KEVVRenderer&) = delete;

    // The process's renderer, built on first use and torn down at exit.
    static _KEVVRenderer& Get();

    // Binds the render context and resets the frame state; prints
    // "Entity size=" the entity record's size "B\n".
    void Init(_KEVVRendContext* context);
    _KEVVRendContext* GetContext() const { return m_context; }
    // Made by Init, deleted by RemoveAll: null in between.
    RAtomChangeDetector* GetChangeDetector() const { return m_changeDetector.get(); }

    // --- parameters (KEVVRendererSetup.cpp) ---
    // Stores the common parameters and derives the final root node SDP hint
    // range from the LOD distance (DC) and the field of view (radians):
    // each bound rises to log2 of lodDistance / cos(fov / 2) rounded up to a
    // power of two. Prints "Note: _KEVVRenderer: Final entity root node size
    // mSDP range hint is " min ".." max "\n".
    void SetCommonParams(int32_t lodDistance, float fov, const int32_t viewport[2], const int32_t rootHint[2],
                         int32_t pbrMode, int32_t raGroupingMode);
    // Takes the incoming PBR and RA grouping modes into the render context
    // and the renderer where no mode is set yet (-1); a mode set before (from
    // the command line) stays. A null prefix is "_KEVVRenderer::UpdateRenderFlags: ".
    void UpdateRenderFlags(uint32_t pbrMode, uint32_t raGroupingMode, bool log, bool print,
                           const char* prefix) override;
    void SetRAGroupingMode(int32_t mode);
    // The modes as set; one never set is told as 0.
    void ServerModes(uint32_t modes[2]) override
    {
        modes[0] = static_cast<uint32_t>(m_params.pbrMode < 0 ? 0 : m_params.pbrMode);
        modes[1] = static_cast<uint32_t>(m_params.raGroupingMode < 0 ? 0 : m_params.raGroupingMode);
    }

    struct CommonParams
    {
        float fov = 0.0f;
        uint8_t paramsSet = 0;
        float viewConeAngle = 0.0f;
        int32_t viewport[2] = {};
        int32_t detailLimit = 0;
        float shadowFactor = 0.0f;
        float outOfFrustumFactor = 0.0f;
        int32_t pbrMode = -1;
        int32_t raGroupingMode = -1;
        int32_t gelmWidthBits = 32;
        int32_t gelmHeightBits = 32;
        int32_t rootHintMin = 0;
        int32_t rootHintMax = 0;
        uint8_t enforceLoadEntryNodes = 0;
        uint8_t fastEntityRootScan = 1;
        // Set to ask for the geometry to be loaded again from disk.
        bool reloadGeometryRequest = false;
    };
    CommonParams& Params() { return m_params; }
    const CommonParams& Params() const { return m_params; }
    LightOccluderParams& OccluderParams() { return m_occluderParams; }

    // The capsule along the box's longest axis (x, then y, else z) with
    // radius min(dx, dz) / 2 scaled by the parameters.
    static LightOccluder LightOccluderFromBox(const LightOccluderParams& params, const AABB3i& box);

    // --- source binding ---
    // Binds the source to a KEVV in-stream and copies its information. A
    // stream whose RAST mSDP range is not -7 <= min <= max <= 17 is refused
    // (error line, -1, the source left unbound): node SDPs must stay within
    // 6..30. The hierarchy is completed up to completeToMSdp. A stream whose
    // top level then covers its box in more than 8 cells along an axis is
    // refused as well: the scan would create the supernode levels above it
    // over the whole box. 0 or -1.
    int SetSource(int32_t sourceId, _PrecompiledRAtomManag* inStream, int32_t inStreamIdx, int32_t completeToMSdp,
                  uint8_t releaseStreamData);
    void SetDBSource(int32_t sourceId, int32_t collectionIdx, const void* collection, const int32_t rastMSdpRange[2],
                     uint8_t shared, const AABB3i& box);
    void SetOutStream(int32_t sourceId, int32_t coderIdx, uint8_t owns);
    static void SetPathName(_Source& source, const char* path);
    static void SetSourceRASTRange(_Source& source, const int32_t mSdpRange[2]);
    static void SetSourceBox(_Source& source, const AABB3i& box);

    // --- entity set-up ---
    // Sets the descriptor, placement, transform id, node SDP range and
    // TermDataLODIndex (-1: the descriptor's default), then prepares the
    // root grid. Invalid ids: "Error: _KEVVRenderer::UpdateEntity: Invalid
    // entity_id == " id "\n".
    void UpdateEntity(int32_t entityId, int32_t transformId, const int32_t placement[4], const uint8_t desc[32],
                      int32_t termDataLODIndex, int32_t minNodeSdp, int32_t rootNodeSdpHint, bool verbose);
    static void SetColorTint(_Entity& entity, uint32_t tint);
    static void SetVisible(_Entity& entity, bool visible);
    static void SetStatic(_Entity& entity, bool isStatic);
    static void SetNodeSdpRange(_Entity& entity, int32_t minSdp, int32_t maxSdp);
    static void SetTermDataLODIndex(_Entity& entity, int32_t index);
    static float SetDetailDelta(_Entity& entity, float delta);
    static void SetPredictionCf(_Entity& entity, float cf);
    static void SetCollectionIdx(_Entity& entity, int32_t index);
    static void SetTransform(_Entity& entity, const KvTransform& transform, bool compare);
    static void SetTransformMatrix(_Entity& entity, int32_t transformId, const float matrix[16], bool compare);
    static void UpdateTransformMatrix(_Entity& entity, int32_t transformId, const float matrix[16])
    {
        SetTransformMatrix(entity, transformId, matrix, true);
    }

    // --- cameras and motion (KEVVRendererCameras.cpp) ---
    // Stores the camera (null: one built from the render context) in each
    // given slot and gives the slot's client record the handle (-2, -3: a
    // local camera). Slots outside 0..63 are refused with an error line.
    void SetCameras(const int32_t* slots, const int64_t* handles, int32_t count, const CameraRecord* camera);
    // The streaming engine's call for newly connected clients.
    void SetCameras(const int32_t* indices, const uint64_t* ids, int32_t count) override;
    // The position (DC) of a slot's camera; 0 for a slot outside 0..63.
    void CameraPosition(int32_t slot, float out[3]) override;
    CameraRecord CameraFromContext() const;
    // The lowest slot held by a connected client, or -1.
    int32_t FirstClientSlot() const;
    // Moves the entity on from its last received motion state to the frame
    // time: the effective time saturates towards 0.33 (1 + pi/2) s, and
    // only the part not applied before is added.
    void ExtrapolateState(_Entity& entity, int64_t frameTimeUs, float scale);

    _CameraMan& Cameras() { return m_cameras; }
    const _CameraMan& Cameras() const { return m_cameras; }
    // The handle of each slot's client record: -1 free, -2 and -3 local
    // cameras, anything else a connected client.
    int64_t GetClientHandle(int32_t slot) const { return static_cast<int64_t>(m_streaming.GetClientRec(slot).gid); }
    // On a server, for every active real client that is not stalling: a
    // frame-completed action.
    void NotifyClients(bool enabled);

    // --- server half (KEVVRendererServer.cpp) ---
    _Streaming& Streaming() { return m_streaming; }
    const _Streaming& Streaming() const { return m_streaming; }
    // Brings the mark of the key to the state on every client of the mask
    // (null: the active cameras) whose mirror differs: the action (after
    // the entity's info when the client lacks it), then the mirror. A
    // client whose list cannot grow keeps its mirror, so the next change
    // queues it again.
    void SetClientEmptyMark(const _RAtomTimePos& key, bool set, const uint64_t* mask);
    void SetClientNosurfMark(const _RAtomTimePos& key, bool set, const uint64_t* mask);
    // Tells every active client whose bit is in sentMask to forget the
    // node (clearing the bit), and clears the node's marks on the others.
    void ForgetNodeOnClients(const _RAtomTimePos& key, uint64_t& sentMask);
    // Queue a pending entity or source info for the slot; false when an
    // append failed (the dirty bit then stays set).
    bool EnsureEntityInfoQueued(int32_t slot, int32_t entityId);
    bool EnsureSourceInfoQueued(int32_t slot, int32_t sourceId);
    // Gives clients that arrived since the last review the marks of an
    // older client.
    void ReviewClientsMarksSyncing();
    // Forgets the clients of the slots: their cameras leave every node,
    // every entity and source is marked for the next client of the slot.
    void RemoveClients(const int32_t* slots, int32_t count) override;
    void SetServerStreaming(bool on) override { m_streaming.isServerRenderer = on ? 1 : 0; }
    void ClearPendingCounts() override { m_streaming.ClearAllActionLists(); }
    void SetClientFlowControl(int32_t slot, uint8_t state, float fraction, int64_t budget) override;
    static ClientAction SourceInfoAction(const _Source& source, int32_t sourceId);
    // --- what the streaming engine reads and stores (KEVVRendererStreamingSide.cpp) ---
    // Server: the client action lists as 88-byte items, and a state of an
    // entity's source stream framed for an RA data message.
    int32_t GetClientListCount(int32_t slot) override;
    const uint8_t* GetClientListItem(int32_t slot, int32_t i) override;
    void RemoveClientListItems(int32_t slot, int32_t n) override;
    ke::kvstreaming::RAStateLookup FrameRAState(const ke::kvstreaming::RARec& rec, ke::kvstreaming::StreamBuffer& out,
                                                ke::kvstreaming::RAStateFrame& frame) override;
    // Client: the translation maps, sources with their own streams (owned,
    // destroyed with the source), and received states stored in them.
    int32_t MapServerEntity(uint32_t serverEntity) override;
    void SetServerEntityMap(uint32_t serverEntity, int32_t clientEntity) override;
    int32_t MapServerSource(uint32_t serverSource) override;
    void SetServerSourceMap(uint32_t serverSource, int32_t clientSource) override;
    int32_t CreateClientSource() override { return m_sourceMan.CreateSource(); }
    ke::kvstreaming::ClientStreamResult CreateClientStream(int32_t& streamIndex) override;
    void InitStreamedSource(int32_t clientSource, int32_t streamIndex, const int8_t levels[2],
                            const AABB3i& box) override;
    void RemoveClientSource(int32_t clientSource) override { RemoveSource(clientSource); }
    void RemoveClientEntity(int32_t clientEntity) override { RemoveEntity(clientEntity); }
    ke::kvstreaming::RAStore StoreRAState(int32_t clientEntity, const ke::kvstreaming::RARec& rec,
                                          const uint8_t* payload, uint32_t tsegmBytes, uint32_t geomBytes,
                                          uint8_t blockForm, ke::kvstreaming::RAStoreInfo& info) override;
    ke::kvstreaming::RAStore RemoveRAStateData(int32_t clientEntity, const ke::kvstreaming::RARec& rec,
                                               ke::kvstreaming::RAStoreInfo& info) override;
    // Client: the apply side's node marks and forgotten nodes, its wire key
    // (the same 24 bytes as a mark key) and flag words handed to the ones
    // of the client half below.
    void ChangeClientEmptyNodeMark(const ke::kvstreaming::RARec& rec, bool set) override;
    void ChangeClientNosurfNodeMark(const ke::kvstreaming::RARec& rec, bool set) override;
    int ForgetNodeCachedStatus(int32_t clientEntity, const int32_t dc[3], int32_t sdp, int32_t timeFrom,
                               int32_t timeTo, const int32_t args[6]) override;

    // --- collision and ray queries (KEVVQueries.cpp; records and codes in
    // KEVVQueries.h) ---
    // Every live entity but the skipped indices; the listed forms test the
    // listed indices only, in order. The skip list is checked: an index of
    // no live entity gets "Warning: KEVVRendererWithCD::
    // CDWithVVValidateEntitiesToSkipArray:: found an invalid entity with id="
    // i " at index " k " in the ignore list" (at most every 5 s) and the
    // query goes on.
    int RayCast(CDRay& ray, CDResult& result, const CDParams& params, const int32_t* skip, int32_t skipCount);
    int RayCastListed(const int32_t* entities, int32_t count, CDRay& ray, CDResult& result, const CDParams& params);
    int CapsuleOverlapTest(CDCapsule& capsule, CDResult& result, const CDParams& params, const int32_t* skip,
                           int32_t skipCount);
    int CapsuleOverlapTestListed(const int32_t* entities, int32_t count, CDCapsule& capsule, CDResult& result,
                                 const CDParams& params);
    // The nearest geometry of every visible entity around the query's
    // centre (KEVVQueries.h); the query code as for the other forms.
    int DistanceQuery(const DistQuery& query, DistQueryResult& result, const CDParams& params);
    // "CDWithVV: Ignore list: " with each index and ", " or "(null), ";
    // with a period, not again before that many milliseconds passed.
    void CDWithVVPrintEntitiesToSkipArray(const int32_t* skip, int32_t count, int64_t periodMs);
    // An entity's visibility class: 8 globally and locally visible, 4 only
    // globally, 2 only locally, 1 neither.
    static int32_t VisibilityClass(const _Entity& entity);

    // --- client half: received entities (KEVVClientEntities.cpp) ---
    // A 64-byte entity info from the server: updates the client entity its
    // server index maps to, or with a negative hint creates one. A record
    // whose levels, root SDP or indices are out of range is refused
    // ("Error: _KEVVRenderer::ReceiveEntity: Refused the info of the server's
    // entity #" S "\n", type 12) and nothing is made. The client index or -1.
    int32_t ReceiveEntity(int32_t hint, const uint8_t* info) override;
    // Both take a record that IsSound.
    int32_t CreateReceivedEntity(const EntityInfoRecord& record);
    int32_t UpdateReceivedEntity(int32_t clientIndex, const EntityInfoRecord& record);
    // On a client under the server's index, on a server under its own (the
    // streaming passes only entities the sending client may move, and the
    // entity keeps its own transform id there); a non-finite matrix is
    // refused. 0 or -1.
    int ReceiveEntityTransform(uint32_t entityIndex, const KvTransform& transform, bool punchThrough) override;
    // The 48-byte motion state under the server's index, its time moved onto
    // the stream clock; a non-finite velocity is refused. 0 or -1.
    int ReceiveEntityDynamics(uint32_t serverEntityIndex, const uint8_t* dynamics, bool punchThrough) override;
    void TickStreamClock();
    // The client's own transform sender: a record, under the server's
    // number, for every live entity without extrapolation (bit 3) whose
    // transform changed; an entity the server has not numbered yet keeps its
    // change and is tried again (logged "_KEVVRenderer::
    // StreamClientEntitiesTransf: Failed to map client entity #{} to server
    // entity").
    void StreamClientEntitiesTransf(std::vector<ke::kvstreaming::EntityTransfRecord>& records) override;
    // Marks the properties changed when any value differs.
    static void SetDBAABB(_Entity& entity, const AABB3i& box);
    static void ResetStreamInfo(_Source& source);
    // The gameplay's mover of legacy physics objects; none moves nothing.
    void SetGameObjectMover(GameObjectMover* mover) { m_mover = mover; }

    // --- client half: node marks and forgotten nodes (KEVVNodeMarks.cpp) ---
    // Sets or clears the server's EMPTY (NOSURF) mark of a node in its
    // client source's table, under the client's entity id. A key whose
    // server entity maps to no live client entity with a source is dropped
    // with "Warning: _KvStreaming::ChangeClientEmptyNodeMark(.., " set "):
    // Server-side entity #" s " doesn't map to any Client-side one!\n" or its
    // kin (the first and every 100th time); the NOSURF forms begin "Error: "
    // and are also logged. A set whose level lies outside the entity's node
    // SDP range (below) names no node and is dropped with a report; a clear
    // there has nothing to remove.
    void ChangeClientEmptyNodeMark(const _RAtomTimePos& key, bool set);
    void ChangeClientNosurfNodeMark(const _RAtomTimePos& key, bool set);
    struct ForgetFlags
    {
        bool updateParent, resetIds, setInvalidated, releaseStream, releaseOutStream, cleanUpChildren;
    };
    // Drops the marks of the client entity's node at DC position p of SDP
    // sdp and sends the node back to be loaded. 0; -1 for an entity that is
    // not live or has no root box, and for an SDP outside its node SDP range
    // (reported, nothing changed); -2 for a position outside rootAABB (after
    // the marks went); -4 without a root node there.
    int ForgetNodeCachedStatus(int32_t entityId, const int32_t p[3], int32_t sdp, uint64_t timePair,
                               const ForgetFlags& flags);
    // The node at exactly that SDP on the way down to p, or null; root and
    // the deepest existing node above that SDP on the way.
    // The SDPs that a mark or forget of the entity may name: from one below
    // its minimum node SDP (the octants of its finest nodes) up to its root
    // node SDP (or its maximum node SDP when that is larger).
    static bool InNodeSdpRange(const _Entity& entity, int32_t sdp);
    _RendKEVVGraphNode* _FindNodeAt(int32_t entityId, const int32_t p[3], int32_t sdp, _RendKEVVGraphNode*& root,
                                    _RendKEVVGraphNode*& ancestor) const;

    // --- region invalidation (KEVVInvalidate.cpp) ---
    // The entities an invalidation walks: bit i (mod 64) of dbCollections
    // selects the sources bound to database collection i, bit i of streams
    // those reading KEVV in-stream i.
    struct SourceMask
    {
        uint64_t dbCollections;
        uint64_t streams;
    };
    static constexpr int32_t kInvalidateReopenEmptyOctants = 2;
    // On a server, every data node of the selected entities whose cube,
    // grown by dilation voxels of its children's grid, touches the region
    // (strictly: a shared face does not) returns to INVALIDATED and every
    // client is told to forget it; flag 2 also reopens the empty octants the
    // region touches. regionIsLocal: the region is in every entity's local
    // DC, else an entity's transform maps it. A client renderer ignores it.
    // The first call of a frame (frames below 2 or past the debug settings'
    // hierStatsSkipEndFrame, else once "Skipping debug Entity node hierarchy
    // stats for frames (2," end ")\n") prints per entity "Frm " F " Entity
    // #" e " node hierarchy stats after invalidate:\n" and its node totals.
    void InvalidateBox(const AABB3i& box, int32_t dilation, const SourceMask& sources, int32_t flags,
                       int32_t regionIsLocal);
    void InvalidateCapsule(const KvCapsule& capsule, int32_t dilation, const SourceMask& sources, int32_t flags,
                           int32_t regionIsLocal);
    // Everything within +-2^25 DC of every source, flags 3.
    void InvalidateAllNodes() override;

    struct DebugSettings
    {
        uint32_t debugMask = 0; // bit value 4: draw every node an invalidation invalidates
        int64_t hierStatsSkipEndFrame = 18921600000;
    };
    DebugSettings& Debug() { return m_debug; }

    // --- priority bubbles (KEVVRendererBubbles.cpp) ---
    LodPriorityBubbleSystem& Bubbles() { return m_bubbles; }
    // The client slots whose bubble touches an entity's box (world DC): on
    // a client slot 0 only, on a server every real client that is not
    // stalling.
    uint64_t EvaluatePlayerLODPriorityBubbles(const KvOBB& box);
    // Stores a client's raw bubble with the stopwatch as its stamp. A
    // payload of another size, a slot outside 0..63 or a bubble that fails
    // PlayerBubble::IsValid is dropped with an error line (at most every
    // 5 s): every scan reads it, and its shapes decide how many nodes the
    // server refines. 0 or -1.
    int ReceivePlayerBubbleOnServer(int32_t clientIndex, const void* payload, size_t size) override;
    // Slot 0 when it was reset or took a shape since the last take.
    void TakeChangedPlayerBubble(ke::kvstreaming::PlayerBubbleRecord& record) override;
    static ClientAction EntityInfoAction(const _Entity& entity);

    // --- server queuing (KEVVServerQueue.cpp): clients are the active slots
    // holding a real client, in ascending order; a dirty bit is cleared only
    // after its action was appended ---
    void QueuePendingSources();
    void QueuePendingEntityInfos();
    // Punch-through actions (6, 8) go to clients that know the entity and
    // leave the dirty bit set, so the next normal pass sends 5 or 7.
    void QueuePendingTransforms(bool punchThrough);
    void QueuePendingDynamics(bool punchThrough);
    // For every client: the removal; called while the record still exists.
    void QueueEntityRemoved(int32_t entityId);
    void QueueSourceRemoved(int32_t sourceId);
    // One action each: 0, or -1 when the list cannot grow.
    int QueueSourceInfo(int32_t slot, int32_t sourceId, const _Source& source, bool add);
    int QueueEntityInfo(int32_t slot, int32_t entityId, const _Entity& entity, bool add);
    int QueueEntityTransform(int32_t slot, int32_t entityId, const _Entity& entity, bool punchThrough);
    int QueueEntityDynamics(int32_t slot, int32_t entityId, const _Entity& entity, bool punchThrough);
    // The node's data action (after the entity's info when pending), then
    // the slot's mirror of the children's marks by the 2-bit octant codes
    // (1 EMPTY, 2 NOSURF); -1 when anything could not be queued.
    int QueueNodeData(int32_t slot, const int32_t cell[3], int32_t level, int32_t entityId, uint64_t timeKey,
                      uint16_t childCode);

    // --- level of detail (KEVVRendererEvaluate.cpp) ---
    // The world-space scan record of a camera for this frame.
    void _PrepareCameraScanRecord(const CameraRecord& camera, CameraScanRecord& record);
    // The level-of-detail decision for one node against every active
    // camera: its camera masks and summary bits, its camera records in the
    // usage lists; tooLargeMask gets the cameras that want it refined, and
    // the bubble mask loses the cameras whose bubble cannot refine it. 0
    // keep, 1 refine, 2 too fine for every camera (also with no camera).
    int _EvaluateNode(_RendKEVVGraphNode* node, const AABB3i& box, const KvOBB& obb, const _Entity& entity,
                      const CameraScanRecord* scanRecords, uint64_t& tooLargeMask, uint64_t& bubbleMask);
    // The foveation term of a node (centre, radius) for a camera, at most 3.
    static float _FoveationTerm(const _KEVVRendContext::FoveationRecord& foveation, const KvVec3f& centre,
                                float radius, const EntityCameraRecord& camera);
    // The current generation of the camera scan records.
    CameraScanRecord* ScanRecords() { return m_scanRecords[0]; }
    void SetFrameIndex(uint64_t frame) { m_frameIndex = frame; }
    // The frame the entities' frame-counted playback advances by.
    uint64_t FrameIndex() const { return m_frameIndex; }

    // --- frame start (KEVVFrameStart.cpp) ---
    struct FrameInfo
    {
        int64_t lastFrameIndex = -1;
        uint64_t currentFrameTimeUs = 0;
        uint64_t previousFrameTimeUs = 0;
    };
    // Checks that the index follows the last one (reports on kvOut and the
    // log, rate-limited on the renderer's clock) and shifts the frame times.
    void StartFrame(uint64_t frameIndex, uint64_t frameTimeUs);
    const FrameInfo& GetFrameInfo() const { return m_frameInfo; }
    // The last 16 frames' timings, by frame index modulo 16; a server's
    // physics step notes the simulation time it ran to.
    struct FrameTiming
    {
        uint32_t flags = 0;
        int64_t startUs = 0;
        int64_t endUs = 0;
        int32_t physicsTargetMs = 0;
    };
    FrameTiming& CurrentFrameTiming() { return m_frameTimings[m_frameIndex % 16]; }
    // How long the latest frame that ended took, in µs; 0 before the first.
    int64_t LatestFrameDurationUs() const;
    // 2 bits per octant: 3 data with geometry, else 2 data without, else
    // the octant's oct_empty bit.
    static uint16_t EncodeChildStateCode(uint8_t octEmpty, uint8_t dataWithoutGeometry, uint8_t dataWithGeometry);

    // --- scan phase (KEVVRendererScan.cpp) ---
    // Once per frame after the load phase: the camera scan records, the
    // bubbles' motion (server), new clients' marks, then every live
    // entity's graph walked from its root slots, refined, kept or released.
    // The timer "NEW/KEVVRenderer - Scan Phase" and the anomaly scope
    // "_Scan" (0.03 s) cover the whole phase; a server queues its pending
    // sources, entity infos, transforms and dynamics before the walk.
    void ScanPhase(float dt, const ViewAheadSettings& ahead = {}, float aheadCap = -1.0f);
    // The point the view is heading for (KEVVRendererHotPoint.cpp): with
    // view-ahead on, aheadSpeed x dt metres (at most the cap unless it is
    // negative) ahead of the view camera, blended back towards the camera
    // by 1.05 / (aheadBlend + 0.05), its radius the distance to the point
    // ahead; else the camera position with radius 0.
    void UpdateHotPoint(float dt, const ViewAheadSettings& ahead, float aheadCap);
    const HotPoint& GetHotPoint() const { return m_hotPoint; }
    void ScanGraphs();
    // 0 when the entity's source can be scanned, else -1 (an error line at
    // most every 3 s).
    int _IsSourceReady(int32_t entityId);
    void _ScanEntity(_Entity& entity, const _Source& source);
    // The entity camera records of the active cameras; the box of their
    // world positions goes to camBox.
    void _PrepareEntityCameras(_Entity& entity, AABB3i& camBox);
    void Prerender(_Entity& entity, const int32_t firstCamPos[3], const AABB3i& camBox);
    // The entity's dbAABB and/or its source's stream box (their overlap when both).
    AABB3i _GetEntityDataBox(const _Entity& entity, bool useEntityBox, bool useSourceBox) const;
    // The same box, and whether it is valid (its max x at least its min x).
    bool _GetEntityDataBoxValid(const _Entity& entity, bool useEntityBox, bool useSourceBox, AABB3i& box) const;
    // The entity's box in world DC as a corner and three edge vectors (12
    // floats): the entity transform applied to its database box when its
    // descriptor is of kind 2 and that box is valid, else to its render box
    // when valid, else to the cube (0, 0, 0)-(8192, 8192, 8192). False, out
    // untouched, for an id of no entity.
    bool GetWorldBox(int32_t entityId, float out[12]) const;
    void _StepBubbles();
    // The per-node step of the walk: evaluation, release of data too fine
    // for every camera, refinement where a camera wants it, recursion,
    // removal of children that turned out empty.
    void _HandleCleanupAction(_RendKEVVGraphNode* node, const AABB3i& box, const KvOBB& obb, _Entity& entity,
                              const _Source& source, uint64_t bubbleMask);
    // Client renderer, a source with an input stream and an invalidated
    // node only (else 0): applies the server's marks for the node. An EMPTY
    // mark empties it and gives 1; a NOSURF mark makes it hold data without
    // a state (terminal at the entity's finest node SDP) and gives 0.
    int _ApplyClientMarks(const _Entity& entity, const _Source& source, _RendKEVVGraphNode* node);
    // Client renderer only (else 0): 1 when the missing child octant i is
    // known empty from an EMPTY mark (the octant is then marked empty) or
    // the node's own data has not arrived yet (an invalidated node grows no
    // children on a client).
    int _CheckClientEmptyMark(const _Source& source, _RendKEVVGraphNode* node, uint32_t octant);
    // 1 when child octant i must not be created; fills the child's
    // timeline, state and time range from the source's stream, or for a
    // database source on a server the child's empty octants from the
    // encoder.
    int _ProbeChildData(_Entity& entity, const _Source& source, _RendKEVVGraphNode* node, uint32_t octant,
                        const int32_t childPos[3], int32_t childSdp, int32_t time, int32_t& ratl, int32_t& rast,
                        int32_t timeRange[2], uint32_t& emptyMask);
    // The stream time of raw for a state range [first, end) by loop mode:
    // 0 none, 1 clamped to the range, 2 wrapped into it, 3 back and forth.
    static int32_t StreamTimeInRange(int64_t raw, int32_t first, int32_t end, uint8_t loopMode);
    // Microseconds of stream time in the stream's time unit by its timing
    // mode: 0 frames of frameTimeUs, 1 milliseconds, 2 microseconds; a
    // stream timed by change has no clock time (0).
    static int64_t StreamTicks(int64_t elapsedUs, int32_t timingMode, int64_t frameTimeUs);

    // --- root grid (KEVVRendererRoots.cpp) ---
    // The root node SDP for an entity of a stream source (stream info null:
    // the source's own), by the box rule below, verbose.
    int32_t CalculateOptimalVVEntityRootNodeSdp(int32_t sourceId, const _PrecompiledRAtomManag::StreamRootInfo* info);
    // The smallest root SDP whose 8 x 8 x 8 grid holds the box aligned, at
    // least one above the RAST range's top and at most rootHintMax; -1 for
    // an empty box (verbose: a warning line).
    int32_t CalculateOptimalRootNodeSdpFromAABB(const AABB3i& box, const int32_t rastSdpRange[2], bool verbose);
    // The root node SDP of an atlas object's entity: one above a BT of the
    // level 4 finer than its whole root BT element's LOD byte, so that the
    // element's data node is never split across roots. lodVoxelSdps are
    // the voxel SDPs of the collection's levels; -1 (the hint that selects
    // rootHintMax) when that level is not among them.
    static int32_t CalculateOptimalAtlasEntityRootNodeSdp(int32_t elmEntrySdp, int32_t rootBtElmLod,
                                                          const std::vector<int32_t>& lodVoxelSdps,
                                                          const AABB3i& tightGeometryAABBDc, bool verbose);
    // Rebuilds the root grid around point with the hint's root SDP (-1:
    // rootHintMax); an exhausted node pool leaves no root slots.
    void _PrepareRoot(int32_t entityId, const int32_t point[3], int32_t rootNodeSdpHint);
    // Re-centres the grid on point (cells -4..+3 around its nearest grid
    // line); only the slots that wrap around are rebuilt.
    void UpdateEntityRootPosByPoint(int32_t entityId, const int32_t point[3], bool fastPathAllowed);
    _RendKEVVGraphNode* _CreateRootNode(_Entity& entity, RootSlot& slot);
    static uint32_t RootSlotIndex(int32_t cx, int32_t cy, int32_t cz)
    {
        return ((uint32_t(cz) & 7) * 8 + (uint32_t(cy) & 7)) * 8 + (uint32_t(cx) & 7);
    }

    // --- sources ---
    _Source* GetSource(int32_t id) const;
    int32_t FindByPathName(const char* path) const;
    int32_t FindSharedSource() const;
    // Releases the source (and the streams it owns) at once; entities bound
    // to it are unbound (sourceId -1), so a reused slot never binds them to
    // other geometry.
    void RemoveSource(int32_t id);

    // --- entities ---
    // A new entity bound by SetEntity; -1 when no slot or record is left or
    // the id would exceed kMaxEntityId. An invalid source id is reported by
    // SetEntity and the entity stays created, unbound.
    int32_t CreateEntity(int32_t sourceId, int32_t rootNodeSdpHint);
    // The slot's record without checks: live ids only.
    _Entity* GetEntity(int32_t id) const { return m_entities.table.Get(id); }
    _Entity* GetLiveEntity(int32_t id) const;
    int32_t FindByTransformId(int32_t transformId) const;
    // Resets the entity and binds it to the source.
    void SetEntity(int32_t entityId, int32_t sourceId, int32_t rootNodeSdpHint);
    // A client also drops the node marks its source holds for the entity:
    // a later entity that takes the id must not inherit them.
    void RemoveEntity(int32_t id);

    // Empties the renderer: every entity and source removed and released at
    // once, ids start again from 0. The renderer stays usable.
    void RemoveAll();
    // Entities holding a slot, those waiting for their delayed release among
    // them.
    int64_t GetEntityCount() const { return m_entities.table.GetUsedCount(); }
    // The footprint in bytes: the entity and source tables, the render
    // passes' buckets and the storage of the freed-node list, the load
    // requests and the stream queue.
    uint64_t GetMemoryUsage() const;

    // --- render-node graph ---
    // A fresh node (status NEW, id from the node manager's counter), or
    // null when the pool or the node limit is exhausted (counted as
    // nodeAllocFailCnt).
    _RendKEVVGraphNode* _AllocNode();
    // Creates and links child octant i of parent with the given position,
    // timeline and state (index and time range), the octants of
    // childEmptyMask to be marked empty, and parent's camera mask AND
    // camMask; 0, or -1 when no node could be had (nothing changed).
    int _CreateChildNode(_Entity& entity, const _Source& source, _RendKEVVGraphNode* parent, uint32_t octant,
                         const int32_t pos[3], int32_t ratlIdx, int32_t rastIdx, int32_t timeBegin, int32_t timeEnd,
                         uint32_t childEmptyMask, uint64_t camMask, _RendKEVVGraphNode** out);
    // Sets or clears the mask's octants in oct_empty, on a server with
    // notify also in every client's EMPTY marks; returns the mask.
    uint32_t _SetChildEmptyMarks(_RendKEVVGraphNode* node, uint32_t octantMask, bool set, bool notify);
    // Keeps bit c of belongsToCamMask and the node's record for c in step
    // with the decision (0 keep, 1 too large, 2 too small); a record that
    // cannot be made leaves the bit clear.
    void _UpdateNodeCameraRecord(_RendKEVVGraphNode* node, uint32_t camera, uint32_t decision, uint32_t listId,
                                 uint32_t rawPriority);
    // A record in usage list 0 for exactly the active cameras.
    void _UpdateSupernodeCameraRecords(_RendKEVVGraphNode* node);
    // Takes the node out of the graph: its subtree first (deepest first)
    // when detach is set, its camera records, then, detached, its link in
    // the parent or root slot; the node goes back to the pool at once or,
    // with freeAtOnce clear, to the deferred-free list.
    void _CleanupNode(_RendKEVVGraphNode* node, bool detach, bool freeAtOnce, RootSlot* rootSlot);
    // Returns the nodes of the deferred-free list to the pool.
    void _ReleaseFreedNodes();

    // The mark key of a node (time pair (0, 1)) and of its child octant.
    static _RAtomTimePos NodeMarkKey(const _RendKEVVGraphNode& node);
    static _RAtomTimePos ChildMarkKey(const _RendKEVVGraphNode& node, uint32_t octant);

    // The totals of one live entity's node trees, from a fresh record; -1
    // for an entity that is not live.
    int CollectNodeStats(int32_t entityId, NodeStats& totals) const;

    // --- node render data (KEVVNodeData.cpp) ---
    // Loads the node's state at the time into video memory and settles its
    // status: 0 when settled (loaded, empty, no surface), -1 when not (no
    // state yet, deferred, failed: the node is INVALIDATED again). A state
    // whose TSegms exceed the material's cells, or that has more TSegms
    // than one upload can place, is refused (a line once per process).
    int _LoadNodeKEVVRenderData(_RendKEVVGraphNode* node, _Entity& entity, _Source& source, int32_t& evictionFloor,
                                int32_t time, bool deferred, VRAMMultiDataConsumer& consumer);
    // The node's cached timeline, looked up again when it does not match.
    int32_t _FindNodeTimeline(const _Source& source, _RendKEVVGraphNode* node);
    // The node's state at the time, cached in rastIdx and its range; -1 none.
    int32_t _FindNodeState(const _Source& source, _RendKEVVGraphNode* node, int32_t time);
    // The status with its side effects; mark codes on a server: 9 forget on
    // the clients that got it, 11/12 set/clear EMPTY, 13/14 set/clear NOSURF.
    void _SetNodeStatus(_RendKEVVGraphNode* node, uint32_t status, int32_t markCode, bool releaseEi,
                        bool cleanupChildren, bool freeChildrenAtOnce);
    // Drops the node's state data from the stream's memory (when the source
    // allows it) and forgets the cached state.
    void _ReleaseStreamResource(_RendKEVVGraphNode* node, bool force);
    void _ReleaseOutStreamResource(_RendKEVVGraphNode* node);
    int32_t _AddRAtomExtInfo(_RendKEVVGraphNode* node, const _Entity& entity, const _Source& source);
    void _ReleaseRAtomExtInfo(int32_t slot);

    // --- load phase (KEVVLoad.cpp) ---
    struct LoadRequest
    {
        _RendKEVVGraphNode* node;
        _Entity* entity;
        _Source* source;
        int32_t time;
        bool deferred;
    };
    struct StreamItem
    {
        _RendKEVVGraphNode* node;
        uint32_t word; // the camera record's: slot in bits 0-5, usage list in 6-13
    };
    // Zeroed at the start of every load phase; category 0 is database
    // preparation, 1 stream loading.
    struct LoadCounters
    {
        int32_t dbRequested;
        float dbRequestedCost;
        int32_t streamRequested;
        uint64_t dbWeight, streamWeight;
        int32_t dbWithin;
        float dbWithinCost;
        int32_t streamWithin;
        uint64_t loopUs;
        // The database nodes compiled this frame (forced ones too), their
        // cost and the microseconds their compiles took.
        int32_t dbCompiled;
        float dbCompiledCost;
        uint64_t dbCompileUs;
    };
    // Once per frame after StartFrame: delayed entity releases, the node
    // requests that the last scan left in usage lists 1 to 254 (within the
    // load budget; lists 1, and 2 when enforced, are exempt) loaded through
    // the consumer, the work fed back into the budget, and on a server the
    // nodes with data streamed to the clients within their limits. The
    // phase runs under the named timer "NEW/KEVVRenderer - Load Phase" and
    // the time guards "Update" (0.07 s, reported at most every 5 s) and,
    // around the loading loop, "LoadRenderData" (0.06 s, every 3 s).
    void LoadPhase(VRAMMultiDataConsumer& consumer);
    void _LoadPhaseSteps(VRAMMultiDataConsumer& consumer);
    void _RequestNodeLoad(const NodeCameraRecord& record, uint32_t listId);
    void StreamNodes();
    // Queues the node's data for the client unless its per-frame limits are
    // reached (lists 1, and 2 when enforced, pass); the node counts as sent
    // only once its action is queued.
    void _StreamNodeToClient(int32_t slot, _RendKEVVGraphNode* node, uint32_t listId, const _RAtomTimePos& key,
                             uint64_t size, uint64_t* bytes, int32_t* counts);
    // The node's key and streamed size for the client; false (and the
    // NOSURF mark for every client) when it has nothing to draw.
    bool _PrepareToStreamVVNode(int32_t slot, _RendKEVVGraphNode* node, _RAtomTimePos& key, uint64_t& size);
    bool PrepareToStreamDBNode(int32_t slot, _RendKEVVGraphNode* node, _RAtomTimePos& key, uint64_t& size);
    // A server's database node within the preparation budget: its state
    // compiled into the source's out-stream, its ei holding the gelm count,
    // its status a data status (none compiled: no ei, so it streams as
    // NOSURF). Nothing without an encoder and an out-stream.
    void _CompileDBNode(_RendKEVVGraphNode* node, const _Entity& entity, const _Source& source);
    // The TSegm sample format of the states the encoder writes: that of the
    // renderer's first TSegm material, else by the PBR mode.
    uint8_t _OutStreamSampleFormat() const;
    const LoadCounters& GetLoadCounters() const { return m_loadCounters; }
    const std::vector<LoadRequest>& GetLoadRequests() const { return m_loadRequests; }
    uint8_t printFrameNodePrepStats = 0;

    // --- collect phase (KEVVCollect.cpp) ---
    // Per camera: collects the nodes to draw of every visible entity into
    // the render passes (or, with passes off, the legacy chains), walking
    // each graph front to back where the camera (or a shadow map's texel
    // size) wants finer nodes; fits the drawn geometry's distance range.
    void RenderStart();
    // For a scene object that is not drawn: collects and consumes pass 0
    // without a target, so that the lists and statistics stay consistent;
    // under the time guard "Render" (0.1 s).
    void RenderStartWithoutTarget();
    void RenderEnd() { ++m_stats.renderEndCnt; }
    void RenderCollectRAs(int32_t slot);
    void RenderCollectEntityRAs(int32_t pass, int32_t slot, int32_t entityIdx);
    int _RenderGraph(int32_t pass, int32_t slot, _RendKEVVGraphNode* node, const KvOBB& box, _Entity& entity,
                     const _Source& source);
    void _RenderNode(int32_t pass, int32_t slot, _RendKEVVGraphNode* node, _Entity& entity);
    // The debug pick: the voxel scene writes the request; the colour pass's
    // drawn node nearest to the point within the sphere is recorded.
    struct PickRequest
    {
        float point[3] = {};
        float centre[3] = {};
        float radius = -1.0f; // negative: no pick
        float minNodeEdge = 0.0f; // metres
    };
    struct _NodePickRec
    {
        int32_t point[3];
        float centre[3];
        float radius;
        int32_t entityIdx;
        float nearest[3];
        float distance;
        int32_t sdp;
        uint8_t hasTransform;
        float matrix[16];
        AABB3i box;
        DebugBoxShape shape;
        const _RendKEVVGraphNode* node;

        void Reset();
        void Consider(int32_t entityIndex, const _Entity& entity, const _RendKEVVGraphNode* candidate, int32_t level,
                      const AABB3i& nodeBox);
    };
    PickRequest pickRequest;
    const _NodePickRec& GetPick() const { return m_pick; }
    // Made on first use: a server, which draws nothing, never holds the
    // passes' 800 KB of empty buckets.
    RenderPassArr& RenderPasses()
    {
        if (!m_renderPasses)
            m_renderPasses = std::make_unique<RenderPassArr>();
        return *m_renderPasses;
    }
    // Forgets everything collected (it points at entities and eis).
    void _DropCollected();
    uint8_t ignoreServerFrustumMarks = 0;
    uint8_t showNodePrioListSizes = 0;
    // The shadow passes' frustums drawn as debug lines while they are set up.
    uint8_t showShadowMapsFrustums = 0;
    int32_t showShadowSubpassRAIndex = -1;
    // CDParams flag bits that the program's own collision queries (the
    // voxel object's self-tests) draw and report with.
    uint32_t collisionDebugFlags = 0;
    // The distance range (DC) of the colour pass's geometry drawn this
    // frame, which the shell fits the camera's planes to: written by the
    // collection alone.
    const float& nearestDist = m_nearestDist;
    const float& farthestDist = m_farthestDist;

    // --- draw phase (KEVVDraw.cpp): the target may be null ---
    void DrawCollectedRAs(int32_t pass, KEVVDrawTarget* target);
    void DrawCollectedRAsInPassObject(int32_t pass, KEVVDrawTarget* target);
    int32_t _CollectRASiblings(int32_t pass, _RendKEVVGraphNode* node, _RendKEVVGraphNode** out) const;
    void DrawCollectedRA(int32_t pass, int32_t bucket, const RenderPass::BucketItem& item, KEVVDrawTarget* target);
    // One RA's constants and draws: of a bucket item of render pass `pass`
    // (the pass's purpose gates the LOD colour countdown, its bucket the
    // debug palette), or of a legacy-path post-render record.
    void _DrawNodeInPass(int32_t pass, int32_t bucket, const RenderPass::BucketItem& item, KEVVDrawTarget* target);
    void _DrawNode(const _KvRendVPostrenderRec& rec, KEVVDrawTarget* target);
    // Their shared body; `pass` is null for a post-render record.
    void _DrawRA(const RenderPass* pass, int32_t bucket, _RAtomExtendedInfo& ei, const _Entity& entity,
                 KEVVDrawTarget* target);
    void _DrawRAGeometry(const _RAtomExtendedInfo& ei, KEVVDrawTarget* target);
    void _DrawMaterialPostrenderRecs(int32_t material, KEVVDrawTarget* target);
    const KEVVDrawStats& DrawStats() const { return m_drawStats; }
    void ResetDrawStats() { m_drawStats = {}; }
    uint8_t depthBucketAffinityColor = 0;
    uint8_t framePassCountSet = 1;
    int32_t framePassCount = 0;
    int32_t currentPassIdx = 0;
    int32_t lodDebugMode = 0;
    float lodDebugColAmount = 0.0f;
    // The LOD debug colour of each level's bits 0-3; the voxel scene sets
    // its palette with the framework textures.
    float lodDebugColors[16][3] = {};

    // --- VRAM resources (KEVVVramAlloc.cpp) ---
    struct SiblingCandidate
    {
        int32_t material, buffer, count;
    };
    static constexpr int32_t kMaxSiblingCandidates = 16;
    // Room for b TSegms and a gchunks, evicting nodes of usage lists below
    // the priority (never entity roots), from the shared floor down; a
    // whole list without success lowers the floor. Empty room on failure.
    VRAMRoom _AllocVRAMResource(_RendKEVVGraphNode* node, int32_t priority, int32_t& evictionFloor, int32_t a,
                                int32_t b);
    VRAMRoom _FindVRAMRoom(int32_t material, int32_t b, int32_t a);
    int32_t _CollectSiblingVRAMCandidates(const _RendKEVVGraphNode* node, SiblingCandidate* out, int32_t& count,
                                          bool sort) const;
    void _LoadTSegmMaterial(int32_t material, int32_t levelDelta);
    int _LoadTSegms(_RendKEVVGraphNode* node, _PrecompiledRAtomManag& stream, _PrecompiledRAtomManag::_RAtomStateRec& state, int32_t ei,
                    int32_t levelDelta, const VRAMRoom& room, int32_t time, VRAMMultiDataConsumer& consumer);
    int _UploadKEVVRAtomGChunks(_RendKEVVGraphNode* node, _PrecompiledRAtomManag& stream, _PrecompiledRAtomManag::_RAtomStateRec& state,
                                int32_t ei, const VRAMRoom& room, int32_t gelmCount, VRAMMultiDataConsumer& consumer);
    // The state's gelms in the occlusion order of the streaming's gelm sort mode (none for mode 0).
    void SortGElmsByOcclusion(_PrecompiledRAtomManag& stream, _PrecompiledRAtomManag::_RAtomStateRec& state) const;
    // The defect count, or -1 (nothing pushed).
    int32_t _UploadKEVVRAtomGChunksToGL(int32_t buffer, QuadChunkLink* firstChunk, _PrecompiledRAtomManag& stream,
                                        const _PrecompiledRAtomManag::_RAtomStateRec& state, int32_t group, const uint64_t* positions,
                                        int32_t positionCount, int32_t gelmCount, VRAMMultiDataConsumer& consumer);
    // The render context's video memory; null before Init.
    KEVVVram* Vram() const;

    // --- debug drawing (KEVVDebugDraw.cpp): colours RGB, drawn with alpha 1;
    // nothing is drawn without a sink ---
    // Deletes the previous sink.
    void SetDebugDrawSink(std::unique_ptr<KEVVDebugDrawSink> sink);
    // The encoder of database nodes on a server (replaces the previous one;
    // null removes it).
    void SetDBNodeEncoder(std::unique_ptr<KEVVDBNodeEncoder> encoder) { m_dbNodeEncoder = std::move(encoder); }
    KEVVDBNodeEncoder* GetDBNodeEncoder() const { return m_dbNodeEncoder.get(); }
    KEVVDebugDrawSink* GetDebugDrawSink() const { return m_debugDrawSink.get(); }
    void DebugDrawBox(const AABB3i& box, float width, const float colour[3], int32_t lifetime);
    void DebugDrawShape(const DebugBoxShape& shape, float width, const float colour[3], int32_t lifetime);
    void DebugDrawCentredBox(const DebugCentredBox& box, float width, const float colour[3], int32_t lifetime);
    void DebugDrawOrientedBox(const KvOBB& box, float width, const float colour[3], int32_t lifetime);
    void DebugDrawCapsule(const KvCapsule& capsule, float width, const float colour[3], int32_t lifetime);
    // One line from the ray's origin to its end (origin + direction x length).
    void DebugDrawRay(const CDRay& ray, float width, const float colour[3], int32_t lifetime);
    void DebugDrawLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                       float width, int32_t lifetime);
    void DebugDrawText(const float position[3], const char* text, const float colour[3], int32_t reserved,
                       int32_t lifetime, const float background[4]);
    // One label "n: count" per usage list, 254 first, laid out in columns
    // in front of the view camera.
    void DebugShowUsageListSizes(int32_t columns, float distance, float spacing);

    KEVVClock& Clock() { return m_clock; }
    _NodeMan& NodeMan() { return m_nodeMan; }
    const _Stats& Stats() const { return m_stats; }
    _Stats& Stats() { return m_stats; }


    // Caps the nodes this renderer holds at once, so that tests reach an
    // exhausted pool; -1 for no cap.
    void SetNodeLimitForTest(int64_t limit) { m_nodeLimit = limit; }
    int64_t GetNodesInUse() const { return m_nodesInUse; }

    _EntityMan& Entities() { return m_entities; }
    const _EntityMan& Entities() const { return m_entities; }
    _SourceMan& SourceMan() { return m_sourceMan; }
    KvSlotTable<_Source, KvSlotElms::CallerStored>& Sources() { return m_sourceMan.table; }

    // Lowers the highest entity id handed out, so that tests reach the
    // limit without creating 65,535 entities.
    void SetMaxEntityIdForTest(int32_t id) { m_maxEntityId = id; }

private:
    float m_nearestDist = 1.0e38f;
    float m_farthestDist = 0.0f;
    // Collection is skipped while the first is set and the second is not.
    uint8_t collectSuspended = 0;
    uint8_t collectForced = 0;
    // Scales the lowest near distance a node may report (a quarter of its
    // edge at 16).
    float nearFloorFactor = 16.0f;
    // Capsules that darken the static entities' RAs; the draw shades only
    // while the list holds one.
    std::vector<LightOccluder> lightOccluders;

    void _ReleaseEntityRoots(_Entity& entity);
    // RemoveAll leaves the marks to the sources it removes after the entities.
    void _RemoveEntity(int32_t id, bool dropMarks);
    int CheckTopLevelCoversBox(_Source& source, int32_t sourceId);
    void ResetFrameState();
    void ResetClientRecords();
    void FreeNode(_RendKEVVGraphNode* node);
    void SetClientMark(const _RAtomTimePos& key, bool set, const uint64_t* mask, bool empty);
    int64_t CopyMarks(int32_t older, uint64_t newSlots);
    void StripCameras(_RendKEVVGraphNode* node, uint64_t keep);
    // The node's new status; invalidating it tells the clients that got its
    // data to forget it; its children are taken out when asked.
    void SetNodeStatus(_RendKEVVGraphNode* node, uint32_t status, bool forgetOnClients, bool cleanupChildren,
                       bool freeChildrenAtOnce);
    void CheckCameraRecords(const _RendKEVVGraphNode* node);
    uint64_t RealClientMask() const;
    void QueuePendingMotion(bool punchThrough, bool dynamics);
    void FreePostrenderRecs();
    template <class Form>
    friend class KEVVQueryWalk;
    template <class Form>
    int RunQuery(Form& form, CDResult& result, const CDParams& params, const int32_t* entities, int32_t count,
                 bool listed);
    void CDWithVVValidateEntitiesToSkipArray(const int32_t* skip, int32_t count);
    void CDWithVVValidateEntityVisibility(uint32_t entityId, int32_t mask);
    struct InvalidatePrintState
    {
        int64_t lastFrame = -1;
        int32_t callsInFrame = 0;
        bool skipNoticePending = true;
    };
    bool InvalidationPrints(InvalidatePrintState& state);
    template <class EntityWalk>
    void InvalidateEntities(InvalidatePrintState& state, const SourceMask& sources, const EntityWalk& walk);
    template <class Touches>
    void _InvalidateNode(const Touches& touches, const AABB3i& bounds, int32_t dilation, _RendKEVVGraphNode* node,
                         const AABB3i& cube, int32_t flags);

    _KEVVRendContext* m_context = nullptr;
    std::unique_ptr<RAtomChangeDetector> m_changeDetector;
    _EntityMan m_entities;
    _SourceMan m_sourceMan;
    int32_t m_maxEntityId = kMaxEntityId;
    CommonParams m_params;
    _CameraMan m_cameras;
    _Streaming m_streaming;
    LodPriorityBubbleSystem m_bubbles;
    CameraScanRecord m_scanRecords[4][_CameraMan::kSlots] = {};
    uint64_t m_frameIndex = 0;
    FrameInfo m_frameInfo;
    FrameTiming m_frameTimings[16] = {};
    bool m_frameInfoChecked = false;
    int64_t m_lastSoundFrameReportMs = INT64_MIN;
    int64_t m_mismatchWindowStartMs = INT64_MIN;
    int32_t m_mismatchReports = 0;
    // The phases' time guards: "Update", "LoadRenderData", "_Scan", "Render".
    ke::ScopeTimeGuard::RateLimit m_updateGuardRate, m_loadDataGuardRate, m_scanGuardRate, m_renderGuardRate;
    bool m_stereoNoteShown = false;
    bool m_nodeSizeNoteShown = false;
    bool m_tooFineNoteShown = false;
    int64_t m_lastSourceErrorMs = INT64_MIN;
    int64_t m_lastStreamBoxWarningMs = INT64_MIN;
    int64_t m_lastDbBoxWarningMs = INT64_MIN;
    int32_t m_hotVolumeCountdown = 0;
    int64_t m_lastBubbleNoteMs = INT64_MIN;
    int64_t m_lastBubbleDropMs = INT64_MIN;
    int64_t m_lastCameraSetErrorMs = INT64_MIN;
    int64_t m_lastVelocityWarningMs = INT64_MIN;
    int64_t m_lastAngularWarningMs = INT64_MIN;
    LightOccluderParams m_occluderParams;
    int64_t m_lastInconsistencyMs = INT64_MIN;
    _NodeMan m_nodeMan;
    _Stats m_stats{};
    std::vector<_RendKEVVGraphNode*> m_freedNodes;
    int64_t m_nodesInUse = 0;
    int64_t m_nodeLimit = -1;
    KEVVClock m_clock;
    ViewAheadSettings m_viewAhead;
    HotPoint m_hotPoint;
    // Once-per-process notes and rate limits: the process has one renderer.
    bool m_cleanupNoteShown = false;
    int64_t m_discrepancyCount = 0;
    int64_t m_lastDiscrepancyMs = INT64_MIN;
    std::unique_ptr<KEVVDebugDrawSink> m_debugDrawSink = std::make_unique<KEVVDebugDrawSink>();
    std::unique_ptr<KEVVDBNodeEncoder> m_dbNodeEncoder;
    LoadCounters m_loadCounters{};
    std::vector<LoadRequest> m_loadRequests;
    std::vector<StreamItem> m_streamQueue;
    std::vector<NodeCameraRecord*> m_entryScratch;
    double m_compileCostRatio = 1.05;
    int64_t m_lastStreamSummaryMs = INT64_MIN;
    uint64_t m_lastSummaryCounts[2] = {};
    int64_t m_lastDbSizeWarningMs = INT64_MIN;
    std::unique_ptr<RenderPassArr> m_renderPasses;
    PickRequest m_pickFrame;
    _NodePickRec m_pick{};
    // The legacy path's chains: [material x buffer slot][2].
    std::vector<_KvRendVPostrenderRec*> m_postrender;
    KEVVDrawStats m_drawStats{};
    bool m_supernodeNoteShown = false;
    bool m_passPathNoteShown = false;
    bool m_legacyPathNoteShown = false;
    int64_t m_nosurfMissCountdown = 0;
    int64_t m_lastNoGeometryWarningMs = INT64_MIN;
    int64_t m_lastNaNWarningMs = INT64_MIN;
    int64_t m_lastCameraWarningMs = INT64_MIN;
    int64_t m_lastClientCamerasWarningMs = INT64_MIN;
    // The once-per-process lines and occurrence counts of node loading.
    struct LoadNotes
    {
        bool tooSmall, tooMany, nosurfMarked, nosurfSent, releaseIn, releaseOut;
        bool allocFailed, materialFull, format, defects;
        int64_t outOfTSegms, activeReuse, grantFailed;
    } m_loadNotes{};
    DebugSettings m_debug;
    GameObjectMover* m_mover = nullptr;
    // Occurrences of each mark report: [empty, nosurf][unmapped, no entity, no source, exists, level]
    // and of the forget's level report.
    int64_t m_markReports[2][5] = {};
    int64_t m_forgetLevelReports = 0;
    void ChangeClientNodeMark(const _RAtomTimePos& key, bool set, bool empty);
    GrowingInterval m_unmappedTransformNote{100, 10, true};
    GrowingInterval m_unmappedTransformError{10, 10, true};
    GrowingInterval m_unmappedDynamicsNote{10, 10, true};
    GrowingInterval m_unmappedDynamicsPTNote{100, 10, true};
    GrowingInterval m_missingObjectError{200, 5, false};
    int64_t m_lastTintNoteMs = INT64_MIN;
    int64_t m_lastNonFiniteMs = INT64_MIN;
    int64_t m_lastNonFiniteMotionMs = INT64_MIN;
    _CDScratch m_cdScratch;
    KEVVQueryReports m_cdReports;
    int64_t m_lastSkipListPrintMs = INT64_MIN;
    InvalidatePrintState m_invalidateBoxPrint;
    InvalidatePrintState m_invalidateCapsulePrint;
};

} // namespace KERendVolume
