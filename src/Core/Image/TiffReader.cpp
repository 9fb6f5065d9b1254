// TIFF files through libtiff's RGBA-image reader. Pictures of one sample per
// pixel keep their raw samples: the reader's own conversion to packed RGBA is
// replaced by put routines that place each decoded run by the image's own
// bytes per pixel; 32-bit samples, which that reader refuses, are read as
// stored without it. Every other picture takes libtiff's conversion (R, G, B,
// A bytes). No orientation is applied: rows stay in the file's stored order.

#include "Core/File/FilePath.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/System/Log.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace ke
{
namespace
{
// The largest single allocation libtiff may make for one file (a strip or a
// tile buffer); hostile headers asking for more fail the read instead.
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(512) << 20;

// libtiff's reader state with the destination of the put routines, which
// receive the address of `reader` and so of the whole record.
struct RawRaster
{
    TIFFRGBAImage reader;
    uint8_t* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerPixel = 0;
    uint32_t bitsPerSample = 0;
};
static_assert(std::is_standard_layout_v<RawRaster>);

RawRaster& RasterOf(TIFFRGBAImage* reader)
{
    return *reinterpret_cast<RawRaster*>(reader);
}

// A run of `rows` rows of `width` pixels at (x, y), clipped to the image (a
// hostile file must not move it outside).
bool ClipRun(const RawRaster& raster, uint32_t x, uint32_t y, uint32_t& width, uint32_t& rows)
{
    if (x >= raster.width || y >= raster.height)
        return false;
    width = std::min(width, raster.width - x);
    rows = std::min(rows, raster.height - y);
    return true;
}

// 8, 16 and 32 bits per sample: the samples are copied as they are. The
// skews count pixels; only the source one matters, since the destination
// advances one image row per row.
void PutRawRun(TIFFRGBAImage* reader, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t rows,
               int32_t sourceSkew, int32_t, unsigned char* source)
{
    RawRaster& raster = RasterOf(reader);
    const size_t sourcePitch = (int64_t(width) + sourceSkew) * raster.bytesPerPixel;
    if (!ClipRun(raster, x, y, width, rows))
        return;
    const size_t imagePitch = size_t(raster.width) * raster.bytesPerPixel;
    uint8_t* destination = raster.data + size_t(y) * imagePitch + size_t(x) * raster.bytesPerPixel;
    for (uint32_t row = 0; row < rows; ++row)
    {
        std::memcpy(destination, source, size_t(width) * raster.bytesPerPixel);
        destination += imagePitch;
        source += sourcePitch;
    }
}

// 1, 2 and 4 bits per sample: each sample becomes one byte scaled to 0..255,
// the first pixel of a byte in its most significant bits. A source row holds
// width + skew pixels, padded to whole bytes.
void PutSubByteRun(TIFFRGBAImage* reader, uint32_t*, uint32_t x, uint32_t y, uint32_t width, uint32_t rows,
                   int32_t sourceSkew, int32_t, unsigned char* source)
{
    RawRaster& raster = RasterOf(reader);
    const uint32_t bits = raster.bitsPerSample;
    const size_t sourcePitch = ((int64_t(width) + sourceSkew) * bits + 7) / 8;
    if (!ClipRun(raster, x, y, width, rows))
        return;
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    uint8_t* destination = raster.data + size_t(y) * raster.width + x;
    for (uint32_t row = 0; row < rows; ++row)
    {
        for (uint32_t column = 0; column < width; ++column)
        {
            const uint32_t shift = bits * (perByte - 1 - column % perByte);
            const uint32_t value = (source[column / perByte] >> shift) & mask;
            destination[column] = static_cast<uint8_t>(value * 255 / mask);
        }
        destination += raster.width;
        source += sourcePitch;
    }
}

// libtiff's messages go nowhere: a failing load logs its own one line, and
// the library's default handlers would print to stderr.
int IgnoreLibtiffMessage(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

std::unique_ptr<TIFF, TiffCloser> OpenTiff(const std::string& utf8Path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options, &IgnoreLibtiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &IgnoreLibtiffMessage, nullptr);
    TIFF* tiff = TIFFOpenExt(utf8Path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    return std::unique_ptr<TIFF, TiffCloser>(tiff);
}

// A single 32-bit sample per pixel, which libtiff's RGBA reader refuses: the
// samples are read as stored, line by line or tile by tile, into `data`
// (width x height x 4 bytes). Tiles reaching past the image are clipped.
bool ReadRaw32BitSamples(TIFF* tiff, uint8_t* data, uint32_t width, uint32_t height)
{
    const size_t pitch = size_t(width) * 4;
    if (!TIFFIsTiled(tiff))
    {
        const tmsize_t lineSize = TIFFScanlineSize(tiff);
        if (lineSize <= 0 || uint64_t(lineSize) < pitch)
            return false;
        std::vector<uint8_t> line(static_cast<size_t>(lineSize));
        for (uint32_t row = 0; row < height; ++row)
        {
            if (TIFFReadScanline(tiff, line.data(), row, 0) < 0)
                return false;
            std::memcpy(data + row * pitch, line.data(), pitch);
        }
        return true;
    }
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const tmsize_t tileSize = TIFFTileSize(tiff);
    const uint64_t tilePitch = uint64_t(tileWidth) * 4;
    if (tileWidth == 0 || tileHeight == 0 || tileSize <= 0 || tileSize > kMaxLibtiffAllocation ||
        uint64_t(tileSize) / tilePitch < tileHeight)
        return false;
    std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
    for (uint64_t y = 0; y < height; y += tileHeight)
        for (uint64_t x = 0; x < width; x += tileWidth)
        {
            if (TIFFReadTile(tiff, tile.data(), uint32_t(x), uint32_t(y), 0, 0) < 0)
                return false;
            const size_t runBytes = size_t(std::min<uint64_t>(tileWidth, width - x)) * 4;
            const uint64_t rows = std::min<uint64_t>(tileHeight, height - y);
            for (uint64_t row = 0; row < rows; ++row)
                std::memcpy(data + (y + row) * pitch + x * 4, tile.data() + row * tilePitch, runBytes);
        }
    return true;
}

struct ReaderEnd
{
    void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};
} // namespace

bool Image::LoadTiffFromFile(const FilePath& path)
{
    Clear();
    const std::string utf8 = PathToUtf8(path);
    const std::unique_ptr<TIFF, TiffCloser> tiff = OpenTiff(utf8);
    if (!tiff)
        return false;

    // libtiff's reader refuses sample sizes it cannot convert before it
    // starts, so raw samples of other sizes are told apart here.
    uint16_t samplesPerPixel = 1;
    uint16_t bitsPerSample = 1;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    const bool raw = samplesPerPixel == 1;
    if (raw && bitsPerSample != 1 && bitsPerSample != 2 && bitsPerSample != 4 && bitsPerSample != 8 &&
        bitsPerSample != 16 && bitsPerSample != 32)
    {
        KE_LOG_ERROR("Failed to load tiff from '{}': Unsupported bits per sample", utf8);
        return false;
    }

    if (raw && bitsPerSample == 32)
    {
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
        if (width == 0 || height == 0)
        {
            KE_LOG_ERROR("Failed to load tiff from '{}': Unsupported format", utf8);
            return false;
        }
        const uint64_t byteCount = uint64_t(width) * height * 4;
        if (byteCount > kMaxDecodedBytes)
        {
            KE_LOG_ERROR("Failed to load tiff from '{}': Image too large", utf8);
            return false;
        }
        data.assign(byteCount, 0);
        if (!ReadRaw32BitSamples(tiff.get(), data.data(), width, height))
        {
            Clear();
            KE_LOG_ERROR("Failed to load tiff from '{}': TIFFRGBAImageGet failed.", utf8);
            return false;
        }
        format = PixelFormat::UInt32;
        levels.push_back({int32_t(width), int32_t(height), 1, data.data(), uint32_t(byteCount)});
        return true;
    }

    RawRaster raster{};
    char message[1024] = {};
    if (!TIFFRGBAImageBegin(&raster.reader, tiff.get(), 0, message))
    {
        KE_LOG_WARN("Failed to load tiff image from '{}': {}", utf8, message);
        return false;
    }
    const std::unique_ptr<TIFFRGBAImage, ReaderEnd> reader(&raster.reader);
    raster.reader.req_orientation = 0;

    PixelFormat decodedFormat = PixelFormat::RGBA8888;
    raster.bytesPerPixel = 4;
    if (raw)
    {
        // libtiff counts a single sample as contiguous; anything else is a
        // layout these routines do not place.
        if (!raster.reader.isContig)
        {
            KE_LOG_ERROR("Failed to load tiff from '{}': Unsupported format", utf8);
            return false;
        }
        raster.bitsPerSample = bitsPerSample;
        raster.bytesPerPixel = std::max(1, bitsPerSample / 8);
        decodedFormat = bitsPerSample <= 8    ? PixelFormat::UInt8
                        : bitsPerSample == 16 ? PixelFormat::UInt16
                                              : PixelFormat::UInt32;
        raster.reader.put.contig = bitsPerSample < 8 ? &PutSubByteRun : &PutRawRun;
    }

    raster.width = raster.reader.width;
    raster.height = raster.reader.height;
    if (raster.width == 0 || raster.height == 0)
    {
        KE_LOG_ERROR("Failed to load tiff from '{}': Unsupported format", utf8);
        return false;
    }
    // The raster is allocated from the header alone, before a strip is read:
    // the other decoders' ceiling keeps a file of a few hundred bytes from
    // asking for gigabytes (and both sides within an int).
    const uint64_t byteCount = uint64_t(raster.width) * raster.height * raster.bytesPerPixel;
    if (byteCount > kMaxDecodedBytes)
    {
        KE_LOG_ERROR("Failed to load tiff from '{}': Image too large", utf8);
        return false;
    }
    data.assign(byteCount, 0);
    raster.data = data.data();
    // libtiff's own conversion writes one packed 32-bit value per pixel.
    if (!TIFFRGBAImageGet(&raster.reader, reinterpret_cast<uint32_t*>(data.data()), raster.width, raster.height))
    {
        Clear();
        KE_LOG_ERROR("Failed to load tiff from '{}': TIFFRGBAImageGet failed.", utf8);
        return false;
    }
    format = decodedFormat;
    levels.push_back({int32_t(raster.width), int32_t(raster.height), 1, data.data(), uint32_t(byteCount)});
    return true;
}
} // namespace ke
