/*
 * Checks the storage that keeps BTs in pages backed by a record file: its bounds and counts, its
 * use by several threads under a small load, and which indexes it accepts. An index is one record
 * that names the pages of each LOD, and each page may name a record of its own. Several tests
 * write such an index by hand, field by field, and pass it to LoadIndex to see it loaded or
 * refused with a given error. Others fill cells through handles or a layer, save, and read back
 * through a second storage or manager. Handles are released before an index is saved, and storages
 * are destroyed before the limiter they share.
 */
#include "Database/Private/PagedBtStorage.h"

#include "Database/BtHandle.h"
#include "Database/Layer.h"

#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

namespace ke::database
{
namespace fs = std::filesystem;

TEST(PagedBtStorageTest, BoundsCountsAndEmptyPagesFollowTheCells)
{
    test::TempDir dir;
    auto file = RecordFile::Create((dir / "a.kedb").string(), true, DiskFileSystem::Instance());
    ASSERT_TRUE(file);
    auto dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter(~uint64_t(0));
    {
        // The block destroys both storages before the limiter's figures are read at the end.
        PagedBtStorage storage(dictionary.get(), file->get(), limiter);
        EXPECT_EQ(storage.GetMaxLodCount(), 30u);
        AABB3i box;
        storage.GetBounds(box);
        // The bounds of an empty storage are inverted, min above max, so that the first cell
        // written sets both sides.
        EXPECT_GT(box.minX, box.maxX);
        {
            ReadBtHandle empty = GetBtForRead(storage, 0, {100, 100, 100});
            EXPECT_FALSE(empty.HasBt());
        }
        {
            BtHandle h = GetBtForWrite(storage, 0, {0, 0, 0});
            h.GetBtForWrite()[0] = 1;
            BtHandle twin = GetBtForWrite(storage, 0, {1, 0, 0});
            // Opening a cell for write makes no BT by itself; one appears only when GetBtForWrite
            // or SetBtId is called on the handle.
            EXPECT_EQ(twin.GetBtId(), kNoBt);
        }
        storage.GetBounds(box);
        EXPECT_EQ(box.minX, 0);
        // The box grows by whole groups of two cells a side and its max is exclusive, so one BT in
        // cell 0 gives 0 to 2.
        EXPECT_EQ(box.maxX, 2);
        EXPECT_EQ(box.maxZ, 2);
        // LOD 29 is the coarsest of the 30. A BT written at LOD 0 marks its parents all the way
        // up, and removing the last one below must clear those marks again.
        EXPECT_TRUE(GetBtForRead(storage, 29, {0, 0, 0}).HasContent(true));
        {
            BtHandle h = GetBtForWrite(storage, 0, {0, 0, 0});
            h.RemoveBt();
        }
        EXPECT_FALSE(GetBtForRead(storage, 29, {0, 0, 0}).HasContent(false));
        EXPECT_EQ(storage.GetBtCount(0), 0u);

        // The index lists only pages that hold groups or records.
        auto id = (*file)->CreateRecord();
        {
            // With 32 cells a side in a page, cell 40 is in page 1 of LOD 2, away from the page
            // emptied above.
            BtHandle h = GetBtForWrite(storage, 2, {40, 0, 0});
            bool created = false;
            h.SetBtId(kFullBtId, false, created);
        }
        {
            auto writer = (*file)->OpenWriter(*id);
            ASSERT_TRUE(storage.SaveIndex(*writer));
            ASSERT_TRUE(writer->Close());
        }
        PagedBtStorage copy(dictionary.get(), file->get(), limiter);
        auto reader = (*file)->OpenReader(*id);
        ASSERT_TRUE(copy.LoadIndex(*reader));
        // The counts come from the index; IsFull below is what needs the page's own record.
        EXPECT_EQ(copy.GetBtCount(2), 1u);
        EXPECT_EQ(copy.GetDictionaryRefCount(2), 1u);
        EXPECT_TRUE(GetBtForRead(copy, 2, {40, 0, 0}).IsFull());
    }
    const LoadLimiter::Figures f = limiter.GetFigures();
    EXPECT_EQ(f.currentLoad, 0u);
    EXPECT_EQ(f.currentBlocks, 0u);
    EXPECT_EQ(f.currentAccessors, 0u);
}

TEST(PagedBtStorageTest, ThreadsOnDisjointCellsUnderASmallLoad)
{
    test::TempDir dir;
    // A load this small forces pages out while the threads are still using the layer, so reads and
    // writes have to bring them back from the file.
    auto m = LayerManager::CreateTemporary(96 * 1024, dir.Path().string());
    ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    layer->AddLod(3, 0);
    VLod* lod = layer->GetLod(0);
    // Gives each i a BT of its own, as a BT spans 8 voxels a side: i = 130 in thread 0 gives x = 2
    // x 8 = 16, y = 2 x 8 = 16, z = 650 % 8 = 2. Threads start 2048 voxels or 256 cells apart, so
    // they share no LOD-0 page. At LOD 4 threads 0 and 1 start at cells 0 and 16, inside one page
    // of 32, so marking the parents still makes them meet.
    const auto voxel = [](int t, int i) { return CellPos{t * 2048 + (i % 64) * 8, (i / 64) * 8, (i * 5) % 8}; };
    // Threads only add to this counter; the check waits until all of them have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 600; ++i)
                lod->SetVoxel(voxel(t, i));
            // Reading starts only after all 600 writes, when early pages may have been evicted and
            // must come back with their voxels.
            for (int i = 0; i < 600; ++i)
                wrong += lod->IsVoxelSet(voxel(t, i)) ? 0 : 1;
            // The box holds exactly this thread's BTs: 64 x 8 = 512 voxels in x, and 600 voxels in
            // rows of 64 make 10 rows, 80 in y. Writing to BTs that already exist must leave the
            // BT count unchanged.
            BtIterator it = layer->BtIteratorAabb(0, {t * 2048, 0, 0, t * 2048 + 512, 80, 8}, false);
            for (; it.IsValid(); it.Next())
                it.GetBtForWrite()[63] |= 0x80;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(layer->GetBtCount(0), 8u * 600u);
    DatabasePerformanceStats perf;
    m->GetPerformanceStats(perf);
    // Without evictions the test would pass without having tried paging at all.
    EXPECT_GT(perf.pageEvictCount, 0u);
    m->RemoveAllLayers();
    DatabaseMemoryStats mem;
    m->GetMemoryStats(mem);
    EXPECT_EQ(mem.currentBlockCount, 0u);
    EXPECT_EQ(mem.currentLoad, 0u);
    m->GetPerformanceStats(perf);
    // The handles and iterators went with their threads, so none may still be counted.
    EXPECT_EQ(perf.currentAccessorCount, 0u);
}
TEST(PagedBtStorageTest, IndexBoundsLoadOnlyWhenALayerCanHaveThem)
{
    test::TempDir dir;
    // The corners of the voxel space that the cell keys hold (21 bits of
    // cell a side) go through a save and a load: their bounds are a layer's.
    const int32_t far = 1 << 23;
    const fs::path path = dir / "corners.kedb";
    {
        auto file = RecordFile::Create(path.string(), false, DiskFileSystem::Instance());
        ASSERT_TRUE(file);
        // The manager takes over the file. Nothing here saves explicitly, so the layer reaches the
        // file when m is destroyed at the end of the block, before the file is loaded again.
        auto m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), true);
        ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->AddLod(3, 0);
        layer->AddNextLod();
        layer->GetLod(0)->SetVoxel({-far, -far, -far});
        // The far corner is far - 1 because the range is half open: cells run from -2^20 to 2^20 -
        // 1, each 8 voxels wide.
        layer->GetLod(0)->SetVoxel({far - 1, far - 1, far - 1});
    }
    {
        auto m = LayerManager::LoadFromFile(path.string(), ~uint64_t(0));
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->GetLod(0, 0)->IsVoxelSet({-far, -far, -far}));
        EXPECT_TRUE(m->GetLod(0, 0)->IsVoxelSet({far - 1, far - 1, far - 1}));
    }

    auto file = RecordFile::Create((dir / "index.kedb").string(), true, DiskFileSystem::Instance());
    ASSERT_TRUE(file);
    auto dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter(~uint64_t(0));
    const int32_t lowest = INT32_MIN, highest = INT32_MAX;
    // The widest box accepted runs from -2 to 2 a side. That fits bounds kept at LOD 29: a cell
    // from -2^20 to 2^20 - 1 shifted down by 29 becomes -1 or 0, and the groups of two holding
    // these span -2 to 0 and 0 to 2. A box without volume counts as empty, so its stray corner
    // must not survive the first write.
    const struct
    {
        const char* what;
        AABB3i bounds;
        bool loads;
        AABB3i after; // once a BT at cell 0 of LOD 0 is written
    } cases[] = {
        {"the whole int32 space", {lowest, lowest, lowest, highest, highest, highest}, false, {}},
        {"one side beyond", {0, 0, 0, 2, 2, 6}, false, {}},
        {"one corner beyond", {-6, 0, 0, 2, 2, 2}, false, {}},
        {"a layer's box", {-2, -2, -2, 2, 2, 2}, true, {-2, -2, -2, 2, 2, 2}},
        {"the empty box", {highest, highest, highest, lowest, lowest, lowest}, true, {0, 0, 0, 2, 2, 2}},
        {"a stray box without volume", {lowest, 0, 0, lowest, 2, 2}, true, {0, 0, 0, 2, 2, 2}},
    };
    for (const auto& c : cases)
    {
        auto id = (*file)->CreateRecord();
        ASSERT_TRUE(id);
        {
            auto writer = (*file)->OpenWriter(*id);
            ASSERT_TRUE(writer->Write(&c.bounds, sizeof(c.bounds)));
            // No LOD entries follow, so the bounds alone decide whether the index loads.
            ASSERT_TRUE(writer->WriteValue(uint32_t{0}));
            ASSERT_TRUE(writer->Close());
        }
        PagedBtStorage storage(dictionary.get(), file->get(), limiter);
        auto reader = (*file)->OpenReader(*id);
        const Status loaded = storage.LoadIndex(*reader);
        EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
        if (!loaded)
        {
            EXPECT_EQ(loaded.error(), "Corrupted layer record (bounds out of range)") << c.what;
        }
        // A mismatch with c.loads was already reported above; only a box that loaded as expected
        // can be grown.
        if (!loaded || !c.loads)
            continue;
        // The handle is a temporary and is released at the end of this statement, before the
        // bounds are read.
        GetBtForWrite(storage, 0, {0, 0, 0}).GetBtForWrite()[0] = 1;
        AABB3i box;
        storage.GetBounds(box);
        EXPECT_EQ(std::tie(box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ),
                  std::tie(c.after.minX, c.after.minY, c.after.minZ, c.after.maxX, c.after.maxY, c.after.maxZ))
            << c.what;
    }
}
// A page is found by the key of its coordinates: an index entry under a key
// with stray high bits, or of a page beyond the cells a key holds (which no
// save keeps), is refused rather than loaded where no access reaches it.
TEST(PagedBtStorageTest, IndexPageKeysLoadOnlyAsTheKeysOfTheirPages)
{
    test::TempDir dir;
    auto file = RecordFile::Create((dir / "keys.kedb").string(), true, DiskFileSystem::Instance());
    ASSERT_TRUE(file);
    auto dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter(~uint64_t(0));
    // Pages run from -edge to edge - 1. Page edge would start at cell kBtCellLimit, the first one
    // beyond the range.
    constexpr int32_t edge = kBtCellLimit / 32; // pages a side of the origin
    const struct
    {
        const char* what;
        BtCellKey key;
        bool loads;
    } cases[] = {
        {"a page's key", PackBtCellKey(3, -2, 0), true},
        {"the pages at the edges", PackBtCellKey(-edge, edge - 1, -edge), true},
        {"a key with its top bit set", PackBtCellKey(3, -2, 0) | uint64_t(1) << 63, false},
        {"a page beyond the cells a key holds", PackBtCellKey(edge, 0, 0), false},
        {"a page below them", PackBtCellKey(0, 0, -edge - 1), false},
    };
    for (const auto& c : cases)
    {
        auto id = (*file)->CreateRecord();
        ASSERT_TRUE(id);
        {
            // The index starts with the bounds (24 bytes) and the number of LOD entries. Each
            // entry has the LOD number, then its BT count, dictionary reference count and page
            // count, then a key and a record id for each page.
            auto writer = (*file)->OpenWriter(*id);
            const int32_t bounds[6] = {0, 0, 0, 0, 0, 0};
            const uint64_t head[3] = {0, 0, 1};
            // kNoPage stands in place of a record id, so the key is the only thing that can make
            // this index fail.
            const uint64_t pair[2] = {c.key, kNoPage};
            ASSERT_TRUE(writer->Write(bounds, sizeof(bounds)));
            ASSERT_TRUE(writer->WriteValue(uint32_t{1}));
            ASSERT_TRUE(writer->WriteValue(uint32_t{0}));
            ASSERT_TRUE(writer->Write(head, sizeof(head)));
            ASSERT_TRUE(writer->Write(pair, sizeof(pair)));
            ASSERT_TRUE(writer->Close());
        }
        PagedBtStorage storage(dictionary.get(), file->get(), limiter);
        auto reader = (*file)->OpenReader(*id);
        const Status loaded = storage.LoadIndex(*reader);
        EXPECT_EQ(loaded.has_value(), c.loads) << c.what;
        if (!loaded)
        {
            EXPECT_EQ(loaded.error(), "Corrupted layer record (page key out of range)") << c.what;
        }
    }
}

