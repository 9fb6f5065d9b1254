/*
 * Checks the paged record storage on real files: growing and shrinking records, reopening, damaged
 * files, a difference overlay and writes that fail. A RecordFile writes its record-id map when it
 * is destroyed, so tests put it in an inner block and look at the file on disk, or open it again,
 * after that block. Damage is poked into closed files, and then either opening the file or reading
 * the record must fail with an exact text. The budget of FailingFileSystem is changed at chosen
 * moments to decide which writes fail.
 */
#include "Database/RecordFile.h"

#include "Database/FailingFileSystem.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ke::database
{
namespace
{
// The pattern wraps at 256, so seed 250 gives 250, 1, 8. It is out of step with the 4080-byte page
// payload: byte 4080 is seed + 144, so a page read in the wrong place shows up.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// A failed ASSERT leaves only this helper, and the calling test runs on; later expectations then
// fail as well.
void WriteRecord(IRecordStorage& s, uint64_t id, const std::vector<uint8_t>& data)
{
    auto w = s.OpenWriter(id);
    ASSERT_TRUE(w->Write(data.data(), data.size()));
    ASSERT_TRUE(w->Close());
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// read the caller still gets n bytes. The error text is fetched only when there is an error.
std::vector<uint8_t> ReadRecord(IRecordStorage& s, uint64_t id, size_t n)
{
    std::vector<uint8_t> v(n);
    auto r = s.OpenReader(id);
    auto status = r->Read(v.data(), n);
    EXPECT_TRUE(status) << (status ? "" : status.error());
    return v;
}

// Opening for both input and output keeps the rest of the file; output alone would truncate it.
// Writes eight bytes in the byte order of the machine.
void Poke(const std::filesystem::path& path, uint64_t offset, uint64_t value)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(&value), 8);
}
} // namespace

TEST(RecordFileTest, RecordsSpanPagesAndShrinkBackToTheEmptyList)
{
    test::TempDir dir;
    const std::string path = (dir / "a.kedb").string();
    auto& fs = DiskFileSystem::Instance();
    {
        auto file = RecordFile::Create(path, false, fs);
        ASSERT_TRUE(file) << file.error();
        // A new file is a 24-byte header and one 4096-byte page, which holds the record-id map.
        EXPECT_EQ(std::filesystem::file_size(path), 4120u);
        EXPECT_FALSE(RecordFile::Create(path, false, fs));

        auto a = (*file)->CreateRecord();
        auto b = (*file)->CreateRecord();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a, 0u);
        WriteRecord(**file, *a, Bytes(4080, 1));
        EXPECT_EQ((*file)->GetPageCount(), 3u);
        // 8161 bytes are one more than two payloads of 4080, so the record needs three pages: its
        // head page and two new ones, 3 + 2 = 5.
        WriteRecord(**file, *b, Bytes(4081 + 4080, 2));
        EXPECT_EQ((*file)->GetPageCount(), 5u);
        WriteRecord(**file, *b, Bytes(10, 3));
        // Shrinking to one page puts pages 3 and 4 on the empty list; the file itself does not get
        // shorter.
        EXPECT_EQ((*file)->GetPageCount(), 5u);
        EXPECT_EQ((*file)->GetFirstEmptyPage(), 4u);
        EXPECT_EQ(ReadRecord(**file, *b, 10), Bytes(10, 3));

        auto reader = (*file)->OpenReader(*a);
        std::vector<uint8_t> all(4080);
        ASSERT_TRUE(reader->Read(all.data(), all.size()));
        EXPECT_EQ(all, Bytes(4080, 1));
        // Reading exactly to the last byte returns all the data, yet Close then reports this
        // error. ReadRecord looks only at the status of Read.
        EXPECT_EQ(reader->Close().error(), "Read past the end of the record");
        // An unknown id still yields a reader, which holds the error until Close; DeleteRecord
        // reports it at once.
        EXPECT_EQ((*file)->OpenReader(99)->Close().error(), "Invalid record id");
        EXPECT_EQ((*file)->DeleteRecord(99).error(), "No such record");
    }
    auto file = RecordFile::Open(path, fs);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ((*file)->GetRecordIds(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(ReadRecord(**file, 0, 4080), Bytes(4080, 1));
    // The empty list survived the reopening: page 4 is reused instead of a sixth page being added.
    auto page = (*file)->AllocatePage();
    EXPECT_EQ(*page, 4u);
}

TEST(RecordFileTest, CorruptFilesAreRefusedWithTheirTexts)
{
    test::TempDir dir;
    auto& fs = DiskFileSystem::Instance();
    // The file object ends with the lambda, which writes the map to disk before Poke changes it.
    // Each case needs its own name, since Create refuses an existing path.
    const auto make = [&](const std::string& name) {
        const std::string path = (dir / name).string();
        auto file = RecordFile::Create(path, false, fs);
        (void)(*file)->CreateRecord();
        (void)(*file)->CreateRecord();
        return path;
    };
    struct Case
    {
        const char* name;
        uint64_t offset;
        uint64_t value;
        const char* error;
    };
    // The map's data starts after the file header and the 16-byte page header: a record count,
    // then pairs of id and head page. The first pair is at map + 8 and map + 16, and the second
    // head page at map + 32.
    const uint64_t map = 24 + 16;
    const Case cases[] = {
        {"magic", 0, 0x0000000142444B45ull, "Invalid .kedb file (wrong magic number)"},
        {"size", 8, 7, "Corrupted .kedb file (file size doesn't match number of pages)"},
        {"empty", 16, 9, "Corrupted .kedb file (invalid first empty page pointer)"},
        {"page0", map + 16, 0, "Corrupted .kedb file (in record Id mapping chain: invalid head page Id)"},
        {"twice", map + 32, 1, "Corrupted .kedb file (in record Id mapping chain: two records start at the same page)"},
        {"count", map, 1000, "Corrupted .kedb file (in record Id mapping chain: invalid record count)"},
        {"id", map + 8, 1ull << 40, "Corrupted .kedb file (in record Id mapping chain: invalid record Id)"},
    };
    for (const Case& c : cases)
    {
        const std::string path = make(c.name);
        Poke(path, c.offset, c.value);
        auto file = RecordFile::Open(path, fs);
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error(), c.error) << c.name;
    }
    EXPECT_EQ(RecordFile::Open((dir / "missing").string(), fs).error(), "Cannot open " + (dir / "missing").string());
}

