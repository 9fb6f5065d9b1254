// What the client tells the server: the UI message composed once per send
// from every pending item, in a fixed order (the server reads the chunks in
// the order they come), the Lua state's sync buffer, and the permission
// request, which goes out at once. UI and sync messages share one id
// sequence per connection.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace ke::studio
{
namespace
{
using State = network::ClientStream::ClientState;
using network::UIBufferChunk;

// Size of the tag and the message id, two 32-bit values. ComposeUIMessage compares with it: a
// message of 8 bytes holds no chunk and is not sent.
constexpr size_t kHeaderSize = 8;

void WriteKind(XFile& message, UIBufferChunk kind)
{
    message.WriteUInt16(static_cast<uint16_t>(kind));
}

// The result of the read is not checked: a path that cannot be read still gets its entry, so the
// count written ahead of the entries stays true.
std::string ReadText(const FilePath& folder, const std::string& relative)
{
    std::string text;
    Assets::ReadTextFile(PathToUtf8(JoinPath(folder, relative)), text);
    return text;
}

// Paths with their current texts; the set is emptied.
void WriteFiles(XFile& message, UIBufferChunk kind, std::set<std::string>& paths, const FilePath& folder)
{
    // An empty set writes no chunk at all, not one with a count of 0; otherwise every composed
    // message would be longer than its header and would be sent.
    if (paths.empty())
        return;
    WriteKind(message, kind);
    message.WriteUInt32(static_cast<uint32_t>(paths.size()));
    for (const std::string& path : paths)
    {
        message.WritePackedString(path);
        message.WritePackedString(ReadText(folder, path));
    }
    paths.clear();
}

// Numbers a copy of the message and hands it to the scene stream. The UI and sync senders pass the
// same counter by reference: if a UI message takes id 5, a sync message after it takes 6. Without
// a stream no id is used up.
bool SendOnStream(const XFile& message, const char* missing, const char* counter, uint32_t& nextId)
{
    auto& stream = GetSceneStream();
    if (!stream)
    {
        KE_LOG_WARN("{}", missing);
        return false;
    }
    const float size = static_cast<float>(message.data.size());
    KELog::Get().AddCounter("UIStream/Client/Data Size Sent per Sec", size);
    KELog::Get().AddCounter(counter, size);
    XFile numbered;
    numbered.data = message.data;
    // The id lies at byte 4, right after the 4-byte tag, so each message passed in must start with
    // that header.
    numbered.PatchUInt32(4, nextId);
    ++nextId;
    return stream->SendMsg(NetMsgType::Normal, network::MessagePriority::Session, std::move(numbered));
}
} // namespace

// Requests not yet composed and answers not yet taken are dropped, and QueueRequestToServer
// ignores new requests while the flag is off.
void Client::CloseMcpExchange()
{
    mMcpExchangeOpen = false;
    mRequestsToServer.Clear();
    mAnswersToMcp.clear();
}

void Client::QueueRequestToServer(RequestToServer request)
{
    if (mMcpExchangeOpen)
        mRequestsToServer.Push(std::move(request));
}

// The exchange leaves an empty list behind, so each answer is handed out once.
std::vector<AnswerToMcp> Client::TakeAnswersToMcp()
{
    return std::exchange(mAnswersToMcp, {});
}

// Sends by the state of the scene stream. After a disconnect or a failed connect the pending
// traffic is dropped; in the other states short of a connection, or without a stream, it stays
// queued for a later call.
void Client::SendMessages()
{
    auto& stream = GetSceneStream();
    const State state = stream ? stream->GetClientState() : State::Unknown;
    if (state == State::Disconnected || state == State::FailedToConnect)
    {
        // The scripts run on after the server went: what they address to it
        // reaches nobody, and the next connection is another session.
        DropTrafficForServer();
        return;
    }
    if (state != State::Connected)
        return;
    // Runs before the composition, so that an answer it queues can leave with this message.
    mCapture.CollectAnswer();
    if (ComposeUIMessage(mUiMessageBuffer))
        SendMessageScene(mUiMessageBuffer);
    // Session 0 means that the server has announced no script state yet, so nothing is synced.
    if (mScripts.GetSession() != 0)
    {
        if (!mScripts.State().syncBuffer.data.empty())
            SendMessageSync(mScripts.State().syncBuffer);
        // Reset after the send, which works on a copy, and also when nothing was sent. The buffers
        // restart under the counter the open state was registered with, which can lag behind the
        // announced one until a reload.
        mScripts.State().ResetSyncBuffers(mScripts.GetSessionRegistered());
    }
}

// The take calls are made for their side effect: they empty the queues and the results are thrown
// away.
void Client::DropTrafficForServer()
{
    if (mUserInterface)
    {
        mUserInterface->TakeWindowEvents();
        mUserInterface->TakeServerRpcs();
    }
    if (!mScripts.State().syncBuffer.data.empty())
        mScripts.State().ResetSyncBuffers(mScripts.GetSessionRegistered());
}

// Builds the message by emptying the pending queues, so a message composed here has to be sent:
// its items are not queued again. Returns whether a chunk follows the header.
bool Client::ComposeUIMessage(XFile& message)
{
    message.data.clear();
    message.pos = 0;
    message.WriteUInt32(network::kUIMessageTag);
    // A placeholder that SendOnStream overwrites with the real id in its copy.
    message.WriteUInt32(network::kUnsentMessageId);

    // An answer with an empty list still writes the chunk, with a count of 0; only a missing
    // answer writes none.
    if (const std::optional<std::vector<Guid>> needed = mInitialSync.TakeHelloAnswer())
    {
        WriteKind(message, UIBufferChunk::Hello);
        message.WriteUInt32(static_cast<uint32_t>(needed->size()));
        for (const Guid& id : *needed)
            id.SaveXFile(message.data);
    }

    // A viewer's local changes are lost, not deferred.
    const bool mayUpload = mPermission != ClientPermission::View;
    // Clearing the set first makes the WriteFiles call below write nothing.
    if (!mayUpload)
        mChangedCorvaneScripts.clear();
    WriteFiles(message, UIBufferChunk::LuaScripts, mChangedCorvaneScripts, mCorvaneFolder);

    if (!mayUpload)
        mChangedSdkUiFiles.clear();
    if (!mChangedSdkUiFiles.empty())
    {
        const FilePath dataFolder = mContext.GetAppDataPath();
        WriteKind(message, UIBufferChunk::NewUIFiles);
        message.WriteUInt32(static_cast<uint32_t>(mChangedSdkUiFiles.size()));
        // Unlike the entries of WriteFiles, each one here starts with the asset's metadata. The
        // path sent is the relative one; the absolute path serves the local lookup.
        for (const std::string& path : mChangedSdkUiFiles)
        {
            const std::string absolute = PathToUtf8(JoinPath(dataFolder, path));
            // A file without a known asset gets default metadata, so that each entry keeps the
            // same layout.
            const std::shared_ptr<Asset> asset = Assets::GetAssetByPath(absolute);
            (asset ? asset->meta : AssetMeta()).XSave(message.data);
            message.WritePackedString(path);
            message.WritePackedString(ReadText(dataFolder, path));
        }
        mChangedSdkUiFiles.clear();
    }

    // Each request also queues an answer for the MCP side as soon as its chunk is written. That
    // answer reports the sending, not a result from the server.
    for (const RequestToServer& request : mRequestsToServer.Take())
    {
        if (const auto* run = std::get_if<RunOnServerRequest>(&request))
        {
            WriteKind(message, UIBufferChunk::RunLuaOverNetwork);
            message.WritePackedString(run->code);
            message.WriteUInt64(run->requestId);
            QueueAnswerToMcp(RunOnServerSent{});
        }
        else
        {
            WriteKind(message, UIBufferChunk::GetLuaErrorsOverNetwork);
            QueueAnswerToMcp(ServerLuaErrorsSent{});
        }
    }

    for (const AnswerToServer& answer : mAnswersToServer.Take())
    {
        if (const auto* errors = std::get_if<LuaErrorsForServer>(&answer))
        {
            WriteKind(message, UIBufferChunk::GetLuaErrorsFromClientResult);
            message.WritePackedStringVector(errors->errors);
        }
        else if (const auto* run = std::get_if<RunLuaForServer>(&answer))
        {
            WriteKind(message, UIBufferChunk::RunLuaOnClientFromServerResult);
            WriteRunLuaResult(message, run->run, run->run.requestId, run->run.clientId);
        }
        else if (const auto* screenshot = std::get_if<ScreenshotForServer>(&answer))
        {
            WriteKind(message, UIBufferChunk::MCPScreenshotResult);
            // The leading byte tells the reader what follows: 1 for the image bytes, 0 for the
            // error text. The two are written with different string calls, so the reader must
            // branch the same way.
            if (!screenshot->jpegBytes.empty())
            {
                message.WriteUInt8(1);
                message.WriteString(screenshot->jpegBytes);
            }
            else
            {
                message.WriteUInt8(0);
                message.WritePackedString(screenshot->error);
            }
        }
    }

    // Opens and closes go before the window calls, visibility changes last
    // of all, after the asset transfer's share.
    std::vector<ui::WindowEventRecord> visibility;
    if (mUserInterface)
    {
        std::vector<ui::WindowEventRecord> events = mUserInterface->TakeWindowEvents();
        // The stable partition keeps the order within both groups: open A, visibility A, close B
        // becomes open A, close B, followed by visibility A.
        const auto changes = std::stable_partition(events.begin(), events.end(), [](const auto& event) {
            return event.kind != ui::WindowEventKind::Visibility;
        });
        // The visibility records are moved out before the erase, which would destroy them.
        visibility.assign(std::make_move_iterator(changes), std::make_move_iterator(events.end()));
        events.erase(changes, events.end());
        ui::WriteWindowChunks(message, events, mUserInterface->TakeServerRpcs());
    }

    WriteFiles(message, UIBufferChunk::AgentLogFiles, mChangedAgentLogs, mCorvaneFolder);

    // The asset transfer's share, sized down while the stream is backed up.
    auto& stream = GetSceneStream();
    // Without a connection the queue counts as empty and the share is not sized down.
    const std::shared_ptr<network::IKvClient> connection = stream ? stream->GetClient() : nullptr;
    const std::string assets = mAssetSync.BuildSyncMessage(connection ? connection->GetSendQueueSize() : 0);
    if (!assets.empty())
    {
        WriteKind(message, UIBufferChunk::AssetSync);
        message.WriteString(assets);
    }

    ui::WriteWindowChunks(message, visibility, {});

    return message.data.size() > kHeaderSize;
}

bool Client::SendMessageScene(const XFile& message)
{
    return SendOnStream(message, "Client::SendMessage : the connection does not exist",
                        "UIStream/Client/UIData/Data Size Sent per Sec", mMsgIdSend);
}

bool Client::SendMessageSync(const XFile& message)
{
    return SendOnStream(message, "Client::SendMessageSync : the connection does not exist",
                        "UIStream/Client/SyncData/Data Size Sent per Sec", mMsgIdSend);
}

// Builds a message of its own instead of using the composed buffer, so the request does not wait
// for the next SendMessages. The warning relies on the order of the state enumeration: states
// after Connected drop the request silently.
void Client::SendRequestClientPermission(uint16_t permission)
{
    auto& stream = GetSceneStream();
    const State state = stream ? stream->GetClientState() : State::Unknown;
    if (state == State::Connected)
    {
        XFile message;
        message.WriteUInt32(network::kUIMessageTag);
        message.WriteUInt32(network::kUnsentMessageId);
        WriteKind(message, UIBufferChunk::ClientPermission);
        message.WriteUInt16(permission);
        SendMessageScene(message);
    }
    else if (state < State::Connected)
        KE_LOG_WARN("Client::SendRequestClientPermission - connection not established");
}
} // namespace ke::studio
