/*
 * Exercises bitmap buffers, the BMP, PNG and JPEG writers, and the tiled surfaces built from such
 * buffers. A bitmap either owns its pixels or adopts the caller's; owned pixels must be given up
 * with a zero-sized Init or Alloc before the object dies, or its destructor reports them on the
 * captured output stream. Writer tests save into a temporary directory, then check the bytes
 * directly or let Python with Pillow read the file back.
 */
#include "kv_t/Bitmap.h"

#include "OutputCapture.h"
#include "PythonCheck.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using kvtest::KvOutCapture;

using ke::test::ReadBytes;

// Reads a little-endian 32-bit value. The top byte is widened to unsigned first because a promoted
// int shifted by 24 would reach the sign bit. Indexing is unchecked, so callers assert the file
// size beforehand.
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// Imports the module in a child interpreter and takes exit status 0 as present. The shell is not
// started when Python itself is not found.
bool HavePillow()
{
    return kvtest::HasPython3() && std::system((kvtest::Python3() + " -c 'import PIL.Image' >/dev/null 2>&1").c_str()) == 0;
}

// Takes one object through the owned, external and empty states in turn, so each Init must also
// undo the state before it.
TEST(TBitmap, InitOwnsAdoptsAndReleases)
{
    KvOutCapture out;
    TBitmap8 grey;
    ASSERT_EQ(grey.Init(5, 3, true), 0);
    EXPECT_EQ(grey.size, 15u);
    EXPECT_EQ(grey.stride, 5);
    // The masked flag bits hold the base-2 logarithm of the width, rounded down: 5 gives 2, 1
    // gives 0 and 1000 gives 9.
    EXPECT_EQ(grey.flags & kvBitmapWidthBitMask, 2u);
    EXPECT_EQ(grey.GetTypeCode(), kvBitmapType8);
    EXPECT_FALSE(grey.IsExternal());

    uint8_t external[16] = {};
    ASSERT_EQ(grey.Init(4, 4, false, external), 0) << "the owned buffer is released (ASan checks it)";
    EXPECT_TRUE(grey.IsExternal());
    EXPECT_EQ(grey.data, external);
    EXPECT_EQ(grey.size, 16u);

    // A zero size returns -1 but still does work: it drops the adopted pointer and clears the
    // external mark. Here -1 means that the bitmap holds no data afterwards.
    EXPECT_EQ(grey.Init(0, 0, true), -1);
    EXPECT_EQ(grey.data, nullptr);
    EXPECT_FALSE(grey.IsExternal());
    grey.ReleaseCheck();
    EXPECT_EQ(grey.Init(0, 0, false, nullptr), -1) << "adopting null holds no data";

    TBitmap64Tile tile;
    ASSERT_EQ(tile.Init(2, 2, true), 0);
    EXPECT_EQ(tile.GetTypeCode(), kvBitmapTypeTileBuffer);
    // Four samples of 8 bytes each. The loop below shows their starting state, value 0 at the
    // greatest possible depth.
    EXPECT_EQ(tile.size, 32u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(tile.data[i].value, 0u);
        EXPECT_EQ(tile.data[i].depth, INT_MAX);
    }
    // Gives the owned samples back, since the destructor would otherwise add a report and break
    // the empty-output check below.
    tile.Init(0, 0, true);

    TBitmap16 sixteen;
    sixteen.Init(1, 1, false);
    EXPECT_EQ(sixteen.GetTypeCode(), kvBitmapType16);
    EXPECT_EQ(sixteen.flags & kvBitmapWidthBitMask, 0u);
    Bitmap image;
    image.Alloc(1000, 1, false);
    EXPECT_EQ(image.GetTypeCode(), kvBitmapTypeImage32);
    EXPECT_EQ(image.flags & kvBitmapWidthBitMask, 9u);
    EXPECT_EQ(out.Text(), "") << "no report for released or external data";

    {
        // The scope ends while the 3 x 3 buffer is still owned, so the destructor writes the one
        // report expected after it.
        TBitmap32 forgotten;
        forgotten.Init(3, 3, true);
    }
    EXPECT_EQ(out.Text(), "Error: Bitmap data left allocated!\n");
}

