/*
 * Exchanges asset files between two peers as numbered messages and stores what arrives in the
 * local asset sources. On the sending side QueueSend and the answers to requests fill two queues,
 * and BuildSyncMessage turns their files into header, chunk and completion records. On the
 * receiving side ReceiveSyncMessage collects these records per Guid, and a completed file is
 * checked, given a source and path, and written with its side file. Both directions share the
 * sequence and acknowledgement counters: the next numbered message is built only after the last
 * one was acknowledged. Reset puts these counters back to their start, so both peers have to begin
 * again together.
 */
#include "Core/Asset/AssetSync.h"

#include "Core/Asset/AIToolFiles.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ke
{
namespace
{
// ReadHeader strips this prefix from received paths, and PlaceReceived puts it back when an upload
// has to be stored in the App Data source.
constexpr std::string_view kCorvanePrefix = "Sdk/Corvane/";

bool Contains(const std::vector<std::shared_ptr<Asset>>& queue, const Asset* asset)
{
    return std::any_of(queue.begin(), queue.end(), [&](const auto& queued) { return queued.get() == asset; });
}

// The checks of a received path that need no source: nothing that could
// leave the root or name a file this system keeps for itself.
bool IsAcceptablePath(const std::string& path)
{
    // The test for ".." matches it anywhere, so a plain name such as "a..b" is refused too. The
    // colon rules out drive letters.
    if (path.empty() || path.find("..") != std::string::npos || path.find(':') != std::string::npos ||
        path.front() == '/' || path.front() == '\\')
        return false;
    // The cast matters: where char is signed, the bytes of UTF-8 text from 0x80 up would be
    // negative, count as less than 0x20, and get every non-ASCII name refused.
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    // The checks below run on a copy with '/' only, the same form PlaceReceived later gives the
    // path, so "a\.\b" cannot pass as one odd file name.
    std::string generic = path;
    std::replace(generic.begin(), generic.end(), '\\', '/');
    if (IsIgnoredAssetPath(generic))
        return false;
    size_t start = 0;
    // The <= lets a trailing slash yield one last empty segment. For "a/" the first round sees "a"
    // and sets start to 2, which equals the size, and the second round sees "" and refuses the
    // path.
    while (start <= generic.size())
    {
        const size_t end = std::min(generic.find('/', start), generic.size());
        const std::string_view segment = std::string_view(generic).substr(start, end - start);
        if (segment.empty() || segment == ".")
            return false;
        start = end + 1;
    }
    const std::string fileName = GetFileName(generic);
    const std::string ext = GetFileExtensionLower(generic);
    // Side files are written here from the received meta and never taken as files of their own.
    // The last ".tmp." test also covers names that carry the mark in the middle, which the
    // extension test misses.
    return ext != "zma" && ext != "tmp" && generic.find(".tmp.") == std::string::npos && fileName != "assets.list" &&
           fileName != ".gitignore";
}

// The deepest existing folder above the full path, symlinks resolved, lies
// inside the root (also resolved).
bool StaysUnderRoot(const std::string& root, const std::string& fullPath)
{
    // A path that cannot be converted or resolved counts as outside the root, so each failure here
    // ends in a refusal.
    const std::optional<FilePath> rootPath = TryUtf8ToGenericPath(root, "AssetSync: root");
    const std::optional<FilePath> target = TryUtf8ToGenericPath(fullPath, "AssetSync: path");
    if (!rootPath || !target)
        return false;
    std::error_code ec;
    const std::filesystem::path realRoot = std::filesystem::weakly_canonical(*rootPath, ec);
    if (ec)
        return false;
    // Only the parent folder is resolved, since the file itself may not exist yet.
    // weakly_canonical accepts missing folders at the end of the path, which are created later. A
    // link at the file itself is left to IsLinkAt.
    const std::filesystem::path parent = std::filesystem::weakly_canonical(target->parent_path(), ec);
    if (ec)
        return false;
    const std::string rootText = realRoot.generic_string();
    const std::string parentText = parent.generic_string();
    return IsPathUnder(parentText, rootText);
}

// A link at the file or at its side file would carry the write elsewhere.
bool IsLinkAt(const std::string& fullPath)
{
    // symlink_status looks at the link itself and does not follow it. A missing file is no link,
    // while a path that cannot be converted is reported as one, so that the caller refuses it.
    const std::optional<FilePath> path = TryUtf8ToGenericPath(fullPath, "AssetSync: path");
    std::error_code ec;
    return !path || std::filesystem::is_symlink(std::filesystem::symlink_status(*path, ec));
}

// Finds a name not taken on disk by numbering from 2 before the first dot, so that compound
// extensions stay whole: with "maps/rock.tar.gz" taken it tries "maps/rock 2.tar.gz", then
// "maps/rock 3.tar.gz". A path without '/' gets an empty folder, because npos + 1 wraps to 0. A
// path that cannot be converted is returned as it is, and the link check in FinishReceive then
// refuses it.
std::string FreeName(const std::string& root, const std::string& relPath)
{
    const std::string folder = relPath.substr(0, relPath.rfind('/') + 1);
    const std::string fileName = GetFileName(relPath);
    const size_t dot = fileName.find('.');
    const std::string stem = fileName.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    std::string candidate = relPath;
    for (int n = 2;; ++n)
    {
        const std::optional<FilePath> path = TryUtf8ToGenericPath(root + candidate, "AssetSync: path");
        if (!path || !FileExists(*path))
            return candidate;
        candidate = folder + stem + " " + std::to_string(n) + extension;
    }
}
} // namespace

// The side decides where received files are stored and who wins when an id or a path is already in
// use.
AssetSync::AssetSync(bool clientSide) : m_clientSide(clientSide) {}

// Keeps an asset in at most one of the two queues. Queueing it again with the other priority moves
// it to the end of the other queue, in either direction, and with the same priority changes
// nothing.
void AssetSync::QueueSend(std::shared_ptr<Asset> asset, bool priority)
{
    if (!asset || asset->deleted || asset->type == CoreTypeId::VoxelFile)
        return;
    // The transfer under way already carries this revision. A newer revision is queued and follows
    // as a transfer of its own.
    if (m_outgoing.asset == asset && asset->revision == m_outgoing.revision)
        return;
    std::vector<std::shared_ptr<Asset>>& target = priority ? m_priority : m_normal;
    std::vector<std::shared_ptr<Asset>>& other = priority ? m_normal : m_priority;
    if (Contains(target, asset.get()))
        return;
    if (Contains(other, asset.get()))
    {
        std::erase_if(other, [&](const auto& queued) { return queued == asset; });
        target.push_back(std::move(asset));
        return;
    }
    // Stamps are keyed by the record's address, which a new record may reuse after the old one is
    // gone. The stamp therefore counts only while its weak pointer still leads to this same asset;
    // otherwise it is dropped and the asset is queued.
    if (const auto stamp = m_sentStamps.find(asset.get()); stamp != m_sentStamps.end())
    {
        if (stamp->second.asset.lock() != asset)
            m_sentStamps.erase(stamp);
        else if (stamp->second.revision == asset->revision)
            return;
    }
    target.push_back(std::move(asset));
}

void AssetSync::RequestById(const Guid& id)
{
    // An id stays in m_requested until Reset, so repeated calls ask the peer for it once. The null
    // id is never requested.
    if (id == Guid{} || !m_requested.insert(id).second)
        return;
    m_pendingRequests.push_back(id);
}

// Enters an id as if the peer had asked for it. The entry starts with an empty answer, which
// RefreshServedRequests resolves and queues on its next pass.
void AssetSync::AddServedRequest(const Guid& id)
{
    if (id != Guid{} && m_served.size() < maxServedRequests)
        m_served.try_emplace(id);
}

// Forgets what the other side has received or begun to send, but keeps both queues, the requests
// not yet sent and the served ids. Clearing the stamps lets files that were already sent be queued
// again.
void AssetSync::Reset()
{
    m_lastSent = m_highestAck = m_lastReceived = m_lastAckSent = 0;
    m_incoming.clear();
    m_sentStamps.clear();
    m_requested.clear();
    // The file under way keeps its loaded bytes and starts over, header included, because the peer
    // needs the header before it accepts chunks.
    m_outgoing.sent = 0;
    m_outgoing.headerSent = false;
}

// Returns the next message for the peer, or an empty string when there is nothing to send or
// acknowledge. Requests are written first since they may travel in a message without a sequence
// number, and so go out even while file data has to wait.
std::string AssetSync::BuildSyncMessage(uint64_t backlog)
{
    XFile body;
    if (!m_pendingRequests.empty())
    {
        body.WriteUInt8(AssetSyncRequest);
        body.WriteUInt32(static_cast<uint32_t>(m_pendingRequests.size()));
        for (const Guid& id : m_pendingRequests)
            id.SaveXFile(body.data);
        m_pendingRequests.clear();
    }
    RefreshServedRequests();
    // Unsent data in the connection halves the window, and this message carries no file data. The
    // window doubles again only on a call that finds no backlog and no unacknowledged message.
    if (backlog != 0)
    {
        m_window = std::max(m_window / 2, kMinWindow);
        return WrapMessage(body.data, false);
    }
    // One numbered message is under way at a time. With m_lastSent at 5 and m_highestAck at 4,
    // only requests and acknowledgements go out until the peer confirms 5.
    if (m_highestAck != m_lastSent)
        return WrapMessage(body.data, false);

    m_window = std::min(m_window * 2, kMaxWindow);
    uint64_t budget = m_window;
    bool sequenced = false;
    // The budget counts only the file bytes in chunks, while kMaxWindow bounds the whole body.
    // Many small files can therefore share one message, and their headers cannot make it grow
    // without end.
    while (budget > 0 && body.data.size() < kMaxWindow)
    {
        if (!m_outgoing.asset && !StartNextSend())
            break;
        // Any header, chunk or completion makes the message a numbered one, since the receiver
        // refuses these records under sequence 0.
        sequenced = true;
        const Asset& asset = *m_outgoing.asset;
        if (!m_outgoing.headerSent)
        {
            AssetMeta meta = asset.meta;
            if (meta.id == Guid{})
                meta = AssetMeta(GetFileName(asset.relpath), asset.id, asset.type);
            // Chunks and the completion name the file by asset.id and the receiver looks them up
            // under the header's meta id, so both have to be the same even if the meta carries
            // another id.
            meta.id = asset.id;
            body.WriteUInt8(AssetSyncHeader);
            meta.XSave(body.data);
            body.WritePackedString(asset.relpath);
            body.WritePackedString(asset.source ? asset.source->name : std::string());
            // This is the revision noted when the bytes were loaded, not the asset's current one,
            // which may have moved on since.
            body.WriteUInt32(m_outgoing.revision);
            // The size is that of the bytes as they travel, so for a compressed file it is the
            // packed size. The receiver compares it before unpacking.
            body.WriteUInt64(m_outgoing.bytes.size());
            body.WriteUInt8(m_outgoing.compressed);
            m_outgoing.headerSent = true;
        }
        const uint64_t unsent = m_outgoing.bytes.size() - m_outgoing.sent;
        // The 64 bytes leave space for the chunk's own fields and the completion record. The
        // comparison comes first because the unsigned subtraction would otherwise wrap to a huge
        // room once the body is nearly full.
        const uint64_t room = body.data.size() + 64 >= kMaxWindow ? 0 : kMaxWindow - body.data.size() - 64;
        const uint64_t n = std::min({unsent, budget, room});
        if (n > 0)
        {
            body.WriteUInt8(AssetSyncChunk);
            asset.id.SaveXFile(body.data);
            body.WritePackedString(std::string_view(m_outgoing.bytes).substr(m_outgoing.sent, n));
            m_outgoing.sent += n;
            budget -= n;
        }
        // The rest follows in a later numbered message, continuing at m_outgoing.sent. An empty
        // file has nothing unsent, so its header is followed directly by the completion.
        if (m_outgoing.sent < m_outgoing.bytes.size())
            break;
        body.WriteUInt8(AssetSyncComplete);
        asset.id.SaveXFile(body.data);
        // The stamp records the revision that was sent. If the asset changed during the transfer,
        // its revision differs from the stamp and QueueSend accepts it again.
        m_sentStamps[m_outgoing.asset.get()] = SentStamp{m_outgoing.asset, m_outgoing.revision};
        m_outgoing = Outgoing();
    }
    return WrapMessage(body.data, sequenced);
}

// Puts version, sequence and acknowledgement before the records. A bare acknowledgement goes out
// under sequence 0, so it needs no confirmation itself and the peers do not answer each other
// forever. With m_lastReceived at 7 and m_lastAckSent at 6, an empty body gives one message that
// acknowledges 7, and the next call returns an empty string.
std::string AssetSync::WrapMessage(const std::string& body, bool sequenced)
{
    if (body.empty() && m_lastAckSent == m_lastReceived)
        return std::string();
    XFile message;
    message.WriteUInt16(kVersion);
    if (sequenced)
        message.WriteUInt64(++m_lastSent);
    else
        message.WriteUInt64(0);
    message.WriteUInt64(m_lastReceived);
    message.data.append(body);
    m_lastAckSent = m_lastReceived;
    return std::move(message.data);
}

// Loads the next file that can be sent, taking from the normal queue only while the priority queue
// is empty. Entries that are deleted, have no source or fail to load leave the queue and are not
// retried here.
bool AssetSync::StartNextSend()
{
    while (!m_priority.empty() || !m_normal.empty())
    {
        std::vector<std::shared_ptr<Asset>>& queue = m_priority.empty() ? m_normal : m_priority;
        std::shared_ptr<Asset> asset = std::move(queue.front());
        queue.erase(queue.begin());
        if (!asset || asset->deleted || !asset->source)
            continue;
        std::string bytes;
        if (!asset->CopyText(bytes))
        {
            KE_LOG_ERROR("AssetSync: failed to load asset file '{}'", asset->filepath);
            continue;
        }
        m_outgoing = Outgoing();
        m_outgoing.revision = asset->revision;
        if (compress && bytes.size() >= 256)
        {
            XFile packed;
            // The packed form is used only when it is really smaller. Otherwise the plain bytes go
            // out with the compressed flag left unset.
            if (packed.Compress(bytes, 5) && packed.data.size() < bytes.size())
            {
                bytes = std::move(packed.data);
                m_outgoing.compressed = 1;
            }
        }
        m_outgoing.bytes = std::move(bytes);
        m_outgoing.asset = std::move(asset);
        return true;
    }
    return false;
}

// Applies one message from the peer. A record cut short throws and ends in the handler below. In
// that case, as with an unknown record, neither counter moves, though records handled before it
// keep their effect.
void AssetSync::ReceiveSyncMessage(XFile& message, bool acceptFiles)
{
    try
    {
        const uint16_t version = message.ReadUInt16();
        if (version != kVersion)
        {
            KE_LOG_ERROR("AssetSync: unsupported sync message version {}", version);
            return;
        }
        const uint64_t sequence = message.ReadUInt64();
        const uint64_t ack = message.ReadUInt64();
        // An acknowledgement cannot exceed what was sent, and a numbered message must be the very
        // next one. With m_lastReceived at 4, sequence 5 is taken, 4 and 6 are refused, and 0
        // passes as unnumbered.
        if (ack > m_lastSent || (sequence != 0 && sequence != m_lastReceived + 1))
        {
            KE_LOG_ERROR("AssetSync: invalid sequence/ack {}/{}", sequence, ack);
            return;
        }
        // A peer that may not upload keeps no file open either: what it began
        // while it held the permission is not finished by its later chunks.
        if (!acceptFiles)
            m_incoming.clear();
        while (message.Remaining() > 0)
        {
            const uint8_t kind = message.ReadUInt8();
            if (sequence == 0 && kind != AssetSyncRequest)
            {
                KE_LOG_ERROR("AssetSync: bulk record without a sequence");
                return;
            }
            switch (kind)
            {
            case AssetSyncHeader:
                ReadHeader(message, acceptFiles);
                break;
            case AssetSyncChunk:
                ReadChunk(message);
                break;
            case AssetSyncComplete:
            {
                Guid id;
                id.LoadXFile(message);
                if (auto found = m_incoming.find(id); found != m_incoming.end())
                {
                    // The transfer leaves the map before it is finished, so its slot is free
                    // whatever the outcome. A completion for an id that was refused or dropped
                    // finds nothing and is ignored.
                    IncomingFile file = std::move(found->second);
                    m_incoming.erase(found);
                    FinishReceive(file);
                }
                break;
            }
            case AssetSyncRequest:
                ReadRequest(message);
                break;
            default:
                KE_LOG_ERROR("AssetSync: unrecognized sync record");
                return;
            }
        }
        // Set only after the last record was handled, because this value is what the next outgoing
        // message acknowledges.
        if (sequence != 0)
            m_lastReceived = sequence;
        m_highestAck = std::max(m_highestAck, ack);
    }
    catch (const std::exception& error)
    {
        KE_LOG_ERROR("AssetSync: malformed sync message: {}", error.what());
    }
}

void AssetSync::ReadHeader(XFile& message, bool acceptFiles)
{
    IncomingFile file;
    // The fields are read in the order BuildSyncMessage writes them, and all of them before any
    // refusal, so that the next record is read from its right position.
    file.meta.XLoad(message);
    message.ReadPackedString(file.path);
    message.ReadPackedString(file.sourceName);
    file.changeCounter = message.ReadInt32();
    file.size = message.ReadUInt64();
    file.compressed = message.ReadUInt8();
    // A file the sender keeps as "Sdk/Corvane/maps/a.png" is handled as "maps/a.png" from here on.
    if (file.path.starts_with(kCorvanePrefix))
        file.path.erase(0, kCorvanePrefix.size());
    if (!acceptFiles)
        return;
    if (file.size > maxFileSize)
    {
        KE_LOG_ERROR("AssetSync: asset '{}' announces {} bytes, more than the limit of {}", file.path, file.size,
                     maxFileSize);
        // An older transfer open under this id is dropped as well, or the chunks that follow the
        // refused header would be appended to it.
        m_incoming.erase(file.meta.id);
        return;
    }
    // A new header for an id that is already open replaces that transfer and does not count
    // against the limit.
    if (!m_incoming.contains(file.meta.id) && m_incoming.size() >= maxOpenTransfers)
    {
        KE_LOG_ERROR("AssetSync: too many open transfers, dropping asset '{}'", file.path);
        return;
    }
    const Guid id = file.meta.id;
    m_incoming[id] = std::move(file);
}

void AssetSync::ReadChunk(XFile& message)
{
    Guid id;
    id.LoadXFile(message);
    const auto found = m_incoming.find(id);
    if (found == m_incoming.end())
    {
        // The bytes of an unknown or refused transfer still have to be read to reach the next
        // record.
        std::string skipped;
        message.ReadPackedString(skipped);
        return;
    }
    IncomingFile& file = found->second;
    std::string bytes;
    message.ReadPackedString(bytes);
    // The data never exceeds file.size, because this check precedes every append, so the
    // subtraction cannot wrap. With a size of 100 and 60 bytes held, a chunk of 40 fits and one of
    // 41 drops the transfer.
    if (bytes.size() > file.size - file.data.size())
    {
        KE_LOG_ERROR("AssetSync: asset '{}' sent more than its {} bytes, dropped", file.path, file.size);
        m_incoming.erase(found);
        return;
    }
    file.data.append(bytes);
}

void AssetSync::ReadRequest(XFile& message)
{
    const uint32_t count = message.ReadUInt32();
    // Each id takes 16 bytes, so 40 remaining bytes allow a count of at most 2. The exception is
    // caught in ReceiveSyncMessage, which gives up the message.
    if (count > message.Remaining() / 16)
        throw std::runtime_error("XFile: File data load failed.");
    size_t refused = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        Guid id;
        id.LoadXFile(message);
        // An id that is already served is not answered again here; RefreshServedRequests keeps its
        // answer up to date.
        if (id == Guid{} || m_served.contains(id))
            continue;
        if (m_served.size() >= maxServedRequests)
        {
            ++refused;
            // The loop goes on past the limit since the remaining ids must still be read before
            // the next record.
            continue;
        }
        std::vector<std::shared_ptr<Asset>> answer = ResolveRequest(id);
        for (const std::shared_ptr<Asset>& asset : answer)
            QueueSend(asset, true);
        m_served.emplace(id, std::move(answer));
    }
    if (refused > 0)
        KE_LOG_ERROR("AssetSync: {} requested ids past the limit of {} were ignored", refused, maxServedRequests);
}

