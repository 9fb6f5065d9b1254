#pragma once

// Programs a test runs as processes of their own.
//
// A ChildProcess starts one program (looked up on PATH when its name has no
// slash) with this process's environment, changed as its options say. Its
// standard input is /dev/null or a pipe the test writes to; its output and
// errors go to files, to a pipe the test reads, or, where the options say
// nothing, to the test's own. It is waited for with or without a deadline,
// and killed (SIGKILL) when it goes out of scope still running. A program
// that cannot be started records a test failure and Started() is false.
//
// ChildProcesses keeps several, each with its output and errors in one file,
// by process id.
//
// Pipe ends are close-on-exec, so no other child holds a pipe open and a
// program sees the end of its input once the test closes it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ke::test
{
// Each member has an initializer, as GCC 12 warns of a designated
// initializer that leaves out one without.
struct ChildOptions
{
    std::vector<std::string> unset = {}; // names dropped from the environment
    std::vector<std::string> set = {};   // "NAME=value" entries, each replacing its name
    bool pipeInput = false;              // stdin from Input(), else /dev/null
    bool pipeOutput = false;             // stdout to Output() and ReadLine()
    std::filesystem::path output = {};   // else stdout into this file, created or emptied
    std::filesystem::path errors = {};   // stderr into this file
    bool errorsToOutput = false;         // else stderr where stdout goes
};

// How a child ended: its exit code (-1 when a signal ended it) and that
// signal (0 when it exited).
struct ExitStatus
{
    int code = -1;
    int signal = 0;
};

class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& arguments, const ChildOptions& options = {})
    {
        if (arguments.empty())
        {
            ADD_FAILURE() << "no program to start";
            return;
        }
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if ((options.pipeInput && ::pipe2(input, O_CLOEXEC) != 0) ||
            (options.pipeOutput && ::pipe2(output, O_CLOEXEC) != 0))
        {
            ADD_FAILURE() << "no pipe for " << arguments[0] << ": " << std::strerror(errno);
            CloseBoth(input);
            CloseBoth(output);
            return;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.pipeInput)
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.pipeOutput)
            posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        else if (!options.output.empty())
            posix_spawn_file_actions_addopen(&actions, 1, options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!options.errors.empty())
            posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        else if (options.errorsToOutput)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);

        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> environment = Environment(options);
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const int spawned = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Close(input[0]);
        Close(output[1]);
        m_input = input[1];
        m_output = output[0];
        if (spawned != 0)
        {
            ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(spawned);
            m_pid = -1;
            CloseInput();
            CloseOutput();
        }
    }

    ~ChildProcess()
    {
        CloseInput();
        CloseOutput();
        if (Running())
        {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The write end of the input pipe; closing it ends the program's input.
    int Input() const { return m_input; }
    void CloseInput() { Close(m_input); }

    // The read end of the output pipe.
    int Output() const { return m_output; }
    void CloseOutput() { Close(m_output); }

    // The next line of the output pipe without its newline; nothing at the
    // end of the output.
    std::optional<std::string> ReadLine()
    {
        std::string line;
        char c = 0;
        for (;;)
        {
            const ssize_t got = ::read(m_output, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return line.empty() ? std::nullopt : std::optional(line);
            if (c == '\n')
                return line;
            line += c;
        }
    }

    void Signal(int signal) const
    {
        if (Running())
            ::kill(m_pid, signal);
    }

    // Nothing when the program runs past the time.
    std::optional<ExitStatus> Wait(double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (Running() && std::chrono::steady_clock::now() < end)
        {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exit = Decode(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (Running())
            return std::nullopt;
        return m_exit.value_or(ExitStatus{});
    }

    ExitStatus Wait()
    {
        int status = 0;
        while (Running())
        {
            if (::waitpid(m_pid, &status, 0) == m_pid)
                m_exit = Decode(status);
            else if (errno != EINTR)
                m_exit = ExitStatus{};
        }
        return m_exit.value_or(ExitStatus{});
    }

private:
    bool Running() const { return Started() && !m_exit; }

    static ExitStatus Decode(int status)
    {
        if (WIFEXITED(status))
            return {WEXITSTATUS(status), 0};
        return {-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

    // This process's environment without the names the options drop or set,
    // then the entries they set.
    static std::vector<std::string> Environment(const ChildOptions& options)
    {
        std::vector<std::string> names = options.unset;
        for (const std::string& entry : options.set)
            names.push_back(entry.substr(0, entry.find('=')));
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            if (std::find(names.begin(), names.end(), text.substr(0, text.find('='))) == names.end())
                environment.push_back(text);
        }
        environment.insert(environment.end(), options.set.begin(), options.set.end());
        return environment;
    }

    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    static void CloseBoth(int (&fds)[2])
    {
        Close(fds[0]);
        Close(fds[1]);
    }

    pid_t m_pid = -1;
    std::optional<ExitStatus> m_exit;
    int m_input = -1;
    int m_output = -1;
};

class ChildProcesses
{
public:
    // The program with its output and errors in the file; -1 (with a test
    // failure) when it cannot be started.
    pid_t Start(const std::vector<std::string>& arguments, const std::filesystem::path& output)
    {
        auto child = std::make_unique<ChildProcess>(arguments, ChildOptions{.output = output, .errorsToOutput = true});
        if (!child->Started())
            return -1;
        m_running.push_back(std::move(child));
        return m_running.back()->Pid();
    }

    // The exit status (128 + the signal of a killed one), or nothing when
    // the program ran past the time.
    std::optional<int> Wait(pid_t pid, double seconds)
    {
        const auto child = std::find_if(m_running.begin(), m_running.end(),
                                        [pid](const auto& running) { return running->Pid() == pid; });
        if (child == m_running.end())
            return std::nullopt;
        const std::optional<ExitStatus> exit = (*child)->Wait(seconds);
        if (!exit)
            return std::nullopt;
        m_running.erase(child);
        return exit->signal != 0 ? 128 + exit->signal : exit->code;
    }

    // Signals only a running program this set started: a pid of -1 from a
    // failed start must never reach kill(), which would signal every process.
    void Signal(pid_t pid, int signal) const
    {
        for (const auto& running : m_running)
            if (running->Pid() == pid)
                running->Signal(signal);
    }

    void KillAll() { m_running.clear(); }

private:
    std::vector<std::unique_ptr<ChildProcess>> m_running;
};
} // namespace ke::test
