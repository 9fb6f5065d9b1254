// Mirroring file changes to the clients: scripts and UI files into the next
// messages, other Corvane files into every client's asset sync, and assets
// that one client sent on to the others.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

namespace ke::studio
{
namespace
{
// How long a changed file may take to become an asset before it is dropped.
constexpr double kMirrorWaitSeconds = 10.0;
// How long after a script change the server's own state reloads.
constexpr double kLuaResetDelay = 0.2;

// Removal is the notable action left out: callers use this where the file's content has to exist
// to be passed on.
bool IsWrite(FileChangeAction action)
{
    return action == FileChangeAction::Added || action == FileChangeAction::Modified ||
           action == FileChangeAction::Renamed;
}
} // namespace

// The tests are not exclusive: a file in the app data folder can restart the reload countdown, be
// handled as a Corvane file and be announced as a UI file in one call. The persist folder counts
// only for paths outside app data.
void Server::OnFileChanged(const FileChange& change)
{
    if (change.action == FileChangeAction::Rescan)
        return;
    const Context& context = GetContext();
    const FilePath& data = context.GetAppDataPath();
    if (IsSubPath(change.path, data))
    {
        const std::string ext = GetPathExtensionLower(change.path);
        const bool ui = IsSubPath(change.path, JoinPath(data, "Sdk/NewUI"));
        // Assigned, not added, so each further change starts the 0.2 seconds again.
        if (ext == "lua" && !ui && IsSubPath(change.path, m_systemScriptsFolder))
            luaResetCountdown = kLuaResetDelay;
        if (IsSubPath(change.path, m_corvaneFolder))
            OnCorvaneFileChanged(change);
        if (ui && (ext == "lua" || ext == "kewindow") && IsWrite(change.action))
        {
            luaResetCountdown = kLuaResetDelay;
            // Relative to the app data folder, not to the UI folder, so the name keeps its
            // Sdk/NewUI part.
            const std::string relative = PathToUtf8(GetRelativePath(change.path, data));
            for (auto& entry : m_clientContexts)
                if (entry.second)
                    entry.second->AddChangedUIFile(relative);
        }
    }
    else if (m_usesPersistFolder && IsSubPath(change.path, context.GetPersistFolder()) &&
             IsSubPath(change.path, m_corvaneFolder))
        OnCorvaneFileChanged(change);
}

void Server::OnCorvaneFileChanged(const FileChange& change)
{
    const std::string ext = GetPathExtensionLower(change.path);
    if (ext == "lua")
    {
        // A removed script drops out when the list is composed.
        const std::string relative = PathToUtf8(GetRelativePath(change.path, m_corvaneFolder));
        for (auto& entry : m_clientContexts)
            if (entry.second)
                entry.second->AddChangedScript(relative);
        luaResetCountdown = kLuaResetDelay;
        return;
    }
    // Keyed by path, so repeated writes share one entry and push its deadline back: a write at 100
    // s expires after 110, and another at 104 moves that to 114.
    if (IsWrite(change.action) && ext != "zma" && IsRegularFile(change.path))
        m_assetMirror[PathToUtf8(change.path)] = Now() + kMirrorWaitSeconds;
}

// Each pass looks every waiting path up again, since a file can change before its asset is
// registered.
void Server::UpdateAssetMirror()
{
    if (m_assetMirror.empty())
        return;
    if (m_clientContexts.empty())
    {
        m_assetMirror.clear();
        return;
    }
    const double now = Now();
    for (auto entry = m_assetMirror.begin(); entry != m_assetMirror.end();)
    {
        const std::shared_ptr<Asset> asset = Assets::GetAssetByPath(entry->first);
        if (!asset || asset->IsDeleted())
        {
            // Until the deadline passes the entry stays for the next pass. erase returns the
            // following entry, which is why the loop header does not advance.
            entry = now > entry->second ? m_assetMirror.erase(entry) : std::next(entry);
            continue;
        }
        if (IsSyncableAsset(asset))
        {
            KE_LOG_INFO("asset mirror: syncing corvane asset '{}' to {} client(s)", asset->relpath,
                        m_clientContexts.size());
            for (auto& context : m_clientContexts)
                if (context.second)
                    context.second->GetAssetSync().QueueSend(asset, true);
        }
        // Also reached by an asset that is not syncable: once found, it is dropped without another
        // try.
        entry = m_assetMirror.erase(entry);
    }
}

void Server::OnAssetSyncedIn(const std::shared_ptr<Asset>& asset, uint64_t clientId)
{
    // The script callback runs before the asset is queued for the others.
    if (m_lua.IsOpen())
        m_lua.CallCallback("onAssetSyncedIn", asset, clientId);
    // The sender is skipped, as it already has the asset and would otherwise get it back.
    for (auto& context : m_clientContexts)
        if (context.first != clientId && context.second)
            context.second->GetAssetSync().QueueSend(asset, true);
}
} // namespace ke::studio
