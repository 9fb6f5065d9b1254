/*
 * Exercises the conversion of traced results into the 32-bit preview bitmap, and the storing of
 * finished tiles into the maps behind it. A test fills the target or props map, calls SaveMap with
 * a view number and an inclusive rectangle, then reads pixels back from the helper bitmap. That
 * bitmap outlives the call, so pixels left from an earlier call or from the initial fill show what
 * a later call did not touch. StoreTile comes before this step: it copies ray records into both
 * maps and can then refresh the preview over the same tile.
 */
#include "ke_raytrace/Maps.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
KvHalfRGB Half(float r, float g, float b)
{
    return {KvHalf::FromFloat(r), KvHalf::FromFloat(g), KvHalf::FromFloat(b)};
}

// Packs red into the lowest byte and sets alpha to 255. The helper's initial fill 0x55ffffff has
// alpha 0x55, so an untouched pixel never equals a value made here, not even white.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

// The maps and scales are fresh for each test but kept between calls within one, so the order of
// SaveMap calls in a test matters.
class MapsTest : public ::testing::Test
{
protected:
    // Replaces the target map but not the helper bitmap, which keeps its size and pixels.
    void Target(int32_t w, int32_t h, const KvHalfRGB& value)
    {
        m_maps.targetMap.Init(w, h, true);
        std::fill(m_maps.targetMap.data, m_maps.targetMap.data + w * h, value);
    }
    void Props(int32_t w, int32_t h)
    {
        m_maps.propsMap.Init(w, h, true);
    }
    uint32_t Helper(int32_t x, int32_t y) const { return m_maps.helperBitmap.At(x, y); }

    KvTraceMaps m_maps;
    KvMapScales m_scales;
};

TEST_F(MapsTest, TheFirstCallMakesTheHelperAndConvertsOnlyTheRectangle)
{
    Target(640, 480, Half(1.0f, 0.5f, 0.0f));
    // Both corners belong to the rectangle: 10 to 11 by 20 to 20 is two pixels, hence the checks
    // of the neighbours at x = 12 and y = 21.
    ASSERT_EQ(m_maps.SaveMap(1, 10, 20, 11, 20, m_scales), 0);
    EXPECT_EQ(m_maps.helperBitmap.width, 640);
    EXPECT_EQ(m_maps.helperBitmap.height, 480);
    EXPECT_EQ(Helper(10, 20), Rgb(255, 128, 0));
    EXPECT_EQ(Helper(11, 20), Rgb(255, 128, 0));
    EXPECT_EQ(Helper(12, 20), 0x55ffffffu);
    EXPECT_EQ(Helper(10, 21), 0x55ffffffu);
    EXPECT_EQ(Helper(0, 0), 0x55ffffffu);

    // Beyond the helper: clipped. Reversed: nothing, and still 0.
    ASSERT_EQ(m_maps.SaveMap(1, 630, 470, 5000, 5000, m_scales), 0);
    EXPECT_EQ(Helper(639, 479), Rgb(255, 128, 0));
    ASSERT_EQ(m_maps.SaveMap(1, 5, 5, 4, 9, m_scales), 0);
    EXPECT_EQ(Helper(5, 5), 0x55ffffffu);

    // A smaller map later is read only inside itself.
    Target(8, 8, Half(0.0f, 0.0f, 1.0f));
    ASSERT_EQ(m_maps.SaveMap(1, 0, 0, 639, 479, m_scales), 0);
    EXPECT_EQ(Helper(7, 7), Rgb(0, 0, 255));
    EXPECT_EQ(Helper(8, 8), 0x55ffffffu);
    // The helper keeps the 640 x 480 of the first call, so this corner still shows the orange
    // converted before the map shrank.
    EXPECT_EQ(Helper(639, 479), Rgb(255, 128, 0));
}

