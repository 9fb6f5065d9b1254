/*
 * Takes the place of a network server in tests: messages and disconnect requests go into public
 * vectors, and the client list is whatever the test puts in clients. Nothing is transmitted. A
 * disconnect request leaves clients as it was, so a test that wants the client gone has to remove
 * it itself.
 */
#pragma once

// A server stream that keeps what the engine sends, for the game_core tests.

#include "Network/Stream/IKvServer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ke::kvstreaming::test
{
class FakeVoxelServer final : public network::IKvServer
{
public:
    struct Sent
    {
        uint64_t clientId = 0;
        uint32_t kind = 0;
        std::vector<uint8_t> bytes;
    };

    std::vector<Sent> sent;
    std::vector<uint64_t> clients;
    std::vector<std::pair<uint64_t, std::string>> disconnected;

    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t clientId, NetMsgType type, network::MessagePriority, XFile payload) override
    {
        const auto* data = reinterpret_cast<const uint8_t*>(payload.data.data());
        // The payload bytes are copied, so a record stays readable after the XFile is gone.
        sent.push_back({clientId, static_cast<uint32_t>(type), std::vector<uint8_t>(data, data + payload.data.size())});
        return true;
    }
    void DisconnectClient(uint64_t clientId, std::string reason, DisconnectCallback) override
    {
        // Only the request is kept; the callback is not called.
        disconnected.emplace_back(clientId, std::move(reason));
    }
    uint32_t GetClientCount() override { return static_cast<uint32_t>(clients.size()); }
    void GetClientIds(std::vector<uint64_t>& out) override { out.insert(out.end(), clients.begin(), clients.end()); }
    std::string GetClientName(uint64_t) override { return "fake"; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};
} // namespace ke::kvstreaming::test
