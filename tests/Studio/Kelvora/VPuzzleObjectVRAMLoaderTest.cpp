// The renderable voxel object's VRAM loader: the staging image made from the
// first TSegm, plain copies, zero padding, the DXT1 to PBR transcoding with
// its rare warning, incompatible formats, every refusal of hostile pushes
// with its rate-limited line, and GChunk runs against the stream, directly
// and through the consumer base's batches.

#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/TextSearch.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace
{
using ke::studio::FirstScene;
using ke::studio::VPuzzleObject;
using Loader = VPuzzleObject::VRAMDataLoader;

// The format codes a push carries, and GetTargetFormat answers in the same ones, with -1 where
// there is no material. The refusal cases use 7 and -1 as codes outside this set.
constexpr int32_t kRgba = 0, kDxt1 = 1, kPbr = 2;

using ke::test::Occurrences;

// Texels numbered from 1, so that a copy shows where each one went.
std::vector<uint32_t> Words(size_t n)
{
    std::vector<uint32_t> words(n);
    // Counting from 1 keeps 0 free: a 0 in the staging image can then only be padding or a texel
    // that was not written.
    for (size_t i = 0; i < n; ++i)
        words[i] = uint32_t(i + 1);
    return words;
}

// A rendering client's scene on the null adapter with one 256 MiB PBR
// texture (pbr mode 1) or eight DXT1 ones (pbr mode 0).
class VRAMLoaderTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        ke::test::RendererFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        // The notes belong to the class and not to an object, and each test starts its clock at
        // the same 100 s. Without the reset, a line printed by one test would still be inside its
        // 10 s interval in the next and stay silent there.
        VPuzzleObject::ResetLoaderNotesForTest();
        ke::FrameBudget::Get().appTime = 100.0;
        m_options.emplace("--client-vram-mb 256", "kelvora");
        // The context gets a pointer into m_options, not the options themselves, so the member has
        // to stay filled until TearDown hands the context a null.
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    void TearDown() override
    {
        // The scene goes before the renderer state it was built on; the base fixture's TearDown
        // comes last for the same reason.
        m_scene.reset();
        ke::studio::GetContext().SetAppDataPath({});
        ke::FrameBudget::Get().appTime = 0.0;
        // The render context is shared by the whole process, so the mode goes back to -1, not
        // known, or it would leak into the next test.
        KERendVolume::_KEVVRendContext::Get().pbrMode = -1;
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::test::RendererFixture::TearDown();
    }
    // Builds the scene for one PBR mode. The mode has to be set before AllocVRAMResources, since
    // the format and number of the textures follow from it. The reference belongs to m_scene and
    // ends with it. The renderer check is an EXPECT because gtest's ASSERT macros need a function
    // returning void.
    VPuzzleObject& Make(int32_t pbrMode)
    {
        EXPECT_TRUE(MakeRenderer());
        KERendVolume::_KEVVRendContext::Get().pbrMode = pbrMode;
        m_scene = std::make_unique<FirstScene>(true, false);
        m_scene->AllocVRAMResources(false);
        return *m_scene->GetVPuzzleObject();
    }
    // Returns a copy of the first mip level, so bytes taken before a push can be compared with
    // those after it. The staging image must exist already: a push that creates it has to come
    // first.
    static std::vector<uint8_t> StagingBytes(const VPuzzleObject& object)
    {
        const ke::Image::MipLevel& level = object.GetStagingImage()->levels.front();
        return {level.pixels, level.pixels + level.byteSize};
    }

    std::optional<ke::CommandLine> m_options;
    std::unique_ptr<FirstScene> m_scene;
};

TEST_F(VRAMLoaderTest, TheFirstPushMakesTheStagingImageAndLaterOnesCopy)
{
    VPuzzleObject& object = Make(1);
    Loader loader(object);
    EXPECT_EQ(loader.GetTargetFormat(), kPbr);
    kvtest::KvOutCapture capture;
    const std::vector<uint32_t> first = Words(64 * 64);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kPbr, first.data()), 0);
    EXPECT_EQ(capture.Text(), "Created helper_tsegm_image as a 64x64 image with PBR_FMT0-as-UInt32 format.\n");
    ASSERT_TRUE(object.GetStagingImage());
    EXPECT_EQ(object.GetStagingImage()->format, ke::PixelFormat::UInt32);
    EXPECT_EQ(std::memcmp(StagingBytes(object).data(), first.data(), 64 * 64 * 4), 0);

    std::vector<uint32_t> second = Words(64 * 64);
    // Only the last texel differs from the first push. Without this change both pushes would hold
    // the same words, and the comparison below would pass even if nothing had been copied.
    second[4095] = 7;
    capture.Clear();
    // 8128 is 8192 - 64, the last place in the texture where a 64x64 rectangle still fits. The
    // empty output shows that the staging image is reused, not created again.
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 8128, 8128, 64, 64, kPbr, second.data()), 0);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(std::memcmp(StagingBytes(object).data(), second.data(), 64 * 64 * 4), 0);
}

