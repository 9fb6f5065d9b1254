#include "Core/File/FileSystem.h"

#include "Core/File/FileInternal.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace ke
{
namespace
{
std::atomic<uint64_t> g_statOps{0};
std::atomic<uint64_t> g_openOps{0};
std::atomic<uint64_t> g_dirOps{0};

bool ToCopyOptions(uint32_t flags, fs::copy_options& options)
{
    // The standard copy takes at most one way of treating existing files.
    const uint32_t existing = flags & (FileSystem::CopySkipExisting | FileSystem::CopyOverwriteExisting |
                                       FileSystem::CopyUpdateExisting);
    if ((existing & (existing - 1)) != 0)
        return false;
    options = fs::copy_options::none;
    if (flags & FileSystem::CopySkipExisting)
        options |= fs::copy_options::skip_existing;
    if (flags & FileSystem::CopyOverwriteExisting)
        options |= fs::copy_options::overwrite_existing;
    if (flags & FileSystem::CopyUpdateExisting)
        options |= fs::copy_options::update_existing;
    if (flags & FileSystem::CopyRecursive)
        options |= fs::copy_options::recursive;
    if (flags & FileSystem::CopyDirectoriesOnly)
        options |= fs::copy_options::directories_only;
    return true;
}

bool WalkDirectory(const FilePath& directory, int32_t depth, const FileSystem::DirectoryEntryCallback& callback)
{
    file::detail::CountDirOp();
    std::error_code ec;
    fs::directory_iterator listing(directory, ec);
    // A folder that vanished since its listing is passed over like any
    // vanished entry; one that cannot be read ends the walk. The listing
    // reports errno values, read as a plain number: comparing through the
    // error's category is a virtual call, which the sanitizer's type check
    // cannot make once the process is out of file descriptors.
    if (ec.value() == ENOENT)
        return true;
    if (ec)
        throw fs::filesystem_error("cannot list the folder", directory, ec);
    for (const fs::directory_entry& entry : listing)
    {
        const FilePath& path = entry.path();
        // The name is the text after the last '/' (a listed entry never ends
        // in one): no path object is made for it.
        const std::string& native = path.native();
        if (!file::detail::IsValidUtf8(std::string_view(native).substr(native.rfind('/') + 1)))
        {
            KE_LOG_WARN("Skipping '{}': its name is not valid UTF-8", file::detail::PathForLog(path));
            continue;
        }
        if (!callback(entry, depth))
            return false;
        // Links are reported but never entered. The types come with the
        // listing: no status read per entry.
        if (!entry.is_symlink(ec) && entry.is_directory(ec) && !WalkDirectory(path, depth + 1, callback))
            return false;
    }
    return true;
}

// One directory of ListFilesSorted's walk as its listing found it: each
// entry's name in the listing's order, with a '/' after a directory's so
// that the names sort as the paths below them do, and for a directory the
// index of its own listing. How far the walk got is known only once every
// listing is in, so a name that is not valid UTF-8 keeps its path for the
// log line, and a failure is kept for the walk to raise.
struct ListedDirectory
{
    static constexpr int32_t kFile = -1;
    static constexpr int32_t kNotUtf8 = -2;
    static constexpr int32_t kDirectory = -3; // until its listing is given an index

    struct Entry
    {
        std::string key;
        int32_t listing = kFile;
    };
    std::string path;
    std::vector<Entry> entries;
    // errno of the failed open (a vanished directory lists nothing, as in
    // the walk), or of the failed read after `entries`.
    int openError = 0;
    int readError = 0;
    // The entries that the walk reached: up to where it raised.
    size_t reached = 0;
};

// The entry's type as the walk's callbacks see it: a link is followed and
// an entry whose type the listing does not give is read.
enum class EntryKind
{
    File,
    Directory,
    LinkToDirectory,
};

EntryKind KindOf(int dirFd, const dirent& entry)
{
    unsigned char type = entry.d_type;
    struct stat info {};
    if (type == DT_UNKNOWN)
    {
        if (::fstatat(dirFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::File;
        type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR)
        return EntryKind::Directory;
    if (type == DT_LNK)
        return ::fstatat(dirFd, entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode) ? EntryKind::LinkToDirectory
                                                                                       : EntryKind::File;
    return EntryKind::File;
}

void ListOneDirectory(ListedDirectory& listing)
{
    DIR* handle = ::opendir(listing.path.c_str());
    if (!handle)
    {
        listing.openError = errno == ENOENT ? 0 : errno;
        return;
    }
    const int fd = ::dirfd(handle);
    const std::string prefix = listing.path.ends_with('/') ? listing.path : listing.path + '/';
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (!entry)
        {
            listing.readError = errno;
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!file::detail::IsValidUtf8(name))
            listing.entries.push_back({prefix + std::string(name), ListedDirectory::kNotUtf8});
        else if (const EntryKind kind = KindOf(fd, *entry); kind == EntryKind::File)
            listing.entries.push_back({std::string(name), ListedDirectory::kFile});
        else if (kind == EntryKind::Directory)
            listing.entries.push_back({std::string(name) + '/', ListedDirectory::kDirectory});
    }
    ::closedir(handle);
}

// The walk over the listings, depth first in the listings' order: what
// WalkDirectory would have counted, logged and raised, and how far it got.
void ReplayWalk(std::vector<ListedDirectory>& listings, size_t index)
{
    file::detail::CountDirOp();
    ListedDirectory& listing = listings[index];
    if (listing.openError != 0)
        throw fs::filesystem_error("cannot list the folder", FilePath(listing.path),
                                   std::error_code(listing.openError, std::generic_category()));
    for (const ListedDirectory::Entry& entry : listing.entries)
    {
        ++listing.reached;
        if (entry.listing == ListedDirectory::kNotUtf8)
            KE_LOG_WARN("Skipping '{}': its name is not valid UTF-8", file::detail::PathForLog(FilePath(entry.key)));
        else if (entry.listing >= 0)
            ReplayWalk(listings, static_cast<size_t>(entry.listing));
    }
    if (listing.readError != 0)
        throw fs::filesystem_error("directory iterator cannot advance",
                                   std::error_code(listing.readError, std::generic_category()));
}

void EmitSorted(std::vector<ListedDirectory>& listings, size_t index, const std::string& prefix,
                std::vector<std::string>& paths)
{
    ListedDirectory& listing = listings[index];
    std::vector<ListedDirectory::Entry>& entries = listing.entries;
    entries.resize(listing.reached);
    std::erase_if(entries, [](const ListedDirectory::Entry& entry) { return entry.listing == ListedDirectory::kNotUtf8; });
    std::sort(entries.begin(), entries.end(),
              [](const ListedDirectory::Entry& a, const ListedDirectory::Entry& b) { return a.key < b.key; });
    for (const ListedDirectory::Entry& entry : entries)
        if (entry.listing < 0)
            paths.push_back(prefix + entry.key);
        else
            EmitSorted(listings, static_cast<size_t>(entry.listing), prefix + entry.key, paths);
}
} // namespace

namespace file::detail
{
void CountStatOp()
{
    g_statOps.fetch_add(1, std::memory_order_relaxed);
}

void CountOpenOp()
{
    g_openOps.fetch_add(1, std::memory_order_relaxed);
}

void CountDirOp()
{
    g_dirOps.fetch_add(1, std::memory_order_relaxed);
}
} // namespace file::detail

namespace FileSystem
{
std::string OpStats::ToString() const
{
    return fmt::format("{} fs ops ({} stat, {} open, {} dir)", stat + open + dir, stat, open, dir);
}

bool Copy(const FilePath& destination, const FilePath& source, uint32_t flags)
{
    std::error_code ec;
    fs::copy_options options{};
    if (!ToCopyOptions(flags, options))
        ec = std::make_error_code(std::errc::invalid_argument);
    else
        fs::copy(source, destination, options, ec);
    if (ec)
    {
        KE_LOG_ERROR("FileSystem::Copy() from '{}' to '{}' failed with message : {}", file::detail::PathForLog(source),
                     file::detail::PathForLog(destination), ec.message());
        return false;
    }
    return true;
}

bool CopyNewFile(const FilePath& destination, const FilePath& source)
{
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    int error = from < 0 || ::fstat(from, &status) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(status.st_mode))
        error = EINVAL;
    const int to =
        error != 0 ? -1 : ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
    if (error == 0 && to < 0)
        error = errno;
    bool copied = error == 0 && ::ioctl(to, FICLONE, from) == 0;
    bool kernelCopies = true;
    for (off_t left = status.st_size; error == 0 && !copied && kernelCopies;)
    {
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
        if (moved > 0)
            left -= moved;
        // The size read at the open is reached, or the source got shorter.
        copied = left <= 0 || moved == 0;
        if (moved < 0 && errno != EINTR)
        {
            // Across file systems or on an old kernel the library's copy does it.
            kernelCopies = errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL;
            error = kernelCopies ? errno : 0;
        }
    }
    if (to >= 0 && ::close(to) != 0 && error == 0 && copied)
        error = errno;
    if (from >= 0)
        ::close(from);
    if (to >= 0 && (error != 0 || !copied))
        ::unlink(destination.c_str());
    if (error == 0 && !copied)
        return Copy(destination, source, 0);
    if (error != 0)
    {
        KE_LOG_ERROR("FileSystem::Copy() from '{}' to '{}' failed with message : {}", file::detail::PathForLog(source),
                     file::detail::PathForLog(destination), std::generic_category().message(error));
        return false;
    }
    return true;
}

bool CreateDir(const FilePath& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    std::error_code statusError;
    if (ec && !fs::is_directory(path, statusError))
    {
        KE_LOG_INFO("FilePath::CreateDirectory() '{}' failed with message : {}", file::detail::PathForLog(path),
                    ec.message());
        return false;
    }
    return true;
}

bool Remove(const FilePath& path)
{
    // A directory can still report itself not empty, or refuse access, for a
    // moment after its entries were deleted; those two answers are retried.
    constexpr int kAttempts = 10;
    std::error_code ec;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        ec.clear();
        fs::remove_all(path, ec);
        if (!ec)
            return true;
        if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied)
            break;
    }
    KE_LOG_ERROR("FileSystem::Remove() '{}' failed with message : {}", file::detail::PathForLog(path), ec.message());
    return false;
}

