/*
 * Exports small scenes to .kv files in a temporary directory and judges the result in two ways.
 * Most tests import the file into a fresh manager and compare layers, LODs, BTs and cell bytes
 * with the source. The block tests instead scan the raw bytes, cut out the compressed blocks and
 * hand them to the zstd and xz command line tools, so the exporter is not checked by its own
 * decoder alone. Failure tests first save a good file, make the next export fail and then compare
 * the target byte for byte. An output capture is created before the first export, because several
 * checks read the messages printed.
 */
#include "Database/KvScene.h"

#include "Core/File/FileReplacement.h"
#include "Database/KvSceneFixture.h"
#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>

namespace ke::database
{
namespace
{
// Every layer, LOD, BT and cell byte of two managers.
void ExpectSameScene(LayerManager& a, LayerManager& b)
{
    // An ASSERT in this helper ends the helper alone: the calling test goes on with its next line,
    // though it is already marked as failed.
    ASSERT_EQ(a.GetLayerCount(), b.GetLayerCount());
    for (uint64_t i = 0; i < a.GetLayerSlotCount(); ++i)
    {
        ILayer* la = a.GetLayerChecked(int32_t(i));
        ILayer* lb = b.GetLayerChecked(int32_t(i));
        // An empty slot in either manager fails here, so this comparison suits only scenes without
        // removed layers.
        ASSERT_TRUE(la && lb);
        EXPECT_EQ(la->name, lb->name);
        EXPECT_EQ(la->valueWidthCode, lb->valueWidthCode);
        EXPECT_EQ(la->GetLodGenMethod(), lb->GetLodGenMethod());
        ASSERT_EQ(la->GetLodCount(), lb->GetLodCount());
        for (uint32_t l = 0; l < la->GetLodCount(); ++l)
        {
            // Equal counts make the one-way walk below enough: if every BT of the first LOD is
            // found in the second and the counts agree, the second has no extra ones.
            ASSERT_EQ(la->GetBtCount(l), lb->GetBtCount(l)) << la->name << " " << l;
            // The starting cell does not matter, since Seek moves the handle to the iterator's
            // cell before anything is read from it.
            ReadBtHandle other = lb->GetBtForRead(l, {0, 0, 0});
            for (ReadBtIterator it = la->ReadBtIteratorAll(l, false); it.IsValid(); it.Next())
            {
                other.Seek(it.GetBtPosition());
                ASSERT_TRUE(other.HasBt());
                EXPECT_EQ(std::memcmp(other.GetBt(), it.GetBt(), 64), 0);
                EXPECT_EQ(other.GetCellByte(), it.GetCellByte());
            }
        }
    }
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p)
{
    // A file that cannot be opened gives an empty vector and no error, so callers assert that the
    // export succeeded before they compare.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
} // namespace

TEST(KvWriterTest, ScenesRoundTripInEveryEncodingAndBlockSize)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture quiet;
    auto scene = scene::SmallScene();
    // Sharing repeated BTs first puts both kinds into the file: the ten full BTs of the first
    // layer (i = 0, 4, ... 36) refer to the dictionary, while BTs that occur once keep their own
    // bytes.
    scene->RebuildBtDictionary();
    struct Case
    {
        int32_t encoding;
        int64_t block;
    };
    // The 600-byte cases force the data over several blocks: the 30 partial BTs of the first layer
    // alone take 30 * 64 = 1920 bytes. As 600 is no multiple of 64, a block's end need not fall on
    // the end of a BT either.
    for (const Case c : {Case{0, 0x100000}, Case{2, 0x100000}, Case{3, 0x100000}, Case{2, 600}, Case{3, 600}})
    {
        KvExportSettings settings;
        settings.encoding = c.encoding;
        settings.encBlockMaxSize = c.block;
        const auto path = dir / ("s" + std::to_string(c.encoding) + "_" + std::to_string(c.block) + ".kv");
        ASSERT_TRUE(ExportKvScene(*scene, path.string(), &settings, nullptr));
        // A finished export must leave no temporary file beside its target.
        EXPECT_FALSE(std::filesystem::exists(TempFileFor(path)));
        // The same file is loaded into both kinds of storage, paged with the largest possible load
        // limit and in memory, as each stores the imported BTs in its own way.
        for (bool paged : {false, true})
        {
            auto back = paged ? LayerManager::CreateTemporary(~uint64_t(0), dir.Path().string())
                              : LayerManager::CreateInMemory(13);
            ASSERT_TRUE(ImportKvScene(*back, path.string(), nullptr, nullptr)) << path;
            ExpectSameScene(*scene, *back);
            // Comparing bytes cannot tell a shared BT from a private copy of it; an equal
            // dictionary size shows that the sharing came back as well.
            EXPECT_EQ(back->GetDictionary()->GetDictionarySize(), scene->GetDictionary()->GetDictionarySize());
        }
    }
}

TEST(KvWriterTest, ContentTypesNamesAndBoxesDecideWhatIsWritten)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture quiet;
    auto m = LayerManager::CreateInMemory(13);
    // This layer keeps content type 4 from AddLayer and has an empty name, which must not keep it
    // out of the file.
    scene::AddLayer(*m, "", 10, 1)->GetLod(0)->SetVoxel({1, 1, 1});
    scene::AddLayer(*m, "headers", 10, 2)->contentType = 1;
    scene::AddLayer(*m, "hidden", 10, 1)->contentType = 0;
    ILayer* boxed = scene::AddLayer(*m, "boxed", 10, 2);
    // With 8 voxels to a cell, x = 1 lies in cell 0 and x = 100 in cell 12 (voxels 96 to 103),
    // beyond the box's 20. The voxel on LOD 1 lies in the cell at the origin, so it is lastLod and
    // not the box that drops it.
    boxed->GetLod(0)->SetVoxel({1, 1, 1});
    boxed->GetLod(0)->SetVoxel({100, 1, 1});
    boxed->GetLod(1)->SetVoxel({4, 4, 4});
    KvExportSettings settings;
    settings.exportBox = {0, 0, 0, 20, 20, 20};
    settings.lastLod = 0;
    const auto path = dir / "a.kv";
    ASSERT_TRUE(ExportKvScene(*m, path.string(), &settings, nullptr));
    auto back = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(ImportKvScene(*back, path.string(), nullptr, nullptr));
    // Four layers went in; the one with content type 0 is left out, which moves "boxed" from index
    // 3 to 2.
    ASSERT_EQ(back->GetLayerCount(), 3u);
    EXPECT_EQ(back->GetLayer(0)->name, "");
    EXPECT_TRUE(back->GetLayer(0)->GetLod(0)->IsVoxelSet({1, 1, 1}));
    EXPECT_EQ(back->GetLayer(1)->name, "headers");
    // Content type 1 writes the layer without its LODs, although the source has two.
    EXPECT_EQ(back->GetLayer(1)->GetLodCount(), 0u);
    ILayer* b = back->GetLayer(2);
    // A LOD past lastLod is still declared in the file and loads as a LOD without BTs, so the LOD
    // count stays 2.
    EXPECT_EQ(b->GetLodCount(), 2u);
    EXPECT_EQ(b->GetBtCount(0), 1u);
    EXPECT_EQ(b->GetBtCount(1), 0u);
}

