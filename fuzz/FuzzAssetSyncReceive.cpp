// Asset-sync messages from a hostile peer, applied by a client-side transfer
// that stores into a temporary source: nothing may be thrown, nothing may be
// written outside the source root (a sibling folder and a symlink to it stand
// by), and no transfer may hold more than its limits.

#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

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
        fs::create_directories(base / "root");
        fs::create_directories(base / "outside");
        fs::create_directory_symlink(base / "outside", base / "root" / "link");
        source = ke::Assets::AddSource((base / "root").generic_string(), "Corvane-Client", false, true, false, true);
    }
    ~Folders() { fs::remove_all(base); }

    fs::path base;
    ke::AssetSource* source = nullptr;
    size_t runs = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    ke::AssetSync sync(true);
    sync.maxFileSize = 1 << 20;
    ke::XFile message(data, size);
    sync.ReceiveSyncMessage(message, true);
    KE_FUZZ_CHECK(sync.GetOpenTransfers() <= sync.maxOpenTransfers);
    KE_FUZZ_CHECK(fs::is_empty(folders.base / "outside"));
    for (const fs::directory_entry& entry : fs::directory_iterator(folders.base))
        KE_FUZZ_CHECK(entry.path().filename() == "root" || entry.path().filename() == "outside");
    return 0;
}
