#pragma once

// The server end of the voxel stream ("voxel-stream"): the listener that
// the server's clients connect their voxel stream to, next to the scene
// stream of the server session. It listens, accepts clients, binds each to
// the client id of its session (the same id as on the scene stream) and
// hands every client the server's two voxel render modes in its handshake.
// It carries no voxel traffic of its own: the streaming engine takes the
// stream over once this program drives the engine's frames and hands its
// receive entry to SetMessageHandler; until then a message a client sends
// on it is dropped (one warning per process).
//
// MakeVoxelStreamServerOptions builds its record from the process context:
// port 57313, streaming version 35, "server-port" as the port itself (the
// scene stream takes the one after it; a bad value keeps the default and is
// reported once, by the scene stream's record), at most 64 clients (the
// streaming's client records) and 16 more refused as full, trying the next
// ports when the process is a standalone server.
//
// Create, the operations and the destructor may be called from any thread
// but not from the stream's receiving thread; the client count is kept on
// the receiving thread under its own lock.

#include "Core/Thread/Mutex.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/IKvServer.h"
#include "Studio/App/ConnectionOptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
inline constexpr uint32_t kVoxelStreamMaxClients = 64;
inline constexpr int32_t kVoxelStreamExtraClients = 16;

// The record from the context's command line and standalone flag.
ServerStreamOptions MakeVoxelStreamServerOptions();
ServerStreamOptions MakeVoxelStreamServerOptions(const CommandLine* commandLine, bool standalone);

// The two render modes as the handshake carries them: PBR mode in the low
// half, RA sibling grouping in the high half.
uint64_t VoxelStreamServerModes(int32_t pbrMode, int32_t raSiblingGrouping);

// The stream layer's listener record of a stream server's options: name,
// port, version, connection limits, and the next ports for a standalone
// server. The scene stream's server builds its listener from it too.
network::ServerStreamConfig MakeServerStreamConfig(const ServerStreamOptions& options);

class VoxelStreamServer : public sigslot::slot_owner
{
public:
    // Listening, or null when no port could be bound (the stream layer has
    // logged why).
    static std::unique_ptr<VoxelStreamServer> Create(const ServerStreamOptions& options, uint64_t serverModes);
    ~VoxelStreamServer() override;
    VoxelStreamServer(const VoxelStreamServer&) = delete;
    VoxelStreamServer& operator=(const VoxelStreamServer&) = delete;

    uint16_t GetPort() const { return m_port; }
    // Clients whose voxel stream is bound (handshake done), acknowledged or
    // not: a client's voxel stream is acknowledged by its streaming engine.
    uint32_t GetClientCount() const;
    network::IKvServer& GetStream() const { return *m_stream; }
    // Every later message goes to the handler, on the stream's receiving
    // thread; an empty one drops them again.
    using MessageHandler =
        std::function<void(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& data)>;
    void SetMessageHandler(MessageHandler handler);

private:
    VoxelStreamServer() = default;
    void OnState(const network::IKvServer::ServerState& state);
    void OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& data);

    // Guards the bound clients: the stream's receiving thread adds and drops,
    // GetClientCount reads from any thread.
    mutable Mutex m_lock;
    std::set<uint64_t> m_clients KE_GUARDED_BY(m_lock);
    MessageHandler m_handler KE_GUARDED_BY(m_lock);
    uint16_t m_port = 0;
    // Last: it goes first, so that its receiving thread has ended before
    // the members its signals reach.
    std::unique_ptr<network::IKvServer> m_stream;
};
} // namespace ke::studio
