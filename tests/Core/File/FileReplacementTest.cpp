/*
 * Checks that a file is replaced as a whole: new bytes go to a temporary file beside the target,
 * and a commit puts that file in the target's place. The tests open a replacement, write through
 * its stdio handle, commit or drop it, then compare the target's text and the folder's names, so a
 * leftover temporary file shows up as an extra name. The later tests cover what surrounds one
 * replacement: a crash's leftovers, permissions, two writers of one target, the sweep for stale
 * files, and batches that collect the folders of commits, on one thread or several.
 */
#include "Core/File/FileReplacement.h"

#include "Core/File/FileStream.h"

#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

namespace
{
using ke::FilePath;
using ke::FileReplacement;

using ke::test::FolderNames;
using ke::test::ReadFile;
using ke::test::WriteText;

// Writes at the handle's current position, which lets a caller seek first. A failed ASSERT leaves
// just this function, so the calling test runs on to its own checks.
void Put(FileReplacement& replacement, const std::string& text)
{
    ASSERT_TRUE(replacement.IsOpen());
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), replacement.GetFile()), text.size());
}

// Each test has its own folder object. The FolderNames checks compare complete lists, so a test
// must count every file it makes there.
class FileReplacementTest : public ke::test::LoggerFixture
{
protected:
    ke::test::TempDir temp;
};

TEST_F(FileReplacementTest, TempNamesDependOnTheTargetAlone)
{
    // The temporary file stands in the target's own folder, since a rename cannot cross file
    // systems.
    EXPECT_EQ(ke::TempFileFor("/a/b/scene.keScene"), FilePath("/a/b/.scene.keScene.ke.tmp"));
    EXPECT_EQ(ke::TempFileFor("x.kv"), FilePath(".x.kv.ke.tmp"));
    // A dot before and ".ke.tmp" after would turn 255 characters into 263, over the usual limit of
    // 255 for one name, so a long name has to be shortened.
    const std::string longName(255, 'n');
    const FilePath longTemp = ke::TempFileFor(FilePath("/d") / longName);
    EXPECT_LE(longTemp.filename().native().size(), 255u);
    EXPECT_EQ(longTemp, ke::TempFileFor(FilePath("/d") / longName));
    // Both names are 255 characters long and differ in the last one alone. A name simply cut to
    // fit would be the same for both, and two targets would share one temporary file.
    EXPECT_NE(longTemp, ke::TempFileFor(FilePath("/d") / (longName.substr(1) + "m")));
    EXPECT_TRUE(ke::IsTempFileName(longTemp.filename().native()));

    struct Case
    {
        const char* name;
        bool temp;
    };
    // A match needs the leading dot, the exact ending and at least one character between them:
    // ".ke.tmp" by itself is refused.
    for (const Case c : {Case{".x.ke.tmp", true}, Case{".a b.png.ke.tmp", true}, Case{"x.ke.tmp", false},
                         Case{".ke.tmp", false}, Case{".x.tmp", false}, Case{".x.ke.tmp~", false},
                         Case{".ke-ABC.tmp", false}})
        EXPECT_EQ(ke::IsTempFileName(c.name), c.temp) << c.name;
}

TEST_F(FileReplacementTest, TheTargetChangesOnlyAtTheCommit)
{
    const FilePath path = temp / "save.bin";
    WriteText(path, "old");
    {
        // Leaving this scope without a commit drops the new bytes and removes the temporary file.
        FileReplacement unfinished(path);
        Put(unfinished, "half of the new");
        EXPECT_TRUE(std::filesystem::exists(ke::TempFileFor(path)));
        EXPECT_EQ(ReadFile(path), "old");
    }
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"save.bin"});

    FileReplacement replacement(path);
    Put(replacement, "new");
    EXPECT_TRUE(replacement.Commit());
    EXPECT_FALSE(replacement.IsOpen());
    // A commit closes the replacement, so a second one has nothing to put in place and reports
    // false.
    EXPECT_FALSE(replacement.Commit());
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"save.bin"});
}

// Renaming over a pipe or a device (as root, even /dev/null) would put a
// plain file in its place: such a target is written in place. A pipe takes
// the same path as a device, without touching the machine's devices.
TEST_F(FileReplacementTest, APipeOrDeviceIsWrittenInPlaceAndStays)
{
    const FilePath pipe = temp / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The reading end is open first, so the writer's open does not wait.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FileReplacement replacement(pipe);
    Put(replacement, "through the pipe");
    EXPECT_TRUE(replacement.Commit());
    char got[64] = {};
    // The 16 bytes fit in the pipe's own buffer, so the commit can finish before anything is read
    // here. The reading end must stay open until then, because writing to a pipe without a reader
    // raises SIGPIPE.
    const ssize_t size = ::read(reader, got, sizeof got);
    ::close(reader);
    EXPECT_EQ(std::string(got, size > 0 ? static_cast<size_t>(size) : 0), "through the pipe");
    struct stat after {};
    ASSERT_EQ(::stat(pipe.c_str(), &after), 0);
    // A rename would have left a regular file under this name.
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"pipe"});
}

