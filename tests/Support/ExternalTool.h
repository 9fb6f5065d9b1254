#pragma once

// Runs shell commands: the programs under test, and installed command-line
// tools (xmllint, jq, python3) against files that the tests wrote, to check
// that other programs read our output.

#include "Support/FileText.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ke::test
{
// The system's Python, which Debian's python3-* packages extend; another
// python3 earlier on PATH would not see them.
inline std::string Python3()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// What a command did: its exit status (-1 when it could not run or did not
// exit) and its standard output.
struct CommandResult
{
    int status = -1;
    std::string output;
};

inline CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A program run through the shell with its arguments, its standard error
// joined to its output.
inline CommandResult RunProgram(const std::string& program, const std::string& arguments)
{
    return RunCommand(program + " " + arguments + " 2>&1");
}

// A path in single quotes for a command line (the tests' own paths hold no
// quote; ShellQuote takes any text).
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The standard output of the command, or nothing when it failed.
inline std::optional<std::string> RunTool(const std::string& command)
{
    CommandResult result = RunCommand(command);
    if (result.status != 0)
        return std::nullopt;
    return std::move(result.output);
}

// Single-quoted for the shell.
inline std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The script for sh that runs its arguments (the virtual X server's own
// arguments, empty for xvfb-run's default screen, then a program and the
// program's arguments) under a virtual X server of its own (xvfb-run -a) and
// exits with that program's own status, which the shell inside the run
// writes to a file: xvfb-run's own clean-up now and then fails after the
// program has ended (its exit 5), which must not stand in for the program's
// status. When the program never started, xvfb-run's status stands. The
// program's output and errors go where those of sh go, and so do xvfb-run's
// messages.
inline constexpr const char* kUnderXvfbScript =
    "server=$1; shift\n"
    "status=$(mktemp) || exit 125\n"
    "xvfb-run -a ${server:+-s \"$server\"} sh -c 'to=$1; shift; \"$@\"; echo $? >\"$to\"' sh \"$status\" \"$@\"\n"
    "ran=$?\n"
    "code=$(cat \"$status\")\n"
    "rm -f \"$status\"\n"
    "exit \"${code:-$ran}\"\n";

// The arguments that make sh run the program (its path, then its
// arguments) under a virtual X server started with `server` (its
// arguments; empty: xvfb-run's default) as kUnderXvfbScript does.
inline std::vector<std::string> ShArgumentsUnderXvfb(const std::vector<std::string>& program,
                                                     const std::string& server = "")
{
    std::vector<std::string> arguments{"-c", kUnderXvfbScript, "sh", server};
    arguments.insert(arguments.end(), program.begin(), program.end());
    return arguments;
}

// A shell command line that runs `command` (itself a command line) under a
// virtual X server as kUnderXvfbScript does: it ends with the command's own
// exit status, and the caller's redirections apply to it as to the command.
inline std::string CommandUnderXvfb(const std::string& command)
{
    std::string line = "sh";
    for (const std::string& argument : ShArgumentsUnderXvfb({"sh", "-c", command}))
        line += " " + ShellQuote(argument);
    return line;
}

// The command's output, then "exit=" and its exit status, run under a
// virtual X server of its own with `environment` (assignments that end in a
// space, or empty); xvfb-run's own messages go to the test's errors.
inline std::string RunUnderXvfb(const std::string& environment, const std::string& command)
{
    return RunCommand(environment + CommandUnderXvfb(command + " 2>&1") + "; echo exit=$?").output;
}

// What a command run in a folder did: its exit status (-1 when it did not
// exit), its standard output and its standard error.
struct FolderRun
{
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the shell command in the folder, its output and errors written to
// out.txt and err.txt there.
inline FolderRun RunInFolder(const std::filesystem::path& folder, const std::string& command)
{
    const std::string line = "cd " + ShellQuote(folder.string()) + " && " + command + " >out.txt 2>err.txt";
    const int status = std::system(line.c_str());
    FolderRun run;
    run.code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(folder / "out.txt");
    run.err = ReadFile(folder / "err.txt");
    return run;
}
} // namespace ke::test
