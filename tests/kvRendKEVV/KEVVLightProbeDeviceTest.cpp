/*
 * Checks the bookkeeping behind the probe volume texture and the loading of its BRDF map. A table
 * hands out numbered records, each with a packed description, a size, a GL name and a bitmap; a
 * probe texture takes a record from it and keeps only the id. Loading a map needs a record with a
 * non-zero GL name, then decodes a PNG and resamples it into the record's bitmap. The fixture sets
 * that name by hand.
 */
#include "kvRendKEVV/KEVVLightProbeDevice.h"

#include "Support/TempDir.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVLightProbeTexture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
constexpr uint32_t kGlRgb10A2 = 0x8059;

// The format sits in bits 8 to 11, the flag in bit 12 and the number of dimensions larger than 1
// in bits 13 and 14. Bits 15 to 17 hold one bit per axis, set where the mode is 0, so modes {1, 0,
// 1} set only bit 16.
TEST(KEVVLightProbeDeviceTest, DescriptionBits)
{
    struct Case
    {
        int32_t size[3];
        int32_t modes[3];
        uint32_t format;
        bool flag;
        uint32_t expected;
    };
    const Case cases[] = {
        {{64, 64, 64}, {0, 0, 0}, 14, false, 14u << 8 | 3u << 13 | 7u << 15},
        {{64, 64, 1}, {1, 0, 1}, 12, true, 12u << 8 | 1u << 12 | 2u << 13 | 1u << 16},
        {{64, 1, 1}, {1, 1, 1}, 14, false, 14u << 8 | 1u << 13},
    };
    for (const Case& c : cases)
    {
        ChOGLTextureRec rec;
        rec.desc = 0x80000001u; // bits the description does not own
        rec.SetDesc(c.format, c.flag, c.size, c.modes);
        EXPECT_EQ(rec.desc, c.expected | 0x80000001u) << c.size[0] << "x" << c.size[1] << "x" << c.size[2];
    }
    ChOGLTextureRec rec;
    // A size of -1 keeps the axis as it was, so the second call changes the height alone.
    const int32_t size[3] = {8, 8, 8}, keep[3] = {-1, 4, -1}, modes[3] = {1, 1, 1};
    rec.SetDesc(14, false, size, modes);
    rec.SetDesc(14, false, keep, modes);
    EXPECT_EQ(rec.width, 8);
    EXPECT_EQ(rec.height, 4);
    rec.SetSampling(true, 3);
    EXPECT_EQ(rec.desc >> 18, 3u | 3u << 2);
    // The sampling fields are replaced rather than merged: nothing of the earlier 3 | 3 << 2 may
    // remain.
    rec.SetSampling(false, 9);
    EXPECT_EQ(rec.desc >> 18, 1u << 2);
}

TEST(KEVVLightProbeDeviceTest, SlotsAreReusedAndTheTableGrows)
{
    ChOGLTextureTable table;
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(table.AllocTexture(), i);
    EXPECT_EQ(table.FreeTexture(1), 0);
    // Freeing a slot twice, or one that was never handed out, returns -1 and must not disturb the
    // table; the next allocation still gets slot 1.
    EXPECT_EQ(table.FreeTexture(1), -1);
    EXPECT_EQ(table.FreeTexture(9999), -1);
    EXPECT_EQ(table.Get(1), nullptr);
    EXPECT_EQ(table.AllocTexture(), 1);
    EXPECT_EQ(table.Get(1)->id, 1);
    // Slots 0 to 2 are in use again by now, so numbering carries on at 3.
    for (int32_t i = 3; i < 600; ++i)
        ASSERT_EQ(table.AllocTexture(), i);
    EXPECT_EQ(table.UsedCount(), 600);
    table.FreeAll();
    EXPECT_EQ(table.UsedCount(), 0);
    EXPECT_EQ(table.Get(0), nullptr);
}

// Slots 5 and 1029 share lookup bucket 5: freeing one leaves the other
// findable; Reset empties the table so that slots start at 0 again.
TEST(KEVVLightProbeDeviceTest, BucketsFindRecordsSharingABucketAndResetEmpties)
{
    ChOGLTextureTable table;
    // More than 1024 slots are needed before two records can fall into one bucket: 1029 - 1024 =
    // 5.
    for (int32_t i = 0; i < 1100; ++i)
        ASSERT_EQ(table.AllocTexture(), i);
    EXPECT_EQ(table.BucketCount(), 1100);
    EXPECT_EQ(table.HighWater(), 1100);
    EXPECT_EQ(table.FreeTexture(5), 0);
    EXPECT_EQ(table.FreeTexture(5), -1);
    ASSERT_NE(table.Get(1029), nullptr);
    EXPECT_EQ(table.Get(1029)->id, 1029);
    EXPECT_EQ(table.FreeTexture(1029), 0);
    // Both records of bucket 5 are gone, which leaves 1100 - 2.
    EXPECT_EQ(table.BucketCount(), 1098);
    EXPECT_EQ(table.HighWater(), 1100) << "the high-water mark never drops";
    EXPECT_EQ(table.AllocTexture(), 1029) << "the last freed slot is taken first";

    // Reset also returns the high-water mark to 0 and forgets the freed slots, so numbering starts
    // over.
    table.Reset();
    EXPECT_EQ(table.UsedCount(), 0);
    EXPECT_EQ(table.BucketCount(), 0);
    EXPECT_EQ(table.HighWater(), 0);
    EXPECT_EQ(table.Get(7), nullptr);
    EXPECT_EQ(table.AllocTexture(), 0);
}

