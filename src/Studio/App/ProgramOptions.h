#pragma once

// The one table of the command-line options that kelvora (the client) and
// kelvora-server read: each option's name, the programs that read it, its
// group, its value (a kind such as "N" or "PATH", or a set of names such as
// "GL|Vulkan|Null"), its default and one line of help. `--help` prints it,
// the README's option tables are checked against it, and a program's
// command line is checked with it before anything else starts: a value
// outside an option's set is refused, a name that neither program reads is
// warned about (scripts may read any option, so it is not refused).
//
// A name ending in "<n>" stands for that name followed by a number from 1 to
// 99; "[<n>]" also allows the name alone.

#include "Studio/App/Context.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
class CommandLine;
}

namespace ke::studio
{
enum class OptionGroup : uint8_t
{
    Start,
    Connection,
    Graphics,
    Voxels,
    Corvane,
    Mcp,
    Logs,
    RenderTests,
};

inline constexpr uint8_t kClientOption = 1;
inline constexpr uint8_t kServerOption = 2;
inline constexpr uint8_t kBothPrograms = kClientOption | kServerOption;

struct ProgramOption
{
    std::string_view name;
    uint8_t programs; // kClientOption, kServerOption or both
    OptionGroup group;
    // Empty for a switch; a kind ("N", "X", "MB", "PATH", "TEXT", "URL", ...)
    // or a set of the accepted names separated by '|'.
    std::string_view value;
    std::string_view defaultValue; // empty: absent means off or unset
    std::string_view help;
};

std::span<const ProgramOption> ProgramOptions();
// The heading of a group, as the help and the README print it.
std::string_view OptionGroupTitle(OptionGroup group);
// The accepted names of a set value; empty for a kind or a switch.
std::vector<std::string_view> OptionValueSet(const ProgramOption& option);

// "kelvora" or "kelvora-server".
std::string_view ProgramName(Flavour flavour);
// The usage, then the program's options group by group.
std::string ProgramHelpText(Flavour flavour);
// The version as the window's title shows it, then the build's commit.
std::string ProgramVersionText(Flavour flavour);

struct OptionProblems
{
    std::vector<std::string> refusals; // each ends the program with exit code 2
    std::vector<std::string> warnings;
};
// The lines a program prints on stderr for its command line (without the
// program's name in front).
OptionProblems CheckProgramOptions(const CommandLine& commandLine);
} // namespace ke::studio
