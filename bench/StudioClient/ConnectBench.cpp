// A standalone client from its start to its UI stream's Connected: with a
// local server already up and ready (started and waited for outside the
// timing), and with the client launching the server itself. Both run the
// real programs on the shipped demo Corvane in a data home of their own, on
// the default ports (a run stops with an error while another program holds
// them); each iteration waits until the server has closed.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* kConnected = "Stream 'scene-stream' client state changed to Connected";

// A data home with the demo Corvane where the standalone server looks for it.
fs::path MakeHome(const std::string& name)
{
    const fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::remove_all(home);
    const fs::path corvane = home / "Kelvora/Kelvora Studio/UserData/Corvane-Server/Corvane";
    fs::create_directories(corvane.parent_path());
    fs::copy(fs::path(KE_KELVORA_PATH).parent_path() / "Data/Sdk/Corvane", corvane,
             fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(corvane))
        if (entry.is_symlink())
        {
            const fs::path target = fs::canonical(entry.path());
            fs::remove(entry.path());
            fs::copy_file(target, entry.path());
        }
    return home;
}

// Whether something listens on a default port of the streams (57313 voxel,
// 57575 UI): another server there would take the client.
bool DefaultPortsTaken()
{
    for (const uint16_t port : {uint16_t{57313}, uint16_t{57575}})
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (taken)
            return true;
    }
    return false;
}

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void WaitGone(pid_t pid)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Alive(pid) && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Starts the server program with its log on stdout into `log`.
pid_t StartServer(const fs::path& home, const fs::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string xdg = "XDG_DATA_HOME=" + home.string();
    std::vector<std::string> words{KE_KELVORA_SERVER_PATH, "--standalone-server", "--windowless", "1",
                                   "--force-stdout-logsink", "1"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{xdg};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool WaitForLine(const fs::path& log, const std::string& text, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end)
    {
        std::ifstream in(log);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Runs the client to its exit; the seconds from its start to Connected (0
// when it never connected) and the process id of a server it launched.
double RunClient(const fs::path& home, int exitAfter, pid_t& launched)
{
    const std::string command = "cd '" + home.string() + "' && ASAN_OPTIONS=detect_leaks=0 XDG_DATA_HOME='" +
                                home.string() + "' '" + KE_KELVORA_PATH +
                                "' --standalone --windowless 1 --force-stdout-logsink 1 --auto-exit-after " +
                                std::to_string(exitAfter) + " 2>&1";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    double connected = 0.0;
    launched = 0;
    const std::regex launch(R"(Launched the local server '.*' \(process (\d+)\))");
    char line[8192];
    while (pipe && fgets(line, sizeof line, pipe))
    {
        const std::string text(line);
        if (connected == 0.0 && text.find(kConnected) != std::string::npos)
            connected = std::chrono::duration<double>(Clock::now() - start).count();
        std::smatch match;
        if (std::regex_search(text, match, launch))
            launched = static_cast<pid_t>(std::stol(match[1]));
    }
    if (pipe)
        pclose(pipe);
    return connected;
}

void BM_ConnectedWithAServerUp(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (DefaultPortsTaken())
        {
            state.SkipWithError("another program listens on the default ports");
            break;
        }
        const fs::path home = MakeHome("ConnectBenchUp");
        const fs::path log = home / "server.out";
        const pid_t server = StartServer(home, log);
        if (server == 0 || !WaitForLine(log, "=== Corvane loaded in", 60) ||
            !WaitForLine(log, "TcpServer 'scene-stream' listening on port 57575", 1))
        {
            if (server != 0)
            {
                kill(server, SIGTERM);
                waitpid(server, nullptr, 0);
            }
            state.SkipWithError("the server did not start on the default ports");
            break;
        }
        pid_t launched = 0;
        const double connected = RunClient(home, 4, launched);
        WaitGone(server);
        waitpid(server, nullptr, 0);
        fs::remove_all(home);
        if (connected == 0.0 || launched != 0)
        {
            state.SkipWithError(launched ? "the client launched a second server" : "the client never connected");
            break;
        }
        state.SetIterationTime(connected);
    }
}
BENCHMARK(BM_ConnectedWithAServerUp)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ConnectedWithALaunch(benchmark::State& state)
{
    for (auto _ : state)
    {
        if (DefaultPortsTaken())
        {
            state.SkipWithError("another program listens on the default ports");
            break;
        }
        const fs::path home = MakeHome("ConnectBenchLaunch");
        pid_t launched = 0;
        const double connected = RunClient(home, 20, launched);
        if (launched)
            WaitGone(launched);
        fs::remove_all(home);
        if (connected == 0.0 || launched == 0)
        {
            state.SkipWithError(launched ? "the client never connected" : "the client launched no server");
            break;
        }
        state.SetIterationTime(connected);
    }
}
BENCHMARK(BM_ConnectedWithALaunch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
