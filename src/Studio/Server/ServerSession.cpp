/*
 * Fills the session hooks with functions that run the server side: the Server, its voxel scene and
 * the voxel stream's listener. All three live in one static Session reached through Owned(), while
 * GetServer() gives the same Server to other code. serverCreate comes first, then
 * createVoxelScene, then serverCreateScene, which needs both. The stream may start listening
 * before or after the voxel scene exists, and whichever comes second connects the two. The update
 * hooks then run both sides each frame until serverDestroy takes everything down in a set order.
 */
#include "Studio/Server/ServerSession.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/CaptureTargets.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Server/Server.h"
#include "Studio/VoxelStream/VoxelStreamServer.h"
#include "game_core/kvStreaming.h"
#include "kvRendKEVV/KEVVRendContext.h"

#include <algorithm>

#include <memory>
#include <optional>
#include <utility>

namespace ke::studio
{
namespace
{
struct Session
{
    std::unique_ptr<Server> server;
    // Made once the first frame has passed, just before the server scene;
    // destroyed after the server.
    std::unique_ptr<FirstScene> voxelScene;
    // The voxel stream's listener, made with the server; until it listens,
    // tried again at most once a second from the early update.
    std::unique_ptr<VoxelStreamServer> voxelStream;
    double voxelStreamRetryAt = 0.0;
    // Set by the first failure to listen and not cleared again, so the warning is logged once.
    bool voxelStreamFailed = false;
    // Keeps StartServerStreaming to one call per voxel scene; serverDestroy clears it so that a
    // later session can connect again.
    bool voxelStreaming = false;
};

Session& Owned()
{
    static Session session;
    return session;
}

// Once both the voxel stream and the voxel scene exist, the scene's
// streaming engine serves the stream.
void ConnectVoxelStreaming()
{
    Session& session = Owned();
    // Called from both StartVoxelStream and createVoxelScene, so the earlier call finds one side
    // missing and returns, and the later one connects.
    if (session.voxelStreaming || !session.voxelStream || !session.voxelScene)
        return;
    session.voxelStreaming = true;
    session.voxelScene->StartServerStreaming(session.voxelStream->GetStream());
}

void StartVoxelStream()
{
    Session& session = Owned();
    // Cheap enough for every early update: once the listener exists nothing more happens. The
    // retry time starts at 0, so the first attempt is not delayed; after a failure at 12.3 seconds
    // the next one waits until 13.3.
    if (session.voxelStream || SecondsSinceStartup() < session.voxelStreamRetryAt)
        return;
    // A mode never set is told as 0. The streaming engine stores what the
    // clients send, for the voxel scene's streaming frame to take in.
    const KERendVolume::_KEVVRendContext& modes = KERendVolume::_KEVVRendContext::Get();
    session.voxelStream = VoxelStreamServer::Create(
        MakeVoxelStreamServerOptions(),
        VoxelStreamServerModes(std::max(modes.pbrMode, 0), std::max(modes.raGroupingMode, 0)),
        [](uint64_t clientId, NetMsgType type, const NetMsgTimestamps& times, XFile& data) {
            kvstreaming::Engine().OnServerMessage(clientId, type, times, data);
        });
    if (session.voxelStream)
    {
        const CommandLine* options = GetContext().GetCommandLine();
        // The engine gets its stream and buffer size before ConnectVoxelStreaming lets the voxel
        // scene start streaming. Without a command line, or without the option, the size is 96.
        kvstreaming::Engine().SetUpServer(&session.voxelStream->GetStream(),
                                          options ? options->GetOptionUInt64("streaming-buffer-megs", 96) : 96);
        ConnectVoxelStreaming();
        return;
    }
    session.voxelStreamRetryAt = SecondsSinceStartup() + 1.0;
    // The exchange returns the former value: false at the first failure, which logs, and true at
    // later ones, which stay silent.
    if (!std::exchange(session.voxelStreamFailed, true))
        KE_LOG_WARN("Voxel stream server could not listen; trying again every second");
}
} // namespace

// Only stores functions; no server exists until serverCreate runs. The lambdas capture nothing and
// look up the session on each call, so they stay valid when a server is destroyed and another is
// made.
void InstallServerSession(SessionHooks& hooks)
{
    InstallObjectWorldTeardown(hooks);
    InstallVoxelRenderModes(hooks);
    hooks.serverCreate = [] {
        // The scene's and the scripts' type records, before the first Lua
        // state exists.
        scene::RegisterSceneTypes();
        scene::RegisterScriptTypes();
        Owned().server = std::make_unique<Server>();
        // Set before Init, so that code reached from Init already finds the server through
        // GetServer().
        SetServer(Owned().server.get());
        Owned().server->Init();
        StartVoxelStream();
    };
    // The result tells whether the common database came up; the voxel scene is kept either way.
    hooks.createVoxelScene = [](bool clientSide, bool iblEnabled) {
        Owned().voxelScene = std::make_unique<FirstScene>(clientSide, iblEnabled);
        ConnectVoxelStreaming();
        return Owned().voxelScene->IsCommonDBInitialized();
    };
    hooks.serverCreateScene = [] {
        Server* server = GetServer();
        if (!server || !Owned().voxelScene)
            return;
        // The server is handed a plain pointer while the Session keeps ownership, which is why
        // serverDestroy releases the server before the voxel scene.
        server->CreateScene(Owned().voxelScene.get());
        server->ScheduleLoadCorvane();
    };
    // The early, fixed, normal and late update hooks use the server and the voxel scene without a
    // null check, so they may run only while both exist. This hook tests for that, and for the
    // server's scene as well.
    hooks.serverHasScene = [] { return GetServer() && GetServer()->GetScene() && Owned().voxelScene; };
    hooks.serverTakeFileChanges = [] {
        Server* server = GetServer();
        return server ? server->GetFileChanges() : std::vector<FileChange>();
    };
    hooks.serverFileChanges = [](const std::vector<FileChange>& changes) {
        if (Server* server = GetServer())
            server->PreUpdate(changes);
    };
    hooks.serverPreUpdate = [] {
        if (Owned().voxelScene)
            Owned().voxelScene->PreUpdate();
    };
    hooks.serverRunVoxelBenchmark = [] {
        if (Server* server = GetServer())
            server->RunVoxelServerBenchmark();
    };
    // The voxel scene's phases follow the server's (its fixed step comes
    // first), as the frame order puts them.
    hooks.serverEarlyUpdate = [] {
        // Repeats the attempt to listen when the one in serverCreate failed.
        StartVoxelStream();
        GetServer()->EarlyUpdate();
        Owned().voxelScene->EarlyUpdate();
    };
    hooks.serverFixedUpdate = [] {
        Owned().voxelScene->FixedUpdate();
        GetServer()->FixedUpdate();
    };
    hooks.serverUpdate = [] {
        GetServer()->Update();
        Owned().voxelScene->Update();
    };
    hooks.serverLateUpdate = [] {
        GetServer()->LateUpdate();
        Owned().voxelScene->LateUpdate();
    };
    hooks.hasVoxelScene = [] { return Owned().voxelScene != nullptr; };
    hooks.voxelSceneRender = [](uint32_t viewCount) {
        // The view count is set first so that it holds for the rendering that follows.
        Owned().voxelScene->SetViewCount(static_cast<int>(viewCount));
        Owned().voxelScene->RenderObjs();
    };
    hooks.serverRender = [](uint32_t view) {
        if (Server* server = GetServer())
            server->RenderFrame(view);
    };
    hooks.voxelSceneEndFrame = [] {
        if (Owned().voxelScene)
            Owned().voxelScene->EndFrame();
    };
    // No value means there is no server, which a caller can tell apart from a server with 0
    // clients.
    hooks.serverClientCount = []() -> std::optional<uint32_t> {
        if (!GetServer())
            return std::nullopt;
        return GetServer()->GetClientCount();
    };
    // Both ports are written or neither: when one of the streams is missing, the result is false
    // and the arguments keep their values.
    hooks.serverStreamPorts = [](uint16_t& voxelPort, uint16_t& uiPort) {
        const Server* server = GetServer();
        if (!server || !server->GetStream() || !Owned().voxelStream)
            return false;
        voxelPort = Owned().voxelStream->GetPort();
        uiPort = server->GetStream()->GetPort();
        return true;
    };
    // The two streams are checked separately, so clients of one are disconnected even when the
    // other does not exist.
    hooks.serverDisconnectClients = [](const std::string& reason) {
        if (const Server* server = GetServer(); server && server->GetStream())
            server->GetStream()->DisconnectAllClients(reason);
        if (Owned().voxelStream)
            Owned().voxelStream->GetStream().DisconnectAllClients(reason);
    };
    hooks.serverClose = [] {
        if (Server* server = GetServer())
            server->OnClose();
    };
    // The global pointer is cleared first, so nothing that runs during the server's destruction
    // can reach it through GetServer(). The engine holds a plain pointer to the stream from
    // SetUpServer, so it is told to drop it before the listener is released.
    hooks.serverDestroy = [] {
        SetServer(nullptr);
        Owned().server.reset();
        kvstreaming::Engine().SetServerStream(nullptr);
        Owned().voxelStream.reset();
        Owned().voxelScene.reset();
        Owned().voxelStreaming = false;
    };
    // A screenshot target of the server's own capture, in the server scene.
    hooks.resolveCaptureTarget = [](const Guid& id, bool hasHint, const std::array<float, 3>& hint, float radius,
                                    std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                                    CaptureTargetFocus& focus,
                                    std::string& error) {
        const Server* server = GetServer();
        // Without a server or a scene the request fails with an error naming the target's id, and
        // the cache and the focus stay untouched.
        if (!server || !server->GetScene())
        {
            error = std::string("no scene to resolve target_object_id ").append(id.ToHexString()).append(" against");
            return false;
        }
        return ResolveSceneCaptureTarget(*server->GetScene(), false, id, hasHint, hint, radius, framingCache,
                                         focus.centre, focus.extent, error);
    };
}
} // namespace ke::studio
