// Voxel paths from outside (a Corvane's scripts and tools name where a
// VoxelData is saved) through the check that keeps them in the Voxels
// folder. The folder holds links of every kind: into itself, out to a
// sibling, out by a relative target, to an outside file, dangling ones and a
// loop. A path the check lets through must, resolved the way the system
// resolves it when the file is written, land below the Voxels folder.

#include "FuzzCheck.h"
#include "Scene/VoxelDataPath.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct Corvane
{
    Corvane()
    {
        base = fs::temp_directory_path() / ("FuzzVoxelDataPath-" + std::to_string(getpid()));
        fs::remove_all(base);
        const fs::path voxels = base / "Corvane/Voxels";
        fs::create_directories(voxels / "terrain");
        fs::create_directories(base / "Corvane/VoxelsOld");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside/rock.kv") << "outside";
        std::ofstream(voxels / "terrain/hill.kv") << "inside";
        fs::create_directory_symlink(base / "outside", voxels / "out");
        fs::create_directory_symlink(voxels / "terrain", voxels / "alias");
        fs::create_directory_symlink(base / "Corvane/VoxelsOld", voxels / "old");
        fs::create_directory_symlink("../..", voxels / "up");
        fs::create_directory_symlink("../../outside", voxels / "terrain/sideways");
        fs::create_directory_symlink(base / "outside/missing", voxels / "gone");
        fs::create_symlink(base / "outside/rock.kv", voxels / "rock.kv");
        fs::create_symlink(base / "outside/lost.kv", voxels / "lost.kv");
        fs::create_symlink("loop", voxels / "loop");
        folder = (base / "Corvane").string() + "/";
        voxelsReal = fs::canonical(voxels).string() + "/";
    }
    ~Corvane() { fs::remove_all(base); }

    fs::path base;
    std::string folder;
    std::string voxelsReal;
};

std::vector<std::string> Parts(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size())
    {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// Where a write to the absolute path lands: every link on the way followed
// as the system follows it, a link at the end followed when what it names
// exists and else replaced in place (as the file writer does); none when no
// file can be written there (a folder on the way is missing, a loop).
std::optional<std::string> LandingOf(const std::string& path)
{
    std::vector<std::string> pending = Parts(path);
    std::reverse(pending.begin(), pending.end());
    std::string resolved;
    int hops = 0;
    while (!pending.empty())
    {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".")
            continue;
        if (part == "..")
        {
            resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
            continue;
        }
        const std::string next = resolved + "/" + part;
        const bool last = pending.empty();
        struct stat info;
        if (lstat(next.c_str(), &info) != 0)
        {
            if (!last)
                return std::nullopt;
            resolved = next;
            continue;
        }
        if (!S_ISLNK(info.st_mode))
        {
            resolved = next;
            continue;
        }
        if (last && stat(next.c_str(), &info) != 0)
        {
            resolved = next;
            continue;
        }
        if (++hops > 40)
            return std::nullopt;
        char target[PATH_MAX];
        const ssize_t length = readlink(next.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return std::nullopt;
        const std::string text(target, size_t(length));
        if (!text.empty() && text[0] == '/')
            resolved.clear();
        std::vector<std::string> spliced = Parts(text);
        for (auto it = spliced.rbegin(); it != spliced.rend(); ++it)
            pending.push_back(*it);
    }
    return resolved;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Corvane corvane;
    const std::string relative(reinterpret_cast<const char*>(data), size);
    const std::string resolved = ke::scene::ResolveVoxelPath(corvane.folder, relative);
    KE_FUZZ_CHECK(resolved.compare(0, corvane.folder.size() + 7, corvane.folder + "Voxels/") == 0);
    if (!ke::scene::VoxelPathStaysInFolder(corvane.folder, relative))
        return 0;
    // The system sees the text up to its first zero byte.
    const std::optional<std::string> landing = LandingOf(resolved.substr(0, resolved.find('\0')));
    if (!landing)
        return 0;
    KE_FUZZ_CHECK(landing->size() > corvane.voxelsReal.size() &&
                  landing->compare(0, corvane.voxelsReal.size(), corvane.voxelsReal) == 0);
    return 0;
}
