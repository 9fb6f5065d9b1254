#pragma once

// ke::scene::Component: the base of everything an object carries besides its
// transform. A component has a Guid under which its scene registers it, an
// active switch, an attached flag and a destroyed flag that is final. While
// registered it holds strong references to itself and to its object; Destroy
// cuts both, so a destroyed component lives on only while outside holders
// (script values) keep it.
//
// Saved forms: the binary record of a concrete component is its own u16 type
// id and u16 version, then the 21-byte base header (u16 700, u16 1, the uid,
// the active byte), then its own fields. Its tree node carries the attribute
// "type" and the key "active", then its own keys.
//
// VoxelData binds an object to its voxel content, or, for the one static
// component of a server scene, to the world's terrain: its asset link, its
// loading parameters and flags, both saved forms (binary version 4, with the
// readers of versions 0 to 3 and of the retired StaticVoxelData and
// VoxelRenderer records), its announcement to the clients and its saves
// (VoxelDataSave.cpp); its resource does not hold atlas content yet, so it
// cannot be exported. RigidBody keeps the
// settings of its object's simulated body and writes them into the
// physics records (Scene/RigidBodyPhysics.h). All of it runs on the main
// thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/Guid.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Camera.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "Graphics/Enums.h"
#include "Scene/MeshDataBuilder.h"
#include "Scene/VoxelDataParams.h"
#include "kv_t/Geometry.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class XNode;

namespace ke
{
class LuaDocClass;
class XFile;
} // namespace ke

namespace ke::renderer
{
class Material;
class VertexBuffer;
struct VertexBufferView;
} // namespace ke::renderer

namespace ke::scene
{
class Object;
struct PhysSimEvent;
enum class PhysSimEventType : int32_t;
class Scene;

// The scene's classes are named by their type ids (`TypeId::Script`).
namespace TypeId = ke::CoreTypeId;

struct GuidHash
{
    // h = a ^ (b + golden + (a << 6) + (a >> 2)), a the low and b the high word.
    size_t operator()(const Guid& id) const
    {
        const uint64_t a = id.lo;
        const uint64_t b = id.hi;
        return static_cast<size_t>(a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2)));
    }
};

struct GuidLess
{
    bool operator()(const Guid& a, const Guid& b) const { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; }
};

using ObjectUidMap = std::unordered_map<Guid, std::shared_ptr<Object>, GuidHash>;
using ComponentUidMap = std::unordered_map<Guid, std::shared_ptr<class Component>, GuidHash>;
using UidRemap = std::unordered_map<Guid, Guid, GuidHash>;

class Mesh;

// What the scene's draw step hands the render slots: the six frustum planes
// (left, right, top, bottom, near, far; normal and offset), null until the
// step has computed them.
struct RenderParams
{
    const TVector4<float>* frustumPlanes = nullptr;
};

// One thing to draw: its material (may be null), its two order keys and the
// mesh it draws.
struct DrawItem
{
    const renderer::Material* material = nullptr;
    uint16_t drawOrderMajor = 0;
    uint16_t drawOrderMinor = 0;
    Mesh* mesh = nullptr;
};

class Component
{
public:
    // The Lua class "Component" with the members every component carries
    // and its documentation record; before any concrete component's class.
    static void LuaReg(lua::StateView lua);
    // A component class's documentation record holding the base members;
    // the class appends its own.
    static LuaDocClass DocumentLuaProperties(const char* name);

    Component();
    virtual ~Component();
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    virtual KEType GetType() const = 0;
    virtual bool IsOnePerObject() const = 0;
    // Pushes the component as a value of its own Lua class; nil without self.
    virtual void PushLua(lua_State* L) const = 0;
    virtual void Destroy();
    virtual void OnActiveChanged(bool /*active*/) {}
    virtual bool Attach();
    virtual void Detach();
    virtual void Start() {}
    virtual void FixedUpdate() {}
    virtual void Update() {}
    virtual void LateUpdate() {}
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
    virtual void RemapUids(const ObjectUidMap& objects, const ComponentUidMap& components, const UidRemap& uids);
    // The draw step's slots: PreRender before it collects its items,
    // CollectRenderItem while collecting (true adds the filled item), PreDraw
    // once the items are sorted, Render after they are drawn.
    virtual bool CollectRenderItem(DrawItem& /*item*/, const RenderParams& /*params*/) { return false; }
    virtual void PreRender(const RenderParams& /*params*/) {}
    virtual void PreDraw(const RenderParams& /*params*/) {}
    virtual void Render(const RenderParams& /*params*/) {}
    virtual void GetAssetLinks(std::set<AssetLink>& /*links*/) {}
    virtual void XSer(XNode& node);
    virtual void XSave(XFile& file) const;
    virtual void XLoad(XFile& file);
    virtual size_t GetMemorySize() const = 0;

