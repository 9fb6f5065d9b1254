#pragma once

// A request to run Lua text for an AI tool, and what the run gave back. The
// same record travels between client and server: the session carries code,
// requestId, clientId and the three lists; sent and waiting stay local.

#include <cstdint>
#include <string>
#include <vector>

namespace ke
{
class XFile;

struct RunLuaMessage
{
    // The Lua text to run (UTF-8).
    std::string code;
    // The tool request's own number; 0 when a server asks a client.
    uint64_t requestId = 0;
    // The client that sent the request (set by the server).
    uint64_t clientId = 0;
    // One text per value the code returned.
    std::vector<std::string> results;
    std::vector<std::string> errors;
    std::vector<std::string> prints;
    // The request has been written to the session.
    bool sent = false;
    // No result yet.
    bool waiting = false;
};

// A run's result as the session carries it: code, request id, client id and
// the three lists. The ids are given apart, since a server that relays a
// run keeps its own numbers beside the record. A short record throws as
// every XFile read does.
void WriteRunLuaResult(XFile& file, const RunLuaMessage& message, uint64_t requestId, uint64_t clientId);
RunLuaMessage ReadRunLuaResult(XFile& file);
} // namespace ke
