/*
 * Drives the MCP from several sides: over its loopback socket with the token, through the Python
 * bridge as a child process, and by direct calls with captured answers and a clock the test moves.
 * In the socket tests a request travels as a line to the listener, and a tool call is then run by
 * Update, so the reading loop has to keep calling Update. In the direct tests AddMessage takes the
 * line, Update plays one frame, and the test plays the other side by marking requests as sent and
 * handing results in. The tests on the fixed port share that port, so they cannot run side by
 * side. Expected answers are compared as exact JSON text, which makes member order and escaping
 * part of what is tested.
 */
#include "Studio/Mcp/Mcp.h"

#include "Core/File/FileStream.h"
#include "Core/Script/LuaStateFixture.h"
#include "Network/MCP/McpSocketServer.h"
#include "Support/ChildProcesses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace ke::studio
{
namespace
{
using Clock = std::chrono::steady_clock;

// Returns a connected descriptor that the caller closes. A failed connect is noted with EXPECT,
// since ASSERT cannot be used in a function that returns a value. Success means that the kernel
// completed the handshake, not that the server keeps the peer: a connection that is turned away
// still connects here and then reads its end.
int ConnectListener()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The braces zero the whole structure, padding included, before the fields are set; port and
    // address go in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(MCP::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Sends the text in one call on a blocking socket, so it returns when the kernel has taken all of
// it. With a text larger than the buffers it blocks until the peer reads, so such a text has to be
// sent from a thread. A failed ASSERT leaves this helper but not the test that called it.
void SendAll(int fd, const std::string& text)
{
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test process.
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The MCP on the fixed port with an opened Lua state; the test thread is the
// main thread and runs Update while it waits for answers.
class McpTest : public test::LuaStateFixture
{
protected:
    // The token file is read right after Start, so Start must have written it by the time it
    // returns. The tests send m_token just as the file holds it and put their first request
    // directly behind it.
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        Open();
        m_mcp = std::make_unique<MCP>(false);
        m_mcp->Start(m_tokenDir.Path(), FilePath());
        ASSERT_TRUE(FileStream::ReadTextFile(TokenFile(), m_token));
    }
    void TearDown() override
    {
        // The MCP goes before the Lua state whose pointer Update was given. Its end also gives the
        // fixed port back for the next test.
        m_mcp.reset();
        LuaStateFixture::TearDown();
    }
    FilePath TokenFile() const { return m_tokenDir.Path() / network::McpSocketServer::kTokenFileName; }

    // Reads from fd until `count` lines have come (or two seconds passed),
    // running the frame in between.
    std::vector<std::string> ReadLines(int fd, size_t count, std::string& rest, bool& closed)
    {
        // May return more than `count` lines, because each read is split completely; an answer too
        // many therefore shows up in the comparison. `closed` is set when the end is read before
        // enough lines came. A caller that expects one line and then the end has to ask for two,
        // or the loop stops at the line and never sees the close.
        std::vector<std::string> lines;
        closed = false;
        const auto until = Clock::now() + std::chrono::seconds(2);
        while (lines.size() < count && Clock::now() < until)
        {
            m_mcp->Update(&lua);
            // The wait is 10 ms at most, so Update runs again soon even when nothing arrives. A
            // longer wait would hold up answers that need another frame.
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 10) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
            {
                closed = true;
                break;
            }
            // `rest` belongs to the caller and keeps a line whose end has not come yet, both from
            // one read to the next and from one call to the next.
            rest.append(buffer, static_cast<size_t>(n));
            for (size_t end = rest.find('\n'); end != std::string::npos; end = rest.find('\n'))
            {
                lines.push_back(rest.substr(0, end));
                rest.erase(0, end + 1);
            }
        }
        return lines;
    }

    test::TempDir m_tokenDir;
    std::unique_ptr<MCP> m_mcp;
    std::string m_token;
};

// The id is pasted in as JSON text, so its type is the caller's choice: Ping("12") asks with the
// number 12, Ping(R"("12")") with the string. No line end is added; tests that go through a socket
// or the bridge append it.
std::string Ping(const std::string& id)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})";
}

std::string Pong(const std::string& id)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
}

// The id and the arguments are raw JSON, while the tool's name is put between quotes without
// escaping.
std::string Call(const std::string& id, const std::string& tool, const std::string& arguments)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":)" + arguments + "}}";
}

// The shape of a protocol error, for a request that is malformed or names something unknown. A
// call that was accepted and then failed comes back as a result instead, see TextResult. The
// message is inserted unescaped.
std::string ErrorAnswer(const std::string& id, int code, const std::string& message)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
           message + R"("}})";
}

// `text` is a complete JSON string with its quotes. A Lua run answers with JSON inside that
// string, so the inner quotes appear as \" in the expected text. The isError member is present for
// a failure and absent otherwise, not written as false.
std::string TextResult(const std::string& id, const std::string& text, bool isError)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":)" + text + "}]" +
           (isError ? R"(,"isError":true)" : "") + "}}";
}

