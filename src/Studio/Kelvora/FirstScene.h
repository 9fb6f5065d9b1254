#pragma once

// ke::studio::FirstScene: the voxel scene object, the one object per process
// that owns the voxel world of the running Corvane and drives it each frame.
// It keeps the four voxel collections (a layer manager each, in the legacy
// object world, with the plotter head of the scene's plotter-head array),
// loads voxel data into them (kedb, .kv, KEVV stream files), validates and
// rebuilds the levels of detail of the terrain, publishes per-frame
// statistics of the collections and runs its frame phases.
//
// Mode: client mode (the process runs no server side) or server mode, fixed
// at construction. Parts of the voxel world this build does not hold yet
// (the volume renderer with its renderable voxel object, the streaming from
// a server, image lighting, geometry binding) are skipped: each first call
// logs once that it is absent.
//
// Entry points for the sessions: construct it (`FirstScene(clientMode,
// iblEnabled)`), hand it to the scenes as their voxel world, load the
// Corvane's terrain (`LoadVoxelDBFromDisk(path, 0, nullptr)`, or
// `ke::scene::VoxelData::LoadStatic` through the scene), and call the frame
// phases in the order of their declaration below. Main dispatcher thread
// only; no locks.

#include "Core/Math/MathFwd.h"
#include "Database/Layer.h"
#include "Network/Stream/IKvServer.h"
#include "Scene/Scene.h"
#include "Studio/App/MainRenderTargets.h"
#include "Studio/Kelvora/FirstSceneUtils.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ke
{
class CommandLine;
struct MemoryUsageReport;
} // namespace ke

namespace ke::renderer
{
class RenderObject;
}

namespace ke::scene
{
class DebugLegacyCodeMemLeakDetector;
}

namespace ke::kvstreaming::FlowControl
{
struct Settings;
}

namespace ke::kvstreaming
{
struct LegacyUserRecord;
}

struct _VehicleMan;
class KvPhysWorld;

namespace ke::studio
{
struct SessionHooks;
class LinesObject;
class LightprobeAgent;
class StreamingScene;
class VPuzzleObject;

// The voxel renderer's video memory for a framework texture format: the
// TSegm megabytes asked for (M), the framework textures that hold them
// (8192 x 8192 each, 32 MiB in the 4-bit formats, 256 MiB in the others),
// the texels that M MiB hold (T) and the GChunk stream's bytes (G: 8 bytes
// per 20 texels, per 40 in the 4-bit formats, rounded down to 4 MiB).
struct VRAMBudget
{
    int64_t requestedMB = 0;
    uint64_t bytesPerTexture = 0;
    int32_t textureCount = 0;
    uint64_t texelBudget = 0;
    uint64_t gchunkBytes = 0;
    bool operator==(const VRAMBudget&) const = default;
};
// PBR mode 1 takes the PBR format, else DXT1 with alpha where the adapter
// has it, else RGBA.
int32_t ChooseFrameworkTextureFormat(int32_t pbrMode, bool dxt1Supported);
// M is "client-vram-mb" when above 0 (ignored with a fixed budget), else
// 2560 (32-bit texels) or 1280 (4-bit); a fixed budget is 6144 or 3072 on
// the null adapter, 3072 or 1536 on the others.
VRAMBudget ComputeVRAMBudget(int32_t format, bool fixedBudget, bool nullAdapter, int32_t optionMB);
uint64_t RoundDownToGChunkGranule(uint64_t bytes);

// Levels rebuilt in total, layers that needed rebuilding, levels rebuilt in
// the layer of slot 0.
struct LodValidationResult
{
    int32_t totalRebuilt = 0;
    int32_t layersRebuilt = 0;
    int32_t firstSlotRebuilt = 0;
    bool operator==(const LodValidationResult&) const = default;
};

class FirstScene : public scene::IVoxelWorld
{
public:
    using Spec = _DemoDynAtlasAgent::InputGeometrySpec;
    using SpecList = std::vector<Spec>;

    FirstScene(bool clientMode, bool iblEnabled);
    ~FirstScene() override;
    FirstScene(const FirstScene&) = delete;
    FirstScene& operator=(const FirstScene&) = delete;

    // The live voxel scene of the process, null when there is none.
    static FirstScene* Get();

