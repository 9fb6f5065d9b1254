#pragma once

// A server stream with no socket behind it: its clients are the ids listed,
// every message is taken and counted, and with `keep` its bytes are kept.

#include "Network/Stream/IKvServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::bench
{
struct NullServerStream final : network::IKvServer
{
    std::vector<uint64_t> clients;
    uint64_t sent = 0;
    bool keep = false;
    std::vector<std::vector<uint8_t>> kept;

    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, NetMsgType, network::MessagePriority, XFile payload) override
    {
        sent += payload.data.size();
        if (keep)
        {
            const auto* data = reinterpret_cast<const uint8_t*>(payload.data.data());
            kept.emplace_back(data, data + payload.data.size());
        }
        return true;
    }
    void DisconnectClient(uint64_t, std::string, DisconnectCallback) override {}
    uint32_t GetClientCount() override { return static_cast<uint32_t>(clients.size()); }
    void GetClientIds(std::vector<uint64_t>& out) override { out.insert(out.end(), clients.begin(), clients.end()); }
    std::string GetClientName(uint64_t) override { return {}; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};
} // namespace ke::bench
