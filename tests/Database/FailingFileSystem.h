/*
 * Passes each call on to the real disk file system and wraps the streams it returns, so that their
 * writes are charged to one budget held by the file system object. Reads, seeks and flushes are
 * not charged. Streams refer back to that object, which must therefore outlive them.
 */
#pragma once

// A disk file system for the voxel database's tests whose writes fail once a
// shared byte budget is spent: a full disk that a test can fill and empty.

#include "Database/StorageFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ke::database
{
class FailingFileSystem final : public IStorageFileSystem
{
public:
    // The starting value is in effect no limit. Atomic, because streams on several threads may
    // draw on it while a test sets it.
    std::atomic<int64_t> budget{INT64_MAX};

    class Stream final : public IStorageStream
    {
    public:
        Stream(std::unique_ptr<IStorageStream> inner, FailingFileSystem& fs) : m_inner(std::move(inner)), m_fs(fs) {}
        int32_t Seek(int64_t offset, int32_t origin) override { return m_inner->Seek(offset, origin); }
        bool Write(const void* data, uint64_t length) override
        {
            // fetch_sub returns the value before the charge, and a refused write is charged too.
            // From a budget of 10, a write of 8 passes and leaves 2; a write of 4 then fails and
            // leaves -2, and later writes fail until the budget is set again. Nothing of a refused
            // write reaches the disk.
            if (m_fs.budget.fetch_sub(int64_t(length)) < int64_t(length))
                return false;
            return m_inner->Write(data, length);
        }
        bool Read(void* data, uint64_t length) override { return m_inner->Read(data, length); }
        int32_t Flush() override { return m_inner->Flush(); }
        int64_t Tell() override { return m_inner->Tell(); }
        std::unique_ptr<IStorageStream> Reopen(int32_t mode) override
        {
            // The reopened stream is wrapped as well; otherwise its writes would escape the
            // budget.
            return std::make_unique<Stream>(m_inner->Reopen(mode), m_fs);
        }
        bool IsOpen() const override { return m_inner->IsOpen(); }
        IStorageStream& Inner() { return *m_inner; }

    private:
        std::unique_ptr<IStorageStream> m_inner;
        FailingFileSystem& m_fs;
    };

    bool Exists(const std::string& path) override { return Disk().Exists(path); }
    std::unique_ptr<IStorageStream> ReopenStream(IStorageStream& stream, bool deleteOnClose, bool readOnly) override
    {
        // The cast is unchecked, so the stream must be one that this class wrapped. The disk file
        // system is handed the inner stream, not the wrapper.
        return std::make_unique<Stream>(
            Disk().ReopenStream(static_cast<Stream&>(stream).Inner(), deleteOnClose, readOnly), *this);
    }
    std::unique_ptr<IStorageStream> OpenFile(const std::string& path, bool create, bool deleteOnClose,
                                             bool readOnly) override
    {
        return std::make_unique<Stream>(Disk().OpenFile(path, create, deleteOnClose, readOnly), *this);
    }
    bool Remove(const std::string& path) override { return Disk().Remove(path); }
    std::string MakeTempPath(const std::string& folder) override { return Disk().MakeTempPath(folder); }

private:
    static DiskFileSystem& Disk() { return DiskFileSystem::Instance(); }
};
} // namespace ke::database
