/*
 * Each end appends its framed messages to its own `out`, and the driver passes that vector to the
 * other end's ConsumeMessages, so both run in one thread. Start comes before the first bytes are
 * fed in.
 */
#pragma once

// Both ends of the stream protocol without sockets, for the fuzz targets:
// what they queue is framed into a byte vector, what they report is counted.

#include "Network/Stream/Protocol.h"

#include <functional>
#include <vector>

namespace ke::fuzz
{
class FuzzClient : public network::ProtocolClient
{
public:
    FuzzClient() : ProtocolClient("scene-stream", 8, "ticket", Guid{1, 2}) {}
    std::vector<uint8_t> out;

protected:
    void OnConnectionLost() override {}
    void OnUserMessage(uint32_t, const NetMsgTimestamps&, XFile&) override {}
    void OnStatusMessage(const network::StatusMessage&) override {}
    void OnReadyToAcknowledge() override {}
    void OnReadyToSend() override {}
    void QueueMsg(NetMsgType type, network::MessagePriority, XFile payload) override
    {
        // Framed apart and then appended, so messages still unread in `out` stay ahead of this
        // one.
        std::vector<uint8_t> bytes;
        WriteMessage(static_cast<uint32_t>(type), 0.0, payload, GetHashKey(), bytes);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    // OnReadyToAcknowledge does nothing here, so the acknowledgment is left to the protocol
    // itself.
    bool IsAutoAcknowledge() override { return true; }
};

class FuzzServer : public network::ProtocolServer
{
public:
    FuzzServer() : ProtocolServer("scene-stream", 8, false, 0) {}
    std::vector<uint8_t> out;

protected:
    void OnConnectionLost() override {}
    void OnUserMessage(uint32_t, const NetMsgTimestamps&, XFile&) override {}
    void OnError(const std::string&, uint16_t) override {}
    void OnWaitingForAcknowledgment() override {}
    void OnConnected() override {}
    // The completion callback is dropped and never runs.
    void QueueMsg(NetMsgType type, network::MessagePriority, XFile payload, std::function<void()>) override
    {
        std::vector<uint8_t> bytes;
        WriteMessage(static_cast<uint32_t>(type), 0.0, payload, GetHashKey(), bytes);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    bool BindSession() override { return true; }
};

// A client and a server that have run their handshake and acknowledgment.
struct ConnectedPair
{
    FuzzClient client;
    FuzzServer server;
    ConnectedPair()
    {
        uint16_t status = 0;
        server.Start();
        client.Start();
        // Each round carries bytes both ways, server first. Neither `out` is cleared here:
        // ConsumeMessages has to take off what it parsed. `status` is not looked at, so a target
        // checks GetPhase() for Connected before relying on the pair.
        for (int i = 0; i < 4; ++i)
        {
            server.ConsumeMessages(status, 0, client.out, 1);
            client.ConsumeMessages(status, 0, server.out, network::kNoClientId);
        }
    }
};
} // namespace ke::fuzz
