#pragma once

// ke::studio::Client: the client session of a Corvane, one per process. The
// shell creates it while it starts (before the graphics adapter exists),
// calls Init once, drives it every frame through the pre-update hook
// (ReportSettledShaderCompiles), EarlyUpdate, FixedUpdate (once per fixed
// step), Update and LateUpdate, and at the end calls OnClose, Shutdown and
// deletes it.
//
// It owns the client Lua state (ClientScripts.h: opened by RegisterLua,
// replaced by ReloadClientLua), the client scene "ClientScene", the script
// HTTP jobs, the Corvane folder copy with its watcher and the connection
// over the two message streams, which live in process-wide slots
// (GetSceneStream, GetVoxelStream). Every step that needs the scene or an
// open Lua state is skipped while they are missing.
//
// The Lua registration lives above this library: the program installs it
// (SetLuaRegistration) before the client registers its state. The
// connection to the server (ClientServerConnection.h), the world switch
// (ClientWorld.h), the scripts, the input routing (ClientInput.h) and the
// capture requests (ClientCapture.h) are parts of their own.
//
// Threads: everything runs on the main dispatcher thread, except the
// connection's status texts and cancel flag (ClientServerConnection.h),
// which connect tasks touch.

#include "Core/Asset/AssetSync.h"
#include "Core/File/FilePath.h"
#include "Core/Math/Camera.h"
#include "Core/KEAny/Guid.h"
#include "Core/Misc/Signal.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/RunLuaMessage.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Http/CorvaneManager.h"
#include "Studio/Client/ClientCapture.h"
#include "Studio/Client/ClientConnect.h"
#include "Studio/Client/ClientServerConnection.h"
#include "Studio/Client/ClientWorld.h"
#include "Studio/Client/ClientInput.h"
#include "Studio/Client/ClientScripts.h"
#include "Studio/Client/InitialSync.h"
#include "Studio/Client/ScreenLabel.h"
#include "Studio/Client/ShaderReports.h"
#include "Studio/Client/StandaloneServer.h"
#include "Core/Session/SessionProtocol.h"
#include "Studio/Client/ServerRequests.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

union SDL_Event;

namespace ke
{
namespace ui
{
class UI;
class UIMeshPresenter;
class Window;
class Label;
} // namespace ui
namespace audio
{
class Audio;
}
class CommandLine;
class FileSystemWatcher;
class HttpJobs;
struct FileChange;
struct MemoryUsageReport;
class LuaDocClass;
namespace lua
{
class StateView;
class Reference;
template <typename T>
class Usertype;
} // namespace lua
namespace scene
{
class IVoxelWorld;
class Scene;
class Script;
class SyncApplier;
} // namespace scene
} // namespace ke

namespace ke::deviceauth
{
class SignInSession;
}

namespace ke::studio
{
class Context;
namespace detail
{
struct ConnectTasks;
struct ReceiveQueue;
std::shared_ptr<ReceiveQueue> MakeReceiveQueue();
} // namespace detail

// What the server allows this client (the UI stream's permissions).
using network::ClientPermission;

class Client : public sigslot::slot_owner
{
public:
    Client();
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The per-state registration every RegisterLua runs.
    static void SetLuaRegistration(LuaRegistration registration)
    {
        ClientScripts::SetRegistration(std::move(registration));
    }

