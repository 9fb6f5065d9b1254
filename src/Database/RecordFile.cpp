/*
 * Stores numbered records as chains of fixed-size pages in one file and layers a difference
 * storage over such a file. An in-memory map turns a record id into its head page; readers and
 * writers then follow the links in the pages, each on a stream borrowed from the file's pool.
 * Writers take pages from the free list or the end of the file and give surplus ones back. The map
 * itself is the record at page 0, loaded on open and rewritten by the destructor, so readers and
 * writers must be gone before their file is destroyed.
 */
#include "Database/RecordFile.h"

#include "Database/Private/DatabaseInternal.h"

#include "Core/System/Log.h"

#include <algorithm>
#include <cstring>

namespace ke::database
{
namespace
{
constexpr uint64_t kHeadMark = 0x8000000000000000ull;
constexpr uint64_t kHeaderBytes = 24;

// Page 0 starts at byte 24, right behind the header, and page 2 at 24 + 2 * 4096 = 8216.
int64_t PageOffset(uint64_t page) { return int64_t(kHeaderBytes + 4096 * page); }
// True when bit 63 is set but the word is not all ones. A length of 100 is stored as
// 0x8000000000000064 and passes; kNoPage is -1 as a signed number and fails, as does a plain page
// number such as 7. This tells a head page from an empty or further page.
bool IsHeadMark(uint64_t word) { return int64_t(word) <= -2; }

using detail::Fail;

bool ReadAt(IStorageStream& s, int64_t offset, void* data, uint64_t n)
{
    return s.Seek(offset, 0) == 0 && s.Read(data, n);
}
bool WriteAt(IStorageStream& s, int64_t offset, const void* data, uint64_t n)
{
    return s.Seek(offset, 0) == 0 && s.Write(data, n);
}
bool ReadWord(IStorageStream& s, uint64_t page, int word, uint64_t& value)
{
    return ReadAt(s, PageOffset(page) + 8 * word, &value, 8);
}
bool WriteWord(IStorageStream& s, uint64_t page, int word, uint64_t value)
{
    return WriteAt(s, PageOffset(page) + 8 * word, &value, 8);
}

const char* const kCantWrite = "Can't write into file";

// Takes a stream for the scope of one operation and returns it after.
class PooledStream
{
public:
    explicit PooledStream(RecordFile& file) : m_file(file), m_stream(file.TakeStream()) {}
    // Covers the early returns of an operation, where the result of the flush is dropped.
    ~PooledStream()
    {
        if (m_stream)
            m_file.ReturnStream(std::move(m_stream));
    }
    IStorageStream* get() { return m_stream.get(); }
    IStorageStream& operator*() { return *m_stream; }
    // Gives the stream back early to learn whether its flush worked. The move leaves m_stream
    // null, so the destructor does not return it a second time, and the stream must not be used
    // after this call.
    bool Finish() { return m_file.ReturnStream(std::move(m_stream)); }

private:
    RecordFile& m_file;
    std::unique_ptr<IStorageStream> m_stream;
};

// Reads one record front to back. The constructor cannot return an error, so it leaves m_open
// false and keeps the text in m_error, which the first Read or Close then hands out. Page links
// come from the file and are checked before they are followed.
class FileRecordReader final : public RecordReader
{
public:
    FileRecordReader(RecordFile& file, uint64_t head) : m_file(file)
    {
        if (head == kNoPage)
        {
            m_error = "Invalid record id";
            return;
        }
        m_stream = file.TakeStream();
        uint64_t w0 = 0, w1 = 0;
        if (!m_stream || !ReadWord(*m_stream, head, 0, w0) || !IsHeadMark(w0))
        {
            m_error = "Corrupted record (corrupted head page pointer)";
            return;
        }
        m_remaining = w0 & ~kHeadMark;
        // Callers size what they read by the bytes left, so a length beyond
        // what the file's pages can hold would have them allocate for it.
        if (m_remaining > file.GetPageCount() * kPageDataBytes)
        {
            m_error = "Corrupted record (page chain too short)";
            return;
        }
        if (!ReadWord(*m_stream, head, 1, w1) || (w1 != kNoPage && w1 >= file.GetPageCount()))
        {
            m_error = "Corrupted record (invalid next page pointer)";
            return;
        }
        m_page = head;
        m_next = w1;
        // A record of 5000 bytes has 4080 in its head page and the other 920 in the next one.
        m_inPage = std::min(m_remaining, kPageDataBytes);
        // The data starts behind the two link words. This seek has to follow the ReadWord calls,
        // which move the stream.
        m_open = m_stream->Seek(PageOffset(head) + 16, 0) == 0;
        if (!m_open)
            m_error = "Corrupted record (corrupted head page pointer)";
    }
    ~FileRecordReader() override
    {
        if (m_stream)
            m_file.ReturnStream(std::move(m_stream));
    }

