// Prefabs on the server: the one insertion routine with its timing
// statistics, the prefab members of the Lua type "Server", the "Editor
// Tools" prefab of a Corvane load and the prefabs named on the command line.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <stdexcept>
#include <string>

namespace ke::studio
{
namespace
{
// The first copy of the prefab below the root: each child itself, else the
// first match of its subtree, depth first.
scene::Object* FindCopy(const scene::Object& parent, const Guid& prefab)
{
    // Only descendants are compared, so the parent passed in is never returned itself, even when
    // it carries the prefab id.
    for (const std::shared_ptr<scene::Object>& child : parent.GetChildren())
    {
        if (!child)
            continue;
        if (child->GetPrefab() == prefab)
            return child.get();
        // The whole subtree of one child is searched before its next sibling: with children A and
        // B, a copy inside A is returned ahead of B even when B itself is a copy.
        if (scene::Object* found = FindCopy(*child, prefab))
            return found;
    }
    return nullptr;
}

// Returns the first live match in the order GetAssetsByType lists them, so of two prefabs with one
// name only the first can be reached by name. The folder is not looked at here; InsertPrefab still
// refuses a result outside the Corvane.
std::shared_ptr<Asset> FindPrefabByName(const std::string& name)
{
    for (const std::shared_ptr<Asset>& asset : Assets::GetAssetsByType(scene::TypeId::Prefab))
        if (asset && !asset->IsDeleted() && asset->name == name)
            return asset;
    return nullptr;
}

// A name that is one folder directly below the Corvane folder.
bool IsSingleFolderName(const std::string& name)
{
    // LuaMakePrefab joins the name to the Corvane folder, so a separator, a colon or a dot name
    // could lead elsewhere: "Lamps/Red" and ".." fail, while "Lamp v1.5" passes.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The option's value, then those of name1 to name99, up to the first
// absent or empty one.
template <typename Visit>
void ForEachNumberedOption(const CommandLine& options, const std::string& base, Visit&& visit)
{
    // Number 0 stands for the bare name, so at most 100 values are read. A gap ends the list: with
    // insert-prefab and insert-prefab2 given but no insert-prefab1, only the first is visited.
    for (int number = 0; number <= 99; ++number)
    {
        const std::string value =
            options.GetOption(number == 0 ? base : base + std::to_string(number), std::string());
        if (value.empty())
            return;
        visit(value);
    }
}
} // namespace

bool Server::IsInCorvane(const Asset& asset) const
{
    return IsSubPath(Utf8ToGenericPath(asset.filepath), m_corvaneFolder);
}

// A null asset, another type, a path outside the Corvane or a missing scene gives null without a
// log line or an exception. LuaInsertPrefab checks the first three itself so that the script gets
// a reason.
std::shared_ptr<scene::Object> Server::InsertPrefab(const std::shared_ptr<Asset>& asset, const std::string& newName,
                                                    bool initialise, bool save)
{
    if (!asset || asset->type != scene::TypeId::Prefab || !IsInCorvane(*asset) || !m_scene)
        return nullptr;
    double objectTime = 0.0;
    double initTime = 0.0;
    std::shared_ptr<scene::Object> object =
        m_scene->InstantiatePrefab(asset, newName, initialise, save, &objectTime, &initTime);
    if (!object)
        return nullptr;
    // The entry is made only after the object exists, so a failed insertion leaves no row for
    // GetInsertPrefabStats to divide by. The key is the asset's name, so prefabs of the same name
    // share one entry.
    PrefabInsertStats& stats = m_prefabStats[asset->name];
    ++stats.count;
    stats.lastObjectTime = objectTime;
    stats.lastInitTime = initTime;
    // The last times are overwritten while the totals add up: an insertion of 4 + 3 on top of a
    // total of 3 leaves lastTime at 7 and totalTime at 10.
    stats.lastTime = objectTime + initTime;
    stats.totalObjectTime += objectTime;
    stats.totalInitTime += initTime;
    stats.totalTime += objectTime + initTime;
    return object;
}

std::shared_ptr<scene::Object> Server::LuaInsertPrefab(const std::shared_ptr<Asset>& asset,
                                                       const std::string& newName, bool save)
{
    if (!asset)
        throw std::runtime_error("Null asset.");
    if (asset->type != scene::TypeId::Prefab)
        throw std::runtime_error(std::string("Asset is not a prefab. Its type is: ") + KETypeToName(asset->type));
    std::shared_ptr<Asset> prefab = asset;
    if (!IsInCorvane(*prefab))
    {
        // An asset from elsewhere is replaced by one found under the same id, which counts only
        // when it lies in the Corvane.
        prefab = Assets::GetSideAssetById(asset->id, true);
        if (!prefab || !IsInCorvane(*prefab))
            throw std::runtime_error("Prefab is not in project, it must be imported first.");
    }
    // Can still be null, without a scene or when instantiation fails, and the script then gets
    // null rather than an exception. InsertEditorTools and InsertPrefabsByCLI call InsertPrefab
    // directly, so their objects do not enter m_insertedPrefabs.
    std::shared_ptr<scene::Object> object = InsertPrefab(prefab, newName, true, save);
    // The scripts hear of it in the next early update.
    if (object)
        m_insertedPrefabs.push_back(object);
    return object;
}

std::shared_ptr<Asset> Server::LuaMakePrefab(const std::shared_ptr<scene::Object>& object)
{
    // An object that already carries a prefab id is refused; LuaUpdatePrefab writes that kind.
    if (!object || object->GetPrefab() != Guid{} || object->IsDestroyed())
        return nullptr;
    const std::string& name = object->GetName();
    if (!IsSingleFolderName(name))
        return nullptr;
    FilePath folder = JoinPath(m_corvaneFolder, name);
    if (FileExists(folder))
    {
        folder = MakeUniquePath(folder);
        // Checked again because the path that comes back may still be taken, and saving there
        // would write into an existing folder.
        if (FileExists(folder))
        {
            KE_LOG_ERROR("LuaMakePrefab: could not find a free path for prefab '{}'", name);
            return nullptr;
        }
    }
    FileSystem::CreateDir(folder);
    // Named after the folder actually used, so a folder that had to be made unique gives its file
    // the same name.
    const FilePath file = JoinPath(folder, PathToUtf8(folder.filename()) + ".kePrefab");
    std::shared_ptr<Asset> asset = SavePrefabFile(object, PathToUtf8(file));
    if (!asset)
    {
        KE_LOG_ERROR("LuaMakePrefab failed to save asset");
        return nullptr;
    }
    // Linked only once the file is saved: after a failed save the object still has no prefab id,
    // so the call can be repeated.
    object->SetPrefab(asset->id);
    object->SetSaved(true);
    return asset;
}

// Bad input and a missing or foreign prefab throw, while a failed write returns false. The object
// must have a parent, so a scene root is refused.
bool Server::LuaUpdatePrefab(const std::shared_ptr<scene::Object>& object)
{
    if (!object || object->IsDestroyed() || !object->GetParent())
        throw std::runtime_error("Invalid object");
    if (object->GetPrefab() == Guid{})
        throw std::runtime_error("Object is not a prefab");
    const std::shared_ptr<Asset> asset = Assets::GetAssetById(object->GetPrefab());
    if (!asset || asset->type != scene::TypeId::Prefab)
    {
        KE_LOG_ERROR("LuaUpdatePrefab: prefab asset not found for object '{}'", object->GetName());
        throw std::runtime_error("Prefab asset not found");
    }
    // The reference can name a prefab of any source (another Corvane, the
    // common assets), or one behind a folder link below the Corvane: only the
    // Corvane's own files are the server's to write.
    if (!detail::IsInFolder(Utf8ToGenericPath(asset->filepath), m_corvaneFolder))
    {
        KE_LOG_ERROR("LuaUpdatePrefab: prefab of object '{}' is outside the Corvane folder: {}", object->GetName(),
                     asset->filepath);
        throw std::runtime_error("Prefab is not in project, it must be imported first.");
    }
    return SavePrefabFile(object, asset->filepath) != nullptr;
}

lua::Table Server::GetInsertPrefabStats(lua_State* L) const
{
    lua::Table list = lua::Table::Create(L, static_cast<int>(m_prefabStats.size()));
    lua_Integer next = 1;
    for (const auto& [name, stats] : m_prefabStats)
    {
        // The fields time, objtime and inittime are averages per insertion, unlike the last ones:
        // a total of 10 over 2 insertions is reported as 5.
        const double perInsert = 1.0 / static_cast<double>(stats.count);
        lua::Table row = lua::Table::Create(L, 0, 8);
        row.RawSet("name", name);
        row.RawSet("cnt", static_cast<lua_Integer>(stats.count));
        row.RawSet("lasttime", stats.lastTime);
        row.RawSet("lastobjtime", stats.lastObjectTime);
        row.RawSet("lastinittime", stats.lastInitTime);
        row.RawSet("time", stats.totalTime * perInsert);
        row.RawSet("objtime", stats.totalObjectTime * perInsert);
        row.RawSet("inittime", stats.totalInitTime * perInsert);
        list.RawSet(next++, row);
    }
    return list;
}

void Server::InsertEditorTools(bool initialise)
{
    KE_LOG_INFO("Server::InsertEditorTools");
    std::shared_ptr<Asset> tools;
    // The loop runs to the end, so the last match in the chosen source wins.
    for (const std::shared_ptr<Asset>& asset :
         Assets::GetAssetsByType(scene::TypeId::Prefab, m_usesPersistFolder ? kCorvaneServerSource : kAppDataSource))
        if (asset && asset->name == "Editor Tools")
            tools = asset;
    if (!tools)
    {
        KE_LOG_ERROR("Editor Tools prefab not found.");
        return;
    }
    // Set before the scene check, so the id is known even when there is no scene to insert into.
    m_editorToolsId = tools->id;
    if (!m_scene || !m_scene->GetRoot())
        return;
    // The old copy is looked up before the insertion, because afterwards the search could meet the
    // new object under the same prefab id.
    if (scene::Object* copy = FindCopy(*m_scene->GetRoot(), m_editorToolsId))
        m_scene->DestroyObject(copy);
    if (const std::shared_ptr<scene::Object> object = InsertPrefab(tools, std::string(), initialise, true))
        m_scene->MoveObjectToFirst(object.get());
}

void Server::InsertPrefabsByCLI(bool initialise)
{
    KE_LOG_INFO("Server::InsertPrefabsByCLI");
    if (!m_commandLine || !m_scene || !m_scene->GetRoot())
        return;
    const scene::Object& root = *m_scene->GetRoot();
    // A prefab that already has a copy below the root is left alone, so a name given twice, or a
    // scene that was saved with the copy, gets no second one.
    ForEachNumberedOption(*m_commandLine, "insert-prefab", [&](const std::string& name) {
        const std::shared_ptr<Asset> prefab = FindPrefabByName(name);
        if (!prefab)
            KE_LOG_WARN("InsertPrefabsByCLI: prefab '{}' not found", name);
        else if (!FindCopy(root, prefab->id))
            InsertPrefab(prefab, std::string(), initialise, true);
    });
    // Runs after the insertions so that new copies are found too. Activation comes first, so a
    // prefab named in both lists ends up inactive. Only the first copy is changed, and an unknown
    // name is passed over without a warning.
    for (const bool active : {true, false})
        ForEachNumberedOption(*m_commandLine, active ? "activate-prefab" : "deactivate-prefab",
                              [&](const std::string& name) {
                                  if (const std::shared_ptr<Asset> prefab = FindPrefabByName(name))
                                      if (scene::Object* copy = FindCopy(root, prefab->id))
                                          copy->SetActive(active);
                              });
}
} // namespace ke::studio