    bool IsActive() const { return m_active; }
    void SetActive(bool active);
    bool IsAttached() const { return m_attached; }
    bool IsDestroyed() const { return m_destroyed; }
    Object* GetObject() const { return m_object.get(); }
    const std::shared_ptr<Object>& GetObjectShared() const { return m_object; }
    Scene* GetScene() const { return m_scene; }
    const Guid& GetUid() const { return m_uid; }
    void SetUid(const Guid& uid);
    bool IsActiveInHierarchy() const;
    std::string GetTypeName() const;
    void AddToUidMap(ObjectUidMap& objects, ComponentUidMap& components);
    // A copy of the self reference (empty once destroyed or before registration).
    const std::shared_ptr<Component>& GetSelf() const { return m_self; }

    // Registration by the object or the scene: object, scene and self.
    void SetRegistration(std::shared_ptr<Object> object, Scene* scene, std::shared_ptr<Component> self);
    // The 21-byte base header alone (also read inside retired records).
    void SaveHeader(XFile& file) const;
    void LoadHeader(XFile& file);

protected:
    // Writes the own tag and version, then the base header.
    void SaveStart(XFile& file, uint16_t version) const;
    // Reads the own tag (must be GetType()) and a version up to `highest`,
    // then the base header; returns the version.
    uint16_t LoadStart(XFile& file, uint16_t highest);

    // For the Lua values of the concrete classes.
    template <typename T>
    std::shared_ptr<T> SelfAs() const
    {
        return std::static_pointer_cast<T>(m_self);
    }

private:
    std::shared_ptr<Component> m_self;
    Guid m_uid;
    bool m_destroyed = false;
    bool m_attached = false;
    std::shared_ptr<Object> m_object;
    Scene* m_scene = nullptr;
    bool m_active = true;
};

// A perspective camera posed by its object's transform: it sits at the
// object's world position and looks along the object's local -Z. Its
// projection record is saved with it; the scene's view copies itself into
// the active camera at the end of every pass. Screen-relative positions run
// from (0, 0) top-left to (1, 1) bottom-right, depth from -1 (near plane)
// to 1 (far plane).
class Camera : public Component
{
public:
    // The Lua class "Camera" (LuaBindComponent) with its documentation record.
    static void LuaReg(lua::StateView lua);
    KEType GetType() const override { return TypeId::Camera; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State* L) const override;
    // Binary: the header, then the projection record (tag 131, version 1).
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    // The base keys, then the child "Frustum" with the projection's keys.
    void XSer(XNode& node) override;
    size_t GetMemorySize() const override { return sizeof(*this); }

    const CameraProjection& GetProjection() const { return m_projection; }
    // The whole record, its cached matrix and valid flag included.
    void SetProjection(const CameraProjection& projection) { m_projection = projection; }

    // The script setters: fovY outside (0, 180) and planes not above 0 are
    // ignored; a real change tells the scene (OnCameraChanged).
    void SetFovY(float fovY);
    void SetNear(float zNear);
    void SetFar(float zFar);

    // (x, y, depth); (0, 0, 0) without a transform, (-1, -1, -1) for a point
    // not in front of the camera or a result that is not a number.
    TVector3<float> WorldToScreen3f(const TVector3<float>& worldPos);
    bool IsPointVisible(const TVector3<float>& worldPos);
    // The unit direction from the camera through the screen position;
    // (0, 0, 0) without a transform.
    TVector3<float> ScreenToWorldRay(const TVector2<float>& screenRelPos);

private:
    void Changed();

    CameraProjection m_projection;
};

// The sky parameters of the procedural painting; a sky starts from these
// and returns to them on Detach.
struct SkyParams
{
    float cloudScale = 0.15f;
    float cloudOffset = -0.5f;
    float cloudSlope = 5.0f;
    float sunAzimuth = 45.0f;  // degrees
    float sunAltitude = 45.0f; // degrees
    TVector3<float> rayleighCoeff{5.5e-6f, 1.3e-5f, 2.24e-5f};
    float mieCoeff = 4.0e-5f;
};

