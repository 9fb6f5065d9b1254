#pragma once

// What the streaming engine needs of the voxel volume renderer and of the
// voxel scene object. Those subsystems implement these interfaces; until an
// implementation is installed the engine uses do-nothing ones.

#include "game_core/kvStreamingInteraction.h"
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
