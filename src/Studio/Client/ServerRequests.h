#pragma once

// The client session's traffic with the server on behalf of the MCP tool
// servers, each direction one queue of typed items, written into (or taken
// from) the UI messages:
//
// - RequestToServer: what this process's client-side MCP asks of the
//   server, written into the next UI message in the order of the variant's
//   alternatives (RunLuaOverNetwork, GetLuaErrorsOverNetwork).
// - AnswerToMcp: back to that MCP, in order: that a request went out, and
//   the server's answers. While no MCP takes them the queue is closed: no
//   request goes out and every answer is dropped.
// - AnswerToServer: this client's answers to the server's MCP requests,
//   written into the next UI message in the order of the variant's
//   alternatives (GetLuaErrorsFromClientResult,
//   RunLuaOnClientFromServerResult, MCPScreenshotResult).
//
// The outgoing queues hold one item of each kind (OneOfEachQueue).
// Main dispatcher thread only; nothing here is locked.

#include "Core/Script/RunLuaMessage.h"
#include "Core/Session/OneOfEachQueue.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ke::studio
{
// A run in the server's Lua state, answered with the same number.
struct RunOnServerRequest
{
    std::string code;
    uint64_t requestId = 0;
};

// The server's Lua errors.
struct ServerLuaErrorsRequest
{
};

using RequestToServer = std::variant<RunOnServerRequest, ServerLuaErrorsRequest>;

// The requests went out with a UI message.
struct RunOnServerSent
{
};
struct ServerLuaErrorsSent
{
};

// The server's answers (RunLuaOverNetworkResult, one per run;
// GetLuaErrorsOverNetworkResult).
struct RunOnServerResult
{
    RunLuaMessage result;
};
struct ServerLuaErrorsResult
{
    std::vector<std::string> errors;
};

using AnswerToMcp = std::variant<RunOnServerSent, ServerLuaErrorsSent, RunOnServerResult, ServerLuaErrorsResult>;

// This client's Lua errors.
struct LuaErrorsForServer
{
    std::vector<std::string> errors;
};

// The run the server asked for, with its results.
struct RunLuaForServer
{
    RunLuaMessage run;
};

// The capture the server asked for: JPEG bytes, or none and a reason.
struct ScreenshotForServer
{
    std::string jpegBytes;
    std::string error;
};

using AnswerToServer = std::variant<LuaErrorsForServer, RunLuaForServer, ScreenshotForServer>;

using network::OneOfEachQueue;
} // namespace ke::studio
