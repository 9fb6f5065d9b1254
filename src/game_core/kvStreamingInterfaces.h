#pragma once

// What the streaming engine needs of the voxel volume renderer and of the
// voxel scene object. Those subsystems implement these interfaces; until an
// implementation is installed the engine uses do-nothing ones.

#include "game_core/kvStreamingInteraction.h"
#include "game_core/kvStreamingRenderData.h"
#include "kv_t/Geometry.h"
#include "kv_t/Transform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ke::database
{
class ILayerManager;
} // namespace ke::database

namespace ke::kvstreaming
{
struct _CameraInfo;

// A server's RAtom state framed for an RA data message, or the piece that
// was missing.
enum class RAStateLookup
{
    Framed,
    NoEntity,
    NoSource,
    NoCoder,
    NoTimeline,
    NoState,
    TSegmFailed,
    GeometryFailed,
};
struct RAStateFrame
{
    int32_t source = -1;
    int32_t timeline = -1;
    int32_t state = -1;
    // The name of the state's TSegm sample format.
    const char* tsegmFormat = "";
    // The high four bits of the geometry header's byte 11 (4: sibling
    // indices encoded by RA grouping).
    int32_t blockEncoding = 0;
    // The state's data had been released.
    bool released = false;
};

// What became of RA data a client stores or removes.
enum class RAStore
{
    Stored,
    NoStream,
    NoTimeline,
    NoState,
    AddFailed,
    BadHeaders,
};
struct RAStoreInfo
{
    int32_t timeline = -1;
    int32_t state = -1;
    // An existing state was released and refilled; a new one was added.
    bool replaced = false;
    bool added = false;
    const char* tsegmFormat = "";
};

// A client source's RAtom stream with its live link.
enum class ClientStreamResult
{
    Made,
    NoStream,
    NoLink,
};

class IStreamingRenderer
{
public:
    virtual ~IStreamingRenderer() = default;
    virtual uint32_t FrameNumber() { return 0; }
    // Takes the server's PBR and RA sibling grouping modes where no mode was
    // set before (from the command line).
    virtual void UpdateRenderFlags(uint32_t /*pbr*/, uint32_t /*raGrouping*/, bool /*log*/, bool /*print*/,
                                   const char* /*prefix*/)
    {
    }
    // The PBR and RA sibling grouping modes a server tells its new clients.
    virtual void ServerModes(uint32_t modes[2]) { modes[0] = modes[1] = 0; }
    virtual void SetServerStreaming(bool) {}
    virtual void ClearPendingCounts() {}
    virtual void SetClientFlowControl(int32_t /*clientIndex*/, uint8_t /*state*/, float /*fraction*/,
                                      int64_t /*budget*/)
    {
    }
    virtual void RemoveClients(const int32_t* /*indices*/, int32_t /*count*/) {}
    virtual void SetCameras(const int32_t* /*indices*/, const uint64_t* /*ids*/, int32_t /*count*/) {}
    // Every entity of every source inside ±2^25 DC, invalidation mode 3.
    virtual void InvalidateAllNodes() {}
    // Camera position of a client context in DC.
    virtual void CameraPosition(int32_t /*clientIndex*/, float out[3]) { out[0] = out[1] = out[2] = 0.0f; }
    // A client's raw 560-byte bubble, on a server; 0, or -1 when refused.
    virtual int ReceivePlayerBubbleOnServer(int32_t /*clientIndex*/, const void* /*payload*/, size_t /*size*/)
    {
        return -1;
    }
    // On a client: when its own bubble changed since the last take, copies
    // it into the record, marks the record changed and forgets the change.
    virtual void TakeChangedPlayerBubble(PlayerBubbleRecord& /*record*/) {}
    // An entity's transform or its 48-byte dynamics record received under
    // the server's entity number; 0, or negative when refused.
    virtual int ReceiveEntityTransform(uint32_t /*serverEntityId*/, const KvTransform& /*transform*/,
                                       bool /*punchThrough*/)
    {
        return -1;
    }
    // On a client: appends, in entity order, a record for each entity it
    // moves itself whose transform changed, named by the server's entity
    // number, and clears those changes; an entity without a server number
    // keeps its change and is tried again.
    virtual void StreamClientEntitiesTransf(std::vector<EntityTransfRecord>& /*records*/) {}
    virtual int ReceiveEntityDynamics(uint32_t /*serverEntityId*/, const uint8_t* /*dynamics*/, bool /*punchThrough*/)
    {
        return -1;
    }

    // --- server: what each client must receive ---
    // The slot's pending 88-byte actions in order (the u32 kind at byte 0);
    // null out of range. Removing takes the first n (clamped to the count).
    virtual int32_t GetClientListCount(int32_t /*slot*/) { return 0; }
    virtual const uint8_t* GetClientListItem(int32_t /*slot*/, int32_t /*i*/) { return nullptr; }
    virtual void RemoveClientListItems(int32_t /*slot*/, int32_t /*n*/) {}
    // The state of the record's position and time range (the first state
    // for a negative `from`) in the stream of its entity's source (the
    // primary stream, else the second one), written from byte 28 of `out`:
    // TSegm header, TSegm data (T bytes), geometry header, G (u32) and
    // geometry data; `out` grows to 64 + T + G bytes, its first 28 bytes
    // are the caller's.
    virtual RAStateLookup FrameRAState(const RARec& /*rec*/, StreamBuffer& /*out*/, RAStateFrame& /*frame*/)
    {
        return RAStateLookup::NoEntity;
    }