// Each case sends its writes and then a ping with the id "end". The pong to that ping has to
// follow the expected answers directly, which also proves silence for the cases that expect no
// answer, without waiting for a time-out.
TEST_F(McpTest, JsonRpcRulesThroughTheListener)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> writes; // one send each
        std::vector<std::string> answers;
    };
    const std::string parseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
    // Wrong types and a missing `code` give error -32602, while an empty `code` or a malformed
    // object id gives a result with isError. Integers are judged by value: 3.0 passes for
    // client_id, 2.5 is refused for max_width. The coordinate -262144 lies one past the limit of
    // -262143. An id comes back in its own type, so the string "12" keeps its quotes.
    const std::vector<Case> cases = {
        {"no JSON", {"this is no json\n"}, {parseError}},
        {"a batch", {"[" + Ping("1") + "]\n"}, {invalid}},
        {"a bare value", {"42\n"}, {invalid}},
        {"notification", {R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"}, {}},
        {"tool call without id", {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"run_lua_on_client",)"
                                  R"j("arguments":{"code":"error('ran')"}}})j" "\n"},
         {}},
        {"number id", {Ping("7") + "\n"}, {Pong("7")}},
        {"letters id", {Ping(R"("abc")") + "\n"}, {Pong(R"("abc")")}},
        {"digits id", {Ping(R"("12")") + "\n"}, {Pong(R"("12")")}},
        {"CR-LF", {Ping("8") + "\r\n"}, {Pong("8")}},
        {"split", {Ping("9").substr(0, 10), Ping("9").substr(10) + "\n"}, {Pong("9")}},
        {"packed with an empty line", {Ping("10") + "\n\n" + Ping("11") + "\n"}, {Pong("10"), Pong("11")}},
        {"initialize without params",
         {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})" "\n"},
         {R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"1.0","capabilities":{"tools":{}},)"
          R"("serverInfo":{"name":"kelvora","version":"73.0.1552"}}})"}},
        {"initialize echoes the version",
         {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n"},
         {R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
          R"("serverInfo":{"name":"kelvora","version":"73.0.1552"}}})"}},
        {"status", {Call("3", "get_app_status", "{}") + "\n"}, {TextResult("3", R"("Client, Loading")", false)}},
        {"unknown method", {R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})" "\n"},
         {ErrorAnswer("4", -32601, "Method not found: resources/list")}},
        {"unknown tool", {Call("5", "fly", "{}") + "\n"}, {ErrorAnswer("5", -32602, "Unknown tool: fly")}},
        {"tools/call without params", {R"({"jsonrpc":"2.0","id":15,"method":"tools/call"})" "\n"},
         {ErrorAnswer("15", -32602, "Invalid params: tools/call needs params with the tool's name")}},
        {"a tool name of another type",
         {R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":7}})" "\n"},
         {ErrorAnswer("16", -32602, "Invalid params: the tool's name must be a string")}},
        {"arguments of another type", {Call("17", "get_lua_errors", "[]") + "\n"},
         {ErrorAnswer("17", -32602, "Invalid params: the arguments of get_lua_errors must be an object")}},
        {"code of another type", {Call("18", "run_lua_on_client", R"({"code":12345})") + "\n"},
         {ErrorAnswer("18", -32602, "Invalid params: the argument 'code' of run_lua_on_client must be a string")}},
        {"client_id of another type",
         {Call("19", "run_lua_on_client", R"j({"code":"error('ran')","client_id":"abc"})j") + "\n"},
         {ErrorAnswer("19", -32602,
                      "Invalid params: the argument 'client_id' of run_lua_on_client must be an integer")}},
        {"an integer with a fraction",
         {Call("20", "capture_screenshot", R"({"camera_pos_x":1,"max_width":2.5})") + "\n"},
         {ErrorAnswer("20", -32602, "Invalid params: the argument 'max_width' of capture_screenshot must be an integer")}},
        {"jpg_quality of another type", {Call("21", "capture_screenshot", R"({"jpg_quality":"high"})") + "\n"},
         {ErrorAnswer("21", -32602,
                      "Invalid params: the argument 'jpg_quality' of capture_screenshot must be an integer")}},
        {"a number of another type", {Call("22", "capture_screenshot", R"({"camera_pos_x":null})") + "\n"},
         {ErrorAnswer("22", -32602, "Invalid params: the argument 'camera_pos_x' of capture_screenshot must be a number")}},
        {"a number past the voxel world", {Call("25", "capture_screenshot", R"({"camera_pos_x":1e300})") + "\n"},
         {ErrorAnswer("25", -32602,
                      "Invalid params: the argument 'camera_pos_x' of capture_screenshot must lie within -262143 and "
                      "262143")}},
        {"a hint past the voxel world",
         {Call("26", "capture_screenshot",
               R"({"target_object_id":"00112233445566778899aabbccddeeff","target_hint_x":-262144})") + "\n"},
         {ErrorAnswer("26", -32602,
                      "Invalid params: the argument 'target_hint_x' of capture_screenshot must lie within -262143 and "
                      "262143")}},
        {"an integer given as 3.0 and members the schema does not name",
         {Call("23", "run_lua_on_client", R"({"code":"return 1","client_id":3.0,"extra":true})") + "\n"},
         {TextResult("23", R"("{\"result\":[\"1\"],\"print\":[],\"error\":[]}")", false)}},
        {"run", {Call(R"("r")", "run_lua_on_client", R"({"code":"print('hi') return 1+1, {}"})") + "\n"},
         {TextResult(R"("r")", R"("{\"result\":[\"2\",\"{}\"],\"print\":[\"hi\"],\"error\":[]}")", false)}},
        {"no code", {Call("6", "run_lua_on_client", "{}") + "\n"},
         {ErrorAnswer("6", -32602, "Invalid params: run_lua_on_client needs the argument 'code'")}},
        {"empty code", {Call("24", "run_lua_on_client", R"({"code":""})") + "\n"},
         {TextResult("24", R"("{\"result\":[],\"print\":[],\"error\":[\"Error: no lua code given to run\"]}")",
                     true)}},
        {"both camera and target",
         {Call("13", "capture_screenshot", R"({"camera_pos_x":1,"target_object_id":"00112233445566778899aabbccddeeff"})") +
          "\n"},
         {TextResult("13",
                     R"("Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both")",
                     true)}},
        {"no valid object id", {Call("14", "capture_screenshot", R"({"target_object_id":"abc"})") + "\n"},
         {TextResult("14", R"("Error: target_object_id 'abc' is not a valid object id")", true)}},
    };

    // All cases share one connection and one `rest`. A refused line must therefore leave the
    // connection usable, and text left over from one case would spoil the next.
    const int fd = ConnectListener();
    SendAll(fd, m_token);
    std::string rest;
    for (const Case& c : cases)
    {
        for (const std::string& write : c.writes)
        {
            // In the split case the first write is the ten characters {"jsonrpc" without a line
            // end. The listener has to keep them until the second write completes the line;
            // parsing them alone would give a parse error.
            SendAll(fd, write);
            ::usleep(20000); // each write its own read
        }
        // A closing ping shows that nothing else was answered.
        SendAll(fd, Ping(R"("end")") + "\n");
        std::vector<std::string> expected = c.answers;
        expected.push_back(Pong(R"("end")"));
        bool closed = false;
        EXPECT_EQ(ReadLines(fd, expected.size(), rest, closed), expected) << c.what;
        EXPECT_FALSE(closed) << c.what;
    }
    EXPECT_EQ(rest, "");
    // Two cases carry error('ran') as their code: the tool call without an id and the one whose
    // client_id is "abc". The text must not be in the log, since neither call may run its code.
    EXPECT_FALSE(Logged("ran"));
    ::close(fd);
}

TEST_F(McpTest, BinaryChunkIsALuaErrorAndToolsListTheirSchemas)
{
    const int fd = ConnectListener();
    SendAll(fd, m_token);
    // The code starts with the escape character and "Lua", the mark of a precompiled Lua chunk. It
    // is written with JSON escapes, so the NUL and the escape character travel inside an ordinary
    // text line.
    SendAll(fd, Call("1", "run_lua_on_client", R"({"code":"\u001bLua\u0054\u0000"})") + "\n");
    SendAll(fd, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
    std::string rest;
    bool closed = false;
    const std::vector<std::string> lines = ReadLines(fd, 2, rest, closed);
    ASSERT_EQ(lines.size(), 2u);
    // The answers come in the order they are made: tools/list at once, the
    // run in the frame.
    const std::string& run = lines[0].find("\"id\":1") != std::string::npos ? lines[0] : lines[1];
    const std::string& list = lines[0].find("\"id\":2") != std::string::npos ? lines[0] : lines[1];
    // The result and print lists are empty and the error list has at least one entry. Its wording
    // comes from Lua, so the next check looks for the word "binary" alone.
    EXPECT_NE(run.find(R"(\"result\":[],\"print\":[],\"error\":[\")"), std::string::npos) << run;
    EXPECT_NE(run.find("binary"), std::string::npos) << run;
    // Code that raised an error is a failed call.
    EXPECT_NE(run.find(R"(,"isError":true)"), std::string::npos) << run;

    XNode tools;
    ASSERT_TRUE(tools.LoadJSONFileStr(list, ""));
    std::vector<std::string> names;
    std::vector<std::string> required;
    // The first child of `result` is the tools array, and each of its children is one tool. The
    // names and the required arguments are collected in two lists at matching positions. Several
    // required names would be run together into one string, so "code" stands for exactly that one
    // argument and "" for none.
    for (const auto& member : tools.children)
        if (member->name == "result")
            for (const auto& tool : member->children.front()->children)
            {
                std::string name;
                std::string needs;
                for (const auto& field : tool->children)
                {
                    if (field->name == "name")
                        name = field->value.GetText();
                    if (field->name == "inputSchema")
                        for (const auto& schema : field->children)
                            if (schema->name == "required")
                                for (const auto& entry : schema->children)
                                    needs += entry->value.GetText();
                }
                names.push_back(name);
                required.push_back(needs);
            }
    // The order of the tools is part of the expectation, because the list of required arguments
    // below is matched to it by position.
    EXPECT_EQ(names, (std::vector<std::string>{"get_app_status", "run_lua_on_server", "run_lua_on_client",
                                               "capture_screenshot", "get_lua_errors"}));
    EXPECT_EQ(required, (std::vector<std::string>{"", "code", "code", "", ""}));
    EXPECT_NE(list.find(R"("get_app_status","description":)"), std::string::npos);
    EXPECT_NE(list.find(R"("inputSchema":{"type":"object","properties":{}})"), std::string::npos);
    ::close(fd);
}

TEST_F(McpTest, OnlyOneConnectionAndOnlyWithTheToken)
{
    const int first = ConnectListener();
    SendAll(first, m_token);
    std::string rest;
    bool closed = false;
    SendAll(first, Ping("1") + "\n");
    // The round trip proves that the first peer has passed the token check and holds the slot
    // before the second one connects. Without it the two could race for the slot.
    ASSERT_EQ(ReadLines(first, 1, rest, closed), std::vector<std::string>{Pong("1")});

    const int second = ConnectListener();
    SendAll(second, m_token);
    std::string secondRest;
    // The peer that is one too many gets no line at all, just the end of its connection; the
    // reason is in the log. A peer with a wrong token gets an error line first.
    EXPECT_EQ(ReadLines(second, 1, secondRest, closed), std::vector<std::string>{});
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Logged("McpSocketServer: max clients reached, rejecting connection"));
    ::close(second);
    ::close(first);

    // Without the token the request never reaches the MCP: one error line,
    // then the end of the connection. It comes once the first client's slot
    // is free again (else it is turned away as one too many).
    for (const auto until = Clock::now() + std::chrono::seconds(2);
         !Logged("McpSocketServer: client 1 disconnected") && Clock::now() < until;)
        ::usleep(10000);
    const int stranger = ConnectListener();
    SendAll(stranger, Call("2", "run_lua_on_client", R"({"code":"return 1"})") + "\n");
    std::string strangerRest;
    // The stranger's request stands where the token line is expected, so it is read as the token
    // and not as a call. Two lines are asked for although one is due, which makes the reader go on
    // until it sees the connection closed.
    const std::vector<std::string> refusal = ReadLines(stranger, 2, strangerRest, closed);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_NE(refusal[0].find(R"("id":null,"error":{"code":-32000,"message":"Wrong token: )"), std::string::npos)
        << refusal[0];
    EXPECT_TRUE(closed);
    EXPECT_EQ(m_mcp->GetQueueSize(), 0u);
    ::close(stranger);
}

// The bridge as the AI tool starts it: JSON-RPC lines on its stdin and
// stdout, relayed to the listener with the token.
TEST_F(McpTest, BridgeRelaysBothWays)
{
    test::ChildProcess bridge({"/usr/bin/python3", KE_MCP_BRIDGE_PATH, "--token-file", TokenFile().string()},
                              {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(bridge.Started());
    ::signal(SIGPIPE, SIG_IGN);
    // Six lines go in and five answers are due, as the notification gets none. The ping ends in
    // CR-LF, and the last line opens 5000 nested arrays.
    const std::string input = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"x"}})"
                              "\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" +
                              Ping(R"("12")") + "\r\n" + Call("5", "run_lua_on_client", R"({"code":"return 1+1"})") +
                              "\nno json\n" + std::string(5000, '[') + "\n";
    ASSERT_EQ(::write(bridge.Input(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    std::string rest;
    bool closed = false;
    std::vector<std::string> lines = ReadLines(bridge.Output(), 5, rest, closed);
    // The input is closed after the answers have been read, so here the end of input finds nothing
    // outstanding, and the bridge should leave with code 0.
    bridge.CloseInput();
    const test::ExitStatus exit = bridge.Wait();
    bridge.CloseOutput();
    ASSERT_EQ(lines.size(), 5u);
    // The answers may come in any order, since a ping needs no frame and a run does. Sorting fixes
    // their places by the first character of the id: the quote of "12" comes before 0, then 5,
    // then the two nulls.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], Pong(R"("12")"));
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"x","capabilities":{"tools":{}},)"
                        R"("serverInfo":{"name":"kelvora","version":"73.0.1552"}}})");
    EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":)"
                        R"("{\"result\":[\"2\"],\"print\":[],\"error\":[]}"}]}})");
    // The text that is no JSON and the arrays nested deeper than Python's
    // own parser goes pass through to the program, which refuses both.
    for (const size_t i : {3, 4})
        EXPECT_EQ(lines[i], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    EXPECT_EQ(exit.code, 0) << "ended by signal " << exit.signal;
}

// A line that never ends is refused at its cap and its connection closed,
// while its peer still sends; the next peer is served.
TEST_F(McpTest, AnEndlessLineEndsItsConnectionAndTheNextPeerIsServed)
{
    const int fd = ConnectListener();
    SendAll(fd, m_token);
    // Offers 64 blocks of 1 MiB, four times the cap of 16777216 bytes, with no line end among
    // them. The thread stops early when send fails because the connection was closed, and the
    // sending runs beside the reading so that neither side waits for the other.
    std::thread sender([fd] {
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            for (size_t sent = 0; sent < block.size();)
            {
                const ssize_t n = ::send(fd, block.data() + sent, block.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                sent += static_cast<size_t>(n);
            }
    });
    std::string received;
    const auto until = Clock::now() + std::chrono::seconds(30);
    // This loop does not call Update, so the refusal has to come without the frame's help. It
    // reads until the connection ends, which lets the check below demand one error line and
    // nothing after it.
    while (Clock::now() < until)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    // The sender still uses fd, so it is joined before the descriptor is closed. Otherwise the
    // number could be given to a new connection while the thread writes to it.
    sender.join();
    ::close(fd);
    // The id is null, because a line that never ended was never parsed and its id is not known.
    EXPECT_EQ(received, ErrorAnswer("null", -32600, "Invalid Request: a line longer than 16777216 bytes") + "\n");
    EXPECT_TRUE(Logged("MCP: client 1 sent a line longer than 16777216 bytes; its connection is closed"));

    const int next = ConnectListener();
    SendAll(next, m_token);
    SendAll(next, Ping("1") + "\n");
    std::string rest;
    bool closed = false;
    EXPECT_EQ(ReadLines(next, 1, rest, closed), std::vector<std::string>{Pong("1")});
    ::close(next);
}

// Input that ends before its answers came: the bridge ends as soon as the
// last one is in, also when one request's id was of a type that comes back
// as null.
TEST_F(McpTest, BridgeEndsOnceNothingIsOwed)
{
    test::ChildProcess bridge({"/usr/bin/python3", KE_MCP_BRIDGE_PATH, "--token-file", TokenFile().string()},
                              {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(bridge.Started());
    ::signal(SIGPIPE, SIG_IGN);
    // The id [1] is no valid id, so its refusal comes back with id null. A bridge that ticks off
    // its requests by matching ids alone would wait for this one for ever.
    const std::string input = R"({"jsonrpc":"2.0","id":[1],"method":"ping"})"
                              "\n" +
                              Call("6", "run_lua_on_client", R"({"code":"return 6"})") + "\n";
    ASSERT_EQ(::write(bridge.Input(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // No Update has run yet, so the run's answer is still owed when the input ends. The bridge
    // must neither quit now and lose it nor stay once it has come.
    bridge.CloseInput();
    // The run waits for the frame, so the bridge is waiting for it by then.
    ::usleep(300000);
    std::string rest;
    bool closed = false;
    const std::vector<std::string> lines = ReadLines(bridge.Output(), 2, rest, closed);
    // Waits one second at most and gives an empty value if the bridge still runs, so the test
    // fails with a message and does not hang.
    const std::optional<test::ExitStatus> exit = bridge.Wait(1.0);
    bridge.CloseOutput();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":)"
                        R"("{\"result\":[\"6\"],\"print\":[],\"error\":[]}"}]}})");
    ASSERT_TRUE(exit.has_value()) << "the bridge still runs 1 s after its last answer";
    EXPECT_EQ(exit->code, 0);
}

TEST(McpBridge, RefusesAnAddressOffTheLoopback)
{
    // The input is /dev/null, so a bridge that took the address would find its input at an end and
    // not wait for a terminal.
    const std::string command =
        std::string("/usr/bin/python3 '") + KE_MCP_BRIDGE_PATH + "' --bind 10.1.2.3 </dev/null 2>/dev/null";
    // std::system returns a wait status, not the exit code. WIFEXITED is asked first, because
    // WEXITSTATUS means something only for a process that ended by itself.
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

// An answer as long as the program sends (a large picture) comes in many
// reads; the bridge hands it on in a time that grows with its length once,
// not with its length times the number of reads (64 MiB took 15 s so).
TEST(McpBridge, RelaysALongAnswerInTimeLinearInItsLength)
{
    // The test takes the program's place here: it writes the token file, listens on the MCP's port
    // and answers the bridge itself. That leaves the bridge's own relaying as the work being
    // timed.
    const test::TempDir dir;
    const std::filesystem::path tokenFile = dir.Path() / "token";
    // The stream is a temporary that closes at the end of this statement, so the token is on disk
    // before the bridge starts.
    std::ofstream(tokenFile) << "secret\n";
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Earlier tests used the same port, and their closed connections can linger in the kernel.
    // Without SO_REUSEADDR the bind could fail because of them.
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(MCP::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    test::ChildProcess bridge({"/usr/bin/python3", KE_MCP_BRIDGE_PATH, "--token-file", tokenFile.string()},
                              {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(bridge.Started());
    ::signal(SIGPIPE, SIG_IGN);
    const std::string request = Ping("1") + "\n";
    ASSERT_EQ(::write(bridge.Input(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The accept below would block without a limit. Polling the listener first gives the bridge
    // five seconds to connect and then fails the test.
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    const int program = ::accept(listener, nullptr, nullptr);
    std::string received;
    // Reads byte by byte up to the second line end, which covers the token line and the request.
    // It stops exactly there and does not wait for bytes that are not coming.
    for (char c = 0; std::count(received.begin(), received.end(), '\n') < 2 && ::read(program, &c, 1) == 1;)
        received.push_back(c);
    EXPECT_EQ(received, "secret\n" + request);

    const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{"text":")" + std::string(64 << 20, 'x') + "\"}}\n";
    const auto start = Clock::now();
    // The answer is far larger than the socket and pipe buffers. If this thread sent it, the
    // bridge would block on its full output, stop reading, and both would stand still; so one
    // thread sends while this one reads.
    std::thread sender([&] { SendAll(program, answer); });
    std::string relayed;
    std::vector<char> buffer(1 << 20);
    // The answer has its one line end as its last byte, so a '\n' at the end of what came means
    // that all of it is here. The test for empty comes first, as back() needs at least one byte.
    while (relayed.empty() || relayed.back() != '\n')
    {
        pollfd entry{bridge.Output(), POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1)
            break;
        const ssize_t n = ::read(bridge.Output(), buffer.data(), buffer.size());
        if (n <= 0)
            break;
        relayed.append(buffer.data(), static_cast<size_t>(n));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    // EXPECT_EQ would print both texts on failure, 64 MiB each. Comparing inside EXPECT_TRUE keeps
    // the message down to the two lengths.
    EXPECT_TRUE(relayed == answer) << relayed.size() << " of " << answer.size() << " bytes";
    EXPECT_LT(seconds, 5.0);
    bridge.CloseInput();
    ::close(program);
    ::close(listener);
    EXPECT_EQ(bridge.Wait().code, 0);
}

TEST(McpBase64, Rfc4648Vectors)
{
    // The texts cover each remainder of the length by three: one byte over gives two pads, two
    // give one, none gives no pad. The bytes 0xFF 0xFE give the 6-bit values 63, 63 and 56, hence
    // "//4=", and check that bytes above 0x7F are taken as unsigned.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Base64Encode(in), out) << in;
}
} // namespace
} // namespace ke::studio

namespace ke::studio
{
namespace
{
// A server-side MCP without a listener: answers are captured, the clock and
// the server session's link are the test's.
class McpServerSideTest : public test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // Each answer comes with its line end as the last character. It is cut off here, so the
        // expected texts can be written without it.
        m_mcp.SetOutput([this](const std::string& line) { m_answers.push_back(line.substr(0, line.size() - 1)); });
        m_mcp.SetClock([this] { return m_now; });
        // Plays the server's session. For each kind of pending request it reports it as sent, or
        // says that the client does not exist. It also records what was handed over, which shows
        // whether a refused call got as far as the session.
        m_mcp.SetServerLink([this](MCP& mcp) {
            if (mcp.IsRunOnClientPending())
            {
                const uint64_t clientId = mcp.GetRunOnClientId();
                m_sent.push_back(std::to_string(clientId) + " " + mcp.GetRunOnClientCode());
                if (clientId == 3 || clientId == 4)
                    mcp.MarkRunOnClientSent();
                else
                    mcp.OnRunOnClientNotFound();
            }
            if (mcp.IsClientLuaErrorsRequestPending())
                mcp.MarkClientLuaErrorsRequested({3, 4});
            if (mcp.IsClientScreenshotPending())
            {
                const McpClientScreenshotRequest& request = mcp.GetClientScreenshotRequest();
                // One line sums up the request, with flags as 0 or 1, the x of the position and
                // the second rotation value: "3 0x0 q90 view0 target0 pos2 rot30". A call that
                // names no size and no quality shows up as 0x0 and q90.
                m_captures.push_back(fmt::format("{} {}x{} q{} view{} target{} pos{} rot{}", request.clientId,
                                                 request.maxWidth, request.maxHeight, request.jpegQuality,
                                                 int{request.useCurrentView}, int{request.hasTarget},
                                                 request.cameraPosition[0], request.cameraRotation[1]));
                // For pictures client 3 alone is known, whereas runs also know client 4. A request
                // with a target fails at once from inside the link, so the MCP must cope with a
                // result that arrives while it is handing the request over.
                if (mcp.GetClientScreenshotClientId() != 3)
                    mcp.OnClientScreenshotNotFound();
                else if (request.hasTarget)
                    mcp.OnScreenshotResult(3, {}, "no object with id " + request.targetId.ToHexString());
                else
                    mcp.MarkClientScreenshotSent();
            }
        });
    }
    // One message and one frame. The line has no line end, since cutting the stream into lines is
    // the listener's work and is bypassed here. The null Lua state means that nothing can run
    // locally.
    void Request(const std::string& line)
    {
        m_mcp.AddMessage(line);
        m_mcp.Update(nullptr);
    }

    MCP m_mcp{true};
    double m_now = 100.0;
    std::vector<std::string> m_answers;
    std::vector<std::string> m_sent;
    std::vector<std::string> m_captures;
};

TEST_F(McpServerSideTest, CaptureFromAClient)
{
    const std::string target = R"("target_object_id":"0123456789abcdef0123456789abcdef")";
    struct Case
    {
        std::string arguments;
        std::string answer; // the text, or "" while the capture is awaited
        // What the link recorded, or "" when the call must be refused before it gets to the link.
        std::string handedOver;
    };
    // The last case shows the limits: a width of 10000 becomes 4096, a height of -5 becomes 0 and
    // a quality of 150 becomes 100. Its camera_rot_y of 45 is dropped (rot0, view1), as no
    // camera_pos_x came with it.
    const std::vector<Case> cases = {
        {R"({"client_id":99})", "Error: client 99 not found", "99 0x0 q90 view1 target0 pos0 rot0"},
        // No client has a negative id: refused as given, not as its unsigned wrap.
        {R"({"client_id":-1})", "Error: client -1 not found", ""},
        {R"({"client_id":3,"camera_pos_x":1,)" + target + "}",
         "Error: capture_screenshot takes either camera_pos_*/camera_rot_* or target_object_id, not both", ""},
        {R"({"client_id":3,"target_object_id":"xyz"})", "Error: target_object_id 'xyz' is not a valid object id", ""},
        // The server scene has no such object: refused with the session's reason.
        {R"({"client_id":3,)" + target + "}", "Error: no object with id 0123456789abcdef0123456789abcdef",
         "3 0x0 q90 view0 target1 pos0 rot0"},
        // Only camera_pos_x decides that a camera is given.
        {R"({"client_id":3,"camera_rot_y":45,"max_width":10000,"max_height":-5,"jpg_quality":150})", "",
         "3 4096x0 q100 view1 target0 pos0 rot0"},
    };
    // The ids count up with the cases, so the last case has id 6, the one the picture below
    // answers. That case has to stay last: its capture remains awaited after the loop.
    int id = 1;
    for (const Case& c : cases)
    {
        m_answers.clear();
        m_captures.clear();
        Request(Call(std::to_string(id), "capture_screenshot", c.arguments));
        if (c.answer.empty())
        {
            EXPECT_TRUE(m_answers.empty()) << c.arguments;
        }
        else
        {
            EXPECT_EQ(m_answers, std::vector<std::string>{TextResult(std::to_string(id), "\"" + c.answer + "\"", true)})
                << c.arguments;
        }
        EXPECT_EQ(m_captures, c.handedOver.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.handedOver})
            << c.arguments;
        ++id;
    }

    // The awaited capture: another client's answer is dropped, the client's
    // image answers it.
    m_mcp.OnScreenshotResult(4, "JPEG", "");
    EXPECT_TRUE(Logged("MCP: dropped a screenshot from client 4"));
    // The picture is answered within this call, with no Update in between. The four bytes of
    // "JPEG" leave a remainder of one by three and so end in two pads.
    m_mcp.OnScreenshotResult(3, "JPEG", "");
    EXPECT_EQ(m_answers, std::vector<std::string>{R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"image",)"
                                                  R"("mimeType":"image/jpeg","data":"SlBFRw=="}]}})"});

    // A client that leaves while awaited; one that never answers.
    Request(Call("6", "capture_screenshot", R"({"client_id":3,"camera_pos_x":2,"camera_rot_y":30})"));
    EXPECT_EQ(m_captures.back(), "3 0x0 q90 view0 target0 pos2 rot30");
    m_mcp.OnClientGone(3);
    EXPECT_EQ(m_answers.back(),
              TextResult("6", R"("Error: screenshot capture failed on client 3: the client left before it answered")",
                         true));
    Request(Call("7", "capture_screenshot", R"({"client_id":3})"));
    // The limit counts as reached at exactly ten seconds, not just after them.
    m_now += 10.0;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(), TextResult("7", R"("Error: timeout waiting for screenshot from client 3")", true));
}

TEST_F(McpServerSideTest, RunOnClientTakesOnlyTheAwaitedClientsResult)
{
    // Three refusals, of which the second alone reaches the link: a missing client_id and an empty
    // code are refused before, as the list of sent runs at the end shows.
    Request(Call("1", "run_lua_on_client", R"({"code":"return 1"})"));
    Request(Call("2", "run_lua_on_client", R"({"code":"return 1","client_id":99})"));
    Request(Call("3", "run_lua_on_client", R"({"code":"","client_id":3})"));
    EXPECT_EQ(m_answers, (std::vector<std::string>{
                             TextResult("1",
                                        R"("Error: client_id is required when MCP is on server. Run run_lua_on_server )"
                                        R"(with 'return Server:GetClients()' to list connected client IDs.")",
                                        true),
                             TextResult("2", R"("Error: client 99 not found")", true),
                             TextResult("3", R"("Error: no lua code given")", true)}));
    m_answers.clear();

    Request(Call("4", "run_lua_on_client", R"({"code":"return 2","client_id":3})"));
    // A request behind it waits; a result of another client is dropped.
    m_mcp.AddMessage(Ping("5"));
    m_mcp.AddMessage(Call("6", "run_lua_on_client", R"({"code":"return 3","client_id":4})"));
    // A client's answer carries the code it ran.
    RunLuaMessage foreign;
    // The foreign result has the same code as the awaited run. The client it comes from is the one
    // thing that differs, so that is what the drop has to be based on.
    foreign.code = "return 2";
    foreign.results = {"9"};
    m_mcp.OnReceiveRunOnClientResult(4, foreign);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers, std::vector<std::string>{Pong("5")});
    EXPECT_TRUE(Logged("MCP: dropped a run_lua_on_client result from client 4"));
    RunLuaMessage result;
    result.code = "return 2";
    result.results = {"2"};
    result.prints = {"p"};
    m_mcp.OnReceiveRunOnClientResult(3, result);
    // A result is stored when it arrives and answered in a frame. The first Update answers call 4,
    // the second one hands over call 6, whose ten seconds start there.
    m_mcp.Update(nullptr);
    m_mcp.Update(nullptr); // the next one is sent
    EXPECT_EQ(m_answers.back(),
              TextResult("4", R"("{\"result\":[\"2\"],\"print\":[\"p\"],\"error\":[]}")", false));

    // Ten seconds without an answer time out; the late result answers nothing.
    m_now += 10.0;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(), TextResult("6", R"("Error: timeout waiting for client 4")", true));
    const size_t answered = m_answers.size();
    m_mcp.OnReceiveRunOnClientResult(4, result);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.size(), answered);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"99 return 1", "3 return 2", "4 return 3"}));
}

// A client answers a run with the code it ran. The answer of a run that
// timed out can come while the next run on that client is awaited; it is
// not that run's answer.
TEST_F(McpServerSideTest, ALateRunResultDoesNotAnswerTheNextRun)
{
    Request(Call("1", "run_lua_on_client", R"({"code":"return KE.clientID","client_id":3})"));
    m_now += 10.0;
    m_mcp.Update(nullptr);
    ASSERT_EQ(m_answers.back(), TextResult("1", R"("Error: timeout waiting for client 3")", true));

    // The raw string has the delimiter x because the code ends in a parenthesis followed by a
    // quote, which would close a plain raw string.
    Request(Call("2", "run_lua_on_client", R"x({"code":"return os.time()","client_id":3})x"));
    RunLuaMessage late;
    late.code = "return KE.clientID";
    late.results = {"3"};
    // The client is the right one, so the code is what tells this result from the awaited one. It
    // is dropped, and the run stays open for its own result further down.
    m_mcp.OnReceiveRunOnClientResult(3, late);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.size(), 1u) << m_answers.back();
    EXPECT_TRUE(Logged("MCP: dropped a run_lua_on_client result from client 3"));

    RunLuaMessage result;
    result.code = "return os.time()";
    result.results = {"1700000000"};
    m_mcp.OnReceiveRunOnClientResult(3, result);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(),
              TextResult("2", R"("{\"result\":[\"1700000000\"],\"print\":[],\"error\":[]}")", false));
}

TEST_F(McpServerSideTest, LuaErrorsWaitOneSecondForSilentClients)
{
    Request(Call("1", "get_lua_errors", "{}"));
    m_mcp.OnReceiveClientLuaErrors(3, {"boom", "bang"});
    m_mcp.Update(nullptr);
    EXPECT_TRUE(m_answers.empty()); // one of two clients answered
    // Clients get one second here, against the ten seconds of a run or a picture. The answer is
    // then built from those that did reply, each error with the id of its client in front, and a
    // later reply is dropped.
    m_now += 1.0;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers, std::vector<std::string>{TextResult(
                             "1", R"("{\"server_errors\":[],\"client_errors\":[\"[client id:3] boom\",\"[client id:3] bang\"]}")",
                             false)});
    m_mcp.OnReceiveClientLuaErrors(4, {"late"});
    EXPECT_TRUE(Logged("MCP: dropped Lua errors from client 4"));
}

// Each asked client answers for itself, once: a second answer, an answer of
// a client that was not asked and the leaving of one that was not asked
// neither end the wait nor push out the answer of a client still awaited.
TEST_F(McpServerSideTest, LuaErrorsTakeOneAnswerFromEachAskedClient)
{
    Request(Call("1", "get_lua_errors", "{}"));
    // Clients 3 and 4 are asked. If replies were merely counted, the second one from client 3
    // would end the wait and the errors of client 4 would be missing.
    m_mcp.OnReceiveClientLuaErrors(3, {"boom"});
    m_mcp.OnReceiveClientLuaErrors(3, {"forged for 4"});
    m_mcp.OnReceiveClientLuaErrors(9, {"never asked"});
    m_mcp.OnClientGone(9);
    m_mcp.Update(nullptr);
    EXPECT_TRUE(m_answers.empty()) << "client 4 is still awaited";
    EXPECT_EQ(CountLogged("MCP: dropped Lua errors from client 3"), 1U);
    EXPECT_EQ(CountLogged("MCP: dropped Lua errors from client 9"), 1U);
    m_mcp.OnReceiveClientLuaErrors(4, {"bang"});
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers, std::vector<std::string>{TextResult(
                             "1", R"("{\"server_errors\":[],\"client_errors\":[\"[client id:3] boom\",\"[client id:4] bang\"]}")",
                             false)});

    // An asked client that leaves counts as answered.
    Request(Call("2", "get_lua_errors", "{}"));
    m_mcp.OnClientGone(4);
    m_mcp.OnReceiveClientLuaErrors(3, {"again"});
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(),
              TextResult("2", R"("{\"server_errors\":[],\"client_errors\":[\"[client id:3] again\"]}")", false));
}

// Every JSON type as an id: strings, numbers (as the text they came as) and
// null come back; arrays, objects and booleans make the request invalid.
TEST_F(McpServerSideTest, IdsComeBackAsSent)
{
    const std::string invalid = ErrorAnswer("null", -32600, "Invalid Request");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Ping("7"), Pong("7")},
        {Ping("-9223372036854775808"), Pong("-9223372036854775808")},
        {Ping("18446744073709551616"), Pong("18446744073709551616")},
        {Ping("-9223372036854775809"), Pong("-9223372036854775809")},
        {Ping("1.50"), Pong("1.50")},
        {Ping("-0"), Pong("-0")},
        {Ping("1E400"), ErrorAnswer("null", -32700, "Parse error")},
        {Ping("2e-3"), Pong("2e-3")},
        {Ping(R"("a\"b\u00e9")"), Pong(R"("a\"b)" "\xc3\xa9" R"(")")},
        {Ping("null"), Pong("null")},
        {Ping("true"), invalid},
        {Ping("false"), invalid},
        {Ping("[1]"), invalid},
        {Ping(R"({"id":1})"), invalid},
        // The first top-level member named id, however its name is written.
        {R"({"params":{"id":9},"id" : 12.0 ,"id":3,"method":"ping"})", Pong("12.0")},
        {Call("4.0", "fly", "{}"), ErrorAnswer("4.0", -32602, "Unknown tool: fly")},
    };
    for (const auto& [request, answer] : cases)
    {
        m_answers.clear();
        Request(request);
        EXPECT_EQ(m_answers, std::vector<std::string>{answer}) << request;
    }
    EXPECT_TRUE(Logged("MCP request id is no string, number or null: {\"id\":1}"));
}

