// A client's state on the server: the chunks of its UI messages in, the
// chunks of the server's UI messages out, the asset lists it is offered.

#include "Studio/Server/ClientContext.h"

#include "Core/Asset/AIToolFiles.h"
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/Clock.h"
#include "Scene/Component.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace ke::studio
{
namespace
{
// The registry names it "ServerScene"; no other code refers to it.
constexpr KEType kServerSceneType = CoreTypeId::ServerScene;

// Strips the folder only when it is an exact, case-sensitive prefix; any other path comes back
// whole. The cut falls at the folder's length, so the folder text must end with its separator for
// the result to start at a name: "D:/Game/" and "D:/Game/a.lua" give "a.lua".
std::string RelativeTo(const std::string& path, const std::string& folderText)
{
    if (path.compare(0, folderText.size(), folderText) == 0)
        return path.substr(folderText.size());
    return path;
}

// The source that holds the folder, and the folder relative to its root.
AssetSource* SourceOf(const FilePath& folder, std::string& relative)
{
    const std::string text = detail::FolderText(folder);
    AssetSource* source = Assets::FindSourceForPath(text);
    // `relative` is left untouched here, so callers may use it only after a non-null result.
    if (!source)
        return nullptr;
    relative = RelativeTo(text, source->root);
    return source;
}

// The folder of the common assets that the clients' brush textures come from.
constexpr const char* kBrushTexturesFolder = "Brush Textures";

Guid ReadCuiGuid(XFile& data)
{
    Guid id;
    id.LoadXFile(data);
    return id;
}
} // namespace

bool IsSyncableAsset(const std::shared_ptr<Asset>& asset)
{
    // The null test comes first because the other two dereference the asset. The thumbnail folder
    // is looked for anywhere in the relative path, so nested ones are excluded too.
    if (!asset || asset->IsDeleted() || asset->relpath.find(".ke-thumbnails") != std::string::npos)
        return false;
    switch (asset->type)
    {
    case 0:
    case CoreTypeId::VoxelFile:
    case CoreTypeId::LuaFile:
    case scene::TypeId::Scene:
    case kServerSceneType:
    case scene::TypeId::Prefab:
        return false;
    default:
        return true;
    }
}

namespace
{
// A Corvane asset the clients are sent as such: shaders go their own way.
bool IsCorvaneSyncAsset(const std::shared_ptr<Asset>& asset)
{
    // Shaders reach the client in the LuaScripts chunk (see WriteLuaScripts), so offering them
    // here as well would send them by two routes.
    return IsSyncableAsset(asset) && asset->type != CoreTypeId::ShaderFile;
}
} // namespace

ClientContext::ClientContext(uint64_t id, LuaState* luaState) : m_clientId(id), m_lua(luaState), m_ui(id)
{
    m_ui.SetLuaState(luaState);
}

ClientContext::~ClientContext() = default;

// Both permissions start equal. Afterwards m_permission may move on the client's request, while
// m_grantedPermission stays as the ceiling such a request is checked against.
void ClientContext::Init(ClientPermission granted, const FilePath& folder, Server* owner)
{
    m_permission = granted;
    m_grantedPermission = granted;
    m_corvaneFolder = folder;
    m_server = owner;
    // Capturing `this` holds because the context cannot be copied and m_assetSync is its own
    // member, so the callback does not outlive what it points to through this member.
    m_assetSync.onReceived = [this](const std::shared_ptr<Asset>& asset) {
        if (m_server)
            m_server->OnAssetSyncedIn(asset, m_clientId);
    };
    luaStateCounter = m_server ? m_server->GetLuaStateCounter() : 0;
    // The first flag alone makes a LuaScripts chunk due, possibly with no files in it; the second
    // fills that chunk with every script and shader of the Corvane folder.
    m_sendScripts = true;
    m_sendAllScripts = true;
}

void ClientContext::SetVRFlag(XFile& data)
{
    // A message without the byte is accepted and leaves the flag as it was, which is 0 (not VR)
    // for a new client.
    if (data.Remaining() == 0)
        return;
    m_vrFlag = data.ReadUInt8();
}

// An unchanged counter costs nothing. A new one makes the next message carry a LuaScripts chunk
// even if no file changed, since that chunk is what takes the counter to the client.
void ClientContext::SetLuaStateCounter(uint32_t counter)
{
    if (counter == luaStateCounter)
        return;
    luaStateCounter = counter;
    m_sendScripts = true;
}

void ClientContext::ResetUI()
{
    m_ui.Reset();
    m_resyncWindows = true;
}

void ClientContext::QueueRequest(ClientRequest request)
{
    m_requests.Push(std::move(request));
}

std::vector<std::shared_ptr<Asset>> ClientContext::ListCorvaneAssets() const
{
    std::vector<std::shared_ptr<Asset>> out;
    std::string relative;
    if (AssetSource* source = SourceOf(m_corvaneFolder, relative))
        for (const std::shared_ptr<Asset>& asset : source->ListFolder(relative))
            if (IsCorvaneSyncAsset(asset))
                out.push_back(asset);
    return out;
}

std::vector<std::shared_ptr<Asset>> ClientContext::ListCorvaneShaders() const
{
    std::vector<std::shared_ptr<Asset>> out;
    std::string relative;
    // Without a source for the folder the list is simply empty. Deleted shaders are filtered here
    // because IsSyncableAsset, which does that for the other lists, is not used.
    if (AssetSource* source = SourceOf(m_corvaneFolder, relative))
        for (const std::shared_ptr<Asset>& asset : source->ListFolder(relative))
            if (asset && asset->type == CoreTypeId::ShaderFile && !asset->IsDeleted())
                out.push_back(asset);
    return out;
}

std::vector<std::shared_ptr<Asset>> ClientContext::ListBrushTextures() const
{
    std::vector<std::shared_ptr<Asset>> out;
    if (AssetSource* source = Assets::GetSource(kCommonAssetsSource))
        for (const std::shared_ptr<Asset>& asset : source->ListFolder(kBrushTexturesFolder))
            if (IsSyncableAsset(asset))
                out.push_back(asset);
    return out;
}

// Only logs; the callers skip the file themselves. The path is the client's own text, hence the
// escaping before it enters the log.
bool ClientContext::RefusePath(const char* what, const std::string& path) const
{
    KE_LOG_ERROR("client {}: {} '{}' refused: outside the folder it may write", m_clientId, what, EscapePeerText(path));
    return false;
}

void ClientContext::ReadHello(XFile& data)
{
    // The whole id list is read before any return below, so the message stands at the next chunk
    // even when nothing is wanted or a source is absent.
    const uint32_t count = data.ReadUInt32();
    std::vector<Guid> wanted;
    for (uint32_t i = 0; i < count; ++i)
    {
        Guid id;
        id.LoadXFile(data);
        wanted.push_back(id);
    }
    if (m_server && m_server->TakeFirstHello())
    {
        KE_LOG_INFO("=== First Client, Hello Message");
    }
    if (wanted.empty())
        return;
    // The assets the two lists would hold, looked up by the ids asked for:
    // a listing per Hello would let a stream of small Hellos cost a walk
    // over every asset of both sources each.
    std::sort(wanted.begin(), wanted.end(), scene::GuidLess{});
    // std::unique drops only neighbouring duplicates, so it depends on the sort above. An id asked
    // for three times is looked up and queued once.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::string relative;
    if (AssetSource* source = SourceOf(m_corvaneFolder, relative))
        for (const Guid& id : wanted)
            if (std::shared_ptr<Asset> asset = source->GetAssetInFolder(id, relative); IsCorvaneSyncAsset(asset))
                m_assetSync.QueueSend(std::move(asset), false);
    // By now the Corvane assets are already queued, so a missing common source costs the client
    // only the brush textures.
    AssetSource* common = Assets::GetSource(kCommonAssetsSource);
    if (!common)
        return;
    // A brush texture whose payload its source is still fetching waits for
    // it, for two minutes at most.
    constexpr double kBrushTextureWaitSeconds = 120.0;
    for (const Guid& id : wanted)
    {
        // Every wanted id is tried in both places, because the request does not say which list it
        // came from. An id that is not a brush texture fails the check below and is skipped.
        std::shared_ptr<Asset> asset = common->GetAssetInFolder(id, kBrushTexturesFolder);
        if (!IsSyncableAsset(asset))
            continue;
        if (IsPayloadHeld(*asset))
            m_assetSync.QueueSend(asset, false);
        else
        {
            m_pendingBrushTextures.push_back(asset);
            // One deadline serves all waiting textures, and each addition moves it for all of
            // them. With one added at 10 s and another at 50 s, both may wait until 170 s, not 130
            // s.
            m_pendingDeadline = SecondsSinceStartup() + kBrushTextureWaitSeconds;
        }
    }
}

bool ClientContext::IsPayloadHeld(const Asset& asset)
{
    const AssetSource* source = asset.GetSource();
    return !source || source->IsPayloadCached(asset.relpath);
}

// Those whose payload has arrived are sent; once the deadline has passed
// with one still missing, the client gets none of the rest.
void ClientContext::SendArrivedBrushTextures()
{
    // The index advances only past an asset that is still missing. A sent one is replaced by the
    // last element, which must then be examined at the same index: with A, B, C waiting and A
    // arrived, the list becomes C, B and C is tested next.
    for (size_t i = 0; i < m_pendingBrushTextures.size();)
    {
        std::shared_ptr<Asset>& asset = m_pendingBrushTextures[i];
        // Arrival is tested before the deadline, so a payload that came in late is still sent if
        // the loop reaches it before one that is missing.
        if (IsPayloadHeld(*asset))
        {
            m_assetSync.QueueSend(asset, false);
            asset = std::move(m_pendingBrushTextures.back());
            m_pendingBrushTextures.pop_back();
            continue;
        }
        if (SecondsSinceStartup() > m_pendingDeadline)
        {
            // `asset` is a reference into the vector, so its path must be logged before the clear
            // below destroys the element.
            KE_LOG_WARN("Brush textures: S3 download of '{}' didn't finish in time, not syncing to client {}",
                        asset->relpath, m_clientId);
            m_pendingBrushTextures.clear();
            return;
        }
        ++i;
    }
}

// Each script is judged on its own: a refused or unsaved one is skipped and the rest go on. The
// flag behind filesChanged is only ever set to true, so one variable of the caller can collect the
// outcome of several chunks.
void ClientContext::ReadLuaScripts(XFile& data, bool* filesChanged)
{
    const TimerScope timer("UIBufferChunk::LuaScripts");
    const uint32_t count = data.ReadUInt32();
    if (count > 0 && m_permission == ClientPermission::View)
        KE_LOG_WARN("client {}: {} script file(s) not written: its permission is View", m_clientId, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string path;
        std::string text;
        // Path and text are read before any check, for a View client too. Skipping a file without
        // reading it would leave its bytes to be taken for the next file or chunk.
        data.ReadPackedString(path);
        data.ReadPackedString(text);
        if (m_permission == ClientPermission::View)
            continue;
        // Any "..", even inside a name, keeps a script from being written.
        const FilePath target = path.find("..") == std::string::npos
                                    ? ConfinedPath(m_corvaneFolder, path).value_or(FilePath())
                                    : FilePath();
        // An empty path is the common mark of refusal, whether the name held ".." or ConfinedPath
        // gave no value.
        if (target.empty())
        {
            RefusePath("script", path);
            continue;
        }
        // The files that steer the Corvane's AI tools, and the hooks and
        // launchers they run, come only from this program.
        if (IsReservedAIToolPath(path))
        {
            KE_LOG_ERROR("client {}: script '{}' refused: a file of the Corvane's AI tools", m_clientId,
                         EscapePeerText(path));
            continue;
        }
        const std::string targetText = PathToUtf8(target);
        // A script may name a subfolder that does not exist yet, so its parent is created before
        // the save.
        FileSystem::CreateDir(target.parent_path());
        if (Assets::SaveFile(targetText, text))
        {
            // The reload follows only a successful save, so the text held in memory is not
            // refreshed for a file that was not written.
            Assets::ReloadText(targetText);
            if (filesChanged)
                *filesChanged = true;
        }
    }
}

void ClientContext::ReadNewUIFiles(XFile& data, bool* filesChanged)
{
    const uint32_t count = data.ReadUInt32();
    if (count > 0 && m_permission == ClientPermission::View)
        KE_LOG_WARN("client {}: {} UI file(s) not written: its permission is View", m_clientId, count);
    const FilePath dataFolder = GetContext().GetAppDataPath();
    for (uint32_t i = 0; i < count; ++i)
    {
        AssetMeta meta;
        // Unlike a script, each UI file is preceded by its meta data, which must be consumed first
        // to reach the path.
        meta.XLoad(data);
        std::string path;
        std::string text;
        data.ReadPackedString(path);
        data.ReadPackedString(text);
        if (m_permission == ClientPermission::View)
            continue;
        // Slashes are normalised on a copy, so a refusal logs the path as the client sent it.
        std::string relative = path;
        ToForwardSlashes(relative);
        const std::string prefix = "Sdk/NewUI/";
        FilePath target;
        // The prefix is checked, then cut off, and the rest is confined to the UI folder:
        // "Sdk\NewUI\a.html" becomes "Sdk/NewUI/a.html", and "a.html" is resolved under the data
        // folder's "Sdk/NewUI".
        if (relative.compare(0, prefix.size(), prefix) == 0 && relative.find("..") == std::string::npos)
            target = ConfinedPath(JoinPath(dataFolder, "Sdk/NewUI"), relative.substr(prefix.size())).value_or(FilePath());
        if (target.empty())
        {
            RefusePath("UI file", path);
            continue;
        }
        const std::string targetText = PathToUtf8(target);
        FileSystem::CreateDir(target.parent_path());
        // The meta goes to a file beside the target, "a.html.zma" for "a.html". It is written
        // before the text and does not depend on the text being saved. The append works on a copy
        // because targetText is still needed below.
        meta.SaveSidecar(std::string(targetText).append(".zma"), true, true);
        if (Assets::SaveFile(targetText, text))
        {
            Assets::ReloadText(targetText);
            if (filesChanged)
                *filesChanged = true;
        }
    }
}

void ClientContext::ReadAgentLogFiles(XFile& data)
{
    const uint32_t count = data.ReadUInt32();
    // A View client writes nothing into the Corvane folder, logs included.
    if (count > 0 && m_permission == ClientPermission::View)
        KE_LOG_WARN("client {}: {} agent log file(s) not written: its permission is View", m_clientId, count);
    for (uint32_t i = 0; i < count; ++i)
    {
        std::string path;
        std::string text;
        data.ReadPackedString(path);
        data.ReadPackedString(text);
        if (m_permission == ClientPermission::View)
            continue;
        // 11 is the length of "Agent Logs/" including its separator, so a folder such as "Agent
        // Logs2" does not match. Either kind of slash is accepted.
        const bool inLogs = path.compare(0, 11, "Agent Logs/") == 0 || path.compare(0, 11, "Agent Logs\\") == 0;
        // Paths outside the log folder or with ".." are passed over without a log line; only one
        // that ConfinedPath turns down is reported.
        if (!inLogs || path.find("..") != std::string::npos)
            continue;
        const FilePath target = ConfinedPath(m_corvaneFolder, path).value_or(FilePath());
        if (target.empty())
        {
            RefusePath("agent log", path);
            continue;
        }
        // An empty text neither creates a file nor empties an existing log, and a path that names
        // a folder is left alone.
        if (text.empty() || IsDirectory(target))
            continue;
        FileSystem::CreateDir(target.parent_path());
        Assets::SaveFile(PathToUtf8(target), text);
    }
}

bool ClientContext::ReceiveRpcAsThisClient(const Guid& window, const std::string& function, XFile& arguments,
                                           bool& callable)
{
    // The server's scripts read this client as "Server.clientID" while the
    // call runs, and 0 again after it, whatever the call does.
    struct CurrentClient
    {
        // The reset sits in a destructor so that it also runs when the call throws, as XFile
        // readers do on short arguments. The object must be declared before the call so that it
        // outlives it.
        Server* server;
        CurrentClient(Server* s, uint64_t id) : server(s)
        {
            if (server)
                server->SetRpcClientId(id);
        }
        ~CurrentClient()
        {
            if (server)
                server->SetRpcClientId(0);
        }
    } current(m_server, m_clientId);
    return m_ui.ReceiveRpc(window, function, arguments, m_clientId, &callable);
}

void ClientContext::ReceiveMessage(XFile& data, bool* filesChanged)
{
    const TimerScope timer("ClientContext::ReceiveMessage");
    // The loop reads a chunk kind before it tests for the end, so an empty message has to be
    // caught here.
    if (data.Remaining() == 0)
        return;
    KELog& log = KELog::Get();
    for (;;)
    {
        // Taken before the kind is read, so the sizes counted below include its two bytes.
        const uint64_t chunkStart = data.pos;
        const uint16_t kind = data.ReadUInt16();
        switch (static_cast<UIBufferChunk>(kind))
        {
        case UIBufferChunk::Hello:
            ReadHello(data);
            break;
        case UIBufferChunk::LuaScriptsRequest:
            m_sendScripts = true;
            break;
        case UIBufferChunk::LuaScripts:
            ReadLuaScripts(data, filesChanged);
            break;
        case UIBufferChunk::ProductAnalytics:
            // Both numbers are unused, but must be read to bring the position to the next chunk.
            // The same holds for the HWInfo text and the music file list.
            data.ReadUInt32();
            data.ReadUInt32();
            break;
        case UIBufferChunk::HWInfo:
        {
            std::string text;
            data.ReadPackedString(text);
            break;
        }
        case UIBufferChunk::ClientPermission:
        {
            const uint16_t asked = data.ReadUInt16();
            // A client may lower its permission and raise it again up to the granted one; the
            // comparison relies on the enum's values rising with the rights. Asking for the
            // current permission, or for more than was granted, changes nothing and queues no
            // reply.
            if (asked != static_cast<uint16_t>(m_permission) && asked <= static_cast<uint16_t>(m_grantedPermission))
            {
                m_permission = static_cast<ClientPermission>(asked);
                if (m_server)
                    luaStateCounter = m_server->GetLuaStateCounter();
                m_sendPermission = true;
                m_sendScripts = true;
            }
            break;
        }
        case UIBufferChunk::RunLuaOverNetwork:
        {
            // Charged before the payload is read and the permission checked, so a refused run uses
            // up the frame's allowance as well. Update renews it.
            TakeSessionItem(m_sessionItems);
            NetworkLuaRun run;
            data.ReadPackedString(run.message.code);
            run.requestId = data.ReadUInt64();
            // The id comes from this context, not from the message, so a client cannot have a run
            // recorded under another client's id.
            run.clientId = m_clientId;
            if (m_permission == ClientPermission::View)
                KE_LOG_WARN("client {}: Lua run refused: its permission is View", m_clientId);
            else if (m_server)
                m_server->QueueLuaRun(std::move(run));
            break;
        }
        case UIBufferChunk::GetLuaErrorsOverNetwork:
            TakeSessionItem(m_sessionItems);
            // The answer shows the server's scripts and clears their errors
            // for everyone else: as much a right as running Lua there.
            if (m_permission == ClientPermission::View)
                KE_LOG_WARN("client {}: request for the server's Lua errors refused: its permission is View",
                            m_clientId);
            else if (m_server)
                m_server->QueueLuaErrorsRequest(m_clientId);
            break;
        case UIBufferChunk::GetLuaErrorsFromClientResult:
        {
            ClientLuaErrorsAnswer answer{m_clientId, {}};
            data.ReadPackedStringVector(answer.errors, m_sessionItems);
            HandAnswer(std::move(answer));
            break;
        }
        case UIBufferChunk::RunLuaOnClientFromServerResult:
            HandAnswer(ClientRunLuaAnswer{m_clientId, ReadRunLuaResult(data, m_sessionItems)});
            break;
        case UIBufferChunk::MCPScreenshotResult:
        {
            ClientScreenshotAnswer answer{m_clientId, {}, {}};
            // A non-zero byte announces the JPEG data, zero an error text in its place; the two
            // use different string encodings, so the branch also decides how to read.
            if (data.ReadUInt8() != 0)
                data.ReadString(answer.jpegBytes);
            else
                data.ReadPackedString(answer.error);
            HandAnswer(std::move(answer));
            break;
        }
        case UIBufferChunk::SendMusicFiles:
        {
            std::vector<std::string> files;
            data.ReadPackedStringVector(files, m_sessionItems);
            break;
        }
        case UIBufferChunk::CUIWindowOpen:
        {
            const Guid window = ReadCuiGuid(data);
            AssetLink script;
            script.XLoad(data);
            m_ui.OpenWindow(window, std::move(script));
            break;
        }
        case UIBufferChunk::CUIWindowClose:
            m_ui.CloseWindow(ReadCuiGuid(data));
            break;
        case UIBufferChunk::CUIRpc:
        {
            const Guid window = ReadCuiGuid(data);
            std::string function;
            std::string payload;
            data.ReadPackedString(function);
            // The u32 length keeps the message in step whatever the payload.
            data.ReadString(payload);
            const auto size = static_cast<float>(data.pos - chunkStart);
            // The arguments get a reader of their own, so a function that reads too little or too
            // much cannot move the position in the message.
            XFile arguments(payload.data(), payload.size());
            bool callable = false;
            // A call that could not be delivered suggests that the two sides disagree on the open
            // windows, so the client is asked to announce them again.
            if (!ReceiveRpcAsThisClient(window, function, arguments, callable))
                m_resyncWindows = true;
            // Named only after a function the window has: any other name is
            // the client's own text, and every name stays in the registry.
            if (callable)
                log.AddCounter(
                    std::string("UIStream/Server/Chunk/CUIRpc/").append(function).append("/Data Size Recv per Sec"),
                    size);
            break;
        }
        case UIBufferChunk::NewUIFiles:
            ReadNewUIFiles(data, filesChanged);
            break;
        case UIBufferChunk::AgentLogFiles:
            ReadAgentLogFiles(data);
            break;
        case UIBufferChunk::AssetSync:
        {
            XFile message;
            // The sync message is nested with its own length, so it is consumed whole whatever the
            // sync makes of it. The flag passed along denies a View client the right to write.
            data.ReadString(message.data);
            m_assetSync.ReceiveSyncMessage(message, m_permission != ClientPermission::View);
            break;
        }
        case UIBufferChunk::CUIWindowVisible:
        {
            // The id is read in a statement of its own because C++ does not fix the order in which
            // arguments are evaluated, and the id stands before the flag in the chunk.
            const Guid window = ReadCuiGuid(data);
            m_ui.SetWindowVisible(window, data.ReadUInt8() != 0);
            break;
        }
        default:
            // Chunks carry no overall length, so an unknown kind cannot be skipped and the rest of
            // the message is given up. Chunks handled before it keep their effect.
            KE_LOG_ERROR("Unrecognized buffer chunk");
            return;
        }
        log.AddCounter(std::string("UIStream/Server/Chunk/").append(UIBufferChunkName(kind)).append("/Data Size Recv per Sec"),
                       static_cast<float>(data.pos - chunkStart));
        if (data.Remaining() == 0)
            return;
    }
}

void ClientContext::Update()
{
    // Renewed each frame, whether or not a server is set, so a client that used up its allowance
    // can be served again.
    m_sessionItems = kMaxSessionItems;
    if (m_server && m_server->GetStream())
    {
        const double now = m_server->Now();
        if (now >= m_nextPing)
        {
            // Counted from now, not from the time that was due, so a stall is not followed by a
            // burst: a ping due at 10 s but sent at 14.2 s puts the next at 15.2 s.
            m_nextPing = now + 1.0;
            // Empty: the connection stamps it with its time.
            m_server->GetStream()->SendMsg(m_clientId, NetMsgType::PingRequest, network::MessagePriority::Protocol,
                                         XFile());
        }
    }
    m_ui.Update();
}

// Writes the Lua state counter and the file count, then, if there are files, a compression flag
// and one block holding meta, path and text of each. Clears m_sendAllScripts and the changed list;
// m_sendScripts is the caller's to clear.
void ClientContext::WriteLuaScripts(XFile& message)
{
    message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::LuaScripts));
    message.WriteUInt32(luaStateCounter);
    const std::string folderText = detail::FolderText(m_corvaneFolder);
    std::vector<std::shared_ptr<Asset>> files;
    if (m_sendAllScripts)
    {
        m_sendAllScripts = false;
        for (const std::shared_ptr<Asset>& asset : Assets::ListFolderByExtension(folderText, "lua"))
            if (asset && !asset->IsDeleted())
                files.push_back(asset);
        for (const std::shared_ptr<Asset>& asset : ListCorvaneShaders())
            files.push_back(asset);
    }
    for (const std::string& path : m_changedScripts)
    {
        // Changed paths are relative to the Corvane folder and are looked up only now, so a script
        // deleted since it was noted is left out.
        std::shared_ptr<Asset> asset = Assets::GetAssetByPath(PathToUtf8(JoinPath(m_corvaneFolder, path)));
        if (asset && !asset->IsDeleted())
            files.push_back(asset);
    }
    m_changedScripts.clear();
    // The count is taken after the filtering above, as it must match the entries in the block.
    message.WriteUInt32(static_cast<uint32_t>(files.size()));
    // A chunk without files ends after the count, with no flag or block, and still delivers the
    // counter.
    if (files.empty())
        return;
    XFile scratch;
    for (const std::shared_ptr<Asset>& asset : files)
    {
        asset->meta.XSave(scratch.data);
        std::string path = asset->filepath;
        // The slashes must agree with those of folderText, or the prefix would not match and the
        // full path would be sent.
        ToForwardSlashes(path);
        scratch.WritePackedString(RelativeTo(path, folderText));
        scratch.WritePackedString(asset->GetText());
    }
    XFile compressed;
    // All files are compressed together as one block. The byte written next tells the reader
    // whether the block is compressed (1) or plain (0), so a failed compression still yields a
    // usable chunk.
    if (scratch.CompressTo(compressed, 5))
    {
        message.WriteUInt8(1);
        message.WriteString(compressed.data);
    }
    else
    {
        message.WriteUInt8(0);
        message.WriteString(scratch.data);
    }
}

