/*
 * Reads and writes files either whole, in one call, or through an open stream with seeks. Whole
 * reads use a plain descriptor and one buffer sized from the file's status; whole writes fill a
 * FileReplacement and take effect at its commit. A FileStream turns its numeric mode into fopen
 * text by table, then lets m_good and m_lastAccess steer its later calls. The stream constructor
 * and the whole-file helpers report opens through NoteFileOpen, which sends them to KELog or to
 * the thread's innermost FileOpenNoteBatch. Such batches nest, so they must end on their own
 * thread in reverse order of creation.
 */
#include "Core/File/FileStream.h"

#include "Core/File/FileInternal.h"
#include "Core/File/FileReplacement.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace ke
{
namespace
{
// One accepted mode code with its fopen text. A temporary entry has the file's name removed right
// after the open, so the data lives only as long as its handles.
struct OpenModeEntry
{
    uint32_t code;
    const char* text;
    bool temporary;
};

// The mode codes that open anything. Code 22 reads too ("w+"), unlike 30.
constexpr OpenModeEntry kOpenModes[] = {
    {1, "r", false},    {2, "w", false},    {3, "r+", false},   {5, "rb", false},   {6, "wb", false},
    {7, "r+b", false},  {10, "w", false},   {11, "w+", false},  {14, "wb", false},  {15, "w+b", false},
    {17, "r", true},    {18, "w", true},    {19, "r+", true},   {21, "rb", true},   {22, "w+b", true},
    {23, "r+b", true},  {26, "w", true},    {27, "w+", true},   {30, "wb", true},   {31, "w+b", true},
};

// Matches the whole code, not single bits: 5 gives "rb", while 4 has no row and yields null, which
// callers treat as a failed open.
const OpenModeEntry* FindOpenMode(uint32_t code)
{
    for (const OpenModeEntry& entry : kOpenModes)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// fopen with close-on-exec, so that no child process inherits our files.
// Directories are refused, as a file open is never meant to reach one.
std::FILE* OpenStream(const char* path, const OpenModeEntry& mode)
{
    // The C library's "e" flag sets close-on-exec within the open itself, so "rb" becomes "rbe"
    // and a fork on another thread finds no gap.
    const std::string text = std::string(mode.text) + "e";
    std::FILE* file = std::fopen(path, text.c_str());
    if (!file)
        return nullptr;
    struct stat info {};
    // On Linux fopen succeeds on a directory in a read-only mode and only the later reads fail, so
    // the type is checked here.
    if (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode))
    {
        std::fclose(file);
        // Set after fclose, which may change errno itself.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// The innermost live batch of this thread; null sends each note straight to KELog.
thread_local FileOpenNoteBatch* t_fileOpenNoteBatch = nullptr;

// The names are made once: readers of many small files open often.
const std::string& OpenTotalName()
{
    static const std::string name = "Files/Open Total";
    return name;
}

const std::string& LastFileOpenName()
{
    static const std::string name = "Files/Last File Open";
    return name;
}

// Callers note the open before they try it, so a failed attempt counts too. The operation counter
// rises at once even under a batch; only the two KELog values are put off.
void NoteFileOpen(const FilePath& path)
{
    file::detail::CountOpenOp();
    if (t_fileOpenNoteBatch)
    {
        NoteFileOpenInBatch(*t_fileOpenNoteBatch, path);
        return;
    }
    KELog::Get().AddValue(OpenTotalName(), 1);
    KELog::Get().SetString(LastFileOpenName(), file::detail::PathForLog(path));
}

// Loops because write may take fewer bytes than asked. On false, errno still holds the reason for
// the caller's log line. A size of 0 succeeds without touching data, which may then be null.
bool WriteAllBytes(int fd, const void* data, uint64_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        // Linux moves just under 2 GiB per call at most, so requests are capped at 1 GiB: 2.5 GiB
        // goes out as 1, 1 and 0.5 when no write falls short.
        const size_t chunk = size < (uint64_t{1} << 30) ? static_cast<size_t>(size) : (size_t{1} << 30);
        const ssize_t written = ::write(fd, bytes, chunk);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<uint64_t>(written);
    }
    return true;
}

// Borrowed bytes: they must stay valid until the write call returns.
struct ByteRange
{
    const void* data;
    uint64_t size;
};

// The new content goes to the target's temporary file, which replaces the
// target once it is on the disk: readers see the old file or the new one,
// never a part of it.
bool WriteFileAtomically(const FilePath& path, std::initializer_list<ByteRange> ranges, bool ownerOnly = false)
{
    NoteFileOpen(path);
    const FilePath folder = path.parent_path();
    // A bare name such as "a.txt" has an empty parent and needs no folder.
    if (!folder.empty() && !FileExists(folder) && !FileSystem::CreateDir(folder))
        return false;
    FileReplacement replacement(path, FileReplacement::Start::Empty, ownerOnly);
    if (!replacement.IsOpen())
        return false;
    // Writing to the descriptor bypasses the C stream's buffer. The two must not be mixed here, or
    // buffered bytes would land after these at the flush in Commit.
    const int fd = ::fileno(replacement.GetFile());
    for (const ByteRange& range : ranges)
        if (!WriteAllBytes(fd, range.data, range.size))
        {
            KE_LOG_ERROR("Cannot write file '{}': {}", file::detail::PathForLog(path), std::strerror(errno));
            // Leaving without Commit lets the destructor discard the temporary file.
            return false;
        }
    return replacement.Commit();
}

// Reads exactly `size` bytes; false at an error or an early end.
bool ReadAllBytes(int fd, void* data, uint64_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const size_t chunk = size < (uint64_t{1} << 30) ? static_cast<size_t>(size) : (size_t{1} << 30);
        const ssize_t got = ::read(fd, bytes, chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, for example because it was shortened after its size was
        // read.
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<uint64_t>(got);
    }
    return true;
}

// Buffer needs clear, resize and data, as std::string and std::vector have. A path that is no
// regular file returns false with out untouched; the failures after that leave out empty.
template <typename Buffer>
bool ReadWholeFile(const FilePath& path, Buffer& out, uint64_t maxBytes = std::numeric_limits<uint64_t>::max())
{
    if (!IsRegularFile(path))
        return false;
    // What a read-only FileStream does, in plain calls: one status read for
    // the size and one read for the bytes, without the C stream's seeks.
    NoteFileOpen(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))
    {
        if (fd >= 0)
            ::close(fd);
        KE_LOG_INFO("Error opening file. Wrong path or access denied. File: '{}'", file::detail::PathForLog(path));
        out.clear();
        return false;
    }
    // Open and closed within this call, the file leaves "Files/Open Now" as
    // it was: the count is not raised and lowered again under its lock,
    // which parallel readers of many small files would queue on.
    struct Closer
    {
        // Closes the descriptor on each way out from here on; the branch above closes its own
        // before this exists.
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    bool read = false;
    try
    {
        const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
        // Checked before the buffer grows, so an oversized file costs no memory. The limit itself
        // is allowed: with 100, a file of 100 bytes is read and one of 101 refused.
        if (size > maxBytes)
        {
            KE_LOG_ERROR("File '{}' holds {} bytes, more than the {} its reader takes: not read",
                         file::detail::PathForLog(path), size, maxBytes);
            out.clear();
            return false;
        }
        // May throw for a huge size; the handlers below leave read false, so that ends in the same
        // log line as a failed read.
        out.resize(static_cast<size_t>(size));
        read = ReadAllBytes(fd, out.data(), size);
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    if (read)
        return true;
    KE_LOG_INFO("Error reading file data. File: '{}'", file::detail::PathForLog(path));
    out.clear();
    return false;
}
} // namespace

// Keeps the raw path only, and only the latest one; the conversion for the log is done once, when
// the outermost batch ends.
void NoteFileOpenInBatch(FileOpenNoteBatch& batch, const FilePath& path)
{
    ++batch.m_opens;
    batch.m_last.assign(path.native());
}

FileOpenNoteBatch::FileOpenNoteBatch() : m_previous(t_fileOpenNoteBatch)
{
    t_fileOpenNoteBatch = this;
}

// An inner batch hands its notes outward: with 3 opens in the outer and 2 here, the outer holds 5
// and takes this batch's last path, the more recent one.
FileOpenNoteBatch::~FileOpenNoteBatch()
{
    t_fileOpenNoteBatch = m_previous;
    // Without this, a batch that saw no open would overwrite the last file name with an empty one.
    if (m_opens == 0)
        return;
    if (m_previous)
    {
        m_previous->m_opens += m_opens;
        m_previous->m_last = std::move(m_last);
        return;
    }
    KELog::Get().AddValue(OpenTotalName(), static_cast<float>(m_opens));
    KELog::Get().SetString(LastFileOpenName(), file::detail::PathForLog(FilePath(m_last)));
}

// A failed open does not throw; it leaves m_file null, which IsOpen reports. With OpenCreate a
// missing folder is made first, and if that fails the open below fails too.
FileStream::FileStream(const FilePath& path, uint32_t mode)
{
    bool blocked = false;
    if (mode & OpenCreate)
    {
        if (IsDirectory(path))
        {
            KE_LOG_ERROR("Cannot open file '{}' for writing: a directory stands there", file::detail::PathForLog(path));
            blocked = true;
        }
        else if (!FileExists(path))
        {
            const FilePath folder = RemoveFileName(path);
            if (!folder.empty() && !FileExists(folder))
                FileSystem::CreateDir(folder);
        }
    }
    NoteFileOpen(path);
    // OpenCreate implies writing, so OpenWrite is added before the lookup. The combined code must
    // have its own row in kOpenModes, or the stream stays closed.
    if (!blocked)
        m_file = OpenFileWithMode(path, (mode & OpenCreate) ? mode | OpenWrite : mode);
    if (m_file)
    {
        m_good = true;
        // Raised only for an open that worked; the destructor lowers it under the same condition,
        // which keeps the count balanced.
        KELog::Get().AddValue("Files/Open Now", 1);
    }
}

FileStream::FileStream(const std::string& utf8Path, uint32_t mode) : FileStream(Utf8ToGenericPath(utf8Path), mode)
{
}

FileStream::FileStream(const char* utf8Path, uint32_t mode) : FileStream(Utf8ToGenericPath(utf8Path), mode)
{
}

FileStream::~FileStream()
{
    if (m_file)
    {
        KELog::Get().AddValue("Files/Open Now", -1);
        std::fclose(m_file);
    }
}

uint32_t FileStream::GetCapabilities() const
{
    return StreamHasSize | StreamCanSeek | StreamCanTell | StreamCanRead | StreamCanWrite;
}

// Measures by seeking to the end and back, which also flushes buffered writes, so they are
// counted. The result is 0 for a closed stream or a failed seek as well as for an empty file.
uint64_t FileStream::GetSize()
{
    if (!m_file)
        return 0;
    const off_t position = ::ftello(m_file);
    if (position < 0 || ::fseeko(m_file, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ::ftello(m_file);
    ::fseeko(m_file, position, SEEK_SET);
    m_lastAccess = LastAccess::None;
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

bool FileStream::IsOpen() const
{
    return m_file != nullptr;
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end; other values
// change nothing. A failed seek clears m_good, and nothing here sets it again, so later seeks,
// reads and writes are refused.
void FileStream::Seek(int64_t offset, int32_t origin)
{
    if (!m_file || !m_good)
        return;
    int whence = 0;
    switch (origin)
    {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return;
    }
    if (::fseeko(m_file, static_cast<off_t>(offset), whence) != 0)
        m_good = false;
    m_lastAccess = LastAccess::None;
}

uint64_t FileStream::Tell()
{
    // The largest value marks failure, since 0 is a valid position.
    if (!m_file || !m_good)
        return std::numeric_limits<uint64_t>::max();
    const off_t position = ::ftello(m_file);
    return position < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(position);
}

// The seek by 0 moves nothing but meets the C rule. Read, Read, Write seeks once, before the
// Write. Callers have checked m_file.
void FileStream::SwitchAccess(LastAccess next)
{
    // A C stream must be positioned between a read and a write.
    if (m_lastAccess != LastAccess::None && m_lastAccess != next)
        ::fseeko(m_file, 0, SEEK_CUR);
    m_lastAccess = next;
}

// All or nothing: asking for 16 bytes with 10 left returns false and clears m_good, though the 10
// may already be in destination.
bool FileStream::Read(void* destination, uint64_t size)
{
    if (!m_file || !m_good)
        return false;
    SwitchAccess(LastAccess::Read);
    if (size > 0 && std::fread(destination, 1, static_cast<size_t>(size), m_file) != size)
        m_good = false;
    return m_good;
}

// True means the C stream took the bytes; they may still sit in its buffer until a flush, a seek
// or the close.
bool FileStream::Write(const void* source, uint64_t size)
{
    if (!m_file || !m_good)
        return false;
    SwitchAccess(LastAccess::Write);
    if (size > 0 && std::fwrite(source, 1, static_cast<size_t>(size), m_file) != size)
        m_good = false;
    return m_good;
}

// Starts at offset 0 whatever the current position, and leaves the stream at the end after a full
// read.
std::vector<uint8_t> FileStream::ReadAll()
{
    if (!m_file || !m_good)
        return {};
    Seek(0, 2);
    const uint64_t size = Tell();
    Seek(0, 0);
    if (!m_good)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    Read(bytes.data(), size);
    return bytes;
}

// Text and binary reads share one path: the bytes arrive unchanged, with no conversion of line
// ends or encoding.
bool FileStream::ReadTextFile(const FilePath& path, std::string& text)
{
    return ReadWholeFile(path, text);
}

bool FileStream::ReadBinaryFile(const FilePath& path, std::string& bytes)
{
    return ReadWholeFile(path, bytes);
}

bool FileStream::ReadBinaryFile(const FilePath& path, std::vector<uint8_t>& bytes)
{
    return ReadWholeFile(path, bytes);
}

bool FileStream::ReadTextFile(const FilePath& path, std::string& text, uint64_t maxBytes)
{
    return ReadWholeFile(path, text, maxBytes);
}

bool FileStream::ReadBinaryFile(const FilePath& path, std::string& bytes, uint64_t maxBytes)
{
    return ReadWholeFile(path, bytes, maxBytes);
}

bool FileStream::WriteFile(const FilePath& path, std::string_view text)
{
    return WriteFileAtomically(path, {{text.data(), text.size()}});
}

// The new file does not take over an existing target's permissions: replacing a 0644 file leaves a
// 0600 one.
bool FileStream::WriteOwnerOnlyFile(const FilePath& path, std::string_view text)
{
    return WriteFileAtomically(path, {{text.data(), text.size()}}, true);
}

bool FileStream::WriteFile(const FilePath& path, const void* data, uint64_t size)
{
    return WriteFileAtomically(path, {{data, size}});
}

// Both parts go into one replacement, in order, so a header and its body need not be joined in
// memory first.
bool FileStream::WriteFile(const FilePath& path, const void* first, uint64_t firstSize, const void* second,
                           uint64_t secondSize)
{
    return WriteFileAtomically(path, {{first, firstSize}, {second, secondSize}});
}

// Equal content leaves the file and its modification time alone. A file that exists but cannot be
// read counts as changed and is written.
FileStream::WriteResult FileStream::WriteFileIfChanged(const FilePath& path, std::string_view text)
{
    if (FileExists(path))
        if (std::string current; ReadTextFile(path, current) && current == text)
            return WriteResult::Unchanged;
    return WriteFile(path, text) ? WriteResult::Written : WriteResult::Failed;
}

// The caller owns the returned handle and closes it.
std::FILE* OpenFileWithMode(const FilePath& path, uint32_t mode)
{
    const OpenModeEntry* entry = FindOpenMode(mode);
    if (!entry)
        return nullptr;
    std::FILE* file = OpenStream(path.c_str(), *entry);
    // The name goes now; the data stays until the last handle closes.
    if (file && entry->temporary)
        ::unlink(path.c_str());
    return file;
}

// Gives a second, independent handle with its own offset; the first stays open and remains the
// caller's. Data still buffered in the first is not flushed here. A "w" mode truncates the shared
// file, as with any open.
std::FILE* ReopenFileWithMode(std::FILE* file, uint32_t mode)
{
    if (!file)
        return nullptr;
    const OpenModeEntry* entry = FindOpenMode(mode);
    const int fd = ::fileno(file);
    if (!entry || fd < 0 || ::fcntl(fd, F_GETFD) == -1)
        return nullptr;
    // The descriptor's entry in /proc names the open file itself, also one
    // whose name is already gone.
    const std::string handlePath = "/proc/self/fd/" + std::to_string(fd);
    char target[1024];
    const ssize_t length = ::readlink(handlePath.c_str(), target, sizeof(target));
    // readlink adds no terminator and cuts long names silently, so a full buffer is refused,
    // before the open below could truncate anything.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(target))
        return nullptr;
    std::FILE* reopened = OpenStream(handlePath.c_str(), *entry);
    const std::string_view targetPath(target, static_cast<size_t>(length));
    // Only a real path is unlinked: a pipe's link text has no leading '/', and Linux marks a name
    // already removed with " (deleted)".
    if (reopened && entry->temporary && targetPath.starts_with('/') && !targetPath.ends_with(" (deleted)"))
        ::unlink(std::string(targetPath).c_str());
    return reopened;
}
} // namespace ke
