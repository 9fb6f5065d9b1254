#pragma once

// ke::studio::Server: the server side of the studio, the object that hosts
// one Corvane. One per process, in the flavours that run a server. It owns
// the server scene, the server Lua state, the stream towards the clients
// with the hand-off of connection events and received messages from the
// stream's thread, and one ClientContext per connected client.
//
// Life: constructed, Init once, then frames (PreUpdate, EarlyUpdate,
// FixedUpdate per fixed step, Update, LateUpdate, RenderFrame); CreateScene
// and ScheduleLoadCorvane when the application has its voxel scene; OnClose
// when the application closes; Deinit (also from the destructor, safe twice).
//
// Threads: the stream's receiving thread runs OnServerStateChanged and
// OnServerMessage, which touch only the inbox (ServerInbox, which owns its
// lock). Everything else runs on the main dispatcher thread without locks.
//
// Peer bytes: each received message is handled in its own catch (a failure
// logs client, message id and text and drops the rest of that message);
// messages that can never be delivered are dropped, reported once per
// client; a client whose waiting messages pass `maxWaitingBytes` is
// disconnected. With ticket verification configured, the verification runs
// off the receiving thread, the client's context waits for it, and a client
// without a verified ticket gets View. Without it, only a client on this
// machine (a loopback peer) gets the "force-ui-layout" default, any other
// View; Init logs that rule as one warning.

#include "Core/File/FilePath.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/Signal.h"
#include "Core/Script/LuaState.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Stream/IKvServer.h"
#include "Network/Stream/NetMessage.h"
#include "Studio/Server/AnalyticsJson.h"
#include "Studio/Server/ClientContext.h"
#include "Studio/Server/ClientRequests.h"
#include "Studio/Server/ServerInbox.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ke
{
class Asset;
class CommandLine;
class HttpJobs;
} // namespace ke

namespace ke::scene
{
class IVoxelWorld;
class Object;
class Scene;
} // namespace ke::scene

namespace ke::studio
{
// What the server calls of the layers above it: the program's main file
// installs them. Unset, the server registers the core and scene classes.
struct ServerHooks
{
    // Registers every Lua class of the program into the server's fresh state
    // (the server side of the per-state registration).
    std::function<void(LuaState&)> registerLua;
    // Stores the scene's terrain under the path (relative to the Voxels
    // folder); false with the reason filled in. Unset, the scene's own
    // writer (Scene::CreateVoxelDatabase) runs, which always refuses.
    std::function<bool(scene::Scene&, const std::string& terrainPath, std::string& error)> writeTerrain;
};

class Server : public sigslot::slot_owner
{
public:
    Server();
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Start-up and shutdown.
    void Init();
    void InitNetwork();
    void OnClose();
    void Deinit();

    // Frame phases.
    void PreUpdate(const std::vector<FileChange>& changes);
    void EarlyUpdate();
    void FixedUpdate();
    void Update();
    void LateUpdate();
    void RenderFrame(uint32_t view);
    void CheckProcessConnections();
    void RemoveClient(uint64_t clientId, const std::string& reason);
    void OnServerStateChanged(const network::IKvServer::ServerState& event);

    // Corvane loading.
    void CreateScene(scene::IVoxelWorld* voxelScene);
    void ScheduleLoadCorvane();
    void CheckLoadScene();
    // True when a scene file loaded; false with an empty scene (none was
    // there, or the one there did not load).
    bool LoadCorvane();
    void InsertDefaultPrefabs();

    // Scene files of the Corvane's "Scenes" folder. Names are normalised
    // (MakeNameValid); a refusal or a failed write logs one error line and
    // gives false. Without a server scene they do nothing.
    FilePath GetCurrentSceneFilePath() const;
    // Where SaveScene writes: the current scene file, or, in a play session,
    // the scene the session was made from.
    FilePath GetSaveScenePath() const;
    // SaveScene and SaveSceneHierarchy refuse, with one error line, to write
    // over a scene file that did not load.
    void SaveScene();
    bool SaveSceneAs(const std::string& name);
    bool SaveSceneAsFileExists(const std::string& name) const;
    void SaveSceneHierarchy();
    void AutoSaveScene();
    bool SaveToPlayScene(bool enterSession);
    bool NewScene(const std::string& name, const std::shared_ptr<Asset>& terrain);
    bool OpenScene(const std::shared_ptr<Asset>& scene);
    void ReloadScene();
    void ResetSceneToInitState(bool reloadTerrain);
    void SetCurrentSceneFile(const std::shared_ptr<Asset>& asset);
    const std::shared_ptr<Asset>& GetCurrentSceneFile() const { return m_currentSceneFile; }

