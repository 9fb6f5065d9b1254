// Scene files: their names and paths, the save variants (save, save as,
// hierarchy only, auto-save, play scene), a new scene file, opening and
// reloading, and the current scene file.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Studio/Server/Server.h"

#include <optional>

namespace ke::studio
{
namespace
{
// SaveToPlayScene writes this file and GetSaveScenePath recognises a play session by it, so both
// must use the same name.
constexpr const char* kPlaySceneFile = "PlayScene.keScene";

// "Terrain/<scene file's base name> Terrain.kv", below the Voxels folder.
std::string TerrainPathOf(const FilePath& sceneFile)
{
    // "Scenes/Harbour.keScene" gives "Terrain/Harbour Terrain.kv". Only the base name counts, so
    // scenes of the same name in different folders share one terrain path.
    return "Terrain/" + PathToUtf8(GetPathStem(sceneFile)) + " Terrain.kv";
}

// An installed writeTerrain hook replaces the built-in write entirely; either way false means
// failure, and the callers log the error text.
bool WriteTerrain(scene::Scene& scene, const std::string& terrainPath, std::string& error)
{
    if (const auto& write = Server::Hooks().writeTerrain)
        return write(scene, terrainPath, error);
    return scene.CreateVoxelDatabase(terrainPath, 1, &error) != nullptr;
}

// Callers run this after the file is written and treat null as a failed save, even though the file
// is then on disk.
std::shared_ptr<Asset> RegisterAdded(const FilePath& path)
{
    return Assets::UpdateAssetByFile(PathToUtf8(path), AssetFileAdded);
}
} // namespace

// Never empty: without a current scene, or once its asset is deleted, the path is that of
// InitScene.keScene. Whether that file exists is not checked.
FilePath Server::GetCurrentSceneFilePath() const
{
    if (m_currentSceneFile && !m_currentSceneFile->IsDeleted())
        return Utf8ToGenericPath(m_currentSceneFile->filepath);
    return JoinPath(JoinPath(m_corvaneFolder, "Scenes"), "InitScene.keScene");
}

// Outside a play session this is the current scene file. In one, the current file is the PlayScene
// and its asset's name holds the origin SaveToPlayScene stored there, so a save goes back to the
// scene the session came from.
FilePath Server::GetSaveScenePath() const
{
    const FilePath current = GetCurrentSceneFilePath();
    if (current != JoinPath(JoinPath(m_corvaneFolder, "Scenes"), kPlaySceneFile))
        return current;
    std::string origin = m_currentSceneFile ? m_currentSceneFile->name : std::string();
    // Without a name, or with the PlayScene's own, no origin is known and the PlayScene itself is
    // saved.
    if (origin.empty() || origin == "PlayScene")
        return current;
    // A bare name is taken to lie in Scenes: "Harbour" becomes "Scenes/Harbour" and then
    // Scenes/Harbour.keScene, while "Levels/Harbour" keeps its folder.
    if (origin.find_first_of("/\\") == std::string::npos)
        origin.insert(0, "Scenes/");
    // The name comes from the PlayScene's side file, which travels with the
    // Corvane: one that leads out of the folder saves into the PlayScene.
    const std::optional<FilePath> target = ConfinedPath(m_corvaneFolder, origin + ".keScene");
    if (!target)
    {
        KE_LOG_ERROR("Server::SaveScene - play origin '{}' is outside the corvane folder", EscapePeerText(origin));
        return current;
    }
    return *target;
}

// True tells the caller not to write: a scene that failed to load would otherwise be replaced on
// disk by whatever is in memory. An empty m_unloadedSceneFile blocks nothing, and any other target
// passes.
bool Server::KeepsUnloadedScene(const FilePath& target, const char* caller) const
{
    if (m_unloadedSceneFile.empty() || target != m_unloadedSceneFile)
        return false;
    KE_LOG_ERROR("Server::{} - the scene file {} did not load and is kept; save the scene under another name", caller,
                 PathToUtf8(target));
    return true;
}

void Server::SaveScene()
{
    if (!m_scene)
        return;
    const FilePath target = GetSaveScenePath();
    if (KeepsUnloadedScene(target, "SaveScene"))
        return;
    // The two paths differ only when a play session is saved to its origin, whose folder may be
    // gone by now. The current scene file stays the PlayScene, so the session goes on.
    if (target != GetCurrentSceneFilePath())
    {
        KE_LOG_INFO("Server::SaveScene - play session -> {}", PathToUtf8(target));
        FileSystem::CreateDir(target.parent_path());
    }
    m_scene->SaveToFile(PathToUtf8(target), true);
}

bool Server::SaveSceneAs(const std::string& name)
{
    if (!m_scene)
        return false;
    const FilePath scenes = JoinPath(m_corvaneFolder, "Scenes");
    FileSystem::CreateDir(scenes);
    const FilePath path = JoinPath(scenes, MakeNameValid(name) + ".keScene");
    const std::string text = PathToUtf8(path);
    KE_LOG_INFO("Server::SaveSceneAs - saving scene to: {}", text);
    if (!m_scene->SaveToFile(text, true))
    {
        KE_LOG_ERROR("SaveSceneAs: failed to write: {}", text);
        return false;
    }
    const std::shared_ptr<Asset> asset = RegisterAdded(path);
    if (!asset)
    {
        KE_LOG_ERROR("SaveSceneAs: saved file did not register as an asset: {}", text);
        return false;
    }
    // Reached only after the write and the registration, so a failure leaves the previous scene
    // current. It must also precede SaveScene, which takes its target from the current scene file
    // and would otherwise write to the previous one.
    SetCurrentSceneFile(asset);
    SaveScene();
    return true;
}

// Builds the path just as SaveSceneAs does, including MakeNameValid, so the answer is about the
// very file that call would write. The two must change together.
bool Server::SaveSceneAsFileExists(const std::string& name) const
{
    return IsRegularFile(JoinPath(JoinPath(m_corvaneFolder, "Scenes"), MakeNameValid(name) + ".keScene"));
}

// Unlike SaveScene, this writes to the current file even in a play session, so the PlayScene is
// updated and the origin is not.
void Server::SaveSceneHierarchy()
{
    if (!m_scene)
        return;
    KE_LOG_INFO("Server::SaveSceneHierarchy");
    const FilePath target = GetCurrentSceneFilePath();
    if (!KeepsUnloadedScene(target, "SaveSceneHierarchy"))
        m_scene->SaveToFile(PathToUtf8(target), true);
}

// Each call overwrites the same AutoSave.keScene. The file does not become the current scene and
// is not registered here.
void Server::AutoSaveScene()
{
    if (!m_scene)
        return;
    const FilePath scenes = JoinPath(m_corvaneFolder, "Scenes");
    FileSystem::CreateDir(scenes);
    const std::string text = PathToUtf8(JoinPath(scenes, "AutoSave.keScene"));
    KE_LOG_INFO("Server::AutoSaveScene - saving scene to: {}", text);
    // Not a save: the unsaved-changes baseline stays where it was.
    if (!m_scene->SaveToFile(text, false))
        KE_LOG_ERROR("AutoSaveScene: failed to write: {}", text);
}

// With enterSession the written PlayScene becomes the current scene; without it the call leaves
// only a snapshot on disk, and the current scene file stays as it is.
bool Server::SaveToPlayScene(bool enterSession)
{
    KE_LOG_INFO("Server::SaveToPlayScene");
    if (!m_scene)
        return false;
    const FilePath scenes = JoinPath(m_corvaneFolder, "Scenes");
    FileSystem::CreateDir(scenes);
    const FilePath path = JoinPath(scenes, kPlaySceneFile);
    const std::string text = PathToUtf8(path);
    KE_LOG_INFO("Server::SaveToPlayScene - saving scene to: {}{}", text, enterSession ? "" : " (snapshot only)");

    // The scene the session comes from; a running session keeps its own.
    std::string origin;
    if (m_currentSceneFile && !m_currentSceneFile->IsDeleted())
    {
        const FilePath current = Utf8ToGenericPath(m_currentSceneFile->filepath);
        // In a running session the current file is the PlayScene already, so its path says nothing
        // about the origin and the stored name is carried over.
        if (current == path)
            origin = m_currentSceneFile->name;
        else if (IsSubPath(current, m_corvaneFolder))
        {
            // Scenes/Harbour.keScene in the Corvane folder becomes "Scenes/Harbour", the form to
            // which GetSaveScenePath adds the extension again. A scene outside the Corvane leaves
            // the origin empty.
            FilePath relative = GetRelativePath(current, m_corvaneFolder);
            relative.replace_extension();
            origin = PathToUtf8(relative);
        }
    }

    // The link and the dirty state are taken before WriteTerrain, as a snapshot puts both back
    // afterwards. The shared pointer keeps the old resource alive meanwhile.
    scene::VoxelData* terrain = m_scene->GetStaticVoxelData();
    const std::shared_ptr<scene::VoxelDataResource> resource = terrain ? terrain->GetResourceRef() : nullptr;
    const bool terrainDirty = m_scene->IsStaticDirty();
    std::string error;
    if (!WriteTerrain(*m_scene, TerrainPathOf(path), error))
    {
        KE_LOG_ERROR("SaveToPlayScene: terrain save failed: {}", error);
        return false;
    }
    // The second argument is false for a snapshot, as in AutoSaveScene, so the unsaved-changes
    // baseline does not move. The result is checked only after the terrain state is back, so a
    // failed write restores it too.
    const bool written = m_scene->SaveToFile(text, enterSession);
    // A snapshot leaves the terrain link and its unsaved state as they were:
    // the terrain it wrote is a copy, not the scene's own file.
    if (!enterSession)
    {
        if (terrain)
            terrain->SetResourceRef(resource);
        m_scene->RestoreStaticDirty(terrainDirty);
    }
    if (!written)
    {
        KE_LOG_ERROR("SaveToPlayScene: failed to write: {}", text);
        return false;
    }
    const std::shared_ptr<Asset> asset = RegisterAdded(path);
    if (!asset)
    {
        KE_LOG_ERROR("SaveToPlayScene: saved file did not register as an asset: {}", text);
        return false;
    }
    // The asset's name is where GetSaveScenePath later reads the origin.
    if (!origin.empty())
        asset->SetName(origin);
    if (enterSession)
        SetCurrentSceneFile(asset);
    return true;
}

bool Server::NewScene(const std::string& name, const std::shared_ptr<Asset>& terrainAsset)
{
    if (!m_scene)
        return false;
    const FilePath scenes = JoinPath(m_corvaneFolder, "Scenes");
    FileSystem::CreateDir(scenes);
    const FilePath path = JoinPath(scenes, MakeNameValid(name) + ".keScene");
    const std::string text = PathToUtf8(path);
    KE_LOG_INFO("Server::NewScene - new scene file: {}", text);
    scene::VoxelData* terrain = m_scene->GetStaticVoxelData();
    if (!terrain)
    {
        KE_LOG_ERROR("NewScene: no static VoxelData to put the terrain on");
        return false;
    }
    const bool usable = terrainAsset && !terrainAsset->IsDeleted();
    // The link and the file are set before LoadStatic, which takes no arguments. A null or deleted
    // asset clears both, so the new scene does not keep the previous terrain's file.
    terrain->LinkAsset(usable ? terrainAsset : nullptr);
    terrain->file = usable ? terrainAsset->filepath : std::string();
    terrain->staticLoaded = terrain->LoadStatic();

    // The terrain is written under the new scene's own name, so terrainAsset serves as the source.
    // A failure here returns before the scene file is written.
    const std::string terrainPath = TerrainPathOf(path);
    std::string error;
    if (!WriteTerrain(*m_scene, terrainPath, error))
    {
        KE_LOG_ERROR("NewScene: could not write the terrain to {}: {}", terrainPath, error);
        return false;
    }
    if (!m_scene->SaveToFile(text, true))
    {
        KE_LOG_ERROR("NewScene: failed to write: {}", text);
        return false;
    }
    const std::shared_ptr<Asset> asset = RegisterAdded(path);
    if (!asset)
    {
        KE_LOG_ERROR("NewScene: saved file did not register as an asset: {}", text);
        return false;
    }
    SetCurrentSceneFile(asset);
    return true;
}

// Loads nothing itself: it notes the asset and schedules a load. The note is made after the
// checks, so a refused call leaves an earlier choice alone.
bool Server::OpenScene(const std::shared_ptr<Asset>& scene)
{
    if (!m_scene)
        return false;
    if (!scene || scene->IsDeleted() || scene->type != scene::TypeId::Scene)
    {
        KE_LOG_ERROR("OpenScene: not a Scene asset");
        return false;
    }
    // The asset record can outlast its file on disk, so the file is checked as well.
    if (!IsRegularFile(Utf8ToGenericPath(scene->filepath)))
    {
        KE_LOG_ERROR("OpenScene: scene file not found: {}", scene->filepath);
        return false;
    }
    m_loadSceneFile = scene;
    KE_LOG_INFO("Server::OpenScene - opening scene: {}", scene->filepath);
    ScheduleLoadCorvane();
    return true;
}

void Server::ReloadScene()
{
    KE_LOG_INFO("Server::ReloadScene");
    ScheduleLoadCorvane();
}

void Server::ResetSceneToInitState(bool reloadTerrain)
{
    KE_LOG_INFO("Server::ResetSceneToInitState, reload terrain: {}", reloadTerrain);
    ScheduleLoadCorvane();
    // Assigned in both cases, so a call with false withdraws an earlier request to reset the
    // terrain.
    m_resetKvFileOnLoad = reloadTerrain;
}

// Null is allowed and leaves no current scene; GetCurrentSceneFilePath then falls back to
// InitScene.keScene.
void Server::SetCurrentSceneFile(const std::shared_ptr<Asset>& asset)
{
    m_currentSceneFile = asset;
    KE_LOG_INFO("Server::SetCurrentSceneFile - current scene: {}", asset ? asset->filepath : std::string("<none>"));
}
} // namespace ke::studio