    // Frame phases, in frame order.
    void PreUpdate();
    void EarlyUpdate();
    void FixedUpdate();
    void Update();
    void LateUpdate();
    void SetViewCount(int views) { m_viewCount = views; }
    void RenderObjs();
    void EndFrame();

    void EarlyControlAndSimulation(int64_t appFrame, int64_t fixedTimeUs, int64_t fixedDeltaUs);
    void UpdateDynamicEntities();
    void CollectMemoryUsage(MemoryUsageReport& report);
    // Makes the process's memory-anomaly detector (allowed growth 1 % per
    // hour, time coefficient from "legacy-memleaktest-time-cf"), replacing
    // the one it held, and logs its settings.
    void InitMemLeakDetector();
    // Runs the detector's frame step, then takes a changed
    // "Dev/Memory/LegacyMemLeakTestTimeCf" as its new time coefficient.
    void UpdateMemLeakDetector();
    scene::DebugLegacyCodeMemLeakDetector* GetMemLeakDetector() const { return m_memLeakDetector.get(); }
    bool IsCommonDBInitialized() const;
    // Scales the terrain of the common collection by 2^exponent, raised so
    // that its finest voxels keep an SDP of at least 2, and binds it to the
    // renderer again (FirstSceneResize.cpp). False, with a warning unless
    // the exponent is 0, when nothing was scaled.
    bool ResizeTerrain(int exponent);
    // After a load: scales the head's geometry so that its largest content
    // dimension comes nearest to "kvfile-geometry-optimal-size" metres, then
    // by 2^"kvfile-geometry-pot-scale", each exponent raised like the
    // terrain's; every step is printed and logged.
    void ResizeLoadedGeometry(_KvVPlotterHead& head);
    // The exponent of -9..9 that brings `size` metres nearest to `wanted`
    // (shrinking only when larger, growing otherwise), the one nearer 0 on
    // a tie.
    static int BestPotExponent(double size, double wanted);

    bool IsClientMode() const { return m_clientMode; }
    bool IsIblEnabled() const { return m_iblEnabled; }
    int GetViewCount() const { return m_viewCount; }
    // The index of the last fixed update within its application frame.
    static int32_t GetFixedStepIndex();

