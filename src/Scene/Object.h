#pragma once

// ke::scene::Object: a node of a scene's tree with a name, a Guid, an active
// switch, a save flag, an owner (0 the server, else the owning client), an
// ordered list of children, an ordered list of components and, everywhere
// but at the scene's root, one transform.
//
// Ownership: a scene owns its root; every object owns its children, its
// components and its transform. While in a scene an object also holds strong
// references to itself and its parent; OnDestroy cuts them. An object taken
// out of the tree without being destroyed stays alive through its self
// reference.
//
// Linking failures are logged at critical level and change nothing. The
// script-facing checks (CheckAlive) throw std::runtime_error with their
// fixed texts. Main thread only.

#include "Core/KEAny/Guid.h"
#include "Scene/Component.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class XNode;

namespace ke
{
class XFile;
}

namespace ke::scene
{
class Transform;
class Scene;

// One component asset reference that does not resolve on the scene's side.
struct MissingAssetRef
{
    std::string object;
    std::string objectId;
    std::string component;
    std::string assetType;
    std::string assetId;
};

// The objects of a tree and the components they hold, as the registry check
// counts them.
struct TreeCounts
{
    size_t objects = 0;
    size_t components = 0;
};

class Object
{
public:
    Object();
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Tree. No object lies more than kMaxTreeDepth levels below the top of
    // its tree (the scene's root is level 0): every walk of a tree recurses
    // once per level, so the links refuse deeper ones, and the binary
    // reader deeper records, before a script's chain can exhaust the stack.
    static constexpr size_t kMaxTreeDepth = 1000;
    // Null, nothing registered, when the child would lie too deep.
    std::shared_ptr<Object> CreateChildObject();
    // Whether child and its subtree, linked under this object, stay within
    // kMaxTreeDepth levels.
    bool DepthAllows(const Object& child) const;
    bool Link(const std::shared_ptr<Object>& child);
    bool LinkAfter(const std::shared_ptr<Object>& child, const std::shared_ptr<Object>& sibling);
    bool LinkBefore(const std::shared_ptr<Object>& child, const std::shared_ptr<Object>& sibling);
    bool Unlink(const std::shared_ptr<Object>& child);
    // Appends and sets the child's parent, nothing else.
    const std::shared_ptr<Object>& AppendChild(const std::shared_ptr<Object>& child);
    // A new object appended to the children, with no parent, uid or scene
    // yet (the loaders; AddToScene completes it). The list holds it: no
    // reference is counted up and down again for each loaded object.
    Object& CreateChildForLoad();
    Object* GetParent() const { return m_parent.get(); }
    const std::shared_ptr<Object>& GetParentShared() const { return m_parent; }
    bool IsSceneRoot() const { return !m_destroyed && !m_parent; }
    bool IsDescendantOf(const Object* ancestor) const;
    size_t GetChildCount() const { return m_children.size() - m_childHoles; }
    std::shared_ptr<Object> GetChildAt(size_t index) const;
    const std::vector<std::shared_ptr<Object>>& GetChildren() const { return Children(); }
    int GetSiblingIndex() const;
    void SetSiblingIndex(int64_t index);
    Object* FindChildByName(const std::string& name, bool recursive) const;
    void FindDescendantsByName(std::vector<std::shared_ptr<Object>>& out, const std::string& name) const;
    void GetAllDescendants(std::vector<std::shared_ptr<Object>>& out) const;
    std::vector<Object*> GetAllDescendantPointers() const;
    size_t CountObjectsRecursive() const;
    size_t CountComponentsRecursive() const;
    void BumpSubtreeVersion();
    uint32_t GetSubtreeVersion() const { return m_subtreeVersion; }
    // The Mesh components of this object and of every object in its child
    // lists, down the tree: a move walks only into subtrees that hold one.
    uint32_t GetSubtreeMeshCount() const { return m_subtreeMeshes; }
    std::vector<std::pair<std::string, Guid>> GetHierarchyPath();