// A reader's bytes left size what its callers allocate: a head page that
// claims more bytes than the whole file holds is refused when opened.
TEST(RecordFileTest, ARecordLongerThanTheFileIsRefusedBeforeItsFirstRead)
{
    test::TempDir dir;
    const std::string path = (dir / "a.kedb").string();
    auto& fs = DiskFileSystem::Instance();
    {
        auto file = RecordFile::Create(path, false, fs);
        WriteRecord(**file, *(*file)->CreateRecord(), Bytes(100, 1));
    }
    const uint64_t head = 24 + 4096;
    // The file has two pages, so 2 * 4080 + 1 is the smallest length that cannot fit; 2^62 is far
    // beyond any sum of pages.
    for (const uint64_t length : {2 * 4080ull + 1, 1ull << 62})
    {
        SCOPED_TRACE(length);
        Poke(path, head, 0x8000000000000000ull | length);
        // Opening succeeds because the damage is in a single record; only that record's reader
        // refuses, with nothing remaining.
        auto file = RecordFile::Open(path, fs, true);
        ASSERT_TRUE(file) << file.error();
        auto reader = (*file)->OpenReader(0);
        uint8_t byte = 0;
        EXPECT_EQ(reader->Remaining(), 0u);
        EXPECT_EQ(reader->Read(&byte, 1).error(), "Corrupted record (page chain too short)");
    }
    // The same damage in page 0 hits the map's own chain, so the whole file is refused.
    Poke(path, 24, 0x8000000000000000ull | (1ull << 62));
    EXPECT_EQ(RecordFile::Open(path, fs, true).error(),
              "Corrupted .kedb file (in record Id mapping chain: Corrupted record (page chain too short))");
}

TEST(RecordFileTest, OverlayHidesBaseRecordsAndLeavesTheBaseUntouched)
{
    test::TempDir dir;
    const std::string path = (dir / "base.kedb").string();
    auto& fs = DiskFileSystem::Instance();
    {
        auto file = RecordFile::Create(path, false, fs);
        for (int i = 0; i < 3; ++i)
            WriteRecord(**file, *(*file)->CreateRecord(), Bytes(100, uint8_t(i)));
    }
    const auto before = std::filesystem::file_size(path);
    // The base is read-only on disk from here, so the overlay's changes have to go elsewhere.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    {
        auto overlay = CreateTemporaryDiffStorage(path, fs);
        ASSERT_TRUE(overlay) << overlay.error();
        auto& s = **overlay;
        EXPECT_EQ(ReadRecord(s, 1, 100), Bytes(100, 1));
        WriteRecord(s, 1, Bytes(50, 9));
        EXPECT_EQ(ReadRecord(s, 1, 50), Bytes(50, 9));
        ASSERT_TRUE(s.DeleteRecord(2));
        EXPECT_EQ(s.GetRecordIds(), (std::vector<uint64_t>{0, 1}));
        EXPECT_EQ(s.OpenReader(2)->Close().error(), "Invalid record id");
        // A deleted id can be created again, and the next automatic id comes after all of 0, 1 and
        // 2.
        EXPECT_TRUE(s.CreateRecordWithId(2));
        EXPECT_EQ(*s.CreateRecord(), 3u);
    }
    EXPECT_EQ(std::filesystem::file_size(path), before);
    auto file = RecordFile::Open(path, fs, true);
    ASSERT_TRUE(file);
    EXPECT_EQ(ReadRecord(**file, 1, 100), Bytes(100, 1));
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

