// The server's session messages on the client: the receive queue that the
// UI stream's network thread fills, the pass of the early update that takes
// the messages in id order, the UI chunks and the sync records.
//
// A server may be anyone's: each message is applied inside its own catch,
// so a short read or a throw logs one line and drops the rest of that
// message; the session goes on. The queue is capped (count and bytes); an
// overflow, or a missing message id that lasts kMissingIdSeconds, resets the
// connection with the reason logged.

#include "Core/Asset/AIToolFiles.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Thread/Mutex.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"
#include "Studio/App/Context.h"
#include "Studio/App/ShaderErrorLines.h"
#include "Scene/SyncApplier.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <exception>
#include <unordered_map>

namespace ke::studio
{
// Defined apart from ComposeUIMessage, whose empty "sent" notices GCC's
// optimiser would otherwise follow into the variant's string members and
// take for uninitialised.
void Client::QueueAnswerToMcp(AnswerToMcp answer)
{
    if (mMcpExchangeOpen)
        mAnswersToMcp.push_back(std::move(answer));
}

namespace detail
{
struct QueuedSessionMessage
{
    NetMsgTimestamps timestamps;
    std::string bytes;
    // Read once on receipt.
    network::SessionHeader header;
};

struct ReceiveQueue
{
    // Guards the three members below, which the UI stream's network thread
    // fills and the early update takes.
    Mutex mutex;
    std::unordered_map<uint32_t, QueuedSessionMessage> messages KE_GUARDED_BY(mutex);
    uint64_t bytes KE_GUARDED_BY(mutex) = 0;
    std::string overflow KE_GUARDED_BY(mutex); // why the queue refused a message; empty while it is fine
};

std::shared_ptr<ReceiveQueue> MakeReceiveQueue()
{
    return std::make_shared<ReceiveQueue>();
}

} // namespace detail

namespace
{
using network::UIBufferChunk;

constexpr double kMissingIdSeconds = 10.0;

double gMaxProcess = 0.0;
double gMaxDilatation = 0.0;
double gMaxDilatationOs = 0.0;
double gMaxSending = 0.0;

std::string Millis(double seconds)
{
    return fmt::format("{} ms", static_cast<int64_t>(seconds * 1000.0));
}

void UpdateMax(double& max, double value, const char* text)
{
    if (value <= max)
        return;
    max = value;
    KE_LOG_INFO("{}{}", text, Millis(value));
}

Guid ReadGuid(XFile& file)
{
    Guid id;
    id.LoadXFile(file);
    return id;
}

} // namespace

void Client::OnClientBinMessage(XFile& message, const NetMsgTimestamps& timestamps)
{
    const uint64_t size = message.data.size();
    const std::optional<network::SessionHeader> header = network::ReadSessionHeader(message.data);
    if (!header)
    {
        KE_LOG_ERROR("Received invalid message with size {} bytes", size);
        return;
    }
    const uint32_t tag = header->tag;
    const uint32_t id = header->messageId;
    if (tag == network::kHeldMessageTag)
    {
        if (auto& stream = GetSceneStream())
        {
            network::ClientStream::StoredMessage held;
            held.type = NetMsgType::Normal;
            held.timestamps = timestamps;
            held.payload.data = message.data;
            stream->StoreMessage(std::move(held), tag, static_cast<int32_t>(id));
        }
        return;
    }
    detail::ReceiveQueue& queue = *mReceiveQueue;
    const MutexLock lock(queue.mutex);
    if (!queue.overflow.empty())
        return;
    const auto old = queue.messages.find(id);
    const uint64_t oldBytes = old == queue.messages.end() ? 0 : old->second.bytes.size();
    if (queue.messages.size() - (oldBytes ? 1 : 0) >= mReceiveQueueMaxCount ||
        queue.bytes - oldBytes + size > mReceiveQueueMaxBytes)
    {
        queue.overflow = fmt::format("the receive queue is full ({} messages, {} bytes waiting)",
                                     queue.messages.size(), queue.bytes);
        return;
    }
    queue.bytes = queue.bytes - oldBytes + size;
    queue.messages.insert_or_assign(id, detail::QueuedSessionMessage{timestamps, message.data, *header});
}

size_t Client::GetQueuedMessageCount() const
{
    const MutexLock lock(mReceiveQueue->mutex);
    return mReceiveQueue->messages.size();
}

void Client::ResetReceivedMessages()
{
    mMsgIdSend = 0;
    mMsgIdRecv = 0;
    detail::ReceiveQueue& queue = *mReceiveQueue;
    const MutexLock lock(queue.mutex);
    queue.messages.clear();
    queue.bytes = 0;
    queue.overflow.clear();
    mNextQueuedMsgId = 0;
    mMissingIdSince = -1.0;
}

void Client::ReceiveUIandSyncMessages()
{
    if (!GetSceneStream())
        return;
    static ScopeTimeGuard::RateLimit guardRate;
    ScopeTimeGuard guard(0.5, "Client::ReceiveUIandSyncMessages", true, 1.0);
    guard.SetLocation(__FILE__, __LINE__, "Client::ReceiveUIandSyncMessages", &guardRate);
    detail::ReceiveQueue& queue = *mReceiveQueue;
    mSessionItems = kMaxSessionItems;
    mInitialSync.Looked();
    for (;;)
    {
        detail::QueuedSessionMessage record;
        std::string overflow;
        bool waiting = false;
        {
            const MutexLock lock(queue.mutex);
            overflow = queue.overflow;
            const auto found = queue.messages.find(mNextQueuedMsgId);
            if (overflow.empty() && found != queue.messages.end())
            {
                record = std::move(found->second);
                queue.bytes -= record.bytes.size();
                queue.messages.erase(found);
                ++mNextQueuedMsgId;
            }
            else
                waiting = !queue.messages.empty();
            if (!overflow.empty())
            {
                queue.messages.clear();
                queue.bytes = 0;
            }
        }
        if (!overflow.empty())
        {
            KE_LOG_ERROR("Client::ReceiveUIandSyncMessages - resetting the connection: {}", overflow);
            ResetReceivedMessages();
            ResetConnection(overflow);
            break;
        }
        if (record.bytes.empty())
        {
            // A later message is queued while this one is missing: the
            // server lost it or never sends it.
            const double now = FrameBudget::Get().appTime;
            if (!waiting)
                mMissingIdSince = -1.0;
            else if (mMissingIdSince < 0.0)
                mMissingIdSince = now;
            else if (now - mMissingIdSince >= kMissingIdSeconds)
            {
                const std::string reason =
                    fmt::format("message {} did not arrive within {} s", mNextQueuedMsgId, kMissingIdSeconds);
                KE_LOG_ERROR("Client::ReceiveUIandSyncMessages - resetting the connection: {}", reason);
                ResetReceivedMessages();
                ResetConnection(reason);
            }
            break;
        }
        mMissingIdSince = -1.0;
        ApplyReceivedMessage(record.bytes, record.header, record.timestamps);
    }
    if (mSyncApplier)
        mSyncApplier->FlushPendingScripts();
}

void Client::ApplyReceivedMessage(std::string& bytes, const network::SessionHeader& header,
                                  const NetMsgTimestamps& timestamps)
{
    const uint64_t size = bytes.size();
    if (size <= 8)
    {
        KE_LOG_ERROR("Client received null message. Size: {}", size);
        return;
    }
    XFile message;
    message.data = std::move(bytes);
    message.pos = network::kSessionHeaderSize;
    try
    {
        const uint32_t tag = header.tag;
        const uint32_t id = header.messageId;
        if ((tag == network::kUIMessageTag || tag == kSyncMessageTag) && id != mMsgIdRecv)
        {
            KE_LOG_CRITICAL("Network message queue desynchronized! id: {}   mMsgIdRecv: {}", id, mMsgIdRecv);
            mMsgIdRecv = id;
        }
        KELog::Get().AddCounter("UIStream/Client/Data Size Recv per Sec", static_cast<float>(size));
        // The id advances before the body is applied, so a body that throws
        // still counts as received.
        if (tag == kSyncMessageTag)
        {
            KELog::Get().AddCounter("UIStream/Client/SyncData/Data Size Recv per Sec", static_cast<float>(size));
            ++mMsgIdRecv;
            if (mScene)
                mScene->SetProcessState("Receive Sync messages");
            ReceiveSyncMessage(message);
        }
        else
        {
            KELog::Get().AddCounter("UIStream/Client/UIData/Data Size Recv per Sec", static_cast<float>(size));
            if (tag != network::kUIMessageTag)
            {
                KE_LOG_ERROR("Client::ReceiveUIMessages; wrong chunk!");
                return;
            }
            ++mMsgIdRecv;
            if (mScene)
                mScene->SetProcessState("Receive UI messages");
            ProcessReceivedMessage(message);
        }
    }
    catch (const std::exception& error)
    {
        KE_LOG_ERROR("Client::ReceiveUIandSyncMessages - message dropped at byte {} of {}: {}", message.pos, size,
                     error.what());
    }
    mPing = timestamps.roundTrip;
    const double now = FrameBudget::Get().appTime;
    UpdateMax(gMaxProcess, now - timestamps.receiveTime, "New max ui client message time to process: ");
    UpdateMax(gMaxDilatation, timestamps.queueDelay, "New max ui client message dilatation: ");
    UpdateMax(gMaxDilatationOs, timestamps.sendDelay, "New max ui client message dilatation OS: ");
    UpdateMax(gMaxSending, timestamps.sendTime - timestamps.queueTime, "New max ui client message sending time: ");
}

void Client::ProcessReceivedMessage(XFile& message)
{
    while (message.Remaining() > 0)
    {
        const uint64_t start = message.pos;
        const uint16_t kind = message.ReadUInt16();
        switch (static_cast<UIBufferChunk>(kind))
        {
        case UIBufferChunk::Hello:
        {
            mClientId = static_cast<int64_t>(message.ReadUInt64());
            mPermission = static_cast<ClientPermission>(message.ReadUInt16());
            mCorvaneId = ReadGuid(message);
            message.ReadPackedString(mFrameId);
            KE_LOG_INFO("UI - Hello: client id {}, permission {}", mClientId, static_cast<uint16_t>(mPermission));
            InitCorvaneClient();
            ReceiveHelloAssets(message);
            break;
        }
        case UIBufferChunk::LuaScripts: ReceiveLuaScripts(message); break;
        case UIBufferChunk::ClientPermission: mPermission = static_cast<ClientPermission>(message.ReadUInt16()); break;
        case UIBufferChunk::NetworkThrottlingNow: mThrottleTime = 1.0f; break;
        case UIBufferChunk::RunLuaOverNetworkResult: // For a client-side MCP, else dropped.
        {
            const uint32_t count = message.ReadUInt32();
            for (uint32_t i = 0; i < count; ++i)
                QueueAnswerToMcp(RunOnServerResult{ReadRunLuaResult(message, mSessionItems)});
            break;
        }
        case UIBufferChunk::GetLuaErrorsOverNetworkResult: // The same.
        {
            ServerLuaErrorsResult answer;
            message.ReadPackedStringVector(answer.errors, mSessionItems);
            QueueAnswerToMcp(std::move(answer));
            break;
        }
        case UIBufferChunk::GetLuaErrorsFromClientRequest:
        {
            LuaErrorsForServer answer{mScripts.State().IsOpen() ? mScripts.State().GetErrorsBySessionId(0)
                                                                : std::vector<std::string>{}};
            for (std::string& line : GetShaderErrorLines())
                answer.errors.push_back(std::move(line));
            QueueAnswerToServer(std::move(answer));
            break;
        }
        case UIBufferChunk::RunLuaOnClientFromServer:
        {
            RunLuaForServer answer;
            message.ReadPackedString(answer.run.code);
            mScripts.State().RunLuaForMcp(answer.run);
            QueueAnswerToServer(std::move(answer));
            break;
        }
        case UIBufferChunk::MCPScreenshotRequest: mCapture.ReceiveRequest(message); break;
        case UIBufferChunk::CUIRpc:
        {
            const Guid window = ReadGuid(message);
            std::string function;
            std::string payload;
            message.ReadPackedString(function);
            message.ReadString(payload);
            const auto size = static_cast<float>(message.pos - start);
            // Named only after a function a window has: any other name is
            // the server's own text, and every name stays in the registry.
            if (mUserInterface && mUserInterface->ReceiveRpc(window, function, payload))
                KELog::Get().AddCounter(fmt::format("UIStream/Client/Chunk/CUIRpc/{}/Data Size Recv per Sec", function),
                                        size);
            break;
        }
        case UIBufferChunk::NewUIFiles: ReceiveNewUIFiles(message); break;
        case UIBufferChunk::CUIResyncWindows:
            if (mUserInterface)
                mUserInterface->ResyncWindows();
            break;
        case UIBufferChunk::AssetSync: // One message of the asset transfer.
        {
            XFile sync;
            message.ReadString(sync.data);
            mAssetSync.ReceiveSyncMessage(sync, true);
            break;
        }
        default:
            KE_LOG_ERROR("Client::ProcessReceivedMessage - wrong chunk");
            return;
        }
        KELog::Get().AddCounter(fmt::format("UIStream/Client/Chunk/{}/Data Size Recv per Sec", network::UIBufferChunkName(kind)),
                                static_cast<float>(message.pos - start));
    }
}

void Client::ReceiveNewUIFiles(XFile& message)
{
    const auto started = std::chrono::steady_clock::now();
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    const uint32_t count = message.ReadUInt32();
    // Only a Corvane's own client folder takes the server's files.
    const bool folderKnown = mCorvaneId != Guid{};
    uint32_t written = 0;
    bool windows = false;
    for (uint32_t i = 0; i < count; ++i)
    {
        AssetMeta meta;
        meta.XLoad(message);
        std::string relative;
        std::string content;
        message.ReadPackedString(relative);
        message.ReadPackedString(content);
        const std::optional<FilePath> target = folderKnown ? ConfinedPath(mCorvaneFolder, relative) : std::nullopt;
        // The side file is written beside it: a link there would carry
        // that write out of the folder.
        if (!target || !ConfinedPath(mCorvaneFolder, relative + ".zma"))
        {
            KE_LOG_WARN("UI - NewUIFiles: '{}' skipped, it does not lie inside the Corvane's client folder",
                        EscapePeerText(relative));
            continue;
        }
        if (IsReservedAIToolPath(relative))
        {
            KE_LOG_WARN("UI - NewUIFiles: '{}' refused, a file of the Corvane's AI tools", EscapePeerText(relative));
            continue;
        }
        FileSystem::CreateDir(target->parent_path());
        // The side file first: a new file's asset takes its id from it.
        const std::string path = PathToUtf8(*target);
        std::string side = path;
        side.append(".zma");
        meta.SaveSidecar(side, true, true);
        // Through the asset database, so that the asset of a rewritten
        // window or script holds the new text when the reload reads it.
        if (!Assets::SaveFile(path, content))
            continue;
        ++written;
        Assets::ReloadText(path);
        std::string extension = PathToUtf8(target->extension());
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        windows = windows || extension == ".kewindow";
    }
    if (count > 0)
    {
        const FileSystem::OpStats after = FileSystem::GetOpStats();
        const FileSystem::OpStats used{after.stat - before.stat, after.open - before.open, after.dir - before.dir};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        KE_LOG_INFO("UI - NewUIFiles: {} files, {} written, {} unchanged, in {:.3f} s, {}", count, written,
                    count - written, seconds, used.ToString());
    }
    if (written > 0)
    {
        mScripts.SetReloadRequested(true);
        if (windows)
            mScripts.RequestWindowsReload();
    }
}

void Client::ReceiveSyncMessage(XFile& message)
{
    const uint32_t counter = message.ReadUInt32();
    if (counter == mScripts.GetSessionRegistered())
        ProcessSyncMessageBody(message);
}

void Client::ProcessSyncMessageBody(XFile& message)
{
    if (!mScene)
        return;
    if (!mSyncApplier)
        mSyncApplier = std::make_unique<scene::SyncApplier>(*mScene, scene::SyncApplier::Side::Client);
    mSyncApplier->ApplyRecords(message);
}

} // namespace ke::studio
