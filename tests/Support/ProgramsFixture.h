#pragma once

// A test of programs that run as processes of their own, each with its
// output and errors in a file of the test's own folder (a TempDir). The
// programs still running when the test ends are killed.

#include "Support/ChildProcesses.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ke::test
{
class ProgramsFixture : public ::testing::Test
{
protected:
    void TearDown() override { m_children.KillAll(); }

    // Starts a program with its output in the named file.
    pid_t Start(const std::vector<std::string>& arguments, const std::string& output)
    {
        return m_children.Start(arguments, m_temp / output);
    }

    // Sends the signal to a program that Start started and that still runs.
    void Signal(pid_t pid, int signal) const { m_children.Signal(pid, signal); }

    // The exit status, or nothing when the program ran past the time.
    std::optional<int> Wait(pid_t pid, double seconds = 120.0) { return m_children.Wait(pid, seconds); }

    // Whether the named file comes to hold the text within the time.
    bool WaitForText(const std::string& file, const std::string& text, double seconds = 30.0) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            if (ReadFile(m_temp / file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    const TempDir m_temp;
    ChildProcesses m_children;
};
} // namespace ke::test