    // The Corvane's files. BackupCorvane copies the Corvane folder beside
    // itself as "Corvane Backup <local time>" without "Voxels", "Backups",
    // "!FileBox" and "!FileSync"; only with a persist folder and never in a
    // standalone server. DeleteCorvaneAsset removes an asset's file and side
    // file only when the file lies inside the Corvane folder (compared part
    // by part); false with one error line otherwise.
    void BackupCorvane();
    bool DeleteCorvaneAsset(const std::shared_ptr<Asset>& asset);
    // Writes the object's tree as a prefab file (root "kelvora" of type
    // "Prefab", the object under "Obj") and registers it; null on failure.
    std::shared_ptr<Asset> SavePrefabFile(const std::shared_ptr<scene::Object>& object, const std::string& path);
    void ResizeTerrain(int potDelta);
    // The server scene's voxel benchmark; nothing without a scene.
    void RunVoxelServerBenchmark();

    // Prefabs. InsertPrefab copies a prefab asset of the Corvane under the
    // scene root (null for anything else) and counts it in the statistics;
    // the Lua bodies raise "Null asset.", "Asset is not a prefab. Its type
    // is: <type>", "Prefab is not in project, it must be imported first.",
    // "Invalid object", "Object is not a prefab" and "Prefab asset not
    // found". MakePrefab writes only into a single new folder directly below
    // the Corvane folder named after the object. What LuaInsertPrefab
    // inserts goes to the scripts' "Callbacks.onPrefabInserted" in the next
    // early update; the default prefabs of a load do not.
    std::shared_ptr<scene::Object> InsertPrefab(const std::shared_ptr<Asset>& asset, const std::string& newName,
                                                bool initialise, bool save);
    std::shared_ptr<scene::Object> LuaInsertPrefab(const std::shared_ptr<Asset>& asset, const std::string& newName,
                                                   bool save);
    std::shared_ptr<Asset> LuaMakePrefab(const std::shared_ptr<scene::Object>& object);
    bool LuaUpdatePrefab(const std::shared_ptr<scene::Object>& object);
    // One table per prefab name, in name order: "name", "cnt", "lasttime",
    // "lastobjtime", "lastinittime" and the averages "time", "objtime",
    // "inittime" (seconds).
    lua::Table GetInsertPrefabStats(lua_State* L) const;
    void InsertEditorTools(bool initialise);
    void InsertPrefabsByCLI(bool initialise);

    // The HTTP requests of the server's scripts: each carries the current
    // Lua-state number, and DeliverHttpResults (once per early update) calls
    // back only those of the current state. A download goes only to a
    // relative path inside the Corvane ("HttpDownload: invalid destination
    // path: <path>" otherwise). MakeUrlForAsset copies the asset's file under
    // a clean name into "!UrlUpload" of the user data folder and then
    // raises "Can't make URL for asset, S3 not enabled" (no upload exists).
    void LuaHttpGet(const std::string& url, const lua::Reference& headers, lua::Reference onResponse);
    void LuaHttpPost(const std::string& url, const lua::Reference& headers, const std::string& data,
                     lua::Reference onResponse);
    void LuaHttpDownload(const std::string& url, const lua::Reference& headers, const std::string& destination,
                         lua::Reference onResponse);
    void MakeUrlForAsset(const std::shared_ptr<Asset>& asset, lua::Reference eventUpdate, lua::Reference eventFinish);
    void DeliverHttpResults();
    // Jobs started and not yet delivered.
    size_t GetHttpJobCount() const;

    // Product analytics (only with the analytics URL and the key): an event
    // is checked and converted at once (errors raised to the script with
    // their texts), kept in a queue of at most 512 and sent in batches of
    // at most 25 events and 64 KiB, one batch at a time from a "LongPool"
    // worker; the answer accepts, retries (with a growing wait) or drops a
    // batch for good. The counters live as long as the server.
    void TrackAnalyticsLua(const std::string& name, const lua::Reference& properties, std::optional<int64_t> clientId);
    void FlushAnalyticsBatch();
    void OnAnalyticsBatchFinished(int64_t batchCount, bool delivered, bool retry, int64_t rejectedCount,
                                  int32_t status, const std::string& responsePrefix);
    struct AnalyticsCounters
    {
        uint64_t accepted = 0, retries = 0, permanentRejected = 0, queueFullDrops = 0, missingIdentityDrops = 0;
    };
    AnalyticsCounters GetAnalyticsCounters() const;
    size_t GetAnalyticsQueueSize() const;
    bool IsAnalyticsBatchInFlight() const;
    // How a retried post waits (the steady clock's sleep unless set).
    void SetAnalyticsSleep(std::function<void(double seconds)> sleep) { m_analyticsSleep = std::move(sleep); }

