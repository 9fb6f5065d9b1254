#pragma once

// A server stream with one client connected that takes whatever is sent
// and sends nowhere, for the fuzz targets that drive a server's side.

#include "Network/Stream/IKvServer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::fuzz
{
class OneClientStream final : public network::IKvServer
{
public:
    explicit OneClientStream(uint64_t clientId) : m_clientId(clientId) {}
    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, NetMsgType, network::MessagePriority, XFile) override { return true; }
    void DisconnectClient(uint64_t, std::string, DisconnectCallback) override {}
    uint32_t GetClientCount() override { return 1; }
    void GetClientIds(std::vector<uint64_t>& out) override { out.push_back(m_clientId); }
    std::string GetClientName(uint64_t) override { return "fuzz"; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }

private:
    uint64_t m_clientId;
};
} // namespace ke::fuzz