    // Copies n bytes, crossing pages as needed. On an error part of the buffer may already be
    // filled, and the reader stays closed.
    Status Read(void* buffer, uint64_t n) override
    {
        if (!m_open)
            return Fail(m_error);
        auto* out = static_cast<uint8_t*>(buffer);
        uint64_t done = 0;
        while (done < n)
        {
            if (m_remaining == 0)
                return CloseWith("Read past end of the record");
            // The next page is entered only when more bytes are wanted, so a record that ends
            // exactly at a page's end never looks for a page after it.
            if (m_inPage == 0)
            {
                if (m_next == kNoPage)
                    return CloseWith("Corrupted record (page chain too short)");
                uint64_t w0 = 0, w1 = 0;
                // The back link must name the page just left. A page that was freed or belongs to
                // another chain does not match, which stops the reader from returning foreign
                // data.
                if (!ReadWord(*m_stream, m_next, 0, w0) || w0 != m_page)
                    return CloseWith("Corrupted record (corrupted next page pointer)");
                if (!ReadWord(*m_stream, m_next, 1, w1) || (w1 != kNoPage && w1 >= m_file.GetPageCount()))
                    return CloseWith("Corrupted record (invalid next page pointer)");
                m_page = m_next;
                m_next = w1;
                m_inPage = std::min(m_remaining, kPageDataBytes);
                // Reading the link words moved the stream, so it is put back at the data.
                if (m_stream->Seek(PageOffset(m_page) + 16, 0) != 0)
                    return CloseWith("Corrupted record (page chain too short)");
            }
            const uint64_t k = std::min(m_inPage, n - done);
            if (!m_stream->Read(out + done, k))
                return CloseWith("Corrupted record (page chain too short)");
            done += k;
            m_inPage -= k;
            m_remaining -= k;
        }
        // Taking the last byte closes the reader by itself: a later Read, even of 0 bytes, or a
        // Close returns this text as an error.
        if (m_remaining == 0)
        {
            m_open = false;
            m_error = "Read past the end of the record";
        }
        return {};
    }

    Status Close() override
    {
        if (!m_open)
            return Fail(m_error);
        m_open = false;
        m_error = "RecordReader closed";
        return {};
    }

    uint64_t Remaining() const override { return m_open ? m_remaining : 0; }

private:
    // Makes an error permanent: every later call returns the same text instead of going on from an
    // unknown stream position.
    Status CloseWith(const char* text)
    {
        m_open = false;
        m_error = text;
        return Fail(m_error);
    }

    RecordFile& m_file;
    std::unique_ptr<IStorageStream> m_stream;
    // m_page is kept to check the next page's back link; m_remaining counts down over the whole
    // record, m_inPage over the current page.
    uint64_t m_page = kNoPage, m_next = kNoPage, m_remaining = 0, m_inPage = 0;
    bool m_open = false;
    std::string m_error;
};

// Replaces the content of a record from its start. Data gathers in a one-page buffer; full pages
// go first over the record's old chain and, when that runs out, into newly allocated pages. Finish
// frees what is left of the old chain. With three old pages and 5000 new bytes, two pages are
// overwritten and the third is freed.
class FileRecordWriter final : public RecordWriter
{
public:
    FileRecordWriter(RecordFile& file, uint64_t head) : m_file(file), m_head(head), m_overwrite(head)
    {
        if (head == kNoPage)
        {
            m_error = "Invalid record id";
            return;
        }
        if (file.IsReadOnly())
        {
            m_error = kCantWrite;
            return;
        }
        m_stream = file.TakeStream();
        m_open = m_stream != nullptr;
        if (!m_open)
            m_error = kCantWrite;
    }
    ~FileRecordWriter() override
    {
        // A writer that was closed or has failed has m_open false, so a record is not finished
        // twice and a broken one is left as it is.
        if (m_open)
            (void)Finish();
        if (m_stream)
            m_file.ReturnStream(std::move(m_stream));
    }

