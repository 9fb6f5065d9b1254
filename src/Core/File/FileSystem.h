#pragma once

// The program's file operations. Each reports failure by its result and one
// log line naming the operation, the paths and the system's error text; only
// the directory walk raises (std::filesystem::filesystem_error when a
// directory cannot be opened or read). Destination first, source second.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ke::FileSystem
{
// Bits of the flags of Copy, one to one with std::filesystem::copy_options.
// At most one of the first three may be given.
enum CopyFlags : uint32_t
{
    CopySkipExisting = 1,
    CopyOverwriteExisting = 2,
    CopyUpdateExisting = 4,
    CopyRecursive = 8,
    CopyDirectoriesOnly = 16,
};

// Snapshot of the process-wide counters of file-system operations.
struct OpStats
{
    uint64_t stat = 0;
    uint64_t open = 0;
    uint64_t dir = 0;

    std::string ToString() const; // "{} fs ops ({} stat, {} open, {} dir)"
};

// The callback gets each entry's generic path and its depth (0 for the
// directory's own entries) and returns false to stop the walk.
using DirectoryCallback = std::function<bool(const FilePath& entry, int32_t depth)>;

bool Copy(const FilePath& destination, const FilePath& source, uint32_t flags);
// Copy of one regular file to a destination that does not exist yet, made
// by the file system: a clone of the blocks where it offers one, else
// copy_file_range, so that no byte passes through the process. The copy
// takes the source's permission bits. On failure nothing is left at the
// destination and Copy's line is logged; an existing destination fails.
bool CopyNewFile(const FilePath& destination, const FilePath& source);
bool CreateDir(const FilePath& path);
bool Remove(const FilePath& path);
bool Rename(const FilePath& newPath, const FilePath& oldPath);
// The largest 64-bit value on failure.
uint64_t GetFileSize(const FilePath& path);
// Depth first, a directory's own entry before its contents; links are
// reported but never entered; names that are not valid UTF-8 are skipped
// with one log line. False when the path is no directory or the callback
// stopped the walk.
bool IterateDirectory(const FilePath& directory, const DirectoryCallback& callback);
// The same walk, with each entry as its folder's listing gives it: the type
// read with the name answers "is it a directory?" without a status read for
// every entry that is no link.
using DirectoryEntryCallback = std::function<bool(const std::filesystem::directory_entry& entry, int32_t depth)>;
bool IterateDirectoryEntries(const FilePath& directory, const DirectoryEntryCallback& callback);
// Calls job(i) for every i below count and returns when all have ended.
using ParallelRun = std::function<void(size_t count, const std::function<void(size_t)>& job)>;
// The walk of IterateDirectoryEntries for large trees, as one sorted list:
// the paths, relative to the directory, of every entry below it that is no
// directory (a link counts as what it names), in the order of their bytes.
// Names that are not valid UTF-8 are skipped with the walk's log line; a
// directory that cannot be read raises the walk's error, `paths` then
// holding, sorted, what the walk found before it. False, with no paths,
// when the path is no directory. With `run`, the directories of one depth
// are read through it, in parallel; the results, log lines and counts are
// those of the walk. Each reader holds one directory open at a time, where
// the walk holds one per level: a lack of file descriptors that stops the
// walk partway down need not stop this one.
bool ListFilesSorted(const FilePath& directory, std::vector<std::string>& paths, const ParallelRun& run = nullptr);
// Regular files below the directory, relative to it, in walk order. An empty
// extension set takes every file; extensions carry their dot ('.lua') and
// match case-sensitively. maxDepth 0 lists one level; negative is unlimited.
std::vector<FilePath> GetFiles(const FilePath& directory, const std::set<std::string>& extensions,
                               int32_t maxDepth);
OpStats GetOpStats();
} // namespace ke::FileSystem
