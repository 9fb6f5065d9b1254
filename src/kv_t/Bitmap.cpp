/*
 * Writes bitmaps to BMP, PNG and JPEG files and manages sets of three equally sized bitmaps that
 * are cut into a grid of tiles. A set owns the pixels, while its tiles hold only views into them,
 * so the views are reset before the pixels are released and rebuilt after each allocation. Init()
 * allocates, splits and fills a set, and ReleaseAll() and Destroy() take it down again. The file
 * writers check their arguments before they open anything and report failure through their return
 * value.
 */
#include "kv_t/Bitmap.h"

#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <lodepng.h>

// The bitmaps sit below the image library, so they compile a private copy of
// stb_image_write for their JPEG files.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
// 14 bytes of file header plus 40 bytes of info header; the pixels or the palette follow directly.
constexpr uint32_t kBmpHeaderBytes = 54;
constexpr uint32_t kBmpPaletteBytes = 256 * 4;
// Pixels converted per write of the 24-bit writer.
constexpr int32_t kRowChunkPixels = 4096;

// Stores the low byte first whatever the host's byte order, as BMP fields require.
void Put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// With an element size of 1, fwrite returns a byte count, so a short write shows as false. A count
// of 0 succeeds.
bool WriteAll(FILE* file, const void* bytes, size_t count)
{
    return std::fwrite(bytes, 1, count, file) == count;
}

// One image row: the pixels of bitmap row r, then zeros up to rowBytes.
bool WriteRow(FILE* file, const uint8_t* row, int32_t width, int32_t bitsPerPixel, uint64_t rowBytes)
{
    // Rows are padded to a multiple of 4 bytes, so at most 3 zeros are needed.
    static constexpr uint8_t kZeros[4] = {};
    uint64_t pixelBytes;
    if (bitsPerPixel == 8)
    {
        pixelBytes = static_cast<uint64_t>(width);
        if (!WriteAll(file, row, pixelBytes))
            return false;
    }
    else
    {
        pixelBytes = 3 * static_cast<uint64_t>(width);
        uint8_t converted[kRowChunkPixels * 3];
        for (int32_t first = 0; first < width; first += kRowChunkPixels)
        {
            // The last chunk may be short: a width of 5000 is written as 4096 and then 904 pixels.
            const int32_t count = std::min(kRowChunkPixels, width - first);
            const uint8_t* rgba = row + 4 * static_cast<int64_t>(first);
            for (int32_t i = 0; i < count; ++i)
            {
                // The source is R, G, B, A and BMP stores B, G, R, so the outer two channels swap
                // and alpha is dropped.
                converted[3 * i + 0] = rgba[4 * i + 2];
                converted[3 * i + 1] = rgba[4 * i + 1];
                converted[3 * i + 2] = rgba[4 * i + 0];
            }
            if (!WriteAll(file, converted, 3 * static_cast<size_t>(count)))
                return false;
        }
    }
    return WriteAll(file, kZeros, rowBytes - pixelBytes);
}
} // namespace

// Finds the highest byte of the width that is not zero and adds its bit offset to that byte's
// table entry. For 640 (0x280) this is byte 1 with value 2, giving KvHighestBitTable[2] + 8 before
// the mask. A width of 0 falls through to table entry 0.
uint32_t kvBitmapWidthBits(int32_t width)
{
    const auto w = static_cast<uint32_t>(width);
    for (int byte = 3; byte >= 0; --byte)
        if (const auto b = static_cast<uint8_t>(w >> (8 * byte)); b != 0)
            return (KvHighestBitTable[b] + 8u * byte) & kvBitmapWidthBitMask;
    return KvHighestBitTable[0] & kvBitmapWidthBitMask;
}

void kvBitmapReportLeftAllocated()
{
    kvOut.WriteStr("Error: Bitmap data left allocated!\n");
}

