#pragma once

// A server stream as its owner sees it (TcpServer.h implements it). The
// state signal reports client state changes, the message signal every user
// message with the client id bound at handshake; both are emitted on the
// stream's receiving thread, so slow work in a slot belongs on another
// thread. The operations may be called from any thread; DisconnectClient not
// from the receiving thread itself.

#include "Core/File/XFile.h"
#include "Core/Misc/Signal.h"
#include "Network/Stream/NetMessage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ke::network
{
class IKvServer
{
public:
    enum class StateSignal : uint32_t
    {
        ClientConnectionRefused = 0,
        ClientConnectionLost = 1,
        ClientWaitingForAcknowledgment = 2,
        ClientConnected = 3,
    };

    struct ServerState
    {
        // All bits set for a connection that never got an id, 0 for one
        // refused at accept.
        uint64_t clientId = 0;
        std::string connectionTicket;
        StateSignal state = StateSignal::ClientConnectionRefused;
        // Why a client was removed; empty in the other states.
        std::string reason;
        // ClientConnected: the client connected from a loopback address
        // (127.0.0.0/8, ::1), so it runs on this machine.
        bool loopback = false;
    };

    using StateSignalType = sigslot::signal<const ServerState&>;
    using MessageSignalType = sigslot::signal<uint64_t, NetMsgType, const NetMsgTimestamps&, XFile&>;
    using DisconnectCallback = std::function<void(IKvServer*, uint64_t)>;

    virtual ~IKvServer() = default;

    // The two 32-bit modes (low half first) sent in later handshakes.
    virtual void SetServerModes(uint64_t modes) = 0;
    // Queues a message for a connected client; false when it is not.
    virtual bool SendMsg(uint64_t clientId, NetMsgType type, MessagePriority priority, XFile payload) = 0;
    // Tells the client why (status 12 with the reason) and removes it; the
    // callback runs on the receiving thread once it is gone. A client that
    // does not take the status within the stream's disconnect time-out is
    // removed all the same. Nothing happens for a client that is not bound
    // or already being disconnected.
    virtual void DisconnectClient(uint64_t clientId, std::string reason, DisconnectCallback onDone) = 0;
    // DisconnectClient for every connected client.
    void DisconnectAllClients(const std::string& reason)
    {
        std::vector<uint64_t> ids;
        GetClientIds(ids);
        for (const uint64_t id : ids)
            DisconnectClient(id, reason, nullptr);
    }
    // Connected clients, those being disconnected included.
    virtual uint32_t GetClientCount() = 0;
    // Appends the connected clients not being disconnected.
    virtual void GetClientIds(std::vector<uint64_t>& out) = 0;
    virtual std::string GetClientName(uint64_t clientId) = 0;
    virtual uint64_t GetSendQueueSize(uint64_t clientId) = 0;
    virtual uint16_t GetPort() = 0;
};
} // namespace ke::network