    // Life cycle (Client.cpp).
    bool Init(bool runsServer);
    void SetScreenSizes(int32_t windowWidth, int32_t windowHeight, float viewportWidth, float viewportHeight,
                        float renderWidth, float renderHeight);
    void ReportSettledShaderCompiles();
    void EarlyUpdate();
    void FixedUpdate();
    void Update();
    void LateUpdate();
    void OnEnterBackground() { mConnection.OnEnterBackground(); }
    void OnEnterForeground() { mConnection.OnEnterForeground(); }
    void OnClose();
    void Shutdown();
    void CloseApp();
    // The client closes its streams itself: its next UI step resets the UI
    // and starts it again as at start-up (Reset, StartUI).
    void ResetConnection(const std::string& reason);
    void DisconnectByUser(const std::string& reason);
    // The client's share of the memory report: the UI's and the audio
    // interface's figures and the UI stream's send queue ("Net Send Queue").
    void AddMemoryStats(MemoryUsageReport& report) const;
    void DeliverHttpResults();
    std::vector<FileChange> GetFileChanges();
    // Watched file changes of the frame, in order (ClientFileChanges.cpp):
    // edited Corvane scripts ("lua", not removed), new agent logs (regular
    // files under "Agent Logs") and SDK UI files ("Sdk/NewUI" of the
    // installation, "lua" or "kewindow", added or changed) wait for the next
    // UI message; edited program scripts request a Lua reload, a changed or
    // removed "kewindow" one with the windows; a shader file schedules the
    // shader reload.
    void OnFileChanges(const std::vector<FileChange>& changes);
    // The window's events (ClientDrops.cpp): ten taps in the top-left
    // quarter, each within 0.3 s of the one before, ask the server for
    // DevDebug; losing focus releases all held input; a finished drop of
    // files imports them (OnDropAssets) into ".dropped-assets" of the
    // Corvane source under unique names, queues them for the server and
    // hands the new assets to Callbacks.dropAssets; a file that fails calls
    // Callbacks.dropAssetsFailed(reason, fileName, "") with "not-a-file",
    // "unreadable" or "write-failed".
    void OnSDLEvent(const SDL_Event& event);
    void OnDropAssets(const std::vector<FilePath>& paths);
    // Starts the UI's drag of outside files: one value per line of the
    // text (newline-separated paths), known or not.
    void BeginExternalDrag(const std::string& text, bool known);
    // Why the system refuses drag and drop, empty when it does not; asked
    // once per client (a refusal is logged then).
    const std::string& GetDragDropBlockedReason();
    void CallDropAssetsFailed(const std::string& reason, const std::string& fileName, const std::string& detail);
    // The corner gesture's clock; unset, the steady clock (tests put their
    // own).
    void SetTapClock(std::function<double()> clock) { mTapClock = std::move(clock); }
    void OnFileChanged(const FileChange& change);
    // The items waiting for the next UI message.
    const std::set<std::string>& GetChangedCorvaneScripts() const { return mChangedCorvaneScripts; }
    const std::set<std::string>& GetChangedSdkUiFiles() const { return mChangedSdkUiFiles; }
    const std::set<std::string>& GetChangedAgentLogs() const { return mChangedAgentLogs; }
    // The projection of the scene's active camera; false without a scene or
    // camera (the main projection then keeps its own).
    bool GetSceneCameraProjection(CameraProjection& projection) const;

