#pragma once

// ke::studio::MCP: the Model Context Protocol tool server of one process. It
// serves either the server side (Lua runs in the server's state) or the
// client side (Lua runs in the client's state). The program speaks no MCP
// transport itself: it listens on 127.0.0.1 port 56789 for the bridge
// process (data "Studio/CLI/mcp_bridge.py"), which the AI tool starts or
// which Start launches, and which speaks MCP over stdio. Both directions of
// the TCP connection carry one JSON-RPC 2.0 message per newline-terminated
// line; the listener lets a peer in only after its per-run token line.
//
// Lines are at most kMaxLineBytes (16 MiB) long: a longer one, complete or
// not, gets -32600 with id null and the error "MCP: client N sent a line
// longer than 16777216 bytes; its connection is closed", and the listener
// closes that connection, so that the next peer is served. An answer longer
// than kMaxAnswerBytes (64 MiB) is replaced by an error result that says
// so, under the same id. Log lines show
// at most kLoggedPeerTextBytes (256) bytes of a peer's text, escaped, then
// "... (N bytes)".
//
// JSON-RPC rules: a line that is no JSON gets the error -32700 with id null;
// JSON that is not an object (a batch, a bare value) gets -32600 with id
// null, and so does a request whose id is no string, number or null (an
// array, an object, true, false); a message without an id is a
// notification, never answered nor run; the id of a request comes back
// exactly as sent, a number as the text it came as. A method other than
// "initialize", "tools/list", "ping" and "tools/call" gets -32601 ("Method
// not found: ..."); a tools/call whose params do not match the named tool's
// inputSchema as tools/list serves it (no params or name, an unknown tool,
// a required argument missing, an argument of another JSON type, a number
// beyond 262143 either way of 0, past the voxel world's metres) gets
// -32602 ("Unknown tool: ..." or "Invalid params: ..."). All of these, and
// "initialize", "tools/list", "ping" and the tool "get_app_status" (its
// text adds how long the main thread has been stuck in a Lua call, past
// 1 s), are answered at once on the receive thread; every other tool call
// waits in the queue for Update, one at a time. Tool failures are ordinary results
// whose one text item begins with "Error" and which carry "isError": true;
// Lua errors of a run stay a normal result in its error list.
//
// Remote requests (a run or the Lua errors of the other side, a capture by
// a client) start a record and finish in a later frame, when the session
// has delivered the other side's answer or the time limit (10 s; 1 s for
// the server's collection of client errors) has passed; each request for
// the server carries a non-zero number of its own, which its result must
// carry. Answers that were not awaited, or come from another client, are
// logged and dropped; of the clients' Lua errors, one answer is taken from
// each client asked.
//
// Threads: OnSocketData, AddMessage and the immediate answers run on the
// listener's receive thread; Update, the Finish operations and the request
// records belong to the main thread; the queue is the only thing shared, under
// the mutex. Every answer is one write, so lines never interleave.

#include "Core/File/FilePath.h"
#include "Core/KEAny/Guid.h"
#include "Core/Thread/Mutex.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/XNode/XNode.h"
#include "Studio/Client/ServerRequests.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ke
{
class LuaState;
namespace network
{
class McpSocketServer;
}
} // namespace ke

namespace ke::studio
{
// One received message.
struct McpMessage
{
    std::string text; // the line, without its newline
    XNode json;       // root's children are the members of the JSON object
    XNode* arguments = nullptr; // "params"."arguments", may be null
    XNode* idNode = nullptr;    // member "id"; null for a notification
    int64_t id = 0;
    // A number id's text as sent, which its answer carries (a double or a
    // big integer would not come back as it went).
    std::string idNumberText;
    std::string method;
    std::string toolName;

    enum class LoadResult : uint8_t
    {
        Ok,
        ParseError,     // no JSON
        InvalidRequest, // JSON, but not an object
        InvalidId,      // an id that is no string, number or null
    };
    LoadResult Load();

