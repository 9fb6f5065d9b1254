#pragma once

// ke::AssetSource: one named folder of asset files. Every file below the root
// that is not excluded is one ke::Asset with a stable Guid kept in its ".zma"
// side file. The source indexes its records in five maps guarded by one
// plain mutex: by Guid (every record, deleted ones included), by relative
// path, by file name (the last registered of a name wins), by absolute path
// and by type (lists in order of registration). A removed file only marks its
// record deleted; a file that comes back under the same Guid, at any path,
// takes the record back.
//
// Init scans the folder (one "LongPool" task per file, with the source's
// "assets.list" cache sparing the existence test and the side-file read of
// the files it lists) and UpdateAssetByFile is the one procedure that turns
// news of an added, changed, removed or renamed file into changes of records
// and side files. Init must not run while other threads use the source;
// everything else may be called from any thread. Lookups return copies made
// under the lock; the Find forms return plain pointers that stay valid while
// the record stays registered (records leave only when Init finds a new root).

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetList.h"
#include "Core/File/FileSystem.h"
#include "Core/KEAny/Guid.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ke
{
class FolderSyncBatch;

// The kinds of file change that UpdateAssetByFile applies.
enum AssetFileChange : int32_t
{
    AssetFileNone = 0,
    AssetFileAdded = 1,
    AssetFileRemoved = 2,
    AssetFileChanged = 3,
    AssetFileRenamed = 4,
};

struct GuidHash
{
    size_t operator()(const Guid& id) const noexcept { return std::hash<uint64_t>{}(id.hi * 0x9E3779B97F4A7C15ull ^ id.lo); }
};

// The '/'-separated path holds `segment` as one whole segment.
bool PathHasSegment(std::string_view path, std::string_view segment);
// Files under a ".git" or an "Agent Logs" folder are never assets
// (backslashes count as '/').
bool IsIgnoredAssetPath(std::string_view path);

class AssetSource
{
public:
    using AssetPtr = std::shared_ptr<Asset>;

    AssetSource() = default;
    // Records that outlive their source no longer point at it.
    ~AssetSource();
    AssetSource(const AssetSource&) = delete;
    AssetSource& operator=(const AssetSource&) = delete;

    // (Re)initialises the source: stores the name and options, sets `root`
    // (with a trailing '/'), marks every record deleted (or, for a new root,
    // forgets them all), then registers every file the list and the walk
    // name, in parallel, and returns when all are handled.
    void Init(const std::string& root, std::string name, bool useAssetList, bool writesSideFiles);

    // Applies one file change (paths relative to `root`) and returns the
    // file's asset, empty when the file is no asset or could not be
    // registered. `guid` is the id to give a new asset (zero: a new random
    // one); `forceSidecar` writes a new asset's side file even in a source
    // that writes none; `skipFileCheck` trusts that the file exists;
    // `sidecarBytes` is the side file from the asset list (null: read it
    // from disk; empty: the file has none).
    AssetPtr UpdateAssetByFile(const std::string& relPath, int32_t kind, const std::string& oldRelPath,
                               bool searchMoved, Guid guid, bool forceSidecar, bool skipFileCheck,
                               const std::string* sidecarBytes);

    // A folder source is always ready; a cloud source once its listing is in.
    bool IsReady() const;
    // Waits for IsReady at most 60 seconds, polling every 50 ms.
    void WaitReady() const;

    // Enters the asset of one file (see UpdateAssetByFile, the one caller).
    // Fails when the path holds an asset already or the Guid belongs to a
    // live record; a deleted record of the Guid is moved to the new path.
    bool RegisterAsset(const std::string& relativePath, Guid guid, const std::string& assetName,
                       AssetPtr* out = nullptr);

    // Marks the record at the path deleted and takes it off the path's keys
    // (it stays findable by its Guid), so that another asset can take the
    // path. False when no record is there.
    bool ReleasePath(const std::string& relativePath);

    AssetPtr GetAssetById(const Guid& guid);
    AssetPtr GetAssetByRelPath(const std::string& relativePath);
    Asset* FindAssetByRelPath(const std::string& relativePath);
    // For code that holds `mutex` already.
    AssetPtr GetAssetByRelPathUnlocked(const std::string& relativePath) const;
    AssetPtr GetAssetByAbsPath(const std::string& absolutePath);
    AssetPtr GetAssetByFileName(const std::string& fileName);
    Asset* FindAssetByFileName(const std::string& fileName);
    std::vector<AssetPtr> GetAssetsByType(KEType assetType);
    // "", ".", "./" and "/" name the whole source; deleted records included.
    std::vector<AssetPtr> ListFolder(const std::string& folder);
    // The record of the Guid when ListFolder(folder) lists it, else none.
    AssetPtr GetAssetInFolder(const Guid& guid, const std::string& folder);
    std::vector<AssetPtr> FindAssetsByExtension(const std::string& folder, const std::string& extension);
    // The first-level subfolders of the folder holding a live asset.
    std::set<std::string> ListSubfolders(const std::string& folder);
    // A copy of every record, in the Guid map's order.
    std::vector<AssetPtr> GetAllAssets();

    // Payloads. This platform's sources keep every payload as the file in
    // their own folder: it is always held locally, its size is the file's
    // (0 without a file), and fetching has nothing to bring: it answers how
    // many of the paths were not held locally.
    bool IsPayloadCached(const std::string& relativePath) const;
    uint64_t GetPayloadSize(const std::string& relativePath) const;
    size_t FetchPayloads(const std::vector<std::string>& relativePaths);

    std::string root;
    std::string name;

private:
    // Guards the five maps below: the source's own functions take it, and
    // the Unlocked forms and Rehome expect it held.
    mutable std::mutex mutex;

public:
    std::unordered_map<Guid, AssetPtr, GuidHash> assetsById;
    std::unordered_map<std::string, AssetPtr> assetsByRelPath;
    std::unordered_map<std::string, AssetPtr> assetsByFileName;
    std::unordered_map<std::string, AssetPtr> assetsByAbsPath;
    std::unordered_map<KEType, std::vector<AssetPtr>> assetsByType;
    // Raised by every registration and every change applied to a record.
    std::atomic<int32_t> changeCounter{0};
    AssetList assetList;
    // Non-zero once a cloud listing has arrived; folder sources have none.
    std::atomic<int32_t> listingComplete{0};
    bool useAssetList = false;
    bool writesSideFiles = false;
    bool servesServer = false;
    bool servesClient = false;
    // The remote listing of a cloud source; nothing in this program attaches
    // one, so every source is a folder source.
    const void* cloudListing = nullptr;

private:
    // A new file's registration as AddNewFile finds it (side file read or
    // written), before it is registered.
    struct NewFile
    {
        std::string relPath;
        Guid id;
        std::string assetName;
        AssetMeta meta;
    };

    // Whether UpdateAssetByFile takes the path of that kind: not a side file,
    // a temporary or an ignored path, and a regular file where it checks.
    bool TakesFile(const std::string& relPath, int32_t kind, bool skipFileCheck) const;
    // Under `mutex`: the live or deleted record at the path, undeleted and
    // marked changed; null when there is none.
    AssetPtr RefreshExistingUnlocked(const std::string& relPath);
    // A new file of the scan, ready to be registered: its record and the
    // keys of its file name and absolute path are made.
    struct ScannedFile
    {
        const AssetListEntry* entry;
        NewFile file;
        AssetPtr record;
        std::string fileName;
        std::string absPath;
    };
    // The scan's share of entries as UpdateAssetByFile adds each, with the
    // records looked up once: TakeFresh revives the known ones and returns
    // the others, which PrepareFresh reads and prepares (the folders of the
    // side files it writes go to the scan's batch). RegisterScanned then
    // registers them in one batch.
    std::vector<const AssetListEntry*> TakeFresh(const AssetListEntry* entries, size_t count, bool skipCheck);
    std::vector<ScannedFile> PrepareFresh(const std::vector<const AssetListEntry*>& fresh, FolderSyncBatch& scan);
    void RegisterScanned(std::vector<ScannedFile>& files);
    // Under `mutex`: RegisterUnlocked for a scanned file whose path is free
    // and whose Guid no record holds, each map searched once and the keys
    // moved in. False, with nothing changed, when the file needs the
    // general form (or fails as it would there).
    bool RegisterNewScannedUnlocked(ScannedFile& scanned, std::vector<AssetPtr>*& typeList, KEType& listType);
    void ScanFailed(const AssetListEntry& entry, const std::exception& error) const;
    AssetPtr AddNewFile(const std::string& relPath, bool searchMoved, Guid guid, bool forceSidecar,
                        const std::string* sidecarBytes);
    // AddNewFile up to the registration; false (and `moved` set) when the
    // file is a moved one found by the search.
    bool PrepareNewFile(const std::string& relPath, bool searchMoved, Guid guid, bool forceSidecar,
                        const std::string* sidecarBytes, NewFile& out, AssetPtr& moved);
    bool RegisterAssetUnlocked(const std::string& relativePath, Guid guid, const std::string& assetName,
                               AssetPtr* out);
    // The same with the record a new Guid gets made already (null: made
    // here), as the constructor would make it from these arguments.
    bool RegisterUnlocked(const std::string& relativePath, Guid guid, const std::string& assetName, AssetPtr made,
                          AssetPtr* out);
    AssetPtr SearchMovedFile(const std::string& relPath);
    AssetPtr RenameFile(const std::string& relPath, const std::string& oldRelPath, Guid guid, bool forceSidecar);
    // Under `mutex`: moves the record to the new path's keys.
    void Rehome(const AssetPtr& record, const std::string& relPath, const AssetMeta& meta, bool unload);
    void Unindex(const AssetPtr& record);
    void Index(const AssetPtr& record);
};

namespace asset::detail
{
// The relative paths of the candidate asset files below the folder, sorted
// and each once: every regular file except ".gitignore" files and what
// IsIgnoredAssetPath names. A subfolder that cannot be read ends the walk
// with a warning.
void CollectCandidateFiles(const FilePath& folder, std::vector<std::string>& paths);
// The file operations counted since the snapshot.
FileSystem::OpStats OpsSince(const FileSystem::OpStats& before);
} // namespace asset::detail
} // namespace ke