    Status Write(const void* data, uint64_t n) override
    {
        if (!m_open)
            return Fail(m_error);
        const auto* in = static_cast<const uint8_t*>(data);
        uint64_t done = 0;
        while (done < n)
        {
            const uint64_t k = std::min(kPageDataBytes - m_buffered, n - done);
            std::memcpy(m_buffer + m_buffered, in + done, k);
            m_buffered += k;
            done += k;
            // The buffer is flushed as soon as it is full, not when the next byte arrives. A
            // record of exactly 4080 bytes thus leaves nothing for Finish to flush and gets no
            // empty second page.
            if (m_buffered == kPageDataBytes)
            {
                if (auto status = FlushPage(); !status)
                    return status;
                m_buffered = 0;
            }
        }
        m_total += n;
        return {};
    }

    Status Close() override
    {
        if (!m_open)
            return Fail(m_error);
        auto status = Finish();
        if (!status)
            return status;
        m_open = false;
        m_error = "RecordWriter closed";
        return {};
    }

private:
    Status CloseWith(const char* text)
    {
        m_open = false;
        m_error = text;
        return Fail(m_error);
    }

    // Writes the buffer to the next page of the record, either the old page m_overwrite or a new
    // one. The first call takes the head page, because m_overwrite starts there; m_last is
    // therefore a real page whenever a new one has to be linked behind it.
    Status FlushPage()
    {
        IStorageStream& s = *m_stream;
        if (m_overwrite == kNoPage)
        {
            auto page = m_file.AllocatePage();
            if (!page)
                return CloseWith(kCantWrite);
            const uint64_t q = *page;
            // The link from the previous page is written last, so the chain does not lead to the
            // new page before its own links and data are written.
            if (!WriteWord(s, q, 0, m_last) || !WriteWord(s, q, 1, kNoPage) ||
                !WriteAt(s, PageOffset(q) + 16, m_buffer, m_buffered) || !WriteWord(s, m_last, 1, q))
                return CloseWith(kCantWrite);
            m_last = q;
            return {};
        }
        const uint64_t q = m_overwrite;
        uint64_t w0 = 0, w1 = 0;
        if (!ReadWord(s, q, 0, w0))
            return CloseWith("Corrupted record (corrupted head page pointer)");
        // The old chain is checked before it is overwritten: the head must carry the head mark, a
        // further page must point back to the page written before it. Otherwise a bad link would
        // destroy another record's page.
        if (q == m_head ? !IsHeadMark(w0) : w0 != m_last)
            return CloseWith(q == m_head ? "Corrupted record (corrupted head page pointer)"
                                         : "Corrupted record (corrupted next page pointer)");
        if (!ReadWord(s, q, 1, w1) || (w1 != kNoPage && w1 >= m_file.GetPageCount()))
            return CloseWith("Corrupted record (invalid next page pointer)");
        if (!WriteAt(s, PageOffset(q) + 16, m_buffer, m_buffered))
            return CloseWith(kCantWrite);
        // A reused page already has the right back and next links, so only its data was written.
        m_last = q;
        m_overwrite = w1;
        return {};
    }

