/*
 * Runs the listening end of the voxel stream: it turns options into a listener record, opens the
 * stream, tracks which clients are bound and passes their messages on. Create connects the
 * stream's two signals to OnState and OnMessage, which share the client set and the handler with
 * the public methods under one lock. Messages reach whatever handler is set at that moment, and
 * are dropped while there is none.
 */
#include "Studio/VoxelStream/VoxelStreamServer.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Network/Stream/ClientStream.h"
#include "Studio/App/Context.h"

#include <atomic>

namespace ke::studio
{
ServerStreamOptions MakeVoxelStreamServerOptions()
{
    const Context& context = GetContext();
    return MakeVoxelStreamServerOptions(context.GetCommandLine(), context.IsStandaloneServer());
}

ServerStreamOptions MakeVoxelStreamServerOptions(const CommandLine* commandLine, bool standalone)
{
    ServerStreamOptions options;
    options.name = "voxel-stream";
    options.port = kVoxelStreamPort;
    options.version = kVoxelStreamVersion;
    options.maxConnections = kVoxelStreamMaxClients;
    options.extraConnections = kVoxelStreamExtraClients;
    options.standalone = standalone;
    if (commandLine)
        if (const std::optional<uint16_t> port = GetServerPortOption(*commandLine, false))
            options.port = *port;
    return options;
}

uint64_t VoxelStreamServerModes(int32_t pbrMode, int32_t raSiblingGrouping)
{
    // Each mode goes through uint32_t first, so a negative value cannot spread its sign into the
    // other half. Modes 2 and 1 give 0x100000002.
    return static_cast<uint64_t>(static_cast<uint32_t>(pbrMode)) |
           static_cast<uint64_t>(static_cast<uint32_t>(raSiblingGrouping)) << 32;
}

network::ServerStreamConfig MakeServerStreamConfig(const ServerStreamOptions& options)
{
    network::ServerStreamConfig config;
    config.name = options.name;
    config.port = options.port;
    config.streamingVersion = options.version;
    config.maxConnections = options.maxConnections;
    config.extraConnections = options.extraConnections;
    config.tryNextPorts = options.standalone;
    return config;
}

std::unique_ptr<VoxelStreamServer> VoxelStreamServer::Create(const ServerStreamOptions& options, uint64_t serverModes)
{
    // The slots keep this raw address. It stays valid when the unique_ptr is returned, because the
    // object itself does not move.
    std::unique_ptr<VoxelStreamServer> server(new VoxelStreamServer());
    const network::ServerStreamConfig config = MakeServerStreamConfig(options);
    VoxelStreamServer* self = server.get();
    server->m_stream = network::CreateServerStream(
        config, serverModes,
        [self](network::IKvServer*, network::IKvServer::StateSignalType& state,
               network::IKvServer::MessageSignalType& message) {
            state.Connect(self, &VoxelStreamServer::OnState);
            message.Connect(self, &VoxelStreamServer::OnMessage);
        },
        &server->m_port);
    if (!server->m_stream)
        return nullptr;
    return server;
}

VoxelStreamServer::~VoxelStreamServer()
{
    m_stream.reset();
}

uint32_t VoxelStreamServer::GetClientCount() const
{
    ke::MutexLock lock(m_lock);
    return static_cast<uint32_t>(m_clients.size());
}

void VoxelStreamServer::OnState(const network::IKvServer::ServerState& state)
{
    using Signal = network::IKvServer::StateSignal;
    ke::MutexLock lock(m_lock);
    switch (state.state)
    {
    // A client that passes through both states is inserted twice but counted once, and erasing an
    // id that was never bound does nothing.
    case Signal::ClientWaitingForAcknowledgment:
    case Signal::ClientConnected: m_clients.insert(state.clientId); break;
    case Signal::ClientConnectionLost:
    case Signal::ClientConnectionRefused: m_clients.erase(state.clientId); break;
    }
}

void VoxelStreamServer::SetMessageHandler(MessageHandler handler)
{
    // Does not wait for a call in progress: OnMessage works on a copy, so the old handler may
    // still be running after this returns. What it captures must outlive that call.
    ke::MutexLock lock(m_lock);
    m_handler = std::move(handler);
}

void VoxelStreamServer::OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& data)
{
    // Copied under the lock and called outside it, so that a slow handler does not hold up
    // GetClientCount and may itself call the methods that take the lock.
    MessageHandler handler;
    {
        ke::MutexLock lock(m_lock);
        handler = m_handler;
    }
    if (handler)
    {
        handler(clientId, type, timestamps, data);
        return;
    }
    // Shared by all instances; exchange lets exactly one caller see false, even with several
    // receiving threads.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        KE_LOG_WARN("Voxel stream: message of type {} from client {} dropped: this server runs no voxel streaming "
                    "(further ones are dropped silently)",
                    static_cast<uint32_t>(type), clientId);
}
} // namespace ke::studio
