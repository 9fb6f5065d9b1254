#pragma once

// The server's stream with no socket behind it: the clients are the ids the
// test lists, and what the server sends or disconnects is kept for the test
// to read.

#include "Network/Stream/IKvServer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ke::test
{
class FakeServerStream final : public network::IKvServer
{
public:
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
};
} // namespace ke::test
