/*
 * Checks the base material table, the metal palette, the packing and unpacking of material words
 * and normals, and the matching of database layers to materials. The tests read two global tables,
 * g_BaseMatTable and g_PbrMatTable, so a test that adds entries works on a copy or on a table of
 * its own. The normal check has to write into the shared static set and puts the old entries back.
 * Palette and base table depend on each other: a metal row stores the index at which its sixteen
 * palette entries begin.
 */
#include "kvGfxStructs/keVMatTable.h"

#include "Database/Layer.h"
#include "kv_t/tSampleAttr.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace KE_VOLUME_MAT;

TEST(keVMatTableTest, BaseRowsHoldTheirColoursQuantisationAndPaletteBases)
{
    const _BaseMatTable& table = g_BaseMatTable;
    // Stops the test on a wrong size, because the rows below are indexed up to 29 without a
    // further check.
    ASSERT_EQ(table.rows.size(), 30u);
    EXPECT_TRUE(table.hasDefault);
    EXPECT_EQ(table.defaultIndex, 29);
    struct Case
    {
        int32_t index;
        const char* name;
        float albedoR;
        float metalA;
        int32_t metallicity4;
        float roughness;
        // The expected values fit roughness * 15 rounded to the nearest integer: 0.25 gives 3.75
        // and so 4, 0.15 gives 2.25 and so 2.
        int32_t roughness4;
        // The first palette entry of a metal, 16 entries per metal counted from row 22: row 24 has
        // (24 - 22) * 16 = 32. Rows that are not metals have -1.
        int32_t paletteBase;
    };
    const Case rows[] = {
        {0, "bedrock mask", 0.7344f, 0, 0, 0.8f, 12, -1}, {1, "sand mask", 0.999f, 0, 0, 0.8f, 12, -1},
        {3, "concrete mask", 0.7f, 0, 0, 0.7f, 11, -1},   {6, "paint mask", 0.7f, 0, 0, 0.6f, 9, -1},
        {7, "flesh mask", 0.65f, 0, 0, 0.1f, 2, -1},      {11, "fruit mask", 0.75f, 0, 0, 0.15f, 2, -1},
        {22, "gold mask", 0, 1, 15, 0.1f, 2, 0},          {24, "bronze mask", 0, 1, 15, 0.25f, 4, 32},
        {28, "chromium mask", 0, 1, 15, 0.25f, 4, 96},    {29, "default", 0, 0, 0, 0.6f, 9, -1},
    };
    for (const Case& c : rows)
    {
        const _BaseMat& row = table.rows[size_t(c.index)];
        EXPECT_STREQ(row.name, c.name);
        EXPECT_EQ(row.nameLength, int32_t(std::string(c.name).size()));
        EXPECT_EQ(row.albedo[0], c.albedoR) << c.name;
        EXPECT_EQ(row.metalColor[3], c.metalA) << c.name;
        EXPECT_EQ(row.metallicity4, c.metallicity4) << c.name;
        EXPECT_EQ(row.roughness, c.roughness) << c.name;
        EXPECT_EQ(row.roughness4, c.roughness4) << c.name;
        EXPECT_EQ(row.paletteBase, c.paletteBase) << c.name;
    }
    EXPECT_EQ(table.rows[23].metalColor[1], 0.637f);
    EXPECT_EQ(table.rows[29].albedo[2], 0.5f);
    // Row indices, not names: sand, concrete and the seven metals. The extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(table.rendPrecedence, (std::vector<int32_t>{1, 3, 22, 23, 24, 25, 26, 27, 28}));
}

class keVMatTableLogTest : public ke::test::LoggerFixture
{
};

