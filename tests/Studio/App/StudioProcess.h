#pragma once

// Runs the programs (kelvora, kelvora-server) as processes of their own, each
// with a home and XDG data folder of its own below the test's temporary
// folder, so that no run sees another's user data.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ke::test
{
struct StudioRun
{
    int code = -1;   // the exit code, -1 when the process did not exit
    int signal = 0;  // the signal that ended it
    std::string out; // standard output
    std::string err;
};

inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

class StudioProcess
{
public:
    explicit StudioProcess(std::filesystem::path home) : m_home(std::move(home))
    {
        std::filesystem::create_directories(m_home / "data");
    }

    // The per-user folder the programs write their user data to.
    std::filesystem::path UserData() const { return m_home / "data" / "Kelvora" / "Kelvora Studio" / "UserData"; }
    const std::filesystem::path& Home() const { return m_home; }

    // Environment variables to drop (DISPLAY) or set for the run.
    void Unset(const std::string& name) { m_unset.push_back(name); }
    void Set(const std::string& name, const std::string& value)
    {
        m_set.push_back(std::string(name).append("=").append(value));
    }

    // Runs the program to its end; with `whileRunning`, that is called once
    // the output holds `waitFor` (at most 5 s), with the process id.
    StudioRun Run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& waitFor = {}, const std::function<void(pid_t)>& whileRunning = {}) const
    {
        const std::filesystem::path outPath = m_home / "stdout.txt";
        const std::filesystem::path errPath = m_home / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp;
        for (std::string& argument : argv)
            argp.push_back(argument.data());
        argp.push_back(nullptr);

        std::vector<std::string> env = Environment();
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        pid_t pid = 0;
        StudioRun run;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (whileRunning)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (ReadWholeFile(outPath).find(waitFor) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            whileRunning(pid);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            run.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
        run.out = ReadWholeFile(outPath);
        run.err = ReadWholeFile(errPath);
        return run;
    }

private:
    std::vector<std::string> Environment() const
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool dropped = name == "HOME" || name == "XDG_DATA_HOME";
            for (const std::string& unset : m_unset)
                dropped = dropped || name == unset;
            if (!dropped)
                env.push_back(text);
        }
        env.push_back("HOME=" + m_home.string());
        env.push_back("XDG_DATA_HOME=" + (m_home / "data").string());
        env.insert(env.end(), m_set.begin(), m_set.end());
        return env;
    }

    std::filesystem::path m_home;
    std::vector<std::string> m_unset;
    std::vector<std::string> m_set;
};

// The position of each text in turn, searching after the previous one;
// the first text not found after its predecessor, or empty when all are.
inline std::string FirstOutOfOrder(const std::string& text, const std::vector<std::string>& expected)
{
    size_t from = 0;
    for (const std::string& line : expected)
    {
        const size_t at = text.find(line, from);
        if (at == std::string::npos)
            return line;
        from = at + line.size();
    }
    return {};
}
} // namespace ke::test
