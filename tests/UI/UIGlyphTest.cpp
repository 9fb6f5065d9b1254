/*
 * Checks that a glyph keeps its fields through the binary record and through the tree form. One
 * sample glyph with a distinct value in nearly every field feeds both kinds of test, and its exact
 * bytes are fixed as hex text. Older, truncated and mislabelled records are made by editing the
 * saved sample. Two free functions, Saved and LoadInto, run XSer in the writing and the reading
 * direction, and outside programs confirm that both forms can be read without this code.
 */
#include "UI/UIGlyph.h"

#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"
#include "UI/HexBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::test::Hex;
using ke::ui::UIGlyph;

// The fractions used here are exact in binary floating point, so the tests can compare them with
// plain equality. A fresh copy comes back on each call, so a test may change its own.
UIGlyph SampleGlyph()
{
    UIGlyph g;
    g.name = "A";
    g.size = {2, 3};
    g.texCoords = {0.25F, 0.5F, 0.75F, 1};
    g.bearing = {1, -2};
    g.advance = 10;
    g.descendY = -4;
    g.codePoint = 65;
    g.mode = 1;
    g.pxRange = 8;
    return g;
}

// struct.pack('<HHB1s2i4f2fffiBf', 315, 3, 1, b'A', 2, 3, .25, .5, .75, 1,
// 1, -2, 10, -4, 65, 1, 8)
constexpr const char* kSampleHex = "3b010300014102000000030000000000803e0000003f0000403f0000803f0000803f000000c0"
                                   "00002041000080c0410000000100000041";

TEST(UIGlyphTest, BinaryRecordBytesAndRoundTrip)
{
    ke::XFile file;
    SampleGlyph().Save(file);
    // Comparing bytes pins field order, widths and byte order. A round trip alone would still pass
    // if Save and Load changed together.
    EXPECT_EQ(Hex(file.data), kSampleHex);
    UIGlyph loaded;
    loaded.Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(loaded.name, "A");
    EXPECT_EQ(loaded.size, (TVector2<int>{2, 3}));
    EXPECT_EQ(loaded.texCoords, SampleGlyph().texCoords);
    EXPECT_EQ(loaded.bearing, (TVector2<float>{1, -2}));
    EXPECT_EQ(loaded.advance, 10);
    EXPECT_EQ(loaded.descendY, -4);
    EXPECT_EQ(loaded.codePoint, 65);
    EXPECT_EQ(loaded.mode, 1);
    EXPECT_EQ(loaded.pxRange, 8);
}

TEST(UIGlyphTest, OlderVersionsEndAfterTheCodePoint)
{
    for (const int version : {0, 1, 2})
    {
        ke::XFile file;
        SampleGlyph().Save(file);
        file.data[2] = static_cast<char>(version);
        // The newest record ends with one mode byte and a 4-byte float, so dropping 5 bytes leaves
        // the record as it was before those fields, ending in codePoint.
        file.data.resize(file.data.size() - 5);
        UIGlyph loaded;
        loaded.Load(file);
        EXPECT_EQ(file.Remaining(), 0U) << version;
        EXPECT_EQ(loaded.codePoint, 65) << version;
        // The two missing fields stay at the zero of a fresh glyph.
        EXPECT_EQ(loaded.mode, 0) << version;
        EXPECT_EQ(loaded.pxRange, 0) << version;
    }
}