    // --- the interface, in slot order ---
    virtual void ClearCollection(int collection);
    // The intersection display of the renderable voxel object.
    virtual void SetIntersectionTint(const TVector4<float>& colour);
    virtual void SetIntersectionBox(const TVector3<float>& centre, const Quatf& rotation, const TVector3<float>& size);
    virtual void SetIntersectionSphere(const TVector4<float>& sphere);
    virtual int InitCollectionOfType(int type, int voxelSizeExponent, bool initLayers, const std::string& kedbPath);
    virtual int SetupCommonCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath);
    virtual int SetupAtlasCollection(int voxelSizeExponent, const std::string& kedbPath);
    virtual int SetupImpexCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath);
    virtual int SetupAsyncImpexCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath);
    virtual LodValidationResult ValidateAndFixLodsInVoxelDB(LodValidationResult& result, int collection, bool print);
    // The binding form: loads, then binds the collection's geometry.
    virtual bool LoadVoxelDBFromDisk(const std::string& path, int collection, AABB3i* contentBox);
    virtual bool LoadVoxelDBFromDisk(const std::string& path, int collection, SpecList& specs, AABB3i* contentBox,
                                     LodValidationResult* lodResult);
    // 0 or -1; the entity made goes to entityOut when one is given.
    virtual int BindVoxelDBGeometrySource(const Spec& spec, int* entityOut = nullptr);
    // The entity of a legacy physics object whose voxels live in the atlas
    // collection: its box fitted to the content of the object's atlas
    // element, its root size from the element, linked to the object, with
    // the object's light-occluding capsule. 0, or -1 when the object has no
    // atlas element. The root-node size hint is not used.
    virtual int BindVoxelAtlasObjectEntity(int32_t entityId, const Spec& spec, int32_t rootNodeSdpHint);
    // The automatic capsule of a generated APC's hull under the content
    // box (DC); turrets, cannons and wheels get none, other objects keep
    // theirs.
    virtual void UpdateVoxelAtlasObjectAsLightOccluder(int32_t entityId, int32_t atlasObject,
                                                       const AABB3i& contentBox);
    // The renderer-entity operations over the volume renderer's entity
    // table (FirstSceneRendEntities.cpp), each on the entity of an index:
    // -1 for a negative index (and, where no other code is named, for an
    // index without entity).
    // The entity goes (a voxel-file entity of that index instead, when there
    // is one); 0.
    virtual int RemoveRendEntity(int index);
    // Its active (locally visible) flag; -2 without entity, else 0.
    virtual int SetRendEntityActive(int index, bool on);
    virtual int SetRendEntityGlobalVisibility(int index, bool visible);
    // The client's entity index of a server's: -1 for a negative index or
    // one the renderer's translation table does not hold, -2 while this
    // process serves the voxel stream.
    virtual int GetClientRendEntityIndex(int serverIndex) const;
    // The entities whose source is collection 0, or has a KEVV stream.
    virtual std::vector<int> ListCommonRendEntities();
    virtual std::vector<int> ListStreamRendEntities();
    // The integer box (DC) of the entity's source; false without entity or
    // source, or when the box's maximum x is below its minimum x.
    virtual bool GetRendEntitySourceBox(int index, AABB3i& box);
    // The entity's transform as a matrix (rows of four, translation in the
    // last row, DC); false without entity.
    virtual bool GetRendEntityTransform(int index, scene::Mat4& matrix);
    // The matrix, moved so that the centre of the entity's integer box sits
    // at its translation; an unchanged transform is left alone (and not
    // sent again).
    int SetRendEntityTransform(int32_t index, const scene::Mat4& transform) override;
    // 1 when the value is the stored one, else 0 after storing it.
    virtual int SetRendEntityDetailDelta(int index, float value);
    virtual int SetRendEntityPredictionCf(int index, float value);
    virtual int MarkRendEntityTransformChanged(int index);
    // The integer box (DC) of a voxel-file entity or of a renderer entity;
    // empty without either. Setting it marks the entity changed when it
    // differs.
    virtual AABB3i GetRendEntityBox(int index);
    // The box of what the renderer drew of the entity in its last frame,
    // carried by the entity's transform: origin and three edges, DC; false
    // without entity or while nothing of it was drawn (off screen).
    bool GetRendEntityLiveBox(int index, std::array<float, 12>& box);
    virtual void SetRendEntityBox(int index, const AABB3i& box);
    KERendVolume::_KEVVRenderer::_Entity* GetRendEntity(int index);
    // The renderer entity of a server's index (through
    // GetClientRendEntityIndex), as the scene's voxel step writes it: its
    // active flag, its selection outline and whether it keeps the streamed
    // transforms. Null without entity; valid until the next call.
    scene::IRendEntity* GetRendEntityByServerIndex(int32_t serverIndex) override;
    virtual int LoadKEVVFromDisk(const Spec& spec, SpecList& specs);
    virtual int BindKEVVGeometrySource(const Spec& spec, int* entityOut = nullptr);
    // The approximate geometry box of a collection over its coarsest levels
    // whose brick counts stay within maxBtCount (0: every level).
    AABB3i GetCollectionAABBi(const _KvVPlotterHead& head, bool strict, int32_t maxBtCount, bool verbose);
    virtual void BindDefaultVoxelDBGeometry();

    // Collections.
    int InitCollection(KvVPlotterHeadArray& heads, int collection, const char* name, int voxelSizeExponent,
                       bool initLayers, const std::string& kedbPath);
    uint64_t GetCollectionPreferredLoad(int collection);
    void SetCollectionPreferredLoad(int collection, uint64_t value);
    bool GetCollectionMemoryUsageInfo(int collection, database::DatabaseMemoryStats& out);
    bool GetCollectionPerfCounters(int collection, database::DatabasePerformanceStats& out);
    void UpdateProfiling();
    KvVPlotterHeadArray& GetPlotterHeads() { return m_heads; }
    database::LayerManager* GetCollectionLayerManager(int collection) const;

    // The volume renderer of a rendering client (FirstSceneVRAM.cpp): Init
    // binds the process's render context, installs the debug drawing that
    // puts the renderer's lines into the lines object, loads the HU normal set from
    // the application's data folder ("InitHUNormalsLUT"; a set that does not
    // load leaves the loader's own lines), then allocates when asked; the
    // client set-up takes the renderer's command-line parameters, its
    // client streaming role and the load phase's frame budget. Returns 0.
    void InitVolumeRenderer(bool fixedBudget, bool allocateNow);
    int InitGPUClientKEVVRenderer();
    // The renderer's common parameters (LOD distance, field of view, view
    // size, root node size hints, render modes). A server sets them too: the
    // root node size of each database entity it creates comes from them, and
    // a client refuses an entity without one.
    static void SetVolumeCommonParams();
    // The server's renderer compiles database nodes for its clients from the
    // collections' plotter heads (KEPlotterAgent::_RAtomEncoderAgent).
    static void InstallDBNodeEncoder();

    // Video memory (FirstSceneVRAM.cpp). On a rendering client's first
    // frame: makes the renderable voxel object with the framework textures
    // and the GChunk stream of the budget and registers them with the
    // volume renderer, announcing each step ("AllocVRAMResources: allocated
    // {} MBytes of {} for TSegms in {} textures (requested {} MBytes)", "...
    // for GChunks ({} Bytes, requested {} Bytes)", with "dummy (null
    // graphics adapter!)" in place of "VRAM" on the null adapter). Without a
    // renderer, or when allocated already, a warning and nothing else.
    void AllocVRAMResources(bool fixedBudget);
    // The renderer's TSegm materials and GChunk buffers go, and the object
    // with its textures and stream.
    void ReleaseVRAMResources();
    // Null before the first AllocVRAMResources.
    VPuzzleObject* GetVPuzzleObject() const { return m_vpuzzle.get(); }
    // The debug line segments (20000 at first), updated each frame; null in
    // a process without a renderer.
    LinesObject* GetLinesObject() const { return m_lines.get(); }
    // Each update (VPuzzleObjectDebugDraw.cpp): the physics world's
    // accumulated debug boxes, which then go, and the collidee updater's,
    // which stay.
    void DrawPhysicsDebugPrimitives();
    // The three further debug render objects, empty until set (slot 0, 1 or
    // 2; others are ignored). Each present one is updated (second, first,
    // third), rendered after the lines object and counted under "Debug
    // Draw"; the first, when it shows text, takes the renderer's debug
    // labels.
    void SetDebugRenderObject(int slot, std::unique_ptr<renderer::RenderObject> object);
    renderer::RenderObject* GetDebugRenderObject(int slot) const;
    // After a load asked by "print-voxel-stats" (FirstSceneVoxelData.cpp):
    // under "Calculating voxel stats..", the matter statistics of the
    // collection's plotter head, then "Surface voxels (may take a while): "
    // and, in yellow, "Surface voxels: {surface} (total tested: {set})" over
    // LODs 0 to 4 of its first layer slot, both grouped in thousands.
    // Nothing for a collection without level-0 data.
    void PrintVoxelMatterStats(int collection);
    // A rendering client's streaming (FirstSceneStreaming.cpp): the engine's
    // message buffer ("streaming-buffer-megs", 96 MiB), the renderer it
    // feeds, the streaming client on the session's voxel stream
    // (`SessionHooks::clientVoxelStream`; "Client seems to be running
    // already - skipping.." when it is connected), the throttling settings
    // and "client-transf-sync-limit".
    void InitStreamingToThisClient();
    // A server's voxel streaming: the streaming engine serves the voxel
    // stream's clients from the volume renderer, whose server frames the
    // renderable voxel object runs from then on. The stream outlives the
    // scene's frames.
    void StartServerStreaming(network::IKvServer& server);
    // A server's editing by its clients (FirstSceneStreaming.cpp), once the
    // common collection's terrain has loaded: the demo project core's
    // collection 0 bound to it and the streaming engine's executor set to run
    // each interaction event a client sends on it, with the GID of the
    // connection it came on. False, with a warning, when the collection has
    // no "volume" layer. The scene undoes both when the collection is dropped
    // and when it goes.
    bool ServeClientInteractEvents();
    // "throttling-tolerance" t and "throttling-latency-source" ("recvlag" or
    // "sendlag", exactly; another text is an error line and leaves the
    // latency settings) give the latency thresholds 2^t x 50 and 200 ms;
    // "stalling-send-kbits-per-sec" and "min-send-kbits-per-sec" above 0
    // (truncated) set the rates at 125 bytes/s per kbit/s.
    void InitStreamingThrottlingParamsByCommandLine(kvstreaming::FlowControl::Settings& settings) const;
    // The entities in the volume renderer's entity table (the shell's
    // `volumeEntityCount`).
    int32_t GetRendEntityCount() const;
    // The volume renderer's depth range of what it drew since its last
    // render start (the shell's `voxelDepthRange`).
    void GetVoxelDepthRange(float& lower, float& upper) const;
    // The voxel streaming engine has its client stream and it is connected:
    // only then the renderable voxel object runs a client's frame.
    bool IsStreamingClientRunning() const;

    // Loading.
    int LoadVoxelDBOldStyleFilesFromDisk(const std::string& path, int collection, AABB3i* contentBox);
    int LoadVoxelDBSingleFileFromDisk(const std::string& path, int collection, AABB3i* contentBox);

    // Entities of single voxel files shown by one object each (the asset
    // thumbnails): the file's content box in DC (its finest voxels taken as
    // 1/128 m, the voxel size of a resource loaded at its own level) under
    // the next id, from 0 up. -1 when the file does not load; the box is
    // empty when the file holds no voxels. RemoveRendEntity releases one,
    // GetRendEntityBox and HasVoxelFileEntity answer it.
    int AddVoxelFileEntity(const std::string& utf8Path, AABB3i& contentBox);
    bool HasVoxelFileEntity(int index) const { return m_fileEntities.contains(index); }

    bool LoadStaticVoxelData(const std::string& path) override;
    void ClearStaticVoxelData() override { ClearCollection(kCollectionCommon); }
    // The atlas content of voxel data resources (FirstSceneVoxelData.cpp).
    // A save copies the content's layers (volume, colours, normals, the
    // PBR and material masks) of its terminal level into the impex
    // collection, moved so that the resource's origin becomes (0, 0, 0),
    // rebuilds the coarser levels there, compresses the 32-bit colours into
    // the 4-bit ones and exports the impex collection, logging the time of
    // every phase. A terminal level the atlas collection lacks refuses the
    // save before anything changes.
    bool GetAtlasVolumeLevel(int32_t lod, int32_t& btShift, int32_t& voxelEdge) override;
    uint64_t CountAtlasVoxels(int32_t lod, const AABB3i& box, AABB3i& tightBox) override;
    bool SaveVoxelDataResource(scene::VoxelDataResource& resource, const std::string& utf8Path,
                               bool quick) override;
    // Content for the atlas collection, for the tools and tests that bind
    // resources to it: a sphere (centre and radius in DC) of voxels coloured
    // by their position at the finest level, its coarser levels rebuilt; the
    // atlas collection is set up first when it does not exist. Its DC box
    // (maximum exclusive), empty when nothing was plotted.
    AABB3i PlotAtlasSphere(const std::array<int32_t, 3>& centre, int32_t radius);

    // --- the legacy physics of a server (FirstScenePhysics.cpp) ---
    // Once per frame before the vehicles: the step statistics reset, and a
    // positive fixed delta split into sub-steps of at most the simulation's
    // longest domain step, with the clock switched to fixed steps.
    void PrepareLegacyPhysicsFrame(int64_t appFrame, int64_t fixedTimeUs, int64_t fixedDeltaUs);
    // One physics step per fixed update: the simulation clock advanced by
    // stepUs (or by its own mode when stepUs < 1), the world run to it, the
    // carve filter when edits are pending, and "Phys step takes ...ms;
    // Terrain BT cache writes/misses/collis/hits/hit%: ..." every 15 s of
    // application time.
    void DoLegacyPhysicsStep(int64_t appFrame, int32_t fixedIndexInFrame, int64_t stepUs);
    // The terrain's collidee generation hint #0 at the first call of the
    // scene; every later call re-initialises the terrain collidees instead.
    void InitLegacyPhysicsSurfaceCollidees(int32_t collideeMinSdp);
    // The motion of simulated objects copied into their renderer entities
    // (an unsimulated part takes it through rigid joints, each object once).
    void UpdateDynamicsInRendEntities();
    void UpdateDynamicsInRendEntity(int32_t legacyObject, int32_t entityIndex);
    void MarkRendEntitiesForClientResend(bool transform, bool dynamics);

    // --- vehicles and user control on a server (FirstSceneLegacyControl.cpp) ---
    // Users: -1 the server's own (GID -2), 0..63 the streaming's client
    // records. A key is newly pressed when held now and not in the frame
    // before; LatchUserInputs ends the frame's control phase.
    void InjectServerUserInput();
    // On a client: its own keys and aim ray, as InjectServerUserInput just
    // made them, in the CLIENT_COMMANDS record that goes to its server.
    void BuildClientCommands();
    void DoLegacyVehicleControlOnServer();
    void LatchUserInputs();
    void CheckBindLegacyVehiclesToUsers(bool includeServerUser);
    void CheckBindLegacyVehicleToUser(int32_t userIndex);
    void BindLegacyVehicleToUser(int32_t userIndex, int32_t slot);
    void UnbindLegacyVehicleFromUserOnServer(int32_t userIndex);
    void RotateUserLegacyVehicleOnServer(int32_t userIndex, kvstreaming::LegacyUserRecord& user,
                                         const std::string& label);
    // The first free slot of the used ones from startSlot on, wrapping (a
    // negative start counts from 0); -1 for none.
    int32_t FindFreeLegacyVehicle(int32_t startSlot) const;
    int32_t FindRendEntityOfVoxelPartOfLegacyObject(int32_t legacyObject);
    void AccumulateUserVehicleInput(int32_t userIndex, kvstreaming::LegacyUserRecord& user,
                                    const std::string& label);
    // Two picks on two objects tie them with a spring (the second may be
    // scenery: a world point).
    void PickLegacyObjectForSpring(const float origin[3], const float direction[3]);
    void UpdateLegacyChaseCamera();
    // The vehicle slots the users bind (16, on their example paths).
    _VehicleMan& Vehicles();
    // A user's record: -1 the server's own, else the client record's.
    static kvstreaming::LegacyUserRecord& UserRecord(int32_t userIndex);

    // --- image-based lighting (FirstScenePBR.cpp) ---
    // The sky of "env-image-pathname" ("env-image-type", "-premultiply",
    // "-gamma", "-to-lp-max") lights the default light probes; prints "PBR
    // lighting data initialized in {:.3f}s.".
    void InitPBRLighting();
    // The lighting again with the given values; an absent one keeps the
    // current value. Prints "PBR lighting data updated in {:.3f}s." (at most
    // once per 5 s) when it took more than half a millisecond.
    void ChangeServerPBRLightingParams(std::optional<std::string> pathname, std::optional<LightprobeMapType> type,
                                       std::optional<float> premultiply, std::optional<float> gamma,
                                       std::optional<float> lpMax, std::optional<float> yaw);
    // The developer settings of the settings view (FirstSceneSettings.cpp):
    // every 0.1 s the "Renderer/PBRSkyBox/" values (yaw in degrees) relight
    // the sky once lighting is set up; the streaming and node-preparation
    // switches ("Dev/Streaming/...", "Dev/RAPrep/...", "Dev/RA/...") are
    // read; the legacy physics coefficients, the collision display and the
    // vehicle paths are exchanged, the vehicle coefficients clamped to
    // 0.1 .. 5 and the path speed to -30 .. 30 m/s; a server stores its
    // physics summary "Phys/Summary" at most every 0.107 s.
    void UpdateSettingsFromUI();
    // Publishes the values that UpdateSettingsFromUI reads and exchanges
    // (at construction).
    void UpdateUIFromSettings();
    // Null until InitPBRLighting.
    LightprobeAgent* GetLightprobeAgent() const { return m_lightprobeAgent.get(); }

    // --- editing tools and playback keys (FirstSceneLegacyControl.cpp) ---
    // The tool sizes and colours from the command line ("legacy-paint-radiusm"
    // and the others, "splat-rangem-pow" as "min max power").
    void InitLegacyEditingTools();
    // P cycles the server user's tool, C the tool's material.
    void DoLegacyEditingOnThisComputer();