// Gives the files that answer a requested id: none while there is no registered thumbnail texture,
// otherwise the texture, preceded by the image when that exists. The image's path is the texture's
// without its last 10 characters.
std::vector<std::shared_ptr<Asset>> AssetSync::ResolveRequest(const Guid& id) const
{
    std::vector<std::shared_ptr<Asset>> answer;
    std::shared_ptr<Asset> texture = Assets::GetThumbnailTexture(id);
    if (!texture || texture->deleted || !Assets::IsRegisteredAsset(texture))
        return answer;
    const std::string imagePath = texture->relpath.substr(0, texture->relpath.size() - 10);
    if (std::shared_ptr<Asset> image = texture->source->GetAssetByRelPath(imagePath); image && !image->deleted)
        answer.push_back(std::move(image));
    answer.push_back(std::move(texture));
    return answer;
}

// Runs at most every half second of application time. Answers with fewer than two files are looked
// up again, as the image or texture may have appeared since. Queueing every answer each time is
// cheap, because QueueSend drops what was already sent at its current revision, so a changed file
// goes out again without a new request.
void AssetSync::RefreshServedRequests()
{
    const double now = FrameBudget::Get().appTime;
    if (m_served.empty() || now < m_nextRefresh)
        return;
    m_nextRefresh = now + 0.5;
    for (auto& [id, assets] : m_served)
        if (assets.size() < 2)
            assets = ResolveRequest(id);
    for (const auto& [id, assets] : m_served)
        for (const std::shared_ptr<Asset>& asset : assets)
            QueueSend(asset, true);
}

