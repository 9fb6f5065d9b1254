/*
 * Makes real changes on disk and checks which of them ke::FileSystemWatcher reports. The reports
 * come from a separate thread, so the tests wait for them: ExpectChange polls through
 * CollectUntil, which gathers the changes in m_collected until the wanted one is there or time
 * runs out. That list grows through the whole test, so later checks also see earlier changes.
 * Files that exist before Start are the starting state, and what happens after it is what gets
 * reported.
 */
#include "Core/File/FileWatcher.h"
#include "Core/File/FileWatcherInternal.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using ke::FileChange;
using ke::FileChangeAction;

// The stream is a temporary, destroyed at the end of the statement, so the file is written and
// closed before the caller goes on. The folder must exist already.
void WriteFile(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

// Gives one line per change for failure messages: the action as a number, the path and, if there
// is one, the old path after an arrow.
std::string Describe(const std::vector<FileChange>& changes)
{
    std::string text;
    for (const auto& change : changes)
        text += std::to_string(static_cast<int>(change.action)) + " " + change.path.string() +
                (change.oldPath.empty() ? "" : " <- " + change.oldPath.string()) + "\n";
    return text;
}

class FileWatcherTest : public ke::test::LoggerFixture
{
protected:
    // Both folders must exist before a test calls Start, since Init accepts nothing but a
    // directory.
    void SetUp() override
    {
        LoggerFixture::SetUp();
        fs::create_directories(m_watched);
        fs::create_directories(m_outside);
    }
    void TearDown() override
    {
        // The watcher is stopped before the logger fixture is taken down, so its thread is not
        // running while the base class cleans up.
        m_watcher.Stop();
        LoggerFixture::TearDown();
    }

    // A failed ASSERT leaves just this function, so the calling test still runs on with a watcher
    // that did not start.
    void Start() { ASSERT_TRUE(m_watcher.Init(m_watched)); }

    // Collects changes until the predicate holds for all collected so far
    // (or two seconds pass), then gives them all.
    std::vector<FileChange> CollectUntil(const std::function<bool(const std::vector<FileChange>&)>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // The predicate is tested before the first poll, so a change collected earlier is found
        // without waiting. On a timeout the loop simply ends, and callers must test the result
        // themselves.
        while (!done(m_collected) && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (auto& change : m_watcher.GetChanges())
                m_collected.push_back(std::move(change));
        }
        return m_collected;
    }

    // Action, path and old path must all match. With the default empty oldPath, a record that
    // carries an old path does not count as found.
    static bool Has(const std::vector<FileChange>& changes, FileChangeAction action, const fs::path& path,
                    const fs::path& oldPath = {})
    {
        for (const auto& change : changes)
            if (change.action == action && change.path == path && change.oldPath == oldPath)
                return true;
        return false;
    }

    // Waits for the given change and fails with every change seen when it does not come.
    void ExpectChange(FileChangeAction action, const fs::path& path, const fs::path& oldPath = {})
    {
        const auto changes = CollectUntil([&](const auto& all) { return Has(all, action, path, oldPath); });
        EXPECT_TRUE(Has(changes, action, path, oldPath))
            << "wanted " << static_cast<int>(action) << " " << path << "\ngot:\n" << Describe(changes);
    }

    // m_temp must be declared before the two paths, because members are initialized in order of
    // declaration and both are built from it. As siblings in one temporary directory, the folders
    // allow plain renames between them.
    ke::test::TempDir m_temp;
    fs::path m_watched = m_temp / "watched";
    fs::path m_outside = m_temp / "outside";
    ke::FileSystemWatcher m_watcher;
    std::vector<FileChange> m_collected;
};

TEST_F(FileWatcherTest, InitRefusesFilesAndASecondStart)
{
    WriteFile(m_outside / "file.txt");
    EXPECT_FALSE(m_watcher.Init(m_outside / "file.txt"));
    EXPECT_TRUE(Logged("file.txt is not a directory"));
    EXPECT_FALSE(m_watcher.IsRunning());
    m_watcher.Stop(); // harmless when idle

    Start();
    EXPECT_TRUE(m_watcher.IsRunning());
    EXPECT_TRUE(Logged("FileSystemWatcher::Init " + m_watched.string()));
    // Init on a running watcher is refused, even for another directory. Stop has to come first.
    EXPECT_FALSE(m_watcher.Init(m_outside));
    m_watcher.Stop();
    EXPECT_FALSE(m_watcher.IsRunning());

    // A stopped watcher starts again, on another directory.
    ASSERT_TRUE(m_watcher.Init(m_outside));
    WriteFile(m_outside / "again.txt");
    ExpectChange(FileChangeAction::Added, m_outside / "again.txt");
}

TEST_F(FileWatcherTest, ReportsCreationWritesAndRemovalWithFullPaths)
{
    // Made before Start, so this shows that subfolders already present are watched too.
    fs::create_directories(m_watched / "existing");
    Start();
    WriteFile(m_watched / "existing" / "a.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "existing" / "a.txt");
    ExpectChange(FileChangeAction::Modified, m_watched / "existing" / "a.txt");
    fs::remove(m_watched / "existing" / "a.txt");
    ExpectChange(FileChangeAction::Removed, m_watched / "existing" / "a.txt");
    const auto touched = m_watched / "existing";
    // chmod changes metadata and no content, yet it is reported as Modified, here for a folder.
    ASSERT_EQ(chmod(touched.c_str(), 0700), 0);
    ExpectChange(FileChangeAction::Modified, touched);
}

TEST_F(FileWatcherTest, RenamesArePairedAndHalfRenamesBecomeAddedOrRemoved)
{
    fs::create_directories(m_watched / "sub");
    WriteFile(m_watched / "a.txt");
    WriteFile(m_watched / "leaving.txt");
    WriteFile(m_outside / "arriving.txt");
    Start();

    // The same file is renamed twice in a row, and each record must carry the names of its own
    // step: a.txt to b.txt, then b.txt to sub/c.txt.
    fs::rename(m_watched / "a.txt", m_watched / "b.txt");
    fs::rename(m_watched / "b.txt", m_watched / "sub" / "c.txt");
    // One end of this move lies outside the watched folder, so there is no pair to report: leaving
    // becomes Removed, and the move in the next line becomes Added.
    fs::rename(m_watched / "leaving.txt", m_outside / "leaving.txt");
    fs::rename(m_outside / "arriving.txt", m_watched / "arriving.txt");

    ExpectChange(FileChangeAction::Renamed, m_watched / "b.txt", m_watched / "a.txt");
    ExpectChange(FileChangeAction::Renamed, m_watched / "sub" / "c.txt", m_watched / "b.txt");
    ExpectChange(FileChangeAction::Removed, m_watched / "leaving.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "arriving.txt");
    // One record per rename, nothing for the halves.
    EXPECT_EQ(m_collected.size(), 4u) << Describe(m_collected);
}

TEST_F(FileWatcherTest, RecursiveRemovalReportsEveryFile)
{
    fs::create_directories(m_watched / "d" / "inner");
    for (const char* name : {"d/1.txt", "d/2.txt", "d/inner/3.txt"})
        WriteFile(m_watched / name);
    Start();
    // remove_all deletes contents before their folder, and each file and folder must get a record
    // of its own, including "d".
    fs::remove_all(m_watched / "d");
    for (const char* name : {"d/1.txt", "d/2.txt", "d/inner/3.txt", "d/inner", "d"})
        ExpectChange(FileChangeAction::Removed, m_watched / name);
}

TEST_F(FileWatcherTest, NewFoldersAreWatchedAndScanned)
{
    Start();
    // The inner folder and file may be created before the watcher has a watch on "new". A scan of
    // the new folder has to find what was made in that gap.
    fs::create_directories(m_watched / "new" / "deeper");
    WriteFile(m_watched / "new" / "deeper" / "file.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "new");
    ExpectChange(FileChangeAction::Added, m_watched / "new" / "deeper" / "file.txt");

    // A folder moved in brings its contents along, and gets watched.
    fs::create_directories(m_outside / "tree" / "leaf");
    WriteFile(m_outside / "tree" / "leaf" / "old.txt");
    // The move touches the top folder alone, so nothing happens to old.txt itself. Its Added
    // record has to come from scanning the folder that arrived.
    fs::rename(m_outside / "tree", m_watched / "tree");
    ExpectChange(FileChangeAction::Added, m_watched / "tree");
    ExpectChange(FileChangeAction::Added, m_watched / "tree" / "leaf" / "old.txt");
    WriteFile(m_watched / "tree" / "leaf" / "later.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "tree" / "leaf" / "later.txt");
}

TEST_F(FileWatcherTest, RenamedAndDepartedFoldersKeepTheirPathsRight)
{
    fs::create_directories(m_watched / "before" / "leaf");
    fs::create_directories(m_watched / "going");
    Start();

    // An inotify watch stays with the folder and not with its name, so the stored paths must be
    // updated for "before" and for "leaf" beneath it. Otherwise x.txt would be reported under the
    // old name.
    fs::rename(m_watched / "before", m_watched / "after");
    ExpectChange(FileChangeAction::Renamed, m_watched / "after", m_watched / "before");
    WriteFile(m_watched / "after" / "leaf" / "x.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "after" / "leaf" / "x.txt");

    // Once moved out, the folder reports nothing more.
    fs::rename(m_watched / "going", m_outside / "going");
    // Waiting for the removal first makes sure that the watcher has dealt with the departure
    // before the folder is written to.
    ExpectChange(FileChangeAction::Removed, m_watched / "going");
    WriteFile(m_outside / "going" / "unseen.txt");
    // The marker is written after unseen.txt. Once it is reported, a record for the earlier file
    // would be in the list as well, so no fixed delay is needed to show that none came.
    WriteFile(m_watched / "marker.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "marker.txt");
    for (const auto& change : m_collected)
        EXPECT_EQ(change.path.string().find("unseen"), std::string::npos) << Describe(m_collected);
}

TEST_F(FileWatcherTest, AQueueOverflowIsReportedAsARescan)
{
    // Hold the watcher thread before it reads anything, fill the kernel's
    // queue past its limit, then let it read.
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    bool held = false;
    // The hook runs on the watcher thread. It sets held to tell the test that the thread has
    // arrived, then blocks until release clears holding; the wait gives up the mutex meanwhile. It
    // uses local variables by reference, so it must be taken off before the test returns.
    ke::file::detail::SetFileWatcherWaitHook([&] {
        std::unique_lock lock(mutex);
        held = true;
        released.notify_all();
        released.wait(lock, [&] { return !holding; });
    });
    const auto release = [&] {
        std::lock_guard lock(mutex);
        holding = false;
        released.notify_all();
    };

    int queueLimit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queueLimit;
    // Without a known limit the queue cannot be overfilled on purpose, and a huge one would take
    // too many calls. The hook is removed before the skip, as it refers to locals of this test.
    if (queueLimit <= 0 || queueLimit > 1'000'000)
    {
        ke::file::detail::SetFileWatcherWaitHook({});
        GTEST_SKIP() << "inotify queue limit unknown or too large: " << queueLimit;
    }

    WriteFile(m_watched / "a");
    WriteFile(m_watched / "b");
    Start();
    {
        // Filling starts only after the watcher thread is blocked, so it cannot drain the queue
        // meanwhile.
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return held; });
    }
    // Alternate between two files, so that no two queued events are equal
    // (the kernel folds a repeat of the last event into it).
    const fs::path files[2] = {m_watched / "a", m_watched / "b"};
    int failures = 0;
    // The inclusive bound gives one change more than the queue holds. The mode switches after each
    // pair: 0 and 1 set 0644, 2 and 3 set 0600, 4 and 5 set 0644 again.
    for (int i = 0; i <= queueLimit; ++i)
        failures += chmod(files[i % 2].c_str(), (i / 2) % 2 ? 0600 : 0644) != 0;
    // Released before the assertion, because a failure there leaves the test and the watcher
    // thread would stay blocked while TearDown calls Stop.
    release();
    ke::file::detail::SetFileWatcherWaitHook({});
    ASSERT_EQ(failures, 0);

    // The lost changes cannot be named one by one, so a single record for the watched root stands
    // for them.
    ExpectChange(FileChangeAction::Rescan, m_watched);
    EXPECT_TRUE(Logged("a rescan is due"));
    // The watches survive the overflow.
    WriteFile(m_watched / "after.txt");
    ExpectChange(FileChangeAction::Added, m_watched / "after.txt");
}

TEST_F(FileWatcherTest, DeletingTheWatchedDirectoryEndsTheThreadButKeepsTheChanges)
{
    WriteFile(m_watched / "last.txt");
    Start();
    fs::remove_all(m_watched);
    ExpectChange(FileChangeAction::Removed, m_watched / "last.txt");
    // Losing the watched folder does not reset the running state. IsRunning stays true until Stop
    // is called, so it does not tell whether changes can still arrive.
    EXPECT_TRUE(m_watcher.IsRunning());
    m_watcher.Stop();
    EXPECT_FALSE(m_watcher.IsRunning());
}
} // namespace
