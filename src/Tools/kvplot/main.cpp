// kvplot: the volume plotter over .kv files.
//
//   kvplot prepare A.kv
//   kvplot lods A.kv --out B.kv [--layer NAME] [--box X0,Y0,Z0,X1,Y1,Z1] [--levels N]
//   kvplot verify B.kv
//   kvplot edit A.kv --carve-sphere X,Y,Z,R --out C.kv
//   kvplot hidden A.kv [--out B.kv]
//   kvplot normals A.kv [--at X,Y,Z]... [--out B.kv]
//   kvplot rebuild A.kv --method brightness|gradient [--box X0,Y0,Z0,X1,Y1,Z1] [--out B.kv]
//   kvplot bounds A.kv
//   kvplot compress A.kv [--box X0,Y0,Z0,X1,Y1,Z1] [--empty-source] [--out B.kv]
//   kvplot ao A.kv [--stats] [--at X,Y,Z]... [--out B.kv]
//   kvplot copy A.kv --out B.kv --layer NAME [--offset X,Y,Z] [--move] [--box ...] [--rest A2.kv]
//
// Positions are voxels of the finest level; boxes are DC.

#include "Tools/kvplot/Commands.h"

#include "Core/System/LogSetup.h"
#include "Core/System/Subcommands.h"
#include "Core/Thread/ThreadPool.h"
#include "kv_t/PrintStream.h"

#include <cstdio>

namespace
{
constexpr ke::Subcommand kCommands[] = {
    {"prepare", &ke::kvplot::Prepare, "kvplot prepare A.kv"},
    {"lods", &ke::kvplot::Lods,
     "kvplot lods A.kv --out B.kv [--layer NAME] [--box X0,Y0,Z0,X1,Y1,Z1] [--levels N]"},
    {"verify", &ke::kvplot::Verify, "kvplot verify B.kv"},
    {"edit", &ke::kvplot::Edit, "kvplot edit A.kv --carve-sphere X,Y,Z,R --out C.kv"},
    {"hidden", &ke::kvplot::Hidden, "kvplot hidden A.kv [--out B.kv]"},
    {"normals", &ke::kvplot::Normals, "kvplot normals A.kv [--at X,Y,Z]... [--out B.kv]"},
    {"rebuild", &ke::kvplot::Rebuild,
     "kvplot rebuild A.kv --method brightness|gradient [--box X0,Y0,Z0,X1,Y1,Z1] [--out B.kv]"},
    {"bounds", &ke::kvplot::Bounds, "kvplot bounds A.kv"},
    {"compress", &ke::kvplot::Compress, "kvplot compress A.kv [--box X0,Y0,Z0,X1,Y1,Z1] [--empty-source] [--out B.kv]"},
    {"ao", &ke::kvplot::Ao, "kvplot ao A.kv [--stats] [--at X,Y,Z]... [--out B.kv]"},
    {"copy", &ke::kvplot::Copy,
     "kvplot copy A.kv --out B.kv --layer NAME [--offset X,Y,Z] [--move] [--box X0,Y0,Z0,X1,Y1,Z1] [--rest A2.kv]"},
};

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}
} // namespace

int main(int argc, char** argv)
{
    return ke::RunSubcommand("kvplot", kCommands, argc, argv, [](auto run) {
        ke::InitLogger("kvplot", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
        kvOut.SetOutputCallback(&PrintToStdout);
        auto* pools = new ke::ThreadPools();
        const int status = run();
        pools->StopAll(false);
        pools->Release();
        ke::ShutdownLogger();
        std::fflush(stdout);
        return status;
    });
}
