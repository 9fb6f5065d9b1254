#include "Core/File/FileReplacement.h"

#include "Core/File/FileInternal.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace ke
{
namespace
{
constexpr std::string_view kTempSuffix = ".ke.tmp";
// Room for the dot, the suffix and the hash in a 255-byte name.
constexpr size_t kLongestKeptName = 200;

std::string Reason()
{
    return std::strerror(errno);
}

// True when fd holds the lock and still is the file named path: a writer
// that committed or removed it has let go of the name, and the caller must
// open the name again.
bool LockNamedFile(int fd, const FilePath& path, bool wait)
{
    while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR)
            return false;
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// A new, empty temporary file, locked; a stale one at the name goes first.
int CreateLockedTemp(const FilePath& temp, mode_t permissions)
{
    // Each round either makes the file or removes what stood in the way; the
    // bound only keeps writers that keep racing for one name from looping.
    for (int round = 0; round < 100; ++round)
    {
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
        if (fd >= 0)
        {
            if (LockNamedFile(fd, temp, true))
                return fd;
            ::close(fd);
            continue;
        }
        if (errno != EEXIST)
            return -1;
        const int old = ::open(temp.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (old < 0)
        {
            // A link there is no writer's file: it goes, and is never followed.
            if (errno == ELOOP)
                ::unlink(temp.c_str());
            else if (errno != ENOENT)
                return -1;
            continue;
        }
        // Left by a crash, or by a writer now done with it: in both cases it
        // goes; a writer still at work is waited for.
        if (LockNamedFile(old, temp, true))
            ::unlink(temp.c_str());
        ::close(old);
    }
    errno = EBUSY;
    return -1;
}

// ".ke-" + 15 letters 'A'-'Z' + ".tmp": the random names that writers used
// before the temporary name followed from the target, which nothing else
// ever took over.
bool IsEarlierTempFileName(std::string_view name)
{
    constexpr size_t kLetters = 15;
    if (name.size() != 4 + kLetters + 4 || !name.starts_with(".ke-") || !name.ends_with(".tmp"))
        return false;
    for (const char letter : name.substr(4, kLetters))
        if (letter < 'A' || letter > 'Z')
            return false;
    return true;
}

bool CopyBytes(int from, int to)
{
    char buffer[1 << 16];
    for (;;)
    {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;)
        {
            const ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno != EINTR)
                return false;
            done += put < 0 ? 0 : put;
        }
    }
}

// The batch that the commits of this thread leave their folder syncs to.
thread_local FolderSyncBatch* t_folderSyncBatch = nullptr;

void SyncFolder(const FilePath& folder)
{
    // A folder that cannot be synced still holds the renamed file; only its
    // durability across a power loss is less sure.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

FilePath TempFileFor(const FilePath& target)
{
    std::string name = target.filename().native();
    if (name.size() > kLongestKeptName)
    {
        const size_t hash = std::hash<std::string>{}(name);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016zx", hash);
        name = name.substr(0, kLongestKeptName - 17) + "-" + hex;
    }
    return target.parent_path() / ("." + name + std::string(kTempSuffix));
}

bool IsTempFileName(std::string_view fileName)
{
    return fileName.size() > kTempSuffix.size() + 1 && fileName.front() == '.' && fileName.ends_with(kTempSuffix);
}

FileReplacement::FileReplacement(const FilePath& target, Start start, bool ownerOnly) : m_target(target)
{
    std::error_code ec;
    // A link is written through, to the file it names, as an open would.
    if (fs::is_symlink(fs::symlink_status(m_target, ec)))
        if (FilePath resolved = fs::canonical(m_target, ec); !ec)
            m_target = std::move(resolved);
    const std::string shown = file::detail::PathForLog(m_target);
    if (IsDirectory(m_target))
    {
        KE_LOG_ERROR("Cannot write file '{}': a directory stands there", shown);
        return;
    }
    int source = -1;
    struct stat old {};
    const bool exists = ::stat(m_target.c_str(), &old) == 0;
    // A device or a pipe cannot be replaced, and renaming over one would
    // put a plain file in its place: it is written in place, as an open
    // would write it.
    if (exists && !S_ISREG(old.st_mode))
    {
        m_file = std::fopen(m_target.c_str(), start == Start::TargetsBytes ? "r+b" : "wb");
        if (!m_file)
            KE_LOG_ERROR("Cannot write file '{}': {}", shown, Reason());
        return;
    }
    if (start == Start::TargetsBytes && (source = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
    {
        KE_LOG_ERROR("Cannot rewrite file '{}': {}", shown, Reason());
        return;
    }
    m_temp = TempFileFor(m_target);
    const int fd = CreateLockedTemp(m_temp, ownerOnly ? 0600 : 0666);
    bool ready = fd >= 0;
    // A rewritten file keeps its permissions, as it would when truncated.
    if (ready && exists && !ownerOnly)
        ::fchmod(fd, old.st_mode & 07777);
    ready = ready && (source < 0 || (CopyBytes(source, fd) && ::lseek(fd, 0, SEEK_SET) == 0));
    if (source >= 0)
        ::close(source);
    if (ready)
        m_file = ::fdopen(fd, "w+b");
    if (m_file)
        return;
    KE_LOG_ERROR("Cannot write file '{}': {}", shown, Reason());
    if (fd >= 0)
    {
        ::unlink(m_temp.c_str());
        ::close(fd);
    }
}

FileReplacement::~FileReplacement()
{
    Discard();
}

bool FileReplacement::Commit()
{
    if (!m_file)
        return false;
    if (m_temp.empty())
    {
        // Written in place: there is nothing to rename.
        const bool flushed = std::fflush(m_file) == 0;
        if (!flushed)
            KE_LOG_ERROR("Cannot write file '{}': {}", file::detail::PathForLog(m_target), Reason());
        std::fclose(m_file);
        m_file = nullptr;
        return flushed;
    }
    bool written = std::fflush(m_file) == 0 && ::fsync(::fileno(m_file)) == 0;
    written = written && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
    if (!written)
    {
        KE_LOG_ERROR("Cannot write file '{}': {}", file::detail::PathForLog(m_target), Reason());
        Discard();
        return false;
    }
    // The lock goes with the close, after the rename: a writer waiting for
    // it then finds the name free.
    std::fclose(m_file);
    m_file = nullptr;
    if (t_folderSyncBatch)
        t_folderSyncBatch->Add(m_target.parent_path());
    else
        SyncFolder(m_target.parent_path());
    return true;
}

FolderSyncBatch::FolderSyncBatch() : m_previous(t_folderSyncBatch), m_outer(t_folderSyncBatch)
{
    t_folderSyncBatch = this;
}

FolderSyncBatch::FolderSyncBatch(FolderSyncBatch& owner) : m_previous(t_folderSyncBatch), m_outer(&owner)
{
    t_folderSyncBatch = this;
}

FolderSyncBatch::~FolderSyncBatch()
{
    t_folderSyncBatch = m_previous;
    for (const FilePath& folder : m_folders)
        if (m_outer)
            m_outer->Add(folder);
        else
            SyncFolder(folder);
}

void FolderSyncBatch::Add(const FilePath& folder)
{
    std::lock_guard lock(m_mutex);
    // A scan writes into few folders, so a look along the list is enough.
    if (std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
        m_folders.push_back(folder);
}

void FileReplacement::Discard()
{
    if (!m_file)
        return;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    std::fclose(m_file);
    m_file = nullptr;
}

uint32_t RemoveStaleTempFiles(const FilePath& folder)
{
    uint32_t removed = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
    {
        const FilePath& path = it->path();
        const std::string name = path.filename().native();
        if ((!IsTempFileName(name) && !IsEarlierTempFileName(name)) || !it->is_regular_file(ec))
            continue;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        // A file some writer holds locked is at work, not stale.
        if (LockNamedFile(fd, path, false) && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    if (removed > 0)
        KE_LOG_INFO("Removed {} temporary files of interrupted writes in '{}'", removed,
                    file::detail::PathForLog(folder));
    return removed;
}
} // namespace ke
