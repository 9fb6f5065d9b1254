/*
 * Turns a relative voxel path into the name of its file and decides whether that file lies in the
 * Voxels folder. The check resolves the path through the same function that names the file, so the
 * appended extension is part of what is checked.
 */
#include "Scene/VoxelDataPath.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace ke::scene
{
namespace fs = std::filesystem;

std::string ResolveVoxelPath(const std::string& corvaneFolder, const std::string& relativePath)
{
    std::string path = corvaneFolder + "Voxels/" + relativePath;
    const size_t slash = relativePath.rfind('/');
    const size_t dot = relativePath.rfind('.');
    std::string extension;
    // In "a.b/c" the last dot belongs to the folder, so there is no extension and the result ends
    // in "a.b/c.kv".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        extension = relativePath.substr(dot + 1);
    // Only this copy is lowered: "Rock.KV" keeps its spelling, while "rock.txt" becomes
    // "rock.txt.kv".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != "kv")
        path.append(".kv");
    return path;
}

bool VoxelPathStaysInFolder(const std::string& corvaneFolder, const std::string& relativePath)
{
    const fs::path relative = fs::u8path(relativePath);
    // On Windows "/x" has a root directory but no drive, so is_absolute alone would let it
    // through.
    if (relative.is_absolute() || relative.has_root_directory())
        return false;
    for (const fs::path& element : relative)
    {
        if (element == "..")
            return false;
    }
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::u8path(corvaneFolder + "Voxels"), error);
    if (error)
        return false;
    // The weak form accepts a tail that does not exist yet, as with a new save.
    const fs::path target = fs::weakly_canonical(fs::u8path(ResolveVoxelPath(corvaneFolder, relativePath)), error);
    if (error)
        return false;
    // Element-wise, so a sibling "VoxelsOld" is not taken for the folder.
    auto folderEnd = folder.begin();
    auto targetIt = target.begin();
    for (; folderEnd != folder.end(); ++folderEnd, ++targetIt)
    {
        if (targetIt == target.end() || *targetIt != *folderEnd)
            return false;
    }
    // A target that resolves to the folder itself has no element left and is refused.
    return targetIt != target.end();
}
} // namespace ke::scene
