#include "Studio/Mcp/McpSessions.h"
#include "Studio/Server/Server.h"

namespace ke::studio::detail
{
LuaState* ServerLuaState()
{
    Server* server = GetServer();
    return server ? &server->lua : nullptr;
}
} // namespace ke::studio::detail
