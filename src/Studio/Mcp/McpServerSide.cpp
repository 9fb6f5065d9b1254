#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"
#include "Studio/Server/Server.h"

namespace ke::studio::detail
{
LuaState* ServerLuaState()
{
    Server* server = GetServer();
    return server ? &server->lua : nullptr;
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
        client->runLuaOnClient = true;
        client->runLuaOnClientText = code;
        return true;
    };
    link.askClientsForLuaErrors = [] {
        Server* server = GetServer();
        int32_t asked = 0;
        if (server)
            for (const uint64_t clientId : server->clientIds)
                if (const std::shared_ptr<ClientContext> client = server->GetClientContext(clientId))
                {
                    client->askForLuaErrors = true;
                    ++asked;
                }
        return asked;
    };
    mcp.SetServerLink(std::move(link));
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
}
} // namespace ke::studio::detail
