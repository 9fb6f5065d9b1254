/*
 * Joins the data path and the scene's sub-folder once the sub-folder has proved to be a direct
 * child of the data path. An empty sub-folder skips the test and gives the data path as it is.
 */
#include "ke_raytrace/DataFolder.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <filesystem>

namespace
{
bool LeadsOutside(const std::string& dataPath, const std::string& subFolder)
{
    if (subFolder.find_first_of("/\\") != std::string::npos || subFolder.find("..") != std::string::npos)
        return true;
    std::error_code error;
    const std::filesystem::path root = std::filesystem::weakly_canonical(dataPath, error);
    if (error)
        return true;
    // Resolves links but also accepts a folder that does not exist yet. Comparing the parent also
    // refuses ".", which resolves to the root itself. A path that cannot be resolved counts as
    // outside.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(root / subFolder, error);
    return error || folder.parent_path() != root;
}
} // namespace

std::string KvRaytraceDataFolder(const std::string& dataPath, const std::string& subFolder)
{
    if (subFolder.empty())
        return dataPath;
    if (LeadsOutside(dataPath, subFolder))
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KERaytrace::Bind: the scene sub-folder '")
            .WriteStr(subFolder.c_str())
            .WriteStr("' leads outside the data folder; the direction sets are only computed.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KERaytrace::Bind: the scene sub-folder '{}' leads outside the data folder", subFolder);
        return {};
    }
    return dataPath + "/" + subFolder;
}