// A peer's text in the log is cut, whatever its length.
TEST_F(McpServerSideTest, LoggedPeerTextsAreCut)
{
    Request(std::string(10 << 20, 'x'));
    Request(R"({"jsonrpc":"2.0","method":")" + std::string(100000, 'n') + R"("})");
    ASSERT_TRUE(Logged("Failed to load MCP json message: " + std::string(MCP::kLoggedPeerTextBytes, 'x') +
                       "... (10485760 bytes)"));
    ASSERT_TRUE(Logged("MCP notification: " + std::string(MCP::kLoggedPeerTextBytes, 'n') + "... (100000 bytes)"));
    // The bound holds for whole log lines, the fixed words around the cut text included. On
    // failure just the first 100 characters are printed.
    for (const std::string& line : LoggedLines())
        EXPECT_LT(line.size(), 400u) << line.substr(0, 100);
}

// A line that is no JSON reaches the log escaped, NUL and 0xFF included.
TEST_F(McpServerSideTest, AnInvalidLineIsLoggedEscaped)
{
    using namespace std::string_literals;
    // The s suffix makes a std::string with its full length. As a plain literal the text would end
    // at the NUL and the rest would never be tested. An unescaped line break would let the peer's
    // text pass for a log line of its own.
    Request("{\"a\0\xff\r\n[error] forged\x1b[31m"s);
    EXPECT_TRUE(Logged("Failed to load MCP json message: {\"a\\0\\xff\\r\\n[error] forged\\x1b[31m"));
    EXPECT_FALSE(Logged("forged\x1b"));
}

