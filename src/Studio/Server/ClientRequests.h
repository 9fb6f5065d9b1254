#pragma once

// What the server asks of one connected client on behalf of its MCP tool
// server, and the clients' answers. Each side of the exchange is one queue
// of typed items:
//
// - ClientRequest: kept by the client's ClientContext until its next UI
//   message, which writes them in the order of the variant's alternatives
//   (GetLuaErrorsFromClientRequest, RunLuaOnClientFromServer,
//   MCPScreenshotRequest), one of each kind (OneOfEachQueue).
// - ClientAnswer: what the clients' UI messages carried back (and the
//   clients that left), in arrival order, kept by the Server for its MCP,
//   which takes them before its frame update. While no MCP takes them the
//   queue is closed and an answer is dropped.
//
// Main dispatcher thread only; nothing here is locked.

#include "Core/KEAny/Guid.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/Session/OneOfEachQueue.h"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ke::studio
{
// The client's Lua errors (the GetLuaErrorsFromClientRequest chunk).
struct ClientLuaErrorsRequest
{
};

// Code for the client's Lua state (the RunLuaOnClientFromServer chunk).
struct ClientRunLuaRequest
{
    std::string code;
};

// The fields of a screenshot the server asks one client to take (the
// MCPScreenshotRequest chunk).
struct ClientScreenshotRequest
{
    uint32_t maxWidth = 0;
    uint32_t maxHeight = 0;
    uint32_t jpegQuality = 90;
    uint8_t cameraFlag = 0;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    uint8_t targetFlag = 0;
    Guid targetObject;
    float targetDistance = 0.0f;
};

using ClientRequest = std::variant<ClientLuaErrorsRequest, ClientRunLuaRequest, ClientScreenshotRequest>;

// A client's Lua errors (GetLuaErrorsFromClientResult).
struct ClientLuaErrorsAnswer
{
    uint64_t clientId = 0;
    std::vector<std::string> errors;
};

// The result of a run on the client (RunLuaOnClientFromServerResult).
struct ClientRunLuaAnswer
{
    uint64_t clientId = 0;
    RunLuaMessage result;
};

// A client's capture (MCPScreenshotResult): JPEG bytes, or none and a reason.
struct ClientScreenshotAnswer
{
    uint64_t clientId = 0;
    std::string jpegBytes;
    std::string error;
};

// A client left: what was awaited from it is given up.
struct ClientGoneAnswer
{
    uint64_t clientId = 0;
};

using ClientAnswer = std::variant<ClientLuaErrorsAnswer, ClientRunLuaAnswer, ClientScreenshotAnswer, ClientGoneAnswer>;

// The answers of the clients, in arrival order.
class ClientAnswerQueue
{
public:
    // An MCP takes the answers from now on (Open) or no longer (Close, which
    // drops what waits).
    void Open() { m_open = true; }
    void Close()
    {
        m_open = false;
        m_answers.clear();
    }
    // False, keeping nothing, while the queue is closed.
    bool Push(ClientAnswer answer)
    {
        if (!m_open)
            return false;
        m_answers.push_back(std::move(answer));
        return true;
    }
    std::vector<ClientAnswer> Take() { return std::exchange(m_answers, {}); }

private:
    bool m_open = false;
    std::vector<ClientAnswer> m_answers;
};
} // namespace ke::studio