// An index that lists a LOD or a page twice would drop the first: its page's
// record would stay in the file with nothing reaching it, and the counts
// would still hold its BTs. A BT count beyond what the LOD's pages hold is
// no layer's either (the dictionary rebuild sizes its counters from it).
// Such indexes are refused.
TEST(PagedBtStorageTest, IndexListsEachLodAndPageOnceWithTheBtsTheyHold)
{
    test::TempDir dir;
    auto file = RecordFile::Create((dir / "twice.kedb").string(), true, DiskFileSystem::Instance());
    ASSERT_TRUE(file);
    auto dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter(~uint64_t(0));
    // One LOD of an index to be written; bts is stored as given, whether or not the pages could
    // hold that many.
    struct Entry
    {
        uint32_t lod;
        std::vector<BtCellKey> pages;
        uint64_t bts = 1;
    };
    const BtCellKey a = PackBtCellKey(1, 0, 0), b = PackBtCellKey(0, 2, 0);
    const struct
    {
        const char* what;
        std::vector<Entry> entries;
        // A page holds 32 x 32 x 32 = 32768 cells, so two pages allow up to 65536 BTs; 65537 is
        // refused, and so is 1 BT with no pages. The repeated page is not next to its first
        // mention, so comparing neighbours would miss it. Keys need to be unique only within their
        // LOD.
        const char* error; // null: loads
    } cases[] = {
        {"distinct pages, and one key in two LODs", {{0, {a, b}}, {1, {a}}}, nullptr},
        {"a page listed twice", {{0, {a, b, a}}}, "Corrupted layer record (page stored twice)"},
        {"a LOD listed twice", {{3, {a}}, {3, {b}}}, "Corrupted layer record (LOD stored twice)"},
        {"as many BTs as two pages hold", {{0, {a, b}, 2 * 32768}}, nullptr},
        {"one BT more", {{0, {a, b}, 2 * 32768 + 1}}, "Corrupted layer record (BT count out of range)"},
        {"a BT without pages", {{0, {}, 1}}, "Corrupted layer record (BT count out of range)"},
        {"the largest count", {{0, {a}, ~uint64_t(0)}}, "Corrupted layer record (BT count out of range)"},
    };
    for (const auto& c : cases)
    {
        auto id = (*file)->CreateRecord();
        ASSERT_TRUE(id);
        std::vector<uint64_t> pageRecords;
        {
            auto writer = (*file)->OpenWriter(*id);
            const int32_t bounds[6] = {0, 0, 0, 0, 0, 0};
            ASSERT_TRUE(writer->Write(bounds, sizeof(bounds)));
            ASSERT_TRUE(writer->WriteValue(uint32_t(c.entries.size())));
            for (const Entry& e : c.entries)
            {
                const uint64_t head[3] = {e.bts, 0, e.pages.size()};
                ASSERT_TRUE(writer->WriteValue(e.lod));
                ASSERT_TRUE(writer->Write(head, sizeof(head)));
                for (const BtCellKey key : e.pages)
                {
                    // Each mention of a page gets a record of its own, even when the key repeats,
                    // so a page dropped on loading would show as a missing id.
                    auto record = (*file)->CreateRecord();
                    ASSERT_TRUE(record);
                    pageRecords.push_back(*record);
                    const uint64_t pair[2] = {key, *record};
                    ASSERT_TRUE(writer->Write(pair, sizeof(pair)));
                }
            }
            ASSERT_TRUE(writer->Close());
        }
        PagedBtStorage storage(dictionary.get(), file->get(), limiter);
        auto reader = (*file)->OpenReader(*id);
        const Status loaded = storage.LoadIndex(*reader);
        if (c.error)
        {
            // ASSERT rather than EXPECT, since error() may be asked only of a failed status.
            ASSERT_FALSE(loaded) << c.what;
            EXPECT_EQ(loaded.error(), c.error) << c.what;
        }
        else
        {
            ASSERT_TRUE(loaded) << c.what;
            // Every record of the index stays reachable through a page.
            auto ids = storage.GetPageRecordIds();
            // Both lists are sorted because only the set of ids matters, not the order in which
            // the storage returns them.
            std::sort(ids.begin(), ids.end());
            std::sort(pageRecords.begin(), pageRecords.end());
            EXPECT_EQ(ids, pageRecords) << c.what;
        }
    }
}

