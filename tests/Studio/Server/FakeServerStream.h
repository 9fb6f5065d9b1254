#pragma once

// The server's stream with no socket behind it: the clients are the ids the
// test lists, and what the server sends or disconnects is kept for the test
// to read. Connect and Lose tell the server it was given to, as the
// stream's receiving thread would.

#include "Network/Stream/IKvServer.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ke::test
{
class FakeServerStream final : public network::IKvServer
{
public:
    // Gives the server a new fake stream, which the server owns.
    static FakeServerStream* GiveTo(studio::Server& server)
    {
        auto stream = std::make_unique<FakeServerStream>();
        FakeServerStream* fake = stream.get();
        fake->m_server = &server;
        server.SetStream(std::move(stream));
        return fake;
    }

    // A client whose connection completed, listed among the ids.
    void Connect(uint64_t clientId, bool loopback = true)
    {
        ids.push_back(clientId);
        m_server->OnServerStateChanged({clientId, "", StateSignal::ClientConnected, {}, loopback});
    }
    // A client whose connection was lost, no longer listed.
    void Lose(uint64_t clientId)
    {
        std::erase(ids, clientId);
        m_server->OnServerStateChanged({clientId, "", StateSignal::ClientConnectionLost, {}});
    }

    void SetServerModes(uint64_t) override {}
    // Only normal messages are kept: the frame and heartbeat kinds the
    // stream itself would add say nothing of what the server sent.
    bool SendMsg(uint64_t clientId, NetMsgType type, network::MessagePriority, XFile payload) override
    {
        if (type == NetMsgType::Normal)
            sent.emplace_back(clientId, std::move(payload));
        return true;
    }
    void DisconnectClient(uint64_t clientId, std::string reason, DisconnectCallback) override
    {
        disconnected.emplace_back(clientId, std::move(reason));
    }
    uint32_t GetClientCount() override { return static_cast<uint32_t>(ids.size()); }
    void GetClientIds(std::vector<uint64_t>& out) override { out.insert(out.end(), ids.begin(), ids.end()); }
    std::string GetClientName(uint64_t) override { return {}; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }

    std::vector<uint64_t> ids;
    std::vector<std::pair<uint64_t, XFile>> sent;
    std::vector<std::pair<uint64_t, std::string>> disconnected;

private:
    studio::Server* m_server = nullptr;
};
} // namespace ke::test