// Returns 0 on success and -1 on refused arguments or a failed write. The source has 1 byte a
// pixel for 8 bits but 4 bytes a pixel for 24 bits, and stride counts pixels, not bytes. bottomUp
// says that row 0 of the data is the bottom of the image.
int kvWriteBMP(const char* path, int32_t width, int32_t height, int32_t stride, const void* data,
               int32_t bitsPerPixel, bool flush, bool bottomUp)
{
    if (!path || !data || width <= 0 || height <= 0 || (bitsPerPixel != 8 && bitsPerPixel != 24))
        return -1;
    const bool grey = bitsPerPixel == 8;
    // Rounds up to a multiple of 4: a width of 5 gives 8 bytes in grey and 16 (from 15) in colour.
    const uint64_t rowBytes = grey ? (static_cast<uint64_t>(width) + 3) & ~uint64_t{3}
                                   : (3 * static_cast<uint64_t>(width) + 3) & ~uint64_t{3};
    const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(height);
    const uint32_t dataOffset = grey ? kBmpHeaderBytes + kBmpPaletteBytes : kBmpHeaderBytes;
    // The size fields of the header have 32 bits. The product is formed in 64 bits, which hold
    // even the largest width and height, so the test itself cannot wrap.
    if (imageBytes + dataOffset > UINT32_MAX)
        return -1;

    // Bytes not set below stay zero, among them the compression field at offset 30, where zero
    // means uncompressed.
    uint8_t header[kBmpHeaderBytes] = {'B', 'M'};
    Put32(header + 2, static_cast<uint32_t>(dataOffset + imageBytes));
    Put32(header + 10, dataOffset);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(width));
    // A positive height declares rows stored from the bottom up, which the row loop below must
    // match.
    Put32(header + 22, static_cast<uint32_t>(height));
    Put16(header + 26, 1);
    Put16(header + 28, static_cast<uint16_t>(bitsPerPixel));
    Put32(header + 34, static_cast<uint32_t>(imageBytes));
    Put32(header + 38, 256);
    Put32(header + 42, 256);
    Put32(header + 46, grey ? 256 : 16777216);
    Put32(header + 50, grey ? 256 : 16777216);

    // Opening truncates an existing file, so it comes after the checks: refused arguments leave
    // that file untouched.
    FILE* file = std::fopen(path, "w+b");
    if (!file)
        return -1;
    bool ok = WriteAll(file, header, sizeof header);
    if (ok && grey)
    {
        uint8_t palette[kBmpPaletteBytes];
        for (int i = 0; i < 256; ++i)
        {
            const auto v = static_cast<uint8_t>(i);
            palette[4 * i + 0] = v;
            palette[4 * i + 1] = v;
            palette[4 * i + 2] = v;
            palette[4 * i + 3] = 0;
        }
        ok = WriteAll(file, palette, sizeof palette);
    }
    // BMP rows run from the bottom of the image up.
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t rowStride = static_cast<int64_t>(stride) * (grey ? 1 : 4);
    for (int32_t n = height - 1; ok && n >= 0; --n)
    {
        // For a height of 3 the rows go out as 2, 1, 0 from top-down data and as 0, 1, 2 from
        // bottom-up data.
        const int32_t r = bottomUp ? height - 1 - n : n;
        ok = WriteRow(file, bytes + r * rowStride, width, bitsPerPixel, rowBytes);
    }
    if (ok && flush)
        ok = std::fflush(file) == 0;
    // Closes after a failed write too. Its result counts, because buffered bytes may only fail to
    // reach the file here.
    const bool closed = std::fclose(file) == 0;
    return ok && closed ? 0 : -1;
}

// --- Tiled surfaces ---------------------------------------------------------

void KvTileGridTable::Init()
{
    // Entry 3 is {4, 1}, so TileCount() gives 4.
    selectedChoice = 3;
    border = 2;
    guard = 2;
    alignment = 2;
    // The largest product is 64, from {8, 8}; a selected choice must not exceed the set's tiles
    // array.
    static constexpr Choice kChoices[20] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {3, 2}, {4, 2}, {5, 2},
                                            {4, 3}, {5, 3}, {6, 3}, {7, 3}, {6, 4}, {7, 4}, {8, 4},
                                            {9, 4}, {8, 5}, {9, 5}, {10, 5}, {8, 7}, {8, 8}};
    std::copy(std::begin(kChoices), std::end(kChoices), choices);
}