TEST_F(keVMatTableLogTest, LookupsPrecedenceAndReplacements)
{
    // A copy, because the additions below would otherwise show up in the global table that other
    // tests count.
    _BaseMatTable table = g_BaseMatTable;
    EXPECT_EQ(table.FindMat("gold mask"), 22);
    EXPECT_EQ(table.FindMat("Gold mask"), -1);
    EXPECT_EQ(table.FindMat("default"), -1) << "the default row is never found";
    EXPECT_EQ(table.FindMat("gold"), -1);
    ASSERT_NE(table.GetMat(28), nullptr);
    EXPECT_STREQ(table.GetMat(28)->name, "chromium mask");
    // Row 29 exists, but as the default row it is refused just like an index out of range.
    EXPECT_EQ(table.GetMat(29), nullptr);
    EXPECT_EQ(table.GetMat(-1), nullptr);

    EXPECT_EQ(table.AddRendPrecedenceMat("sand mask"), -1);
    EXPECT_TRUE(Logged("_BaseMatTable::AddRendPrecedenceMat: material 'sand mask' already found in base mat table "
                       "(first reset precedence array, then add all materials)"));
    EXPECT_EQ(table.AddRendPrecedenceMat("default"), -1);
    EXPECT_TRUE(Logged("_BaseMatTable::AddRendPrecedenceMat: material 'default' not found in base mat table"));
    // The list starts with nine entries and the two refused names added nothing, so 9 is the next
    // position.
    EXPECT_EQ(table.AddRendPrecedenceMat("wood mask"), 9);

    EXPECT_STREQ(table.layerReplacements.Find("rock mask"), "bedrock mask");
    EXPECT_STREQ(table.layerReplacements.Find("silver mask"), "steel mask");
    EXPECT_EQ(table.layerReplacements.Find("bedrock mask"), nullptr);
    // Adding a second pair for the same name is accepted and logged, yet lookups go on returning
    // the earlier one.
    table.layerReplacements.Add("rock mask", "stone mask");
    EXPECT_TRUE(Logged("_BaseMatTable::MatLayerReplacementTable::Add: Adding layer name replacemenet entry: "
                       "'rock mask' -> 'stone mask'"));
    EXPECT_STREQ(table.layerReplacements.Find("rock mask"), "bedrock mask") << "the first pair wins";

    const float colour[4] = {1, 1, 1, 1};
    // 99 characters still fit, and the new row gets the next index after 0 to 29. One character
    // more is refused without adding a row, hence 31 rows at the end.
    EXPECT_EQ(table.AddMat(std::string(99, 'x').c_str(), colour, colour, 0.5f, -1), 30);
    EXPECT_EQ(table.AddMat(std::string(100, 'x').c_str(), colour, colour, 0.5f, -1), -1) << "past the field";
    EXPECT_EQ(table.rows.size(), 31u);
}

TEST(keVMatTableTest, ThePaletteHoldsSevenMetalsInSixteenLevelsAndSixteenFillers)
{
    const _PbrMatTable& palette = g_PbrMatTable;
    // Seven metals of 16 levels make 112 entries, and 16 fillers bring them to 128.
    ASSERT_EQ(palette.entries.size(), 128u);
    ASSERT_EQ(palette.names.size(), 128u);
    // Red is in the lowest byte, then green and blue; the top byte is the level times 17, so level
    // 15 gives 255. Entry 27 is 16 + 11, level 11 of the second metal, with 187 on top.
    EXPECT_EQ(palette.entries[0].word0, 0x0056C3FFu) << "gold, level 0";
    EXPECT_EQ(palette.entries[15].word0, 0xFF56C3FFu) << "gold, level 15";
    EXPECT_EQ(palette.entries[27].word0 >> 24, 17u * 11) << "copper, level 11";
    EXPECT_EQ(palette.names[80], "aluminuim");
    EXPECT_EQ(palette.names[112], "dummy_mat0");
    EXPECT_EQ(palette.names[127], "dummy_mat15");
    for (size_t i = 112; i < 128; ++i)
        EXPECT_EQ(palette.entries[i].word0, 0xFFFF00FFu) << i;
    for (const _PbrMatEntry& entry : palette.entries)
        EXPECT_EQ(entry.word1, 0u);

    _PbrMatTable own;
    const float c[4] = {0, 0, 0, 0};
    EXPECT_EQ(own.AddEntry(std::string(256, 'n').c_str(), c, 1, c), -1) << "past the field";
    // The refused entry left nothing behind: the metal starts at index 0 and its 16 levels are all
    // that the table holds.
    EXPECT_EQ(own.AddMetal(std::string(255, 'n').c_str(), c, c), 0);
    EXPECT_EQ(own.entries.size(), 16u);
    // 0.001 * 255 is about 0.26, which rounds to 0 in a byte. The result is raised to 1 because 0
    // stands for an empty colour.
    const float faint[4] = {0.001f, 0, 0, 0};
    EXPECT_EQ(PackColor(faint), 1u) << "a non-empty colour never packs to 0";
    EXPECT_EQ(PackColor(c), 0u);
}

