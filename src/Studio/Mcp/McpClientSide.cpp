#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"

namespace ke::studio::detail
{
LuaState* ClientLuaState()
{
    Client* client = GetContext().mClient;
    return client ? &client->mLuaState : nullptr;
}

void LinkClient(MCP& mcp)
{
    ClientMcpLink& link = Client::McpLink();
    if (link.takeRunOnServerToSend)
        return;
    link.takeRunOnServerToSend = [&mcp] { return mcp.TakeRunOnServerToSend(); };
    link.isLuaErrorsRequestPending = [&mcp] { return mcp.IsLuaErrorsRequestPending(); };
    link.markLuaErrorsRequestSent = [&mcp] { mcp.MarkLuaErrorsRequestSent(); };
    link.onReceiveRunLuaResult = [&mcp](RunLuaMessage result) { mcp.OnReceiveRunLuaResult(std::move(result)); };
    link.onReceiveServerLuaErrors = [&mcp](std::vector<std::string> texts) {
        mcp.OnReceiveServerLuaErrors(std::move(texts));
    };
}

void UnlinkClient()
{
    Client::McpLink() = ClientMcpLink{};
}
} // namespace ke::studio::detail
