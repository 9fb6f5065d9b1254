// The client's initial asset and script synchronisation: the Hello's asset
// list against the local files, the pending assets and their stall rule,
// the LuaScripts bundle, the purge of an earlier session's scripts and
// shaders, and the Lua callbacks onAssetSyncedIn and onInitialAssetSyncDone.

#include "Studio/Client/InitialSync.h"

#include "Core/Asset/AIToolFiles.h"
#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ke::studio
{
namespace
{
// Brings the client's assets and scripts to the state a server announces. ReceiveHello splits the
// asset list into cached and pending; OnAssetSyncedIn takes the arrivals off and
// UpdateInitialAssetSync looks for a stall, and both end in FinishInitialAssetSync. Scripts and
// shaders come separately: PurgeSyncedScriptFiles clears the old ones, then ReceiveLuaScripts
// unpacks the bundle, writes it and reloads the client's Lua if the session changed. An empty
// pending map means the asset sync is done.
constexpr double kStallSeconds = 25.0;
constexpr double kMiB = 1024.0 * 1024.0;

double Now()
{
    return FrameBudget::Get().appTime;
}

KEType TypeByExtension(const FilePath& path)
{
    return KETypeFromExtension(PathToUtf8(path.extension()));
}

bool IsScriptOrShader(KEType type)
{
    return type == CoreTypeId::LuaFile || type == CoreTypeId::ShaderFile;
}

// The counters are running totals, so what one step used is the difference between two readings.
FileSystem::OpStats Since(const FileSystem::OpStats& before)
{
    const FileSystem::OpStats after = FileSystem::GetOpStats();
    FileSystem::OpStats used;
    used.stat = after.stat - before.stat;
    used.open = after.open - before.open;
    used.dir = after.dir - before.dir;
    return used;
}
} // namespace

namespace detail
{
bool UnpackScriptBundle(std::string_view block, bool compressed, uint64_t maxBytes, std::string& bundle)
{
    // Emptied first, so that a refusal never leaves earlier content for the caller to install.
    bundle.clear();
    if (!compressed)
    {
        if (block.size() > maxBytes)
        {
            KE_LOG_WARN("UI - LuaScripts: bundle of {} bytes refused, more than the {} bytes allowed", block.size(),
                        maxBytes);
            return false;
        }
        bundle.assign(block);
        return true;
    }
    // This reads the frame's header only; the size is judged before anything is unpacked.
    const unsigned long long declared = ZSTD_getFrameContentSize(block.data(), block.size());
    // The error and unknown results are special values at the top of the 64-bit range. Tested
    // after the ceiling, they would be reported as enormous bundles.
    if (declared == ZSTD_CONTENTSIZE_ERROR)
    {
        KE_LOG_WARN("UI - LuaScripts: bundle refused, it is no zstd frame");
        return false;
    }
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
    {
        KE_LOG_WARN("UI - LuaScripts: bundle refused, its frame does not declare its size");
        return false;
    }
    if (declared > maxBytes)
    {
        KE_LOG_WARN("UI - LuaScripts: bundle of {} bytes refused, more than the {} bytes allowed", declared,
                    maxBytes);
        return false;
    }
    XFile unpacked;
    // The declared size is only the sender's word, so the ceiling is passed on to the unpacking,
    // which can still fail on a damaged frame.
    if (!unpacked.Decompress(block, maxBytes))
    {
        KE_LOG_WARN("UI - LuaScripts: bundle refused, its frame does not unpack to the {} bytes it declares",
                    declared);
        return false;
    }
    bundle = std::move(unpacked.data);
    return true;
}

// On true, target is set and why is untouched; on false it is the other way round. The caller must
// not use target after a refusal.
bool MayInstallScriptFile(const FilePath& folder, std::string_view relative, FilePath& target, std::string& why)
{
    const std::optional<FilePath> confined = ConfinedPath(folder, relative);
    // The side file is written beside it: a link there would carry that
    // write out of the folder.
    if (!confined || !ConfinedPath(folder, std::string(relative).append(".zma")))
    {
        why = "it does not lie inside the Corvane folder";
        return false;
    }
    // The type is judged on the resolved path, the one that will be written.
    if (!IsScriptOrShader(TypeByExtension(*confined)))
    {
        why = "it is no Lua or shader file";
        return false;
    }
    if (IsReservedAIToolPath(relative))
    {
        why = "a file of the Corvane's AI tools";
        return false;
    }
    target = *confined;
    return true;
}

BundleInstall InstallScriptBundle(const FilePath& folder, XFile& bundle, uint32_t count)
{
    BundleInstall result;
    try
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            AssetMeta meta;
            // Meta, path and content are all read before the file is judged. A refused file is
            // thereby used up, and the reader stands at the start of the next entry.
            meta.XLoad(bundle);
            std::string relative;
            std::string content;
            bundle.ReadPackedString(relative);
            bundle.ReadPackedString(content);
            ++result.read;
            FilePath target;
            std::string why;
            if (!MayInstallScriptFile(folder, relative, target, why))
            {
                KE_LOG_WARN("UI - LuaScripts: '{}' refused: {}", EscapePeerText(relative), why);
                continue;
            }
            const bool shader = TypeByExtension(target) == CoreTypeId::ShaderFile;
            // Refused files have left the loop by now: they count in read, but not in the byte and
            // shader totals.
            result.bytes += content.size();
            if (shader)
            {
                ++result.shaderFiles;
                result.shaderBytes += content.size();
            }
            FileSystem::CreateDir(target.parent_path());
            const std::string path = PathToUtf8(target);
            std::string side = path;
            side.append(".zma");
            meta.SaveSidecar(side, true, true);
            // A file that was not saved ends here, without a reload. A bundle whose shaders are
            // all unchanged therefore leaves shaderWritten false and causes no shader reload.
            if (!Assets::SaveFile(path, content))
                continue;
            ++result.written;
            Assets::ReloadText(path);
            result.shaderWritten = result.shaderWritten || shader;
        }
    }
    catch (const std::exception& error)
    {
        result.cutShort = error.what();
    }
    return result;
}
} // namespace detail

