#include "Core/Asset/Assets.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace ke
{
namespace
{
// What a file looked like when its asset was last checked.
struct FileStamp
{
    std::filesystem::file_time_type modified{};
    uintmax_t size = 0;

    bool operator==(const FileStamp&) const = default;
};

bool StampOf(const std::string& path, FileStamp& stamp)
{
    std::error_code ec;
    const std::filesystem::path file(path);
    if (!std::filesystem::is_regular_file(file, ec))
        return false;
    stamp.modified = std::filesystem::last_write_time(file, ec);
    if (ec)
        return false;
    stamp.size = std::filesystem::file_size(file, ec);
    return !ec;
}
} // namespace

// A folder on disk whose files are assets. Only this file sees the class;
// the records know it by pointer.
class AssetSource
{
public:
    AssetSource(std::string root, bool servesServer, bool servesClient)
        : m_root(std::move(root)), m_servesServer(servesServer), m_servesClient(servesClient)
    {
    }
    // Records that outlive their source no longer point at it.
    ~AssetSource()
    {
        for (auto& [relpath, entry] : m_entries)
            entry.asset->source = nullptr;
    }
    AssetSource(const AssetSource&) = delete;
    AssetSource& operator=(const AssetSource&) = delete;

    const std::string& Root() const { return m_root; }
    bool Serves(bool serverSide) const { return serverSide ? m_servesServer : m_servesClient; }

    // The asset of a path below the root, brought up to date with its file.
    std::shared_ptr<Asset> Find(const std::string& path)
    {
        std::string relpath;
        if (!RelativePath(path, relpath))
            return nullptr;
        std::lock_guard lock(m_mutex);
        return Refresh(relpath);
    }

    std::vector<std::shared_ptr<Asset>> List(const std::string& folder, const std::string& extension)
    {
        std::vector<std::shared_ptr<Asset>> assets;
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec))
            return assets;
        std::vector<FilePath> files;
        try
        {
            files = FileSystem::GetFiles(Utf8ToGenericPath(folder), {"." + extension}, -1);
        }
        catch (const std::exception&)
        {
            return assets; // An unreadable folder lists nothing.
        }
        std::string base = folder;
        if (!base.ends_with('/'))
            base += '/';
        std::lock_guard lock(m_mutex);
        for (const FilePath& file : files)
        {
            std::string relpath;
            if (RelativePath(base + PathToUtf8(file), relpath))
                if (auto asset = Refresh(relpath); asset && !asset->deleted)
                    assets.push_back(std::move(asset));
        }
        return assets;
    }

    bool Holds(const std::string& folder) const { return IsPathUnder(folder, m_root); }

    // The first record, in path order, that the predicate picks, brought up
    // to date with its file.
    template <typename Pick>
    std::shared_ptr<Asset> FindRecord(Pick pick)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [relpath, entry] : m_entries)
            if (pick(relpath, *entry.asset))
                return Refresh(relpath);
        return nullptr;
    }

    std::vector<std::shared_ptr<Asset>> Records()
    {
        std::vector<std::shared_ptr<Asset>> records;
        std::lock_guard lock(m_mutex);
        records.reserve(m_entries.size());
        for (const auto& [relpath, entry] : m_entries)
            records.push_back(entry.asset);
        return records;
    }

private:
    struct Entry
    {
        std::shared_ptr<Asset> asset;
        FileStamp stamp;
    };

    // Only lexically normal paths strictly below the root name an asset.
    bool RelativePath(const std::string& path, std::string& relpath) const
    {
        if (!IsPathUnder(path, m_root) || path.size() <= m_root.size() + 1)
            return false;
        if (NormalizePath(Utf8ToGenericPath(path)).native() != path)
            return false;
        relpath = path.substr(m_root.size() + 1);
        return true;
    }

    std::shared_ptr<Asset> Refresh(const std::string& relpath)
    {
        const std::string filepath = m_root + "/" + relpath;
        FileStamp stamp;
        const bool exists = StampOf(filepath, stamp);
        auto found = m_entries.find(relpath);
        if (found == m_entries.end())
        {
            if (!exists)
                return nullptr;
            // A folder has no side files, so its records carry no Guid.
            auto asset = std::make_shared<Asset>(relpath, filepath, Guid{}, std::string());
            asset->source = this;
            Entry entry{std::move(asset), stamp};
            return m_entries.emplace(relpath, std::move(entry)).first->second.asset;
        }
        Entry& entry = found->second;
        Asset& asset = *entry.asset;
        const bool changed = exists && !(entry.stamp == stamp);
        if (asset.deleted == exists || changed)
            ++asset.revision;
        asset.deleted = !exists;
        if (changed)
        {
            asset.text.clear();
            entry.stamp = stamp;
        }
        return entry.asset;
    }

    const std::string m_root;
    const bool m_servesServer;
    const bool m_servesClient;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

