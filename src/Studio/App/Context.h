#pragma once

// ke::studio::Context: the one process-wide object of the application shell,
// built before the entry runs and destroyed after it returns. It holds what
// every part of the studio shares: the build flavour, the four data folders,
// the parsed command line, the main dispatcher, the frame's size and scales,
// the main camera, the exit request with its first reason, the status text
// and the per-frame task times.
//
// Threads: everything here is touched on the main dispatcher thread only,
// except the status text (its own mutex) and the flavour, which is set once
// by the entry before any other thread exists and only read afterwards.
//
// Exit: RequestExitApp logs "App exit requested: {}" and keeps the first
// non-empty reason; the frame loop stops the main dispatcher after the frame
// in which the request was made.

#include "Core/File/FilePath.h"
#include "Core/Math/Camera.h"
#include "Core/Thread/Mutex.h"
#include "Graphics/Objects.h"
#include "Studio/App/CaptureRequests.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke
{
class AsyncCallScheduler;
class CommandLine;
class Dispatcher;
class FileSystemWatcher;
class SystemWindow;
struct MemoryUsageReport;
} // namespace ke

namespace ke::studio
{
class KE;
class VR;

// Which sides one executable runs; fixed by the program's entry.
enum class Flavour : uint8_t
{
    Studio, // server and client in one process
    Server, // the server application
    Client, // the client application
};

// The parts of the memory report that the libraries above the shell own, in
// the order the report takes them; each owner sets its part while it exists.
enum class MemoryPart : uint8_t
{
    ClientScene,
    ServerScene,
    VoxelScene,
    Count,
};
using MemoryContributor = std::function<void(MemoryUsageReport&)>;

class Context
{
public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The build flavour's two answers.
    bool RunsServer() const { return mFlavour != Flavour::Client; }
    bool RunsClient() const { return mFlavour != Flavour::Server; }
    Flavour GetFlavour() const { return mFlavour; }
    // Called by the entry (and tests) before the studio is constructed.
    void SetFlavour(Flavour flavour) { mFlavour = flavour; }

    void RequestExitApp(const std::string& reason);
    bool IsExitRequested() const { return mExitRequested; }
    // The first non-empty reason given; empty while none was.
    const std::string& GetExitReason() const { return mExitReason; }

    // Brings the SDK's AI tool files (Core/Asset/AIToolFiles.h) into the
    // Corvane folder through the asset database: the workspace file only
    // when absent, the rest replaced; a launcher whose copy fails is written
    // from its built-in text, and "kelvo" is made executable. With hooks the
    // agent-log scripts are copied and ".claude/settings.json" and
    // ".cursor/hooks.json" written, without them those two are removed.
    // Without the SDK folder one warning and nothing changes.
    void CopyCorvaneAIFiles(const FilePath& corvaneFolder, bool hooks);
    // The ports file of a standalone server (ServerPorts.h), in the user
    // data folder. WriteServerPorts: true when written ("Wrote server ports
    // (voxel={}, ui={}) to '{}'"; else the warning "Failed to write server
    // ports file '{}'"). ReadServerPorts: true with both ports only from a
    // whole file of the right shape and range, and only then writes the
    // outputs; no file: false silently; unreadable or no XML: the warning
    // "Failed to read server ports file '{}'". DeleteServerPortsFile removes
    // whatever is there ("Deleted server ports file '{}'" once it is gone;
    // a removal that fails logs only its own error).
    bool WriteServerPorts(uint16_t voxelPort, uint16_t uiPort);
    bool ReadServerPorts(uint16_t& voxelPort, uint16_t& uiPort) const;
    void DeleteServerPortsFile();

    void SetAppStatus(const std::string& status);
    std::string GetAppStatus() const;

    // Puts every field back to its initial value (flavour and status text
    // kept), so a process may run more than one studio one after another.
    void Reset();

    // Start-up options: common assets from cloud storage, and whether a
    // standalone run still takes its persistent folder from the options.
    bool UseS3ForCommonAssets() const { return mUseS3ForCommonAssets; }
    void SetUseS3ForCommonAssets(bool use) { mUseS3ForCommonAssets = use; }
    bool StandaloneUsePersistOption() const { return mStandaloneUsePersistOption; }