// Chooses the source and the path inside it for a received file. The two output values may be used
// only when it returns true.
bool AssetSync::PlaceReceived(IncomingFile& file, AssetSource*& source, std::string& relPath)
{
    relPath = file.path;
    source = nullptr;
    if (m_clientSide)
    {
        // Only files from the common assets keep a source of their own on the client. All others,
        // and these too when that source is absent, go to the Corvane's client source.
        if (file.sourceName == kCommonAssetsSource)
            source = Assets::GetSource(kCommonAssetsClientSource);
        if (!source)
            source = Assets::GetSource(kCorvaneClientSource);
    }
    else
    {
        // Uploads from a client go to the Corvane whatever source it names.
        source = Assets::GetSource(kCorvaneServerSource);
        // Without the Corvane's own source, an upload of "maps/a.png" is stored in App Data as
        // "Sdk/Corvane/maps/a.png".
        if (!source)
            if ((source = Assets::GetSource(kAppDataSource)))
                relPath = std::string(kCorvanePrefix).append(relPath);
    }
    if (!source)
    {
        KE_LOG_ERROR("AssetSync: no asset source to store received asset '{}' from source '{}'", file.path,
                     file.sourceName);
        return false;
    }
    std::replace(relPath.begin(), relPath.end(), '\\', '/');
    if (!StaysUnderRoot(source->root, source->root + relPath))
    {
        KE_LOG_ERROR("AssetSync: rejected asset path '{}'", file.path);
        return false;
    }
    // What steers the AI tools of a Corvane folder, or runs as their hooks
    // and launchers, comes only from this program's SDK, never from a peer:
    // not from a server, nor from a client's upload into the server's
    // Corvane (every upload lands there; the client itself sends only
    // dropped files).
    const bool intoCorvane = !m_clientSide || source->name == kCorvaneClientSource;
    // The check uses file.path, which lacks the App Data prefix, so it sees the path relative to
    // the Corvane folder whichever source was chosen.
    if (intoCorvane && IsReservedAIToolPath(file.path))
    {
        KE_LOG_WARN("AssetSync: refused '{}' from the {}, a file of the Corvane's AI tools", file.path,
                    m_clientSide ? "server" : "client");
        return false;
    }
    return true;
}

