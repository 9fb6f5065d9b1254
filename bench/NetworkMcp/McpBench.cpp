// One MCP line round trip: a JSON-RPC line sent by a connected peer, echoed
// by the owner through Send, read back whole by the peer.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Network/MCP/McpSocketServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{
// Times a loopback echo over one connection. The server's data handler sends what it receives
// straight back, while this thread plays the peer on a plain socket: it connects, sends the token
// first, then writes one line per pass and blocks until as many bytes have come back. Starting the
// server, reading the token and shutting down stay outside the timed loop.
void BM_McpLineRoundTrip(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ke-mcp-bench";
    std::filesystem::create_directories(folder);
    ke::network::McpSocketServer server(folder);
    server.OnData = [&server](uint64_t, const uint8_t* bytes, int32_t length) { server.Send(bytes, length); };
    uint16_t port = 0;
    // Takes the first port from 46000 to 46099 on which the server starts. If none does, port ends
    // at 46100 and the IsRunning check below skips the benchmark.
    for (port = 46000; port < 46100 && !server.Start(port, 1); ++port)
    {
    }
    std::string token;
    ke::FileStream::ReadTextFile(server.GetTokenFilePath(), token);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!server.IsRunning() || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        state.SkipWithError("no listener");
        return;
    }
    ::send(fd, token.data(), token.size(), MSG_NOSIGNAL);
    const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                             "\n";
    std::string received;
    char buffer[4096];
    for (auto _ : state)
    {
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        received.clear();
        // TCP keeps no message boundaries, so one echo may arrive in several pieces; the loop
        // counts bytes, not reads.
        while (received.size() < line.size())
        {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    server.Stop();
}

BENCHMARK(BM_McpLineRoundTrip)->UseRealTime();
} // namespace