TEST_F(FileReplacementTest, AnInPlaceWriteStartsFromTheTargetsBytes)
{
    const FilePath path = temp / "stream.kevv";
    WriteText(path, "0123456789");
    // The temporary file begins as a copy of the target, so a writer can change a part and keep
    // the rest. Writing "ab" at offset 4 replaces "45" and gives "0123ab6789".
    FileReplacement replacement(path, FileReplacement::Start::TargetsBytes);
    ASSERT_TRUE(replacement.IsOpen());
    ASSERT_EQ(std::fseek(replacement.GetFile(), 4, SEEK_SET), 0);
    Put(replacement, "ab");
    EXPECT_EQ(ReadFile(path), "0123456789");
    ASSERT_TRUE(replacement.Commit());
    EXPECT_EQ(ReadFile(path), "0123ab6789");

    // With no target there are no bytes to start from: the open fails and creates nothing.
    EXPECT_FALSE(FileReplacement(temp / "missing", FileReplacement::Start::TargetsBytes).IsOpen());
    EXPECT_FALSE(std::filesystem::exists(temp / "missing"));
}

TEST_F(FileReplacementTest, WhatACrashLeftAtTheTempNameIsTakenOver)
{
    const FilePath path = temp / "config.keConfig";
    WriteText(path, "old");
    const FilePath stale = ke::TempFileFor(path);
    // The leftover is longer than the new text, so a temporary file reused without being emptied
    // would leave a tail after "new".
    WriteText(stale, "the cut-off bytes of an earlier save, longer than the new ones");
    ASSERT_TRUE(ke::FileStream::WriteFile(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"config.keConfig"});

    // A link at the temporary name is removed, never written through.
    WriteText(temp / "elsewhere", "kept");
    std::filesystem::create_symlink(temp / "elsewhere", stale);
    ASSERT_TRUE(ke::FileStream::WriteFile(path, "newer"));
    EXPECT_EQ(ReadFile(path), "newer");
    EXPECT_EQ(ReadFile(temp / "elsewhere"), "kept");
    // symlink_status looks at the link itself. A plain exists would follow a leftover link to
    // "elsewhere" and tell nothing about the name.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));

    // A directory there is no file to take over: the write fails.
    std::filesystem::create_directory(stale);
    EXPECT_FALSE(ke::FileStream::WriteFile(path, "lost"));
    EXPECT_EQ(ReadFile(path), "newer");
}

TEST_F(FileReplacementTest, PermissionsAreKeptOrOwnerOnly)
{
    const FilePath path = temp / "token";
    WriteText(path, "x");
    // Owner all (0700) plus group read (0040) makes the 0740 expected after the commit. The target
    // is a new file by then, so its mode has to be carried over.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    FileReplacement kept(path);
    Put(kept, "y");
    ASSERT_TRUE(kept.Commit());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0740u);

    FileReplacement secret(path, FileReplacement::Start::Empty, true);
    ASSERT_TRUE(secret.IsOpen());
    // The owner-only mode is checked on the temporary file before the commit, as the new bytes
    // must not be readable by others while they are being written. The target's earlier 0740 is
    // not carried over in this case.
    ASSERT_EQ(::stat(secret.GetTempPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(secret.Commit());
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileReplacementTest, ASecondWriterOfTheTargetWaitsForTheFirst)
{
    const FilePath path = temp / "shared.txt";
    // Opened before the other thread starts, so the first writer holds the target whichever way
    // the threads are scheduled.
    auto first = std::make_unique<FileReplacement>(path);
    Put(*first, "first");
    auto second = std::async(std::launch::async, [&] {
        FileReplacement replacement(path);
        // The outcome travels back through the future, since a gtest ASSERT cannot be used in a
        // function that returns a value.
        if (!replacement.IsOpen())
            return false;
        std::fputs("second", replacement.GetFile());
        return replacement.Commit();
    });
    ASSERT_TRUE(first->Commit());
    // The first object still exists here, so it is its commit, not its destruction, that lets the
    // second writer in.
    EXPECT_TRUE(second.get());
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"shared.txt"});
}

