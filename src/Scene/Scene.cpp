/*
 * Keeps a scene's object tree together with the tables that mirror it (objects and components by
 * uid, voxel data, the mesh octree) and runs its scripts frame by frame. Objects and components
 * are entered in the tables when they join the tree, and the teardown takes them out again child
 * first; CheckObjsAndComponentsReg compares the two sides and logs what differs. Each frame phase
 * takes a fresh list of the active scripts sorted by priority, calls them, and then carries the
 * active camera over to the view. Mesh changes are only queued when they happen and reach the
 * octree at the end of Update. The settings and hooks at the top belong to the process, not to one
 * scene.
 */
#include "Scene/Scene.h"

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"

#include "Core/Asset/Asset.h"
#include "Core/Math/CommandLine.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/LegacyPhysics.h"
#include "Scene/Lighting.h"
#include "Scene/Prefab.h"
#include "Scene/Script.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace ke::scene
{
namespace
{
std::string Hex(const Guid& id)
{
    return id.ToHexString();
}

// Parent before children, in child order. Only the children are tested for being active, so the
// scripts of the object passed in are taken whatever its own state, and an inactive child cuts off
// its whole subtree, active grandchildren included.
void CollectActiveScripts(const Object& object, std::vector<std::shared_ptr<Script>>& out)
{
    for (const auto& script : object.GetScripts())
        out.push_back(script);
    for (const auto& child : object.GetChildren())
        if (child->IsActive())
            CollectActiveScripts(*child, out);
}
} // namespace

namespace
{
// Prefabs load as their assets' runtime objects and file changes go to the
// asset database, unless a caller (a test, a tool) sets hooks of its own.
AssetHooks DatabaseHooks()
{
    AssetHooks hooks;
    hooks.ensureLoaded = [](const std::shared_ptr<Asset>& asset) { asset->EnsureLoaded(); };
    hooks.fileChanged = [](const std::string& path) { Assets::UpdateAssetByFile(path, AssetFileChanged); };
    // The id given goes along to the database, and the hook answers true only when the database
    // hands an asset back.
    hooks.fileAdded = [](const std::string& path, const Guid& id) {
        return Assets::UpdateAssetByFile(path, AssetFileAdded, {}, id, true) != nullptr;
    };
    hooks.fileRemoved = [](const std::string& path) { Assets::UpdateAssetByFile(path, AssetFileRemoved); };
    return hooks;
}
} // namespace

// The set is built on the first call and returned by reference, so a caller replaces a hook by
// assigning to the result. The change then holds for the whole process until it is assigned again.
AssetHooks& GetAssetHooks()
{
    static AssetHooks hooks = DatabaseHooks();
    return hooks;
}

PhysicsSettings& GetPhysicsSettings()
{
    static PhysicsSettings settings;
    return settings;
}

namespace
{
// The process record's view of the settings.
class RecordSimulationSettings final : public SimulationSettings
{
public:
    Vec3 GetGravity() const override
    {
        // Until a physics domain exists the stored gravity is not reported: readers get zero.
        const PhysicsSettings& p = GetPhysicsSettings();
        return p.hasDomain ? p.gravity : Vec3{0.0f, 0.0f, 0.0f};
    }
    // Without a domain the new value is dropped, not kept for later. With one, gravityLength has
    // to be written along with the vector, as it is a stored copy of its length: (0, 3, 4) gives
    // 5.
    void SetGravity(const Vec3& gravity) override
    {
        PhysicsSettings& p = GetPhysicsSettings();
        if (!p.hasDomain)
            return;
        p.gravity = gravity;
        p.gravityLength = std::sqrt(gravity.x * gravity.x + gravity.y * gravity.y + gravity.z * gravity.z);
    }
    float GetSpeed() const override { return GetPhysicsSettings().speed; }
    void SetSpeed(float speed) override { GetPhysicsSettings().speed = speed; }
    bool IsPaused() const override { return GetPhysicsSettings().paused; }
    void SetPaused(bool paused) override { GetPhysicsSettings().paused = paused; }
};

RecordSimulationSettings g_recordSimulationSettings;
// Null means that g_recordSimulationSettings answers instead, so GetSimulationSettings has
// something to return at any time.
SimulationSettings* g_simulationSettings = nullptr;
} // namespace

// Only the pointer is kept. The owner must install null before its settings go away; that brings
// the process record back.
void InstallSimulationSettings(SimulationSettings* settings)
{
    g_simulationSettings = settings;
}

SimulationSettings& GetSimulationSettings()
{
    return g_simulationSettings ? *g_simulationSettings : g_recordSimulationSettings;
}

// True means the object is first now, also when it was first already. False means it is null, has
// no parent, or is not in its parent's list.
bool Scene::MoveObjectToFirst(Object* object)
{
    if (!object || !object->GetParent())
        return false;
    Object* parent = object->GetParent();
    const auto& siblings = parent->GetChildren();
    const auto found = std::find_if(siblings.begin(), siblings.end(), [object](const auto& c) { return c.get() == object; });
    if (found == siblings.end())
        return false;
    if (found != siblings.begin())
    {
        // Both pointers are copied before the unlink: it takes the parent's reference to the
        // object away and changes the list that the first sibling is read from.
        const std::shared_ptr<Object> keep = object->GetSelf();
        const std::shared_ptr<Object> first = siblings.front();
        parent->Unlink(keep);
        parent->LinkBefore(keep, first);
    }
    return true;
}

// Clears what a Lua reset must not leave behind, in three steps whose order matters: preserved
// objects are first moved out from under unsaved ones, then the unsaved objects are destroyed, and
// last the scripts that remain are detached and reset. Were the second step first, a preserved
// object would go down with its unsaved parent.
void Scene::DestroyTransientObjects(bool keepEditorTools)
{
    CheckObjsAndComponentsReg();
    if (m_root)
    {
        std::vector<std::shared_ptr<Object>> all;
        m_root->GetAllDescendants(all);
        // True when the object itself or an ancestor below the root is marked to be preserved. The
        // root is left out of the walk, so its own mark does not protect the whole tree.
        const auto preservedAbove = [this](const Object& object) {
            for (const Object* o = &object; o && o != m_root.get(); o = o->GetParent())
                if (o->GetPreserveOnLuaReset())
                    return true;
            return false;
        };
        for (const auto& object : all)
        {
            if (!object->GetPreserveOnLuaReset() || !object->GetParent())
                continue;
            bool unsavedAbove = false;
            bool preservedAncestor = false;
            for (const Object* o = object->GetParent(); o && o != m_root.get(); o = o->GetParent())
            {
                unsavedAbove |= !o->IsSaved();
                preservedAncestor |= o->GetPreserveOnLuaReset();
            }
            // An object with a preserved ancestor stays where it is, as it is kept or moved
            // together with that ancestor. For a chain unsaved A, preserved B, preserved C only B
            // moves to the root, and C comes along below it.
            if (unsavedAbove && !preservedAncestor)
                MoveObjectKeepWorld(object.get(), m_root.get());
        }
        // Destroying an object takes its subtree with it, while the list still holds those
        // objects; the IsDestroyed test skips them when their turn comes. The exception for the
        // editor's tools goes by name and covers the one object that bears it.
        for (const auto& object : all)
            if (!object->IsDestroyed() && !object->IsSaved() && !preservedAbove(*object) &&
                !(keepEditorTools && object->GetName() == "Editor Tools"))
                DestroyObject(object.get());
        // The scripts that stay hear their Detach while the state is still
        // open; only then are their Lua values let go.
        std::vector<std::shared_ptr<Script>> scripts;
        m_root->CollectScriptsRecursive(scripts);
        for (const auto& script : scripts)
            script->Detach();
        m_root->ResetScriptsRecursive();
    }
    // The totals and maxima that GetScriptsProfiling gathers over its calls start again from
    // nothing.
    m_scriptStats.clear();
}

// One flag for every scene of the process, returned by reference so that SetScriptProfiling can
// write it.
bool& Scene::ScriptProfiling()
{
    static bool flag = false;
    return flag;
}

void Scene::SetScriptProfiling(bool on)
{
    // Times are cleared only on the change from on to off, and only for the scripts of this
    // scene's tree, although the flag itself is shared.
    if (!on && ScriptProfiling() && m_root)
    {
        std::vector<std::shared_ptr<Script>> scripts;
        m_root->CollectScriptsRecursive(scripts);
        for (const auto& script : scripts)
            script->ResetUpdateTimes();
    }
    ScriptProfiling() = on;
}

// Adds up the scripts by name and folds each sum into m_scriptStats, so every call counts as one
// sample: the averages are per call, not per script. With two scripts of one name at 0.25 s and
// 0.5 s after an earlier call that summed 0.25 s, time is 750000, cnt is 2, avg is 500000 (1.0 s
// over 2 calls) and max is 750000.
std::vector<Scene::ScriptProfile> Scene::GetScriptsProfiling()
{
    struct Sum
    {
        double time = 0.0, fixed = 0.0;
        uint64_t in = 0, inN = 0, out = 0, outN = 0;
        int64_t count = 0;
    };
    std::map<std::string, Sum> sums;
    std::vector<std::shared_ptr<Script>> scripts;
    if (m_root)
        m_root->CollectScriptsRecursive(scripts);
    for (const auto& script : scripts)
    {
        Sum& sum = sums[script->name];
        script->AddUpdateTime(sum.time);
        script->AddFixedUpdateTime(sum.fixed);
        script->AddNetworkFlow(sum.in, sum.inN, sum.out, sum.outN);
        ++sum.count;
    }
    // Seconds to whole microseconds; the cast drops the fraction and does not round.
    const auto micro = [](double seconds) { return static_cast<int64_t>(seconds * 1000000.0); };
    std::vector<ScriptProfile> profiles;
    for (const auto& [name, sum] : sums)
    {
        ScriptStats& stats = m_scriptStats[name];
        stats.total += sum.time;
        stats.fixedTotal += sum.fixed;
        ++stats.count;
        stats.max = std::max(stats.max, sum.time);
        stats.fixedMax = std::max(stats.fixedMax, sum.fixed);
        ScriptProfile profile;
        profile.name = name;
        profile.time = micro(sum.time);
        profile.fixed = micro(sum.fixed);
        profile.avg = micro(stats.total / static_cast<double>(stats.count));
        profile.max = micro(stats.max);
        profile.fixedAvg = micro(stats.fixedTotal / static_cast<double>(stats.count));
        profile.fixedMax = micro(stats.fixedMax);
        profile.netInB = sum.in;
        profile.netInN = sum.inN;
        profile.netOutB = sum.out;
        profile.netOutN = sum.outN;
        profile.cnt = sum.count;
        profiles.push_back(profile);
    }
    // Sorts by update plus fixed update time, longest first, on the unrounded seconds in sums.
    // Equal times keep the alphabetical order in which the map delivered the names.
    std::stable_sort(profiles.begin(), profiles.end(), [&](const ScriptProfile& a, const ScriptProfile& b) {
        const Sum& x = sums[a.name];
        const Sum& y = sums[b.name];
        return x.time + x.fixed > y.time + y.fixed;
    });
    return profiles;
}

// No root is made here, so a scene can exist without a tree; the methods that walk it test m_root
// first.
Scene::Scene() : m_view(&m_ownView) {}

// The name decides the role: only a scene called exactly "ServerScene" acts as the server.
// m_isServer compares m_name, since the parameter has been moved from by then, and so m_name has
// to be declared before m_isServer in the class. Without a view from the caller the scene uses its
// own.
Scene::Scene(std::string name, LuaState* luaState, Dispatcher* mainDispatcher, AsyncCallScheduler* asyncScheduler,
             CameraView* view, bool allowsStaticVoxelData, const CommandLine* commandLine)
    : m_name(std::move(name)), m_isServer(m_name == "ServerScene"), m_allowsStaticVoxelData(allowsStaticVoxelData),
      m_luaState(luaState), m_mainDispatcher(mainDispatcher), m_asyncScheduler(asyncScheduler),
      m_commandLine(commandLine), m_view(view ? view : &m_ownView), m_meshIndex(std::make_unique<MeshOctree>())
{
    KE_LOG_INFO("Scene::Scene created");
    SetupRootObject();
    if (m_asyncScheduler)
        m_asyncChannel = static_cast<uint32_t>(m_asyncScheduler->AddChannel(0));
}

// One camera for the whole process. While it is in use, UpdateView of any scene that has a view
// follows it instead of the scene's own camera.
ThumbnailCamera& GetThumbnailCamera()
{
    static ThumbnailCamera camera;
    return camera;
}

Scene::~Scene()
{
    if (!m_name.empty())
        KE_LOG_INFO("Scene::Scene destroyed");
    // Each object holds itself: a tree that was not destroyed first (a
    // failed load, a scene simply dropped) is freed with its scene.
    if (m_root)
        m_root->ReleaseDetached();
}

const Scene::PhysSimEventList& Scene::GetPhysSimEventListA(int32_t physIndex) const
{
    // An index without events gets this shared empty list, so the caller can hold a reference and
    // needs no null test.
    static const PhysSimEventList kNone;
    const auto found = m_physSimEventsA.find(physIndex);
    return found == m_physSimEventsA.end() ? kNone : found->second;
}

const Scene::PhysSimEventList& Scene::GetPhysSimEventListB(int32_t physIndex) const
{
    static const PhysSimEventList kNone;
    const auto found = m_physSimEventsB.find(physIndex);
    return found == m_physSimEventsB.end() ? kNone : found->second;
}

// Finds the scene behind the Lua global "Scene" and throws when the global is unset or holds
// something else, so callers get a usable pointer or an exception, never null. The pointer carries
// no ownership, even when the state holds the scene by shared pointer.
Scene* Scene::FromLua(lua_State* L)
{
    lua_getglobal(L, "Scene");
    const lua::Reference value(L, -1);
    lua_pop(L, 1);
    if (value.Type() == LUA_TNIL || value.Type() == LUA_TNONE)
        throw std::runtime_error("requires scene");
    // The server's state holds its scene by shared pointer, a client's by
    // plain pointer.
    Scene* scene = nullptr;
    if (value.Is<std::shared_ptr<Scene>>())
        scene = value.As<std::shared_ptr<Scene>>().get();
    else if (value.Is<Scene*>())
        scene = value.As<Scene*>();
    if (!scene)
        throw std::runtime_error("invalid server scene");
    return scene;
}

// Makes the one object that has no parent. A root that already exists is logged as an error and
// destroyed with its tree first. The registry check runs at both ends: at the second one the tree
// and the object registry must agree on the new root.
void Scene::SetupRootObject()
{
    CheckObjsAndComponentsReg();
    if (m_root)
    {
        KE_LOG_ERROR("Root object already exists!");
        DestroyObject(m_root.get());
        m_root.reset();
    }
    auto root = std::make_shared<Object>();
    // An object holds a reference to itself, so letting m_root go does not free it: it takes
    // DestroyObject, or ReleaseDetached as in the destructor.
    root->SetSelf(root);
    root->m_scene = this;
    root->SetName("Root");
    root->SetActive(true);
    root->SetSaved(true);
    root->m_uid = Guid::Generate();
    // The root does not come through CreateObject, so it is entered in the registry here; without
    // the entry the count below would be one short.
    m_objectsByUid.Assign(root->GetUid(), root);
    m_root = std::move(root);
    CheckObjsAndComponentsReg();
}

void Scene::InitRootObject()
{
    // Names the phase that is running. It stays set after the phase ends, until the next one
    // writes its own name.
    m_processState = "LoadCorvane - init all objects and scripts";
    KE_LOG_INFO("=== Scene - LoadCorvane - InitRecursive");
    if (m_root)
        m_root->InitRecursive();
}

// A default Guid counts as no id and is passed over silently. A null object or an id already taken
// is logged, and in the second case the first object keeps the entry.
void Scene::RegisterObjectUid(const Guid& id, const std::shared_ptr<Object>& object)
{
    if (id == Guid{})
        return;
    if (!object)
    {
        KE_LOG_ERROR("RegisterObjectUid - object is null. id: {}", Hex(id));
        return;
    }
    if (!m_objectsByUid.Emplace(id, object))
        KE_LOG_ERROR("RegisterObjectUid - object already registered. id: {}", Hex(id));
}

// Like RegisterObjectUid but silent: the result tells the caller whether the id was free and is
// now the object's, so that it can choose another one.
bool Scene::TryRegisterFreeObjectUid(const Guid& id, const std::shared_ptr<Object>& object)
{
    return id != Guid{} && object && m_objectsByUid.Emplace(id, object);
}

// Erases only the entry of the object given: another object registered under
// the same id keeps its entry.
void Scene::UnregisterObjectUid(const Guid& id, const Object* object)
{
    if (id == Guid{})
        return;
    if (!object)
    {
        KE_LOG_ERROR("UnregisterObjectUid - object is null. id: {}", Hex(id));
        return;
    }
    auto* const found = m_objectsByUid.Find(id);
    if (!found || found->second.get() != object)
    {
        KE_LOG_ERROR("UnregisterObjectUid - object not found. id: {}", Hex(id));
        return;
    }
    // The erased reference is held until the function returns. If it was the last one, the object
    // is destroyed only after the registry has finished its own change.
    const std::shared_ptr<Object> keep = m_objectsByUid.Erase(found);
}

void Scene::RegisterComponentUid(const std::shared_ptr<Component>& component)
{
    if (!component)
    {
        KE_LOG_ERROR("RegisterComponentUid - component is null.");
        return;
    }
    if (!m_componentsByUid.emplace(component->GetUid(), component).second)
        KE_LOG_ERROR("RegisterComponentUid - component already registered. id: {}", Hex(component->GetUid()));
    if (component->GetType() == TypeId::VoxelData)
        m_voxelDatas.insert(component);
}

void Scene::UnregisterComponentUid(const Component* component)
{
    if (!component)
    {
        KE_LOG_ERROR("UnregisterComponentUid - component is null.");
        return;
    }
    // Takes the map's reference over. The component comes in as a plain pointer and its type is
    // still read below, so it must not be freed by the erase.
    std::shared_ptr<Component> keep;
    if (const auto found = m_componentsByUid.find(component->GetUid()); found != m_componentsByUid.end())
    {
        keep = std::move(found->second);
        m_componentsByUid.erase(found);
        // m_lastFound points into a map entry, possibly the one just erased. It is dropped on
        // every erase, without comparing.
        m_lastFound = nullptr;
    }
    else
        KE_LOG_ERROR("UnregisterComponentUid - component not found. id: {}", Hex(component->GetUid()));
    if (component->GetType() == TypeId::VoxelData)
        std::erase_if(m_voxelDatas, [component](const auto& entry) { return entry.get() == component; });
}

// No shared pointer is made on the way: a load looks up every object it
// registers.
Object* Scene::FindObjectByUid(const Guid& id) const
{
    if (id == Guid{})
        return nullptr;
    const auto* const found = m_objectsByUid.Find(id);
    return found ? found->second.get() : nullptr;
}

std::shared_ptr<Object> Scene::FindObjectSharedByUid(const Guid& id) const
{
    if (id == Guid{})
        return nullptr;
    const auto* const found = m_objectsByUid.Find(id);
    return found ? found->second : nullptr;
}

// Relies on the pointer lookup having set m_lastFound to the entry it found, which holds on its
// cached path and on its search path alike. The shared pointer is copied from there without a
// second search.
std::shared_ptr<Component> Scene::FindComponentByUid(const Guid& id) const
{
    Component* found = FindComponentPointerByUid(id);
    return found ? *m_lastFound : nullptr;
}

// Remembers the last entry found, so asking for the same id again skips the map. It writes
// m_lastFound and m_lastFoundUid although it is const, so two threads must not call it at once. A
// miss leaves the remembered entry as it was.
Component* Scene::FindComponentPointerByUid(const Guid& id) const
{
    if (m_lastFound && m_lastFoundUid == id)
        return m_lastFound->get();
    const auto found = m_componentsByUid.find(id);
    if (found == m_componentsByUid.end())
        return nullptr;
    m_lastFoundUid = id;
    m_lastFound = &found->second;
    return found->second.get();
}

// Only reports: a mismatch is logged and nothing is repaired or thrown.
void Scene::CheckObjsAndComponentsReg()
{
    CheckRegistries(false);
}

// The walk that counts the tree can also mark it as being destroyed, as the
// teardown that follows would first do (an object already being destroyed
// keeps its subtree as it is): a tree far larger than the caches is then
// walked once less.
void Scene::CheckRegistries(bool markForTeardown)
{
    size_t objects = 0;
    size_t components = 0;
    // The lambda gets itself as its first argument, as it has no name of its own to recurse by.
    // The mark goes down by value, so an object already being destroyed stops it for its own
    // subtree while its siblings are still marked.
    const auto walk = [&](const auto& self, Object& object, bool mark) -> void {
        ++objects;
        components += object.m_components.size();
        mark = mark && !object.m_beingDestroyed;
        if (mark)
            object.m_beingDestroyed = true;
        for (const auto& child : object.Children())
            self(self, *child, mark);
    };
    // Without a root both counts stay 0, and the comparison then expects empty registries. That is
    // the state ForceDestroyAllObjects must leave.
    if (m_root)
        walk(walk, *m_root, markForTeardown);
    CompareRegistries({objects, components});
}

// The registry's entries lie in hash order and their objects in the order
// they were made, so each entry's object is asked for a few entries before
// its uid is read: a large tree is then read at the pace of the memory, not
// one cache miss after the other.
void Scene::CompareRegistries(const TreeCounts& tree)
{
    if (tree.objects != m_objectsByUid.size())
        KE_LOG_ERROR("Scene::CheckObjsAndComponentsReg: object count mismatch: {} != {}", tree.objects,
                     m_objectsByUid.size());
    else
    {
        // Eight entries are asked for up front and one more per step: entries 0 to 7 before the
        // loop, entry 8 while entry 0 is checked. From entry 8 on, each object was therefore asked
        // for eight steps before its uid is read. At the end of the map the asking just stops.
        constexpr int kEntriesAhead = 8;
        auto ahead = m_objectsByUid.begin();
        const auto end = m_objectsByUid.end();
        const auto ask = [&ahead, &end] {
            if (ahead == end)
                return;
            // Taking the address reads the pointer in the registry entry but does not load the uid
            // itself; that load is what the prefetch starts.
            __builtin_prefetch(&ahead->second->GetUid());
            ++ahead;
        };
        for (int i = 0; i < kEntriesAhead; ++i)
            ask();
        for (const auto& [id, object] : m_objectsByUid)
        {
            ask();
            if (object->GetUidOrCreate() != id)
                KE_LOG_ERROR("Scene::CheckObjsAndComponentsReg: object UID mismatch: {}", object->GetName());
        }
    }
    // With different counts the uid comparison is skipped, and the one line with both numbers is
    // the report.
    if (tree.components != m_componentsByUid.size())
    {
        KE_LOG_ERROR("Scene::CheckObjsAndComponentsReg: component count mismatch: {} != {}", tree.components,
                     m_componentsByUid.size());
        return;
    }
    for (const auto& [id, component] : m_componentsByUid)
        if (component->GetUid() != id)
            KE_LOG_ERROR("Scene::CheckObjsAndComponentsReg: component UID mismatch: {}",
                         component->GetObject() ? component->GetObject()->GetName() : std::string());
}

// Empties the scene and, if asked, gives it a new root. The first walk checks the registries and
// marks the tree for teardown in one go, but only when there is a root that is still alive.
void Scene::ClearObjectsById(bool recreateRoot)
{
    CheckRegistries(m_root && !m_root->IsDestroyed());
    ForceDestroyAllObjects();
    // After the teardown each object and component should have taken itself out. Whatever is left
    // is logged and then dropped by the clears below, so that the new root starts with empty
    // tables.
    if (!m_objectsByUid.empty())
        KE_LOG_ERROR("Scene::ClearObjectsById - objects not empty!");
    if (!m_componentsByUid.empty())
        KE_LOG_ERROR("Scene::ClearObjectsById - components not empty!");
    m_objectsByUid.clear();
    m_componentsByUid.clear();
    // Must go together with the map it points into; otherwise the next lookup of that uid would
    // follow a pointer to an entry that is gone.
    m_lastFound = nullptr;
    m_voxelDatas.clear();
    if (recreateRoot)
        SetupRootObject();
    CheckObjsAndComponentsReg();
}

void Scene::CollectAssetLinks(AssetLinkSet& links) const
{
    if (m_root)
        m_root->CollectAssetLinks(links);
}

// The common gate for adding children or components. Objects being destroyed are refused as well,
// so code that runs during a teardown cannot hang new parts on an object whose parts are being
// taken off.
bool Scene::UsableForAdd(const Object* object) const
{
    return object && !object->IsDestroyed() && !object->IsBeingDestroyed();
}

// A null parent means the root. The result is null without a root, when the parent is destroyed or
// going down, or when the parent makes no child; callers have to test it.
std::shared_ptr<Object> Scene::CreateObject(Object* parent, const std::string& name)
{
    if (!m_root)
        return nullptr;
    Object* target = parent ? parent : m_root.get();
    if (!UsableForAdd(target))
        return nullptr;
    std::shared_ptr<Object> object = target->CreateChildObject();
    if (object)
        object->SetName(name);
    return object;
}

bool Scene::CreateTransform(Object* object)
{
    if (!object || object->GetTransform())
        return false;
    auto transform = Transform::Create();
    // The owner is set while the pointer is still ours; the next line moves it into the object.
    transform->SetOwner(object, this);
    object->SetTransform(std::move(transform));
    return true;
}

// Makes a component, tells it its object and scene, and only then registers it. The final cast is
// unchecked, so T must be the class that belongs to the type id, as each caller below pairs them.
// With onePerObject a second component of the type is refused with null. Nothing is attached here;
// that is a separate step.
template <typename T>
std::shared_ptr<T> Scene::AddTyped(Object* object, KEType type, bool onePerObject)
{
    if (!UsableForAdd(object) || (onePerObject && object->FindComponent(type)))
        return nullptr;
    std::shared_ptr<Component> component = object->AddComponentRaw(type);
    component->SetRegistration(object->GetSelf(), object->GetScene(), component);
    object->RegisterComponent(component);
    return std::static_pointer_cast<T>(component);
}

std::shared_ptr<Camera> Scene::AddCameraComponent(Object* object)
{
    return AddTyped<Camera>(object, TypeId::Camera, true);
}

std::shared_ptr<Mesh> Scene::AddMeshComponent(Object* object)
{
    return AddTyped<Mesh>(object, TypeId::Mesh, false);
}

std::shared_ptr<Script> Scene::AddScriptComponent(Object* object)
{
    return AddTyped<Script>(object, TypeId::Script, false);
}

std::shared_ptr<Sky> Scene::AddSkyComponent(Object* object)
{
    return AddTyped<Sky>(object, TypeId::Sky, true);
}

std::shared_ptr<RigidBody> Scene::AddRigidBodyComponent(Object* object)
{
    auto body = AddTyped<RigidBody>(object, TypeId::RigidBody, true);
    // The result is not used: the call lets the object pick up its new body, which RemoveRigidBody
    // takes back with ClearRigidBodyCache.
    if (body)
        object->GetRigidBodyComponent();
    return body;
}

std::shared_ptr<VoxelData> Scene::AddVoxelDataComponent(Object* object, bool isStatic)
{
    auto data = AddTyped<VoxelData>(object, TypeId::VoxelData, true);
    if (data)
    {
        // Set while the component is not yet attached, because RefreshStaticVoxelData chooses
        // between its two paths by this flag.
        data->isStatic = isStatic;
        object->GetVoxelDataComponent();
    }
    return data;
}

// The bounds are computed before the insert, as the octree files the mesh under the box it is
// given. The octree works with plain pointers, so the mesh must be taken out again by RemoveMesh
// or RemoveFromMeshIndex before it is freed. False means null, destroyed or attached already.
bool Scene::AttachMesh(const std::shared_ptr<Mesh>& mesh)
{
    if (!mesh || mesh->IsDestroyed() || mesh->IsAttached())
        return false;
    mesh->Attach();
    mesh->UpdateWorldBounds();
    if (m_meshIndex)
        m_meshIndex->Insert(mesh.get(), {mesh->worldBoundsMin, mesh->worldBoundsMax});
    InvalidateMesh(mesh->GetObject());
    return true;
}

// The physics entity learns the object's uid and state before the body attaches. A body whose
// object is missing or going down skips that part but is attached all the same, and the result is
// still true.
bool Scene::AttachRigidBody(RigidBody* body)
{
    if (!body || body->IsDestroyed() || body->IsAttached())
        return false;
    if (Object* object = body->GetObject(); object && !object->IsDestroyed() && !object->IsBeingDestroyed())
    {
        SyncEntityUid(object);
        OnObjectPhysicsChanged(object);
    }
    body->Attach();
    return true;
}

// Copies the object's uid into its physics entity, making the uid first if there is none. False
// when the object is unusable or has no physics entity.
bool Scene::SyncEntityUid(Object* object)
{
    if (!object || object->IsDestroyed() || object->IsBeingDestroyed())
        return false;
    Guid* physics = object->GetPhysEntity();
    if (!physics)
        return false;
    *physics = object->GetUidOrCreate();
    return true;
}

// Attaches voxel data of both kinds, whatever the name suggests. Static data is loaded if need be
// and then attached, also when the load failed. Other data gets an empty resource if it has none,
// passes its object's uid and state to the physics, is announced to the clients when the server
// syncs it, and is attached last.
void Scene::RefreshStaticVoxelData(VoxelData* data)
{
    if (!data || data->IsDestroyed() || data->IsAttached())
        return;
    if (data->isStatic)
    {
        // A failed load is tried again the next time the component attaches.
        if (!data->staticLoaded)
            data->staticLoaded = data->LoadStatic();
        data->Attach();
        return;
    }
    if (!data->resource)
        data->resource = std::make_shared<VoxelDataResource>();
    if (Object* object = data->GetObject())
    {
        SyncEntityUid(object);
        OnObjectPhysicsChanged(object);
    }
    if (m_isServer && data->GetSyncToClients())
        data->SendSyncState(0);
    data->Attach();
}

bool Scene::DetachVoxelData(VoxelData* data)
{
    if (!data || data->IsDestroyed() || !data->IsAttached() || !data->GetObject())
        return false;
    Object* object = data->GetObject();
    // A rigid body on the same object goes by the same entity id, so the id is given up only when
    // there is none. RemoveRigidBody and RemoveVoxelData test for the other component in the same
    // way.
    if (!object->GetRigidBodyComponent())
        object->mEntityId = -1;
    data->Detach();
    return true;
}

void Scene::AttachComponent(Component* component)
{
    component->Attach();
}

void Scene::DetachComponent(Component* component)
{
    component->Detach();
}

bool Scene::CompileScript(Script* script)
{
    return script && script->Compile();
}

// Queues every mesh of the object for the next FlushInvalidatedMeshes. The insert into
// m_queuedMeshes succeeds only the first time, so an object that moves five times in a frame is
// still queued once. The set and the list must hold the same meshes, which is why they are cleared
// and trimmed together.
void Scene::InvalidateMesh(Object* object)
{
    if (!object)
        return;
    for (const auto& component : object->GetComponents())
        if (component && component->GetType() == TypeId::Mesh &&
            m_queuedMeshes.insert(static_cast<const Mesh*>(component.get())).second)
            m_invalidatedMeshes.push_back(std::static_pointer_cast<Mesh>(component));
}

void Scene::FlushInvalidatedMeshes()
{
    // The queue is taken over and emptied before the loop, so a mesh invalidated while the bounds
    // are updated goes into a new queue for the next flush and does not disturb this one.
    const auto meshes = std::move(m_invalidatedMeshes);
    m_invalidatedMeshes.clear();
    m_queuedMeshes.clear();
    for (const auto& mesh : meshes)
        if (!mesh->IsDestroyed())
        {
            mesh->UpdateWorldBounds();
            if (m_meshIndex)
                m_meshIndex->Update(mesh.get(), {mesh->worldBoundsMin, mesh->worldBoundsMax});
        }
}

void Scene::RemoveFromMeshIndex(Mesh* mesh)
{
    if (m_meshIndex)
        m_meshIndex->Remove(mesh);
    // The set tells at once whether the mesh is queued, and the list is searched only then. The
    // search compares addresses and does not read the mesh, so it does not matter if the queue
    // held its last reference.
    if (m_queuedMeshes.erase(mesh) != 0)
        std::erase_if(m_invalidatedMeshes, [&](const std::shared_ptr<Mesh>& queued) { return queued.get() == mesh; });
}

bool Scene::RemoveComponent(Component* component)
{
    if (!component || component->IsDestroyed() || !component->GetObject())
        return false;
    return component->GetObject()->RemoveComponent(component);
}

bool Scene::RemoveMesh(Mesh* mesh)
{
    if (!mesh || mesh->IsDestroyed() || !mesh->GetObject())
        return false;
    // AttachMesh is what puts a mesh into the octree, so only an attached one is detached and
    // taken out here. If it is still in the invalidation queue, the flush skips it as destroyed.
    if (mesh->IsAttached())
    {
        mesh->Detach();
        if (m_meshIndex)
            m_meshIndex->Remove(mesh);
    }
    return mesh->GetObject()->RemoveComponent(mesh);
}

bool Scene::RemoveRigidBody(RigidBody* body)
{
    if (!body || body->IsDestroyed() || !body->GetObject())
        return false;
    // The object is read from the body at the start, since it is still needed after
    // RemoveComponent may have let the body go.
    Object* object = body->GetObject();
    if (body->IsAttached())
    {
        if (!object->GetVoxelDataComponent())
            object->mEntityId = -1;
        body->Detach();
    }
    const bool removed = object->RemoveComponent(body);
    // The object's remembered body is cleared only once the component is really gone; after a
    // refused removal it is still valid.
    if (removed)
        object->ClearRigidBodyCache();
    return removed;
}

bool Scene::RemoveVoxelData(VoxelData* data)
{
    if (!data || data->IsDestroyed() || !data->GetObject())
        return false;
    Object* object = data->GetObject();
    if (data->IsAttached())
    {
        if (!object->GetRigidBodyComponent())
            object->mEntityId = -1;
        data->Detach();
    }
    // Clients drop their copy of a synced component with it.
    if (m_isServer && data->GetSyncToClients())
    {
        // The flag goes off before the state is sent, so the message already tells that the
        // component is no longer synced.
        data->SetSyncToClientsFlag(false);
        data->SendSyncState(0);
    }
    const bool removed = object->RemoveComponent(data);
    if (removed)
        object->ClearVoxelDataCache();
    return removed;
}

bool Scene::RemoveScript(Script* script)
{
    if (!script)
        return false;
    // Detach comes before the tests on the object, so a script without a usable object is detached
    // too, although the result is then false.
    DetachComponent(script);
    Object* object = script->GetObject();
    if (!object || object->IsDestroyed())
        return false;
    if (m_isServer && script->syncToClients)
    {
        script->syncToClients = false;
        script->RegisterInstance(0);
    }
    return object->RemoveComponent(script);
}

void Scene::DestroyObject(Object* object)
{
    if (!object || object->IsDestroyed())
        return;
    // Holds the object through its own destruction, which drops the parent's reference and the
    // object's own.
    const std::shared_ptr<Object> keep = object->GetSelf();
    DestroyHeldObject(*object, keep);
}

// The mark comes first, so that UsableForAdd and the move functions refuse the object from here
// on. Then its content goes, children before components, then its place in the parent, and last
// the object itself. The caller's self must keep it alive to the end, because the parent's
// reference is gone before OnDestroyHeld runs.
void Scene::DestroyHeldObject(Object& object, const std::shared_ptr<Object>& self)
{
    object.MarkBeingDestroyed();
    DestroyObjectComponentsAndChildren(&object);
    if (object.GetChildCount() > 0)
        KE_LOG_CRITICAL("DestroyObject - failed on child objects.");
    if (object.GetComponents().size() > 1)
        KE_LOG_CRITICAL("DestroyObject - not all components were removed.");
    if (Object* parent = object.GetParent())
        parent->UnlinkHeld(self);
    object.OnDestroyHeld();
}

namespace
{
// A teardown reaches objects and transforms that a load made long before and
// that have left the caches since: the object six children on and the
// transform of the one three on (whose pointer that earlier ask brought in)
// are asked for ahead, so that their misses overlap instead of coming one
// after the other.
void PrefetchChildrenAfter(const std::vector<std::shared_ptr<Object>>& children, size_t i)
{
    // At i = 0 the memory of child 6 is asked for; at i = 3 its transform, whose address has to be
    // read from that memory first. The tests against the size end the asking near the end of the
    // list.
    if (i + 6 < children.size())
    {
        const char* const ahead = reinterpret_cast<const char*>(children[i + 6].get());
        __builtin_prefetch(ahead);
        // The second 64 bytes of the object. A prefetch is only a hint and does not fault,
        // whatever address it is given.
        __builtin_prefetch(ahead + 64);
    }
    if (i + 3 < children.size())
        if (const Transform* transform = children[i + 3]->GetTransform())
            __builtin_prefetch(transform);
}
} // namespace

// The copy of the list holds every child until all are destroyed, so a child
// whose self reference is its entry is destroyed on that entry.
void Scene::DestroyObjectComponentsAndChildren(Object* object)
{
    const auto children = object->GetChildren();
    for (size_t i = 0; i < children.size(); ++i)
    {
        PrefetchChildrenAfter(children, i);
        const std::shared_ptr<Object>& child = children[i];
        // Destroying an earlier child can take a later one along, for instance through a script's
        // Detach; the copied list still holds it then.
        if (child->IsDestroyed())
            continue;
        // When the list entry is the child's own self reference it serves as the hold, and
        // DestroyObject need not fetch and keep another one.
        if (child->GetSelf() == child)
            DestroyHeldObject(*child, child);
        else
            DestroyObject(child.get());
    }
    const size_t n = object->GetComponents().size();
    // Each pass takes the front component, since a removal moves the next one up. The bound is
    // there for a component that refuses to go and would stay in front for ever: with 3 components
    // there are at most 4 passes, while 3 successful removals end the loop earlier.
    for (size_t i = 0; i <= n && !object->GetComponents().empty(); ++i)
    {
        const std::shared_ptr<Component> component = object->GetComponents().front();
        const bool usable = !component->IsDestroyed() && component->GetObject();
        switch (component->GetType())
        {
        case TypeId::Script:
        {
            auto* script = static_cast<Script*>(component.get());
            // Scripts skip the usable test: Detach runs in any case, and the owner is asked for
            // only afterwards. The rest follows RemoveScript, with the clients told before the
            // component leaves its object.
            script->Detach();
            if (Object* owner = script->GetObject(); owner && !owner->IsDestroyed())
            {
                if (m_isServer && script->syncToClients)
                {
                    script->syncToClients = false;
                    script->RegisterInstance(0);
                }
                owner->RemoveComponent(script);
            }
            break;
        }
        case TypeId::Mesh:
            if (usable)
                RemoveMesh(static_cast<Mesh*>(component.get()));
            break;
        case TypeId::VoxelData:
            if (usable)
                RemoveVoxelData(static_cast<VoxelData*>(component.get()));
            break;
        case TypeId::RigidBody:
            if (usable)
                RemoveRigidBody(static_cast<RigidBody*>(component.get()));
            break;
        case TypeId::Camera:
        case TypeId::Sky:
            if (usable)
                object->RemoveComponent(component.get());
            break;
        default:
            KE_LOG_CRITICAL("DestroyObjectComponentsAndChildren - unknown component type");
            KE_ASSERT(!"every component type is handled");
            break;
        }
    }
}

// Destroys the root's children and keeps the root itself, unlike ForceDestroyAllObjects. The list
// is copied because each destroyed child leaves the original.
void Scene::DestroyAllObjects()
{
    KE_LOG_INFO("Scene DestroyAllObjects");
    if (!m_root)
        return;
    const auto children = m_root->GetChildren();
    for (const auto& child : children)
        DestroyObject(child.get());
}

// Takes the root down as well and drops what else refers to the tree: the active camera and the
// mesh queue. The check at the end runs without a root and so logs each registry that is not
// empty. Afterwards the scene has no tree until SetupRootObject makes one.
bool Scene::ForceDestroyAllObjects()
{
    KE_LOG_INFO("ForceDestroyAllObjects");
    m_processState = "ForceDestroyAllObjects";
    DestroyObject(m_root.get());
    m_root.reset();
    m_activeCamera.reset();
    m_invalidatedMeshes.clear();
    m_queuedMeshes.clear();
    CheckObjsAndComponentsReg();
    return true;
}

void Scene::DestroyAllAndCollectGarbage()
{
    ForceDestroyAllObjects();
    // Collected after the teardown, when Lua values that were in use only by the destroyed objects
    // can be freed.
    if (m_luaState && m_luaState->IsOpen())
        m_luaState->CollectGarbage();
}

void Scene::LinkObject(const std::shared_ptr<Object>& child, Object* parent)
{
    if (parent)
        parent->Link(child);
}

// A null target puts the copy beside its source. The copy is linked before it enters the scene, so
// a refusal leaves the registries untouched. An empty name keeps the one it was cloned with, and
// without keepSave the whole copy is marked unsaved, which makes it one of the objects
// DestroyTransientObjects removes. Scripts and objects are initialised last, once name and flags
// are final.
std::shared_ptr<Object> Scene::CloneObject(Object* source, Object* targetParent, const std::string& name,
                                           bool keepSave, bool initialise)
{
    if (!source || source->IsDestroyed())
        return nullptr;
    std::shared_ptr<Object> copy = source->Clone();
    Object* parent = targetParent ? targetParent : source->GetParent();
    LinkObject(copy, parent);
    // Link's answer is not passed on by LinkObject, so success is read from the parent the copy
    // has now. A refused copy still holds itself and would stay in memory without ReleaseDetached.
    if (parent && copy->GetParent() != parent)
    {
        // Refused (too deep, or a parent that is gone): the copy never
        // enters the scene.
        copy->ReleaseDetached();
        return nullptr;
    }
    copy->AddToScene(this, true);
    if (!name.empty())
        copy->SetName(name);
    if (!keepSave)
        copy->SetSavedRecursive(false);
    if (initialise)
        copy->InitRecursive();
    return copy;
}

// Refuses a move below itself, which would cut a ring out of the tree, a move of the root, which
// has no parent, and a target that would make the tree too deep. All these tests come before the
// unlink, so such a refusal leaves the tree unchanged.
bool Scene::MoveObject(Object* obj, Object* newParent)
{
    if (!obj || !newParent || obj == newParent || newParent->IsDescendantOf(obj) || !obj->GetParent() ||
        obj->IsBeingDestroyed() || newParent->IsBeingDestroyed() || !newParent->DepthAllows(*obj))
        return false;
    // The parent's reference ends with Unlink; this one carries the object over to the new parent.
    const std::shared_ptr<Object> keep = obj->GetSelf();
    if (!obj->GetParent()->Unlink(keep))
        return false;
    return newParent->Link(keep);
}

// Also reorders within one parent. The same tests as for MoveObject apply, with the sibling's
// parent as the target, and the root can be neither the object nor the sibling.
bool Scene::MoveObjectNextTo(Object* obj, Object* sibling, bool after)
{
    if (!m_root || !obj || !sibling || obj == sibling || sibling->IsDescendantOf(obj) || obj == m_root.get() ||
        sibling == m_root.get() || obj->IsDestroyed() || sibling->IsDestroyed() || obj->IsBeingDestroyed() ||
        sibling->IsBeingDestroyed() || !obj->GetParent() || !sibling->GetParent() ||
        !sibling->GetParent()->DepthAllows(*obj))
        return false;
    const std::shared_ptr<Object> keep = obj->GetSelf();
    if (!obj->GetParent()->Unlink(keep))
        return false;
    Object* parent = sibling->GetParent();
    return after ? parent->LinkAfter(keep, sibling->GetSelf()) : parent->LinkBefore(keep, sibling->GetSelf());
}

// World position, rotation and scale are read before the move and written back after it, as the
// same local values mean another place under another parent. An object without a transform is
// simply moved. After a refused move nothing is written.
bool Scene::MoveObjectKeepWorld(Object* obj, Object* newParent)
{
    Transform* transform = obj ? obj->GetTransform() : nullptr;
    if (!transform)
        return MoveObject(obj, newParent);
    const Vec3 position = transform->GetWorldPosition();
    const Quatf rotation = transform->GetWorldRotation();
    const float scale = transform->GetWorldScale();
    if (!MoveObject(obj, newParent))
        return false;
    transform->MarkChanged();
    transform->SetWorldScale(scale);
    transform->SetWorldPosition(position);
    transform->SetWorldRotation(rotation);
    return true;
}

void Scene::SetViewportSize(float width, float height)
{
    // Written as negated comparisons so that NaN is refused too, and a height of 0 never reaches
    // the division below. A refused size leaves the old one in m_viewportSize.
    if (!(height > 0.0f) || !(width > 0.0f) || !m_root)
        return;
    m_viewportSize = {width, height};
    // The list starts with the root and the walk appends the rest. Every camera gets the new
    // ratio, not just the active one, so a later switch shows no wrong proportions: 1600 by 800
    // gives 2.
    std::vector<std::shared_ptr<Object>> objects{m_root};
    m_root->GetAllDescendants(objects);
    for (const auto& object : objects)
        for (const auto& component : object->GetComponents())
            if (component && component->GetType() == TypeId::Camera)
            {
                auto& camera = static_cast<Camera&>(*component);
                CameraProjection projection = camera.GetProjection();
                projection.SetAspectRatio(width / height);
                camera.SetProjection(projection);
            }
}

// Carries a changed projection from the camera to the view, but only for the active camera and
// only if its object has a transform. UpdateView goes the other way and copies the view's
// projection to the camera.
void Scene::OnCameraChanged(Camera& camera)
{
    if (m_view && GetActiveCamera().get() == &camera && camera.GetObject() && camera.GetObject()->GetTransform())
        m_view->SetProjection(camera.GetProjection());
}

// The camera found once is kept until it is destroyed or loses its object; making its object
// inactive does not replace it. Only then is the tree searched again, and the first camera on an
// object active in the hierarchy wins. Null when there is none.
std::shared_ptr<Camera> Scene::GetActiveCamera()
{
    if (m_activeCamera && (m_activeCamera->IsDestroyed() || !m_activeCamera->GetObject() ||
                           m_activeCamera->GetObject()->IsDestroyed()))
        m_activeCamera.reset();
    if (!m_activeCamera && m_root)
    {
        std::vector<std::shared_ptr<Object>> objects;
        m_root->GetAllDescendants(objects);
        for (const auto& object : objects)
            if (object->IsActiveInHierarchy())
                if (auto camera = object->FindComponent(TypeId::Camera))
                {
                    m_activeCamera = std::static_pointer_cast<Camera>(camera);
                    break;
                }
    }
    return m_activeCamera;
}

namespace
{
// Looks below the object, not at it, and goes down one branch before the next. An inactive child
// hides its whole subtree. The first static data that is not destroyed is the result, so with
// several of them the order of the children decides.
VoxelData* FindStatic(const Object& object)
{
    for (const auto& child : object.GetChildren())
    {
        if (!child->IsActive())
            continue;
        if (auto found = child->FindComponent(TypeId::VoxelData))
        {
            auto* data = static_cast<VoxelData*>(found.get());
            if (data->isStatic && !data->IsDestroyed())
                return data;
        }
        if (VoxelData* data = FindStatic(*child))
            return data;
    }
    return nullptr;
}
} // namespace

VoxelData* Scene::GetStaticVoxelData() const
{
    if (!m_allowsStaticVoxelData || !m_voxelScene || !m_root)
        return nullptr;
    return FindStatic(*m_root);
}

// Lower priority numbers come first, and equal ones keep the order of the tree: A 5, B 0, C 5, D
// -1 becomes D, B, A, C. The list is a snapshot that keeps its scripts alive. Scripts added during
// a phase wait for the next one, and those destroyed meanwhile are still in it, which is why each
// loop tests IsDestroyed before the call.
std::vector<std::shared_ptr<Script>> Scene::CollectScriptsByPriority() const
{
    std::vector<std::shared_ptr<Script>> walk;
    if (m_root)
        CollectActiveScripts(*m_root, walk);
    std::map<int32_t, std::vector<std::shared_ptr<Script>>> groups;
    for (auto& script : walk)
        groups[script->priority].push_back(std::move(script));
    std::vector<std::shared_ptr<Script>> list;
    // Moving the pointers out emptied the entries of walk but not the vector, so its size is still
    // the number of scripts.
    list.reserve(walk.size());
    for (auto& [priority, group] : groups)
        for (auto& script : group)
            list.push_back(std::move(script));
    return list;
}

void Scene::OnUpdate()
{
    // Every script of the tree starts the frame at zero, also those below an
    // inactive object: the profile sums the times of all of them.
    if (ScriptProfiling() && m_root)
    {
        std::vector<std::shared_ptr<Script>> scripts;
        m_root->CollectScriptsRecursive(scripts);
        for (const auto& script : scripts)
            script->ResetUpdateTimes();
    }
    const auto list = CollectScriptsByPriority();
    m_processState = "OnUpdate Attach";
    // Every script in the list is attached before the first one starts, so a script that starts
    // can count on the attach of those after it.
    for (const auto& script : list)
        if (!script->IsDestroyed())
            script->AttachIfNeeded();
    m_processState = "OnUpdate Start";
    for (const auto& script : list)
        if (!script->IsDestroyed())
            script->StartIfNeeded();
    m_processState = "OnUpdate Activate or Deactivate";
    // Runs over every descendant, not just the active ones in the list, so that scripts whose
    // object was switched off hear of it too.
    if (m_root)
    {
        std::vector<std::shared_ptr<Object>> objects;
        m_root->GetAllDescendants(objects);
        for (const auto& object : objects)
            object->UpdateScriptActivation();
    }
    UpdateView();
}

void Scene::FixedUpdate()
{
    const auto list = CollectScriptsByPriority();
    m_processState = "FixedUpdate";
    for (const auto& script : list)
        if (!script->IsDestroyed())
            script->FixedUpdate();
    UpdateView();
}

// The scripts come first, so that the later steps see what they moved this frame. The voxel
// entities are then brought in line before UpdateVoxels works on them, and the queued meshes reach
// the octree last.
void Scene::Update()
{
    m_processState = "Update Scene";
    KELog& log = KELog::Get();
    log.StartTime("Scene::Update");
    // Each StopTime must repeat the exact name of its StartTime, so both build it from this one
    // prefix.
    const std::string prefix = m_isServer ? "ZIDu/Server Update Scene/" : "ZIDu/Client Update Scene/";
    log.StartTime(prefix + "Objects");
    const auto list = CollectScriptsByPriority();
    m_processState = "Update";
    for (const auto& script : list)
        if (!script->IsDestroyed())
            script->Update();
    UpdateView();
    log.StopTime(prefix + "Objects");
    log.StartTime(prefix + "Voxel System");
    SyncVoxelEntities();
    UpdateVoxels();
    log.StopTime(prefix + "Voxel System");
    log.StartTime(prefix + "Mesh System");
    FlushInvalidatedMeshes();
    log.StopTime(prefix + "Mesh System");
    log.StopTime("Scene::Update");
}

void Scene::LateUpdate()
{
    const auto list = CollectScriptsByPriority();
    m_processState = "LateUpdate";
    for (const auto& script : list)
        if (!script->IsDestroyed())
            script->LateUpdate();
    // Each phase ends by refreshing the view, so a camera moved by a script in LateUpdate is in
    // place within the same frame.
    UpdateView();
}

// Sets the view from the thumbnail camera while that is in use (a frame counter other than 0 and
// not released), otherwise from the active camera's transform. Without a usable camera the view
// keeps its last position.
void Scene::UpdateView()
{
    if (!m_view)
        return;
    if (const ThumbnailCamera& thumbnail = GetThumbnailCamera(); thumbnail.frameCounter != 0 && !thumbnail.released)
    {
        m_view->position = thumbnail.position;
        m_view->SetEulerAngles(thumbnail.eulerAngles);
        return;
    }
    const auto camera = GetActiveCamera();
    if (!camera)
        return;
    Object* object = camera->GetObject();
    if (!object || object->IsDestroyed() || !object->GetTransform())
        return;
    m_view->position = object->GetTransform()->GetWorldPosition();
    m_view->rotation = object->GetTransform()->GetWorldRotation();
    // The view's projection is the master copy: changes on the view side
    // (the aspect ratio of the view size) reach the camera here.
    camera->SetProjection(m_view->GetProjection());
}

// Passes the state of each voxel data component to its entity in the voxel world. Objects for
// which the world has no entity under their id are skipped and come up again on the next update.
void ClientScene::SyncVoxelEntities()
{
    IVoxelWorld* world = GetVoxelScene();
    if (!world || !GetRoot())
        return;
    std::vector<std::shared_ptr<Component>> datas;
    GetRoot()->CollectVoxelData(datas);
    for (const auto& component : datas)
    {
        auto& data = static_cast<VoxelData&>(*component);
        Object* object = data.GetObject();
        IRendEntity* entity = object ? world->GetRendEntityByServerIndex(object->mEntityId) : nullptr;
        if (!entity)
            continue;
        entity->SetActive(data.IsActiveInHierarchy());
        entity->SetSelected(data.GetOutline());
        entity->SetReceiveTransform(data.receiveTransform);
        object->SetOwnerId(0);
        // Only for entities that do not receive their transform by themselves; for these the scene
        // supplies the object's world matrix.
        if (!entity->GetReceiveTransform() && object->GetTransform())
        {
            Mat4 matrix = object->GetTransform()->GetWorldMatrix();
            // Leaves a plain affine matrix with the translation in row 3, where each part is
            // scaled by 8192: a position of 1.5 becomes 12288. Rotation and scale in the upper 3
            // by 3 stay as they are.
            for (int c = 0; c < 3; ++c)
            {
                matrix(c, 3) = 0.0f;
                matrix(3, c) *= 8192.0f;
            }
            matrix(3, 3) = 1.0f;
            world->SetRendEntityTransform(int32_t(entity->GetIndex()), matrix);
        }
    }
}

// Covers the scripts of inactive objects as well. The result of each Compile is not looked at, so
// one that fails does not keep the others from being compiled.
void Scene::LoadScripts()
{
    m_processState = "Load Scripts";
    std::vector<std::shared_ptr<Script>> scripts;
    if (m_root)
        m_root->CollectScriptsRecursive(scripts);
    for (const auto& script : scripts)
        script->Compile();
}

void Scene::AttachAllScripts()
{
    m_processState = "AttachAllScripts";
    std::vector<std::shared_ptr<Script>> scripts;
    if (m_root)
        m_root->CollectScriptsRecursive(scripts);
    for (const auto& script : scripts)
        script->Attach();
}

// Adds to the maps and does not overwrite them, so several scenes can report into the same ones.
// Most figures are estimates from fixed sizes per entry: a profiled script with a name of 12
// characters counts as 140 bytes.
void Scene::AddMemoryUsage(std::map<std::string, uint64_t>& bytes, std::map<std::string, uint64_t>& counts) const
{
    if (m_root)
        m_root->CollectMemoryStats(bytes, counts);
    if (m_meshIndex)
        bytes["Scene - Mesh Storage"] += m_meshIndex->GetMemorySize();
    // Nothing fills client element lists in this program: their term stays 0.
    uint64_t sys = 16 * m_invalidatedMeshes.capacity() + 48 * m_voxelDatas.size() + 64 * m_objectsByUid.size() +
                   64 * m_componentsByUid.size() + 8 * renderHooks.capacity();
    for (const auto& [name, stats] : m_scriptStats)
        sys += name.size() + 128;
    bytes["Scene - Sys"] += sys;
    // The queue is a deque: its size stands in for a list's capacity.
    uint64_t pool = 8 * m_vdrPreloadQueue.size() + 88;
    uint64_t pooled = 0;
    for (const auto& [resource, entry] : m_vdrPool)
    {
        pool += 72;
        // An empty slot adds no bytes here but is still part of the count of pooled objects below.
        for (const auto& object : entry.pooled)
            pool += object ? object->GetMemorySize() : 0;
        pooled += entry.pooled.size();
    }
    bytes["Scene - VDR Pool"] += pool;
    counts["Scene - VDR Pooled Objects"] += pooled;
    using Measurement = DebugLegacyCodeMemLeakDetector::Measurement;
    bytes["Memory KE"] += Measurement(Measurement::MeasureNow{}, 0.0).TotalAllocatedBytes();
}

// The rows point to records inside the measurement given, so they must not outlive it; both
// callers keep theirs in a local variable until they are done.
std::vector<LogCounterRow> Scene::CollectLogCounterRows(const DebugLegacyCodeMemLeakDetector::Measurement& m) const
{
    std::vector<LogCounterRow> rows;
    for (const DebugLegacyCodeMemLeakDetector::ClassRec& rec : m.mRecs)
    {
        std::string name = rec.name;
        // Removes each "class " from the name, also inside template arguments: "List<class Foo>"
        // becomes "List<Foo>". The search goes on from where the text was cut out.
        for (size_t at = name.find("class "); at != std::string::npos; at = name.find("class ", at))
            name.erase(at, 6);
        rows.push_back({"ke " + name, "legacy", static_cast<int64_t>(rec.usedC), &rec});
    }
    // Matched to mGeomRecs by position. A record added there needs a name here too, or the loop
    // reads past the end of this array.
    const char* geomNames[] = {"mCoders", "mSizedElmPages", "mSizedElms", "mEntities", "mSources"};
    for (size_t i = 0; i < m.mGeomRecs.size(); ++i)
        rows.push_back({std::string("ke geom ") + geomNames[i], "geom", static_cast<int64_t>(m.mGeomRecs[i]->usedC),
                        m.mGeomRecs[i]});
    for (const DebugLegacyCodeMemLeakDetector::ClassRec& rec : m.mMiscRecs)
        rows.push_back({"ke misc " + rec.name, "misc", static_cast<int64_t>(rec.usedC), &rec});
    const DebugLegacyCodeMemLeakDetector::Sources& sources = DebugLegacyCodeMemLeakDetector::GetMeasurementSources();
    rows.push_back({"Entity", "counter", sources.rendererEntities ? sources.rendererEntities() : 0, nullptr});
    // This row is left out when its source is not set or has no number to give, while the entity
    // row above then shows 0.
    if (sources.legacyPhysicsObjects)
        if (const std::optional<int64_t> objects = sources.legacyPhysicsObjects())
            rows.push_back({"QvObj2", "counter", *objects, nullptr});
    return rows;
}

lua::Table Scene::GetLogCounters(lua_State* L) const
{
    const DebugLegacyCodeMemLeakDetector::Measurement m(DebugLegacyCodeMemLeakDetector::Measurement::MeasureNow{},
                                                        0.0);
    const std::vector<LogCounterRow> rows = CollectLogCounterRows(m);
    // Sized for one array slot per row and the three named values set at the end, so the table
    // need not grow while it is filled.
    lua::Table list = lua::Table::Create(L, static_cast<int>(rows.size()), 3);
    lua_Integer index = 0;
    for (const LogCounterRow& row : rows)
    {
        lua::Table entry = lua::Table::Create(L, 0, 8);
        entry.RawSet("name", row.name);
        if (row.group)
            entry.RawSet("group", *row.group);
        entry.RawSet("cnt", static_cast<lua_Integer>(row.count));
        const auto baseline = m_logCounterBaselines.find(row.name);
        // The change since ResetLogCountersDif. A count of 120 over a baseline of 100 gives 20; a
        // row without a baseline is measured from 0, so its dif equals its cnt.
        entry.RawSet("dif", static_cast<lua_Integer>(
                                row.count - (baseline == m_logCounterBaselines.end() ? 0 : baseline->second)));
        // The plain counters have no class record, so their entries lack these four fields.
        if (row.classRec)
        {
            entry.RawSet("all", static_cast<lua_Integer>(row.classRec->allC));
            entry.RawSet("typeSize", static_cast<lua_Integer>(row.classRec->objSize));
            entry.RawSet("usedBytes", static_cast<lua_Integer>(row.classRec->UsedBytes()));
            entry.RawSet("allocBytes", static_cast<lua_Integer>(row.classRec->AllocatedBytes()));
        }
        list.RawSet(++index, entry);
    }
    list.RawSet("triggerTimestampS", m.mTriggerTimestampS);
    list.RawSet("measurementTimestampS", m.mMeasurementTimestampS);
    list.RawSet("totalAllocatedBytes", static_cast<lua_Integer>(m.TotalAllocatedBytes()));
    return list;
}

// Makes the present counts the new baselines. A name that does not occur in this measurement keeps
// the baseline it had.
void Scene::ResetLogCountersDif()
{
    const DebugLegacyCodeMemLeakDetector::Measurement m(DebugLegacyCodeMemLeakDetector::Measurement::MeasureNow{},
                                                        0.0);
    for (const LogCounterRow& row : CollectLogCounterRows(m))
        m_logCounterBaselines[row.name] = row.count;
}

std::vector<MissingAssetRef> Scene::CollectMissingAssetRefs()
{
    std::vector<MissingAssetRef> refs;
    if (m_root)
        m_root->CollectMissingAssetRefs(refs, m_isServer);
    return refs;
}

void Scene::RebuildLighting()
{
    if (m_commonLighting)
        m_commonLighting->Rebuild(false);
    if (m_atlasLighting)
        m_atlasLighting->Rebuild(false);
}

void Scene::CreateLighting(const std::string& /*type*/, const std::string& /*algo*/)
{
    // The voxel lighting does not exist in this program: nothing is created.
}

// Asks for pooled voxel objects ahead of use, for each voxel resource in the prefab. It does so
// only on the server and not when the command line switches preloading off; a prefab that cannot
// be found is passed over silently. This only fills the queue: no object is made here.
void Scene::PreloadVDRsForPrefab(const std::string& name, uint32_t count)
{
    if (!m_isServer || (m_commandLine && m_commandLine->FindOption("disable-preloading")))
        return;
    // The server's Corvane source, else App Data.
    AssetSource* source = Assets::GetServerCorvaneSource();
    if (!source)
        return;
    // Callers give the path without its extension: "Props/Crate" is looked up as
    // "Props/Crate.kePrefab".
    std::string path = name;
    path.append(".kePrefab");
    const auto prefab = Prefab::FromAsset(source->GetAssetByRelPath(path));
    if (!prefab || !prefab->object)
        return;
    std::vector<Object*> objects = prefab->object->GetAllDescendantPointers();
    // The prefab's own object is added by hand, since the list holds only what lies below it.
    objects.push_back(prefab->object.get());
    for (Object* object : objects)
    {
        const auto data = std::static_pointer_cast<VoxelData>(object->FindComponent(TypeId::VoxelData));
        if (!data || !data->resource)
            continue;
        const bool hasRigidBody = std::any_of(object->GetComponents().begin(), object->GetComponents().end(),
                                              [](const auto& c) { return c->GetType() == TypeId::RigidBody; });
        // The pool goes by resource, so objects that share one also share its entry, and the last
        // one visited sets its target and rigid body flag. The clamp turns a count of 0 into 1.
        VdrPoolEntry& entry = m_vdrPool[data->resource];
        entry.targetCount = std::clamp<uint32_t>(count, 1, kMaxPreloadedInstances);
        entry.hasRigidBody = hasRigidBody;
        // Requests already waiting count like finished objects, so repeated calls do not overfill
        // the pool. With a target of 3, one pooled and one queued, one more is queued; the next
        // call finds 1 + 2 and adds nothing.
        if (entry.pooled.size() + entry.queued < entry.targetCount)
        {
            m_vdrPreloadQueue.push_front(data->resource);
            ++entry.queued;
        }
    }
}
} // namespace ke::scene