// Tool calls wait one behind the other; a peer that sends more than the
// queue holds (by count, or by the bytes of the calls) gets the extra ones
// refused at once, and every call let in is still answered, in order.
TEST_F(McpServerSideTest, TheQueueOfWaitingCallsIsBounded)
{
    struct Case
    {
        const char* what;
        size_t calls;
        size_t codeBytes;
        size_t queued;
    };
    // The first case meets the limit on the number of calls, the second the limit on their bytes.
    // There the division rounds down to the number of 5 MiB codes that fit, and 14 calls have to
    // be more than that.
    const Case cases[] = {
        {"many small calls", MCP::kMaxQueuedCalls + 6, 10, MCP::kMaxQueuedCalls},
        {"large calls", 14, 5 << 20, MCP::kMaxQueuedBytes / (5 << 20)},
    };
    for (const Case& c : cases)
    {
        MCP mcp(true);
        std::vector<std::string> answers;
        mcp.SetOutput([&](const std::string& line) { answers.push_back(line); });
        // "return 1" is 8 characters long and spaces fill it up, so codeBytes must be at least 8;
        // 10 gives two spaces. The padding changes the size and leaves the Lua code as it is.
        const std::string code = "return 1" + std::string(c.codeBytes - 8, ' ');
        for (size_t i = 1; i <= c.calls; ++i)
            mcp.AddMessage(Call(std::to_string(i), "run_lua_on_server", R"({"code":")" + code + R"("})"));
        EXPECT_EQ(mcp.GetQueueSize(), c.queued) << c.what;
        ASSERT_EQ(answers.size(), c.calls - c.queued) << c.what;
        for (size_t i = 0; i < answers.size(); ++i)
        {
            // Calls 1 to `queued` were let in, so the first refused call has the id queued + 1.
            // The refusal is a tool result with isError and not a protocol error.
            EXPECT_TRUE(answers[i].starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(c.queued + i + 1) +
                                               R"(,"result":{"content":[{"type":"text","text":"Error: )"))
                << c.what << ": " << answers[i].substr(0, 200);
            EXPECT_NE(answers[i].find(R"("isError":true)"), std::string::npos) << c.what;
        }
        answers.clear();
        // Without a Lua state each run answers with its error, in order.
        for (size_t i = 0; i < c.queued; ++i)
            mcp.Update(nullptr);
        ASSERT_EQ(answers.size(), c.queued) << c.what;
        for (size_t i = 0; i < c.queued; ++i)
            EXPECT_TRUE(answers[i].starts_with(R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) + ","))
                << c.what << ": " << answers[i].substr(0, 200);
        // Room again once the queue has gone.
        mcp.AddMessage(Call("99", "run_lua_on_server", R"({"code":"return 1"})"));
        EXPECT_EQ(mcp.GetQueueSize(), 1u) << c.what;
    }
}

