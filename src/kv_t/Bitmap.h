#pragma once

// TBitmap: the engine layer's 2-D array of fixed-size elements. The header
// either owns its element data, merely looks at external data, or is a view
// into another bitmap (external data with the parent's stride). An owning
// bitmap is released with Init(0, 0, true); one still owning data when it is
// destroyed reports "Error: Bitmap data left allocated!" and frees it.
//
// Also: the BMP writers for 8-bit and 32-bit (R, G, B, A) bitmaps and the
// tiled surface set, three full-size bitmaps cut into per-tile views.

#include <climits>
#include <cstdint>
#include <new>

// The flags word.
enum : uint32_t
{
    kvBitmapWidthBitMask = 0x1F, // index of the highest set bit of the width
    kvBitmapViewProperty = 0x20, // copied into views, cleared by Init
    kvBitmapExternal = 0x40, // the element data is not owned
    kvBitmapTypeShift = 7,
    kvBitmapTypeMask = 0xF << kvBitmapTypeShift,
};

// Element type codes (flags bits 7..10).
enum : uint32_t
{
    kvBitmapType8 = 0,
    kvBitmapType16 = 3,
    kvBitmapType32 = 6,
    kvBitmapTypeImage32 = 7, // the 32-bit Bitmap of the image import
    kvBitmapTypeTileBuffer = 13,
};

// An element of the 64-bit tile buffer; fresh elements hold value 0 at the
// farthest depth.
struct KvTileSample
{
    uint32_t value = 0;
    int32_t depth = INT32_MAX;
};

// Flags bits 0..4 for a width: index of its highest set bit, 0 for 0 and 1.
uint32_t kvBitmapWidthBits(int32_t width);

// The shared BMP writer behind WriteBMP8 and WriteBMP24 (bitsPerPixel 8 or
// 24, data 1 or 4 bytes per element). -1 when the size is not positive or
// does not fit the format (file size above 4 GiB), the data is missing, the
// file cannot be opened or a write falls short; the file is closed in every
// case. Rows of the image are 4-byte aligned; row 0 of the bitmap is the top
// row of the image unless bottomUp is set.
int kvWriteBMP(const char* path, int32_t width, int32_t height, int32_t stride, const void* data,
               int32_t bitsPerPixel, bool flush, bool bottomUp);

template <class TElm, uint32_t kTypeCode>
struct TBitmap
{
    int32_t width = 0;
    int32_t height = 0;
    uint32_t flags = kvBitmapExternal | (kTypeCode << kvBitmapTypeShift);
    int32_t fieldA = 0; // 0 after Init and in views
    int16_t fieldB = 0; // 0 after Init
    uint16_t fieldBUpper = 0; // left as it is by Init
    int32_t stride = 0; // elements from one row to the next
    uint64_t size = 0; // bytes of the element buffer; UINT64_MAX in a view
    TElm* data = nullptr;

    TBitmap() = default;
    ~TBitmap() { ReleaseCheck(); }
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // Releases owned data, then: allocate false adopts external (possibly
    // null) as external data; allocate true allocates width·height elements
    // when both are positive. 0 when data is present afterwards, else -1.
    int Init(int32_t w, int32_t h, bool allocate, TElm* external = nullptr)
    {
        if (data && !IsExternal())
            delete[] data;
        data = nullptr;
        size = 0;
        width = w;
        height = h;
        stride = w;
        fieldA = 0;
        fieldB = 0;
        flags = kvBitmapWidthBits(w) | (kTypeCode << kvBitmapTypeShift);
        const uint64_t count = w > 0 && h > 0 ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) : 0;
        if (!allocate)
        {
            data = external;
            flags |= kvBitmapExternal;
            size = count * sizeof(TElm);
        }
        else if (count > 0)
        {
            data = new (std::nothrow) TElm[count];
            size = data ? count * sizeof(TElm) : 0;
        }
        return data ? 0 : -1;
    }

    // Reports and frees data the bitmap still owns; views and external data
    // are skipped.
    void ReleaseCheck();

    bool IsExternal() const { return (flags & kvBitmapExternal) != 0; }
    uint32_t GetTypeCode() const { return (flags & kvBitmapTypeMask) >> kvBitmapTypeShift; }
    void SetTypeCode(uint32_t code)
    {
        flags = (flags & ~kvBitmapTypeMask) | ((code << kvBitmapTypeShift) & kvBitmapTypeMask);
    }

    TElm* Row(int32_t y) const { return data + static_cast<int64_t>(y) * stride; }
    TElm& At(int32_t x, int32_t y) const { return Row(y)[x]; }

    // A header looking at the w x h rectangle of parent at (x, y): parent's
    // stride, parent's flags with the external bit, size UINT64_MAX. A
    // rectangle outside the parent (or a parent without data) gives an empty
    // view.
    void InitView(const TBitmap& parent, int32_t x, int32_t y, int32_t w, int32_t h)
    {
        ReleaseCheck();
        const bool inside = parent.data && x >= 0 && y >= 0 && w >= 0 && h >= 0 &&
                            static_cast<int64_t>(x) + w <= parent.width && static_cast<int64_t>(y) + h <= parent.height;
        width = inside ? w : 0;
        height = inside ? h : 0;
        stride = parent.stride;
        flags = parent.flags | kvBitmapExternal;
        fieldA = 0;
        fieldB = 0;
        size = UINT64_MAX;
        data = inside ? parent.Row(y) + x : nullptr;
    }

    // 8-bit bitmaps: a grey palette, one byte per pixel.
    int WriteBMP8(const char* path, bool flush, bool bottomUp) const
        requires(sizeof(TElm) == 1)
    {
        return kvWriteBMP(path, width, height, stride, data, 8, flush, bottomUp);
    }

    // 32-bit bitmaps whose elements are the bytes R, G, B, A: 24-bit pixels.
    int WriteBMP24(const char* path, bool flush, bool bottomUp) const
        requires(sizeof(TElm) == 4)
    {
        return kvWriteBMP(path, width, height, stride, data, 24, flush, bottomUp);
    }
};