    // The client's rendering hooks and shader reports (ClientRendering.cpp).
    // RenderClientScene and RenderUI are the shell's render steps;
    // ScheduleShaderReload and UpdateShaderReports (the pre-update hook) are
    // its ShaderReports' Schedule and Update.
    void RenderClientScene(uint32_t pass);
    void RenderUI();
    // The UI manager's start-up (fonts, atlas, window files, start-up
    // windows, the three scale settings) and its per-frame step, which
    // first resets and starts again a UI whose connection the client
    // closed. StartUI is the start-up of an existing UI manager, ResetUI
    // its reset with the client's own windows in it.
    void InitUI();
    void StartUI();
    void ResetUI();
    void UpdateUI();
    // Input routing (ClientInput.h), at the end of the pre-update hook: the
    // UI or the 3D view for every event of the frame, the F9 shortcuts and,
    // in the early update, the developer chords.
    void RouteInputEvents() { mInput.RouteEvents(); }
    bool HandleHotkey(const SDL_Event& event) { return mInput.HandleHotkey(event); }
    void CheckDeveloperChords() { mInput.CheckDeveloperChords(); }
    // Sets the window to 1080 x 2460 and back to the size it had.
    void TogglePhoneResolution() { mInput.TogglePhoneResolution(); }
    void ScheduleShaderReload();
    void UpdateShaderReports();
    // Passthrough of the VR back end (ClientVR.cpp): posted to the main
    // dispatcher, so a script sees the old state until its next turn.
    void StartVRPassthrough();
    void StopVRPassthrough();
    // On-screen labels (ClientScreenLabels.cpp). WriteToScreen queues one;
    // UpdateScreenLabels, in the late update, shows every queued label
    // through a label widget of the window "__screen_labels" (made by the
    // first update and kept at the bottom of the window order) over the 3D
    // view, then ages the labels by the frame time and drops those whose
    // time went below 0: a label with time 0 shows for one update. A table
    // property the widget refuses logs "Client::WriteToScreen: bad property
    // '<key>': <reason>" and the next one follows. The queue lives outside
    // the Lua state's memory cap, so it holds at most kMaxScreenLabels: a
    // call beyond that (a runaway loop, long times queued every frame)
    // raises "Client:WriteToScreen: too many labels queued (at most N)"
    // instead of a widget more per label.
    static constexpr size_t kMaxScreenLabels = 4096;
    void WriteToScreen(ScreenLabel label);
    void UpdateScreenLabels();
    const std::vector<ScreenLabel>& GetScreenLabels() const { return mScreenLabels; }
    ui::Window* GetScreenLabelWindow() const { return mScreenLabelWindow.get(); }
    // A screenshot target looked up in the client scene: the point to frame
    // and its extent, or false with the failure text (the object missing,
    // inactive, or without anything to frame). The hint (a server-known
    // position with its radius) aims while the live bounds and the framing
    // cache (Studio/Kelvora/CaptureTargets.h) are unusable.
    bool ResolveCaptureTarget(const Guid& id, bool hasHint, const std::array<float, 3>& hint, float radius,
                              std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                              std::array<float, 3>& focus, float& extent, std::string& error) const
    {
        return ClientCapture::ResolveTarget(mScene.get(), id, hasHint, hint, radius, framingCache, focus, extent,
                                            error);
    }
    // The UI's pixel-space view: the window size in pixels times the pixel
    // density, truncated.
    std::array<int32_t, 2> GetUIViewSize(float pixelDensity) const;
    using ShaderCompileStats = ShaderReports::CompileStats;
    // What the shader reports read and call; unset, the steady clock's
    // seconds since start-up, the asset transfer's incoming files,
    // ReloadShaders and the renderer's compile statistics (tests put their
    // own).
    using ShaderReportHooks = ShaderReports::Hooks;
    void SetShaderReportHooks(ShaderReportHooks hooks);
    // When the scheduled shader reload is due; 0 while none is.
    double GetShaderReloadAt() const { return mShaderReports.GetReloadAt(); }
    void CancelShaderReload() { mShaderReports.Cancel(); }
    // The sizes the shell last gave (SetScreenSizes).
    std::array<float, 2> GetViewportSize() const { return {mViewportSize[0], mViewportSize[1]}; }
    std::array<float, 2> GetRenderSize() const { return {mRenderSize[0], mRenderSize[1]}; }

    // The client Lua state (ClientLua.cpp).
    void RegisterLua();
    void UnregisterLua();
    void ReloadClientLua();
    // The class `Client`, bound only with the client flag; its
    // documentation on both sides.
    static void LuaReg(lua::StateView lua, bool client);

private:
    // The members of `Client` and their documentation (ClientLuaApi.cpp).
    static void BindScriptApi(lua::Usertype<Client>& type);
    static void DocumentScriptApi(LuaDocClass& doc);
    // WriteToScreen's five forms (ClientScreenLabels.cpp).
    static void BindScreenLabelApi(lua::Usertype<Client>& type);
    // The Corvane URL's fragment read as a table of data; nil, with the
    // reason recorded as an error of the state, when it is not one.
    lua::Reference GetCorvaneURLParametersLua(lua_State* L);
    std::string GetCorvaneURLWithParametersLua(lua_State* L, const lua::Reference& params);

public:

