// Receiving client messages (the stream's thread queues them, the early
// update hands each client's in its own numbering to its context or reads
// its sync records) and sending one UI and one sync message per client per
// frame, numbered in one sequence per client.

#include "Core/Script/LuaSyncBuffer.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/Scene.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"
#include "Studio/Server/ServerScriptSync.h"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

namespace ke::studio
{
void Server::OnServerMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& data)
{
    const size_t size = data.data.size();
    if (size == 0)
        return;
    std::optional<network::SessionHeader> header;
    if (type != NetMsgType::Acknowledgment)
    {
        header = network::ReadSessionHeader(data.data);
        // Nothing shorter than a tag and a message id can be a session
        // message: it could never be numbered, so it would wait for ever.
        if (!header)
        {
            KE_LOG_ERROR("phantom message from client {}", clientId);
            return;
        }
        KELog& log = KELog::Get();
        log.AddCounter("UIStream/Server/Data Size Recv per Sec", static_cast<float>(size));
        if (header->tag == kSyncMessageTag)
            log.AddCounter("UIStream/Server/SyncData/Data Size Recv per Sec", static_cast<float>(size));
        else
        {
            log.AddCounter("UIStream/Server/UIData/Data Size Recv per Sec", static_cast<float>(size));
            if (header->tag != kUIMessageTag)
                return;
        }
    }
    IncomingMessage message;
    message.clientId = clientId;
    message.data.data = std::move(data.data);
    message.data.pos = 0;
    message.type = type;
    message.timestamps = timestamps;
    // Only a type-2 message is a session message that waits for its turn.
    if (type == NetMsgType::Normal)
        message.header = header;
    m_inbox.PushMessage(std::move(message));
}

void Server::ReceiveUIandSyncMessages()
{
    if (m_scene)
        m_scene->SetProcessState("Receive Network Messages");
    for (IncomingMessage& message : m_frameQueue)
    {
        if (message.processed)
            continue;
        if (message.type == NetMsgType::Acknowledgment)
        {
            if (const std::shared_ptr<ClientContext> context = FindClientContext(message.clientId))
            {
                message.data.pos = 0;
                context->SetVRFlag(message.data);
                message.processed = true;
            }
        }
    }

    // The waiting session messages by client and id, each id's in queue
    // order: a client's next message is looked up, so a burst of many is
    // delivered in one pass rather than in a walk over the queue for each.
    struct Waiting
    {
        uint64_t clientId;
        uint32_t messageId;
        size_t at;
        auto operator<=>(const Waiting&) const = default;
    };
    std::vector<Waiting> waiting;
    for (size_t at = 0; at < m_frameQueue.size(); ++at)
    {
        const IncomingMessage& message = m_frameQueue[at];
        if (!message.processed && message.type == NetMsgType::Normal)
            waiting.push_back({message.clientId, message.MessageId(), at});
    }
    std::sort(waiting.begin(), waiting.end());
    // The first message of the client with that id still to be delivered.
    const auto findWaiting = [&](uint64_t clientId, uint32_t messageId) -> IncomingMessage* {
        for (auto it = std::lower_bound(waiting.begin(), waiting.end(), Waiting{clientId, messageId, 0});
             it != waiting.end() && it->clientId == clientId && it->messageId == messageId; ++it)
            if (!m_frameQueue[it->at].processed)
                return &m_frameQueue[it->at];
        return nullptr;
    };

    const double now = Now();
    for (auto& entry : m_clientContexts)
    {
        const uint64_t clientId = entry.first;
        const std::shared_ptr<ClientContext>& context = entry.second;
        if (!context)
            continue;
        bool delivered = false;
        for (;;)
        {
            IncomingMessage* const next = findWaiting(clientId, context->GetExpectedMessageId());
            if (next == nullptr)
                break;
            bool handed = false;
            try
            {
                handed = ProcessMessage(*next);
            }
            catch (const std::exception& error)
            {
                // The rest of that message is lost; the message counts as
                // delivered so that it does not fail again next frame.
                KE_LOG_ERROR("client {}: message {} dropped: {}", clientId, next->MessageId(), error.what());
                if (!next->processed)
                {
                    next->processed = true;
                    context->SetExpectedMessageId(next->MessageId() + 1);
                }
                handed = true;
            }
            if (!handed)
                break;
            delivered = true;
        }
        if (delivered || m_frameQueue.empty())
        {
            context->SetWaitStart(0.0);
            continue;
        }
        uint32_t smallest = std::numeric_limits<uint32_t>::max();
        bool any = false;
        for (const IncomingMessage& message : m_frameQueue)
            if (!message.processed && message.clientId == clientId && message.type == NetMsgType::Normal)
            {
                smallest = std::min(smallest, message.MessageId());
                any = true;
            }
        if (!any || smallest <= context->GetExpectedMessageId())
        {
            context->SetWaitStart(0.0);
            continue;
        }
        if (context->GetWaitStart() == 0.0)
            context->SetWaitStart(now > 0.0 ? now : std::numeric_limits<double>::min());
        else if (now - context->GetWaitStart() > m_messageWaitSeconds)
        {
            KE_LOG_CRITICAL("client {}: scene message {} never arrived, resyncing to {} to unfreeze the stream",
                            clientId, context->GetExpectedMessageId(), smallest);
            context->SetExpectedMessageId(smallest);
            context->SetWaitStart(0.0);
        }
    }
    std::erase_if(m_frameQueue, [](const IncomingMessage& message) { return message.processed; });
}

