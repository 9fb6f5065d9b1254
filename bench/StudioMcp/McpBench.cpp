// get_app_status while a capture is current, and a local run_lua_on_client
// carried out by the frame: each request through the bridge process (stdio,
// relayed with the token) next to the same request sent straight to the
// listener. The ratio is the bridge's cost per request. And the framing of
// long request lines.

#include "Core/File/FileStream.h"
#include "Core/Script/LuaState.h"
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
#include <functional>
#include <string>

namespace
{
const std::string kStatus = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_app_status"}})"
                            "\n";

const std::string kRun = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"run_lua_on_client",)"
                         R"("arguments":{"code":"return 1+1"}}})"
                         "\n";

// The frame's turn while an answer is awaited (run requests only).
std::function<void()> g_frame;

// Reads from fd up to one whole line.
bool ReadLine(int fd, std::string& rest, std::string* line = nullptr)
{
    char buffer[4096];
    int waited = 0;
    while (rest.find('\n') == std::string::npos)
    {
        if (g_frame)
            g_frame();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, g_frame ? 0 : 2000);
        if (ready < 0 || (ready == 0 && (!g_frame || ++waited > 2000000)))
            return false;
        if (ready == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        rest.append(buffer, static_cast<size_t>(n));
    }
    if (line)
        *line = rest.substr(0, rest.find('\n'));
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

// The request of the benchmark's argument: 0 get_app_status while a capture
// is current, 1 a local Lua run in the frame.
struct Workload
{
    explicit Workload(BusyMcp& busy, int64_t kind) : line(kind == 0 ? kStatus : kRun)
    {
        if (kind == 0)
            return;
        // The run needs the frame: the capture makes way and the frame runs
        // with a Lua state.
        busy.mcp.OnScreenshotFailed("benchmark");
        lua.OpenLua(std::filesystem::temp_directory_path(), KE_SYSTEM_SCRIPT_ROOT);
        g_frame = [&busy, this] { busy.mcp.Update(&lua); };
    }
    ~Workload()
    {
        g_frame = nullptr;
        lua.CloseLua();
    }
    // The answer the request must get: the status text or the run's value.
    bool Expected(const std::string& answer) const
    {
        return answer.find(&line == &kStatus ? "Client, " : R"(\"result\":[\"2\"])") != std::string::npos;
    }
    const std::string& line;
    ke::LuaState lua{false, nullptr};
};

void BM_StraightToListener(benchmark::State& state)
{
    BusyMcp busy;
    Workload work(busy, state.range(0));
    const std::string& kStatus = work.line;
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
    std::string answer;
    ::send(fd, kStatus.data(), kStatus.size(), MSG_NOSIGNAL);
    if (!ReadLine(fd, rest, &answer) || !work.Expected(answer))
    {
        state.SkipWithError("wrong answer");
        ::close(fd);
        return;
    }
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
BENCHMARK(BM_StraightToListener)->ArgName("run")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ThroughBridge(benchmark::State& state)
{
    BusyMcp busy;
    Workload work(busy, state.range(0));
    const std::string& kStatus = work.line;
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
    std::string answer;
    // The first request makes the bridge connect; it is not measured.
    if (::write(toBridge[1], kStatus.data(), kStatus.size()) < 0 || !ReadLine(fromBridge[0], rest, &answer) ||
        !work.Expected(answer))
        state.SkipWithError("the bridge did not answer as expected");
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
BENCHMARK(BM_ThroughBridge)->ArgName("run")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A request line of N bytes (no JSON) in the 4 KiB reads the listener hands
// over, then its newline: its framing costs its length once, and a line
// past the 16 MiB cap (32 MiB here) is refused in the same linear time.
void BM_LineFraming(benchmark::State& state)
{
    ke::studio::MCP mcp(false);
    mcp.SetOutput([](const std::string&) {});
    const std::string chunk(4096, 'x');
    const auto size = static_cast<size_t>(state.range(0));
    const auto* bytes = reinterpret_cast<const uint8_t*>(chunk.data());
    for (auto _ : state)
    {
        for (size_t sent = 0; sent < size; sent += chunk.size())
            mcp.OnSocketData(1, bytes, static_cast<int32_t>(chunk.size()));
        mcp.OnSocketData(1, reinterpret_cast<const uint8_t*>("\n"), 1);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LineFraming)
    ->RangeMultiplier(2)
    ->Range(1 << 20, 32 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
} // namespace
