/*
 * Implements the life cycle, identity and saved forms common to components, then the persistence
 * of meshes and the whole path of voxel data from saved link to loaded terrain. Both saved forms
 * are layered: a concrete class first runs the base step, then handles its own fields, and the
 * binary readers must consume fields in exactly the order the writers produced them. Voxel data
 * read from older forms passes through one step that turns a file name into an asset link. Static
 * voxel data additionally depends on its scene, which decides which component owns the terrain.
 */
#include "Scene/Component.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace ke::scene
{
namespace
{
constexpr uint16_t kHeaderTag = 700;
constexpr uint16_t kHeaderVersion = 1;

// When loading, a missing key leaves the value untouched, so the caller's current value acts as
// the default.
void SerBool(XNode& node, const char* key, bool& value)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            value = child->value.GetBool();
    }
    else
        node.AddChild(key).value.SetBool(value);
}

// Seeding from the current bit makes a missing key keep it, and the other bits are never
// disturbed: flags 7 with bit 2 read as false become 5.
void SerFlag(XNode& node, const char* key, int32_t& flags, int32_t bit)
{
    bool set = (flags & bit) != 0;
    SerBool(node, key, set);
    flags = set ? (flags | bit) : (flags & ~bit);
}

template <typename T>
void PushSelf(lua_State* L, const std::shared_ptr<T>& self)
{
    if (self)
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}
} // namespace

Component::Component() : m_uid(Guid::Generate()) {}

Component::~Component()
{
    // Destroy is virtual and would not reach a derived class from here, so the destructor only
    // repeats the base cleanup for a component that was never destroyed.
    if (!m_destroyed)
    {
        m_destroyed = true;
        m_object.reset();
        m_scene = nullptr;
    }
}

void Component::Destroy()
{
    if (m_destroyed)
        return;
    // Set before any reference is released, so that a call arriving again during the release
    // returns at once.
    m_destroyed = true;
    // The self reference goes last: it may be what keeps this alive.
    std::shared_ptr<Component> keep = std::move(m_self);
    m_object.reset();
    m_scene = nullptr;
}

// Answers true only for the change from detached to attached, so an override can tell whether its
// own setup is due.
bool Component::Attach()
{
    if (m_attached || m_destroyed)
        return false;
    m_attached = true;
    return true;
}

void Component::Detach()
{
    if (m_attached && !m_destroyed)
        m_attached = false;
}

// Rewrites only the component's own uid; one that is null or not in the map stays. The scene's
// registration is not touched, unlike in SetUid.
void Component::RemapUids(const ObjectUidMap&, const ComponentUidMap&, const UidRemap& uids)
{
    if (m_uid == Guid{})
        return;
    if (const auto found = uids.find(m_uid); found != uids.end())
        m_uid = found->second;
}

void Component::SetActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    OnActiveChanged(active);
}

void Component::SetUid(const Guid& uid)
{
    Scene* scene = m_scene;
    // The scene registers components under their uid, so the old entry has to go while m_uid still
    // names it, and the new one is made after the change.
    if (scene)
        scene->UnregisterComponentUid(this);
    m_uid = uid;
    if (scene)
        scene->RegisterComponentUid(m_self);
}

bool Component::IsActiveInHierarchy() const
{
    return m_active && !m_destroyed && m_object && m_scene && m_object->IsActiveInHierarchy();
}

std::string Component::GetTypeName() const
{
    return KETypeToName(GetType());
}

void Component::AddToUidMap(ObjectUidMap&, ComponentUidMap& components)
{
    // A null uid identifies nothing and would make unrelated components share one entry.
    if (m_uid != Guid{})
        components[m_uid] = m_self;
}

void Component::SetRegistration(std::shared_ptr<Object> object, Scene* scene, std::shared_ptr<Component> self)
{
    m_object = std::move(object);
    m_scene = scene;
    m_self = std::move(self);
}

// 21 bytes in all: 2 for the tag, 2 for the version, 16 for the uid and 1 for the active flag.
void Component::SaveHeader(XFile& file) const
{
    file.SaveTypeVer(kHeaderTag, kHeaderVersion);
    m_uid.SaveXFile(file.data);
    file.WriteBool(m_active);
}

void Component::LoadHeader(XFile& file)
{
    file.LoadTypeVer(kHeaderTag, kHeaderVersion);
    m_uid.LoadXFile(file);
    m_active = file.ReadBool();
}

void Component::SaveStart(XFile& file, uint16_t version) const
{
    file.SaveTypeVer(GetType(), version);
    SaveHeader(file);
}

