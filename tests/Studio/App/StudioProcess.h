#pragma once

// Runs the programs (kelvora, kelvora-server) as processes of their own, each
// with a home and XDG data folder of its own below the test's temporary
// folder, so that no run sees another's user data.

#include "Support/ChildProcesses.h"
#include "Support/FileText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ke::test
{
// The programs under test.
inline const std::string kClient = KE_KELVORA_PATH;
inline const std::string kServer = KE_KELVORA_SERVER_PATH;

struct StudioRun
{
    int code = -1;   // the exit code, -1 when the process did not exit
    int signal = 0;  // the signal that ended it
    std::string out; // standard output
    std::string err;
};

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

    // Environment variables to drop (DISPLAY) or set (in place of their
    // inherited values) for the run.
    void Unset(const std::string& name) { m_unset.push_back(name); }
    void Set(const std::string& name, const std::string& value)
    {
        m_set.push_back(std::string(name).append("=").append(value));
    }

    // Runs the program to its end; with `whileRunning`, that is called once
    // the output holds `waitFor` (at most 30 s: a loaded machine starts slowly),
    // with the process id.
    StudioRun Run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& waitFor = {}, const std::function<void(pid_t)>& whileRunning = {}) const
    {
        const std::filesystem::path outPath = m_home / "stdout.txt";
        const std::filesystem::path errPath = m_home / "stderr.txt";
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> set{"HOME=" + m_home.string(), "XDG_DATA_HOME=" + (m_home / "data").string()};
        set.insert(set.end(), m_set.begin(), m_set.end());
        ChildProcess child(argv, {.unset = m_unset, .set = set, .output = outPath, .errors = errPath});
        StudioRun run;
        if (!child.Started())
            return run;
        if (whileRunning)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ReadFile(outPath).find(waitFor) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            whileRunning(child.Pid());
        }
        const ExitStatus exit = child.Wait();
        run.code = exit.code;
        run.signal = exit.signal;
        run.out = ReadFile(outPath);
        run.err = ReadFile(errPath);
        return run;
    }

private:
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