TEST(TBitmap, BmpLayout)
{
    ke::test::TempDir dir;
    TBitmap8 grey;
    uint8_t greyPixels[5 * 2] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    grey.Init(5, 2, false, greyPixels);
    ASSERT_EQ(grey.WriteBMP8((dir / "g.bmp").c_str(), true, false), 0);
    const std::vector<uint8_t> g = ReadBytes(dir / "g.bmp");
    // 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. Each
    // 5-pixel row is padded to 8 bytes, as BMP rows fill whole 4-byte units.
    ASSERT_EQ(g.size(), 1078u + 8 * 2);
    EXPECT_EQ(g[0], 'B');
    EXPECT_EQ(g[1], 'M');
    // The offsets read here are the header fields for file size (2), start of pixels (10), width
    // (18), height (22), image size (34) and colours used (46).
    EXPECT_EQ(Le32(g, 2), g.size());
    EXPECT_EQ(Le32(g, 10), 1078u);
    EXPECT_EQ(Le32(g, 18), 5u);
    EXPECT_EQ(Le32(g, 22), 2u);
    EXPECT_EQ(Le32(g, 34), 16u);
    EXPECT_EQ(Le32(g, 46), 256u);
    // Palette entry 200 has blue, green and red all equal to 200, which is 0xC8, and a zero fourth
    // byte.
    EXPECT_EQ(Le32(g, 54 + 4 * 200), 0x00C8C8C8u) << "grey palette";
    // The bottom image row (bitmap row 1) comes first: 5 pixels, 3 zero bytes.
    const std::vector<uint8_t> firstRow(g.begin() + 1078, g.begin() + 1086);
    EXPECT_EQ(firstRow, (std::vector<uint8_t>{6, 7, 8, 9, 10, 0, 0, 0}));

    TBitmap32 colour;
    std::vector<uint32_t> colourPixels(5 * 2, 0x44332211); // bytes R 0x11, G 0x22, B 0x33, A 0x44
    colour.Init(5, 2, false, colourPixels.data());
    ASSERT_EQ(colour.WriteBMP24((dir / "c.bmp").c_str(), false, true), 0);
    const std::vector<uint8_t> c = ReadBytes(dir / "c.bmp");
    // Five pixels take 15 bytes and one byte of padding makes 16. There is no palette, so pixels
    // start right after the 54 header bytes.
    ASSERT_EQ(c.size(), 54u + 16 * 2);
    EXPECT_EQ(Le32(c, 10), 54u);
    EXPECT_EQ(Le32(c, 46), 16777216u);
    EXPECT_EQ(c[54], 0x33) << "blue first";
    EXPECT_EQ(c[55], 0x22);
    EXPECT_EQ(c[56], 0x11);
    EXPECT_EQ(c[54 + 15], 0) << "one zero byte ends a row";
}

TEST(TBitmap, BmpSizesBeyondTheFormat)
{
    ke::test::TempDir dir;
    // Wide rows keep their full width in the header and in the pixels, also
    // beyond the 24-bit writer's conversion chunk of 4,096 pixels.
    const int32_t wide = 70000;
    std::vector<uint32_t> pixels(wide);
    for (int32_t x = 0; x < wide; ++x)
        pixels[x] = static_cast<uint32_t>(x % 251);
    TBitmap32 colour;
    colour.Init(wide, 1, false, pixels.data());
    ASSERT_EQ(colour.WriteBMP24((dir / "wide.bmp").c_str(), false, false), 0);
    const std::vector<uint8_t> c = ReadBytes(dir / "wide.bmp");
    EXPECT_EQ(Le32(c, 18), uint32_t(wide));
    // 3 * 70000 = 210000 is already a multiple of 4, so this row has no padding.
    ASSERT_EQ(c.size(), 54u + ((3u * wide + 3) & ~3u));
    // Looks at both sides of the chunk boundary and at the last pixel. The value sits in red, the
    // third byte of a stored pixel. Since 251 does not divide 4096, pixel 4096 holds 80, and a
    // chunk that started over from pixel 0 would show 0 instead.
    for (int32_t x : {0, 4095, 4096, 69999})
        EXPECT_EQ(c[54 + 3 * x + 2], x % 251) << x;

    uint8_t byte = 0;
    TBitmap8 huge;
    // A row of INT_MAX pixels pads to 2^31 bytes and three of them exceed what the 32-bit size
    // fields can hold. The one real byte makes the pointer non-null, so the refusal must come from
    // the size.
    huge.Init(INT_MAX, 3, false, &byte); // header only: refused before any pixel is read
    EXPECT_EQ(huge.WriteBMP8((dir / "huge.bmp").c_str(), false, false), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "huge.bmp"));
    TBitmap8 none;
    none.Init(4, 4, false, nullptr);
    EXPECT_EQ(none.WriteBMP8((dir / "none.bmp").c_str(), false, false), -1);
    huge.Init(0, 0, false, &byte);
    EXPECT_EQ(huge.WriteBMP8((dir / "empty.bmp").c_str(), false, false), -1);
    // This bitmap was written successfully above, so the failure comes from the path alone: the
    // writer does not create the parent directory.
    EXPECT_EQ(colour.WriteBMP24((dir / "missing" / "x.bmp").c_str(), false, false), -1);
}

