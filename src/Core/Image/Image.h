#pragma once

// ke::Image: a picture on the CPU side. One byte buffer holds every mip level
// of the picture, level 0 (the largest) first; each level record tells where
// the level lies in that buffer and how many bytes it has. A level holds its
// depth slices, or the six faces of a cube, one after another, each made of
// rows of GetRowPitch bytes. Which picture row comes first is up to whoever
// filled the image.
//
// A level may have no bytes in memory (null `pixels`): images that only
// describe a GPU texture, and images whose pixels were given away with
// ReleaseData. A non-null `pixels` always points into the image's own `data`
// with all its bytes inside it.
//
// Images are plain values, used by one thread at a time.
//
// Loading from DDS and PVR texture files keeps the file in `data` and points
// the levels at the bytes where the file stores them, the file's first row
// first, so compressed blocks reach the GPU as stored. A file whose header
// does not fit its bytes (cut short, negative sizes, more than 32 levels,
// levels or cube faces past the end, a level beyond 32 bits) is refused like
// one of an unknown format: one error line, the image cleared, false.
//
// Decoding (loaders return false on bad input and log one line; they never
// throw for it; different images may load on different threads at once):
// - stb_image reads JPEG, PNG, BMP, TGA, GIF (first frame), PSD, PIC, PNM and
//   Radiance HDR; libwebp reads WebP. Their rows come bottom row first, and
//   the format follows from the channels and the bytes per channel: 1, 3 or 4
//   channels of 8 bits (A8, RGB888, RGBA8888), 16 bits (UInt16, RGB16U,
//   RGBA16U) or 32-bit floats (R32f, RGB32f, RGBA32f); a two-channel (grey
//   and alpha) picture loads as one level of bytes in an Unknown image.
// - libtiff reads TIFF files with the rows in the file's stored order: one
//   sample per pixel of 1, 2, 4, 8, 16 or 32 bits stays raw (UInt8, sub-byte
//   values scaled to 0..255, UInt16 or UInt32); more samples become
//   RGBA8888.
// Messages: "Image file '{}' cannot be loaded, failed to open file.", "Image
// file '{}' of size {} bytes cannot be loaded, invalid data or locked",
// "Failed to load image from memory due to: {}" (stb_image's reason), "{}
// image skipped: this format is not supported by the built-in image loader
// (stb_image). ..." (OpenEXR, KTX, KTX2, DDS), "Failed to load WebP image:
// ...", "Failed to load tiff image from '{}': {}" (libtiff's reason) and
// "Failed to load tiff from '{}': ..." (Unsupported bits per sample,
// Unsupported format, Image too large, TIFFRGBAImageGet failed.).
//
// Encoding (SaveAsJPG, SaveAsPNG): level 0 of an RGB888 or RGBA8888 image,
// optionally scaled down to fit a maximum size, written with its last row in
// memory as the file's first row, so decoded pictures come out the right way
// up. The bytes are appended to the output. An Unknown image is refused
// silently; an image without pixels ("Image::SaveAsJPG - Image has no data to
// save as JPG") or of another format ("Image::SaveAsJPG - Image must be in
// RGB888 or RGBA8888 format to save as JPG", and the same for PNG) with one
// line. Encodes change no process-wide state and may run on any thread.

