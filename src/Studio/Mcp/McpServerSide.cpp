#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Server/Server.h"

namespace ke::studio::detail
{
LuaState* ServerLuaState()
{
    Server* server = GetServer();
    return server ? &server->GetLua() : nullptr;
}

void LinkServer(MCP& mcp)
{
    if (mcp.HasServerLink() || !GetServer())
        return;
    McpServerLink link;
    link.runOnClient = [](uint64_t clientId, const std::string& code) {
        Server* server = GetServer();
        const std::shared_ptr<ClientContext> client = server ? server->GetClientContext(clientId) : nullptr;
        if (!client)
            return false;
        client->RequestRunLua(code);
        return true;
    };
    link.askClientsForLuaErrors = [] {
        Server* server = GetServer();
        int32_t asked = 0;
        if (server)
            for (const uint64_t clientId : server->GetClientIds())
                if (const std::shared_ptr<ClientContext> client = server->GetClientContext(clientId))
                {
                    client->RequestLuaErrors();
                    ++asked;
                }
        return asked;
    };
    link.requestClientScreenshot = [](const McpClientScreenshotRequest& request, std::string& reason) {
        Server* server = GetServer();
        const std::shared_ptr<ClientContext> client = server ? server->GetClientContext(request.clientId) : nullptr;
        if (!client)
            return McpHandOff::ClientNotFound;
        if (request.hasTarget)
        {
            const std::string id = request.targetId.ToHexString();
            scene::Object* object = server->GetScene() ? server->GetScene()->FindObjectByUid(request.targetId) : nullptr;
            if (!object)
            {
                reason = "no object with id " + id;
                return McpHandOff::Refused;
            }
            if (!object->GetVoxelDataComponent())
            {
                reason = "object " + id + " (" + object->GetName() + ") has no voxel content to frame";
                return McpHandOff::Refused;
            }
        }
        ClientScreenshotRequest fields;
        fields.maxWidth = static_cast<uint32_t>(request.maxWidth);
        fields.maxHeight = static_cast<uint32_t>(request.maxHeight);
        fields.jpegQuality = static_cast<uint32_t>(request.jpegQuality);
        fields.cameraFlag = request.useCurrentView ? 1 : 0;
        for (int i = 0; i < 3; ++i)
        {
            fields.cameraPosition[i] = request.cameraPosition[i];
            fields.cameraRotation[i] = request.cameraRotation[i];
        }
        fields.targetFlag = request.hasTarget ? 1 : 0;
        fields.targetObject = request.targetId;
        fields.targetDistance = request.targetDistance;
        client->RequestScreenshot(fields);
        return McpHandOff::Sent;
    };
    mcp.SetServerLink(std::move(link));
    Server::Hooks().mcpScreenshotResult = [&mcp](uint64_t clientId, const std::string& bytes,
                                                 const std::string& error) {
        mcp.OnScreenshotResult(clientId, bytes, error);
    };
    Server::Hooks().mcpClientGone = [&mcp](uint64_t clientId) { mcp.OnClientGone(clientId); };
    Server::Hooks().mcpClientLuaErrors = [&mcp](uint64_t clientId, std::vector<std::string> errors) {
        mcp.OnReceiveClientLuaErrors(clientId, std::move(errors));
    };
    Server::Hooks().mcpRunOnClientResult = [&mcp](uint64_t clientId, RunLuaMessage result) {
        mcp.OnReceiveRunOnClientResult(clientId, std::move(result));
    };
}

void UnlinkServer()
{
    Server::Hooks().mcpClientLuaErrors = nullptr;
    Server::Hooks().mcpRunOnClientResult = nullptr;
    Server::Hooks().mcpScreenshotResult = nullptr;
    Server::Hooks().mcpClientGone = nullptr;
}
} // namespace ke::studio::detail
