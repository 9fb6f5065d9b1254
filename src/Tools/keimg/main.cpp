// keimg: the program's image code on the command line.
//
//   keimg COMMAND ARGUMENTS...
//
// The first argument names the subcommand (Commands.h); the rest are its
// own. The core types are registered first, so pixel formats print by their
// names, and the program's logger writes to stdout.

#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "Core/System/Subcommands.h"
#include "Tools/keimg/Commands.h"

#include <cstdio>

namespace
{
constexpr ke::Subcommand kCommands[] = {
    {"info", &ke::keimg::Info, "keimg info FILE"},
    {"topng", &ke::keimg::ToPng, "keimg topng IN OUT.png [--max W H]"},
    {"tojpg", &ke::keimg::ToJpg, "keimg tojpg IN OUT.jpg [--max W H] [--quality Q]"},
    {"convert", &ke::keimg::ConvertFormat, "keimg convert IN FORMAT OUT"},
    {"resample", &ke::keimg::Resample,
     "keimg resample IN OUT.png --matrix m0,...,m8 --filter nearest|bilinear --wrap N"},
    {"import", &ke::keimg::Import, "keimg import IN OUT"},
    {"etc2", &ke::keimg::Etc2, "keimg etc2 IN OUT [--quality Q]"},
    {"make-sky", &ke::keimg::MakeSky, "keimg make-sky OUT.jpg"},
};
} // namespace

int main(int argc, char** argv)
{
    return ke::RunSubcommand("keimg", kCommands, argc, argv, [](auto run) {
        RegisterCoreTypes();
        ke::InitLogger("keimg", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
        ke::TakeFirstLoggedProblem(); // a failure names only its own command's problems
        const int status = run();
        ke::ShutdownLogger();
        std::fflush(stdout);
        return status;
    });
}