    // Render switches: the UI's viewport rectangle, the scene pass flag the
    // render phase switches around the voxel pass, the screen transition
    // (it may hold the scene pass back while it fades) and the channel view.
    bool UseUIViewRect() const { return mUseUIViewRect; }
    bool GetRenderSceneFlag() const { return mRenderSceneFlag; }
    void SetRenderSceneFlag(bool render) { mRenderSceneFlag = render; }
    bool IsScreenTransitionEnabled() const { return mEnableScreenTransition; }
    void SetScreenTransitionEnabled(bool enabled) { mEnableScreenTransition = enabled; }
    int32_t GetChannelView() const { return mChannelView; }
    void SetChannelView(int32_t view) { mChannelView = view; }
    // The channel view's render targets, kept by the studio (null without
    // one): the voxel object draws its alpha-channel passes into them.
    const std::vector<graphics::RefPtr<graphics::IRenderTarget>>* GetChannelTargets() const { return mChannelTargets; }
    void SetChannelTargets(const std::vector<graphics::RefPtr<graphics::IRenderTarget>>* targets)
    {
        mChannelTargets = targets;
    }

    // Seconds per task name on the main dispatcher in the last frame.
    const std::unordered_map<std::string, double>& GetFrameTaskTimes() const { return mFrameTaskTimes; }
    void ClearFrameTaskTimes() { mFrameTaskTimes.clear(); }
    void AddFrameTaskTime(const std::string& name, double seconds) { mFrameTaskTimes[name] += seconds; }

    // The frame's size in pixels, the render viewport's scales, the display
    // scale and the clear colour.
    int32_t GetFramebufferWidth() const { return mFramebufferWidth; }
    int32_t GetFramebufferHeight() const { return mFramebufferHeight; }
    void SetFramebufferSize(int32_t width, int32_t height)
    {
        mFramebufferWidth = width;
        mFramebufferHeight = height;
    }
    float GetViewportScaleX() const { return mViewportScaleX; }
    float GetViewportScaleY() const { return mViewportScaleY; }
    void SetViewportScale(float x, float y)
    {
        mViewportScaleX = x;
        mViewportScaleY = y;
    }
    float GetDisplayScale() const { return mDisplayScale; }
    void SetDisplayScale(float scale) { mDisplayScale = scale; }
    const std::array<uint8_t, 4>& GetBackgroundColor() const { return mBackgroundColor; }
    void SetBackgroundColor(const std::array<uint8_t, 4>& color) { mBackgroundColor = color; }

    // The main camera; the client and start-up move it in place.
    CameraView& GetMainCamera() { return mMainCamera; }
    const CameraView& GetMainCamera() const { return mMainCamera; }

    // The application data folder's watcher; a new one stops the one before.
    FileSystemWatcher* GetFileWatcher() const { return mFileWatcher.get(); }
    void SetFileWatcher(std::unique_ptr<FileSystemWatcher> watcher);

    // The scheduler of asynchronous calls, from start-up to shutdown.
    AsyncCallScheduler* GetAsyncCalls() const { return mAsyncCalls; }
    void StartAsyncCalls();
    void StopAsyncCalls();

    // The one KE object of the run, made with the context.
    KE* GetKE() const { return mKE.get(); }

    // The window is hidden (the app is in the background).
    bool IsAppHidden() const { return mAppHidden; }
    void SetAppHidden(bool hidden) { mAppHidden = hidden; }

    // Windowless runs: no window, a fixed frame size.
    bool IsWindowless() const { return mWindowless; }
    void SetWindowless(bool windowless) { mWindowless = windowless; }
    // A standalone run, and whether this process is the standalone server
    // that such a client starts.
    bool IsStandalone() const { return mStandalone; }
    void SetStandalone(bool standalone) { mStandalone = standalone; }
    bool IsStandaloneServer() const { return mStandaloneServer; }
    void SetStandaloneServer(bool standaloneServer) { mStandaloneServer = standaloneServer; }

    // The persistent folder (empty when none) and the common assets folder.
    const FilePath& GetPersistFolder() const { return mPersistFolder; }
    void SetPersistFolder(const FilePath& folder) { mPersistFolder = folder; }
    const FilePath& GetCommonAssetsPath() const { return mCommonAssetsPath; }
    void SetCommonAssetsPath(const FilePath& folder) { mCommonAssetsPath = folder; }

    // The main dispatcher (InitDispatcher, CloseDispatcher); null outside
    // them.
    const std::shared_ptr<Dispatcher>& GetMainDispatcher() const { return mMainDispatcher; }
    void SetMainDispatcher(std::shared_ptr<Dispatcher> dispatcher) { mMainDispatcher = std::move(dispatcher); }
    // Hands the context's reference over and leaves it null.
    std::shared_ptr<Dispatcher> TakeMainDispatcher() { return std::move(mMainDispatcher); }