class RecordFileCloseTest : public test::LoggerFixture
{
};

// The close writes the record-id map: when that fails, the records made
// since the last close are not found again, and the log is all that says so.
TEST_F(RecordFileCloseTest, AFailedCloseIsLoggedAndAGoodOneKeepsTheRecords)
{
    struct Case
    {
        const char* name;
        int64_t budgetAtClose;
        bool logged;
    };
    const Case cases[] = {
        {"the disk has room", INT64_MAX, false},
        {"the disk is full", 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = (dir / "a.kedb").string();
        FailingFileSystem fs;
        {
            auto file = RecordFile::Create(path, false, fs);
            ASSERT_TRUE(file) << file.error();
            WriteRecord(**file, *(*file)->CreateRecord(), Bytes(100, 1));
            // Set as the last statement of the block, so the record is already written and only
            // the closing writes meet the budget.
            fs.budget = c.budgetAtClose;
        }
        EXPECT_EQ(CountLogged("Failed to close the voxel record file " + path + ": "), c.logged ? 1u : 0u);
        fs.budget = INT64_MAX;
        if (!c.logged)
        {
            auto file = RecordFile::Open(path, fs);
            ASSERT_TRUE(file) << file.error();
            EXPECT_EQ(ReadRecord(**file, 0, 100), Bytes(100, 1));
        }
    }
}

// A base record rewritten while the difference file cannot grow keeps its
// base content: the failed write says so, and nothing is hidden.
TEST(RecordFileTest, AnOverlayWriteThatCannotStartKeepsTheBaseRecord)
{
    test::TempDir dir;
    const std::string path = (dir / "base.kedb").string();
    FailingFileSystem fs;
    {
        auto file = RecordFile::Create(path, false, fs);
        WriteRecord(**file, *(*file)->CreateRecord(), Bytes(100, 1));
    }
    auto overlay = CreateTemporaryDiffStorage(path, fs);
    ASSERT_TRUE(overlay) << overlay.error();
    fs.budget = 0;
    const std::vector<uint8_t> fresh = Bytes(50, 9);
    auto writer = (*overlay)->OpenWriter(0);
    // The failure may surface in Write or in Close, and either counts; Close is not called once
    // Write has failed.
    EXPECT_FALSE(writer->Write(fresh.data(), fresh.size()) && writer->Close());
    // The writer goes while writes still fail, so nothing it does on destruction can succeed late
    // and hide the base record.
    writer.reset();
    fs.budget = INT64_MAX;
    EXPECT_EQ(ReadRecord(**overlay, 0, 100), Bytes(100, 1));
    WriteRecord(**overlay, 0, fresh);
    EXPECT_EQ(ReadRecord(**overlay, 0, 50), fresh);
}

TEST(RecordFileTest, TemporaryFileVanishesWithItsLastStream)
{
    test::TempDir dir;
    auto& fs = DiskFileSystem::Instance();
    const std::string path = fs.MakeTempPath(dir.Path().string());
    EXPECT_EQ(std::filesystem::path(path).filename().string().size(), 8u + 15u);
    EXPECT_NE(path, fs.MakeTempPath(dir.Path().string()));
    auto file = RecordFile::Create(path, true, fs);
    ASSERT_TRUE(file);
    // The name is already gone while the file is in use, so the 9000 bytes below, three pages, are
    // written and read through the stream that is still open.
    EXPECT_FALSE(fs.Exists(path));
    auto id = (*file)->CreateRecord();
    WriteRecord(**file, *id, Bytes(9000, 4));
    EXPECT_EQ(ReadRecord(**file, *id, 9000), Bytes(9000, 4));
}
} // namespace ke::database
