/*
 * Feeds the scene reader files put together byte by byte and checks the layers, bounds or error
 * text that come out. The Bytes builder appends tags and numbers, LayerSection adds a whole small
 * layer, and the import runs into a fresh in-memory manager. Since the bytes are written by hand,
 * the tests can reach block layouts, far template indices and broken sizes directly. Captured
 * output serves both as the failure message and, for refused files, as the thing checked.
 */
#include "Database/KvScene.h"

#include "Database/KvSceneFixture.h"
#include "Core/File/LzmaBlock.h"
#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <tuple>

namespace ke::database
{
namespace
{
using scene::Bytes;

// One layer with one packed element (octant 0: BT bytes with a cell byte,
// octant 3: dictionary BT 1) at group (0, 0, 0) of LOD 0, after the
// two-template dictionary.
Bytes& LayerSection(Bytes& b, const char* name = "solid")
{
    uint8_t zero[64] = {}, ones[64];
    std::memset(ones, 0xFF, 64);
    // The run names its first index, 0, and its count, 2, followed by 64 bytes for each template:
    // index 0 is empty and index 1 is full.
    b.Opener("KVVMAN\0\0").U32(2).U32(3).U32(7).U32(0).U32(2).Raw(zero, 64).Raw(ones, 64).Tag("VMA<");
    b.Opener("VLMAN\0\0\0").U32(1).U32(0x3F800000);
    b.Opener("VLAYER\0\0").U32(5).U32(uint32_t(std::strlen(name))).Raw(name, std::strlen(name));
    b.U32(7).U32(4).U32(9).U32(0).U32(10).U32(3);
    b.Opener("KVVLOD\0\0").U32(2).U32(0).U32(3).U32(uint32_t(-13));
    uint8_t bt[64] = {};
    bt[0] = 0x81;
    // The mask spends two bits on each octant: 0x42 gives octant 0 the value 2, a BT in the file,
    // and octant 3 the value 1, a template index. In an element with tag 12, a cell byte follows
    // each of them.
    b.U32(12).U64(PackBtCellKey(0, 0, 0)).Raw("\x42\x00", 2).Raw(bt, 64).Raw("\x05", 1).U32(1).Raw("\x06", 1);
    return b.Tag("VLO<").Tag("VLA<").Tag("VLM<");
}

std::vector<uint8_t> ZstdFrame(const std::vector<uint8_t>& data)
{
    // The buffer starts at the largest size the compressed data can need and is then cut to the
    // size actually written.
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

// A frame that does not say how much it holds.
std::vector<uint8_t> ZstdFrameOfNoSize(const std::vector<uint8_t>& data)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    // ZSTD_compress2 honours the parameters set on the context, so the flag above takes effect.
    out.resize(ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size()));
    ZSTD_freeCCtx(context);
    return out;
}
} // namespace

TEST(KvReaderTest, HandMadeScenesLoadWithBlocksAndSeveralScenes)
{
    kvtest::KvOutCapture out;
    Bytes inner;
    LayerSection(inner, "rock mask");
    Bytes file;
    file.SceneStart();
    const std::vector<uint8_t>& logical = inner.Data();
    const auto frame = ZstdFrame(logical);
    // The cut takes no notice of where a record ends, so the reader has to join the two blocks
    // into one stream, although one is plain and the other compressed.
    const size_t half = logical.size() / 2;
    file.Tag("NOEN").U64(half).Raw(logical.data(), half);
    std::vector<uint8_t> rest(logical.begin() + ptrdiff_t(half), logical.end());
    const auto restFrame = ZstdFrame(rest);
    // A decoded length of 0 is accepted and the frame is decoded to whatever it holds, unlike a
    // wrong length, which is refused.
    file.Tag("ENC1").U64(0).U64(restFrame.size()).Raw(restFrame.data(), restFrame.size());
    file.Tag("FIL<");
    Bytes second;
    // A complete second scene follows the end tag of the first; its layer becomes the second one
    // of the same manager.
    LayerSection(second.SceneStart(), "other");
    second.Tag("FIL<");
    file.Raw(second.Data().data(), second.Data().size());

    auto m = LayerManager::CreateInMemory(13);
    KvImportStats stats;
    KvImportOptions options;
    options.boundsLayerIndex = 0;
    ASSERT_TRUE(scene::ImportBytes(*m, file.Data(), &options, &stats)) << out.Text();
    ASSERT_EQ(m->GetLayerCount(), 2u);
    // The name in the file is "rock mask"; the reader replaces it on import.
    EXPECT_EQ(m->GetLayer(0)->name, "bedrock mask");
    ILayer* layer = m->GetLayer(0);
    ReadBtHandle h = layer->GetBtForRead(0, {0, 0, 0});
    ASSERT_TRUE(h.HasBt());
    EXPECT_EQ(h.GetBt()[0], 0x81);
    EXPECT_EQ(h.GetCellByte(), 5);
    // Octant 3 is one step in x and one in y from the group's first cell. Its template is the full
    // one.
    h.Seek({1, 1, 0});
    EXPECT_TRUE(h.IsFull());
    EXPECT_EQ(h.GetCellByte(), 6);
    EXPECT_EQ(stats.bounds.minX, 0);
    // Cells 0 and 1 of 8 voxels each reach from 0 to 16, the end being exclusive.
    EXPECT_EQ(stats.bounds.maxX, 16);
}

