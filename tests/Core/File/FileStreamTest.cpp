/*
 * Checks the file layer from its lowest step upwards: opening a stdio handle by a numeric mode
 * code, the stream object built over such files, and the calls that read or write a whole file at
 * once. Most tests prepare a file in their own folder, run one operation and compare the bytes
 * left on disk, so they also show what a failed call must leave alone. Counters and the last
 * opened name are kept in a log shared by the whole process, and the tests therefore compare
 * against values taken at their start. Some tests change process-wide state, such as a signal
 * handler and the file-size limit, and must put it back before they check anything.
 */
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"

#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
using ke::FilePath;
using ke::FileStream;

using ke::test::FolderNames;
using ke::test::ReadFile;
using ke::test::WriteText;

// Follows links, so the result describes the file a link points to. It returns a value, which
// rules out ASSERT: after a failure the caller goes on with a zeroed struct.
struct stat StatOf(const FilePath& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

class FileStreamTest : public ke::test::LoggerFixture
{
protected:
    ke::test::TempDir temp;
};

TEST_F(FileStreamTest, ModeCodesOpenAsTheirTableSays)
{
    struct Case
    {
        uint32_t code;
        bool opensMissing; // creates a missing file
        bool truncates;
        bool reads;
        bool writes;
    };
    // Each row is tried on a missing and on an existing file. Code 3, for example, refuses a
    // missing file and opens an existing one for reading and writing with its content kept.
    const Case cases[] = {
        {1, false, false, true, false},  {2, true, true, false, true},   {3, false, false, true, true},
        {5, false, false, true, false},  {6, true, true, false, true},   {7, false, false, true, true},
        {10, true, true, false, true},   {11, true, true, true, true},   {14, true, true, false, true},
        {15, true, true, true, true},    {22, true, true, true, true},   {23, false, false, true, true},
        {30, true, true, false, true},   {31, true, true, true, true},
    };
    for (const Case& c : cases)
    {
        const FilePath missing = temp / ("missing" + std::to_string(c.code));
        std::FILE* none = ke::OpenFileWithMode(missing, c.code);
        EXPECT_EQ(none != nullptr, c.opensMissing) << c.code;
        if (none)
            std::fclose(none);

        const FilePath existing = temp / ("existing" + std::to_string(c.code));
        WriteText(existing, "old");
        std::FILE* file = ke::OpenFileWithMode(existing, c.code);
        ASSERT_NE(file, nullptr) << c.code;
        char buffer[4] = {};
        // The flush pushes the byte out of the stdio buffer, so success means the file took it.
        const bool wrote = std::fwrite("N", 1, 1, file) == 1 && std::fflush(file) == 0;
        // C requires a reposition between writing and reading on one handle. Rewinding also clears
        // the error that a refused write leaves behind.
        std::rewind(file);
        const size_t read = std::fread(buffer, 1, 3, file);
        std::fclose(file);
        EXPECT_EQ(wrote, c.writes) << c.code;
        // A handle that can read finds at least one byte in each case: its own "N" after a
        // truncation, otherwise the old text.
        EXPECT_EQ(read > 0, c.reads) << c.code;
        const bool temporary = (c.code & ke::OpenTemporary) != 0;
        EXPECT_EQ(std::filesystem::exists(existing), !temporary) << c.code;
        if (!temporary)
        {
            // The one-byte write lands on "old": a truncating code leaves "N", a keeping one
            // "Nld", and a code that cannot write leaves "old".
            const std::string expected = c.truncates ? (c.writes ? "N" : "") : (c.writes ? "Nld" : "old");
            EXPECT_EQ(ReadFile(existing), expected) << c.code;
        }
    }
}

TEST_F(FileStreamTest, UnknownModeCodesTouchNothing)
{
    for (uint32_t code : {0u, 4u, 8u, 9u, 12u, 13u, 16u, 20u, 24u, 25u, 28u, 29u, 32u, 33u})
    {
        const FilePath path = temp / ("f" + std::to_string(code));
        EXPECT_EQ(ke::OpenFileWithMode(path, code), nullptr) << code;
        // A refused code must be turned down before the file is opened, or an empty file could be
        // left behind.
        EXPECT_FALSE(std::filesystem::exists(path)) << code;
    }
}

TEST_F(FileStreamTest, TemporaryFileLivesUntilItsLastHandleCloses)
{
    const FilePath path = temp / "scratch.bin";
    std::FILE* file = ke::OpenFileWithMode(path, 31);
    ASSERT_NE(file, nullptr);
    // The name is gone while the handle is still open; the bytes live on until the last handle
    // closes.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_EQ(std::fwrite("pages", 1, 5, file), 5u);
    ASSERT_EQ(std::fflush(file), 0);

    // A second, independent handle: its own position, the same bytes.
    std::FILE* second = ke::ReopenFileWithMode(file, 23);
    // Made from the handle, as there is no path left to open.
    ASSERT_NE(second, nullptr);
    char buffer[6] = {};
    // The first handle stands at 5 after its write. A shared position would make this read start
    // there and find nothing.
    EXPECT_EQ(std::fread(buffer, 1, 5, second), 5u);
    EXPECT_STREQ(buffer, "pages");
    EXPECT_EQ(std::ftell(file), 5);
    std::fclose(file);
    std::fclose(second);
    EXPECT_TRUE(FolderNames(temp.Path()).empty());
}

TEST_F(FileStreamTest, ReopenOfAPlainFile)
{
    const FilePath path = temp / "plain.bin";
    WriteText(path, "abc");
    std::FILE* file = ke::OpenFileWithMode(path, 5);
    ASSERT_NE(file, nullptr);
    // Code 9 is one of the refused codes, and a null handle is refused even with a good code.
    EXPECT_EQ(ke::ReopenFileWithMode(file, 9), nullptr);
    EXPECT_EQ(ke::ReopenFileWithMode(nullptr, 5), nullptr);

    // The first handle can only read; the new one gets its access from its own code, and 7 writes
    // without truncating.
    std::FILE* writer = ke::ReopenFileWithMode(file, 7);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(std::fwrite("X", 1, 1, writer), 1u);
    std::fclose(writer);
    char buffer[4] = {};
    // The first handle has read nothing yet, so its buffer holds no old bytes and it sees the
    // writer's "X".
    EXPECT_EQ(std::fread(buffer, 1, 3, file), 3u);
    EXPECT_STREQ(buffer, "Xbc");
    std::fclose(file);
    EXPECT_EQ(ReadFile(path), "Xbc");
}

TEST_F(FileStreamTest, ConstructionIsCounted)
{
    KELog& log = KELog::Get();
    const FilePath missing = temp / "missing.bin";
    // Other tests in the same process move these values too, hence the comparison with a starting
    // point.
    const float openNow = log.GetValue("Files/Open Now", 0);
    const float openTotal = log.GetValue("Files/Open Total", 0);
    const auto before = ke::FileSystem::GetOpStats();
    {
        FileStream stream(missing);
        EXPECT_FALSE(stream.IsOpen());
        // A stream that did not open refuses even a read of zero bytes.
        EXPECT_FALSE(stream.Read(nullptr, 0));
        EXPECT_FALSE(stream.Write("x", 1));
        EXPECT_EQ(stream.GetSize(), 0u);
        EXPECT_TRUE(stream.ReadAll().empty());
    }
    EXPECT_EQ(log.GetValue("Files/Open Now", 0), openNow);
    // The failed open counts in the total and as the last file opened, but not among the files
    // open now.
    EXPECT_EQ(log.GetValue("Files/Open Total", 0), openTotal + 1);
    EXPECT_EQ(log.GetString("Files/Last File Open"), missing.native());
    EXPECT_EQ(ke::FileSystem::GetOpStats().open - before.open, 1u);

    WriteText(temp / "present.bin", "x");
    {
        FileStream stream(temp / "present.bin");
        EXPECT_TRUE(stream.IsOpen());
        // The count goes up with the stream and falls back when the stream is destroyed at the end
        // of the scope.
        EXPECT_EQ(log.GetValue("Files/Open Now", 0), openNow + 1);
    }
    EXPECT_EQ(log.GetValue("Files/Open Now", 0), openNow);
}

TEST_F(FileStreamTest, OpensInABatchAreNotedWhenItEnds)
{
    KELog& log = KELog::Get();
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        WriteText(temp / name, name);
    std::string bytes;
    // Done outside a batch, so it is noted at once and is part of the starting total.
    ASSERT_TRUE(FileStream::ReadBinaryFile(temp / "a.bin", bytes));
    const float openTotal = log.GetValue("Files/Open Total", 0);
    const auto before = ke::FileSystem::GetOpStats();
    {
        const ke::FileOpenNoteBatch outer;
        {
            const ke::FileOpenNoteBatch inner;
            EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "b.bin", bytes));
        }
        EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "c.bin", bytes));
        EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "b.bin", bytes));
        // Another thread's opens are its own.
        std::thread([&] { EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "c.bin", bytes)); }).join();
        // The single new open is the other thread's. The inner batch has ended by now, but its
        // open waits for the outer one.
        EXPECT_EQ(log.GetValue("Files/Open Total", 0), openTotal + 1);
        EXPECT_EQ(log.GetString("Files/Last File Open"), (temp / "c.bin").native());
        // The counts of file operations do not wait.
        EXPECT_EQ(ke::FileSystem::GetOpStats().open - before.open, 4u);
    }
    // Three opens from this thread and one from the other. The batch's last open, b.bin, becomes
    // the last file noted, although the other thread opened c.bin after it.
    EXPECT_EQ(log.GetValue("Files/Open Total", 0), openTotal + 4);
    EXPECT_EQ(log.GetString("Files/Last File Open"), (temp / "b.bin").native());
}

