/*
 * Keeps the state shared by the whole shell in one lazily built context, next to a separate table
 * of session hooks. Parts above the shell are reached indirectly, through those hooks and through
 * registered memory contributors, so the shell needs no knowledge of them. Teardown order matters:
 * the VR back end goes first and the file watcher is stopped before it is destroyed, both at
 * destruction and on a reset between runs.
 */
#include "Studio/App/Context.h"

#include "Studio/App/KE.h"
#include "Studio/App/SessionHooks.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileWatcher.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/KELog.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/UI/SystemWindow.h"
#include "Renderer/Renderer.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
// Position (5, 2, 15), no rotation, 75 degrees, near 0.1, far 10000, aspect 1.
CameraView InitialMainCamera()
{
    // The rotation comes first and the position second.
    return CameraView({0.0f, 0.0f, 0.0f}, {5.0f, 2.0f, 15.0f}, CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f));
}

// Stops the old watcher before destroying it and leaves the pointer null; storing a new one is up
// to the caller.
void ReplaceFileWatcher(std::unique_ptr<FileSystemWatcher>& watcher)
{
    if (watcher)
        watcher->Stop();
    watcher.reset();
}
} // namespace

Context::Context() : mMainCamera(InitialMainCamera()), mKE(std::make_unique<KE>())
{
    // The log is made before the context so that it outlives it: the
    // context's dispatchers count themselves out of it when they go, also
    // when Xlib ends the process with exit() in the middle of a frame.
    KELog::Get();
}

Context::~Context()
{
    // Runs while the members still exist, since they are destroyed only after this body.
    DisableVR();
    ReplaceFileWatcher(mFileWatcher);
}

void Context::SetFileWatcher(std::unique_ptr<FileSystemWatcher> watcher)
{
    ReplaceFileWatcher(mFileWatcher);
    mFileWatcher = std::move(watcher);
}

void Context::SetSystemWindow(std::unique_ptr<SystemWindow> window)
{
    mSystemWindow = std::move(window);
}

void Context::StartAsyncCalls()
{
    // The scheduler is held by a raw pointer, so each start needs a matching StopAsyncCalls, which
    // deletes it.
    mAsyncCalls = new AsyncCallScheduler();
}

void Context::StopAsyncCalls()
{
    delete mAsyncCalls;
    mAsyncCalls = nullptr;
}

void Context::RequestExitApp(const std::string& reason)
{
    KE_LOG_INFO("App exit requested: {}", reason);
    // An empty reason still requests the exit but leaves room for a later one: after "", "a" and
    // "b" the stored reason is "a".
    if (mExitReason.empty())
        mExitReason = reason;
    mExitRequested = true;
}

void Context::SetAppStatus(const std::string& status)
{
    const MutexLock lock(mAppStatusMutex);
    if (&status != &mAppStatus)
        mAppStatus = status;
}

std::string Context::GetAppStatus() const
{
    // The text is returned as a copy, because a reference would be read after the lock is
    // released.
    const MutexLock lock(mAppStatusMutex);
    return mAppStatus;
}

void Context::Reset()
{
    // Must come before the window is reset further down, so that the back end never outlives the
    // window handed to it.
    DisableVR();
    ReplaceFileWatcher(mFileWatcher);
    mAppDataPath.clear();
    mUserDataPath.clear();
    mPersistFolder.clear();
    mCommonAssetsPath.clear();
    mUseS3ForCommonAssets = true;
    mMainDispatcher.reset();
    mFramebufferWidth = 0;
    mFramebufferHeight = 0;
    mViewportScaleX = 1.0f;
    mViewportScaleY = 1.0f;
    mDisplayScale = 1.0f;
    mWindowless = false;
    mAppHidden = false;
    mBackgroundColor = {};
    mUseUIViewRect = true;
    mMainCamera = InitialMainCamera();
    // The command line belongs to the studio, so the pointer is only dropped.
    mCommandLine = nullptr;
    mAsyncCalls = nullptr;
    mRenderSceneFlag = false;
    mEnableScreenTransition = true;
    mExitRequested = false;
    mExitReason.clear();
    mChannelView = 0;
    mStandalone = false;
    mStandaloneUsePersistOption = false;
    mStandaloneServer = false;
    mSystemWindow.reset();
    mFrameTaskTimes.clear();
    mMCPCapture = {};
    mClientCapture = {};
    mObjectThumbnails.Clear();
}

void Context::InitMCP(bool onServer)
{
    if (const auto& initMcp = GetSessionHooks().initMcp)
        initMcp(onServer);
}

void Context::SetMemoryContributor(MemoryPart part, MemoryContributor add)
{
    // MemoryPart::Count is the array's size and not a valid part; passing it would write past the
    // end.
    mMemoryContributors[size_t(part)] = std::move(add);
}

void Context::CollectMemoryUsage(MemoryUsageReport& report) const
{
    Assets::AddMemoryUsage(report);
    if (const MemoryContributor& client = mMemoryContributors[size_t(MemoryPart::ClientScene)])
        client(report);
    if (const renderer::Renderer* renderer = renderer::GetRenderer())
    {
        renderer::GpuMemoryReport gpu;
        renderer->ReportGpuMemory(gpu);
        for (const auto& [name, bytes] : gpu.bytes)
            report.AddBytes(name, bytes);
        for (const auto& [name, count] : gpu.counts)
            report.AddItems(name, count);
    }
    // These two are added after the GPU entries, while the client's part came before them, which
    // keeps the report's order.
    for (const MemoryPart part : {MemoryPart::ServerScene, MemoryPart::VoxelScene})
        if (const MemoryContributor& add = mMemoryContributors[size_t(part)])
            add(report);
    KELog::Get().GetMemoryUsage(report);
    report.AddBytes("Config", GetUserConfig().GetMemorySize());
    if (ThreadPools* pools = ThreadPools::Global())
    {
        report.AddItems("Thread Pool Tasks (Frame)", pools->GetPool(false).GetQueueSize());
        report.AddItems("Thread Pool Tasks (Long)", pools->GetPool(true).GetQueueSize());
    }
}

Context& GetContext()
{
    // Built on the first call. Nothing run by the constructor may call GetContext, as that would
    // re-enter the initialisation of this static.
    static Context context;
    return context;
}

SessionHooks& GetSessionHooks()
{
    static SessionHooks hooks;
    return hooks;
}

void InitDispatcher()
{
    Context& context = GetContext();
    context.SetMainDispatcher(std::make_shared<Dispatcher>("main dispatcher", 0, true));
    KE_LOG_INFO("main dispatcher initialized");
}

void CloseDispatcher()
{
    KE_LOG_INFO("closing main dispatcher");
    // Taking the pointer empties the context's own, so a count of 1 is this local alone and 2
    // means someone else still holds the dispatcher. In that case it lives on after this function;
    // otherwise it is destroyed on return.
    std::shared_ptr<Dispatcher> dispatcher = GetContext().TakeMainDispatcher();
    if (dispatcher && dispatcher.use_count() > 1)
        KE_LOG_ERROR("main dispatcher still referenced");
}
} // namespace ke::studio