uint16_t Component::LoadStart(XFile& file, uint16_t highest)
{
    // The version is handed back so that the caller can skip fields an older record does not have.
    const uint16_t version = file.LoadTypeVer(GetType(), highest);
    LoadHeader(file);
    return version;
}

void Component::XSer(XNode& node)
{
    SerBool(node, "active", m_active);
    // The type is written but not read back here: by the time a component loads itself, its class
    // has already been chosen.
    if (!node.loading)
        node.SetAttribute("type", GetTypeName());
}

// Writes the header without a type tag; concrete classes that need the tag and version go through
// SaveStart instead.
void Component::XSave(XFile& file) const
{
    SaveHeader(file);
}

void Component::XLoad(XFile& file)
{
    LoadHeader(file);
}

namespace
{
// Indexed by the numeric topology value, and the names are what the tree form stores: reordering
// or renaming an entry changes the meaning of saved scenes. The count must match the limit of 6
// used by both readers.
constexpr const char* kTopologyNames[] = {"Points", "LineStrip", "Lines", "TriangleStrip", "TriangleFan", "Triangles"};
} // namespace

void Mesh::XSer(XNode& node)
{
    Component::XSer(node);
    auto& topology = dataBuilder.topology;
    if (!node.loading)
        node.AddChild("topology").value.SetText(kTopologyNames[static_cast<uint32_t>(topology)]);
    else if (XNode* child = node.FindChild("topology"))
    {
        // A name that matches no entry leaves the topology unchanged.
        const std::string name = child->value.GetText();
        for (uint32_t value = 0; value < 6; ++value)
            if (name == kTopologyNames[value])
                topology = static_cast<graphics::PrimitiveTopology>(value);
    }
    SerFlag(node, "Enabled", flags, kMeshEnabled);
    SerFlag(node, "CastShadow", flags, kMeshCastShadow);
    SerFlag(node, "ReceiveShadow", flags, kMeshReceiveShadow);
}

void Mesh::XSave(XFile& file) const
{
    SaveStart(file, 2);
    file.WriteUInt32(static_cast<uint32_t>(dataBuilder.topology));
    file.WriteUInt32(static_cast<uint32_t>(flags));
}

void Mesh::XLoad(XFile& file)
{
    const uint16_t version = LoadStart(file, 2);
    // A value that is no topology would reach the adapter: it is dropped.
    if (const int32_t topology = file.ReadInt32(); topology >= 0 && topology < 6)
        dataBuilder.topology = static_cast<graphics::PrimitiveTopology>(topology);
    // A version 1 record ends after the topology, so the mesh keeps the flags it has.
    if (version >= 2)
        flags = file.ReadInt32();
}

int32_t ReadLegacyMeshRendererFlags(XFile& file)
{
    // The record's leading tag and version are consumed without being checked, to reach the base
    // header behind them.
    file.ReadUInt16();
    file.ReadUInt16();
    Camera header; // any component reads the base header alike
    header.LoadHeader(file);
    return file.ReadInt32();
}

int32_t XSerLegacyMeshRendererFlags(XNode& node)
{
    // Starts from no flags, so a missing key counts as off, whereas SerFlag would keep the current
    // bit. Enabled and ReceiveShadow alone give 1 | 4 = 5.
    int32_t flags = 0;
    const auto bit = [&](const char* key, int32_t value) {
        if (XNode* child = node.FindChild(key); child && child->value.GetBool())
            flags |= value;
    };
    bit("Enabled", kMeshEnabled);
    bit("CastShadow", kMeshCastShadow);
    bit("ReceiveShadow", kMeshReceiveShadow);
    return flags;
}

void VoxelData::PushLua(lua_State* L) const
{
    PushSelf(L, SelfAs<VoxelData>());
}

void VoxelData::Destroy()
{
    if (IsDestroyed())
        return;
    // The base destroy drops the self reference, which may be the last one.
    const std::shared_ptr<Component> keep = GetSelf();
    Component::Destroy();
    resource.reset();
}

// A link that has only a legacy name and no id is not reported.
void VoxelData::GetAssetLinks(std::set<AssetLink>& links)
{
    if (dataAsset.id != Guid{})
        links.insert(dataAsset);
}

