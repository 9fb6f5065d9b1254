// A Corvane folder from outside scanned by an asset source: files, their
// ".zma" side files and the "assets.list" cache of the input's making (side
// files and list entries that name other files, ids given twice, files under
// a link that leads out of the folder). The first byte picks whether the
// source reads the list; then come up to eight entries, each a u8 name (one
// of the names below, or a relative path of the input), a u16 length and the
// content. The scan throws nothing and writes nothing outside the folder;
// every live record is found under its id and its path, no two live records
// share an id, and a second scan keeps every path's id.

#include "Core/Asset/AssetSource.h"
#include "Core/KEType/KEType.h"
#include "FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;

const char* const kNames[] = {"a.lua",     "a.lua.zma", "b.png",           "b.png.zma",   "Sub/c.lua",
                              "Sub/c.lua.zma", "assets.list", "link/d.lua", "link/d.lua.zma", ".git/e.lua",
                              "Agent Logs/f.txt", "Sub/assets.list"};

// A relative path that stays inside the folder, or empty.
std::string Confined(std::string path)
{
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return {};
    for (const fs::path& part : fs::path(path))
        if (part == "..")
            return {};
    return path;
}

struct Folders
{
    Folders()
    {
        KETypeInitNameMaps();
        base = fs::temp_directory_path() / ("FuzzAssetSourceScan-" + std::to_string(getpid()));
        fs::remove_all(base);
    }
    ~Folders() { fs::remove_all(base); }

    fs::path base;
};

size_t CountFiles(const fs::path& folder)
{
    size_t count = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The live records by path with their ids; checks the indexes on the way.
std::map<std::string, ke::Guid> LiveRecords(ke::AssetSource& source)
{
    std::map<std::string, ke::Guid> live;
    std::set<std::pair<uint64_t, uint64_t>> ids;
    for (const ke::AssetSource::AssetPtr& asset : source.GetAllAssets())
    {
        if (asset->IsDeleted())
            continue;
        KE_FUZZ_CHECK(!asset->relpath.empty());
        KE_FUZZ_CHECK(ids.insert({asset->id.hi, asset->id.lo}).second);
        KE_FUZZ_CHECK(source.GetAssetById(asset->id) == asset);
        KE_FUZZ_CHECK(source.GetAssetByRelPath(asset->relpath) == asset);
        live.emplace(asset->relpath, asset->id);
    }
    return live;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    if (size < 1)
        return 0;
    const bool useList = (data[0] & 1) != 0;
    const fs::path root = folders.base / "root";
    fs::remove_all(root);
    fs::remove_all(folders.base / "outside");
    fs::create_directories(root);
    fs::create_directories(folders.base / "outside");
    fs::create_directory_symlink(folders.base / "outside", root / "link");

    size_t at = 1;
    for (int entry = 0; entry < 8 && at + 3 <= size; ++entry)
    {
        const uint8_t pick = data[at++];
        std::string name;
        if (pick < std::size(kNames))
            name = kNames[pick];
        else
        {
            const size_t length = std::min<size_t>(pick - std::size(kNames), size - at) % 48;
            name = Confined(std::string(reinterpret_cast<const char*>(data) + at, length));
            at += length;
        }
        if (at + 2 > size)
            break;
        const size_t length = std::min<size_t>(data[at] | size_t{data[at + 1]} << 8, size - at - 2);
        at += 2;
        // What lies under the link is written where the link leads.
        const fs::path file = name.rfind("link/", 0) == 0 ? folders.base / "outside" / name.substr(5) : root / name;
        std::error_code error;
        if (!name.empty())
        {
            fs::create_directories(file.parent_path(), error);
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data) + at,
                                                        static_cast<std::streamsize>(length));
        }
        at += length;
    }
    const size_t outsideFiles = CountFiles(folders.base / "outside");

    ke::AssetSource source;
    source.Init(root.string(), "Corvane-Server", useList, true);
    const std::map<std::string, ke::Guid> first = LiveRecords(source);
    source.Init(root.string(), "Corvane-Server", useList, true);
    const std::map<std::string, ke::Guid> second = LiveRecords(source);
    for (const auto& [path, id] : first)
        if (const auto again = second.find(path); again != second.end())
            KE_FUZZ_CHECK(again->second == id);
    KE_FUZZ_CHECK(CountFiles(folders.base / "outside") == outsideFiles);
    return 0;
}
