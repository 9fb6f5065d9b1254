/*
 * Keeps the scene's tree of objects: linking and unlinking children, searching and counting, uids,
 * components, and the way into a scene and out through destruction. An object holds a shared
 * reference to itself, so it lives until OnDestroy or ReleaseDetached drops that reference,
 * whoever else lets go. Link, LinkAfter and LinkBefore meet in LinkAt, which together with
 * UnlinkHeld keeps slots, parents, transforms, mesh counts and versions in step. A loaded tree
 * goes through AddToScene first, which sets parents and registers uids, and then through
 * InitRecursive, which attaches the components and starts the scripts.
 */
#include "Scene/Object.h"

#include "Core/Asset/AssetLink.h"
#include "Core/System/Log.h"
#include "Scene/LegacyPhysics.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"

#include <algorithm>
#include <stdexcept>

namespace ke::scene
{
Object::Object() = default;

// For an object that still has its scene the entity id is cleared first, so that OnDestroyHeld
// does not log it as still valid. After an earlier OnDestroy the call here does nothing.
Object::~Object()
{
    if (m_scene)
        mEntityId = -1;
    OnDestroy();
}

// The scene and the self reference are set before SetUid, which registers m_self under the new
// uid.
std::shared_ptr<Object> Object::CreateChildObject()
{
    auto child = std::make_shared<Object>();
    child->m_scene = m_scene;
    child->m_self = child;
    child->SetUid(Guid::Generate());
    if (m_scene)
        m_scene->CreateTransform(child.get());
    else
        child->EnsureTransform();
    child->m_transform->MarkChanged();
    if (!Link(child))
    {
        // Without this the refused child would stay registered and keep itself alive through
        // m_self.
        child->OnDestroy();
        return nullptr;
    }
    return child;
}

bool Object::DepthAllows(const Object& child) const
{
    // The level the child would take, counting the root as 0: under a child of the root it is 2.
    size_t level = 1;
    for (const Object* above = m_parent.get(); above; above = above->m_parent.get())
        if (++level > kMaxTreeDepth)
            return false;
    if (child.GetChildCount() == 0)
        return true;
    // The moved subtree's levels, walked no further than the room left.
    std::vector<std::pair<const Object*, size_t>> open{{&child, level}};
    // A list of open nodes instead of recursion, left at the first object that would lie too deep.
    while (!open.empty())
    {
        const auto [object, at] = open.back();
        open.pop_back();
        for (const auto& below : object->Children())
            if (below)
            {
                if (at + 1 > kMaxTreeDepth)
                    return false;
                open.emplace_back(below.get(), at + 1);
            }
    }
    return true;
}

bool Object::LinkAt(const std::shared_ptr<Object>& child, const char* operation, const std::shared_ptr<Object>* sibling,
                    bool after)
{
    // Collects the failures, so one call can log several of them. A null child returns at once
    // because the later tests read it.
    bool ok = true;
    if (m_destroyed)
    {
        KE_LOG_CRITICAL("Object {} child Object call on destroyed Object.", operation);
        ok = false;
    }
    if (!child)
    {
        KE_LOG_CRITICAL("Object {} child Object call with nil object.", operation);
        return false;
    }
    if (child->m_destroyed)
    {
        KE_LOG_CRITICAL("Object {} child Object call on destroyed child Object.", operation);
        ok = false;
    }
    if (child->m_parent)
    {
        KE_LOG_CRITICAL("Object {} child Object call on Object that is already linked.", operation);
        ok = false;
    }
    if (!ok)
        return false;
    // Its destruction has walked its children already (a script's Detach
    // runs in the middle of it): a child linked now would be dropped with
    // its components still registered.
    if (m_beingDestroyed)
    {
        KE_LOG_CRITICAL("Object {} child Object call on Object that is being destroyed.", operation);
        return false;
    }
    if (!DepthAllows(*child))
    {
        KE_LOG_CRITICAL("Object {} child Object call deeper than {} levels.", operation, kMaxTreeDepth);
        return false;
    }
    // Squeezing the list renumbers the slots, so the list is fetched before the sibling's slot is
    // read.
    const auto& children = Children();
    size_t position = children.size();
    if (sibling)
    {
        if (!IsChildAtItsSlot(*sibling))
        {
            KE_LOG_CRITICAL("Object {} child Object not found.", operation);
            return false;
        }
        // With the sibling in slot 2, linking before it inserts at 2 and moves it to 3, and
        // linking after it inserts at 3.
        position = (*sibling)->m_slot + (after ? 1 : 0);
    }
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), child);
    // Everything from the new child on has moved by one. A stale slot would make IsChildAtItsSlot
    // deny a child that is there.
    for (size_t i = position; i < m_children.size(); ++i)
        m_children[i]->m_slot = i;
    // The parent comes first, since LinkParentTransform reads it to find the transform to hang on.
    child->m_parent = m_self;
    child->LinkParentTransform();
    AddSubtreeMeshes(child->m_subtreeMeshes);
    if (child->m_transform)
        child->m_transform->MarkChanged();
    BumpSubtreeVersion();
    return true;
}