class SkyboxObject;

// A cube drawn around the viewer with a sky material, by the scene's draw
// step after the meshes. Attach makes the render object and applies the
// procedural flag to it; Detach deletes it and resets the parameters, which
// live in the component and so read and write before Attach. A procedural
// sky paints its cube texture at the next Render after the flag was set or
// a parameter changed (SetParams). "Enabled" and "ProceduralSky" are saved;
// loading does not switch the mode, the next Attach or SetProcedural does.
class Sky : public Component
{
public:
    // The Lua class "Sky" (LuaBindComponent) with its documentation record.
    static void LuaReg(lua::StateView lua);
    Sky();
    ~Sky() override;
    KEType GetType() const override { return TypeId::Sky; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State* L) const override;
    // The base destroy, then the render object goes: a removed sky that
    // scripts still hold keeps neither its cube texture nor its binding on
    // the shared display material, which the next sky would show.
    void Destroy() override;
    bool Attach() override;
    void Detach() override;
    void Update() override;
    void Render(const RenderParams& params) override;
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override;

    float GetYRotationDegrees() const { return yRotation * 57.29578f; }
    // The rotation applies when the cube is drawn: nothing is repainted.
    void SetYRotationDegrees(float degrees) { yRotation = degrees * 0.017453292f; }
    const SkyParams& GetParams() const { return params; }
    void SetParams(const SkyParams& changed);
    void SetProcedural(bool on);
    SkyboxObject* GetSkyboxObject() const { return m_skybox.get(); }

    // Whether the sky takes part in drawing (saved as "Enabled").
    bool render = true;
    // Saved as "ProceduralSky".
    bool proceduralSky = false;
    float yRotation = 0.0f; // radians about y

private:
    SkyParams params;
    std::unique_ptr<SkyboxObject> m_skybox;
};

// The settings of the object's simulated rigid body, saved with the scene,
// and the way scripts steer it: setters write into the physics records of
// the object's physics entity (kinetic state and body), getters read them
// back, in metres, kilograms and degrees per second (radians inside).
// Without those records setters only store their own field and getters
// answer the stored value or zero. Mass and inertia must be finite and
// above 0, the inertia factor finite: else std::invalid_argument and
// nothing changes; a loaded mass or inertia of 0 or NaN is never written
// into the body (one warning).
class RigidBody : public Component
{
public:
    // The Lua class "RigidBody" (LuaBindComponent) with its documentation record.
    static void LuaReg(lua::StateView lua);
    KEType GetType() const override { return TypeId::RigidBody; }
    bool IsOnePerObject() const override { return true; }
    void PushLua(lua_State* L) const override;
    // The object's physics entity takes its uid again and the scene hears
    // that the object's physics changed.
    void OnActiveChanged(bool active) override;
    // Puts the body to sleep when it starts sleeping and may, then turns
    // simulation on.
    bool Attach() override;
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override { return sizeof(*this); }

    TVector3<float> GetVelocity() const;
    void SetVelocity(const TVector3<float>& v);
    // Degrees per second.
    TVector3<float> GetAngularVelocity() const;
    void SetAngularVelocity(const TVector3<float>& degrees);
    // The body's mass (stored into mass), or the stored one.
    float GetMass();
    void SetMass(float kg);
    void SetMassByObject(bool on);
    float GetVolume() const;
    // The body's inertia over inertiaMul (stored into inertia), or the
    // stored one.
    TVector3<float> GetInertia();
    void SetInertia(const TVector3<float>& value);
    void SetInertiaByObject(bool on);
    // At or below 0 becomes 0.001.
    void SetInertiaMul(float factor);
    bool IsSleeping() const;
    void SetSleeping(bool sleeping);
    void SetSimulate(bool value);
    TVector3<float> GetCenterOfMass() const;
    void SetCenterOfMass(const TVector3<float>& metres);
    void SetGravityScale(float scale);
    // Queued for the next step when the object has a kinetic state.
    void AddImpulse(const TVector3<float>& atPointM, const TVector3<float>& impulse);
    void AddForce(const TVector3<float>& force);
    void AddAcceleration(const TVector3<float>& acceleration);
    void AddAngularAcceleration(const TVector3<float>& degrees);
    // The scene's current events of the object's physics entity, both
    // lists in order, only those of `type` unless it is Unspecified (the
    // records themselves, shared). Throws "Object has no scene reference"
    // without a scene, "Not a valid RigidBody" without an object or a
    // physics entity.
    std::vector<std::shared_ptr<PhysSimEvent>> GetCollisions(PhysSimEventType type) const;

