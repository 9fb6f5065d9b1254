#pragma once

// _KvProjCore: the demo project's core, one per process (kvProjCore), built
// during static initialisation. It holds the project folders, the voxel
// collections (up to 16 plotter heads, four made at construction: ids 0..3,
// collection id k of kind k), the project flags, the table of the eight
// editing tools with their settings words, the render-context load settings,
// the legacy physics clock settings and the collidee generation hint. Other
// code reads and writes its fields directly.
//
// The folder paths join the root ("." when empty), the data folder name and
// the requested folder name with "/", leaving out empty names.
//
// ProjectTeardown resets the process's ray tracer (its remote jobs
// cancelled, its run state freed), releases the shared-memory worker
// blocks (a 1000 ms wait budget, 1500 ms settle time), cleans up the named
// mutexes and resets the project; ProjectReset releases the tool names,
// closes an open HTML batch report on kvHtmlOut ("</a></body></html>\n")
// and cleans up every plotter head. Both may run more than once.
//
// kvProjHooks holds the object world and the emptying of the volume renderer
// that the voxel scene starts; DestroyWorldObjects destroys every object of that world, and
// ProjectDeinit (the application's shutdown, once) empties the renderer,
// cleans up the plotter heads, destroys the objects, tears the project down
// and gives every registered timer back to its pool. Absent hooks are
// skipped.
//
// Main dispatcher thread only.

#include "game_core/ProjIPCSharedMem.h"
#include "kvPhys/VolumeLayerRange.h"
#include "proj_demo_interact/PrimGeometry.h"

#include "kv_t/CapsuleQuad.h"
#include "kv_t/MutexRegistry.h"
#include "kv_t/StrHandle.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class _KvVPlotterHead;
class QvObjWorld;

enum : int16_t
{
    TOOL_NONE = 0,
    TOOL_BRUSH = 1,
    TOOL_BLOB = 2,
    TOOL_REMOVAL = 3,
    TOOL_EROSION = 4,
    TOOL_COLOR_PICKER = 5,
    TOOL_EXPLOSION = 6,
    TOOL_PSYS_INT = 7,
};
constexpr int32_t kProjToolCount = 8;

enum : int32_t
{
    V_COLLECTION_COMMON = 0,
    V_COLLECTION_IMPEX = 1,
    V_COLLECTION_ASYNC_IMPEX = 2,
    V_COLLECTION_ATLAS = 3,
};
constexpr int32_t kProjMaxCollections = 16;

// "COMMON", "IMPEX", "ASYNC_IMPEX", "ATLAS"; "unknown" for any other kind.
const char* CollectionKindName(int32_t kind);

struct _KvProjFolders
{
    uint32_t flags = 0; // bit 0: the shade volumes under the compiled folder instead of temp
    std::string root; // empty reads as "."
    std::string dataFolder = "data";
    std::string dataSubFolder;
    std::string compiledFolder = "compiled";
    std::string compiledSubFolder;
    std::string videoFolder = "video/tga";
    std::string rtVideoPath; // the video folder path and "/rt"
    std::string tempFolder = "temp";
    std::string raytracingFolder = "raytracing";
    std::string texturizerFolder = "demo_vtexturizer";
    std::string shadeVolumeFolder = "shade_volumes";
    std::string shadeVolumePath;
    std::string camPathFile = "cam_path.ini";
};

std::string CompiledFolderPath(const _KvProjFolders& folders);
std::string TempFolderPath(const _KvProjFolders& folders);
std::string VideoFolderPath(const _KvProjFolders& folders);

// Behaviour flags of a tool record.
constexpr uint32_t kToolRemovalKindShift = 3;
constexpr uint32_t kToolRemovalKindMask = 0xF << kToolRemovalKindShift;
// The removal kind that removes all matter; every other kind removes only
// its removable materials.
constexpr uint32_t kToolRemovalAllMatter = 7;

struct _KvProjTool
{
    TStrHandle name;
    float color[4] = {};
    int32_t colorIndex = 0;
    float sizeA = 0.0f; // metres, a radius
    float sizeB = 0.0f; // metres
    float sizeRatio = 0.0f;
    float power = 0.0f;
    uint32_t behaviourFlags = 0;
    uint32_t targetFlags = 0; // bit 0 static geometry, bit 1 dynamic geometry
    float weight = 0.0f;
    uint32_t reserved = 0;
    float embedCoef = 0.0f;
    float tail[4] = {0.0f, 0.0f, 0.0f, -1.0f};

    uint32_t RemovalKind() const { return (behaviourFlags & kToolRemovalKindMask) >> kToolRemovalKindShift; }
};

struct _KvProjToolTable
{
    std::array<_KvProjTool, kProjToolCount> tools;
    uint32_t toolFlags = 1;
    int32_t setting1 = 3;
    int32_t brushMaterialIndex = 4;
    float setting3 = 100.0f;
    int32_t debugMarkerLevel = 0;
};

