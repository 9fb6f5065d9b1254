// The server object: construction, start-up (folders, options, legacy scene
// files, the Lua state, the watcher, the stream) and shutdown.

#include "Studio/Server/Server.h"

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileReplacement.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Network/Stream/ClientStream.h"
#include "Scene/Component.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/SessionHooks.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Server/ServerInternal.h"
#include "Studio/VoxelStream/VoxelStreamServer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace ke::studio
{
namespace
{
// A plain pointer that owns nothing. SetServer stores it and ~Server clears it, but only when it
// still points at the server being destroyed.
Server* g_server = nullptr;

// Tells the asset registry at once about a change made here on disk. In the calls below, kind 1
// follows a file that has appeared at its path and kind 2 one that has gone from it.
void ReportFile(const FilePath& path, int32_t kind)
{
    Assets::UpdateAssetByFile(PathToUtf8(path), kind);
}

// Moves or drops the scene files that older Corvanes kept at their root.
void MoveLegacySceneFiles(const FilePath& corvane)
{
    // "Scene" without an extension is the oldest form. It is renamed before the loop runs, so one
    // start can carry it the whole way: "Scene" becomes "InitScene.keScene" at the root, then
    // "Scenes/InitScene.keScene".
    const FilePath legacy = JoinPath(corvane, "Scene");
    const FilePath initScene = JoinPath(corvane, "InitScene.keScene");
    if (IsRegularFile(legacy) && !IsRegularFile(initScene))
    {
        KE_LOG_INFO("Renaming scene file: {} -> {}", "Scene", "InitScene.keScene");
        // Rename takes the new path first and the old one second, as in the two calls further
        // down.
        if (FileSystem::Rename(initScene, legacy))
            ReportFile(initScene, 1);
    }
    const FilePath scenes = JoinPath(corvane, "Scenes");
    for (const char* name : {"InitScene.keScene", "PlayScene.keScene", "AutoSave.keScene"})
    {
        const FilePath root = JoinPath(corvane, name);
        if (!IsRegularFile(root))
            continue;
        // The side file's name is the full scene name plus ".zma", such as
        // "PlayScene.keScene.zma".
        const std::string sideName = std::string(name).append(".zma");
        const FilePath rootSide = JoinPath(corvane, sideName);
        const FilePath moved = JoinPath(scenes, name);
        // Existence alone decides here: a file already in "Scenes" wins, and the root copy goes
        // together with its side file.
        if (FileExists(moved))
        {
            KE_LOG_INFO("Deleting stale root scene file '{}' (+.zma): the newer {}/{} already exists", name, "Scenes",
                        name);
            FileSystem::Remove(root);
            if (FileExists(rootSide))
                FileSystem::Remove(rootSide);
            ReportFile(root, 2);
            continue;
        }
        KE_LOG_INFO("Moving legacy scene file into the Scenes folder: {} -> {}/{}", name, "Scenes", name);
        FileSystem::CreateDir(scenes);
        const FilePath movedSide = JoinPath(scenes, sideName);
        // The side file moves before the scene, so it is in place by the time the new scene path
        // is reported. One that already lies in "Scenes" is kept.
        if (FileExists(rootSide) && !FileExists(movedSide))
            FileSystem::Rename(movedSide, rootSide);
        if (FileSystem::Rename(moved, root))
        {
            // The registry hears of the move only once the rename has worked: the old path is
            // dropped first, then the new one is added.
            ReportFile(root, 2);
            ReportFile(moved, 1);
        }
    }
}

} // namespace

// Reads a path option, trying the second option name when the first is empty and a second name is
// given. Text that names no existing file as it stands is taken as relative to the common assets
// folder. The joined path is not checked again, so the caller must test it; an empty option stays
// empty.
std::string detail::KvSourcePath(const CommandLine& commandLine, const char* option, const char* fallbackOption)
{
    std::string text = commandLine.GetOption(option, std::string());
    if (text.empty() && fallbackOption != nullptr)
        text = commandLine.GetOption(fallbackOption, std::string());
    ToForwardSlashes(text);
    if (!text.empty() && !IsRegularFile(Utf8ToGenericPath(text)))
        text = PathToUtf8(JoinPath(GetContext().GetCommonAssetsPath(), text));
    return text;
}

// Gives the folder with forward slashes and exactly one slash added when none ends it, so file
// names can be appended directly. "Sdk\Corvane" becomes "Sdk/Corvane/"; an empty path becomes "/",
// and the empty test also keeps back() off an empty string.
std::string detail::FolderText(const FilePath& folder)
{
    std::string text = PathToUtf8(folder);
    ToForwardSlashes(text);
    if (text.empty() || text.back() != '/')
        text.push_back('/');
    return text;
}

Server* GetServer()
{
    return g_server;
}

void SetServer(Server* server)
{
    g_server = server;
}

// The hooks live in a function-local static, made at the first call, so they can be installed
// before a Server exists. Callers get a reference and change the one shared set.
ServerHooks& Server::Hooks()
{
    static ServerHooks hooks;
    return hooks;
}

// Sets the folders to their places below the app data folder. Init may later point the Corvane and
// voxels folders into the persist folder; m_sdkCorvaneFolder keeps the original place.
Server::Server()
{
    m_commandLine = GetContext().GetCommandLine();
    const FilePath& appData = GetContext().GetAppDataPath();
    m_systemScriptsFolder = JoinPath(appData, "Studio/Script");
    m_corvaneFolder = JoinPath(appData, "Sdk/Corvane");
    m_corvaneFolderText = detail::FolderText(m_corvaneFolder);
    m_voxelsFolder = JoinPath(appData, "Sdk/Corvane/Voxels");
    m_sdkCorvaneFolder = m_corvaneFolder;
    FileSystem::CreateDir(m_corvaneFolder);
    FileSystem::CreateDir(m_voxelsFolder);
    // The callback captures this, so the destructor has to unregister it. It may run before
    // CreateScene or without a stream: the scene pointer is then null, and the send queue line is
    // left out.
    GetContext().SetMemoryContributor(MemoryPart::ServerScene, [this](MemoryUsageReport& report) {
        AddSceneMemoryUsage(m_scene.get(), report);
        if (m_stream)
        {
            std::vector<uint64_t> ids;
            m_stream->GetClientIds(ids);
            uint64_t queued = 0;
            for (const uint64_t id : ids)
                queued += m_stream->GetSendQueueSize(id);
            report.AddItems("Net Send Queue", queued);
        }
    });
}

Server::~Server()
{
    // Unregistered before Deinit, so no memory report can reach members that are being torn down.
    GetContext().SetMemoryContributor(MemoryPart::ServerScene, {});
    Deinit();
    // Another server may have been registered in the meantime; its pointer must stay.
    if (g_server == this)
        g_server = nullptr;
}

double Server::Now() const
{
    return m_clock ? m_clock() : FrameBudget::Get().appTime;
}

// Only stores the stream: the signal handlers are connected in InitNetwork's own creation path. A
// stream set before Init is kept, since InitNetwork returns early when there is one.
void Server::SetStream(std::unique_ptr<network::IKvServer> stream)
{
    m_stream = std::move(stream);
}

void Server::Init()
{
    KE_LOG_INFO("=== Init Server");
    // A new token rather than a reset of the old one: whoever still holds a token that Deinit set
    // to false goes on reading false.
    m_aliveToken = std::make_shared<bool>(true);
    GetUserConfig().Set("Editor/AddPrefabDeepCopy", false);

    static const CommandLine kNoOptions;
    const CommandLine& options = m_commandLine ? *m_commandLine : kNoOptions;
    if (options.HasOption("MakerID"))
        m_makerId = options.GetOption("MakerID", std::string());
    m_corvaneIdText = options.GetOption("corvane-id", std::string("00000000000000000000000000000000"));
    m_corvaneId = Guid::FromHexString(m_corvaneIdText);
    m_frameId = options.GetOption("frame-id", std::string());
    // Megabytes to bytes: 256 << 20 is 268435456. Without the option the member's own default
    // stays.
    if (options.HasOption("max-client-waiting-mb"))
        m_maxWaitingBytes = options.GetOptionUInt64("max-client-waiting-mb", 256) << 20;

    const Context& context = GetContext();
    // The persist folder counts only if it is set and already exists; otherwise the folders chosen
    // by the constructor remain in use.
    m_usesPersistFolder = !context.GetPersistFolder().empty() && IsDirectory(context.GetPersistFolder());
    if (m_usesPersistFolder)
    {
        const FilePath persistCorvane = JoinPath(context.GetPersistFolder(), "Corvane");
        const bool clear = options.HasOption("clear-persist-folder");
        if (clear)
        {
            KE_LOG_INFO("Clearing persist folder.");
            Assets::DeletePath(PathToUtf8(persistCorvane));
        }
        m_corvaneFolder = persistCorvane;
        m_corvaneFolderText = detail::FolderText(m_corvaneFolder);
        m_voxelsFolder = JoinPath(m_corvaneFolder, "Voxels");
        FileSystem::CreateDir(m_corvaneFolder);
        FileSystem::CreateDir(m_voxelsFolder);

        // The backup is taken before shaders, prefabs or voxel files are written below. After a
        // clear there is nothing left to copy.
        if (options.HasOption("backup-corvane") && IsDirectory(m_corvaneFolder) && !clear)
            BackupCorvane();

        const FilePath shaders = JoinPath(m_corvaneFolder, "Shaders");
        const FilePath sdkShaders = JoinPath(context.GetAppDataPath(), "Sdk/Assets/Shaders");
        // Seeded only while the folder is missing, so overrides changed there survive later
        // starts.
        if (!IsDirectory(shaders) && IsDirectory(sdkShaders))
        {
            if (Assets::Copy(PathToUtf8(sdkShaders), PathToUtf8(shaders), 8 | 2))
                KE_LOG_INFO("Seeded corvane shader overrides into '{}'", PathToUtf8(shaders));
            else
                KE_LOG_ERROR("Failed to seed corvane shader overrides into '{}'", PathToUtf8(shaders));
        }

        if (!IsSubPath(m_corvaneFolder, context.GetAppDataPath()))
        {
            Assets::AddSource(PathToUtf8(m_corvaneFolder), kCorvaneServerSource, false, true, true, false);
            scene::ConvertOldPrefabs(PathToUtf8(m_corvaneFolder));
        }

        const std::string source = detail::KvSourcePath(options, "kvfile", nullptr);
        const FilePath sourcePath = Utf8ToGenericPath(source);
        // Only the file name is kept: "Maps/world.kv" lands as "world.kv" in the voxels folder.
        const FilePath target = JoinPath(m_voxelsFolder, sourcePath.filename());
        // A reset copies even when the target exists, while the other branch copies only when it
        // is missing, which keeps terrain saved by earlier runs. A reset without a usable source
        // logs the error and leaves the target alone.
        if (options.HasOption("reset-kvfile"))
        {
            if (IsRegularFile(sourcePath) && Assets::Copy(source, PathToUtf8(target), 2))
                KE_LOG_INFO("Used kv file from CLI, forced reset. ");
            else
                KE_LOG_ERROR("Failed to reset kv file. ");
        }
        else if (!source.empty() && !IsRegularFile(target))
        {
            if (IsRegularFile(sourcePath) && Assets::Copy(source, PathToUtf8(target), 2))
                KE_LOG_INFO("Used kv file from CLI");
            else
                KE_LOG_ERROR("Failed to copy kv file. ");
        }
    }

    // A persist folder was cleared with the user data folder at start-up.
    if (!m_usesPersistFolder)
        RemoveStaleTempFiles(m_corvaneFolder);
    // Runs once the Corvane folder is final and before --load-scene is resolved, so a scene just
    // moved into "Scenes" can be found there.
    MoveLegacySceneFiles(m_corvaneFolder);

    const std::string loadScene = options.GetOption("load-scene", std::string());
    if (!loadScene.empty())
    {
        std::string name = loadScene;
        // ".keScene" has 8 characters; the size test keeps size() - 8 from wrapping round on
        // shorter names. "Town" becomes "Town.keScene", and "Town.keScene" stays.
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".keScene") != 0)
            name.append(".keScene");
        std::vector<FilePath> candidates{JoinPath(m_corvaneFolder, name)};
        // A bare name is looked for in the Corvane folder first, then in "Scenes". A name with a
        // slash, such as "Sub/Town", is tried only relative to the Corvane folder.
        if (name.find_first_of("/\\") == std::string::npos)
            candidates.push_back(JoinPath(JoinPath(m_corvaneFolder, "Scenes"), name));
        std::string tried;
        for (const FilePath& candidate : candidates)
        {
            const std::string path = PathToUtf8(candidate);
            std::shared_ptr<Asset> asset = Assets::GetAssetByPath(path);
            // Registry and disk must agree: a live asset of type Scene whose file is really there.
            if (asset && !asset->IsDeleted() && asset->type == scene::TypeId::Scene && IsRegularFile(candidate))
            {
                m_loadSceneFile = asset;
                KE_LOG_INFO("Server::Init - --load-scene: {}", path);
                break;
            }
            if (!tried.empty())
                tried.append(", ");
            tried.append(path);
        }
        // Not fatal: start-up goes on with no scene file set for the load.
        if (!m_loadSceneFile)
            KE_LOG_ERROR("Server::Init - --load-scene: scene not found in corvane, tried: {}", tried);
    }

    KE_LOG_INFO("=== Opening Lua");
    RegisterLua();

    // Watching starts after the seeding and moving above, which is why those moves report their
    // files themselves.
    m_fileWatcher = std::make_unique<FileSystemWatcher>();
    m_fileWatcher->Init(m_corvaneFolder);
    for (const FilePath& folder : {JoinPath(context.GetAppDataPath(), "Sdk/NewUI"), m_systemScriptsFolder})
        if (IsDirectory(folder))
        {
            auto watcher = std::make_unique<FileSystemWatcher>();
            // A studio watcher is kept only if it started; a missing folder is passed over.
            if (watcher->Init(folder))
                m_studioWatchers.push_back(std::move(watcher));
        }
    // Said once here: InitNetwork runs again every frame while the stream
    // cannot be made.
    static constexpr const char* kLayoutNames[] = {"View", "Edit", "DevDebug"};
    // The enum's number is the index, so the names must stay in the order of ClientPermission.
    const char* layout = kLayoutNames[static_cast<uint16_t>(DefaultLayout())];
    if (TicketCheckConfigured())
        KE_LOG_INFO("Clients with a verified connection ticket get the '{}' UI layout, all others 'View'", layout);
    else
        KE_LOG_WARN("No connection ticket check is configured: clients on this machine (loopback addresses) get the "
                    "'{}' UI layout, clients from any other address get 'View'",
                    layout);
    InitNetwork();
}