// A box reaching the int limits holds every BT: aligning its maximum up and
// scaling it for wider values must not wrap it into an empty box.
TEST(KvWriterTest, AnExportBoxAtTheIntLimitsKeepsEveryBt)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture quiet;
    auto scene = scene::SmallScene();
    KvExportSettings settings;
    settings.exportBox = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    const auto path = dir / "all.kv";
    ASSERT_TRUE(ExportKvScene(*scene, path.string(), &settings, nullptr));
    auto back = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(ImportKvScene(*back, path.string(), nullptr, nullptr));
    ExpectSameScene(*scene, *back);

    // The same BTs in the same order: the bytes of no box, for this box and
    // one inside the int range that holds every BT; and the file loaded
    // and saved again is those bytes too.
    const auto plain = dir / "plain.kv", boxed = dir / "boxed.kv", again = dir / "again.kv";
    ASSERT_TRUE(ExportKvScene(*scene, plain.string(), nullptr, nullptr));
    EXPECT_EQ(ReadAll(path), ReadAll(plain));
    // The first layer's cells run from x = -20 to 19, which is voxels -160 to 159 on its finest
    // LOD, well inside this box.
    settings.exportBox = {-1024, -1024, -1024, 1024, 1024, 1024};
    ASSERT_TRUE(ExportKvScene(*scene, boxed.string(), &settings, nullptr));
    EXPECT_EQ(ReadAll(boxed), ReadAll(plain));
    ASSERT_TRUE(ExportKvScene(*back, again.string(), nullptr, nullptr));
    EXPECT_EQ(ReadAll(again), ReadAll(plain));
}

