#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Mcp/McpSessions.h"

namespace ke::studio::detail
{
LuaState* ClientLuaState()
{
    Client* client = GetContext().mClient;
    return client ? &client->mLuaState : nullptr;
}
} // namespace ke::studio::detail
