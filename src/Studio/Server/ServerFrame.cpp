// The server's frame phases, the connection step that turns the stream's
// events into client contexts, client removal and the standalone auto-close.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameClock.h"
#include "Network/Http/PlatformSettings.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace ke::studio
{
namespace detail
{
void LogAbsentOnce(const char* what)
{
    static std::mutex lock;
    static std::set<std::string> logged;
    const std::lock_guard guard(lock);
    if (logged.insert(what).second)
        KE_LOG_INFO("Not in this build: {}; the server goes on without it", what);
}
} // namespace detail

void Server::PreUpdate(const std::vector<FileChange>& changes)
{
    for (const FileChange& change : changes)
        OnFileChanged(change);
    if (luaResetCountdown > 0.0)
    {
        luaResetCountdown -= FrameClock::Get().realDeltaTime;
        if (luaResetCountdown <= 0.0)
            luaResetRequested = true;
    }
}

void Server::OnFileChanged(const FileChange& change)
{
    if (change.action == FileChangeAction::Rescan)
        return;
    if (GetPathExtensionLower(change.path) == "lua")
        luaResetCountdown = 0.2;
}

std::vector<FileChange> Server::GetFileChanges()
{
    if (!fileWatcher || !fileWatcher->IsRunning())
        return {};
    return fileWatcher->GetChanges();
}

void Server::EarlyUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Early Update");
    if (luaResetRequested)
    {
        luaResetRequested = false;
        if (scene)
            scene->SetProcessState("Lua Reload");
        ReloadLua();
        if (scene)
            scene->SetProcessState("none");
    }
    if (lua.IsOpen())
        lua.UpdateTimeTable();
    CheckLoadScene();
    InitNetwork();
    {
        const TimerScope timer("NEW/Server Update - Check Process Connections");
        CheckProcessConnections();
    }
    if (network::GetPlatformSettings().HeartbeatConfigured() && m_stream)
        detail::LogAbsentOnce("the platform heartbeat");
    {
        const TimerScope timer("ZIDu/Server Receive Messages");
        ReceiveUIandSyncMessages();
    }
    {
        const TimerScope timer("ZIDu/Server Callbacks.update()");
        if (scene)
            scene->SetProcessState("Callbacks.Update()");
        if (lua.IsOpen())
        {
            lua.CallbackUpdate(FrameClock::Get().deltaTime);
            if (!insertedPrefabs.empty())
            {
                for (const std::shared_ptr<scene::Object>& object : insertedPrefabs)
                {
                    if (!lua.GetCallback("onPrefabInserted"))
                        break;
                    if (object)
                        lua.CallCallback("onPrefabInserted", object);
                    else
                        lua.CallCallback("onPrefabInserted", lua::Nil{});
                }
            }
        }
        insertedPrefabs.clear();
    }
    for (NetworkLuaRun& run : networkLuaRuns)
    {
        if (lua.IsOpen())
            lua.RunLuaForMcp(run.message);
        if (const std::shared_ptr<ClientContext> context = GetClientContext(run.clientId))
            context->QueueRunLuaResult(std::move(run));
    }
    networkLuaRuns.clear();
    for (const uint64_t clientId : luaErrorRequests)
    {
        std::vector<std::string> errors = lua.IsOpen() ? lua.GetErrorsBySessionId(0) : std::vector<std::string>{};
        if (const std::shared_ptr<ClientContext> context = GetClientContext(clientId))
            context->QueueLuaErrors(std::move(errors));
        if (lua.IsOpen())
            lua.ClearSession(0);
    }
    luaErrorRequests.clear();
    if (scene)
        scene->OnUpdate();
}

bool Server::TicketCheckConfigured() const
{
    return network::GetPlatformSettings().AnalyticsConfigured();
}

ClientPermission Server::DefaultLayout() const
{
    static const CommandLine kNoOptions;
    const CommandLine& options = commandLine ? *commandLine : kNoOptions;
    return PermissionFromName(options.GetOption("force-ui-layout", std::string("Edit")));
}

void Server::CreateClientContext(uint64_t clientId, const std::string& presenceId)
{
    ClientPermission permission = DefaultLayout();

    if (TicketCheckConfigured())
    {
        bool verified = false;
        std::shared_future<network::CorvaneManager::TicketVerification> check;
        {
            const std::lock_guard lock(receiveLock);
            const auto found = ticketChecks.find(clientId);
            if (found != ticketChecks.end())
            {
                check = found->second;
                ticketChecks.erase(found);
            }
        }
        std::string presence = presenceId;
        if (check.valid())
        {
            const network::CorvaneManager::TicketVerification& result = check.get();
            verified = result.verified;
            if (verified && !result.presenceId.empty())
                presence = result.presenceId;
            if (verified && result.voxelBudgetMB > 0)
            {
                KE_LOG_INFO("Client {} is '{}' with a {} MB voxel budget - streaming should stay within it",
                            clientId, result.clientPlatform, result.voxelBudgetMB);
                const std::lock_guard lock(receiveLock);
                voxelBudgets[clientId] = result.voxelBudgetMB;
            }
        }
        if (!verified)
            permission = ClientPermission::View;
        auto context = std::make_shared<ClientContext>(clientId, &lua);
        context->Init(permission, corvaneFolder, this);
        context->presenceId = presence;
        clientContexts[clientId] = std::move(context);
    }
    else
    {
        bool loopback = false;
        {
            const std::lock_guard lock(receiveLock);
            loopback = loopbackIds.contains(clientId);
        }
        // Nothing vouches for a peer from another machine.
        if (!loopback)
            permission = ClientPermission::View;
        auto context = std::make_shared<ClientContext>(clientId, &lua);
        context->Init(permission, corvaneFolder, this);
        context->presenceId = presenceId;
        clientContexts[clientId] = std::move(context);
    }
    if (std::find(clientIds.begin(), clientIds.end(), clientId) == clientIds.end())
        clientIds.push_back(clientId);
    lua.AddClientSyncBuffer(clientId);
}