// An export box of finest voxels reaches a wide layer's cells whose data
// coordinates pass the int range.
TEST(KvWriterTest, ExportBoxesReachWideCellsPastTheIntRange)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    auto scene = scene::WideFarScene();
    constexpr int32_t z = scene::kWideFarZ.z;
    // The first box spans the whole int range and the others surround one word each. Scaled by 4,
    // z = 2^30 becomes 2^32, and x = INT32_MIN scaled by 2 becomes -2^32; cut to 32 bits both are
    // 0, the origin's coordinate. Such a wrap would show here as a wrong letter in the held words.
    const struct
    {
        AABB3i box;
        const char* held;
    } cases[] = {
        {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}, "nzx"},
        {{0, 0, z, 1, 1, z + 1}, "-z-"},
        {{INT32_MIN, 0, 0, INT32_MIN + 1, 1, 1}, "--x"},
        {{-8, -8, -8, 8, 8, 8}, "n--"},
    };
    for (const auto& c : cases)
    {
        KvExportSettings settings;
        settings.exportBox = c.box;
        // The cases share one path, so each export after the first also replaces an existing file.
        const auto path = dir / "boxed.kv";
        ASSERT_TRUE(ExportKvScene(*scene, path.string(), &settings, nullptr)) << out.Text();
        auto back = LayerManager::CreateInMemory(13);
        ASSERT_TRUE(ImportKvScene(*back, path.string(), nullptr, nullptr)) << out.Text();
        EXPECT_EQ(scene::WideFarWords(*back), c.held) << c.box.minX << ", " << c.box.minZ;
    }
}

