// The voxel scene's creation and the start of the client's connection, run
// from the frame's update: a server makes the voxel scene once its first
// frame has passed, a client once both its streams to the server are up
// (its voxel stream then waits for the scene's streaming to acknowledge
// it). The scene and each side's part of its creation come in through the
// session hooks.

#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/StartupProfiler.h"
#include "Studio/App/Studio.h"

namespace ke::studio
{
bool Studio::HasServerObject() const
{
    const auto& clientCount = GetSessionHooks().serverClientCount;
    return clientCount && clientCount().has_value();
}

void Studio::CreateVoxelSceneNow()
{
    const SessionHooks& hooks = GetSessionHooks();
    if (mVoxelSceneCreated || !hooks.createVoxelScene)
        return;
    mVoxelSceneCreated = true;
    AppStartupProfiler& profiler = AppStartupProfiler::Get();
    profiler.Mark("Create FirstScene");
    KE_LOG_INFO("Creating FirstScene");
    const bool commonDBInitialized = hooks.createVoxelScene(!GetContext().RunsServer(), mIBLEnabled);
    KE_LOG_INFO("FirstScene created");
    KE_LOG_INFO("CommonDB Initialized: '{}'", commonDBInitialized);
    const bool server = HasServerObject();
    if (server && hooks.serverCreateScene)
    {
        profiler.Mark("Create Server Scene");
        KE_LOG_INFO("Creating Server Scene");
        hooks.serverCreateScene();
    }
    // A program with a client session has its client from start-up on.
    if (hooks.clientIsConnected)
    {
        profiler.Mark("Create Client Scene");
        if (hooks.clientBindVoxelScene)
            hooks.clientBindVoxelScene();
        if (server && hooks.clientConnectToServer)
            hooks.clientConnectToServer();
    }
    KE_LOG_INFO("CreateServer; message sent to infra");
    // The voxel scene is the last step of the start-up.
    profiler.Mark("Create Done");
    profiler.Finish();
}

void Studio::UpdateConnection()
{
    const SessionHooks& hooks = GetSessionHooks();
    const bool server = HasServerObject();
    if (server && FrameBudget::Get().appFrame >= 1)
        CreateVoxelSceneNow();
    if (!hooks.clientIsConnected)
        return;
    if (hooks.clientUpdateConnection)
        hooks.clientUpdateConnection();
    if (hooks.clientIsConnected())
    {
        CreateVoxelSceneNow();
        return;
    }
    // A client beside the server connected when the voxel scene was made.
    if (server)
        return;
    if (hooks.clientConnectWhenDue)
        hooks.clientConnectWhenDue();
}
} // namespace ke::studio