void ClientContext::HandAnswer(ClientAnswer answer)
{
    if (m_server && m_server->QueueClientAnswer(std::move(answer)))
        return;
    // Only the MCP tool server asks the clients; an answer that finds it
    // gone is dropped, and said once.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        KE_LOG_INFO("A client's answer was dropped: no MCP tool server takes the clients' answers");
}

void ClientContext::WriteRequest(XFile& message, const ClientRequest& request)
{
    if (std::holds_alternative<ClientLuaErrorsRequest>(request))
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::GetLuaErrorsFromClientRequest));
    else if (const auto* run = std::get_if<ClientRunLuaRequest>(&request))
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::RunLuaOnClientFromServer));
        message.WritePackedString(run->code);
    }
    else if (const auto* screenshot = std::get_if<ClientScreenshotRequest>(&request))
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::MCPScreenshotRequest));
        message.WriteUInt32(screenshot->maxWidth);
        message.WriteUInt32(screenshot->maxHeight);
        message.WriteUInt32(screenshot->jpegQuality);
        // Camera and target values are written whatever their flags say, which gives the chunk a
        // fixed layout that the reader can follow without branching.
        message.WriteUInt8(screenshot->cameraFlag);
        for (const float value : screenshot->cameraPosition)
            message.WriteFloat(value);
        for (const float value : screenshot->cameraRotation)
            message.WriteFloat(value);
        message.WriteUInt8(screenshot->targetFlag);
        screenshot->targetObject.SaveXFile(message.data);
        message.WriteFloat(screenshot->targetDistance);
    }
}

