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

// What one peer's session messages of one frame may carry together: list
// strings, run records and Lua requests, one item each. A list from a peer
// costs a 32-byte string per length byte, so a 64 MiB message of empty
// strings would make 2 GiB of them; a request of 11 bytes queues a run of
// some 150. One allowance for every chunk of every message of the frame
// also holds a pile of small chunks or messages. Honest traffic stays far
// below: the error handler keeps 100 errors and 1000 prints of a session,
// a run's results are the values that one chunk returns, a client adds its
// shader error lines, and the AI tools ask one thing at a time.
inline constexpr uint32_t kMaxSessionItems = 1u << 16;

// Takes one item from `allowance`; none left throws the short read's error.
void TakeSessionItem(uint32_t& allowance);

// A run's result as the session carries it: code, request id, client id and
// the three lists. The ids are given apart, since a server that relays a
// run keeps its own numbers beside the record. A short record throws as
// every XFile read does; reading takes the record and the strings of its
// lists from `allowance`.
void WriteRunLuaResult(XFile& file, const RunLuaMessage& message, uint64_t requestId, uint64_t clientId);
RunLuaMessage ReadRunLuaResult(XFile& file, uint32_t& allowance);
} // namespace ke