// A failed allocation leaves a bitmap its size but no pixels: the next call
// allocates again instead of writing through the missing pixels.
TEST_F(MapsTest, AHelperLeftWithoutPixelsIsAllocatedAgain)
{
    Target(8, 8, Half(0.4f, 0.4f, 0.4f));
    // Mode 1 needs just the helper bitmap, mode 5 the HDR helper too, so both allocations are
    // covered. Mode 5 runs last, which is why the HDR helper can be checked after the loop.
    for (int32_t mode : {1, 5})
    {
        m_maps.toneMap.mode = mode;
        m_maps.helperBitmap.Alloc(8, 8, false);
        m_maps.hdrHelper.Init(8, 8, false);
        ASSERT_EQ(m_maps.SaveMap(0, 0, 0, 7, 7, m_scales), 0) << "mode " << mode;
        ASSERT_NE(m_maps.helperBitmap.data, nullptr) << "mode " << mode;
        EXPECT_NE(Helper(3, 3), 0x55ffffffu) << "mode " << mode;
    }
    EXPECT_NE(m_maps.hdrHelper.data, nullptr);
}

TEST_F(MapsTest, RefusedViewsAndMissingMapsReport)
{
    Target(4, 4, Half(1.0f, 1.0f, 1.0f));
    // A good conversion comes first, so the white pixel checked below shows that a refused view
    // leaves the picture alone.
    ASSERT_EQ(m_maps.SaveMap(1, 0, 0, 3, 3, m_scales), 0);
    kvtest::KvOutCapture output;
    // Views run from 0 to 17; these are the nearest numbers on either side.
    for (int32_t view : {18, -1})
    {
        output.Clear();
        EXPECT_EQ(m_maps.SaveMap(view, 0, 0, 3, 3, m_scales), -1);
        EXPECT_EQ(output.Text(), "Error: _KERaytrace::SaveMap: Invalid property specified.\n");
    }
    EXPECT_EQ(Helper(0, 0), Rgb(255, 255, 255));
    output.Clear();
    // View 6 reads the props map, which this test never creates. The valid target map does not
    // stand in for it.
    EXPECT_EQ(m_maps.SaveMap(6, 0, 0, 3, 3, m_scales), -1);
    EXPECT_EQ(output.Text(), "Props map not initialized when saving prop map.\n");
    m_maps.targetMap.Init(0, 0, true);
    output.Clear();
    EXPECT_EQ(m_maps.SaveMap(0, 0, 0, 3, 3, m_scales), -1);
    EXPECT_EQ(output.Text(), "Cannot save target map, map not initialized.\n");
}