bool Rename(const FilePath& newPath, const FilePath& oldPath)
{
    std::error_code ec;
    fs::rename(oldPath, newPath, ec);
    if (ec)
    {
        KE_LOG_ERROR("FileSystem::Rename() '{}' to '{}' failed with message : {}", file::detail::PathForLog(oldPath),
                     file::detail::PathForLog(newPath), ec.message());
        return false;
    }
    return true;
}

uint64_t GetFileSize(const FilePath& path)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec)
    {
        KE_LOG_DEBUG("getting size of file '{}' failed with message : {}", file::detail::PathForLog(path), ec.message());
        return std::numeric_limits<uint64_t>::max();
    }
    return size;
}

bool IterateDirectory(const FilePath& directory, const DirectoryCallback& callback)
{
    return IterateDirectoryEntries(directory, [&callback](const fs::directory_entry& entry, int32_t depth) {
        return callback(entry.path(), depth);
    });
}

bool IterateDirectoryEntries(const FilePath& directory, const DirectoryEntryCallback& callback)
{
    if (!FileExists(directory) || !IsDirectory(directory))
        return false;
    return WalkDirectory(directory, 0, callback);
}

bool ListFilesSorted(const FilePath& directory, std::vector<std::string>& paths, const ParallelRun& run)
{
    paths.clear();
    if (!FileExists(directory) || !IsDirectory(directory))
        return false;
    // Every directory is listed, a level at a time (those of one level in
    // parallel when `run` is given), before the walk is replayed over them.
    std::vector<ListedDirectory> listings(1);
    listings[0].path = directory.native();
    for (size_t level = 0, end = 1; level < end; level = end, end = listings.size())
    {
        const auto listOne = [&listings, level](size_t i) { ListOneDirectory(listings[level + i]); };
        if (run && end - level > 1)
            run(end - level, listOne);
        else
            for (size_t i = 0; i < end - level; ++i)
                listOne(i);
        for (size_t i = level; i < end; ++i)
            for (ListedDirectory::Entry& entry : listings[i].entries)
                if (entry.listing == ListedDirectory::kDirectory)
                {
                    entry.listing = static_cast<int32_t>(listings.size());
                    ListedDirectory child;
                    const std::string& parent = listings[i].path;
                    child.path = parent + (parent.ends_with('/') ? "" : "/") +
                                 entry.key.substr(0, entry.key.size() - 1);
                    listings.push_back(std::move(child));
                }
    }
    try
    {
        ReplayWalk(listings, 0);
    }
    catch (const fs::filesystem_error&)
    {
        EmitSorted(listings, 0, std::string(), paths);
        throw;
    }
    EmitSorted(listings, 0, std::string(), paths);
    return true;
}

std::vector<FilePath> GetFiles(const FilePath& directory, const std::set<std::string>& extensions, int32_t maxDepth)
{
    std::vector<FilePath> files;
    IterateDirectory(directory, [&](const FilePath& entry, int32_t depth) {
        if (maxDepth >= 0 && depth > maxDepth)
            return true;
        if (!IsRegularFile(entry))
            return true;
        if (!extensions.empty() && !extensions.contains(entry.extension().native()))
            return true;
        files.push_back(GetRelativePath(entry, directory));
        return true;
    });
    return files;
}

OpStats GetOpStats()
{
    OpStats stats;
    stats.stat = g_statOps.load();
    stats.open = g_openOps.load();
    stats.dir = g_dirOps.load();
    return stats;
}
} // namespace FileSystem
} // namespace ke
