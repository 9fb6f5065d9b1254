// Asset-sync messages from a hostile peer, applied by a client-side and a
// server-side transfer that store into temporary sources: nothing may be
// thrown, nothing may be written outside the source roots (a sibling folder
// and a symlink to it from every root stand by), and no transfer may hold
// more than its limits.

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace
{
namespace fs = std::filesystem;

struct Folders
{
    Folders()
    {
        KETypeInitNameMaps();
        base = fs::temp_directory_path() / ("FuzzAssetSyncReceive-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "outside");
        // The client's two targets and the server's.
        for (const auto& [folder, name] :
             {std::pair{"root", "Corvane-Client"}, std::pair{"common", "Common Assets-Client"},
              std::pair{"server", "Corvane-Server"}})
        {
            fs::create_directories(base / folder);
            fs::create_directory_symlink(base / "outside", base / folder / "link");
            ke::Assets::AddSource((base / folder).generic_string(), name, false, true, false, true);
        }
    }
    ~Folders() { fs::remove_all(base); }

    fs::path base;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    for (const bool clientSide : {true, false})
    {
        ke::AssetSync sync(clientSide);
        sync.maxFileSize = 1 << 20;
        ke::XFile message(data, size);
        sync.ReceiveSyncMessage(message, true);
        KE_FUZZ_CHECK(sync.GetOpenTransfers() <= sync.maxOpenTransfers);
    }
    KE_FUZZ_CHECK(fs::is_empty(folders.base / "outside"));
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.base))
    {
        const fs::path name = entry.path().filename();
        KE_FUZZ_CHECK(name == "root" || name == "common" || name == "server" || name == "outside");
    }
    return 0;
}