// An index whose counts fall short of the BTs its pages hold still loads (the
// counts are taken as stored); releasing those BTs must stop the counts at
// zero rather than wrap them round to the largest count.
TEST(PagedBtStorageTest, ReleasingBtsAnIndexDidNotCountKeepsTheCountsAtZero)
{
    test::TempDir dir;
    auto file = RecordFile::Create((dir / "short.kedb").string(), true, DiskFileSystem::Instance());
    ASSERT_TRUE(file);
    auto dictionary = BtPool::CreateDictionary(DefaultDictionaryBts());
    LoadLimiter limiter(~uint64_t(0));
    auto saved = (*file)->CreateRecord();
    ASSERT_TRUE(saved);
    {
        PagedBtStorage storage(dictionary.get(), file->get(), limiter);
        // Leaves three BTs in one page: a private one in cell 0 and references to a dictionary BT
        // in cells 1 and 2. The true counts are thus 3 BTs and 2 references.
        GetBtForWrite(storage, 0, {0, 0, 0}).GetBtForWrite()[0] = 1;
        bool created = false;
        GetBtForWrite(storage, 0, {1, 0, 0}).SetBtId(kFullBtId, false, created);
        GetBtForWrite(storage, 0, {2, 0, 0}).SetBtId(kFullBtId, false, created);
        auto writer = (*file)->OpenWriter(*saved);
        ASSERT_TRUE(storage.SaveIndex(*writer));
        ASSERT_TRUE(writer->Close());
    }
    // LOD 0 comes first: after the bounds (24 bytes), the entry count and the
    // LOD number stand its BT count and its dictionary reference count.
    std::vector<uint8_t> bytes;
    {
        auto reader = (*file)->OpenReader(*saved);
        bytes.resize(reader->Remaining());
        ASSERT_TRUE(reader->Read(bytes.data(), bytes.size()));
    }
    const uint64_t zero = 0;
    // 24 + 4 + 4 = 32 is the offset of the BT count, and the reference count follows 8 bytes later
    // at 40. Everything else stays, so the page entries still lead to the page with its three BTs.
    std::memcpy(bytes.data() + 32, &zero, sizeof(zero));
    std::memcpy(bytes.data() + 40, &zero, sizeof(zero));
    auto crafted = (*file)->CreateRecord();
    ASSERT_TRUE(crafted);
    {
        auto writer = (*file)->OpenWriter(*crafted);
        ASSERT_TRUE(writer->Write(bytes.data(), bytes.size()));
        ASSERT_TRUE(writer->Close());
    }
    PagedBtStorage storage(dictionary.get(), file->get(), limiter);
    auto reader = (*file)->OpenReader(*crafted);
    ASSERT_TRUE(storage.LoadIndex(*reader));
    ASSERT_EQ(storage.GetBtCount(0), 0u);
    // A write to a dictionary BT gives up its reference, a removal its BT.
    GetBtForWrite(storage, 0, {1, 0, 0}).GetBtForWrite()[0] = 1;
    // Cell 1 now has a private BT. The stored count was already 0, and one less would wrap to 2^64
    // - 1.
    EXPECT_EQ(storage.GetDictionaryRefCount(0), 0u);
    // Cells 0 and 1 give up private BTs and cell 2 its dictionary reference as well, so both kinds
    // of release are tried at zero.
    for (const int32_t x : {0, 1, 2})
    {
        GetBtForWrite(storage, 0, {x, 0, 0}).RemoveBt();
        EXPECT_EQ(storage.GetBtCount(0), 0u) << x;
        EXPECT_EQ(storage.GetDictionaryRefCount(0), 0u) << x;
    }
    // Counting starts again from zero.
    GetBtForWrite(storage, 0, {5, 0, 0}).GetBtForWrite()[0] = 1;
    EXPECT_EQ(storage.GetBtCount(0), 1u);
}
} // namespace ke::database
