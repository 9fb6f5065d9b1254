#pragma once

// ke::studio::Client: the client session of a Corvane, one per process. The
// shell creates it while it starts (before the graphics adapter exists),
// calls Init once, drives it every frame through the pre-update hook
// (ReportSettledShaderCompiles), EarlyUpdate, FixedUpdate (once per fixed
// step), Update and LateUpdate, and at the end calls OnClose, Shutdown and
// deletes it.
//
// It owns the client Lua state (opened by RegisterLua, replaced by
// ReloadClientLua), the client scene "ClientScene", the script HTTP jobs,
// the Corvane folder copy with its watcher and the connection watch over
// the two message streams, which live in process-wide slots
// (GetSceneStream, GetVoxelStream). Every step that needs the scene or an
// open Lua state is skipped while they are missing.
//
// The Lua registration lives above this library: the program installs it
// (SetLuaRegistration) before the client registers its state.
//
// Threads: everything runs on the main dispatcher thread, except the status
// texts (mStatusMutex) and mCancelConnect, which connection threads touch.

#include "Core/File/FilePath.h"
#include "Core/Math/Camera.h"
#include "Core/Misc/Guid.h"
#include "Core/Misc/Signal.h"
#include "Core/Script/LuaState.h"
#include "Network/Stream/ClientStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ke
{
class CommandLine;
class FileSystemWatcher;
class HttpJobs;
struct FileChange;
namespace lua
{
class StateView;
}
namespace scene
{
class Scene;
class Script;
} // namespace scene
} // namespace ke

namespace ke::studio
{
// What the server allows this client.
enum class ClientPermission : uint16_t
{
    View = 0,
    Edit = 1,
    DevDebug = 2,
};

// The registration of one Lua state: the state, the client flag, the
// server flag.
using LuaRegistration = std::function<void(lua::StateView, bool client, bool server)>;

class Client : public sigslot::slot_owner
{
public:
    Client();
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The per-state registration every RegisterLua runs.
    static void SetLuaRegistration(LuaRegistration registration);

    // Life cycle (Client.cpp).
    bool Init(bool runsServer);
    void SetScreenSizes(int32_t windowWidth, int32_t windowHeight, float viewportWidth, float viewportHeight,
                        float renderWidth, float renderHeight);
    void ReportSettledShaderCompiles();
    void EarlyUpdate();
    void FixedUpdate();
    void Update();
    void LateUpdate();
    void OnEnterBackground();
    void OnEnterForeground();
    void OnClose();
    void Shutdown();
    void CloseApp();
    void ResetConnection(const std::string& reason);
    void DisconnectByUser(const std::string& reason);
    void DeliverHttpResults();
    void FlushPendingScripts();
    std::vector<FileChange> GetFileChanges();
    // The projection of the scene's active camera; false without a scene or
    // camera (the main projection then keeps its own).
    bool GetSceneCameraProjection(CameraProjection& projection) const;

    // The client Lua state (ClientLua.cpp).
    void RegisterLua();
    void UnregisterLua();
    void ReloadClientLua();
    // The class `Client`, bound only with the client flag; its
    // documentation on both sides.
    static void LuaReg(lua::StateView lua, bool client);

    // The text GetCredits answers: "Kelvora.txt" first, then every other
    // file of the folder under its header line.
    static std::string BuildCredits(const FilePath& creditsFolder);

    // Data (the session's own state; the other session files use it).
    Guid mCorvaneId;
    std::string mFrameId;
    int64_t mClientId = -1;
    uint32_t mMsgIdSend = 0;
    uint32_t mMsgIdRecv = 0;
    bool mFullyStarted = false;
    int32_t mWindowSizePx[2] = {1920, 1080};
    float mViewportSize[2] = {1920.0f, 1080.0f};
    float mRenderSize[2] = {1920.0f, 1080.0f};
    std::string mCorvaneURL;
    std::shared_ptr<bool> mAlive;
    const CommandLine* mCommandLine = nullptr;
    LuaState mLuaState;
    std::unique_ptr<HttpJobs> mHttpJobs;
    bool mReloadLuaRequested = false;
    bool mReloadWindowsRequested = false;
    double mShaderReloadAt = 0.0;
    std::unique_ptr<scene::Scene> mScene;
    FilePath mScriptFolder;
    FilePath mCorvaneFolder;
    std::string mEULA;
    ClientPermission mPermission = ClientPermission::View;
    std::mutex mStatusMutex;
    std::string mConnectionStatus;
    std::string mEngineMismatchUrl;
    std::atomic<bool> mCancelConnect{false};
    bool mConnectionLost = false;
    bool mConnectionHealthy = false;
    bool mInBackground = false;
    double mReconnectUntil = 0.0;
    bool mReconnectRequested = false;
    bool mDisconnectedByUser = false;
    std::string mDisconnectReason;
    std::vector<std::shared_ptr<scene::Script>> mPendingScripts;
    float mThrottleTime = 0.0f;
    double mPing = -1.0;
    std::unique_ptr<FileSystemWatcher> mCorvaneWatcher;
    uint32_t mLuaSession = 0;
    uint32_t mLuaSessionRegistered = 0;
    std::string mCredits;

    // Lost connections handled and reconnects asked for since construction
    // (the connection watch's record).
    uint32_t mLossesHandled = 0;
    uint32_t mReconnectCount = 0;

private:
    // The application time the connection watch compares with.
    static double AppTime();
    void WatchConnection();
    void ConnectToCorvane(const std::string& url);
};

// The process-wide slots of the session's two streams ("scene-stream" and
// "voxel-stream"); null when there is none.
std::unique_ptr<network::ClientStream>& GetSceneStream();
std::unique_ptr<network::ClientStream>& GetVoxelStream();

// Whether a stream is in a failed state (FailedToConnect, Disconnected); a
// missing stream has not failed.
bool IsConnectionFailed(const network::ClientStream* stream);
} // namespace ke::studio
