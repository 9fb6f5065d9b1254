// The data folders of the process: the persistent folder of a server, the
// per-user data folder (the XDG data folder's "Kelvora/Kelvora Studio/
// UserData") and the common-assets folder.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/File/FileReplacement.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"

namespace ke::studio
{
// Returns false only when the user data folder cannot be found, made or used as a directory. The
// context's persistent folder may already be set by then.
bool Studio::InitPaths(const FilePath& programFolder)
{
    Context& context = GetContext();
    const CommandLine& commandLine = *mCommandLine;

    FilePath userData = GetPrefPath("Kelvora", "Kelvora Studio");
    if (userData.empty())
    {
        KE_LOG_CRITICAL("Failed to initialize user data directory '{}'", "UserData");
        return false;
    }
    userData = JoinPath(userData, "UserData");
    MakeAbsolutePath(userData);

    // A standalone run without the persist option keeps its server data inside the user data
    // folder. Otherwise the option decides, and its absence leaves the path empty, which the steps
    // below take as having no persistent folder.
    if (context.IsStandalone() && !context.StandaloneUsePersistOption())
        context.SetPersistFolder(JoinPath(userData, kCorvaneServerSource));
    else
        context.SetPersistFolder(commandLine.GetOptionPath("use-persist-folder", FilePath()));
    if (!context.GetPersistFolder().empty() && !FileExists(context.GetPersistFolder()))
        FileSystem::CreateDir(context.GetPersistFolder());

    context.SetUserDataPath(userData);
    const std::string shown = PathToUtf8(userData);
    if (!FileExists(userData))
    {
        if (!FileSystem::CreateDir(userData))
        {
            KE_LOG_CRITICAL("Failed to initialize user data directory '{}'", shown);
            return false;
        }
    }
    else if (!IsDirectory(userData))
    {
        // A plain file of that name would make every later write below it fail, so start-up stops
        // here.
        KE_LOG_CRITICAL("'{}' exists, but is not a directory", shown);
        return false;
    }
    KE_LOG_INFO("UserData Path: '{}'", shown);
    // Writes that a crash cut short left their temporary files behind.
    RemoveStaleTempFiles(userData);
    // A persistent folder inside the user data folder, as in the standalone default, is left to
    // the sweep above.
    if (!context.GetPersistFolder().empty() && !IsSubPath(context.GetPersistFolder(), userData))
        RemoveStaleTempFiles(context.GetPersistFolder());

    const FilePath commonAssets =
        context.IsStandalone() ? JoinPath(programFolder, "Data/Assets") : FilePath("/corvane-assets/common-assets");
    context.SetCommonAssetsPath(commonAssets);
    // Only a standalone run or one with a server may override the path; a pure client keeps the
    // fixed one.
    if (context.IsStandalone() || context.RunsServer())
        context.SetCommonAssetsPath(commandLine.GetOptionPath("common-assets-path", commonAssets));
    return true;
}
} // namespace ke::studio