    // The platform heartbeat (only with a heartbeat URL and a stream): a POST
    // of {"connected_clients": N} from a short-lived thread of its own, at
    // most one at a time; a request while one is in flight is made once
    // that one ends. PostQvPlatformHeartbeat runs on the main thread and on
    // the stream's thread (connection events); UpdateHeartbeat, the periodic
    // rule, on the main thread once per early update. A platform that never
    // answers holds no thread of the server: the post ends with the HTTP
    // client's time-outs as a transport failure.
    void PostQvPlatformHeartbeat();
    void UpdateHeartbeat();
    bool IsHeartbeatInFlight() const { return m_heartbeat->inFlight.load() != 0; }
    bool IsHeartbeatRepeatRequested() const { return m_heartbeat->repeat.load() != 0; }

    // Receiving.
    void OnServerMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& data);
    void ReceiveUIandSyncMessages();
    bool ProcessMessage(IncomingMessage& message);
    void ReceiveSyncMessage(XFile& data, uint64_t clientId);

    // Sending.
    bool SendUIMessage(ClientContext& context);
    bool SendMessageUI(uint64_t clientId, XFile message);
    bool SendMessageSync(uint64_t clientId, XFile message);
    void SendMessages();
    void SendSyncMessages();

    // The server Lua state.
    void RegisterLua();
    void UnregisterLua();
    void ReloadLua();
    void SyncOnAfterLuaReset();
    void SyncLuaObjectsToClient(uint64_t clientId);
    std::vector<FileChange> GetFileChanges();
    // Mirroring file changes to the clients. A changed script goes to every
    // client and reloads the server's state 0.2 s later; a changed ".lua" or
    // ".kewindow" of the UI folder "Sdk/NewUI" goes to every client; any
    // other new or changed file of the Corvane (not a ".zma" side file) is
    // sent to every client's asset sync once the asset registry holds it, or
    // forgotten 10 s after the change. Changes with no client connected are
    // not kept. An asset received from a client goes to the scripts'
    // "Callbacks.onAssetSyncedIn" and to every other client.
    void OnFileChanged(const FileChange& change);
    void OnCorvaneFileChanged(const FileChange& change);
    void UpdateAssetMirror();
    void OnAssetSyncedIn(const std::shared_ptr<Asset>& asset, uint64_t clientId);
    size_t GetAssetMirrorSize() const { return m_assetMirror.size(); }

    bool IsHierarchyDirty() const;
    bool IsVRClient(uint64_t clientId) const;
    std::shared_ptr<ClientContext> FindClientContext(uint64_t clientId) const;
    uint32_t GetClientCount() const { return static_cast<uint32_t>(m_clientContexts.size()); }

    // The stream towards the clients; null until created.
    network::IKvServer* GetStream() const { return m_stream.get(); }
    // For tests and tools: a stream made elsewhere.
    void SetStream(std::unique_ptr<network::IKvServer> stream);
    // For tests: no received message waits for the next frame.
    bool InboxHasNoMessages() const { return m_inbox.HasNoMessages(); }
    // The connection ticket checks under way or not yet taken.
    size_t GetTicketCheckCount() const { return m_inbox.GetTicketCheckCount(); }

    static ServerHooks& Hooks();
    // A thumbnail of that asset was written: every connected client's asset
    // sync serves it (a zero id is ignored).
    void MarkAssetThumbnailReady(const Guid& assetId);
    // The class "Server" in a server-side state (members come with the
    // server's Lua API) and its documentation record in every state.
    static void LuaReg(lua::StateView lua, bool server);