// Pillow reads both writers' files with the right pixels at known places.
TEST(TBitmap, BmpFilesOpenInPillow)
{
    // An absent Pillow fails the test instead of skipping it, so a machine without the package
    // cannot pass unnoticed.
    if (!HavePillow())
        FAIL() << "Pillow (Debian package python3-pil) is not installed";
    ke::test::TempDir dir;
    // A width of 7 needs padding in both formats: 7 bytes become 8, and 21 become 24.
    const int32_t w = 7, h = 3;
    std::vector<uint8_t> greyPixels(w * h);
    std::vector<uint32_t> colourPixels(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Each grey value encodes its own position, for example 13 at x 3, y 1, so a flipped
            // or shifted image cannot match.
            greyPixels[y * w + x] = static_cast<uint8_t>(10 * y + x);
            // Bytes R, G, B, A in memory order.
            colourPixels[y * w + x] = static_cast<uint32_t>(x * 30) | static_cast<uint32_t>(y * 80) << 8 |
                                      static_cast<uint32_t>(200) << 16 | 0xFFu << 24;
        }
    TBitmap8 grey;
    grey.Init(w, h, false, greyPixels.data());
    TBitmap32 colour;
    colour.Init(w, h, false, colourPixels.data());
    ASSERT_EQ(grey.WriteBMP8((dir / "top.8.bmp").c_str(), false, false), 0);
    ASSERT_EQ(grey.WriteBMP8((dir / "bottom.8.bmp").c_str(), false, true), 0);
    ASSERT_EQ(colour.WriteBMP24((dir / "top.24.bmp").c_str(), true, false), 0);
    ASSERT_EQ(colour.WriteBMP24((dir / "bottom.24.bmp").c_str(), true, true), 0);

    // The script looks for the images beside itself, so it must be saved in the same directory. It
    // prints one line for each file: name, mode, size and five pixels.
    const auto output = kvtest::RunPython(dir / "read.py", R"(import os, sys
from PIL import Image
here = os.path.dirname(os.path.abspath(sys.argv[0]))
for name in ("top.8", "bottom.8", "top.24", "bottom.24"):
    image = Image.open(os.path.join(here, name + ".bmp"))
    image.load()
    values = [image.getpixel(xy) for xy in ((0, 0), (6, 0), (3, 1), (0, 2), (6, 2))]
    print(name, image.mode, image.size[0], image.size[1], *values)
)");
    ASSERT_TRUE(output.has_value());
    // Row 0 of the bitmap is the top of the image unless bottom-up is asked.
    auto grey8 = [&](int x, int y) { return std::to_string(10 * y + x); };
    auto rgb = [&](int x, int y) {
        return "(" + std::to_string(x * 30) + ", " + std::to_string(y * 80) + ", 200)";
    };
    // Builds the line the script should print for one file. Bottom-up files are mirrored with 2 -
    // y because the height is 3, so pixel (0, 0) of bottom.8 must be 20, the value of row 2.
    const auto expect = [&](const std::string& name, const std::string& mode, auto value, bool bottomUp) {
        std::string line = name + " " + mode + " 7 3";
        // These positions must match the script's list in values and order, since the output is
        // compared as text.
        for (auto [x, y] : {std::pair{0, 0}, {6, 0}, {3, 1}, {0, 2}, {6, 2}})
            line += " " + value(x, bottomUp ? 2 - y : y);
        return line + "\n";
    };
    EXPECT_EQ(*output, expect("top.8", "L", grey8, false) + expect("bottom.8", "L", grey8, true) +
                           expect("top.24", "RGB", rgb, false) + expect("bottom.24", "RGB", rgb, true));
}