// Installed as the voxel scene installs it, the process table's clear runs
// with the legacy object table's and frees every record, bitmaps and all.
TEST(KEVVLightProbeDeviceTest, TheLegacyObjectTableClearsTheProcessTable)
{
    ChOGLTextureTable& table = ChOGLTextureTable::Process();
    // This table outlives the test, so leftovers from earlier tests are dropped first.
    table.FreeAll();
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_GE(table.AllocTexture(), 0);
    // Gives one record a bitmap, so the clear also meets a record that owns pixels.
    table.Get(1)->bitmap.Init(8, 8, false);
    QvObjWorld::clearTextureRecords = &ChOGLTextureTable::ClearProcess;
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), false);
    QvObjWorld::TearDown();
    // The hook is static, so it is taken out again before other tests use the object table.
    QvObjWorld::clearTextureRecords = nullptr;
    EXPECT_EQ(table.UsedCount(), 0);
    EXPECT_EQ(table.Get(1), nullptr);
}

TEST(KEVVLightProbeDeviceTest, SetUpRegistersTheVolumeTexture)
{
    ChOGLTextureTable table;
    // Occupies slot 0, so the texture must get id 1 and a default of 0 cannot pass by accident.
    table.AllocTexture();
    _LProbeTexture tex;
    const int32_t size[3] = {64, 64, 64};
    kvtest::KvOutCapture out;
    // With no map path the step that needs a GL name is skipped, so set-up succeeds without one.
    ASSERT_EQ(tex.SetUp(&table, size, kGlRgb10A2, nullptr), 0);
    EXPECT_EQ(tex.texture_id, 1);
    ASSERT_NE(table.Get(1), nullptr);
    EXPECT_STREQ(table.Get(1)->name.CStr(), "Light probe volume texture");
    // The same bits as the volume case of the description test, plus 3 in the sampling field at
    // bit 20.
    EXPECT_EQ(table.Get(1)->desc, 14u << 8 | 3u << 13 | 7u << 15 | 3u << 20);
    EXPECT_EQ(table.Get(1)->depth, 64);
    EXPECT_EQ(tex.Count(), 836u);

    _LProbeTexture rgba;
    ASSERT_EQ(rgba.SetUp(&table, size, 0x1908, nullptr), 0);
    // Plain RGBA maps to format code 12, where RGB10_A2 gives 14.
    EXPECT_EQ((table.Get(rgba.texture_id)->desc >> 8) & 0xF, 12u);
}

class KEVVLightProbeBRDFTest : public ::testing::Test
{
protected:
    // A texture of width x height whose record carries a GL name.
    void MakeTexture(int32_t width, int32_t height)
    {
        const int32_t size[3] = {width, height, 1};
        ASSERT_EQ(m_tex.CreateVolumeTexture(&m_table, size, kGlRgb10A2), 0);
        // Any non-zero name will do here: the loader refuses a record whose name is 0.
        m_table.Get(m_tex.texture_id)->glName = 7;
    }
    std::string WritePng(const char* name, const std::vector<uint8_t>& pixels, unsigned w, unsigned h,
                         LodePNGColorType type)
    {
        const std::string path = (m_dir / name).string();
        EXPECT_EQ(lodepng_encode_file(path.c_str(), pixels.data(), w, h, type, 8), 0u);
        return path;
    }
    // Pixels are stored row by row with red in the lowest byte and alpha in the highest, so opaque
    // red reads 0xFF0000FF.
    uint32_t Pixel(int32_t x, int32_t y) const
    {
        const Bitmap& image = m_table.Get(m_tex.texture_id)->bitmap;
        return image.data[y * image.width + x];
    }

    ke::test::TempDir m_dir;
    ChOGLTextureTable m_table;
    _LProbeTexture m_tex;
};

TEST_F(KEVVLightProbeBRDFTest, ATextureWithoutAGlNameTakesNoMap)
{
    const int32_t size[3] = {4, 4, 4};
    kvtest::KvOutCapture out;
    // Set-up creates the record with id 0 but gives it no GL name, so the map is refused and
    // set-up fails as a whole.
    EXPECT_EQ(m_tex.SetUp(&m_table, size, kGlRgb10A2, "brdf.png"), -1);
    EXPECT_EQ(out.Text(), "Error: _LProbeTexture::LoadBRDFIntegrationMap: No texture to load map to (texture_id=0, "
                          "GL texture name=0).\n");
    EXPECT_EQ(m_tex.Count(), 0u); // nothing further done
    out.Clear();
    // No record exists under id 5, so the message shows a question mark in place of the name.
    m_tex.texture_id = 5;
    EXPECT_EQ(m_tex.LoadBRDFIntegrationMap(&m_table, "brdf.png"), -1);
    EXPECT_EQ(out.Text(), "Error: _LProbeTexture::LoadBRDFIntegrationMap: No texture to load map to (texture_id=5, "
                          "GL texture name=?).\n");
}