    bool simulate = true;
    bool allowSleeping = true;
    bool startSleeping = false;
    bool massByObject = true;
    float mass = 0.0f;
    // Restored by massByObject; taken from mass when loaded.
    float objectMass = 0.0f;
    bool inertiaByObject = true;
    TVector3<float> inertia{1.0f, 1.0f, 1.0f};
    // Applied while inertiaByObject; taken from inertia when loaded.
    TVector3<float> objectInertia{0.0f, 0.0f, 0.0f};
    float inertiaMul = 1.0f;
    float gravityScale = 1.0f;

private:
    void ApplyMass(float kg);
    void ApplyInertia();
    int32_t PhysIndex() const;
};

// Flag bits of a mesh.
inline constexpr int32_t kMeshEnabled = 1;
inline constexpr int32_t kMeshCastShadow = 2;
inline constexpr int32_t kMeshReceiveShadow = 4;

// A mesh built by scripts: vertices, optional indices and a topology, a
// material link and three flags. Only the topology and the flags are saved;
// scripts rebuild the geometry after loading. The vertex buffer is made on
// the first upload (or the first setting of the resource usage) and uploads
// only after an edit. An index at or beyond the vertex count fails the
// upload before anything reaches the GPU; that error and the draw step's
// warning are written once per edit.
class Mesh : public Component
{
public:
    // The Lua class "Mesh" (LuaBindComponent) with its documentation record.
    static void LuaReg(lua::StateView lua);
    Mesh();
    ~Mesh() override;
    KEType GetType() const override { return TypeId::Mesh; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State* L) const override;
    // The base destroy, then the mesh leaves the scene's index (also when it
    // was never detached) and its material link is emptied.
    void Destroy() override;
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override;

    // The edits of scripts: each marks the mesh dirty and queues it with the
    // scene for a bounds update.
    void Edited();
    // Brings the vertex buffer up to date through the process's renderer;
    // false when the data cannot be drawn or the GPU update failed (dirty
    // stays set).
    bool Upload();
    // True once per edit for a failed upload: whether the draw step warns.
    bool TakeSkipWarning();
    void UpdateWorldBounds();
    // The linked material, loaded on demand; null when it is none.
    renderer::Material* GetRenderMaterial();
    graphics::ResourceUsage GetResourceUsage() const;
    // Rebuilds (or makes) the vertex buffer's streams with that usage.
    void SetResourceUsage(graphics::ResourceUsage usage);
    renderer::VertexBuffer* GetVertexBuffer() const { return vertexBuffer.get(); }
    bool IsDirty() const { return dirty; }
    // What a draw may read: the buffer's streams (without the index stream
    // when the last upload had no indices) and the element count of the
    // last successful upload (0 once emptied: the old GPU data stays).
    // False when there is no drawable buffer.
    bool GetDrawView(renderer::VertexBufferView& view, uint32_t& count) const;

    uint64_t queryStamp = 0;
    AssetLink material;
    uint16_t drawOrderMajor = 0x4000;
    uint16_t drawOrderMinor = 0x4000;
    int32_t flags = kMeshEnabled | kMeshCastShadow | kMeshReceiveShadow;
    TVector3<float> worldBoundsMin;
    TVector3<float> worldBoundsMax;
    MeshDataBuilder dataBuilder;
    TVector3<float> indexedBoundsMin;
    TVector3<float> indexedBoundsMax;

private:
    void CreateStreams(graphics::ResourceUsage usage);
    std::string ObjectName() const;

    std::unique_ptr<renderer::VertexBuffer> vertexBuffer;
    bool dirty = false;
    // The index range fault of the current edit: logged, then warned.
    bool rangeLogged = false;
    bool rangeWarned = false;
    bool rangeFailed = false;
    bool drawIndexed = false;
    uint32_t drawCount = 0;
};

// The readers of the retired MeshRenderer records: the flag bits they held.
int32_t ReadLegacyMeshRendererFlags(XFile& file);
int32_t XSerLegacyMeshRendererFlags(XNode& node);

class Scene;

