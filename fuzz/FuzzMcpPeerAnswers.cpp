// What a peer answers to the MCP's requests, read the way the sessions read
// it and handed to an MCP that waits on three tool calls: on a server (bit 0
// of the first byte set) a client's Lua errors, run results, screenshots
// and leaving, on a client the server's run results and Lua errors. The
// rest of the input is a sequence of answers, each a kind byte and a client
// id byte then the answer's fields, up to the first that does not read
// whole. Every tool call gets exactly one answer, each one line of a JSON
// object of JSON-RPC 2.0 with its call's id, whatever the peer sent, how
// often and for which call.

#include "Core/File/XFile.h"
#include "Core/Script/RunLuaMessage.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "FuzzMcpAnswer.h"
#include "Studio/Mcp/Mcp.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ke;
using ke::studio::MCP;

namespace
{
// The clients a server session knows; an answer may name any id up to 3.
constexpr uint64_t kKnownClients[] = {1, 2};

bool IsKnown(uint64_t clientId)
{
    return std::find(std::begin(kKnownClients), std::end(kKnownClients), clientId) != std::end(kKnownClients);
}

std::string Call(int id, const char* tool, const std::string& arguments)
{
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
           R"(","arguments":{)" + arguments + "}}}\n";
}

// The server session's turn, as its link does it: what is pending goes to
// the known clients, a request for an unknown one is refused.
void LinkServer(MCP& mcp)
{
    mcp.SetServerLink([](MCP& linked) {
        if (linked.IsRunOnClientPending())
        {
            if (IsKnown(linked.GetRunOnClientId()))
                linked.MarkRunOnClientSent();
            else
                linked.OnRunOnClientNotFound();
        }
        if (linked.IsClientLuaErrorsRequestPending())
            linked.MarkClientLuaErrorsRequested({std::begin(kKnownClients), std::end(kKnownClients)});
        if (linked.IsClientScreenshotPending())
        {
            if (IsKnown(linked.GetClientScreenshotClientId()))
                linked.MarkClientScreenshotSent();
            else
                linked.OnClientScreenshotNotFound();
        }
    });
}

// The client session's turn: its requests leave with the next message.
void ClientTurn(MCP& mcp)
{
    mcp.TakeRequestsForServer();
    if (RunLuaMessage* run = mcp.TakeRunOnServerToSend())
        run->sent = true;
    if (mcp.IsLuaErrorsRequestPending())
        mcp.MarkLuaErrorsRequestSent();
}

// One answer of a client, read as the server's client context reads it,
// within the frame's allowance of session items.
void ServerAnswer(MCP& mcp, uint8_t kind, uint64_t clientId, XFile& data, uint32_t& allowance)
{
    switch (kind % 4)
    {
    case 0:
    {
        std::vector<std::string> errors;
        data.ReadPackedStringVector(errors, allowance);
        mcp.OnReceiveClientLuaErrors(clientId, std::move(errors));
        break;
    }
    case 1:
        mcp.OnReceiveRunOnClientResult(clientId, ReadRunLuaResult(data, allowance));
        break;
    case 2:
    {
        std::string jpegBytes, error;
        if (data.ReadUInt8() != 0)
            data.ReadString(jpegBytes);
        else
            data.ReadPackedString(error);
        mcp.OnScreenshotResult(clientId, jpegBytes, error);
        break;
    }
    default:
        mcp.OnClientGone(clientId);
        break;
    }
}

// One answer of the server, read as the client reads it, within the frame's
// allowance of session items.
void ClientAnswer(MCP& mcp, uint8_t kind, XFile& data, uint32_t& allowance)
{
    if (kind % 2 == 0)
    {
        const uint32_t count = data.ReadUInt32();
        for (uint32_t i = 0; i < count; ++i)
            mcp.OnReceiveRunLuaResult(ReadRunLuaResult(data, allowance));
    }
    else
    {
        std::vector<std::string> errors;
        data.ReadPackedStringVector(errors, allowance);
        mcp.OnReceiveServerLuaErrors(std::move(errors));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool onServer = (data[0] & 1) != 0;
    XFile peer(data + 1, size - 1);

    std::vector<std::string> answers;
    double now = 0.0;
    {
        MCP mcp(onServer);
        mcp.SetOutput([&](const std::string& line) { answers.push_back(line); });
        mcp.SetClock([&] { return now; });
        if (onServer)
        {
            LinkServer(mcp);
            mcp.AddMessage(Call(1, "run_lua_on_client", R"("code":"return 1","client_id":1)"));
            mcp.AddMessage(Call(2, "get_lua_errors", ""));
            mcp.AddMessage(Call(3, "capture_screenshot", R"("client_id":2)"));
        }
        else
        {
            mcp.AddMessage(Call(1, "run_lua_on_server", R"("code":"return 1")"));
            mcp.AddMessage(Call(2, "get_lua_errors", ""));
            mcp.AddMessage(Call(3, "run_lua_on_server", R"("code":"return 2")"));
        }
        const auto frame = [&] {
            mcp.Update(nullptr);
            if (!onServer)
                ClientTurn(mcp);
        };
        frame();
        try
        {
            // Each answer comes in a frame of its own, half a second after
            // the one before.
            while (peer.Remaining() >= 2)
            {
                const uint8_t kind = peer.ReadUInt8();
                const uint64_t clientId = peer.ReadUInt8() % 4;
                uint32_t allowance = ke::kMaxSessionItems;
                if (onServer)
                    ServerAnswer(mcp, kind, clientId, peer, allowance);
                else
                    ClientAnswer(mcp, kind, peer, allowance);
                now += 0.5;
                frame();
            }
        }
        catch (const std::runtime_error&)
        {
            // An answer cut short ends what the peer sent.
        }
        // Whatever is still waiting times out.
        for (int i = 0; i < 12; ++i)
        {
            now += 11.0;
            frame();
        }
        KE_FUZZ_CHECK(mcp.GetQueueSize() == 0);
    }

    std::map<int64_t, int> answered;
    for (const std::string& answer : answers)
    {
        XNode document;
        ke::fuzz::CheckMcpAnswerLine(answer, document);
        const XNode* id = document.FindChild("id");
        KE_FUZZ_CHECK(id != nullptr);
        ++answered[id->value.GetInt64()];
    }
    KE_FUZZ_CHECK(answered.size() == 3);
    for (const auto& [id, count] : answered)
        KE_FUZZ_CHECK(id >= 1 && id <= 3 && count == 1);
    return 0;
}