// Template indices far apart (a claimed index near the 2^24 limit) still
// name their templates, through the reader's sparse table.
TEST(KvReaderTest, FarApartTemplateIndicesNameTheirTemplates)
{
    kvtest::KvOutCapture out;
    uint8_t zero[64] = {}, ones[64];
    std::memset(ones, 0xFF, 64);
    constexpr uint32_t kFar = (1u << 24) - 1;
    Bytes file;
    file.SceneStart();
    // Two templates, each with its own index: the empty one at 0 and the full one at 16777215. A
    // plain array up to that index would be nearly all unused.
    file.Opener("KVVMAN\0\0").U32(2).U32(3).U32(5).U32(0).U32(6).Raw(zero, 64).U32(5).U32(kFar).U32(6).Raw(ones, 64);
    file.Tag("VMA<");
    file.Opener("VLMAN\0\0\0").U32(1).U32(0x3F800000);
    file.Opener("VLAYER\0\0").U32(5).U32(5).Raw("solid", 5);
    file.U32(7).U32(4).U32(9).U32(0).U32(10).U32(3);
    file.Opener("KVVLOD\0\0").U32(2).U32(0).U32(3).U32(uint32_t(-13));
    // Mask 0x40 is the value 1 for octant 3, so the element refers to the far template and then
    // gives its cell byte.
    file.U32(12).U64(PackBtCellKey(0, 0, 0)).Raw("\x40\x00", 2).U32(kFar).Raw("\x06", 1);
    file.Tag("VLO<").Tag("VLA<").Tag("VLM<").Tag("FIL<");
    auto m = LayerManager::CreateInMemory(13);
    ASSERT_TRUE(scene::ImportBytes(*m, file.Data())) << out.Text();
    ReadBtHandle h = m->GetLayer(0)->GetBtForRead(0, {1, 1, 0});
    EXPECT_TRUE(h.IsFull());
    EXPECT_EQ(h.GetCellByte(), 6);
}