    // The program's data folder and the per-user data folder, set at
    // start-up.
    const FilePath& GetAppDataPath() const { return mAppDataPath; }
    void SetAppDataPath(const FilePath& folder) { mAppDataPath = folder; }
    const FilePath& GetUserDataPath() const { return mUserDataPath; }
    void SetUserDataPath(const FilePath& folder) { mUserDataPath = folder; }
    // The parsed command line, owned by the studio; null outside it.
    const CommandLine* GetCommandLine() const { return mCommandLine; }
    void SetCommandLine(const CommandLine* commandLine) { mCommandLine = commandLine; }

    // Creates and starts the process's MCP tool server for the server (true)
    // or the client side, once; the tool server lies above the shell, so
    // this goes through the program's session hooks, and does nothing in a
    // program without one.
    void InitMCP(bool onServer);
    // The screenshots of the MCP tool server and of the client, and the
    // object thumbnails.
    ScreenshotSlot& GetMCPCapture() { return mMCPCapture; }
    ScreenshotSlot& GetClientCapture() { return mClientCapture; }
    ObjectThumbnails& GetObjectThumbnails() { return mObjectThumbnails; }
    const ObjectThumbnails& GetObjectThumbnails() const { return mObjectThumbnails; }

    // An empty contributor takes the part out of the report.
    void SetMemoryContributor(MemoryPart part, MemoryContributor add);
    // The assets, the client's entries, the renderer's GPU memory, the
    // server's scene, the voxel scene, the log registry, the user
    // configuration ("Config") and the thread pools' queued tasks: each part
    // that exists adds to the report. The Lua configuration store's library
    // sits above the shell: KE's GetMemoryUsage adds its part.
    void CollectMemoryUsage(MemoryUsageReport& report) const;

    // The application window; null in windowless runs and before set-up.
    SystemWindow* GetSystemWindow() const { return mSystemWindow.get(); }
    void SetSystemWindow(std::unique_ptr<SystemWindow> window);

    // The VR back end, at most one: made by the option "vr" once the adapter
    // exists and by the client's scripts at run time; VR is on exactly while
    // it exists. Main dispatcher thread only (ContextVR.cpp).
    VR* GetVR() const { return mVR.get(); }
    // With no back end, creates the one of that class name and keeps it
    // when it is valid: logs whether it renders in multi view, sets the
    // renderer's VR flags and hands it the window. An existing back end is
    // kept, whatever the name. True when a back end exists afterwards.
    bool EnableVR(const std::string& name);
    // Destroys the back end once the GPU is done with its images, and
    // clears the renderer's VR flags.
    void DisableVR();

private:
    FilePath mAppDataPath;
    FilePath mUserDataPath;
    const CommandLine* mCommandLine = nullptr;
    ScreenshotSlot mMCPCapture;
    ScreenshotSlot mClientCapture;
    ObjectThumbnails mObjectThumbnails;
    std::shared_ptr<Dispatcher> mMainDispatcher;
    std::unique_ptr<SystemWindow> mSystemWindow;
    std::unique_ptr<VR> mVR;
    FilePath mPersistFolder;
    FilePath mCommonAssetsPath;
    bool mWindowless = false;
    bool mAppHidden = false;
    bool mStandalone = false;
    bool mStandaloneServer = false;
    int32_t mFramebufferWidth = 0;
    int32_t mFramebufferHeight = 0;
    float mViewportScaleX = 1.0f;
    float mViewportScaleY = 1.0f;
    float mDisplayScale = 1.0f;
    std::array<uint8_t, 4> mBackgroundColor{};
    CameraView mMainCamera;
    std::unique_ptr<FileSystemWatcher> mFileWatcher;
    AsyncCallScheduler* mAsyncCalls = nullptr;
    std::unique_ptr<KE> mKE;
    bool mUseS3ForCommonAssets = true;
    bool mStandaloneUsePersistOption = false;
    bool mUseUIViewRect = true;
    bool mRenderSceneFlag = false;
    bool mEnableScreenTransition = true;
    int32_t mChannelView = 0;
    const std::vector<graphics::RefPtr<graphics::IRenderTarget>>* mChannelTargets = nullptr;
    std::unordered_map<std::string, double> mFrameTaskTimes;
    std::array<MemoryContributor, size_t(MemoryPart::Count)> mMemoryContributors;
    bool mExitRequested = false;
    std::string mExitReason;
    Flavour mFlavour = Flavour::Client;
    // Guards the status text, which other threads may set.
    mutable Mutex mAppStatusMutex;
    std::string mAppStatus KE_GUARDED_BY(mAppStatusMutex) = "Loading";
};

Context& GetContext();

// The main dispatcher: "main dispatcher", ordering 0, blocking waits.
void InitDispatcher();
// Drops the context's reference ("main dispatcher still referenced" when
// others remain).
void CloseDispatcher();
} // namespace ke::studio
