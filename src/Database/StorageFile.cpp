/*
 * Gives the storage code its disk access: DiskFileSystem turns flags into open-mode codes and
 * hands out FileStream objects, each the owner of one C file handle that its destructor closes. A
 * failed open still yields a stream, so callers test IsOpen and not the pointer. Exists and Remove
 * report file system errors as plain false.
 */
#include "Database/StorageFile.h"

#include "Core/File/FileStream.h"

#include <filesystem>
#include <mutex>
#include <random>

namespace ke::database
{
FileStream::~FileStream()
{
    if (m_file)
        std::fclose(m_file);
}

int32_t FileStream::Seek(int64_t offset, int32_t origin)
{
    if (!m_file)
        return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 2 ? SEEK_END : SEEK_CUR;
    return std::fseek(m_file, long(offset), whence);
}

bool FileStream::Write(const void* data, uint64_t length)
{
    return m_file && std::fwrite(data, 1, length, m_file) == length;
}

bool FileStream::Read(void* data, uint64_t length)
{
    if (!m_file)
        return false;
    const size_t got = std::fread(data, 1, length, m_file);
    // Reading zero bytes succeeds here, even at the end of the file.
    if (got == length)
        return true;
    return !std::ferror(m_file) && !std::feof(m_file);
}

int32_t FileStream::Flush()
{
    return m_file ? std::fflush(m_file) : -1;
}

int64_t FileStream::Tell()
{
    return m_file ? int64_t(std::ftell(m_file)) : -1;
}

std::unique_ptr<IStorageStream> FileStream::Reopen(int32_t mode)
{
    return std::make_unique<FileStream>(m_file ? ReopenFileWithMode(m_file, uint32_t(mode)) : nullptr);
}

DiskFileSystem& DiskFileSystem::Instance()
{
    static DiskFileSystem instance;
    return instance;
}

bool DiskFileSystem::Exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

std::unique_ptr<IStorageStream> DiskFileSystem::ReopenStream(IStorageStream& stream, bool deleteOnClose, bool readOnly)
{
    return stream.Reopen((readOnly ? 5 : 7) + (deleteOnClose ? 16 : 0));
}

std::unique_ptr<IStorageStream> DiskFileSystem::OpenFile(const std::string& path, bool create, bool deleteOnClose,
                                                         bool readOnly)
{
    std::string generic = path;
    // On POSIX systems a backslash is an ordinary name character, so it must become a slash to
    // separate folders.
    for (char& c : generic)
        if (c == '\\')
            c = '/';
    // create counts only without readOnly: create with deleteOnClose gives 7 + 8 + 16 = 31, and
    // adding readOnly gives 5 + 16 = 21.
    const uint32_t mode = (readOnly ? 5 : 7 + (create ? 8 : 0)) + (deleteOnClose ? 16 : 0);
    return std::make_unique<FileStream>(OpenFileWithMode(std::filesystem::path(generic), mode));
}

bool DiskFileSystem::Remove(const std::string& path)
{
    std::error_code error;
    return std::filesystem::remove(std::filesystem::path(path), error);
}

std::string DiskFileSystem::MakeTempPath(const std::string& folder)
{
    // Guards the name engine.
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    std::filesystem::path base = folder.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(folder);
    std::uniform_int_distribution<int> letter(0, 25);
    for (;;)
    {
        std::string name = "kelvora_";
        {
            // All callers share the engine; the lock covers its draws only, not the file system
            // check below.
            std::lock_guard lock(mutex);
            for (int i = 0; i < 15; ++i)
                name.push_back(char('A' + letter(engine)));
        }
        const std::string path = (base / name).string();
        if (!Exists(path))
            return path;
    }
}
} // namespace ke::database