// Composing uses up the state: flags, queues and changed lists are cleared as their chunks are
// written. A message that is composed and then thrown away takes them with it. `message` must come
// in empty, since the result is judged by its total size.
bool ClientContext::GetMessageToSend(XFile& message)
{
    // Must run before BuildSyncMessage below, so that textures which have just arrived are queued
    // when the sync chunk is built.
    SendArrivedBrushTextures();
    message.WriteUInt32(kUIMessageTag);
    message.WriteUInt32(kUnsentMessageId);
    if (m_sendHello)
    {
        m_sendHello = false;
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::Hello));
        message.WriteUInt64(m_clientId);
        message.WriteUInt16(static_cast<uint16_t>(m_permission));
        // Without a server a default id and, below, an empty frame id are still written, so the
        // fields keep their places.
        const Guid corvaneId = m_server ? m_server->GetCorvaneId() : Guid{};
        corvaneId.SaveXFile(message.data);
        message.WritePackedString(m_server ? m_server->GetFrameId() : std::string());
        // The index offers ids and sizes only. The client answers with a Hello naming the ids it
        // wants, and ReadHello queues just those.
        std::vector<std::shared_ptr<Asset>> index = ListCorvaneAssets();
        for (std::shared_ptr<Asset>& asset : ListBrushTextures())
            index.push_back(std::move(asset));
        message.WriteUInt32(static_cast<uint32_t>(index.size()));
        for (const std::shared_ptr<Asset>& asset : index)
        {
            asset->id.SaveXFile(message.data);
            uint64_t size = FileSystem::GetFileSize(Utf8ToGenericPath(asset->filepath));
            // A size of 0 on disk usually means the payload has not been fetched yet, so the
            // source is asked for the size it knows.
            if (size == 0 && asset->GetSource())
                size = asset->GetSource()->GetPayloadSize(asset->relpath);
            message.WriteUInt64(size);
        }
    }
    if (m_sendPermission)
    {
        m_sendPermission = false;
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::ClientPermission));
        message.WriteUInt16(static_cast<uint16_t>(m_permission));
    }
    // This chunk is bound to no flag that gets cleared: it goes into every message while the value
    // is non-zero, and so makes an otherwise empty message worth sending.
    if (KELog::Get().GetValue("streamingOperatingOk", 0.0f) != 0.0f)
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::NetworkThrottlingNow));
    if (m_sendScripts || m_sendAllScripts || !m_changedScripts.empty())
    {
        // The other two conditions are reset inside WriteLuaScripts; leaving any of the three set
        // would repeat the chunk in every message.
        m_sendScripts = false;
        WriteLuaScripts(message);
    }
    if (!m_runLuaResults.empty())
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::RunLuaOverNetworkResult));
        message.WriteUInt32(static_cast<uint32_t>(m_runLuaResults.size()));
        for (const NetworkLuaRun& run : m_runLuaResults)
        {
            WriteRunLuaResult(message, run.message, run.requestId, run.clientId);
        }
        m_runLuaResults.clear();
    }
    // Each error list gets a chunk of its own, unlike the run results above, which share one chunk
    // with a count.
    for (const std::vector<std::string>& errors : m_luaErrorResults)
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::GetLuaErrorsOverNetworkResult));
        message.WritePackedStringVector(errors);
    }
    m_luaErrorResults.clear();
    for (const ClientRequest& request : m_requests.Take())
        WriteRequest(message, request);
    if (m_resyncWindows)
    {
        m_resyncWindows = false;
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::CUIResyncWindows));
    }
    std::vector<ui::RpcRecord> calls;
    m_ui.TakeRpcQueue(calls);
    for (const ui::RpcRecord& call : calls)
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::CUIRpc));
        call.window.SaveXFile(message.data);
        message.WritePackedString(call.function);
        message.WriteString(call.payload);
    }
    if (!m_changedUIFiles.empty())
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::NewUIFiles));
        message.WriteUInt32(static_cast<uint32_t>(m_changedUIFiles.size()));
        const FilePath dataFolder = GetContext().GetAppDataPath();
        for (const std::string& path : m_changedUIFiles)
        {
            const std::string absolute = PathToUtf8(JoinPath(dataFolder, path));
            const std::shared_ptr<Asset> asset = Assets::GetAssetByPath(absolute);
            // A file that has no asset is sent with default meta, because the reader expects meta
            // before every path.
            std::string meta;
            (asset ? asset->meta : AssetMeta()).XSave(meta);
            message.data.append(meta);
            message.WritePackedString(path);
            std::string text;
            Assets::ReadTextFile(absolute, text);
            message.WritePackedString(text);
        }
        m_changedUIFiles.clear();
    }
    // The bytes still queued for this client are passed to the sync when it builds its part;
    // without a stream the figure is 0.
    const uint64_t backlog = m_server && m_server->GetStream() ? m_server->GetStream()->GetSendQueueSize(m_clientId) : 0;
    const std::string sync = m_assetSync.BuildSyncMessage(backlog);
    if (!sync.empty())
    {
        message.WriteUInt16(static_cast<uint16_t>(UIBufferChunk::AssetSync));
        message.WriteString(sync);
    }
    // The header alone is two u32 values, 4 + 4 = 8 bytes, so anything longer contains at least
    // one chunk.
    return message.data.size() > 8;
}
} // namespace ke::studio
