/*
 * Carries values between the client session and the MCP around the MCP's turn in a frame: what the
 * session handed back goes in first, and the requests that the turn produced go out afterwards.
 * The session is looked up afresh in each function, so none of them keeps a pointer to a client
 * that may be gone.
 */
#include "Studio/Client/Client.h"
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"

namespace ke::studio::detail
{
LuaState* ClientLuaState()
{
    Client* client = GetClient();
    return client ? &client->GetLuaState() : nullptr;
}

void DeliverServerAnswers(MCP& mcp)
{
    Client* client = GetClient();
    if (!client)
        return;
    // Open from the first frame this MCP takes them until it goes.
    client->OpenMcpExchange();
    for (AnswerToMcp& answer : client->TakeAnswersToMcp())
    {
        if (std::holds_alternative<RunOnServerSent>(answer))
        {
            // Null unless a run has its code set and is unsent, so a repeated report marks nothing
            // twice.
            if (RunLuaMessage* run = mcp.TakeRunOnServerToSend())
                run->sent = true;
        }
        else if (std::holds_alternative<ServerLuaErrorsSent>(answer))
        {
            if (mcp.IsLuaErrorsRequestPending())
                mcp.MarkLuaErrorsRequestSent();
        }
        else if (auto* run = std::get_if<RunOnServerResult>(&answer))
            mcp.OnReceiveRunLuaResult(std::move(run->result));
        else if (auto* errors = std::get_if<ServerLuaErrorsResult>(&answer))
            mcp.OnReceiveServerLuaErrors(std::move(errors->errors));
    }
}

void SubmitRequestsToServer(MCP& mcp)
{
    std::vector<RequestToServer> requests = mcp.TakeRequestsForServer();
    if (Client* client = GetClient())
        for (RequestToServer& request : requests)
            client->QueueRequestToServer(std::move(request));
}

void UnlinkClient()
{
    if (Client* client = GetClient())
        client->CloseMcpExchange();
}
} // namespace ke::studio::detail