// Texts that scripts and clients made (results, prints, error lines, an
// object's name in a refusal) may hold any bytes; the answer is still JSON,
// which is UTF-8: a byte that is no part of a UTF-8 character comes as
// U+FFFD, and valid characters as they were.
TEST_F(McpServerSideTest, AnswersAreUtf8WhateverBytesTheTextsHold)
{
    // Holds a lone byte, a three-byte character cut after two, an encoded surrogate, an overlong
    // form and at last a valid é. The literal is split because a hex escape goes on as long as hex
    // digits follow: "\xff" and "b" in one piece would be read as a single number.
    const std::string bad = "a\xff" "b\xe2\x82" "c\xed\xa0\x80" "d\xc0\xaf" "\xc3\xa9";
    // EF BF BD is U+FFFD. One stands for each bad byte, not for each bad sequence: 1 + 2 + 3 + 2
    // makes eight, and the two bytes of é stay.
    const std::string shown = "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd" "c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                              "d\xef\xbf\xbd\xef\xbf\xbd" "\xc3\xa9";
    Request(Call("1", "run_lua_on_client", R"({"code":"return 1","client_id":3})"));
    RunLuaMessage run;
    run.code = "return 1";
    run.results = {bad};
    run.prints = {bad};
    run.errors = {bad};
    m_mcp.OnReceiveRunOnClientResult(3, run);
    m_mcp.Update(nullptr);

    Request(Call("2", "get_lua_errors", "{}"));
    m_mcp.OnReceiveClientLuaErrors(3, {bad});
    m_mcp.OnReceiveClientLuaErrors(4, {});
    m_mcp.Update(nullptr);

    // Replaces the fixture's link for the last request. This one refuses the picture at once with
    // a reason that holds the bad bytes, as an object's name could.
    m_mcp.SetServerLink([&](MCP& mcp) {
        if (mcp.IsClientScreenshotPending())
            mcp.OnScreenshotResult(mcp.GetClientScreenshotClientId(), {},
                                   "object 1 (" + bad + ") has no voxel content to frame");
    });
    Request(Call("3", "capture_screenshot", R"({"client_id":3,"target_object_id":"0123456789abcdef0123456789abcdef"})"));

    ASSERT_EQ(m_answers.size(), 3u);
    const std::vector<std::string> texts = {
        R"({"result":[")" + shown + R"("],"print":[")" + shown + R"("],"error":[")" + shown + R"("]})",
        R"({"server_errors":[],"client_errors":["[client id:3] )" + shown + R"("]})",
        "Error: object 1 (" + shown + ") has no voxel content to frame"};
    for (size_t i = 0; i < m_answers.size(); ++i)
    {
        XNode answer;
        ASSERT_TRUE(answer.LoadJSONFileStr(m_answers[i], "")) << "answer " << i + 1 << " is no JSON";
        // An error answer has no `result`, so the pointer is checked before it is followed, and
        // the failure then prints the answer itself.
        XNode* content = answer.FindChild("result") ? answer.FindChild("result")->FindChild("content") : nullptr;
        ASSERT_TRUE(content && !content->children.empty()) << m_answers[i];
        const XNode* text = content->children.front()->FindChild("text");
        ASSERT_NE(text, nullptr) << m_answers[i];
        EXPECT_EQ(text->value.GetText(), texts[i]);
    }
}

