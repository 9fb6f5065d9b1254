/*
 * Wires the MCP into the program's session hooks. Start and shutdown are set outright, while the
 * early updates are wrapped: the hook found there runs first, then answers go in, the MCP updates,
 * and its new requests go out.
 */
#include "Studio/Mcp/McpHooks.h"

#include "Studio/App/SessionHooks.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"

namespace ke::studio
{
void InstallMcp(SessionHooks& hooks)
{
    hooks.initMcp = [](bool onServer) { InitMCP(onServer); };
    // The session queues close while the MCP that reads them still exists.
    hooks.shutdownMcp = [] {
        detail::UnlinkServer();
        detail::UnlinkClient();
        ShutdownMCP();
    };
    // The lambda holds a copy of the hook it replaces; an empty hook stays empty.
    if (hooks.clientEarlyUpdate)
        hooks.clientEarlyUpdate = [early = hooks.clientEarlyUpdate] {
            early();
            if (HasClientMCP())
            {
                MCP& mcp = *GetMCP();
                detail::DeliverServerAnswers(mcp);
                detail::DeliverLocalCapture(mcp);
                mcp.Update(detail::ClientLuaState());
                detail::SubmitRequestsToServer(mcp);
                detail::SubmitLocalCapture(mcp);
            }
        };
    if (hooks.serverEarlyUpdate)
        hooks.serverEarlyUpdate = [early = hooks.serverEarlyUpdate] {
            early();
            MCP* mcp = GetMCP();
            if (mcp && mcp->IsOnServer())
            {
                detail::LinkServer(*mcp);
                detail::DeliverClientAnswers(*mcp);
                detail::DeliverLocalCapture(*mcp);
                mcp->Update(detail::ServerLuaState());
                detail::SubmitLocalCapture(*mcp);
            }
        };
}
} // namespace ke::studio