TEST_F(FileStreamTest, ReadWriteSeekAndTell)
{
    // Asking for creation also gives the right to write: the code has no separate write flag, yet
    // the writes below succeed.
    FileStream stream(temp / "data.bin", ke::OpenRead | ke::OpenBinary | ke::OpenCreate);
    ASSERT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.GetCapabilities(), 31u);
    ASSERT_TRUE(stream.Write("hello world", 11));
    EXPECT_EQ(stream.GetSize(), 11u);
    EXPECT_EQ(stream.Tell(), 11u);

    char buffer[16] = {};
    // The second argument is the origin: 0 counts from the start, 1 from the current position, 2
    // from the end.
    stream.Seek(0, 0);
    ASSERT_TRUE(stream.Read(buffer, 5));
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Reading "hello" left the position at 5, so one step on is 6, the first letter of "world".
    stream.Seek(1, 1);
    EXPECT_EQ(stream.Tell(), 6u);
    stream.Seek(-100, 3); // unknown origin: ignored
    EXPECT_EQ(stream.Tell(), 6u);

    // Switching from reading to writing and back needs no seek by the caller.
    ASSERT_TRUE(stream.Write("W", 1));
    // The "W" went to offset 6, so reading goes on at 7 with "or".
    ASSERT_TRUE(stream.Read(buffer, 2));
    EXPECT_EQ(std::string(buffer, 2), "or");

    // Five back from the end at 11 is 6 again.
    stream.Seek(-5, 2);
    ASSERT_TRUE(stream.Read(buffer, 5)); // exactly up to the end is still good
    EXPECT_EQ(std::string(buffer, 5), "World");
    // Returns the content from the first byte, though the position stands at the end.
    const std::vector<uint8_t> all = stream.ReadAll();
    EXPECT_EQ(std::string(all.begin(), all.end()), "hello World");

    // Offset 9 leaves two bytes, one fewer than the next read asks for.
    stream.Seek(-2, 2);
    EXPECT_FALSE(stream.Read(buffer, 3)); // past the end: the stream fails for good
    // Seeking back to valid bytes does not lift the failure; just the size can still be asked.
    stream.Seek(0, 0);
    EXPECT_FALSE(stream.Read(buffer, 1));
    EXPECT_FALSE(stream.Write("x", 1));
    EXPECT_TRUE(stream.ReadAll().empty());
    EXPECT_EQ(stream.GetSize(), 11u);
}

