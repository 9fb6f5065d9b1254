#pragma once

// ke::AssetSync copies asset files between a server and one of its clients
// inside their per-frame UI messages. Each side of a session owns one; both
// run the same code, told apart by the client-side flag.
//
// A message: u16 version 2, u64 sequence (0 for a message without file
// records), u64 acknowledgment (the last sequence received from the peer),
// then records up to the end, each a kind byte and its body:
//   1 Header   the asset's AssetMeta record (binary form), its relative path
//              and its source's name (packed strings), u32 change count,
//              u64 size, u8 compressed
//   2 Chunk    Guid, the next bytes of the file as a packed string
//   3 Complete Guid
//   4 Request  u32 count, then that many Guids (thumbnails asked for)
// At most one sequenced message is in flight per direction; the file data of
// a message is bounded by a window that doubles up to 65,536 bytes per
// acknowledged message and halves down to 16,384 while the connection has a
// backlog. A received file is stored in one of this side's sources, its side
// file (with the sender's Guid) written before the file itself.
//
// What a peer sends is checked before anything is kept or written: paths
// must stay below the target source's root (no '..', ':', absolute paths,
// empty or '.' segments, control characters, ignored folders, side files,
// temporary names or "assets.list"; symlinked folders are resolved), a
// Header may announce at most `maxFileSize` bytes and its chunks no more than
// it announced, at most `maxOpenTransfers` files are open at once, at most
// `maxServedRequests` request ids are served, and decompression stops at
// `maxFileSize`. A refusal logs one error line and drops that file only.
//
// Used on one thread (the main dispatcher's); no lock of its own.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/KEAny/Guid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ke
{
class XFile;

enum AssetSyncRecord : uint8_t
{
    AssetSyncHeader = 1,
    AssetSyncChunk = 2,
    AssetSyncComplete = 3,
    AssetSyncRequest = 4,
};

class AssetSync
{
public:
    static constexpr uint16_t kVersion = 2;
    static constexpr size_t kHeadSize = 18;
    static constexpr uint64_t kMinWindow = 16384;
    static constexpr uint64_t kMaxWindow = 65536;

    // A file being received.
    struct IncomingFile
    {
        AssetMeta meta;
        // Relative to its source root, without a leading "Sdk/Corvane/".
        std::string path;
        std::string sourceName;
        int32_t changeCounter = 0;
        uint64_t size = 0;
        uint8_t compressed = 0;
        std::string data;
    };

    explicit AssetSync(bool clientSide);

    // Queues an asset to be sent, at most once: a priority request moves a
    // queued asset to the priority queue; an asset already sent is sent again
    // only after its revision moved. Null, deleted and voxel assets are
    // ignored.
    void QueueSend(std::shared_ptr<Asset> asset, bool priority);
    // Asks the peer once for the thumbnail of an id (zero is ignored).
    void RequestById(const Guid& id);
    // Serves an id that nobody asked for yet (server side).
    void AddServedRequest(const Guid& id);

    // The next message; empty when there is nothing to say. `backlog` is the
    // number of messages still waiting on the connection to the peer.
    std::string BuildSyncMessage(uint64_t backlog);
    // Applies one message of the peer; `acceptFiles` false reads and drops
    // its Headers and the files still being received. Never throws.
    void ReceiveSyncMessage(XFile& message, bool acceptFiles);
    // A new connection: sequences, incoming files, sent stamps and requested
    // ids are forgotten and the outgoing file restarts.
    void Reset();

    bool IsClientSide() const { return m_clientSide; }
    uint64_t GetWindow() const { return m_window; }
    size_t GetOpenTransfers() const { return m_incoming.size(); }
    size_t GetServedRequests() const { return m_served.size(); }
    // Whether anything waits to be sent or is being sent.
    bool IsSending() const { return m_outgoing.asset || !m_priority.empty() || !m_normal.empty(); }

    // Called with every stored file's asset.
    std::function<void(const std::shared_ptr<Asset>&)> onReceived;
    // Send files of 256 bytes or more as zstd frames when that is smaller.
    bool compress = false;
    // What one peer may make this side hold.
    uint64_t maxFileSize = uint64_t{512} << 20;
    size_t maxOpenTransfers = 4;
    size_t maxServedRequests = 16384;

private:
    struct Outgoing
    {
        std::shared_ptr<Asset> asset;
        uint32_t revision = 0;
        std::string bytes;
        uint8_t compressed = 0;
        uint64_t sent = 0;
        bool headerSent = false;
    };

    bool StartNextSend();
    void FinishReceive(IncomingFile& file);
    std::string WrapMessage(const std::string& body, bool sequenced);
    std::vector<std::shared_ptr<Asset>> ResolveRequest(const Guid& id) const;
    void RefreshServedRequests();
    void ReadHeader(XFile& message, bool acceptFiles);
    void ReadChunk(XFile& message);
    void ReadRequest(XFile& message);
    // Where a received file goes on this side; false (logged) when nowhere.
    bool PlaceReceived(IncomingFile& file, AssetSource*& source, std::string& relPath);

    std::vector<std::shared_ptr<Asset>> m_normal;
    std::vector<std::shared_ptr<Asset>> m_priority;
    Outgoing m_outgoing;
    std::unordered_map<Guid, IncomingFile, GuidHash> m_incoming;
    // Keyed by the asset object; the weak pointer tells a later asset that
    // happens to take a freed asset's address from the one that was sent.
    struct SentStamp
    {
        std::weak_ptr<Asset> asset;
        uint32_t revision = 0;
    };
    std::unordered_map<const Asset*, SentStamp> m_sentStamps;
    bool m_clientSide;
    uint64_t m_window = kMaxWindow;
    uint64_t m_lastSent = 0;
    uint64_t m_highestAck = 0;
    uint64_t m_lastReceived = 0;
    uint64_t m_lastAckSent = 0;
    std::vector<Guid> m_pendingRequests;
    std::unordered_set<Guid, GuidHash> m_requested;
    std::unordered_map<Guid, std::vector<std::shared_ptr<Asset>>, GuidHash> m_served;
    double m_nextRefresh = 0.0;
};
} // namespace ke