    // Completes the record in a fixed order: flush the partial page, cut off and free the rest of
    // the old chain, then store the length. Readers size the record by the length in the head,
    // which is correct only once all pages are in place.
    Status Finish()
    {
        if (m_buffered > 0)
        {
            if (auto status = FlushPage(); !status)
                return status;
            m_buffered = 0;
        }
        IStorageStream& s = *m_stream;
        if (m_last == kNoPage)
        {
            // Nothing was written: the head page stays, its old chain goes.
            uint64_t rest = kNoPage;
            if (!ReadWord(s, m_head, 1, rest))
                return CloseWith(kCantWrite);
            // From here the empty record is handled like any other: the head is the last page in
            // use and whatever followed it is surplus.
            m_last = m_head;
            m_overwrite = rest;
        }
        if (m_overwrite != kNoPage)
        {
            // The link is cut before the pages are freed; else the record would run on into the
            // free list, whose pages are handed to other records.
            if (!WriteWord(s, m_last, 1, kNoPage))
                return CloseWith(kCantWrite);
            if (auto status = m_file.FreePageChain(m_overwrite); !status)
                return CloseWith(kCantWrite);
            m_overwrite = kNoPage;
        }
        // A total of 5000 bytes is stored as 0x8000000000001388.
        if (!WriteWord(s, m_head, 0, kHeadMark | m_total) || s.Flush() != 0)
            return CloseWith(kCantWrite);
        return {};
    }

