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
// outside its folder.
//
// Main dispatcher thread only; nothing here is locked.

#include "Core/Asset/AssetSync.h"
#include "Core/File/FilePath.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/Session/SessionProtocol.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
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

// The fields of a screenshot the server asks one client to take (the
// MCPScreenshotRequest chunk).
struct ClientScreenshotRequest
{
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t jpegQuality = 90;
    uint8_t cameraFlag = 0;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    uint8_t targetFlag = 0;
    Guid targetObject;
    float targetDistance = 0.0f;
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
    // Per frame: the ping request when due, the UI context's update.
    void Update();

    void SetVRFlag(XFile& data);
    void SetLuaStateCounter(uint32_t counter);
    void ResetUI();
    void AddChangedScript(const std::string& relativePath) { changedScripts.insert(relativePath); }
    void QueueRunLuaResult(NetworkLuaRun run) { runLuaResults.push_back(std::move(run)); }
    void QueueLuaErrors(std::vector<std::string> errors) { luaErrorResults.push_back(std::move(errors)); }
    void RequestScreenshot(const ClientScreenshotRequest& request);

    std::vector<std::shared_ptr<Asset>> ListCorvaneAssets() const;
    std::vector<std::shared_ptr<Asset>> ListCorvaneShaders() const;
    std::vector<std::shared_ptr<Asset>> ListBrushTextures() const;

    Server* server = nullptr;
    const uint64_t clientId;
    uint32_t outgoingMessageCounter = 0;
    uint32_t expectedMessageId = 0;
    double waitStart = 0.0;
    ClientPermission permission = ClientPermission::View;
    ClientPermission grantedPermission = ClientPermission::View;
    uint8_t vrFlag = 0;
    std::string presenceId;
    FilePath corvaneFolder;
    double lastTimestamp = -1.0;
    double nextPing = 0.0;
    uint32_t luaStateCounter = 0;
    LuaState* lua = nullptr;
    std::set<std::string> changedScripts;
    std::set<std::string> changedUIFiles;
    AssetSync assetSync{false};
    std::vector<std::shared_ptr<Asset>> pendingBrushTextures;
    double pendingDeadline = 0.0;
    bool sendHello = true;
    bool sendPermission = false;
    bool sendScripts = false;
    bool sendAllScripts = false;
    std::vector<NetworkLuaRun> runLuaResults;
    std::vector<std::vector<std::string>> luaErrorResults;
    bool askForLuaErrors = false;
    bool runLuaOnClient = false;
    std::string runLuaOnClientText;
    bool screenshotRequested = false;
    ClientScreenshotRequest screenshot;
    bool resyncWindows = false;
    // Undeliverable messages of this client were reported once.
    bool reportedUndeliverable = false;

private:
    void ReadHello(XFile& data);
    void ReadLuaScripts(XFile& data, bool* filesChanged);
    void ReadNewUIFiles(XFile& data, bool* filesChanged);
    void ReadAgentLogFiles(XFile& data);
    void WriteLuaScripts(XFile& message);
    // False with one line when the path may not be written.
    bool RefusePath(const char* what, const std::string& path) const;
};
} // namespace ke::studio