// The bounds of the stats record hold the BTs of a level whose cells reach
// past the int32 voxel space (BT shift 16 here) up to the ends of that
// space, never wrapped to its other side.
TEST(KvReaderTest, BoundsOfCellsPastTheVoxelSpaceStopAtItsEnds)
{
    kvtest::KvOutCapture out;
    // A BT here is 65536 voxels wide. Cell 1 covers 65536 to 131072. Cell 32767 starts at
    // INT32_MAX - 65535 and would end one past INT32_MAX, so its end is cut. In the last case x
    // and y lie wholly outside, and both ends land on the same limit.
    const struct
    {
        CellPos cell;
        AABB3i bounds;
    } cases[] = {
        {{1, -1, 0}, {65536, -65536, 0, 131072, 0, 65536}},
        {{32767, -32768, 0}, {INT32_MAX - 65535, INT32_MIN, 0, INT32_MAX, INT32_MIN + 65536, 65536}},
        {{kBtCellLimit - 2, -kBtCellLimit, 4}, {INT32_MAX, INT32_MIN, 262144, INT32_MAX, INT32_MIN, 327680}},
    };
    for (const auto& c : cases)
    {
        uint8_t bt[64] = {};
        // One voxel is enough: the bounds take in the whole BT, as the expected widths show.
        bt[0] = 1;
        Bytes file;
        file.SceneStart();
        file.Opener("VLMAN\0\0\0").U32(1).U32(0x3F800000);
        file.Opener("VLAYER\0\0").U32(5).U32(5).Raw("solid", 5);
        file.U32(7).U32(4).U32(9).U32(0).U32(10).U32(3);
        file.Opener("KVVLOD\0\0").U32(2).U32(0).U32(3).U32(0).U32(6).U32(2);
        file.U32(10).U64(PackBtCellKey(c.cell.x, c.cell.y, c.cell.z)).Raw("\x02\x00", 2).Raw(bt, 64);
        file.Tag("VLO<").Tag("VLA<").Tag("VLM<").Tag("FIL<");
        auto m = LayerManager::CreateInMemory(13);
        KvImportOptions options;
        options.boundsLayerIndex = 0;
        KvImportStats stats;
        ASSERT_TRUE(scene::ImportBytes(*m, file.Data(), &options, &stats)) << out.Text();
        const AABB3i& b = stats.bounds;
        EXPECT_EQ(std::tie(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ),
                  std::tie(c.bounds.minX, c.bounds.minY, c.bounds.minZ, c.bounds.maxX, c.bounds.maxY, c.bounds.maxZ))
            << c.cell.x << ", " << c.cell.y << ", " << c.cell.z;
    }
}

TEST(KvReaderTest, ImportBoxSkipsBtsButKeepsCellBytes)
{
    kvtest::KvOutCapture out;
    Bytes file;
    LayerSection(file.SceneStart()).Tag("FIL<");
    auto m = LayerManager::CreateInMemory(13);
    KvImportOptions options;
    // The box starts at voxel 8, where cell (0, 0, 0) has already ended, so the BT stored there is
    // dropped.
    options.importBox = {8, 8, 0, 16, 16, 8}; // only cell (1, 1, 0)
    ASSERT_TRUE(scene::ImportBytes(*m, file.Data(), &options));
    ReadBtHandle h = m->GetLayer(0)->GetBtForRead(0, {0, 0, 0});
    EXPECT_FALSE(h.HasBt());
    h.Seek({1, 1, 0});
    EXPECT_TRUE(h.IsFull());
}

// An import box of finest voxels reaches a wide layer's cells whose data
// coordinates pass the int range, in either sense.
TEST(KvReaderTest, ImportBoxesReachWideCellsPastTheIntRange)
{
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    const auto path = dir / "wide.kv";
    ASSERT_TRUE(ExportKvScene(*scene::WideFarScene(), path.string(), nullptr, nullptr)) << out.Text();
    constexpr int32_t z = scene::kWideFarZ.z;
    // The held text has one place for each of three far-apart positions, with a dash where nothing
    // was imported. The second and third cases use the same box: sense 0 keeps what lies in it and
    // sense 1 keeps the rest, so "-z-" turns into "n-x".
    const struct
    {
        AABB3i box;
        int32_t sense;
        const char* held;
    } cases[] = {
        {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}, 0, "nzx"},
        {{0, 0, z, 1, 1, z + 1}, 0, "-z-"},
        {{0, 0, z, 1, 1, z + 1}, 1, "n-x"},
        {{INT32_MIN, 0, 0, INT32_MIN + 1, 1, 1}, 0, "--x"},
        {{-8, -8, -8, 8, 8, 8}, 0, "n--"},
    };
    for (const auto& c : cases)
    {
        auto m = LayerManager::CreateInMemory(13);
        KvImportOptions options;
        options.importBox = c.box;
        options.boxSense = c.sense;
        ASSERT_TRUE(ImportKvScene(*m, path.string(), &options, nullptr)) << out.Text();
        EXPECT_EQ(scene::WideFarWords(*m), c.held) << c.box.minX << ", " << c.box.minZ << " sense " << c.sense;
    }
}