bool Object::Link(const std::shared_ptr<Object>& child)
{
    return LinkAt(child, "Link", nullptr, false);
}

bool Object::LinkAfter(const std::shared_ptr<Object>& child, const std::shared_ptr<Object>& sibling)
{
    return LinkAt(child, "LinkAfter", &sibling, true);
}

bool Object::LinkBefore(const std::shared_ptr<Object>& child, const std::shared_ptr<Object>& sibling)
{
    return LinkAt(child, "LinkBefore", &sibling, false);
}

// Finds out in constant time whether this object holds the child. The slot of another parent's
// child may also be in range here, so the entry itself is compared.
bool Object::IsChildAtItsSlot(const std::shared_ptr<Object>& child) const
{
    return child && child->m_slot < m_children.size() && m_children[child->m_slot] == child;
}

bool Object::Unlink(const std::shared_ptr<Object>& child)
{
    // `child` may be the list's own entry, which unlinking clears.
    const std::shared_ptr<Object> keep = child;
    return UnlinkHeld(keep);
}

// Takes the child out of the list and off the counts, but does not destroy it: it keeps its scene,
// its uid and its self reference, which is what lets SetSiblingIndex link it again.
bool Object::UnlinkHeld(const std::shared_ptr<Object>& child)
{
    if (!IsChildAtItsSlot(child))
    {
        KE_LOG_CRITICAL("Object Unlink Object failed.");
        return false;
    }
    Object& unlinked = *child;
    if (unlinked.m_transform)
        unlinked.m_transform->DetachFromParent();
    AddSubtreeMeshes(-int64_t{unlinked.m_subtreeMeshes});
    unlinked.m_parent.reset();
    unlinked.LinkParentTransform();
    // The entry is emptied, not erased, so the other children keep their slots. Holes at the end
    // go at once: of A B C, unlinking B leaves a hole, and unlinking C then removes both entries
    // and brings the hole count back to 0.
    m_children[unlinked.m_slot].reset();
    ++m_childHoles;
    while (!m_children.empty() && !m_children.back())
    {
        m_children.pop_back();
        --m_childHoles;
    }
    // Squeezed once holes make half the list, so that unlinking every child
    // in turn (a teardown) stays linear.
    if (m_childHoles > 16 && 2 * m_childHoles > m_children.size())
        SqueezeChildren();
    BumpSubtreeVersion();
    return true;
}

// Adds at the end of the list and sets the slot, nothing more: parent, transform and mesh counts
// are left to the caller.
Object& Object::PushChild(std::shared_ptr<Object> child)
{
    child->m_slot = m_children.size();
    return *m_children.emplace_back(std::move(child));
}

// Closes the holes, keeps the children's order and renumbers their slots. It is const because it
// changes how the list is stored, not which children it holds.
void Object::SqueezeChildren() const
{
    std::erase(m_children, nullptr);
    for (size_t i = 0; i < m_children.size(); ++i)
        m_children[i]->m_slot = i;
    m_childHoles = 0;
}

void Object::ClearChildren()
{
    m_children.clear();
    m_childHoles = 0;
}

// The short way for a child known to be fit: it makes none of LinkAt's checks and does not raise
// the subtree version.
const std::shared_ptr<Object>& Object::AppendChild(const std::shared_ptr<Object>& child)
{
    PushChild(child);
    child->m_parent = m_self;
    child->LinkParentTransform();
    AddSubtreeMeshes(child->m_subtreeMeshes);
    return child;
}

// Sets the self reference and the slot only. The parent, the scene and the registration follow
// when SetSceneRecursive walks the tree.
Object& Object::CreateChildForLoad()
{
    auto child = std::make_shared<Object>();
    child->m_self = child;
    return PushChild(std::move(child));
}

