// Any bytes as a configuration file ("StudioCfg.keConfig" and its siblings,
// whose values also come from a Corvane's scripts), loaded with the
// program's whole registry. A file that does not decode is moved aside byte
// for byte and leaves the map as it was; one that loads is saved again, and
// the saved file loads again to the same entries: a file the program wrote
// is never one it moves aside at the next start.

#include "Core/File/FilePath.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/LogSetup.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Studio/Programs/Registration/Registration.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
namespace fs = std::filesystem;

struct Folder
{
    Folder()
    {
        ke::SetLogLevel(ke::CoreMessageLevel::Critical);
        ke::studio::RegisterCoreTypes();
        path = fs::temp_directory_path() / ("FuzzConfigFile-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }

    fs::path path;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The map's entries in key order, as the tree form writes them.
std::string Entries(ke::ConfigMapBasic& map)
{
    XNode node;
    node.Clear(false);
    map.XSer(node);
    return node.ToJSONString(false);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    const fs::path file = folder.path / "UserCfg.keConfig";
    fs::path aside = file;
    aside += ".bad";
    fs::remove(aside);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary) << bytes;

    ke::ConfigMapBasic map;
    map.Set<std::string>("Windows/Main Window/Title", "before");
    const std::string before = Entries(map);
    ke::ConfigFile config(map, ke::FilePath(file));
    const ke::ConfigFile::LoadResult result = config.Load();
    KE_FUZZ_CHECK(result == ke::ConfigFile::LoadResult::Loaded || result == ke::ConfigFile::LoadResult::Damaged);
    if (result == ke::ConfigFile::LoadResult::Damaged)
    {
        KE_FUZZ_CHECK(!fs::exists(file) && ReadAll(aside) == bytes);
        KE_FUZZ_CHECK(Entries(map) == before);
        return 0;
    }
    const std::string loaded = Entries(map);
    if (!config.Save())
    {
        // A map that cannot be written leaves the file as it was.
        KE_FUZZ_CHECK(ReadAll(file) == bytes);
        return 0;
    }
    ke::ConfigMapBasic again;
    ke::ConfigFile reread(again, ke::FilePath(file));
    KE_FUZZ_CHECK(reread.Load() == ke::ConfigFile::LoadResult::Loaded);
    KE_FUZZ_CHECK(Entries(again) == loaded);
    return 0;
}