TEST(KvTiledSurfaceSet, TilesAreViewsOfTheThreeBitmaps)
{
    KvOutCapture out;
    KvTiledSurfaceSet set;
    set.Init(64, 32);
    ASSERT_NE(set.samples.data, nullptr);
    ASSERT_EQ(set.TileCount(), 4) << "the selected choice is 4 columns, 1 row";
    EXPECT_EQ(set.colours.At(5, 7), 0x666666u);
    EXPECT_EQ(set.image.At(63, 31), uint32_t(INT_MAX - 1));
    EXPECT_EQ(set.samples.At(1, 1).depth, INT_MAX);
    EXPECT_EQ(set.samples.GetTypeCode(), kvBitmapTypeTileBuffer);
    EXPECT_EQ(set.colours.GetTypeCode(), kvBitmapTypeTileBuffer);
    EXPECT_EQ(set.image.GetTypeCode(), kvBitmapTypeImage32);

    // Usable area 60 x 28 inside a border of 2; x rounded down to even.
    const int expectedX[5] = {2, 16, 32, 46, 62};
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        const KvSurfaceTile& tile = set.tiles[j];
        EXPECT_EQ(tile.outerColours.data, &set.colours.At(expectedX[j], 2));
        EXPECT_EQ(tile.outerColours.width, expectedX[j + 1] - expectedX[j]);
        EXPECT_EQ(tile.outerColours.height, 28);
        // A view keeps the stride of the whole bitmap, as its rows lie 64 pixels apart in the
        // shared buffer. Its size is UINT64_MAX, not a byte count, so it must not be used as a
        // length.
        EXPECT_EQ(tile.outerColours.stride, 64);
        EXPECT_EQ(tile.outerColours.size, UINT64_MAX);
        EXPECT_TRUE(tile.outerColours.IsExternal());
        EXPECT_EQ(tile.outerSamples.data, &set.samples.At(expectedX[j], 2));
        // The inner area leaves another border of 2 on each side and stays on even columns. Tile 0
        // spans 2 to 16 outside and 4 to 14 inside, and its height drops from 28 to 24.
        const int innerX = (expectedX[j] + 2) & ~1;
        EXPECT_EQ(tile.innerImage.data, &set.image.At(innerX, 4));
        EXPECT_EQ(tile.innerImage.width, ((expectedX[j + 1] - 2) & ~1) - innerX);
        EXPECT_EQ(tile.innerImage.height, 24);
        EXPECT_EQ(tile.innerSamples.data, &set.samples.At(innerX, 4));
        EXPECT_EQ(tile.innerColours.data, &set.colours.At(innerX, 4));
    }

    set.Init(16, 16); // again: the first buffers are released
    EXPECT_EQ(set.colours.width, 16);
    // A zero width must clear the tile views together with the buffers, or the views would point
    // into released memory.
    set.Init(0, 8);
    EXPECT_EQ(set.samples.data, nullptr);
    EXPECT_EQ(set.tiles[0].outerColours.data, nullptr);
    set.Init(3, 3); // too small for the border: the views stay empty
    EXPECT_EQ(set.tiles[0].innerImage.data, nullptr);
    EXPECT_EQ(out.Text(), "");
}

// Reads the global host as it stands, so the values hold only while no earlier test in the same
// process changes it.
TEST(KvTiledSurfaceHost, BuiltEmptyAtStartUp)
{
    EXPECT_EQ(kvTiledSurfaceHost.materialBindingFlag, 1);
    ASSERT_EQ(kvTiledSurfaceHost.outputSizeCount, 6);
    EXPECT_EQ(kvTiledSurfaceHost.outputSizes[kvTiledSurfaceHost.outputSizeIndex].width, 1280);
    EXPECT_EQ(kvTiledSurfaceHost.outputSizes[kvTiledSurfaceHost.outputSizeIndex].height, 720);
    for (const KvTiledSurfaceSet& set : kvTiledSurfaceHost.surfaceSets)
        EXPECT_EQ(set.samples.data, nullptr);
    EXPECT_EQ(kvTiledSurfaceHost.image.data, nullptr);
    for (const TBitmap32Tile& record : kvTiledSurfaceHost.workRecords)
        EXPECT_TRUE(record.width == 0 && record.height == 0 && record.flags == 0 && record.stride == 0 &&
                    record.size == 0 && record.data == nullptr);
    EXPECT_EQ(kvTiledSurfaceHost.workEnabled, 1);
    EXPECT_EQ(kvTiledSurfaceHost.workPercent, 100);
    EXPECT_EQ(kvTiledSurfaceHost.workGeneration, 1u);
}
} // namespace