TEST(KvReaderTest, HostileFilesGetTheirErrors)
{
    // Starts a scene and lets the case add its own bytes; no case writes the end tag.
    const auto scene = [](const std::function<void(Bytes&)>& body) {
        Bytes b;
        b.SceneStart();
        body(b);
        return b.Data();
    };
    // The frames and the LZMA block all hold these 100 bytes, so the lengths 60 and 99 claimed
    // below are both wrong.
    std::vector<uint8_t> payload(100, 7);
    const auto frame = ZstdFrame(payload);
    const auto unsized = ZstdFrameOfNoSize(payload);
    std::vector<uint8_t> lzma;
    ASSERT_TRUE(LzmaEncodeBlock(payload.data(), payload.size(), lzma));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const Case cases[] = {
        {"empty", {}, "failed with error code"},
        {"inside", scene([](Bytes&) {}), "failed with error code"},
        {"zstd", scene([](Bytes& b) { b.Tag("ENC1").U64(100).U64(10).Raw("0123456789", 10); }), "Block decoding failed!"},
        {"size", scene([&](Bytes& b) { b.Tag("ENC1").U64(60).U64(frame.size()).Raw(frame.data(), frame.size()); }),
         "Decoded data size is 100 of expected 60 bytes!"},
        // A length that the frame's bytes could never decode to is refused
        // before a buffer of that length is made.
        {"zstd-claim", scene([&](Bytes& b) {
             // This frame does not give its own size, so the claim of 2^30 bytes cannot be checked
             // against its header.
             b.Tag("ENC1").U64(uint64_t(1) << 30).U64(unsized.size()).Raw(unsized.data(), unsized.size());
         }),
         "Block decoding failed!"},
        {"lzma", scene([&](Bytes& b) { b.Tag("ENC").U64(99).U64(lzma.size()).Raw(lzma.data(), lzma.size()); }),
         "Block decoding failed!"},
        {"lzma-short", scene([](Bytes& b) { b.Raw("ENC\0", 4).U64(10).U64(4).Raw("\x5D\0\0\1", 4); }),
         "Block decoding failed!"},
        {"huge", scene([](Bytes& b) { b.Tag("NOEN").U64(uint64_t(1) << 40); }), "Failed to load data block"},
        {"huge-enc", scene([](Bytes& b) { b.Tag("ENC1").U64(uint64_t(1) << 40).U64(4).Raw("abcd", 4); }),
         "Failed to load data block"},
        {"template", scene([](Bytes& b) {
             uint8_t bt[64] = {};
             // The template's index is the largest 32-bit number, far past the 2^24 limit; the
             // next case passes that limit with a run's count instead.
             b.Opener("KVVMAN\0\0").U32(2).U32(3).U32(5).U32(0xFFFFFFFF).U32(6).Raw(bt, 64);
         }),
         "too many tBTs"},
        {"run", scene([](Bytes& b) { b.Opener("KVVMAN\0\0").U32(7).U32(0).U32(0xFFFFFFFF); }), "too many tBTs"},
        {"name", scene([](Bytes& b) { b.Opener("VLMAN\0\0\0").U32(5).U32(0xFFFFFFF0); }), "is too long"},
        {"tag", scene([](Bytes& b) { b.U32(77); }), "Invalid tag in _KvIEKvImportFile, tag=77"},
        {"lod", scene([](Bytes& b) {
             // The first level in this file calls itself LOD 2, with no LOD 0 or 1 before it.
             b.Opener("VLMAN\0\0\0").U32(5).U32(1).Raw("a", 1).Opener("KVVLOD\0\0").U32(2).U32(2).U32(3).U32(uint32_t(-13));
         }),
         "previous LOD not set"},
        // One step coarser than the coarsest voxel a level may have.
        {"coarse", scene([](Bytes& b) {
             b.Opener("VLMAN\0\0\0").U32(5).U32(1).Raw("a", 1).Opener("KVVLOD\0\0").U32(2).U32(0).U32(3).U32(18);
         }),
         "LOD with voxel metre POW 18 respectively; OOM or bad parameter"},
        {"ref", scene([](Bytes& b) {
             b.Opener("VLMAN\0\0\0").U32(5).U32(1).Raw("a", 1).Opener("KVVLOD\0\0").U32(2).U32(0).U32(3).U32(uint32_t(-13));
             // Mask 0x01 makes octant 0 a template index, here 1000, in a file that defines no
             // templates.
             b.U32(10).U64(0).Raw("\x01\x00", 2).U32(1000);
         }),
         "failed with error code"},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so that text printed by an earlier one cannot satisfy the
        // search.
        kvtest::KvOutCapture out;
        auto m = LayerManager::CreateInMemory(13);
        EXPECT_FALSE(scene::ImportBytes(*m, c.bytes)) << c.name;
        EXPECT_NE(out.Text().find(c.text), std::string::npos) << c.name << ": " << out.Text();
    }
    kvtest::KvOutCapture out;
    auto m = LayerManager::CreateInMemory(13);
    EXPECT_FALSE(ImportKvScene(*m, "/nonexistent/a.kv", nullptr, nullptr));
    EXPECT_NE(out.Text().find("Importing from /nonexistent/a.kv failed with error code -1"), std::string::npos);
    // The timing line is printed even though the file could not be opened.
    EXPECT_NE(out.Text().find("Loading from disk done in "), std::string::npos);
}
// Empty blocks in a row are passed over one after another, as many as a
// file holds, without a step of the reader's stack each.
TEST(KvReaderTest, AMillionEmptyBlocksInARowLoad)
{
    kvtest::KvOutCapture out;
    Bytes file;
    file.SceneStart();
    for (int i = 0; i < 1 << 20; ++i)
        file.Tag("NOEN").U64(0);
    // The end tag sits behind the whole run of blocks, so the load succeeds only if the reader
    // gets past the last of them.
    file.Tag("FIL<");
    auto m = LayerManager::CreateInMemory(13);
    EXPECT_TRUE(scene::ImportBytes(*m, file.Data())) << out.Text();
}

