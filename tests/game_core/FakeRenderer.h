#pragma once

// A renderer that records what the streaming engine tells it, and a helper
// that builds whole message blocks, for the game_core tests.

#include "game_core/kvStreaming.h"

#include <cstring>
#include <utility>
#include <vector>

namespace ke::kvstreaming::test
{
struct FakeRenderer final : IStreamingRenderer
{
    int invalidations = 0;
    std::vector<int32_t> removed;
    std::vector<int32_t> cameras;
    bool serverStreaming = false;
    uint8_t states[kMaxClients] = {};
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> bubbles;
    struct Property
    {
        uint32_t id;
        float first;
        bool punchThrough;
    };
    std::vector<Property> transforms;
    std::vector<Property> dynamics;
    uint32_t serverModes[2] = {0, 0};
    std::vector<std::pair<uint32_t, uint32_t>> flagUpdates;
    // What StreamClientEntitiesTransf hands out next.
    std::vector<EntityTransfRecord> pendingTransforms;
    // Entities the renderer does not know: their records are refused.
    std::vector<uint32_t> unmapped;

    void ServerModes(uint32_t modes[2]) override
    {
        modes[0] = serverModes[0];
        modes[1] = serverModes[1];
    }
    void UpdateRenderFlags(uint32_t pbr, uint32_t grouping, bool, bool, const char*) override
    {
        flagUpdates.emplace_back(pbr, grouping);
    }
    void SetServerStreaming(bool on) override { serverStreaming = on; }
    void RemoveClients(const int32_t* indices, int32_t count) override { removed.insert(removed.end(), indices, indices + count); }
    void SetCameras(const int32_t* indices, const uint64_t*, int32_t count) override
    {
        cameras.insert(cameras.end(), indices, indices + count);
    }
    void InvalidateAllNodes() override { ++invalidations; }
    void SetClientFlowControl(int32_t index, uint8_t state, float, int64_t) override { states[index] = state; }
    int ReceivePlayerBubbleOnServer(int32_t index, const void* payload, size_t size) override
    {
        const auto* p = static_cast<const uint8_t*>(payload);
        bubbles.emplace_back(index, std::vector<uint8_t>(p, p + size));
        return 0;
    }
    bool Unmapped(uint32_t id) const
    {
        for (const uint32_t u : unmapped)
            if (u == id)
                return true;
        return false;
    }
    int ReceiveEntityTransform(uint32_t id, const KvTransform& transform, bool punchThrough) override
    {
        if (Unmapped(id))
            return -1;
        transforms.push_back({id, transform.matrix[0], punchThrough});
        return 0;
    }
    void StreamClientEntitiesTransf(std::vector<EntityTransfRecord>& records) override
    {
        records.insert(records.end(), pendingTransforms.begin(), pendingTransforms.end());
        pendingTransforms.clear();
    }
    int ReceiveEntityDynamics(uint32_t id, const uint8_t* record, bool punchThrough) override
    {
        if (Unmapped(id))
            return -1;
        dynamics.push_back({id, static_cast<float>(record[0]), punchThrough});
        return 0;
    }
};

inline std::vector<uint8_t> Block(int16_t type, uint64_t index, const std::vector<uint8_t>& payload, uint32_t hint = 0,
                                  uint64_t sendTime = 0)
{
    MessageHeader header;
    header.sendTime = sendTime;
    header.senderMsgIdx = index;
    header.type = type;
    header.flowWord = FlowControl::kDefaultFlowWord;
    header.dataSize = static_cast<uint32_t>(payload.size());
    header.uncomprDataSizeHint = hint != 0 ? hint : header.dataSize;
    StreamBuffer buffer;
    const int32_t total = _KvStreaming::AssembleMessage(header, payload.data(), buffer);
    return std::vector<uint8_t>(buffer.Bytes(), buffer.Bytes() + total);
}
} // namespace ke::kvstreaming::test
