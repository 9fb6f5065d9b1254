#pragma once

// What the shell calls of the MCP tool server, installed by a program's main
// file after its sessions: the start options' InitMCP, the shutdown, and the
// frame's Update, which follows the early update of the side the MCP serves
// (the client's Lua state or the server's).

namespace ke::studio
{
struct SessionHooks;

void InstallMcp(SessionHooks& hooks);
} // namespace ke::studio
