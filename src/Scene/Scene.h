#pragma once

// ke::scene::Scene: one side's world. It owns the tree of objects under its
// root, the Guid registries of objects and components (strong references,
// so a lookup never needs the tree), the scene view that rendering reads,
// and the per-frame passes that attach, start, activate and update the
// script components in ascending priority.
//
// Registry rule violations are logged as errors and never throw; refusals
// of the factories are empty results. Loading a scene (from bytes or from
// its scene file) builds the new tree apart and only replaces the live one
// once it was read completely: a bad file never costs the scene it has.
//
// The server session names its scene "ServerScene" (isServer), the client
// "ClientScene". Everything here runs on the main dispatcher thread.

#include "Core/Math/Camera.h"
#include "Scene/MeshOctree.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Transform.h"
#include "Scene/UidRegistry.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class XNode;

namespace ke
{
class Asset;
class AsyncCallScheduler;
class CommandLine;
class Dispatcher;
class LuaState;
class XFile;
} // namespace ke

namespace ke::lighting
{
class LightingUpdate;
}

namespace ke::scene
{
class Script;
struct PhysSimEvent;
// A scene's voxel database: Scene::CreateVoxelDatabase never makes one,
// so the type stays incomplete.
class VoxelDatabase;

// A voxel renderer entity as the client scene's voxel step writes it: its
// index (the key of its transform) and its active, selected and
// receive-transform flags.
class IRendEntity
{
public:
    virtual uint32_t GetIndex() const = 0;
    virtual void SetActive(bool on) = 0;
    virtual void SetSelected(bool on) = 0;
    // While set, the entity keeps the transforms its server streams.
    virtual void SetReceiveTransform(bool on) = 0;
    virtual bool GetReceiveTransform() const = 0;

protected:
    ~IRendEntity() = default;
};

// What the scene needs of the voxel world its voxel data lives in.
class IVoxelWorld
{
public:
    virtual ~IVoxelWorld() = default;
    // The renderer entity that stands for a server's entity index on this
    // side; null for a negative index or one without entity. Valid until the
    // next call.
    virtual IRendEntity* GetRendEntityByServerIndex(int32_t serverIndex) = 0;
    // The entity's transform from a matrix in DC units (8,192 per metre;
    // rows of four, translation in the last row); -1 when no entity has
    // that index, else 0.
    virtual int SetRendEntityTransform(int32_t index, const Mat4& transform) = 0;
    // The terrain: loads a voxel file into the common collection (false on
    // failure), or leaves that collection empty. A world without one does
    // neither.
    virtual bool LoadStaticVoxelData(const std::string& /*utf8Path*/) { return false; }
    virtual void ClearStaticVoxelData() {}