    // The local AI session (ClientAISession.cpp): probes Python ("py",
    // "python3", "python") and "claude" on PATH, starts the client-side MCP
    // server (once per process), refreshes the AI files of the Corvane folder
    // and opens "x-terminal-emulator" titled "Kelvora AI Session" running
    // "claude" in that folder. Returns a status text whose first word is
    // its code: OK, NO_TERMINAL, MISSING_PYTHON or MISSING_CLAUDE; on
    // MISSING_* nothing is started. The Lua member answers "UNSUPPORTED: ..."
    // and starts nothing unless the program's own scripts call it.
    std::string StartAISession();
    std::string StartAISessionFromScript();

    // The text GetCredits answers: "Kelvora.txt" first, then every other
    // file of the folder under its header line.
    static std::string BuildCredits(const FilePath& creditsFolder);

    // The client Lua state; open between RegisterLua and UnregisterLua.
    LuaState& GetLuaState() { return mScripts.State(); }
    // The UI manager; null before Init.
    ui::UI* GetUI() { return mUserInterface.get(); }
    // The rectangle (x0, y0, x1, y1 in framebuffer pixels from the top left)
    // that the UI leaves for the 3D view; empty without a UI.
    std::array<int32_t, 4> GetUIViewRect() const;
    const LuaState& GetLuaState() const { return mScripts.State(); }
    // A reload of the Lua state (and of the UI windows) at the next
    // pre-update hook.
    void SetLuaReloadRequested(bool requested) { mScripts.SetReloadRequested(requested); }
    bool IsLuaReloadRequested() const { return mScripts.IsReloadRequested(); }
    bool IsWindowsReloadRequested() const { return mScripts.IsWindowsReloadRequested(); }
    // The script-state counter the server announced, and the one the open
    // state was registered under.
    uint32_t GetLuaSession() const { return mScripts.GetSession(); }
    uint32_t GetLuaSessionRegistered() const { return mScripts.GetSessionRegistered(); }
    void SetLuaSessions(uint32_t announced, uint32_t registered) { mScripts.SetSessions(announced, registered); }

    // The client scene "ClientScene"; null before Init and after Shutdown.
    scene::Scene* GetScene() const { return mScene.get(); }
    // The voxel scene, made once the streams are up, becomes the client
    // scene's voxel world; its streaming now receives on the voxel stream.
    void BindVoxelScene(scene::IVoxelWorld* voxels);
    // The Corvane the server named (zero before) and its client folder.
    const Guid& GetCorvaneId() const { return mCorvaneId; }
    void SetCorvaneId(const Guid& id) { mCorvaneId = id; }
    const FilePath& GetCorvaneFolder() const { return mCorvaneFolder; }
    void SetCorvaneFolder(FilePath folder) { mCorvaneFolder = std::move(folder); }
    const FilePath& GetScriptFolder() const { return mScriptFolder; }
    // The address of the Corvane to connect to; empty while none is known.
    const std::string& GetCorvaneURL() const { return mWorld.GetCorvaneURL(); }
    // The options the session reads; Init takes the context's.
    void SetCommandLine(const CommandLine* commandLine) { mCommandLine = commandLine; }
    const CommandLine* GetCommandLine() const { return mCommandLine; }
    // The initial synchronisation is done and the session runs.
    bool IsFullyStarted() const { return mFullyStarted; }

    // Lost connections handled and reconnects asked for since construction
    // (the connection watch's record), and whether a reconnect waits for
    // the app to come back to the foreground.
    uint32_t GetLossesHandled() const { return mConnection.GetLossesHandled(); }
    uint32_t GetReconnectCount() const { return mConnection.GetReconnectCount(); }
    bool IsReconnectRequested() const { return mConnection.IsReconnectRequested(); }