TEST_F(FileStreamTest, CreateMakesFoldersAndTruncates)
{
    const FilePath path = temp / "x/y/z.txt";
    {
        // Neither "x" nor "x/y" exists yet: creating the file makes its folders too.
        FileStream stream(path.native(), ke::OpenBinary | ke::OpenCreate);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_TRUE(stream.Write("first", 5));
    }
    EXPECT_EQ(ReadFile(path), "first");
    {
        // Here a backslash is an ordinary character in a name, so the path has to be converted to
        // reach the same file. The size of 0 and the emptied z.txt below show that it did.
        FileStream stream((temp.Path().native() + "\\x\\y\\z.txt").c_str(), ke::OpenBinary | ke::OpenCreate);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.GetSize(), 0u);
    }
    EXPECT_EQ(ReadFile(path), "");

    // Without create, read and write needs the file and keeps its content.
    WriteText(path, "keep");
    {
        FileStream stream(path, ke::OpenRead | ke::OpenWrite | ke::OpenBinary);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.GetSize(), 4u);
    }
    // Write access without the create flag does not make a missing file.
    EXPECT_FALSE(FileStream(temp / "none", ke::OpenRead | ke::OpenWrite).IsOpen());
}

TEST_F(FileStreamTest, OpeningADirectoryFailsAndKeepsIt)
{
    WriteText(temp / "dir/inner.txt", "precious");
    EXPECT_FALSE(FileStream(temp / "dir", ke::OpenBinary | ke::OpenCreate).IsOpen());
    EXPECT_TRUE(Logged("Cannot open file '" + (temp / "dir").native() + "' for writing: a directory stands there"));
    // On Linux a directory can be opened for reading and fails at the first read, so a stream
    // cannot judge by the open alone.
    EXPECT_FALSE(FileStream(temp / "dir").IsOpen());
    EXPECT_EQ(ReadFile(temp / "dir/inner.txt"), "precious");

    EXPECT_FALSE(FileStream::WriteFile(temp / "dir", "text"));
    EXPECT_TRUE(Logged("Cannot write file '" + (temp / "dir").native() + "': a directory stands there"));
    // Failed is a result of its own, so a caller can tell it from Unchanged.
    EXPECT_EQ(FileStream::WriteFileIfChanged(temp / "dir", "text"), FileStream::WriteResult::Failed);
    EXPECT_EQ(ReadFile(temp / "dir/inner.txt"), "precious");
}