    // The atlas collection that non-static voxel data resources keep their
    // content in. The "volume" level of an atlas LOD: its BT shift and voxel
    // edge (DC); false when the collection has no such level.
    virtual bool GetAtlasVolumeLevel(int32_t /*lod*/, int32_t& /*btShift*/, int32_t& /*voxelEdge*/) { return false; }
    // The set voxels of that level in a box aligned to its BTs (DC, maximum
    // exclusive); their tight box (DC, maximum exclusive) is merged into
    // tightBox.
    virtual uint64_t CountAtlasVoxels(int32_t /*lod*/, const AABB3i& /*box*/, AABB3i& /*tightBox*/) { return 0; }
    // Writes a resource's atlas content to a .kv file; false, logged, when
    // it could not.
    virtual bool SaveVoxelDataResource(VoxelDataResource& /*resource*/, const std::string& /*utf8Path*/,
                                       bool /*quick*/)
    {
        return false;
    }
};

// The asset calls of the scene: finding an asset, loading its runtime object
// (a prefab) and telling the database of the files it writes and removes.
// They start as the asset database's own calls (findById, unset, is its
// lookup by Guid); a test or tool may replace them, and an unset hook does
// nothing.
struct AssetHooks
{
    // The asset of an id; unset, the asset database's lookup by Guid.
    std::function<std::shared_ptr<Asset>(const Guid& id)> findById;
    std::function<void(const std::shared_ptr<Asset>&)> ensureLoaded;
    std::function<void(const std::string& utf8Path)> fileChanged;
    // A new file that must carry the given asset id; false when it could
    // not be registered.
    std::function<bool(const std::string& utf8Path, const Guid& id)> fileAdded;
    std::function<void(const std::string& utf8Path)> fileRemoved;
};
AssetHooks& GetAssetHooks();
std::shared_ptr<Asset> FindAssetById(const Guid& id);

// The application's thumbnail capture: while it frames an object (frame
// counter non-zero, camera not released) every scene places its view at the
// capture's camera instead of its active camera. One record per process,
// written by the application on the main thread.
struct ThumbnailCamera
{
    uint64_t frameCounter = 0;
    bool released = false;
    Vec3 position;
    // Degrees, in the convention of CameraView::SetEulerAngles.
    Vec3 eulerAngles;
};
ThumbnailCamera& GetThumbnailCamera();

// The preload record of one voxel data resource: how many instances to keep
// ready (1 to kMaxPreloadedInstances), whether their objects carry a rigid
// body, the instances pooled so far and how often the resource waits in the
// preload queue (pooled and waiting together never pass the target, so
// asking again and again queues nothing more).
struct VdrPoolEntry
{
    uint32_t targetCount = 1;
    bool hasRigidBody = false;
    std::vector<std::shared_ptr<Object>> pooled;
    uint64_t queued = 0;
};

// Each preloaded instance is a whole voxel object, so no Corvane keeps more
// of one resource ready than this; the bound keeps a script's ever larger
// counts from growing the preload queue without end.
constexpr uint32_t kMaxPreloadedInstances = 65536;
using VdrPool = std::unordered_map<std::shared_ptr<VoxelDataResource>, VdrPoolEntry>;

// One row of the legacy counters: a measured class (with its record, owned
// by the measurement the row was made from) or a plain counter.
struct LogCounterRow
{
    std::string name;
    std::optional<std::string> group;
    int64_t count = 0;
    const DebugLegacyCodeMemLeakDetector::ClassRec* classRec = nullptr;
};

class Scene
{
public:
    Scene();
    // Registers a channel (limit 0) with the scheduler when one is given.
    // None of the pointers is owned; each may be null.
    Scene(std::string name, LuaState* luaState, Dispatcher* mainDispatcher, AsyncCallScheduler* asyncScheduler,
          CameraView* view, bool allowsStaticVoxelData, const CommandLine* commandLine);
    virtual ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    virtual void OnUpdate();
    virtual void FixedUpdate();
    virtual void Update();
    virtual void LateUpdate();
    virtual void OnObjectPhysicsChanged(Object* /*object*/) {}
    virtual void SyncVoxelEntities() {}
    virtual void UpdateVoxels() {}
    // The server session calls it after the voxel scene's common collection
    // changed (a terrain resize).
    virtual void OnCommonCollectionReload() {}

    const std::string& GetName() const { return m_name; }
    bool IsServer() const { return m_isServer; }
    const std::shared_ptr<Object>& GetRoot() const { return m_root; }
    const std::string& GetProcessState() const { return m_processState; }
    void SetProcessState(std::string state) { m_processState = std::move(state); }
    LuaState* GetLuaState() const { return m_luaState; }
    CameraView* GetView() const { return m_view; }
    Dispatcher* GetMainDispatcher() const { return m_mainDispatcher; }
    AsyncCallScheduler* GetAsyncScheduler() const { return m_asyncScheduler; }
    // The scene's channel in the scheduler (0 without one).
    uint32_t GetAsyncChannel() const { return m_asyncChannel; }
    const CommandLine* GetCommandLine() const { return m_commandLine; }
    // The scene published as the global "Scene" of the state (by shared or
    // plain pointer); throws
    // "requires scene" or "invalid server scene".
    static Scene* FromLua(lua_State* L);

    // Root and registries.
    void SetupRootObject();
    void InitRootObject();
    void RegisterObjectUid(const Guid& id, const std::shared_ptr<Object>& object);
    // Registers the object under a non-null id that no object holds, in one
    // lookup; false, with nothing changed and nothing logged, where one does.
    bool TryRegisterFreeObjectUid(const Guid& id, const std::shared_ptr<Object>& object);
    void UnregisterObjectUid(const Guid& id, const Object* object);
    void RegisterComponentUid(const std::shared_ptr<Component>& component);
    void UnregisterComponentUid(const Component* component);
    Object* FindObjectByUid(const Guid& id) const;
    std::shared_ptr<Object> FindObjectSharedByUid(const Guid& id) const;
    std::shared_ptr<Component> FindComponentByUid(const Guid& id) const;
    // The same without a counted reference: valid while the scene holds it.
    Component* FindComponentPointerByUid(const Guid& id) const;
    size_t ObjectRegistrySize() const { return m_objectsByUid.size(); }
    size_t ComponentRegistrySize() const { return m_componentsByUid.size(); }
    size_t VoxelDataCount() const { return m_voxelDatas.size(); }
    void CheckObjsAndComponentsReg();
    void ClearObjectsById(bool recreateRoot);
    void CollectAssetLinks(AssetLinkSet& links) const;