void InitialAssetSync::ReceiveHello(XFile& message)
{
    // Both lists are emptied before the count is checked, so that the throw below leaves nothing
    // of an earlier Hello.
    mNeededAssets.clear();
    mInitialSyncPending.clear();
    const uint32_t count = message.ReadUInt32();
    // Each entry is 24 bytes: a count beyond the message is a lie, and
    // nothing is reserved for it.
    if (message.Remaining() / 24 < count)
        throw std::runtime_error("XFile: File data load failed.");
    mCount = count;
    mBytes = 0;
    mCachedCount = 0;
    mCachedBytes = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        Guid id;
        id.LoadXFile(message);
        const uint64_t size = message.ReadUInt64();
        mBytes += size;
        const std::shared_ptr<Asset> local = Assets::GetSideAssetById(id, false);
        // Only existence and size are compared, not content: a changed file of the same length
        // counts as cached.
        if (local && !local->IsDeleted() && FileSystem::GetFileSize(Utf8ToGenericPath(local->filepath)) == size)
        {
            ++mCachedCount;
            mCachedBytes += size;
            continue;
        }
        // An id named twice is asked for once.
        if (mInitialSyncPending.emplace(id, size).second)
            mNeededAssets.push_back(id);
    }
    // With everything cached no arrival will follow to bring the statistics line, so it is written
    // here.
    if (mInitialSyncPending.empty())
        LogInitialAssetSyncStats();
    mInitialSyncStart = Now();
    // The answer is due even when nothing is needed; the list sent is then empty.
    mHelloAnswerDue = true;
}

// Only a pending id counts as progress and restarts the stall clock. An unknown or repeated id
// gives false even when nothing is pending, so the end of the sync is reported once.
bool InitialAssetSync::Arrived(const Guid& id)
{
    const auto found = mInitialSyncPending.find(id);
    if (found == mInitialSyncPending.end())
        return false;
    mInitialSyncPending.erase(found);
    mInitialSyncStart = Now();
    return mInitialSyncPending.empty();
}

void InitialAssetSync::Looked()
{
    mLastLook = Now();
}