// SavePNG's files pass pngcheck and read back in Pillow, rows in buffer order.
TEST(TBitmap, SavePngPassesPngcheckAndReadsBackInPillow)
{
    if (!HavePillow() || std::system("command -v pngcheck >/dev/null 2>&1") != 0)
        FAIL() << "needs Pillow and pngcheck (packages python3-pil, pngcheck)";
    ke::test::TempDir dir;
    Bitmap image;
    ASSERT_EQ(image.Alloc(5, 2, true), 0);
    // Gives each pixel its own red, green and alpha. Pixel 9, at (4, 1), gets red 180, green 246,
    // blue 7 and alpha 225, the last tuple expected below; the largest products stay under 256, so
    // no channel spills into the next.
    for (int32_t i = 0; i < 10; ++i)
        image.data[i] = uint32_t(i * 20) | uint32_t(255 - i) << 8 | 7u << 16 | uint32_t(i * 25) << 24;
    const auto path = dir / "out.png";
    ASSERT_EQ(image.SavePNG(path.c_str()), 0u);
    EXPECT_EQ(std::system(("pngcheck -q '" + path.string() + "' >/dev/null").c_str()), 0);
    const auto output = kvtest::RunPython(dir / "read.py", "from PIL import Image\nimage = Image.open('" +
                                                               path.string() +
                                                               "')\nprint(image.mode, image.size, image.getpixel((0, 0)), "
                                                               "image.getpixel((4, 1)))\n");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "RGBA (5, 2) (0, 255, 7, 0) (180, 246, 7, 225)\n");
    image.Alloc(0, 0, true);

    Bitmap empty;
    EXPECT_NE(empty.SavePNG((dir / "empty.png").c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.png"));
}

// SaveJPG's files read back in Pillow at their size with their colours
// (within the codec's error); what it cannot write leaves nothing.
TEST(TBitmap, SaveJpgWritesAJpegThatReadsBackAndRefusesWhatItCannotWrite)
{
    if (!HavePillow())
        FAIL() << "needs Pillow (package python3-pil)";
    ke::test::TempDir dir;
    Bitmap image;
    ASSERT_EQ(image.Alloc(24, 10, true), 0);
    // The left 12 columns are strongly red and the right 12 are not. Alpha is 0 throughout, so the
    // check also shows that colours are stored as they are and not blended away.
    for (int32_t i = 0; i < 240; ++i)
        image.data[i] = (i % 24 < 12 ? 200u : 20u) | 120u << 8 | 40u << 16 | 0u << 24;
    const auto path = dir / "out.jpg";
    ASSERT_EQ(image.SaveJPG(path.c_str(), 90), 0);
    // Both sampled points lie well away from the colour edge at column 12, where JPEG loss is
    // greatest, and each channel may differ by up to 6.
    const auto output = kvtest::RunPython(
        dir / "read.py", "from PIL import Image\nimage = Image.open('" + path.string() +
                             "')\nnear = lambda p, q: all(abs(a - b) <= 6 for a, b in zip(p, q))\n"
                             "print(image.format, image.mode, image.size, near(image.getpixel((2, 5)), (200, 120, 40)), "
                             "near(image.getpixel((21, 5)), (20, 120, 40)))\n");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, "JPEG RGB (24, 10) True True\n");

    for (const int quality : {0, 101})
        EXPECT_EQ(image.SaveJPG((dir / "q.jpg").c_str(), quality), -1) << quality;
    EXPECT_EQ(image.SaveJPG((dir / "missing/out.jpg").c_str(), 90), -1);
    image.Alloc(0, 0, true);
    Bitmap empty;
    EXPECT_EQ(empty.SaveJPG((dir / "empty.jpg").c_str(), 90), -1);
    for (const char* name : {"q.jpg", "empty.jpg"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

TEST(TBitmap, AllocKeepsTheFlagsItDoesNotOwn)
{
    Bitmap image;
    uint32_t pixel = 0;
    // Sets bits from 22 upwards, the view property and bit 10 before the call, to see which of
    // them Alloc keeps.
    image.flags |= 0xABC00000u | kvBitmapViewProperty | (1u << 10);
    ASSERT_EQ(image.Alloc(8, 1, false, &pixel), 0);
    // Bit 10 is absent from the expected value, so Alloc must clear it, while the high bits and
    // the view property stay. The final 3 is the logarithm of the width 8.
    EXPECT_EQ(image.flags, 0xABC00000u | kvBitmapViewProperty | kvBitmapExternal |
                               (kvBitmapTypeImage32 << kvBitmapTypeShift) | 3u);
    // The high bits must survive a call that ends without data too.
    EXPECT_EQ(image.Alloc(0, 0, true), -1);
    EXPECT_EQ(image.flags & 0xFFC00000u, 0xABC00000u);
    EXPECT_EQ(image.data, nullptr);
}