    // Objects and components.
    std::shared_ptr<Object> CreateObject(Object* parent, const std::string& name);
    bool CreateTransform(Object* object);
    std::shared_ptr<Camera> AddCameraComponent(Object* object);
    std::shared_ptr<Mesh> AddMeshComponent(Object* object);
    std::shared_ptr<Script> AddScriptComponent(Object* object);
    std::shared_ptr<Sky> AddSkyComponent(Object* object);
    std::shared_ptr<RigidBody> AddRigidBodyComponent(Object* object);
    std::shared_ptr<VoxelData> AddVoxelDataComponent(Object* object, bool isStatic);
    bool AttachMesh(const std::shared_ptr<Mesh>& mesh);
    bool AttachRigidBody(RigidBody* body);
    // Copies the object's uid (generated first when zero) into its physics
    // entity; false for a null, destroyed or dying object or one without.
    bool SyncEntityUid(Object* object);
    void RefreshStaticVoxelData(VoxelData* data);
    bool DetachVoxelData(VoxelData* data);
    void AttachComponent(Component* component);
    void DetachComponent(Component* component);
    bool CompileScript(Script* script);
    // Queues each Mesh of the object, once until the next flush: an object
    // may carry several, and each one's box follows its own edits and the
    // object's moves.
    void InvalidateMesh(Object* object);
    // Every queued mesh that lives takes its world bounds and moves to them
    // in the index; the queue empties.
    void FlushInvalidatedMeshes();
    // A destroyed mesh leaves the index and the invalidated list at once, so
    // no query meets freed memory.
    void RemoveFromMeshIndex(Mesh* mesh);
    bool RemoveComponent(Component* component);
    bool RemoveMesh(Mesh* mesh);
    bool RemoveRigidBody(RigidBody* body);
    bool RemoveVoxelData(VoxelData* data);
    bool RemoveScript(Script* script);
    void DestroyObject(Object* object);
    void DestroyObjectComponentsAndChildren(Object* object);
    void DestroyAllObjects();
    bool ForceDestroyAllObjects();
    void DestroyAllAndCollectGarbage();
    std::shared_ptr<Object> CloneObject(Object* source, Object* targetParent, const std::string& name, bool keepSave,
                                        bool initialise);
    // Appends child as parent's last child; nothing without a parent.
    void LinkObject(const std::shared_ptr<Object>& child, Object* parent);
    std::shared_ptr<Object> InstantiatePrefab(const std::shared_ptr<Asset>& asset, const std::string& name,
                                              bool initialise, bool save, double* loadSeconds = nullptr,
                                              double* initSeconds = nullptr);
    // Copies the prefab's content back into an instance with new ids,
    // keeping its name and local transform; server scenes only.
    bool ResetPrefab(Object* object);
    std::shared_ptr<Camera> GetActiveCamera();
    // The on-screen size of the view: every camera of the tree takes its
    // aspect ratio (width / height); a size without area changes nothing.
    void SetViewportSize(float width, float height);
    TVector2<float> GetViewportSize() const { return m_viewportSize; }
    // After a script changed the camera's projection: the active camera's
    // record reaches the view at once.
    void OnCameraChanged(Camera& camera);
    void SetActiveCamera(std::shared_ptr<Camera> camera) { m_activeCamera = std::move(camera); }
    VoxelData* GetStaticVoxelData() const;
    // The common collection's edits since the scene began (each raises the
    // version) and whether it differs from its file; a static load makes it
    // match again.
    uint64_t GetStaticContentVersion() const { return m_staticContentVersion; }
    bool IsStaticDirty() const { return m_staticDirty; }
    void MarkStaticContentEdited()
    {
        ++m_staticContentVersion;
        m_staticDirty = true;
    }
    void ClearStaticDirty() { m_staticDirty = false; }
    // Puts back a flag read before a write that only copied the terrain.
    void RestoreStaticDirty(bool dirty) { m_staticDirty = dirty; }
    // Every component asset reference of the tree that does not resolve on
    // this scene's side (the server's sources on the server scene).
    std::vector<MissingAssetRef> CollectMissingAssetRefs();

