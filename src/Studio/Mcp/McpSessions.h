#pragma once

// What the MCP reaches of the two sessions. The client's and the server's
// headers cannot share a translation unit, so each side lives in a file of
// its own: McpClientSide.cpp and McpServerSide.cpp.

namespace ke
{
class LuaState;
}

namespace ke::studio
{
class MCP;
}

namespace ke::studio::detail
{
// The session's Lua state, null while the session does not exist.
LuaState* ClientLuaState();
LuaState* ServerLuaState();
// Once the server exists: links the MCP to it (runs on clients, the
// clients' Lua errors) and the server's client answers to the MCP.
void LinkServer(MCP& mcp);
// Removes the server's hand-offs before the MCP goes.
void UnlinkServer();
// The client session's link to a client-side MCP: its requests for the
// server and the server's answers; removed before the MCP goes.
void LinkClient(MCP& mcp);
void UnlinkClient();
// The local screenshot between the MCP and the render frame
// (McpCapture.cpp): before the MCP's turn the frame's answer goes to the
// MCP, after it an active request goes to the frame.
void DeliverLocalCapture(MCP& mcp);
void SubmitLocalCapture(const MCP& mcp);
} // namespace ke::studio::detail