// With the last progress at 100 s, a last look at 125 s is not yet a stall; it must lie later than
// that. One open transfer is enough to hold the rule off.
bool InitialAssetSync::IsStalled(size_t openTransfers) const
{
    // Judged before the frame's receive pass: the time since the last pass is
    // the client's own, and what came in it is yet to be read.
    return !mInitialSyncPending.empty() && openTransfers == 0 && mLastLook - mInitialSyncStart > kStallSeconds;
}

void InitialAssetSync::GiveUp()
{
    std::vector<std::pair<Guid, uint64_t>> missing(mInitialSyncPending.begin(), mInitialSyncPending.end());
    // The map has no fixed order; sorting by the two halves of the id makes the same missing
    // assets give the same log line.
    std::sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) {
        return a.first.hi != b.first.hi ? a.first.hi < b.first.hi : a.first.lo < b.first.lo;
    });
    uint64_t bytes = 0;
    std::string ids;
    for (const auto& [id, size] : missing)
    {
        bytes += size;
        if (!ids.empty())
            ids.append(", ");
        ids.append(id.ToHexString());
    }
    KE_LOG_WARN("Initial asset sync stalled; starting the session without {} asset(s), {} bytes: {}", missing.size(),
                bytes, ids);
    // From here on the sync counts as done. An asset that arrives late is no longer pending and
    // cannot finish it a second time.
    mInitialSyncPending.clear();
}

void InitialAssetSync::LogInitialAssetSyncStats() const
{
    KE_LOG_INFO("Initial asset sync ({} assets, {:.1f} MB): cached {} assets ({:.1f} MB), synced {} assets ({:.1f} MB)",
                mCount, static_cast<double>(mBytes) / kMiB, mCachedCount,
                static_cast<double>(mCachedBytes) / kMiB, mCount - mCachedCount,
                static_cast<double>(mBytes - mCachedBytes) / kMiB);
}

// The totals for the statistics stay as they are; the next Hello sets them anew.
void InitialAssetSync::Reset()
{
    mNeededAssets.clear();
    mHelloAnswerDue = false;
    mInitialSyncPending.clear();
}

// An empty list and no value differ: the first is an answer that asks for nothing, the second
// means no answer is due. Taking it moves the ids out, so a second call gives no value.
std::optional<std::vector<Guid>> InitialAssetSync::TakeHelloAnswer()
{
    if (!mHelloAnswerDue)
        return std::nullopt;
    mHelloAnswerDue = false;
    return std::exchange(mNeededAssets, {});
}

void Client::ReceiveHelloAssets(XFile& message)
{
    mInitialSync.ReceiveHello(message);
}

void Client::ReceiveLuaScripts(XFile& message)
{
    KE_LOG_INFO("UI - Received LuaScripts now");
    const auto started = std::chrono::steady_clock::now();
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    // The whole chunk is read before anything changes, so a chunk cut short
    // leaves the script state as it was.
    const uint32_t counter = message.ReadUInt32();
    const uint32_t files = message.ReadUInt32();
    bool compressed = false;
    std::string block;
    // The flag and the block are in the message only when it announces files; with a count of 0,
    // nothing more is read.
    if (files > 0)
    {
        compressed = message.ReadUInt8() == 1;
        message.ReadString(block);
    }
    // The old session number is kept, because the decision to reload is made only after the files
    // are written.
    const uint32_t previous = mScripts.GetSession();
    mScripts.SetSession(counter);

    if (files > 0)
    {
        detail::BundleInstall installed;
        std::string bundle;
        // A refused bundle does not end the handling: installed keeps its zeros, and the reload
        // and the status below still follow.
        if (detail::UnpackScriptBundle(block, compressed, mScriptBundleMaxBytes, bundle))
        {
            block.clear();
            XFile reader;
            reader.data = std::move(bundle);
            installed = detail::InstallScriptBundle(mCorvaneFolder, reader, files);
            if (!installed.cutShort.empty())
                KE_LOG_ERROR("UI - LuaScripts: the bundle ends after {} of {} files: {}", installed.read, files,
                             installed.cutShort);
        }
        if (installed.shaderWritten)
            ScheduleShaderReload();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        KE_LOG_INFO("UI - LuaScripts: {} files ({} KB), {} written, {} unchanged, in {:.3f} s, {} - of which {} "
                    "shader files ({} KB) from the seeded stock tree",
                    files, installed.bytes / 1024, installed.written, files - installed.written, seconds,
                    Since(before).ToString(), installed.shaderFiles, installed.shaderBytes / 1024);
    }
    // The reload comes after the install, so that the new Lua state finds the new files. A message
    // with the same session number updates files without a restart of the scripts.
    if (mScripts.GetSession() != previous)
        ReloadClientLua();
    // Set for a message without files as well; what counts is that the server's script message has
    // been handled.
    mFullyStarted = true;
    const std::string status = "Fully started, connected and running";
    mContext.SetAppStatus(status);
    KE_LOG_INFO("Client status: {}", status);
}