    RecordFile& m_file;
    std::unique_ptr<IStorageStream> m_stream;
    // m_last is the page written most recently, kNoPage until the first flush. m_overwrite is the
    // next old page to reuse, kNoPage once the old chain is used up.
    uint64_t m_head, m_last = kNoPage, m_overwrite, m_total = 0, m_buffered = 0;
    uint8_t m_buffer[kPageDataBytes];
    bool m_open = false;
    std::string m_error;
};
} // namespace

RecordFile::RecordFile(IStorageFileSystem& fs, std::string path, bool temporary, bool readOnly)
    : m_fs(fs), m_path(std::move(path)), m_temporary(temporary), m_readOnly(readOnly)
{
}

// Hands out an idle stream if there is one, otherwise reopens the file from the anchor. The caller
// owns the stream until it passes it to ReturnStream; null means the file could not be opened.
std::unique_ptr<IStorageStream> RecordFile::TakeStream()
{
    std::lock_guard lock(m_poolMutex);
    if (!m_idle.empty())
    {
        auto s = std::move(m_idle.back());
        m_idle.pop_back();
        return s;
    }
    if (!m_anchor)
    {
        m_anchor = m_fs.OpenFile(m_path, false, m_temporary, m_readOnly);
        if (!m_anchor || !m_anchor->IsOpen())
        {
            // A failed anchor is dropped so that the next call tries to open the file again.
            m_anchor.reset();
            return nullptr;
        }
    }
    auto s = m_fs.ReopenStream(*m_anchor, m_temporary, m_readOnly);
    return s && s->IsOpen() ? std::move(s) : nullptr;
}

bool RecordFile::ReturnStream(std::unique_ptr<IStorageStream> stream)
{
    if (!stream)
        return false;
    // The flush runs before the lock is taken, so a slow one does not hold up other users of the
    // pool. The stream goes back to the pool even if the flush fails; only the result tells.
    const bool ok = stream->Flush() == 0 && stream->Seek(0, 0) == 0;
    std::lock_guard lock(m_poolMutex);
    m_idle.push_back(std::move(stream));
    return ok;
}

Result<std::unique_ptr<RecordFile>> RecordFile::Create(const std::string& path, bool temporary, IStorageFileSystem& fs)
{
    if (fs.Exists(path))
        return Fail("File " + path + " already exists");
    std::unique_ptr<RecordFile> file(new RecordFile(fs, path, temporary, false));
    file->m_anchor = fs.OpenFile(path, true, temporary, false);
    if (!file->m_anchor || !file->m_anchor->IsOpen())
        return Fail(kCantWrite);
    // In little-endian order the first word is the bytes "KEDB" followed by the version 1. The
    // page count is still 0 here, as page 0 is added next; the destructor writes the final count.
    const uint64_t header[3] = {0x4244454Bull | (uint64_t(1) << 32), 0, kNoPage};
    bool ok = WriteAt(*file->m_anchor, 0, header, sizeof(header)) && file->m_anchor->Flush() == 0;
    ok = ok && file->AllocateHeadPage().has_value();
    if (!ok)
        return Fail(kCantWrite);
    // Set last: the destructor saves the map only for an open file, so a half-made one is dropped
    // without further writes.
    file->m_open = true;
    return file;
}

Result<std::unique_ptr<RecordFile>> RecordFile::Open(const std::string& path, IStorageFileSystem& fs, bool readOnly)
{
    if (!fs.Exists(path))
        return Fail("Cannot open " + path);
    std::unique_ptr<RecordFile> file(new RecordFile(fs, path, false, readOnly));
    file->m_anchor = fs.OpenFile(path, false, false, readOnly);
    if (!file->m_anchor || !file->m_anchor->IsOpen())
        return Fail("Cannot open " + path);
    IStorageStream& s = *file->m_anchor;
    char magic[4] = {};
    uint32_t version = 0;
    uint64_t pageCount = 0, firstEmpty = 0;
    if (!ReadAt(s, 0, magic, 4) || std::memcmp(magic, "KEDB", 4) != 0)
        return Fail("Invalid .kedb file (wrong magic number)");
    if (!s.Read(&version, 4) || version != 1)
        return Fail("Incompatible verison of .kedb file (file is version " + std::to_string(version) +
                    ", I work with version 1)");
    if (!s.Read(&pageCount, 8) || !s.Read(&firstEmpty, 8) || (firstEmpty != kNoPage && firstEmpty >= pageCount))
        return Fail("Corrupted .kedb file (invalid first empty page pointer)");
    // The file must be exactly as long as its page count says: 3 pages need 24 + 3 * 4096 = 12312
    // bytes. The limit of 2^50 pages is tested first, because it keeps the product in PageOffset
    // at 2^62 or a little above, within int64_t.
    if (s.Seek(0, 2) != 0 || pageCount > (uint64_t(1) << 50) || s.Tell() != PageOffset(pageCount))
        return Fail("Corrupted .kedb file (file size doesn't match number of pages)");
    s.Seek(0, 0);
    // The count must be in place before LoadMap, whose reader checks page numbers and the record
    // length against it.
    file->m_pageCount = pageCount;
    file->m_firstEmpty = firstEmpty;
    if (auto status = file->LoadMap(); !status)
        return tl::unexpected(status.error());
    file->m_open = true;
    return file;
}

Status RecordFile::LoadMap()
{
    const std::string prefix = "Corrupted .kedb file (in record Id mapping chain: ";
    if (m_pageCount.load() == 0)
        return Fail(prefix + "invalid head page Id)");
    FileRecordReader reader(*this, 0);
    const uint64_t length = reader.Remaining();
    uint64_t count = 0;
    if (auto status = reader.ReadValue(count); !status)
        return Fail(prefix + status.error() + ")");
    // The count was read, so length is at least 8 and the subtraction cannot wrap. A length of 40
    // allows (40 - 8) / 16 = 2 records. Dividing also avoids the overflow that 16 * count could
    // have.
    if (count > (length - 8) / 16)
        return Fail(prefix + "invalid record count)");
    // Ids are small numbers handed out in order, and each record once took a
    // page of its own; an id far beyond the file's pages is corrupt, and the
    // in-memory map stays below an eighth of the file's size.
    const uint64_t idLimit = count + 64 * m_pageCount.load();
    std::vector<bool> seen(m_pageCount.load(), false);
    for (uint64_t i = 0; i < count; ++i)
    {
        uint64_t pair[2] = {};
        if (auto status = reader.Read(pair, 16); !status)
            return Fail(prefix + status.error() + ")");
        const uint64_t id = pair[0], head = pair[1];
        // Page 0 holds this map, so it cannot be the head of a record as well.
        if (head == 0 || head >= m_pageCount.load())
            return Fail(prefix + "invalid head page Id)");
        // Two ids on one head would share their pages, and deleting one would free the pages of
        // the other.
        if (seen[head])
            return Fail(prefix + "two records start at the same page)");
        if (id >= idLimit)
            return Fail(prefix + "invalid record Id)");
        seen[head] = true;
        // Ids may have gaps; the slots between them are filled with kNoPage, which means no such
        // record.
        if (m_map.size() <= id)
            m_map.resize(id + 1, kNoPage);
        m_map[id] = head;
    }
    return {};
}

RecordFile::~RecordFile()
{
    if (m_open && !m_temporary && !m_readOnly)
    {
        std::vector<uint64_t> ids = GetRecordIds();
        Status status;
        {
            // This inner scope ends the writer, and gives its stream back, before the header is
            // written. Storing the map can allocate or free pages, so the page count and first
            // empty page are final only afterwards.
            FileRecordWriter writer(*this, 0);
            uint64_t count = ids.size();
            status = writer.WriteValue(count);
            for (uint64_t id : ids)
            {
                const uint64_t pair[2] = {id, m_map[id]};
                if (status)
                    status = writer.Write(pair, 16);
            }
            if (status)
                status = writer.Close();
        }
        if (auto s = TakeStream())
        {
            const uint64_t header[3] = {0x4244454Bull | (uint64_t(1) << 32), m_pageCount.load(), m_firstEmpty};
            if (!(WriteAt(*s, 0, header, sizeof(header)) && s->Flush() == 0) && status)
                status = Fail(kCantWrite);
            m_idle.push_back(std::move(s));
        }
        else if (status)
            status = Fail(kCantWrite);
        // The file keeps the map and header of its last close: records made
        // since are not found again, and nothing else would say so.
        if (!status)
            KE_LOG_ERROR("Failed to close the voxel record file {}: {}", m_path, status.error());
    }
    m_idle.clear();
    m_anchor.reset();
}

Result<uint64_t> RecordFile::AllocatePage()
{
    // The locals are destroyed in reverse order, so the stream is flushed and returned before the
    // page lock is released. Taking the pool lock inside the page lock follows the file's lock
    // order.
    std::lock_guard lock(m_pageMutex);
    PooledStream s(*this);
    if (!s.get())
        return Fail(kCantWrite);
    auto page = AllocatePageLocked(*s);
    if (page && !s.Finish())
        return Fail(kCantWrite);
    return page;
}

// Needs m_pageMutex held by the caller. Takes the first page of the free list, or adds one at the
// end of the file when the list is empty; in both cases the page comes back with its two link
// words set to kNoPage.
Result<uint64_t> RecordFile::AllocatePageLocked(IStorageStream& s)
{
    if (m_firstEmpty == kNoPage)
    {
        const uint64_t page = m_pageCount.load();
        static const struct Blank
        {
            uint8_t bytes[4096];
            Blank()
            {
                std::memset(bytes, 0, sizeof(bytes));
                // Sixteen bytes of 0xFF make both link words kNoPage.
                std::memset(bytes, 0xFF, 16);
            }
        } blank;
        if (!WriteAt(s, PageOffset(page), blank.bytes, 4096))
            return Fail(kCantWrite);
        // The count grows only after the page is written, so a failed write does not leave a
        // counted page that the file lacks.
        m_pageCount.fetch_add(1);
        return page;
    }
    const uint64_t b = m_firstEmpty;
    uint64_t w0 = 0, next = 0;
    // The first page of the list has no predecessor, so its back word must be kNoPage. Anything
    // else, such as a head mark, shows that the page is in use or the list is damaged.
    if (!ReadWord(s, b, 0, w0) || w0 != kNoPage)
        return Fail("Corrupted .kedb file (corrupted previous empty page pointer)");
    if (!ReadWord(s, b, 1, next) || (next != kNoPage && next >= m_pageCount.load()))
        return Fail("Corrupted .kedb file (invalid next empty page pointer)");
    if (!WriteWord(s, b, 0, kNoPage) || !WriteWord(s, b, 1, kNoPage))
        return Fail(kCantWrite);
    // The next empty page becomes the first one, so its back link is checked and then cleared to
    // keep the test above true for the next call.
    if (next != kNoPage)
    {
        uint64_t back = 0;
        if (!ReadWord(s, next, 0, back) || back != b)
            return Fail("Corrupted .kedb file (corrupted next empty page pointer)");
        if (!WriteWord(s, next, 0, kNoPage))
            return Fail(kCantWrite);
    }
    m_firstEmpty = next;
    return b;
}

// The bare mark means a length of 0, so the new page is a readable empty record at once. The page
// lock is not needed for these writes, as the page has already left the free list.
Result<uint64_t> RecordFile::AllocateHeadPage()
{
    auto page = AllocatePage();
    if (!page)
        return page;
    PooledStream s(*this);
    if (!s.get() || !WriteWord(*s, *page, 0, kHeadMark) || !WriteWord(*s, *page, 1, kNoPage) || !s.Finish())
        return Fail(kCantWrite);
    return page;
}

// Pushes the pages one by one onto the front of the free list, which reverses them: freeing 5, 6,
// 7 onto a list that starts at 2 gives 7, 6, 5, 2. The caller must first remove whatever still
// leads to the chain, be it a map entry or a page link.
Status RecordFile::FreePageChain(uint64_t first)
{
    std::lock_guard lock(m_pageMutex);
    PooledStream s(*this);
    if (!s.get())
        return Fail(kCantWrite);
    // A chain never has more pages than the file; a longer walk is a loop.
    uint64_t steps = 0;
    for (uint64_t p = first; p != kNoPage && steps <= m_pageCount.load(); ++steps)
    {
        uint64_t next = kNoPage;
        // The next page is read before word 1 is overwritten with the free list link, or the rest
        // of the chain would be lost.
        if (p >= m_pageCount.load() || !ReadWord(*s, p, 1, next))
            return Fail("Corrupted record (invalid next page pointer)");
        if (!WriteWord(*s, p, 0, kNoPage) || !WriteWord(*s, p, 1, m_firstEmpty))
            return Fail(kCantWrite);
        if (m_firstEmpty != kNoPage && !WriteWord(*s, m_firstEmpty, 0, p))
            return Fail(kCantWrite);
        m_firstEmpty = p;
        p = next;
    }
    if (!s.Finish())
        return Fail(kCantWrite);
    return {};
}

Result<uint64_t> RecordFile::CreateRecord()
{
    std::lock_guard lock(m_mapMutex);
    auto head = AllocateHeadPage();
    if (!head)
        return tl::unexpected(head.error());
    // The id is the index in the map. A deleted record keeps its slot while the file is open, so
    // this call does not hand out its id again.
    m_map.push_back(*head);
    return m_map.size() - 1;
}

Status RecordFile::CreateRecordWithId(uint64_t id)
{
    std::lock_guard lock(m_mapMutex);
    // Slots added here stay even if the allocation fails; they hold kNoPage and so count as no
    // record.
    if (m_map.size() <= id)
        m_map.resize(id + 1, kNoPage);
    if (m_map[id] != kNoPage)
        return Fail("Record already exists");
    auto head = AllocateHeadPage();
    if (!head)
        return tl::unexpected(head.error());
    m_map[id] = *head;
    return {};
}

Status RecordFile::DeleteRecord(uint64_t id)
{
    uint64_t head;
    {
        std::lock_guard lock(m_mapMutex);
        if (id >= m_map.size() || m_map[id] == kNoPage)
            return Fail("No such record");
        head = m_map[id];
        // The id is cleared before its pages are freed, so no reader or writer opened from now on
        // can reach pages that may soon belong to another record.
        m_map[id] = kNoPage;
    }
    return FreePageChain(head);
}

std::vector<uint64_t> RecordFile::GetRecordIds()
{
    std::lock_guard lock(m_mapMutex);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < m_map.size(); ++i)
        if (m_map[i] != kNoPage)
            ids.push_back(i);
    return ids;
}

