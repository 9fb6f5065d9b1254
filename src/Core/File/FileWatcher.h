#pragma once

// Watches one directory tree and collects what changes in it. A thread of its
// own ("FileMonitor") waits for the kernel's notifications (inotify) and
// appends change records; the owner takes them from its own thread whenever
// it likes. Paths and kinds only: nothing is debounced or merged.

#include "Core/File/FilePath.h"
#include "Core/Thread/Mutex.h"
#include "Core/Thread/Thread.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace ke
{
enum class FileChangeAction : int32_t
{
    Added = 1,    // created or moved into the tree
    Removed = 2,  // deleted or moved out of the tree
    Modified = 3, // contents, size, last-write time or attributes changed
    Renamed = 4,  // renamed within the tree; the old path holds the previous name
    // The kernel dropped notifications (its queue overflowed): changes were
    // lost and the owner should scan the watched directory again. The path is
    // the watched directory. The watches themselves are renewed.
    Rescan = 5,
};

struct FileChange
{
    FilePath path;    // full path, generic form
    FilePath oldPath; // for Renamed, the previous full path; else empty
    FileChangeAction action = FileChangeAction::Modified;
};

class FileSystemWatcher
{
public:
    FileSystemWatcher() = default;
    ~FileSystemWatcher();
    FileSystemWatcher(const FileSystemWatcher&) = delete;
    FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

    // Watches the directory and every folder below it (folders made later
    // are watched as they appear, and what they already hold is reported as
    // added). False while running, for a path that is no directory (with a
    // warning), or when the kernel refuses the watch.
    bool Init(const FilePath& directory);
    // A thread exists and no stop was requested. A thread that ended on its
    // own (the watched directory was deleted) still counts until Stop.
    bool IsRunning() const;
    // All records collected so far, oldest first; the list is left empty.
    std::vector<FileChange> GetChanges();
    // Ends the watching; safe when it does not run.
    void Stop();

private:
    struct Record
    {
        FilePath name;    // relative to the watched directory
        FilePath oldName; // relative, for Renamed
        FileChangeAction action;
    };
    class Monitor;

    void Append(Record record);
    void CloseDescriptors();

    FilePath m_directory;
    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    std::optional<Thread> m_thread;
    std::atomic<bool> m_stop{false};
    // Guards the changes the watcher thread has read and GetChanges hands out.
    Mutex m_changesMutex;
    std::vector<Record> m_changes KE_GUARDED_BY(m_changesMutex);
};
} // namespace ke