bool Object::IsDescendantOf(const Object* ancestor) const
{
    for (const Object* p = m_parent.get(); p; p = p->m_parent.get())
        if (p == ancestor)
            return true;
    return false;
}

std::shared_ptr<Object> Object::GetChildAt(size_t index) const
{
    const auto& children = Children();
    return index < children.size() ? children[index] : nullptr;
}

// Counts from 1, as SetSiblingIndex does. Without a parent it gives -1, and 0 when the parent's
// list does not hold this object at its slot.
int Object::GetSiblingIndex() const
{
    if (!m_parent)
        return -1;
    const auto& siblings = m_parent->Children();
    return m_slot < siblings.size() && siblings[m_slot].get() == this ? static_cast<int>(m_slot) + 1 : 0;
}

void Object::SetSiblingIndex(int64_t index)
{
    if (!m_parent || !m_scene || m_parent->GetChildCount() < 2)
        return;
    // Taken now because Unlink clears m_parent, which is still needed for the link that follows.
    Object* parent = m_parent.get();
    // Any integer a script gives: the first place at or below 1, the last
    // one past the end.
    const auto n = static_cast<int64_t>(parent->GetChildCount());
    // From here places count from 0: among five children, index 9 gives k = 4, and 0 or -3 gives k
    // = 0.
    const auto k = static_cast<int>(std::clamp<int64_t>(index, 1, n) - 1);
    const std::shared_ptr<Object> self = m_self;
    const std::shared_ptr<Object> first = parent->Children().front();
    if (k == 0)
    {
        if (first != self)
        {
            parent->Unlink(self);
            parent->LinkBefore(self, first);
        }
        return;
    }
    const int current = GetSiblingIndex() - 1;
    // The sibling to stand behind once this object is out of the list. In A B C D, moving D to
    // place 2 (k = 1) picks A and gives A D B C; moving A to place 3 (k = 2) picks C and gives B C
    // A D. An object already at k finds itself and stays.
    const std::shared_ptr<Object> target = parent->Children()[current > k ? k - 1 : k];
    if (target == self)
        return;
    parent->Unlink(self);
    parent->LinkAfter(self, target);
}

// Looks at the direct children before going deeper, so a near match wins over one further down.
// Below that, one child's whole subtree is searched before the next child's.
Object* Object::FindChildByName(const std::string& name, bool recursive) const
{
    for (const auto& child : Children())
        if (child->m_name == name)
            return child.get();
    if (recursive)
        for (const auto& child : Children())
            if (Object* found = child->FindChildByName(name, true))
                return found;
    return nullptr;
}

// Appends every match, a parent before those below it; the list is not cleared first.
void Object::FindDescendantsByName(std::vector<std::shared_ptr<Object>>& out, const std::string& name) const
{
    for (const auto& child : Children())
    {
        if (child->m_name == name)
            out.push_back(child);
        child->FindDescendantsByName(out, name);
    }
}

void Object::GetAllDescendants(std::vector<std::shared_ptr<Object>>& out) const
{
    for (const auto& child : Children())
    {
        out.push_back(child);
        child->GetAllDescendants(out);
    }
}

// The pointers hold no reference, so they are good only while the tree keeps its objects.
std::vector<Object*> Object::GetAllDescendantPointers() const
{
    std::vector<Object*> out;
    // The lambda gets itself as an argument, since it cannot name itself in its own body.
    const auto append = [&out](const Object& object, const auto& self) -> void {
        for (const auto& child : object.GetChildren())
        {
            out.push_back(child.get());
            self(*child, self);
        }
    };
    append(*this, append);
    return out;
}

size_t Object::CountObjectsRecursive() const
{
    size_t count = 1;
    for (const auto& child : Children())
        count += child->CountObjectsRecursive();
    return count;
}

size_t Object::CountComponentsRecursive() const
{
    size_t count = m_components.size();
    for (const auto& child : Children())
        count += child->CountComponentsRecursive();
    return count;
}

// Raises the number here and on each object up to the root, so a link or unlink shows on the
// ancestors without a walk down.
void Object::BumpSubtreeVersion()
{
    for (Object* o = this; o; o = o->m_parent.get())
        ++o->m_subtreeVersion;
}

// m_subtreeMeshes counts the meshes of an object and of everything below it, so a change has to
// climb to the root. The delta is signed and wide, so that taking off 3 from 5 gives 2 and does
// not wrap.
void Object::AddSubtreeMeshes(int64_t delta)
{
    if (delta != 0)
        for (Object* o = this; o; o = o->m_parent.get())
            o->m_subtreeMeshes = static_cast<uint32_t>(o->m_subtreeMeshes + delta);
}