TEST_F(FileStreamTest, WholeFileReadsKeepEveryByte)
{
    WriteText(temp / "empty.txt", "");
    WriteText(temp / "crlf.txt", "a\r\nb");
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end. The other bytes are ones a text-mode conversion might alter.
    const std::string binary("\0\xFF\r\n\x1A", 5);
    WriteText(temp / "binary.bin", binary);

    std::string text = "stale";
    EXPECT_TRUE(FileStream::ReadTextFile(temp / "empty.txt", text));
    // An empty file is a success and still replaces what the output held.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(FileStream::ReadTextFile(temp / "crlf.txt", text));
    EXPECT_EQ(text, "a\r\nb");
    EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "binary.bin", text));
    EXPECT_EQ(text, binary);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(FileStream::ReadBinaryFile(temp / "binary.bin", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), binary);

    // Not a regular file: false, output as it was, nothing logged.
    text = "kept";
    bytes = {1, 2};
    EXPECT_FALSE(FileStream::ReadTextFile(temp / "missing.txt", text));
    EXPECT_FALSE(FileStream::ReadBinaryFile(temp.Path(), bytes));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(LoggedLines().empty());
}

// A bounded read takes a file up to its bound and refuses a longer one
// unread: a sparse file claims gigabytes it never stored.
TEST_F(FileStreamTest, BoundedWholeFileReadRefusesALongerFile)
{
    WriteText(temp / "ten.txt", "0123456789");
    std::string text = "stale";
    // The bound is inclusive: ten bytes pass a bound of 10 and are refused at 9.
    EXPECT_TRUE(FileStream::ReadTextFile(temp / "ten.txt", text, 10));
    EXPECT_EQ(text, "0123456789");
    EXPECT_TRUE(LoggedLines().empty());
    EXPECT_FALSE(FileStream::ReadBinaryFile(temp / "ten.txt", text, 9));
    // A refused file clears the output, whereas a missing one leaves it as it was.
    EXPECT_EQ(text, "");
    EXPECT_TRUE(Logged("File '" + (temp / "ten.txt").native() +
                       "' holds 10 bytes, more than the 9 its reader takes: not read"));

    const FilePath sparse = temp / "sparse.bin";
    WriteText(sparse, "");
    // Claims 8 GiB against a bound of 1 MiB, so the size has to be compared before memory is set
    // aside.
    std::filesystem::resize_file(sparse, uint64_t{8} << 30);
    text = "stale";
    EXPECT_FALSE(FileStream::ReadTextFile(sparse, text, uint64_t{1} << 20));
    EXPECT_EQ(text, "");
}