// Writes "Error: Bitmap data left allocated!\n" to kvOut.
void kvBitmapReportLeftAllocated();

template <class TElm, uint32_t kTypeCode>
void TBitmap<TElm, kTypeCode>::ReleaseCheck()
{
    if (data && !IsExternal())
    {
        kvBitmapReportLeftAllocated();
        Init(0, 0, true);
    }
}

using TBitmap8 = TBitmap<uint8_t, kvBitmapType8>;
using TBitmap16 = TBitmap<uint16_t, kvBitmapType16>;
using TBitmap32 = TBitmap<uint32_t, kvBitmapType32>;
using TBitmap32Tile = TBitmap<uint32_t, kvBitmapTypeTileBuffer>;
using TBitmap64Tile = TBitmap<KvTileSample, kvBitmapTypeTileBuffer>;

// The 32-bit bitmap of the image import.
struct Bitmap : TBitmap<uint32_t, kvBitmapTypeImage32>
{
    // Init, keeping the flag bits that Init does not own (5 and 11 to 31).
    int Alloc(int32_t w, int32_t h, bool allocate, uint32_t* external = nullptr)
    {
        constexpr uint32_t kInitBits = kvBitmapWidthBitMask | kvBitmapExternal | kvBitmapTypeMask;
        const uint32_t kept = flags & ~kInitBits;
        const int result = Init(w, h, allocate, external);
        flags |= kept;
        return result;
    }

    // Writes width x height pixels, rows in buffer order, as an 8-bit RGBA
    // PNG file through LodePNG and returns LodePNG's error code (0 on
    // success). A bitmap without pixels or with an empty size writes nothing
    // and gives 48, LodePNG's code for empty input.
    unsigned SavePNG(const char* path) const;
    // Writes the pixels, rows in buffer order, alpha dropped, as a JPEG file
    // of that quality (1 to 100) through stb_image_write. 0, or -1 (nothing
    // left at the path) for a bitmap without pixels, a quality outside 1 to
    // 100, a failed encode or a file that cannot be written.
    int SaveJPG(const char* path, int quality) const;
};

// Tile layouts of a tiled surface: the selected (columns, rows) choice, the
// border around the usable area, the guard inset of the inner views and the
// alignment of x coordinates.
struct KvTileGridTable
{
    struct Choice
    {
        int32_t columns, rows;
    };

    int32_t selectedChoice;
    int32_t border;
    int32_t guard;
    int32_t alignment;
    Choice choices[20];

    void Init();
};

// The views of one tile: outer views of the sample and colour bitmaps and
// inner views (inset by the guard) of all three bitmaps.
struct KvSurfaceTile
{
    TBitmap64Tile outerSamples;
    TBitmap32Tile outerColours;
    TBitmap64Tile innerSamples;
    TBitmap32Tile innerColours;
    Bitmap innerImage;

    void Construct();
    void Destroy();
};

struct KvTiledSurfaceSet
{
    TBitmap64Tile samples;
    TBitmap32Tile colours;
    Bitmap image;
    KvTileGridTable grid;
    KvSurfaceTile tiles[64];

    KvTiledSurfaceSet() { Construct(); }
    ~KvTiledSurfaceSet() { Destroy(); }
    KvTiledSurfaceSet(const KvTiledSurfaceSet&) = delete;
    KvTiledSurfaceSet& operator=(const KvTiledSurfaceSet&) = delete;

    // Empty bitmaps, the tile-grid table and empty tiles.
    void Construct();
    // Releases what the set holds; with a positive size allocates the three
    // bitmaps (samples (0, INT_MAX), colours 0x666666, image INT_MAX - 1) and
    // cuts them into tiles, or releases all three when one allocation fails.
    void Init(int32_t w, int32_t h);
    void SplitIntoTiles();
    void ReleaseAll();
    void Destroy();

    int32_t TileCount() const;
};

// The process-wide host of the tiled surface sets, built empty at start-up.
struct KvTiledSurfaceHost
{
    struct OutputSize
    {
        int32_t width, height;
    };

    // The volume renderer's material binding prints its one note of the
    // process while this is 1 and clears it then.
    int32_t materialBindingFlag;
    int32_t outputSizeIndex;
    int32_t outputSizeCount;
    OutputSize outputSizes[6];
    KvTiledSurfaceSet surfaceSets[2];
    // Scratch headers for the users of the tile sets; zeroed at start-up.
    TBitmap32Tile workRecords[64];
    Bitmap image;
    // Start-up values for the users of the tile sets: 1, 100 and 1.
    int32_t workEnabled;
    int32_t workPercent;
    uint64_t workGeneration;

    KvTiledSurfaceHost() { Construct(); }
    void Construct();
};

extern KvTiledSurfaceHost kvTiledSurfaceHost;