// Where a resource's content lies in the voxel scene's atlas collection,
// handed to BindAtlasContent by whoever places content there (tools and
// tests: the program itself binds no atlas content).
struct AtlasContent
{
    Scene* scene = nullptr;
    // The live legacy physics object whose atlas element holds the content
    // (-1 for none: the terminal-level checks of a save are skipped).
    int32_t legacyObject = -1;
    std::string path;
    // The finest atlas level the content reaches (0 is the finest).
    int32_t terminalLod = 0;
    // The content's origin and the region it occupies, DC.
    std::array<int32_t, 3> origin{};
    AABB3i contentBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    int32_t loadLodExponent = 0;
    uint64_t capacity = 0;
};

// The voxel content of a non-static VoxelData: where it lies in the atlas
// collection, its cached statistics (set-voxel count, bounds), its content
// version and saved flag, and its save as a .kv file. Resources are the keys
// of the scene's preload pool. DC: 8,192 units per metre.
struct VoxelDataResource
{
    struct AtlasObjectRef
    {
        std::string path;
        int32_t legacyObject = -1;
    };
    static constexpr AABB3i kEmptyBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};

    // Takes the content's place in the atlas collection: the statistics go
    // stale and the next refresh scans the content box.
    void BindAtlasContent(const AtlasContent& content);
    // An edit of the content inside box (DC): the version goes up and the
    // next refresh also scans the box.
    void MarkEdited(const AABB3i& box);
    // Recounts the set voxels of the atlas "volume" level max(terminal
    // LOD, 3) over the previous bounds and the pending edits, when stale.
    // Without voxels the content bounds become the one-metre cube around
    // the origin; the symmetric bounds enclose them, centred on the origin.
    void RefreshStats();
    uint64_t GetVolume();
    // Writes the content to the .kv file at that full path through the
    // scene's voxel world (copy into the impex collection, LOD rebuild,
    // colour compression, export); false, logged, on every failure, and the
    // saved flag set only by a successful save. quick: faster compression.
    bool Save(const std::string& utf8Path, bool quick);
    // Resolves the relative path under the scene's Voxels folder, refuses a
    // directory (overwrite) or an existing file (no overwrite), saves and
    // returns the file's updated asset; on failure null with the error text.
    std::shared_ptr<Asset> SaveAs(const std::string& relativePath, bool overwrite, std::string& error);
    void RequestLightingRebuild() { rebuildLightingRequest = true; }

    AABB3i contentBounds = kEmptyBox;
    AABB3i symmetricBounds = kEmptyBox;
    std::string path;
    std::unique_ptr<AtlasObjectRef> atlasObject;
    int32_t id = -1;
    // Content that is no atlas object: it refuses to save.
    bool readOnly = false;
    // Set by a successful save.
    bool saved = false;
    int32_t terminalLod = 0;
    Scene* scene = nullptr;
    bool statsValid = false;
    // Changed since the last refresh, DC.
    AABB3i pendingDirty = kEmptyBox;
    uint64_t voxelCount = 0;
    // Incremented by every edit of the content.
    uint64_t contentVersion = 0;
    // Voxel places, the denominator of the occupied percentage.
    uint64_t capacity = 0;
    bool rebuildLightingRequest = false;
    std::array<int32_t, 3> origin{};
    int32_t loadLodExponent = 0;
    // The content's box in the object's own frame, metres; set by whoever
    // shows the content (none while hasBounds is false).
    bool hasBounds = false;
    TVector3<float> boundsMin;
    TVector3<float> boundsMax;
};

class VoxelData : public Component
{
public:
    // The Lua class "VoxelData" (LuaBindComponent) and the value class
    // "VoxelDataParams", each with its documentation record.
    static void LuaReg(lua::StateView lua);
    // The binary form written; versions 0 to 4 load (older ones without
    // render hints, asset link or static flag, which keep their values).
    static constexpr uint16_t kBinaryVersion = 4;

    KEType GetType() const override { return TypeId::VoxelData; }
    bool IsOnePerObject() const override { return true; }
    void PushLua(lua_State* L) const override;
    // The base destroy, then the content goes: a script that still holds
    // the component keeps no voxel content alive.
    void Destroy() override;
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override { return sizeof(*this) + file.capacity(); }

