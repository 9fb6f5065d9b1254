/*
 * Loads prefab object trees, places copies of them in scenes, resets instances to their prefab's
 * content and converts legacy prefab files. Both InstantiatePrefab and ResetPrefab get their
 * source through FromAsset, which prefers the prefab the asset already holds and otherwise reads
 * its file. The source object itself never enters the scene: Clone or CopyInto passes its binary
 * record on to the instance. A detached object holds a reference to itself, so paths that give one
 * up call ReleaseDetached before dropping the pointer. ObjectLink is separate from this and keeps
 * an id that Resolve later turns into an object.
 */
#include "Scene/Prefab.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/XNode/XNode.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace ke::scene
{
Prefab::~Prefab()
{
    // Dropping the pointer alone would not free the tree, since the object also holds itself.
    if (object)
        object->ReleaseDetached();
}

void Prefab::XSer(XNode& node)
{
    if (node.loading)
    {
        auto fresh = std::make_shared<Object>();
        fresh->SetSelf(fresh);
        try
        {
            fresh->XSer(node, "Obj");
        }
        catch (...)
        {
            // The refused object holds itself until released.
            fresh->ReleaseDetached();
            throw;
        }
        // The old object is given up only after the new one was read without an exception, so a
        // failed load keeps it.
        if (object)
            object->ReleaseDetached();
        object = std::move(fresh);
        return;
    }
    if (object)
        object->XSer(node, "Obj");
}

std::shared_ptr<Prefab> Prefab::LoadFile(const std::string& utf8Path)
{
    XNode document;
    if (!document.LoadXMLFile(utf8Path))
    {
        KE_LOG_ERROR("Prefab::LoadFile - cannot read {}", utf8Path);
        return nullptr;
    }
    XNode& root = document.GetRoot();
    // Checked here because Object::XSer only logs a missing child, and the load would then end
    // with an empty object that looks like a success.
    if (!root.FindChild("Obj"))
    {
        KE_LOG_ERROR("Prefab::LoadFile - no object in {}", utf8Path);
        return nullptr;
    }
    auto prefab = std::make_shared<Prefab>();
    try
    {
        prefab->XSer(root);
    }
    catch (const std::runtime_error& error)
    {
        KE_LOG_ERROR("Prefab::LoadFile - cannot load {}: {}", utf8Path, error.what());
        return nullptr;
    }
    return prefab;
}

std::shared_ptr<Asset> FindAssetById(const Guid& id)
{
    // An installed hook decides alone: if it returns null, the Assets lookup is not tried as well.
    const auto& find = GetAssetHooks().findById;
    return find ? find(id) : Assets::GetAssetById(id);
}

std::shared_ptr<Prefab> Prefab::FromAsset(const std::shared_ptr<Asset>& asset)
{
    if (!asset || asset->deleted || asset->type != TypeId::Prefab)
        return nullptr;
    // Runs before the asset's object is looked at, because the hook may be what fills it.
    if (const auto& ensureLoaded = GetAssetHooks().ensureLoaded)
        ensureLoaded(asset);
    // The cast is valid only once GetType has named a prefab, as GetObject gives an untyped
    // pointer. The held pointer may still be null, and then the file is read.
    if (asset->object.GetType() == TypeId::Prefab)
        if (const auto* held = static_cast<const std::shared_ptr<Prefab>*>(asset->object.GetObject()); held && *held)
            return *held;
    // The prefab read here is not stored in the asset, so every call that gets this far reads the
    // file again.
    return LoadFile(asset->filepath);
}

ObjectLink::ObjectLink(const std::shared_ptr<Object>& linked) : object(linked)
{
    // Linking can change the linked object, which gets an id if it had none. A null object leaves
    // the id empty.
    if (linked)
        id = linked->GetUidOrCreate();
}

void ObjectLink::Resolve(const Scene* scene)
{
    // Does nothing when an object is already held, the id is empty or there is no scene. If the
    // lookup finds nothing, a later call can try again.
    if (!object && id != Guid{} && scene)
        object = scene->FindObjectSharedByUid(id);
}

void ObjectLink::Resolve(lua_State* L)
{
    // Tested before the scene is fetched, so that a link with nothing to resolve doesn't throw in
    // a state that has no scene.
    if (!object && id != Guid{})
        Resolve(Scene::FromLua(L));
}

void ObjectLink::XSave(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    id.SaveXFile(file.data);
}

void ObjectLink::XLoad(XFile& file)
{
    file.LoadTypeVer(kTag, kVersion);
    id.LoadXFile(file);
}

void ObjectLink::XSer(XNode& node)
{
    if (node.loading)
    {
        // A node without "id" leaves the id as it was.
        if (XNode* child = node.FindChild("id"))
            id.XSer(*child);
    }
    else
        id.XSer(node.AddChild("id"));
}

std::shared_ptr<Object> Scene::InstantiatePrefab(const std::shared_ptr<Asset>& asset, const std::string& name,
                                                 bool initialise, bool save, double* loadSeconds, double* initSeconds)
{
    const auto prefab = Prefab::FromAsset(asset);
    if (!prefab || !prefab->object || !m_root)
        return nullptr;
    // The clock starts after FromAsset, so reading the prefab's file is not part of loadSeconds.
    const double t0 = SecondsSinceStartup();
    std::shared_ptr<Object> copy = prefab->object->Clone();
    // The clone brings along whatever prefab id the source object holds. ResetPrefab finds its
    // source by this id, so it has to name the asset used here.
    copy->SetPrefab(asset->id);
    // Until linked, the copy is kept only by itself and this pointer. If the root refuses it, it
    // must be released here or it would stay in memory.
    if (!m_root->Link(copy))
    {
        copy->ReleaseDetached();
        return nullptr;
    }
    copy->AddToScene(this, true);
    copy->SetName(name.empty() ? asset->name : name);
    copy->SetSavedRecursive(save);
    // Splits the two times. With t0 = 10.0, t1 = 10.2 and t2 = 10.5, loading took 0.2 s and
    // initialising 0.3 s.
    const double t1 = SecondsSinceStartup();
    if (initialise)
        copy->InitRecursive();
    const double t2 = SecondsSinceStartup();
    if (loadSeconds)
        *loadSeconds = t1 - t0;
    if (initSeconds)
        *initSeconds = t2 - t1;
    return copy;
}

bool Scene::ResetPrefab(Object* object)
{
    // Refuses null, destroyed or parentless objects, those without a prefab id, and any call on a
    // scene that is not the server's. Nothing has been changed at this point.
    if (!object || (!object->GetParent() && !object->IsDestroyed()) || object->IsDestroyed() ||
        object->GetPrefab() == Guid{} || !m_isServer)
        return false;
    const auto asset = object->GetPrefabAsset();
    const auto prefab = Prefab::FromAsset(asset);
    if (!prefab || !prefab->object)
        return false;
    Transform* transform = object->GetTransform();
    // CopyInto overwrites the name and local placement with those of the prefab, so they are kept
    // for putting back.
    const std::string name = object->GetName();
    const Vec3 position = transform ? transform->GetLocalPosition() : Vec3{};
    const Quatf rotation = transform ? transform->GetLocalRotation() : Quatf{};
    const float scale = transform ? transform->GetLocalScale() : 1.0f;

    // Destroying the content can run scripts that destroy this object too. The shared pointer
    // keeps it in memory for the check that follows.
    const std::shared_ptr<Object> keep = object->GetSelf();
    DestroyObjectComponentsAndChildren(object);
    // A script's Detach may have destroyed the instance itself.
    if (object->IsDestroyed())
        return false;
    // Must come before CopyInto, which replaces the uid. Afterwards GetUid would give the prefab's
    // id, and the entry under the old one would remain.
    UnregisterObjectUid(object->GetUid(), object);
    prefab->object->CopyInto(keep);
    object->SetPrefab(asset->id);
    object->AddToScene(this, true);
    object->SetName(name);
    // Fetched again because CopyInto may have created a transform where there was none. In that
    // case the defaults chosen above are applied.
    if ((transform = object->GetTransform()))
    {
        transform->SetLocalPosition(position);
        transform->SetLocalRotation(rotation);
        transform->SetLocalScale(scale);
    }
    // Comes last, so that scripts start with the instance's own name and placement already
    // restored.
    object->InitRecursive();
    return true;
}

namespace
{
bool RemoveFile(const std::string& utf8Path)
{
    std::error_code error;
    // The error_code form does not throw. A file that isn't there is no error, so it counts as
    // removed.
    std::filesystem::remove(std::filesystem::u8path(utf8Path), error);
    return !error;
}

std::string WithExtension(const std::string& path, const char* extension)
{
    std::string generic = path;
    for (char& c : generic)
        if (c == '\\')
            c = '/';
    const size_t slash = generic.find_last_of('/');
    const size_t dot = generic.find_last_of('.');
    // A dot counts only after the last slash. With ".kePrefab", "a.b\tree.prefab" gives
    // "a.b/tree.kePrefab", and "a.b/tree" gives the same because its dot belongs to the folder.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        generic.resize(dot);
    return generic.append(extension);
}
} // namespace

// The new file is written whole (atomically) and registered before the old
// file and its side file are removed; any failure keeps both. A ".kePrefab"
// of the same name is never written over: it may be one the user made or
// edited since (an earlier conversion whose removal of the old file failed
// leaves exactly this pair), so the old file waits beside it.
void ConvertOldPrefabs(const std::string& utf8Folder)
{
    for (const auto& asset : Assets::ListFolderByExtension(utf8Folder, "prefab"))
    {
        if (!asset || asset->deleted)
            continue;
        KE_LOG_INFO("Converting prefab {}", asset->name);
        auto object = std::make_shared<Object>();
        object->SetSelf(object);
        XNode document;
        try
        {
            if (document.LoadXMLFile(asset->filepath))
                object->XSer(document.GetRoot(), "Objects");
        }
        catch (const std::runtime_error& error)
        {
            // The old file stays for the user to mend.
            KE_LOG_ERROR("ConvertOldPrefabs - {} not converted: {}", asset->filepath, error.what());
            object->ReleaseDetached();
            continue;
        }
        // Without a prefab id the new file could not be registered under the id that instances
        // name. A file that could not be loaded ends here too, as its object is still blank.
        if (object->GetPrefab() == Guid{})
        {
            object->ReleaseDetached();
            continue;
        }
        // The new form keeps a script by its asset link alone, not by the
        // path the legacy file named: a script whose file is not found would
        // be forgotten with the legacy file, which so stays.
        std::vector<std::shared_ptr<Script>> scripts;
        object->CollectScriptsRecursive(scripts);
        const auto lost = std::find_if(scripts.begin(), scripts.end(), [&](const auto& script) {
            // A script that names no file has nothing to lose and doesn't block the conversion.
            return !script->GetLuaFileAsset2(utf8Folder) && !script->file.empty();
        });
        if (lost != scripts.end())
        {
            KE_LOG_ERROR("ConvertOldPrefabs - {} not converted: script file {} not found", asset->filepath,
                         (*lost)->file);
            object->ReleaseDetached();
            continue;
        }
        const std::string target = WithExtension(asset->filepath, ".kePrefab");
        std::error_code error;
        // symlink_status does not follow links, so even a dangling link counts as taken. A failed
        // check yields a type other than not_found and is refused as well.
        if (std::filesystem::symlink_status(std::filesystem::u8path(target), error).type() !=
            std::filesystem::file_type::not_found)
        {
            KE_LOG_ERROR("ConvertOldPrefabs - {} not converted: {} exists already or cannot be checked",
                         asset->filepath, target);
            object->ReleaseDetached();
            continue;
        }
        Prefab prefab;
        prefab.object = object;
        XNode node;
        node.Clear(false);
        // XSer takes its direction from node.loading, and here it has to write.
        prefab.XSer(node);
        KE_LOG_INFO("Saving converted prefab to: {}", target);
        const auto& hooks = GetAssetHooks();
        const bool written = node.SaveXMLFile(target, "Prefab");
        // A missing fileAdded hook counts as a failure, so without one no legacy file is replaced.
        const bool registered = written && hooks.fileAdded && hooks.fileAdded(target, object->GetPrefab());
        object->ReleaseDetached();
        if (!registered)
        {
            KE_LOG_ERROR("ConvertOldPrefabs - {} not converted: {}", asset->filepath,
                         written ? "the new file could not be registered" : "the new file could not be written");
            // Takes the unregistered file away again. If it stayed, the next run would find the
            // target in place and refuse to convert.
            if (written)
                RemoveFile(target);
            continue;
        }
        if (hooks.fileRemoved)
            hooks.fileRemoved(asset->filepath);
        RemoveFile(asset->filepath);
        RemoveFile(asset->filepath + ".zma");
    }
}
} // namespace ke::scene
