// The client's share of the watched file changes: edited Corvane scripts,
// SDK UI files and new agent logs wait for the next UI message, edited
// program scripts and UI files reload the Lua state, and saved shaders
// schedule one shader reload for a burst of saves.

#include "Core/File/FileSystem.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"

namespace ke::studio
{
namespace
{
bool Counts(FileChangeAction action)
{
    return action == FileChangeAction::Added || action == FileChangeAction::Modified ||
           action == FileChangeAction::Renamed;
}
} // namespace

void Client::OnFileChanges(const std::vector<FileChange>& changes)
{
    for (const FileChange& change : changes)
        OnFileChanged(change);
}

void Client::OnFileChanged(const FileChange& change)
{
    if (change.action == FileChangeAction::Rescan)
        return;
    const std::string extension = GetPathExtensionLower(change.path);
    if (KETypeFromExtension(extension) == CoreTypeId::ShaderFile)
        ScheduleShaderReload();
    if (!mCorvaneFolder.empty() && IsSubPath(change.path, mCorvaneFolder))
    {
        const std::string relative = PathToUtf8(GetRelativePath(change.path, mCorvaneFolder));
        if (!IsSubPath(change.path, JoinPath(mCorvaneFolder, "Agent Logs")))
        {
            if (extension == "lua" && Counts(change.action))
                mChangedCorvaneScripts.insert(relative);
        }
        else if (Counts(change.action) && IsRegularFile(change.path))
            mChangedAgentLogs.insert(relative);
        return;
    }
    if (!mScriptFolder.empty() && IsSubPath(change.path, mScriptFolder))
    {
        if (extension == "lua")
            mScripts.SetReloadRequested(true);
        return;
    }
    const FilePath& installation = mContext.GetAppDataPath();
    if (installation.empty() || !IsSubPath(change.path, installation))
        return;
    if (!IsSubPath(change.path, JoinPath(installation, "Sdk/NewUI")))
    {
        if (extension == "lua")
            mScripts.SetReloadRequested(true);
        return;
    }
    if (extension != "lua" && extension != "kewindow")
        return;
    if (change.action == FileChangeAction::Added || change.action == FileChangeAction::Modified)
        mChangedSdkUiFiles.insert(PathToUtf8(GetRelativePath(change.path, installation)));
    if (change.action == FileChangeAction::Removed || change.action == FileChangeAction::Modified)
    {
        mScripts.SetReloadRequested(true);
        if (extension == "kewindow")
            mScripts.RequestWindowsReload();
    }
}
} // namespace ke::studio
