/*
 * Keeps the process-wide list of asset sources and answers lookups by id, path, file name, type or
 * legacy id. The state sits in one lazily created database whose source list is sorted by rank;
 * single-result lookups walk it in that order and stop at the first hit, so an earlier source
 * hides a later one. Listing calls join the results of the sources instead. A texture-by-image
 * index is built on demand and rebuilt once the summed change counters of the sources differ from
 * the stored sum. No lock guards the list or the index.
 */
#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/BuiltInAssetIds.h"
#include "Core/Asset/Assets.h"

#include "Core/Asset/AssetLink.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <unordered_map>

namespace ke
{
namespace
{
// Entries stay sorted by ascending priority, and equal priorities keep the order in which they
// were added. The index fields mean something only while indexBuilt is true.
struct Database
{
    // The source is held through a pointer so that its address survives inserts that shift or
    // reallocate the vector; callers keep raw AssetSource pointers handed out by the lookups.
    struct Entry
    {
        std::unique_ptr<AssetSource> source;
        int priority = 0;
    };
    std::vector<Entry> sources;
    // Keyed by the image's id. The shared pointers keep textures alive until the next rebuild or
    // ResetDatabase.
    std::unordered_map<Guid, std::shared_ptr<Asset>, GuidHash> textureByImage;
    // The value of ChangeSum when the index was last known to be current; a different sum makes
    // GetTextureForImage rebuild it.
    int32_t indexChangeSum = 0;
    bool indexBuilt = false;
};

// Set as the database's teardown at process exit begins. Constant-initialised
// and trivially destroyed, so it can be read at any moment of the exit.
std::atomic<bool> g_databaseTornDown{false};

// A destructor's body runs before the members are destroyed, so the flag is already set while the
// sources are being torn down, and a call to Db() from there gets the fallback.
struct LiveDatabase
{
    ~LiveDatabase() { g_databaseTornDown = true; }
    Database database;
};

// A user destroyed after the database (a renderer held by a static made
// before the first asset call) finds an empty database, not a destroyed one.
Database& Db()
{
    if (g_databaseTornDown)
    {
        // Allocated and never deleted, so this fallback has no teardown of its own and stays
        // usable until the process ends.
        static Database* const afterTeardown = new Database;
        return *afterTeardown;
    }
    static LiveDatabase live;
    return live.database;
}

// Makes "/data/a" and "/data/a/" compare equal to a stored root that ends in a slash. An empty
// folder becomes "/".
std::string WithSlash(const std::string& folder)
{
    return folder.ends_with('/') ? folder : folder + "/";
}

// Returns the first non-null result in priority order. A lookup returns null to pass a source
// over, and it must not add or remove sources, since that would invalidate the loop's iterators.
template <typename Lookup>
std::shared_ptr<Asset> FirstHit(Lookup lookup)
{
    for (const Database::Entry& entry : Db().sources)
        if (std::shared_ptr<Asset> found = lookup(*entry.source))
            return found;
    return nullptr;
}

// Adds as unsigned because counters may overflow the sum and signed overflow is undefined:
// 2147483647 + 1 gives 2147483648, returned as -2147483648. Callers compare results only for
// equality, so wrapping does no harm.
int32_t ChangeSum()
{
    uint32_t sum = 0;
    for (const Database::Entry& entry : Db().sources)
        sum += static_cast<uint32_t>(entry.source->changeCounter.load());
    return static_cast<int32_t>(sum);
}
} // namespace

std::map<std::string, Guid>& LegacyAssetIdTable()
{
    static std::map<std::string, Guid> table = [] {
        // With emplace, the first row wins if an old id is listed twice.
        std::map<std::string, Guid> rows;
        for (const asset::detail::BuiltInAssetId& row : asset::detail::BuiltInAssetIds())
            rows.emplace(row.oldId, Guid::ParseHexString(row.guidHex));
        return rows;
    }();
    return table;
}

namespace
{
// Built while the process starts, so that any thread may read it unlocked.
[[maybe_unused]] const bool g_legacyIdsBuilt = (LegacyAssetIdTable(), true);
} // namespace

namespace asset::detail
{
// Destroys the sources, so every AssetSource pointer handed out earlier dangles afterwards. Assets
// that others still share live on.
void ResetDatabase()
{
    Database& db = Db();
    db.sources.clear();
    db.textureByImage.clear();
    db.indexChangeSum = 0;
    db.indexBuilt = false;
}

// Used by the texture creation to keep a built index current.
void NoteTextureForImage(const Guid& imageId, const std::shared_ptr<Asset>& texture)
{
    Database& db = Db();
    // Without an index there is nothing to keep current: the scan in GetTextureForImage starts
    // from the sources themselves.
    if (!db.indexBuilt)
        return;
    // An image that already has a texture in the index keeps it. Storing the sum anew means
    // counter changes up to this point do not trigger a full rescan at the next lookup.
    db.textureByImage.emplace(imageId, texture);
    db.indexChangeSum = ChangeSum();
}
} // namespace asset::detail

// Returns null when a source with this root exists already, with or without a trailing slash in
// the argument. Otherwise the database owns the new source and the returned pointer is borrowed.
AssetSource* Assets::AddSource(const std::string& root, std::string name, bool useAssetList, bool writesSideFiles,
                               bool servesServer, bool servesClient)
{
    KE_LOG_INFO("Adding AssetSource '{}' with root '{}'", name, root);
    if (GetSourceByRoot(root))
        return nullptr;
    Database& db = Db();
    const int priority = AssetSourceRank(name);
    // Finds the first entry with a strictly greater priority, so a newcomer goes behind its
    // equals: with priorities 0, 1, 1, 3 a new 1 is inserted before the 3.
    const auto place = std::find_if(db.sources.begin(), db.sources.end(),
                                    [&](const Database::Entry& entry) { return entry.priority > priority; });
    // The entry is in the list before Init runs, so lookups made during Init can already reach
    // this source. The side flags are set first for the same reason.
    auto inserted = db.sources.insert(place, Database::Entry{std::make_unique<AssetSource>(), priority});
    AssetSource* source = inserted->source.get();
    source->servesServer = servesServer;
    source->servesClient = servesClient;
    // The name is moved into Init below, so the closing log line needs its own copy.
    const std::string logName = name;
    source->Init(root, std::move(name), useAssetList, writesSideFiles);
    KE_LOG_INFO("AssetSource '{}' Init done", logName);
    return source;
}

AssetSource* Assets::GetSource(const std::string& name)
{
    for (const Database::Entry& entry : Db().sources)
        if (entry.source->name == name)
            return entry.source.get();
    return nullptr;
}

AssetSource* Assets::GetSourceByRoot(const std::string& folder)
{
    const std::string root = WithSlash(folder);
    for (const Database::Entry& entry : Db().sources)
        if (entry.source->root == root)
            return entry.source.get();
    return nullptr;
}

AssetSource* Assets::FindSourceForPath(const std::string& path)
{
    // An exact root match goes first, so a source whose root lies inside another source's root is
    // found for its own root folder even when the outer source ranks earlier.
    if (AssetSource* source = GetSourceByRoot(path))
        return source;
    for (const Database::Entry& entry : Db().sources)
        if (IsPathUnder(path, entry.source->root))
            return entry.source.get();
    return nullptr;
}

// A plain text prefix test without any normalising. For the root "/data/a/", the path
// "/data/a/x.png" matches, while "/data/ab.png" and "/data/a" do not.
AssetSource* Assets::GetSourceByPathPrefix(const std::string& path)
{
    for (const Database::Entry& entry : Db().sources)
        if (path.starts_with(entry.source->root))
            return entry.source.get();
    return nullptr;
}

AssetSource* Assets::GetAppDataSource()
{
    return GetSource(kAppDataSource);
}

AssetSource* Assets::GetCommonAssetsSource()
{
    return GetSource(kCommonAssetsSource);
}

// Falls back to the app data source when there is no dedicated one; the result is null if both are
// absent.
AssetSource* Assets::GetClientCorvaneSource()
{
    AssetSource* source = GetSource(kCorvaneClientSource);
    return source ? source : GetSource(kAppDataSource);
}

AssetSource* Assets::GetServerCorvaneSource()
{
    AssetSource* source = GetSource(kCorvaneServerSource);
    return source ? source : GetSource(kAppDataSource);
}

std::vector<std::string> Assets::GetSourceNames()
{
    std::vector<std::string> names;
    for (const Database::Entry& entry : Db().sources)
        names.push_back(entry.source->name);
    return names;
}

// The pointers are borrowed and hold until ResetDatabase; the vector itself is a snapshot that
// later AddSource calls do not extend.
std::vector<AssetSource*> Assets::GetSources()
{
    std::vector<AssetSource*> sources;
    for (const Database::Entry& entry : Db().sources)
        sources.push_back(entry.source.get());
    return sources;
}

Assets::AssetPtr Assets::UpdateAssetByFile(const std::string& absPath, int32_t kind, const std::string& oldAbsPath,
                                           Guid guid, bool forceSidecar)
{
    // The new path chooses the source; the old path is consulted only when the new one lies under
    // no root.
    AssetSource* source = GetSourceByPathPrefix(absPath);
    if (!source && !oldAbsPath.empty())
        source = GetSourceByPathPrefix(oldAbsPath);
    if (!source)
        return nullptr;
    std::string relPath;
    if (!MakePathRelative(absPath, source->root, relPath))
        return nullptr;
    // An old path that cannot be expressed relative to the chosen source, such as one from another
    // source, is passed on as empty. The clear also drops anything the failed call may have
    // written.
    std::string oldRelPath;
    if (!oldAbsPath.empty() && !MakePathRelative(oldAbsPath, source->root, oldRelPath))
        oldRelPath.clear();
    return source->UpdateAssetByFile(relPath, kind, oldRelPath, true, guid, forceSidecar, false, nullptr);
}

// Runs Init again on the same object with its current settings, so pointers to the source stay
// valid. An unknown root is ignored.
void Assets::ReinitSource(const std::string& root)
{
    if (AssetSource* source = GetSourceByRoot(root))
        source->Init(root, source->name, source->useAssetList, source->writesSideFiles);
}

Assets::AssetPtr Assets::GetAssetById(const Guid& guid)
{
    return FirstHit([&](AssetSource& source) { return source.GetAssetById(guid); });
}

// A source that does not serve the requested side yields null, so the search goes on and may find
// the same id in a later source.
Assets::AssetPtr Assets::GetSideAssetById(const Guid& guid, bool serverSide)
{
    return FirstHit([&](AssetSource& source) {
        return (serverSide ? source.servesServer : source.servesClient) ? source.GetAssetById(guid) : nullptr;
    });
}

Assets::AssetPtr Assets::GetAssetByPath(const std::string& absolutePath)
{
    return FirstHit([&](AssetSource& source) { return source.GetAssetByAbsPath(absolutePath); });
}

// The shared pointer is dropped on return, so the raw pointer is good only while the source or
// another owner keeps the asset.
Asset* Assets::FindAssetByPath(const std::string& absolutePath)
{
    return GetAssetByPath(absolutePath).get();
}

// An empty source name searches every source.
Assets::AssetPtr Assets::GetAssetByRelPath(const std::string& sourceName, const std::string& relativePath)
{
    return FirstHit([&](AssetSource& source) {
        return sourceName.empty() || source.name == sourceName ? source.GetAssetByRelPath(relativePath) : nullptr;
    });
}

Asset* Assets::FindAssetByRelPath(const std::string& sourceName, const std::string& relativePath)
{
    return GetAssetByRelPath(sourceName, relativePath).get();
}

// The path only selects the source; the file name is then looked up in that whole source, not just
// in the given folder.
Assets::AssetPtr Assets::GetAssetByFileName(const std::string& path, const std::string& fileName)
{
    AssetSource* source = FindSourceForPath(path);
    return source ? source->GetAssetByFileName(fileName) : nullptr;
}

Asset* Assets::FindAssetByFileName(const std::string& path, const std::string& fileName)
{
    return GetAssetByFileName(path, fileName).get();
}

// Tries the cheapest and most specific answers first: the built-in table, then the file name for
// "kv" ids, then paths below "Sdk/Assets/" in the app data source. Each failure exit reports the
// id.
Assets::AssetPtr Assets::GetAssetByOldId(const std::string& oldId)
{
    const std::map<std::string, Guid>& table = LegacyAssetIdTable();
    // A table id whose asset is not present falls through to the path search, but skips the "kv"
    // search, which is for ids outside the table.
    if (const auto known = table.find(oldId); known != table.end())
    {
        if (AssetPtr found = GetAssetById(known->second))
            return found;
    }
    else if (GetFileExtensionLower(oldId) == "kv")
    {
        const std::string fileName = GetFileName(oldId);
        if (AssetPtr found = FirstHit([&](AssetSource& source) { return source.GetAssetByFileName(fileName); }))
            return found;
    }
    const auto fail = [&] {
        AssetsReworkError(std::string("GetAssetByOldId err not found: ").append(oldId));
        return AssetPtr();
    };
    AssetSource* appData = GetAppDataSource();
    if (!appData)
        return fail();
    // PATH_MAX counts the terminating null, hence the >= below. The prefix has 11 characters, so
    // with a PATH_MAX of 4096 an id of 4084 characters passes and one of 4085 fails.
    const std::string base = std::string("Sdk/Assets/").append(oldId);
    // Every relative path of a source is that of a file the file system
    // listed, so a longer one names nothing. Legacy ids come from links in
    // downloaded files and a link that finds nothing asks again each time:
    // an id of megabytes must not cost a search through a copy of it per
    // type name.
    if (base.size() >= PATH_MAX)
        return fail();
    if (AssetPtr found = appData->GetAssetByRelPath(base))
        return found;
    // The suffix length includes the dot. For "ui/logo.Image", cutting 6 characters leaves
    // "Sdk/Assets/ui/logo", tried as ".png", ".jpg" and so on; the list order decides when several
    // files exist.
    const auto tryExtensions = [&](size_t suffixLength, std::initializer_list<const char*> extensions) {
        const std::string stem = base.substr(0, base.size() - suffixLength);
        for (const char* extension : extensions)
            if (AssetPtr found = appData->GetAssetByRelPath(std::string(stem).append(".").append(extension)))
                return found;
        return AssetPtr();
    };
    if (oldId.ends_with(".Image"))
    {
        if (AssetPtr found = tryExtensions(6, {"png", "jpg", "jpeg", "tga", "bmp", "dds", "pvr", "hdr", "webp"}))
            return found;
    }
    else if (oldId.ends_with(".BinData"))
    {
        if (AssetPtr found = tryExtensions(8, {"dat"}))
            return found;
    }
    else if (oldId.ends_with(".FontFile"))
    {
        if (AssetPtr found = tryExtensions(9, {"ttf", "tte", "otf"}))
            return found;
    }
    // Only a file name without a dot gets a try per type name, in type order; a dot in a folder
    // name does not prevent it.
    if (GetFileName(base).find('.') == std::string::npos)
        for (KEType id = 0; id < kKETypeCount; ++id)
            if (AssetPtr found = appData->GetAssetByRelPath(std::string(base).append(".").append(KETypeToName(id))))
                return found;
    return fail();
}

std::string Assets::MakeTexturePathForImage(const Guid& guid)
{
    if (guid == Guid{})
        return {};
    return std::string(kThumbnailFolder).append("/").append(guid.ToHexString()).append(".png.keTexture");
}

Assets::AssetPtr Assets::GetThumbnailTexture(const Guid& guid)
{
    // A zero id would produce an empty path, so it is turned away before the sources are searched.
    if (guid == Guid{})
        return nullptr;
    return GetAssetByRelPath(std::string(), MakeTexturePathForImage(guid));
}

bool Assets::IsRegisteredAsset(const AssetPtr& asset)
{
    return asset && asset->source != nullptr;
}

Assets::AssetPtr Assets::GetTextureForImage(const AssetPtr& image)
{
    if (!image)
        return nullptr;
    Database& db = Db();
    // Misses are cheap too: an image without a texture costs one hash lookup until some counter
    // moves.
    if (!db.indexBuilt || ChangeSum() != db.indexChangeSum)
    {
        db.textureByImage.clear();
        for (const Database::Entry& entry : db.sources)
            for (const AssetPtr& asset : entry.source->GetAllAssets())
            {
                if (!asset || asset->deleted || asset->type != CoreTypeId::Texture)
                    continue;
                AssetLinkSet links;
                asset->GetReferencedAssets(links);
                // A texture linking several images gets an entry for each. When several textures
                // link one image, the first in source order stays.
                for (const AssetLink& link : links)
                    if (link.type == CoreTypeId::Image && link.id != Guid{})
                        db.textureByImage.emplace(link.id, asset);
            }
        db.indexBuilt = true;
        // Read after the scan, so that a counter moved by the scan itself would not force a
        // rebuild on every call.
        db.indexChangeSum = ChangeSum();
    }
    const auto found = db.textureByImage.find(image->id);
    return found == db.textureByImage.end() ? nullptr : found->second;
}

// Results are joined in source order without removing duplicates, so an id present in two sources
// appears twice here, although GetAssetById returns only the first.
std::vector<Assets::AssetPtr> Assets::GetAssetsByType(KEType type)
{
    std::vector<AssetPtr> all;
    for (const Database::Entry& entry : Db().sources)
    {
        std::vector<AssetPtr> part = entry.source->GetAssetsByType(type);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<Assets::AssetPtr> Assets::GetAssetsByType(KEType type, const std::string& sourceName)
{
    AssetSource* source = GetSource(sourceName);
    return source ? source->GetAssetsByType(type) : std::vector<AssetPtr>();
}

std::vector<Assets::AssetPtr> Assets::GetAllAssets()
{
    std::vector<AssetPtr> all;
    for (const Database::Entry& entry : Db().sources)
    {
        std::vector<AssetPtr> part = entry.source->GetAllAssets();
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<Assets::AssetPtr> Assets::ListFolderByExtension(const std::string& folderPath,
                                                           const std::string& extension)
{
    AssetSource* source = FindSourceForPath(folderPath);
    std::string relative;
    if (!source || !MakePathRelative(folderPath, source->root, relative))
        return {};
    return source->FindAssetsByExtension(relative, extension);
}

// The sum can wrap and is no running total; compare two readings for inequality, not for order.
uint32_t Assets::GetChangeCounter()
{
    return static_cast<uint32_t>(ChangeSum());
}

std::vector<std::pair<std::string, int64_t>> Assets::GetLoadedAssetsMemory(const std::string& typeName)
{
    std::vector<std::pair<std::string, int64_t>> loaded;
    // Only assets whose object is currently non-empty are listed, labelled by relative path or,
    // lacking one, by name.
    for (const Database::Entry& entry : Db().sources)
        for (const AssetPtr& asset : entry.source->GetAllAssets())
            if (asset && !asset->object.IsEmpty() && typeName == KETypeToName(asset->type))
                loaded.emplace_back(asset->relpath.empty() ? asset->name : asset->relpath,
                                    static_cast<int64_t>(asset->object.GetMemorySize()));
    return loaded;
}

void Assets::AddMemoryUsage(MemoryUsageReport& report)
{
    Database& db = Db();
    for (const Database::Entry& entry : db.sources)
    {
        const AssetSource& source = *entry.source;
        // Walking only the id map counts an asset once per source, however many other maps hold
        // it. The bookkeeping is computed from entry counts, not measured: 10 ids, 10 entries in
        // each of the three path and name maps and 3 types give 568 + 3600 + 1440 + 78 = 5686
        // bytes.
        for (const auto& [id, asset] : source.assetsById)
            if (asset)
                asset->AddMemoryStats(report);
        // A type's entry is its key and its list, whatever the list holds.
        report.assetsSysBytes += 568 + 360 * source.assetsById.size() +
                                 48 * (source.assetsByRelPath.size() + source.assetsByFileName.size() +
                                       source.assetsByAbsPath.size()) +
                                 26 * source.assetsByType.size();
        // Counts map entries, including null ones that the loop above skips.
        report.assetsAll += static_cast<uint32_t>(source.assetsById.size());
    }
    report.assetsSysBytes += 128 + 32 * db.textureByImage.size();
}
} // namespace ke
