#pragma once

// ke::studio::ClientContext: what the server knows of one connected client
// and everything that waits to be sent to it. The server keeps one per
// client (shared, in its map by client id). ReceiveMessage takes a UI
// message of the client apart chunk by chunk; GetMessageToSend composes the
// next UI message from the same state.
//
// A UI message is a sequence of chunks, each a u16 kind and its payload;
// strings are XFile packed strings. Readers throw "XFile: File data load
// failed." when a payload ends early; the server contains that per message.
//
// Files a client sends are written only where that kind of file belongs:
// scripts and agent logs inside the Corvane folder, UI files inside the
// studio's "Sdk/NewUI/". A path is refused (one line naming the client) when
// it is absolute, climbs out, or resolves through a symbolic link to a place
// outside its folder. A client whose permission is View has its files of
// every kind read and none written.
//
// Main dispatcher thread only; nothing here is locked.

#include "Core/Asset/AssetSync.h"
#include "Core/File/FilePath.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/Session/SessionProtocol.h"
#include "Studio/Server/ClientRequests.h"
#include "UI/UIServerContext.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ke
{
class Asset;
class LuaState;
class XFile;
} // namespace ke

namespace ke::studio
{
class Server;

// The UI stream's chunk kinds and client permissions, shared with the client.
using network::ClientPermission;
using network::PermissionFromName;
using network::UIBufferChunk;
using network::UIBufferChunkName;

using network::kUIMessageTag;
using network::kUnsentMessageId;

// An asset a client may be sent: exists, not deleted, not a thumbnail, and
// none of the types 0, VoxelFile, LuaFile, Scene, ServerScene, Prefab.
bool IsSyncableAsset(const std::shared_ptr<Asset>& asset);

// A Lua run that a client asked for: the message with its result and ids.
struct NetworkLuaRun
{
    RunLuaMessage message;
    uint64_t requestId = 0;
    uint64_t clientId = 0;
};

class ClientContext
{
public:
    ClientContext(uint64_t clientId, LuaState* lua);
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    void Init(ClientPermission permission, const FilePath& corvaneFolder, Server* server);

    // Handles the chunks of one UI message, `data` positioned behind the
    // message id; sets *filesChanged when it wrote a script or UI file.
    void ReceiveMessage(XFile& data, bool* filesChanged);
    // Appends the header and every due chunk; true when a chunk was written.
    bool GetMessageToSend(XFile& message);
    // Per frame: the ping request when due, the UI context's update, a new
    // allowance of session items.
    void Update();
    // The server half of the client's windows.
    ui::CUIServerContext& GetUIContext() { return m_ui; }

    void SetVRFlag(XFile& data);
    void SetLuaStateCounter(uint32_t counter);
    // Drops the server half of the client's windows (the server's Lua state
    // closes) and asks the client to announce them again.
    void ResetUI();
    void AddChangedScript(const std::string& relativePath) { m_changedScripts.insert(relativePath); }
    // A file of the studio's UI folder, relative to the studio data folder.
    void AddChangedUIFile(const std::string& relativePath) { m_changedUIFiles.insert(relativePath); }
    // What the next message sends as changed, until it is composed.
    const std::set<std::string>& GetChangedScripts() const { return m_changedScripts; }
    const std::set<std::string>& GetChangedUIFiles() const { return m_changedUIFiles; }
    void QueueRunLuaResult(NetworkLuaRun run) { m_runLuaResults.push_back(std::move(run)); }
    void QueueLuaErrors(std::vector<std::string> errors) { m_luaErrorResults.push_back(std::move(errors)); }

    std::vector<std::shared_ptr<Asset>> ListCorvaneAssets() const;
    std::vector<std::shared_ptr<Asset>> ListCorvaneShaders() const;
    std::vector<std::shared_ptr<Asset>> ListBrushTextures() const;

    uint64_t GetClientId() const { return m_clientId; }
    const std::string& GetPresenceId() const { return m_presenceId; }
    void SetPresenceId(std::string presenceId) { m_presenceId = std::move(presenceId); }
    bool IsVR() const { return m_vrFlag != 0; }
    // What the client may do now, and what it was given at the start.
    ClientPermission GetPermission() const { return m_permission; }
    ClientPermission GetGrantedPermission() const { return m_grantedPermission; }
    void SetPermission(ClientPermission permission) { m_permission = permission; }

