/*
 * Implements IStreamingRenderer in memory, so the streaming engine can run without a real
 * renderer. Tests preset some public fields as answers, such as the modes, pending records and
 * results, and read others as logs of the calls received. The server half hands out actions and
 * frames synthetic states; the client half maps server ids to client indices and stores what
 * arrives. The free functions at the end build the bytes to feed in.
 */
#pragma once

// A renderer that records what the streaming engine tells it, and helpers
// that build whole message blocks, zstd frames of payloads and the receive
// times of a block that has none, for the game_core tests.

#include "game_core/kvStreaming.h"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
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
        // Holds matrix[0] of a transform, or the first byte of a dynamics record as a number, so a
        // byte of 200 reads 200.0f.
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
    // Indices are appended, so several calls add up in order and repeated indices stay visible.
    void RemoveClients(const int32_t* indices, int32_t count) override { removed.insert(removed.end(), indices, indices + count); }
    void SetCameras(const int32_t* indices, const uint64_t*, int32_t count) override
    {
        cameras.insert(cameras.end(), indices, indices + count);
    }
    void InvalidateAllNodes() override { ++invalidations; }
    // Only the latest state of each client is kept; the index must be below kMaxClients.
    void SetClientFlowControl(int32_t index, uint8_t state, float, int64_t) override { states[index] = state; }
    // The client's own bubble and whether it changed since the last take.
    std::vector<uint8_t> ownBubble = std::vector<uint8_t>(kPlayerBubbleBytes);
    bool ownBubbleChanged = false;
    void TakeChangedPlayerBubble(PlayerBubbleRecord& record) override
    {
        // The exchange reads and clears the flag in one step, so each change is delivered once. A
        // second take leaves the record untouched until the test sets the flag again.
        if (!std::exchange(ownBubbleChanged, false))
            return;
        std::memcpy(record.bubble, ownBubble.data(), kPlayerBubbleBytes);
        record.changed = true;
    }
    int ReceivePlayerBubbleOnServer(int32_t index, const void* payload, size_t size) override
    {
        const auto* p = static_cast<const uint8_t*>(payload);
        // The bytes are copied, so the log stays valid after the caller's buffer is reused or
        // freed.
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
        // The check comes before the push, so a refused record returns -1 and leaves no trace in
        // transforms.
        if (Unmapped(id))
            return -1;
        transforms.push_back({id, transform.matrix[0], punchThrough});
        return 0;
    }
    void StreamClientEntitiesTransf(std::vector<EntityTransfRecord>& records) override
    {
        // Pending records go after whatever the caller already has, and clearing them afterwards
        // hands each one out only once.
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

    // Server: each slot's pending actions; every state framed has T bytes
    // of TSegm data and G of geometry, byte i of each being i % 251 (the
    // geometry's plus 1), unless `frameResult` says a piece is missing.
    using Action = std::array<uint8_t, 88>;
    std::vector<Action> actions[kMaxClients];
    RAStateLookup frameResult = RAStateLookup::Framed;
    uint32_t frameT = 0;
    uint32_t frameG = 0;
    int framed = 0;

    int32_t GetClientListCount(int32_t slot) override { return static_cast<int32_t>(actions[slot].size()); }
    const uint8_t* GetClientListItem(int32_t slot, int32_t i) override
    {
        // The pointer leads into the slot's vector, so it must not be used after
        // RemoveClientListItems or after another action is added. An index outside the list gives
        // null.
        return i >= 0 && i < GetClientListCount(slot) ? actions[slot][i].data() : nullptr;
    }
    void RemoveClientListItems(int32_t slot, int32_t n) override
    {
        // Removes from the front, so the item at index n becomes index 0. The count is capped at
        // what is pending: asking for 5 of 3 removes 3. It must not be negative.
        actions[slot].erase(actions[slot].begin(), actions[slot].begin() + std::min(n, GetClientListCount(slot)));
    }
    RAStateLookup FrameRAState(const RARec&, StreamBuffer& out, RAStateFrame& frame) override
    {
        // These three fields are filled before the preset result is examined, so the caller gets
        // them even when a piece is reported missing.
        frame.source = 3;
        frame.timeline = 4;
        frame.tsegmFormat = "R8G8B8A8";
        if (frameResult != RAStateLookup::Framed)
            return frameResult;
        ++framed;
        // Widening frameT first makes the sum 64-bit, so large sizes cannot wrap. With T = 100 and
        // G = 50 the buffer needs 214 bytes.
        if (out.Upsize(64 + uint64_t{frameT} + frameG, false, __FILE__, __LINE__, kSuspiciousBytes) != 0)
            return RAStateLookup::TSegmFailed;
        uint8_t* p = out.Bytes();
        // Two 16-byte headers, zero but for a size in their last four bytes, each precede their
        // data. With T = 100 and G = 50, T is at byte 40 and its data at 44 to 143; the second
        // header starts at 144, G is at 160 and the geometry fills 164 to 213. Bytes 0 to 27 are
        // not written here.
        std::memset(p + 28, 0, 16);
        std::memcpy(p + 40, &frameT, 4);
        for (uint32_t i = 0; i < frameT; ++i)
            p[44 + i] = static_cast<uint8_t>(i % 251);
        std::memset(p + 44 + frameT, 0, 16);
        std::memcpy(p + 60 + frameT, &frameG, 4);
        // The added 1 makes the geometry differ from the TSegm data at every index, so swapped
        // pieces show: byte 250 is 251 here and 250 there, byte 251 is 1 here and 0 there.
        for (uint32_t i = 0; i < frameG; ++i)
            p[64 + frameT + i] = static_cast<uint8_t>(i % 251 + 1);
        return RAStateLookup::Framed;
    }

    // Client: the translation maps, the sources made (with their streams)
    // and the entity descriptions and node marks received.
    std::map<uint32_t, int32_t> entityMap;
    std::map<uint32_t, int32_t> sourceMap;
    struct Source
    {
        // A negative index means that the source has no stream yet, which is what HasStream tests.
        int32_t streamIndex = -1;
        int8_t levels[2] = {};
        AABB3i box = {};
        bool removed = false;
    };
    std::vector<Source> sources;
    std::vector<std::array<uint8_t, 64>> entities;
    std::vector<int32_t> entityHints;
    std::vector<int32_t> removedEntities;
    struct Mark
    {
        RARec rec;
        bool empty;
        bool set;
    };
    std::vector<Mark> marks;
    int forgets = 0;
    // The RA data stored: client entity, record, T and G bytes.
    struct Stored
    {
        int32_t entity;
        RARec rec;
        std::vector<uint8_t> tsegms;
        std::vector<uint8_t> geometry;
        uint8_t blockForm;
    };
    std::vector<Stored> stored;
    std::vector<RARec> removedStates;
    ClientStreamResult streamResult = ClientStreamResult::Made;
    int32_t streamsMade = 0;
    int32_t MapServerEntity(uint32_t server) override
    {
        // Uses find because operator[] would insert an entry for an unknown id and map it to
        // client 0 instead of reporting -1.
        const auto it = entityMap.find(server);
        return it == entityMap.end() ? -1 : it->second;
    }
    void SetServerEntityMap(uint32_t server, int32_t client) override
    {
        // A negative client index deletes the mapping, and erasing an id that is absent does
        // nothing.
        if (client < 0)
            entityMap.erase(server);
        else
            entityMap[server] = client;
    }
    int32_t MapServerSource(uint32_t server) override
    {
        const auto it = sourceMap.find(server);
        return it == sourceMap.end() ? -1 : it->second;
    }
    void SetServerSourceMap(uint32_t server, int32_t client) override
    {
        if (client < 0)
            sourceMap.erase(server);
        else
            sourceMap[server] = client;
    }
    int32_t CreateClientSource() override
    {
        // The new source's index is its position in the vector. No method here erases an element,
        // so indices given out earlier stay valid.
        sources.emplace_back();
        return static_cast<int32_t>(sources.size()) - 1;
    }
    ClientStreamResult CreateClientStream(int32_t& index) override
    {
        // Streams are numbered 100, 101 and so on. For NoStream the caller's index is left alone
        // and no number is used up; any other preset result still hands one out.
        if (streamResult != ClientStreamResult::NoStream)
            index = 100 + streamsMade++;
        return streamResult;
    }
    void InitStreamedSource(int32_t source, int32_t index, const int8_t levels[2], const AABB3i& box) override
    {
        sources[source].streamIndex = index;
        sources[source].levels[0] = levels[0];
        sources[source].levels[1] = levels[1];
        sources[source].box = box;
    }
    // Only marks the entry, so the sources behind it keep their indices; its streamIndex is left
    // as it was.
    void RemoveClientSource(int32_t source) override { sources[source].removed = true; }
    void RemoveClientEntity(int32_t entity) override { removedEntities.push_back(entity); }
    // Client entity i draws source i; the description's server entity is
    // mapped to a new client entity, a mapped one updated.
    int32_t ReceiveEntity(int32_t hint, const uint8_t* description) override
    {
        // Recorded before the source is looked up, so entityHints also counts refused
        // descriptions, while entities holds accepted ones only.
        entityHints.push_back(hint);
        uint32_t server;
        uint32_t serverSource;
        // The server's source id is at byte 56 and its entity id at byte 60 of the 64-byte
        // description. memcpy reads them whatever the alignment of the pointer.
        std::memcpy(&serverSource, description + 56, 4);
        std::memcpy(&server, description + 60, 4);
        if (MapServerSource(serverSource) < 0)
            return -1;
        std::array<uint8_t, 64> copy;
        std::memcpy(copy.data(), description, 64);
        entities.push_back(copy);
        const int32_t client = MapServerSource(serverSource);
        // The source's index doubles as the entity's: if server source 7 maps to 2, server entity
        // 9 is mapped to 2 and 2 is returned.
        entityMap[server] = client;
        return client;
    }
    // Client entity i draws source i, whose stream holds what is stored.
    bool HasStream(int32_t entity) const
    {
        // The range tests run first, so the -1 of a failed lookup yields false instead of indexing
        // the vector.
        return entity >= 0 && entity < static_cast<int32_t>(sources.size()) && sources[entity].streamIndex >= 0;
    }
    RAStore StoreRAState(int32_t entity, const RARec& rec, const uint8_t* payload, uint32_t t, uint32_t g,
                         uint8_t blockForm, RAStoreInfo& info) override
    {
        if (!HasStream(entity))
            return RAStore::NoStream;
        info.added = true;
        // The offsets match the layout written by FrameRAState: with t = 100 and g = 50 the pieces
        // are bytes 44 to 143 and 164 to 213. Storing the same record twice gives two entries.
        stored.push_back({entity, rec, std::vector<uint8_t>(payload + 44, payload + 44 + t),
                          std::vector<uint8_t>(payload + 64 + t, payload + 64 + t + g), blockForm});
        return RAStore::Stored;
    }
    RAStore RemoveRAStateData(int32_t entity, const RARec& rec, RAStoreInfo&) override
    {
        if (!HasStream(entity))
            return RAStore::NoStream;
        // Only logs the request; the entries in stored remain.
        removedStates.push_back(rec);
        return RAStore::Stored;
    }
    int ForgetNodeCachedStatus(int32_t, const int32_t*, int32_t, int32_t, int32_t, const int32_t*) override
    {
        ++forgets;
        return 0;
    }
    // Both kinds of mark share one list, so their relative order is kept; the empty member tells
    // them apart.
    void ChangeClientEmptyNodeMark(const RARec& rec, bool set) override { marks.push_back({rec, true, set}); }
    void ChangeClientNosurfNodeMark(const RARec& rec, bool set) override { marks.push_back({rec, false, set}); }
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
    // A hint of 0 means the payload is not compressed and both sizes are equal. For a compressed
    // one, pass the original size: 1000 bytes packed into 80 give dataSize 80 and hint 1000.
    header.uncomprDataSizeHint = hint != 0 ? hint : header.dataSize;
    StreamBuffer buffer;
    const int32_t total = _KvStreaming::AssembleMessage(header, payload.data(), buffer);
    // The bytes are copied out because the buffer ends with this function; total limits the copy
    // to the assembled block.
    return std::vector<uint8_t>(buffer.Bytes(), buffer.Bytes() + total);
}

inline const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

inline std::vector<uint8_t> Compressed(const std::vector<uint8_t>& payload)
{
    // Starts at zstd's worst-case size so that the output always fits, then shrinks to the length
    // actually written.
    std::vector<uint8_t> frame(ZSTD_compressBound(payload.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 3));
    return frame;
}
} // namespace ke::kvstreaming::test
