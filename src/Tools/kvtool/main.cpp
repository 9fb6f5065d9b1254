// kvtool: .kv voxel scene files with the voxel database on the command line.
//
//   kvtool make-demo OUT.kv [--radius R]
//   kvtool make-terrain OUT.kv [--size WxHxD] [--sdp S] [--lods N] [--tool-layers]
//   kvtool make-landscape OUT.kv [--size WxD]
//   kvtool make-checker OUT.kv
//   kvtool make-fixture cube|plate|floor-wall|half-space|skinned OUT.kv [--size N]
//   kvtool make-huset OUT.dat
//   kvtool info FILE.kv
//   kvtool convert IN.kv OUT.kv [--encoding none|lzma|zstd] [--block-size N]
//   kvtool verify A.kv B.kv [--layer NAME]
//   kvtool compress IN.kv OUT.kv
//   kvtool explode IN.kv --at X,Y,Z --radius R --tint R,G,B --out OUT.kv
//   kvtool stress --swap-dir DIR --preferred-load SIZE [--threads N] [--bts N]
//
// Exit codes: 0 done (verify: no difference), 1 failed (verify: the files
// differ), 2 bad arguments. The database's own report lines go to stdout.

#include "Tools/kvtool/Commands.h"

#include "Core/System/LogSetup.h"
#include "Core/System/Subcommands.h"
#include "Core/Thread/ThreadPool.h"
#include "kv_t/PrintStream.h"

#include <cstdio>

namespace
{
constexpr ke::Subcommand kCommands[] = {
    {"make-demo", &ke::kvtool::MakeDemo, "kvtool make-demo OUT.kv [--radius R]"},
    {"make-terrain", &ke::kvtool::MakeTerrain,
     "kvtool make-terrain OUT.kv [--size WxHxD] [--sdp S] [--lods N] [--tool-layers]"},
    {"make-landscape", &ke::kvtool::MakeLandscape, "kvtool make-landscape OUT.kv [--size WxD]"},
    {"make-checker", &ke::kvtool::MakeChecker, "kvtool make-checker OUT.kv"},
    {"make-fixture", &ke::kvtool::MakeFixture,
     "kvtool make-fixture cube|plate|floor-wall|half-space|skinned OUT.kv [--size N]"},
    {"make-huset", &ke::kvtool::MakeHUSet, "kvtool make-huset OUT.dat"},
    {"info", &ke::kvtool::Info, "kvtool info FILE.kv"},
    {"convert", &ke::kvtool::Convert, "kvtool convert IN.kv OUT.kv [--encoding none|lzma|zstd] [--block-size N]"},
    {"verify", &ke::kvtool::Verify, "kvtool verify A.kv B.kv [--layer NAME]"},
    {"compress", &ke::kvtool::Compress, "kvtool compress IN.kv OUT.kv"},
    {"explode", &ke::kvtool::Explode, "kvtool explode IN.kv --at X,Y,Z --radius R --tint R,G,B --out OUT.kv"},
    {"stress", &ke::kvtool::Stress,
     "kvtool stress --swap-dir DIR --preferred-load SIZE[KiB|MiB|GiB] [--threads N] [--bts N]"},
};
} // namespace

int main(int argc, char** argv)
{
    return ke::RunSubcommand("kvtool", kCommands, argc, argv, [](auto run) {
        ke::InitLogger("kvtool", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
        kvOut.SetOutputCallback(&ke::kvtool::PrintToStdout);
        auto* pools = new ke::ThreadPools();
        const int status = run();
        pools->Release();
        ke::ShutdownLogger();
        std::fflush(stdout);
        return status;
    });
}
