#include "Studio/App/ProgramMain.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Core/UI/WindowSystem.h"
#include "Studio/App/ProgramOptions.h"
#include "Studio/App/Studio.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace ke::studio
{
namespace
{
std::string ExecutablePath(const char* argv0)
{
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        return std::string(buffer, static_cast<size_t>(length));
    return argv0 != nullptr ? argv0 : "";
}

// The arguments as one text the command line parser splits again: an
// argument with white space or quotes is quoted, its quotes escaped.
std::string ArgumentText(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (!text.empty())
            text += ' ';
        if (!argument.empty() && argument.find_first_of(" \t\"'") == std::string::npos)
        {
            text += argument;
            continue;
        }
        text += '"';
        for (const char c : argument)
        {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text;
}
} // namespace

int RunProgram(int argc, char** argv, Flavour flavour)
{
    const CommandLine commandLine(ArgumentText(argc, argv), ExecutablePath(argc > 0 ? argv[0] : nullptr));
    const std::string_view program = ProgramName(flavour);
    // Answered before anything is made: no log, window, file or socket.
    if (commandLine.HasOption("help") || commandLine.HasOption("h"))
    {
        std::fputs(ProgramHelpText(flavour).c_str(), stdout);
        return 0;
    }
    if (commandLine.HasOption("version"))
    {
        std::fputs(ProgramVersionText(flavour).c_str(), stdout);
        return 0;
    }
    const OptionProblems problems = CheckProgramOptions(commandLine);
    for (const std::string& line : problems.warnings)
        fmt::print(stderr, "{}: {}\n", program, line);
    for (const std::string& line : problems.refusals)
        fmt::print(stderr, "{}: {}\n", program, line);
    if (!problems.refusals.empty())
        return 2;

    Context& context = GetContext();
    context.SetFlavour(flavour);
    context.SetStandalone(flavour == Flavour::Server &&
                          (commandLine.HasOption("standalone-server") || commandLine.HasOption("standalone-server-max") ||
                           commandLine.HasOption("standalone-server-mir")));
    // A client brings its own local server only when asked to.
    if (flavour == Flavour::Client)
        context.SetStandalone(commandLine.HasOption("standalone"));
    const int result = RunStudio(commandLine) ? 1 : 0;
    if (result != 0)
    {
        // The log's reason on the terminal too, in one line.
        std::string reason = TakeFirstLoggedError();
        if (reason.empty())
            reason = context.GetExitReason();
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        const std::vector<std::filesystem::path>& logs = GetLogFiles();
        fmt::print(stderr, "{}: cannot start: {}{}\n", program, reason,
                   logs.empty() ? std::string() : fmt::format(" (log: {})", logs.back().string()));
    }
    // After a lost display the window system's libraries cannot close their
    // connections (their exit handlers would wait on the dead display for
    // ever). The program has closed all of its own; the process ends
    // without them.
    if (IsDisplayLost())
    {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
} // namespace ke::studio
