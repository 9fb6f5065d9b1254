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
// clients' Lua errors, their captures).
void LinkServer(MCP& mcp);
// Before the MCP's frame update: hands it the clients' answers that the
// server queued (and keeps the queue open for it).
void DeliverClientAnswers(MCP& mcp);
// Closes the server's answer queue before the MCP goes.
void UnlinkServer();
// The client session's exchange with a client-side MCP: before the MCP's
// frame update what the session handed back (requests sent, the server's
// answers; this keeps the exchange open), after it the MCP's new requests
// for the server; closed before the MCP goes.
void DeliverServerAnswers(MCP& mcp);
void SubmitRequestsToServer(MCP& mcp);
void UnlinkClient();
// The local screenshot between the MCP and the render frame
// (McpCapture.cpp): before the MCP's turn the frame's answer goes to the
// MCP, after it an active request goes to the frame.
void DeliverLocalCapture(MCP& mcp);
void SubmitLocalCapture(const MCP& mcp);
} // namespace ke::studio::detail