    // The server scene (null before CreateScene and after Deinit) and the
    // server Lua state.
    scene::Scene* GetScene() const { return m_scene.get(); }
    LuaState& GetLua() { return m_lua; }
    // The ids of the connected clients, in the order they connected.
    const std::vector<uint64_t>& GetClientIds() const { return m_clientIds; }
    uint32_t GetLuaStateCounter() const { return luaStateCounter; }
    bool IsLuaResetRequested() const { return luaResetRequested; }
    // A reload of the server Lua state is due; the early update takes it.
    bool TakeLuaResetRequest() { return std::exchange(luaResetRequested, false); }
    // The Corvane folder (with its asset-source text) and the Corvane's id.
    const FilePath& GetCorvaneFolder() const { return m_corvaneFolder; }
    const std::string& GetCorvaneFolderText() const { return m_corvaneFolderText; }
    const Guid& GetCorvaneId() const { return m_corvaneId; }
    // The Corvane's voxels folder, the system scripts folder, and whether the
    // Corvane lives in the context's persist folder.
    const FilePath& GetVoxelsFolder() const { return m_voxelsFolder; }
    const FilePath& GetSystemScriptsFolder() const { return m_systemScriptsFolder; }
    bool UsesPersistFolder() const { return m_usesPersistFolder; }
    // The client whose UI call a server-side window script is handling now,
    // 0 outside such a call (the Lua property "clientID"); the client's
    // context sets it around the call.
    uint64_t GetRpcClientId() const { return m_rpcClientId; }
    void SetRpcClientId(uint64_t clientId) { m_rpcClientId = clientId; }
    // The scene file a scheduled load is to read; null when none is set.
    const std::shared_ptr<Asset>& GetLoadSceneFile() const { return m_loadSceneFile; }
    // The Lua runs clients asked for that wait for the next frame.
    size_t GetPendingLuaRunCount() const { return m_networkLuaRuns.size(); }
    size_t GetPendingLuaErrorsRequestCount() const { return m_luaErrorRequests.size(); }
    // No received message waits in the frame queue.
    bool IsFrameQueueEmpty() const { return m_frameQueue.empty(); }

    // What the client contexts hand to the server: a Lua run a client asked
    // for, and a client asking for the server's Lua errors. The early update
    // carries both out once this frame's messages are received.
    void QueueLuaRun(NetworkLuaRun run) { m_networkLuaRuns.push_back(std::move(run)); }
    void QueueLuaErrorsRequest(uint64_t clientId) { m_luaErrorRequests.push_back(clientId); }
    // The clients' answers to the MCP's requests and the clients that left,
    // for the MCP, which opens the queue while it takes them (see
    // ClientRequests.h); false when it is closed.
    bool QueueClientAnswer(ClientAnswer answer) { return m_clientAnswers.Push(std::move(answer)); }
    void OpenClientAnswers() { m_clientAnswers.Open(); }
    void CloseClientAnswers() { m_clientAnswers.Close(); }
    std::vector<ClientAnswer> TakeClientAnswers() { return m_clientAnswers.Take(); }
    // True for the first Hello of the server's life only.
    bool TakeFirstHello() { return std::exchange(m_firstHello, false); }
    // The frame id that the Hello answer carries.
    const std::string& GetFrameId() const { return m_frameId; }
    // The clock of the time-outs.
    double Now() const;

    // Settings.
    // A client whose messages waiting for delivery pass this is dropped
    // (option max-client-waiting-mb).
    void SetMaxWaitingBytes(uint64_t bytes) { m_maxWaitingBytes = bytes; }
    // The clock of the time-outs; the frame clock's application time when
    // unset.
    void SetClock(std::function<double()> clock) { m_clock = std::move(clock); }

private:
    // Whether `target` is the scene file that did not load; logs that it is kept.
    bool KeepsUnloadedScene(const FilePath& target, const char* caller) const;
    // Members, in declaration order.
    std::shared_ptr<scene::Scene> m_scene;
    bool m_loadScheduled = false;
    bool m_resetKvFileOnLoad = false;
    std::string m_makerId;
    std::vector<uint64_t> m_clientIds;
    LuaState m_lua{true, &m_clientIds};
    uint32_t luaStateCounter = 1;
    double luaResetCountdown = 0.0;
    bool m_clientFilesChanged = false;
    bool luaResetRequested = false;
    std::unique_ptr<FileSystemWatcher> m_fileWatcher;
    // The studio's UI folder and system script folder, whose changes the
    // clients and the server's state follow as well.
    std::vector<std::unique_ptr<FileSystemWatcher>> m_studioWatchers;
    // Absolute UTF-8 path of a changed Corvane file to the time after which
    // an asset that never appeared is forgotten.
    std::map<std::string, double> m_assetMirror;
    std::vector<std::shared_ptr<scene::Object>> m_insertedPrefabs;
    struct PrefabInsertStats
    {
        uint64_t count = 0;
        double lastTime = 0.0, lastObjectTime = 0.0, lastInitTime = 0.0;
        double totalTime = 0.0, totalObjectTime = 0.0, totalInitTime = 0.0;
    };
    // By prefab asset name; kept across Lua resets.
    std::map<std::string, PrefabInsertStats> m_prefabStats;
    Guid m_editorToolsId;
    // Made at the first request; null without a main dispatcher.
    std::unique_ptr<HttpJobs> m_httpJobs;
    HttpJobs* Jobs();
    // Shared with the posting threads, which may outlive the server.
    struct HeartbeatFlags
    {
        std::atomic<uint8_t> inFlight{0};
        std::atomic<uint8_t> repeat{0};
    };
    std::shared_ptr<HeartbeatFlags> m_heartbeat = std::make_shared<HeartbeatFlags>();
    double m_nextHeartbeat = 0.0;
    // What one posting thread owns: where to post, the key, the client count
    // taken when the post started, and the flags it clears at its end.
    struct HeartbeatPost
    {
        std::string url;
        std::string apiKey;
        int32_t connectedClients = 0;
        std::shared_ptr<HeartbeatFlags> flags;
    };
    // The posting thread's work: one blocking POST, a warning when it fails
    // at the transport level, then in flight cleared.
    static void SendHeartbeat(const HeartbeatPost& post);