TEST_F(MapsTest, PropertyViewsColourTheirFields)
{
    struct Case
    {
        const char* what;
        int32_t view;
        KvPropRecord record;
        uint32_t pixel;
    };
    // Starts from a default record and changes just the fields under test, so a view that reads
    // some other field gets its default.
    const auto record = [](auto change)
    {
        KvPropRecord r;
        change(r);
        return r;
    };
    // The codes are packed. In normalCode the low 24 bits are the three normal bytes, the next two
    // the source and the five from bit 26 the level, where 31 means the ray left the scene. The
    // "normal" case sets the upper fields as well, to show that they do not leak into the colour.
    // In detailCode the SDP takes the low five bits.
    const Case cases[] = {
        {"diffuse bytes", 3, record([](KvPropRecord& r) { r.diffuse = Half(0.5f, 2.0f, -1.0f); }), Rgb(128, 255, 0)},
        {"specular bytes", 5, record([](KvPropRecord& r) { r.specular = Half(0.0f, 1.0f, 0.25f); }), Rgb(0, 255, 64)},
        {"normal", 6, record([](KvPropRecord& r) { r.normalCode = 0x7FFE7F | (2u << 24) | (31u << 26); }),
         Rgb(127, 254, 127)},
        {"normal read", 7, record([](KvPropRecord& r) { r.normalCode = 2u << 24; }), Rgb(0, 255, 0)},
        {"normal estimated", 7, record([](KvPropRecord& r) { r.normalCode = 1u << 24; }), Rgb(255, 0, 0)},
        {"normal source 3", 7, record([](KvPropRecord& r) { r.normalCode = 3u << 24; }), Rgb(0, 0, 0)},
        {"sand and bedrock", 8, record([](KvPropRecord& r) { r.detailCode = (1u << 13) | (1u << 15); }),
         Rgb(153, 153, 179)},
        {"luminances", 9, record([](KvPropRecord& r) {
             r.lumCode = 4095u | (1023u << 12);
             r.detailCode = 255u << 5;
         }),
         Rgb(127, 255, 255)},
        {"left the scene", 10, record([](KvPropRecord& r) { r.normalCode = 31u << 26; }), Rgb(128, 128, 128)},
        {"level 3", 10, record([](KvPropRecord& r) { r.normalCode = 3u << 26; }), Rgb(255, 255, 0)},
        {"SDP 12", 11, record([](KvPropRecord& r) { r.detailCode = 12; }), Rgb(128, 128, 128)},
        {"SDP 3", 11, record([](KvPropRecord& r) { r.detailCode = 3; }), Rgb(255, 0, 255)},
        {"queries", 12, record([](KvPropRecord& r) { r.stepCount = 20; }), Rgb(128, 128, 128)},
        {"nothing recorded", 13, KvPropRecord{}, Rgb(255, 0, 255)},
        {"nothing recorded", 14, KvPropRecord{}, Rgb(255, 0, 255)},
        {"work", 15, record([](KvPropRecord& r) { r.workCount = 80; }), Rgb(255, 255, 255)},
        {"march", 16, record([](KvPropRecord& r) { r.marchValue = 10.0f; }), Rgb(128, 128, 128)},
        {"march 1000.7", 17, record([](KvPropRecord& r) { r.marchValue = 1000.7f; }), Rgb(255, 255, 0)},
        {"march 0.9", 17, record([](KvPropRecord& r) { r.marchValue = 0.9f; }), Rgb(64, 64, 64)},
        {"march negative", 17, record([](KvPropRecord& r) { r.marchValue = -3.0f; }), Rgb(0, 255, 255)},
        {"march huge", 17, record([](KvPropRecord& r) { r.marchValue = 1e20f; }), Rgb(0, 255, 255)},
    };
    // No records: the query scale is 4 x 10 / 1; the work scale 4 x 10.
    m_scales.querySum = 10;
    m_scales.workSum = 10;
    m_scales.maxMaterialLuminance = 0.5f;
    Props(1, 1);
    for (const Case& c : cases)
    {
        // The single record is overwritten for each case while the helper stays, so a view that
        // wrote nothing would show the previous case's colour.
        m_maps.propsMap.At(0, 0) = c.record;
        ASSERT_EQ(m_maps.SaveMap(c.view, 0, 0, 0, 0, m_scales), 0) << c.what;
        EXPECT_EQ(Helper(0, 0), c.pixel) << c.what << ": 0x" << std::hex << Helper(0, 0);
    }
}