private:
    // Drops the collection's plotter-head data and its layer manager.
    void DropCollection(int collection);
    const CommandLine* Options() const;
    // A source of the collection with the out-stream encoder set up; its id.
    int BindVoxelDBGeometryToSource(int collection, int32_t& encoder);
    // The bytes of the textures made, the byte size of the stream made.
    // AllocTextures first gives VPuzzleTextureArray the framework textures'
    // pixel format and 8192 x 8192 x their count.
    uint64_t AllocTextures(int32_t format, const VRAMBudget& budget);
    uint64_t AllocGElmBuffers(uint64_t byteBudget);

    bool m_clientMode;
    bool m_iblEnabled;
    int m_viewCount = 1;
    KvVPlotterHeadArray m_heads;
    std::array<database::DatabaseMemoryStats, kCollectionCount> m_previousMemory{};
    std::map<int, AABB3i> m_fileEntities;
    int m_nextFileEntity = 0;
    std::array<database::DatabasePerformanceStats, kCollectionCount> m_previousPerf{};
    std::unique_ptr<scene::DebugLegacyCodeMemLeakDetector> m_memLeakDetector;
    std::unique_ptr<VPuzzleObject> m_vpuzzle;
    // A server whose streaming engine serves the voxel stream.
    bool m_serverStreaming = false;
    std::unique_ptr<LinesObject> m_lines;
    // The plotter kernels' debug lines, drawn into m_lines while this scene
    // is the process's.
    std::unique_ptr<KvDebugDrawSink> m_plotterDebugDraw;
    // The streaming engine's view of this scene while it lives.
    std::unique_ptr<StreamingScene> m_streamingScene;
    std::array<std::unique_ptr<renderer::RenderObject>, 3> m_debugObjects;
    std::unique_ptr<LightprobeAgent> m_lightprobeAgent;
    // The renderer entity the scene's voxel step writes through: the active
    // flag is the entity's local visibility, the receive-transform flag its
    // extrapolation of the streamed transforms, and a selected entity is
    // drawn with the renderer's alternate (outline) material.
    class RendEntityView final : public scene::IRendEntity
    {
    public:
        KERendVolume::_KEVVRenderer::_Entity* entity = nullptr;
        uint32_t GetIndex() const override;
        void SetActive(bool on) override;
        void SetSelected(bool on) override;
        void SetReceiveTransform(bool on) override;
        bool GetReceiveTransform() const override;
    };
    RendEntityView m_rendEntityView;
    double m_lastPBRUpdatePrint = -1e30;
    double m_lastSkyBoxRead = -1e30;
    double m_lastPhysicsSummary = -1.0;
    // What the legacy physics, vehicles and tools keep between frames.
    struct LegacyState;
    std::unique_ptr<LegacyState> m_legacy;
    LegacyState& Legacy();
};

