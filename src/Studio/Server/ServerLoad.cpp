// Corvane loading: the server scene's creation, the scheduled load that the
// next early update performs, and the load itself (scene file choice, empty
// scene, default prefabs, missing assets, the initial scene file).

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/Component.h"
#include "Scene/ServerScene.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <algorithm>
#include <chrono>

namespace ke::studio
{
namespace
{
// The asset's record alone is not enough: its file must be on disk at this moment.
bool Usable(const std::shared_ptr<Asset>& asset)
{
    return asset && !asset->IsDeleted() && IsRegularFile(Utf8ToGenericPath(asset->filepath));
}

// The Corvane's own source is asked first, so an id present in both resolves to the Corvane's
// asset. A source that does not exist is skipped.
std::shared_ptr<Asset> FindInSources(const Guid& id)
{
    for (const std::string& name : {kCorvaneServerSource, kAppDataSource})
        if (AssetSource* source = Assets::GetSource(name))
            if (std::shared_ptr<Asset> asset = source->GetAssetById(id))
                return asset;
    return nullptr;
}
} // namespace

// May be called again: the scene object is made once and kept, while the voxel world, the folder
// and the Lua global are set anew each time.
void Server::CreateScene(scene::IVoxelWorld* voxelScene)
{
    KE_LOG_INFO("Server::CreateScene");
    if (!m_scene)
    {
        Context& context = GetContext();
        m_scene = std::make_shared<scene::ServerScene>("ServerScene", &m_lua, context.GetMainDispatcher().get(),
                                                     context.GetAsyncCalls(), nullptr, m_commandLine);
    }
    m_scene->SetVoxelScene(voxelScene);
    m_scene->SetCorvaneFolder(m_corvaneFolderText);
    if (m_lua.IsOpen())
        lua::StateView(m_lua.state->Lua()).Set("Scene", m_scene);
    KE_LOG_INFO("Server::CreateScene - done");
}

// Only sets flags; CheckLoadScene does the work. The kv file reset is switched off here, so a
// caller that wants it must ask for it after this call.
void Server::ScheduleLoadCorvane()
{
    m_loadScheduled = true;
    m_resetKvFileOnLoad = false;
    KE_LOG_INFO("Server::ScheduleLoadCorvane");
}

// Replaces the running scene in a fixed order: the old objects go and the clients are told, Lua is
// registered anew, the new scene loads, and file watching resumes. Without a scene the scheduled
// flag stays set, so the load waits until one exists.
void Server::CheckLoadScene()
{
    if (!m_scene || !m_loadScheduled)
        return;
    Context& context = GetContext();
    context.SetAppStatus("Loading");
    m_loadScheduled = false;
    KE_LOG_INFO("Server Load Scene Now");
    // The load may itself save a scene file into the watched folder, so watching pauses here until
    // Init near the end.
    if (m_fileWatcher)
        m_fileWatcher->Stop();

    if (m_resetKvFileOnLoad && m_commandLine)
    {
        // "kvfile" is asked for first and "force-kvfile" is the fallback. The copy keeps its file
        // name inside the voxels folder; a failure is only logged, and the load goes on with
        // whatever is there.
        const std::string source = detail::KvSourcePath(*m_commandLine, "kvfile", "force-kvfile");
        const FilePath sourcePath = Utf8ToGenericPath(source);
        const std::string name = PathToUtf8(sourcePath.filename());
        const FilePath target = JoinPath(m_voxelsFolder, sourcePath.filename());
        if (IsRegularFile(sourcePath) && Assets::Copy(source, PathToUtf8(target), 2))
            KE_LOG_INFO("Reset kv file on scene load: {}", name);
        else
            KE_LOG_ERROR("Failed to reset kv file on scene load: {}", name);
    }

    m_scene->SetProcessState("Load Scene - Destroy objects");
    // The destruction is synced and the messages are sent before the buffers are reset; a reset
    // first could discard removals that the clients have not been sent yet.
    m_scene->DestroyAllObjects();
    m_lua.SyncDestroyAllObjects();
    SendMessages();
    m_lua.ResetSyncBuffers(luaStateCounter);
    m_scene->ClearObjectsById(true);

    UnregisterLua();
    FrameBudget::Get().Reset();
    RegisterLua();
    LoadCorvane();
    context.SetAppStatus("Scene loaded, finishing setup");
    // Drops what the load itself left in the sync buffers, before SyncOnAfterLuaReset runs.
    m_lua.ResetSyncBuffers(luaStateCounter);
    SyncOnAfterLuaReset();
    if (AssetSource* source = Assets::GetSourceByRoot(m_corvaneFolderText))
        Assets::ReinitSource(source->root);
    if (!m_fileWatcher)
        m_fileWatcher = std::make_unique<FileSystemWatcher>();
    m_fileWatcher->Init(m_corvaneFolder);
    // Lua has just been registered anew, so a reset still counting down or requested would only
    // repeat that work.
    luaResetCountdown = 0.0;
    luaResetRequested = false;
    context.SetAppStatus("Fully started, loaded and running");
    KE_LOG_INFO("Server::CheckLoadScene - Done");
}

void Server::InsertDefaultPrefabs()
{
    KE_LOG_INFO("Server::InsertDefaultPrefabs");
    // Their scripts are compiled and attached with the rest of the scene's.
    InsertEditorTools(false);
    InsertPrefabsByCLI(false);
}

// Picks a scene file, loads it or starts an empty scene, adds the default prefabs, then brings in
// assets that the scene refers to but the local sources lack. The result tells whether a scene
// file was loaded; on false the scene is still set up, with the prefabs and the root object.
bool Server::LoadCorvane()
{
    KE_LOG_INFO("=== Server::LoadCorvane");
    const auto start = std::chrono::steady_clock::now();
    m_loadScheduled = false;

    // A requested scene file counts for one load only. It is forgotten even when it is not usable,
    // and the current scene file then stays the choice.
    if (m_loadSceneFile && Usable(m_loadSceneFile))
        m_currentSceneFile = m_loadSceneFile;
    m_loadSceneFile.reset();

    std::string scenePath = m_currentSceneFile && !m_currentSceneFile->IsDeleted()
                                ? m_currentSceneFile->filepath
                                : PathToUtf8(JoinPath(JoinPath(m_corvaneFolder, "Scenes"), "InitScene.keScene"));
    // When the chosen file is not on disk, the first usable scene by relative path takes its
    // place. If there is none, scenePath keeps its value.
    if (!IsRegularFile(Utf8ToGenericPath(scenePath)))
        if (AssetSource* source = Assets::GetSource(kCorvaneServerSource))
        {
            std::vector<std::shared_ptr<Asset>> scenes = source->GetAssetsByType(scene::TypeId::Scene);
            // Sorting makes the choice independent of the order in which the source lists its
            // scenes. The comparison is by character code, so "Z.keScene" comes before
            // "a.keScene".
            std::sort(scenes.begin(), scenes.end(),
                      [](const std::shared_ptr<Asset>& a, const std::shared_ptr<Asset>& b) {
                          return a->relpath < b->relpath;
                      });
            for (const std::shared_ptr<Asset>& asset : scenes)
                if (Usable(asset))
                {
                    scenePath = asset->filepath;
                    KE_LOG_INFO("Server::LoadCorvane - No default scene file, using '{}'.", asset->relpath);
                    break;
                }
        }

    KE_LOG_INFO("Server::LoadCorvane - Load Scene");
    m_scene->SetCorvaneFolder(m_corvaneFolderText);
    std::shared_ptr<Asset> sceneAsset = Assets::GetAssetByPath(scenePath);
    if (sceneAsset && sceneAsset->IsDeleted())
        sceneAsset.reset();
    bool loaded = false;
    if (sceneAsset)
    {
        m_currentSceneFile = sceneAsset;
        loaded = m_scene->LoadFromAsset(sceneAsset);
        // The terrain comes with the scene, before its assets are checked.
        if (scene::VoxelData* terrain = loaded ? m_scene->GetStaticVoxelData() : nullptr;
            terrain && !terrain->staticLoaded)
            terrain->staticLoaded = terrain->LoadStatic();
    }
    m_unloadedSceneFile.clear();
    // A file that exists but fails to load is remembered apart from having no file at all.
    // sceneAsset stays set in this case, which keeps the save further down from writing a new
    // initial scene.
    if (sceneAsset && !loaded)
    {
        m_unloadedSceneFile = Utf8ToGenericPath(sceneAsset->filepath);
        KE_LOG_ERROR("Server::LoadCorvane - The scene file {} did not load: it is kept, the scene starts empty.",
                     sceneAsset->filepath);
    }
    if (!loaded)
    {
        KE_LOG_INFO("Server::LoadCorvane - No Scene file found, creating empty scene.");
        // Reached both without a scene file and after a failed load, which may have left some
        // objects behind.
        m_scene->ClearObjectsById(true);
    }
    // Inserted before the links are collected, so the assets that the prefabs use are checked too.
    InsertDefaultPrefabs();

    KE_LOG_INFO("=== Server::LoadCorvane - Checking missing assets");
    AssetLinkSet links;
    m_scene->CollectAssetLinks(links);
    // An empty id refers to no asset and would otherwise be reported as missing.
    std::erase_if(links, [](const AssetLink& link) { return link.id == Guid{}; });
    std::vector<AssetLink> work(links.begin(), links.end());
    // Follows references from asset to asset. `links` doubles as the record of what was seen:
    // insert reports true only for a new link, so if A refers to B and B back to A, each is queued
    // once and the loop ends. An asset found in neither source cannot be followed, but its link
    // stays in the set for the check below.
    while (!work.empty())
    {
        const AssetLink link = work.back();
        work.pop_back();
        const std::shared_ptr<Asset> asset = FindInSources(link.id);
        if (!asset)
            continue;
        AssetLinkSet referenced;
        Asset::CallTypeHandler(asset, referenced);
        for (const AssetLink& next : referenced)
            if (next.id != Guid{} && links.insert(next).second)
                work.push_back(next);
    }
    std::vector<AssetLink> missing;
    for (const AssetLink& link : links)
        if (!FindInSources(link.id))
            missing.push_back(link);
    if (missing.empty())
        KE_LOG_INFO("Server::LoadCorvane - No missing assets detected.");
    else
    {
        KE_LOG_WARN("Server::LoadCorvane - Missing assets detected ({} assets)", missing.size());
        if (AssetSource* common = Assets::GetSource(kCommonAssetsSource))
        {
            KE_LOG_INFO("Server::LoadCorvane - Waiting for common assets source to be ready...");
            // Blocks the load until the source is ready. This is reached only when something is
            // missing, so a Corvane that has all its assets does not wait.
            common->WaitReady();
            KE_LOG_INFO("Server::LoadCorvane - Common assets source is ready.");
            std::vector<std::shared_ptr<Asset>> found;
            // An id that the common source does not know either is passed over, and the load
            // continues without that asset.
            for (const AssetLink& link : missing)
                if (std::shared_ptr<Asset> asset = common->GetAssetById(link.id))
                    found.push_back(asset);
            if (!found.empty())
            {
                constexpr double kMiB = 1024.0 * 1024.0;
                uint64_t download = 0;
                std::vector<std::string> paths;
                for (const std::shared_ptr<Asset>& asset : found)
                {
                    paths.push_back(asset->relpath);
                    // Only payloads not yet cached count towards the download size; the listing
                    // below still names every asset found.
                    if (!common->IsPayloadCached(asset->relpath))
                        download += common->GetPayloadSize(asset->relpath);
                }
                KE_LOG_INFO("Server::LoadCorvane - Got {} asset(s) to download from common assets source, {:.2f} MB.",
                            found.size(), static_cast<double>(download) / kMiB);
                for (const std::shared_ptr<Asset>& asset : found)
                    KE_LOG_INFO("Downloading: {} ({}, {:.2f} MB)", asset->relpath, asset->id.ToHexString(),
                                static_cast<double>(common->GetPayloadSize(asset->relpath)) / kMiB);
                const double before = SecondsSinceStartup();
                common->FetchPayloads(paths);
                const double seconds = SecondsSinceStartup() - before;
                // Both tests matter: the time is a divisor, and a fully cached set has no speed to
                // report. Sizes use 1024 * 1024 bytes per MB but the speed uses 1,000,000 bits per
                // Mbit, so 10 MB in 2 s is logged as 41.94 Mbit/s.
                if (download > 0 && seconds > 0.0)
                    KE_LOG_INFO("Server::LoadCorvane - Downloaded {:.2f} MB in {:.2f}s (average download speed: {:.2f} "
                                "Mbit/s).",
                                static_cast<double>(download) / kMiB, seconds,
                                static_cast<double>(download) * 8.0 / 1'000'000.0 / seconds);
                else
                    KE_LOG_INFO("Server::LoadCorvane - All assets already cached ({:.2f}s).", seconds);
                // Runs after the whole batch was fetched, and for cached assets as well as
                // downloaded ones.
                for (const std::shared_ptr<Asset>& asset : found)
                    Assets::ImportAssetToCorvane(asset);
            }
        }
    }

    // Done for loaded and empty scenes alike, and before the save below, so a new scene file is
    // written with the root object set up.
    m_scene->InitRootObject();

    if (!sceneAsset)
    {
        const FilePath scenes = JoinPath(m_corvaneFolder, "Scenes");
        FileSystem::CreateDir(scenes);
        KE_LOG_INFO("Server::LoadCorvane - No scene found, saving the new scene as {}/{}", "Scenes",
                    "InitScene.keScene");
        const std::string target = PathToUtf8(JoinPath(scenes, "InitScene.keScene"));
        // The current scene file changes only when the save and the asset's registration both
        // succeed; otherwise it keeps its former value.
        if (m_scene->SaveToFile(target, true))
            if (std::shared_ptr<Asset> asset = Assets::UpdateAssetByFile(target, 1))
                m_currentSceneFile = asset;
    }
    // Stored last, once the prefabs and the root object are in place, so that they belong to the
    // saved state.
    m_scene->StoreSavedState();
    m_brushTextureCheckPending = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KE_LOG_INFO("=== Corvane loaded in {}s", seconds);
    return loaded;
}
} // namespace ke::studio