TEST_F(MapsTest, GlobalToneMappingByMode)
{
    struct Case
    {
        int32_t mode;
        KvHalfRGB colour;
        uint32_t pixel;
    };
    // White ends at 128 in mode 0 but saturates in modes 1 and 2. Black must stay 0 in mode 1,
    // although the formula noted for white would give (0 - 0.3) x 1.5 + 0.5 = 0.05 for it.
    const Case cases[] = {
        {0, Half(1.0f, 1.0f, 1.0f), Rgb(128, 128, 128)},
        {1, Half(0.0f, 0.0f, 0.0f), Rgb(0, 0, 0)},
        {1, Half(1.0f, 1.0f, 1.0f), Rgb(255, 255, 255)}, // (1 - 0.3) x 1.5 + 0.5 = 1.55
        {2, Half(1.0f, 1.0f, 1.0f), Rgb(255, 255, 255)},
        {2, Half(0.25f, 0.25f, 0.25f), Rgb(135, 135, 135)}, // 1.5 x 0.25^0.75 = 0.53
        {3, Half(0.25f, 0.25f, 0.25f), Rgb(128, 128, 128)},
    };
    for (const Case& c : cases)
    {
        Target(2, 2, c.colour);
        m_maps.toneMap.mode = c.mode;
        ASSERT_EQ(m_maps.SaveMap(0, 0, 0, 1, 1, m_scales), 0);
        EXPECT_EQ(Helper(1, 1), c.pixel) << "mode " << c.mode << ": 0x" << std::hex << Helper(1, 1);
    }
    // A mode outside the known ones still returns 0 but writes no pixel. The odd fill value makes
    // that visible, as it is no likely result of a conversion.
    m_maps.toneMap.mode = -1;
    m_maps.FillHelper(0x12345678u);
    ASSERT_EQ(m_maps.SaveMap(0, 0, 0, 1, 1, m_scales), 0);
    EXPECT_EQ(Helper(0, 0), 0x12345678u);
}