// Turns a completed transfer into a file on disk and a registered asset. Conflicts over the id are
// settled before those over the path, because the id may change on the way, and nothing is written
// until both are settled.
void AssetSync::FinishReceive(IncomingFile& file)
{
    if (file.data.size() != file.size)
    {
        KE_LOG_ERROR("AssetSync: asset '{}' transfer incomplete ({} of {} bytes)", file.path, file.data.size(),
                     file.size);
        return;
    }
    if (!IsAcceptablePath(file.path))
    {
        KE_LOG_ERROR("AssetSync: rejected asset path '{}'", file.path);
        return;
    }
    if (file.compressed)
    {
        XFile unpacked;
        // The limit applies again here because the header announced only the packed size.
        if (!unpacked.Decompress(file.data, maxFileSize))
        {
            KE_LOG_ERROR("AssetSync: failed to decompress asset '{}'", file.path);
            return;
        }
        file.data = std::move(unpacked.data);
    }
    AssetSource* source = nullptr;
    std::string relPath;
    if (!PlaceReceived(file, source, relPath))
        return;

    Guid id = file.meta.id;
    if (id != Guid{})
        if (const std::shared_ptr<Asset> known = source->GetAssetById(id);
            known && !known->deleted && known->relpath != relPath)
        {
            if (!m_clientSide)
            {
                KE_LOG_WARN("AssetSync: received '{}' with the id of '{}', keeping the existing file", relPath,
                            known->relpath);
                // Both files stay. Under the sender's id the received one
                // could not be registered, and its side file would claim the
                // existing file's id at the next scan: it gets an id of its
                // own.
                id = Guid::Generate();
                file.meta.id = id;
            }
            else
            {
                KE_LOG_INFO("AssetSync: asset '{}' moved to '{}' on the server, removing the stale copy",
                            known->relpath, relPath);
                const std::string stale = known->filepath;
                Assets::DeletePath(stale);
                if (const std::optional<FilePath> sidecar = TryUtf8ToGenericPath(stale + ".zma", "AssetSync: path"))
                    FileSystem::Remove(*sidecar);
                // A stale file already gone from disk (or one that could not
                // be removed) reports no removal, and its live record would
                // keep the id from the received file.
                if (!known->deleted)
                    source->ReleasePath(known->relpath);
            }
        }
    // The path may hold an asset of another id. A file sent without an id is
    // a new version of that asset; its side file must not trade the asset's
    // id for the null one, which the next scan would replace with a fresh id
    // and so break every link to the asset. Otherwise the record of a removed
    // file gives the path up, since the write would revive it under its old
    // id while the side file names the sender's; of a live asset, the client
    // gives the path to the received asset and the server keeps both, the
    // upload under a free name.
    if (const std::shared_ptr<Asset> occupant = source->GetAssetByRelPath(relPath); occupant && occupant->id != id)
    {
        if (id == Guid{})
            file.meta.id = occupant->id;
        else if (occupant->deleted || m_clientSide)
            source->ReleasePath(relPath);
        else
            relPath = FreeName(source->root, relPath);
    }

    // The full paths are built only now, since the upload may just have been given a free name.
    const std::string fullPath = source->root + relPath;
    const std::string sidecarPath = fullPath + ".zma";
    if (IsLinkAt(fullPath) || IsLinkAt(sidecarPath))
    {
        KE_LOG_ERROR("AssetSync: rejected asset path '{}'", file.path);
        return;
    }
    std::string onDisk;
    const std::optional<FilePath> target = TryUtf8ToGenericPath(fullPath, "AssetSync: path");
    if (!target)
        return;
    // When the same bytes are already on disk, only the side file is written and the asset file
    // stays untouched. The asset is registered if it has no live record, and onReceived is told
    // just as after a real write.
    if (FileStream::ReadTextFile(*target, onDisk) && onDisk == file.data)
    {
        file.meta.SaveSidecar(sidecarPath, false, true);
        std::shared_ptr<Asset> asset = source->GetAssetByRelPath(relPath);
        if (!asset || asset->deleted)
            asset = Assets::UpdateAssetByFile(fullPath, AssetFileAdded);
        if (asset && onReceived)
            onReceived(asset);
        return;
    }
    FileSystem::CreateDir(target->parent_path());
    // The side file goes first, so that the sender's id is already in place when the write below
    // updates the asset's record.
    file.meta.SaveSidecar(sidecarPath, false, true);
    std::shared_ptr<Asset> asset;
    if (!Assets::SaveBinaryFile(fullPath, file.data, &asset))
    {
        KE_LOG_ERROR("AssetSync: failed to write asset file '{}'", fullPath);
        return;
    }
    if (asset && onReceived)
        onReceived(asset);
}
} // namespace ke
