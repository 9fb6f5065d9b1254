#pragma once

// The dispatch of a command-line tool whose first argument names one of its
// subcommands: the matching entry runs with the remaining arguments inside
// the tool's own set-up and tear-down; an exception from it is printed as
// "<tool>: <what>" and gives exit code 1; no argument or an unknown name
// prints every entry's usage to stderr and gives exit code 2.

#include <cstdio>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace ke
{
struct Subcommand
{
    std::string_view name;
    int (*run)(std::span<const std::string_view> arguments);
    const char* usage;
};

inline constexpr int kSubcommandFailed = 1;
inline constexpr int kSubcommandBadArguments = 2;

// `runInside` is called with the chosen subcommand's run as a callable and
// returns its exit code (set-up, the call, tear-down).
template <typename RunInside>
int RunSubcommand(const char* tool, std::span<const Subcommand> commands, int argc, char** argv,
                  RunInside&& runInside)
{
    if (argc >= 2)
    {
        const std::vector<std::string_view> arguments(argv + 2, argv + argc);
        for (const Subcommand& command : commands)
        {
            if (command.name != argv[1])
                continue;
            try
            {
                return runInside([&] { return command.run(arguments); });
            }
            catch (const std::exception& error)
            {
                std::fprintf(stderr, "%s: %s\n", tool, error.what());
                return kSubcommandFailed;
            }
        }
    }
    std::fputs("usage:\n", stderr);
    for (const Subcommand& command : commands)
        std::fprintf(stderr, "  %s\n", command.usage);
    return kSubcommandBadArguments;
}
} // namespace ke
