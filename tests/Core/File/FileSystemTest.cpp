/*
 * Runs the ke::FileSystem functions on real files in a temporary directory and compares return
 * values, what is left on disk and log text. Copy, CopyNewFile and Rename take the new path first
 * and the existing one second. Failure shows up in three ways: false with a log message, the
 * largest uint64_t from GetFileSize, and a thrown filesystem_error when a walk cannot open a
 * directory that is there. The listing tests use SortedEntryWalk as the reference for
 * ListFilesSorted, down to the error text and the operation counts. Tests that lower the
 * descriptor limit change it for the whole process, so they restore it before their last checks.
 */
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"

#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <vector>

namespace
{
using ke::FilePath;
namespace FileSystem = ke::FileSystem;

using ke::test::ReadFile;
using ke::test::WriteText;

// GoogleTest builds a new fixture object for each test, so no test sees the TempDir object of
// another. The log checks used below come from the base fixture.
class FileSystemTest : public ke::test::LoggerFixture
{
protected:
    ke::test::TempDir temp;
};

TEST_F(FileSystemTest, CreateDirMakesMissingParents)
{
    // With just "a" in place, the next call has to make both "b" and "c".
    std::filesystem::create_directory(temp / "a");
    EXPECT_TRUE(FileSystem::CreateDir(temp / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b/c"));
    // A trailing slash gives the path an empty last component, and the directory exists already.
    // Both must still count as success.
    EXPECT_TRUE(FileSystem::CreateDir(temp / "a/b/c/"));
    EXPECT_TRUE(FileSystem::CreateDir(temp / "a"));
    // This has to stand before the failing call below, whose message contains the same word.
    EXPECT_FALSE(Logged("CreateDirectory"));

    // A regular file cannot hold a directory, so "file/sub" fails whatever the permissions are.
    WriteText(temp / "file", "x");
    EXPECT_FALSE(FileSystem::CreateDir(temp / "file/sub"));
    EXPECT_TRUE(Logged("FilePath::CreateDirectory() '" + (temp / "file/sub").native() + "' failed with message : "));
}

TEST_F(FileSystemTest, RemoveTakesWholeTreesButNeverFollowsLinks)
{
    // A path that does not exist counts as removed, so callers need not test for it first.
    EXPECT_TRUE(FileSystem::Remove(temp / "missing"));

    WriteText(temp / "tree/a.txt", "a");
    WriteText(temp / "tree/sub/deep/b.txt", "b");
    WriteText(temp / "keep/c.txt", "c");
    // The link sits inside the doomed tree but points to a folder outside it. If Remove went
    // through it, keep/c.txt would be lost and the read below would fail.
    std::filesystem::create_directory_symlink(temp / "keep", temp / "tree/sub/link");
    EXPECT_TRUE(FileSystem::Remove(temp / "tree"));
    EXPECT_FALSE(std::filesystem::exists(temp / "tree"));
    EXPECT_EQ(ReadFile(temp / "keep/c.txt"), "c");

    EXPECT_TRUE(FileSystem::Remove(temp / "keep/c.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "keep/c.txt"));
    // Covers the calls above together: removing a missing path is not logged as a failure either.
    EXPECT_FALSE(Logged("FileSystem::Remove()"));
}

TEST_F(FileSystemTest, RemoveFailureIsLogged)
{
    // The superuser may delete the file despite the missing write bit, so the expected failure
    // would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    WriteText(temp / "locked/f.txt", "x");
    // Read and execute let the directory be listed and entered, but unlinking f.txt needs write
    // permission on the directory that holds it.
    std::filesystem::permissions(temp / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_FALSE(FileSystem::Remove(temp / "locked"));
    // Write permission is given back before the check, because without it the file could not be
    // deleted by a later cleanup of the temporary tree either.
    std::filesystem::permissions(temp / "locked", std::filesystem::perms::owner_all);
    EXPECT_TRUE(Logged("FileSystem::Remove() '" + (temp / "locked").native() + "' failed with message : "));
}

TEST_F(FileSystemTest, CopyFollowsTheFlags)
{
    const FilePath source = temp / "src.txt";
    const FilePath target = temp / "dst.txt";
    WriteText(source, "new");
    WriteText(target, "old");

    // With no flags an existing target is an error and keeps its content. The arguments are target
    // then source, while the message reads from source to target.
    EXPECT_FALSE(FileSystem::Copy(target, source, 0));
    EXPECT_TRUE(Logged("FileSystem::Copy() from '" + source.native() + "' to '" + target.native() +
                       "' failed with message : "));
    EXPECT_EQ(ReadFile(target), "old");

    // Skipping is reported as success although nothing is written, so true does not mean that the
    // target now equals the source.
    EXPECT_TRUE(FileSystem::Copy(target, source, FileSystem::CopySkipExisting));
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(FileSystem::Copy(target, source, FileSystem::CopyOverwriteExisting));
    EXPECT_EQ(ReadFile(target), "new");

    // Two ways of treating an existing file at once are refused.
    EXPECT_FALSE(FileSystem::Copy(temp / "other.txt", source,
                                  FileSystem::CopySkipExisting | FileSystem::CopyOverwriteExisting));
    // The refusal must come before anything is created. The target did not exist, so the conflict
    // lies in the flags alone.
    EXPECT_FALSE(std::filesystem::exists(temp / "other.txt"));
    // The bit 0x100 on its own does not make Copy refuse: with no file at the target, the copy
    // goes ahead.
    EXPECT_TRUE(FileSystem::Copy(temp / "high.txt", source, 0x100));
    EXPECT_EQ(ReadFile(temp / "high.txt"), "new");
}

TEST_F(FileSystemTest, CopyNewFileMakesAnIndependentCopyOrNothing)
{
    const FilePath source = temp / "src.bin";
    // Larger than one transfer of a user-space copy, with every byte value.
    std::string bytes(300000, '\0');
    // 7 and 256 share no factor, so each run of 256 bytes holds every value once: 0, 7, 14 and so
    // on to 252 at i = 36, then 259 % 256 = 3 at i = 37. Zero bytes and line ends are included, so
    // a copy that treats the data as text would show.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    WriteText(source, bytes);
    // Mode 0440 has no write bit, so the copy must get its data although the mode it ends up with
    // forbids writing. The permission check below shows that the mode is carried over.
    std::filesystem::permissions(source, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    WriteText(temp / "empty", "");

    EXPECT_TRUE(FileSystem::CopyNewFile(temp / "copy.bin", source));
    EXPECT_EQ(ReadFile(temp / "copy.bin"), bytes);
    EXPECT_EQ(std::filesystem::status(temp / "copy.bin").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    // equivalent() is true for two names of one file, so this rules out a hard link or symbolic
    // link in place of a real copy.
    EXPECT_FALSE(std::filesystem::equivalent(temp / "copy.bin", source));
    // An empty source is a valid copy of zero bytes and must not be taken for a failed read.
    EXPECT_TRUE(FileSystem::CopyNewFile(temp / "copy.empty", temp / "empty"));
    EXPECT_EQ(ReadFile(temp / "copy.empty"), "");
    EXPECT_FALSE(Logged("FileSystem::Copy()"));

    WriteText(temp / "old.txt", "old");
    // Four reasons to refuse: the target exists, the source is missing, the source is a directory,
    // the target's folder is missing. leavesDestination says whether something is at the target
    // afterwards, which holds just for old.txt because it was there before the call.
    const struct
    {
        FilePath destination;
        FilePath source;
        bool leavesDestination;
    } refused[] = {
        {temp / "old.txt", source, true},
        {temp / "none.txt", temp / "missing", false},
        {temp / "dir.txt", temp.Path(), false},
        {temp / "no/folder.txt", source, false},
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE(FileSystem::CopyNewFile(c.destination, c.source)) << c.destination;
        EXPECT_TRUE(Logged("FileSystem::Copy() from '" + c.source.native() + "' to '" + c.destination.native() +
                           "' failed with message : "))
            << c.destination;
        // A refused copy must neither leave a new file behind nor delete one that was already
        // there.
        EXPECT_EQ(std::filesystem::exists(c.destination), c.leavesDestination) << c.destination;
    }
    // Existence alone would not show that old.txt was truncated or overwritten, so its content is
    // read too.
    EXPECT_EQ(ReadFile(temp / "old.txt"), "old");
}

TEST_F(FileSystemTest, CopyDirectories)
{
    WriteText(temp / "dir/a.txt", "a");
    WriteText(temp / "dir/sub/b.txt", "b");

    // Without CopyRecursive the files directly in the folder are copied and the call succeeds, but
    // "sub" is not even created as an empty folder.
    EXPECT_TRUE(FileSystem::Copy(temp / "flat", temp / "dir", 0));
    EXPECT_TRUE(std::filesystem::exists(temp / "flat/a.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp / "flat/sub"));

    EXPECT_TRUE(FileSystem::Copy(temp / "deep", temp / "dir", FileSystem::CopyRecursive));
    EXPECT_EQ(ReadFile(temp / "deep/sub/b.txt"), "b");

    // Together the two flags rebuild the folder structure and leave the files out.
    EXPECT_TRUE(FileSystem::Copy(temp / "shape", temp / "dir",
                                 FileSystem::CopyRecursive | FileSystem::CopyDirectoriesOnly));
    EXPECT_TRUE(std::filesystem::is_directory(temp / "shape/sub"));
    EXPECT_FALSE(std::filesystem::exists(temp / "shape/a.txt"));
}

TEST_F(FileSystemTest, RenameTakesTheNewNameFirst)
{
    WriteText(temp / "old.txt", "x");
    EXPECT_TRUE(FileSystem::Rename(temp / "new.txt", temp / "old.txt"));
    EXPECT_EQ(ReadFile(temp / "new.txt"), "x");
    EXPECT_FALSE(std::filesystem::exists(temp / "old.txt"));

    // a.txt was never created, so there is nothing to rename. The message names the old path
    // before the new one, the reverse of the argument order.
    EXPECT_FALSE(FileSystem::Rename(temp / "b.txt", temp / "a.txt"));
    EXPECT_TRUE(Logged("FileSystem::Rename() '" + (temp / "a.txt").native() + "' to '" + (temp / "b.txt").native() +
                       "' failed with message : "));
}

TEST_F(FileSystemTest, GetFileSize)
{
    WriteText(temp / "five.bin", "12345");
    EXPECT_EQ(FileSystem::GetFileSize(temp / "five.bin"), 5u);
    // Failure gives the largest uint64_t and not 0, since 0 is the true size of an empty file.
    // Callers must compare with this value before they add sizes up.
    EXPECT_EQ(FileSystem::GetFileSize(temp / "missing"), std::numeric_limits<uint64_t>::max());
    // A directory is treated as an error too, not given the size the system stores for it.
    EXPECT_EQ(FileSystem::GetFileSize(temp.Path()), std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(Logged("getting size of file '" + (temp / "missing").native() + "' failed with message : "));
}

TEST_F(FileSystemTest, IterateDirectoryWalksDepthFirst)
{
    WriteText(temp / "a.txt", "");
    WriteText(temp / "sub/b.txt", "");
    WriteText(temp / "sub/deep/c.txt", "");
    WriteText(temp / "other/d.txt", "");
    // The walk must report this link as an entry without entering it. The folder it points to is
    // walked once, under its own name.
    std::filesystem::create_directory_symlink(temp / "other", temp / "sub/link");

    std::vector<std::pair<FilePath, int32_t>> seen;
    // The counters keep running across calls, so the cost of one walk is the difference between
    // two snapshots.
    const auto before = FileSystem::GetOpStats();
    EXPECT_TRUE(FileSystem::IterateDirectory(temp.Path(), [&](const FilePath& path, int32_t depth) {
        seen.emplace_back(path, depth);
        return true;
    }));
    // One enumeration per directory: the root, sub, sub/deep and other.
    EXPECT_EQ(FileSystem::GetOpStats().dir - before.dir, 4u);

    // The order of siblings in a listing is up to the file system, so the test compares depths by
    // path and checks order through indexes instead of expecting one fixed sequence.
    std::map<FilePath, int32_t> depthOf;
    std::map<FilePath, size_t> indexOf;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        depthOf[seen[i].first] = seen[i].second;
        indexOf[seen[i].first] = i;
    }
    // Depth counts the folders between the root and the entry: a.txt is 0, sub/b.txt is 1 and
    // sub/deep/c.txt is 2. The root itself is not reported.
    const std::map<FilePath, int32_t> expected = {
        {temp / "a.txt", 0},        {temp / "sub", 0},           {temp / "sub/b.txt", 1},
        {temp / "sub/deep", 1},     {temp / "sub/deep/c.txt", 2}, {temp / "sub/link", 1},
        {temp / "other", 0},        {temp / "other/d.txt", 1},
    };
    EXPECT_EQ(depthOf, expected);
    // The map folds repeated paths into one, so the raw list is counted as well to catch an entry
    // reported twice.
    EXPECT_EQ(seen.size(), expected.size()) << "the link was entered";
    // A directory's entry comes before its contents, and its contents come
    // before the next entry of its parent.
    for (const auto& [path, depth] : seen)
    {
        // Entries directly under the root are left out, because their parent has no index to
        // compare with.
        if (path.parent_path() != temp.Path())
        {
            EXPECT_LT(indexOf[path.parent_path()], indexOf[path]) << path;
        }
    }
    // "sub" has four entries beneath it, so a depth-first walk puts them in the four places right
    // after it. With "sub" at index 2 they must fill 3 to 6; a sibling in between would push one
    // past sub + 4.
    const size_t sub = indexOf[temp / "sub"];
    for (const char* inside : {"sub/b.txt", "sub/deep", "sub/deep/c.txt", "sub/link"})
    {
        EXPECT_GT(indexOf[temp / inside], sub) << inside;
        EXPECT_LE(indexOf[temp / inside], sub + 4) << inside;
    }
}

TEST_F(FileSystemTest, IterateDirectoryStopsWhenAsked)
{
    for (const char* name : {"1", "2", "3", "4", "5"})
        WriteText(temp / name, "");
    int calls = 0;
    // The callback returns true for calls 1 and 2 and false for the third, so two of the five
    // files are never offered. Which ones does not matter.
    EXPECT_FALSE(FileSystem::IterateDirectory(temp.Path(), [&](const FilePath&, int32_t) { return ++calls < 3; }));
    EXPECT_EQ(calls, 3);

    WriteText(temp / "deep/inner/x", "");
    calls = 0;
    // The stop now comes one level down, at "inner/x", and has to end the outer walk too. The two
    // calls are "inner" and "x".
    EXPECT_FALSE(FileSystem::IterateDirectory(temp / "deep", [&](const FilePath& path, int32_t) {
        ++calls;
        return path.filename() != "x";
    }));
    EXPECT_EQ(calls, 2);

    calls = 0;
    // The comma expression counts the call and returns true, so a false result can come just from
    // the starting path, here a file and then a missing one. The count of 0 confirms that the
    // callback never ran.
    EXPECT_FALSE(FileSystem::IterateDirectory(temp / "1", [&](const FilePath&, int32_t) { return ++calls, true; }));
    EXPECT_FALSE(FileSystem::IterateDirectory(temp / "none", [&](const FilePath&, int32_t) { return ++calls, true; }));
    EXPECT_EQ(calls, 0);
}

TEST_F(FileSystemTest, IterateDirectorySkipsNamesThatAreNotUtf8)
{
    WriteText(temp / "good.txt", "");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, yet Linux accepts them in file names.
    WriteText(temp / "bad\xFF.txt", "");
    WriteText(temp / "dir\xFE/inner.txt", "");
    std::vector<FilePath> seen;
    EXPECT_TRUE(FileSystem::IterateDirectory(temp.Path(), [&](const FilePath& path, int32_t) {
        seen.push_back(path);
        return true;
    }));
    // inner.txt has a valid name of its own but lies in a folder that is skipped, so it is not
    // reported either.
    EXPECT_EQ(seen, std::vector<FilePath>{temp / "good.txt"});
    // One message for the file and one for the folder. A third would mean that the skipped folder
    // had been entered.
    EXPECT_EQ(CountLogged("is not valid UTF-8"), 2u);
    // The log spells the bad byte out as a backslash, x and two hex digits, so the message itself
    // stays readable text.
    EXPECT_TRUE(Logged("bad\\xFF.txt"));
}

TEST_F(FileSystemTest, IterateDirectoryPassesOverADirectoryThatVanished)
{
    WriteText(temp / "sub/x.txt", "");
    std::vector<FilePath> seen;
    // The callback deletes "sub" after it is reported and before the walk opens it. A folder lost
    // in that gap is passed over and the walk still returns true, unlike one that exists but
    // cannot be opened.
    EXPECT_TRUE(FileSystem::IterateDirectory(temp.Path(), [&](const FilePath& path, int32_t) {
        seen.push_back(path);
        if (path.filename() == "sub")
            std::filesystem::remove_all(path);
        return true;
    }));
    EXPECT_EQ(seen, std::vector<FilePath>{temp / "sub"});
}

TEST_F(FileSystemTest, IterateDirectoryRaisesWhenADirectoryCannotBeOpened)
{
    WriteText(temp / "sub/x.txt", "");
    // Use up every file descriptor the moment the walk reaches "sub".
    rlimit oldLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oldLimit), 0);
    rlimit lowLimit = oldLimit;
    // Lowering the soft limit to at most 256 keeps the number of descriptors to use up small. The
    // min avoids raising a limit that is already lower, and the untouched hard limit lets the old
    // value be restored.
    lowLimit.rlim_cur = std::min<rlim_t>(oldLimit.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowLimit), 0);
    std::vector<int> spent;
    const auto exhaust = [&] {
        // dup returns -1 once no descriptor is left, which ends the loop. The numbers are kept so
        // that release can close them.
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            spent.push_back(fd);
    };
    const auto release = [&] {
        for (int fd : spent)
            ::close(fd);
    };

    exhaust();
    // Here the root itself cannot be opened. That must raise, because an empty list would look
    // like an empty folder.
    EXPECT_THROW(FileSystem::GetFiles(temp.Path(), {}, -1), std::filesystem::filesystem_error);
    release();
    // This time the root opens normally and the descriptors run out when "sub" is reported, so the
    // error arises in the middle of the walk and must still reach the caller.
    EXPECT_THROW(FileSystem::IterateDirectory(temp.Path(),
                                              [&](const FilePath& path, int32_t) {
                                                  if (path.filename() == "sub")
                                                      exhaust();
                                                  return true;
                                              }),
                 std::filesystem::filesystem_error);
    release();
    ::setrlimit(RLIMIT_NOFILE, &oldLimit);
    // Guards against a test that passes for the wrong reason: if no descriptor had been taken, the
    // exceptions had another cause.
    EXPECT_FALSE(spent.empty());
}

// What the entry walk reports as no directory (links followed), relative to
// the folder and sorted: the list that ListFilesSorted must give.
std::vector<std::string> SortedEntryWalk(const FilePath& folder, std::string* error = nullptr)
{
    // Declared outside the try block, so the paths gathered before an exception are still sorted
    // and returned. The comparison of interrupted walks needs this partial list.
    std::vector<std::string> paths;
    try
    {
        FileSystem::IterateDirectoryEntries(folder, [&](const std::filesystem::directory_entry& entry, int32_t) {
            std::error_code ec;
            // is_directory follows links, so a link to a folder is left out, while a broken link
            // is no directory and is kept. The substr drops the folder and one slash: with "/t",
            // the path "/t/a/x" becomes "a/x". The folder must therefore be given without a
            // trailing slash.
            if (!entry.is_directory(ec))
                paths.push_back(entry.path().native().substr(folder.native().size() + 1));
            return true;
        });
    }
    catch (const std::filesystem::filesystem_error& raised)
    {
        if (error)
            *error = raised.what();
    }
    // std::string compares bytes as unsigned values, so names that start with 0xC3 sort after the
    // ASCII ones.
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST_F(FileSystemTest, ListFilesSortedGivesTheEntryWalksFilesInByteOrder)
{
    // '-' and '.' sort before '/', '0' after it: a folder's files must come
    // where its paths sort, not before or after its neighbours.
    for (const char* name : {"a.png", "a/x.png", "a/zz/deep.txt", "a-b/y", "a0", "b", "B",
                             "sub/\xC3\xA9t\xC3\xA9.txt", "bad\xFF.txt", "dir\xFE/inner.txt"})
        WriteText(temp / name, "");
    // Three kinds of link: the one to a folder must be missing from the list, while the one to a
    // file and the broken one must be in it.
    std::filesystem::create_directory_symlink(temp / "a", temp / "sub/linkdir");
    std::filesystem::create_symlink(temp / "b", temp / "sub/linkfile");
    std::filesystem::create_symlink(temp / "missing", temp / "sub/broken");

    // Three snapshots enclose two runs: before to listed covers ListFilesSorted, listed to walked
    // covers the entry walk. Another counted call placed between them would spoil the comparison.
    const auto before = FileSystem::GetOpStats();
    std::vector<std::string> paths;
    EXPECT_TRUE(FileSystem::ListFilesSorted(temp.Path(), paths));
    const auto listed = FileSystem::GetOpStats();
    // The order follows the byte after "a": '-' is 0x2D, '.' is 0x2E, '/' is 0x2F and '0' is 0x30.
    // Capital "B" (0x42) comes before them all.
    const std::vector<std::string> expected = {"B",  "a-b/y", "a.png",      "a/x.png",      "a/zz/deep.txt",
                                               "a0", "b",     "sub/broken", "sub/linkfile", "sub/\xC3\xA9t\xC3\xA9.txt"};
    EXPECT_EQ(paths, expected);
    // Counted before the entry walk below, which passes over the same two names again.
    EXPECT_EQ(CountLogged("is not valid UTF-8"), 2u);
    EXPECT_EQ(SortedEntryWalk(temp.Path()), expected);
    // The same status reads and one listing per directory, as the entry walk.
    const auto walked = FileSystem::GetOpStats();
    EXPECT_EQ(listed.dir - before.dir, walked.dir - listed.dir);
    EXPECT_EQ(listed.stat - before.stat, walked.stat - listed.stat);

    EXPECT_FALSE(FileSystem::ListFilesSorted(temp / "b", paths));
    // The vector still held the ten paths of the first call, so a failed listing has to clear it.
    EXPECT_TRUE(paths.empty());
    EXPECT_FALSE(FileSystem::ListFilesSorted(temp / "none", paths));
}

TEST_F(FileSystemTest, ListFilesSortedEndsWhereTheEntryWalkEnds)
{
    // A chain of folders whose paths grow past the system's limit: the walk
    // cannot list the deepest, and the entries of the levels above that come
    // after the chain in their listing are never reached either.
    for (int i = 0; i < 8; ++i)
        WriteText(temp / ("root" + std::to_string(i)), "");
    // Each level adds 201 bytes with its slash, so 24 levels give 4824 bytes, more than the 4096
    // that Linux allows for a path.
    const std::string name(200, 'n');
    // The chain is built relative to open descriptors, since its full paths become too long to
    // pass to the system. levels[0] is the root and levels[i + 1] the folder made inside
    // levels[i].
    std::vector<int> levels{::open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < 24 && levels.back() >= 0; ++i)
    {
        ::close(::openat(levels.back(), ("file" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
        ::close(::openat(levels.back(), "after", O_WRONLY | O_CREAT, 0644));
        ::mkdirat(levels.back(), name.c_str(), 0755);
        levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    }
    // The loop stops at the first folder that cannot be opened, leaving a negative descriptor at
    // the back, so one check covers the whole chain.
    ASSERT_GE(levels.back(), 0);
    std::string walkError;
    const std::vector<std::string> walked = SortedEntryWalk(temp.Path(), &walkError);
    std::vector<std::string> paths;
    std::string error;
    try
    {
        // The third argument runs the jobs: it gets their count and must call job once for each
        // index below it. With a count of 3, this one calls 2, 1, 0.
        FileSystem::ListFilesSorted(temp.Path(), paths,
                                    [](size_t count, const std::function<void(size_t)>& job) {
                                        // The last first: the order of the jobs must not matter.
                                        for (size_t i = count; i-- > 0;)
                                            job(i);
                                    });
    }
    catch (const std::filesystem::filesystem_error& raised)
    {
        error = raised.what();
    }
    // Cleans up from the deepest level upwards, because a directory can be removed only when it is
    // empty. It works through the descriptors, as the full paths are too long, and comes before
    // the checks.
    for (size_t i = levels.size() - 1; i-- > 0;)
    {
        ::unlinkat(levels[i], ("file" + std::to_string(i)).c_str(), 0);
        ::unlinkat(levels[i], "after", 0);
        ::close(levels[i + 1]);
        ::unlinkat(levels[i], name.c_str(), AT_REMOVEDIR);
    }
    ::close(levels[0]);
    EXPECT_EQ(paths, walked);
    // More than the eight root files means the walk did go down the chain. Fewer than 8 + 2 * 24 =
    // 56 means it stopped before it had seen everything.
    EXPECT_GT(paths.size(), 8u);
    EXPECT_LT(paths.size(), 8u + 2 * 24u) << "the walk reached the last level";
    EXPECT_THAT(error, ::testing::HasSubstr("cannot list the folder: File name too long"));
    EXPECT_EQ(error, walkError);
}

TEST_F(FileSystemTest, ListFilesSortedHoldsOneFolderOpenAtATime)
{
    WriteText(temp / "a/b/c/d/e/f/file", "");
    // dup returns the lowest free descriptor number. Closing it at once makes that number free
    // again for the listing.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit oldLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &oldLimit), 0);
    rlimit lowLimit = oldLimit;
    // The limit is one above the highest number allowed, so this leaves a single free descriptor:
    // if lowest is 3, the limit is 4 and just 3 can be opened. Keeping a parent open while listing
    // its child would fail at "a".
    lowLimit.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowLimit), 0);
    std::vector<std::string> paths;
    bool listed = false;
    // The exception is swallowed so that the limit is restored before anything else needs a
    // descriptor. listed then stays false and the check below reports the failure.
    try
    {
        listed = FileSystem::ListFilesSorted(temp.Path(), paths);
    }
    catch (const std::filesystem::filesystem_error&)
    {
    }
    ::setrlimit(RLIMIT_NOFILE, &oldLimit);
    EXPECT_TRUE(listed);
    EXPECT_EQ(paths, std::vector<std::string>{"a/b/c/d/e/f/file"});
}

TEST_F(FileSystemTest, GetFilesFiltersByDepthAndExtension)
{
    for (const char* name : {"a.lua", "b.txt", "sub/c.lua", "sub/deep/d.lua", "sub/E.LUA"})
        WriteText(temp / name, "");
    // A folder whose name ends in a wanted extension must not be returned as a file.
    std::filesystem::create_directory(temp / "dir.lua");

    // The test relies on no particular order from GetFiles, so both sides are compared sorted.
    const auto sorted = [](std::vector<FilePath> files) {
        std::sort(files.begin(), files.end());
        return files;
    };
    // A depth of 1 takes the folder and one level below it, which leaves out sub/deep/d.lua at
    // depth 2. E.LUA is at depth 1 but fails the extension match, which respects case. The results
    // are relative to the folder.
    EXPECT_EQ(sorted(FileSystem::GetFiles(temp.Path(), {".lua"}, 1)),
              (std::vector<FilePath>{"a.lua", "sub/c.lua"}));
    // An empty extension list accepts any file, and a depth of -1 sets no limit.
    EXPECT_EQ(sorted(FileSystem::GetFiles(temp.Path(), {}, -1)),
              (std::vector<FilePath>{"a.lua", "b.txt", "sub/E.LUA", "sub/c.lua", "sub/deep/d.lua"}));
    // ".LUA" would match sub/E.LUA, but depth 0 stops at the folder's own files.
    EXPECT_EQ(sorted(FileSystem::GetFiles(temp.Path(), {".txt", ".LUA"}, 0)), (std::vector<FilePath>{"b.txt"}));
    EXPECT_TRUE(FileSystem::GetFiles(temp / "missing", {}, -1).empty());
}

TEST(FileSystemOpStats, DifferencePrintsAsTotalAndParts)
{
    // The values are stat, open and dir in that order, and the total is their sum: 10 + 2 + 1 =
    // 13.
    const FileSystem::OpStats difference{10, 2, 1};
    EXPECT_EQ(difference.ToString(), "13 fs ops (10 stat, 2 open, 1 dir)");
}
} // namespace
