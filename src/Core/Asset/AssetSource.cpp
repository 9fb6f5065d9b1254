/*
 * Keeps the records of the files below one root folder, findable by id, relative path, file name,
 * absolute path and type. Init brings the asset list in line with the disk, revives the records it
 * already knows, prepares the new files on pool workers and registers them in list order;
 * UpdateAssetByFile later applies single file changes to the same maps. The id of an asset lives
 * in the ".zma" file beside it, which is how a moved or renamed file keeps its record. Disk work
 * on side files runs mostly outside the mutex, so the results are checked again under it. Methods
 * ending in Unlocked, and Index, Unindex and Rehome, expect the caller to hold that mutex.
 */
#include "Core/Asset/AssetSource.h"

#include "Core/File/FileReplacement.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ke
{
namespace
{
// Text that gives no path counts as "no such file", the same answer as for a folder.
bool IsRegularFileText(const std::string& utf8Path)
{
    const std::optional<FilePath> path = TryUtf8ToGenericPath(utf8Path, "AssetSource: path");
    return path && IsRegularFile(*path);
}

// The target comes first and the source second, as in FileSystem::Rename; swapping them at a call
// would move the wrong file. If either text gives no path, nothing is renamed.
bool RenameText(const std::string& to, const std::string& from)
{
    const std::optional<FilePath> target = TryUtf8ToGenericPath(to, "AssetSource: path");
    const std::optional<FilePath> origin = TryUtf8ToGenericPath(from, "AssetSource: path");
    return target && origin && FileSystem::Rename(*target, *origin);
}

// The path must not be empty, because front() is read; TakesFile rules that out first. "../x" and
// "a/..\b" leave the root, while "a..b/x" does not, as ".." has to be a whole segment.
bool LeavesRoot(const std::string& relPath)
{
    std::string slashed = relPath;
    ToForwardSlashes(slashed);
    return slashed.front() == '/' || PathHasSegment(slashed, "..");
}

// Cuts at the first dot, not the last: "rock.diffuse.png" gives "rock". Without a dot find returns
// npos and the whole name is kept.
std::string StemOf(const std::string& fileName)
{
    return fileName.substr(0, fileName.find('.'));
}

// Folder arguments of the listings: the whole source, or a containment test.
bool IsWholeSource(const std::string& folder)
{
    return folder.empty() || folder == "." || folder == "./" || folder == "/";
}

// Erases the key only when it maps to this record, so that another asset
// that took the key over keeps it.
void EraseIfOwned(std::unordered_map<std::string, AssetSource::AssetPtr>& map, const std::string& key,
                  const AssetSource::AssetPtr& record)
{
    if (auto found = map.find(key); found != map.end() && found->second == record)
        map.erase(found);
}

// Matches by id rather than by the record's type, so it still works after the record has been
// given its new type; the caller passes the old one, whose list is to be cleaned.
void RemoveFromTypeList(std::unordered_map<KEType, std::vector<AssetSource::AssetPtr>>& byType, KEType type,
                        const Guid& id)
{
    if (auto list = byType.find(type); list != byType.end())
        std::erase_if(list->second, [&](const AssetSource::AssetPtr& asset) { return asset && asset->id == id; });
}

// Runs the jobs on this thread and on idle workers of the long pool. A
// worker waits only for jobs already taken, so no queued task is waited for
// and the caller may be a worker itself; a helper that starts after the last
// job was taken ends at once.
void RunOnLongPool(size_t count, const std::function<void(size_t)>& job)
{
    // State shared by the caller and its helpers. It is held by shared_ptr because a helper may
    // start after RunOnLongPool has returned and still reads `next`.
    struct Shared
    {
        std::atomic<size_t> next{0};
        // Counts jobs that ended, failed ones included; the caller sleeps on it until it reaches
        // the job count.
        std::atomic<size_t> finished{0};
        std::mutex failureLock;
        // The first exception thrown by a job, guarded by failureLock; later ones are dropped.
        std::exception_ptr failure;
    };
    const auto shared = std::make_shared<Shared>();
    // `job` is captured by reference although a helper may outlive the call: such a helper draws
    // an index of at least `count` and ends without touching it. Each fetch_add hands an index to
    // exactly one thread.
    const auto work = [shared, &job, count] {
        for (size_t i = shared->next.fetch_add(1); i < count; i = shared->next.fetch_add(1))
        {
            try
            {
                job(i);
            }
            catch (...)
            {
                std::lock_guard lock(shared->failureLock);
                if (!shared->failure)
                    shared->failure = std::current_exception();
            }
            // Reached after a failed job too, otherwise the caller would wait forever for a count
            // that never fills up.
            if (shared->finished.fetch_add(1) + 1 == count)
                shared->finished.notify_all();
        }
    };
    if (ThreadPools* pools = ThreadPools::Global())
    {
        ThreadPool& pool = pools->GetPool(true);
        // This thread works as well, so count - 1 helpers are enough: 3 jobs on a pool of 8
        // threads ask for 2 helpers. A refused push only means fewer helpers, since the caller can
        // do all the jobs itself.
        for (size_t helper = std::min<size_t>(count - 1, pool.GetThreadCount()); helper > 0; --helper)
            if (!pool.Push(work))
                break;
    }
    work();
    // wait(seen) blocks only while the value is still `seen`, so a job that ends between the load
    // and the wait is not missed.
    for (size_t seen = shared->finished.load(); seen < count; seen = shared->finished.load())
        shared->finished.wait(seen);
    // Thrown only once all jobs have ended, so no worker is still using `job` or what it refers to
    // when the caller unwinds.
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}
} // namespace

// A segment counts only between slashes or at an end of the path. For "..", the first test takes
// "..", the inner search takes "a/../b", and the last two take "../b" and "a/.."; "a/..b" matches
// none of them.
bool PathHasSegment(std::string_view path, std::string_view segment)
{
    if (path == segment)
        return true;
    const std::string inner = std::string("/").append(segment).append("/");
    if (path.find(inner) != std::string_view::npos)
        return true;
    if (path.size() > segment.size())
    {
        // The size test above guarantees that a character exists beside the segment, so neither
        // index here runs out of the path.
        if (path.starts_with(segment) && path[segment.size()] == '/')
            return true;
        if (path.ends_with(segment) && path[path.size() - segment.size() - 1] == '/')
            return true;
    }
    return false;
}

bool IsIgnoredAssetPath(std::string_view path)
{
    const auto ignored = [](std::string_view slashed) {
        return PathHasSegment(slashed, ".git") || PathHasSegment(slashed, "Agent Logs");
    };
    // Paths that already use '/' are tested in place; a copy is made only when there is a
    // backslash to turn.
    if (path.find('\\') == std::string_view::npos)
        return ignored(path);
    std::string copy(path);
    std::replace(copy.begin(), copy.end(), '\\', '/');
    return ignored(copy);
}

namespace asset::detail
{
// Lists the files below `folder` as relative '/' paths without ".gitignore" files and ignored
// folders. A walk that throws is logged and not passed on; whatever `paths` holds by then is still
// filtered.
void CollectCandidateFiles(const FilePath& folder, std::vector<std::string>& paths)
{
    try
    {
        FileSystem::ListFilesSorted(folder, paths, RunOnLongPool);
    }
    catch (const std::exception& error)
    {
        KE_LOG_WARN("AssetSource: the walk of '{}' ended early: {}", PathToUtf8(folder), error.what());
    }
    bool slashed = false;
    std::erase_if(paths, [&](std::string& relative) {
        // The name is the text after the last '/': no path object for it.
        if (std::string_view(relative).substr(relative.rfind('/') + 1) == ".gitignore")
            return true;
        if (relative.find('\\') != std::string::npos)
        {
            // Done before the ignore test, so that test sees forward slashes and needs no copy of
            // its own.
            std::replace(relative.begin(), relative.end(), '\\', '/');
            slashed = true;
        }
        return IsIgnoredAssetPath(relative);
    });
    // The walk's order is the order of the paths' bytes, unless a name
    // held a backslash, which now reads as a '/'.
    if (slashed)
    {
        // Turning backslashes can change the byte order and can make two names equal, such as
        // "a\b" and "a/b". unique drops only neighbours, so the sort has to come first.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    }
}

// The counters only grow, so the cost of a stretch of work is the difference between two
// snapshots.
FileSystem::OpStats OpsSince(const FileSystem::OpStats& before)
{
    const FileSystem::OpStats now = FileSystem::GetOpStats();
    return FileSystem::OpStats{now.stat - before.stat, now.open - before.open, now.dir - before.dir};
}
} // namespace asset::detail

// Records are shared and may outlive the source, so their back pointers are cleared. One that
// points to another source is left alone.
AssetSource::~AssetSource()
{
    for (auto& [id, asset] : assetsById)
        if (asset && asset->source == this)
            asset->source = nullptr;
}

// May be called again on a source that already has records. The order matters: old records are
// detached or marked deleted, then the list is built, then known paths are revived, and only then
// are new files registered.
void AssetSource::Init(const std::string& rootIn, std::string nameIn, bool useAssetListIn, bool writesSideFilesIn)
{
    name = std::move(nameIn);
    useAssetList = useAssetListIn;
    writesSideFiles = writesSideFilesIn;
    const std::string oldRoot = root;
    root = rootIn;
    // The slash lets the other methods form absolute paths as root + relPath. It also makes "data"
    // and "data/" compare as the same root below.
    if (!root.empty() && !root.ends_with('/'))
        root += '/';
    // Under another root the old relative paths name other files, so all maps are emptied. The
    // records are detached first, as someone outside may still hold them.
    if (!oldRoot.empty() && oldRoot != root)
    {
        KE_LOG_INFO("AssetSource '{}' root folder changed from '{}' to '{}'", name, oldRoot, root);
        for (auto& [id, asset] : assetsById)
            if (asset && asset->source == this)
                asset->source = nullptr;
        assetsById.clear();
        assetsByRelPath.clear();
        assetsByFileName.clear();
        assetsByAbsPath.clear();
        assetsByType.clear();
    }
    else
    {
        KE_LOG_INFO("AssetSource '{}' initializing with root folder '{}'", name, root);
        // With the same root each record starts out as deleted and the scan revives those whose
        // file is still listed. The rest stay deleted but keep their id, so a file that moved
        // together with its side file can get its old record back in RegisterUnlocked.
        for (auto& [id, asset] : assetsById)
            if (asset)
                asset->MarkDeleted();
    }
    assetList.LoadAndBuild(rootIn, useAssetList, true);

    const Stopwatch watch;
    const FileSystem::OpStats before = FileSystem::GetOpStats();
    // A complete list has just been compared with the disk, so the status read per file can be
    // left out. If the walk found nothing, the loaded entries stay unconfirmed and are checked one
    // by one.
    const bool skipCheck = assetList.complete;
    ThreadPools* pools = ThreadPools::Global();
    const std::vector<AssetListEntry>& entries = assetList.entries;
    // The path maps are only searched, never walked, so room for every
    // entry can be made at once; the Guid map, whose order the listings
    // show, grows as it always has.
    assetsByRelPath.reserve(assetsByRelPath.size() + entries.size());
    assetsByFileName.reserve(assetsByFileName.size() + entries.size());
    assetsByAbsPath.reserve(assetsByAbsPath.size() + entries.size());
    {
        // Every side file the scan writes is in place when its share is done;
        // each folder they went to is synced once, when the whole scan is.
        FolderSyncBatch scan;
        if (!pools || entries.empty())
        {
            std::vector<ScannedFile> files = PrepareFresh(TakeFresh(entries.data(), entries.size(), skipCheck), scan);
            RegisterScanned(files);
        }
        else
        {
            ThreadPool& pool = pools->GetPool(true);
            // A few shares per worker keep them all busy. The workers only
            // read and prepare; their results are registered here, one batch
            // per share in the shares' order, so that no worker waits for the
            // lock while another holds it. Every share revives its known
            // records before any new file is registered, as one pass would;
            // then each share is registered as soon as it and those before
            // it are prepared, while later ones still run.
            const auto shares = ThreadPool::SplitRange(0, static_cast<int32_t>(entries.size()) - 1,
                                                       std::max(1u, pool.GetThreadCount()) * 4);
            std::vector<std::vector<const AssetListEntry*>> fresh(shares.size());
            {
                // No file may be prepared or registered until all shares have revived their known
                // records. Otherwise a copy carrying the same id as "a.png" could find that record
                // still marked deleted and take it over, although "a.png" is there.
                std::latch taken(static_cast<std::ptrdiff_t>(shares.size()));
                for (size_t i = 0; i < shares.size(); ++i)
                {
                    const auto share = [this, &entries, &taken, &fresh, skipCheck, i, first = shares[i].first,
                                        last = shares[i].second] {
                        // Each share writes only its own slot of `fresh`, so the slots need no
                        // lock. Both ends of the range are inclusive: first 10 and last 19 make 10
                        // entries.
                        fresh[i] = TakeFresh(entries.data() + first, static_cast<size_t>(last - first + 1), skipCheck);
                        taken.count_down();
                    };
                    // If the pool refuses the task it runs here. The latch was sized for all
                    // shares and would otherwise never open.
                    if (!pool.Push(share))
                        share();
                }
                taken.wait();
            }
            std::vector<std::vector<ScannedFile>> results(shares.size());
            // The trailing () sets each flag to false; the waits below rely on that start value.
            const std::unique_ptr<std::atomic<bool>[]> prepared(new std::atomic<bool>[shares.size()]());
            std::latch done(static_cast<std::ptrdiff_t>(shares.size()));
            for (size_t i = 0; i < shares.size(); ++i)
            {
                const auto share = [this, &done, &scan, &fresh, &results, &prepared, i] {
                    results[i] = PrepareFresh(fresh[i], scan);
                    // The release store pairs with the acquire wait of the registering loop, so
                    // that results[i] is fully visible to it once the flag reads true.
                    prepared[i].store(true, std::memory_order_release);
                    prepared[i].notify_one();
                    done.count_down();
                };
                if (!pool.Push(share))
                    share();
            }
            for (size_t i = 0; i < shares.size(); ++i)
            {
                // Waiting in share order keeps the result independent of which worker is fastest.
                // With two new files of the same id, the one earlier in the list gets the record.
                prepared[i].wait(false, std::memory_order_acquire);
                RegisterScanned(results[i]);
            }
            // No worker touches the flags or the results once it has counted
            // down: all have, before they go.
            done.wait();
        }
    }
    KE_LOG_INFO("AssetSource '{}' - processed {} assets in {} seconds, {}", name, entries.size(),
                watch.ElapsedSeconds(), asset::detail::OpsSince(before).ToString());
    KE_LOG_INFO("AssetSource '{}' initialized with root folder '{}' and {} assets", name, root, assetsById.size());
}

// Without a cloud listing there is nothing to wait for and the source counts as ready at once.
bool AssetSource::IsReady() const
{
    return cloudListing == nullptr || listingComplete.load() != 0;
}

// Polls every 50 ms and gives up after 60 seconds. The return looks the same in both cases, so a
// caller that depends on the listing has to ask IsReady again.
void AssetSource::WaitReady() const
{
    const auto start = std::chrono::steady_clock::now();
    while (!IsReady())
    {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
        {
            KE_LOG_ERROR("AssetSource '{}': WaitReady timed out waiting for the S3 listing.", name);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Decides whether a path may be an asset at all. The tests on the text come first and the disk is
// asked last, and only for added or changed files, since a removed file is not there to be found.
bool AssetSource::TakesFile(const std::string& relPath, int32_t kind, bool skipFileCheck) const
{
    if (kind == AssetFileNone || relPath.empty())
        return false;
    const std::string ext = GetFileExtensionLower(relPath);
    // Side files and temporary files are no assets themselves. The search for ".tmp." also catches
    // names that go on after it, such as "a.png.tmp.12", whose extension is not "tmp".
    if (ext == "zma" || ext == "tmp" || relPath.find(".tmp.") != std::string::npos || IsIgnoredAssetPath(relPath))
        return false;
    // A path that climbs out of the root (a hand-made list entry, a path
    // with "..") would register a file of another folder and write its side
    // file there.
    if (LeavesRoot(relPath))
        return false;
    // A directory is no regular file: one status read answers both.
    return !((kind == AssetFileAdded || kind == AssetFileChanged) && !skipFileCheck &&
             !IsRegularFileText(root + relPath));
}

// Revives the record at the path, deleted or not, and drops its cached text and value so they are
// read anew; a texture keeps its value. Null means the path is unknown, which callers take as "a
// new file". The mutex must be held.
AssetSource::AssetPtr AssetSource::RefreshExistingUnlocked(const std::string& relPath)
{
    AssetPtr existing = GetAssetByRelPathUnlocked(relPath);
    if (!existing)
        return nullptr;
    existing->Undelete();
    ++existing->revision;
    existing->ClearText();
    if (existing->type != CoreTypeId::Texture)
        existing->UnloadValue();
    ++changeCounter;
    return existing;
}

// Works in two passes so that the file checks run without the mutex, which is then taken once for
// all lookups. The returned pointers point into the caller's entries, so that array must not
// change while they are in use.
std::vector<const AssetListEntry*> AssetSource::TakeFresh(const AssetListEntry* entries, size_t count,
                                                          bool skipCheck)
{
    std::vector<const AssetListEntry*> taken;
    taken.reserve(count);
    for (size_t i = 0; i < count; ++i)
        try
        {
            if (TakesFile(entries[i].relPath, AssetFileAdded, skipCheck))
                taken.push_back(&entries[i]);
        }
        catch (const std::exception& error)
        {
            // A failure costs only this entry; the loop goes on with the next one.
            ScanFailed(entries[i], error);
        }
    std::vector<const AssetListEntry*> fresh;
    fresh.reserve(taken.size());
    std::lock_guard lock(mutex);
    for (const AssetListEntry* entry : taken)
        try
        {
            if (!RefreshExistingUnlocked(entry->relPath))
                fresh.push_back(entry);
        }
        catch (const std::exception& error)
        {
            ScanFailed(*entry, error);
        }
    return fresh;
}

// Reads the side files and builds the records without the mutex and without touching the maps, so
// several shares can run at once. An entry that throws is logged and left out of the result.
std::vector<AssetSource::ScannedFile> AssetSource::PrepareFresh(const std::vector<const AssetListEntry*>& fresh,
                                                                FolderSyncBatch& scan)
{
    std::vector<ScannedFile> files;
    files.reserve(fresh.size());
    // The side files written for the share leave their folders to the scan,
    // and its reads are noted in the diagnostic registry once, at its end.
    const FolderSyncBatch share(scan);
    const FileOpenNoteBatch notes;
    for (const AssetListEntry* entry : fresh)
        try
        {
            AssetPtr moved;
            NewFile file;
            // The pointer has three meanings: null means the list says nothing and the disk is
            // asked, an empty string means there is no side file, and other text is the side
            // file's content. The search for moved files is off, so `moved` stays null.
            if (PrepareNewFile(entry->relPath, false, Guid{}, false,
                               entry->hasSidecarBytes ? &entry->sidecarBytes : nullptr, file, moved))
            {
                auto record = std::make_shared<Asset>(file.relPath, root + file.relPath, file.id, file.assetName);
                // The map keys are made here, before the mutex is taken, so that registering only
                // has to move them. They are copied from the record before it is moved into the
                // result.
                std::string fileName = GetFileName(record->relpath);
                std::string absPath = record->filepath;
                files.push_back({entry, std::move(file), std::move(record), std::move(fileName), std::move(absPath)});
            }
        }
        catch (const std::exception& error)
        {
            ScanFailed(*entry, error);
        }
    return files;
}

// Holds the mutex for the whole batch. Each file first tries the short way for a free path and a
// free id, and otherwise RegisterUnlocked decides whether a deleted record can take it or it is
// dropped.
void AssetSource::RegisterScanned(std::vector<ScannedFile>& files)
{
    // Remembers the list of the last type, so a run of files of one type looks it up once. The
    // pointer stays valid while other types are added, because an unordered_map does not move its
    // elements when it grows.
    std::vector<AssetPtr>* typeList = nullptr;
    KEType listType = 0;
    std::lock_guard lock(mutex);
    for (ScannedFile& scanned : files)
        try
        {
            if (RegisterNewScannedUnlocked(scanned, typeList, listType))
                continue;
            AssetPtr registered;
            if (RegisterUnlocked(scanned.file.relPath, scanned.file.id, scanned.file.assetName,
                                 std::move(scanned.record), &registered))
                registered->meta = std::move(scanned.file.meta);
        }
        catch (const std::exception& error)
        {
            ScanFailed(*scanned.entry, error);
        }
}

// Both refusals come before anything is moved out of `scanned`, so after a false the caller can
// still use it whole for RegisterUnlocked.
bool AssetSource::RegisterNewScannedUnlocked(ScannedFile& scanned, std::vector<AssetPtr>*& typeList,
                                             KEType& listType)
{
    const auto byPath = assetsByRelPath.find(scanned.file.relPath);
    if (byPath != assetsByRelPath.end() && byPath->second)
        return false;
    // Looks up and reserves the id in one step. A fresh slot, or an old one holding null, is
    // filled below; a slot with a record ends the short way.
    const auto [byId, added] = assetsById.try_emplace(scanned.file.id);
    if (!added && byId->second)
        return false;
    AssetPtr& record = scanned.record;
    record->source = this;
    byId->second = record;
    // The keys go in in Index's order; a null entry at the path is taken
    // over, as Index's assignment would.
    if (byPath != assetsByRelPath.end())
        byPath->second = record;
    else
        assetsByRelPath.try_emplace(std::move(scanned.file.relPath), record);
    // A later file of the same name takes the key over: after "a/x.png" and "b/x.png", the name
    // "x.png" finds the one in "b".
    assetsByFileName.insert_or_assign(std::move(scanned.fileName), record);
    assetsByAbsPath.insert_or_assign(std::move(scanned.absPath), record);
    if (!typeList || listType != record->type)
    {
        typeList = &assetsByType[record->type];
        listType = record->type;
    }
    typeList->push_back(record);
    ++changeCounter;
    record->meta = std::move(scanned.file.meta);
    return true;
}

void AssetSource::ScanFailed(const AssetListEntry& entry, const std::exception& error) const
{
    KE_LOG_ERROR("AssetSource '{}': registering '{}' failed: {}", name, entry.relPath, error.what());
}

// Applies one file event and returns the record concerned, or null when the path is not taken or
// nothing could be registered. The caller must not hold the mutex, as each case takes it by
// itself.
AssetSource::AssetPtr AssetSource::UpdateAssetByFile(const std::string& relPath, int32_t kind,
                                                     const std::string& oldRelPath, bool searchMoved, Guid guid,
                                                     bool forceSidecar, bool skipFileCheck,
                                                     const std::string* sidecarBytes)
{
    if (!TakesFile(relPath, kind, skipFileCheck))
        return nullptr;
    if (cloudListing)
        searchMoved = false;

    switch (kind)
    {
    case AssetFileAdded:
    case AssetFileChanged:
    {
        {
            // The inner block ends the lock before the path is handled as new, since that reads
            // side files and takes the mutex itself.
            std::lock_guard lock(mutex);
            if (AssetPtr existing = RefreshExistingUnlocked(relPath))
                return existing;
        }
        // A changed file nobody knows is treated as added, with the search for a moved file on and
        // no listed side-file bytes, so its side file is read from disk.
        if (kind == AssetFileChanged)
            return UpdateAssetByFile(relPath, AssetFileAdded, std::string(), true, guid, forceSidecar, false,
                                     nullptr);
        return AddNewFile(relPath, searchMoved, guid, forceSidecar, sidecarBytes);
    }
    case AssetFileRemoved:
    {
        std::lock_guard lock(mutex);
        AssetPtr existing = GetAssetByRelPathUnlocked(relPath);
        if (!existing)
            return nullptr;
        // The record stays in all maps. If the file comes back at this path,
        // RefreshExistingUnlocked revives the same record with the same id.
        existing->MarkDeleted();
        ++existing->revision;
        ++changeCounter;
        return existing;
    }
    case AssetFileRenamed:
        return RenameFile(relPath, oldRelPath, guid, forceSidecar);
    default:
        return GetAssetByRelPath(relPath);
    }
}

AssetSource::AssetPtr AssetSource::AddNewFile(const std::string& relPath, bool searchMoved, Guid guid,
                                              bool forceSidecar, const std::string* sidecarBytes)
{
    NewFile file;
    AssetPtr moved;
    // False means that a known asset was moved to this path; it is already indexed there and must
    // not be registered again.
    if (!PrepareNewFile(relPath, searchMoved, guid, forceSidecar, sidecarBytes, file, moved))
        return moved;
    AssetPtr registered;
    // Can still fail after the preparation, when another thread has taken the path meanwhile or
    // when the id belongs to a live record, as with a file copied together with its side file.
    if (!RegisterAsset(file.relPath, file.id, file.assetName, &registered))
        return nullptr;
    std::lock_guard lock(mutex);
    registered->meta = std::move(file.meta);
    return registered;
}

// Settles id, name and meta of a file without registering it. An id in the side file wins over
// `guid`, which wins over a generated one. Returns false only when `moved` has been set; `out` is
// then left untouched.
bool AssetSource::PrepareNewFile(const std::string& relPath, bool searchMoved, Guid guid, bool forceSidecar,
                                 const std::string* sidecarBytes, NewFile& out, AssetPtr& moved)
{
    const std::string absPath = root + relPath;
    const std::string ext = GetFileExtensionLower(relPath);
    const KEType type = KETypeFromExtension(ext);
    const std::string fileName = GetFileName(absPath);
    const std::string stem = StemOf(fileName);
    const std::string sidecarPath = absPath + ".zma";
    // Files whose extension has no type (0) get no new side file, not even when forced.
    const bool writes = (writesSideFiles || forceSidecar) && type != 0;

    AssetMeta sm;
    bool read = false;
    // A side file on disk that could not be read is kept, never replaced.
    bool unreadableOnDisk = false;
    if (!sidecarBytes)
        read = sm.LoadSidecar(sidecarPath);
    else if (!sidecarBytes->empty())
        read = sm.LoadFromData(*sidecarBytes);
    else if (writes && IsRegularFileText(sidecarPath))
    {
        // The list says the file has no side file, yet one is there: it is
        // read rather than overwritten with a new id.
        read = sm.LoadSidecar(sidecarPath);
        unreadableOnDisk = !read;
        if (!read)
            sm = AssetMeta();
    }
    // With no listed bytes, a failed load can mean a missing side file or a damaged one. This
    // check tells them apart, and is needed only when one would be written.
    if (!sidecarBytes && !read)
        unreadableOnDisk = writes && IsRegularFileText(sidecarPath);

    Guid id;
    std::string assetName;
    if (read && sm.id != Guid{})
    {
        id = sm.id;
        assetName = sm.name;
        // The side file may have travelled with a renamed asset: if it says "a.png" beside
        // "b.png", its file name and type are corrected while the id and the stored name stay.
        if (writesSideFiles && (sm.file != fileName || sm.type != type))
        {
            sm.file = fileName;
            sm.type = type;
            sm.SaveSidecar(sidecarPath, false, false);
        }
    }
    else if (read)
    {
        // The side file could be read but carries no id, so it is given one and, where side files
        // are written, saved with it to keep the id for the next run.
        id = guid != Guid{} ? guid : Guid::Generate();
        sm = AssetMeta(fileName, id, type);
        assetName = stem;
        if (writesSideFiles && type != 0)
            sm.SaveSidecar(sidecarPath, false, false);
    }
    else
    {
        // Has to come before a new id is made and saved: a side file written here first would be
        // in the way of the one that moves in with the old id.
        if (searchMoved)
            if ((moved = SearchMovedFile(relPath)))
                return false;
        id = guid != Guid{} ? guid : Guid::Generate();
        sm = AssetMeta(fileName, id, type);
        assetName = stem;
        if (writes)
        {
            if (unreadableOnDisk)
                KE_LOG_ERROR("AssetSource '{}': sidecar '{}' exists but could not be read - keeping it, asset gets "
                             "a temporary id this run",
                             name, sidecarPath);
            else
                sm.SaveSidecar(sidecarPath, false, false);
        }
    }
    out.relPath = relPath;
    out.id = id;
    out.assetName = std::move(assetName);
    out.meta = std::move(sm);
    return true;
}

// Looks for a record whose file is gone while its side file was left behind. If "old/rock.png" is
// missing, "old/rock.png.zma" is there and "new/rock.png" appears, the old record moves to the new
// path and keeps its id. The first match is taken; the contents are not compared.
AssetSource::AssetPtr AssetSource::SearchMovedFile(const std::string& relPath)
{
    const std::string absPath = root + relPath;
    const std::string ext = GetFileExtensionLower(relPath);
    std::string oldPath;
    std::string orphan;
    {
        std::lock_guard lock(mutex);
        for (const auto& [id, record] : assetsById)
        {
            // Only a record of the same extension can be the moved file: a
            // file renamed to another extension is a new asset.
            if (!record || record->extension != ext)
                continue;
            const std::string candidate = root + record->relpath;
            if (!IsRegularFileText(candidate) && IsRegularFileText(candidate + ".zma"))
            {
                // Plain copies of the paths leave the block, since the record may change once the
                // mutex is released.
                oldPath = record->relpath;
                orphan = candidate + ".zma";
                break;
            }
        }
    }
    if (orphan.empty())
        return nullptr;
    AssetMeta sm;
    if (!sm.LoadSidecar(orphan) || sm.id == Guid{})
        return nullptr;
    const std::string sidecarPath = absPath + ".zma";
    const std::string fileName = GetFileName(absPath);
    const KEType type = KETypeFromExtension(ext);
    if (writesSideFiles)
        RenameText(sidecarPath, orphan);
    sm.file = fileName;
    sm.name = StemOf(fileName);
    sm.type = type;
    if (writesSideFiles && type != 0)
        sm.SaveSidecar(sidecarPath, false, false);
    std::lock_guard lock(mutex);
    AssetPtr record = GetAssetByRelPathUnlocked(oldPath);
    // The mutex was free during the disk work, so the record is looked up again. It is moved only
    // if the old path still has one and its id is the one in the side file.
    if (!record || record->id != sm.id)
        return nullptr;
    // Unloads the value: the file was matched by extension and leftover side file alone, so its
    // contents may differ.
    Rehome(record, relPath, sm, true);
    return record;
}

// Moves the record to the new path if a side file proves its id. In the other cases, an unknown
// old path, another extension or no usable side file, the new path is handled as an added file and
// a known old record is marked deleted.
AssetSource::AssetPtr AssetSource::RenameFile(const std::string& relPath, const std::string& oldRelPath, Guid guid,
                                              bool forceSidecar)
{
    if (oldRelPath.empty())
        return nullptr;
    const std::string absPath = root + relPath;
    const std::string ext = GetFileExtensionLower(relPath);
    const KEType type = KETypeFromExtension(ext);
    const std::string fileName = GetFileName(absPath);
    const std::string sidecarPath = absPath + ".zma";
    const auto addNew = [&] {
        return UpdateAssetByFile(relPath, AssetFileAdded, std::string(), true, guid, forceSidecar, false,
                                 nullptr);
    };
    {
        std::unique_lock lock(mutex);
        AssetPtr old = GetAssetByRelPathUnlocked(oldRelPath);
        if (!old)
        {
            // UpdateAssetByFile takes the mutex itself, so it must be free before addNew runs.
            lock.unlock();
            return addNew();
        }
        // Both extensions are in lower case, so "A.PNG" to "b.png" is a plain rename, while
        // "a.png" to "a.jpg" ends the old asset and starts a new one.
        if (GetFileExtensionLower(oldRelPath) != ext)
        {
            old->MarkDeleted();
            ++old->revision;
            ++changeCounter;
            lock.unlock();
            return addNew();
        }
    }
    const std::string oldSidecar = root + oldRelPath + ".zma";
    AssetMeta sm;
    bool fromOld = sm.LoadSidecar(oldSidecar) && sm.id != Guid{};
    if (!fromOld)
    {
        // Clears what the first attempt may have left, so that no field of the old side file mixes
        // with the one read next. That one is at the new path, where it is if it was renamed along
        // with the asset.
        sm = AssetMeta();
        if (!sm.LoadSidecar(sidecarPath) || sm.id == Guid{})
        {
            UpdateAssetByFile(oldRelPath, AssetFileRemoved, std::string(), false, Guid{}, false, false, nullptr);
            return addNew();
        }
    }
    // Only a side file still at the old place has to move. One already found at the new path is
    // not written; the changes below then reach only the record's meta.
    if (writesSideFiles && fromOld)
        RenameText(sidecarPath, oldSidecar);
    sm.file = fileName;
    sm.name = StemOf(fileName);
    sm.type = type;
    if (writesSideFiles && fromOld && type != 0)
        sm.SaveSidecar(sidecarPath, false, false);
    std::lock_guard lock(mutex);
    AssetPtr record = GetAssetByRelPathUnlocked(oldRelPath);
    if (!record || record->id != sm.id)
        return nullptr;
    // Unlike after a search for a moved file, the loaded value is kept, because a rename changes
    // the path and not the contents.
    Rehome(record, relPath, sm, false);
    return record;
}

// Must run before relpath or filepath change, because the keys are worked out from them; otherwise
// the old keys would stay behind. The id map and the type list are not touched.
void AssetSource::Unindex(const AssetPtr& record)
{
    EraseIfOwned(assetsByRelPath, record->relpath, record);
    EraseIfOwned(assetsByFileName, GetFileName(record->relpath), record);
    EraseIfOwned(assetsByAbsPath, record->filepath, record);
}

// Overwrites whatever record held these keys before; that record stays reachable by its id.
void AssetSource::Index(const AssetPtr& record)
{
    assetsByRelPath[record->relpath] = record;
    assetsByFileName[GetFileName(record->relpath)] = record;
    assetsByAbsPath[record->filepath] = record;
}

// Gives a record a new path while its id stays the same, so the id map needs no change. The keys
// are removed under the old path and set under the new one, with the fields changed in between.
void AssetSource::Rehome(const AssetPtr& record, const std::string& relPath, const AssetMeta& meta, bool unload)
{
    Unindex(record);
    const KEType oldType = record->type;
    record->relpath = relPath;
    record->filepath = root + relPath;
    record->extension = GetFileExtensionLower(relPath);
    record->type = KETypeFromExtension(record->extension);
    record->name = meta.name;
    record->meta = meta;
    record->Undelete();
    ++record->revision;
    if (unload)
        record->Unload();
    Index(record);
    // The type lists change only when the type does; a second push_back would list the record
    // twice.
    if (record->type != oldType)
    {
        RemoveFromTypeList(assetsByType, oldType, record->id);
        assetsByType[record->type].push_back(record);
    }
    ++changeCounter;
}

bool AssetSource::RegisterAsset(const std::string& relativePath, Guid guid, const std::string& assetName,
                                AssetPtr* out)
{
    std::lock_guard lock(mutex);
    return RegisterAssetUnlocked(relativePath, guid, assetName, out);
}

bool AssetSource::RegisterAssetUnlocked(const std::string& relativePath, Guid guid, const std::string& assetName,
                                        AssetPtr* out)
{
    return RegisterUnlocked(relativePath, guid, assetName, nullptr, out);
}

// Refuses a path that has a record, even a deleted one, and an id that belongs to a live record.
// An unknown id gets a new record, `made` if the caller built one. An id whose record is deleted
// brings that record back at the new path, and `made` is not used.
bool AssetSource::RegisterUnlocked(const std::string& relativePath, Guid guid, const std::string& assetName,
                                   AssetPtr made, AssetPtr* out)
{
    if (auto taken = assetsByRelPath.find(relativePath); taken != assetsByRelPath.end() && taken->second)
        return false;
    auto known = assetsById.find(guid);
    if (known == assetsById.end() || !known->second)
    {
        auto record = made ? std::move(made) : std::make_shared<Asset>(relativePath, root + relativePath, guid, assetName);
        record->source = this;
        Index(record);
        assetsById[guid] = record;
        assetsByType[record->type].push_back(record);
        ++changeCounter;
        if (out)
            *out = std::move(record);
        return true;
    }
    AssetPtr record = known->second;
    // Example: "b.png" is a copy of "a.png" with the same side file. While "a.png" is live the
    // copy is refused; once it is marked deleted, its record moves to "b.png".
    if (!record->deleted)
        return false;
    Unindex(record);
    const KEType oldType = record->type;
    record->relpath = relativePath;
    record->filepath = root + relativePath;
    record->extension = GetFileExtensionLower(relativePath);
    record->type = KETypeFromExtension(record->extension);
    // The meta is not set here; callers that have one store it in the record they get through
    // `out`.
    record->name = assetName.empty() ? GetFileBaseName(relativePath) : assetName;
    record->deleted = false;
    ++record->revision;
    record->source = this;
    record->Unload();
    Index(record);
    if (record->type != oldType)
    {
        RemoveFromTypeList(assetsByType, oldType, guid);
        assetsByType[record->type].push_back(record);
    }
    ++changeCounter;
    if (out)
        *out = std::move(record);
    return true;
}

// Frees the path for another asset, which a mere removal does not, as RegisterUnlocked refuses a
// path with a deleted record. The record stays known by id and can be registered again elsewhere.
bool AssetSource::ReleasePath(const std::string& relativePath)
{
    std::lock_guard lock(mutex);
    AssetPtr record = GetAssetByRelPathUnlocked(relativePath);
    if (!record)
        return false;
    record->MarkDeleted();
    ++record->revision;
    Unindex(record);
    ++changeCounter;
    return true;
}

// Lookups also return records marked deleted; a caller that needs a present file has to check the
// flag.
AssetSource::AssetPtr AssetSource::GetAssetById(const Guid& guid)
{
    std::lock_guard lock(mutex);
    const auto found = assetsById.find(guid);
    return found == assetsById.end() ? nullptr : found->second;
}

AssetSource::AssetPtr AssetSource::GetAssetByRelPath(const std::string& relativePath)
{
    std::lock_guard lock(mutex);
    return GetAssetByRelPathUnlocked(relativePath);
}

// The raw pointer holds no share in the record. It is good only while the source or someone else
// keeps the record, and an Init with another root lets go of it.
Asset* AssetSource::FindAssetByRelPath(const std::string& relativePath)
{
    return GetAssetByRelPath(relativePath).get();
}

AssetSource::AssetPtr AssetSource::GetAssetByRelPathUnlocked(const std::string& relativePath) const
{
    const auto found = assetsByRelPath.find(relativePath);
    return found == assetsByRelPath.end() ? nullptr : found->second;
}

AssetSource::AssetPtr AssetSource::GetAssetByAbsPath(const std::string& absolutePath)
{
    std::lock_guard lock(mutex);
    const auto found = assetsByAbsPath.find(absolutePath);
    return found == assetsByAbsPath.end() ? nullptr : found->second;
}

// When several folders have a file of this name, the record indexed last is returned.
AssetSource::AssetPtr AssetSource::GetAssetByFileName(const std::string& fileName)
{
    std::lock_guard lock(mutex);
    const auto found = assetsByFileName.find(fileName);
    return found == assetsByFileName.end() ? nullptr : found->second;
}

Asset* AssetSource::FindAssetByFileName(const std::string& fileName)
{
    return GetAssetByFileName(fileName).get();
}

// Returns a copy of the list, so the caller can walk it without the mutex while assets are added.
std::vector<AssetSource::AssetPtr> AssetSource::GetAssetsByType(KEType assetType)
{
    std::lock_guard lock(mutex);
    const auto found = assetsByType.find(assetType);
    return found == assetsByType.end() ? std::vector<AssetPtr>() : found->second;
}

// Includes deleted records and follows the order of the id map, not that of the paths.
std::vector<AssetSource::AssetPtr> AssetSource::ListFolder(const std::string& folder)
{
    const bool whole = IsWholeSource(folder);
    std::vector<AssetPtr> found;
    std::lock_guard lock(mutex);
    for (const auto& [id, record] : assetsById)
        if (record && (whole || IsPathUnder(record->relpath, folder)))
            found.push_back(record);
    return found;
}

AssetSource::AssetPtr AssetSource::GetAssetInFolder(const Guid& guid, const std::string& folder)
{
    const bool whole = IsWholeSource(folder);
    std::lock_guard lock(mutex);
    const auto found = assetsById.find(guid);
    if (found == assetsById.end() || !found->second || !(whole || IsPathUnder(found->second->relpath, folder)))
        return nullptr;
    return found->second;
}

// The extension is compared as given with the stored form, which is lower case and has no dot:
// "png", not ".PNG".
std::vector<AssetSource::AssetPtr> AssetSource::FindAssetsByExtension(const std::string& folder,
                                                                      const std::string& extension)
{
    const bool whole = IsWholeSource(folder);
    std::vector<AssetPtr> found;
    std::lock_guard lock(mutex);
    for (const auto& [id, record] : assetsById)
        if (record && record->extension == extension && (whole || IsPathUnder(record->relpath, folder)))
            found.push_back(record);
    return found;
}

// Names only the direct subfolders that hold a present file at some depth. For "tex", the path
// "tex/wood/oak.png" gives "wood", and "tex/a.png" gives nothing.
std::set<std::string> AssetSource::ListSubfolders(const std::string& folder)
{
    std::string prefix;
    if (!IsWholeSource(folder))
    {
        prefix = folder;
        // The slash keeps "tex" from matching "textures/a.png". For the whole source the prefix
        // stays empty and fits every path.
        if (!prefix.ends_with('/'))
            prefix += '/';
    }
    std::set<std::string> names;
    std::lock_guard lock(mutex);
    for (const auto& [id, record] : assetsById)
    {
        if (!record || record->deleted || !record->relpath.starts_with(prefix))
            continue;
        const std::string_view rest = std::string_view(record->relpath).substr(prefix.size());
        if (const size_t slash = rest.find('/'); slash != std::string_view::npos)
            names.emplace(rest.substr(0, slash));
    }
    return names;
}

std::vector<AssetSource::AssetPtr> AssetSource::GetAllAssets()
{
    std::vector<AssetPtr> all;
    std::lock_guard lock(mutex);
    all.reserve(assetsById.size());
    for (const auto& [id, record] : assetsById)
        all.push_back(record);
    return all;
}
bool AssetSource::IsPayloadCached(const std::string& /*relativePath*/) const
{
    return true;
}

// The error code overload reports a failure without throwing. A result of 0 can mean a missing
// file as well as an empty one.
uint64_t AssetSource::GetPayloadSize(const std::string& relativePath) const
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(Utf8ToGenericPath(root + relativePath), error);
    return error ? 0 : static_cast<uint64_t>(size);
}

// Returns how many of the paths are not cached and starts no transfer; with IsPayloadCached
// answering true as above, that is 0.
size_t AssetSource::FetchPayloads(const std::vector<std::string>& relativePaths)
{
    return static_cast<size_t>(std::count_if(relativePaths.begin(), relativePaths.end(),
                                             [this](const std::string& path) { return !IsPayloadCached(path); }));
}
} // namespace ke
