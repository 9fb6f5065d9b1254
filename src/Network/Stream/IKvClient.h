#pragma once

// The client end of a stream connection as the named stream sees it
// (TcpClient.h implements it). Its state signal reports Disconnected, a
// StatusMessage (with the status), ReadyToAcknowledge and Connected; its
// message signal delivers every user message. Both are emitted on the
// connection's receiving thread; slots are connected before it starts.
// The operations may be called from any thread.

#include "Core/File/XFile.h"
#include "Core/Misc/Signal.h"
#include "Network/Stream/NetMessage.h"
#include "Network/Stream/Network.h"

#include <cstdint>
#include <string>

namespace ke::network
{
class IKvClient
{
public:
    enum class StateSignal : uint32_t
    {
        Disconnected = 0,
        StatusMessage = 1,
        ReadyToAcknowledge = 2,
        Connected = 3,
    };
    using StateSignalType = sigslot::signal<StateSignal, const StatusMessage*>;
    using MessageSignalType = sigslot::signal<NetMsgType, const NetMsgTimestamps&, XFile&>;

    virtual ~IKvClient() = default;

    // Queues a message; false (with a warning) while the connection cannot
    // send. Pings sent then are dropped and answered true.
    virtual bool SendMsg(NetMsgType type, MessagePriority priority, XFile payload) = 0;
    // SendMsg of an Acknowledgment with priority 0.
    virtual bool Acknowledge(XFile payload) = 0;
    // Messages queued and not yet written.
    virtual uint64_t GetSendQueueSize() = 0;
    // Stops sending and reading; the connection stays until destroyed.
    virtual void Disconnect() = 0;
    // The two server modes of the server's handshake.
    virtual const uint32_t* GetServerModes() = 0;

    // A native client cannot be given its server by URL: logs an error and
    // gives no address.
    static AddressPtr CreateAddress(const std::string& url);
    static AddressPtr CreateAddress(const std::string& host, uint16_t port);
};
} // namespace ke::network