    // --- client: the server's sources and entities ---
    // The server-to-client translation maps: the client index, or -1; -1
    // unmaps.
    virtual int32_t MapServerEntity(uint32_t /*serverEntity*/) { return -1; }
    virtual void SetServerEntityMap(uint32_t /*serverEntity*/, int32_t /*clientEntity*/) {}
    virtual int32_t MapServerSource(uint32_t /*serverSource*/) { return -1; }
    virtual void SetServerSourceMap(uint32_t /*serverSource*/, int32_t /*clientSource*/) {}
    // A new client source, or negative.
    virtual int32_t CreateClientSource() { return -1; }
    // A new RAtom stream for a client source (its index set once made) with
    // a live link timed by frames of 40,000 µs, whose timing the renderer
    // publishes in its stream settings.
    virtual ClientStreamResult CreateClientStream(int32_t& /*streamIndex*/) { return ClientStreamResult::NoStream; }
    // Binds the stream to the client source as streamed in: no entity, the
    // level values, the box and the fixed value 256.
    virtual void InitStreamedSource(int32_t /*clientSource*/, int32_t /*streamIndex*/, const int8_t /*levels*/[2],
                                    const AABB3i& /*box*/)
    {
    }
    virtual void RemoveClientSource(int32_t /*clientSource*/) {}
    virtual void RemoveClientEntity(int32_t /*clientEntity*/) {}
    // Updates the client entity mapped from a 64-byte entity description
    // (its server indices at 56 and 60), or with a negative hint creates
    // one: its index, or -1 when its server source is not mapped or the
    // description is refused (reported).
    virtual int32_t ReceiveEntity(int32_t /*hint*/, const uint8_t* /*description*/) { return -1; }
    // Stores a received state in the stream of the client entity's source:
    // the state holding max(from, 0) is released and refilled, else one is
    // added for the record's time range with the block form (high four bits
    // of the geometry flags). The payload is the RA data message's, with T
    // and G inside it; headers that do not fit their data store nothing.
    virtual RAStore StoreRAState(int32_t /*clientEntity*/, const RARec& /*rec*/, const uint8_t* /*payload*/,
                                 uint32_t /*tsegmBytes*/, uint32_t /*geomBytes*/, uint8_t /*blockForm*/,
                                 RAStoreInfo& /*info*/)
    {
        return RAStore::NoStream;
    }
    // Frees the data of the record's state (the first one for a negative
    // `from`); the state stays.
    virtual RAStore RemoveRAStateData(int32_t /*clientEntity*/, const RARec& /*rec*/, RAStoreInfo& /*info*/)
    {
        return RAStore::NoStream;
    }
    // Forgets the cached status of a client entity's node (DC corner, SDP,
    // time range); negative when the node does not exist.
    virtual int ForgetNodeCachedStatus(int32_t /*clientEntity*/, const int32_t /*dc*/[3], int32_t /*sdp*/,
                                       int32_t /*timeFrom*/, int32_t /*timeTo*/, const int32_t /*args*/[6])
    {
        return -1;
    }
    // Sets or clears the node's EMPTY or NOSURF mark under the client entity
    // mapped from the record's server entity.
    virtual void ChangeClientEmptyNodeMark(const RARec& /*rec*/, bool /*mark*/) {}
    virtual void ChangeClientNosurfNodeMark(const RARec& /*rec*/, bool /*mark*/) {}
};

// The current view camera and render settings of the voxel scene object.
struct ViewCamera
{
    float rot[3] = {};
    float pos[3] = {};
    float mtx[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float fovDeg[2] = {60.0f, 45.0f};
    float zNearFar[2] = {81.92f, 8192000.0f};
    int32_t viewRes[2] = {640, 400};
    float detail = 400.0f;
    // Up to four characters, the first in the highest byte: 0, "1x1b",
    // "1.5", "2x2", "3x3", "4x4".
    uint32_t superSampleMode = 0;
};

// One of the 64 render-camera slots the renderer picks levels of detail by.
struct RenderCameraSlot
{
    uint8_t inUse = 0;
    float mtx[16] = {};
    float fov[2] = {};
    float zNearFar[2] = {};
    float detail = 0.0f;
    int32_t viewRes[2] = {};
    float superSample[2] = {};
    float pos[3] = {};
    float scale = 0.0f;
};

class IVoxelScene
{
public:
    virtual ~IVoxelScene() = default;
    virtual ViewCamera CurrentViewCamera() { return {}; }
    virtual void WriteRenderCamera(int32_t /*clientIndex*/, const RenderCameraSlot& /*slot*/) {}
    // Whether the scene's object of this renderer entity has that client as
    // its owner; none is until the scene says so.
    virtual bool EntityOwnedByClient(int32_t /*entityId*/, uint64_t /*clientId*/) { return false; }
    // The scene's physics objects with their names and voxel data (null:
    // none) for the voxel statistics.
    virtual int32_t PhysObjCount() { return 0; }
    virtual const char* PhysObjName(int32_t /*index*/) { return nullptr; }
    virtual ke::database::ILayerManager* PhysObjVoxels(int32_t /*index*/) { return nullptr; }
};
} // namespace ke::kvstreaming
