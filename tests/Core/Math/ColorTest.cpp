/*
 * Checks colours held as floats, as bytes and as hue, saturation and lightness: conversion,
 * blending, and saving to and loading from binary files and node trees. Simple arithmetic is
 * compared with worked values, the HSV and HSL formulas with Python's colorsys over a grid. That
 * comparison reads one stream of numbers printed by a script, so both sides have to visit the grid
 * in the same order. The binary tests also fix what a failed load leaves in the colour and in the
 * read position.
 */
#include "Core/Math/Color.h"

#include "Core/File/XFile.h"
#include "Support/ExternalTool.h"
#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::Colorf;
using ke::ColorHSL;
using ke::Colori;

TEST(ColorTest, ConvertsBetweenFloatAndByteColours)
{
    struct Case
    {
        float component;
        uint8_t byte;
    };
    // Half away from zero, and no clamp: components outside 0..1 wrap.
    const Case cases[] = {{1.0f, 255}, {0.5f, 128}, {0.0f, 0}, {1.5f, 127}, {-1.0f / 255.0f, 255}, {NAN, 0}};
    // 0.5 * 255 = 127.5 rounds to 128. 1.5 * 255 = 382.5 rounds to 383, and 383 - 256 = 127. A
    // component of -1/255 gives -1, which wraps to 255.
    for (const Case& c : cases)
        EXPECT_EQ((Colorf{c.component, 0, 0, 0}).ToColori().r, c.byte) << c.component;

    const Colorf fromBytes = Colorf::FromColori({255, 128, 0, 51});
    EXPECT_EQ(fromBytes.g, 128 * (1.0f / 255.0f));
    EXPECT_EQ(fromBytes.b, 0.0f);
    EXPECT_EQ(Colorf::FromColori({0, 0, 0, 51}).ToColori(), (Colori{0, 0, 0, 51}));
}

TEST(ColorTest, ByteColoursBlendAndScaleAlpha)
{
    Colori color{0, 255, 100, 10};
    color.Lerp({255, 0, 100, 20}, 0.5f);
    EXPECT_EQ(color, (Colori{128, 128, 100, 15}));

    EXPECT_EQ((Colori{1, 2, 3, 200}).MulAlpha(0.5f), (Colori{1, 2, 3, 100}));
    // MulAlpha cuts the fraction where Lerp rounds: 255 * 0.999 = 254.745 becomes 254.
    EXPECT_EQ((Colori{1, 2, 3, 255}).MulAlpha(0.999f), (Colori{1, 2, 3, 254}));
}

TEST(ColorTest, BinaryForms)
{
    ke::XFile file;
    Colorf{0.25f, -1.0f, 2.0f, 1.0f}.SaveXFile(file);
    EXPECT_EQ(file.data.size(), 16u);
    Colorf loaded;
    loaded.LoadXFile(file);
    EXPECT_EQ(loaded, (Colorf{0.25f, -1.0f, 2.0f, 1.0f}));

    // A byte colour is its four bytes; a short payload changes nothing.
    ke::XFile bytes;
    Colori{1, 2, 3, 254}.SaveXFile(bytes);
    EXPECT_EQ(bytes.data, std::string("\x01\x02\x03\xfe", 4));
    Colori byteColor;
    byteColor.LoadXFile(bytes);
    EXPECT_EQ(byteColor, (Colori{1, 2, 3, 254}));
    EXPECT_EQ(bytes.Remaining(), 0u);
    ke::XFile shortBytes;
    // One byte too few. The four bytes are checked together, so a failure consumes none of them.
    shortBytes.WriteRaw("\x09\x09\x09", 3);
    EXPECT_THROW(byteColor.LoadXFile(shortBytes), std::runtime_error);
    EXPECT_EQ(shortBytes.pos, 0u);
    EXPECT_EQ(byteColor, (Colori{1, 2, 3, 254}));

    // The HSL form checks before each value: a short third value leaves
    // the first two consumed and the colour unchanged.
    ke::XFile hsl;
    ColorHSL{0.5f, 0.25f, 0.75f}.SaveXFile(hsl);
    EXPECT_EQ(hsl.data.size(), 12u);
    // Leaves two whole floats and half of the third, so reading stops at position 8.
    hsl.data.resize(10);
    ColorHSL target{1, 1, 1};
    try
    {
        target.LoadXFile(hsl);
        // Without this, a load that succeeds would pass by the catch block and its message check
        // unnoticed.
        ADD_FAILURE() << "loaded 12 bytes from 10";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "XFile: File data load failed.");
    }
    EXPECT_EQ(hsl.pos, 8u);
    EXPECT_EQ(target, (ColorHSL{1, 1, 1}));

    ke::XFile shortFloat;
    // The length is given because the text consists of zero bytes; 15 is one short of four floats.
    // Unlike the HSL form, Colorf checks its whole size first, so the position stays at 0.
    shortFloat.WriteRaw("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15);
    EXPECT_THROW(loaded.LoadXFile(shortFloat), std::runtime_error);
    EXPECT_EQ(shortFloat.pos, 0u);
}

