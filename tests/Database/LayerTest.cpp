/*
 * Exercises the layer manager over its three storages: plain memory, a temporary paged file and a
 * .kedb record file. Most tests build one or two 1-bit layers, write voxels or whole BTs, put the
 * data under stress (eviction, failing writes, save and reload, export) and read everything back.
 * Where a file is loaded again, the manager that wrote it must be destroyed first, since it owns
 * the record file. The last tests write raw records or change saved ones to show which databases
 * the loader refuses, each beside an unchanged case that loads.
 */
#include "Database/Layer.h"

#include "Database/FailingFileSystem.h"
#include "Database/KvScene.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "kv_t/PythonCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ke::database
{
namespace
{
// Spreads voxels over x -450 to 449, y 0 to 299 and z -699 to 0, so negative cells are covered
// too. The pattern repeats only after 6300 steps, so the 3000 used here all differ. For i = 49 it
// gives (-437, 239, -497).
CellPos Voxel(int i) { return {(i * 37) % 900 - 450, (i * 11) % 300, -(i * 53) % 700}; }

// Adds a layer with two LODs and leaves its content type alone; a test that exports the layer has
// to set that itself. The manager keeps the layer, and the pointer is for use while the layer
// exists.
ILayer* MakeBitLayer(LayerManager& m, const char* name)
{
    ILayer* layer = m.GetLayer(int32_t(m.CreateLayer()));
    layer->name = name;
    layer->SetLodGenMethod(10, true);
    layer->AddLod(3, 0);
    layer->AddNextLod();
    return layer;
}

// An independent reader of the .kedb layout: the header and the file size,
// the record-id map, every record's chain with its back links and the
// doubly linked empty list, every page in exactly one of them.
constexpr const char* kKedbChecker = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
NONE = 2**64 - 1
assert data[:4] == b'KEDB', 'magic'
version, pages, first_empty = struct.unpack_from('<IQQ', data, 4)
assert version == 1 and len(data) == 24 + 4096 * pages, 'size'
def words(p):
    return struct.unpack_from('<QQ', data, 24 + 4096 * p)
owner = {}
def chain(head):
    w0, nxt = words(head)
    assert w0 >> 63 == 1, 'head mark'
    length = w0 & (2**63 - 1)
    owner[head] = 'head'
    body = bytearray(data[24 + 4096 * head + 16: 24 + 4096 * head + 16 + min(length, 4080)])
    prev = head
    while nxt != NONE:
        assert nxt not in owner, 'page used twice'
        back, after = words(nxt)
        assert back == prev, 'back link'
        owner[nxt] = 'body'
        body += data[24 + 4096 * nxt + 16: 24 + 4096 * nxt + 16 + min(length - len(body), 4080)]
        prev, nxt = nxt, after
    assert len(body) == length, 'chain length'
    return bytes(body)
mapping = chain(0)
count, = struct.unpack_from('<Q', mapping, 0)
heads = [struct.unpack_from('<QQ', mapping, 8 + 16 * i) for i in range(count)]
for rid, head in heads:
    assert head != 0 and head < pages, 'head page'
    chain(head)
prev, p = NONE, first_empty
empties = 0
while p != NONE:
    back, nxt = words(p)
    assert back == prev and p not in owner, 'empty list'
    owner[p] = 'empty'
    empties += 1
    prev, p = p, nxt
assert len(owner) == pages, 'pages unaccounted'
print('ok', count, pages, empties)
)";

// The tool prints 64 hex digits followed by the file name; only the digits are kept, so hashes can
// be compared as strings.
std::string Sha256(const std::filesystem::path& path)
{
    return ke::test::RunCommand("sha256sum '" + path.string() + "'").output.substr(0, 64);
}
} // namespace