    // Connecting to the server (ClientServerConnection.h).
    void ConnectToCorvane(const std::string& url) { mConnection.ConnectToCorvane(url); }
    void UpdateConnectionUpkeep() { mConnection.UpdateConnectionUpkeep(); }
    void UpdateConnectRequest() { mConnection.UpdateConnectRequest(); }
    void ConnectToServer() { mConnection.ConnectToServer(); }
    void ApplyServerPorts(const std::string& url) { mConnection.ApplyServerPorts(url); }
    bool IsConnected() const { return mConnection.IsConnected(); }
    std::string GetConnectionStatus() const { return mConnection.GetConnectionStatus(); }
    std::string GetConnectionStatusDetailed() { return mConnection.GetConnectionStatusDetailed(); }
    void StopConnectTasks() { mConnection.StopConnectTasks(); }
    void StopConnectTasksWhenDone() { mConnection.StopConnectTasksWhenDone(); }
    bool IsConnectRequested() const { return mConnection.IsConnectRequested(); }
    bool TakeConnectRequest() { return mConnection.TakeConnectRequest(); }
    const ConnectionStatus& StatusTexts() const { return mConnection.StatusTexts(); }
    // The maker's sign-in (ClientSignIn.cpp), on the main thread: SignIn
    // starts a device-code sign-in on its own thread and returns at once
    // (nothing while one runs); SignOut revokes and deletes the session
    // file "qv_auth.json" of the user data folder and cancels a running
    // sign-in; GetAuthStatus is the signed-in maker id from that file (no
    // network); the prompt and error are the latest sign-in's, empty
    // before the first. The connect task's sign-in upkeep reads and
    // rewrites the file only, never mSignIn.
    void SignIn();
    void SignOut();
    std::string GetAuthStatus() const;
    std::string GetAuthPrompt() const;
    std::string GetAuthError() const;
    // Waits until the running sign-in, if any, has ended.
    void WaitForSignIn();

    // The standalone local server search (StandaloneServer.h), every frame
    // in standalone mode.
    void UpdateStandaloneConnection() { mConnection.UpdateStandaloneConnection(); }
    StandaloneServerLauncher& StandaloneServer() { return mConnection.StandaloneServer(); }

    // The Corvane address, links and world switch (ClientWorld.h).
    void InitUrlCorvaneLink() { mWorld.InitUrlCorvaneLink(); }
    void SetCorvaneURL(const std::string& url) { mWorld.SetCorvaneURL(url); }
    bool NeedsRestartToOpen(const std::string& url) const { return mWorld.NeedsRestartToOpen(url); }
    void OnUniversalLink(const std::string& link) { mWorld.OnUniversalLink(link); }
    void BlockWorldSwitch(const std::string& url) { mWorld.BlockWorldSwitch(url); }
    void PollPendingHandoff() { mWorld.PollPendingHandoff(); }
    void OnPendingHandoff(bool found, const network::CorvaneManager::PendingHandoffV1& handoff)
    {
        mWorld.OnPendingHandoff(found, handoff);
    }
    std::string GetAccessToken() const { return mWorld.GetAccessToken(); }
    using HandoffRequester = ClientWorld::HandoffRequester;
    void SetHandoffRequester(HandoffRequester requester) { mWorld.SetHandoffRequester(std::move(requester)); }
    void AddWorldLinkReceiver(std::function<void(const std::string&)> receiver)
    {
        mWorld.AddWorldLinkReceiver(std::move(receiver));
    }
    const std::string& GetLoadedCorvaneURL() const { return mWorld.GetLoadedCorvaneURL(); }
    // The Corvane's own client folder once the server named its id
    // (Client.cpp): the synced scripts of an earlier session purged, the
    // Corvane source, scene and watcher moved to it.
    void InitCorvaneClient();
    // Calls Callbacks[name](url) in the client Lua state when defined.
    void CallUrlCallback(const char* name, const std::string& url) { mScripts.CallUrlCallback(name, url); }