TEST(ColorTest, TreeFormsLoadOnlyTheChildrenPresent)
{
    XNode saved;
    Colori{1, 2, 3, 255}.XSer(saved);
    ASSERT_EQ(saved.children.size(), 4u);
    EXPECT_EQ(saved.children[3]->name, "a");
    EXPECT_EQ(saved.children[3]->value.GetKind(), XValueKind::Int64);
    EXPECT_EQ(saved.children[3]->value.GetInt64(), 255);

    XNode onlyG;
    onlyG.loading = true;
    onlyG.AddChild("g").value.SetDouble(0.5);
    Colorf color{0.1f, 0.2f, 0.3f, 0.4f};
    color.XSer(onlyG);
    EXPECT_EQ(color, (Colorf{0.1f, 0.5f, 0.3f, 0.4f}));

    // Integers keep their low 8 bits.
    XNode wide;
    wide.loading = true;
    wide.AddChild("r").value.SetInt64(257);
    Colori bytes{9, 9, 9, 9};
    bytes.XSer(wide);
    EXPECT_EQ(bytes, (Colori{1, 9, 9, 9}));

    XNode hsl;
    ColorHSL{0.5f, 0.25f, 1.0f}.XSer(hsl);
    hsl.loading = true;
    // Each child carries its own loading flag, so turning the parent from writing to reading is
    // not enough.
    for (auto& child : hsl.children)
        child->loading = true;
    ColorHSL loaded;
    loaded.XSer(hsl);
    EXPECT_EQ(loaded, (ColorHSL{0.5f, 0.25f, 1.0f}));
}

// Without saturation the result is grey at the given lightness, whatever the hue. A hue of 0.5 is
// cyan; -0.5 would be cyan too if hues wrapped, but it comes out as magenta.
TEST(ColorTest, HslToColor)
{
    EXPECT_EQ((ColorHSL{0.3f, 0.0f, 0.25f}).ToColorf(), (Colorf{0.25f, 0.25f, 0.25f, 1.0f}));
    EXPECT_EQ((ColorHSL{0.0f, 1.0f, 0.5f}).ToColorf(), (Colorf{1, 0, 0, 1}));
    EXPECT_EQ((ColorHSL{0.5f, 1.0f, 0.5f}).ToColorf(), (Colorf{0, 1, 1, 1}));
    // No wrap: below -1/6 the last sector's formula applies.
    EXPECT_EQ((ColorHSL{-0.5f, 1.0f, 0.5f}).ToColorf(), (Colorf{1, 0, 1, 1}));
}