TEST(KvWriterTest, ZstdBlocksAreStandardFramesAndAFailedExportKeepsTheTarget)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture quiet;
    auto scene = scene::SmallScene();
    const auto path = dir / "z.kv";
    ASSERT_TRUE(ExportKvScene(*scene, path.string(), nullptr, nullptr));
    const auto bytes = ReadAll(path);
    // Loaded from a little-endian file, this value is the four characters ENC1.
    const uint32_t enc1 = 0x31434E45;
    size_t found = 0;
    // The scan goes byte by byte because it does not parse the file around the blocks. A block
    // starts with 20 bytes: the tag, the decoded length and the stored length (4 + 8 + 8); the
    // loop condition keeps those reads inside the buffer.
    for (size_t at = 0; at + 20 <= bytes.size(); ++at)
    {
        uint32_t tag;
        std::memcpy(&tag, bytes.data() + at, 4);
        if (tag != enc1)
            continue;
        uint64_t decoded, stored;
        std::memcpy(&decoded, bytes.data() + at + 4, 8);
        std::memcpy(&stored, bytes.data() + at + 12, 8);
        if (at + 20 + stored > bytes.size())
            continue;
        const auto frame = dir / ("f" + std::to_string(found++) + ".zst");
        // The stream is an unnamed temporary, destroyed at the end of this statement. That flushes
        // and closes the file before the zstd command below opens it.
        std::ofstream(frame, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data() + at + 20), std::streamsize(stored));
        // The tool gets the stored bytes with nothing put in front, so it succeeds only if a block
        // is a complete zstd frame by itself.
        ASSERT_EQ(std::system(("zstd -q -d -f '" + frame.string() + "' -o '" + frame.string() + ".out'").c_str()), 0);
        EXPECT_EQ(std::filesystem::file_size(frame.string() + ".out"), decoded);
        // Together with the loop's ++at this steps over the 20 header bytes and the data: a block
        // at 100 with 50 stored bytes moves the scan to 169 and then 170, the first byte after it.
        at += 19 + stored;
    }
    // Without a lower bound, a scan that found no block at all would pass.
    EXPECT_GE(found, 2u);

    // The temporary name cannot be created: the target stays as it was.
    std::filesystem::create_directory(TempFileFor(path));
    // A directory cannot be opened as a file for writing, even by root, whom a write-protected
    // directory would not stop.
    EXPECT_FALSE(ExportKvScene(*scene, path.string(), nullptr, nullptr));
    EXPECT_EQ(ReadAll(path), bytes);
}
// A BT that a handle put beyond the cells a key holds would be written
// under a key cut to 21 bits and read back on the far side of the world:
// the export fails instead, on either side, and the target stays.
TEST(KvWriterTest, ABtBeyondTheCellsAKeyHoldsFailsTheExportAndKeepsTheTarget)
{
    // These are the first cells outside on either side, as the range is uneven: it runs from
    // -kBtCellLimit to kBtCellLimit - 1. In 21 signed bits, 2^20 would read back as -2^20.
    for (const CellPos cell : {CellPos{kBtCellLimit, 0, 0}, CellPos{0, 0, -kBtCellLimit - 1}})
    {
        ke::test::TempDir dir;
        kvtest::KvOutCapture out;
        auto scene = scene::SmallScene();
        const auto path = dir / "far.kv";
        ASSERT_TRUE(ExportKvScene(*scene, path.string(), nullptr, nullptr));
        const auto bytes = ReadAll(path);
        // The write goes through a handle because SetVoxel refuses such a place with -1 and would
        // leave nothing for the export to trip over.
        scene->GetLayer(0)->GetBtForWrite(0, cell).GetBtForWrite()[0] = 1;
        EXPECT_FALSE(ExportKvScene(*scene, path.string(), nullptr, nullptr));
        EXPECT_NE(out.Text().find("lies outside the cells a .kv file can hold"), std::string::npos) << out.Text();
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

// A level as coarse as a resize makes one (BT shift 33) loads back whole
// inside an import box, with bounds reaching both ends of the voxel space,
// and an export box below the origin keeps the cell below it.
TEST(KvWriterTest, TheCoarsestLevelALayerMayHaveLoadsBack)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    auto scene = LayerManager::CreateInMemory(13);
    ILayer* layer = scene->GetLayer(int32_t(scene->CreateLayer()));
    layer->name = "coarse";
    layer->contentType = 4;
    // A BT shift of 33 makes one cell 2^33 finest voxels wide, more than the 2^32 values of an
    // int, so cells 0 and -1 on each axis cover the whole voxel space.
    layer->AddLod(3, kLargestVoxelShift);
    for (const CellPos cell : {CellPos{0, 0, 0}, CellPos{-1, -1, -1}})
        layer->GetBtForWrite(0, cell).GetBtForWrite()[7] = 0x81;
    const auto path = dir / "coarse.kv";
    ASSERT_TRUE(ExportKvScene(*scene, path.string(), nullptr, nullptr)) << out.Text();

    auto loaded = LayerManager::CreateInMemory(13);
    KvImportOptions options;
    // Names the layer whose extent is reported in stats.bounds, checked below.
    options.boundsLayerIndex = 0;
    options.importBox = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    KvImportStats stats;
    ASSERT_TRUE(ImportKvScene(*loaded, path.string(), &options, &stats)) << out.Text();
    ASSERT_EQ(loaded->GetLayer(0)->GetLodCount(), 1u);
    EXPECT_EQ(loaded->GetLayer(0)->GetLod(0)->GetVoxelShift(), kLargestVoxelShift);
    ExpectSameScene(*scene, *loaded);
    // The two BTs reach from -2^33 to 2^33, so the bounds must stop at the int limits instead of
    // wrapping.
    const AABB3i& b = stats.bounds;
    EXPECT_EQ(std::tie(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ),
              std::make_tuple(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX));

    KvExportSettings settings;
    // The box's corner -1 has to round down when scaled to cells: -1 shifted right by 33 is -1,
    // while a division by 2^33 would give 0 and bring in the wrong cell.
    settings.exportBox = {INT32_MIN, INT32_MIN, INT32_MIN, -1, -1, -1};
    ASSERT_TRUE(ExportKvScene(*scene, path.string(), &settings, nullptr)) << out.Text();
    auto below = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(ImportKvScene(*below, path.string(), nullptr, nullptr)) << out.Text();
    ASSERT_EQ(below->GetLayer(0)->GetBtCount(0), 1u);
    EXPECT_TRUE(below->GetLayer(0)->GetBtForRead(0, {-1, -1, -1}).HasBt());
}

TEST(KvWriterTest, ExportVSceneAnswersZeroOnlyWhenTheTargetWasWritten)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    auto scene = scene::SmallScene();
    const auto path = dir / "s.kv";
    EXPECT_EQ(KvIEKvExportVScene(*scene, path.string(), nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(TempFileFor(path))) << "renamed over the target";
    // The captured text keeps growing, so the absence of this message must be checked before the
    // second export prints it.
    const std::string replaced = "Removing previous \"" + path.string() + "\".\n";
    EXPECT_EQ(out.Text().find(replaced), std::string::npos) << "nothing was there before";
    EXPECT_EQ(KvIEKvExportVScene(*scene, path.string(), nullptr), 0);
    EXPECT_NE(out.Text().find(replaced), std::string::npos) << out.Text();

    // The name alone has 1020 characters and the directory comes on top; the call must answer -1
    // and print its own message about the length.
    const auto tooLong = dir / std::string(1020, 'a');
    EXPECT_EQ(KvIEKvExportVScene(*scene, tooLong.string(), nullptr), -1);
    EXPECT_NE(out.Text().find("' is too long to save to!"), std::string::npos) << out.Text();
}

TEST(KvWriterTest, LzmaBlocksCutFromAFileDecodeWithXz)
{
    // A missing tool fails the test instead of skipping it, so a machine without xz cannot report
    // the blocks as checked.
    if (std::system("xz --version >/dev/null 2>&1") != 0)
        FAIL() << "xz is missing (package xz-utils)";
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    auto scene = scene::SmallScene();
    KvExportSettings settings;
    settings.encoding = 2;
    // Small enough to cut the scene into several blocks, and also the buffer size that the printed
    // lines are searched for below.
    settings.encBlockMaxSize = 2000;
    const auto path = dir / "l.kv";
    ASSERT_TRUE(ExportKvScene(*scene, path.string(), &settings, nullptr));
    const auto bytes = ReadAll(path);
    size_t found = 0;
    for (size_t at = 0; at + 20 <= bytes.size(); ++at)
    {
        // All four bytes count, the zero included; it is what tells this tag from ENC1.
        if (std::memcmp(bytes.data() + at, "ENC\0", 4) != 0)
            continue;
        uint64_t decoded, stored;
        std::memcpy(&decoded, bytes.data() + at + 4, 8);
        std::memcpy(&stored, bytes.data() + at + 12, 8);
        // A block needs its five property bytes; with fewer, the unsigned stored - 5 below would
        // wrap to a huge length.
        if (stored < 5 || at + 20 + stored > bytes.size())
            continue;
        // The .lzma header: the 5 property bytes, then the decoded length.
        const uint8_t* block = bytes.data() + at + 20;
        const auto file = dir / ("b" + std::to_string(found++) + ".lzma");
        {
            // The inner scope closes the file before xz reads it. This stream hides the output
            // capture of the same name until the scope ends.
            std::ofstream out(file, std::ios::binary);
            // A .lzma header has 13 bytes, but the block stores just the first five, so the eight
            // length bytes come from the block's own header.
            out.write(reinterpret_cast<const char*>(block), 5);
            out.write(reinterpret_cast<const char*>(&decoded), 8);
            out.write(reinterpret_cast<const char*>(block + 5), std::streamsize(stored - 5));
        }
        ASSERT_EQ(std::system(("xz --format=lzma -dc '" + file.string() + "' > '" + file.string() + ".out'").c_str()), 0);
        EXPECT_EQ(std::filesystem::file_size(file.string() + ".out"), decoded);
        at += 19 + stored;
    }
    EXPECT_GE(found, 2u);
    // Each block's line gives the buffers before the encoding, then after it.
    const std::string text = out.Text(), head = "LZMA Block: src,dst used/size -> src,dst used/size: ";
    size_t lines = 0;
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1), ++lines)
    {
        // The newline's distance is counted from the start of the head, so the head's length is
        // taken off to leave only the rest of the line.
        const std::string line = text.substr(at + head.size(), text.find('\n', at) - at - head.size());
        const size_t arrow = line.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        // Before the encoding the source buffer has a size of 2000 and none of the destination is
        // used.
        EXPECT_NE(line.find("/2000, 0/"), std::string::npos) << line;
        // Searching from the arrow on keeps the first half of the line from satisfying this check.
        EXPECT_NE(line.find("/2000, ", arrow), std::string::npos) << line;
        EXPECT_EQ(line.back(), ')') << line;
    }
    // Every block cut from the file must have had its line printed.
    EXPECT_GE(lines, found);
}
} // namespace ke::database