// Covers name lookup, a new layer's defaults and slot numbering in one manager; the removals at
// the end rely on the four layers created before them.
TEST(LayerTest, SlotsStayStableAndNamesMatchByKind)
{
    auto m = LayerManager::CreateInMemory(13);
    for (const char* name : {"albedo rgb", "rgb/high", "rgbx"})
        m->GetLayer(int32_t(m->CreateLayer()))->name = name;
    struct Case
    {
        const char* pattern;
        LayerNameMatch kind;
        uint32_t index;
    };
    // 0xFFFFFFFF means that no layer matches. The last two cases expect it: a pattern longer than
    // the name it would have to end, and a match kind outside the enum, which must be answered
    // like a miss.
    const Case cases[] = {
        {"rgb", LayerNameMatch::Word, 0},       {"rgb/high", LayerNameMatch::Exact, 1},
        {"rgbx", LayerNameMatch::Word, 2},      {"rgb", LayerNameMatch::Suffix, 0},
        {"rgb", LayerNameMatch::Prefix, 1},     {"x", LayerNameMatch::Suffix, 2},
        {"b/h", LayerNameMatch::Contains, 1},   {"a very long rgb", LayerNameMatch::Suffix, 0xFFFFFFFF},
        {"rgb", LayerNameMatch(9), 0xFFFFFFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m->FindLayerIndex(c.pattern, int32_t(c.kind)), c.index) << c.pattern;

    ILayer* fresh = m->GetLayer(int32_t(m->CreateLayer()));
    // A new layer's name is a single space, not an empty string.
    EXPECT_EQ(fresh->name, " ");
    EXPECT_EQ(fresh->GetLodCount(), 0u);
    EXPECT_TRUE(fresh->IsEmpty());
    fresh->SetLodGenMethod(14, true);
    EXPECT_EQ(fresh->valueWidthCode, 4u);
    fresh->SetLodGenMethod(99, true);
    // An unknown method leaves the width code at the 4 that method 14 set.
    EXPECT_EQ(fresh->valueWidthCode, 4u);

    // Slot 3 is the last one, so removing it shortens the slot list from 4 to 3.
    m->RemoveLayer(3);
    EXPECT_EQ(m->GetLayerSlotCount(), 3u);
    // A slot in the middle stays behind as a hole, so the layer in slot 2 keeps its index. From
    // here on the layer count (2) and the slot count (3) differ, and code that walks the slots
    // must expect null.
    m->RemoveLayer(1);
    EXPECT_EQ(m->GetLayerSlotCount(), 3u);
    EXPECT_EQ(m->GetLayerChecked(1), nullptr);
    EXPECT_EQ(m->GetLayerCount(), 2u);
    // The safe form accepts a negative index, one past the end and an already empty slot, and
    // changes nothing.
    m->RemoveLayerSafe(-1);
    m->RemoveLayerSafe(3);
    m->RemoveLayerSafe(1);
    EXPECT_EQ(m->GetLayerCount(), 2u);
    // Removing the last slot also drops the hole before it: slots 2 and 1 both go, leaving slot 0
    // alone.
    m->RemoveLayer(2);
    EXPECT_EQ(m->GetLayerSlotCount(), 1u);

    DatabasePerformanceStats perf;
    m->GetPerformanceStats(perf);
    // A manager in memory answers NaN for the page hit ratio, so a caller must test for that
    // before comparing or printing it.
    EXPECT_TRUE(std::isnan(perf.pageHitRatio));
}

// Saves a database, checks the file from outside and then loads it twice, first writable and then
// read-only. The hash taken after saving is the reference that both loads must leave unchanged.
TEST(LayerTest, AKedbFileRoundTripsAndIsNeverWrittenWhenLoaded)
{
    test::TempDir dir;
    const auto path = dir / "world.kedb";
    {
        auto file = RecordFile::Create(path.string(), false, DiskFileSystem::Instance());
        ASSERT_TRUE(file);
        // Nothing in this block calls Save; the file must be complete once the manager is
        // destroyed at the block's end.
        auto m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), true);
        MakeBitLayer(*m, "solid");
        m->CreateLayer();
        ILayer* colour = MakeBitLayer(*m, "colour");
        colour->GetLod(0)->SetVoxel({1, 2, 3});
        // Removing the middle layer leaves a hole in slot 1 at the time of saving.
        m->RemoveLayer(1);
        for (int i = 0; i < 3000; ++i)
            m->GetLod(0, 0)->SetVoxel(Voxel(i));
    }
    const std::string hash = Sha256(path);
    // The file is a 24-byte header followed by whole pages of 4096 bytes.
    ASSERT_EQ((std::filesystem::file_size(path) - 24) % 4096, 0u);
    if (kvtest::HasPython3())
    {
        // The checker takes its path from sys.argv[1], so these lines set the arguments before its
        // own code runs.
        const std::string script = "import sys\nsys.argv = ['', r'" + path.string() + "']\n" + kKedbChecker;
        const auto result = kvtest::RunPython(dir / "check.py", script);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->substr(0, 3), "ok ") << *result;
    }
    for (bool readOnly : {false, true})
    {
        if (readOnly)
            std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        {
            // A limit of 64 KiB is the size of 16 file pages, so reading and editing also happen
            // under a small memory load.
            auto m = LayerManager::LoadFromFile(path.string(), 1 << 16);
            ASSERT_TRUE(m);
            ASSERT_EQ(m->GetLayerCount(), 2u);
            // Holes are not kept in the file: this layer was saved from slot 2 and loads into slot
            // 1.
            EXPECT_EQ(m->GetLayer(1)->name, "colour");
            EXPECT_TRUE(m->GetLod(0, 1)->IsVoxelSet({1, 2, 3}));
            VLod* lod = m->GetLod(0, 0);
            for (int i = 0; i < 3000; ++i)
                ASSERT_TRUE(lod->IsVoxelSet(Voxel(i))) << i;
            // On the second pass this also shows that the voxel set during the first pass never
            // reached the file.
            EXPECT_FALSE(lod->IsVoxelSet({5000, 0, 0}));
            // The edits must succeed in memory, even over a file without write permission, and be
            // gone with the manager.
            lod->SetVoxel({5000, 0, 0});
            m->RemoveLayer(1);
        }
        // Hashed after the inner scope has destroyed the manager, so a write made while closing
        // would be caught too.
        EXPECT_EQ(Sha256(path), hash);
    }
    // Write permission has to come back before the file can be cut shorter.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);

    // A truncated file fails to load with an error.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
    EXPECT_EQ(LayerManager::LoadFromFile(path.string(), 1 << 20), nullptr);
}

