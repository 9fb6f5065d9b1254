#include "Studio/App/ProgramMain.h"

#include "Core/Math/CommandLine.h"
#include "Core/UI/WindowSystem.h"
#include "Studio/App/Studio.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
    Context& context = GetContext();
    context.SetFlavour(flavour);
    context.SetStandalone(flavour == Flavour::Server &&
                          (commandLine.HasOption("standalone-server") || commandLine.HasOption("standalone-server-max") ||
                           commandLine.HasOption("standalone-server-mir")));
    // A client brings its own local server only when asked to.
    if (flavour == Flavour::Client)
        context.SetStandalone(commandLine.HasOption("standalone"));
    const int result = RunStudio(commandLine) ? 1 : 0;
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
