#pragma once

// Numbered byte records in a paged .kedb file, and the storage interface the
// voxel database keeps its manager, layer and page records in.
//
// File (little-endian): "KEDB", u32 version 1, u64 page count, u64 first
// empty page (-1 none), then 4096-byte pages at 24 + 4096 p. A page holds two
// u64 words and 4080 data bytes:
// - head page of a record: word 0 = bit 63 | record length, word 1 = next;
// - further page: word 0 = previous page, word 1 = next (-1 at the end);
// - empty page: word 0 = previous empty page, word 1 = next empty page.
// Page 0 heads the record-id map: u64 count, then (u64 id, u64 head page).
//
// Every operation returns a value or an error text; nothing throws. Closing
// (destroying) a file that is neither temporary nor read-only rewrites the
// record-id map and the header; when that fails it logs the error
// "Failed to close the voxel record file {path}: {text}". Readers
// and writers have streams of their own, so different records are read and
// written in parallel; one record is not read and written at once. Locks:
// map, then page, then stream pool.
//
// A file opened read-only is never written: not at close, not by readers. A
// temporary file is delete-on-close and keeps its creation header.
// DiffRecordStorage leaves a loaded base file untouched and sends every change
// to a temporary difference file.

#include "Core/Thread/Mutex.h"
#include "Database/StorageFile.h"

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ke::database
{
using Status = tl::expected<void, std::string>;
template <typename T>
using Result = tl::expected<T, std::string>;

inline constexpr uint64_t kNoPage = ~uint64_t(0);
inline constexpr uint64_t kPageDataBytes = 4080;

class RecordReader
{
public:
    virtual ~RecordReader() = default;
    virtual Status Read(void* buffer, uint64_t n) = 0;
    virtual Status Close() = 0;
    // Record bytes not read yet (0 for a closed reader).
    virtual uint64_t Remaining() const = 0;

    template <typename T>
    Status ReadValue(T& value)
    {
        return Read(&value, sizeof(T));
    }
};

class RecordWriter
{
public:
    // Finishes the record as Close does and ignores the result.
    virtual ~RecordWriter() = default;
    virtual Status Write(const void* data, uint64_t n) = 0;
    virtual Status Close() = 0;

    template <typename T>
    Status WriteValue(const T& value)
    {
        return Write(&value, sizeof(T));
    }
};

class IRecordStorage
{
public:
    virtual ~IRecordStorage() = default;
    virtual Result<uint64_t> CreateRecord() = 0;
    virtual Status CreateRecordWithId(uint64_t id) = 0;
    virtual Status DeleteRecord(uint64_t id) = 0;
    virtual std::vector<uint64_t> GetRecordIds() = 0;
    // Always a reader; on an unknown id it is closed with "Invalid record id".
    virtual std::unique_ptr<RecordReader> OpenReader(uint64_t id) = 0;
    virtual std::unique_ptr<RecordWriter> OpenWriter(uint64_t id) = 0;
};

class RecordFile final : public IRecordStorage
{
public:
    static Result<std::unique_ptr<RecordFile>> Create(const std::string& path, bool temporary, IStorageFileSystem& fs);
    static Result<std::unique_ptr<RecordFile>> Open(const std::string& path, IStorageFileSystem& fs,
                                                    bool readOnly = false);
    ~RecordFile() override;

    Result<uint64_t> CreateRecord() override;
    Status CreateRecordWithId(uint64_t id) override;
    Status DeleteRecord(uint64_t id) override;
    std::vector<uint64_t> GetRecordIds() override;
    std::unique_ptr<RecordReader> OpenReader(uint64_t id) override;
    std::unique_ptr<RecordWriter> OpenWriter(uint64_t id) override;

    uint64_t GetPageCount() const { return m_pageCount.load(); }
    uint64_t GetFirstEmptyPage() const { return m_firstEmpty; }
    bool IsReadOnly() const { return m_readOnly; }

    // Internals shared with the reader and writer.
    std::unique_ptr<IStorageStream> TakeStream();
    bool ReturnStream(std::unique_ptr<IStorageStream> stream);
    Result<uint64_t> AllocatePage();
    Result<uint64_t> AllocateHeadPage();
    Status FreePageChain(uint64_t first);

private:
    RecordFile(IStorageFileSystem& fs, std::string path, bool temporary, bool readOnly);
    Status LoadMap();
    Result<uint64_t> AllocatePageLocked(IStorageStream& s);

    IStorageFileSystem& m_fs;
    std::string m_path;
    bool m_temporary;
    bool m_readOnly;
    bool m_open = false;
    // Guards the idle streams and the anchor stream that new ones reopen
    // (Create and Open set the anchor before the file is shared).
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<IStorageStream>> m_idle;
    std::unique_ptr<IStorageStream> m_anchor;
    // Guards the free page list while pages are taken or given back; the
    // count is atomic for the readers that check page numbers.
    std::mutex m_pageMutex;
    std::atomic<uint64_t> m_pageCount{0};
    uint64_t m_firstEmpty = kNoPage;
    // Guards the map from record id to head page (LoadMap fills it before
    // the file is shared).
    std::mutex m_mapMutex;
    std::vector<uint64_t> m_map;
};

class DiffRecordStorage final : public IRecordStorage
{
public:
    DiffRecordStorage(std::unique_ptr<IRecordStorage> base, std::unique_ptr<IRecordStorage> diff);
    ~DiffRecordStorage() override;

    Result<uint64_t> CreateRecord() override;
    Status CreateRecordWithId(uint64_t id) override;
    Status DeleteRecord(uint64_t id) override;
    std::vector<uint64_t> GetRecordIds() override;
    std::unique_ptr<RecordReader> OpenReader(uint64_t id) override;
    std::unique_ptr<RecordWriter> OpenWriter(uint64_t id) override;

private:
    std::unique_ptr<IRecordStorage> m_base, m_diff;
    // Guards which records exist and which of them live in the diff.
    Mutex m_mutex;
    std::vector<bool> m_exists KE_GUARDED_BY(m_mutex), m_inDiff KE_GUARDED_BY(m_mutex);
};

// Open(path) read-only as the base, a fresh temporary file from the file
// system's MakeTempPath("") as the difference storage.
Result<std::unique_ptr<DiffRecordStorage>> CreateTemporaryDiffStorage(const std::string& path, IStorageFileSystem& fs);
} // namespace ke::database