// A client's run results or picture that would make an answer past the
// longest line get an error answer under the call's id instead; the next
// call is answered as usual.
TEST_F(McpServerSideTest, AnAnswerPastTheLongestLineBecomesAnError)
{
    Request(Call("1", "run_lua_on_client", R"({"code":"return 1","client_id":3})"));
    RunLuaMessage run;
    run.code = "return 1";
    run.results = {std::string(MCP::kMaxAnswerBytes + 1, 'x')};
    m_mcp.OnReceiveRunOnClientResult(3, run);
    m_mcp.Update(nullptr);
    // Base64 makes four bytes of three.
    Request(Call("2", "capture_screenshot", R"({"client_id":3})"));
    // Base64 gives 4 bytes for each 3 begun. With a limit of 4q bytes this picture has 3q + 1
    // bytes and becomes 4q + 4, just past the limit, though the picture itself is shorter than it.
    m_mcp.OnScreenshotResult(3, std::string(MCP::kMaxAnswerBytes / 4 * 3 + 1, '\xff'), "");
    // A quote grows to two bytes in the Lua result's text and to four in the
    // answer.
    Request(Call("3", "run_lua_on_client", R"({"code":"return 3","client_id":3})"));
    run.code = "return 3";
    // A quote becomes \" in the Lua result and \\\" in the answer. With a limit of 4q there are q
    // + 1 quotes: 2q + 2 bytes after the first step, still within the limit, and 4q + 4 after the
    // second. A check of the first size alone would let this one through.
    run.results = {std::string(MCP::kMaxAnswerBytes / 4 + 1, '"')};
    m_mcp.OnReceiveRunOnClientResult(3, run);
    m_mcp.Update(nullptr);
    Request(Call("4", "run_lua_on_client", R"({"code":"return 4","client_id":3})"));
    run.code = "return 4";
    run.results = {"4"};
    m_mcp.OnReceiveRunOnClientResult(3, run);
    m_mcp.Update(nullptr);

    ASSERT_EQ(m_answers.size(), 4u);
    // The advice depends on the tool: a run can return or print less, a picture can be asked for
    // smaller.
    const char* const hints[] = {"return or print less", "ask for a smaller max_width, max_height or jpg_quality",
                                 "return or print less"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(m_answers[i],
                  fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"content":[{{"type":"text","text":)"
                              R"("Error: the answer would be longer than the {} bytes an answer may be; {}"}}],)"
                              R"("isError":true}}}})",
                              i + 1, MCP::kMaxAnswerBytes, hints[i]));
    EXPECT_NE(m_answers[3].find(R"(\"result\":[\"4\"])"), std::string::npos) << m_answers[3];
    EXPECT_TRUE(Logged("MCP: an answer of at least "));
    EXPECT_TRUE(Logged("MCP: the ToolCall answer is "));
}
} // namespace
} // namespace ke::studio

