// Voxel paths: how a relative path becomes a .kv file under the Corvane's
// Voxels folder, and which paths are refused for leaving it.

#include "Scene/VoxelDataPath.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ke::scene::ResolveVoxelPath;
using ke::scene::VoxelPathStaysInFolder;

TEST(VoxelDataPathTest, RelativePathsResolveUnderVoxelsWithTheKvExtension)
{
    // The extension is added unless the last path component already ends in .kv, in either case.
    // "rock.kv.bak" ends in something else and "a.kv/c" has its .kv on a folder, so both get one.
    const struct
    {
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"terrain/hill", "/c/Voxels/terrain/hill.kv"},
        {"rock.kv", "/c/Voxels/rock.kv"},
        {"rock.KV", "/c/Voxels/rock.KV"},
        {"rock.kv.bak", "/c/Voxels/rock.kv.bak.kv"},
        {"a.b/c", "/c/Voxels/a.b/c.kv"},
        {"a.kv/c", "/c/Voxels/a.kv/c.kv"},
        {"rock.", "/c/Voxels/rock..kv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveVoxelPath("/c/", c.relative), c.resolved) << c.relative;
}

TEST(VoxelDataPathTest, OnlyPathsThatStayInTheVoxelsFolderAreTaken)
{
    ke::test::TempDir corvane;
    fs::create_directories(corvane / "Voxels/terrain");
    fs::create_directories(corvane / "VoxelsOld");
    fs::create_directories(corvane / "outside");
    // Three links inside the folder: one leads out of it, one back into it, and one to a sibling
    // whose name also starts with "Voxels", which a plain text prefix comparison would wrongly
    // accept.
    fs::create_directory_symlink(corvane / "outside", corvane / "Voxels/out");
    fs::create_directory_symlink(corvane / "Voxels/terrain", corvane / "Voxels/alias");
    fs::create_directory_symlink(corvane / "VoxelsOld", corvane / "Voxels/old");
    // The folder is passed with its trailing slash, as in the test above.
    const std::string folder = corvane.Path().string() + "/";
    const struct
    {
        const char* relative;
        // Paths need not exist, as "new/deeper/rock" shows. Any ".." is refused, even in
        // "terrain/../rock", which would end up inside the folder again.
        bool stays;
    } cases[] = {
        {"terrain/hill", true},
        {"new/deeper/rock", true},
        {"alias/hill", true},
        {"./rock", true},
        {"../../x", false},
        {"../x", false},
        {"terrain/../rock", false},
        {"..", false},
        {"/tmp/x", false},
        {"out/x", false},
        {"../VoxelsOld/x", false},
        {"old/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoxelPathStaysInFolder(folder, c.relative), c.stays) << c.relative;
}
} // namespace