TEST_F(FileReplacementTest, StaleTempFilesGoButOneAtWorkStays)
{
    WriteText(temp / ".a.ke.tmp", "stale");
    WriteText(temp / "deep/er/.b.keScene.ke.tmp", "stale");
    WriteText(temp / "deep/.c.tmp", "not ours");
    WriteText(temp / "deep/c.ke.tmp", "not ours");
    WriteText(temp / ".ke-ABCDEFGHIJKLMNO.tmp", "left by an earlier writer");
    WriteText(temp / ".ke-ABCDEFGHIJKLMN.tmp", "not ours");
    // Its temporary file has a name the sweep looks for, yet it must survive because its writer is
    // still open.
    FileReplacement atWork(temp / "deep/d.txt");
    ASSERT_TRUE(atWork.IsOpen());

    // Three go: ".a.ke.tmp", the one two folders down, and the ".ke-" name with 15 letters. The
    // same form with 14 letters stays.
    EXPECT_EQ(ke::RemoveStaleTempFiles(temp.Path()), 3u);
    EXPECT_FALSE(std::filesystem::exists(temp / ".a.ke.tmp"));
    EXPECT_FALSE(std::filesystem::exists(temp / ".ke-ABCDEFGHIJKLMNO.tmp"));
    EXPECT_TRUE(std::filesystem::exists(temp / ".ke-ABCDEFGHIJKLMN.tmp"));
    EXPECT_FALSE(std::filesystem::exists(temp / "deep/er/.b.keScene.ke.tmp"));
    EXPECT_EQ(FolderNames(temp / "deep"), (std::vector<std::string>{".c.tmp", ".d.txt.ke.tmp", "c.ke.tmp", "er"}));
    EXPECT_TRUE(atWork.Commit());
    EXPECT_EQ(ke::RemoveStaleTempFiles(temp / "missing"), 0u);
}
} // namespace

namespace
{
// Commits under a batch put their files in place at once and leave each
// folder to the batch, once; an inner batch hands its folders to the outer
// one.
TEST_F(FileReplacementTest, BatchedCommitsLeaveEachFolderToTheBatchOnce)
{
    const FilePath one = temp.Path() / "one";
    const FilePath two = temp.Path() / "two";
    std::filesystem::create_directories(one);
    std::filesystem::create_directories(two);
    const auto commit = [](const FilePath& target, const std::string& text) {
        FileReplacement replacement(target);
        Put(replacement, text);
        EXPECT_TRUE(replacement.Commit());
        // Read back inside the batch: what is put off is the work on the folder, not the file's
        // appearance under its name.
        EXPECT_EQ(ReadFile(target), text);
    };
    {
        const ke::FolderSyncBatch outer;
        commit(one / "a.zma", "a");
        commit(one / "b.zma", "b");
        {
            const ke::FolderSyncBatch inner;
            commit(two / "c.zma", "c");
            commit(one / "d.zma", "d");
            // The inner batch lists its own folders in order of first commit, even though the
            // outer one already holds "one".
            EXPECT_EQ(inner.GetFolders(), (std::vector<FilePath>{two, one}));
        }
        // The inner batch has ended and handed over both folders. "two" is added, while "one"
        // keeps its single entry.
        EXPECT_EQ(outer.GetFolders(), (std::vector<FilePath>{one, two}));
    }
    EXPECT_EQ(FolderNames(one), (std::vector<std::string>{"a.zma", "b.zma", "d.zma"}));
}

// Batches made for an owner on other threads (the workers of one scan) hand
// their folders to it, each once; a worker's later commits are its own again.
TEST_F(FileReplacementTest, WorkerBatchesLeaveTheirFoldersToTheirOwner)
{
    const FilePath one = temp.Path() / "one";
    const FilePath two = temp.Path() / "two";
    const FilePath three = temp.Path() / "three";
    for (const FilePath& folder : {one, two, three})
        std::filesystem::create_directories(folder);
    const auto commit = [](const FilePath& target) {
        FileReplacement replacement(target);
        Put(replacement, target.filename().string());
        EXPECT_TRUE(replacement.Commit());
        EXPECT_EQ(ReadFile(target), target.filename().string());
    };
    ke::FolderSyncBatch owner;
    const auto worker = [&](const FilePath& first, const FilePath& second) {
        {
            const ke::FolderSyncBatch share(owner);
            // The workers get the folders in opposite order, so both write to both folders but
            // never to the same file: the first makes one/atwo and two/bone, the second two/aone
            // and one/btwo.
            commit(first / ("a" + second.filename().string()));
            commit(second / ("b" + first.filename().string()));
        }
        // The share has ended, so this commit must not reach the owner: "three" is missing from
        // the list checked below.
        commit(three / first.filename());
    };
    std::thread a(worker, one, two);
    std::thread b(worker, two, one);
    a.join();
    b.join();
    // Read after both joins, when both shares have handed over. Which worker comes first is open,
    // so the list is sorted before it is compared.
    std::vector<FilePath> folders = owner.GetFolders();
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<FilePath>{one, two}));
    EXPECT_EQ(FolderNames(three), (std::vector<std::string>{"one", "two"}));
}
} // namespace