TEST(LayerTest, EvictionUnderASmallLoadKeepsEveryVoxel)
{
    test::TempDir dir;
    // With this load limit of 512 KiB the voxels below cannot all stay in memory, as the eviction
    // count checked further down confirms.
    auto m = LayerManager::CreateTemporary(512 * 1024, dir.Path().string());
    MakeBitLayer(*m, "a");
    VLod* lod = m->GetLod(0, 0);
    // A step of 9 along x is wider than a cell's 8 voxels, so each of the 3000 voxels gets a BT of
    // its own; the jumps of 300 along y and z scatter them further.
    for (int i = 0; i < 3000; ++i)
        lod->SetVoxel({i * 9, (i % 7) * 300, (i % 3) * 300});
    m->GetLayer(0)->GetLod(0); // keep the layer alive
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(lod->IsVoxelSet({i * 9, (i % 7) * 300, (i % 3) * 300})) << i;
    DatabasePerformanceStats perf;
    m->GetPerformanceStats(perf);
    // These two counters prove that the loop above read pages back from disk; without evictions
    // the test would say nothing.
    EXPECT_GT(perf.pageEvictCount, 0u);
    EXPECT_GT(perf.pageDiskReadCount, 0u);
    DatabaseMemoryStats mem;
    m->GetMemoryStats(mem);
    // Adding one turns the strict comparison into "at most the peak".
    EXPECT_LT(mem.currentLoad, mem.peakLoad + 1);
    // The size is in bytes: two BTs of 64, the empty and the full one, since this dictionary was
    // never rebuilt.
    EXPECT_EQ(mem.btDictionarySize, 128u);
}

// Runs the file system out of its budget in the middle of editing. Voxels must stay readable
// throughout, a save must report the failure, and a later save must succeed once writing works
// again.
TEST(LayerTest, FailingWritesLoseNoEditAndReportFailure)
{
    test::TempDir dir;
    // Declared before the manager, so it is destroyed after it: the manager holds a pointer to it.
    FailingFileSystem fs;
    auto m = LayerManager::CreateTemporary(256 * 1024, dir.Path().string(), &fs);
    ASSERT_TRUE(m);
    MakeBitLayer(*m, "a");
    // Set only after the manager and the layer exist, so the failures begin during the edits and
    // not during the setup.
    fs.budget = 200000;
    VLod* lod = m->GetLod(0, 0);
    const auto at = [](int i) { return CellPos{i * 5, (i % 11) * 256, (i % 5) * 256}; };
    for (int i = 0; i < 3000; ++i)
        lod->SetVoxel(at(i));
    // A budget below zero shows that writes did run out, so the reads that follow really test the
    // failing case.
    EXPECT_LT(fs.budget.load(), 0);
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(lod->IsVoxelSet(at(i))) << i;
    EXPECT_FALSE(m->Save());
    fs.budget = INT64_MAX;
    // The failed save must have kept the unsaved state, or this one could not make up for it.
    EXPECT_TRUE(m->Save());
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(lod->IsVoxelSet(at(i))) << i;
}