// Only the TSegm's own bytes are read (the vector is exactly its size).
TEST_F(VRAMLoaderTest, ASmallerTSegmIsZeroPadded)
{
    VPuzzleObject& object = Make(1);
    Loader loader(object);
    // Every bit is set so that a texel left over from this push cannot be mistaken for zero
    // padding.
    const std::vector<uint32_t> full(64 * 64, 0xFFFFFFFFu);
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kPbr, full.data()), 0);
    // The source rows are 32 words long and the staging rows 64, so the copy has to go row by row:
    // texel (0, 1) is word 32 of the source, value 33, and lands at word 64 of the image.
    const std::vector<uint32_t> small = Words(32 * 16);
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 64, 0, 32, 16, kPbr, small.data()), 0);
    const std::vector<uint8_t> bytes = StagingBytes(object);
    const auto* words = reinterpret_cast<const uint32_t*>(bytes.data());
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(words[y * 64 + x], x < 32 && y < 16 ? small[size_t(y * 32 + x)] : 0u) << x << "," << y;
}

TEST_F(VRAMLoaderTest, Dxt1IntoPbrIsTranscodedWithARareWarning)
{
    VPuzzleObject& object = Make(1);
    Loader loader(object);
    // DXT1 takes 8 bytes for a 4x4 block, half a byte per texel, which makes 2048 bytes here.
    std::vector<uint8_t> blocks(64 * 64 / 2);
    for (size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = uint8_t(i * 37 + 11);
    kvtest::KvOutCapture capture;
    // The clock stands still over the three pushes, so each one is transcoded but only the first
    // one warns, both in the output and in the log.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 64 * i, 64, 64, kDxt1, blocks.data()), 0);
    EXPECT_EQ(Occurrences(capture.Text(), "Warning: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Using "
                                    "fallback to transcode DXT1wA source tsegm to PBR0 destination tsegm - this is "
                                    "fast, single-threaded code, but this is the wrong place to do it "
                                    "(dbgFmtStr=DXT1_with_ALPHA)!\n"),
              1u);
    EXPECT_EQ(CountLogged("Using fallback to transcode DXT1wA"), 1u);
    std::vector<uint32_t> expected(64 * 64);
    // The expected texels come from the same transcoder, so this checks that the loader hands it
    // the right blocks and stages its result, not the decoded colours themselves.
    KERendVolume::TranscodeDXT1ToPBR0(expected.data(), blocks.data(), 64, 64, 1.0f, 0);
    EXPECT_EQ(std::memcmp(StagingBytes(object).data(), expected.data(), 64 * 64 * 4), 0);
}

TEST_F(VRAMLoaderTest, RgbaIntoDxt1IsReportedAndTheStagingImageStays)
{
    VPuzzleObject& object = Make(0);
    Loader loader(object);
    const std::vector<uint8_t> blocks(64 * 64 / 2, 0x5A);
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kDxt1, blocks.data()), 0);
    kvtest::KvOutCapture capture;
    const std::vector<uint32_t> rgba = Words(64 * 64);
    // An incompatible format is reported yet answered with 0, unlike the refusals that answer -1,
    // so the result alone does not tell a caller that nothing was staged.
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kRgba, rgba.data()), 0);
    const std::string names = std::string("source is '") + ke::pixelformat::GetName(ke::PixelFormat::RGBA8888) +
                              "', dest is '" + ke::pixelformat::GetName(ke::PixelFormat::DXT1_with_ALPHA) +
                              "' (dbgFmtStr=RGBA8888)!";
    EXPECT_EQ(capture.Text(), "Error: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Incompatible tsegm "
                              "format pushed to consumer, " +
                                  names + "\n");
    EXPECT_TRUE(Logged("Incompatible tsegm format pushed to consumer, " + names));
    EXPECT_EQ(StagingBytes(object), blocks);
}

