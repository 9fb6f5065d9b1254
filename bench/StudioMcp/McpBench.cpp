// get_app_status while a capture is current: one request through the bridge
// process (stdio, relayed with the token) next to the same request sent
// straight to the listener. The ratio is the bridge's cost per request.

#include "Core/File/FileStream.h"
#include "Studio/Mcp/Mcp.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{
const std::string kStatus = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_app_status"}})"
                            "\n";

// Reads from fd up to one whole line.
bool ReadLine(int fd, std::string& rest)
{
    char buffer[4096];
    while (rest.find('\n') == std::string::npos)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 2000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        rest.append(buffer, static_cast<size_t>(n));
    }
    rest.erase(0, rest.find('\n') + 1);
    return true;
}

// The MCP on its port with a capture made current by the frame.
struct BusyMcp
{
    BusyMcp() : folder(std::filesystem::temp_directory_path() / "ke-mcp-tool-bench"), mcp(false)
    {
        std::filesystem::create_directories(folder);
        mcp.Start(folder, ke::FilePath());
        ke::FileStream::ReadTextFile(folder / "mcp_socket_token", token);
        mcp.AddMessage(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"capture_screenshot","arguments":{"camera_pos_x":0}}})");
        mcp.Update(nullptr);
    }
    std::filesystem::path folder;
    ke::studio::MCP mcp;
    std::string token;
};

void BM_AppStatusStraightToListener(benchmark::State& state)
{
    BusyMcp busy;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ke::studio::MCP::kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (busy.token.empty() || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        state.SkipWithError("no listener on the MCP port");
        return;
    }
    ::send(fd, busy.token.data(), busy.token.size(), MSG_NOSIGNAL);
    std::string rest;
    for (auto _ : state)
    {
        ::send(fd, kStatus.data(), kStatus.size(), MSG_NOSIGNAL);
        if (!ReadLine(fd, rest))
        {
            state.SkipWithError("no answer");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_AppStatusStraightToListener)->Unit(benchmark::kMicrosecond);

void BM_AppStatusThroughBridge(benchmark::State& state)
{
    BusyMcp busy;
    int toBridge[2];
    int fromBridge[2];
    if (::pipe(toBridge) != 0 || ::pipe(fromBridge) != 0)
    {
        state.SkipWithError("no pipes");
        return;
    }
    const std::string tokenFile = (busy.folder / "mcp_socket_token").string();
    const pid_t bridge = ::fork();
    if (bridge == 0)
    {
        ::dup2(toBridge[0], 0);
        ::dup2(fromBridge[1], 1);
        ::close(toBridge[1]);
        ::close(fromBridge[0]);
        ::execl("/usr/bin/python3", "python3", KE_MCP_BRIDGE_PATH, "--token-file", tokenFile.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toBridge[0]);
    ::close(fromBridge[1]);
    ::signal(SIGPIPE, SIG_IGN);
    std::string rest;
    // The first request makes the bridge connect; it is not measured.
    if (::write(toBridge[1], kStatus.data(), kStatus.size()) < 0 || !ReadLine(fromBridge[0], rest))
        state.SkipWithError("the bridge did not answer");
    else
        for (auto _ : state)
        {
            if (::write(toBridge[1], kStatus.data(), kStatus.size()) < 0 || !ReadLine(fromBridge[0], rest))
            {
                state.SkipWithError("no answer");
                break;
            }
        }
    ::close(toBridge[1]);
    ::close(fromBridge[0]);
    ::waitpid(bridge, nullptr, 0);
}
BENCHMARK(BM_AppStatusThroughBridge)->Unit(benchmark::kMicrosecond);
} // namespace