void Client::PurgeSyncedScriptFiles(const FilePath& folder)
{
    if (!IsDirectory(folder))
        return;
    uint32_t purged = 0;
    for (const FilePath& relative : FileSystem::GetFiles(folder, {}, -1))
    {
        const std::string text = PathToUtf8(relative);
        // The API description and the agent logs are spared, although their extension might match.
        // The paths are relative to the folder, so the names are compared from its top.
        if (text == "apiEmmyKelvora.lua" || text.starts_with("Agent Logs/"))
            continue;
        if (!IsScriptOrShader(TypeByExtension(relative)))
            continue;
        const FilePath file = JoinPath(folder, text);
        // The count covers the files themselves, not their side files.
        if (Assets::DeletePath(PathToUtf8(file)))
            ++purged;
        FilePath side = file;
        side += ".zma";
        // The side file, such as a.lua.zma beside a.lua, is looked for separately and removed if
        // it is still there.
        if (IsRegularFile(side))
            FileSystem::Remove(side);
    }
    if (purged > 0)
        KE_LOG_INFO("InitCorvaneClient: purged {} script/shader files from '{}' ahead of the LuaScripts bundle", purged,
                    PathToUtf8(folder));
}

void Client::OnAssetSyncedIn(const std::shared_ptr<Asset>& asset)
{
    if (asset && asset->type == CoreTypeId::ShaderFile)
        ScheduleShaderReload();
    // A null asset counts as no arrival, but the status text is still refreshed while others are
    // pending. For the last asset, onInitialAssetSyncDone runs before the onAssetSyncedIn further
    // down.
    if (asset && mInitialSync.Arrived(asset->id))
        FinishInitialAssetSync(false);
    else if (!mInitialSync.IsDone())
        mContext.SetAppStatus(fmt::format("Syncing corvane assets ({} left)...", mInitialSync.GetPendingCount()));
    if (mScripts.State().IsOpen() && mScripts.State().GetCallback("onAssetSyncedIn"))
    {
        if (asset)
            mScripts.State().CallCallback("onAssetSyncedIn", asset);
        else
            mScripts.State().CallCallback("onAssetSyncedIn", lua::Nil{});
    }
}

void Client::UpdateInitialAssetSync()
{
    // GiveUp empties the pending map, so the stall is reported once and later calls find nothing
    // to do.
    if (mInitialSync.IsStalled(mAssetSync.GetOpenTransfers()))
        FinishInitialAssetSync(true);
}

void Client::FinishInitialAssetSync(bool stalled)
{
    if (stalled)
        mInitialSync.GiveUp();
    else
        mInitialSync.LogInitialAssetSyncStats();
    // Only a reload that is already planned is scheduled again; a time of 0 means none is, and the
    // end of the sync adds none.
    if (GetShaderReloadAt() != 0.0)
        ScheduleShaderReload();
    if (mScripts.State().IsOpen() && mScripts.State().GetCallback("onInitialAssetSyncDone"))
        mScripts.State().CallCallback("onInitialAssetSyncDone", !stalled);
}

void Client::ResetInitialAssetSync()
{
    // Transfers and pending assets are reset together, since the stall rule looks at both.
    mAssetSync.Reset();
    mInitialSync.Reset();
}
} // namespace ke::studio