    // State.
    const std::string& GetName() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    bool IsActiveInHierarchy() const;
    bool IsSaved() const { return m_save; }
    void SetSaved(bool save) { m_save = save; }
    void SetSavedRecursive(bool save);
    bool GetPreserveOnLuaReset() const { return m_preserveOnLuaReset; }
    void SetPreserveOnLuaReset(bool preserve) { m_preserveOnLuaReset = preserve; }
    bool IsDestroyed() const { return m_destroyed; }
    bool IsBeingDestroyed() const { return m_beingDestroyed; }
    void CheckAlive() const;
    void MarkBeingDestroyed();
    Scene* GetScene() const { return m_scene; }
    Transform* GetTransform() const { return m_transform.get(); }
    const std::shared_ptr<Transform>& GetTransformShared() const { return m_transform; }
    // Takes the transform as this object's own (its owner and scene set).
    void SetTransform(std::shared_ptr<Transform> transform);
    const Guid& GetUid() const { return m_uid; }
    // A zero uid is first replaced by a new random one (not registered).
    const Guid& GetUidOrCreate();
    void SetUid(const Guid& uid);
    const Guid& GetPrefab() const { return m_prefab; }
    void SetPrefab(const Guid& prefab) { m_prefab = prefab; }
    int32_t GetOwnerId() const { return m_ownerId; }
    void SetOwnerId(int32_t owner) { m_ownerId = owner; }
    const std::shared_ptr<Object>& GetSelf() const { return m_self; }
    void SetSelf(std::shared_ptr<Object> self) { m_self = std::move(self); }
    int GetRefCount() const;

    // Components.
    std::shared_ptr<Component> AddComponentRaw(KEType type);
    void RegisterComponent(const std::shared_ptr<Component>& component);
    bool RemoveComponent(Component* component);
    bool HasNoComponents() const { return m_components.empty(); }
    const std::vector<std::shared_ptr<Component>>& GetComponents() const { return m_components; }
    // The first component of the type, or null.
    std::shared_ptr<Component> FindComponent(KEType type) const;
    VoxelData* GetVoxelDataComponent();
    RigidBody* GetRigidBodyComponent();
    void ClearVoxelDataCache() { m_voxelDataCache.reset(); }
    void ClearRigidBodyCache() { m_rigidBodyCache.reset(); }
    std::vector<std::shared_ptr<class Script>> GetScripts() const;
    // Moves the component right before the other; false unless both are
    // distinct components of this object.
    bool MoveComponentBefore(Component* component, Component* before);
    // The subtree in pre-order, skipping destroyed objects and (unless
    // asked) inactive ones with their subtrees; the object itself included.
    std::vector<std::shared_ptr<Object>> WithChildren(bool includeInactive);
    bool HasScript(const std::string& name) const;
    void UpdateScriptActivation();
    void ResetScriptsRecursive();
    // The scripts of this object and of every object below it, in tree order.
    void CollectScriptsRecursive(std::vector<std::shared_ptr<Script>>& out) const;

    // Scene membership.
    // Gives the objects and components of the tree it entered.
    TreeCounts AddToScene(Scene* scene, bool regenerateUids);
    void InitRecursive();
    void OnDestroy();
    // Drops the self references of a subtree that never entered a scene, or
    // of a scene's tree as the scene goes, so that it dies with its last
    // outside holder.
    void ReleaseDetached();

    // Queries.
    void CollectAssetLinks(AssetLinkSet& links) const;
    // Appends the VoxelData components of the subtree (an object's in
    // component order, then its children's, depth first) whatever their
    // flags; the number appended.
    size_t CollectVoxelData(std::vector<std::shared_ptr<Component>>& out) const;
    // The references of the subtree's components (an object's components in
    // order, then its children) that name an asset by id which the side's
    // sources do not hold; an object without an id gets one first.
    void CollectMissingAssetRefs(std::vector<MissingAssetRef>& out, bool serverSide);
    // The identity kept by the legacy physics object of mQvObjId, or null.
    Guid* GetPhysEntity() const;
    // The prefab asset this object was instantiated from; empty when the
    // object is no prefab instance or the asset is gone.
    std::shared_ptr<Asset> GetPrefabAsset() const;
    // The subtree's scripts' RPC traffic of the last full second, added to
    // the four counters.
    void CollectScriptStats(uint64_t& bytesReceived, uint64_t& rpcsReceived, uint64_t& bytesSent,
                            uint64_t& rpcsSent) const;
    // The subtree's scripts' accumulated update time, in seconds.
    double SumScriptUpdateTime() const;
    size_t GetMemorySize() const;
    void CollectMemoryStats(std::map<std::string, uint64_t>& bytes, std::map<std::string, uint64_t>& counts) const;
    std::string ToString() const;