TEST(keVMatTableTest, MaterialWordsEncodeAndDecode)
{
    // The normal index 5 is in the low bits, roughness 3 starts at bit 13 (0x6000) and five bits
    // of green start at bit 21 (0x03E00000).
    EXPECT_EQ(EncodeDielectricMatWord(0xFF00FF00u, 3, 5), 0x03E06005u);
    EXPECT_EQ(EncodeDielectricMatWord(0x00FFFFFFu, 3, 5), 0u) << "alpha 0";

    _MatSample green;
    DecodeMatWord(0x03E06005u, green);
    EXPECT_EQ(green.paletteIndex, -1);
    EXPECT_EQ(green.albedo[0], 0.0f);
    EXPECT_EQ(green.albedo[1], 1.0f);
    EXPECT_EQ(green.albedo[2], 0.0f);
    EXPECT_EQ(green.alpha, 1.0f);
    EXPECT_EQ(green.roughnessLevel, 3);
    EXPECT_EQ(green.roughness, 3.0f / 7.0f);
    EXPECT_EQ(green.normalIndex, 5);

    _MatSample none;
    DecodeMatWord(0, none);
    EXPECT_EQ(none.paletteIndex, -1);
    EXPECT_EQ(none.alpha, 0.0f);
    EXPECT_EQ(none.normalIndex, 0);

    _MatSample copper;
    // Bit 31 selects the palette layout: 27 << 18 is the entry, 9 << 14 the roughness in
    // fifteenths (9 / 15 = 0.6) and 100 the normal index. Alpha comes from the palette entry, and
    // albedo stays zero.
    DecodeMatWord(0x806E4064u, copper);
    EXPECT_EQ(copper.paletteIndex, 27);
    EXPECT_EQ(copper.paletteColor[0], 244.0f / 255.0f);
    EXPECT_EQ(copper.paletteColor[1], 162.0f / 255.0f);
    EXPECT_EQ(copper.paletteColor[2], 137.0f / 255.0f);
    EXPECT_EQ(copper.paletteAlpha, 187.0f / 255.0f);
    EXPECT_EQ(copper.albedo[0], 0.0f);
    EXPECT_EQ(copper.alpha, 187.0f / 255.0f);
    EXPECT_EQ(copper.roughnessLevel, 9);
    EXPECT_EQ(copper.roughness, 0.6f);
    EXPECT_EQ(copper.normalIndex, 100);

    _MatSample past;
    DecodeMatWord(0x80000000u | (5000u << 18), past);
    EXPECT_EQ(past.paletteIndex, 5000);
    EXPECT_EQ(past.paletteAlpha, 0.0f) << "past the palette: a zero entry";
    EXPECT_EQ(past.alpha, 0.0f);

    // Entry 6 of the set at (0.6, 0.8): an even index is the upper hemisphere.
    const uint32_t saved[2] = {KE_SAMPLE_ATTR::_HUSet::entries[6], KE_SAMPLE_ATTR::_HUSet::entries[7]};
    // 32767 stands for zero and each component is scaled by 32767: 0.6 gives 19660 and 0.8 gives
    // 26214.
    const uint32_t qx = 32767 + 19660;
    const uint32_t qy = 32767 + 26214;
    KE_SAMPLE_ATTR::_HUSet::entries[6] = KE_SAMPLE_ATTR::_HUSet::entries[7] = qx | (qy << 16);
    float up[3];
    float down[3];
    DecodeHUNormal(6, up);
    DecodeHUNormal(7, down);
    // Restored before the checks, so the shared set is whole again whatever they find.
    KE_SAMPLE_ATTR::_HUSet::entries[6] = saved[0];
    KE_SAMPLE_ATTR::_HUSet::entries[7] = saved[1];
    EXPECT_NEAR(up[0], 0.6f, 1e-4);
    EXPECT_NEAR(up[1], 0.8f, 1e-4);
    // The tolerance is wider than for x and y because z is the root of what remains of 1, and a
    // root enlarges a tiny rounding error near zero.
    EXPECT_NEAR(up[2], 0.0f, 1e-2);
    EXPECT_EQ(down[0], up[0]);
    EXPECT_LE(down[2], 0.0f);
}

TEST(keVMatTableTest, MaskLayersAreFoundByWholeWordsOfTheirNames)
{
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    const auto add = [&](const char* name) {
        ke::database::ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->name = name;
        layer->AddLod(3, 0);
    };
    add("terrain/sand mask");
    add("gold masks");
    // Records are indexed like the rows. This holds because the default row that is left out is
    // the last one.
    const auto records = g_BaseMatTable.ResolveMaskLayers(*manager, 0);
    ASSERT_EQ(records.size(), 29u) << "one per row, the default row left out";
    EXPECT_EQ(records[1].layerIndex, 0) << "sand mask";
    ASSERT_NE(records[1].layer, nullptr);
    EXPECT_EQ(records[1].layer->name, "terrain/sand mask");
    EXPECT_NE(records[1].lod, nullptr);
    EXPECT_LT(records[22].layerIndex, 0) << "\"gold masks\" is not the word \"gold mask\"";
    EXPECT_EQ(records[22].layer, nullptr);
    EXPECT_EQ(records[22].lod, nullptr);
    // The layer itself is still found here; only level 5 is absent, as each layer was given a
    // single level.
    EXPECT_EQ(g_BaseMatTable.ResolveMaskLayers(*manager, 5)[1].lod, nullptr) << "no such level of detail";
}
} // namespace