TEST(LayerTest, RebuildingTheDictionarySharesRepeatedBts)
{
    for (bool paged : {true, false})
    {
        test::TempDir dir;
        // Both storages are covered, as each has to rebind its cells to the dictionary.
        auto m = paged ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string()) : LayerManager::CreateInMemory(13);
        MakeBitLayer(*m, "a");
        ILayer* layer = m->GetLayer(0);
        // Ten cells get equal bytes, which makes them candidates for sharing; the BT written after
        // them occurs once.
        for (int i = 0; i < 10; ++i)
        {
            BtHandle h = layer->GetBtForWrite(0, {i, 0, 0});
            h.GetBtForWrite()[0] = 0x5A;
        }
        {
            // The inner block drops the handle before the dictionary is rebuilt.
            BtHandle h = layer->GetBtForWrite(0, {0, 5, 0});
            h.GetBtForWrite()[1] = 1;
        }
        m->RebuildBtDictionary();
        // The empty BT, the full BT and the repeated one. The BT that occurs once is not added and
        // keeps its own storage.
        EXPECT_EQ(m->GetDictionary()->GetDictionarySize(), 3u);
        EXPECT_TRUE(layer->GetBtForRead(0, {3, 0, 0}).IsDictionaryBt());
        EXPECT_FALSE(layer->GetBtForRead(0, {0, 5, 0}).IsDictionaryBt());
        // The count of cells holding a dictionary BT follows the rebinding.
        EXPECT_EQ(layer->GetDictionaryRefCount(0), 10u) << paged;
        // Sharing must not change what a reader sees, neither in a rebound cell nor in the one
        // left alone.
        EXPECT_EQ(layer->GetBtForRead(0, {3, 0, 0}).GetBt()[0], 0x5A);
        EXPECT_EQ(layer->GetBtForRead(0, {0, 5, 0}).GetBt()[1], 1);
    }
}

// Marking every BT written, shared ones included, makes no BT and changes
// no byte, in either storage.
TEST(LayerTest, MarkingAllBtsModifiedKeepsEveryBtAsItWas)
{
    for (bool paged : {true, false})
    {
        SCOPED_TRACE(paged);
        test::TempDir dir;
        auto m = paged ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string()) : LayerManager::CreateInMemory(13);
        MakeBitLayer(*m, "a");
        ILayer* layer = m->GetLayer(0);
        for (int i = 0; i < 10; ++i)
        {
            BtHandle h = layer->GetBtForWrite(0, {i, 0, 0});
            h.GetBtForWrite()[0] = 0x5A;
        }
        m->RebuildBtDictionary();
        ASSERT_TRUE(layer->GetBtForRead(0, {3, 0, 0}).IsDictionaryBt());
        // All ten cells now share one dictionary BT. Marking them must not give each a private
        // copy or write through to the shared bytes.
        layer->MarkAllBtsModified(true);
        EXPECT_EQ(layer->GetBtCount(0), 10u);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ(layer->GetBtForRead(0, {i, 0, 0}).GetBt()[0], 0x5A) << i;
        }
    }
}