TEST(KvReaderTest, ABlockMadeByPythonsLzmaLoads)
{
    // A missing Python or lzma module fails the test with the name of the package instead of
    // skipping it.
    if (std::system("/usr/bin/python3 -c 'import lzma' 2>/dev/null") != 0)
        FAIL() << "python3 is missing (package python3)";
    ke::test::TempDir dir;
    kvtest::KvOutCapture out;
    Bytes inner;
    LayerSection(inner);
    {
        // The inner scope closes the file, so all its bytes are written before the script reads
        // it.
        std::ofstream f(dir / "inner.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(inner.Data().data()), std::streamsize(inner.Data().size()));
    }
    // FORMAT_ALONE writes a 13-byte header, 5 bytes of properties and 8 of decoded size, ahead of
    // the compressed data.
    const std::string script = "import lzma,sys; d=open(sys.argv[1],'rb').read(); "
                               "open(sys.argv[2],'wb').write(lzma.compress(d, format=lzma.FORMAT_ALONE))";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"" + script + "\" '" + (dir / "inner.bin").string() + "' '" +
                           (dir / "inner.lzma").string() + "'")
                              .c_str()),
              0);
    std::ifstream in(dir / "inner.lzma", std::ios::binary);
    const std::vector<uint8_t> alone{std::istreambuf_iterator<char>(in), {}};
    // Past this check, the subtraction of 13 below cannot wrap round.
    ASSERT_GT(alone.size(), 13u);
    // The block must load both with its true decoded length and with 0, which leaves the length
    // open.
    for (const uint64_t decoded : {uint64_t(inner.Data().size()), uint64_t(0)})
    {
        Bytes file;
        // The scene's block has its own length field, so the 8 size bytes of the header are left
        // out: 5 bytes of properties and size - 13 of data make size - 8.
        file.SceneStart().Raw("ENC\0", 4).U64(decoded).U64(alone.size() - 8);
        file.Raw(alone.data(), 5).Raw(alone.data() + 13, alone.size() - 13).Tag("FIL<");
        auto m = LayerManager::CreateInMemory(13);
        ASSERT_TRUE(scene::ImportBytes(*m, file.Data())) << decoded << out.Text();
        // Both BTs of the section must be there, the one stored in full and the one named by
        // template.
        EXPECT_EQ(m->GetLayer(0)->GetBtCount(0), 2u);
    }
}
} // namespace ke::database