    // The server's session messages (ClientMessages.cpp). OnClientBinMessage
    // runs on the UI stream's network thread and only queues;
    // ReceiveUIandSyncMessages, in the early update, applies the queued
    // messages in id order, each in its own catch.
    void OnClientBinMessage(XFile& message, const NetMsgTimestamps& timestamps);
    void ResetReceivedMessages();
    void ReceiveUIandSyncMessages();
    void ProcessReceivedMessage(XFile& message);
    // A sync message: its script-state counter, then the records, which
    // are dropped unread unless the counter is the registered one.
    void ReceiveSyncMessage(XFile& message);
    // The records from the read position to the end, applied to the client
    // scene (nothing without one).
    void ProcessSyncMessageBody(XFile& message);
    // NewUIFiles from the server: written inside this Corvane's own client
    // folder only, nothing before the server named the Corvane.
    void ReceiveNewUIFiles(XFile& message);
    // The received messages waiting for their turn.
    size_t GetQueuedMessageCount() const;
    // The id of the next message the queue hands on.
    uint32_t GetNextQueuedMsgId() const { return mNextQueuedMsgId; }
    // Setting: the most messages waiting for their turn.
    void SetReceiveQueueMaxCount(size_t count) { mReceiveQueueMaxCount = count; }
    // The ids of the next UI or sync message received and sent.
    uint32_t GetMsgIdRecv() const { return mMsgIdRecv; }
    uint32_t GetMsgIdSend() const { return mMsgIdSend; }
    // The id the server's Hello gave; -1 before.
    int64_t GetClientId() const { return mClientId; }
    ClientPermission GetPermission() const { return mPermission; }
    void SetPermission(ClientPermission permission) { mPermission = permission; }
    // Seconds the server's throttling request still holds back sending.
    float GetThrottleTime() const { return mThrottleTime; }
    void ClearThrottle() { mThrottleTime = 0.0f; }

