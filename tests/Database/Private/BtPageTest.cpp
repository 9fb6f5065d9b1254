/*
 * Checks what a page of BTs writes to its record in the file, and what happens when that record
 * cannot be read back. PageFixture supplies a temporary file, a dictionary, a limiter with the
 * largest possible load and a record for the index. The tests fill cells through handles on one
 * storage, save the index, then load it into another storage on the same file, so that results
 * come from the file and not from memory. Damaged records are made by patching bytes between the
 * two steps.
 */
#include "Database/Private/BtPage.h"

#include "Database/BtHandle.h"
#include "Database/Private/PagedBtStorage.h"

#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace ke::database
{
namespace
{
// Member order matters: file lies in dir and indexId is created in file. Destruction runs in
// reverse, so the file goes before its directory.
struct PageFixture
{
    test::TempDir dir;
    std::unique_ptr<RecordFile> file =
        std::move(*RecordFile::Create((dir / "p.kedb").string(), true, DiskFileSystem::Instance()));
    std::unique_ptr<BtPool> dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter{~uint64_t(0)};
    uint64_t indexId = *file->CreateRecord();

    // A failing ASSERT leaves only this helper; the calling test runs on.
    void SaveIndex(PagedBtStorage& storage)
    {
        auto writer = file->OpenWriter(indexId);
        ASSERT_TRUE(storage.SaveIndex(*writer));
        ASSERT_TRUE(writer->Close());
    }
    std::vector<uint64_t> PageRecordLengths()
    {
        std::vector<uint64_t> lengths;
        for (uint64_t id : file->GetRecordIds())
            if (id != indexId)
                lengths.push_back(file->OpenReader(id)->Remaining());
        // Sorted, so that the expected lists need not know the order of the record ids.
        std::sort(lengths.begin(), lengths.end());
        return lengths;
    }
};
} // namespace

TEST(BtPageTest, RecordsHoldDictionaryIdsAndPrivateBtsAndReadBack)
{
    PageFixture f;
    {
        PagedBtStorage storage(f.dictionary.get(), f.file.get(), f.limiter);
        {
            BtHandle h = GetBtForWrite(storage, 0, {1, 1, 0});
            bool created = false;
            h.SetBtId(kFullBtId, false, created);
            h.SetCellByte(9);
        }
        f.SaveIndex(storage);
        // One group per LOD, each 8 + 22 + 8 x 4 bytes.
        EXPECT_EQ(f.PageRecordLengths(), std::vector<uint64_t>(30, 62));
        {
            BtHandle h = GetBtForWrite(storage, 0, {0, 0, 0});
            // Cell {0, 0, 0} shares the group of {1, 1, 0}, so no record is added. The private BT
            // lengthens the LOD-0 record by 60 bytes, 62 + 60 = 122, and the other 29 records keep
            // their length.
            h.GetBtForWrite()[5] = 5;
        }
        f.SaveIndex(storage);
        std::vector<uint64_t> expected(29, 62);
        expected.push_back(122);
        EXPECT_EQ(f.PageRecordLengths(), expected);
    }
    PagedBtStorage back(f.dictionary.get(), f.file.get(), f.limiter);
    auto reader = f.file->OpenReader(f.indexId);
    ASSERT_TRUE(back.LoadIndex(*reader));
    ReadBtHandle h = GetBtForRead(back, 0, {1, 1, 0});
    EXPECT_TRUE(h.IsFull());
    EXPECT_EQ(h.GetCellByte(), 9);
    h.Seek({0, 0, 0});
    ASSERT_TRUE(h.HasBt());
    EXPECT_FALSE(h.IsDictionaryBt());
    EXPECT_EQ(h.GetBt()[5], 5);
    // Same group again, but this child was never written.
    h.Seek({1, 0, 0});
    EXPECT_FALSE(h.HasBt());
}

class BtPageLogTest : public test::LoggerFixture
{
};

// A page of one full cell at {1, 1, 0} saved, then its LOD-0 record made to
// point child 3 at a dictionary id the dictionary lacks; returns that record.
uint64_t SaveAPageWithADamagedRecord(PageFixture& f)
{
    {
        PagedBtStorage storage(f.dictionary.get(), f.file.get(), f.limiter);
        BtHandle h = GetBtForWrite(storage, 0, {1, 1, 0});
        bool created = false;
        h.SetBtId(kFullBtId, false, created);
        // Lets go of the page before the index is saved.
        h = BtHandle();
        f.SaveIndex(storage);
    }
    uint64_t lod0Record = 0;
    for (uint64_t id : f.file->GetRecordIds())
    {
        if (id == f.indexId)
            continue;
        std::vector<uint8_t> bytes(62);
        EXPECT_TRUE(f.file->OpenReader(id)->Read(bytes.data(), bytes.size()));
        uint32_t child3;
        // The child ids follow the first 8 + 22 bytes, 4 bytes each, so child 3 is at 30 + 3 x 4 =
        // 42. Cell {1, 1, 0} is child 1 + 2 x 1 = 3. At coarser LODs the cell becomes {0, 0, 0},
        // which is child 0, so only the LOD-0 record matches.
        std::memcpy(&child3, bytes.data() + 30 + 12, 4);
        if (child3 != kFullBtId)
            continue;
        lod0Record = id;
        child3 = 77;
        std::memcpy(bytes.data() + 30 + 12, &child3, 4);
        auto w = f.file->OpenWriter(id);
        EXPECT_TRUE(w->Write(bytes.data(), bytes.size()));
        EXPECT_TRUE(w->Close());
    }
    EXPECT_NE(lod0Record, 0u);
    return lod0Record;
}

TEST_F(BtPageLogTest, ACorruptRecordMarksThePageFailedAndKeepsTheRecord)
{
    PageFixture f;
    const uint64_t lod0Record = SaveAPageWithADamagedRecord(f);
    {
        PagedBtStorage back(f.dictionary.get(), f.file.get(), f.limiter);
        auto reader = f.file->OpenReader(f.indexId);
        ASSERT_TRUE(back.LoadIndex(*reader));
        EXPECT_FALSE(GetBtForRead(back, 0, {1, 1, 0}).HasBt());
        f.SaveIndex(back);
    }
    EXPECT_TRUE(Logged("dictionary BT out of range"));
    // Checked once the storage is destroyed, so that neither SaveIndex nor the destructor can have
    // replaced the record unnoticed.
    EXPECT_EQ(f.file->OpenReader(lod0Record)->Remaining(), 62u);
}

// What is written into a page whose record could not be read replaces that
// record: saved like any other edit, not dropped when the page goes, also
// when the record it names is gone.
TEST_F(BtPageLogTest, EditsOfAPageWhoseRecordFailedAreSaved)
{
    for (const bool gone : {false, true})
    {
        SCOPED_TRACE(gone ? "the record is gone" : "the record is damaged");
        PageFixture f;
        const uint64_t lod0Record = SaveAPageWithADamagedRecord(f);
        if (gone)
        {
            // The saved index still names this record.
            ASSERT_TRUE(f.file->DeleteRecord(lod0Record));
        }
        {
            PagedBtStorage back(f.dictionary.get(), f.file.get(), f.limiter);
            auto reader = f.file->OpenReader(f.indexId);
            ASSERT_TRUE(back.LoadIndex(*reader));
            {
                // Another group of the same page, since a page spans 32 cells a side, so the write
                // lands in the page whose record fails to load.
                BtHandle h = GetBtForWrite(back, 0, {2, 0, 0});
                h.GetBtForWrite()[7] = 7;
            }
            f.SaveIndex(back);
        }
        EXPECT_TRUE(Logged(gone ? "Invalid record id" : "dictionary BT out of range"));
        PagedBtStorage again(f.dictionary.get(), f.file.get(), f.limiter);
        auto reader = f.file->OpenReader(f.indexId);
        ASSERT_TRUE(again.LoadIndex(*reader));
        ReadBtHandle h = GetBtForRead(again, 0, {2, 0, 0});
        ASSERT_TRUE(h.HasBt());
        EXPECT_EQ(h.GetBt()[7], 7);
    }
}
} // namespace ke::database
