#pragma once

// The file access of the .kedb record file, behind two small interfaces so
// that tests (and other file systems) can stand in:
// - IStorageStream: positioned binary reads and writes on one open file;
// - IStorageFileSystem: existence, opening, removal and temporary names.
// DiskFileSystem and FileStream are the defaults over the C runtime's files.
//
// Open modes are the core file services' codes: 7 "r+b" (an existing file),
// 15 "w+b" (new or truncated), +16 delete-on-close (the name is unlinked at
// once; the data lives until the last stream closes). Reopen opens the file
// again through its descriptor, so it works on unlinked files too.
//
// Streams report failures only through their results; a stream whose file
// did not open holds a null handle (IsOpen false) and every operation fails.
// A stream is used by one thread at a time; DiskFileSystem has no state.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ke::database
{
enum OpenStorageFileMode : int32_t
{
    kOpenRead = 1,
    kOpenWrite = 2,
    kOpenBinary = 4,
    kOpenCreate = 8,
    kOpenDeleteOnClose = 16,
};

class IStorageStream
{
public:
    // origin 0 from the start, 2 from the end, anything else from the current
    // position; 0 on success.
    virtual int32_t Seek(int64_t offset, int32_t origin) = 0;
    virtual bool Write(const void* data, uint64_t length) = 0;
    // Fails on a short read at the end of the file or on an error.
    virtual bool Read(void* data, uint64_t length) = 0;
    virtual int32_t Flush() = 0;
    virtual int64_t Tell() = 0;
    virtual ~IStorageStream() = default;
    virtual std::unique_ptr<IStorageStream> Reopen(int32_t mode) = 0;
    virtual bool IsOpen() const = 0;
};

class FileStream final : public IStorageStream
{
public:
    explicit FileStream(std::FILE* file) : m_file(file) {}
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int32_t Seek(int64_t offset, int32_t origin) override;
    bool Write(const void* data, uint64_t length) override;
    bool Read(void* data, uint64_t length) override;
    int32_t Flush() override;
    int64_t Tell() override;
    std::unique_ptr<IStorageStream> Reopen(int32_t mode) override;
    bool IsOpen() const override { return m_file != nullptr; }

private:
    std::FILE* m_file;
};

class IStorageFileSystem
{
public:
    virtual ~IStorageFileSystem() = default;
    virtual bool Exists(const std::string& path) = 0;
    // A new stream on the stream's file, for reading and writing (reading
    // only with readOnly), never truncating.
    virtual std::unique_ptr<IStorageStream> ReopenStream(IStorageStream& stream, bool deleteOnClose, bool readOnly) = 0;
    // Reading and writing ("r+b"; "w+b" with create), or reading only ("rb").
    virtual std::unique_ptr<IStorageStream> OpenFile(const std::string& path, bool create, bool deleteOnClose,
                                                     bool readOnly) = 0;
    virtual bool Remove(const std::string& path) = 0;
    // folder (the system's temporary folder when empty) joined with
    // "kelvora_" and 15 random capital letters; no file of that name exists.
    virtual std::string MakeTempPath(const std::string& folder) = 0;
};

class DiskFileSystem final : public IStorageFileSystem
{
public:
    static DiskFileSystem& Instance();

    bool Exists(const std::string& path) override;
    std::unique_ptr<IStorageStream> ReopenStream(IStorageStream& stream, bool deleteOnClose, bool readOnly) override;
    std::unique_ptr<IStorageStream> OpenFile(const std::string& path, bool create, bool deleteOnClose,
                                             bool readOnly) override;
    bool Remove(const std::string& path) override;
    std::string MakeTempPath(const std::string& folder) override;
};
} // namespace ke::database