    // Loads the file into the scene's voxel world as its terrain; a missing
    // file or a failed load leaves the terrain empty. The file is an asset id
    // (32 hex digits), a path relative to the Corvane folder, or absolute.
    // False without a file or a successful load; then the scene's reload
    // hook runs. Only the scene's static VoxelData loads: any other returns
    // its loaded flag unchanged.
    bool LoadStatic();
    // Makes the component the scene's terrain or a plain voxel object: it is
    // detached, loses its resource when turned static, and attaches again.
    // Throws when destroyed, or when turned on while the scene has a static
    // VoxelData already; an unchanged value does nothing.
    void SetStatic(bool on);
    // The linked asset's file path when the link resolves, else the path
    // the legacy file text names; empty when neither names a file.
    std::string ResolveFilePath() const;
    // The world axis-aligned box around the resource's content box under
    // the object's world transform, as centre and size in metres; a zero
    // box (centre 0, size 0) without content bounds or an object.
    void GetAABounds(TVector3<float>& centre, TVector3<float>& size) const;
    // Its voxel data asset, the one reference it reports.
    void GetAssetLinks(std::set<AssetLink>& links) override;

    // Saving, on server scenes only (each throws "VoxelData::<name>: Not a
    // server scene" elsewhere). Save writes back to the linked asset's file,
    // which must lie under the Voxels folder. SaveAs writes to a relative
    // path under that folder (".kv" appended when missing) and relinks the
    // saved file's asset; it answers null, writing nothing, only when
    // overwrite is false and the file exists, and throws for every other
    // failure, a path that leaves the folder included.
    std::shared_ptr<Asset> Save();
    std::shared_ptr<Asset> SaveAs(const std::string& path, bool overwrite);
    bool SaveAsFileExists(const std::string& path) const;
    // The component's scene when it is a server scene; throws
    // "VoxelData::<member>: Not a server scene" otherwise.
    const Scene& RequireServerScene(const char* member) const;
    // Relinks to that asset and reloads (the terrain when static, else a
    // fresh empty resource) when it is not the linked one.
    void SetAsset(const std::shared_ptr<Asset>& asset);
    // Links that asset (none for null) without reloading anything: for a
    // caller whose content already matches the file.
    void LinkAsset(const std::shared_ptr<Asset>& asset);

    // Server scenes only: a syncing component is announced (its Guid, the
    // object's render entity id and hierarchy path) to one client (id 1 or
    // more) or to every client (0); one that does not sync is withdrawn from
    // every client.
    void SendSyncState(uint64_t clientId);
    // Stores the flag; a change on a server scene announces or withdraws the
    // component on every client. Throws when destroyed.
    void SetSyncToClients(bool on);
    // Only stores the flag: for a client's copy made from the server's record
    // and for a component the scene withdraws itself.
    void SetSyncToClientsFlag(bool on) { syncToClients = on; }
    bool GetSyncToClients() const { return syncToClients; }
    bool GetOutline() const { return outline; }

    // After a load: a link without id takes the asset whose file name is
    // the path's last element (or, for an empty path, the link's legacy id)
    // from the Corvane source, else the common assets; without a hit it keeps
    // that name as its legacy id.
    void SetAssetFromLegacyPath(const std::string& path);
    // The retired StaticVoxelData forms: both make the component static.
    void XLoadLegacyStatic(XFile& record);
    void XSerLegacyStatic(XNode& node);

    // The component's resource (may be empty; attaching a non-static
    // component without one gives it a new empty one). Setting an empty
    // reference clears it.
    const std::shared_ptr<VoxelDataResource>& GetResourceRef() const { return resource; }
    void SetResourceRef(std::shared_ptr<VoxelDataResource> ref) { resource = std::move(ref); }

    std::shared_ptr<VoxelDataResource> resource;
    // The voxel data asset (a link expecting a voxel file).
    AssetLink dataAsset = [] {
        AssetLink link;
        link.type = CoreTypeId::VoxelFile;
        return link;
    }();
    VoxelDataParams params;
    bool isStatic = false;
    bool staticLoaded = false;
    // Whether the content is to be saved, and whether it may be edited.
    bool save = true;
    bool editable = true;
    // Whether the server announces the component to its clients.
    bool syncToClients = true;
    bool outline = false;
    // On clients: the render entity keeps the transforms the server streams.
    bool receiveTransform = true;
    float lodBias = 0.0f;
    // Alpha is the blend weight; (0, 0, 0, 0) is no tint.
    Colorf tintColor{0.0f, 0.0f, 0.0f, 0.0f};
    // The file's path or asset id text, from the forms that named the file
    // before voxel files were assets; empty when the link names it.
    std::string file;
};
} // namespace ke::scene