#include "Core/File/FilePathFwd.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Math/MathFwd.h"
#include "Core/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ke
{
namespace lua
{
class StateView;
}
// Core/Image/ImageSampler.h
enum class PixelWrap : int32_t;
enum class PixelFilter : uint8_t;

class Image
{
public:
    struct MipLevel
    {
        int32_t width = 0;
        int32_t height = 0;
        // Depth slices; 1 for flat images.
        int32_t depth = 0;
        // The level's first byte inside `data`, or null.
        uint8_t* pixels = nullptr;
        // All slices, or all six faces of a cube.
        uint32_t byteSize = 0;
    };

    // The constructors that compute a level's size refuse one that does not
    // fit the 32-bit byte size of a level, or a negative width, height or
    // depth, with std::runtime_error; allocation failure throws
    // std::bad_alloc.

    // No data, no levels, Unknown.
    Image();
    // One zero-filled level of bits per pixel x width x height x depth (x 6
    // for a cube) / 8 bytes.
    Image(TVector2<int> size, int32_t depth, bool cube, PixelFormat format);
    // One flat zero-filled level of bits per pixel x width x height / 8 bytes.
    Image(TVector2<int> size, PixelFormat format);
    // One flat level of `byteCount` bytes (0: bits per pixel x width x height
    // / 8) copied from `source`. Without a source the image holds no bytes:
    // the level keeps its size and has null `pixels`.
    Image(TVector2<int> size, const uint8_t* source, uint64_t byteCount, PixelFormat format);
    // LoadFromFile; an invalid image when it fails.
    explicit Image(const FilePath& path);
    // LoadFromMemory; an invalid image when it fails.
    Image(const uint8_t* bytes, size_t count, int32_t channels);

    // Copies carry the bytes; each level points at the same offset of the
    // copy's own buffer. Neither copies nor moves carry `name`.
    Image(const Image& other);
    Image& operator=(const Image& other);
    // The source is left as a default image (keeping its name).
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // Drops the bytes and the levels and makes the image Unknown; `name` stays.
    void Clear();
    // Drops the bytes only; levels, format and the cube flag stay, so the
    // image still describes a texture that received its pixels.
    void ReleaseData();
    // Replaces `data` with width x height x channels x bytesPerChannel bytes
    // from `source` and appends one level over them; the format follows from
    // the channel count and bytes per channel (1, 3 or 4 channels of 1, 2 or
    // 4 float bytes; anything else gives Unknown). Levels added before keep
    // their offsets while they still fit the new buffer and lose their
    // pixels otherwise. Refuses a size beyond a level's 32-bit byte size, or
    // a negative argument, with std::runtime_error.
    void SetPixels(int32_t width, int32_t height, int32_t channels, int32_t bytesPerChannel, const uint8_t* source);

    // `data` holds a whole DDS file (header included); appends its levels.
    // A cube map with several levels is rebuilt so that each level's six
    // faces lie together (the header is dropped). "Unsupported pixel format
    // in DDS file" for a format that no table maps.
    bool LoadDDSFromMemory();
    // `data` holds a whole PVR file, version 3 or the legacy header; PVR
    // images are always flat. "Unsupported pixel format in PVR3 file" or
    // "... in PVR file" for a format that no table maps.
    bool LoadPVRFromMemory(bool isVersion3);

    // The bytes of the levels that have pixels in memory.
    uint64_t GetDataSize() const;
    // Bytes per block x (width of level 0 / block width, rounded down); 0
    // without a level or a format.
    int64_t GetRowPitch() const;
    bool IsValid() const { return format != PixelFormat::Unknown; }
    bool IsCube() const { return cube; }

    // Clears the image, reads the whole file into `data` and loads it by its
    // first bytes: DDS and PVR files through their loaders below, TIFF
    // through libtiff (the file is read again by libtiff); a file named *.tga
    // (any case) through stb_image's TGA reader when that accepts it (a TGA
    // whose palette or pixels run past the end of the file is refused with
    // "Failed to load image from memory due to: outofdata");
    // anything else through LoadFromMemory. A file that does not open logs
    // "Image file '{}' cannot be loaded, failed to open file.", an empty or
    // unread one "Image file '{}' of size {} bytes cannot be loaded, invalid
    // data or locked". On failure the image is cleared.
    bool LoadFromFile(const FilePath& path);
    // Decodes encoded bytes into this (empty) image: WebP ("RIFF" and "WEBP"
    // tags) through LoadWebPFromMemory, the rest through stb_image. `channels`
    // 1, 3 or 4 converts to that many channels; any other value keeps the
    // file's. Adds nothing on failure.
    bool LoadFromMemory(const uint8_t* bytes, size_t count, int32_t channels);
    // Reads a TIFF file into this image; cleared on failure.
    bool LoadTiffFromFile(const FilePath& path);
    // WebP: `channels` 4 gives RGBA8888, 0 RGBA8888 or RGB888 as the file
    // has alpha or not, 1 A8 (grey = (77 R + 150 G + 29 B) >> 8), any other
    // value RGB888.
    bool LoadWebPFromMemory(const uint8_t* bytes, size_t count, int32_t channels);
    // Converts every level into a new buffer in `target` (PixelConvert.cpp):
    // the levels lie back to back, level 0 first, each sized by whole blocks
    // (bytes per block x ceil(width / block width) x ceil(height / block
    // height) per slice, a width or height of 0 counting one block for block
    // formats), and a cube converts all six faces of each level. Bytes kept in
    // front of level 0 (a DDS or PVR header) are dropped; `name` and `cube`
    // stay. BC1 levels whose sides are not multiples of 4 are coded through a
    // block-padded buffer (edge pixels repeated), so no byte outside a level
    // is touched. An image without levels always succeeds. Refused, with
    // "Failed to convert image format of mip map #{}" (the level, from 0) and
    // the image untouched: a pair without a converter (reported for level 0),
    // a level with bytes but null pixels or fewer bytes than its size needs,
    // a converted level beyond 32 bits.
    bool ConvertOrCopyImageFormat(PixelFormat target);
    // True at once when the format already is `target`; otherwise
    // ConvertOrCopyImageFormat.
    bool ConvertToFormat(PixelFormat target);

    // A new width x height image in this format, filled from level 0 (its
    // first slice) through ke::TransformPixels2D (PixelUtils.h) with the
    // transform (row vectors, translation in the third row), the addressing
    // mode and the filter; this image is unchanged. An invalid, empty image
    // when this one has no level 0, no pixels there, a zero size, fewer bytes
    // than its rows need, or a format, wrap or filter that has no loop
    // ("Unsupported pixel format"). A negative size throws like the
    // allocating constructor.
    Image Resample(const TMatrix3<float>& transform, PixelWrap wrap, PixelFilter filter, int32_t width,
                   int32_t height) const;

    // Size and format of encoded bytes without decoding them (WebP and the
    // stb_image formats), also of pictures too large to decode; false, with
    // (0, 0) and Unknown, for anything else, two-channel pictures included.
    static bool ReadInfoFromMemory(const uint8_t* bytes, size_t count, TVector2<int>& size, PixelFormat& format);
    // Why the system's stb_image must not decode these bytes (forms on which
    // it loops, reads or writes out of bounds), or null when it may.
    // LoadFromMemory refuses such bytes itself, and ReadInfoFromMemory all
    // but those too large to decode; other callers of stb_image ask first.
    static const char* DecoderRefusalReason(const uint8_t* bytes, size_t count);
    // The bytes for stb_image to decode in their place, or empty when they
    // need none: a PNG or BMP palette shorter than its pixels can index is
    // made whole, the added entries black (stb_image would colour those
    // pixels from memory it never wrote). LoadFromMemory does this itself.
    static std::vector<uint8_t> CompletePaletteCopy(const uint8_t* bytes, size_t count);
    // The most pixel memory a header may claim, counted at four channels of
    // its sample width: larger pictures are refused before the decoder
    // allocates them.
    static constexpr uint64_t kMaxDecodedBytes = uint64_t(512) << 20;

    // Append JPEG or PNG bytes of level 0 to `output`. A maximum of 0 or less
    // leaves that axis free; the picture is only ever scaled down, keeping
    // its aspect ratio, each side at least 1. JPEG quality is clamped to
    // 1..100. False without a message when the writer fails (also for a JPEG
    // side above 65535 or a PNG beyond the writer's 2 GiB).
    bool SaveAsJPG(int32_t maxWidth, int32_t maxHeight, std::vector<uint8_t>& output, int32_t quality) const;
    bool SaveAsPNG(int32_t maxWidth, int32_t maxHeight, std::vector<uint8_t>& output) const;

    // The script class "Image": not constructible from scripts, carrying only
    // `ketype` and `ketypestr`, with its documentation record. Throws the
    // registry's check text when the type is not registered.
    static void LuaReg(lua::StateView lua);

    std::wstring name;
    std::vector<uint8_t> data;
    std::vector<MipLevel> levels;
    PixelFormat format = PixelFormat::Unknown;
    // Every level holds six faces.
    bool cube = false;

private:
    // Where each level's pixels start inside `data` (a marker for a level
    // without pixels), so the levels can follow the bytes into a new buffer.
    std::vector<size_t> LevelOffsets() const;
    // Points each level at its offset inside `data`; a level without an
    // offset, or one that no longer fits, gets null pixels.
    void RebaseLevels(const std::vector<size_t>& offsets);
    void TakeFrom(Image& other) noexcept;
};

// Why a format cannot be used for texture painting, in one sentence; empty
// for RGB888 and RGBA8888.
std::string GetImageFormatUnsupportedReason(PixelFormat format);
} // namespace ke
