#pragma once

// The program's file object and its whole-file helpers. A FileStream is a
// seekable byte stream over one open file, opened by a small mode code that
// also decides whether missing folders and the file are created first.
//
// Whole-file writes are atomic: the bytes go to the target's temporary file
// (ke::FileReplacement), which is flushed to disk and then renamed over the
// target, so a crash or a full disk never leaves a truncated file in place of
// the old one. A directory that stands at the target is never removed.

#include "Core/File/FilePathFwd.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
// Bits of a file open mode code.
enum FileOpenMode : uint32_t
{
    OpenRead = 1,
    OpenWrite = 2,
    OpenBinary = 4,     // no line-end translation (a no-op on Linux)
    OpenCreate = 8,     // make missing parent folders and the file, truncate
    OpenTemporary = 16, // the file is deleted when its last handle closes
};

// Capabilities answered by FileStream::GetCapabilities.
enum StreamCapability : uint32_t
{
    StreamHasSize = 1,
    StreamCanSeek = 2,
    StreamCanTell = 4,
    StreamCanRead = 8,
    StreamCanWrite = 16,
};

class FileStream final
{
public:
    enum class WriteResult
    {
        Written,
        Unchanged,
        Failed,
    };

    // Never raises for a missing, locked or unsuitable file: ask IsOpen.
    // With OpenCreate, the write bit is added; a directory that stands at
    // the path makes the open fail (it is never removed).
    explicit FileStream(const FilePath& path, uint32_t mode = OpenRead | OpenBinary);
    // The UTF-8 text is turned into a generic path (backslashes become '/').
    FileStream(const std::string& utf8Path, uint32_t mode = OpenRead | OpenBinary);
    FileStream(const char* utf8Path, uint32_t mode = OpenRead | OpenBinary);
    ~FileStream();

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Every StreamCapability bit.
    uint32_t GetCapabilities() const;
    uint64_t GetSize();
    bool IsOpen() const;
    // origin: 0 from the beginning, 1 from the current position, 2 from the
    // end; any other origin is ignored.
    void Seek(int64_t offset, int32_t origin);
    uint64_t Tell();
    // True when the stream is still good afterwards: reading exactly up to
    // the end is good, asking for more than remains fails the stream for good.
    bool Read(void* destination, uint64_t size);
    bool Write(const void* source, uint64_t size);
    std::vector<uint8_t> ReadAll();

    // Whole-file reads, bytes unchanged (no line-end translation in either).
    // A path that is not a regular file gives false, logs nothing and leaves
    // the output as it was; an open or read failure logs one info line,
    // empties the output and gives false.
    static bool ReadTextFile(const FilePath& path, std::string& text);
    static bool ReadBinaryFile(const FilePath& path, std::string& bytes);
    static bool ReadBinaryFile(const FilePath& path, std::vector<uint8_t>& bytes);
    // The same for a reader that holds the whole file at once: a file of
    // more than maxBytes (a sparse file may claim gigabytes it never stored)
    // is not read; an error line names it, the output is emptied, false.
    static bool ReadTextFile(const FilePath& path, std::string& text, uint64_t maxBytes);
    static bool ReadBinaryFile(const FilePath& path, std::string& bytes, uint64_t maxBytes);

    // Atomic whole-file writes; missing parent folders are created. True when
    // the new content is in place.
    static bool WriteFile(const FilePath& path, std::string_view text);
    static bool WriteFile(const FilePath& path, const void* data, uint64_t size);
    static bool WriteFile(const FilePath& path, const void* first, uint64_t firstSize, const void* second,
                          uint64_t secondSize);
    // Leaves the file untouched (Unchanged) when it already holds exactly
    // the text; otherwise writes it like WriteFile (Written or Failed).
    static WriteResult WriteFileIfChanged(const FilePath& path, std::string_view text);
    // WriteFile for secrets: the file has mode 0600 from its first byte on,
    // also when it replaces a file that others could read.
    static bool WriteOwnerOnlyFile(const FilePath& path, std::string_view text);

private:
    enum class LastAccess
    {
        None,
        Read,
        Write,
    };

    void SwitchAccess(LastAccess next);

    std::FILE* m_file = nullptr;
    bool m_good = false;
    LastAccess m_lastAccess = LastAccess::None;
};

// While one lives on a thread, the file opens of that thread are noted in
// KELog ("Files/Open Total", "Files/Last File Open") when it ends, all at
// once, instead of one by one: readers of many small files on many threads
// then do not queue on the registry's locks. One made while another lives
// on the thread hands its notes to the outer one.
class FileOpenNoteBatch final
{
public:
    FileOpenNoteBatch();
    ~FileOpenNoteBatch();
    FileOpenNoteBatch(const FileOpenNoteBatch&) = delete;
    FileOpenNoteBatch& operator=(const FileOpenNoteBatch&) = delete;

private:
    friend void NoteFileOpenInBatch(FileOpenNoteBatch& batch, const FilePath& path);

    FileOpenNoteBatch* m_previous;
    uint64_t m_opens = 0;
    // The native path of the last open.
    std::string m_last;
};

// Opens a platform stream by a mode code; nullptr when the code is not a
// known one (nothing is touched then) or the open fails. The caller closes
// the handle with fclose. A temporary file (OpenTemporary) loses its name at
// once and disappears when its last handle closes.
std::FILE* OpenFileWithMode(const FilePath& path, uint32_t mode);
// A second, independent handle on the file behind an open handle, opened
// with the mode text of the code (so a truncating code truncates); works for
// temporary files too. nullptr on failure; the given handle stays open.
std::FILE* ReopenFileWithMode(std::FILE* file, uint32_t mode);
} // namespace ke