TEST_F(MapsTest, LocalToneMappingAddsItsLevelsByteByByte)
{
    struct Case
    {
        int32_t mode;
        float grey;
        uint32_t byte;
    };
    // A uniform image is its own blur. Mode 4 at 0.05 (below the floor
    // 0.1): A = 0.01 / 0.15, each level 0.0475, summed through bytes 12, 24,
    // 36, 48. Mode 5 at 0.4: x = 0.25, each level 0.125: 32, 64, 96, 128.
    const Case cases[] = {{4, 0.05f, 48}, {5, 0.4f, 128}};
    for (const Case& c : cases)
    {
        Target(64, 48, Half(c.grey, c.grey, c.grey));
        m_maps.toneMap.mode = c.mode;
        ASSERT_EQ(m_maps.SaveMap(0, 0, 0, 63, 47, m_scales), 0);
        EXPECT_EQ(Helper(30, 20), Rgb(c.byte, c.byte, c.byte)) << "mode " << c.mode << ": 0x" << std::hex
                                                               << Helper(30, 20);
        // The local modes work through the HDR helper, which takes the size of the map.
        EXPECT_EQ(m_maps.hdrHelper.width, 64);
    }
    // Diffuse and specular come from the props map.
    Props(16, 16);
    // Only specular is filled, so view 4 gives the 128 of mode 5, still set from the last case,
    // and view 2 gives black. A mix-up of the two fields would swap the results.
    for (int32_t i = 0; i < 256; ++i)
        m_maps.propsMap.data[i].specular = Half(0.4f, 0.4f, 0.4f);
    ASSERT_EQ(m_maps.SaveMap(4, 0, 0, 15, 15, m_scales), 0);
    EXPECT_EQ(Helper(3, 3), Rgb(128, 128, 128));
    ASSERT_EQ(m_maps.SaveMap(2, 0, 0, 15, 15, m_scales), 0);
    EXPECT_EQ(Helper(3, 3), Rgb(0, 0, 0));
    // Mode 6 blurs but composes nothing.
    m_maps.toneMap.mode = 6;
    // Refilled because the earlier calls left converted pixels, which would hide that mode 6
    // writes none.
    m_maps.FillHelper(0x55ffffffu);
    ASSERT_EQ(m_maps.SaveMap(0, 0, 0, 63, 47, m_scales), 0);
    EXPECT_EQ(Helper(30, 20), 0x55ffffffu);
}
TEST_F(MapsTest, ATileGoesIntoBothMapsInsideTheImage)
{
    Target(40, 40, Half(0.0f, 0.0f, 0.0f));
    Props(40, 40);
    std::vector<KvRayRecord> tile(32 * 32);
    for (int32_t i = 0; i < 32 * 32; ++i)
    {
        // The value is the record's own index, so a pixel read back tells which record it came
        // from. Indices stop at 1023, and a half holds whole numbers up to 2048 exactly.
        tile[i].radiance[0] = float(i);
        tile[i].radiance[1] = 0.5f;
        // One is added so that no record has 0 queries; a 0 in the props map then means the pixel
        // was not written.
        tile[i].queries = static_cast<uint16_t>(i + 1);
        tile[i].marchValue = float(i);
    }
    // A tile at (32, 32) reaches past the 36 x 38 image: only 4 x 6 pixels.
    m_maps.StoreTile(tile.data(), 32, 32, 32, 36, 38, {1.0f, 2.0f, 1.0f}, 17, m_scales);
    // Pixel (33, 34) is (1, 2) within the tile, record 2 x 32 + 1 = 65. Its green 0.5 is doubled
    // by the middle factor of the colour scale.
    EXPECT_EQ(m_maps.targetMap.At(33, 34).r.ToFloat(), float(2 * 32 + 1));
    EXPECT_EQ(m_maps.targetMap.At(33, 34).g.ToFloat(), 1.0f);
    EXPECT_EQ(m_maps.propsMap.At(33, 34).stepCount, uint16_t(2 * 32 + 1 + 1));
    EXPECT_EQ(m_maps.propsMap.At(35, 37).marchValue, float(5 * 32 + 3));
    // The maps are 40 x 40, so x = 36 and y = 38 would fit; the image size passed in is what stops
    // the copy.
    EXPECT_EQ(m_maps.targetMap.At(36, 34).r.ToFloat(), 0.0f);
    EXPECT_EQ(m_maps.propsMap.At(33, 38).stepCount, 0);
    // The march-palette preview followed over the tile: 65 has 7 bits.
    EXPECT_EQ(Helper(33, 34), Rgb(0, 204, 102)); // palette B[7]
    EXPECT_EQ(Helper(31, 31), 0x55ffffffu);

    // A tile from a remote worker holds at most 32 x 32 records whatever
    // size it claims, and an origin at the int limit reaches nothing.
    Target(80, 80, Half(0.0f, 0.0f, 0.0f));
    // Rows stay 32 records apart whatever size is claimed: (31, 31) is the last record, 1023, and
    // column 32 and row 32 remain black.
    m_maps.StoreTile(tile.data(), 0, 0, 64, 80, 80, {1.0f, 1.0f, 1.0f}, -1, m_scales);
    EXPECT_EQ(m_maps.targetMap.At(31, 31).r.ToFloat(), float(31 * 32 + 31));
    EXPECT_EQ(m_maps.targetMap.At(32, 0).r.ToFloat(), 0.0f);
    EXPECT_EQ(m_maps.targetMap.At(0, 32).r.ToFloat(), 0.0f);
    // Adding 32 to this origin would overflow a signed 32-bit integer, so the end of the tile
    // cannot be computed that way. This call and the one with size -5 have no expectation after
    // them; they need only return without touching memory outside the maps.
    m_maps.StoreTile(tile.data(), INT32_MAX - 4, INT32_MAX - 4, 32, INT32_MAX, INT32_MAX, {1.0f, 1.0f, 1.0f}, 17,
                     m_scales);
    m_maps.StoreTile(tile.data(), 0, 0, -5, 80, 80, {1.0f, 1.0f, 1.0f}, 17, m_scales);

    // Without maps nothing is written and nothing is read past them.
    KvTraceMaps empty;
    // The maps must also not be created on the way, so the data pointer is still null afterwards.
    empty.StoreTile(tile.data(), 0, 0, 32, 36, 38, {1.0f, 1.0f, 1.0f}, -1, m_scales);
    EXPECT_EQ(empty.targetMap.data, nullptr);
}
} // namespace