    // The receive order: the id the next message must carry, and since when
    // (0 when not) a gap in the numbering holds the client's messages back.
    uint32_t GetExpectedMessageId() const { return m_expectedMessageId; }
    void SetExpectedMessageId(uint32_t id) { m_expectedMessageId = id; }
    double GetWaitStart() const { return m_waitStart; }
    void SetWaitStart(double time) { m_waitStart = time; }
    // The round-trip time stamp of the last message taken in order.
    void SetLastTimestamp(double timestamp) { m_lastTimestamp = timestamp; }
    // -1 until a timed message arrived from the client.
    double GetLastTimestamp() const { return m_lastTimestamp; }
    // The id of the next UI message sent to the client; each call counts one.
    uint32_t TakeOutgoingMessageId() { return m_outgoingMessageCounter++; }
    uint32_t GetOutgoingMessageCount() const { return m_outgoingMessageCounter; }
    // True once: the first time this client's messages are undeliverable.
    bool ReportUndeliverableOnce() { return !std::exchange(m_reportedUndeliverable, true); }

    // The asset sync towards this client, which the UI messages carry.
    AssetSync& GetAssetSync() { return m_assetSync; }
    // An MCP request for the next message; it replaces a waiting one of
    // its kind.
    void QueueRequest(ClientRequest request);

    // Whether the next message sends the scripts, the permission; Clear
    // forgets both.
    bool IsScriptsSendDue() const { return m_sendScripts; }
    bool IsPermissionSendDue() const { return m_sendPermission; }
    void ClearSendsDue() { m_sendScripts = m_sendPermission = false; }
    // The next message sends every script, and no Hello (a client that has it).
    void SendAllScriptsWithoutHello()
    {
        m_sendHello = false;
        m_sendAllScripts = true;
    }

private:
    // A window call of this client, handed to the server-side window with
    // the server's current RPC client set to this client.
    bool ReceiveRpcAsThisClient(const Guid& window, const std::string& function, XFile& arguments, bool& callable);
    Server* m_server = nullptr;
    const uint64_t m_clientId;
    uint32_t m_outgoingMessageCounter = 0;
    uint32_t m_expectedMessageId = 0;
    double m_waitStart = 0.0;
    ClientPermission m_permission = ClientPermission::View;
    ClientPermission m_grantedPermission = ClientPermission::View;
    uint8_t m_vrFlag = 0;
    std::string m_presenceId;
    FilePath m_corvaneFolder;
    double m_lastTimestamp = -1.0;
    double m_nextPing = 0.0;
    uint32_t luaStateCounter = 0;
    LuaState* m_lua = nullptr;
    std::set<std::string> m_changedScripts;
    std::set<std::string> m_changedUIFiles;
    AssetSync m_assetSync{false};
    std::vector<std::shared_ptr<Asset>> m_pendingBrushTextures;
    double m_pendingDeadline = 0.0;
    bool m_sendHello = true;
    bool m_sendPermission = false;
    bool m_sendScripts = false;
    bool m_sendAllScripts = false;
    std::vector<NetworkLuaRun> m_runLuaResults;
    std::vector<std::vector<std::string>> m_luaErrorResults;
    network::OneOfEachQueue<ClientRequest> m_requests;
    bool m_resyncWindows = false;
    // What this client's messages may still carry until the next Update (see
    // kMaxSessionItems): its requests run, and its answers go to the MCP,
    // within the frame.
    uint32_t m_sessionItems = kMaxSessionItems;
    ui::CUIServerContext m_ui;
    // Undeliverable messages of this client were reported once.
    bool m_reportedUndeliverable = false;

    void ReadHello(XFile& data);
    // Whether the asset's payload is on this machine; an asset without a
    // source has nothing to fetch.
    static bool IsPayloadHeld(const Asset& asset);
    void SendArrivedBrushTextures();
    void ReadLuaScripts(XFile& data, bool* filesChanged);
    void ReadNewUIFiles(XFile& data, bool* filesChanged);
    void ReadAgentLogFiles(XFile& data);
    void WriteLuaScripts(XFile& message);
    void WriteRequest(XFile& message, const ClientRequest& request);
    // To the server's answer queue; logged once when no MCP takes it.
    void HandAnswer(ClientAnswer answer);
    // False with one line when the path may not be written.
    bool RefusePath(const char* what, const std::string& path) const;
};
} // namespace ke::studio