std::unique_ptr<RecordReader> RecordFile::OpenReader(uint64_t id)
{
    uint64_t head;
    {
        std::lock_guard lock(m_mapMutex);
        head = id < m_map.size() ? m_map[id] : kNoPage;
    }
    return std::make_unique<FileRecordReader>(*this, head);
}

// The writer starts at the record's beginning. Opening one and closing or destroying it without a
// Write leaves the record empty, and an unknown id gives a writer whose calls all fail.
std::unique_ptr<RecordWriter> RecordFile::OpenWriter(uint64_t id)
{
    uint64_t head;
    {
        std::lock_guard lock(m_mapMutex);
        head = id < m_map.size() ? m_map[id] : kNoPage;
    }
    return std::make_unique<FileRecordWriter>(*this, head);
}

DiffRecordStorage::DiffRecordStorage(std::unique_ptr<IRecordStorage> base, std::unique_ptr<IRecordStorage> diff)
    : m_base(std::move(base)), m_diff(std::move(diff))
{
    for (uint64_t id : m_base->GetRecordIds())
    {
        if (m_exists.size() <= id)
            m_exists.resize(id + 1, false);
        m_exists[id] = true;
    }
    // Both vectors keep the same length from here on, so a bounds check against one holds for the
    // other. A base record starts as existing and not in the diff.
    m_inDiff.assign(m_exists.size(), false);
}

