// keimg: the program's image code on the command line.
//
//   keimg COMMAND ARGUMENTS...
//
// The first argument names the subcommand (Commands.h); the rest are its
// own. The core types are registered first, so pixel formats print by their
// names, and the program's logger writes to stdout.

#include "Core/KEType/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "Tools/keimg/Commands.h"

#include <cstdio>
#include <exception>
#include <span>
#include <string_view>
#include <vector>

namespace
{
struct Command
{
    std::string_view name;
    int (*run)(std::span<const std::string_view> arguments);
    const char* usage;
};

constexpr Command kCommands[] = {
    {"info", &ke::keimg::Info, "keimg info FILE"},
    {"topng", &ke::keimg::ToPng, "keimg topng IN OUT.png [--max W H]"},
    {"tojpg", &ke::keimg::ToJpg, "keimg tojpg IN OUT.jpg [--max W H] [--quality Q]"},
    {"convert", &ke::keimg::ConvertFormat, "keimg convert IN FORMAT OUT"},
    {"resample", &ke::keimg::Resample,
     "keimg resample IN OUT.png --matrix m0,...,m8 --filter nearest|bilinear --wrap N"},
    {"import", &ke::keimg::Import, "keimg import IN OUT"},
    {"etc2", &ke::keimg::Etc2, "keimg etc2 IN OUT [--quality Q]"},
};

int Usage()
{
    std::fputs("usage:\n", stderr);
    for (const Command& command : kCommands)
        std::fprintf(stderr, "  %s\n", command.usage);
    return ke::keimg::kBadArguments;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    for (const Command& command : kCommands)
    {
        if (command.name != argv[1])
            continue;
        try
        {
            RegisterCoreTypes();
            ke::InitLogger("keimg", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
            const int status = command.run(arguments);
            ke::ShutdownLogger();
            std::fflush(stdout);
            return status;
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "keimg: %s\n", error.what());
            return ke::keimg::kFailed;
        }
    }
    return Usage();
}