bool Server::ProcessMessage(IncomingMessage& message)
{
    // Only the UI and sync messages that arrived whole are queued with a
    // header; their body follows it.
    if (!message.header)
        return true;
    const uint32_t tag = message.header->tag;
    const uint32_t id = message.header->messageId;
    XFile& data = message.data;
    data.pos = network::kSessionHeaderSize;
    const std::shared_ptr<ClientContext> context = FindClientContext(message.clientId);
    if (!context)
        return false;
    if (id != context->GetExpectedMessageId())
    {
        KE_LOG_CRITICAL("Network message queue desynchronized for client {}! received id:{}, expected id:{}",
                        message.clientId, id, context->GetExpectedMessageId());
        context->SetExpectedMessageId(id);
    }
    message.processed = true;
    context->SetExpectedMessageId(context->GetExpectedMessageId() + 1);
    context->SetLastTimestamp(message.timestamps.roundTrip);
    if (tag == kUIMessageTag)
    {
        if (m_scene)
            m_scene->SetProcessState("Receive UI Messages");
        bool filesChanged = false;
        try
        {
            context->ReceiveMessage(data, &filesChanged);
        }
        catch (...)
        {
            // What the chunks before the failure wrote still counts.
            if (filesChanged)
                m_clientFilesChanged = true;
            throw;
        }
        if (filesChanged)
            m_clientFilesChanged = true;
    }
    else
    {
        if (m_scene)
            m_scene->SetProcessState("Receive Sync Messages");
        ReceiveSyncMessage(data, message.clientId);
    }
    return true;
}

void Server::ReceiveSyncMessage(XFile& data, uint64_t clientId)
{
    const TimerScope timer("Server::ReceiveSyncMessage");
    if (!m_scene || !m_lua.IsOpen())
        return;
    studio::ReceiveSyncBody(*m_scene, m_lua, clientId, data);
}

bool Server::SendUIMessage(ClientContext& context)
{
    XFile message;
    if (!context.GetMessageToSend(message))
        return false;
    return SendMessageUI(context.GetClientId(), std::move(message));
}

namespace
{
bool SendNumbered(Server& server, network::IKvServer* stream, uint64_t clientId, XFile message, const char* counter)
{
    if (!stream)
        return false;
    KELog& log = KELog::Get();
    const float size = static_cast<float>(message.data.size());
    log.AddCounter("UIStream/Server/Data Size Sent per Sec", size);
    log.AddCounter(counter, size);
    if (message.data.empty())
        KE_LOG_WARN("Server sends null message.");
    if (const std::shared_ptr<ClientContext> context = server.FindClientContext(clientId))
    {
        message.PatchUInt32(4, context->TakeOutgoingMessageId());
    }
    return stream->SendMsg(clientId, NetMsgType::Normal, network::MessagePriority::Session, std::move(message));
}
} // namespace

bool Server::SendMessageUI(uint64_t clientId, XFile message)
{
    return SendNumbered(*this, m_stream.get(), clientId, std::move(message),
                        "UIStream/Server/UIData/Data Size Sent per Sec");
}

bool Server::SendMessageSync(uint64_t clientId, XFile message)
{
    return SendNumbered(*this, m_stream.get(), clientId, std::move(message),
                        "UIStream/Server/SyncData/Data Size Sent per Sec");
}

void Server::SendSyncMessages()
{
    // The ids in connection order, so every client sees the same order.
    for (const uint64_t clientId : std::vector<uint64_t>(m_clientIds))
    {
        const auto found = m_lua.clientSyncBuffers.find(clientId);
        if (found != m_lua.clientSyncBuffers.end() && !found->second.data.empty())
            SendMessageSync(clientId, found->second);
    }
    m_lua.ResetSyncBuffers(luaStateCounter);
}

void Server::SendMessages()
{
    const TimerScope timer("ZIDu/Server Send Messages");
    for (auto& entry : m_clientContexts)
        if (entry.second)
            SendUIMessage(*entry.second);
    SendSyncMessages();
}
} // namespace ke::studio