    bool HasArgument(const char* name) const;
    double GetNumberArgument(const char* name) const;
    int64_t GetIntArgument(const char* name) const;
    std::string GetStringArgument(const char* name) const;
};

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string Base64Encode(const std::string& bytes);

// The capture by this process's own renderer.
struct McpScreenshotRequest
{
    bool active = false;
    // Neither a camera nor a target given (on a client): what it currently
    // sees.
    bool useCurrentView = false;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t jpegQuality = 90;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    double startTime = 0.0;
    bool hasTarget = false;
    std::string targetId; // 32 hex digits
    float targetDistance = 0.0f;
    bool hasHints = false;
    float targetHint[3] = {0, 0, 0};
    float targetRadius = 0.0f;
};

// A capture that the server asks one connected client for.
struct McpClientScreenshotRequest
{
    bool active = false;
    bool sent = false;
    bool waiting = false;
    // Neither a camera nor a target given: what the client currently sees.
    bool useCurrentView = false;
    uint64_t clientId = 0;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    int32_t jpegQuality = 90;
    float cameraPosition[3] = {0, 0, 0};
    float cameraRotation[3] = {0, 0, 0};
    bool hasTarget = false;
    Guid targetId;
    float targetDistance = 0.0f;
    double sentTime = 0.0;
};

// What a server-side MCP reaches of the server session (McpServerSide.cpp
// fills it in the frame; tests put their own). Update calls it right after
// it starts a record for the clients, and it takes every pending one as the
// server session does: a run (IsRunOnClientPending) goes to its client
// (MarkRunOnClientSent) or finds none (OnRunOnClientNotFound); the request
// for the clients' Lua errors goes to every connected client
// (MarkClientLuaErrorsRequested); a capture goes to its client
// (MarkClientScreenshotSent), finds none (OnClientScreenshotNotFound) or is
// refused with a reason (OnScreenshotResult with no bytes). A record it
// leaves pending is answered as having no client to go to.
class MCP;
using McpServerLink = std::function<void(MCP& mcp)>;

class MCP
{
public:
    static constexpr uint16_t kPort = 56789;
    static constexpr double kTimeLimitSeconds = 10.0;
    // The longest request line; one longer ends its connection.
    static constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;
    // How much of a peer's text a log line shows.
    static constexpr size_t kLoggedPeerTextBytes = 256;
    // How long the server waits for the clients' Lua errors.
    static constexpr double kClientErrorsSeconds = 1.0;
    // The most tool calls that wait behind the current one, and the most
    // bytes their lines hold: each may wait a time limit, and a peer that
    // sends without waiting for answers would otherwise hold memory without
    // end. A call past either is answered at once with an error.
    static constexpr size_t kMaxQueuedCalls = 64;
    static constexpr size_t kMaxQueuedBytes = 64 * 1024 * 1024;
    // The longest answer line. A run's results and prints, and a client's
    // picture, are as long as the code or the client made them; past this
    // the line would no longer go in one write (nor be taken whole by the
    // bridge and the AI tool), so an error answer that says so goes instead.
    static constexpr size_t kMaxAnswerBytes = 64 * 1024 * 1024;

    explicit MCP(bool onServer);
    ~MCP();
    MCP(const MCP&) = delete;
    MCP& operator=(const MCP&) = delete;

    // Installs the listener callbacks, starts the listener (token file in
    // the user data folder) and, with a bridge path, launches the bridge. A
    // listener that cannot start (port 56789 taken) is logged as the error
    // "MCP: no listener on 127.0.0.1:56789, the MCP tools cannot be reached".
    void Start(const FilePath& tokenFolder, const FilePath& bridgeScript);
    void Stop();

    // The listener's data callback: splits lines at byte 10 (a CR before it
    // stays; JSON takes it as white space); empty lines are skipped. A line
    // longer than kMaxLineBytes is answered -32600 and ends its connection.
    void OnSocketData(uint64_t clientId, const uint8_t* bytes, int32_t length);
    void AddMessage(std::string text);

    // The frame: carries out the current (or the oldest queued) request.
    // luaState may be null or closed: runs then answer with the Lua state's
    // error text.
    void Update(LuaState* luaState);

    // The render frame's completion calls for a local capture.
    const McpScreenshotRequest& GetScreenshotRequest() const { return m_screenshot; }
    void OnScreenshotCaptured(const std::string& jpegBytes);
    void OnScreenshotFailed(const std::string& reason);