void Server::CheckProcessConnections()
{
    if (!m_stream)
        return;
    std::vector<uint64_t> connected;
    std::vector<uint64_t> lost;
    std::map<uint64_t, std::string> presence;
    {
        const std::lock_guard lock(receiveLock);
        connected.swap(connectedIds);
        lost.swap(lostIds);
        for (const uint64_t id : connected)
        {
            const auto found = presenceIds.find(id);
            if (found != presenceIds.end())
            {
                presence[id] = found->second;
                presenceIds.erase(found);
            }
        }
        for (const uint64_t id : lost)
            presenceIds.erase(id);
        for (IncomingMessage& message : incomingList)
            frameQueue.push_back(std::move(message));
        incomingList.clear();
    }
    ReadMessageIds();
    // Clients whose ticket check was still running wait in front.
    connected.insert(connected.begin(), waitingForTicket.begin(), waitingForTicket.end());
    waitingForTicket.clear();

    std::vector<uint64_t> live;
    m_stream->GetClientIds(live);

    for (const uint64_t id : connected)
    {
        if (std::find(lost.begin(), lost.end(), id) != lost.end())
            continue;
        const auto existing = clientContexts.find(id);
        if (existing != clientContexts.end() && existing->second)
            continue;
        if (TicketCheckConfigured())
        {
            std::shared_future<network::CorvaneManager::TicketVerification> check;
            {
                const std::lock_guard lock(receiveLock);
                const auto found = ticketChecks.find(id);
                if (found != ticketChecks.end())
                    check = found->second;
            }
            if (check.valid() && check.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            {
                waitingForTicket.push_back(id);
                continue;
            }
        }
        const auto found = presence.find(id);
        CreateClientContext(id, found == presence.end() ? std::string() : found->second);
        if (const std::shared_ptr<ClientContext> context = GetClientContext(id))
            SendUIMessage(*context);
        SyncLuaObjectsToClient(id);
        SendSyncMessages();
        ++connectionsTotal;
    }

    for (const auto& entry : clientContexts)
    {
        const uint64_t id = entry.first;
        if (std::find(live.begin(), live.end(), id) == live.end() &&
            std::find(lost.begin(), lost.end(), id) == lost.end())
            lost.push_back(id);
    }
    for (const uint64_t id : lost)
    {
        waitingForTicket.erase(std::remove(waitingForTicket.begin(), waitingForTicket.end(), id),
                               waitingForTicket.end());
        RemoveClient(id, "disconnections");
    }
    PruneFrameQueue();
    std::vector<uint64_t> flagged;
    flagged.swap(disconnectList);
    for (const uint64_t id : flagged)
        RemoveClient(id, "flagged to disconnect");

    const Context& context = GetContext();
    if (context.mStandalone && clientContexts.empty() && waitingForTicket.empty() && connectionsTotal > 0)
        GetContext().RequestExitApp(fmt::format(
            "standalone server auto-close: no clients connected anymore ({} connections total)", connectionsTotal));
}

void Server::PruneFrameQueue()
{
    std::unordered_map<uint64_t, uint64_t> waiting;
    for (IncomingMessage& message : frameQueue)
    {
        const std::shared_ptr<ClientContext> context = GetClientContext(message.clientId);
        bool undeliverable = message.type != NetMsgType::Normal && message.type != NetMsgType::Acknowledgment;
        if (context && message.idRead && message.messageId < context->expectedMessageId)
            undeliverable = true;
        if (undeliverable)
        {
            if (context && !context->reportedUndeliverable)
            {
                context->reportedUndeliverable = true;
                KE_LOG_WARN("client {}: dropping message {} that can never be delivered (expected id {})",
                            message.clientId, message.messageId, context->expectedMessageId);
            }
            message.processed = true;
            continue;
        }
        waiting[message.clientId] += message.data.data.size();
    }
    std::erase_if(frameQueue, [](const IncomingMessage& message) { return message.processed; });
    for (const auto& [clientId, bytes] : waiting)
    {
        if (bytes <= maxWaitingBytes || !GetClientContext(clientId))
            continue;
        if (std::find(disconnectList.begin(), disconnectList.end(), clientId) != disconnectList.end())
            continue;
        KE_LOG_ERROR("client {}: {} bytes of messages waiting for delivery pass the limit of {}; disconnecting",
                     clientId, bytes, maxWaitingBytes);
        disconnectList.push_back(clientId);
    }
}

void Server::RemoveClient(uint64_t clientId, const std::string& reason)
{
    if (m_stream)
        m_stream->DisconnectClient(clientId, reason, nullptr);
    const std::shared_ptr<ClientContext> context = GetClientContext(clientId);
    const double now = Now();
    if (context && !context->presenceId.empty())
        recentlyDisconnected[clientId] = {context->presenceId, now};
    std::erase_if(recentlyDisconnected, [now](const auto& entry) { return now - entry.second.second > 120.0; });
    clientContexts.erase(clientId);
    clientIds.erase(std::remove(clientIds.begin(), clientIds.end(), clientId), clientIds.end());
    std::erase_if(frameQueue, [clientId](const IncomingMessage& message) { return message.clientId == clientId; });
    lua.clientSyncBuffers.erase(clientId);
    if (Hooks().mcpClientGone)
        Hooks().mcpClientGone(clientId);
}

void Server::OnServerStateChanged(const network::IKvServer::ServerState& event)
{
    using State = network::IKvServer::StateSignal;
    std::shared_future<network::CorvaneManager::TicketVerification> check;
    if (event.state == State::ClientWaitingForAcknowledgment && TicketCheckConfigured() &&
        !event.connectionTicket.empty())
    {
        // The platform's answer may take long: the check runs on a thread
        // of its own and the client's context waits for it.
        std::promise<network::CorvaneManager::TicketVerification> promise;
        check = promise.get_future().share();
        std::thread([promise = std::move(promise), ticket = event.connectionTicket]() mutable {
            network::CorvaneManager::TicketVerification result;
            try
            {
                network::CorvaneManager::Instance().VerifyClientByTicketEx(result, ticket);
            }
            catch (const std::exception& error)
            {
                KE_LOG_ERROR("Connection ticket check failed: {}", error.what());
                result = {};
            }
            promise.set_value(std::move(result));
        }).detach();
    }
    const std::lock_guard lock(receiveLock);
    switch (event.state)
    {
    case State::ClientConnectionRefused:
        KE_LOG_INFO("StateSignal::ClientConnectionRefused - Client connection refused, id: {}", event.clientId);
        break;
    case State::ClientConnectionLost:
        KE_LOG_INFO("StateSignal::ClientConnectionLost - Client disconnected, id: {}", event.clientId);
        lostIds.push_back(event.clientId);
        loopbackIds.erase(event.clientId);
        voxelBudgets.erase(event.clientId);
        ticketChecks.erase(event.clientId);
        break;
    case State::ClientWaitingForAcknowledgment:
        presenceIds.erase(event.clientId);
        voxelBudgets.erase(event.clientId);
        if (check.valid())
            ticketChecks[event.clientId] = check;
        else
            ticketChecks.erase(event.clientId);
        break;
    case State::ClientConnected:
        KE_LOG_INFO("StateSignal::ClientConnected - Client connected, id: {}", event.clientId);
        connectedIds.push_back(event.clientId);
        if (event.loopback)
            loopbackIds.insert(event.clientId);
        else
            loopbackIds.erase(event.clientId);
        break;
    }
}

void Server::FixedUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Fixed Update");
    if (lua.IsOpen())
        lua.UpdateTimeTable();
    if (scene)
        scene->FixedUpdate();
}