    // The lighting of the common and the atlas voxel collection; absent
    // until something creates them (nothing does yet).
    void RebuildLighting();
    void CreateLighting(const std::string& type, const std::string& algo);
    const std::shared_ptr<lighting::LightingUpdate>& GetCommonLighting() const { return m_commonLighting; }
    const std::shared_ptr<lighting::LightingUpdate>& GetAtlasLighting() const { return m_atlasLighting; }

    // Queues the voxel data resources of the prefab "<name>.kePrefab" of the
    // Corvane's asset source (App Data without one) for preloading, count
    // instances each (1 for 0); server scenes only, and not with the
    // command-line option "disable-preloading".
    void PreloadVDRsForPrefab(const std::string& name, uint32_t count);
    const VdrPool& GetVdrPool() const { return m_vdrPool; }
    // Resources waiting to be preloaded, the next first.
    const std::deque<std::shared_ptr<VoxelDataResource>>& GetVdrPreloadQueue() const { return m_vdrPreloadQueue; }
    const std::vector<std::shared_ptr<Mesh>>& GetInvalidatedMeshes() const { return m_invalidatedMeshes; }
    // Null in a default-constructed scene.
    ISpatialIndex* GetMeshIndex() const { return m_meshIndex.get(); }
    // Draws the meshes inside the frustum of the renderer's current view
    // record `view`, grouped by material, then the first sky whose render
    // flag is set on an object active in the hierarchy. Sets "Scene
    // Render/Visible Meshes" and "Scene Render/Rendered Meshes". Without a
    // renderer or such a view record nothing is drawn and both are 0.
    void RenderScene(int view);
    // Components called at the draw step's four points, in list order:
    // PreRender first, CollectRenderItem while the items are collected (an
    // item it fills joins them but is neither sorted nor drawn), PreDraw
    // before the draws and Render after the sky. The list's owner keeps the
    // components alive while they are in it.
    std::vector<Component*> renderHooks;

    // The scene's moves: false, tree unchanged, when obj is the target or
    // lies above it, has no parent, or either is being destroyed. MoveObject
    // appends obj to the new parent's children; MoveObjectNextTo inserts it
    // right after or before the sibling. Both keep the local transform.
    bool MoveObject(Object* obj, Object* newParent);
    bool MoveObjectNextTo(Object* obj, Object* sibling, bool after);
    // Re-parents keeping the world position, rotation and scale.
    bool MoveObjectKeepWorld(Object* obj, Object* newParent);

    // Passes.
    std::vector<std::shared_ptr<Script>> CollectScriptsByPriority() const;
    void UpdateView();
    void LoadScripts();
    void AttachAllScripts();