    // Saved forms. Loading the tree form throws std::runtime_error for a
    // name with a control character or invalid UTF-8 ("Object Name holds a
    // control character or invalid UTF-8: {name}") and for a transform field
    // that is no finite float ("Transform Rot.x is not a finite number: nan").
    void XSer(XNode& node);
    void XSer(XNode& node, const char* childName);
    void XSave(XFile& file, bool savedOnly) const;
    void XSaveOwn(XFile& file) const;
    void XLoad(XFile& file);
    // Copies through the binary form with every child, saved or not: Clone
    // gives a new object of no scene that carries this one's ids; CopyInto
    // makes target (whose components and children the caller destroyed
    // first) take over this object's state.
    std::shared_ptr<Object> Clone() const;
    void CopyInto(const std::shared_ptr<Object>& target) const;
    // The hash of the object's own record (XSaveOwn), children left out.
    uint64_t GetFingerprint() const;

    // Identities of the voxel and physics worlds; -1 for none.
    int32_t mQvObjId = -1;
    int32_t mEntityId = -1;

private:
    friend class Scene;

    void WriteOwnRecord(XFile& file) const;
    void EnsureUids();
    void RegenerateUids();
    void CollectUids(ObjectUidMap& objects, ComponentUidMap& components);
    void Remap(const ObjectUidMap& objects, const ComponentUidMap& components, const UidRemap& uids);
    // With `ensureUids`, first gives each object and component of the tree
    // that has no uid a new one, in the order EnsureUids does. Adds the
    // tree's objects and components to `counts`.
    void SetSceneRecursive(Scene* scene, bool ensureUids, TreeCounts& counts);
    void EnsureTransform();
    // Give the transforms their parents' transforms: this object's, after
    // its parent link or its transform changed, and each child's, after its
    // transform changed.
    void LinkParentTransform();
    void LinkChildTransforms();
    bool LinkAt(const std::shared_ptr<Object>& child, const char* operation, const std::shared_ptr<Object>* sibling,
                bool after);
    bool IsChildAtItsSlot(const std::shared_ptr<Object>& child) const;
    Object& PushChild(std::shared_ptr<Object> child);
    // Unlink and OnDestroy for a caller that holds the child, or this
    // object, through the whole call: they take no reference of their own,
    // so a teardown makes none of those atomic steps per object.
    bool UnlinkHeld(const std::shared_ptr<Object>& child);
    void OnDestroyHeld();
    // The children without holes, squeezed first when unlinking left some.
    const std::vector<std::shared_ptr<Object>>& Children() const
    {
        if (m_childHoles != 0)
            SqueezeChildren();
        return m_children;
    }
    void SqueezeChildren() const;
    void ClearChildren();
    // Adds `delta` to the mesh counts of this object and its ancestors.
    void AddSubtreeMeshes(int64_t delta);
    // Counts this object's meshes again, with its children's counts as they
    // stand or (`deep`) counted again too, and passes the difference up: for
    // the loaders, whose new children know no parent to pass counts to.
    void RecountSubtreeMeshes(bool deep);
    uint32_t CountSubtreeMeshes(bool deep);
    // XSer's loading side. Releasing, each list of child objects leaves the
    // tree once its objects are read, while its nodes are still in the
    // cache: for a loader that owns the tree and drops it afterwards.
    void ReadNode(XNode& node, bool releaseRead);

    // First and side by side: a world matrix's check reads both.
    std::shared_ptr<Object> m_parent;
    std::shared_ptr<Transform> m_transform;
    std::string m_name;
    Guid m_uid;
    std::shared_ptr<Object> m_self;
    // The children in order. Unlinking a child empties its slot (known from
    // the child, so no search) and leaves a hole; holes are squeezed out
    // before the list is read, so nobody outside sees them.
    mutable std::vector<std::shared_ptr<Object>> m_children;
    mutable size_t m_childHoles = 0;
    // This object's index in its parent's m_children.
    size_t m_slot = 0;
    uint32_t m_subtreeVersion = 0;
    uint32_t m_subtreeMeshes = 0;
    std::vector<std::shared_ptr<Component>> m_components;
    std::shared_ptr<Component> m_voxelDataCache;
    std::shared_ptr<Component> m_rigidBodyCache;
    Guid m_prefab;
    int32_t m_ownerId = 0;
    bool m_destroyed = false;
    bool m_beingDestroyed = false;
    bool m_active = true;
    bool m_save = false;
    bool m_preserveOnLuaReset = false;
    Scene* m_scene = nullptr;
};
} // namespace ke::scene
