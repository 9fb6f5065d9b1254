// The server's frame phases, the connection step that turns the stream's
// events into client contexts, client removal and the standalone auto-close.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/FrameBudget.h"
#include "Network/Http/PlatformSettings.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <algorithm>
#include <thread>

namespace ke::studio
{
// Runs the server's share of a frame and keeps the client contexts in step with the network
// stream. EarlyUpdate applies a due Lua reset, admits and removes clients, receives their messages
// and runs script callbacks; FixedUpdate and Update drive the scene; LateUpdate updates the
// clients and sends messages. OnServerStateChanged leaves connection events in m_inbox, and
// CheckProcessConnections collects them during the frame. A change of client files arms a
// countdown in LateUpdate, which PreUpdate runs down until EarlyUpdate reloads Lua.
void Server::PreUpdate(const std::vector<FileChange>& changes)
{
    for (const FileChange& change : changes)
        OnFileChanged(change);
    if (luaResetCountdown > 0.0)
    {
        // Armed at 0.2 s, the countdown ends in the 13th frame of 16 ms. Once at or below zero the
        // outer test fails, so the request is raised once.
        luaResetCountdown -= FrameBudget::Get().realDeltaTime;
        if (luaResetCountdown <= 0.0)
            luaResetRequested = true;
    }
}

// Joins the changes of m_fileWatcher and then of the studio watchers, without removing duplicates:
// a file seen by two watchers is listed twice.
std::vector<FileChange> Server::GetFileChanges()
{
    std::vector<FileChange> changes;
    if (m_fileWatcher && m_fileWatcher->IsRunning())
        changes = m_fileWatcher->GetChanges();
    for (const std::unique_ptr<FileSystemWatcher>& watcher : m_studioWatchers)
    {
        std::vector<FileChange> more = watcher->GetChanges();
        changes.insert(changes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return changes;
}

void Server::EarlyUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Early Update");
    // The reload comes before connections, messages and callbacks, so all of them work on the new
    // Lua state.
    if (TakeLuaResetRequest())
    {
        if (m_scene)
            m_scene->SetProcessState("Lua Reload");
        ReloadLua();
        if (m_scene)
            m_scene->SetProcessState("none");
    }
    if (m_lua.IsOpen())
        m_lua.UpdateTimeTable();
    CheckLoadScene();
    InitNetwork();
    {
        const TimerScope timer("NEW/Server Update - Check Process Connections");
        // Must come before the receive step: it takes the arrived messages into m_frameQueue,
        // creates the contexts of new clients and prunes what can't be delivered.
        CheckProcessConnections();
    }
    UpdateHeartbeat();
    {
        const TimerScope timer("ZIDu/Server Receive Messages");
        ReceiveUIandSyncMessages();
    }
    {
        const TimerScope timer("ZIDu/Server Callbacks.update()");
        if (m_scene)
            m_scene->SetProcessState("Callbacks.Update()");
        if (m_lua.IsOpen())
        {
            m_lua.CallbackUpdate(FrameBudget::Get().deltaTime);
            if (!m_insertedPrefabs.empty())
            {
                for (const std::shared_ptr<scene::Object>& object : m_insertedPrefabs)
                {
                    // Looked up again for each object, because a script may remove the callback
                    // while it runs.
                    if (!m_lua.GetCallback("onPrefabInserted"))
                        break;
                    // One destroyed since its insertion is an empty entry.
                    if (object && !object->IsDestroyed())
                        m_lua.CallCallback("onPrefabInserted", object);
                    else
                        m_lua.CallCallback("onPrefabInserted", lua::Nil{});
                }
            }
        }
        // Cleared even when Lua is closed or has no callback, so old insertions are not announced
        // to a later state.
        m_insertedPrefabs.clear();
    }
    DeliverHttpResults();
    for (NetworkLuaRun& run : m_networkLuaRuns)
    {
        if (m_lua.IsOpen())
            m_lua.RunLuaForMcp(run.message);
        // Looked up after the run, and the result is dropped if the client is gone. Moving from
        // the entry is fine, as the list is cleared right after the loop.
        if (const std::shared_ptr<ClientContext> context = FindClientContext(run.clientId))
            context->QueueRunLuaResult(std::move(run));
    }
    m_networkLuaRuns.clear();
    for (const uint64_t clientId : m_luaErrorRequests)
    {
        // With Lua closed the client still gets an answer, an empty list.
        std::vector<std::string> errors = m_lua.IsOpen() ? m_lua.GetErrorsBySessionId(0) : std::vector<std::string>{};
        if (const std::shared_ptr<ClientContext> context = FindClientContext(clientId))
            context->QueueLuaErrors(std::move(errors));
        if (m_lua.IsOpen())
            m_lua.ClearSession(0);
    }
    m_luaErrorRequests.clear();
    if (m_scene)
        m_scene->OnUpdate();
}

// Tickets depend on the same settings as analytics. Configuring them therefore also switches
// CreateClientContext from the loopback rule to the ticket rule.
bool Server::TicketCheckConfigured() const
{
    return network::GetPlatformSettings().AnalyticsConfigured();
}

// The permission a client starts from, "Edit" unless the option names another. CreateClientContext
// may lower it to View.
ClientPermission Server::DefaultLayout() const
{
    static const CommandLine kNoOptions;
    const CommandLine& options = m_commandLine ? *m_commandLine : kNoOptions;
    return PermissionFromName(options.GetOption("force-ui-layout", std::string("Edit")));
}

// Builds the context with the default permission, lowered to View for a client whose ticket is not
// verified or, without ticket checks, for one that is not on loopback.
void Server::CreateClientContext(uint64_t clientId)
{
    ClientPermission permission = DefaultLayout();

    if (TicketCheckConfigured())
    {
        bool verified = false;
        // get() below would block on a running check. CheckProcessConnections comes here only once
        // the check is ready, or when there is none, which leaves the client unverified.
        const TicketCheck check = m_inbox.TakeTicketCheck(clientId);
        // The platform's presence id of the client comes with its ticket.
        std::string presence;
        if (check.valid())
        {
            const network::CorvaneManager::TicketVerification& result = check.get();
            verified = result.verified;
            if (verified && !result.presenceId.empty())
                presence = result.presenceId;
            if (verified && result.voxelBudgetMB > 0)
            {
                KE_LOG_INFO("Client {} is '{}' with a {} MB voxel budget - streaming should stay within it",
                            clientId, EscapePeerText(result.clientPlatform), result.voxelBudgetMB);
                m_inbox.SetVoxelBudget(clientId, result.voxelBudgetMB);
            }
        }
        if (!verified)
            permission = ClientPermission::View;
        auto context = std::make_shared<ClientContext>(clientId, &m_lua);
        context->Init(permission, m_corvaneFolder, this);
        // TrackAnalyticsLua reads this id later; while it is empty, events for this client are
        // dropped and counted as missing identity.
        context->SetPresenceId(presence);
        m_clientContexts[clientId] = std::move(context);
    }
    else
    {
        // Nothing vouches for a peer from another machine.
        if (!m_inbox.IsLoopback(clientId))
            permission = ClientPermission::View;
        auto context = std::make_shared<ClientContext>(clientId, &m_lua);
        context->Init(permission, m_corvaneFolder, this);
        m_clientContexts[clientId] = std::move(context);
    }
    // The id may already be listed, since a client whose map entry is empty is created again.
    if (std::find(m_clientIds.begin(), m_clientIds.end(), clientId) == m_clientIds.end())
        m_clientIds.push_back(clientId);
    m_lua.AddClientSyncBuffer(clientId);
}

// The order matters: new clients are admitted, lost ones removed, the queue is pruned, and only
// then are the flagged clients dropped.
void Server::CheckProcessConnections()
{
    if (!m_stream)
        return;
    std::vector<uint64_t> connected;
    std::vector<uint64_t> lost;
    m_inbox.TakeArrivals(connected, lost, m_frameQueue);
    // Clients whose ticket check was still running wait in front.
    connected.insert(connected.begin(), m_waitingForTicket.begin(), m_waitingForTicket.end());
    m_waitingForTicket.clear();

    std::vector<uint64_t> live;
    // Read after the arrivals, so a client that connected and vanished in between gets a context
    // above and is found missing from the live list in the same pass.
    m_stream->GetClientIds(live);

    for (const uint64_t id : connected)
    {
        // Connected and lost within one frame: no context is made, but RemoveClient below still
        // cleans up after it.
        if (std::find(lost.begin(), lost.end(), id) != lost.end())
            continue;
        const auto existing = m_clientContexts.find(id);
        if (existing != m_clientContexts.end() && existing->second)
            continue;
        if (TicketCheckConfigured())
        {
            const TicketCheck check = m_inbox.PeekTicketCheck(id);
            // A wait of zero seconds only polls. A client whose check is still running is tried
            // again next frame, while one without a check goes straight on.
            if (check.valid() && check.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            {
                m_waitingForTicket.push_back(id);
                continue;
            }
        }
        CreateClientContext(id);
        if (const std::shared_ptr<ClientContext> context = FindClientContext(id))
            SendUIMessage(*context);
        SyncLuaObjectsToClient(id);
        SendSyncMessages();
        ++m_connectionsTotal;
    }

    // Finds contexts whose client left the stream without a loss event. They are collected first,
    // because RemoveClient erases from the map this loop walks.
    for (const auto& entry : m_clientContexts)
    {
        const uint64_t id = entry.first;
        if (std::find(live.begin(), live.end(), id) == live.end() &&
            std::find(lost.begin(), lost.end(), id) == lost.end())
            lost.push_back(id);
    }
    for (const uint64_t id : lost)
    {
        m_waitingForTicket.erase(std::remove(m_waitingForTicket.begin(), m_waitingForTicket.end(), id),
                               m_waitingForTicket.end());
        RemoveClient(id, "disconnections");
    }
    // Pruning may add clients to m_disconnectList, so it runs before that list is handled and they
    // go in the same pass.
    PruneFrameQueue();
    std::vector<uint64_t> flagged;
    // Swapped out so that ids flagged during the removals wait for the next frame instead of
    // changing the list under the loop.
    flagged.swap(m_disconnectList);
    for (const uint64_t id : flagged)
        RemoveClient(id, "flagged to disconnect");

    const Context& context = GetContext();
    // The count keeps a fresh server open until its first client has come, and a client waiting
    // for its ticket check keeps it open too.
    if (context.IsStandalone() && m_clientContexts.empty() && m_waitingForTicket.empty() && m_connectionsTotal > 0)
        GetContext().RequestExitApp(fmt::format(
            "standalone server auto-close: no clients connected anymore ({} connections total)", m_connectionsTotal));
}

// Drops messages that can never be delivered, then adds up what remains for each client and flags
// those above the limit.
void Server::PruneFrameQueue()
{
    std::unordered_map<uint64_t, uint64_t> waiting;
    for (IncomingMessage& message : m_frameQueue)
    {
        const std::shared_ptr<ClientContext> context = FindClientContext(message.clientId);
        bool undeliverable = message.type != NetMsgType::Normal && message.type != NetMsgType::Acknowledgment;
        // Ids below the expected one are already past: with 7 expected, 5 is dropped, while 7 and
        // 9 stay.
        if (context && message.header && message.MessageId() < context->GetExpectedMessageId())
            undeliverable = true;
        // A session message of a client that has no context and waits for
        // no ticket check (one removed while the stream still delivered its
        // messages) has nowhere to go; an acknowledgment may come before its
        // client's context and waits for it.
        if (!context && message.type == NetMsgType::Normal &&
            std::find(m_waitingForTicket.begin(), m_waitingForTicket.end(), message.clientId) ==
                m_waitingForTicket.end())
            undeliverable = true;
        if (undeliverable)
        {
            // One warning for each context; messages of a client without a context are dropped
            // silently.
            if (context && context->ReportUndeliverableOnce())
            {
                KE_LOG_WARN("client {}: dropping message {} that can never be delivered (expected id {})",
                            message.clientId, message.MessageId(), context->GetExpectedMessageId());
            }
            message.processed = true;
            continue;
        }
        // A message costs its record as well as its bytes: a flood of
        // headers with no body would otherwise hold many times the limit.
        waiting[message.clientId] += message.data.data.capacity() + sizeof(IncomingMessage);
    }
    std::erase_if(m_frameQueue, [](const IncomingMessage& message) { return message.processed; });
    for (const auto& [clientId, bytes] : waiting)
    {
        // A client whose ticket check is still under way has no context
        // yet, and may wait as long as the platform takes to answer.
        const bool waitingForTicket =
            std::find(m_waitingForTicket.begin(), m_waitingForTicket.end(), clientId) != m_waitingForTicket.end();
        // Exactly the limit is still allowed. Acknowledgments held for an unknown client are
        // passed over, as there is nobody to disconnect.
        if (bytes <= m_maxWaitingBytes || !(FindClientContext(clientId) || waitingForTicket))
            continue;
        // A client already flagged is not logged or removed twice.
        if (std::find(m_disconnectList.begin(), m_disconnectList.end(), clientId) != m_disconnectList.end())
            continue;
        KE_LOG_ERROR("client {}: {} bytes of messages waiting for delivery pass the limit of {}; disconnecting",
                     clientId, bytes, m_maxWaitingBytes);
        m_disconnectList.push_back(clientId);
    }
}

// Clears what the server holds for the id. It also works without a context, as for a client that
// was still waiting for its ticket check; the erasures then find nothing.
void Server::RemoveClient(uint64_t clientId, const std::string& reason)
{
    if (m_stream)
        m_stream->DisconnectClient(clientId, reason, nullptr);
    const std::shared_ptr<ClientContext> context = FindClientContext(clientId);
    const double now = Now();
    // Taken before the context is erased, so TrackAnalyticsLua can still credit late events to
    // this client.
    if (context && !context->GetPresenceId().empty())
        m_recentlyDisconnected[clientId] = {context->GetPresenceId(), now};
    // Old entries go only when some client is removed and may outlive the 120 s until then, which
    // is why TrackAnalyticsLua tests the age itself.
    std::erase_if(m_recentlyDisconnected, [now](const auto& entry) { return now - entry.second.second > 120.0; });
    m_clientContexts.erase(clientId);
    m_clientIds.erase(std::remove(m_clientIds.begin(), m_clientIds.end(), clientId), m_clientIds.end());
    std::erase(m_waitingForTicket, clientId);
    std::erase_if(m_frameQueue, [clientId](const IncomingMessage& message) { return message.clientId == clientId; });
    m_lua.clientSyncBuffers.erase(clientId);
    m_clientAnswers.Push(ClientGoneAnswer{clientId});
}

// Files the stream's event in m_inbox and leaves the client contexts alone; the next
// CheckProcessConnections acts on it.
void Server::OnServerStateChanged(const network::IKvServer::ServerState& event)
{
    using State = network::IKvServer::StateSignal;
    TicketCheck check;
    if (event.state == State::ClientWaitingForAcknowledgment && TicketCheckConfigured() &&
        !event.connectionTicket.empty())
    {
        // The platform's answer may take long: the check runs on a thread
        // of its own and the client's context waits for it.
        std::promise<network::CorvaneManager::TicketVerification> promise;
        // Shared, because the frame first peeks at the result to see whether it is ready and later
        // takes it.
        check = promise.get_future().share();
        // The thread owns the promise and a copy of the ticket and does not capture `this`, so it
        // may outlive the server.
        std::thread([promise = std::move(promise), ticket = event.connectionTicket]() mutable {
            network::CorvaneManager::TicketVerification result;
            try
            {
                network::CorvaneManager::Instance().VerifyClientByTicketEx(result, ticket);
            }
            catch (const std::exception& error)
            {
                KE_LOG_ERROR("Connection ticket check failed: {}", error.what());
                // A failed check still delivers a result, a default one. Were the promise dropped
                // without a value, get() in CreateClientContext would throw.
                result = {};
            }
            promise.set_value(std::move(result));
        }).detach();
    }
    switch (event.state)
    {
    case State::ClientConnectionRefused:
        KE_LOG_INFO("StateSignal::ClientConnectionRefused - Client connection refused, id: {}", event.clientId);
        // Ids are never given again: a ticket check it started is of no use.
        m_inbox.ClientRefused(event.clientId);
        break;
    case State::ClientConnectionLost:
        KE_LOG_INFO("StateSignal::ClientConnectionLost - Client disconnected, id: {}", event.clientId);
        m_inbox.ClientLost(event.clientId);
        PostQvPlatformHeartbeat();
        break;
    case State::ClientWaitingForAcknowledgment:
        // Without a ticket, or with checks not configured, `check` is an invalid future, so the
        // client does not wait.
        m_inbox.ClientWaiting(event.clientId, check);
        break;
    case State::ClientConnected:
        KE_LOG_INFO("StateSignal::ClientConnected - Client connected, id: {}", event.clientId);
        // The loopback mark decides the permission when no ticket check is configured.
        m_inbox.ClientConnected(event.clientId, event.loopback);
        PostQvPlatformHeartbeat();
        break;
    }
}

void Server::FixedUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Fixed Update");
    if (m_lua.IsOpen())
        m_lua.UpdateTimeTable();
    if (m_scene)
        m_scene->FixedUpdate();
}

void Server::Update()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Update");
    if (m_lua.IsOpen())
        m_lua.UpdateTimeTable();
    if (m_scene)
    {
        const TimerScope timer("ZIDu/Server Update Scene");
        m_scene->Update();
    }
}

void Server::LateUpdate()
{
    const TimerScope frame("ZIDu/Update Frame - Server", true);
    const TimerScope phase("ZIDu/Server - Late Update");
    // Scene first, then clients, then sending, so the messages go out after this frame's changes.
    if (m_scene)
        m_scene->LateUpdate();
    {
        const TimerScope timer("ZIDu/Server Update Clients");
        for (auto& entry : m_clientContexts)
            if (entry.second)
                entry.second->Update();
    }
    // Stays pending while the source exists but is not ready; a missing source ends the check as
    // well.
    if (m_brushTextureCheckPending)
    {
        AssetSource* common = Assets::GetSource(kCommonAssetsSource);
        if (!common)
            m_brushTextureCheckPending = false;
        else if (common->IsReady())
        {
            // This build's sources keep every payload locally: nothing to
            // prefetch.
            m_brushTextureCheckPending = false;
        }
    }
    UpdateAssetMirror();
    SendMessages();
    if (m_clientFilesChanged)
    {
        m_clientFilesChanged = false;
        // Each further change starts the 0.2 s again, so a burst of saved files leads to one
        // reload after the last of them.
        luaResetCountdown = 0.2;
    }
    {
        const TimerScope timer("NEW/Server Update - Lua Collect Garbage");
        if (m_lua.IsOpen())
        {
            // The option runs a full collection in each frame; otherwise the work is spread over
            // the frames in steps.
            if (m_commandLine && m_commandLine->GetOptionBool("lua-force-full-gc-cycle", false))
                m_lua.CollectGarbage();
            else
                m_lua.StepGarbageCollector();
        }
    }
    if (m_lua.IsOpen())
        m_lua.ReadTimeScale();
}

void Server::RenderFrame(uint32_t view)
{
    const TimerScope timer("Server::RenderFrame");
    if (m_scene)
        m_scene->RenderScene(static_cast<int>(view));
}
} // namespace ke::studio
