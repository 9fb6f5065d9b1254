// The saved forms of a scene: the tree form of the scene file, the binary
// form, the saved-state snapshot with its fingerprints and the report that
// explains a modification.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Scene/Scene.h"

#include <stdexcept>

namespace ke::scene
{
namespace
{
// XSave writes this pair ahead of the root record and XLoad asks for the same pair, so both sides
// must change together.
constexpr uint16_t kSceneTag = 609;
constexpr uint16_t kSceneVersion = 1;
} // namespace

// Builds a root that belongs to no scene yet and returns null on a missing node or a
// runtime_error, so a caller can give up with the live scene untouched.
std::shared_ptr<Object> Scene::ReadTree(XNode& node, bool releaseRead)
{
    XNode* sceneNode = nullptr;
    XNode* objects = nullptr;
    if (node.name == "kelvora")
    {
        sceneNode = node.FindChild("Scene");
        objects = node.FindChild("Objects");
        // Under a kelvora node the objects may stand beside the Scene node or inside it; the place
        // beside it wins.
        if (!objects && sceneNode)
            objects = sceneNode->FindChild("Objects");
    }
    else
    {
        sceneNode = &node;
        objects = node.FindChild("Objects");
    }
    if (!sceneNode || !objects)
    {
        KE_LOG_ERROR("Scene::XSer: failed to load scene, missing nodes");
        return nullptr;
    }
    auto root = std::make_shared<Object>();
    root->SetSelf(root);
    root->SetName("Root");
    root->SetSaved(true);
    try
    {
        root->ReadNode(*objects, releaseRead);
    }
    catch (const std::runtime_error& error)
    {
        KE_LOG_ERROR("Scene::XSer: failed to load scene, {}", error.what());
        // The self reference set above would keep the half-read root alive after the local pointer
        // is gone, so it has to be released explicitly.
        root->ReleaseDetached();
        return nullptr;
    }
    return root;
}

// The root keeps the uid it was read with when asked, else gets a new one;
// a root has no transform. The walk that enters the tree counts it for the
// registry check that follows.
void Scene::InstallRoot(std::shared_ptr<Object> root, bool keepLoadedUid)
{
    ClearObjectsById(false);
    // A root equal to the default Guid counts as having no uid and gets a new one even when the
    // caller asked to keep it.
    if (!keepLoadedUid || root->GetUid() == Guid{})
        root->m_uid = Guid::Generate();
    root->SetTransform(nullptr);
    m_root = std::move(root);
    CompareRegistries(m_root->AddToScene(this, false));
}

// Loading replaces the scene only if ReadTree succeeds, and the new root gets a fresh uid, unlike
// in XLoad. Saving into a node already named Scene uses that node itself, so no Scene is nested in
// another.
void Scene::XSer(XNode& node)
{
    if (node.loading)
    {
        if (auto root = ReadTree(node, false))
            InstallRoot(std::move(root), false);
        return;
    }
    XNode& sceneNode = node.name == "Scene" ? node : node.AddChild("Scene");
    if (m_root)
        m_root->XSer(sceneNode, "Objects");
}

void Scene::XSave(XFile& file, bool savedOnly)
{
    file.SaveTypeVer(kSceneTag, kSceneVersion);
    // The record needs a root, so an empty scene gets one here. Through this call StoreSavedState
    // and IsModified can create a root too.
    if (!m_root)
        SetupRootObject();
    m_root->XSave(file, savedOnly);
}

// The record is read into a detached root first: a damaged record throws
// with the live scene as it was.
void Scene::XLoad(XFile& file)
{
    file.LoadTypeVer(kSceneTag, kSceneVersion);
    auto root = std::make_shared<Object>();
    root->SetSelf(root);
    try
    {
        root->XLoad(file);
    }
    catch (...)
    {
        root->ReleaseDetached();
        throw;
    }
    InstallRoot(std::move(root), true);
}

// A failed write returns before the hook and the snapshot, so the scene still counts as modified
// against its former saved state.
bool Scene::SaveToFile(const std::string& utf8Path, bool markSaved)
{
    XNode tree;
    tree.Clear(false);
    XSer(tree);
    if (!tree.SaveXMLFile(utf8Path, ""))
        return false;
    if (const auto& changed = GetAssetHooks().fileChanged)
        changed(utf8Path);
    if (markSaved)
        StoreSavedState();
    return true;
}

bool Scene::LoadFromFile(const std::string& utf8Path)
{
    XNode document;
    if (!document.LoadXMLFile(utf8Path))
    {
        KE_LOG_ERROR("Scene::LoadFromFile - cannot read {}", utf8Path);
        return false;
    }
    XNode* element = document.FindChild("kelvora");
    // Without a kelvora element the document node itself is taken as the scene node, and Objects
    // is looked up directly in it.
    auto root = ReadTree(element ? *element : document, true);
    if (!root)
        return false;
    InstallRoot(std::move(root), false);
    return true;
}

bool Scene::LoadFromAsset(const std::shared_ptr<Asset>& asset)
{
    if (!asset || asset->deleted || asset->type != TypeId::Scene)
        return false;
    return LoadFromFile(asset->filepath);
}

// The snapshot and the fingerprints must come from the same moment: IsModified compares the bytes,
// and GetDirtyReport uses the fingerprints to explain a difference.
void Scene::StoreSavedState()
{
    // Drops the old snapshot first, so it is not held while the new one is built.
    m_savedState = std::string();
    XFile bytes;
    XSave(bytes, true);
    m_savedState = std::move(bytes.data);
    m_savedFingerprints.clear();
    if (m_root)
        CollectFingerprints(m_root.get(), m_savedFingerprints);
}

// Saves the whole scene again and compares bytes, so the cost grows with the scene, and an edit
// that was undone exactly reads as unmodified. The savedOnly argument must match the one in
// StoreSavedState.
bool Scene::IsModified()
{
    XFile bytes;
    XSave(bytes, true);
    return bytes.data != m_savedState;
}

void Scene::CollectFingerprints(Object* object, std::unordered_map<Guid, uint64_t, GuidHash>& map) const
{
    map[object->GetUidOrCreate()] = object->GetFingerprint();
    // An unsaved child is left out with its whole subtree. ReportWalk has to skip the same
    // objects, or they would show up as added or removed.
    for (const auto& child : object->GetChildren())
        if (child->IsSaved())
            CollectFingerprints(child.get(), map);
}

namespace
{
// Uses up stored while it walks: an object found there is erased, so what remains at the end no
// longer exists in the saved tree. With A, B and C stored and A, a changed B and a new D in the
// scene, it reports B as changed and D as added, and leaves C for the caller to list as removed.
void ReportWalk(Object& object, const std::string& parentPath, std::unordered_map<Guid, uint64_t, GuidHash>& stored,
                std::string& report)
{
    std::string path = parentPath;
    if (!path.empty())
        path.append("/");
    path.append(object.GetName());
    const Guid uid = object.GetUidOrCreate();
    if (const auto found = stored.find(uid); found == stored.end())
    {
        report.append("added:   ").append(path).append("\n");
    }
    else
    {
        if (found->second != object.GetFingerprint())
            report.append("changed: ").append(path).append("\n");
        stored.erase(found);
    }
    for (const auto& child : object.GetChildren())
        if (child->IsSaved())
            ReportWalk(*child, path, stored, report);
}
} // namespace

std::string Scene::GetDirtyReport()
{
    if (!IsModified())
        return "clean";
    if (!m_root)
        return "dirty: no root object";
    // The walk erases entries, so it works on a copy and the saved fingerprints stay whole for the
    // next report.
    auto stored = m_savedFingerprints;
    std::string report;
    ReportWalk(*m_root, "", stored, report);
    // The ordered map lists removed uids in a repeatable order, which the unordered one does not
    // promise.
    std::map<Guid, uint64_t, GuidLess> removed(stored.begin(), stored.end());
    for (const auto& entry : removed)
        report.append("removed: uid ").append(entry.first.ToHexString()).append("\n");
    if (report.empty())
        return "dirty, but every object's own bytes match - child ORDER changed";
    return report;
}

void Scene::SetCorvaneFolder(const std::string& utf8Folder)
{
    // The one form every reader takes; the Voxels folder is this text and
    // "Voxels" (VoxelDataPath.h).
    m_corvaneFolderPath = utf8Folder;
    // The slash is added without looking at the end of the text, so the folder is expected without
    // one: "a/b" becomes "a/b/".
    m_corvaneFolderPath.append("/");
}

void Scene::SetCorvaneInfo(const std::string& utf8Folder, const std::string& name)
{
    SetCorvaneFolder(utf8Folder);
    m_corvaneName = name;
}

std::shared_ptr<VoxelDatabase> Scene::CreateVoxelDatabase(const std::string& /*utf8Path*/, int32_t /*mode*/,
                                                          std::string* error)
{
    if (error)
        *error = "voxel DB not available in this build";
    return nullptr;
}
} // namespace ke::scene