DiffRecordStorage::~DiffRecordStorage() = default;

std::unique_ptr<RecordReader> DiffRecordStorage::OpenReader(uint64_t id)
{
    ke::MutexLock lock(m_mutex);
    // A deleted id also has its m_inDiff flag set, so it is looked up in the diff, which no longer
    // has it, and the base content stays hidden.
    if (id < m_inDiff.size() && m_inDiff[id])
        return m_diff->OpenReader(id);
    return m_base->OpenReader(id);
}

std::unique_ptr<RecordWriter> DiffRecordStorage::OpenWriter(uint64_t id)
{
    ke::MutexLock lock(m_mutex);
    // The base record is hidden only once its replacement exists: when that
    // cannot be made, the writer fails and the base content stays readable.
    if (id < m_exists.size() && m_exists[id] && !m_inDiff[id] && m_diff->CreateRecordWithId(id))
        m_inDiff[id] = true;
    return m_diff->OpenWriter(id);
}

Status DiffRecordStorage::DeleteRecord(uint64_t id)
{
    ke::MutexLock lock(m_mutex);
    if (id >= m_exists.size() || !m_exists[id])
        return Fail("No such record");
    m_exists[id] = false;
    if (m_inDiff[id])
        return m_diff->DeleteRecord(id);
    // The base cannot be changed, so its record is only masked: the flag sends later readers to
    // the diff, where the id is unknown.
    m_inDiff[id] = true;
    return {};
}