    // What the client tells the server (ClientSend.cpp). SendMessages, in
    // the late update and once more at close, composes the UI message of
    // every pending item (ComposeUIMessage: true when a chunk follows the
    // header) and sends it, then the Lua state's sync buffer; both take the
    // next outgoing id, used up even when the stream refuses the message.
    // Nothing is composed while the UI stream is not Connected: the items
    // wait while it connects. Once it has dropped or failed to connect, each
    // send step drops the UI's window events and calls and the sync buffer
    // instead, so that a server gone away is owed nothing. While the
    // permission is View, changed scripts and UI files are dropped, not kept.
    void SendMessages();
    bool ComposeUIMessage(XFile& message);
    bool SendMessageScene(const XFile& message);
    bool SendMessageSync(const XFile& message);
    void SendRequestClientPermission(uint16_t permission);
    // The shell's answer to the server's capture request (ClientCapture.h).
    void OnMcpScreenshotCaptured(std::string jpegBytes) { mCapture.Captured(std::move(jpegBytes)); }
    void OnMcpScreenshotFailed(const std::string& reason) { mCapture.Failed(reason); }
    // The server's capture request waits for the shell's capture.
    bool IsScreenshotAwaited() const { return mCapture.IsAwaited(); }
    // An answer to a request of the server, for the next UI message.
    void QueueAnswerToServer(AnswerToServer answer) { mAnswersToServer.Push(std::move(answer)); }
    // The client-side MCP's exchange with the server (ServerRequests.h):
    // open while an MCP takes the answers; closing drops what waits.
    void OpenMcpExchange() { mMcpExchangeOpen = true; }
    void CloseMcpExchange();
    void QueueRequestToServer(RequestToServer request);
    std::vector<AnswerToMcp> TakeAnswersToMcp();
    // Pending items of the next UI message (the Hello answer's are the
    // initial synchronisation's, below).
    void AddChangedCorvaneScript(std::string path) { mChangedCorvaneScripts.insert(std::move(path)); }
    void AddChangedSdkUiFile(std::string path) { mChangedSdkUiFiles.insert(std::move(path)); }
    void AddChangedAgentLog(std::string path) { mChangedAgentLogs.insert(std::move(path)); }

private:
    // Dropped while the exchange is closed.
    void QueueAnswerToMcp(AnswerToMcp answer);
    // What the scripts addressed to a server that has gone: dropped.
    void DropTrafficForServer();
    // The process's context, handed to the parts; first, as they take it.
    Context& mContext;
    OneOfEachQueue<AnswerToServer> mAnswersToServer;
    // After the answers queue it writes into.
    ClientCapture mCapture{mAnswersToServer, mContext};
    bool mMcpExchangeOpen = false;
    OneOfEachQueue<RequestToServer> mRequestsToServer;
    std::vector<AnswerToMcp> mAnswersToMcp;
    // What the server's messages of this frame may still carry (see
    // kMaxSessionItems); the MCP takes the answers each frame.
    uint32_t mSessionItems = kMaxSessionItems;

public:
    // The initial asset and script synchronisation (InitialSync.h): the
    // Hello's assets go to the initial asset sync, the pending ones arrive
    // through mAssetSync or the stall rule (UpdateInitialAssetSync, once per
    // frame) gives up on them. The LuaScripts bundle is written into the
    // Corvane folder: only Lua and shader files, only inside the folder,
    // never a file of the AI tools.
    void ReceiveHelloAssets(XFile& message);
    void ReceiveLuaScripts(XFile& message);
    void PurgeSyncedScriptFiles(const FilePath& folder);
    void OnAssetSyncedIn(const std::shared_ptr<Asset>& asset);
    void UpdateInitialAssetSync();
    void FinishInitialAssetSync(bool stalled);
    // A new connection: the asset transfer starts over, nothing is pending.
    void ResetInitialAssetSync();
    // A connection that ends awaits no more assets: the initial sync counts
    // as done, and no stall is reported for a server that is gone.
    void ForgetAwaitedAssets() { mInitialSync.Reset(); }
    bool IsInitialAssetSyncDone() const { return mInitialSync.IsDone(); }
    const InitialAssetSync& InitialSync() const { return mInitialSync; }
    AssetSync& GetAssetSync() { return mAssetSync; }
    // Asks the server for the asset (a thumbnail missing here) through the
    // asset synchronisation, once per id; the zero id is ignored.
    void RequestAssetFromServer(const Guid& id) { mAssetSync.RequestById(id); }
    // Setting: the most bytes a LuaScripts bundle may hold once unpacked;
    // a larger one (or one whose size is not declared) is not unpacked.
    void SetScriptBundleMaxBytes(uint64_t bytes) { mScriptBundleMaxBytes = bytes; }

private:
    void ApplyReceivedMessage(std::string& bytes, const network::SessionHeader& header,
                              const NetMsgTimestamps& timestamps);

    ClientServerConnection mConnection{*this, mContext};
    std::unique_ptr<deviceauth::SignInSession> mSignIn;
    ClientWorld mWorld{*this, mConnection, mContext};
    AssetSync mAssetSync{true};
    InitialAssetSync mInitialSync;
    uint64_t mScriptBundleMaxBytes = uint64_t{256} << 20;