struct _KvProjRenderLoadSettings
{
    int32_t on = 1;
    float value1 = 1.0f;
    float loadDistanceScale = 3.0f;
    int32_t value3 = 0;
    int32_t value4 = 20;
};

struct _KvProjPhysClock
{
    uint32_t flags = 0; // bits 0-1: mode 2 steps by fixedStepUs x timeScale, others by real time
    int32_t fixedStepUs = 40000;
    // kvProjCore's is the simulation speed of LegacyPhysics::
    // Get/SetSimulationSpeed.
    float timeScale = 1.0f;
    int32_t slot0 = -1;
    int32_t simClockTimer = -1; // index in kvTimerRegistry
    int32_t stepTimer = -1;
};

struct _KvProjCollideeHint
{
    int32_t collectionIndex = 0;
    uint32_t flags = 0x3; // bit 0: generate colliders
    int32_t value = 0;
    float factor = 0.2f;
    std::string materialHint;
};

struct _KvProjBatchParam
{
    int32_t reportFlag = 0;
};

// What the interaction events keep of one client between its events: the
// last hit and the current stroke's capsule.
struct InteractStrokeState
{
    KvVec3i lastPosition{0, 0, 0};
    int32_t lastCollectionId = -1;
    int32_t lastLodIndex = -1;
    int32_t lastSdpCode = 0;
    void* lastObject = nullptr;
    BrushCapsule capsule{{0, 0, 0}, {0, 0, 0}, 0.0f, 0.0f};
    int32_t lastStrokeId = INT32_MIN; // no stroke yet
};

constexpr int32_t kDemoClientRecords = 64;
// A client record that holds no client.
constexpr uint64_t kDemoNoClient = ~uint64_t{0};

// The server's interaction state: the GIDs of the 64 client records of the
// voxel scene, one stroke state per record and one (index 0 here) for events
// without a client, the counter that makes every 100th event verbose, and
// the events refused for a client_GID other than their connection's.
struct _KvProjInteraction
{
    std::array<uint64_t, kDemoClientRecords> clientGids;
    std::array<InteractStrokeState, kDemoClientRecords + 1> strokes{};
    int32_t verboseCountdown = 0;
    uint64_t forgedEvents = 0;
    std::vector<uint64_t> forgeryReported; // connection GIDs logged once

    _KvProjInteraction() { clientGids.fill(kDemoNoClient); }
    // Stroke state of a client record index, or of the events without a client (-1).
    InteractStrokeState& Stroke(int32_t clientIndex) { return strokes[size_t(clientIndex + 1)]; }
};

class _KvProjCore
{
public:
    _KvProjCore();
    ~_KvProjCore();
    _KvProjCore(const _KvProjCore&) = delete;
    _KvProjCore& operator=(const _KvProjCore&) = delete;

    // The head of a collection id, null for an id outside 0 .. count - 1.
    _KvVPlotterHead* Collection(int32_t id) const;

    void* reserved = nullptr;
    _KvProjFolders folders;
    KvMutexRegistry mutexes;
    KvProjIPCSharedMem sharedMem;
    KvProjIPCHost ipcHost;
    _KvProjBatchParam batch;
    int32_t collectionCount = 0;
    std::array<std::unique_ptr<_KvVPlotterHead>, kProjMaxCollections> collections;
    uint32_t projectFlags = 0; // bit 1: wheel tracks
    _KvProjToolTable toolTable;
    _KvProjRenderLoadSettings renderLoad;
    _KvProjPhysClock physClock;
    int32_t skyboxObject = -1;
    _KvProjCollideeHint collideeHint;
    // The physics caches that hear of changed voxels (none until bound).
    KvPhysVoxelCaches physCaches;
    // The volume renderer's invalidation of the render nodes an edit touched:
    // the edit's capsule in its collection's DC and the collection's bit. None
    // until the voxel scene binds it.
    void (*invalidateByPrim)(const KvCapsule& capsule, uint64_t collectionMask) = nullptr;
    // Ambient occlusion after edits that add or remove matter.
    bool aoEnabled = false;
    int32_t aoVerbosity = 0;
    _KvProjInteraction interaction;
};

extern _KvProjCore kvProjCore;

void ProjectReset(_KvProjCore& core);
void ProjectTeardown(_KvProjCore& core);

struct _KvProjHooks
{
    // The object world when one exists: looked up at each use, as the world
    // may be torn down and built again while the hook stays.
    QvObjWorld* (*physWorld)() = nullptr;
    // Removes every entity and source of the volume renderer, which lives
    // above this library.
    void (*emptyVolumeRenderer)() = nullptr;
};

extern _KvProjHooks kvProjHooks;

void DestroyWorldObjects(_KvProjHooks& hooks);
void ProjectDeinit();