    // Saved forms.
    void XSer(XNode& node);
    void XSave(XFile& file, bool savedOnly);
    void XLoad(XFile& file);
    bool SaveToFile(const std::string& utf8Path, bool markSaved);
    bool LoadFromAsset(const std::shared_ptr<Asset>& asset);
    // Loads the scene file at the path (what LoadFromAsset does with the
    // asset's file); false, scene unchanged, on any failure.
    bool LoadFromFile(const std::string& utf8Path);
    void StoreSavedState();
    bool IsModified();
    void CollectFingerprints(Object* object, std::unordered_map<Guid, uint64_t, GuidHash>& map) const;
    std::string GetDirtyReport();
    void SetCorvaneFolder(const std::string& utf8Folder);
    // SetCorvaneFolder, then keeps the Corvane's name.
    void SetCorvaneInfo(const std::string& utf8Folder, const std::string& name);
    const std::string& GetCorvaneName() const { return m_corvaneName; }
    // The terrain writer of NewScene and SaveToPlayScene. This build has no
    // voxel database to make: always none, with the reason in error when
    // one is asked for.
    std::shared_ptr<VoxelDatabase> CreateVoxelDatabase(const std::string& utf8Path, int32_t mode,
                                                       std::string* error = nullptr);
    // The voxel world the scene's static voxel data lives in; not owned.
    void SetVoxelScene(IVoxelWorld* voxelScene) { m_voxelScene = voxelScene; }
    IVoxelWorld* GetVoxelScene() const { return m_voxelScene; }
    // The current physics collision events of a physics entity, in two lists
    // of different kinds (an index without events has empty lists); the
    // simulation side fills them through the mutable form.
    using PhysSimEventList = std::vector<std::shared_ptr<PhysSimEvent>>;
    const PhysSimEventList& GetPhysSimEventListA(int32_t physIndex) const;
    const PhysSimEventList& GetPhysSimEventListB(int32_t physIndex) const;
    PhysSimEventList& PhysSimEventListA(int32_t physIndex) { return m_physSimEventsA[physIndex]; }
    PhysSimEventList& PhysSimEventListB(int32_t physIndex) { return m_physSimEventsB[physIndex]; }
    const std::string& GetCorvaneFolderPath() const { return m_corvaneFolderPath; }
    void AddMemoryUsage(std::map<std::string, uint64_t>& bytes, std::map<std::string, uint64_t>& counts) const;
    // The pools, the five geometry records, the misc buffers of the
    // measurement, then "Entity" and, while the physics store exists,
    // "QvObj2".
    std::vector<LogCounterRow> CollectLogCounterRows(const DebugLegacyCodeMemLeakDetector::Measurement& m) const;
    // A new measurement's rows as a Lua list of tables, each with its dif
    // against the baseline of its name, and the measurement's timestamps and
    // total on the list.
    lua::Table GetLogCounters(lua_State* L) const;
    // A new measurement's counts become the baselines.
    void ResetLogCountersDif();

    // The clean-up after a side dropped its Lua state: objects that are not
    // saved go (unless they or an ancestor are preserved, or, when asked,
    // are the "Editor Tools"), preserved objects under an unsaved ancestor
    // move to the root first, and every script is detached and reset.
    void DestroyTransientObjects(bool keepEditorTools);
    // Moves the object before its first sibling; false without a parent.
    bool MoveObjectToFirst(Object* object);

    // The process-wide script profiling flag.
    static bool& ScriptProfiling();
    // Switches it; switching it off clears every script's update times.
    void SetScriptProfiling(bool on);

    // One script name's figures of GetScriptsProfiling: this frame's times
    // and the averages and maxima over the calls, in microseconds; the last
    // full second's RPC traffic; the number of instances.
    struct ScriptProfile
    {
        std::string name;
        int64_t time = 0, fixed = 0, avg = 0, max = 0, fixedAvg = 0, fixedMax = 0;
        uint64_t netInB = 0, netInN = 0, netOutB = 0, netOutN = 0;
        int64_t cnt = 0;
    };
    // Every script name of the tree, the most expensive first; each call
    // adds one sample to the statistics (cleared by the Lua-reset clean-up).
    std::vector<ScriptProfile> GetScriptsProfiling();

private:
    // Reads the tree form into a detached root; null when the nodes are
    // missing or an object refuses its record (logged). Releasing, the
    // objects' nodes leave the tree as they are read (Object::ReadNode).
    std::shared_ptr<Object> ReadTree(XNode& node, bool releaseRead);
    // Replaces the live tree by a fully read root.
    void InstallRoot(std::shared_ptr<Object> root, bool keepLoadedUid);
    // CheckObjsAndComponentsReg; marking, it also marks the live tree as
    // DestroyObject of its root would.
    void CheckRegistries(bool markForTeardown);
    // CheckObjsAndComponentsReg from the counts of the tree, taken by a walk
    // that had to go through it anyway.
    void CompareRegistries(const TreeCounts& tree);
    // DestroyObject of an object that is not destroyed, whose own self
    // reference `self` (or null where it has none) the caller holds
    // through the call.
    void DestroyHeldObject(Object& object, const std::shared_ptr<Object>& self);
    template <typename T>
    std::shared_ptr<T> AddTyped(Object* object, KEType type, bool onePerObject);
    bool UsableForAdd(const Object* object) const;

