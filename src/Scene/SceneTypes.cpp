// The registry records of the scene's types: objects, scenes, transforms and
// the components, all held by std::shared_ptr and passed to and from Lua as
// such. Scenes and objects store
// their binary and tree forms; the others are made only by their owners.
// Objects, prefabs, scenes and components name the assets their components
// refer to, and objects, prefabs and components count their memory.

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/XNode/XNode.h"
#include "Scene/Collision.h"
#include "Scene/HeldRecord.h"
#include "Scene/Hit.h"
#include "Scene/VoxelDataParams.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/ServerScene.h"
#include "Scene/Script.h"
#include "Scene/VoxelInspectData.h"

#include <memory>
#include <mutex>

namespace ke::scene
{
namespace
{
// A value of a shared type is a pointer to a heap-allocated std::shared_ptr, not to the T itself;
// the hooks below cast their void pointers on that basis.
template <typename T>
void CreateShared(void*& out)
{
    auto* holder = new std::shared_ptr<T>(std::make_shared<T>());
    // An object starts with two references, the holder's and its own, and the Destroy hook of
    // Object counts on exactly these two.
    if constexpr (std::is_same_v<T, Object>)
        (*holder)->SetSelf(*holder);
    out = holder;
}

// Sets up what the shared types have in common, creation and the Lua conversions, and returns the
// record so that the caller can add or replace hooks. T must be default constructible, since
// CreateShared uses make_shared without arguments.
template <typename T>
KETypeInfo* RegisterShared(KEType id)
{
    KETypeInfo* info = KETypeRegisterShared<T>(id, 1);
    info->Create = &CreateShared<T>;
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
    return info;
}

using detail::Held;

// The object a value holds, null for an empty pointer.
template <typename T>
T* HeldOrNull(const void* object)
{
    // The cast is unchecked, so the value must really hold a std::shared_ptr<T>; types registered
    // by value, such as ObjectLink and Hit, must not come here. The result adds no reference and
    // is good only while something else keeps the object alive.
    return static_cast<const std::shared_ptr<T>*>(object)->get();
}

// The assets the components of an object and of all its descendants name,
// and the memory of that tree; nothing for a value without its object.
void ObjectTreeLinks(const Object* root, AssetLinkSet& links)
{
    if (root)
        root->CollectAssetLinks(links);
}

size_t ObjectTreeMemory(const Object* root)
{
    return root ? root->GetMemorySize() : 0;
}

// A component's own assets and memory.
template <typename T>
void RegisterComponent(KEType id)
{
    // T must offer GetAssetLinks and GetMemorySize, or the hooks below do not compile. No save or
    // load hooks are set here.
    KETypeInfo* info = RegisterShared<T>(id);
    info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (T* component = HeldOrNull<T>(value.GetObject()))
            component->GetAssetLinks(links);
    };
    info->MemorySize = [](const void* value) -> size_t {
        const T* component = HeldOrNull<T>(value);
        return component ? component->GetMemorySize() : 0;
    };
}

void RegisterRecords()
{
    KETypeInfo* scene = RegisterShared<Scene>(TypeId::Scene);
    // Passes false for savedOnly, while the scene's own saved-state snapshot passes true, so the
    // bytes of the two need not match.
    scene->XFileSave = [](const void* object, XFile& file) { Held<Scene>(object).XSave(file, false); };
    scene->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<Scene>();
        try
        {
            value->XLoad(file);
        }
        catch (...)
        {
            // A record that fails half way leaves no object behind.
            value->ForceDestroyAllObjects();
            throw;
        }
        // out is written only after a complete load; when XLoad throws, the caller's pointer is as
        // it was.
        out = new std::shared_ptr<Scene>(std::move(value));
    };
    scene->XSer = [](XNode& node, void* object) { Held<Scene>(object).XSer(node); };
    scene->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const Scene* held = HeldOrNull<Scene>(value.GetObject()))
            held->CollectAssetLinks(links);
    };
    // The value that held a scene last destroys its objects, which keep
    // themselves alive otherwise.
    scene->Destroy = [](void* value) {
        auto* holder = static_cast<std::shared_ptr<Scene>*>(value);
        // A count of 1 means this holder is the last owner. If two values share a scene,
        // destroying the first sees 2 and drops just its holder; destroying the second sees 1 and
        // ends the objects. This must come before the delete, which frees the scene.
        if (*holder && holder->use_count() == 1)
            (*holder)->ForceDestroyAllObjects();
        delete holder;
    };

    KETypeInfo* object = RegisterShared<Object>(TypeId::Object);
    // A standalone object (no scene, no parent) keeps itself alive through
    // its self reference; the value that held it last ends it with its
    // children and components.
    object->Destroy = [](void* value) {
        auto* holder = static_cast<std::shared_ptr<Object>*>(value);
        Object* held = holder->get();
        // The two references counted are this holder and the object's self reference. One more
        // owner, such as a second value, makes it 3, and then only the holder goes. An object with
        // a scene or a parent is left to them. ReleaseDetached runs while the holder still keeps
        // the object alive.
        if (held && !held->GetScene() && !held->GetParent() && held->GetSelf() == *holder && holder->use_count() == 2)
            held->ReleaseDetached();
        delete holder;
    };
    object->XFileSave = [](const void* value, XFile& file) { Held<Object>(value).XSave(file, false); };
    object->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<Object>();
        // The same start as in CreateShared, so a loaded object reaches the Destroy hook with the
        // same two references as a created one.
        value->SetSelf(value);
        try
        {
            value->XLoad(file);
        }
        catch (...)
        {
            // The self reference would otherwise outlive this function and keep the half-read
            // object, with the children read so far, in memory.
            value->ReleaseDetached();
            throw;
        }
        out = new std::shared_ptr<Object>(std::move(value));
    };
    object->XSer = [](XNode& node, void* value) { Held<Object>(value).XSer(node); };
    object->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        ObjectTreeLinks(HeldOrNull<Object>(value.GetObject()), links);
    };
    object->MemorySize = [](const void* value) { return ObjectTreeMemory(HeldOrNull<Object>(value)); };

    KETypeInfo* transform = RegisterShared<Transform>(TypeId::Transform);
    transform->XFileSave = [](const void* value, XFile& file) { Held<Transform>(value).XSave(file); };
    transform->XFileLoad = [](void*& out, XFile& file) {
        auto value = Transform::Create();
        value->XLoad(file);
        out = new std::shared_ptr<Transform>(std::move(value));
    };
    transform->XSer = [](XNode& node, void* value) { Held<Transform>(value).XSer(node); };

    KETypeInfo* prefab = RegisterShared<Prefab>(TypeId::Prefab);
    // For a prefab this function sets the tree form and no binary save or load hooks.
    prefab->XSer = [](XNode& node, void* value) { Held<Prefab>(value).XSer(node); };
    // A prefab answers for its root object.
    prefab->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const Prefab* held = HeldOrNull<Prefab>(value.GetObject()))
            ObjectTreeLinks(held->object.get(), links);
    };
    prefab->MemorySize = [](const void* value) {
        const Prefab* held = HeldOrNull<Prefab>(value);
        return held ? ObjectTreeMemory(held->object.get()) : 0;
    };

    // From here to Hit the values are held directly: the void pointer is the ObjectLink itself,
    // not a shared_ptr to it. Create, Destroy and Copy are therefore written out, and a copy is an
    // independent value, where copies of a shared_ptr refer to one object.
    KETypeInfo* link = KETypeRegister<ObjectLink>(TypeId::ObjectLink, 0);
    link->Create = [](void*& out) { out = new ObjectLink(); };
    link->Destroy = [](void* value) { delete static_cast<ObjectLink*>(value); };
    link->Copy = [](void*& out, const void* source) { out = new ObjectLink(*static_cast<const ObjectLink*>(source)); };
    link->XFileSave = [](const void* value, XFile& file) { static_cast<const ObjectLink*>(value)->XSave(file); };
    link->XFileLoad = [](void*& out, XFile& file) {
        // Reading into a local first means that a record that throws leaks nothing and leaves out
        // unwritten; the params and Hit loaders follow the same pattern.
        ObjectLink value;
        value.XLoad(file);
        out = new ObjectLink(value);
    };
    link->XSer = [](XNode& node, void* value) { static_cast<ObjectLink*>(value)->XSer(node); };

    KETypeInfo* params = KETypeRegister<VoxelDataParams>(VoxelDataParams::kTag, 0);
    params->Create = [](void*& out) { out = new VoxelDataParams(); };
    params->Destroy = [](void* value) { delete static_cast<VoxelDataParams*>(value); };
    params->Copy = [](void*& out, const void* source) {
        out = new VoxelDataParams(*static_cast<const VoxelDataParams*>(source));
    };
    params->XFileSave = [](const void* value, XFile& file) { static_cast<const VoxelDataParams*>(value)->XSave(file); };
    params->XFileLoad = [](void*& out, XFile& file) {
        VoxelDataParams value;
        value.XLoad(file);
        out = new VoxelDataParams(value);
    };
    params->XSer = [](XNode& node, void* value) { static_cast<VoxelDataParams*>(value)->XSer(node); };
    // The Lua conversions are instantiated with the plain type, matching how the value is held;
    // RegisterShared uses the shared_ptr forms instead.
    params->ToLua = &KETypeToLuaObjImpl<VoxelDataParams>;
    params->FromLua = &KETypeFromLuaObjImpl<VoxelDataParams>;

    KETypeInfo* hit = KETypeRegister<Hit>(TypeId::Hit, 0);
    hit->Create = [](void*& out) { out = new Hit(); };
    hit->Destroy = [](void* value) { delete static_cast<Hit*>(value); };
    hit->Copy = [](void*& out, const void* source) { out = new Hit(*static_cast<const Hit*>(source)); };
    hit->XFileSave = [](const void* value, XFile& file) { static_cast<const Hit*>(value)->XSave(file); };
    hit->XFileLoad = [](void*& out, XFile& file) {
        Hit value;
        value.XLoad(file);
        // The local is not needed after this, so its contents are moved rather than copied.
        out = new Hit(std::move(value));
    };
    hit->XSer = [](XNode& node, void* value) { static_cast<Hit*>(value)->XSer(node); };
    hit->ToLua = &KETypeToLuaObjImpl<Hit>;
    hit->FromLua = &KETypeFromLuaObjImpl<Hit>;

    // These three get creation and Lua passing from RegisterShared, with no save, asset or memory
    // hooks added here.
    RegisterShared<Filter>(TypeId::Filter);
    RegisterShared<Overlap>(TypeId::Overlap);
    RegisterShared<PhysSimEvent>(TypeId::PhysSimEvent);

    // The base type gets a bare record with no hooks set here; the concrete components below bring
    // their own. A new component type needs its line in this list to get creation, Lua passing,
    // asset links and a memory count.
    KETypeRegister<Component>(TypeId::Component, 1);
    RegisterComponent<Camera>(TypeId::Camera);
    RegisterComponent<Script>(TypeId::Script);
    RegisterComponent<Mesh>(TypeId::Mesh);
    RegisterComponent<VoxelData>(TypeId::VoxelData);
    RegisterShared<VoxelDataResource>(TypeId::VoxelDataResource);
    RegisterComponent<Sky>(TypeId::Sky);
    RegisterComponent<RigidBody>(TypeId::RigidBody);
    RegisterShared<ServerSceneSettings>(TypeId::ServerSceneSettings);
    RegisterShared<VoxelInspectData>(TypeId::VoxelInspectData);
    // Adds asset links on top of the shared setup, so the assets a server scene names can be
    // collected through a value, as for Scene.
    KETypeInfo* serverScene = RegisterShared<ServerScene>(TypeId::ServerScene);
    serverScene->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const ServerScene* held = HeldOrNull<ServerScene>(value.GetObject()))
            held->CollectAssetLinks(links);
    };
}
} // namespace

void RegisterSceneTypes()
{
    static std::once_flag once;
    // Repeated calls do nothing, and a thread that arrives during the first call waits until the
    // records are complete. If RegisterRecords throws, the flag stays unset and the next call runs
    // it again.
    std::call_once(once, &RegisterRecords);
}
} // namespace ke::scene