    // Server side: the server session's link and the clients' answers (main
    // thread). A run result counts only from the client asked while it is
    // awaited and for the code it was asked to run, error lists only while
    // they are collected; anything else is logged and dropped.
    void SetServerLink(McpServerLink link) { m_serverLink = std::move(link); }
    bool HasServerLink() const { return static_cast<bool>(m_serverLink); }
    void OnReceiveRunOnClientResult(uint64_t clientId, RunLuaMessage result);
    void OnReceiveClientLuaErrors(uint64_t clientId, std::vector<std::string> texts);
    // A client's capture answer (JPEG bytes, or none and a reason); counts
    // only from the client awaited, or as the session's refusal of the
    // pending request.
    void OnScreenshotResult(uint64_t clientId, const std::string& jpegBytes, const std::string& errorText);
    // A client left: its capture and its share of the Lua errors are given
    // up.
    void OnClientGone(uint64_t clientId);

    // Server side: the records for the clients as the link takes them.
    // Pending means started and not yet handed to the session.
    bool IsRunOnClientPending() const { return m_runOnClient.active && !m_runOnClient.sent; }
    uint64_t GetRunOnClientId() const { return m_runOnClient.clientId; }
    const std::string& GetRunOnClientCode() const { return m_runOnClient.code; }
    void MarkRunOnClientSent();
    // Answers "Error: client N not found" and resets the record.
    void OnRunOnClientNotFound();
    bool IsClientLuaErrorsRequestPending() const { return m_clientLuaErrors.active && !m_clientLuaErrors.sent; }
    // The clients asked: only they may answer, once each.
    void MarkClientLuaErrorsRequested(const std::vector<uint64_t>& clientIds);
    // A client asked for its Lua errors left without answering.
    void OnClientLuaErrorsLost(uint64_t clientId);
    bool IsClientScreenshotPending() const { return m_clientScreenshot.active && !m_clientScreenshot.sent; }
    uint64_t GetClientScreenshotClientId() const { return m_clientScreenshot.clientId; }
    const McpClientScreenshotRequest& GetClientScreenshotRequest() const { return m_clientScreenshot; }
    void MarkClientScreenshotSent();
    // Answers "Error: client N not found" and resets the record.
    void OnClientScreenshotNotFound();
    bool IsAwaitingScreenshotFrom(uint64_t clientId) const
    {
        return m_clientScreenshot.waiting && m_clientScreenshot.clientId == clientId;
    }

    // Client side: the requests for the server that the client session
    // writes into its next UI message, and what it hands back (main thread).
    // The session reports a request sent: the run on the server is then
    // taken once (TakeRunOnServerToSend gives it while its code is set and
    // it is unsent; the caller sets `sent`), the Lua errors request marked
    // sent. A result counts only when it carries the pending request's
    // number.
    std::vector<RequestToServer> TakeRequestsForServer() { return m_requestsForServer.Take(); }
    RunLuaMessage* TakeRunOnServerToSend();
    bool IsLuaErrorsRequestPending() const;
    void MarkLuaErrorsRequestSent();
    void OnReceiveRunLuaResult(RunLuaMessage result);
    void OnReceiveServerLuaErrors(std::vector<std::string> texts);

    bool IsOnServer() const { return m_onServer; }
    size_t GetQueueSize();