// Voxels at the edges of the cells a key holds come back from every storage
// and file form; one beyond is refused when written, and no form brings a
// voxel back elsewhere (the BT count holds only the ones kept).
TEST(LayerTest, VoxelsAtTheEdgesOfTheKeyRangeSurviveEveryFormAndNoneBeyondIsKept)
{
    constexpr int32_t e = 1 << 23; // 2^20 cells of 8 voxels
    struct Case
    {
        CellPos p;
        bool kept;
    };
    // A cell is the voxel coordinate divided by 8, so e - 1 falls in cell 2^20 - 1 and e in cell
    // 2^20, the first one outside. The voxel at 2^29 + 40 is in cell 2^26 + 5, which cut to 21
    // bits is 5: without the refusal it would turn up near the origin, at voxel 40.
    const Case cases[] = {
        {{e - 1, e - 1, e - 1}, true},
        {{-e, -e, -e}, true},
        {{e - 1, -e, 17}, true},
        {{e, 0, 0}, false},
        {{0, -e - 1, 0}, false},
        {{0, 0, e}, false},
        {{(1 << 29) + 40, 0, 0}, false},
        {{INT32_MIN, INT32_MAX, 0}, false},
    };
    enum class Form
    {
        Memory,
        EvictedPages,
        Kedb,
        KvFromMemory,
        KvFromPages
    };
    for (const Form form : {Form::Memory, Form::EvictedPages, Form::Kedb, Form::KvFromMemory, Form::KvFromPages})
    {
        SCOPED_TRACE(int(form));
        test::TempDir dir;
        const auto kedb = dir / "far.kedb", kv = dir / "far.kv";
        // EvictedPages gets a load limit of 1, so its pages have to go out to the temporary file
        // and be read again; KvFromPages uses the same storage with the largest limit.
        std::unique_ptr<LayerManager> m;
        if (form == Form::Memory || form == Form::KvFromMemory)
            m = LayerManager::CreateInMemory(13);
        else if (form == Form::Kedb)
        {
            auto file = RecordFile::Create(kedb.string(), false, DiskFileSystem::Instance());
            ASSERT_TRUE(file);
            m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), true);
        }
        else
            m = LayerManager::CreateTemporary(form == Form::EvictedPages ? 1 : ~uint64_t(0), dir.Path().string());
        ILayer* layer = MakeBitLayer(*m, "far");
        // The .kv exporter writes a layer's LODs for content type 4, while other types may give
        // only a header or nothing; the two .kv forms depend on this line.
        layer->contentType = 4;
        VLod* lod = layer->GetLod(0);
        ASSERT_EQ(lod->SetVoxel({1, 2, 3}), 0);
        for (const Case& c : cases)
            EXPECT_EQ(lod->SetVoxel(c.p), c.kept ? 0 : -1) << c.p.x << ", " << c.p.y << ", " << c.p.z;

        std::unique_ptr<LayerManager> back;
        if (form == Form::Kedb)
        {
            // Destroying the manager completes the file and releases it before it is loaded. The
            // layer and LOD pointers taken above are invalid from here on, so the checks fetch the
            // LOD again.
            m.reset();
            back = LayerManager::LoadFromFile(kedb.string(), ~uint64_t(0));
        }
        else if (form == Form::KvFromMemory || form == Form::KvFromPages)
        {
            ASSERT_TRUE(ExportKvScene(*m, kv.string(), nullptr, nullptr));
            back = LayerManager::CreateInMemory(13);
            ASSERT_TRUE(ImportKvScene(*back, kv.string(), nullptr, nullptr));
        }
        else
            back = std::move(m);
        ASSERT_TRUE(back);
        VLod* got = back->GetLod(0, 0);
        EXPECT_TRUE(got->IsVoxelSet({1, 2, 3}));
        // Starts at 1 for the voxel at (1, 2, 3). The kept voxels lie in different cells, so each
        // adds one BT and the expected total is 1 + 3 = 4.
        uint64_t kept = 1;
        for (const Case& c : cases)
        {
            EXPECT_EQ(got->IsVoxelSet(c.p), c.kept) << c.p.x << ", " << c.p.y << ", " << c.p.z;
            kept += c.kept;
        }
        EXPECT_EQ(got->GetBtCount(), kept);
        // Walking the BTs checks the stored count against what is really there; a stray BT under a
        // wrong key would appear in both.
        uint64_t walked = 0;
        for (ReadBtIterator it = got->ReadBtIteratorAll(false); it.IsValid(); it.Next())
            ++walked;
        EXPECT_EQ(walked, kept);
        if (form == Form::EvictedPages)
        {
            DatabasePerformanceStats perf;
            back->GetPerformanceStats(perf);
            EXPECT_GT(perf.pageDiskReadCount, 0u) << "the pages went to the file and came back";
        }
    }
}