void KvSurfaceTile::Construct()
{
    outerSamples.Init(0, 0, false);
    outerColours.Init(0, 0, false);
    innerSamples.Init(0, 0, false);
    innerColours.Init(0, 0, false);
    innerImage.Init(0, 0, false);
}

void KvSurfaceTile::Destroy()
{
    // Views only: nothing is owned, the checks only guard against misuse.
    outerSamples.ReleaseCheck();
    outerColours.ReleaseCheck();
    innerSamples.ReleaseCheck();
    innerColours.ReleaseCheck();
    innerImage.ReleaseCheck();
    Construct();
}

void KvTiledSurfaceSet::Construct()
{
    samples.Init(0, 0, false);
    colours.Init(0, 0, false);
    image.Init(0, 0, false);
    grid.Init();
    for (KvSurfaceTile& tile : tiles)
        tile.Construct();
}

void KvTiledSurfaceSet::ReleaseAll()
{
    // The tile views point into the three bitmaps, so they are emptied before that memory goes.
    for (KvSurfaceTile& tile : tiles)
        tile.Construct();
    samples.Init(0, 0, true);
    colours.Init(0, 0, true);
    image.Init(0, 0, true);
}

void KvTiledSurfaceSet::Init(int32_t w, int32_t h)
{
    // Owned data is released before the headers are reset, so a set that is
    // initialised again does not lose its buffers.
    ReleaseAll();
    // This also discards a grid choice made earlier; the split below uses the defaults.
    grid.Init();
    if (w <= 0 || h <= 0)
        return;
    const bool allocated =
        samples.Init(w, h, true) == 0 && colours.Init(w, h, true) == 0 && image.Init(w, h, true) == 0;
    if (!allocated)
    {
        // The && chain stops at the first failure, so some bitmaps may already hold memory.
        // Releasing all three leaves an empty set, not a partial one.
        ReleaseAll();
        return;
    }
    samples.SetTypeCode(kvBitmapTypeTileBuffer);
    colours.SetTypeCode(kvBitmapTypeTileBuffer);
    image.SetTypeCode(kvBitmapTypeImage32);
    SplitIntoTiles();
    std::fill(colours.data, colours.data + static_cast<uint64_t>(w) * h, 0x666666u);
    std::fill(image.data, image.data + static_cast<uint64_t>(w) * h, static_cast<uint32_t>(INT32_MAX - 1));
}

int32_t KvTiledSurfaceSet::TileCount() const
{
    const KvTileGridTable::Choice& choice = grid.choices[grid.selectedChoice];
    return choice.columns * choice.rows;
}

// Cuts the area inside the border into columns and rows. A 1280-pixel width in four columns has
// 1276 usable pixels, and column 1 runs from (2 + 319) & -2 = 320 to 640. Its inner view starts at
// 322 and is 316 wide. Multiplying before dividing keeps rounding from adding up, and a tile's end
// uses the same formula as the next one's start, so neighbours meet without gap or overlap.
void KvTiledSurfaceSet::SplitIntoTiles()
{
    const KvTileGridTable::Choice& choice = grid.choices[grid.selectedChoice];
    const int64_t b = grid.border, g = grid.guard;
    // Clears the low bits to round down, which works only for a power of two: 2 gives -2. Only x
    // positions are aligned, not y.
    const int64_t mask = -static_cast<int64_t>(grid.alignment);
    const int64_t usableHeight = samples.height - 2 * b;
    const int64_t usableWidth = samples.width - 2 * b;
    for (int32_t i = 0; i < choice.rows; ++i)
        for (int32_t j = 0; j < choice.columns; ++j)
        {
            const int64_t y0 = b + usableHeight * i / choice.rows;
            const int64_t y1 = b + usableHeight * (i + 1) / choice.rows;
            const int64_t x0 = (b + usableWidth * j / choice.columns) & mask;
            const int64_t x1 = (b + usableWidth * (j + 1) / choice.columns) & mask;
            const auto tileHeight = static_cast<int32_t>(y1 - y0);
            const auto tileWidth = static_cast<int32_t>(x1 - x0);
            // Tiles are stored row by row; entries from TileCount() on are not touched here.
            KvSurfaceTile& tile = tiles[i * choice.columns + j];
            tile.outerSamples.InitView(samples, static_cast<int32_t>(x0), static_cast<int32_t>(y0), tileWidth,
                                       tileHeight);
            tile.outerColours.InitView(colours, static_cast<int32_t>(x0), static_cast<int32_t>(y0), tileWidth,
                                       tileHeight);

            const auto innerX = static_cast<int32_t>((x0 + g) & mask);
            const auto innerY = static_cast<int32_t>(y0 + g);
            const auto innerWidth = static_cast<int32_t>(((x1 - g) & mask) - innerX);
            const auto innerHeight = static_cast<int32_t>(tileHeight - 2 * g);
            tile.innerSamples.InitView(samples, innerX, innerY, innerWidth, innerHeight);
            tile.innerColours.InitView(colours, innerX, innerY, innerWidth, innerHeight);
            // The image gets only an inner view, without the guard pixels around it.
            tile.innerImage.InitView(image, innerX, innerY, innerWidth, innerHeight);
        }
}