namespace ke::studio
{
namespace
{
// A client-side MCP without a listener: the test plays the client session
// (taking the requests for the server, handing the server's answers back)
// on a test clock.
class McpClientSideTest : public test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        m_mcp.SetOutput([this](const std::string& line) { m_answers.push_back(line.substr(0, line.size() - 1)); });
        m_mcp.SetClock([this] { return m_now; });
    }
    void Request(const std::string& line)
    {
        m_mcp.AddMessage(line);
        m_mcp.Update(nullptr);
    }
    // What the session would write: the run's code and number, marked sent.
    std::string TakeRun()
    {
        // The pointer leads to the MCP's own message and is null when nothing waits to be sent.
        // Setting `sent` there is what keeps the run from being taken again and what starts its
        // time limit.
        RunLuaMessage* run = m_mcp.TakeRunOnServerToSend();
        if (!run)
            return "none";
        run->sent = true;
        return run->code + " #" + std::to_string(run->requestId);
    }

    MCP m_mcp{false};
    double m_now = 50.0;
    std::vector<std::string> m_answers;
};

TEST_F(McpClientSideTest, RunOnServerAnswersOnlyItsOwnResult)
{
    Request(Call("1", "run_lua_on_server", R"({"code":""})"));
    EXPECT_EQ(m_answers, std::vector<std::string>{TextResult("1", R"("Error, no lua code given to run")", true)});
    m_answers.clear();

    Request(Call("\"a\"", "run_lua_on_server", R"x({"code":"return KE:OnServer()"})x"));
    // Not connected yet: no time limit runs while it waits to be sent.
    m_now += 60.0;
    m_mcp.Update(nullptr);
    EXPECT_TRUE(m_answers.empty());
    // The call with the empty code was refused without using up a number, so this run is #1.
    EXPECT_EQ(TakeRun(), "return KE:OnServer() #1");
    EXPECT_EQ(TakeRun(), "none") << "taken once";

    RunLuaMessage foreign;
    foreign.requestId = 9;
    foreign.results = {"false"};
    m_mcp.OnReceiveRunLuaResult(foreign);
    m_mcp.Update(nullptr);
    EXPECT_TRUE(m_answers.empty());
    EXPECT_TRUE(Logged("MCP: OnReceiveRunLuaResult: request ID mismatch, expected 1, got 9"));
    RunLuaMessage result;
    result.requestId = 1;
    result.results = {"true"};
    m_mcp.OnReceiveRunLuaResult(result);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers, std::vector<std::string>{TextResult(
                             "\"a\"", R"("{\"result\":[\"true\"],\"print\":[],\"error\":[]}")", false)});

    // Ten seconds after sending, the server is given up; its late result
    // answers nothing.
    Request(Call("3", "run_lua_on_server", R"({"code":"return 3"})"));
    EXPECT_EQ(TakeRun(), "return 3 #2");
    // At 9.9 seconds after the sending the run is still awaited; the next 0.1 makes it ten and
    // ends it.
    m_now += 9.9;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.size(), 1u);
    m_now += 0.1;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(), TextResult("3", R"("Error: timeout waiting for server")", true));
    // The number now matches the run that was given up. The result must still answer nothing,
    // since that run is over.
    result.requestId = 2;
    m_mcp.OnReceiveRunLuaResult(result);
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.size(), 2u);
}