void Server::Update()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Update");
    if (lua.IsOpen())
        lua.UpdateTimeTable();
    if (scene)
    {
        const TimerScope timer("ZIDu/Server Update Scene");
        scene->Update();
    }
}

void Server::LateUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Late Update");
    if (scene)
        scene->LateUpdate();
    {
        const TimerScope timer("ZIDu/Server Update Clients");
        for (auto& entry : clientContexts)
            if (entry.second)
                entry.second->Update();
    }
    if (brushTextureCheckPending)
    {
        AssetSource* common = Assets::GetSource(kCommonAssetsSource);
        if (!common)
            brushTextureCheckPending = false;
        else if (common->IsReady())
        {
            // This build's sources keep every payload locally: nothing to
            // prefetch.
            brushTextureCheckPending = false;
        }
    }
    SendMessages();
    if (clientFilesChanged)
    {
        clientFilesChanged = false;
        luaResetCountdown = 0.2;
    }
    {
        const TimerScope timer("NEW/Server Update - Lua Collect Garbage");
        if (lua.IsOpen())
        {
            if (commandLine && commandLine->GetOptionBool("lua-force-full-gc-cycle", false))
                lua.CollectGarbage();
            else
                lua.StepGarbageCollector();
        }
    }
    if (lua.IsOpen())
        lua.ReadTimeScale();
}

void Server::RenderFrame(uint32_t /*view*/)
{
    const TimerScope timer("Server::RenderFrame");
    // The server scene draws nothing of its own in this build.
}
} // namespace ke::studio