namespace Assets
{
namespace
{
struct Sources
{
    std::mutex mutex;
    std::vector<std::shared_ptr<AssetSource>> list;
};

Sources& GetSources()
{
    static Sources sources;
    return sources;
}

std::string RootText(const FilePath& root)
{
    std::string text = PathToUtf8(GetAbsolutePath(root));
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::vector<std::shared_ptr<AssetSource>> Snapshot()
{
    Sources& sources = GetSources();
    std::lock_guard lock(sources.mutex);
    return sources.list;
}

// The zero Guid names no asset (every record without a side file has it).
// `side` limits the search to the sources that serve that side.
std::shared_ptr<Asset> FindById(const Guid& id, std::optional<bool> side)
{
    if (id == Guid{})
        return nullptr;
    for (const auto& source : Snapshot())
        if (!side || source->Serves(*side))
            if (auto asset =
                    source->FindRecord([&](const std::string&, const Asset& record) { return record.id == id; }))
                return asset;
    return nullptr;
}
} // namespace

void AddFolderSource(const FilePath& root, bool servesServer, bool servesClient)
{
    const std::string text = RootText(root);
    if (text.empty())
        return;
    Sources& sources = GetSources();
    std::lock_guard lock(sources.mutex);
    for (const auto& source : sources.list)
        if (source->Root() == text)
            return;
    sources.list.push_back(std::make_shared<AssetSource>(text, servesServer, servesClient));
}

void RemoveFolderSource(const FilePath& root)
{
    const std::string text = RootText(root);
    Sources& sources = GetSources();
    std::lock_guard lock(sources.mutex);
    std::erase_if(sources.list, [&](const auto& source) { return source->Root() == text; });
}

std::shared_ptr<Asset> FindAssetByPath(const std::string& path)
{
    for (const auto& source : Snapshot())
        if (auto asset = source->Find(path))
            return asset;
    return nullptr;
}

std::shared_ptr<Asset> GetAssetById(const Guid& id)
{
    return FindById(id, std::nullopt);
}

std::shared_ptr<Asset> GetSideAssetById(const Guid& id, bool serverSide)
{
    return FindById(id, serverSide);
}

bool SourceServes(const AssetSource* source, bool serverSide)
{
    return source && source->Serves(serverSide);
}

std::shared_ptr<Asset> GetAssetByOldId(const std::string& oldId)
{
    // No legacy-id table and no built-in asset source exist in this build, so
    // only a voxel scene file can be found, by its file name.
    if (GetFileExtensionLower(oldId) == "kv")
    {
        const std::string fileName = GetFileName(oldId);
        for (const auto& source : Snapshot())
            if (auto asset = source->FindRecord(
                    [&](const std::string& relpath, const Asset&) { return GetFileName(relpath) == fileName; }))
                return asset;
    }
    AssetsReworkError("GetAssetByOldId err not found: " + oldId);
    return nullptr;
}

std::vector<std::shared_ptr<Asset>> GetAllAssets()
{
    std::vector<std::shared_ptr<Asset>> all;
    for (const auto& source : Snapshot())
    {
        std::vector<std::shared_ptr<Asset>> records = source->Records();
        all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    }
    return all;
}

std::vector<std::shared_ptr<Asset>> ListFolder(const std::string& folder, const std::string& extension)
{
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    for (const auto& source : Snapshot())
        if (source->Holds(trimmed))
            return source->List(trimmed, extension);
    return {};
}

bool ReadTextFile(const std::string& path, std::string& text)
{
    if (auto asset = FindAssetByPath(path); asset && !asset->deleted && asset->ReadText())
    {
        text = asset->text;
        return true;
    }
    return FileStream::ReadTextFile(Utf8ToGenericPath(path), text);
}
} // namespace Assets
} // namespace ke