void Server::InitNetwork()
{
    if (m_stream)
        return;
    // The render modes the shell read at start-up; a mode never set is told
    // as 0, as on the voxel stream.
    VoxelRenderModes modes;
    if (const auto& read = GetSessionHooks().voxelRenderModes)
        modes = read();
    const int32_t pbrMode = std::max(modes.pbrMode, 0);
    const int32_t raGrouping = std::max(modes.raSiblingGrouping, 0);
    KE_LOG_INFO("Server::InitNetwork: Filling PBR mode={} and RA grouping mode={}", pbrMode, raGrouping);
    // The shell's record of the scene stream: port ("server-port" + 1),
    // limits and the tickets-off warning, from the context's command line.
    const ServerStreamOptions options = MakeSceneStreamServerOptions();
    const network::ServerStreamConfig config = MakeServerStreamConfig(options);
    // The handlers are connected through this callback because m_stream is assigned only after the
    // call returns. They run on the stream's thread and hand over through the inbox.
    m_stream = network::CreateServerStream(
        config, VoxelStreamServerModes(pbrMode, raGrouping),
        [this](network::IKvServer*, network::IKvServer::StateSignalType& state,
               network::IKvServer::MessageSignalType& message) {
            state.Connect(this, &Server::OnServerStateChanged);
            message.Connect(this, &Server::OnServerMessage);
        });
    if (!m_stream)
    {
        KE_LOG_WARN("UI Server Init failed.");
        // The terminal hears it once; the server goes on trying each frame.
        static bool told = false;
        // exchange returns the old value, so only the first failure in the process prints.
        if (!std::exchange(told, true))
            fmt::print(stderr, "kelvora-server: cannot listen for clients on port {} (the log says why); trying again\n",
                       config.port);
    }
}