    std::string m_name;
    std::shared_ptr<Object> m_root;
    UidRegistry<Object> m_objectsByUid;
    ComponentUidMap m_componentsByUid;
    // The entry FindComponentByUid found last: received RPC records name one
    // script again and again. An entry stays where it is while the map grows;
    // an erase forgets it.
    mutable Guid m_lastFoundUid;
    mutable const std::shared_ptr<Component>* m_lastFound = nullptr;
    std::set<std::shared_ptr<Component>> m_voxelDatas;
    bool m_isServer = false;
    bool m_allowsStaticVoxelData = false;
    uint64_t m_staticContentVersion = 0;
    bool m_staticDirty = false;
    LuaState* m_luaState = nullptr;
    Dispatcher* m_mainDispatcher = nullptr;
    AsyncCallScheduler* m_asyncScheduler = nullptr;
    uint32_t m_asyncChannel = 0;
    const CommandLine* m_commandLine = nullptr;
    VdrPool m_vdrPool;
    std::deque<std::shared_ptr<VoxelDataResource>> m_vdrPreloadQueue;
    std::shared_ptr<lighting::LightingUpdate> m_commonLighting;
    std::shared_ptr<lighting::LightingUpdate> m_atlasLighting;
    CameraView* m_view = nullptr;
    std::shared_ptr<Camera> m_activeCamera;
    TVector2<float> m_viewportSize{1920.0f, 1080.0f};
    CameraView m_ownView;
    std::vector<std::shared_ptr<Mesh>> m_invalidatedMeshes;
    // The meshes of m_invalidatedMeshes: a moved parent of many meshes
    // queues each in constant time, not after a search of the queue.
    std::unordered_set<const Mesh*> m_queuedMeshes;
    std::unique_ptr<ISpatialIndex> m_meshIndex;
    std::string m_processState = "none";
    std::string m_corvaneFolderPath;
    std::string m_corvaneName;
    IVoxelWorld* m_voxelScene = nullptr;
    std::unordered_map<int32_t, PhysSimEventList> m_physSimEventsA;
    std::unordered_map<int32_t, PhysSimEventList> m_physSimEventsB;
    struct ScriptStats
    {
        double total = 0.0, max = 0.0, fixedTotal = 0.0, fixedMax = 0.0;
        uint64_t count = 0;
    };
    std::map<std::string, ScriptStats> m_scriptStats;
    std::string m_savedState;
    std::map<std::string, int64_t> m_logCounterBaselines;
    std::unordered_map<Guid, uint64_t, GuidHash> m_savedFingerprints;
};

// The client's scene: the server scene's passes, and its voxel entities
// follow its VoxelData components.
class ClientScene : public Scene
{
public:
    using Scene::Scene;
    // Each VoxelData's entity shows whether the component is active in the
    // hierarchy, its outline and receive-transform flags, and, unless it
    // receives its transforms from the stream, the object's world matrix.
    void SyncVoxelEntities() override;
};

// The settings of the physics simulation, one record per process until the
// simulation exists.
struct PhysicsSettings
{
    bool paused = false;
    float speed = 1.0f;
    bool hasDomain = true;
    Vec3 gravity{0.0f, -9.81f, 0.0f};
    float gravityLength = 9.81f;
};
PhysicsSettings& GetPhysicsSettings();

// The simulation's global settings behind the scene's Lua properties
// "gravity", "simulationSpeed" and "simulationPaused". The physics, which
// the scene does not see, installs its own (InstallSimulationSettings);
// until it does, and once it removes them, they are PhysicsSettings'.
// Main thread only, between simulation steps.
class SimulationSettings
{
public:
    virtual ~SimulationSettings() = default;
    // (0, 0, 0) when the simulation has no gravity.
    virtual Vec3 GetGravity() const = 0;
    // Nothing when the simulation has no gravity.
    virtual void SetGravity(const Vec3& gravity) = 0;
    virtual float GetSpeed() const = 0;
    // Stored as given: the Lua property keeps it within 0 to 5.
    virtual void SetSpeed(float speed) = 0;
    virtual bool IsPaused() const = 0;
    virtual void SetPaused(bool paused) = 0;
};
// Null puts PhysicsSettings back; the installed object stays its owner's.
void InstallSimulationSettings(SimulationSettings* settings);
SimulationSettings& GetSimulationSettings();

// The scene type ids' registry records (Object, Scene, Transform and the
// component types), before any Lua class of the scene.
// Runs once per process; later calls do nothing.
void RegisterSceneTypes();
} // namespace ke::scene