// The set voxels of a 1-bit level inside a box aligned to its BTs (DC,
// maximum exclusive), each BT counted by population count; their tight box
// (maximum exclusive) is merged into tightBox.
uint64_t CountVolumeVoxels(database::VLod& level, const AABB3i& box, AABB3i& tightBox);

// Space pauses and resumes every played voxel stream, period and comma seek
// one frame forward and back (FirstSceneLegacyControl.cpp).
void DoLegacyVVPlaybackControl(kvstreaming::LegacyUserRecord& user);
// The server's user, then every connected client.
void DoLegacyVVPlaybackControlForAllUsers();

// A scene's memory figures in the application's report; nothing without a
// scene.
void AddSceneMemoryUsage(const scene::Scene* scene, MemoryUsageReport& report);

// Installs the shutdown's teardown of the legacy render graph (its
// material's GL program deleted while the renderer's GL context is current)
// and of the object world the voxel scene keeps its collections and physics
// objects in.
void InstallObjectWorldTeardown(SessionHooks& hooks);

// The physics summary after the legacy physics statistics: the drift of the
// simulation clock from the game time when the clock exists, then the
// pending interactions and edits.
std::string PhysicsSummaryText(const KvPhysWorld& world, double gameTimeS);

// Installs the shell's access to the volume renderer's command-line render
// modes, which its render context keeps (FirstSceneVRAM.cpp).
void InstallVoxelRenderModes(SessionHooks& hooks);
} // namespace ke::studio