TEST(UIGlyphTest, BrokenRecordsThrowTheirErrors)
{
    ke::XFile file;
    SampleGlyph().Save(file);
    // The sample's name is one letter behind a length byte, so the cuts also hit the gap between a
    // length and its text.
    for (size_t cut = 0; cut < file.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = file.data.substr(0, cut);
        UIGlyph glyph;
        EXPECT_EQ(ke::test::ThrownMessage([&] { glyph.Load(part); }), "XFile: File data load failed.") << cut;
    }
    ke::XFile newer = file;
    // 4 is one above the version that Save writes, and only the low byte needs changing.
    newer.data[2] = 4;
    UIGlyph glyph;
    EXPECT_EQ(ke::test::ThrownMessage([&] { glyph.Load(newer); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    ke::XFile frame = file;
    frame.data[0] = 0x45; // 325, the frame record's tag
    EXPECT_EQ(ke::test::ThrownMessage([&] { glyph.Load(frame); }), "XFile: LoadTypeVer: Serializable type mismatch.");
}

std::string Saved(UIGlyph& glyph)
{
    XNode node;
    node.Clear(false);
    glyph.XSer(node);
    return node.ToJSONString(false);
}

// It returns void because ASSERT_TRUE needs that. A parse failure ends this function only.
void LoadInto(UIGlyph& glyph, const std::string& json)
{
    XNode node;
    node.Clear(true);
    ASSERT_TRUE(node.LoadJSONFileStr(json, ""));
    node.loading = true;
    glyph.XSer(node);
}

TEST(UIGlyphTest, TreeFormWritesOnlyWhatDiffers)
{
    UIGlyph fresh;
    EXPECT_EQ(Saved(fresh), "{}");
    UIGlyph icon;
    icon.name = "solid";
    icon.codePoint = 9;
    EXPECT_EQ(Saved(icon), R"({"name":"solid","codePoint":9})");

    UIGlyph full = SampleGlyph();
    UIGlyph loaded;
    // The glyph travels through JSON text and both objects are then saved in binary, so one
    // comparison covers all stored fields.
    LoadInto(loaded, Saved(full));
    ke::XFile a;
    ke::XFile b;
    full.Save(a);
    loaded.Save(b);
    EXPECT_EQ(Hex(b.data), Hex(a.data));

    // Absent keys reset.
    LoadInto(loaded, R"({"advance":3})");
    EXPECT_EQ(loaded.name, "");
    EXPECT_EQ(loaded.texCoords, (std::array<float, 4>{}));
    EXPECT_EQ(loaded.mode, 0);
    EXPECT_EQ(loaded.advance, 3);
    EXPECT_EQ(ke::test::ThrownMessage([&] { LoadInto(loaded, R"({"advance":"x"})"); }),
              "advance is not a finite number: x");
    // A texture corner past the float range would load as an infinity that
    // no tree can hold again.
    EXPECT_EQ(ke::test::ThrownMessage([&] { LoadInto(loaded, R"({"texCoords":{"x":1e78,"y":0}})"); }),
              "x is not a finite number: 1e+78");
}

// Python's struct module reads the record as it stands, and the tree form
// is well-formed XML and JSON.
TEST(UIGlyphTest, OutsideReadersAgreeOnBothForms)
{
    UIGlyph glyph = SampleGlyph();
    // 300 does not fit in a single length byte, unlike the one-letter name of the sample.
    glyph.name = std::string(300, 'n'); // a long packed string
    ke::XFile file;
    glyph.Save(file);
    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "glyph-v3").string();
    ASSERT_TRUE(ke::FileStream::WriteFile(path, file.data));
    EXPECT_EQ(ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " glyph " + path).value_or(""),
              "name=" + std::string(300, 'n') +
                  "\nsize=2,3\ntexCoords=0.25,0.5,0.75,1.0\nbearing=1.0,-2.0\nadvance=10.0\n"
                  "descendY=-4.0\ncodePoint=65\nmode=1\npxRange=8.0\n");

    XNode node;
    node.Clear(false);
    glyph.XSer(node);
    const std::string xml = (dir.Path() / "glyph.xml").string();
    const std::string json = (dir.Path() / "glyph.json").string();
    ASSERT_TRUE(node.SaveXMLFile(xml, "UIGlyph"));
    ASSERT_TRUE(ke::FileStream::WriteFile(json, node.ToJSONString(true)));
    // With --noout a well-formed file prints nothing, so the check is whether the run gave a
    // result at all, not what it printed.
    EXPECT_TRUE(ke::test::RunTool("xmllint --noout " + xml));
    EXPECT_TRUE(ke::test::RunTool(ke::test::Python3() + " -m json.tool " + json + " >/dev/null"));
}
} // namespace
