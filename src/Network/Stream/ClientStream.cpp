#include "Network/Stream/ClientStream.h"

#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Network/Stream/TcpClient.h"
#include "Network/Stream/TcpServer.h"

namespace ke::network
{
ClientStream::ClientStream(std::string name, const ClientStreamConfig& config)
    : m_name(std::move(name)), m_host(config.host), m_port(config.port),
      m_streamingVersion(config.streamingVersion), m_connectionTicket(config.connectionTicket),
      m_autoAcknowledge(config.autoAcknowledge), m_maxMessageSize(config.maxMessageSize),
      m_handshakeTimeoutSeconds(config.handshakeTimeoutSeconds), m_maxQueuedOutput(config.maxQueuedOutput)
{
}

ClientStream::~ClientStream()
{
    // The connection's threads end before the handlers they call go.
    m_connection.reset();
}

std::unique_ptr<ClientStream> CreateClientStream(const std::string& name, const ClientStreamConfig& config)
{
    return std::make_unique<ClientStream>(name, config);
}

const char* ClientStream::StateName(ClientState state)
{
    switch (state)
    {
    case ClientState::Unknown: return "Unknown";
    case ClientState::Connecting: return "Connecting";
    case ClientState::FailedToConnect: return "FailedToConnect";
    case ClientState::StatusMessage: return "StatusMessage";
    case ClientState::ReadyToAcknowledge: return "ReadyToAcknowledge";
    case ClientState::Connected: return "Connected";
    case ClientState::Disconnected: return "Disconnected";
    }
    return "InvalidState";
}

void ClientStream::StateSlot::OnState(IKvClient::StateSignal state, const StatusMessage* status)
{
    ClientState mapped = ClientState::Unknown;
    switch (state)
    {
    case IKvClient::StateSignal::Disconnected: mapped = ClientState::Disconnected; break;
    case IKvClient::StateSignal::StatusMessage: mapped = ClientState::StatusMessage; break;
    case IKvClient::StateSignal::ReadyToAcknowledge: mapped = ClientState::ReadyToAcknowledge; break;
    case IKvClient::StateSignal::Connected: mapped = ClientState::Connected; break;
    }
    stream->ChangeState(mapped, status);
}

void ClientStream::StateSlot::OnMessage(NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload)
{
    stream->OnMessageClient(type, timestamps, payload);
}

void ClientStream::Connect(const CreationCallback& onCreate)
{
    KE_LOG_INFO("Connecting stream '{}'", m_name);
    AddressPtr address;
    if (m_byUrl)
    {
        address = IKvClient::CreateAddress(m_host);
        KE_LOG_INFO("Network stream '{}' url '{}', version: {}", m_name, m_host, m_streamingVersion);
    }
    else
    {
        address = IKvClient::CreateAddress(m_host, m_port);
        KE_LOG_INFO("Network stream '{}' to address {}:{}, version: {}", m_name, m_host, m_port, m_streamingVersion);
    }
    SetClientState(ClientState::Connecting);
    ++m_connectionNumber;
    if (m_sessionGuid == Guid{})
        KE_LOG_WARN("Network stream '{}' connecting without a session guid - the server can't pair it with this "
                    "client's other stream",
                    m_name);
    // The previous connection goes first, outside the lock: its threads may
    // be in a handler that calls into this stream.
    std::shared_ptr<Connection> previous;
    {
        ke::MutexLock lock(m_connectionLock);
        previous = std::move(m_connection);
    }
    previous.reset();
    auto connection = std::make_shared<Connection>();
    connection->slot = std::make_unique<StateSlot>();
    connection->slot->stream = this;
    StateSlot* receiver = connection->slot.get();
    std::unique_ptr<TcpClient> client = TcpClient::Create(
        m_name, m_streamingVersion, m_connectionTicket, m_sessionGuid, m_autoAcknowledge, address,
        [&](IKvClient* created, IKvClient::StateSignalType& state, IKvClient::MessageSignalType& message) {
            if (onCreate)
                onCreate(created, state, message);
            state.Connect(receiver, &StateSlot::OnState);
            message.Connect(receiver, &StateSlot::OnMessage);
        },
        TcpClientSettings{m_maxMessageSize, m_handshakeTimeoutSeconds, m_maxQueuedOutput});
    if (!client)
    {
        ChangeState(ClientState::FailedToConnect, nullptr);
        return;
    }
    // Held before it runs: a handler may hand ReadyToAcknowledge to another
    // thread, whose Acknowledge must find the connection here. It runs under
    // the lock, so that the owner's Disconnect meets a running connection.
    TcpClient* started = client.get();
    connection->client = std::move(client);
    ke::MutexLock lock(m_connectionLock);
    m_connection = std::move(connection);
    started->Run();
}

std::shared_ptr<IKvClient> ClientStream::GetClient() const
{
    ke::MutexLock lock(m_connectionLock);
    if (!m_connection)
        return nullptr;
    return std::shared_ptr<IKvClient>(m_connection, m_connection->client.get());
}

void ClientStream::OnMessageClient(NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload)
{
    MessageHandler handler;
    {
        ke::MutexLock lock(m_handlerLock);
        handler = m_messageHandler;
    }
    if (handler)
        handler(type, timestamps, payload);
    else
        KE_LOG_ERROR("No message handler on client");
}

void ClientStream::SetClientState(ClientState state)
{
    m_clientState.store(state);
    KE_LOG_INFO("Stream '{}' client state changed to {}", m_name, StateName(state));
}

void ClientStream::ChangeState(ClientState state, const StatusMessage* status)
{
    if (state != ClientState::StatusMessage)
        SetClientState(state);
    else if (status)
        KE_LOG_INFO("Status message: {}", EscapePeerText(status->text));
    ke::MutexLock lock(m_pendingLock);
    if (m_stateHandler)
        m_stateHandler(state, status);
    else
        m_pendingStates.emplace_back(state, status ? std::optional<StatusMessage>(*status) : std::nullopt);
}

void ClientStream::SetStateHandler(StateHandler handler)
{
    ke::MutexLock lock(m_pendingLock);
    m_stateHandler = std::move(handler);
    if (!m_stateHandler)
        return;
    for (const auto& [state, status] : m_pendingStates)
        m_stateHandler(state, status ? &*status : nullptr);
    m_pendingStates.clear();
}

void ClientStream::SetConnectionTicket(const std::string& ticket)
{
    if (!ticket.empty())
        m_connectionTicket = ticket;
}

bool ClientStream::SendMsg(NetMsgType type, MessagePriority priority, XFile payload)
{
    ke::MutexLock lock(m_connectionLock);
    if (!m_connection)
    {
        KE_LOG_WARN("ClientStream::SendMsg: attempt to send a message with non existing Client");
        return false;
    }
    if (m_clientState.load() != ClientState::Connected)
    {
        KE_LOG_WARN("ClientStream::SendMsg: attempt to send a message but the Client is not yet connected");
        return false;
    }
    return m_connection->client->SendMsg(type, priority, std::move(payload));
}

bool ClientStream::Acknowledge(XFile payload, MessageHandler handler)
{
    if (m_clientState.load() < ClientState::ReadyToAcknowledge)
        KE_LOG_ERROR("do not ask for client before it's in State::ReadyToAcknowledge state");
    {
        ke::MutexLock lock(m_handlerLock);
        m_messageHandler = std::move(handler);
    }
    ke::MutexLock lock(m_connectionLock);
    return m_connection ? m_connection->client->Acknowledge(std::move(payload)) : false;
}

void ClientStream::Disconnect()
{
    // Ended outside the lock: its threads may be in a handler that calls
    // into this stream.
    std::shared_ptr<Connection> connection;
    {
        ke::MutexLock lock(m_connectionLock);
        connection = std::move(m_connection);
    }
    if (!connection)
        return;
    connection->client->Disconnect();
    connection.reset();
    SetClientState(ClientState::Disconnected);
}

void ClientStream::Reset()
{
    Disconnect();
    SetClientState(ClientState::Unknown);
}

void ClientStream::StoreMessage(StoredMessage message, uint32_t tag, int32_t id)
{
    Shelf* shelf;
    {
        ke::MutexLock lock(m_storeLock);
        auto& entry = m_messageStore[tag];
        if (!entry)
            entry = std::make_unique<Shelf>();
        shelf = entry.get();
    }
    ke::MutexLock lock(shelf->lock);
    auto& messages = shelf->messages;
    if (const auto old = messages.find(id); old != messages.end())
    {
        shelf->bytes -= old->second.payload.data.size();
        messages.erase(old);
    }
    const uint64_t size = message.payload.data.size();
    if (size > kStoreMaxBytes)
        return;
    while (!messages.empty() && (messages.size() >= kStoreMaxMessages || shelf->bytes + size > kStoreMaxBytes))
    {
        shelf->bytes -= messages.begin()->second.payload.data.size();
        messages.erase(messages.begin());
    }
    shelf->bytes += size;
    messages.emplace(id, std::move(message));
}

std::optional<ClientStream::StoredMessage> ClientStream::TakeMessage(uint32_t tag, int32_t id)
{
    Shelf* shelf;
    {
        ke::MutexLock lock(m_storeLock);
        const auto entry = m_messageStore.find(tag);
        if (entry == m_messageStore.end())
            return std::nullopt;
        shelf = entry->second.get();
    }
    ke::MutexLock lock(shelf->lock);
    const auto found = shelf->messages.find(id);
    if (found == shelf->messages.end())
        return std::nullopt;
    std::optional<StoredMessage> taken(std::move(found->second));
    shelf->bytes -= taken->payload.data.size();
    shelf->messages.erase(found);
    return taken;
}

std::unique_ptr<IKvServer> CreateServerStream(const ServerStreamConfig& config, uint64_t serverModes,
                                              const std::function<void(IKvServer*, IKvServer::StateSignalType&,
                                                                       IKvServer::MessageSignalType&)>& onCreate,
                                              uint16_t* boundPort)
{
    KE_LOG_INFO("Creating stream '{}'", config.name);
    KE_LOG_INFO("Streaming version '{}'", config.streamingVersion);
    uint16_t port = 0;
    TcpServer::Settings settings;
    settings.hashKey = config.hashKey;
    settings.maxMessageSize = config.maxMessageSize;
    settings.disconnectTimeoutSeconds = config.disconnectTimeoutSeconds;
    auto server = TcpServer::Create(config.name, config.streamingVersion, config.port,
                                    {std::max<uint32_t>(config.maxConnections, 2), config.extraConnections}, onCreate,
                                    config.tryNextPorts, &port, settings);
    if (!server)
        return nullptr;
    server->SetServerModes(serverModes);
    if (boundPort)
        *boundPort = port;
    return server;
}
} // namespace ke::network
