// kvtool: .kv voxel scene files with the voxel database on the command line.
//
//   kvtool make-demo OUT.kv [--radius R]
//   kvtool make-terrain OUT.kv
//   kvtool info FILE.kv
//   kvtool convert IN.kv OUT.kv [--encoding none|lzma|zstd] [--block-size N]
//   kvtool verify A.kv B.kv
//   kvtool stress --swap-dir DIR --preferred-load SIZE [--threads N] [--bts N]
//
// Exit codes: 0 done (verify: no difference), 1 failed (verify: the files
// differ), 2 bad arguments. The database's own report lines go to stdout.

#include "Tools/kvtool/Commands.h"

#include "Core/System/LogSetup.h"
#include "Core/Thread/ThreadPool.h"
#include "kv_t/PrintStream.h"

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
    {"make-demo", &ke::kvtool::MakeDemo, "kvtool make-demo OUT.kv [--radius R]"},
    {"make-terrain", &ke::kvtool::MakeTerrain, "kvtool make-terrain OUT.kv"},
    {"info", &ke::kvtool::Info, "kvtool info FILE.kv"},
    {"convert", &ke::kvtool::Convert, "kvtool convert IN.kv OUT.kv [--encoding none|lzma|zstd] [--block-size N]"},
    {"verify", &ke::kvtool::Verify, "kvtool verify A.kv B.kv"},
    {"stress", &ke::kvtool::Stress,
     "kvtool stress --swap-dir DIR --preferred-load SIZE[KiB|MiB|GiB] [--threads N] [--bts N]"},
};

int Usage()
{
    std::fputs("usage:\n", stderr);
    for (const Command& command : kCommands)
        std::fprintf(stderr, "  %s\n", command.usage);
    return ke::kvtool::kBadArguments;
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
            ke::InitLogger("kvtool", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
            kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
            auto* pools = new ke::ThreadPools();
            const int status = command.run(arguments);
            pools->Release();
            ke::ShutdownLogger();
            std::fflush(stdout);
            return status;
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "kvtool: %s\n", error.what());
            return 1;
        }
    }
    return Usage();
}