void KvTiledSurfaceSet::Destroy()
{
    ReleaseAll();
    for (KvSurfaceTile& tile : tiles)
        tile.Destroy();
    samples.ReleaseCheck();
    colours.ReleaseCheck();
    image.ReleaseCheck();
}

void KvTiledSurfaceHost::Construct()
{
    materialBindingFlag = 1;
    // Index 2 selects {1280, 720}; outputSizeCount must stay equal to the length of the table.
    outputSizeIndex = 2;
    static constexpr OutputSize kSizes[6] = {{640, 360},   {960, 540},   {1280, 720},
                                             {1600, 900}, {1920, 1080}, {2560, 1440}};
    std::copy(std::begin(kSizes), std::end(kSizes), outputSizes);
    outputSizeCount = 6;
    for (KvTiledSurfaceSet& set : surfaceSets)
        set.Construct();
    for (TBitmap32Tile& record : workRecords)
    {
        record.Init(0, 0, false);
        record.flags = 0;
    }
    image.Init(0, 0, false);
    workEnabled = 1;
    workPercent = 100;
    workGeneration = 1;
}

KvTiledSurfaceHost kvTiledSurfaceHost;

// Returns lodepng's error code, 0 for success. No stride is passed, so the rows must lie directly
// one after another, 4 bytes a pixel in R, G, B, A order.
unsigned Bitmap::SavePNG(const char* path) const
{
    constexpr unsigned kEmptyInput = 48;
    if (!data || width <= 0 || height <= 0)
        return kEmptyInput;
    return lodepng_encode32_file(path, reinterpret_cast<const unsigned char*>(data), unsigned(width),
                                 unsigned(height));
}

// Returns 0 or -1. As for PNG, the rows must be contiguous.
int Bitmap::SaveJPG(const char* path, int quality) const
{
    if (!data || width <= 0 || height <= 0 || quality < 1 || quality > 100)
        return -1;
    // Encoded in memory first: stb_image_write's own file writer does not
    // tell a failed write.
    std::vector<unsigned char> jpeg;
    // The encoder delivers its output in pieces, so each call appends. The lambda captures
    // nothing, since it must convert to a plain function pointer, and reaches the vector through
    // context.
    const auto append = [](void* context, void* bytes, int size)
    {
        auto& out = *static_cast<std::vector<unsigned char>*>(context);
        out.insert(out.end(), static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + size);
    };
    // Four bytes a pixel, R, G, B and an alpha that JPEG does not keep.
    if (stbi_write_jpg_to_func(append, &jpeg, width, height, 4, data, quality) == 0)
        return -1;
    bool written = false;
    if (FILE* file = std::fopen(path, "wb"))
    {
        written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
        // fclose stands first so that it runs even when the write failed; the other order would
        // skip it and leak the handle.
        written = std::fclose(file) == 0 && written;
        // A partly written file is removed, but only if this call managed to open it.
        if (!written)
            std::remove(path);
    }
    return written ? 0 : -1;
}