void VoxelData::SendSyncState(uint64_t clientId)
{
    Scene* scene = GetScene();
    LuaState* lua = scene ? scene->GetLuaState() : nullptr;
    if (!scene || !scene->IsServer() || !lua)
        return;
    // Withdrawal needs nothing but the uid and takes no client, so clientId has no effect on this
    // branch.
    if (!syncToClients)
    {
        lua->SyncDeleteVoxelDataComponent(GetUid());
        return;
    }
    SyncObjectPath path;
    // Stays -1, with an empty path, when the component has no object.
    int64_t entityId = -1;
    if (Object* object = GetObject())
    {
        entityId = object->mEntityId;
        for (auto& [name, id] : object->GetHierarchyPath())
            path.push_back({id, name});
    }
    lua->SyncAddVoxelDataComponent(static_cast<int64_t>(clientId), GetUid(), entityId, path);
}

void VoxelData::SetSyncToClients(bool on)
{
    if (IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    if (on == syncToClients)
        return;
    // Stored before the call because SendSyncState chooses between announcing and withdrawing by
    // this flag.
    syncToClients = on;
    SendSyncState(0);
}

void VoxelData::XSer(XNode& node)
{
    Component::XSer(node);
    if (node.loading)
    {
        if (XNode* child = node.FindChild("Data"))
            dataAsset.XSer(*child);
        if (XNode* child = node.FindChild("File"))
            file = child->value.GetText();
    }
    else
    {
        dataAsset.XSer(node.AddChild("Data"));
        // The terrain of scenes written before voxel files were assets is
        // still found through its path.
        if (!file.empty())
            node.AddChild("File").value.SetText(file);
    }
    SerBool(node, "Save", save);
    if (node.loading)
    {
        if (XNode* child = node.FindChild("Params"))
            params.XSer(*child);
    }
    else
        params.XSer(node.AddChild("Params"));
    SerBool(node, "Editable", editable);
    SerBool(node, "Outline", outline);
    SerBool(node, "Sync", syncToClients);
    if (node.loading)
    {
        if (XNode* child = node.FindChild("LodBias"))
            lodBias = ReadFiniteFloat(*child, "LodBias");
        // Saving writes this key only when it is true, so its absence must mean false rather than
        // "keep the current value".
        const XNode* child = node.FindChild("Static");
        isStatic = child && child->value.GetBool();
        staticLoaded = false;
        // Runs once both the link and the file text are read, because it needs the link's id and
        // legacy name as well as the path.
        SetAssetFromLegacyPath(file);
    }
    else
    {
        // A script may store a NaN bias, which the tree's reader refuses (and
        // with it the whole scene): it is saved as no bias.
        node.AddChild("LodBias").value.SetDouble(std::isnan(lodBias) ? 0.0 : lodBias);
        if (isStatic)
            node.AddChild("Static").value.SetBool(true);
    }
}

// The field order is the format: XLoad reads the same sequence, so a new field needs a higher
// version and a matching check there.
void VoxelData::XSave(XFile& out) const
{
    SaveStart(out, kBinaryVersion);
    out.WriteBool(save);
    out.WriteBool(editable);
    params.XSave(out);
    out.WriteBool(outline);
    out.WriteBool(syncToClients);
    out.WriteFloat(lodBias);
    dataAsset.XSave(out);
    out.WriteBool(isStatic);
}

void VoxelData::XLoad(XFile& in)
{
    const uint16_t version = LoadStart(in, kBinaryVersion);
    // Before version 3 the file was named by its path, not by an asset.
    if (version < 3)
        in.ReadPackedString(file);
    save = in.ReadBool();
    editable = in.ReadBool();
    params.XLoad(in);
    // Each check covers the fields added by that version. A version 2 record, for example,
    // supplies the path, the base settings and the render hints, while the asset link and static
    // flag keep their present values.
    if (version >= 2)
    {
        outline = in.ReadBool();
        syncToClients = in.ReadBool();
        lodBias = in.ReadFloat();
    }
    if (version >= 3)
        dataAsset.XLoad(in);
    if (version >= 4)
    {
        isStatic = in.ReadBool();
        staticLoaded = false;
    }
    // From version 3 on an empty path is passed, so the lookup uses the link's own legacy name and
    // not a file text left from before.
    SetAssetFromLegacyPath(version < 3 ? file : std::string());
}

void VoxelData::SetAssetFromLegacyPath(const std::string& path)
{
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole text.
    // "Voxels/a/rock.kv" gives "rock.kv".
    const std::string name = path.empty() ? dataAsset.oldId : path.substr(path.rfind('/') + 1);
    if (name.empty() || dataAsset.id != Guid{})
        return;
    // The order sets the priority: the first source with a match wins, and a null source is
    // skipped.
    for (AssetSource* source : {Assets::GetServerCorvaneSource(), Assets::GetCommonAssetsSource()})
        if (const std::shared_ptr<Asset> found = source ? source->GetAssetByFileName(name) : nullptr)
        {
            dataAsset = AssetLink(found);
            return;
        }
    dataAsset.oldId = name;
}

std::string VoxelData::ResolveFilePath() const
{
    if (dataAsset.id != Guid{})
    {
        // Resolving works on a copy, so this const method leaves the stored link as it is. A link
        // that does not resolve falls through to the legacy text.
        AssetLink link = dataAsset;
        if (const std::shared_ptr<Asset> asset = link.GetSharedAsset())
            return asset->filepath;
    }
    if (file.empty())
        return {};
    // Exactly 32 hex digits are taken as an asset id, never as a relative path; if no such asset
    // is found the result is empty.
    if (file.size() == 32 && file.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
    {
        const std::shared_ptr<Asset> asset = FindAssetById(Guid::FromHexString(file));
        return asset ? asset->filepath : std::string();
    }
    // Without a scene there is no folder to prepend, so relative text is returned unchanged.
    if (file.front() == '/' || !GetScene())
        return file;
    std::string path = GetScene()->GetCorvaneFolderPath();
    path.append(file);
    return path;
}

bool VoxelData::LoadStatic()
{
    // The common collection belongs to the scene's one static VoxelData:
    // another that keeps its flag (two loaded from a file, one below an
    // inactive object) must not replace the terrain, and a client scene has
    // none at all.
    Scene* scene = GetScene();
    if (!scene || scene->GetStaticVoxelData() != this)
        return staticLoaded;
    IVoxelWorld* world = scene->GetVoxelScene();
    const std::string path = ResolveFilePath();
    std::error_code error;
    // This overload reports failure through the error code and answers false, so a file that
    // cannot be examined counts as not found.
    const bool found = !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
    // Separates a component that names no file, for which an empty terrain is normal, from one
    // whose reference fails to resolve and deserves a warning.
    const bool linked = dataAsset.id != Guid{} || !dataAsset.oldId.empty() || !file.empty();
    if (path.empty() && linked)
        KE_LOG_WARN("VoxelData::LoadStatic: unable to resolve static voxel data asset");
    else if (!path.empty() && !found)
        KE_LOG_WARN("VoxelData::LoadStatic: voxel data file not found: {}", path);
    KE_LOG_INFO("VoxelData::LoadStatic: {}", path);
    const bool loaded = found && world->LoadStaticVoxelData(path);
    // Clears the terrain on failure too, so that content from an earlier load does not remain. The
    // reload hook and the dirty reset below run for either outcome.
    if (!loaded)
        world->ClearStaticVoxelData();
    scene->OnCommonCollectionReload();
    scene->ClearStaticDirty();
    return loaded;
}

void VoxelData::SetStatic(bool on)
{
    if (IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    if (on == isStatic)
        return;
    Scene* scene = GetScene();
    // The check comes before any change, so a refused switch leaves the component attached and its
    // flag as it was.
    if (on && scene)
    {
        if (const VoxelData* existing = scene->GetStaticVoxelData())
            throw std::runtime_error(
                "VoxelData::Static: only one static voxel data is allowed per scene. This object already has a static "
                "voxel data: " +
                (existing->GetObject() ? existing->GetObject()->GetName() : std::string()));
    }
    // Detaching happens while isStatic still holds the old value; the refresh at the end sees the
    // new one.
    if (scene)
        scene->DetachVoxelData(this);
    if (on)
        resource.reset();
    isStatic = on;
    if (scene)
        scene->RefreshStaticVoxelData(this);
}

// Reads the retired record in its fixed order: two discarded 16-bit values, the base header, then
// the path. Settings the record does not hold keep their current values.
void VoxelData::XLoadLegacyStatic(XFile& record)
{
    record.ReadUInt16();
    record.ReadUInt16();
    LoadHeader(record);
    record.ReadPackedString(file);
    isStatic = true;
    staticLoaded = false;
    SetAssetFromLegacyPath(file);
}

void VoxelData::XSerLegacyStatic(XNode& node)
{
    Component::XSer(node);
    // A missing key keeps the current file text, which the lookup below then uses.
    if (XNode* child = node.FindChild("File"))
        file = child->value.GetText();
    isStatic = true;
    staticLoaded = false;
    SetAssetFromLegacyPath(file);
}
} // namespace ke::scene