// Counts this object's meshes anew. The shallow form adds the numbers the children have stored,
// the deep form counts them again as well. Ancestors are not told; RecountSubtreeMeshes passes
// them the difference.
uint32_t Object::CountSubtreeMeshes(bool deep)
{
    uint32_t count = 0;
    for (const auto& component : m_components)
        count += component->GetType() == TypeId::Mesh ? 1 : 0;
    for (const auto& child : Children())
        count += deep ? child->CountSubtreeMeshes(true) : child->m_subtreeMeshes;
    m_subtreeMeshes = count;
    return count;
}

void Object::RecountSubtreeMeshes(bool deep)
{
    const uint32_t before = m_subtreeMeshes;
    const uint32_t after = CountSubtreeMeshes(deep);
    if (m_parent)
        m_parent->AddSubtreeMeshes(int64_t{after} - before);
}

// Lists names and uids from the top down, without the root: B below A below the root gives A, B.
// An object without a parent gives itself, and a destroyed parent at the top is listed too.
// Missing uids are created on the way.
std::vector<std::pair<std::string, Guid>> Object::GetHierarchyPath()
{
    std::vector<std::pair<std::string, Guid>> path;
    for (Object* o = this; o;)
    {
        path.emplace_back(o->m_name, o->GetUidOrCreate());
        Object* parent = o->m_parent.get();
        if (!parent || (!parent->m_parent && !parent->m_destroyed))
            break;
        o = parent;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool Object::IsActiveInHierarchy() const
{
    for (const Object* o = this; o; o = o->m_parent.get())
        if (!o->m_active)
            return false;
    return true;
}

void Object::SetTransform(std::shared_ptr<Transform> transform)
{
    // The old transform may be held elsewhere too, so it is cut from this object before it is let
    // go.
    if (m_transform)
        m_transform->SetOwner(nullptr, nullptr);
    m_transform = std::move(transform);
    if (m_transform)
        m_transform->SetOwner(this, m_scene);
    LinkParentTransform();
    LinkChildTransforms();
    // The world matrices below were built from the transform that went: a
    // new epoch sends their next reads to the check, which finds the new
    // one, even when nothing has moved since they were built.
    detail::gTransformEpoch.fetch_add(1, std::memory_order_relaxed);
}

// Has to run again whenever the parent or either of the two transforms changes; without a parent
// the transform's own parent becomes null.
void Object::LinkParentTransform()
{
    if (m_transform)
        m_transform->SetParent(m_parent ? m_parent->GetTransform() : nullptr);
}

void Object::LinkChildTransforms()
{
    // Goes over the stored list itself, which may have holes, and so tests each entry.
    for (const std::shared_ptr<Object>& child : m_children)
        if (child)
            child->LinkParentTransform();
}

void Object::SetSavedRecursive(bool save)
{
    m_save = save;
    for (const auto& child : Children())
        child->SetSavedRecursive(save);
}

void Object::CheckAlive() const
{
    if (m_destroyed)
        throw std::runtime_error("Object is destroyed already.");
    if (m_beingDestroyed)
        throw std::runtime_error("Object is being destroyed.");
}

// An object already marked ends the walk, its children having been marked with it. LinkAt refuses
// marked objects as parents.
void Object::MarkBeingDestroyed()
{
    if (m_beingDestroyed)
        return;
    m_beingDestroyed = true;
    for (const auto& child : Children())
        child->MarkBeingDestroyed();
}

// Writes the new uid into the object only; entering it in the scene is left to SetUid or
// SetSceneRecursive.
const Guid& Object::GetUidOrCreate()
{
    if (m_uid == Guid{})
        m_uid = Guid::Generate();
    return m_uid;
}

// The old uid is unregistered before it is overwritten, while it can still be named. An empty uid
// is not registered, which is how OnDestroyHeld takes the object out of the registry.
void Object::SetUid(const Guid& uid)
{
    if (m_scene)
        m_scene->UnregisterObjectUid(m_uid, this);
    m_uid = uid;
    if (m_scene && uid != Guid{})
        m_scene->RegisterObjectUid(uid, m_self);
    if (Guid* physics = GetPhysEntity())
        *physics = GetUidOrCreate();
}

Guid* Object::GetPhysEntity() const
{
    return mQvObjId >= 0 ? FindLegacyPhysicsIdentity(mQvObjId) : nullptr;
}

std::shared_ptr<Asset> Object::GetPrefabAsset() const
{
    return m_prefab == Guid{} ? nullptr : FindAssetById(m_prefab);
}

void Object::CollectScriptStats(uint64_t& bytesReceived, uint64_t& rpcsReceived, uint64_t& bytesSent,
                                uint64_t& rpcsSent) const
{
    for (const auto& script : GetScripts())
        script->AddNetworkFlow(bytesReceived, rpcsReceived, bytesSent, rpcsSent);
    for (const auto& child : Children())
        child->CollectScriptStats(bytesReceived, rpcsReceived, bytesSent, rpcsSent);
}

double Object::SumScriptUpdateTime() const
{
    double total = 0.0;
    for (const auto& script : GetScripts())
        script->AddUpdateTime(total);
    for (const auto& child : Children())
        total += child->SumScriptUpdateTime();
    return total;
}

// Counts its own local copy as well: an object held by itself and its parent's list gives 3. A
// destroyed object has no self reference and gives 0.
int Object::GetRefCount() const
{
    if (!m_self)
        return 0;
    const std::shared_ptr<Object> extra = m_self;
    return static_cast<int>(extra.use_count());
}

// Creates the component and puts it in the list, raising the mesh counts up to the root for a
// mesh. Uid, owner and registration are not set here. An unknown type is logged and gives null.
std::shared_ptr<Component> Object::AddComponentRaw(KEType type)
{
    std::shared_ptr<Component> component;
    switch (type)
    {
    case TypeId::Camera:
        component = std::make_shared<Camera>();
        break;
    case TypeId::Script:
        component = std::make_shared<Script>();
        break;
    case TypeId::Mesh:
        component = std::make_shared<Mesh>();
        break;
    case TypeId::VoxelData:
        component = std::make_shared<VoxelData>();
        break;
    case TypeId::Sky:
        component = std::make_shared<Sky>();
        break;
    case TypeId::RigidBody:
        component = std::make_shared<RigidBody>();
        break;
    default:
        KE_LOG_ERROR("Unknown component type");
        return nullptr;
    }
    m_components.push_back(component);
    if (type == TypeId::Mesh)
        AddSubtreeMeshes(1);
    return component;
}

void Object::RegisterComponent(const std::shared_ptr<Component>& component)
{
    if (m_scene)
        m_scene->RegisterComponentUid(component);
}

bool Object::RemoveComponent(Component* component)
{
    const auto matches = [component](const std::shared_ptr<Component>& c) { return c.get() == component; };
    const auto found = std::find_if(m_components.begin(), m_components.end(), matches);
    if (!component || found == m_components.end())
        return false;
    // Keeps the component alive for the calls below, since the list may have held the last
    // reference. It leaves the list and the registry before Destroy runs, so code reached from
    // there no longer finds it.
    const std::shared_ptr<Component> keep = *found;
    std::erase_if(m_components, matches);
    if (keep->GetType() == TypeId::Mesh)
        AddSubtreeMeshes(-1);
    if (m_scene)
        m_scene->UnregisterComponentUid(component);
    component->Destroy();
    return true;
}

std::shared_ptr<Component> Object::FindComponent(KEType type) const
{
    for (const auto& component : m_components)
        if (component->GetType() == type)
            return component;
    return nullptr;
}

// A found component is remembered; a miss is not, so one added later is found by the next call.
VoxelData* Object::GetVoxelDataComponent()
{
    if (!m_voxelDataCache)
        m_voxelDataCache = FindComponent(TypeId::VoxelData);
    return static_cast<VoxelData*>(m_voxelDataCache.get());
}

RigidBody* Object::GetRigidBodyComponent()
{
    if (!m_rigidBodyCache)
        m_rigidBodyCache = FindComponent(TypeId::RigidBody);
    return static_cast<RigidBody*>(m_rigidBodyCache.get());
}

// Returns a fresh list of references, so a caller's loop goes on undisturbed when a script adds or
// removes components.
std::vector<std::shared_ptr<Script>> Object::GetScripts() const
{
    std::vector<std::shared_ptr<Script>> scripts;
    for (const auto& component : m_components)
        if (component->GetType() == TypeId::Script)
            scripts.push_back(std::static_pointer_cast<Script>(component));
    return scripts;
}

bool Object::MoveComponentBefore(Component* component, Component* before)
{
    const auto find = [this](Component* c) {
        return std::find_if(m_components.begin(), m_components.end(), [c](const auto& e) { return e.get() == c; });
    };
    auto moving = find(component);
    if (moving == m_components.end() || find(before) == m_components.end() || component == before)
        return false;
    const std::shared_ptr<Component> keep = *moving;
    m_components.erase(moving);
    // Searched for again because the erase made the earlier iterators invalid. Moving C before A
    // in A B C gives C A B.
    m_components.insert(find(before), keep);
    return true;
}

// Lists this object and then those below it. Unless inactive ones are asked for, an inactive
// object leaves out its whole subtree, active children included.
std::vector<std::shared_ptr<Object>> Object::WithChildren(bool includeInactive)
{
    std::vector<std::shared_ptr<Object>> out;
    if (m_destroyed || (!includeInactive && !m_active))
        return out;
    out.push_back(m_self);
    for (const auto& child : Children())
    {
        auto below = child->WithChildren(includeInactive);
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

bool Object::HasScript(const std::string& name) const
{
    if (name.empty())
        return false;
    for (const auto& script : GetScripts())
        if (script->name == name)
            return true;
    return false;
}

void Object::UpdateScriptActivation()
{
    if (m_destroyed)
        return;
    for (const auto& script : GetScripts())
        script->UpdateActivation();
}

void Object::ResetScriptsRecursive()
{
    for (const auto& script : GetScripts())
        script->ReleaseLuaRefs();
    for (const auto& child : Children())
        child->ResetScriptsRecursive();
}

void Object::CollectScriptsRecursive(std::vector<std::shared_ptr<Script>>& out) const
{
    for (const auto& script : GetScripts())
        out.push_back(script);
    for (const auto& child : Children())
        child->CollectScriptsRecursive(out);
}

void Object::EnsureUids()
{
    GetUidOrCreate();
    for (const auto& component : m_components)
        if (component->GetUid() == Guid{})
            component->SetUid(Guid::Generate());
    for (const auto& child : Children())
        child->EnsureUids();
}

// Objects without a uid are left out, and RegenerateUids would so give them none; EnsureUids has
// to run before it.
void Object::CollectUids(ObjectUidMap& objects, ComponentUidMap& components)
{
    if (m_uid != Guid{})
        objects[m_uid] = m_self;
    for (const auto& component : m_components)
        component->AddToUidMap(objects, components);
    for (const auto& child : Children())
        child->CollectUids(objects, components);
}

// The two maps are keyed by the old uids while `uids` leads from old to new, so the maps must be
// gathered before the first uid changes. A uid missing from the table stays as it is.
void Object::Remap(const ObjectUidMap& objects, const ComponentUidMap& components, const UidRemap& uids)
{
    if (const auto found = uids.find(m_uid); found != uids.end())
        m_uid = found->second;
    for (const auto& component : m_components)
        component->RemapUids(objects, components, uids);
    for (const auto& child : Children())
        child->Remap(objects, components, uids);
}

// Works in three passes: gather the old uids, draw a new one for each, then replace them. The
// table must be complete before the last pass, as a component may name an object that comes later
// in the walk. The scene's registries are not touched.
void Object::RegenerateUids()
{
    ObjectUidMap objects;
    ComponentUidMap components;
    CollectUids(objects, components);
    UidRemap uids;
    for (const auto& entry : objects)
        uids[entry.first] = Guid::Generate();
    for (const auto& entry : components)
        uids[entry.first] = Guid::Generate();
    Remap(objects, components, uids);
}

void Object::SetSceneRecursive(Scene* scene, bool ensureUids, TreeCounts& counts)
{
    ++counts.objects;
    m_scene = scene;
    if (ensureUids)
    {
        GetUidOrCreate();
        for (const auto& component : m_components)
            if (component->GetUid() == Guid{})
                component->SetUid(Guid::Generate());
    }
    // A uid another object or component already holds (a damaged or edited
    // file) is logged as a duplicate and replaced, so the registries keep
    // holding exactly the tree.
    if (scene && !scene->TryRegisterFreeObjectUid(m_uid, m_self))
    {
        if (const Object* holder = scene->FindObjectByUid(m_uid); holder && holder != this)
        {
            scene->RegisterObjectUid(m_uid, m_self);
            m_uid = Guid::Generate();
        }
        // Also reached when the first try failed with no other holder found, so the object is
        // entered in either case.
        scene->RegisterObjectUid(m_uid, m_self);
    }
    for (const auto& component : m_components)
    {
        // Finding the component itself is no clash, so a tree can be entered again without losing
        // its uids.
        if (scene)
            if (const auto holder = scene->FindComponentByUid(component->GetUid()); holder && holder != component)
            {
                scene->RegisterComponentUid(component);
                component->SetUid(Guid::Generate());
            }
        component->SetRegistration(m_self, scene, component);
        if (scene)
            scene->RegisterComponentUid(component);
    }
    counts.components += m_components.size();
    if (m_transform)
        m_transform->SetOwner(this, scene);
    // Looked up afresh, so the caches match the present list and become null when it has no such
    // component.
    m_rigidBodyCache = FindComponent(TypeId::RigidBody);
    m_voxelDataCache = FindComponent(TypeId::VoxelData);
    for (const auto& child : Children())
    {
        // Children made by CreateChildForLoad get their parent here. It is set before the child's
        // own walk, so each level finds the one above it complete.
        child->m_parent = m_self;
        child->LinkParentTransform();
        if (child->m_self != child) // a loaded child holds itself already
            child->m_self = child;
        child->SetSceneRecursive(scene, ensureUids, counts);
    }
}

// Without new uids the tree takes its missing ones on the walk that enters
// it into the scene: a load so walks its objects once instead of twice.
TreeCounts Object::AddToScene(Scene* scene, bool regenerateUids)
{
    TreeCounts counts;
    if (!regenerateUids)
    {
        SetSceneRecursive(scene, true, counts);
        return counts;
    }
    // Empty uids are not collected and would stay empty, so the missing ones are made first. Both
    // steps come before the tree enters the scene, so the registries see the new uids only.
    EnsureUids();
    RegenerateUids();
    SetSceneRecursive(scene, false, counts);
    return counts;
}

namespace
{
// Attaches the components of one object and then of its children. The scene must be set. Scripts
// are passed over here: InitRecursive starts them once the whole subtree is attached.
void InitComponents(Object& object)
{
    if (object.IsDestroyed())
        return;
    Scene* scene = object.GetScene();
    // Comes before the components are attached, so a mesh or body attached below finds the voxel
    // data refreshed.
    if (VoxelData* data = object.GetVoxelDataComponent())
        scene->RefreshStaticVoxelData(data);
    // A copy, like the list of children below, because attaching may change the object's own list
    // during the loop.
    const auto components = object.GetComponents();
    for (const auto& component : components)
        switch (component->GetType())
        {
        case TypeId::Mesh:
            scene->AttachMesh(std::static_pointer_cast<Mesh>(component));
            break;
        case TypeId::RigidBody:
            scene->AttachRigidBody(static_cast<RigidBody*>(component.get()));
            break;
        case TypeId::Sky:
            component->Attach();
            break;
        default:
            break;
        }
    const auto children = object.GetChildren();
    for (const auto& child : children)
        InitComponents(*child);
}

void CollectScripts(const Object& object, std::vector<std::shared_ptr<Script>>& out)
{
    for (const auto& script : object.GetScripts())
        out.push_back(script);
    for (const auto& child : object.GetChildren())
        CollectScripts(*child, out);
}
} // namespace

// Brings a subtree to life in stages: components are attached, then all its scripts compiled, then
// attached, and on a server the synced ones registered. Compiling them all first means that a
// script's Attach meets no sibling still uncompiled.
void Object::InitRecursive()
{
    if (!m_scene)
        return;
    InitComponents(*this);
    // Attaching the components may have destroyed this object or taken it out of its scene, so
    // both are tested again.
    if (m_destroyed || !m_scene)
        return;
    // A script's file or its Attach may destroy this object (and so clear
    // its scene) or move scripts out of the subtree: the scene and the
    // object are held for the walk, and each script is judged as it comes.
    Scene* const scene = m_scene;
    const std::shared_ptr<Object> keep = m_self;
    std::vector<std::shared_ptr<Script>> scripts;
    CollectScripts(*this, scripts);
    for (const auto& script : scripts)
        if (!script->IsDestroyed())
            scene->CompileScript(script.get());
    for (const auto& script : scripts)
        if (!script->IsDestroyed())
            scene->AttachComponent(script.get());
    if (scene->IsServer())
        for (const auto& script : scripts)
            if (!script->IsDestroyed() && script->syncToClients)
                script->RegisterInstance(0);
}

void Object::OnDestroy()
{
    if (m_destroyed)
        return;
    // Dropping the self reference below may let the object go.
    const std::shared_ptr<Object> keep = m_self;
    OnDestroyHeld();
}

void Object::OnDestroyHeld()
{
    if (m_destroyed)
        return;
    // Goes first, while m_scene is still set, because SetUid needs it to unregister the object.
    SetUid(Guid{});
    for (const auto& component : m_components)
        component->Destroy();
    m_components.clear();
    // The children climb through their parents to take their meshes off the counts, so this object
    // still has its own parent here. They do not leave the list themselves; ClearChildren empties
    // it once the loop is done.
    for (const auto& child : Children())
        child->OnDestroy();
    ClearChildren();
    // What the children did not take off themselves: this object's meshes,
    // and those of loaded children that never knew their parent.
    AddSubtreeMeshes(-int64_t{m_subtreeMeshes});
    if (m_transform)
        m_transform->DetachFromParent();
    m_self.reset();
    m_destroyed = true;
    // Dropped only now, as the mesh count above had to climb through it.
    m_parent.reset();
    m_scene = nullptr;
    if (m_transform)
        m_transform->SetOwner(nullptr, nullptr);
    m_transform.reset();
    m_voxelDataCache.reset();
    m_rigidBodyCache.reset();
    if (mEntityId >= 0)
        KE_LOG_ERROR("Object::OnDestroy mEntityId valid");
    if (mQvObjId >= 0)
        KE_LOG_ERROR("Object::OnDestroy mQvObjId valid");
    mEntityId = -1;
    mQvObjId = -1;
}

// Lets go of a tree that is not to be kept: the self references would hold the objects for good.
// Children come first and the own reference last, since dropping it may delete this object.
void Object::ReleaseDetached()
{
    for (const auto& child : Children())
        child->ReleaseDetached();
    m_self.reset();
}

void Object::CollectAssetLinks(AssetLinkSet& links) const
{
    for (const auto& component : m_components)
        component->GetAssetLinks(links);
    for (const auto& child : Children())
        child->CollectAssetLinks(links);
}

// Appends to the list without clearing it and returns how many this call added.
size_t Object::CollectVoxelData(std::vector<std::shared_ptr<Component>>& out) const
{
    const size_t before = out.size();
    for (const auto& component : m_components)
        if (component->GetType() == TypeId::VoxelData)
            out.push_back(component);
    for (const auto& child : Children())
        child->CollectVoxelData(out);
    return out.size() - before;
}

void Object::CollectMissingAssetRefs(std::vector<MissingAssetRef>& out, bool serverSide)
{
    for (const auto& component : m_components)
    {
        AssetLinkSet links;
        component->GetAssetLinks(links);
        for (AssetLink link : links)
        {
            // An empty id means that no asset was set, which is not a missing one.
            if (link.id == Guid{} || link.GetAsset(serverSide))
                continue;
            out.push_back({m_name, GetUidOrCreate().ToHexString(), component->GetTypeName(), link.GetTypeName(),
                           link.id.ToHexString()});
        }
    }
    for (const auto& child : Children())
        child->CollectMissingAssetRefs(out, serverSide);
}

// Adds up the objects, their components and the subtree. The memory behind the object's own name
// and lists is not counted.
size_t Object::GetMemorySize() const
{
    size_t bytes = sizeof(*this);
    for (const auto& component : m_components)
        bytes += component->GetMemorySize();
    for (const auto& child : Children())
        bytes += child->GetMemorySize();
    return bytes;
}

// Adds to the totals by kind, one key for objects and one per component type, so several trees can
// be summed into the same maps.
void Object::CollectMemoryStats(std::map<std::string, uint64_t>& bytes, std::map<std::string, uint64_t>& counts) const
{
    bytes["Scene - Objects"] += sizeof(*this);
    counts["Scene - Objects"] += 1;
    for (const auto& component : m_components)
    {
        std::string key = "Scene - ";
        key.append(component->GetTypeName());
        bytes[key] += component->GetMemorySize();
        counts[key] += 1;
    }
    for (const auto& child : Children())
        child->CollectMemoryStats(bytes, counts);
}

std::string Object::ToString() const
{
    std::string text = m_destroyed ? "Destroyed Object (" : "Object (";
    text.append(m_name);
    text.append(")");
    return text;
}

// An existing transform is left alone. A new one has to be tied to the parent's and the children's
// to it, as either side may have been linked before it was there.
void Object::EnsureTransform()
{
    if (!m_transform)
    {
        m_transform = Transform::Create();
        m_transform->SetOwner(this, m_scene);
        LinkParentTransform();
        LinkChildTransforms();
    }
}
} // namespace ke::scene