// Each refusal answers -1, writes nothing into the staging image and prints
// its line at the first call and then at most every 10 s.
TEST_F(VRAMLoaderTest, HostilePushesAreRefused)
{
    VPuzzleObject& object = Make(1);
    Loader loader(object);
    const std::vector<uint32_t> cell = Words(128 * 64);
    // This push fixes the TSegm size at 64x64, which the "too large" case below is measured
    // against.
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kPbr, cell.data()), 0);
    const std::vector<uint8_t> before = StagingBytes(object);
    // The buffer covers the largest case, 128x64, and its constant 3 differs from nearly all the
    // staged texels, so a refused push that wrote anything would show.
    const std::vector<uint32_t> other(128 * 64, 3);
    struct Case
    {
        int32_t texture, x, y;
        uint32_t w, h;
        int32_t format;
        const void* data;
        const char* line; // null: refused without a line
    };
    // The order matters: a null line after a case of the same kind relies on that case having just
    // used up the line's 10 s. The 32x32 push at x = 8160 would fit by itself, ending at 8192, but
    // it is padded to the staging size and 8160 + 64 = 8224 leaves the texture.
    const Case cases[] = {
        {0, 0, 0, 64, 64, 7, other.data(), nullptr},
        {0, 0, 0, 64, 64, -1, other.data(), nullptr},
        {0, 0, 0, 128, 64, kPbr, other.data(),
         "Cannot push tsegm - incoming tsegm too large (128x64) while currently used tsegms are smaller (64x64)\n"},
        {1, 0, 0, 64, 64, kPbr, other.data(),
         "Cannot push tsegm - texture index 1 is outside the 1 framework textures\n"},
        {-1, 0, 0, 64, 64, kPbr, other.data(), nullptr}, // the index's line, within 10 s
        {0, 8160, 0, 32, 32, kPbr, other.data(),
         "Cannot push tsegm - rectangle at (8160, 0) of 64x64 leaves the texture of 8192x8192\n"},
        {0, 0, -64, 64, 64, kPbr, other.data(), nullptr}, // the rectangle's line, within 10 s
        {0, 0, 0, 6, 4, kDxt1, other.data(), "Cannot push tsegm - 6x4 is not made of whole 4x4 blocks\n"},
        {0, 0, 0, 64, 64, kPbr, nullptr, "Cannot push tsegm - no texels\n"},
    };
    for (const Case& c : cases)
    {
        kvtest::KvOutCapture capture;
        EXPECT_EQ(loader.PushTSegmToTargetRenderer(c.texture, c.x, c.y, c.w, c.h, c.format, c.data), -1)
            << c.texture << " " << c.x << "," << c.y << " " << c.w << "x" << c.h << " format " << c.format;
        EXPECT_EQ(capture.Text(),
                  c.line ? "Error: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: " + std::string(c.line)
                         : "");
        EXPECT_EQ(StagingBytes(object), before);
    }
    kvtest::KvOutCapture capture;
    // 9.9 s after the first refusal the line is still held back; the further 0.2 s make 10.1 and
    // let it through. Index 2 was not reported before, so the interval counts per kind of refusal
    // and not per text.
    ke::FrameBudget::Get().appTime += 9.9;
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(2, 0, 0, 64, 64, kPbr, other.data()), -1);
    EXPECT_EQ(capture.Text(), "");
    ke::FrameBudget::Get().appTime += 0.2;
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(2, 0, 0, 64, 64, kPbr, other.data()), -1);
    EXPECT_EQ(Occurrences(capture.Text(), "texture index 2 is outside"), 1u);
}

TEST_F(VRAMLoaderTest, WithoutAMaterialNothingIsStaged)
{
    // An object made without a scene has had no VRAM resources allocated, hence no material and a
    // target format of -1.
    VPuzzleObject object(ke::renderer::GetRenderer(), nullptr);
    Loader loader(object);
    EXPECT_EQ(loader.GetTargetFormat(), -1);
    kvtest::KvOutCapture capture;
    const std::vector<uint32_t> cell = Words(64 * 64);
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kPbr, cell.data()), -1);
    // The second push is refused like the first, but at the same clock time it adds no second
    // line.
    EXPECT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kPbr, cell.data()), -1);
    EXPECT_EQ(capture.Text(), "Error: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Cannot upload tsegm "
                              "- no valid tsegm material found\n");
    EXPECT_FALSE(object.GetStagingImage());
}