void Server::OnClose()
{
    KE_LOG_INFO("Server::OnClose");
    if (m_scene)
        m_scene->SetProcessState("Callbacks.OnClose");
    if (m_lua.IsOpen())
        m_lua.CallbackOnClose();
    // Sent last, so that what the close callback queued for the clients still goes out.
    SendMessages();
}

// Takes down users before what they use. The null tests, clears and resets let the destructor run
// it again after an explicit call.
void Server::Deinit()
{
    *m_aliveToken = false;
    {
        // Events still queued are lost; a batch sent before is ignored.
        std::lock_guard lock(m_analyticsLock);
        m_analyticsQueue.clear();
        m_analyticsInFlight = false;
    }
    m_inbox.ClearClients();
    // The contexts are released while the map still has its keys, so a lookup made during a
    // context's destruction finds a null entry, not a map being cleared.
    for (auto& entry : m_clientContexts)
        entry.second.reset();
    m_clientContexts.clear();
    if (m_fileWatcher)
        m_fileWatcher->Stop();
    m_studioWatchers.clear();
    if (m_scene)
        m_scene->ForceDestroyAllObjects();
    // Dropped before Lua closes, so that no finished request is called back into a closed state.
    m_httpJobs.reset();
    if (m_lua.IsOpen())
        m_lua.CloseLua();
    if (m_scene)
    {
        // A second pass, now that the Lua state no longer holds on to objects; only this result is
        // reported.
        if (!m_scene->ForceDestroyAllObjects())
            KE_LOG_WARN("Server::Deinit : not all objects could be destroyed and cleaned");
        m_scene.reset();
    }
    // The stream goes last: its thread may still call into the hand-off.
    m_stream.reset();
    // What was handed off or checked for the clients is of no use any more;
    // a ticket check still under way finishes on its own thread.
    m_inbox.ClearPending();
    m_waitingForTicket.clear();
    m_frameQueue.clear();
    // m_lua was built with this vector's address, so the list is emptied only after the state is
    // closed.
    m_clientIds.clear();
}

bool Server::IsHierarchyDirty() const
{
    return m_scene && m_scene->IsModified();
}

bool Server::IsVRClient(uint64_t clientId) const
{
    const std::shared_ptr<ClientContext> context = FindClientContext(clientId);
    return context && context->IsVR();
}

// Returns a shared pointer, so the context outlives a removal from the map while the caller holds
// it. An unknown id gives null, which callers must test as IsVRClient does.
std::shared_ptr<ClientContext> Server::FindClientContext(uint64_t clientId) const
{
    const auto found = m_clientContexts.find(clientId);
    return found == m_clientContexts.end() ? nullptr : found->second;
}
} // namespace ke::studio