TEST_F(KEVVLightProbeBRDFTest, MissingAndEightBitMapsAreRefused)
{
    MakeTexture(2, 2);
    const std::string missing = (m_dir / "none.png").string();
    kvtest::KvOutCapture out;
    EXPECT_EQ(m_tex.LoadBRDFIntegrationMap(&m_table, missing.c_str()), -1);
    EXPECT_EQ(out.Text(), "Error: _LProbeTexture::LoadBRDFIntegrationMap: Failed to load BRDF integration map from \"" +
                              missing + "\".\n");
    const std::string grey = WritePng("grey.png", {10, 20, 30, 40}, 2, 2, LCT_GREY);
    out.Clear();
    EXPECT_EQ(m_tex.LoadBRDFIntegrationMap(&m_table, grey.c_str()), -1);
    EXPECT_EQ(out.Text(), "Error: _LProbeTexture::LoadBRDFIntegrationMap: Integration map \"" + grey +
                              "\" has unknown components - should be a 24bit or 32bit pic, but is 8bit pic instead.\n");
    // Neither refusal may leave a bitmap behind in the record.
    EXPECT_EQ(m_table.Get(m_tex.texture_id)->bitmap.data, nullptr);
}

// The RGB source has no alpha, so it is made up on import: black becomes fully transparent and the
// other colours opaque.
TEST_F(KEVVLightProbeBRDFTest, ASameSizedRgbMapComesOutUnchangedWithBlackTransparent)
{
    MakeTexture(2, 2);
    // Row by row: red, black / grey, white.
    const std::string map = WritePng("rgb.png", {255, 0, 0, 0, 0, 0, 128, 128, 128, 255, 255, 255}, 2, 2, LCT_RGB);
    ASSERT_EQ(m_tex.LoadBRDFIntegrationMap(&m_table, map.c_str()), 0);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x)
            pixels.push_back(Pixel(x, y));
    // Rows come bottom-up from the import; the pixels themselves are kept.
    std::sort(pixels.begin(), pixels.end());
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0x00000000u, 0xFF0000FFu, 0xFF808080u, 0xFFFFFFFFu}));
}

// Target pixels are spread from the first source texel to the last, so three pixels over two
// texels sample at 0, 0.5 and 1.
TEST_F(KEVVLightProbeBRDFTest, ResamplingBlendsAndKeepsFaintLight)
{
    MakeTexture(3, 1);
    // One row: a faint red pixel, then black: the middle target pixel is half of each.
    const std::string map = WritePng("row.png", {1, 0, 0, 255, 0, 0, 0, 0}, 2, 1, LCT_RGBA);
    ASSERT_EQ(m_tex.LoadBRDFIntegrationMap(&m_table, map.c_str()), 0);
    EXPECT_EQ(Pixel(0, 0), 0xFF000001u);
    // Alpha is 255 x 0.5 = 127.5, which rounds to 0x80.
    EXPECT_EQ(Pixel(1, 0), 0x80000001u); // red 0.5 rounds to 1
    EXPECT_EQ(Pixel(2, 0), 0x00000000u);

    // A quarter of the faint red rounds to 0, yet the pixel keeps a trace of light.
    _LProbeTexture wide;
    const int32_t wideSize[3] = {5, 1, 1};
    ASSERT_EQ(wide.CreateVolumeTexture(&m_table, wideSize, kGlRgb10A2), 0);
    m_table.Get(wide.texture_id)->glName = 9;
    // Alpha is 0 here, so that a faint red lost to rounding would leave a pixel of plain zero.
    const std::string clear = WritePng("clear.png", {1, 0, 0, 0, 0, 0, 0, 0}, 2, 1, LCT_RGBA);
    ASSERT_EQ(wide.LoadBRDFIntegrationMap(&m_table, clear.c_str()), 0);
    // Pixel 3 of 5 samples at 0.75, which leaves 0.25 of the red; it is lifted to 1 instead of
    // vanishing. Pixel 4 lies exactly on the black texel and stays 0.
    EXPECT_EQ(m_table.Get(wide.texture_id)->bitmap.data[3], 1u);
    EXPECT_EQ(m_table.Get(wide.texture_id)->bitmap.data[4], 0u);

    // A 1-wide target takes the first source texel.
    _LProbeTexture narrow;
    // With a single target pixel there is no first-to-last span to spread over, so this size is a
    // case of its own.
    const int32_t size[3] = {1, 1, 1};
    ASSERT_EQ(narrow.CreateVolumeTexture(&m_table, size, kGlRgb10A2), 0);
    m_table.Get(narrow.texture_id)->glName = 8;
    ASSERT_EQ(narrow.LoadBRDFIntegrationMap(&m_table, map.c_str()), 0);
    EXPECT_EQ(m_table.Get(narrow.texture_id)->bitmap.data[0], 0xFF000001u);
}

} // namespace
} // namespace KERendVolume