TEST_F(VRAMLoaderTest, GChunkRunsMustLieInsideTheStream)
{
    VPuzzleObject& object = Make(1);
    // 256 MB of 32-bit texels: 24 MiB of GChunks.
    const uint64_t bytes = object.GetGChunkStreamBytes();
    ASSERT_EQ(bytes, 24u << 20);
    // An element is 8 bytes, so the stream holds 25165824 / 8 = 3145728 of them; offsets and
    // counts are in elements, not bytes.
    const auto elements = int32_t(bytes / 8);
    Loader loader(object);
    const std::vector<uint64_t> gelms(2048, 0x0102030405060708ull);
    struct Case
    {
        int32_t offset, count;
        int32_t result;
    };
    // A run may end exactly at the stream's end, and one element further is refused. INT32_MAX +
    // 1024 does not fit in 32 bits, so a bounds check adding them as int32_t could wrap and let
    // the run pass. An empty run is accepted.
    const Case cases[] = {
        {0, 1024, 0},
        {elements - 1024, 1024, 0},
        {elements - 1023, 1024, -1},
        {elements, 1, -1},
        {-1, 1, -1},
        {INT32_MAX, 1024, -1},
        {0, -1, -1},
        {5, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loader.WriteGChunks(c.offset, c.count, gelms.data()), c.result) << c.offset << " + " << c.count;

    // Through the base's batch: the piece past the end is refused at the flush.
    kvtest::KvOutCapture capture;
    // Moves the clock past the interval in which the refusals above could hold back the line
    // expected below.
    ke::FrameBudget::Get().appTime += 10.0;
    ASSERT_EQ(loader.PushGChunk(0, 0, 1024, gelms.data()), 0);
    // Queuing does not check the range, so this run past the end is accepted here and only fails
    // at the flush, which empties the batch all the same.
    ASSERT_EQ(loader.PushGChunk(0, elements, 1024, gelms.data()), 0);
    EXPECT_EQ(loader.FlushGChunks(), -1);
    EXPECT_EQ(loader.GetGChunkBatch().count, 0u);
    EXPECT_EQ(capture.Text(), "Error: VPuzzleObject::VRAMDataLoader::FlushGChunks: Cannot write gchunks - 1024 "
                              "elements at element " +
                                  std::to_string(elements) + " do not lie inside the stream of " +
                                  std::to_string(elements) + " elements\n");
}

TEST_F(VRAMLoaderTest, BatchedTSegmsAreWrittenAtTheFlushAndTheDestructor)
{
    VPuzzleObject& object = Make(1);
    const std::vector<uint32_t> cell = Words(64 * 64);
    {
        Loader loader(object);
        ASSERT_EQ(loader.PushTSegm(0, 0, 0, 64, 64, kPbr, cell.data()), 0);
        ASSERT_EQ(loader.PushTSegm(0, 64, 0, 64, 64, kPbr, cell.data()), 0);
        // Queued TSegms do not touch the staging image; it first appears with the flush.
        EXPECT_FALSE(object.GetStagingImage());
        EXPECT_EQ(loader.FlushTSegms(), 0);
        ASSERT_TRUE(object.GetStagingImage());
        // A push into a texture past the list fails at the flush and the
        // batch is empty afterwards.
        ASSERT_EQ(loader.PushTSegm(3, 0, 0, 64, 64, kPbr, cell.data()), 0);
        EXPECT_EQ(loader.FlushTSegms(), -1);
        EXPECT_EQ(loader.GetTSegmBatch().count, 0u);
        // The vector lives only until the end of this statement, so the batch must hold the texels
        // itself until the loader's destructor flushes them at the closing brace.
        ASSERT_EQ(loader.PushTSegm(0, 128, 0, 64, 64, kPbr, Words(64 * 64).data()), 0);
    }
    // The staging image belongs to the object, so it can still be read after the loader is gone.
    EXPECT_EQ(std::memcmp(StagingBytes(object).data(), cell.data(), 64 * 64 * 4), 0);
}

TEST_F(VRAMLoaderTest, BlockTSegmsArePaddedByBlockRows)
{
    VPuzzleObject& object = Make(0);
    Loader loader(object);
    const std::vector<uint8_t> blocks(64 * 64 / 2, 0x11);
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 64, 64, kDxt1, blocks.data()), 0);
    // 16x8 texels are 64 bytes, numbered from 1 so that none equals the padding. A source block
    // row has 32 bytes and a staging row 128, so small[32], value 33, lands at byte 128.
    std::vector<uint8_t> small(16 * 8 / 2);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = uint8_t(i + 1);
    ASSERT_EQ(loader.PushTSegmToTargetRenderer(0, 0, 0, 16, 8, kDxt1, small.data()), 0);
    const std::vector<uint8_t> bytes = StagingBytes(object);
    // Rows of 16 blocks of 8 bytes; the TSegm is 2 block rows of 4 blocks.
    for (size_t row = 0; row < 16; ++row)
        for (size_t b = 0; b < 128; ++b)
            ASSERT_EQ(bytes[row * 128 + b], row < 2 && b < 32 ? small[row * 32 + b] : 0) << row << " " << b;
}
} // namespace