    // Where answers go: the listener's connection by default; tests and the
    // fuzz target capture them here.
    void SetOutput(std::function<void(const std::string& line)> output) { m_output = std::move(output); }
    // The monotonic clock in seconds; tests put their own.
    void SetClock(std::function<double()> clock) { m_clock = std::move(clock); }

private:
    void AnswerInit(const McpMessage& message);
    void AnswerToolsList(const McpMessage& message);
    XNode& MakeResponse(XNode& document, const McpMessage& message);
    // An error answer under the message's id (null without a message).
    void AnswerError(const McpMessage* message, int64_t code, const std::string& text);
    void AnswerText(const McpMessage& message, const std::string& text);
    // An answer that would hold more than kMaxAnswerBytes is answered with
    // the error instead (true).
    bool RefuseLongAnswer(const McpMessage& message, size_t bytes);
    void AnswerImage(const McpMessage& message, const std::string& jpegBytes);
    void AnswerLuaResult(const McpMessage& message, const std::vector<std::string>& results,
                         const std::vector<std::string>& errors, const std::vector<std::string>& prints);
    void FinishWithText(const std::string& text);
    void FinishWithImage(const std::string& jpegBytes);
    void FinishWithLuaResult(const std::vector<std::string>& results, const std::vector<std::string>& errors,
                             const std::vector<std::string>& prints);
    McpMessage* TakeCurrentMessage();
    // The error answer, the log line and the end of the connection for a
    // line past kMaxLineBytes; what came of it is dropped.
    void RefuseLongLine(uint64_t clientId);
    // The message, when given, is the request answered: a number id is
    // written as it came.
    void SendJSON(const XNode& document, const char* name, const McpMessage* message = nullptr);

    void RunLocally(LuaState* luaState);
    void RunOnClient();
    void RunOnServer();
    void CollectClientLuaErrors(LuaState* luaState);
    void CaptureScreenshot();
    void CaptureOnClient();
    // The link's turn after a record for the clients starts.
    void HandOverToClients();
    void GetLuaErrors(LuaState* luaState);
    double Now() const;

    // Guards the queue, all that the receive thread shares with the main
    // thread.
    Mutex m_mutex;
    std::vector<std::unique_ptr<McpMessage>> m_queue KE_GUARDED_BY(m_mutex);
    // The bytes of the queued messages' lines.
    size_t m_queuedBytes KE_GUARDED_BY(m_mutex) = 0;
    std::unique_ptr<network::McpSocketServer> m_listener;
    std::string m_lineBuffer;
    // The bytes at the front of the line buffer known to hold no newline.
    size_t m_lineScanned = 0;
    bool m_onServer = false;
    std::unique_ptr<McpMessage> m_current;
    McpScreenshotRequest m_screenshot;
    // Client side: what waits for the client session, the run on the
    // server, and the collection of both sides' Lua errors.
    OneOfEachQueue<RequestToServer> m_requestsForServer;
    RunLuaMessage m_runOnServer;
    double m_runOnServerSentTime = 0.0;
    struct McpLuaErrorsRequest
    {
        bool active = false;
        bool sent = false;
        bool waitingForServer = false;
        std::vector<std::string> clientErrors;
        std::vector<std::string> serverErrors;
        double sentTime = 0.0;
    } m_luaErrors;
    // The number the next remote request carries (never 0: the session's 0
    // means "a server asks a client").
    uint64_t m_lastRequestNumber = 0;
    struct McpRunOnClientRequest
    {
        bool active = false;
        bool sent = false;
        bool answered = false;
        uint64_t clientId = 0;
        // The client's answer carries the code it ran: an answer to a run
        // that timed out can come while the next one is awaited.
        std::string code;
        double sentTime = 0.0;
        RunLuaMessage result;
    } m_runOnClient;
    struct McpClientLuaErrorsRequest
    {
        bool active = false;
        bool sent = false;
        int32_t asked = 0;
        int32_t answered = 0;
        // The clients asked that have neither answered nor left: only they
        // may answer, once each.
        std::set<uint64_t> awaited;
        std::vector<std::string> serverErrors;
        std::vector<std::string> clientErrors;
        double sentTime = 0.0;
    } m_clientLuaErrors;
    McpClientScreenshotRequest m_clientScreenshot;
    McpServerLink m_serverLink;
    std::function<void(const std::string&)> m_output;
    std::function<double()> m_clock;
};

// The process's MCP: InitMCP makes it once ("Run MCP with KE server" or
// "Run MCP with KE client") and starts it with the context's user data
// folder and the bridge under its installation folder; later calls do
// nothing. GetMCP is null until then; HasClientMCP is true while it exists
// and serves the client side. ShutdownMCP stops and deletes it.
void InitMCP(bool onServer);
MCP* GetMCP();
bool HasClientMCP();
void ShutdownMCP();
} // namespace ke::studio
