#include "Core/File/FileWatcher.h"

#include "Core/File/FileInternal.h"
#include "Core/File/FileWatcherInternal.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace ke
{
namespace
{
// Names created, deleted and moved; contents written; last-write time and
// other attributes changed. Only folders are watched, links are not followed,
// and entries unlinked while still open report nothing more.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr size_t kNotificationBufferSize = 65536;
// The kernel queues the two halves of a rename one after the other, and a
// read may fall between them: that long the second half is waited for.
constexpr int kRenameHalfWaitMs = 5;

// Guards the test hook: set from any thread, copied by the watcher thread.
ke::Mutex g_waitHookMutex;
std::function<void()> g_waitHook KE_GUARDED_BY(g_waitHookMutex);

void RunWaitHook()
{
    std::function<void()> hook;
    {
        ke::MutexLock lock(g_waitHookMutex);
        hook = g_waitHook;
    }
    if (hook)
        hook();
}

std::string JoinRelative(const std::string& folder, std::string_view name)
{
    if (folder.empty())
        return std::string(name);
    std::string joined = folder;
    joined += '/';
    joined += name;
    return joined;
}

// Whether the relative name is the folder itself or lies below it.
bool IsSameOrBelow(const std::string& name, const std::string& folder)
{
    return name.size() >= folder.size() && name.compare(0, folder.size(), folder) == 0 &&
           (name.size() == folder.size() || name[folder.size()] == '/');
}
} // namespace

namespace file::detail
{
void SetFileWatcherWaitHook(std::function<void()> hook)
{
    ke::MutexLock lock(g_waitHookMutex);
    g_waitHook = std::move(hook);
}
} // namespace file::detail

// The watcher thread's state: one inotify watch per folder of the tree, by
// watch descriptor, with the folder's name relative to the watched directory
// ("" for the directory itself), and the first half of a rename whose second
// half has not been seen yet.
class FileSystemWatcher::Monitor
{
public:
    Monitor(FileSystemWatcher& owner, int inotifyFd) : m_owner(owner), m_fd(inotifyFd) {}

    // Watches the whole tree; false when the directory itself cannot be watched.
    bool WatchAll()
    {
        WatchTree("", false);
        return WatchesRoot();
    }

    void Run()
    {
        std::unique_ptr<char[]> buffer(new char[kNotificationBufferSize]);
        while (!m_owner.m_stop.load())
        {
            RunWaitHook();
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_owner.m_wakeFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (m_owner.m_stop.load() || fds[1].revents != 0)
                break;
            const ssize_t length = read(m_fd, buffer.get(), kNotificationBufferSize);
            if (length < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length && !m_owner.m_stop.load();)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.get() + offset);
                Handle(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            // Only when nothing more comes is the first half of a rename
            // taken to have left the tree.
            if (m_pending && !MoreQueued(kRenameHalfWaitMs))
                FlushPending();
            if (m_rootGone)
                break;
        }
    }

private:
    struct PendingRename
    {
        std::string name;
        uint32_t cookie = 0;
        bool isDirectory = false;
    };

    void Handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW)
        {
            KE_LOG_WARN("FileSystemWatcher: the system dropped notifications for {}; a rescan is due",
                        file::detail::PathForLog(m_owner.m_directory));
            FlushPending();
            Append(FileChangeAction::Rescan, "");
            RenewWatches();
            return;
        }
        const auto watch = m_watches.find(event.wd);
        if (watch == m_watches.end())
            return; // a watch given up already
        if (event.mask & IN_IGNORED)
        {
            m_rootGone = m_rootGone || watch->second.empty();
            m_watches.erase(watch);
            return;
        }
        // Events about a watched folder itself carry no name; its parent's
        // watch reports them.
        if (event.len == 0 || event.name[0] == '\0')
            return;
        const std::string name = JoinRelative(watch->second, event.name);
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;

        if (event.mask & IN_CREATE)
        {
            FlushPending();
            Append(FileChangeAction::Added, name);
            if (isDirectory)
                WatchTree(name, true);
        }
        else if (event.mask & IN_DELETE)
        {
            FlushPending();
            Append(FileChangeAction::Removed, name);
        }
        else if (event.mask & IN_MOVED_FROM)
        {
            FlushPending();
            m_pending = PendingRename{name, event.cookie, isDirectory};
        }
        else if (event.mask & IN_MOVED_TO)
        {
            if (m_pending && m_pending->cookie == event.cookie)
            {
                Append(FileChangeAction::Renamed, name, m_pending->name);
                if (m_pending->isDirectory)
                    RenameWatches(m_pending->name, name);
                m_pending.reset();
                return;
            }
            // Moved in from outside the tree.
            FlushPending();
            Append(FileChangeAction::Added, name);
            if (isDirectory)
                WatchTree(name, true);
        }
        else
        {
            Append(FileChangeAction::Modified, name);
        }
    }

    // A rename whose new name never arrived moved the entry out of the tree.
    void FlushPending()
    {
        if (!m_pending)
            return;
        Append(FileChangeAction::Removed, m_pending->name);
        if (m_pending->isDirectory)
            ForgetWatches(m_pending->name);
        m_pending.reset();
    }

    bool MoreQueued(int timeoutMs) const
    {
        pollfd fd{m_fd, POLLIN, 0};
        return poll(&fd, 1, timeoutMs) > 0 && (fd.revents & POLLIN) != 0;
    }

    // Watches the folder and every folder below it; with report, every entry
    // found is recorded as added (entries made before the watch existed would
    // otherwise go unseen).
    void WatchTree(const std::string& name, bool report)
    {
        const FilePath folder = name.empty() ? m_owner.m_directory : m_owner.m_directory / name;
        const int wd = inotify_add_watch(m_fd, folder.c_str(), kWatchMask);
        if (wd < 0)
        {
            // A folder removed again before it could be watched needs no
            // watch; running out of watches does.
            if (errno == ENOSPC)
                KE_LOG_WARN("FileSystemWatcher: no inotify watch left for {}", file::detail::PathForLog(folder));
            return;
        }
        m_watches[wd] = name;

        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        {
            const std::string child = JoinRelative(name, it->path().filename().native());
            if (report)
                Append(FileChangeAction::Added, child);
            std::error_code typeError;
            if (it->is_directory(typeError) && !it->is_symlink(typeError))
                WatchTree(child, report);
        }
    }

    void RenameWatches(const std::string& from, const std::string& to)
    {
        for (auto& [wd, name] : m_watches)
            if (IsSameOrBelow(name, from))
                name = to + name.substr(from.size());
    }

    void ForgetWatches(const std::string& folder)
    {
        for (auto it = m_watches.begin(); it != m_watches.end();)
        {
            if (IsSameOrBelow(it->second, folder))
            {
                inotify_rm_watch(m_fd, it->first);
                it = m_watches.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }

    // After lost notifications the folder names of the watches may be stale:
    // watch the tree anew (the kernel hands back the same descriptor for a
    // folder watched already) and give up the watches of folders that are
    // no longer in it.
    void RenewWatches()
    {
        auto previous = std::move(m_watches);
        m_watches.clear();
        WatchTree("", false);
        for (const auto& [wd, name] : previous)
            if (!m_watches.contains(wd))
                inotify_rm_watch(m_fd, wd);
        m_rootGone = m_rootGone || !WatchesRoot();
    }

    bool WatchesRoot() const
    {
        for (const auto& [wd, name] : m_watches)
            if (name.empty())
                return true;
        return false;
    }

    void Append(FileChangeAction action, const std::string& name, const std::string& oldName = {})
    {
        try
        {
            m_owner.Append(Record{Utf8ToGenericPath(name), Utf8ToGenericPath(oldName), action});
        }
        catch (const std::system_error&)
        {
            KE_LOG_WARN("FileSystemWatcher: skipping a change of '{}': its name is not valid UTF-8",
                        file::detail::PathForLog(FilePath(name)));
        }
    }

    FileSystemWatcher& m_owner;
    int m_fd;
    std::unordered_map<int, std::string> m_watches;
    std::optional<PendingRename> m_pending;
    bool m_rootGone = false;
};

FileSystemWatcher::~FileSystemWatcher()
{
    Stop();
}

bool FileSystemWatcher::Init(const FilePath& directory)
{
    if (m_thread)
        return false;
    if (!IsDirectory(directory))
    {
        KE_LOG_WARN("{} is not a directory", file::detail::PathForLog(directory));
        return false;
    }
    m_directory = directory;
    m_stop.store(false);
    {
        ke::MutexLock lock(m_changesMutex);
        m_changes.clear();
    }
    KE_LOG_INFO("FileSystemWatcher::Init {}", file::detail::PathForLog(directory));

    m_inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto monitor = std::make_shared<Monitor>(*this, m_inotifyFd);
    if (m_inotifyFd < 0 || m_wakeFd < 0 || !monitor->WatchAll())
    {
        CloseDescriptors();
        return false;
    }
    m_thread.emplace("FileMonitor", [monitor] { monitor->Run(); });
    return true;
}

bool FileSystemWatcher::IsRunning() const
{
    return m_thread.has_value() && !m_stop.load();
}

std::vector<FileChange> FileSystemWatcher::GetChanges()
{
    std::vector<Record> records;
    {
        ke::MutexLock lock(m_changesMutex);
        records.swap(m_changes);
    }
    std::vector<FileChange> changes;
    changes.reserve(records.size());
    for (auto& record : records)
    {
        FileChange change;
        change.action = record.action;
        change.path = record.name.empty() ? m_directory : JoinPath(m_directory, record.name);
        ToGenericSeparators(change.path);
        if (record.action == FileChangeAction::Renamed)
        {
            change.oldPath = JoinPath(m_directory, record.oldName);
            ToGenericSeparators(change.oldPath);
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

void FileSystemWatcher::Stop()
{
    m_stop.store(true);
    if (m_wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    }
    if (m_thread)
    {
        m_thread->Join();
        m_thread.reset();
    }
    CloseDescriptors();
}

void FileSystemWatcher::Append(Record record)
{
    ke::MutexLock lock(m_changesMutex);
    m_changes.push_back(std::move(record));
}

namespace
{
// Letting go of a notification instance that holds watches waits for the
// kernel's grace period over its marks, from a few to twenty milliseconds,
// which the thread that stops watching (the main thread, as it loads a
// scene) need not wait for: a thread of its own closes it, or this one when
// no thread can be made.
void CloseNotifications(int fd)
{
    try
    {
        std::thread([fd] { close(fd); }).detach();
    }
    catch (const std::system_error&)
    {
        close(fd);
    }
}
} // namespace

void FileSystemWatcher::CloseDescriptors()
{
    if (m_inotifyFd >= 0)
        CloseNotifications(m_inotifyFd);
    m_inotifyFd = -1;
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
}
} // namespace ke