TEST_F(McpClientSideTest, LuaErrorsOfBothSides)
{
    Request(Call("1", "get_lua_errors", "{}"));
    EXPECT_TRUE(m_mcp.IsLuaErrorsRequestPending());
    m_mcp.OnReceiveServerLuaErrors({"early"}); // not asked yet: dropped
    // The server's errors count from this mark on. A list that came before it belongs to no
    // request and must not be taken for the answer.
    m_mcp.MarkLuaErrorsRequestSent();
    EXPECT_FALSE(m_mcp.IsLuaErrorsRequestPending());
    m_mcp.Update(nullptr);
    EXPECT_TRUE(m_answers.empty());
    m_mcp.OnReceiveServerLuaErrors({"server boom"});
    m_mcp.Update(nullptr);
    // A closed Lua state has no errors of its own.
    EXPECT_EQ(m_answers, std::vector<std::string>{TextResult(
                             "1", R"("{\"client_errors\":[],\"server_errors\":[\"server boom\"]}")", false)});

    // A silent server: after ten seconds the answer has no server part.
    Request(Call("2", "get_lua_errors", "{}"));
    m_mcp.MarkLuaErrorsRequestSent();
    // A client waits ten seconds for its server, where a server gives its clients one. An answer
    // without the server's part has an empty list and is not marked as an error.
    m_now += 10.0;
    m_mcp.Update(nullptr);
    EXPECT_EQ(m_answers.back(),
              TextResult("2", R"("{\"client_errors\":[],\"server_errors\":[]}")", false));
}
} // namespace
} // namespace ke::studio

namespace ke::studio
{
namespace
{
// Each tool's input schema is a valid JSON Schema (the meta-schema of its
// draft, through python3-jsonschema).
TEST(McpToolSchemas, PassTheMetaSchema)
{
    test::TempDir dir;
    std::string list;
    {
        // tools/list is answered inside AddMessage, so the list is there without any Update.
        MCP mcp(true);
        mcp.SetOutput([&](const std::string& line) { list = line; });
        mcp.AddMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    }
    const FilePath file = dir.Path() / "tools.json";
    ASSERT_TRUE(FileStream::WriteFile(file, list));
    // check_schema raises an exception on an invalid schema, and the assert does so on a wrong
    // number of tools. Python then exits with a code other than 0, which is all that the test
    // looks at.
    const std::string check = "import json,sys,jsonschema\n"
                              "tools=json.load(open(sys.argv[1]))['result']['tools']\n"
                              "assert len(tools)==5\n"
                              "for t in tools: jsonschema.Draft202012Validator.check_schema(t['inputSchema'])\n";
    const FilePath script = dir.Path() / "check.py";
    ASSERT_TRUE(FileStream::WriteFile(script, check));
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// The capture's client_id tells how to list the connected clients' ids.
TEST(McpToolSchemas, CaptureClientIdSaysHowToListClients)
{
    std::string list;
    MCP mcp(true);
    mcp.SetOutput([&](const std::string& line) { list = line; });
    mcp.AddMessage(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    // The find covers the whole description in one piece, since run_lua_on_client also takes a
    // client_id and a match on the name alone could hit that one.
    EXPECT_NE(list.find(R"("client_id":{"type":"integer","description":"When MCP is on server: ID of the connected )"
                        R"(client to capture from. Use run_lua_on_server with 'return Server:GetClients()' to list )"
                        R"(IDs. Omit to capture from the server's own viewport.)"),
              std::string::npos);
}
} // namespace
} // namespace ke::studio

namespace ke::studio
{
namespace
{
// The client program started with its MCP option: the bridge finds the
// token by the user data folder's rule and the program's frame runs Lua.
TEST(McpProgram, ClientRunsLuaThroughTheBridge)
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    const FilePath token = FilePath(dataHome) / "Kelvora/Kelvora Studio/UserData/mcp_socket_token";
    std::error_code ignored;
    // A token left from an earlier run would satisfy the wait below at once, and the bridge would
    // start before this program is ready. The error_code form keeps a failed removal from
    // throwing.
    std::filesystem::remove(token, ignored);

    // Generous bounds for a loaded machine; the test ends as soon as both
    // answers are in, and SIGTERM ends the program.
    test::ChildProcess program({KE_KELVORA_PATH, "--windowless", "1", "--mcp-with-ke-client", "--client-vram-mb", "128",
                                "--auto-exit-after", "120"},
                               {.output = "/dev/null", .errorsToOutput = true});
    ASSERT_TRUE(program.Started());
    // One deadline covers both the wait for the token and the wait for the answers. Its 90 seconds
    // lie below the 120 after which the program ends by itself.
    const auto until = Clock::now() + std::chrono::seconds(90);
    while (!std::filesystem::exists(token) && Clock::now() < until)
        ::usleep(20000);
    ASSERT_TRUE(std::filesystem::exists(token));

    // No --token-file is given here, unlike in the other bridge tests, so the bridge has to work
    // out the path on its own.
    test::ChildProcess bridge({"/usr/bin/python3", KE_MCP_BRIDGE_PATH}, {.pipeInput = true, .pipeOutput = true});
    ASSERT_TRUE(bridge.Started());
    const std::string input = Call("1", "get_app_status", "{}") + "\n" +
                              Call("2", "run_lua_on_client", R"({"code":"return 1+1"})") + "\n";
    ASSERT_EQ(::write(bridge.Input(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    std::string received;
    // The program runs its own frames, so this loop just collects output until two line ends have
    // come, the bridge closes or the deadline passes.
    while (std::count(received.begin(), received.end(), '\n') < 2 && Clock::now() < until)
    {
        pollfd entry{bridge.Output(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(bridge.Output(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    bridge.CloseInput();
    bridge.CloseOutput();
    bridge.Wait();
    // The bridge has ended by now, so the program is stopped with no peer left. Its exit code is
    // not checked; the answers collected before decide the test.
    program.Signal(SIGTERM);
    program.Wait();

    // The text is compared up to "Client, " because what follows depends on how far the program
    // has loaded by then.
    EXPECT_NE(received.find(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"Client, )"),
              std::string::npos)
        << received;
    EXPECT_NE(received.find(TextResult("2", R"("{\"result\":[\"2\"],\"print\":[],\"error\":[]}")", false)),
              std::string::npos)
        << received;
}
} // namespace
} // namespace ke::studio