Status DiffRecordStorage::CreateRecordWithId(uint64_t id)
{
    ke::MutexLock lock(m_mutex);
    if (id < m_exists.size() && m_exists[id])
        return Fail("Record already exists");
    auto status = m_diff->CreateRecordWithId(id);
    if (status)
    {
        // The flags change only after the diff has made the record. An id deleted earlier can be
        // created again this way, and its base content does not return.
        if (m_exists.size() <= id)
        {
            m_exists.resize(id + 1, false);
            m_inDiff.resize(id + 1, false);
        }
        m_exists[id] = true;
        m_inDiff[id] = true;
    }
    return status;
}

Result<uint64_t> DiffRecordStorage::CreateRecord()
{
    ke::MutexLock lock(m_mutex);
    // The new id lies past every id known so far. With 9 as the highest base id it is 10, whereas
    // the diff, if left to number by itself, would start at 0 and collide with the base.
    const uint64_t id = m_exists.size();
    auto status = m_diff->CreateRecordWithId(id);
    if (!status)
        return tl::unexpected(status.error());
    m_exists.push_back(true);
    m_inDiff.push_back(true);
    return id;
}

std::vector<uint64_t> DiffRecordStorage::GetRecordIds()
{
    ke::MutexLock lock(m_mutex);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < m_exists.size(); ++i)
        if (m_exists[i])
            ids.push_back(i);
    return ids;
}

Result<std::unique_ptr<DiffRecordStorage>> CreateTemporaryDiffStorage(const std::string& path, IStorageFileSystem& fs)
{
    auto base = RecordFile::Open(path, fs, true);
    if (!base)
        return tl::unexpected(base.error());
    // If this fails, the base opened above is closed on return, without a write because it is
    // read-only.
    auto diff = RecordFile::Create(fs.MakeTempPath(""), true, fs);
    if (!diff)
        return tl::unexpected(diff.error());
    return std::make_unique<DiffRecordStorage>(std::move(*base), std::move(*diff));
}
} // namespace ke::database