TEST_F(FileStreamTest, WholeFileReadThatCannotOpenIsLogged)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const FilePath path = temp / "secret.txt";
    WriteText(path, "x");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::string text = "stale";
    // The file exists but cannot be opened. Unlike a missing file, this is logged and empties the
    // output.
    EXPECT_FALSE(FileStream::ReadTextFile(path, text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(Logged("Error opening file. Wrong path or access denied. File: '" + path.native() + "'"));
}

TEST_F(FileStreamTest, WriteFileReplacesTheWholeContent)
{
    const FilePath path = temp / "x/y/z.txt";
    EXPECT_TRUE(FileStream::WriteFile(path, "a long first content"));
    EXPECT_EQ(ReadFile(path), "a long first content");
    EXPECT_TRUE(FileStream::WriteFile(path, "short", 5));
    EXPECT_EQ(ReadFile(path), "short");
    // The two parts are written one after the other, as a header and its body, without the caller
    // joining them.
    EXPECT_TRUE(FileStream::WriteFile(path, "\xFF\x5B\xFF\x01", 4, "body", 4));
    // The literal is split because "b" is a hexadecimal digit and would be taken into the escape
    // before it.
    EXPECT_EQ(ReadFile(path), "\xFF\x5B\xFF\x01" "body");
    EXPECT_TRUE(FileStream::WriteFile(path, ""));
    EXPECT_EQ(ReadFile(path), "");
    // The folders were made on the way, and no temporary file is left beside the target.
    EXPECT_EQ(FolderNames(temp / "x/y"), std::vector<std::string>{"z.txt"});

    // Permissions stay as they were; a link stays a link to the new content.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    // The link's target is relative to the link's own folder, so it leads to x/y/z.txt.
    std::filesystem::create_symlink("y/z.txt", temp / "x/link.txt");
    // A rename onto the link's own name would put a plain file there, so the link has to be
    // followed to its target before the replacement.
    EXPECT_TRUE(FileStream::WriteFile(temp / "x/link.txt", "through the link"));
    EXPECT_TRUE(std::filesystem::is_symlink(temp / "x/link.txt"));
    EXPECT_EQ(ReadFile(path), "through the link");
    EXPECT_EQ(StatOf(path).st_mode & 0777, 0640u);
}

TEST_F(FileStreamTest, FailedWriteLeavesTheOldFileWhole)
{
    const FilePath path = temp / "save.bin";
    const std::string old(1000, 'o');
    ASSERT_TRUE(FileStream::WriteFile(path, old));

    // A file-size limit stands in for a full disk: the write stops halfway.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Crossing the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead.
    rlimit oldLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    rlimit lowLimit = oldLimit;
    // Lowers the soft limit and leaves the hard one, so the old value can be set again without
    // special rights. 4096 lies between the 1000 old bytes and the 10000 new ones.
    lowLimit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowLimit), 0);
    const std::string big(10000, 'n');
    const bool written = FileStream::WriteFile(path, big);
    // Each part of 3000 bytes fits under the limit and their sum of 6000 does not, so the failure
    // comes after the first part has been taken.
    const bool twoPartWritten = FileStream::WriteFile(path, big.data(), 3000, big.data(), 3000);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, previousHandler);

    // Checked after the limit and the handler are back: an ASSERT that returned earlier would
    // leave both changed for the tests that follow.
    EXPECT_FALSE(written);
    EXPECT_FALSE(twoPartWritten);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FolderNames(temp.Path()), std::vector<std::string>{"save.bin"});
}

TEST_F(FileStreamTest, WriteFileIfChangedTellsUnchangedFromWritten)
{
    const FilePath path = temp / "config.txt";
    EXPECT_EQ(FileStream::WriteFileIfChanged(path, "v=1"), FileStream::WriteResult::Written);
    const struct stat first = StatOf(path);
    EXPECT_EQ(FileStream::WriteFileIfChanged(path, "v=1"), FileStream::WriteResult::Unchanged);
    const struct stat second = StatOf(path);
    // A replacement would bring a new inode, and a write in place a new time. With both the same,
    // the file was left untouched.
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);

    // The old text "v=1" is the beginning of the new one, so comparing a common prefix is not
    // enough; the lengths must match too.
    EXPECT_EQ(FileStream::WriteFileIfChanged(path, "v=12"), FileStream::WriteResult::Written);
    EXPECT_EQ(FileStream::WriteFileIfChanged(path, "v=2"), FileStream::WriteResult::Written);
    EXPECT_EQ(ReadFile(path), "v=2");
    // A missing file is not the same as an empty one: the first call has to create it, and the
    // second finds it unchanged.
    EXPECT_EQ(FileStream::WriteFileIfChanged(temp / "new/empty.txt", ""), FileStream::WriteResult::Written);
    EXPECT_EQ(FileStream::WriteFileIfChanged(temp / "new/empty.txt", ""), FileStream::WriteResult::Unchanged);
}
} // namespace