    // The session's Lua state, scene and Corvane (ClientLua.cpp,
    // Client.cpp).
    Guid mCorvaneId;
    std::string mFrameId;
    bool mFullyStarted = false;
    std::shared_ptr<bool> mAlive;
    const CommandLine* mCommandLine = nullptr;
    // Declared before the Lua state, so that the state (and the sources its
    // scripts hold) closes first.
    std::unique_ptr<audio::Audio> mAudio;
    ClientScripts mScripts;
    // After the Lua state, so that the windows let their scripts go first;
    // the presenter before the manager's draw lists.
    std::unique_ptr<ui::UI> mUserInterface;
    std::unique_ptr<ui::UIMeshPresenter> mWidgetRenderer;
    // Set where the client closes its connection, often inside a window's
    // event or script; the UI is rebuilt at the next UI step, outside them.
    bool mUIRestartPending = false;
    std::unique_ptr<HttpJobs> mHttpJobs;
    std::unique_ptr<scene::Scene> mScene;
    FilePath mScriptFolder;
    FilePath mCorvaneFolder;
    std::string mEULA;
    std::unique_ptr<FileSystemWatcher> mCorvaneWatcher;
    std::string mCredits;
    // The corner gesture and the drop in progress (ClientDrops.cpp).
    int32_t mCornerTapCount = 0;
    double mLastCornerTapTime = 0.0;
    std::function<double()> mTapClock;
    std::vector<FilePath> mDroppedFiles;
    std::array<float, 2> mDropPosition{0.0f, 0.0f};
    bool mDropPositionKnown = false;
    bool mDragOverStarted = false;
    std::string mDragDropBlockedReason;
    bool mDragDropBlockedReasonKnown = false;

    // The session's messages (ClientMessages.cpp, ClientSend.cpp).
    std::shared_ptr<detail::ReceiveQueue> mReceiveQueue = detail::MakeReceiveQueue();
    uint32_t mNextQueuedMsgId = 0;
    // Settings: the most messages and bytes waiting for their turn.
    size_t mReceiveQueueMaxCount = 4096;
    uint64_t mReceiveQueueMaxBytes = uint64_t{512} << 20;
    double mMissingIdSince = -1.0;
    std::unique_ptr<scene::SyncApplier> mSyncApplier;
    int64_t mClientId = -1;
    uint32_t mMsgIdSend = 0;
    uint32_t mMsgIdRecv = 0;
    ClientPermission mPermission = ClientPermission::View;
    float mThrottleTime = 0.0f;
    double mPing = -1.0;
    // Pending items of the next UI message.
    std::set<std::string> mChangedCorvaneScripts; // relative to mCorvaneFolder
    std::set<std::string> mChangedSdkUiFiles;     // "Sdk/NewUI/...", relative to the data folder
    std::set<std::string> mChangedAgentLogs;      // relative to mCorvaneFolder
    XFile mUiMessageBuffer;

    // The screen sizes and the shader reports (ClientRendering.cpp).
    int32_t mWindowSizePx[2] = {1920, 1080};
    float mViewportSize[2] = {1920.0f, 1080.0f};
    float mRenderSize[2] = {1920.0f, 1080.0f};
    ShaderReports mShaderReports;

    // The on-screen labels (ClientScreenLabels.cpp): the queue in call
    // order, their window and one widget per label shown last.
    // Before a Lua state closes its labels let their tables go; a closed
    // label window (a reload that rebuilt the windows) is made anew.
    void ReleaseScreenLabelProperties();
    // The label window and one label widget per queued label, placed and
    // styled for this frame.
    void ShowScreenLabels(ui::UI& ui);
    std::vector<ScreenLabel> mScreenLabels;
    std::shared_ptr<ui::Window> mScreenLabelWindow;
    std::vector<std::shared_ptr<ui::Label>> mScreenLabelWidgets;

    // Input routing (ClientInput.h); last, as the game-side delivery was.
    ClientInput mInput{*this, mContext};
};

// The process-wide slots of the session's two streams ("scene-stream" and
// "voxel-stream"); null when there is none.
std::unique_ptr<network::ClientStream>& GetSceneStream();
std::unique_ptr<network::ClientStream>& GetVoxelStream();

// Whether a stream is in a failed state (FailedToConnect, Disconnected); a
// missing stream has not failed.
bool IsConnectionFailed(const network::ClientStream* stream);

// The process's client session while it exists (it records itself); null in
// a process without one.
Client* GetClient();
} // namespace ke::studio