    // Sends the next batch. `continuing`: the finished batch hands its
    // in-flight flag straight on, so no reader sees the flag drop between a
    // batch and the retry or the rest that follows it.
    void StartAnalyticsBatch(bool continuing);
    // Guards the analytics queue, the flag, the attempt count and the
    // counters; never held while sending.
    mutable std::mutex m_analyticsLock;
    std::deque<AnalyticsEvent> m_analyticsQueue;
    bool m_analyticsInFlight = false;
    int32_t m_analyticsAttempt = 0;
    AnalyticsCounters m_analyticsCounters;
    std::function<void(double)> m_analyticsSleep;
    bool IsInCorvane(const Asset& asset) const;
    FilePath m_corvaneFolder;
    std::string m_corvaneFolderText;
    FilePath m_voxelsFolder;
    FilePath m_sdkCorvaneFolder;
    FilePath m_systemScriptsFolder;
    bool m_usesPersistFolder = false;
    const CommandLine* m_commandLine = nullptr;

    std::vector<IncomingMessage> m_frameQueue;
    std::vector<uint64_t> m_disconnectList;
    std::unordered_map<uint64_t, std::shared_ptr<ClientContext>> m_clientContexts;
    std::string m_corvaneIdText;
    Guid m_corvaneId;
    uint64_t m_rpcClientId = 0;
    std::string m_frameId;
    uint64_t m_connectionsTotal = 0;
    std::shared_ptr<Asset> m_currentSceneFile;
    std::shared_ptr<Asset> m_loadSceneFile;
    // The scene file whose load failed, while it is the current one: the
    // running scene is an empty one, which its saves must not write over
    // the file (it may still be mended by hand).
    FilePath m_unloadedSceneFile;
    bool m_brushTextureCheckPending = false;
    std::vector<NetworkLuaRun> m_networkLuaRuns;
    std::vector<uint64_t> m_luaErrorRequests;
    ClientAnswerQueue m_clientAnswers;
    std::shared_ptr<bool> m_aliveToken = std::make_shared<bool>(false);
    std::unordered_map<uint64_t, std::pair<std::string, double>> m_recentlyDisconnected;

    // Settings.
    uint64_t m_maxWaitingBytes = uint64_t{256} << 20;
    // How long a client's gap in its numbering may hold back its messages.
    double m_messageWaitSeconds = 5.0;
    std::function<double()> m_clock;

    // Clients whose connection completed while their ticket check ran.
    std::vector<uint64_t> m_waitingForTicket;
    void CreateClientContext(uint64_t clientId);
    bool TicketCheckConfigured() const;
    // The "force-ui-layout" option: what a trusted client is given.
    ClientPermission DefaultLayout() const;
    // Drops what can never be handed on and clients over their limit.
    void PruneFrameQueue();

    // The connection events and messages from the stream's thread.
    ServerInbox m_inbox;
    std::unique_ptr<network::IKvServer> m_stream;
    bool m_firstHello = true;
};

// The period of the periodic heartbeat in seconds, from the environment's
// QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS on the first call (kept for the
// process); 0 means none. HeartbeatPeriodFromText is the rule: unset or
// empty 30; not a finite non-negative number 30 with one warning; 0 with
// one info line; outside 5..120 clamped with one warning.
double QvPlatformHeartbeatPeriodSeconds();
double HeartbeatPeriodFromText(const char* text);

// The process-wide server while one exists; null otherwise.
Server* GetServer();
void SetServer(Server* server);
} // namespace ke::studio