// The HSV and HSL readings and writings agree with Python's colorsys on a
// grid of colours (colorsys orders HSL as h, l, s).
TEST(ColorTest, HsvAndHslAgreeWithColorsys)
{
    if (!ke::test::HaveTool("python3"))
        FAIL() << "python3 is not installed (package python3)";
    // Prints 5 * 5 * 5 = 125 lines for the RGB grid, then 12 * 5 * 5 = 300 for the hue grid, six
    // numbers each. The loops below read them in sequence without a key, so a change to a grid or
    // its nesting has to be made on both sides.
    const char* script = R"(
import colorsys
steps = [i / 4 for i in range(5)]
for r in steps:
    for g in steps:
        for b in steps:
            print(*colorsys.rgb_to_hsv(r, g, b), *colorsys.rgb_to_hls(r, g, b))
for h in [i / 12 for i in range(12)]:
    for s in steps:
        for v in steps:
            print(*colorsys.hsv_to_rgb(h, s, v), *colorsys.hls_to_rgb(h, v, s))
)";
    const std::optional<std::string> output = ke::test::RunTool("python3 -c " + ke::test::ShellQuote(script));
    ASSERT_TRUE(output.has_value());
    std::istringstream lines(*output);

    constexpr double kTolerance = 1e-6;
    const float steps[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    for (float r : steps)
        for (float g : steps)
            for (float b : steps)
            {
                double h, s, v, hl, l, sl;
                // The second triple comes as hue, lightness, saturation, hence l before sl. Its
                // hue hl is read only to reach the values after it.
                ASSERT_TRUE(lines >> h >> s >> v >> hl >> l >> sl);
                const Colorf color{r, g, b, 1.0f};
                SCOPED_TRACE(testing::Message() << r << " " << g << " " << b);
                EXPECT_NEAR(color.GetHue(), h, kTolerance);
                EXPECT_NEAR(color.GetSaturation(), s, kTolerance);
                EXPECT_NEAR(color.GetValue(), v, kTolerance);
                EXPECT_NEAR(color.GetLightness(), l, kTolerance);
                EXPECT_NEAR(color.GetSaturationHsl(), sl, kTolerance);
            }
    for (int hue = 0; hue < 12; ++hue)
        for (float s : steps)
            for (float v : steps)
            {
                double r, g, b, rl, gl, bl;
                ASSERT_TRUE(lines >> r >> g >> b >> rl >> gl >> bl);
                const float h = static_cast<float>(hue / 12.0);
                SCOPED_TRACE(testing::Message() << h << " " << s << " " << v);
                Colorf fromHsv{0, 0, 0, 0.5f};
                fromHsv.FromHsv(h, s, v);
                EXPECT_NEAR(fromHsv.r, r, kTolerance);
                EXPECT_NEAR(fromHsv.g, g, kTolerance);
                EXPECT_NEAR(fromHsv.b, b, kTolerance);
                EXPECT_EQ(fromHsv.a, 0.5f);
                const Colorf fromHsl = ColorHSL{h, s, v}.ToColorf();
                EXPECT_NEAR(fromHsl.r, rl, kTolerance);
                EXPECT_NEAR(fromHsl.g, gl, kTolerance);
                EXPECT_NEAR(fromHsl.b, bl, kTolerance);
            }
}

// Writing a component through HSV or HSL keeps the others, as colorsys
// computes them, for saturated colours.
TEST(ColorTest, WritingHsvComponentsKeepsTheOthers)
{
    Colorf color;
    color.FromHsv(0.25f, 0.5f, 0.8f);
    // Value is the largest channel. It halves from 0.8 to 0.4 and the smallest goes from 0.4 to
    // 0.2, so the saturation (0.4 - 0.2) / 0.4 stays 0.5.
    color.SetValue(0.4f);
    EXPECT_NEAR(color.GetHue(), 0.25f, 1e-6);
    EXPECT_NEAR(color.GetSaturation(), 0.5f, 1e-6);
    EXPECT_NEAR(color.GetValue(), 0.4f, 1e-6);
    color.SetSaturation(1.0f);
    EXPECT_NEAR(color.GetHue(), 0.25f, 1e-6);
    EXPECT_NEAR(color.GetSaturation(), 1.0f, 1e-6);
    EXPECT_NEAR(color.GetValue(), 0.4f, 1e-6);

    Colorf hsl = ColorHSL{0.6f, 0.5f, 0.4f}.ToColorf();
    // Lightness is the mean of the largest and smallest channels. They start at 0.6 and 0.2, and a
    // saturation of 0.25 brings them to 0.5 and 0.3, so the mean stays 0.4.
    hsl.SetSaturationHsl(0.25f);
    EXPECT_NEAR(hsl.GetHue(), 0.6f, 1e-6);
    EXPECT_NEAR(hsl.GetSaturationHsl(), 0.25f, 1e-6);
    EXPECT_NEAR(hsl.GetLightness(), 0.4f, 1e-6);
}
} // namespace