// A page of BTs that a handle put beyond the cells a key holds would be
// written with its groups' corners cut to the key and never load again: the
// save reports the failure and keeps the BT, and saves the rest.
TEST(LayerTest, ASaveRefusesPagesBeyondTheCellsAKeyHolds)
{
    // One cell past the end on the positive side of x and one on the negative side of y;
    // -kBtCellLimit itself would still fit.
    for (const CellPos far : {CellPos{kBtCellLimit, 0, 0}, CellPos{0, -kBtCellLimit - 1, 0}})
    {
        test::TempDir dir;
        const auto path = dir / "far.kedb";
        auto file = RecordFile::Create(path.string(), false, DiskFileSystem::Instance());
        ASSERT_TRUE(file);
        // The last argument is false here, and the test calls Save itself to see its answer.
        auto m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), false);
        ILayer* layer = MakeBitLayer(*m, "far");
        ASSERT_EQ(layer->GetLod(0)->SetVoxel({1, 2, 3}), 0);
        layer->GetBtForWrite(0, far).GetBtForWrite()[0] = 1;
        // The voxel at (1, 2, 3) is in the same layer, so a single bad page is enough to make the
        // whole save answer false.
        EXPECT_FALSE(m->Save());
        EXPECT_EQ(layer->GetBtForRead(0, far).GetBt()[0], 1);
        // Taking the BT away removes the cause, and the same manager can save again without being
        // reopened.
        layer->GetBtForWrite(0, far).RemoveBt();
        EXPECT_TRUE(m->Save());
        // The file has to be released before it is opened a second time.
        m.reset();
        auto back = LayerManager::LoadFromFile(path.string(), ~uint64_t(0));
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->GetLod(0, 0)->IsVoxelSet({1, 2, 3}));
        // Only the BT of the valid voxel is in the file; neither the refused BT nor a copy under a
        // cut key came along.
        EXPECT_EQ(back->GetLod(0, 0)->GetBtCount(), 1u);
    }
}
// Cells are told empty or full by their dictionary ids 0 and 1 without a
// read of their bytes: a database whose dictionary begins with other BTs
// is refused rather than answering full for a BT that is not.
TEST(LayerTest, ADictionaryThatDoesNotBeginWithTheEmptyAndTheFullBtIsRefused)
{
    // Fills all 64 bytes with one value and then sets the last byte, so a BT can differ from empty
    // or full in its final byte alone.
    const auto bt = [](uint8_t fill, uint8_t last) {
        BtBytes b;
        b.fill(fill);
        b[63] = last;
        return b;
    };
    // The near misses are one bit off in byte 63: 0x7F lacks one bit of 0xFF, and 1 has one bit
    // more than 0. A comparison that looked only at the first bytes would accept them.
    const struct
    {
        const char* what;
        std::vector<BtBytes> dictionary;
        bool loads;
    } cases[] = {
        {"empty, full, another", {bt(0, 0), bt(0xFF, 0xFF), bt(0x5A, 0x5A)}, true},
        {"full, empty", {bt(0xFF, 0xFF), bt(0, 0)}, false},
        {"empty, nearly full", {bt(0, 0), bt(0xFF, 0x7F)}, false},
        {"nearly empty, full", {bt(0, 1), bt(0xFF, 0xFF)}, false},
    };
    for (const auto& c : cases)
    {
        test::TempDir dir;
        auto file = RecordFile::Create((dir / "dictionary.kedb").string(), true, DiskFileSystem::Instance());
        ASSERT_TRUE(file);
        // The first record of a new file gets id 0, the id under which the manager keeps its own
        // data; the writer below relies on that.
        ASSERT_TRUE((*file)->CreateRecord());
        {
            auto writer = (*file)->OpenWriter(0);
            // The record is built by hand in the order the loader reads: three 64-bit totals, the
            // dictionary's length as 32 bits, its BTs of 64 bytes each, and a 32-bit layer count,
            // here zero.
            const uint64_t totals[3] = {};
            ASSERT_TRUE(writer->Write(totals, sizeof(totals)));
            ASSERT_TRUE(writer->WriteValue(uint32_t(c.dictionary.size())));
            for (const BtBytes& b : c.dictionary)
                ASSERT_TRUE(writer->Write(b.data(), 64));
            ASSERT_TRUE(writer->WriteValue(uint32_t{0}));
            ASSERT_TRUE(writer->Close());
        }
        // The file already holds a manager record, so this loads it instead of starting an empty
        // database; null means it was refused.
        auto m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), false);
        EXPECT_EQ(m != nullptr, c.loads) << c.what;
        if (m)
        {
            EXPECT_EQ(m->GetDictionary()->GetDictionarySize(), c.dictionary.size()) << c.what;
        }
    }
}
// Each record of a database has one owner. A file whose manager record
// gives two layers one record, or a layer the manager's record, or whose
// layers' pages share records (one layer's edits would show in the other,
// and removing one would delete the other's pages) is refused.
TEST(LayerTest, ADatabaseWhoseRecordsHaveTwoOwnersIsRefused)
{
    // None saves and reloads without a change. It shows that a refusal in the other cases comes
    // from the edited record and not from the way the test reopens the file.
    enum class Change
    {
        None,
        LayersOnOneRecord,
        LayerOnTheManagersRecord,
        PagesOfTwoLayersOnOneRecord
    };
    for (const Change change : {Change::None, Change::LayersOnOneRecord, Change::LayerOnTheManagersRecord,
                                Change::PagesOfTwoLayersOnOneRecord})
    {
        SCOPED_TRACE(int(change));
        test::TempDir dir;
        const std::string path = (dir / "owners.kedb").string();
        std::vector<uint64_t> layerRecords;
        {
            auto file = RecordFile::Create(path, false, DiskFileSystem::Instance());
            ASSERT_TRUE(file);
            auto m = LayerManager::CreateOnStorage(std::move(*file), ~uint64_t(0), true);
            for (const char* name : {"a", "b"})
            {
                ILayer* layer = MakeBitLayer(*m, name);
                // Both layers get the same 50 voxels, so their records have the same form and one
                // can stand in for the other.
                for (int i = 0; i < 50; ++i)
                    layer->GetLod(0)->SetVoxel(Voxel(i));
                // The record id is not part of the ILayer interface, hence the cast. It is noted
                // now because the manager is gone when the file is edited.
                layerRecords.push_back(static_cast<Layer*>(layer)->GetRecordId());
            }
        }
        {
            // Opens the saved file as bare records, with no manager that could check or rewrite
            // them.
            auto file = RecordFile::Open(path, DiskFileSystem::Instance());
            ASSERT_TRUE(file);
            // Uses EXPECT because a gtest ASSERT returns without a value and cannot stand in a
            // lambda that returns the bytes.
            const auto readAll = [&](uint64_t id) {
                auto reader = (*file)->OpenReader(id);
                std::vector<uint8_t> bytes(reader->Remaining());
                EXPECT_TRUE(reader->Read(bytes.data(), bytes.size()));
                return bytes;
            };
            // Writes the record anew from its first byte, so callers pass the complete contents
            // and not just the changed part.
            const auto writeAll = [&](uint64_t id, const std::vector<uint8_t>& bytes) {
                auto writer = (*file)->OpenWriter(id);
                ASSERT_TRUE(writer->Write(bytes.data(), bytes.size()));
                ASSERT_TRUE(writer->Close());
            };
            std::vector<uint8_t> manager = readAll(0);
            // The second layer's id: after the totals, the dictionary of two
            // BTs, the layer count and the first layer's id, name length and
            // one-byte name.
            const size_t second = 24 + 4 + 2 * 64 + 4 + 8 + 4 + 1;
            if (change == Change::LayersOnOneRecord || change == Change::LayerOnTheManagersRecord)
            {
                // Either the first layer's record, which gives it two owners, or 0, the manager's
                // own record.
                const uint64_t id = change == Change::LayersOnOneRecord ? layerRecords[0] : 0;
                // The offset adds up to 24 + 4 + 128 + 4 + 8 + 4 + 1 = 173, so the id fills bytes
                // 173 to 180 and the record needs at least 181.
                ASSERT_GE(manager.size(), second + 8);
                std::memcpy(manager.data() + second, &id, 8);
                writeAll(0, manager);
            }
            // The second layer keeps its own record here, but the copied contents name the first
            // layer's pages, so the clash appears only one level down.
            if (change == Change::PagesOfTwoLayersOnOneRecord)
                writeAll(layerRecords[1], readAll(layerRecords[0]));
        }
        auto m = LayerManager::LoadFromFile(path, ~uint64_t(0));
        EXPECT_EQ(m != nullptr, change == Change::None);
        if (m)
        {
            // Voxel(49) is the last one written; finding it in the second layer shows that the
            // unchanged file came back with its data.
            EXPECT_TRUE(m->GetLod(0, 1)->IsVoxelSet(Voxel(49)));
        }
    }
}
} // namespace ke::database
